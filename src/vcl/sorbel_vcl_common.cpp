/*
 * Provides shared helpers: printf-like formatting of one number, dates kept as seconds that hold
 * local wall-clock time read as UTC, conversion between wide strings and UTF-8, writing out a
 * resource, probe and temporary files, and a settable message-pump hook. Display goes
 * FormatValueOrNA, then FormatValue, then ParseConversion and FormatOne for the one conversion
 * that takes the value. Date parsing tries TScanner-driven ParseDateForm on four fixed layouts,
 * then strptime under the current locale. Each parsed result is built by WallClockSeconds and
 * accepted only if IsPlausibleDate agrees, comparing against NowAsUnixTime. The only mutable state
 * shared between calls is the atomic hook pointer.
 */
#include "vcl/sorbel_vcl_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <optional>
#include <random>

#include "core/run.h"
#include "core/xlog.h"
#include "vcl/resources.h"

namespace {

constexpr double UnixEpochDay = 25569.0;  // 1970-01-01 as a TDateTime
constexpr std::int64_t SecondsPerDay = 86400;

// ----- calendar arithmetic on the proleptic Gregorian calendar -------------

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // C++ division truncates toward zero; stepping back makes this a floor, so FloorDiv(-1, 86400)
    // is -1 and a second before 1970 falls on the previous day.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of the civil date y-m-d.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March so that the leap day ends the year; January and February belong
    // to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days; the shift makes the division floor for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1; for 1970-03-01 it is 0, and the function returns 59
    // (31 + 28).
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count of days from 0000-03-01 to 1970-01-01, which moves the origin to the
    // Unix epoch.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil that keeps only the year: day 0 gives era 4, day of era 135080, yoe
// 369, month 1, so 1600 + 369 + 1 = 1970.
std::int64_t YearFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

unsigned DaysInMonth(std::int64_t y, unsigned m)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 2000 and 2024 have a 29 February, 1900 does not.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    // Precondition: m is 1 to 12.
    return days[m - 1];
}

// Seconds since 1970 of a wall-clock time, or nullopt when a field is out of range, such as 31
// April or hour 24; 1970-01-02 00:00:01 gives 86400 + 1 = 86401.
std::optional<std::int64_t> WallClockSeconds(std::int64_t y, int m, int d, int hh, int mm, int ss)
{
    // The month is tested before DaysInMonth in this chain, so an invalid month never indexes its
    // table.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > static_cast<int>(DaysInMonth(y, m)) || hh < 0 ||
        hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59)
        return std::nullopt;
    return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * SecondsPerDay + hh * 3600 +
           mm * 60 + ss;
}

// Local wall-clock time of `t` (a real Unix time) taken as UTC.
std::int64_t LocalAsUtc(std::time_t t)
{
    std::tm local{};
    // When conversion fails the real Unix time is returned unchanged.
    if (localtime_r(&t, &local) == nullptr)
        return static_cast<std::int64_t>(t);
    // timegm reads the local broken-down time as UTC, so in a zone two hours ahead of UTC a time
    // of 0 gives 7200; gmtime_r on such a value shows the local wall clock.
    return static_cast<std::int64_t>(timegm(&local));
}

// ----- value formatting ----------------------------------------------------

struct TConversion {
    bool left = false, plus = false, space = false, zero = false;
    int width = 0;
    int precision = -1;
    wchar_t conversion = 0;
};

constexpr int MaxWidth = 256;
// The largest double printed fixed with 64 decimals takes 309 + 1 + 64 = 374 chars, within
// FormatOne's 512-char buffer.
constexpr int MaxPrecision = 64;

