/*
 * Converts between wide text and UTF-8, reads cp1252 bytes, and checks UTF-8 given in pieces.
 * Every encoder passes each code point through EncodeUtf8Char. EncodeUtf8 first joins surrogate
 * pairs and replaces lone surrogates and out-of-range values, while PathToUtf8 refuses them
 * instead. The decoders size their output to the byte count, one character per byte at most.
 */
#include "core/platform/text_encoding.h"

#include <charconv>
#include <cstring>
#include <cwchar>

namespace {

void AppendUtf8(std::string& out, std::uint32_t c)
{
    char bytes[4];
    out.append(bytes, EncodeUtf8Char(c, bytes));
}

std::string EncodeUtf8(const wchar_t* text, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<std::uint32_t>(text[i]);
        // A high surrogate followed by a low one is one character: 0xD83D, 0xDE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, written as 4 bytes. A high surrogate at the end of the
        // text, or before anything else, falls through and becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
            auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Values beyond U+10FFFF, which a 32-bit wchar_t can hold, and unpaired surrogates are
        // replaced, so EncodeUtf8Char only ever gets values in its range.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

// The characters of the bytes 0x80 to 0x9F in cp1252; the bytes the code
// page leaves undefined stand for their own code.
constexpr wchar_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

wchar_t Cp1252Char(unsigned char b)
{
    // Only 0x80 to 0x9F go through the table; every other byte, 0xA0 to 0xFF included, maps to the
    // code of the same value.
    return b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : static_cast<wchar_t>(b);
}

void AssignFromCp1252(std::wstring& text, std::string_view bytes)
{
    text.resize(bytes.size());
    wchar_t* out = text.data();
    for (char c : bytes)
        *out++ = Cp1252Char(static_cast<unsigned char>(c));
}

std::size_t EncodeUtf8Char(std::uint32_t c, char* out)
{
    // The shortest form is picked by range: U+00E9 is below 0x800 and gives 0xC0|0x03 = 0xC3, then
    // 0x80|0x29 = 0xA9.
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

std::string ToUtf8(const wchar_t* text)
{
    if (text == nullptr)
        return std::string();
    return EncodeUtf8(text, std::wcslen(text));
}

std::string WStringToUtf8(const std::wstring& text)
{
    // Encoding stops at the first null character, so L"ab\0cd" gives "ab"; with none, the whole
    // string is encoded.
    std::size_t length = text.find(L'\0');
    return EncodeUtf8(text.data(), length == std::wstring::npos ? text.size() : length);
}

std::wstring FromUtf8(const char* text)
{
    std::wstring out;
    if (text != nullptr)
        AssignFromUtf8(out, std::string_view(text));
    return out;
}

void AssignFromUtf8(std::wstring& text, std::string_view bytes)
{
    // Never more characters than bytes.
    text.resize(bytes.size());
    wchar_t* out = text.data();
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = s + bytes.size();
    while (s != end) {
        const unsigned char b = *s;
        std::uint32_t c;
        std::ptrdiff_t extra;
        std::uint32_t minimum;
        // The lead byte fixes the length, the payload bits and the smallest value that length may
        // encode. 0xC0, 0xC1, 0xF5 and up, and stray continuation bytes never lead a sequence.
        if (b < 0x80) {
            *out++ = static_cast<wchar_t>(b);
            ++s;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F, extra = 1, minimum = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F, extra = 2, minimum = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07, extra = 3, minimum = 0x10000;
        } else {
            *out++ = L'\xFFFD';
            ++s;
            continue;
        }
        std::ptrdiff_t i = 1;
        // The loop stops at a non-continuation byte or at the end of the input, so a truncated
        // sequence leaves i at or below extra.
        for (; i <= extra && i < end - s; ++i) {
            if ((s[i] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (s[i] & 0x3F);
        }
        // These tests catch overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates and
        // values above U+10FFFF. Only the lead byte is consumed, so the bytes after it are decoded
        // afresh.
        if (i <= extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Malformed: one replacement for the lead byte, then go on with
            // the byte after it.
            *out++ = L'\xFFFD';
            ++s;
            continue;
        }
        *out++ = static_cast<wchar_t>(c);
        s += extra + 1;
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
}

void TUtf8Check::Feed(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = s + bytes.size();
    // State carries over between calls, so a sequence split across pieces resumes with the pending
    // count and the range left by the previous piece.
    while (valid && s != end) {
        if (pending > 0) {
            const unsigned char b = *s++;
            if (b < low || b > high) {
                valid = false;
                return;
            }
            // Only the first continuation byte has a narrowed range; the later ones take the full
            // range 0x80 to 0xBF.
            low = 0x80;
            high = 0xBF;
            --pending;
            continue;
        }
        // ASCII eight bytes at a time.
        while (end - s >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s, sizeof word);
            if ((word & 0x8080808080808080ull) != 0)
                break;
            s += 8;
        }
        if (s == end)
            return;
        const unsigned char b = *s++;
        if (b < 0x80)
            continue;
        non_ascii = true;
        // The lead byte fixes the length and the range of the first
        // continuation byte, which rules out overlong forms, surrogates and
        // values beyond U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            pending = 1;
        } else if (b == 0xE0) {
            pending = 2, low = 0xA0;
        } else if (b == 0xED) {
            pending = 2, high = 0x9F;
        } else if (b >= 0xE1 && b <= 0xEF) {
            pending = 2;
        } else if (b == 0xF0) {
            pending = 3, low = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            pending = 3;
        } else if (b == 0xF4) {
            pending = 3, high = 0x8F;
        } else {
            valid = false;
        }
    }
}

// Unlike EncodeUtf8, this function neither joins pairs nor replaces anything: each surrogate,
// including either half of a pair, makes it fail and clears out.
bool PathToUtf8(const std::wstring& path, std::string& out)
{
    out.clear();
    for (wchar_t wc : path) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.clear();
            return false;
        }
        AppendUtf8(out, c);
    }
    return true;
}

// Sixteen chars hold the ten digits at most of a 32-bit value, so to_chars cannot fail.
std::wstring UIntToUnicodeString(std::uint32_t value)
{
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::wstring(buffer, result.ptr);
}
