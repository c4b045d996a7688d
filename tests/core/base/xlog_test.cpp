/*
 * Tests TXLog, a singleton log that writes UTF-16LE files starting with a byte-order mark and a
 * "Logging started" line. Each test reads the file back with ReadBytes and compares it with
 * Opening plus the expected text. The tests cover switching, emptying and failing destinations,
 * buffering and flushing, widening of narrow text, locale-independent numbers, and UTF-8 on
 * standard error before any destination is set. Most tests cover per-thread line buffering under
 * concurrency, where Release is called early to write pending text and close the file; TearDown
 * releases whatever remains.
 */
#include "core/base/xlog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <locale>
#include <thread>
#include <vector>

#include "core/support/foundation_test_util.h"

namespace {

const std::string Bom = "\xFF\xFE";
// Two mark bytes plus 16 units of two bytes each make the 34 bytes checked by the first test.
const std::string Opening = Bom + Utf16Le("Logging started\n");

class LogTest : public ::testing::Test {
protected:
    // Release discards the singleton, so each test starts with a log that has no destination.
    void TearDown() override { TXLog::Release(); }
    TTempFolder folder;
};

// Sends file descriptor 2 to a file while the object lives.
class StdErrCapture {
public:
    explicit StdErrCapture(const std::string& path)
    {
        // The saved descriptor lets the destructor put the original standard error back.
        saved = ::dup(2);
        // After dup2, descriptor 2 refers to the file, so the descriptor returned by open is no
        // longer needed.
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
    // 2 mark bytes + 16 units × 2 bytes = 34; nothing else was written.
    EXPECT_EQ(bytes.size(), 34u);
    EXPECT_EQ(bytes, Opening);
}

TEST_F(LogTest, SwitchingFilesEndsTheOldFileWithTheNewPath)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    log->Stream() << L"first\n";
    // Switching destinations writes the pending "first" and a line naming the new path to the old
    // file, then starts the new file with its own opening.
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
    // Reopening the same path truncates it, so the earlier text and the notice line are gone.
    log->SetDestination(folder.WFile("a.log"));
    TXLog::Release();
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening);
}

TEST_F(LogTest, UnopenablePathLosesOutputUntilAGoodOne)
{
    TXLog* log = TXLog::Instance();
    // A failed open does not create the missing folder, and text written meanwhile is dropped.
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
    // A path holding an embedded NUL, then one holding a lone surrogate, both fail to open, so the
    // temporary folder stays empty.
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
    // An empty destination closes the file after noting the default name in it, but opens no file,
    // so later text goes nowhere.
    log->SetDestination(L"");
    log->Stream() << L"nowhere" << std::endl;
    TXLog::Release();
    EXPECT_EQ(ReadBytes(folder.File("a.log")),
              Opening + Utf16Le("New log destination: sorbellog.log\n"));
}

TEST_F(LogTest, LineFeedDoesNotFlushButReleaseDoes)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    log->Stream() << L"pending\n";
    // A '\n' alone does not flush; even the mark and opening line are still held back here.
    EXPECT_EQ(ReadBytes(folder.File("a.log")), "");
    TXLog::Release();
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening + Utf16Le("pending\n"));
}

TEST_F(LogTest, FullBufferReachesTheFile)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    // Mark + opening line are 17 units; a line of 111 more fills the 128-unit
    // buffer. (An unfinished line waits in its thread's own buffer.)
    log->Stream() << std::wstring(110, L'x') << L"\n";
    // 128 units × 2 bytes = 256: the full buffer is written out although nothing flushed it.
    EXPECT_EQ(ReadBytes(folder.File("a.log")).size(), 256u);
}

TEST_F(LogTest, CharactersBeyondSixteenBitsBecomeSurrogatePairs)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    // A character beyond 16 bits must be written as a pair of units, followed by the 16-bit
    // character and the line end.
    log->Stream() << L"\U0001F600\u00E4" << std::endl;
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening + std::string("\x3D\xD8\x00\xDE\xE4\x00\x0A\x00", 8));
}

