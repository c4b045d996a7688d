/*
 * Converts between three forms of time: Unix-style seconds that count the local wall clock as if
 * it were UTC, TDateTime day numbers, and text. NowAsUnixTime and FileTimeToUnixTime pass real
 * times through LocalAsUtc, so UnixTimeToText formats with gmtime_r and applies no zone again.
 * ParseDateMultiLocale tries four fixed numeric forms in order, then the process locale through
 * strptime, and takes the current time when nothing parses to a plausible date. A date is
 * plausible when it falls in 2008 or later and is not after the current time.
 */
#include "core/platform/dates.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <cwchar>
#include <optional>

#include "core/platform/text_encoding.h"

namespace {

constexpr double UnixEpochDay = 25569.0;  // 1970-01-01 as a TDateTime
constexpr std::int64_t SecondsPerDay = 86400;

// ----- calendar arithmetic on the proleptic Gregorian calendar -------------

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // C++ division truncates toward zero, so a negative quotient with a remainder is stepped down
    // one: FloorDiv(-1, 86400) is -1, putting the last second of 1969 on day -1 rather than day 0.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of the civil date y-m-d.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counts years from March so that the leap day ends the year. For 2000-03-01: era 5, yoe 0,
    // doy 0, doe 0, giving 5 * 146097 - 719468 = 11017.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t YearFromDays(std::int64_t z)
{
    // The inverse of DaysFromCivil, but only the year is returned; 11017 gives doe 0, month 3 and
    // year 2000.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February end the March-based year, so they belong to the next calendar year.
    return static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

unsigned DaysInMonth(std::int64_t y, unsigned m)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return days[m - 1];
}

std::optional<std::int64_t> WallClockSeconds(std::int64_t y, int m, int d, int hh, int mm, int ss)
{
    // Rejects impossible dates such as 2021-02-29 (DaysInMonth gives 28) and any year outside 1 to
    // 9999.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > static_cast<int>(DaysInMonth(y, m)) || hh < 0 ||
        hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59)
        return std::nullopt;
    return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * SecondsPerDay + hh * 3600 +
           mm * 60 + ss;
}

// Local wall-clock time of `t` (a real Unix time) taken as UTC.
std::int64_t LocalAsUtc(std::time_t t)
{
    // timegm of the local broken-down time yields t plus the zone offset in force at t, daylight
    // saving included: at UTC+2, t = 0 gives 7200. When localtime_r fails, t is returned
    // unshifted.
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return static_cast<std::int64_t>(t);
    return static_cast<std::int64_t>(timegm(&local));
}

// ----- date parsing --------------------------------------------------------

struct TDateForm {
    bool month_first;             // M/D/Y instead of D/M/Y
    wchar_t date_separator;       // "/" or "."
    const wchar_t* time_separators;
    bool am_pm;                   // "AM"/"PM" after the time
};

class TScanner {
public:
    // Keeps a reference to the text, which must outlive the scanner.
    explicit TScanner(const std::wstring& t) : text(t) {}
    bool AtEnd() const { return pos == text.size(); }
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
        // More than max_digits digits fail the whole number, so "1/123/2020" is not read as month
        // 12.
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
        // wcschr also matches the terminating null, so the explicit check stops a null character
        // in the text from counting as a separator.
        if (pos < text.size() && std::wcschr(chars, text[pos]) != nullptr && text[pos] != 0) {
            which = text[pos++];
            return true;
        }
        return false;
    }
    bool WordNoCase(const wchar_t* word)
    {
        std::size_t p = pos;
        for (; *word; ++word, ++p) {
            if (p >= text.size())
                return false;
            wchar_t c = text[p];
            // Only the text's ASCII letters are upper-cased, so `word` must be given in upper
            // case; pos moves only on a full match.
            if (c >= L'a' && c <= L'z')
                c = c - L'a' + L'A';
            if (c != *word)
                return false;
        }
        pos = p;
        return true;
    }

private:
    const std::wstring& text;
    std::size_t pos = 0;
};

int CurrentYear()
{
    return static_cast<int>(YearFromDays(FloorDiv(NowAsUnixTime(), SecondsPerDay)));
}

// A two-digit year lies within the 50 years before or the 49 after the
// current year.
int ExpandYear(int year, int digits)
{
    // Three or four digits are taken literally, so "0020" stays year 20 and later fails
    // plausibility.
    if (digits > 2)
        return year;
    int current = CurrentYear();
    int century_start = current - 50;
    // With the current year 2025, century_start is 1975: 80 gives 1980, while 30 gives 1930, which
    // is raised to 2030.
    int expanded = year + century_start / 100 * 100;
    if (expanded < century_start)
        expanded += 100;
    return expanded;
}

