#include "core/base/xlog.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <locale>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/platform/text_encoding.h"

namespace {

const wchar_t* const DefaultLogFileName = L"sorbellog.log";

// Writes all of `size` bytes to `fd`; false on any error.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

// Every thread composes its text in a line of its own; a line reaches the
// destination whole, under the mutex, when the thread ends it ("\n"), flushes
// (std::endl, std::flush), or ends. Messages of several insertions from
// different threads therefore never mix. The unfinished lines of all threads
// are handed over when the destination closes or the log goes. A line that
// grows beyond MaxPendingChars without an end is handed over as it is.
//
// The buffer keeps no put area of its own, so that every character reaches
// overflow/xsputn below.
class TXLogLockedBuf : public std::wstreambuf {
public:
    // Hands over the unfinished line of `thread` (which is ending).
    void HandOverThread(std::thread::id thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->thread == thread) {
                std::wstring text = std::move(it->text);
                pending.erase(it);
                PutAllLocked(text.data(), text.size());
                return;
            }
    }

protected:
    static constexpr std::size_t MaxPendingChars = 65536;

    TXLogLockedBuf();
    // Derived destructors call this first, before their own state goes.
    void Unregister();

    std::mutex mutex;

    // Called with the mutex held. False when the destination drops
    // everything (its text is then not even kept in the threads' lines).
    virtual bool AcceptsLocked() = 0;
    // Called with the mutex held. False when the character is lost.
    virtual bool PutLocked(wchar_t c) = 0;
    virtual bool FlushLocked() = 0;

    // Hands over the unfinished lines of every thread, in the order the
    // threads began them.
    void HandOverAllLocked()
    {
        std::vector<TPendingLine> lines;
        lines.swap(pending);
        for (const auto& line : lines)
            PutAllLocked(line.text.data(), line.text.size());
    }

    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        wchar_t ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const wchar_t* s, std::streamsize n) override
    {
        if (n <= 0)
            return 0;
        std::lock_guard<std::mutex> lock(mutex);
        if (!AcceptsLocked())
            return 0;
        auto it = FindLocked(std::this_thread::get_id());
        std::wstring& text = it->text;
        std::size_t old_size = text.size();
        text.append(s, static_cast<std::size_t>(n));
        std::size_t last_end = text.rfind(L'\n');
        std::size_t ready = 0;
        if (last_end != std::wstring::npos && last_end >= old_size)
            ready = last_end + 1;
        if (text.size() - ready > MaxPendingChars)
            ready = text.size();
        if (ready == 0)
            return n;
        bool ok = PutAllLocked(text.data(), ready);
        if (ready == text.size())
            pending.erase(it);
        else
            text.erase(0, ready);
        return ok ? n : 0;
    }

    int sync() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool ok = true;
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->thread == std::this_thread::get_id()) {
                std::wstring text = std::move(it->text);
                pending.erase(it);
                ok = PutAllLocked(text.data(), text.size());
                break;
            }
        return FlushLocked() && ok ? 0 : -1;
    }

private:
    struct TPendingLine {
        std::thread::id thread;
        std::wstring text;
    };

    // The line of `thread`, begun now when it has none.
    std::vector<TPendingLine>::iterator FindLocked(std::thread::id thread);

    bool PutAllLocked(const wchar_t* s, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            if (!PutLocked(s[i]))
                return false;
        return true;
    }

    // Few threads write to the log; a list searched from the front is enough.
    std::vector<TPendingLine> pending;
};

namespace {

// The live log buffers, so that a thread that ends can hand over its
// unfinished lines. Never destroyed: threads may end during static
// destruction.
struct TLogBufferRegistry {
    std::mutex mutex;
    std::vector<TXLogLockedBuf*> buffers;
};

TLogBufferRegistry& Registry()
{
    static auto* registry = new TLogBufferRegistry();
    return *registry;
}

// One per thread that has begun a line; at the thread's end it hands the
// thread's unfinished lines to whatever log buffers still exist. Buffers
// destroyed meanwhile took the text with them (they hand it over when they
// close), and a later log never sees it.
struct TThreadEnd {
    bool armed = false;
    ~TThreadEnd()
    {
        if (!armed)
            return;
        TLogBufferRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (TXLogLockedBuf* buffer : registry.buffers)
            buffer->HandOverThread(std::this_thread::get_id());
    }
};

void ArmThreadEnd()
{
    thread_local TThreadEnd thread_end;
    thread_end.armed = true;
}

}  // namespace

TXLogLockedBuf::TXLogLockedBuf()
{
    TLogBufferRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.buffers.push_back(this);
}

void TXLogLockedBuf::Unregister()
{
    TLogBufferRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::erase(registry.buffers, this);
}

std::vector<TXLogLockedBuf::TPendingLine>::iterator TXLogLockedBuf::FindLocked(std::thread::id thread)
{
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it->thread == thread)
            return it;
    ArmThreadEnd();
    pending.push_back(TPendingLine{thread, std::wstring()});
    return pending.end() - 1;
}

// The log file: UTF-16LE, written in blocks of 128 code units (256 bytes).
class TXLogFileBuf : public TXLogLockedBuf {
public:
    ~TXLogFileBuf() override
    {
        Unregister();
        Close();
    }

    bool IsOpen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return fd >= 0;
    }

    // Opens `path` emptied; false when it cannot be opened (the buffer then
    // has no file and drops what it is given).
    bool Open(const std::wstring& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        CloseLocked();
        // A path without a UTF-8 form would name another file: none is opened.
        std::string narrow;
        if (!PathToUtf8(path, narrow) || narrow.empty())
            return false;
        fd = ::open(narrow.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd >= 0;
    }

    // Hands over the unfinished lines of all threads, writes out the buffer
    // and closes the file.
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        CloseLocked();
    }

    // Writes the byte-order mark that begins every log file.
    void WriteMark()
    {
        std::lock_guard<std::mutex> lock(mutex);
        PutLocked(L'\xFEFF');
    }

