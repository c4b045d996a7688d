#include "core/readers/text_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/base/app_folder.h"
#include "core/platform/message_pump.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"

const wchar_t* const NoPipeWriterText =
    L"no program writes to the named pipe (its writer has finished, or not started)";
const wchar_t* const DeviceFileText = L"it is a device, not a file";
const wchar_t* const SocketFileText = L"it is a socket, not a file";
const wchar_t* const TooLargeFileText =
    L"it holds more than 64 MiB, far more than any instrument export or names file";

namespace {

thread_local TTextReadWait* read_wait = nullptr;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The size of a read from a file: the whole file at once up to MaxChunkSize,
// at least MinChunkSize; a line longer than a read doubles the buffer. A
// UTF-16 file is read in pieces of at most MaxUtf16Chunk, each turned into
// UTF-8 behind the bytes not handed out yet.
constexpr std::size_t MinChunkSize = 65536;
constexpr std::size_t MaxChunkSize = 4u << 20;
constexpr std::size_t MaxUtf16Chunk = 1u << 20;

std::string Describe(const std::wstring& path) { return WStringToUtf8(path); }

std::size_t ChunkSize(std::uint64_t size, std::size_t most)
{
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(size + 1, MinChunkSize, most));
}

}  // namespace

bool TTextInput::ReadLine(std::wstring& line)
{
    std::string_view bytes;
    const bool any = ReadLineBytes(bytes);
    AssignText(line, bytes);
    return any;
}

std::wstring TTextInput::Text(std::string_view bytes) const
{
    std::wstring text;
    AssignText(text, bytes);
    return text;
}

std::string TTextInput::TextUtf8(std::string_view bytes) const { return WStringToUtf8(Text(bytes)); }

std::string_view TTextInput::Prefix(std::string_view bytes, std::size_t most) const
{
    if (bytes.size() <= most)
        return bytes;
    std::size_t end = most;
    // In UTF-8, a continuation byte (10xxxxxx) at the cut belongs to the
    // character before it.
    if (encoding == TTextEncoding::Utf8)
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            --end;
    return bytes.substr(0, end);
}

TTextInput::TMark TTextInput::MarkOf(std::string_view head)
{
    if (head.starts_with("\xEF\xBB\xBF"))
        return TMark::Utf8;
    if (head.starts_with("\xFF\xFE"))
        return TMark::Utf16Le;
    if (head.starts_with("\xFE\xFF"))
        return TMark::Utf16Be;
    return TMark::None;
}

char* TTextInput::TUtf16ToUtf8::Put(std::uint32_t unit, char* out)
{
    if (high != 0) {
        const std::uint32_t first = high;
        high = 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return out + EncodeUtf8Char(0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00), out);
        out += EncodeUtf8Char(0xFFFD, out);  // a high surrogate without its pair
    }
    if (unit < 0x80) {
        *out = static_cast<char>(unit);
        return out + 1;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        high = unit;
        return out;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        unit = 0xFFFD;  // a low surrogate alone
    return out + EncodeUtf8Char(unit, out);
}

char* TTextInput::TUtf16ToUtf8::Convert(std::string_view piece, char* out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* end = s + piece.size();
    if (has_byte && s != end) {
        const unsigned char second = *s++;
        has_byte = false;
        out = Put(big_endian ? (std::uint32_t(byte) << 8 | second) : (std::uint32_t(second) << 8 | byte), out);
    }
    if (big_endian) {
        for (; end - s >= 2; s += 2)
            out = Put(std::uint32_t(s[0]) << 8 | s[1], out);
    } else {
        for (; end - s >= 2; s += 2) {
            const std::uint32_t unit = std::uint32_t(s[1]) << 8 | s[0];
            // Mostly ASCII: no surrogate pending, one byte.
            if (unit < 0x80 && high == 0)
                *out++ = static_cast<char>(unit);
            else
                out = Put(unit, out);
        }
    }
    if (s != end) {
        has_byte = true;
        byte = *s;
    }
    return out;
}

char* TTextInput::TUtf16ToUtf8::Finish(char* out)
{
    if (high != 0) {
        high = 0;
        out += EncodeUtf8Char(0xFFFD, out);
    }
    if (has_byte) {
        has_byte = false;
        out += EncodeUtf8Char(0xFFFD, out);  // half a unit at the end
    }
    return out;
}

