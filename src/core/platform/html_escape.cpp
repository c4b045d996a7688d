/*
 * Escapes the four characters that could open markup or end a double-quoted attribute, and copies
 * every other character unchanged.
 */
#include "core/platform/html_escape.h"

std::wstring EscapeHtmlText(const std::wstring& text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L'&': escaped += L"&amp;"; break;
        case L'<': escaped += L"&lt;"; break;
        case L'>': escaped += L"&gt;"; break;
        case L'"': escaped += L"&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}
