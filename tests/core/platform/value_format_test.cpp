/*
 * Checks FormatValueOrNA: the markers -1 and -2 become "-" and "N/A", and an empty format falls
 * back to DefaultValueFormat. A small printf subset is honoured and anything else is left as
 * written. The decimal point stays a point whatever the process locale.
 */
#include "core/platform/value_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

TEST(FormatValueOrNA, MarkersAndDefaultFormat)
{
    // Only -1 and -2 are markers, and -2 gives "N/A" even when a format is given; -1.5 is printed
    // as a number.
    EXPECT_EQ(FormatValueOrNA(-1.0, L""), L"-");
    EXPECT_EQ(FormatValueOrNA(-2.0, L"%5.3f"), L"N/A");
    EXPECT_EQ(FormatValueOrNA(-1.5, L""), L"-1.5");
    // An empty format means %2.1f, so 0.04 rounds to 0.0 and 25.36 to 25.4.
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
    // %i and %d cut toward zero (37.9 gives 37, -37.9 gives -37). Only the first conversion is
    // filled. Formats with unsupported conversions, a huge precision or a bare trailing % come
    // back unchanged.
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
    // The name is copied because the pointer setlocale returns may be overwritten by the next
    // call; the locale is restored before the check.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    std::wstring text = FormatValueOrNA(25.36, L"");
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, L"25.4");
}

}  // namespace
