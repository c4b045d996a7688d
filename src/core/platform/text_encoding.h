#pragma once
// Conversions between wide text and UTF-8. Unpaired surrogates and malformed
// UTF-8 become U+FFFD; a surrogate pair in wide text is encoded as the one
// character it stands for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes the UTF-8 form of the character `c` (at most U+10FFFF, not a
// surrogate) to `out`, which has room for 4 bytes; returns the number of
// bytes written.
std::size_t EncodeUtf8Char(std::uint32_t c, char* out);
std::string ToUtf8(const wchar_t* text);
// Up to the first null character.
std::string WStringToUtf8(const std::wstring& text);
std::wstring FromUtf8(const char* text);
// The characters of the UTF-8 `bytes`, null characters included, into
// `text` (replacing what it held); malformed sequences as FromUtf8 reads them.
void AssignFromUtf8(std::wstring& text, std::string_view bytes);

// The character that the byte `b` stands for in the Windows Western code
// page (cp1252): the character of the same code, except 0x80 to 0x9F, which
// stand for letters and marks (0x80 the euro sign, 0x96 the en dash ...); the five
// bytes of that range that the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) keep their own code.
wchar_t Cp1252Char(unsigned char b);
// The characters of the cp1252 `bytes`, one for each byte, null characters
// included, into `text` (replacing what it held).
void AssignFromCp1252(std::wstring& text, std::string_view bytes);

// Whether a text given in pieces is well-formed UTF-8 (no overlong form, no
// surrogate, nothing beyond U+10FFFF) and holds any non-ASCII character. A
// sequence may be split between two pieces. Work is linear in the bytes.
class TUtf8Check {
public:
    void Feed(std::string_view bytes);
    // False once a malformed byte was seen: later pieces need not be fed.
    bool Valid() const { return valid; }
    // After the last piece: well-formed, complete, with a byte above 127.
    bool IsUtf8() const { return valid && pending == 0 && non_ascii; }

private:
    bool valid = true;
    bool non_ascii = false;
    // Continuation bytes still expected, and the range the next one must lie in.
    int pending = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

// The UTF-8 form of a file path in `out`; false (and `out` empty) when the
// path has none: a null character, a surrogate or a value beyond U+10FFFF,
// any of which would name another file.
bool PathToUtf8(const std::wstring& path, std::string& out);
// Decimal digits.
std::wstring UIntToUnicodeString(std::uint32_t value);