std::uint64_t TTextInput::ConvertedPosition(const char* text) const
{
    const auto* s = reinterpret_cast<const unsigned char*>(text + mark_offset);
    const auto* const stop = reinterpret_cast<const unsigned char*>(next);
    std::uint64_t position = mark_source;
    for (; s < stop; ++s) {
        if ((*s & 0xC0) != 0x80)
            position += *s >= 0xF0 ? 4 : 2;
    }
    mark_source = position;
    mark_offset = static_cast<std::size_t>(next - text);
    return position;
}

TTextFileOpenError::TTextFileOpenError(const std::string& message, std::wstring reason)
    : std::invalid_argument(message), reason(std::move(reason))
{
}

TTextFileReadError::TTextFileReadError(const std::string& message, std::wstring reason)
    : std::invalid_argument(message), reason(std::move(reason))
{
}

TTextReadWaitScope::TTextReadWaitScope(TTextReadWait* wait) : previous(read_wait) { read_wait = wait; }

TTextReadWaitScope::~TTextReadWaitScope() { read_wait = previous; }

bool IsReadOnceFile(const std::wstring& path)
{
    std::string narrow;
    struct stat info {};
    if (!PathToUtf8(path, narrow) || narrow.empty() || ::stat(narrow.c_str(), &info) != 0)
        return false;
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

namespace {

std::wstring OpenErrorText(int error)
{
    switch (error) {
    case ENOENT:
        return L"the file does not exist";
    case ENOTDIR:
        return L"a part of the file's path is not a folder";
    case EISDIR:
        return L"it is a folder";
    default:
        return FileErrorText(error);
    }
}

}  // namespace

TTextFileReader::TTextFileReader(const std::wstring& path) : path(path)
{
    // A path without an exact UTF-8 form (a null character, a lone
    // surrogate) would name another file: it is refused.
    std::string narrow;
    if (!PathToUtf8(path, narrow) || narrow.empty())
        throw TTextFileOpenError("Cannot open file: " + Describe(path),
                                 narrow.empty() && path.empty() ? L"no file name was given" : L"the name names no file");
    // A device is not opened at all (opening one may have effects of its
    // own, a terminal's or a tape's), nor a socket (whose open fails with
    // a reason that names neither), nor a file too large to be any the
    // program reads. A named pipe is opened without waiting for a writer,
    // which may have finished long ago: a blocking open would then wait for
    // ever.
    struct stat info {};
    const bool named = ::stat(narrow.c_str(), &info) == 0;
    auto refusal = [&](const struct stat& found) -> const wchar_t* {
        if (S_ISCHR(found.st_mode) || S_ISBLK(found.st_mode))
            return DeviceFileText;
        if (S_ISSOCK(found.st_mode))
            return SocketFileText;
        if (S_ISREG(found.st_mode) && static_cast<std::uint64_t>(found.st_size) > MaxTextFileSize)
            return TooLargeFileText;
        return nullptr;
    };
    if (named) {
        if (const wchar_t* reason = refusal(info))
            throw TTextFileOpenError("Cannot open file: " + Describe(path), reason);
    }
    const bool named_pipe = named && S_ISFIFO(info.st_mode);
    fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC | (named_pipe ? O_NONBLOCK : 0));
    int error = errno;
    if (fd >= 0 && ::fstat(fd, &info) != 0) {
        error = errno;
        ::close(fd);
        fd = -1;
    } else if (fd >= 0 && S_ISDIR(info.st_mode)) {
        error = EISDIR;
        ::close(fd);
        fd = -1;
    } else if (fd >= 0) {
        // The path may name something else now than when it was looked at.
        if (const wchar_t* reason = refusal(info)) {
            ::close(fd);
            fd = -1;
            throw TTextFileOpenError("Cannot open file: " + Describe(path), reason);
        }
    }
    if (fd < 0)
        throw TTextFileOpenError("Cannot open file: " + Describe(path), OpenErrorText(error));
    may_wait = !S_ISREG(info.st_mode);
    last_wait_ms = NowMs();
    if (named_pipe) {
        try {
            AwaitPipeWriter();
        } catch (...) {
            ::close(fd);
            fd = -1;
            throw;
        }
    }
    // Only a regular file's size says how long it is.
    if (S_ISREG(info.st_mode))
        size = static_cast<std::uint64_t>(info.st_size);
}