TEST_F(LogTest, NumbersUseAPointWhateverTheGlobalLocale)
{
    struct CommaPunct : std::numpunct<wchar_t> {
        wchar_t do_decimal_point() const override { return L','; }
    };
    // A comma decimal point in the global locale would change how numbers print if the log's
    // stream followed it.
    std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    log->Stream() << 20.5 << L" " << 0.07 << L" " << 1e-7 << L" " << 12345 << std::endl;
    std::locale::global(saved);
    // The output keeps '.' and the stream's default formatting, so 1e-7 prints as "1e-07".
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening + Utf16Le("20.5 0.07 1e-07 12345\n"));
}

// Strings, character arrays and single characters alike, whether they start
// the message or follow a wide insertion.
TEST_F(LogTest, NarrowTextIsWidenedByteForByte)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    const char array[] = "\xE9\xFF";
    // Narrow strings, character arrays and single chars are mixed with wide insertions in one
    // message.
    log->Stream() << std::string("ab\xE4") << "cd\x80" << L'|' << array << '\xE9' << 'x' << std::endl;
    // This message has no line end; the next statement continues the same line.
    log->Stream() << "\xFC" << L'|';
    log->Stream() << '\xA0' << L'|' << std::string("\xE9") << std::endl;
    EXPECT_EQ(ReadBytes(folder.File("a.log")),
              Opening + Utf16Le("ab\xE4" "cd\x80|\xE9\xFF\xE9x\n\xFC|\xA0|\xE9\n"));
}

TEST_F(LogTest, StandardErrorGetsUtf8BeforeADestinationIsSet)
{
    std::filesystem::path cwd = std::filesystem::current_path();
    // Works in the temporary folder so the check below can show that the empty destination created
    // no sorbellog.log there.
    std::filesystem::current_path(folder.path);
    {
        StdErrCapture capture(folder.File("stderr.txt"));
        // Narrow bytes are widened before UTF-8 encoding, so the narrow é escapes come out the
        // same as the wide é.
        TXLog::Instance()->Stream() << L"caf\u00E9 " << 1.5 << " \xE9" << '\xE9' << L"\n";
        // The destination notice also goes to standard error, since no file was ever open.
        TXLog::Instance()->SetDestination(L"");
        TXLog::Release();
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ReadBytes(folder.File("stderr.txt")),
              "caf\xC3\xA9 1.5 \xC3\xA9\xC3\xA9\nNew log destination: sorbellog.log\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path / "sorbellog.log"));
}

TEST_F(LogTest, ConcurrentWritersKeepEveryMessageWhole)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    // All threads share one stream reference instead of fetching it again.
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
    // The messages are ASCII, so each high byte must be zero and the low bytes alone rebuild the
    // text.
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
        // Every line must be exactly the 21-character message; a mixed-up line would differ in
        // length or prefix.
        ASSERT_EQ(line.size(), 21u) << line;
        // The last character is the writer's digit, which indexes its counter.
        counts[line[20] - '0']++;
        start = end + 1;
    }
    for (int count : counts)
        EXPECT_EQ(count, 2000);
}

// The UTF-16LE text of a log file after its mark and opening line.
std::wstring TextAfterOpening(const std::string& path)
{
    std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes.substr(0, Opening.size()), Opening);
    std::wstring text;
    // Joins each little-endian byte pair into one unit and ignores a trailing odd byte; surrogate
    // pairs stay as two units.
    for (std::size_t i = Opening.size(); i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
}

