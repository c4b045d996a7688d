/*
 * Formats one double by a printf-style format without the C library. FormatValue copies plain
 * text, turns %% into %, and hands the first conversion that ParseConversion accepts to FormatOne.
 * FormatOne builds the sign and digits with std::to_chars, then pads them to the width.
 */
#include "core/platform/value_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cwchar>

namespace {

// A precision of -1 means none was given.
struct TConversion {
    bool left = false, plus = false, space = false, zero = false;
    int width = 0;
    int precision = -1;
    wchar_t conversion = 0;
};

// A width or precision above these limits leaves the conversion unparsed, so it is copied as text.
// The limits also keep the output within FormatOne's 512-byte buffer.
constexpr int MaxWidth = 256;
constexpr int MaxPrecision = 64;

// Parses the conversion that starts at format[i] (the "%"); returns the index
// after it, or 0 when it is not one this formatter understands.
std::size_t ParseConversion(const std::wstring& format, std::size_t i, TConversion& item)
{
    std::size_t n = format.size();
    ++i;
    for (; i < n; ++i) {
        wchar_t c = format[i];
        if (c == L'-')
            item.left = true;
        else if (c == L'+')
            item.plus = true;
        else if (c == L' ')
            item.space = true;
        else if (c == L'0')
            item.zero = true;
        else
            break;
    }
    // Returns -1 as soon as the running value passes the limit: a width of 300 fails at 300 > 256.
    // No digits give 0.
    auto read_number = [&](int limit) -> int {
        int value = 0;
        while (i < n && format[i] >= L'0' && format[i] <= L'9') {
            value = value * 10 + (format[i] - L'0');
            if (value > limit)
                return -1;
            ++i;
        }
        return value;
    };
    item.width = read_number(MaxWidth);
    if (item.width < 0)
        return 0;
    if (i < n && format[i] == L'.') {
        ++i;
        item.precision = read_number(MaxPrecision);
        if (item.precision < 0)
            return 0;
    }
    if (i >= n)
        return 0;
    wchar_t c = format[i];
    // Any other letter, including a length modifier such as l, leaves the whole % unparsed.
    if (std::wcschr(L"fFeEgGdi", c) == nullptr)
        return 0;
    item.conversion = c;
    return i + 1;
}

std::wstring FormatOne(double value, const TConversion& item)
{
    bool negative = std::signbit(value);
    bool finite = std::isfinite(value);
    std::string digits;
    char buffer[512];
    wchar_t conv = item.conversion;
    if (conv == L'd' || conv == L'i') {
        // Non-finite values print as 0 here. The clamp keeps the cast within int64, so 1e20 prints
        // as 9200000000000000000.
        double truncated = finite ? std::trunc(value) : 0.0;
        if (truncated >= 9.2e18)
            truncated = 9.2e18;
        if (truncated <= -9.2e18)
            truncated = -9.2e18;
        auto integer = static_cast<std::int64_t>(truncated);
        negative = integer < 0;
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(integer) : integer;
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), magnitude);
        digits.assign(buffer, result.ptr);
        // Precision is the minimum digit count: %.3d of 7 gives 007, and %.0d of 0 gives no
        // digits.
        if (item.precision >= 0) {
            if (item.precision == 0 && magnitude == 0)
                digits.clear();
            else if (static_cast<int>(digits.size()) < item.precision)
                digits.insert(0, item.precision - digits.size(), '0');
        }
    } else if (!finite) {
        digits = std::isnan(value) ? "nan" : "inf";
    } else {
        int precision = item.precision < 0 ? 6 : item.precision;
        std::chars_format fmt = std::chars_format::general;
        if (conv == L'f' || conv == L'F')
            fmt = std::chars_format::fixed;
        else if (conv == L'e' || conv == L'E')
            fmt = std::chars_format::scientific;
        // Only the magnitude is formatted and the sign is added below; a result that does not fit
        // the buffer gives an empty string.
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value), fmt, precision);
        if (result.ec != std::errc())
            return L"";
        digits.assign(buffer, result.ptr);
    }
    // Upper-case conversions capitalize every letter, giving INF, NAN or 1.5E+02.
    if (conv == L'F' || conv == L'E' || conv == L'G')
        for (char& c : digits)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');

    std::wstring sign;
    // signbit keeps the sign of -0.0, so %f gives -0.000000; for d and i the sign comes from the
    // integer instead.
    if (negative)
        sign = L"-";
    else if (item.plus)
        sign = L"+";
    else if (item.space)
        sign = L" ";
    std::wstring body(digits.begin(), digits.end());
    std::size_t length = sign.size() + body.size();
    std::size_t width = static_cast<std::size_t>(item.width);
    if (length >= width)
        return sign + body;
    std::size_t pad = width - length;
    // Zero padding applies only to finite, right-aligned values, and not to d or i with a
    // precision. %06.1f of -2.5 gives -002.5, with the zeros after the sign.
    bool zero_pad = item.zero && !item.left && finite && !((conv == L'd' || conv == L'i') && item.precision >= 0);
    if (item.left)
        return sign + body + std::wstring(pad, L' ');
    if (zero_pad)
        return sign + std::wstring(pad, L'0') + body;
    return std::wstring(pad, L' ') + sign + body;
}

// printf-style formatting of one value, without the C library's printf.
std::wstring FormatValue(double value, const std::wstring& format)
{
    std::wstring out;
    bool value_used = false;
    std::size_t i = 0, n = format.size();
    while (i < n) {
        wchar_t c = format[i];
        if (c != L'%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < n && format[i + 1] == L'%') {
            out += L'%';
            i += 2;
            continue;
        }
        TConversion item;
        // Only the first accepted conversion takes the value; any later % is copied as a plain
        // character.
        std::size_t next = value_used ? 0 : ParseConversion(format, i, item);
        if (next == 0) {
            out += c;
            ++i;
            continue;
        }
        out += FormatOne(value, item);
        value_used = true;
        i = next;
    }
    return out;
}

}  // namespace

std::wstring FormatValueOrNA(double value, const std::wstring& format)
{
    // Exact comparisons, so -1.0 and -2.0 are never formatted as numbers.
    if (value == -1.0)
        return L"-";
    if (value == -2.0)
        return L"N/A";
    return FormatValue(value, format.empty() ? DefaultValueFormat : format);
}
