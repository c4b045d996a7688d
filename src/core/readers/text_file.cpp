#include "core/readers/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "vcl/text_encoding.h"

namespace {

constexpr std::size_t ChunkSize = 65536;

std::string Describe(const std::wstring& path) { return WStringToUtf8(path); }

// Each byte becomes the character of the same code.
void AppendWidened(std::wstring& line, const char* first, const char* last)
{
    const std::size_t start = line.size();
    line.resize(start + static_cast<std::size_t>(last - first));
    wchar_t* out = line.data() + start;
    for (const char* p = first; p != last; ++p)
        *out++ = static_cast<wchar_t>(static_cast<unsigned char>(*p));
}

}  // namespace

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

bool TTextFileReader::Fill()
{
    if (at_end)
        return false;
    buffer.resize(ChunkSize);
    buffer_pos = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), ChunkSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            buffer.clear();
            throw std::invalid_argument("Cannot read file: " + Describe(path));
        }
        buffer.resize(static_cast<std::size_t>(got));
        if (got == 0)
            at_end = true;
        return got > 0;
    }
}

bool TTextFileReader::ReadLine(std::wstring& line)
{
    line.clear();
    bool any = false;
    for (;;) {
        if (buffer_pos >= buffer.size() && !Fill())
            return any;
        any = true;
        std::size_t end = buffer.find('\n', buffer_pos);
        std::size_t stop = end == std::string::npos ? buffer.size() : end;
        AppendWidened(line, buffer.data() + buffer_pos, buffer.data() + stop);
        position += stop - buffer_pos;
        buffer_pos = stop;
        if (end != std::string::npos) {
            ++buffer_pos;
            ++position;
            if (!line.empty() && line.back() == L'\r')
                line.pop_back();
            return true;
        }
    }
}

TTextBytesReader::TTextBytesReader(std::string bytes) : bytes(std::move(bytes)) {}

bool TTextBytesReader::ReadLine(std::wstring& line)
{
    line.clear();
    if (position >= bytes.size())
        return false;
    std::size_t end = bytes.find('\n', position);
    std::size_t stop = end == std::string::npos ? bytes.size() : end;
    AppendWidened(line, bytes.data() + position, bytes.data() + stop);
    if (end == std::string::npos) {
        position = stop;
        return true;
    }
    position = stop + 1;
    if (!line.empty() && line.back() == L'\r')
        line.pop_back();
    return true;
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
