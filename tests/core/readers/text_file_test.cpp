#include "core/readers/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "core/foundation_test_util.h"

namespace {

std::vector<std::wstring> AllLines(TTextInput& reader)
{
    std::vector<std::wstring> lines;
    std::wstring line;
    while (reader.ReadLine(line))
        lines.push_back(line);
    return lines;
}

typedef std::vector<std::wstring> Lines;

TEST(TextFile, LineEnds)
{
    struct Case {
        std::string bytes;
        Lines lines;
        std::wstring whole;
    };
    const std::vector<Case> cases = {
        {"a\r\nb\r\n", {L"a", L"b"}, L"a\nb\n"},
        {"a\nb", {L"a", L"b"}, L"a\nb"},
        {"a\rb\r\n", {L"a\rb"}, L"a\rb\n"},
        {"a\r\r\nb\r", {L"a\r", L"b\r"}, L"a\r\nb\r"},
        {"\n\r\n\n", {L"", L"", L""}, L"\n\n\n"},
        {"", {}, L""},
        {"x", {L"x"}, L"x"},
        {"caf\xE9\t\x80\xFF\n", {L"caf\u00E9\t\u0080\u00FF"}, L"caf\u00E9\t\u0080\u00FF\n"},
        {std::string("a\0b\n", 4), {std::wstring(L"a\0b", 3)}, std::wstring(L"a\0b\n", 4)},
        // A byte-order mark is three characters like any other bytes.
        {"\xEF\xBB\xBFWell\r\n", {L"\u00EF\u00BB\u00BFWell"}, L"\u00EF\u00BB\u00BFWell\n"},
    };
    TTempFolder folder;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        WriteBytes(folder.File(name), cases[i].bytes);
        TTextFileReader reader(folder.WFile(name));
        EXPECT_EQ(reader.Size(), cases[i].bytes.size());
        EXPECT_EQ(AllLines(reader), cases[i].lines) << i;
        EXPECT_EQ(reader.Position(), cases[i].bytes.size()) << i;
        std::wstring line = L"stale";
        EXPECT_FALSE(reader.ReadLine(line));
        EXPECT_EQ(line, L"");
        EXPECT_EQ(ReadTextFile(folder.WFile(name)), cases[i].whole) << i;

        // The same text from memory.
        TTextBytesReader bytes(cases[i].bytes);
        EXPECT_EQ(bytes.Size(), cases[i].bytes.size());
        EXPECT_EQ(AllLines(bytes), cases[i].lines) << i;
        EXPECT_EQ(bytes.Position(), cases[i].bytes.size()) << i;
        line = L"stale";
        EXPECT_FALSE(bytes.ReadLine(line));
        EXPECT_EQ(line, L"");
    }
}

TEST(TextFile, LongLinesAcrossReadChunksAndPosition)
{
    TTempFolder folder;
    // CR LF split across the 64 KiB read boundary.
    std::string first(65535, 'a');
    std::string bytes = first + "\r\n" + std::string(100000, 'b') + "\r\nend";
    WriteBytes(folder.File("big.txt"), bytes);
    TTextFileReader reader(folder.WFile("big.txt"));
    std::wstring line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, std::wstring(65535, L'a'));
    EXPECT_EQ(reader.Position(), 65537u);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, std::wstring(100000, L'b'));
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, L"end");
    EXPECT_EQ(reader.Position(), reader.Size());
    EXPECT_FALSE(reader.ReadLine(line));

    std::wistringstream stream(ReadTextFile(folder.WFile("big.txt")));
    std::wstring text_line;
    int count = 0;
    while (std::getline(stream, text_line))
        ++count;
    EXPECT_EQ(count, 3);
}

TEST(TextFile, UnopenablePathsNameTheFile)
{
    TTempFolder folder;
    std::filesystem::create_directory(folder.path / "dir");
    for (const std::string& name : {std::string("missing.txt"), std::string("dir"), std::string("no/such.txt")}) {
        try {
            TTextFileReader reader(folder.WFile(name));
            FAIL() << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file: " + folder.File(name));
        }
        EXPECT_THROW(ReadTextFile(folder.WFile(name)), std::invalid_argument);
    }
    EXPECT_THROW(TTextFileReader(L""), std::invalid_argument);
    WriteBytes(folder.File("a"), "x");
    EXPECT_THROW(TTextFileReader(folder.WFile("a") + std::wstring(L"\0b", 2)), std::invalid_argument);
    // A lone surrogate has no UTF-8 form: it must not open a file named with a
    // replacement character instead.
    WriteBytes(folder.File("\xEF\xBF\xBD"), "y");
    EXPECT_THROW(TTextFileReader(folder.WFile("") + std::wstring(1, wchar_t(0xD800))), std::invalid_argument);
}

}  // namespace
