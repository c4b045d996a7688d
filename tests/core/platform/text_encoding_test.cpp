#include "core/platform/text_encoding.h"

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(ToUtf8(L"a\xD83D" L"b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(WStringToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(FromUtf8("a\xFF" "b"), L"a\xFFFD" L"b");
    EXPECT_EQ(FromUtf8("a\xC3"), L"a\xFFFD");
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
    for (const std::wstring& path : {std::wstring(L"a\0b", 3), std::wstring(L"a\xD800"),
                                     std::wstring(L"\xD83D\xDE00"), std::wstring(1, wchar_t(0x110000))}) {
        out = "stale";
        EXPECT_FALSE(PathToUtf8(path, out));
        EXPECT_EQ(out, "");
    }
}

}  // namespace