void TTextFileReader::AwaitPipeWriter()
{
    // Whether a writer holds the pipe, found without waiting: bytes in it
    // (a writer put them there, and they are read up to its end), a byte
    // that a read got (kept for the text), or EAGAIN while a writer holds it
    // and has not written yet; the end of the file when none holds it.
    auto writer_holds_it = [this] {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)
            return true;
        ssize_t count = -1;
        do
            count = ::read(fd, &pending, 1);
        while (count < 0 && errno == EINTR);
        if (count == 1)
            has_pending = true;
        return count == 1 || (count < 0 && errno == EAGAIN);
    };
    if (!writer_holds_it()) {
        // No writer now: one that comes in time gives its bytes, or its end
        // when it closes without writing (poll does not tell of a writer
        // that had gone before the pipe was opened). One that opened it and
        // writes later than that is waited for as well. The wait goes in
        // slices, between which the wait hook runs.
        const std::int64_t deadline = NowMs() + NamedPipeWriterWaitMs;
        int found = 0;
        for (;;) {
            pollfd watch{fd, POLLIN, 0};
            const std::int64_t left = deadline - NowMs();
            if (left <= 0)
                break;
            found = ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left, ReadWaitSliceMs)));
            if (found < 0 && errno == EINTR)
                continue;
            if (found != 0)
                break;
            Wait();
        }
        if (found <= 0 && !writer_holds_it())
            throw TTextFileOpenError("Cannot open file: " + Describe(path), NoPipeWriterText);
    }
    // Later reads wait for the writer's bytes.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw TTextFileOpenError("Cannot open file: " + Describe(path), OpenErrorText(errno));
}

TTextFileReader::~TTextFileReader()
{
    if (fd >= 0)
        ::close(fd);
}

std::uint64_t TTextFileReader::Position() const
{
    if (!converted)
        return buffer_offset + static_cast<std::uint64_t>(next - buffer.get());
    // At the end, the bytes read: an odd last byte counts too.
    if (at_end && next == limit)
        return bytes_read;
    return ConvertedPosition(buffer.get());
}

bool TTextFileReader::Empty()
{
    if (state == TState::Start)
        Begin();
    return bytes_read == 0;
}

bool TTextFileReader::ReadSome(char* at, std::size_t most, std::size_t& got)
{
    if (has_pending && most > 0) {
        has_pending = false;
        *at = pending;
        got = 1;
        bytes_read += 1;
        return true;
    }
    // No more than one byte past the limit is asked for: that byte tells a
    // file of the limit's size from a larger one.
    if (bytes_read > MaxTextFileSize)
        throw TTextFileReadError("Cannot read file: " + Describe(path), TooLargeFileText);
    most = static_cast<std::size_t>(std::min<std::uint64_t>(most, MaxTextFileSize + 1 - bytes_read));
    for (;;) {
        if (may_wait)
            AwaitBytes();
        const ssize_t count = ::read(fd, at, most);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw TTextFileReadError("Cannot read file: " + Describe(path), FileErrorText(errno));
        }
        got = static_cast<std::size_t>(count);
        bytes_read += got;
        if (bytes_read > MaxTextFileSize)
            throw TTextFileReadError("Cannot read file: " + Describe(path), TooLargeFileText);
        if (got == 0)
            at_end = true;
        return got != 0;
    }
}

void TTextFileReader::Wait()
{
    last_wait_ms = NowMs();
    const bool cancel = read_wait != nullptr ? read_wait->Waiting() : (ProcessApplicationMessages(), false);
    last_wait_ms = NowMs();
    // A termination signal ends the wait as the user's cancel does.
    if (cancel || TerminationRequested())
        throw TTextReadCancelled("Reading was cancelled: " + Describe(path));
}

void TTextFileReader::AwaitBytes()
{
    // Bytes that keep coming do not keep the hook from running either.
    if (NowMs() - last_wait_ms >= ReadWaitSliceMs)
        Wait();
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        const int found = ::poll(&watch, 1, ReadWaitSliceMs);
        if (found > 0)
            return;  // bytes, the writer's end, or an error that the read tells
        if (found < 0 && errno != EINTR)
            return;  // the read tells what is wrong
        if (found == 0)
            Wait();
    }
}

