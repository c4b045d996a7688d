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
    AssignText(line, bytes);
    return any;
}

void TTextInput::AssignText(std::wstring& text, std::string_view bytes) const
{
    if (encoding == TTextEncoding::Utf8)
        AssignFromUtf8(text, bytes);
    else
        AssignWidened(text, bytes);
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

void TTextInput::ConvertUtf16(std::string_view units, bool big_endian, std::uint64_t start, std::string& out)
{
    converted = true;
    encoding = TTextEncoding::Utf8;
    line_starts.clear();
    line_hint = 0;
    line_starts.emplace_back(0, start);
    out.clear();
    // Mostly ASCII: one byte for each unit of two.
    out.reserve(units.size() / 2 + 16);
    const auto* s = reinterpret_cast<const unsigned char*>(units.data());
    const std::size_t count = units.size() / 2;
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        const unsigned char a = s[2 * i];
        const unsigned char b = s[2 * i + 1];
        return big_endian ? (std::uint32_t(a) << 8 | b) : (std::uint32_t(b) << 8 | a);
    };
    char encoded[4];
    for (std::size_t i = 0; i < count;) {
        std::uint32_t c = unit(i++);
        if (c >= 0xD800 && c <= 0xDBFF && i < count) {
            const std::uint32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;  // a lone surrogate
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out.append(encoded, EncodeUtf8Char(c, encoded));
        if (c == '\n')
            line_starts.emplace_back(out.size(), start + 2 * i);
    }
    if (units.size() % 2 != 0)
        out.append(encoded, EncodeUtf8Char(0xFFFD, encoded));  // half a unit at the end
}

std::uint64_t TTextInput::ConvertedPosition(const char* text, std::uint64_t source_size) const
{
    if (next == limit)
        return source_size;
    // `next` lies at the start of a line; lines are mostly read in order.
    const auto offset = static_cast<std::size_t>(next - text);
    if (line_hint + 1 < line_starts.size() && line_starts[line_hint + 1].first == offset)
        ++line_hint;
    if (line_starts[line_hint].first != offset) {
        auto found = std::upper_bound(line_starts.begin(), line_starts.end(), offset,
                                      [](std::size_t value, const auto& entry) { return value < entry.first; });
        line_hint = static_cast<std::size_t>(found - line_starts.begin()) - 1;
    }
    return line_starts[line_hint].second;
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

void TTextFileReader::Decide()
{
    decided = true;
    std::size_t scanned = 0;
    // Enough bytes for a byte-order mark (a read may give fewer than asked).
    while (limit - next < 3 && Fill(scanned)) {
    }
    const TMark mark = MarkOf(std::string_view(next, static_cast<std::size_t>(limit - next)));
    if (mark == TMark::Utf8) {
        next += 3;
        encoding = TTextEncoding::Utf8;
        return;
    }
    if (mark == TMark::Utf16Le || mark == TMark::Utf16Be) {
        // The whole file at hand, then its UTF-8 form in its place.
        while (Fill(scanned)) {
        }
        std::string text;
        ConvertUtf16(std::string_view(next + 2, static_cast<std::size_t>(limit - next) - 2), mark == TMark::Utf16Be,
                     buffer_offset + static_cast<std::uint64_t>(next - buffer.get()) + 2, text);
        capacity = text.size() + 1;
        buffer.reset(new char[capacity]);
        std::memcpy(buffer.get(), text.data(), text.size());
        next = buffer.get();
        limit = next + text.size();
        return;
    }
    // The bytes at hand, then the rest of the file read ahead without moving
    // the file's read position, until the answer is known.
    TUtf8Check check;
    check.Feed(std::string_view(next, static_cast<std::size_t>(limit - next)));
    if (check.Valid() && !at_end) {
        std::uint64_t offset = buffer_offset + static_cast<std::uint64_t>(limit - buffer.get());
        const std::size_t chunk_size = MinChunkSize * 16;
        std::unique_ptr<char[]> chunk(new char[chunk_size]);
        while (check.Valid()) {
            const ssize_t got = ::pread(fd, chunk.get(), chunk_size, static_cast<off_t>(offset));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw std::invalid_argument("Cannot read file: " + Describe(path));
            }
            if (got == 0)
                break;
            check.Feed(std::string_view(chunk.get(), static_cast<std::size_t>(got)));
            offset += static_cast<std::uint64_t>(got);
        }
    }
    encoding = check.IsUtf8() ? TTextEncoding::Utf8 : TTextEncoding::Bytes;
}

bool TTextFileReader::ReadLineBeyond(std::string_view& line)
{
    // [next, scanned) holds no LF: all the bytes at hand, but none before the
    // first line.
    std::size_t scanned = static_cast<std::size_t>(limit - buffer.get());
    if (!decided) {
        Decide();
        scanned = static_cast<std::size_t>(next - buffer.get());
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
        if (!Fill(scanned))
            break;
    }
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
        std::string text;
        ConvertUtf16(all.substr(2), mark == TMark::Utf16Be, 2, text);
        this->bytes = std::move(text);
    } else {
        TUtf8Check check;
        check.Feed(all);
        encoding = check.IsUtf8() ? TTextEncoding::Utf8 : TTextEncoding::Bytes;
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
