#pragma once
// Conversions between wide text and UTF-8. Unpaired surrogates and malformed
// UTF-8 become U+FFFD; a surrogate pair in wide text is encoded as the one
// character it stands for.
#include <cstddef>
#include <cstdint>
#include <string>

// Writes the UTF-8 form of the character `c` (at most U+10FFFF, not a
// surrogate) to `out`, which has room for 4 bytes; returns the number of
// bytes written.
std::size_t EncodeUtf8Char(std::uint32_t c, char* out);
std::string ToUtf8(const wchar_t* text);
// Up to the first null character.
std::string WStringToUtf8(const std::wstring& text);
std::wstring FromUtf8(const char* text);
// The UTF-8 form of a file path in `out`; false (and `out` empty) when the
// path has none: a null character, a surrogate or a value beyond U+10FFFF,
// any of which would name another file.
bool PathToUtf8(const std::wstring& path, std::string& out);
// Decimal digits.
std::wstring UIntToUnicodeString(std::uint32_t value);
