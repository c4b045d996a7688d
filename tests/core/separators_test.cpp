/*
 * Checks how TTokenizer splits text with each separator set. Split collects the tokens the
 * tokenizer yields from begin to end. The cases show that every delimiter character is dropped and
 * that empty tokens between adjacent delimiters, or at either end, vanish.
 */
#include "core/separators.h"

#include <gtest/gtest.h>

#include <vector>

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
    // Only the listed characters split, so the blank after the comma stays in the token.
    EXPECT_EQ(Split(L"A, B", CommaSeparator), (Tokens{L"A", L" B"}));
    EXPECT_EQ(Split(L"\t \t  ", TabSpaceSeparator), Tokens{});
    EXPECT_EQ(Split(L"", TabSeparator), Tokens{});
    EXPECT_EQ(Split(L"a b\tc;d", TabSeparator), (Tokens{L"a b", L"c;d"}));
    EXPECT_EQ(Split(L"x,y\tz w", CommaTabSeparator), (Tokens{L"x", L"y", L"z w"}));
    EXPECT_EQ(Split(L"x\t y z", TabSpaceSeparator), (Tokens{L"x", L"y", L"z"}));
}

}  // namespace
