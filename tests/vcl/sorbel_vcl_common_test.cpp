/*
 * Checks the shared helpers of the VCL layer. It covers value formatting with a small printf
 * subset and the -1 and -2 markers, copying resources to files, the database version, and date and
 * time handling. The date and time tests cover day numbers where 25569 is 1970-01-01, local
 * wall-clock Unix time, multi-locale date parsing and plausibility limits. It also tests UTF-8
 * conversion with replacement and path refusal, line joining of run names, the app-folder and
 * temp-file helpers, and the message-pump hook. Tests that change TZ or the C locale set those
 * themselves; the TZ and LC_ALL tests also restore the old values afterwards.
 */
#include "vcl/sorbel_vcl_common.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "core/foundation_test_util.h"
#include "core/run.h"
#include "core/xlog.h"
#include "vcl/resources.h"

namespace {

// Log to a file in a fresh folder; LogText() releases the log and returns its
// text as ASCII.
class WithLog : public LogFileTest {};

TEST(FormatValueOrNA, MarkersAndDefaultFormat)
{
    // Exactly -1 prints "-" and exactly -2 prints "N/A". Any other negative value, such as -1.5,
    // is formatted as usual, and an empty format falls back to DefaultValueFormat.
    EXPECT_EQ(FormatValueOrNA(-1.0, L""), L"-");
    EXPECT_EQ(FormatValueOrNA(-2.0, L"%5.3f"), L"N/A");
    EXPECT_EQ(FormatValueOrNA(-1.5, L""), L"-1.5");
    EXPECT_EQ(FormatValueOrNA(0.04, L""), L"0.0");
    EXPECT_EQ(FormatValueOrNA(25.36, L""), L"25.4");
    EXPECT_EQ(FormatValueOrNA(5, L""), L"5.0");
    EXPECT_EQ(DefaultValueFormat, L"%2.1f");
}

TEST(FormatValueOrNA, PrintfSubset)
{
    struct Case {
        double value;
        const wchar_t* format;
        const wchar_t* expected;
    };
    // Only the first conversion is applied; a second one is kept as literal text. A conversion the
    // subset does not support, such as %s, %n or %*d, or an oversized precision, leaves the whole
    // format unchanged. %i and %d truncate, so 37.9 gives 37, and %% and a trailing % both print a
    // single '%'.
    for (const Case& c : std::vector<Case>{
             {3.14159, L"%.2f", L"3.14"},
             {3.14159, L"%8.3f", L"   3.142"},
             {3.14159, L"%-8.3f|", L"3.142   |"},
             {-3.5, L"%08.2f", L"-0003.50"},
             {3.5, L"%+.1f", L"+3.5"},
             {3.5, L"% .1f", L" 3.5"},
             {1e-7, L"%g", L"1e-07"},
             {123456789.0, L"%e", L"1.234568e+08"},
             {0.000123, L"%G", L"0.000123"},
             {1e20, L"%E", L"1.000000E+20"},
             {2.5, L"%.0f", L"2"},
             {37.9, L"%i", L"37"},
             {-37.9, L"%4d", L" -37"},
             {7, L"Ct %.1f%%", L"Ct 7.0%"},
             {7, L"no conversion", L"no conversion"},
             {7, L"%.1f and %.1f", L"7.0 and %.1f"},
             {7, L"%s %n %*d", L"%s %n %*d"},
             {7, L"%.1000f", L"%.1000f"},
             {7, L"50%", L"50%"},
         })
        EXPECT_EQ(FormatValueOrNA(c.value, c.format), c.expected) << c.format;
}

TEST(FormatValueOrNA, ProcessLocaleDoesNotChangeThePoint)
{
    // The old locale is saved and restored before the assertion, so a failure does not leave
    // German number settings behind for later tests.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    std::wstring text = FormatValueOrNA(25.36, L"");
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, L"25.4");
}

