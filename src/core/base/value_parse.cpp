/*
 * Implements strict, locale-independent number parsing over narrow text. IsFloatText first checks
 * the whole text against the classic floating-point grammar, and std::from_chars then converts it.
 * ParseDoubleField tries the one-pass ScanPlainDecimal path before falling back to the full check.
 * Integer failures and float failures throw std::logic_error with one shared message. ParseColor
 * instead logs and keeps whatever components it read.
 */
#include "core/base/value_parse.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "core/base/xlog.h"

namespace {

const char* const IncorrectDataFormat = "Incorrect data format";

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whole-text check of the classic floating-point form, with "," read as ".":
// [+-] (digits [. [digits]] | . digits) [(e|E) [+-] digits]
// `comma` tells whether the point is a ",".
bool IsFloatText(std::string_view s, bool& comma)
{
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < n && IsDigit(s[i]))
        ++i, ++digits;
    // comma records which point character was seen. Example: "-,5e3" passes the sign, has no
    // integer digits, takes ",5" as the fraction and then the exponent, so it is accepted with
    // comma true.
    comma = i < n && s[i] == ',';
    if (i < n && (s[i] == '.' || comma)) {
        ++i;
        while (i < n && IsDigit(s[i]))
            ++i, ++digits;
    }
    // A point with no digit on either side, such as "." or "+,", is refused.
    if (digits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < n && IsDigit(s[i]))
            ++i, ++exponent_digits;
        if (exponent_digits == 0)
            return false;
    }
    // Any trailing byte, such as a blank or a second point, makes the whole text fail.
    return i == n;
}

template <typename T>
bool TryParseFloating(std::string_view text, T& value)
{
    bool comma = false;
    if (!IsFloatText(text, comma))
        return false;
    // The conversion reads "." only: a number with a decimal comma is read
    // from a copy with the comma replaced (short unless it carries a long
    // run of digits).
    char local[64];
    std::string long_copy;
    const char* first = text.data();
    if (comma) {
        char* copy = local;
        if (text.size() > sizeof local) {
            long_copy.assign(text);
            copy = long_copy.data();
        } else {
            text.copy(local, text.size());
        }
        *std::find(copy, copy + text.size(), ',') = '.';
        first = copy;
    }
    const char* last = first + text.size();
    // std::from_chars does not accept a leading '+'. It is therefore skipped here, after
    // IsFloatText has already allowed it.
    if (*first == '+')
        ++first;
    T read{};
    // The general format takes both fixed and exponent forms. An out-of-range value sets ec, so it
    // fails here.
    auto [ptr, ec] = std::from_chars(first, last, read, std::chars_format::general);
    if (ec != std::errc() || ptr != last)
        return false;
    value = read;
    return true;
}

template <typename T>
T ParseFloating(std::string_view text)
{
    T value{};
    if (!TryParseFloating(text, value))
        throw std::logic_error(IncorrectDataFormat);
    return value;
}

}  // namespace

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

float ParseFloat(const std::string& text) { return ParseFloating<float>(text); }

double ParseDouble(const std::string& text) { return ParseFloating<double>(text); }

double ParseDoubleField(std::string_view text)
{
    double value = 0.0;
    // Most export fields end here. Exponents, long digit runs and forms such as "5." or ".5" fall
    // through to the full parser.
    if (ParsePlainDecimal(text, value))
        return value;
    return ParseFloating<double>(text);
}

bool TryParseDouble(std::string_view text, double& value) { return TryParseFloating(text, value); }

std::int32_t ParseInt(const std::string& text) { return ParseIntField(text); }

std::int32_t ParseIntField(std::string_view text)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
        // After the '+' is stripped, "+-5" would reach from_chars as "-5" and be accepted, so a
        // sign following a '+' is refused explicitly.
        if (first != last && *first == '-')
            throw std::logic_error(IncorrectDataFormat);
    }
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value, 10);
    // An empty text, or "+" alone, reaches this check with first equal to last. An overflowing
    // number sets ec.
    if (first == last || ec != std::errc() || ptr != last)
        throw std::logic_error(IncorrectDataFormat);
    return value;
}

std::uint32_t ParseColor(const std::wstring& text)
{
    // The length includes blanks, since each pair may begin with them. " F0000" reads red as 0x0F.
    if (text.size() != 6)
        return 0;
    std::uint32_t components[3] = {0, 0, 0};
    for (int pair = 0; pair < 3; ++pair) {
        std::size_t i = pair * 2, end = i + 2;
        while (i < end && IsBlank(text[i]))
            ++i;
        // At the first pair that starts with a non-hex character, the log line is written and the
        // remaining components stay 0; the components read before it are kept.
        if (i == end || HexDigit(text[i]) < 0) {
            TXLog::Instance()->Stream() << L"core\\sorbel_core_common(143):Error parsing color (" << text
                                        << L")\n";
            break;
        }
        std::uint32_t value = 0;
        // A pair may also stop at a non-hex second character without any log: "1G" reads as 1.
        while (i < end && HexDigit(text[i]) >= 0)
            value = value * 16 + static_cast<std::uint32_t>(HexDigit(text[i++]));
        components[pair] = value;
    }
    // Red lands in the low byte. "FF8000" gives 255 + 128*256 = 0x0080FF.
    return components[0] + components[1] * 256 + components[2] * 65536;
}