std::optional<std::int64_t> ParseDateForm(const std::wstring& text, const TDateForm& form)
{
    TScanner s(text);
    s.Blanks();
    int first, second, year, year_digits;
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
        // A time must follow the date after at least one blank and needs hours and minutes;
        // seconds are optional.
        if (!blanks || !s.Number(2, hour) || !s.OneOf(form.time_separators, separator) || !s.Number(2, minute))
            return std::nullopt;
        if (s.OneOf(form.time_separators, second_separator)) {
            // The seconds separator must match the one before the minutes, so "10:30.15" fails.
            if (second_separator != separator || !s.Number(2, sec))
                return std::nullopt;
        }
        blanks = s.Blanks();
        if (form.am_pm && !s.AtEnd()) {
            bool pm = s.WordNoCase(L"PM");
            if (!pm && !s.WordNoCase(L"AM"))
                return std::nullopt;
            if (hour < 1 || hour > 12)
                return std::nullopt;
            // 12 AM becomes 0, 12 PM stays 12, 1 PM becomes 13.
            hour = (hour % 12) + (pm ? 12 : 0);
            s.Blanks();
        }
        if (!s.AtEnd())
            return std::nullopt;
    }
    return WallClockSeconds(year, month, day, hour, minute, sec);
}

// strptime under the process's LC_TIME locale; the whole text must be used.
std::optional<std::int64_t> ParseDateUserLocale(const std::wstring& text, const char* format)
{
    std::string narrow = WStringToUtf8(text);
    // Fields the format does not set stay 0, so "%x" alone yields midnight.
    std::tm tm{};
    const char* end = strptime(narrow.c_str(), format, &tm);
    if (end == nullptr)
        return std::nullopt;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return std::nullopt;
    return WallClockSeconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool IsPlausibleUnixTime(std::int64_t t)
{
    return IsPlausibleDate(UnixEpochDay + static_cast<double>(t) / SecondsPerDay);
}

}  // namespace

std::int64_t NowAsUnixTime() { return LocalAsUtc(std::time(nullptr)); }

bool IsPlausibleDate(TDateTime date)
{
    // Outside years 1 to 9999 no date is plausible.
    if (!(date >= -693593.0 && date < 2958466.0))
        return false;
    auto days = static_cast<std::int64_t>(std::floor(date)) - static_cast<std::int64_t>(UnixEpochDay);
    if (YearFromDays(days) < 2008)
        return false;
    // Now is in the same shifted local time as parsed dates, so a date typed a moment ago still
    // passes.
    TDateTime now = UnixEpochDay + static_cast<double>(NowAsUnixTime()) / SecondsPerDay;
    return date <= now;
}

std::int32_t ParseDateMultiLocale(const std::wstring& text)
{
    // Order matters: "03/04/2020" is read as March 4 by the en-US form. Day-first slash dates are
    // reached only when month-first fails, as "13/04/2020" does. "1.2.2020 10.30" fails de-DE and
    // is taken by fi-FI.
    static const TDateForm forms[] = {
        {true, L'/', L":", true},     // en-US
        {false, L'.', L":", false},   // de-DE
        {false, L'.', L":.", false},  // fi-FI
        {false, L'/', L":", false},   // fr-FR
    };
    std::optional<std::int64_t> result;
    for (const TDateForm& form : forms) {
        result = ParseDateForm(text, form);
        // The first form that parses wins even if implausible; only then are the locale formats
        // tried.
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
    // -1 is the value FileTimeToUnixTime returns on failure.
    if (time == -1)
        return placeholder;
    std::time_t t = time;
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr)
        return placeholder;
    wchar_t buffer[256];
    std::size_t length = std::wcsftime(buffer, 256, L"%x", &tm);
    std::wstring text(buffer, length);
    // A time of exactly midnight is left out, as from a date-only entry.
    if (!date_only && (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0)) {
        length = std::wcsftime(buffer, 256, L"%X", &tm);
        text += L" ";
        text.append(buffer, length);
    }
    return text;
}

// 43200 seconds gives 25569.5, noon of 1970-01-01.
TDateTime UnixTimeToDateTime(std::int32_t time) { return UnixEpochDay + static_cast<double>(time) / SecondsPerDay; }

std::int64_t DateTimeToUnixTime(TDateTime date)
{
    // The bound keeps the millisecond product near 8.64e15 at most, well inside int64.
    if (!std::isfinite(date) || std::fabs(date) > 1e8)
        return -1;
    // Round to whole milliseconds first so that 25569.5 is not read as
    // 43199.99..., then drop the fraction of a second towards 1970.
    auto ms = static_cast<std::int64_t>(std::llround((date - UnixEpochDay) * 86400000.0));
    return ms / 1000;
}

std::int32_t FileTimeToUnixTime(const std::wstring& path)
{
    std::string narrow;
    if (!PathToUtf8(path, narrow) || narrow.empty())
        return -1;
    struct statx info {};
    if (statx(AT_FDCWD, narrow.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return -1;
    // A birth time of 0 is one the file system did not really keep.
    bool birth = (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0;
    std::time_t t = birth ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
    return static_cast<std::int32_t>(LocalAsUtc(t));
}

std::int64_t UnixTimeToDayNumber(std::int64_t time)
{
    // Flooring puts times before 1970 on the earlier day: -1 gives 25568.
    return static_cast<std::int64_t>(UnixEpochDay) + FloorDiv(time, SecondsPerDay);
}
