#include "core/platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// UTF-8 read from a view: null characters are characters, malformed bytes
// read as FromUtf8 reads them.
TEST(Utf8, AssignFromUtf8)
{
    std::wstring text = L"stale text";
    AssignFromUtf8(text, std::string("a\0\xC3\xA4", 4));
    EXPECT_EQ(text, std::wstring(L"a\0\u00E4", 3));
    for (const char* bytes : {"a\xFF" "b", "a\xC3", "\xC0\xAF", "\xED\xA0\x80x", "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80"}) {
        AssignFromUtf8(text, bytes);
        EXPECT_EQ(text, FromUtf8(bytes)) << bytes;
    }
    // A sequence cut by the end of the view is malformed.
    AssignFromUtf8(text, std::string_view("\xC3\xA4", 1));
    EXPECT_EQ(text, L"\xFFFD");
}

// cp1252: every byte its own code but 0x80 to 0x9F, whose letters and marks
// are the code page's; the five it leaves undefined keep their code.
TEST(Cp1252, BytesAndTheirCharacters)
{
    const std::vector<std::pair<unsigned char, wchar_t>> cases = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x84, 0x201E},
        {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8E, 0x017D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x92, 0x2019},
        {0x93, 0x201C}, {0x96, 0x2013}, {0x9C, 0x0153}, {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0},
        {0xE4, 0x00E4}, {0xFF, 0x00FF},
    };
    for (const auto& [byte, character] : cases)
        EXPECT_EQ(Cp1252Char(byte), character) << std::hex << int(byte);
    std::wstring text = L"stale text";
    AssignFromCp1252(text, std::string("\x80 \x96 \x84x\x93\0\x81", 9));
    EXPECT_EQ(text, std::wstring(L"\u20AC \u2013 \u201Ex\u201C\0\x81", 9));
}

// The check gives the same answer however the text is cut into pieces.
TEST(Utf8, CheckInPieces)
{
    struct Case {
        std::string bytes;
        bool utf8;
    };
    const std::vector<Case> cases = {
        {"plain ASCII text, longer than eight bytes", false},
        {"", false},
        {"Kuh 3 \xC3\xA4 and more ASCII after it", true},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF", true},
        {"K\xE4se", false},                  // Latin-1
        {"\xC3\xA4 then a cut \xE2\x82", false},  // cut at the end
        {"\xC0\xAF", false},                 // overlong
        {"\xE0\x9F\xBF", false},             // overlong, three bytes
        {"\xED\xA0\x80", false},             // surrogate
        {"\xF4\x90\x80\x80", false},         // beyond U+10FFFF
        {"\xF0\x8F\xBF\xBF", false},         // overlong, four bytes
        {"\xA4", false},                      // continuation without lead
    };
    for (const Case& c : cases) {
        TUtf8Check whole;
        whole.Feed(c.bytes);
        EXPECT_EQ(whole.IsUtf8(), c.utf8) << c.bytes;
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            TUtf8Check pieces;
            pieces.Feed(std::string_view(c.bytes).substr(0, cut));
            pieces.Feed(std::string_view(c.bytes).substr(cut));
            EXPECT_EQ(pieces.IsUtf8(), c.utf8) << c.bytes << " cut at " << cut;
        }
    }
}

}  // namespace
