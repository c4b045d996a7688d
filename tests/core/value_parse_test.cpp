/*
 * Tests the text parsers in core/value_parse.h. ParseDouble, ParseFloat and ParseInt are checked
 * against tables of accepted and refused texts, and every refusal must throw a std::logic_error
 * carrying one fixed message. A further test switches the C locale to one with a decimal comma and
 * shows the results do not change. ParseColor is checked through a log-file fixture, so each test
 * also compares the whole log: good colours add nothing to it, and a bad pair adds one error line.
 */
#include "core/value_parse.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/foundation_test_util.h"
#include "core/xlog.h"

namespace {

TEST(ParseNumbers, AcceptedTexts)
{
    struct Case {
        const char* text;
        double value;
    };
    // Both a point and a comma are accepted as the decimal mark, as well as a leading sign, a
    // missing integer part and exponents; each text is tried as double and as float.
    for (const Case& c : std::vector<Case>{{"12", 12.0},
                                           {"12,5", 12.5},
                                           {"12.5", 12.5},
                                           {"+12", 12.0},
                                           {"-0.5", -0.5},
                                           {".5", 0.5},
                                           {"1e-3", 0.001},
                                           {"2E+2", 200.0},
                                           {"0,25", 0.25}}) {
        EXPECT_DOUBLE_EQ(ParseDouble(c.text), c.value) << c.text;
        EXPECT_FLOAT_EQ(ParseFloat(c.text), static_cast<float>(c.value)) << c.text;
    }
    EXPECT_EQ(ParseInt("12"), 12);
    EXPECT_EQ(ParseInt("+12"), 12);
    // The exact int32 bounds are accepted; one past either bound is refused below.
    EXPECT_EQ(ParseInt("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(ParseInt("2147483647"), std::numeric_limits<std::int32_t>::max());
}

TEST(ParseNumbers, RejectedTexts)
{
    // Passes only if parse throws std::logic_error or a type derived from it; any other exception
    // escapes and fails the test.
    auto expect_bad = [](auto parse, const char* text) {
        try {
            parse(text);
            ADD_FAILURE() << "accepted: '" << text << "'";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Incorrect data format") << text;
        }
    };
    auto parse_double = [](const char* t) { return ParseDouble(t); };
    auto parse_float = [](const char* t) { return ParseFloat(t); };
    auto parse_int = [](const char* t) { return ParseInt(t); };
    // Blanks at either end, inf and nan, hex, a comma used as a thousands separator, incomplete
    // signs or exponents, trailing letters and 1e400 (beyond double's range) are all refused.
    for (const char* text : {"", " 1", "1 ", "1.5 ", "inf", "nan", "-inf", "0x10", "1.234,5", "1e", "e5", ".",
                             "+", "-", "+-1", "1..2", "12a", "1e400"}) {
        expect_bad(parse_double, text);
        expect_bad(parse_float, text);
    }
    // 1e39 fits a double but exceeds float's range, so only ParseFloat refuses it.
    expect_bad(parse_float, "1e39");
    for (const char* text : {"", " 1", "1 ", "12,5", "12.5", "1e-3", "2147483648", "-2147483649", "0x10", "+",
                             "-", "+-1", "1_000"})
        expect_bad(parse_int, text);
}

TEST(ParseNumbers, DecimalCommaProcessLocaleDoesNotMatter)
{
    // setlocale's returned string may be overwritten by the next call, so it is copied before the
    // locale is changed.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    double point = ParseDouble("1.5");
    double comma = ParseDouble("1,5");
    float single = ParseFloat("2.25");
    // The locale is restored before any check, so the rest of the test program runs in the saved
    // locale.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_DOUBLE_EQ(point, 1.5);
    EXPECT_DOUBLE_EQ(comma, 1.5);
    EXPECT_FLOAT_EQ(single, 2.25f);
}

class ParseColorTest : public LogFileTest {
protected:
    // The whole log, opening line included.
    std::string LogText() { return WholeLogText(); }
};

TEST_F(ParseColorTest, PairsInRedGreenBlueOrder)
{
    // Pairs are read as red, green, blue and packed with red in the lowest byte: "FF8000" gives
    // red 0xFF, green 0x80, blue 0x00, which is 0x0080FF.
    EXPECT_EQ(ParseColor(L"FF8000"), 0x0080FFu);
    EXPECT_EQ(ParseColor(L"0000ff"), 0xFF0000u);
    EXPECT_EQ(ParseColor(L"102030"), 0x302010u);
    EXPECT_EQ(ParseColor(L"1G 5 A"), 0x0A0501u);  // reading a pair stops at a non-digit; blanks skipped
    EXPECT_EQ(ParseColor(L"000000"), 0u);
    // A text shorter or longer than six characters yields 0, and the log check below shows that
    // nothing is logged for it.
    EXPECT_EQ(ParseColor(L"FF"), 0u);
    EXPECT_EQ(ParseColor(L"FF00001"), 0u);
    EXPECT_EQ(LogText(), "Logging started\n");
}

TEST_F(ParseColorTest, BadPairIsLoggedAndEndsTheParse)
{
    // The parse stops at the first bad pair and returns the pairs read so far: "FF" as red, so
    // 0x0000FF. Each bad text adds one error line to the log.
    EXPECT_EQ(ParseColor(L"FFZZ00"), 0x0000FFu);
    EXPECT_EQ(ParseColor(L"FF-100"), 0x0000FFu);
    EXPECT_EQ(LogText(),
              "Logging started\n"
              "core\\sorbel_core_common(143):Error parsing color (FFZZ00)\n"
              "core\\sorbel_core_common(143):Error parsing color (FF-100)\n");
}

}  // namespace
