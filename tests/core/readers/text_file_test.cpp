#include "core/readers/text_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/message_pump.h"
#include "core/support/foundation_test_util.h"
#include "core/support/named_pipe.h"
#include "core/support/unix_socket.h"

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

// The lines as ReadLineBytes gives them, as characters, each with the
// position after it.
std::vector<std::pair<std::wstring, std::uint64_t>> AllByteLines(TTextInput& reader)
{
    std::vector<std::pair<std::wstring, std::uint64_t>> lines;
    std::string_view line;
    while (reader.ReadLineBytes(line))
        lines.emplace_back(reader.Text(line), reader.Position());
    EXPECT_TRUE(line.empty());
    return lines;
}

std::vector<std::pair<std::wstring, std::uint64_t>> AllWideLines(TTextInput& reader)
{
    std::vector<std::pair<std::wstring, std::uint64_t>> lines;
    std::wstring line;
    while (reader.ReadLine(line))
        lines.emplace_back(line, reader.Position());
    return lines;
}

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
        // Not UTF-8: cp1252, whose 0x80 is the euro sign.
        {"caf\xE9\t\x80\xFF\n", {L"caf\u00E9\t\u20AC\u00FF"}, L"caf\u00E9\t\u20AC\u00FF\n"},
        {std::string("a\0b\n", 4), {std::wstring(L"a\0b", 3)}, std::wstring(L"a\0b\n", 4)},
        // A UTF-8 byte-order mark is no part of the first line.
        {"\xEF\xBB\xBFWell\r\n", {L"Well"}, L"Well\n"},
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

        // The byte view gives the same lines at the same positions.
        TTextFileReader file_bytes(folder.WFile(name));
        TTextFileReader file_wide(folder.WFile(name));
        EXPECT_EQ(AllByteLines(file_bytes), AllWideLines(file_wide)) << i;
        TTextBytesReader memory_bytes(cases[i].bytes);
        TTextBytesReader memory_wide(cases[i].bytes);
        EXPECT_EQ(AllByteLines(memory_bytes), AllWideLines(memory_wide)) << i;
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

// Files larger than one read: a CR LF split across the end of the first read,
// a line longer than the buffer, short lines between them; both views.
TEST(TextFile, LinesAcrossReadsOfALargeFile)
{
    const std::size_t first_read = 4u << 20;
    std::string bytes = std::string(first_read - 1, 'a') + "\r\n";
    const std::string long_line(5u << 20, 'b');
    bytes += "x\r\n\r\n" + long_line + "\r\ny\rz\n" + long_line + "\r";
    TTempFolder folder;
    WriteBytes(folder.File("large.txt"), bytes);
    const std::vector<std::pair<std::wstring, std::uint64_t>> expected = {
        {std::wstring(first_read - 1, L'a'), first_read + 1},
        {L"x", first_read + 4},
        {L"", first_read + 6},
        {std::wstring(long_line.size(), L'b'), first_read + 8 + long_line.size()},
        {L"y\rz", first_read + 12 + long_line.size()},
        {std::wstring(long_line.size(), L'b') + L"\r", bytes.size()},
    };
    TTextFileReader wide(folder.WFile("large.txt"));
    EXPECT_EQ(AllWideLines(wide), expected);
    TTextFileReader byte_view(folder.WFile("large.txt"));
    EXPECT_EQ(AllByteLines(byte_view), expected);
}

// The helpers the readers use on a line's bytes.
TEST(TextFile, WideningAndUtf8OfBytes)
{
    EXPECT_EQ(Widened("caf\xE9\x80\xFF"), L"caf\u00E9\u0080\u00FF");
    std::wstring text = L"a much longer text than the bytes";
    AssignWidened(text, std::string("x\0y", 3));
    EXPECT_EQ(text, std::wstring(L"x\0y", 3));
    EXPECT_EQ(BytesToUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(BytesToUtf8(std::string("A1\0\xE9", 4)), "A1");
    std::string buffer;
    EXPECT_EQ(FieldUtf8("12.5", buffer), "12.5");
    EXPECT_EQ(FieldUtf8(std::string("1\0", 2), buffer), std::string("1\0", 2));
    EXPECT_EQ(FieldUtf8(std::string("1\0\xE9", 3), buffer), "1");
    EXPECT_EQ(FieldUtf8("\xB2", buffer), "\xC2\xB2");
}

// Whether a file holds any byte is found by reading it, a pipe's size being
// 0; the bytes read for it are not lost to the lines.
TEST(TextFile, EmptyOnADiskAndInAPipe)
{
    struct Case {
        std::string bytes;
        bool empty;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"", true, {}},
        {"\n", false, {L""}},
        {"\xEF\xBB\xBF", false, {}},
        {"ab\r\nc", false, {L"ab", L"c"}},
        {std::string("\xFF\xFE" "a\x00", 4), false, {L"a"}},
    };
    TTempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "no line" : WStringToUtf8(c.lines.front()));
        WriteBytes(folder.File("file.txt"), c.bytes);
        TTextFileReader file(folder.WFile("file.txt"));
        EXPECT_EQ(file.Size(), c.bytes.size());
        EXPECT_EQ(file.Empty(), c.empty);
        EXPECT_EQ(AllLines(file), c.lines);

        TNamedPipe pipe(folder.File("pipe.txt"), c.bytes);
        TTextFileReader from_pipe(folder.WFile("pipe.txt"));
        EXPECT_EQ(from_pipe.Size(), 0u);
        EXPECT_EQ(from_pipe.Empty(), c.empty);
        EXPECT_EQ(from_pipe.Empty(), c.empty);
        EXPECT_EQ(AllLines(from_pipe), c.lines);
        EXPECT_EQ(from_pipe.Position(), c.bytes.size());
    }
}