// Parses the conversion that starts at format[i] (the "%"); returns the index
// after it, or 0 when it is not one this formatter understands.
std::size_t ParseConversion(const std::wstring& format, std::size_t i, TConversion& item)
{
    std::size_t n = format.size();
    ++i;
    // Flags come in any order and may repeat; a '0' here is a flag, so in "%010f" the width read
    // next is 10.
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
    // Gives 0 when no digit follows, and -1 as soon as the number passes `limit`, which rejects
    // the whole conversion.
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
    // A '.' with no digits reads as precision 0, as in "%.f".
    if (i < n && format[i] == L'.') {
        ++i;
        item.precision = read_number(MaxPrecision);
        if (item.precision < 0)
            return 0;
    }
    if (i >= n)
        return 0;
    wchar_t c = format[i];
    // No length modifiers or other letters: "%ld" and "%s" give 0, and FormatValue then copies
    // them as text.
    if (std::wcschr(L"fFeEgGdi", c) == nullptr)
        return 0;
    item.conversion = c;
    // For "%8.2f" starting at i the result is i + 5.
    return i + 1;
}

std::wstring FormatOne(double value, const TConversion& item)
{
    // signbit keeps the sign of -0.0, so "%.1f" of -0.0 prints "-0.0"; the integer branch
    // recomputes it.
    bool negative = std::signbit(value);
    bool finite = std::isfinite(value);
    std::string digits;
    char buffer[512];
    wchar_t conv = item.conversion;
    // Integer conversions truncate toward zero: -2.7 prints as -2, -0.5 as 0, and NaN or infinity
    // as 0.
    if (conv == L'd' || conv == L'i') {
        double truncated = finite ? std::trunc(value) : 0.0;
        // Clamping keeps the conversion to int64 within range.
        if (truncated >= 9.2e18)
            truncated = 9.2e18;
        if (truncated <= -9.2e18)
            truncated = -9.2e18;
        auto integer = static_cast<std::int64_t>(truncated);
        negative = integer < 0;
        // Negating in unsigned arithmetic gives the magnitude without signed overflow.
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(integer) : integer;
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), magnitude);
        digits.assign(buffer, result.ptr);
        // Integer precision is a minimum digit count: "%.5d" of 42 gives 00042, and "%.0d" of 0
        // gives an empty body.
        if (item.precision >= 0) {
            if (item.precision == 0 && magnitude == 0)
                digits.clear();
            else if (static_cast<int>(digits.size()) < item.precision)
                digits.insert(0, item.precision - digits.size(), '0');
        }
    } else if (!finite) {
        // Lower case here; "%F", "%E" and "%G" turn these into NAN and INF below.
        digits = std::isnan(value) ? "nan" : "inf";
    } else {
        int precision = item.precision < 0 ? 6 : item.precision;
        std::chars_format fmt = std::chars_format::general;
        if (conv == L'f' || conv == L'F')
            fmt = std::chars_format::fixed;
        else if (conv == L'e' || conv == L'E')
            fmt = std::chars_format::scientific;
        // Only the magnitude is printed; the sign is added below, so sign and padding rules are
        // the same for every conversion.
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value), fmt, precision);
        // On a conversion error the whole conversion yields an empty string.
        if (result.ec != std::errc())
            return L"";
        digits.assign(buffer, result.ptr);
    }
    if (conv == L'F' || conv == L'E' || conv == L'G')
        for (char& c : digits)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');

    // A minus wins over '+', and '+' over ' '.
    std::wstring sign;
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
    // Zero padding goes between sign and digits, and never for '-', non-finite values or integers
    // with a precision: "%08.2f" of -3.14159 gives "-0003.14".
    bool zero_pad = item.zero && !item.left && finite && !((conv == L'd' || conv == L'i') && item.precision >= 0);
    if (item.left)
        return sign + body + std::wstring(pad, L' ');
    if (zero_pad)
        return sign + std::wstring(pad, L'0') + body;
    // Otherwise right-aligned with spaces before the sign: "%6d" of -42 gives "   -42".
    return std::wstring(pad, L' ') + sign + body;
}

