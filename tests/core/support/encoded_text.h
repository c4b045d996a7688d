#pragma once
// The same text as the bytes of a file in the encodings the program reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/platform/text_encoding.h"

enum class TForm { Utf8, Utf8Mark, Utf16Le, Utf16Be, Latin1 };

inline const char* FormName(TForm form)
{
    switch (form) {
    case TForm::Utf8: return "UTF-8";
    case TForm::Utf8Mark: return "UTF-8 with mark";
    case TForm::Utf16Le: return "UTF-16LE";
    case TForm::Utf16Be: return "UTF-16BE";
    case TForm::Latin1: return "Latin-1";
    }
    return "?";
}

// `text` (characters up to U+10FFFF; only up to U+00FF for Latin-1) as the
// bytes of a file in `form`, with its byte-order mark where the form has one.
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
    case TForm::Latin1:
        for (wchar_t c : text) {
            EXPECT_LE(static_cast<std::uint32_t>(c), 0xFFu);
            out += static_cast<char>(c);
        }
        return out;
    }
    return out;
}

