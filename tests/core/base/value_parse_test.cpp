#include "core/base/value_parse.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/support/foundation_test_util.h"
#include "core/base/xlog.h"

namespace {

TEST(ParseNumbers, AcceptedTexts)
{
    struct Case {
        const char* text;
        double value;
    };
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
    EXPECT_EQ(ParseInt("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(ParseInt("2147483647"), std::numeric_limits<std::int32_t>::max());
}

TEST(ParseNumbers, RejectedTexts)
{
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
    for (const char* text : {"", " 1", "1 ", "1.5 ", "inf", "nan", "-inf", "0x10", "1.234,5", "1e", "e5", ".",
                             "+", "-", "+-1", "1..2", "12a", "1e400"}) {
        expect_bad(parse_double, text);
        expect_bad(parse_float, text);
    }
    expect_bad(parse_float, "1e39");
    for (const char* text : {"", " 1", "1 ", "12,5", "12.5", "1e-3", "2147483648", "-2147483649", "0x10", "+",
                             "-", "+-1", "1_000"})
        expect_bad(parse_int, text);
}

TEST(ParseNumbers, DecimalCommaProcessLocaleDoesNotMatter)
{
    std::string saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    double point = ParseDouble("1.5");
    double comma = ParseDouble("1,5");
    float single = ParseFloat("2.25");
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_DOUBLE_EQ(point, 1.5);
    EXPECT_DOUBLE_EQ(comma, 1.5);
    EXPECT_FLOAT_EQ(single, 2.25f);
}

// What a parser makes of a text: its value's bits, or its failure's message.
template <typename Parse>
std::string Outcome(Parse parse, const std::string& text)
{
    try {
        const auto value = parse(text);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof value);
        return "value " + std::to_string(bits);
    } catch (const std::logic_error& e) {
        return std::string("failure ") + e.what();
    }
}

// Texts around every rule of the strict parsers: signs, points and commas,
// exponents, blanks, words, hexadecimal, empty, overflow and underflow, long
// runs of digits, and the limits of the one-division path (2^53 as digits,
// 22 digits behind the point).
std::vector<std::string> NumberTexts()
{
    std::vector<std::string> texts = {
        "", "0", "-0", "+0", "00", "007", "1", "-1", "+1", "12", "12,5", "12.5", "-12,5", "+12.5", "1,5", "1.", "1,",
        ".5", ",5", "-.5", "+,5", ".", ",", "+", "-", "+-1", "-+1", "--1", "1..2", "1,,2", "1.2.3", "1,2,3",
        "1.234,5", "1,2.3", "1e3", "1E3", "1e+3", "1e-3", "2E+2", "1e", "1e+", "e5", "1e3.5", "1e3,5", "1,5e2",
        ".5e1", "5.e1", "1e400", "-1e400", "1e-400", "4.9e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
        "1.7976931348623159e308", " 1", "1 ", "\t1", "1\t", "1\r", "inf", "-inf", "infinity", "nan", "NaN",
        "nan(1)", "0x10", "0X1p3", "0x1.8p1", "1_000", "12a", "a12", "1d", "1f", "0.1", "0,1", "123456789012345",
        "1234567890123456", "9007199254740992", "9007199254740993", "90071992547409921", "12345678901234567890",
        "123456789012345678901234567890", "0.1234567890123456789012", "0.12345678901234567890123",
        "1.0000000000000000000001", "9007199254.740993", "900719925474099.2", "0.000000000000000000000001",
        "12.010500000000001", "5.0307", "-2147483648", "2147483647", "2147483648", "-2147483649", "99999999999",
        "3.0", "40", "2.5", "-2.5", "60.0", "1.0e10", "-1.0e10", "-10000000000", "-10000000000.0000",
        std::string("1\0", 2), std::string("\0", 1), "1\xB2", "\xB9", "\xEF\xBC\x91", std::string(70, '1'),
        "0." + std::string(70, '0') + "1", std::string(70, '1') + "e-70", std::string(40, '9') + ".5",
    };
    // Random short decimals of the form instruments write, with a point or
    // a comma, some negative, some with many digits.
    std::mt19937 random(20240611);
    for (int i = 0; i < 3000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        const int integer = 1 + static_cast<int>(random() % 12);
        const int fraction = static_cast<int>(random() % 20);
        for (int k = 0; k < integer; ++k)
            text += static_cast<char>('0' + random() % 10);
        if (fraction > 0) {
            text += random() % 3 == 0 ? ',' : '.';
            for (int k = 0; k < fraction; ++k)
                text += static_cast<char>('0' + random() % 10);
        }
        texts.push_back(text);
    }
    return texts;
}

// The parsers over bytes accept exactly what the string parsers accept,
// with the same value (to the bit) and the same failure, and so does the
// parser without exception; the one-division path agrees with the general
// parser wherever it answers.
TEST(ParseNumbers, FieldParsersAgreeWithTheStringParsers)
{
    int plain = 0;
    for (const std::string& text : NumberTexts()) {
        const std::string expected = Outcome([](const std::string& t) { return ParseDouble(t); }, text);
        EXPECT_EQ(Outcome([](const std::string& t) { return ParseDoubleField(t); }, text), expected) << text;
        double tried = 0.0;
        if (TryParseDouble(text, tried)) {
            EXPECT_EQ(Outcome([&](const std::string&) { return tried; }, text), expected) << text;
        } else {
            EXPECT_EQ(expected, "failure Incorrect data format") << text;
        }
        double value = 0.0;
        if (ParsePlainDecimal(text, value)) {
            ++plain;
            EXPECT_EQ(Outcome([&](const std::string&) { return value; }, text), expected) << text;
        }
        EXPECT_EQ(Outcome([](const std::string& t) { return ParseIntField(t); }, text),
                  Outcome([](const std::string& t) { return ParseInt(t); }, text))
            << text;
    }
    // The one-division path answers for most of these texts (the point of
    // having it), so the agreement above says something.
    EXPECT_GT(plain, 1000);
    // A field inside a longer line: only its own bytes are read.
    const std::string line = "7,12.5e1,3";
    EXPECT_EQ(ParseDoubleField(std::string_view(line).substr(2, 6)), 125.0);
    EXPECT_EQ(ParseIntField(std::string_view(line).substr(0, 1)), 7);
    double value = 0.0;
    EXPECT_TRUE(ParsePlainDecimal(std::string_view(line).substr(2, 4), value));
    EXPECT_EQ(value, 12.5);
}

class ParseColorTest : public LogFileTest {
protected:
    // The whole log, opening line included.
    std::string LogText() { return WholeLogText(); }
};

TEST_F(ParseColorTest, PairsInRedGreenBlueOrder)
{
    EXPECT_EQ(ParseColor(L"FF8000"), 0x0080FFu);
    EXPECT_EQ(ParseColor(L"0000ff"), 0xFF0000u);
    EXPECT_EQ(ParseColor(L"102030"), 0x302010u);
    EXPECT_EQ(ParseColor(L"1G 5 A"), 0x0A0501u);  // reading a pair stops at a non-digit; blanks skipped
    EXPECT_EQ(ParseColor(L"000000"), 0u);
    EXPECT_EQ(ParseColor(L"FF"), 0u);
    EXPECT_EQ(ParseColor(L"FF00001"), 0u);
    EXPECT_EQ(LogText(), "Logging started\n");
}

TEST_F(ParseColorTest, BadPairIsLoggedAndEndsTheParse)
{
    EXPECT_EQ(ParseColor(L"FFZZ00"), 0x0000FFu);
    EXPECT_EQ(ParseColor(L"FF-100"), 0x0000FFu);
    EXPECT_EQ(LogText(),
              "Logging started\n"
              "core\\sorbel_core_common(143):Error parsing color (FFZZ00)\n"
              "core\\sorbel_core_common(143):Error parsing color (FF-100)\n");
}

}  // namespace