// printf-style formatting of one value, without the C library's printf.
std::wstring FormatValue(double value, const std::wstring& format)
{
    std::wstring out;
    // Only the first valid conversion takes the value; later ones, like any '%' that does not
    // parse, are copied as text, so "%d of %d" with 3 gives "3 of %d".
    bool value_used = false;
    std::size_t i = 0, n = format.size();
    while (i < n) {
        wchar_t c = format[i];
        if (c != L'%') {
            out += c;
            ++i;
            continue;
        }
        // "%%" prints one '%' and leaves the value unused.
        if (i + 1 < n && format[i + 1] == L'%') {
            out += L'%';
            i += 2;
            continue;
        }
        TConversion item;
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

// ----- date parsing --------------------------------------------------------

struct TDateForm {
    bool month_first;             // M/D/Y instead of D/M/Y
    wchar_t date_separator;       // "/" or "."
    // Null-terminated set of characters accepted between hour and minute and between minute and
    // second.
    const wchar_t* time_separators;
    bool am_pm;                   // "AM"/"PM" after the time
};

// Forward-only cursor over a text; Char, OneOf and WordNoCase move it only when they match, while
// Number moves past whatever digits it read.
class TScanner {
public:
    explicit TScanner(const std::wstring& t) : text(t) {}
    bool AtEnd() const { return pos == text.size(); }
    // True only if at least one blank was skipped, which ParseDateForm needs between date and
    // time.
    bool Blanks()
    {
        std::size_t start = pos;
        while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'\t'))
            ++pos;
        return pos > start;
    }
    // 1 to `max_digits` decimal digits.
    bool Number(int max_digits, int& value, int* digit_count = nullptr)
    {
        // More than max_digits digits fail outright: with 2, "123" is not read as 12.
        int count = 0;
        value = 0;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
            if (++count > max_digits)
                return false;
            value = value * 10 + (text[pos++] - L'0');
        }
        if (digit_count)
            *digit_count = count;
        return count > 0;
    }
    bool Char(wchar_t c)
    {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool OneOf(const wchar_t* chars, wchar_t& which)
    {
        // The extra test on the null character is needed because wcschr finds the set's terminator
        // when asked for it.
        if (pos < text.size() && std::wcschr(chars, text[pos]) != nullptr && text[pos] != 0) {
            which = text[pos++];
            return true;
        }
        return false;
    }
    // `word` must be upper case; only ASCII letters of the text are folded.
    bool WordNoCase(const wchar_t* word)
    {
        std::size_t p = pos;
        for (; *word; ++word, ++p) {
            if (p >= text.size())
                return false;
            wchar_t c = text[p];
            if (c >= L'a' && c <= L'z')
                c = c - L'a' + L'A';
            if (c != *word)
                return false;
        }
        pos = p;
        return true;
    }

private:
    // Only a reference: the text must outlive the scanner.
    const std::wstring& text;
    std::size_t pos = 0;
};

int CurrentYear()
{
    // Year of today's local date, from NowAsUnixTime's local-as-UTC seconds.
    return static_cast<int>(YearFromDays(FloorDiv(NowAsUnixTime(), SecondsPerDay)));
}

// A two-digit year lies within the 50 years before or the 49 after the
// current year.
int ExpandYear(int year, int digits)
{
    // Three or four digits are taken as written, so "0021" is year 21.
    if (digits > 2)
        return year;
    int current = CurrentYear();
    int century_start = current - 50;
    // In 2025 the window starts at 1975: 80 becomes 1980, and 30 becomes 1930 and then 2030 below.
    int expanded = year + century_start / 100 * 100;
    if (expanded < century_start)
        expanded += 100;
    return expanded;
}

std::optional<std::int64_t> ParseDateForm(const std::wstring& text, const TDateForm& form)
{
    // The whole text must be consumed; blanks are allowed before the date and after the time.
    TScanner s(text);
    s.Blanks();
    int first, second, year, year_digits;
    // Day and month take one or two digits each, so "3/4/2021" and "03/04/2021" both parse.
    if (!s.Number(2, first) || !s.Char(form.date_separator) || !s.Number(2, second) ||
        !s.Char(form.date_separator) || !s.Number(4, year, &year_digits))
        return std::nullopt;
    year = ExpandYear(year, year_digits);
    int month = form.month_first ? first : second;
    int day = form.month_first ? second : first;
    int hour = 0, minute = 0, sec = 0;
    bool blanks = s.Blanks();
    if (!s.AtEnd()) {
        wchar_t separator = 0, second_separator = 0;
        // A time must follow at least one blank and needs hours and minutes; seconds are optional.
        if (!blanks || !s.Number(2, hour) || !s.OneOf(form.time_separators, separator) || !s.Number(2, minute))
            return std::nullopt;
        if (s.OneOf(form.time_separators, second_separator)) {
            // Both time separators must be the same character, so "10:30.15" fails even where '.'
            // is allowed.
            if (second_separator != separator || !s.Number(2, sec))
                return std::nullopt;
        }
        blanks = s.Blanks();
        // AM/PM stays optional in a form that allows it; with it the hour must be 1 to 12, 12 AM
        // becomes 0 and 1 PM becomes 13.
        if (form.am_pm && !s.AtEnd()) {
            bool pm = s.WordNoCase(L"PM");
            if (!pm && !s.WordNoCase(L"AM"))
                return std::nullopt;
            if (hour < 1 || hour > 12)
                return std::nullopt;
            hour = (hour % 12) + (pm ? 12 : 0);
            s.Blanks();
        }
        if (!s.AtEnd())
            return std::nullopt;
    }
    // Calendar validity, such as 30 February, is checked here.
    return WallClockSeconds(year, month, day, hour, minute, sec);
}