// The bytes not handed out yet move to the front of the buffer, which grows
// when fewer than `room` bytes are free behind them.
void TTextFileReader::MakeRoom(std::size_t room, std::size_t& scanned)
{
    char* data = buffer.get();
    const std::size_t kept = static_cast<std::size_t>(data_end - next);
    const std::size_t handed_out = static_cast<std::size_t>(next - data);
    if (handed_out > 0) {
        if (converted) {
            ConvertedPosition(data);
            mark_offset = 0;
        }
        std::memmove(data, next, kept);
        buffer_offset += handed_out;
        scanned -= handed_out;
    }
    if (capacity - kept < room) {
        // Grown in place where the allocator can (a large block is remapped,
        // not copied, and its pages not yet written take no memory).
        const std::size_t wanted = std::max(capacity * 2, kept + room);
        char* larger = static_cast<char*>(std::realloc(buffer.get(), wanted));
        if (larger == nullptr)
            throw std::bad_alloc();
        (void)buffer.release();
        buffer.reset(larger);
        capacity = wanted;
        data = buffer.get();
    }
    next = data;
    data_end = data + kept;
    SetLimit();
}

void TTextFileReader::SetLimit()
{
    if (state == TState::Undecided && first_high != UINT64_MAX)
        limit = buffer.get() + (first_high - buffer_offset);
    else
        limit = data_end;
}

bool TTextFileReader::Fill(std::size_t& scanned, std::size_t room)
{
    if (at_end)
        return false;
    if (utf16) {
        MakeRoom(TUtf16ToUtf8::MostOutput(raw_capacity), scanned);
        std::size_t got = 0;
        const bool more = ReadSome(raw.get(), raw_capacity, got);
        char* const before = data_end;
        data_end = more ? utf16->Convert(std::string_view(raw.get(), got), data_end) : utf16->Finish(data_end);
        limit = data_end;
        return more || data_end != before;
    }
    if (room == 0)
        room = capacity == 0 ? ChunkSize(size, MaxChunkSize) : std::max<std::size_t>(capacity / 4, 1);
    MakeRoom(room, scanned);
    std::size_t got = 0;
    const std::size_t used = static_cast<std::size_t>(data_end - buffer.get());
    if (!ReadSome(data_end, capacity - used, got))
        return false;
    const char* from = data_end;
    data_end += got;
    if (state == TState::Undecided)
        Examine(from);
    SetLimit();
    return true;
}

void TTextFileReader::Examine(const char* from)
{
    const std::string_view fresh(from, static_cast<std::size_t>(data_end - from));
    if (first_high == UINT64_MAX) {
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            if (static_cast<unsigned char>(fresh[i]) >= 0x80) {
                first_high = buffer_offset + static_cast<std::uint64_t>(from - buffer.get()) + i;
                break;
            }
        }
    }
    check.Feed(fresh);
    // A byte that is no UTF-8 settles it.
    if (!check.Valid()) {
        state = TState::Decided;
        encoding = TTextEncoding::Cp1252;
    }
}

void TTextFileReader::Begin()
{
    std::size_t scanned = 0;
    MakeRoom(ChunkSize(size, MaxChunkSize), scanned);
    // Enough bytes for a byte-order mark (a read may give fewer than asked),
    // in a first read no larger than a UTF-16 text's reads.
    std::size_t got = 0;
    while (data_end - next < 3 &&
           ReadSome(data_end, std::min(capacity, MinChunkSize) - static_cast<std::size_t>(data_end - next), got))
        data_end += got;
    const TMark mark = MarkOf(std::string_view(next, static_cast<std::size_t>(data_end - next)));
    state = TState::Decided;
    if (mark == TMark::Utf8) {
        next += 3;
        encoding = TTextEncoding::Utf8;
    } else if (mark == TMark::Utf16Le || mark == TMark::Utf16Be) {
        // The bytes read so far, after the mark, turned into UTF-8 in a
        // buffer of their own; later reads go through `raw`.
        converted = true;
        encoding = TTextEncoding::Utf8;
        utf16 = std::make_unique<TUtf16ToUtf8>(mark == TMark::Utf16Be);
        raw_capacity = ChunkSize(size, MaxUtf16Chunk);
        raw.reset(new char[raw_capacity]);
        const std::string_view first(next + 2, static_cast<std::size_t>(data_end - next) - 2);
        capacity = std::max(TUtf16ToUtf8::MostOutput(first.size()), TUtf16ToUtf8::MostOutput(raw_capacity));
        TBytes text(static_cast<char*>(std::malloc(capacity)));
        if (!text)
            throw std::bad_alloc();
        data_end = utf16->Convert(first, text.get());
        if (at_end)
            data_end = utf16->Finish(data_end);
        buffer = std::move(text);
        next = buffer.get();
        mark_source = 2;
        mark_offset = 0;
    } else {
        state = TState::Undecided;
        Examine(next);
    }
    SetLimit();
}