protected:
    bool AcceptsLocked() override { return fd >= 0 && !failed; }

    bool PutLocked(wchar_t wc) override
    {
        if (fd < 0 || failed)
            return false;
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF)
            c = 0xFFFD;
        if (c > 0xFFFF) {
            if (count + 2 > Capacity && !FlushLocked())
                return false;
            c -= 0x10000;
            units[count++] = static_cast<std::uint16_t>(0xD800 | (c >> 10));
            units[count++] = static_cast<std::uint16_t>(0xDC00 | (c & 0x3FF));
        } else {
            if (count + 1 > Capacity && !FlushLocked())
                return false;
            units[count++] = static_cast<std::uint16_t>(c);
        }
        if (count == Capacity)
            return FlushLocked();
        return true;
    }

    bool FlushLocked() override
    {
        if (fd < 0)
            return false;
        if (count == 0)
            return !failed;
        char bytes[Capacity * 2];
        for (std::size_t i = 0; i < count; ++i) {
            bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
        }
        std::size_t size = count * 2;
        count = 0;
        if (failed || !WriteAll(fd, bytes, size)) {
            failed = true;
            return false;
        }
        return true;
    }

private:
    static constexpr std::size_t Capacity = 128;

    void CloseLocked()
    {
        if (fd >= 0) {
            HandOverAllLocked();
            FlushLocked();
            ::close(fd);
        }
        fd = -1;
        count = 0;
        failed = false;
    }

    int fd = -1;
    bool failed = false;
    std::uint16_t units[Capacity] = {};
    std::size_t count = 0;
};

// Standard error: UTF-8 on file descriptor 2. The C++ standard streams are
// left alone (their orientation is not touched).
class TXLogStdErrBuf : public TXLogLockedBuf {
public:
    ~TXLogStdErrBuf() override
    {
        Unregister();
        std::lock_guard<std::mutex> lock(mutex);
        HandOverAllLocked();
        FlushLocked();
    }

protected:
    bool AcceptsLocked() override { return true; }

    bool PutLocked(wchar_t wc) override
    {
        if (count + 4 > sizeof(bytes))
            FlushLocked();
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        count += EncodeUtf8Char(c, bytes + count);
        return true;
    }

    // A missing or broken standard error loses the text silently.
    bool FlushLocked() override
    {
        if (count > 0)
            WriteAll(2, bytes, count);
        count = 0;
        return true;
    }

private:
    char bytes[512] = {};
    std::size_t count = 0;
};

// ---------------------------------------------------------------------------

namespace {

// The classic character classification, except that a narrow character is
// widened to the character of the same value (byte 0xE9 -> U+00E9) as the
// std::string inserter does. The classic facet would turn every byte of 0x80
// and above into WEOF, so that narrow character arrays and single characters
// lost those bytes.
class TByteWideningCtype : public std::ctype<wchar_t> {
protected:
    wchar_t do_widen(char c) const override
    {
        return static_cast<wchar_t>(static_cast<unsigned char>(c));
    }

    const char* do_widen(const char* low, const char* high, wchar_t* to) const override
    {
        for (; low < high; ++low, ++to)
            *to = do_widen(*low);
        return high;
    }
};

}  // namespace

logstream::logstream(std::wstreambuf* buffer) : std::wostream(buffer)
{
    imbue(std::locale(std::locale::classic(), new TByteWideningCtype()));
}

logstream::~logstream() = default;

std::wostream& operator<<(std::wostream& stream, const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return stream << wide;
}

// ---------------------------------------------------------------------------

namespace {
std::mutex instance_mutex;
TXLog* instance = nullptr;
}  // namespace

TXLog::TXLog()
    : file_buffer(std::make_unique<TXLogFileBuf>()),
      stderr_buffer(std::make_unique<TXLogStdErrBuf>())
{
}

TXLog::~TXLog()
{
    if (current_stream)
        current_stream->flush();
    current_stream.reset();
    // Both buffers hand over the unfinished lines of every thread as they go.
    file_buffer.reset();
    stderr_buffer.reset();
}

TXLog* TXLog::Instance()
{
    std::lock_guard<std::mutex> lock(instance_mutex);
    if (instance == nullptr)
        instance = new TXLog();
    return instance;
}

void TXLog::Release()
{
    std::lock_guard<std::mutex> lock(instance_mutex);
    delete instance;
    instance = nullptr;
}

logstream& TXLog::Stream()
{
    std::lock_guard<std::recursive_mutex> lock(stream_mutex);
    if (!current_stream)
        SetStream(new logstream(stderr_buffer.get()));
    return *current_stream;
}

void TXLog::SetStream(logstream* stream)
{
    std::lock_guard<std::recursive_mutex> lock(stream_mutex);
    if (current_stream)
        current_stream->flush();
    current_stream.reset(stream);
}

void TXLog::SetDestination(const std::wstring& path)
{
    std::lock_guard<std::recursive_mutex> lock(stream_mutex);
    // This line ends the previous destination.
    Stream() << L"New log destination: " << (path.empty() ? std::wstring(DefaultLogFileName) : path)
             << std::endl;
    if (file_buffer->IsOpen())
        file_buffer->Close();
    if (path.empty())
        return;
    if (file_buffer->Open(path)) {
        // Every log file begins with the byte-order mark.
        file_buffer->WriteMark();
    }
    SetStream(new logstream(file_buffer.get()));
    Stream() << L"Logging started\n";
}