// strptime under the process's LC_TIME locale; the whole text must be used.
std::optional<std::int64_t> ParseDateUserLocale(const std::wstring& text, const char* format)
{
    // strptime works on narrow strings, so the text is passed as UTF-8.
    std::string narrow = WStringToUtf8(text);
    std::tm tm{};
    const char* end = strptime(narrow.c_str(), format, &tm);
    if (end == nullptr)
        return std::nullopt;
    // Trailing blanks are allowed, anything else after the match is not.
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return std::nullopt;
    // Fields strptime did not set stay 0 from the zeroed tm, so "%x" alone gives midnight.
    return WallClockSeconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool IsPlausibleUnixTime(std::int64_t t)
{
    // Converts seconds to a TDateTime day count: 86400 seconds add one day to 25569.
    return IsPlausibleDate(UnixEpochDay + static_cast<double>(t) / SecondsPerDay);
}

// ----- UTF-8 -----------------------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t c)
{
    char bytes[4];
    out.append(bytes, EncodeUtf8Char(c, bytes));
}

// A high surrogate followed by a low one is joined into one code point: D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600.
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
        // Lone surrogates and values past U+10FFFF become U+FFFD, so no invalid scalar value is
        // encoded.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

// Atomic so that setting it and reading it from different threads does not race; null means there
// is nothing to run.
std::atomic<void (*)()> process_messages_hook{nullptr};

}  // namespace

// ----- value display -------------------------------------------------------

std::wstring FormatValueOrNA(double value, const std::wstring& format)
{
    // Two values are reserved and compared exactly: -1.0 shows "-" and -2.0 shows "N/A";
    // -1.0000001 is formatted as a number.
    if (value == -1.0)
        return L"-";
    if (value == -2.0)
        return L"N/A";
    return FormatValue(value, format.empty() ? DefaultValueFormat : format);
}

// ----- resources -----------------------------------------------------------

