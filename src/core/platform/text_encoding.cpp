#include "core/platform/text_encoding.h"

#include <charconv>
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
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
            auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::size_t EncodeUtf8Char(std::uint32_t c, char* out)
{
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
    std::size_t length = text.find(L'\0');
    return EncodeUtf8(text.data(), length == std::wstring::npos ? text.size() : length);
}

std::wstring FromUtf8(const char* text)
{
    std::wstring out;
    if (text == nullptr)
        return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned char b = *s;
        std::uint32_t c;
        int extra;
        std::uint32_t minimum;
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++s;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F, extra = 1, minimum = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F, extra = 2, minimum = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07, extra = 3, minimum = 0x10000;
        } else {
            out += L'\xFFFD';
            ++s;
            continue;
        }
        int i = 1;
        for (; i <= extra; ++i) {
            if ((s[i] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (s[i] & 0x3F);
        }
        if (i <= extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Malformed: one replacement for the lead byte, then go on with
            // the byte after it.
            out += L'\xFFFD';
            ++s;
            continue;
        }
        out += static_cast<wchar_t>(c);
        s += extra + 1;
    }
    return out;
}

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

std::wstring UIntToUnicodeString(std::uint32_t value)
{
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::wstring(buffer, result.ptr);
}