TEST_F(WithLog, SaveResourceToFileCopiesBytesExactly)
{
    std::string expected;
    ASSERT_TRUE(GetResourceBytes(L"create_db", expected));
    // Resource names are matched without regard to case, so CREATE_DB finds create_db.
    EXPECT_TRUE(SaveResourceToFile(L"CREATE_DB", folder.WFile("out.sql")));
    EXPECT_EQ(ReadBytes(folder.File("out.sql")), expected);
    EXPECT_FALSE(SaveResourceToFile(L"no_such_resource", folder.WFile("none.sql")));
    EXPECT_FALSE(SaveResourceToFile(L"create_db", folder.WFile("missing/out.sql")));
    // Both failures, the unknown resource and the write into a missing folder, log the same line.
    EXPECT_EQ(LogText(),
              "vcl\\sorbel_vcl_common(67):Error writing resource to file\n"
              "vcl\\sorbel_vcl_common(67):Error writing resource to file\n");
}

TEST(ExpectedDatabaseVersion, ReadFromTheCreationScript)
{
    EXPECT_EQ(GetExpectedDatabaseVersion(), "1.60");
}

TEST(UnixTime, ConversionsWithoutTimeZone)
{
    // 25569.5 is half a day after 1970-01-01, which is 43200 of the 86400 seconds in a day.
    EXPECT_EQ(DateTimeToUnixTime(25569.5), 43200);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(43200), 25569.5);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(0), 25569.0);
    // 25 August 2019 23:59:59 survives the round trip to the second.
    EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(1566777599)), 1566777599);
    // The fraction of a second is dropped towards 1970. For example, +1.75 s gives 1 and -1.75 s
    // gives -1.
    EXPECT_EQ(DateTimeToUnixTime(25569.0 + 1.75 / 86400), 1);   // fraction dropped
    EXPECT_EQ(DateTimeToUnixTime(25569.0 - 1.75 / 86400), -1);  // towards 1970
}

TEST(UnixTime, NowIsLocalWallClockAsUtc)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    std::time_t real = std::time(nullptr);
    std::int64_t now = NowAsUnixTime();
    std::tm local{};
    localtime_r(&real, &local);
    // NowAsUnixTime counts the local wall clock as if it were UTC, so it runs ahead of time() by
    // the zone's offset, for example 3600 or 7200 s in Berlin. The 2 s tolerance allows for the
    // calls not happening at the same moment.
    EXPECT_NEAR(static_cast<double>(now - real), static_cast<double>(local.tm_gmtoff), 2.0);
    unsetenv("TZ");
    tzset();
}

TEST(UnixTime, PlausibleDates)
{
    // Plausible dates run from 2008-01-01 up to the present. A time 60 s in the past passes, but
    // one an hour ahead does not.
    EXPECT_FALSE(IsPlausibleDate(UnixTimeToDateTime(1199145599)));  // 2007-12-31 23:59:59
    EXPECT_FALSE(IsPlausibleDate(39082.0));                          // 2007-01-01
    EXPECT_TRUE(IsPlausibleDate(39448.0));                           // 2008-01-01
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
    // The expected values are worked from 1566691200 for 25 Aug 2019 at midnight. Adding 13:45:10,
    // which is 49510 s, gives 1566740710. A slash date is tried as US month/day first, so a first
    // field above 12, as in 25/08, falls through to day/month.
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
    // Each text is invalid in a different way: empty, no date, a day that does not exist, a date
    // outside the plausible range, hour 13 with PM, or 24:00. Each must give a time between the
    // two calls to NowAsUnixTime.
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
    // The C locale's date form is MM/DD/YY: only the user-locale steps read it.
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(ParseDateMultiLocale(L"08/25/19"), 1566691200);
    // 10:00:00 adds 36000 s to the 1566691200 of that day.
    EXPECT_EQ(ParseDateMultiLocale(L"08/25/19 10:00:00"), 1566727200);
}