TEST(TextFile, UnopenablePathsNameTheFile)
{
    TTempFolder folder;
    std::filesystem::create_directory(folder.path / "dir");
    WriteBytes(folder.File("file"), "x");
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {"missing.txt", L"the file does not exist"},
        {"dir", L"it is a folder"},
        {"no/such.txt", L"the file does not exist"},
        {"file/such.txt", L"a part of the file's path is not a folder"},
    };
    for (const auto& [name, reason] : cases) {
        try {
            TTextFileReader reader(folder.WFile(name));
            FAIL() << name;
        } catch (const TTextFileOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file: " + folder.File(name));
            EXPECT_EQ(e.reason, reason) << name;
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

// A named pipe is never waited for without end: one that no program writes
// to (its writer finished, as after a first reading) is refused within
// about NamedPipeWriterWaitMs with that reason; a writer that opens it just
// after the reader, or one that still writes slowly, gives its bytes; a pipe
// read through /dev/fd gives its bytes once and then reads as empty.
TEST(TextFile, NamedPipesAreNotWaitedForWithoutEnd)
{
    TTempFolder folder;
    using Clock = std::chrono::steady_clock;
    {
        ASSERT_EQ(::mkfifo(folder.File("gone").c_str(), 0600), 0);
        const auto start = Clock::now();
        try {
            TTextFileReader reader(folder.WFile("gone"));
            FAIL() << "a named pipe without writer opened";
        } catch (const TTextFileOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file: " + folder.File("gone"));
            EXPECT_EQ(e.reason, NoPipeWriterText);
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(waited, NamedPipeWriterWaitMs - 50);
        EXPECT_LT(waited, NamedPipeWriterWaitMs + 2000);
    }
    {
        // The writer opens the pipe only after the reader did.
        ASSERT_EQ(::mkfifo(folder.File("late").c_str(), 0600), 0);
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(NamedPipeWriterWaitMs / 4));
            const int fd = ::open(folder.File("late").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(::write(fd, "late\r\nline\n", 11), 11);
            ::close(fd);
        });
        TTextFileReader reader(folder.WFile("late"));
        EXPECT_EQ(AllLines(reader), (std::vector<std::wstring>{L"late", L"line"}));
        writer.join();
    }
    {
        // A writer that holds the pipe and writes after a while longer than
        // the wait: its bytes are waited for.
        ASSERT_EQ(::mkfifo(folder.File("slow").c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = ::open(folder.File("slow").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(NamedPipeWriterWaitMs * 3 / 2));
            EXPECT_EQ(::write(fd, "A\nB", 3), 3);
            ::close(fd);
        });
        TTextFileReader reader(folder.WFile("slow"));
        EXPECT_EQ(AllLines(reader), (std::vector<std::wstring>{L"A", L"B"}));
        writer.join();
    }
    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], "one\ntwo", 7), 7);
        ::close(ends[1]);
        const std::wstring path = L"/dev/fd/" + std::to_wstring(ends[0]);
        EXPECT_TRUE(IsReadOnceFile(path));
        {
            TTextFileReader reader(path);
            EXPECT_EQ(AllLines(reader), (std::vector<std::wstring>{L"one", L"two"}));
        }
        TTextFileReader again(path);
        EXPECT_TRUE(again.Empty());
        ::close(ends[0]);
    }
    EXPECT_FALSE(IsReadOnceFile(folder.WFile("missing")));
    EXPECT_FALSE(IsReadOnceFile(folder.WFile("")));
    WriteBytes(folder.File("plain"), "x");
    EXPECT_FALSE(IsReadOnceFile(folder.WFile("plain")));
    EXPECT_TRUE(IsReadOnceFile(folder.WFile("gone")));
}