// Threads write messages of many parts, fetching the stream anew each time as
// the writers do, ending them with "\n", std::endl, or (as the statement log
// does) a whole text followed by std::endl. Every line must arrive whole and
// each thread's lines in their order.
TEST_F(LogTest, MessagesOfManyPartsFromManyThreadsArriveWhole)
{
    constexpr int ThreadCount = 6;
    constexpr int LineCount = 1500;
    auto line_of = [](int t, int i) {
        return L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) + L" part " +
               std::to_wstring(i % 7) + L" of 7 \u00E9 1.5";
    };
    TXLog::Instance()->SetDestination(folder.WFile("a.log"));
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([t, &line_of] {
            for (int i = 0; i < LineCount; ++i) {
                // Case 0 mixes narrow text, a wide char and a double in one statement; case 1
                // splits a line over two statements; case 2 inserts one whole string.
                switch (i % 3) {
                case 0:
                    TXLog::Instance()->Stream() << L"thread " << t << L" line " << i << L" part "
                                                << i % 7 << " of 7 " << L'\u00E9' << L' ' << 1.5
                                                << L"\n";
                    break;
                case 1:
                    TXLog::Instance()->Stream() << L"thread " << t << L" line " << i;
                    TXLog::Instance()->Stream() << L" part " << i % 7 << L" of 7 \u00E9 " << 1.5
                                                << std::endl;
                    break;
                default:
                    TXLog::Instance()->Stream() << line_of(t, i) << std::endl;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    TXLog::Release();

    std::wstring text = TextAfterOpening(folder.File("a.log"));
    int next[ThreadCount] = {};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        ASSERT_NE(end, std::wstring::npos);
        std::wstring line = text.substr(start, end - start);
        ASSERT_EQ(line.substr(0, 7), L"thread ") << line;
        int t = std::stoi(line.substr(7));
        ASSERT_TRUE(t >= 0 && t < ThreadCount) << line;
        // Comparing with the next expected index per thread checks both that lines are whole and
        // that each thread's lines keep their order.
        ASSERT_EQ(line, line_of(t, next[t]));
        ++next[t];
        start = end + 1;
    }
    for (int count : next)
        EXPECT_EQ(count, LineCount);
}

// A thread's unfinished line waits for its end, its flush, or the thread's
// end; the text of a thread that ends without finishing its line is handed to
// the log then, not kept back.
TEST_F(LogTest, UnfinishedLineOfAnEndedThreadIsHandedOver)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    // The thread ends with "unfinished 1" still pending; that text must be handed to the log, not
    // lost with the thread.
    std::thread([] { TXLog::Instance()->Stream() << L"unfinished " << 1; }).join();
    // A flush from the main thread then writes the handed-over text.
    log->Stream() << std::flush;
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening + Utf16Le("unfinished 1"));
}

TEST_F(LogTest, ReleaseWritesEveryThreadsUnfinishedLine)
{
    TXLog* log = TXLog::Instance();
    log->SetDestination(folder.WFile("a.log"));
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;
    // The worker stays alive, with "worker" pending, until Release has run; the step values order
    // this handshake.
    std::thread worker([&] {
        TXLog::Instance()->Stream() << L"worker";
        std::unique_lock<std::mutex> lock(mutex);
        step = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return step == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return step == 1; });
    }
    log->Stream() << L"main";
    TXLog::Release();
    {
        std::lock_guard<std::mutex> lock(mutex);
        step = 2;
        changed.notify_all();
    }
    worker.join();
    std::wstring text = TextAfterOpening(folder.File("a.log"));
    // Release writes both threads' pending text, in no fixed order.
    EXPECT_TRUE(text == L"workermain" || text == L"mainworker") << text;
}

// A thread that wrote an unfinished line to one log and lives on past its
// release starts afresh in the next log; its old text stays with the old one.
TEST_F(LogTest, ThreadTextDoesNotOutliveItsLog)
{
    TXLog::Instance()->SetDestination(folder.WFile("a.log"));
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;
    auto advance_to = [&](int value) {
        std::lock_guard<std::mutex> lock(mutex);
        step = value;
        changed.notify_all();
    };
    auto wait_for = [&](int value) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return step == value; });
    };
    std::thread worker([&] {
        // "old" is pending when a.log is released and must land there, not in b.log.
        TXLog::Instance()->Stream() << L"old";
        advance_to(1);
        wait_for(2);
        // After the release, the thread starts afresh in b.log; its "left" stays pending until
        // b.log is released.
        TXLog::Instance()->Stream() << L"new" << std::endl;
        TXLog::Instance()->Stream() << L"left";
        advance_to(3);
        wait_for(4);
    });
    wait_for(1);
    TXLog::Release();
    TXLog::Instance()->SetDestination(folder.WFile("b.log"));
    advance_to(2);
    wait_for(3);
    TXLog::Release();
    TXLog::Instance()->SetDestination(folder.WFile("c.log"));
    advance_to(4);
    worker.join();  // the worker ends with nothing pending in this log
    TXLog::Release();
    EXPECT_EQ(ReadBytes(folder.File("a.log")), Opening + Utf16Le("old"));
    EXPECT_EQ(ReadBytes(folder.File("b.log")), Opening + Utf16Le("new\nleft"));
    EXPECT_EQ(ReadBytes(folder.File("c.log")), Opening);
}

}  // namespace
