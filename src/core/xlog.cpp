#include "core/xlog.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <locale>
#include <unistd.h>

#include "vcl/sorbel_vcl_common.h"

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

// A stream buffer that keeps no put area of its own, so that every character
// reaches the virtual overflow/xsputn below, where a mutex guards the real
// buffer. Several threads may therefore write to one stream without
// corrupting it (their characters may interleave).
class TXLogLockedBuf : public std::wstreambuf {
protected:
    std::mutex mutex;

    // Called with the mutex held. False when the character is lost.
    virtual bool PutLocked(wchar_t c) = 0;
    virtual bool FlushLocked() = 0;

    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(mutex);
        return PutLocked(traits_type::to_char_type(c)) ? c : traits_type::eof();
    }

    std::streamsize xsputn(const wchar_t* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::streamsize done = 0;
        while (done < n && PutLocked(s[done]))
            ++done;
        return done;
    }

    int sync() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return FlushLocked() ? 0 : -1;
    }
};

// The log file: UTF-16LE, written in blocks of 128 code units (256 bytes).
class TXLogFileBuf : public TXLogLockedBuf {
public:
    ~TXLogFileBuf() override { Close(); }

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

    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        CloseLocked();
    }

protected:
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
    ~TXLogStdErrBuf() override { sync(); }

protected:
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

logstream::logstream(std::wstreambuf* buffer) : std::wostream(buffer)
{
    imbue(std::locale::classic());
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
    file_buffer->Close();
    stderr_buffer->pubsync();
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
        file_buffer->sputc(L'\xFEFF');
    }
    SetStream(new logstream(file_buffer.get()));
    Stream() << L"Logging started\n";
}
