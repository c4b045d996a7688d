#include "core/base/separators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/value_parse.h"

namespace {

std::vector<std::wstring> Split(const std::wstring& text, const TSeparator& separator)
{
    TTokenizer tokens(text, separator);
    return std::vector<std::wstring>(tokens.begin(), tokens.end());
}

typedef std::vector<std::wstring> Tokens;

TEST(Separators, DropDelimitersAndEmptyTokens)
{
    EXPECT_EQ(Split(L",a,,b,", CommaSeparator), (Tokens{L"a", L"b"}));
    EXPECT_EQ(Split(L"A, B", CommaSpaceSeparator), (Tokens{L"A", L"B"}));
    EXPECT_EQ(Split(L"A, B", CommaSeparator), (Tokens{L"A", L" B"}));
    EXPECT_EQ(Split(L"\t \t  ", TabSpaceSeparator), Tokens{});
    EXPECT_EQ(Split(L"", TabSeparator), Tokens{});
    EXPECT_EQ(Split(L"a b\tc;d", TabSeparator), (Tokens{L"a b", L"c;d"}));
    EXPECT_EQ(Split(L"x,y\tz w", CommaTabSeparator), (Tokens{L"x", L"y", L"z w"}));
    EXPECT_EQ(Split(L"x\t y z", TabSpaceSeparator), (Tokens{L"x", L"y", L"z"}));
}

// Each byte one character of the same code, as the text input reads files.
std::wstring Widened(const std::string& bytes)
{
    std::wstring wide;
    for (char c : bytes)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

Tokens ByteSplit(const std::string& bytes, const TByteSeparator& separator)
{
    Tokens tokens;
    TByteFields fields(bytes, separator);
    for (std::string_view field; fields.Next(field);)
        tokens.push_back(Widened(std::string(field)));
    return tokens;
}

struct TSeparatorPair {
    const char* name;
    const TSeparator& wide;
    const TByteSeparator& bytes;
};

const TSeparatorPair SeparatorPairs[] = {
    {"comma", CommaSeparator, CommaByteSeparator},
    {"comma and blank", CommaSpaceSeparator, CommaSpaceByteSeparator},
    {"tab", TabSeparator, TabByteSeparator},
    {"tab and blank", TabSpaceSeparator, TabSpaceByteSeparator},
    {"comma and tab", CommaTabSeparator, CommaTabByteSeparator},
};

// The byte splitting gives the fields that the separator of the same
// delimiters gives of the widened line: empty fields, delimiters at either
// end, runs of mixed delimiters, blanks that are no delimiter, quotes (not
// unquoted), CR, null and bytes above 127.
TEST(Separators, ByteFieldsSplitAsTheWideSeparators)
{
    const std::vector<std::string> lines = {
        "", ",", ",,", "\t", " ", "a", ",a", "a,", ",,a,,b,,", "a,,b", " a , b ", "a\tb", "\t\t", "a\t \tb",
        "x,y\tz w", "1,Sample 1,FAM,0.5,1e-3", "1\t\tName\t\tFAM", "2, 5 ,60.0,1,2", "\"a,b\",\"c\"", "a;b|c",
        "A1,\tSample 12\t,FAM\t", "  12   3.5  ", "a\r,b\r", std::string("a\0,b\0", 5), std::string("\0\0", 2),
        "caf\xE9,\xFF\t\x80 x", "\xA0,\x85\t\x09", "\x2C\xAC\x20\xA0\x09\x89",
    };
    for (const TSeparatorPair& pair : SeparatorPairs) {
        for (const std::string& line : lines)
            EXPECT_EQ(ByteSplit(line, pair.bytes), Split(Widened(line), pair.wide)) << pair.name << ": " << line;
    }

    // Every line of up to five characters over delimiters, blanks, a letter,
    // a byte above 127 and null.
    const std::string alphabet("\t ,a\xE9\0", 6);
    std::vector<std::string> all = {""};
    for (std::size_t begin = 0, length = 1; length <= 5; ++length) {
        const std::size_t end = all.size();
        for (std::size_t i = begin; i < end; ++i)
            for (char c : alphabet)
                all.push_back(all[i] + c);
        begin = end;
    }
    for (const TSeparatorPair& pair : SeparatorPairs) {
        int mismatches = 0;
        for (const std::string& line : all) {
            if (ByteSplit(line, pair.bytes) != Split(Widened(line), pair.wide) && ++mismatches <= 5)
                ADD_FAILURE() << pair.name << ": " << testing::PrintToString(line);
        }
        EXPECT_EQ(mismatches, 0) << pair.name;
    }
}

// Reading a field as a number in the splitting pass gives the same fields as
// Next and, where it reads a number, the value ParseDouble gives for the
// field; it reads one exactly where the field is a plain decimal.
TEST(Separators, NumbersReadWhileSplitting)
{
    const std::vector<std::string> lines = {
        "", "1,2.5,-3,+4,0.125,10.001", "1\t2,5\t 3.25  -0.5", "2, 5 ,60.0,1.0001,2.5e3,nan,1,5",
        "12.010500000000001,5.0307,1.", ".5,-,+,1..2,1.2.3,1,,2", "9007199254740993,9007199254740992,12345678901234567890",
        "0.1234567890123456789,1.0000000000000000001", "1e5\t1E-2 0x10", "\xB2,1\xB2\t5", std::string("1\0,2", 4),
        "A1\tSample 12,FAM", "40\t-2.5\t3,0",
    };
    for (const TSeparatorPair& pair : SeparatorPairs) {
        for (const std::string& line : lines) {
            TByteFields fields(line, pair.bytes);
            TByteFields numbers(line, pair.bytes);
            std::string_view field;
            std::string_view number_field;
            double value = 0.0;
            bool plain = false;
            for (;;) {
                const bool more = fields.Next(field);
                ASSERT_EQ(numbers.NextNumber(number_field, value, plain), more) << pair.name << ": " << line;
                if (!more)
                    break;
                EXPECT_EQ(number_field, field) << pair.name << ": " << line;
                double expected = 0.0;
                EXPECT_EQ(plain, ParsePlainDecimal(field, expected)) << pair.name << ": " << field;
                if (plain) {
                    const double parsed = ParseDouble(std::string(field));
                    EXPECT_EQ(std::memcmp(&value, &parsed, sizeof value), 0) << pair.name << ": " << field;
                }
            }
        }
    }
}

}  // namespace