namespace {

// A wait hook that counts its calls and cancels from the `cancel_at`-th on
// (0: never).
class TCountingWait : public TTextReadWait {
public:
    explicit TCountingWait(int cancel_at) : cancel_at(cancel_at) {}
    bool Waiting() override { return ++calls >= cancel_at && cancel_at > 0; }
    int calls = 0;

private:
    int cancel_at;
};

std::atomic<int> pumped{0};
void CountPump() { ++pumped; }

// A file of `size` bytes that takes no room on the disk.
void WriteSparse(const std::string& path, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

}  // namespace

// What is no text file to read is refused before a byte is read, with the
// reason: a character device (one that never ends, one that is empty), a
// socket, a file larger than MaxTextFileSize. A file of just that size is
// read.
TEST(TextFile, DevicesSocketsAndHugeFilesAreRefused)
{
    TTempFolder folder;
    WriteSparse(folder.File("huge.txt"), MaxTextFileSize + 1);
    WriteSparse(folder.File("limit.txt"), MaxTextFileSize);
    const TBoundSocket socket(folder.File("socket.txt"));
    const std::vector<std::pair<std::string, const wchar_t*>> cases = {
        {"/dev/zero", DeviceFileText},
        {"/dev/null", DeviceFileText},
        {socket.Path(), SocketFileText},
        {folder.File("huge.txt"), TooLargeFileText},
    };
    for (const auto& [path, reason] : cases) {
        const auto start = std::chrono::steady_clock::now();
        try {
            TTextFileReader reader(FromUtf8(path.c_str()));
            ADD_FAILURE() << path << " opened";
        } catch (const TTextFileOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file: " + path);
            EXPECT_EQ(e.reason, reason) << path;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
    }
    TTextFileReader limit(folder.WFile("limit.txt"));
    std::string_view line;
    ASSERT_TRUE(limit.ReadLineBytes(line));
    EXPECT_EQ(line.size(), MaxTextFileSize);
    EXPECT_FALSE(limit.ReadLineBytes(line));
}

// A pipe is read no further than MaxTextFileSize: past it the read fails
// with that reason, while the writer would go on.
TEST(TextFile, PipeIsReadNoFurtherThanTheLimit)
{
    TTempFolder folder;
    std::string flood;
    flood.reserve(MaxTextFileSize + 64);
    while (flood.size() <= MaxTextFileSize)
        flood += "a line of a pipe that does not end\n";
    TNamedPipe pipe(folder.File("flood"), flood);
    TTextFileReader reader(folder.WFile("flood"));
    std::string_view line;
    std::uint64_t lines = 0;
    try {
        while (reader.ReadLineBytes(line))
            ++lines;
        FAIL() << "the pipe was read to its end";
    } catch (const TTextFileReadError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read file: " + folder.File("flood"));
        EXPECT_EQ(e.reason, TooLargeFileText);
    }
    EXPECT_GT(lines, 0u);
    EXPECT_LE(reader.Position(), MaxTextFileSize);
}

// While a read waits for a pipe's bytes it calls the thread's wait hook, a
// slice at a time, and ends at once when the hook cancels: for a writer
// that holds the pipe and sends nothing, and while the opening waits for a
// writer to come. Without a hook it keeps the windows' message pump going
// and reads on when the bytes come.
TEST(TextFile, PipeWaitsCallTheWaitHook)
{
    TTempFolder folder;
    using Clock = std::chrono::steady_clock;
    {
        ASSERT_EQ(::mkfifo(folder.File("silent").c_str(), 0600), 0);
        // Opened for reading and writing, it has a writer that sends nothing.
        const int writer = ::open(folder.File("silent").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        TCountingWait wait(8);
        TTextReadWaitScope scope(&wait);
        const auto start = Clock::now();
        try {
            TTextFileReader reader(folder.WFile("silent"));
            std::wstring line;
            reader.ReadLine(line);
            FAIL() << "a silent pipe gave a line";
        } catch (const TTextReadCancelled& e) {
            EXPECT_EQ(std::string(e.what()), "Reading was cancelled: " + folder.File("silent"));
        }
        EXPECT_EQ(wait.calls, 8);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(waited, 7 * ReadWaitSliceMs - 10);
        EXPECT_LT(waited, 8 * ReadWaitSliceMs + 1000);
        ::close(writer);
    }
    {
        ASSERT_EQ(::mkfifo(folder.File("no writer").c_str(), 0600), 0);
        TCountingWait wait(2);
        TTextReadWaitScope scope(&wait);
        const auto start = Clock::now();
        EXPECT_THROW(TTextFileReader(folder.WFile("no writer")), TTextReadCancelled);
        EXPECT_EQ(wait.calls, 2);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(NamedPipeWriterWaitMs / 2));
    }
    {
        // The scope ends: no hook of it is called any more, and the pump is.
        ASSERT_EQ(::mkfifo(folder.File("late bytes").c_str(), 0600), 0);
        const int writer = ::open(folder.File("late bytes").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * ReadWaitSliceMs));
            EXPECT_EQ(::write(writer, "late\n", 5), 5);
        });
        pumped = 0;
        SetProcessMessagesHook(&CountPump);
        TTextFileReader reader(folder.WFile("late bytes"));
        std::wstring line;
        EXPECT_TRUE(reader.ReadLine(line));
        EXPECT_EQ(line, L"late");
        SetProcessMessagesHook(nullptr);
        EXPECT_GE(pumped.load(), 3);
        late.join();
        ::close(writer);
    }
}
