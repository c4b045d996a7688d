#pragma once
// Strict parsing of numbers from narrow text, hexadecimal digits and colours.
#include <cstdint>
#include <string>
#include <string_view>

// Strict parsers: the whole text must be one number of the type (classic
// format, no white space). ParseFloat and ParseDouble read "," as ".".
// Throw std::logic_error("Incorrect data format").
float ParseFloat(const std::string& text);
double ParseDouble(const std::string& text);
std::int32_t ParseInt(const std::string& text);

// The same parsers over a field of bytes, for readers that split lines
// without copying fields out: ParseDoubleField(t) accepts exactly what
// ParseDouble(std::string(t)) accepts, with the same value and failure, and
// ParseIntField likewise ParseInt; neither allocates.
double ParseDoubleField(std::string_view text);
std::int32_t ParseIntField(std::string_view text);
// ParseDouble without the exception: true with ParseDouble's value for a text
// that ParseDouble accepts; false, with `value` untouched, for any other.
bool TryParseDouble(std::string_view text, double& value);

// The commonest form of the numbers of instrument exports, read in one pass:
// an optional sign, digits, and optionally a point and more digits, with at
// most 19 digits in all that, taken as a whole number, do not pass 2^53.
// Such a number is that whole number divided by a power of ten up to 10^19,
// both exact doubles, so the one division rounds as ParseDouble does.
//
// Reads from `first` up to the first byte that cannot continue such a number
// ("." and, when `comma_is_point`, "," count as the point) and returns that
// byte's place, with the value in `value`; the number is the bytes before
// it. Returns nullptr, with `value` untouched, when those bytes are no such
// number; ParseDouble may still accept the text that holds them.
inline const char* ScanPlainDecimal(const char* first, const char* end, bool comma_is_point, double& value)
{
    static constexpr double PowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
    constexpr std::uint64_t MaxExact = std::uint64_t{1} << 53;
    const char* p = first;
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    const char* const integer = p;
    // Unsigned arithmetic: more than 19 digits may wrap, and are refused below.
    std::uint64_t digits = 0;
    for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
        digits = digits * 10 + d;
    if (p == integer)
        return nullptr;
    std::size_t fraction = 0;
    if (p != end && (*p == '.' || (comma_is_point && *p == ','))) {
        const char* const point = ++p;
        for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
            digits = digits * 10 + d;
        fraction = static_cast<std::size_t>(p - point);
        if (fraction == 0)
            return nullptr;
    }
    if (p - integer > 20 || (fraction == 0 && p - integer > 19) || digits > MaxExact)
        return nullptr;
    double result = static_cast<double>(digits);
    if (fraction > 0)
        result /= PowersOfTen[fraction];
    value = negative ? -result : result;
    return p;
}

// The whole text as ScanPlainDecimal reads it, "," counting as the point:
// true with ParseDouble's value for such a text; false, with `value`
// untouched, for any other text, which ParseDouble may still accept.
inline bool ParsePlainDecimal(std::string_view text, double& value)
{
    const char* const end = text.data() + text.size();
    double read = 0.0;
    if (ScanPlainDecimal(text.data(), end, true, read) != end)
        return false;
    value = read;
    return true;
}

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
int HexDigit(wchar_t c);

// Six hexadecimal digits RRGGBB -> 0x00BBGGRR; 0 for any other length.
std::uint32_t ParseColor(const std::wstring& text);