TEST(UnixTime, UnixTimeToText)
{
    std::setlocale(LC_TIME, "C");
    // -1 gives the fallback text. The last flag drops the time and keeps only the date.
    EXPECT_EQ(UnixTimeToText(-1, L"never", false), L"never");
    EXPECT_EQ(UnixTimeToText(0, L"never", false), L"01/01/70");
    EXPECT_EQ(UnixTimeToText(1566740710, L"", false), L"08/25/19 13:45:10");
    EXPECT_EQ(UnixTimeToText(1566740710, L"", true), L"08/25/19");
}

TEST(UnixTime, FileTimeToUnixTime)
{
    TTempFolder folder;
    WriteBytes(folder.File("a.txt"), "x");
    std::int64_t now = NowAsUnixTime();
    std::int32_t t = FileTimeToUnixTime(folder.WFile("a.txt"));
    // The file's modification time is compared with the local-wall-clock now, within 5 s.
    // Unreadable, missing or empty paths give -1.
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(now), 5.0);
    EXPECT_EQ(FileTimeToUnixTime(folder.WFile("missing/a.txt")), -1);
    EXPECT_EQ(FileTimeToUnixTime(folder.WFile("none.txt")), -1);
    EXPECT_EQ(FileTimeToUnixTime(L""), -1);
}

