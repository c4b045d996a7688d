#pragma once
// Reading the text files the program takes in (instrument exports, name
// files, reference-Ct files, scripts): each byte becomes the character of the
// same code, and CR LF reads as one line end.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// A text read line by line under those rules, from a file or from memory.
// The run file readers take their input as this type: it hands out lines
// whose characters are the file's bytes one to one, never decodes anything,
// and counts its position in bytes (a CR LF counts as two), which is what the
// readers report progress against.
class TTextInput {
public:
    virtual ~TTextInput() = default;
    // The next line without its end (LF, or CR LF); a CR not followed by LF
    // stays in the line. False, with `line` empty, at the end of the text.
    bool ReadLine(std::wstring& line);
    // The same line as its bytes, byte i being character i of the line that
    // ReadLine gives, for readers that split and parse a line without
    // widening it. The view is valid until the next read. False, with `line`
    // empty, at the end of the text.
    bool ReadLineBytes(std::string_view& line)
    {
        // Most lines lie whole in the bytes at hand.
        if (next != limit) {
            if (const void* found = std::memchr(next, '\n', static_cast<std::size_t>(limit - next))) {
                const char* stop = static_cast<const char*>(found);
                line = LineBefore(next, stop);
                next = stop + 1;
                return true;
            }
        }
        return ReadLineBeyond(line);
    }
    // The length of the whole text in bytes.
    virtual std::uint64_t Size() const = 0;
    // Bytes read so far (up to the end of the last line returned).
    virtual std::uint64_t Position() const = 0;

protected:
    // The line that ReadLineBytes did not find whole in [next, limit): the
    // rest of the text when it holds no more line ends, or a line that
    // continues in bytes not at hand yet.
    virtual bool ReadLineBeyond(std::string_view& line) = 0;

    // The line [first, stop) before an LF, without the CR of a CR LF.
    static std::string_view LineBefore(const char* first, const char* stop)
    {
        if (stop != first && stop[-1] == '\r')
            --stop;
        return std::string_view(first, static_cast<std::size_t>(stop - first));
    }

    // The bytes at hand that no line returned so far holds.
    const char* next = nullptr;
    const char* limit = nullptr;
};

class TTextFileReader : public TTextInput {
public:
    // Throws std::invalid_argument("Cannot open file: <path>") when the file
    // cannot be opened for reading. Reading throws
    // std::invalid_argument("Cannot read file: <path>") when the file cannot
    // be read.
    explicit TTextFileReader(const std::wstring& path);
    ~TTextFileReader() override;
    TTextFileReader(const TTextFileReader&) = delete;
    TTextFileReader& operator=(const TTextFileReader&) = delete;

    // The file's size in bytes when it was opened.
    std::uint64_t Size() const override { return size; }
    std::uint64_t Position() const override
    {
        return buffer_offset + static_cast<std::uint64_t>(next - buffer.get());
    }

protected:
    bool ReadLineBeyond(std::string_view& line) override;

private:
    bool Fill(std::size_t& scanned);

    std::wstring path;
    int fd = -1;
    std::uint64_t size = 0;
    // Bytes read from the file, [next, limit) of them not handed out yet;
    // buffer_offset is the file offset of the buffer's first byte.
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::uint64_t buffer_offset = 0;
    bool at_end = false;
};

// The same over bytes held in memory.
class TTextBytesReader : public TTextInput {
public:
    explicit TTextBytesReader(std::string bytes);
    TTextBytesReader(const TTextBytesReader&) = delete;
    TTextBytesReader& operator=(const TTextBytesReader&) = delete;

    std::uint64_t Size() const override { return bytes.size(); }
    std::uint64_t Position() const override { return static_cast<std::uint64_t>(next - bytes.data()); }

protected:
    bool ReadLineBeyond(std::string_view& line) override;

private:
    std::string bytes;
};

// The whole file, each byte one character, CR LF turned into LF.
std::wstring ReadTextFile(const std::wstring& path);

// The characters that bytes of a text stand for, each byte the character of
// the same code: into `text`, replacing what it held.
void AssignWidened(std::wstring& text, std::string_view bytes);
std::wstring Widened(std::string_view bytes);

// The UTF-8 text of the characters that bytes of a text stand for, up to
// the first null character: WStringToUtf8 of the widened bytes.
std::string BytesToUtf8(std::string_view bytes);

// The UTF-8 text of a field as the readers hand a field to the number
// parsers: ASCII bytes as they are (null characters included); a field with
// any byte above 127 as BytesToUtf8 gives it. `buffer` holds the converted
// text when there is one; the result is valid while it and `bytes` are.
std::string_view FieldUtf8(std::string_view bytes, std::string& buffer);
