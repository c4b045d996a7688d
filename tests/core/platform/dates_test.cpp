/*
 * Tests the date helpers: day-serial and Unix-second conversions, the local-clock "now", the
 * plausibility window, multi-locale parsing with its fall-back to now, text formatting and file
 * times. The parse and format tests set or use the process-wide TZ and LC_TIME, so the order in
 * which these tests set and reset them matters to later calls.
 */
#include "core/platform/dates.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/support/foundation_test_util.h"

namespace {

TEST(UnixTime, ConversionsWithoutTimeZone)
{
    // Day 25569 is 1 January 1970, so half a day past it is 12 × 3600 = 43200 seconds.
    EXPECT_EQ(DateTimeToUnixTime(25569.5), 43200);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(43200), 25569.5);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);
    // 25 August 2019 23:59:59 survives the round trip to the second.
    EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(1566777599)), 1566777599);
    // 1.75 seconds truncates to 1, and -1.75 to -1 rather than -2.
    EXPECT_EQ(DateTimeToUnixTime(25569.0 + 1.75 / 86400), 1);   // fraction dropped
    EXPECT_EQ(DateTimeToUnixTime(25569.0 - 1.75 / 86400), -1);  // towards 1970
}

TEST(UnixTime, NowIsLocalWallClockAsUtc)
{
    // A fixed zone with a nonzero offset makes the difference between the two clocks observable;
    // the 2-second margin covers a tick between the calls.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::time_t real = std::time(nullptr);
    std::int64_t now = NowAsUnixTime();
    std::tm local{};
    localtime_r(&real, &local);
    EXPECT_NEAR(static_cast<double>(now - real), static_cast<double>(local.tm_gmtoff), 2.0);
    // Clears TZ again and reloads it, so later tests do not run under Berlin time.
    unsetenv("TZ");
    tzset();
}

TEST(UnixTime, PlausibleDates)
{
    EXPECT_FALSE(IsPlausibleDate(UnixTimeToDateTime(1199145599)));  // 2007-12-31 23:59:59
    EXPECT_FALSE(IsPlausibleDate(39082.0));                          // 2007-01-01
    EXPECT_TRUE(IsPlausibleDate(39448.0));                           // 2008-01-01
    // The window runs from 2008 up to now: a minute ago passes, an hour ahead fails.
    EXPECT_TRUE(IsPlausibleDate(UnixTimeToDateTime(static_cast<std::int32_t>(NowAsUnixTime()) - 60)));
    EXPECT_FALSE(IsPlausibleDate(UnixTimeToDateTime(static_cast<std::int32_t>(NowAsUnixTime()) + 3600)));
    EXPECT_FALSE(IsPlausibleDate(1e300));
}

TEST(UnixTime, ParseDateMultiLocale)
{
    struct Case {
        const wchar_t* text;
        std::int32_t expected;
    };
    // Expected values read the wall time as UTC, e.g. 25.08.2019 13:45:10 is 1566691200 + 49510.
    // Month-first is tried before day-first, so "25/08" only parses day-first.
    for (const Case& c : std::vector<Case>{
             {L"25.08.2019", 1566691200},            // German
             {L"02/03/2019", 1549152000},            // US first: 3 February
             {L"25/08/2019", 1566691200},            // French
             {L"2/3/2019 1:05 PM", 1549199100},      // US with AM/PM
             {L"2/3/2019 12:05:30 AM", 1549152330},  // 12 AM is midnight
             {L"2/3/2019 14:05", 1549202700},
             {L"25.08.2019 13:45:10", 1566740710},
             {L"25.8.2019 13.45", 1566740700},  // Finnish time separator
             {L" 25.08.2019 ", 1566691200},
         })
        EXPECT_EQ(ParseDateMultiLocale(c.text), c.expected) << c.text;
}

TEST(UnixTime, ParseDateMultiLocaleFallsBackToNow)
{
    // Each text is unreadable, an impossible date, outside the plausible window, or has an hour
    // out of range; each must yield a time taken during the call.
    for (const wchar_t* text : {L"", L"garbage", L"31.02.2019", L"01.01.2007", L"1/1/2099", L"2/3/2019 13:05 PM",
                                L"25.08.2019 24:00"}) {
        std::int64_t before = NowAsUnixTime();
        std::int64_t parsed = ParseDateMultiLocale(text);
        std::int64_t after = NowAsUnixTime();
        EXPECT_GE(parsed, before) << text;
        EXPECT_LE(parsed, after) << text;
    }
}

TEST(UnixTime, ParseDateUsesTheUserLocaleLast)
{
    // The Swedish date form is YYYY-MM-DD, which none of the built-in forms
    // reads: only the user-locale steps do.
    std::string saved = std::setlocale(LC_TIME, nullptr);
    // Without the Swedish locale the user-locale steps cannot be exercised, so the test is skipped
    // rather than failed.
    if (std::setlocale(LC_TIME, "sv_SE.UTF-8") == nullptr)
        GTEST_SKIP() << "sv_SE.UTF-8 locale not installed";
    std::int32_t date = ParseDateMultiLocale(L"2019-08-25");
    std::int32_t date_time = ParseDateMultiLocale(L"2019-08-25 10:00:00");
    // Under the C locale the same text matches no form and falls back to now.
    std::setlocale(LC_TIME, "C");
    std::int64_t before = NowAsUnixTime();
    std::int64_t in_c_locale = ParseDateMultiLocale(L"2019-08-25");
    std::int64_t after = NowAsUnixTime();
    std::setlocale(LC_TIME, saved.c_str());
    EXPECT_EQ(date, 1566691200);
    EXPECT_EQ(date_time, 1566727200);
    EXPECT_GE(in_c_locale, before);
    EXPECT_LE(in_c_locale, after);
}

TEST(UnixTime, UnixTimeToText)
{
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(UnixTimeToText(-1, L"never", false), L"never");
    // Midnight prints only the date even with the time requested.
    EXPECT_EQ(UnixTimeToText(0, L"never", false), L"01/01/70");
    EXPECT_EQ(UnixTimeToText(1566740710, L"", false), L"08/25/19 13:45:10");
    // The date-only flag drops "13:45:10".
    EXPECT_EQ(UnixTimeToText(1566740710, L"", true), L"08/25/19");
}

TEST(UnixTime, FileTimeToUnixTime)
{
    TTempFolder folder;
    WriteBytes(folder.File("a.txt"), "x");
    std::int64_t now = NowAsUnixTime();
    std::int32_t t = FileTimeToUnixTime(folder.WFile("a.txt"));
    // The file was just written, so its time lies within a few seconds of now.
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(now), 5.0);
    EXPECT_EQ(FileTimeToUnixTime(folder.WFile("missing/a.txt")), -1);
    EXPECT_EQ(FileTimeToUnixTime(folder.WFile("none.txt")), -1);
    EXPECT_EQ(FileTimeToUnixTime(L""), -1);
}

TEST(UnixTime, FileTimeRefusesPathsWithoutAnExactForm)
{
    TTempFolder folder;
    WriteBytes(folder.File("a.txt"), "x");
    // Confirms the plain name resolves, so the -1 below comes from the embedded null alone.
    ASSERT_NE(FileTimeToUnixTime(folder.WFile("a.txt")), -1);
    // Cut at the null character, the path would name "a.txt".
    EXPECT_EQ(FileTimeToUnixTime(folder.WFile("a.txt") + std::wstring(L"\0b", 2)), -1);
}

}  // namespace
