#include "core/readers/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/platform/text_encoding.h"

namespace {

// The size of a read from a file: the whole file at once up to MaxChunkSize,
// at least MinChunkSize; a line longer than a read doubles the buffer.
constexpr std::size_t MinChunkSize = 65536;
constexpr std::size_t MaxChunkSize = 4u << 20;

std::string Describe(const std::wstring& path) { return WStringToUtf8(path); }

}  // namespace

bool TTextInput::ReadLine(std::wstring& line)
{
    std::string_view bytes;
    const bool any = ReadLineBytes(bytes);
    AssignWidened(line, bytes);
    return any;
}

TTextFileReader::TTextFileReader(const std::wstring& path) : path(path)
{
    // A path without an exact UTF-8 form (a null character, a lone
    // surrogate) would name another file: it is refused.
    std::string narrow;
    if (PathToUtf8(path, narrow) && !narrow.empty())
        fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        throw std::invalid_argument("Cannot open file: " + Describe(path));
    size = static_cast<std::uint64_t>(info.st_size);
}

TTextFileReader::~TTextFileReader()
{
    if (fd >= 0)
        ::close(fd);
}

// Reads more of the file behind the bytes not handed out yet, which move to
// the front of the buffer first; `scanned` (an offset into the buffer up to
// which no LF lies) moves with them. False when the file has no more bytes.
bool TTextFileReader::Fill(std::size_t& scanned)
{
    if (at_end)
        return false;
    char* data = buffer.get();
    std::size_t kept = static_cast<std::size_t>(limit - next);
    const std::size_t handed_out = static_cast<std::size_t>(next - data);
    if (handed_out > 0) {
        std::memmove(data, next, kept);
        buffer_offset += handed_out;
        scanned -= handed_out;
    }
    if (kept == capacity) {
        const std::size_t wanted =
            capacity == 0 ? static_cast<std::size_t>(std::clamp<std::uint64_t>(size + 1, MinChunkSize, MaxChunkSize))
                          : capacity * 2;
        std::unique_ptr<char[]> larger(new char[wanted]);
        if (kept > 0)
            std::memcpy(larger.get(), data, kept);
        buffer = std::move(larger);
        capacity = wanted;
        data = buffer.get();
    }
    next = data;
    limit = data + kept;
    for (;;) {
        const ssize_t got = ::read(fd, data + kept, capacity - kept);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::invalid_argument("Cannot read file: " + Describe(path));
        }
        if (got == 0) {
            at_end = true;
            return false;
        }
        limit += got;
        return true;
    }
}

bool TTextFileReader::ReadLineBeyond(std::string_view& line)
{
    // [next, scanned) holds no LF.
    std::size_t scanned = static_cast<std::size_t>(limit - buffer.get());
    while (Fill(scanned)) {
        const char* from = buffer.get() + scanned;
        if (const void* found = std::memchr(from, '\n', static_cast<std::size_t>(limit - from))) {
            const char* stop = static_cast<const char*>(found);
            line = LineBefore(next, stop);
            next = stop + 1;
            return true;
        }
        scanned = static_cast<std::size_t>(limit - buffer.get());
    }
    // The last line, without an end; or nothing left.
    line = std::string_view(next, static_cast<std::size_t>(limit - next));
    next = limit;
    return !line.empty();
}

TTextBytesReader::TTextBytesReader(std::string bytes) : bytes(std::move(bytes))
{
    next = this->bytes.data();
    limit = next + this->bytes.size();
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
    std::wstring text;
    text.reserve(static_cast<std::size_t>(reader.Size()));
    std::wstring line;
    std::uint64_t before = reader.Position();
    while (reader.ReadLine(line)) {
        text += line;
        // More bytes consumed than the line holds: it ended with LF or CR LF.
        if (reader.Position() - before > line.size())
            text += L'\n';
        before = reader.Position();
    }
    return text;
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
