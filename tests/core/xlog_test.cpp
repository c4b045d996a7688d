/*
 * Tests the TXLog singleton. SetDestination opens a file that starts with a mark and an opening
 * line in UTF-16LE; before any destination is set, text goes to standard error as UTF-8. Text is
 * buffered: a line feed does not flush it, while std::endl, a full buffer, a change of destination
 * and Release do. Each test ends with Release in TearDown, so the next one gets a new instance.
 */
#include "core/xlog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <locale>
#include <thread>
#include <vector>

#include "core/foundation_test_util.h"

namespace {

const std::string Bom = "\xFF\xFE";
// Opening is 2 bytes of mark plus the 16 characters of "Logging started\n" at 2 bytes each, 34
// bytes in all.
const std::string Opening = Bom + Utf16Le("Logging started\n");

class LogTest : public ::testing::Test {
protected:
    void TearDown() override { TXLog::Release(); }
    TTempFolder folder;
};

// Sends file descriptor 2 to a file while the object lives.
class StdErrCapture {
public:
    explicit StdErrCapture(const std::string& path)
    {
        // Descriptor 2 is duplicated first so the destructor can put it back. The new file is
        // moved onto 2 with dup2, and its own descriptor is closed because fd 2 now holds the file
        // open.
        saved = ::dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StdErrCapture()
    {
        ::dup2(saved, 2);
        ::close(saved);
    }

private:
    int saved;
};

TEST_F(LogTest, NewFileHoldsMarkAndOpeningLineOnly)
{
    TXLog::Instance()->SetDestination(folder.WFile("a.log"));
    TXLog::Release();
    std::string bytes = ReadBytes(folder.File("a.log"));
    EXPECT_EQ(bytes.size(), 34u);
    EXPECT_EQ(bytes, Opening);
}

TEST_F(LogTest, SwitchingFilesEndsTheOldFileWithTheNewPath)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    // The old destination's last line names the new path, and text still buffered there is written
    // before the switch.
    log->Stream() << L"first\n";
    log->SetDestination(folder.WFile("b.log"));
    log->Stream() << L"second" << std::endl;
    EXPECT_EQ(ReadBytes(folder.File("a.log")),
              Opening + Utf16Le("first\nNew log destination: " + folder.File("b.log") + "\n"));
    EXPECT_EQ(ReadBytes(folder.File("b.log")), Opening + Utf16Le("second\n"));
}

TEST_F(LogTest, ReopeningTheSameFileEmptiesIt)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    log->Stream() << L"old text\n";
    // Setting the same path again truncates the file, so the earlier text is gone.
    log->SetDestination(folder.WFile("a.log"));
    TXLog::Release();
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening);
}

TEST_F(LogTest, UnopenablePathLosesOutputUntilAGoodOne)
{
    TXLog* log = TXLog::Instance();
    // A path in a folder that does not exist opens nothing and creates no folder; text written
    // meanwhile is dropped, not kept for the next file.
    log->SetDestination(folder.WFile("missing/x.log"));
    log->Stream() << L"lost\n";
    log->SetDestination(folder.WFile("good.log"));
    log->Stream() << L"kept\n";
    TXLog::Release();
    EXPECT_FALSE(std::filesystem::exists(folder.path / "missing"));
    EXPECT_EQ(ReadBytes(folder.File("good.log")), Opening + Utf16Le("kept\n"));
}

TEST_F(LogTest, PathWithoutUtf8FormOpensNothing)
{
    TXLog* log = TXLog::Instance();
    // One path holds an embedded NUL and the other a lone surrogate, so neither can be turned into
    // a file name; nothing is created and later text is lost.
    log->SetDestination(folder.WFile("a") + std::wstring(L"\0b", 2));
    log->SetDestination(folder.WFile("a") + L"\xD800");
    log->Stream() << L"lost" << std::endl;
    TXLog::Release();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

TEST_F(LogTest, EmptyPathClosesTheFileAndLaterTextIsLost)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    log->SetDestination(L"");
    log->Stream() << L"nowhere" << std::endl;
    TXLog::Release();
    // An empty path closes a.log after its note line. The note names sorbellog.log, yet the
    // standard-error test shows that no such file is created.
    EXPECT_EQ(ReadBytes(folder.File("a.log")),
              Opening + Utf16Le("New log destination: sorbellog.log\n"));
}