void TTextFileReader::Decide(std::size_t& scanned)
{
    while (state == TState::Undecided && !at_end) {
        // Room for the rest of a regular file at once, and a byte to find
        // its end; a pipe's bytes, or a file grown since it was opened, in
        // reads of the usual size.
        const std::uint64_t at = buffer_offset + static_cast<std::uint64_t>(data_end - buffer.get());
        Fill(scanned, size > 0 && at <= size ? static_cast<std::size_t>(size - at) + 1 : 0);
    }
    if (state == TState::Undecided) {
        state = TState::Decided;
        encoding = check.IsUtf8() ? TTextEncoding::Utf8 : TTextEncoding::Cp1252;
    }
    SetLimit();
}

bool TTextFileReader::ReadLineBeyond(std::string_view& line)
{
    // [next, scanned) holds no LF: all the bytes up to the limit, but none
    // before the first line.
    std::size_t scanned = 0;
    if (state == TState::Start) {
        Begin();
        scanned = static_cast<std::size_t>(next - buffer.get());
    } else {
        scanned = static_cast<std::size_t>(limit - buffer.get());
    }
    for (;;) {
        const char* from = buffer.get() + scanned;
        if (const void* found = std::memchr(from, '\n', static_cast<std::size_t>(limit - from))) {
            const char* stop = static_cast<const char*>(found);
            line = LineBefore(next, stop);
            next = stop + 1;
            return true;
        }
        scanned = static_cast<std::size_t>(limit - buffer.get());
        if (limit != data_end) {
            // The line reaches a byte above 127 of a text without a mark.
            Decide(scanned);
            continue;
        }
        if (!Fill(scanned))
            break;
    }
    if (state == TState::Undecided)
        Decide(scanned);
    // The last line, without an end; or nothing left.
    line = std::string_view(next, static_cast<std::size_t>(limit - next));
    next = limit;
    return !line.empty();
}

TTextBytesReader::TTextBytesReader(std::string bytes) : bytes(std::move(bytes)), source_size(this->bytes.size())
{
    const std::string_view all(this->bytes);
    const TMark mark = MarkOf(all);
    std::size_t skipped = 0;
    if (mark == TMark::Utf8) {
        skipped = 3;
        encoding = TTextEncoding::Utf8;
    } else if (mark == TMark::Utf16Le || mark == TMark::Utf16Be) {
        converted = true;
        encoding = TTextEncoding::Utf8;
        mark_source = 2;
        TUtf16ToUtf8 conversion(mark == TMark::Utf16Be);
        std::string text(TUtf16ToUtf8::MostOutput(all.size()), '\0');
        char* end = conversion.Convert(all.substr(2), text.data());
        end = conversion.Finish(end);
        text.resize(static_cast<std::size_t>(end - text.data()));
        this->bytes = std::move(text);
    } else {
        TUtf8Check check;
        check.Feed(all);
        encoding = check.IsUtf8() ? TTextEncoding::Utf8 : TTextEncoding::Cp1252;
    }
    next = this->bytes.data() + skipped;
    limit = this->bytes.data() + this->bytes.size();
}

bool TTextBytesReader::ReadLineBeyond(std::string_view& line)
{
    // No LF is left: the rest is the last line.
    line = std::string_view(next, static_cast<std::size_t>(limit - next));
    next = limit;
    return !line.empty();
}

std::wstring ReadTextFile(const std::wstring& path)
{
    TTextFileReader reader(path);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(reader.Size()));
    std::string_view line;
    while (reader.ReadLineBytes(line)) {
        bytes += line;
        if (reader.LastLineEnded())
            bytes += '\n';
    }
    return reader.Text(bytes);
}

void AssignWidened(std::wstring& text, std::string_view bytes)
{
    text.resize(bytes.size());
    wchar_t* out = text.data();
    for (char c : bytes)
        *out++ = static_cast<wchar_t>(static_cast<unsigned char>(c));
}

std::wstring Widened(std::string_view bytes)
{
    std::wstring text;
    AssignWidened(text, bytes);
    return text;
}

std::string BytesToUtf8(std::string_view bytes) { return WStringToUtf8(Widened(bytes)); }

std::string_view FieldUtf8(std::string_view bytes, std::string& buffer)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            buffer = BytesToUtf8(bytes);
            return buffer;
        }
    }
    return bytes;
}