bool SaveResourceToFile(const std::wstring& name, const std::wstring& path)
{
    std::string bytes;
    bool ok = GetResourceBytes(name, bytes);
    if (ok) {
        // Binary and truncating, so the file holds exactly the resource's bytes and nothing left
        // from before.
        std::ofstream out(WStringToUtf8(path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // good() after close covers a failed open, a short write and a failed flush alike.
        ok = out.good();
    }
    if (!ok)
        TXLog::Instance()->Stream() << L"vcl\\sorbel_vcl_common(67):Error writing resource to file\n";
    return ok;
}

std::string GetExpectedDatabaseVersion()
{
    std::string version = "none";
    std::string script;
    if (!GetResourceBytes(L"create_db", script)) {
        TXLog::Instance()->Stream() << L"Invalid version string!\n";
        return version;
    }
    // The version is the text between the first marker and the next "');": with VALUES ('2.1'); it
    // is "2.1"; without either, "none".
    const std::string marker = "SBENCH_VERSION (version) VALUES ('";
    std::size_t start = script.find(marker);
    if (start == std::string::npos)
        return version;
    start += marker.size();
    std::size_t end = script.find("');", start);
    if (end == std::string::npos)
        return version;
    return script.substr(start, end - start);
}

// ----- dates ---------------------------------------------------------------

std::int64_t NowAsUnixTime() { return LocalAsUtc(std::time(nullptr)); }

bool IsPlausibleDate(TDateTime date)
{
    // Outside years 1 to 9999 no date is plausible.
    if (!(date >= -693593.0 && date < 2958466.0))
        return false;
    // Whole days since 1970; floor keeps times before 1970 on the right day.
    auto days = static_cast<std::int64_t>(std::floor(date)) - static_cast<std::int64_t>(UnixEpochDay);
    if (YearFromDays(days) < 2008)
        return false;
    TDateTime now = UnixEpochDay + static_cast<double>(NowAsUnixTime()) / SecondsPerDay;
    // Future dates are rejected; now is taken in the same local-as-UTC form.
    return date <= now;
}

// The first fixed form that parses is kept, then strptime with "%x %X" and with "%x"; each later
// stage runs only if the result so far is missing or implausible, and the current time is the last
// fallback. "03/04/2021" reads month first as 4 March... as March 4, while "04.03.2021 14.30"
// fails de-DE on the '.' in the time and fi-FI accepts it.
std::int32_t ParseDateMultiLocale(const std::wstring& text)
{
    static const TDateForm forms[] = {
        {true, L'/', L":", true},     // en-US
        {false, L'.', L":", false},   // de-DE
        {false, L'.', L":.", false},  // fi-FI
        {false, L'/', L":", false},   // fr-FR
    };
    std::optional<std::int64_t> result;
    for (const TDateForm& form : forms) {
        result = ParseDateForm(text, form);
        if (result)
            break;
    }
    if (!result || !IsPlausibleUnixTime(*result)) {
        result = ParseDateUserLocale(text, "%x %X");
        if (!result || !IsPlausibleUnixTime(*result)) {
            result = ParseDateUserLocale(text, "%x");
            if (!result || !IsPlausibleUnixTime(*result))
                result = NowAsUnixTime();
        }
    }
    return static_cast<std::int32_t>(*result);
}

std::wstring UnixTimeToText(std::int32_t time, const std::wstring& placeholder, bool date_only)
{
    if (time == -1)
        return placeholder;
    std::time_t t = time;
    std::tm tm{};
    // gmtime_r rather than localtime_r, because the stored seconds already hold local wall-clock
    // time.
    if (gmtime_r(&t, &tm) == nullptr)
        return placeholder;
    wchar_t buffer[256];
    std::size_t length = std::wcsftime(buffer, 256, L"%x", &tm);
    std::wstring text(buffer, length);
    // The time is added only when it is not midnight, so a date parsed without a time prints as a
    // date alone.
    if (!date_only && (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0)) {
        length = std::wcsftime(buffer, 256, L"%X", &tm);
        text += L" ";
        text.append(buffer, length);
    }
    return text;
}

// Example: 86400 gives 25570.0.
TDateTime UnixTimeToDateTime(std::int32_t time) { return UnixEpochDay + static_cast<double>(time) / SecondsPerDay; }

std::int64_t DateTimeToUnixTime(TDateTime date)
{
    // Non-finite or far-out dates give -1; the 1e8-day bound keeps the millisecond product near
    // 8.64e15, inside int64.
    if (!std::isfinite(date) || std::fabs(date) > 1e8)
        return -1;
    // Round to whole milliseconds first so that 25569.5 is not read as
    // 43199.99..., then drop the fraction of a second towards 1970.
    auto ms = static_cast<std::int64_t>(std::llround((date - UnixEpochDay) * 86400000.0));
    return ms / 1000;
}

std::int32_t FileTimeToUnixTime(const std::wstring& path)
{
    std::string narrow = WStringToUtf8(path);
    if (narrow.empty())
        return -1;
    struct statx info {};
    if (statx(AT_FDCWD, narrow.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return -1;
    // Creation time where the file system reports one, else time of last change of contents.
    std::time_t t = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
    // Converted to local-as-UTC so it compares with NowAsUnixTime.
    return static_cast<std::int32_t>(LocalAsUtc(t));
}

// ----- text encodings ------------------------------------------------------

std::size_t EncodeUtf8Char(std::uint32_t c, char* out)
{
    // Writes 1 to 4 bytes and returns the count, so `out` needs room for 4; U+00E9 gives C3 A9.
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
    // Values up to 0x10FFFF fit the four-byte form's 21 bits.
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
    // Stops at the first embedded null character, as a C string would.
    std::size_t length = text.find(L'\0');
    return EncodeUtf8(text.data(), length == std::wstring::npos ? text.size() : length);
}

std::wstring FromUtf8(const char* text)
{
    std::wstring out;
    if (text == nullptr)
        return out;
    // Unsigned bytes so the range tests below hold where char is signed.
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
            // A missing continuation byte ends the loop; the terminating null fails this test, so
            // reading never passes the end of the string.
            if ((s[i] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (s[i] & 0x3F);
        }
        // Overlong forms such as E0 80 80 (below 0x800), surrogates and values past U+10FFFF are
        // rejected as well.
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

// Unlike WStringToUtf8, this rejects rather than replaces: a null character, a surrogate or a
// value past U+10FFFF empties `out` and returns false.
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
    // A 32-bit value has at most ten digits, so 16 chars suffice.
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::wstring(buffer, result.ptr);
}

std::wstring JoinLines(const std::vector<PTRun>& runs)
{
    std::wstring text;
    for (const PTRun& run : runs)
        text += run->name + L"\n";
    return text;
}

// ----- files and folders ---------------------------------------------------

bool TestAppDirWritable(const std::wstring& folder)
{
    // The file name is today's day number in TDateTime form, such as 45658.tmp.
    std::int64_t day = static_cast<std::int64_t>(UnixEpochDay) + FloorDiv(NowAsUnixTime(), SecondsPerDay);
    std::wstring path = folder + L"/" + std::to_wstring(day) + L".tmp";
    TXLog::Instance()->Stream() << L"Testing if we can write to app directory (" << path << L")...";
    std::string narrow = WStringToUtf8(path);
    bool ok = false;
    // O_NOFOLLOW: a link of that name is never followed (and never emptied).
    int fd = ::open(narrow.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        // Writable means both creating and removing the file succeeded.
        ok = ::unlink(narrow.c_str()) == 0;
    }
    TXLog::Instance()->Stream() << (ok ? L" - Yes\n" : L"  - No\n");
    return ok;
}

std::wstring GetTempFilePath()
{
    std::string folder;
    const char* tmpdir = std::getenv("TMPDIR");
    folder = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    // Trailing slashes are trimmed except a lone "/", so both "/tmp/" and "/" join cleanly with
    // "/name".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::random_device device;
    std::mt19937 generator(device());
    // Starts at 1, so a name is 1 to 8 upper-case hex digits without padding, such as SBE1A2B.tmp.
    std::uniform_int_distribution<std::uint32_t> distribution(1, 0xFFFFFFFFu);
    auto make_name = [&] {
        char hex[16];
        auto result = std::to_chars(hex, hex + sizeof(hex), distribution(generator), 16);
        std::string digits(hex, result.ptr);
        for (char& c : digits)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        return "SBE" + digits + ".tmp";
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + "/" + make_name();
        // O_EXCL creates the file only if no file of that name exists, so the returned path is a
        // new empty file.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return FromUtf8(path.c_str());
        }
        // Only a name clash is worth retrying; any other error means the folder cannot be used.
        if (errno != EEXIST)
            break;
    }
    // The temporary folder is not usable: a name in the current folder that
    // no existing file has (not created).
    std::string name = make_name();
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat info {};
        // lstat so that a dangling link also counts as taken; ENOENT is the only sign that the
        // name is free.
        if (::lstat(name.c_str(), &info) != 0 && errno == ENOENT)
            break;
        name = make_name();
    }
    return FromUtf8(name.c_str());
}

// ----- message pump --------------------------------------------------------

void SetProcessMessagesHook(void (*hook)()) { process_messages_hook.store(hook); }

// Does nothing until a hook is set; the hook runs on the caller's thread.
void ProcessApplicationMessages()
{
    void (*hook)() = process_messages_hook.load();
    if (hook != nullptr)
        hook();
}