TEST_F(LogTest, LineFeedDoesNotFlushButReleaseDoes)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    log->Stream() << L"pending\n";
    // Only the buffer holds the text at this point, so the file is still empty.
    EXPECT_EQ(ReadBytes(folder.File("a.log")), "");
    TXLog::Release();
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening + Utf16Le("pending\n"));
}

TEST_F(LogTest, FullBufferReachesTheFile)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    // Mark + opening line are 17 units; 111 more fill the 128-unit buffer.
    log->Stream() << std::wstring(111, L'x');
    // 128 units of 2 bytes each make 256 bytes, so the buffer reached the file without a flush.
    EXPECT_EQ(ReadBytes(folder.File("a.log")).size(), 256u);
}

TEST_F(LogTest, CharactersBeyondSixteenBitsBecomeSurrogatePairs)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    log->Stream() << L"\U0001F600\u00E4" << std::endl;
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening + std::string("\x3D\xD8\x00\xDE\xE4\x00\x0A\x00", 8));
}

TEST_F(LogTest, NumbersUseAPointWhateverTheGlobalLocale)
{
    struct CommaPunct : std::numpunct<wchar_t> {
        wchar_t do_decimal_point() const override { return L','; }
    };
    std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    // A comma decimal point in the global locale does not reach the log; 1e-7 prints in the
    // default form "1e-07".
    log->Stream() << 20.5 << L" " << 0.07 << L" " << 1e-7 << L" " << 12345 << std::endl;
    std::locale::global(saved);
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening + Utf16Le("20.5 0.07 1e-07 12345\n"));
}

TEST_F(LogTest, NarrowStringsAreWidenedByteForByte)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    // Bytes of a std::string or char* are not decoded as UTF-8; each byte becomes one unit.
    log->Stream() << std::string("ab\xE4") << "cd" << std::endl;
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening + Utf16Le("ab\xE4" "cd\n"));
}

TEST_F(LogTest, StandardErrorGetsUtf8BeforeADestinationIsSet)
{
    std::filesystem::path cwd = std::filesystem::current_path();
    // With the working folder set to the temporary folder, any sorbellog.log created would land
    // there, which the last check rules out.
    std::filesystem::current_path(folder.path);
    {
        StdErrCapture capture(folder.File("stderr.txt"));
        TXLog::Instance()->Stream() << L"caf\u00E9 " << 1.5 << L"\n";
        TXLog::Instance()->SetDestination(L"");
        TXLog::Release();
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ReadBytes(folder.File("stderr.txt")),
              "caf\xC3\xA9 1.5\nNew log destination: sorbellog.log\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path / "sorbellog.log"));
}

TEST_F(LogTest, ConcurrentWritersKeepEveryMessageWhole)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    logstream& stream = log->Stream();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&stream, t] {
            std::wstring message = L"message from thread " + std::to_wstring(t) + L"\n";
            for (int i = 0; i < 2000; ++i)
                stream << message;
        });
    for (auto& thread : threads)
        thread.join();
    TXLog::Release();

    std::string bytes = ReadBytes(folder.File("a.log"));
    ASSERT_EQ(bytes.substr(0, Opening.size()), Opening);
    std::string text;
    // Every message is ASCII, so each UTF-16LE unit must have a zero high byte and its low byte is
    // kept as the character.
    for (std::size_t i = Opening.size(); i + 1 < bytes.size(); i += 2) {
        ASSERT_EQ(bytes[i + 1], '\0');
        text += bytes[i];
    }
    int counts[4] = {0, 0, 0, 0};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(start, end - start);
        ASSERT_EQ(line.substr(0, 20), "message from thread ") << line;
        ASSERT_EQ(line.size(), 21u) << line;
        // Position 20 holds the thread's digit 0 to 3. A whole line has exactly 21 characters, so
        // any mixing of lines between threads fails the size check above.
        counts[line[20] - '0']++;
        start = end + 1;
    }
    for (int count : counts)
        EXPECT_EQ(count, 2000);
}

}  // namespace