TEST(Utf8, RoundTripAndReplacements)
{
    EXPECT_EQ(ToUtf8(L"\u00E4"), "\xC3\xA4");
    EXPECT_EQ(FromUtf8("\xC3\xA4"), L"\u00E4");
    EXPECT_EQ(ToUtf8(L""), "");
    EXPECT_EQ(FromUtf8(""), L"");
    std::wstring mixed = L"a\u00E4\u20AC\U0001F600z";
    EXPECT_EQ(FromUtf8(ToUtf8(mixed.c_str()).c_str()), mixed);
    EXPECT_EQ(ToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
    // A surrogate pair in wide text stands for its character; a lone one is replaced.
    EXPECT_EQ(ToUtf8(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    // A surrogate without its partner becomes one replacement character, and the text around it
    // stays as it was.
    EXPECT_EQ(ToUtf8(L"a\xD83D" L"b"), "a\xEF\xBF\xBD" "b");
    // WStringToUtf8 stops at the embedded NUL.
    EXPECT_EQ(WStringToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(FromUtf8("a\xFF" "b"), L"a\xFFFD" L"b");
    EXPECT_EQ(FromUtf8("a\xC3"), L"a\xFFFD");
    // Each byte of an invalid sequence becomes its own replacement character: two for the two-byte
    // overlong form and three for the encoded surrogate.
    EXPECT_EQ(FromUtf8("\xC0\xAF"), L"\xFFFD\xFFFD");        // overlong
    EXPECT_EQ(FromUtf8("\xED\xA0\x80x"), L"\xFFFD\xFFFD\xFFFDx");  // encoded surrogate
    EXPECT_EQ(UIntToUnicodeString(0), L"0");
    EXPECT_EQ(UIntToUnicodeString(4294967295u), L"4294967295");
}

TEST(Utf8, PathsWithoutAUtf8FormAreRefused)
{
    std::string out = "stale";
    EXPECT_TRUE(PathToUtf8(L"/tmp/a\u00E4\u20AC\U0001F600", out));
    EXPECT_EQ(out, "/tmp/a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_TRUE(PathToUtf8(L"", out));
    EXPECT_EQ(out, "");
    // A failure clears out. Unlike ToUtf8, a path refuses a surrogate pair as well as an embedded
    // NUL, a lone surrogate or a value above 0x10FFFF.
    for (const std::wstring& path : {std::wstring(L"a\0b", 3), std::wstring(L"a\xD800"),
                                     std::wstring(L"\xD83D\xDE00"), std::wstring(1, wchar_t(0x110000))}) {
        out = "stale";
        EXPECT_FALSE(PathToUtf8(path, out));
        EXPECT_EQ(out, "");
    }
}

TEST(JoinLines, NamesEachFollowedByLineFeed)
{
    EXPECT_EQ(JoinLines({}), L"");
    std::vector<PTRun> runs = {std::make_shared<TRun>(-1, L"Run A", 0, -1, 0u, nullptr),
                               std::make_shared<TRun>(-1, L"Run \u00C4", 0, -1, 0u, nullptr)};
    // Every name is followed by a line feed, including the last, and an empty list gives an empty
    // string.
    EXPECT_EQ(JoinLines(runs), L"Run A\nRun \u00C4\n");
}

TEST_F(WithLog, TestAppDirWritable)
{
    // 25569 is the day UnixTimeToDateTime(0) gives, so the test file is named after today's day
    // number. The file already exists and must be gone after the probe.
    std::int64_t day = 25569 + NowAsUnixTime() / 86400;
    std::string test_file = folder.File(std::to_string(day) + ".tmp");
    std::string folder_text = folder.path.string();
    WriteBytes(test_file, "already there");

    EXPECT_TRUE(TestAppDirWritable(std::wstring(folder_text.begin(), folder_text.end())));
    EXPECT_FALSE(std::filesystem::exists(test_file));

    std::filesystem::create_directory(folder.path / "ro");
    ::chmod((folder.path / "ro").c_str(), 0555);
    std::string ro = (folder.path / "ro").string();
    // Root ignores the 0555 mode, so the read-only result is only checked for other users.
    bool root = ::geteuid() == 0;
    bool ro_result = TestAppDirWritable(std::wstring(ro.begin(), ro.end()));
    std::string missing = (folder.path / "missing").string();
    EXPECT_FALSE(TestAppDirWritable(std::wstring(missing.begin(), missing.end())));
    std::string log = LogText();
    std::string expected_first = "Testing if we can write to app directory (" + test_file + ")... - Yes\n";
    EXPECT_EQ(log.substr(0, expected_first.size()), expected_first);
    EXPECT_NE(log.find("Testing if we can write to app directory (" + missing + "/" + std::to_string(day) +
                       ".tmp)...  - No\n"),
              std::string::npos);
    if (!root) {
        EXPECT_FALSE(ro_result);
    }
}

TEST(TempFiles, GetTempFilePathCreatesUniqueEmptyFiles)
{
    TTempFolder folder;
    // Files go to TMPDIR, which is reset before the assertions. Each name is "SBE", upper-case hex
    // digits and ".tmp", and each file exists and is empty.
    setenv("TMPDIR", folder.File("").c_str(), 1);
    std::wstring a = GetTempFilePath();
    std::wstring b = GetTempFilePath();
    unsetenv("TMPDIR");
    EXPECT_NE(a, b);
    for (const std::wstring& path : {a, b}) {
        std::string narrow(path.begin(), path.end());
        std::filesystem::path p(narrow);
        EXPECT_EQ(p.parent_path(), folder.path);
        std::string name = p.filename().string();
        EXPECT_EQ(name.substr(0, 3), "SBE");
        EXPECT_EQ(p.extension(), ".tmp");
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 3), name.size() - 4) << name;
        EXPECT_TRUE(std::filesystem::exists(p));
        EXPECT_EQ(std::filesystem::file_size(p), 0u);
    }
}

// This is a global because the hook takes a lambda without captures.
int hook_calls = 0;

TEST(MessagePump, HookIsCalledWhenSet)
{
    ProcessApplicationMessages();  // no hook: nothing happens
    SetProcessMessagesHook([] { ++hook_calls; });
    ProcessApplicationMessages();
    ProcessApplicationMessages();
    SetProcessMessagesHook(nullptr);
    ProcessApplicationMessages();
    // Only the two pumps made while the hook was set count, because passing nullptr removes the
    // hook.
    EXPECT_EQ(hook_calls, 2);
}

}  // namespace
