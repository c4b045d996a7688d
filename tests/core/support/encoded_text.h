#pragma once
// The same text as the bytes of a file in the encodings the program reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/platform/text_encoding.h"

enum class TForm { Utf8, Utf8Mark, Utf16Le, Utf16Be, Cp1252 };

inline const char* FormName(TForm form)
{
    switch (form) {
    case TForm::Utf8: return "UTF-8";
    case TForm::Utf8Mark: return "UTF-8 with mark";
    case TForm::Utf16Le: return "UTF-16LE";
    case TForm::Utf16Be: return "UTF-16BE";
    case TForm::Cp1252: return "cp1252";
    }
    return "?";
}

// The cp1252 byte of `c`: characters up to U+00FF but U+0080 to U+009F are
// their own byte, and so are the five bytes the code page leaves undefined;
// the code page's letters and marks of 0x80 to 0x9F are theirs. Any other
// character fails the test.
inline char Cp1252Byte(wchar_t c)
{
    static const std::pair<wchar_t, unsigned char> letters[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
    };
    const auto code = static_cast<std::uint32_t>(c);
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF) || code == 0x81 || code == 0x8D || code == 0x8F ||
        code == 0x90 || code == 0x9D)
        return static_cast<char>(code);
    for (const auto& [letter, byte] : letters)
        if (letter == c)
            return static_cast<char>(byte);
    ADD_FAILURE() << "no cp1252 byte for U+" << std::hex << code;
    return '?';
}

// `text` (characters up to U+10FFFF; for cp1252 only those Cp1252Byte
// knows) as the bytes of a file in `form`, with its byte-order mark where
// the form has one.
inline std::string Encoded(const std::wstring& text, TForm form)
{
    std::string out;
    switch (form) {
    case TForm::Utf8Mark:
        out = "\xEF\xBB\xBF";
        [[fallthrough]];
    case TForm::Utf8:
        for (wchar_t c : text) {
            char bytes[4];
            out.append(bytes, EncodeUtf8Char(static_cast<std::uint32_t>(c), bytes));
        }
        return out;
    case TForm::Utf16Le:
    case TForm::Utf16Be: {
        const bool big = form == TForm::Utf16Be;
        const auto unit = [&](std::uint32_t u) {
            const char high = static_cast<char>(u >> 8);
            const char low = static_cast<char>(u & 0xFF);
            out += big ? high : low;
            out += big ? low : high;
        };
        unit(0xFEFF);
        for (wchar_t wc : text) {
            const auto c = static_cast<std::uint32_t>(wc);
            if (c >= 0x10000) {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                unit(c);
            }
        }
        return out;
    }
    case TForm::Cp1252:
        for (wchar_t c : text)
            out += Cp1252Byte(c);
        return out;
    }
    return out;
}

