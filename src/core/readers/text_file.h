#pragma once
// Reading the text files the program takes in (instrument exports, name
// files, reference-Ct files, scripts). What the bytes stand for is decided
// once for the whole text, from all of its bytes:
// - a UTF-8 byte-order mark: UTF-8 (the mark is no part of the first line);
// - a UTF-16 byte-order mark, little- or big-endian: UTF-16 (the mark is no
//   part of the first line);
// - no mark, and the bytes are well-formed UTF-8 with some byte above 127:
//   UTF-8;
// - any other text: each byte the character of the same code, as a file in
//   an 8-bit code page was read.
// Malformed UTF-8 after a mark, a lone surrogate and an odd last byte of
// UTF-16 read as U+FFFD. CR LF reads as one line end.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the bytes that a text input hands out stand for characters.
enum class TTextEncoding {
    Bytes,  // each byte the character of the same code
    Utf8,   // UTF-8 (a UTF-8 text, or a UTF-16 text converted to UTF-8)
};

// A text read line by line under those rules, from a file or from memory.
// The run file readers take their input as this type: it hands out lines as
// bytes (those of the file, or for a UTF-16 text their UTF-8 form), which the
// readers split at ASCII delimiters and parse as they are, and turn into
// characters through AssignText. It counts its position in bytes of the
// source (a CR LF counts as two, a byte-order mark counts), which is what the
// readers report progress against.
class TTextInput {
public:
    virtual ~TTextInput() = default;
    // The next line without its end (LF, or CR LF); a CR not followed by LF
    // stays in the line. False, with `line` empty, at the end of the text.
    bool ReadLine(std::wstring& line);
    // The same line as its bytes, for readers that split and parse a line
    // without turning all of it into characters: AssignText of them is the
    // line that ReadLine gives. The view is valid until the next read. False,
    // with `line` empty, at the end of the text.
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

    // How the bytes of the lines stand for characters: known once the first
    // line was read (before that, Bytes).
    TTextEncoding Encoding() const { return encoding; }
    // The characters that bytes of a line of this text stand for, into
    // `text` (replacing what it held); null characters included.
    void AssignText(std::wstring& text, std::string_view bytes) const;
    std::wstring Text(std::string_view bytes) const;
    // Their UTF-8 text, up to the first null character.
    std::string TextUtf8(std::string_view bytes) const;
    // The first `most` bytes of `bytes` or fewer, not cutting a character
    // in two; all of them when there are no more than `most`.
    std::string_view Prefix(std::string_view bytes, std::size_t most) const;
    // After a read that returned a line: whether that line ended with a line
    // end (the last line of a text may have none).
    bool LastLineEnded() const { return next[-1] == '\n'; }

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

    // What a byte-order mark at the start of `head` (at least its first three
    // bytes, or all the text) says.
    enum class TMark { None, Utf8, Utf16Le, Utf16Be };
    static TMark MarkOf(std::string_view head);
    // The UTF-8 form of UTF-16 `units` (the text after its mark, at offset
    // `start` of the source), noting where its lines begin in the source.
    void ConvertUtf16(std::string_view units, bool big_endian, std::uint64_t start, std::string& out);
    // The source position of `next` in a converted text that begins at
    // `text`; `source_size` at its end.
    std::uint64_t ConvertedPosition(const char* text, std::uint64_t source_size) const;

    // The bytes at hand that no line returned so far holds.
    const char* next = nullptr;
    const char* limit = nullptr;
    TTextEncoding encoding = TTextEncoding::Bytes;
    // For a text converted from UTF-16: the offset in the converted bytes
    // and in the source of the start of the text and of each line after an
    // LF, in order; the last entry found, where the next search starts.
    bool converted = false;
    std::vector<std::pair<std::size_t, std::uint64_t>> line_starts;
    mutable std::size_t line_hint = 0;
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
        if (converted)
            return ConvertedPosition(buffer.get(), size);
        return buffer_offset + static_cast<std::uint64_t>(next - buffer.get());
    }

protected:
    bool ReadLineBeyond(std::string_view& line) override;

private:
    bool Fill(std::size_t& scanned);
    // Decides what the file's bytes stand for, from all of them, before its
    // first line is handed out; the first bytes are then at hand.
    void Decide();

    std::wstring path;
    int fd = -1;
    std::uint64_t size = 0;
    // Bytes read from the file, [next, limit) of them not handed out yet;
    // buffer_offset is the file offset of the buffer's first byte.
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::uint64_t buffer_offset = 0;
    bool at_end = false;
    bool decided = false;
};

// The same over bytes held in memory.
class TTextBytesReader : public TTextInput {
public:
    explicit TTextBytesReader(std::string bytes);
    TTextBytesReader(const TTextBytesReader&) = delete;
    TTextBytesReader& operator=(const TTextBytesReader&) = delete;

    std::uint64_t Size() const override { return source_size; }
    std::uint64_t Position() const override
    {
        if (converted)
            return ConvertedPosition(bytes.data(), source_size);
        return static_cast<std::uint64_t>(next - bytes.data());
    }

protected:
    bool ReadLineBeyond(std::string_view& line) override;

private:
    // The text's bytes, or for UTF-16 their UTF-8 form.
    std::string bytes;
    std::uint64_t source_size = 0;
};

// The whole file's characters as TTextFileReader reads them, CR LF turned
// into LF.
std::wstring ReadTextFile(const std::wstring& path);

// The characters that bytes stand for, each byte the character of the same
// code: into `text`, replacing what it held.
void AssignWidened(std::wstring& text, std::string_view bytes);
std::wstring Widened(std::string_view bytes);

// The UTF-8 text of the characters that bytes stand for, each byte the
// character of the same code, up to the first null character: WStringToUtf8
// of the widened bytes.
std::string BytesToUtf8(std::string_view bytes);

// The UTF-8 text of a field as the readers hand a field to the number
// parsers: ASCII bytes as they are (null characters included); a field with
// any byte above 127 as BytesToUtf8 gives it. `buffer` holds the converted
// text when there is one; the result is valid while it and `bytes` are.
// What the parsers make of it does not depend on the text's encoding: a
// byte above 127 before the first null character is no part of a number in
// any of them, and the bytes from that null character on are not read.
std::string_view FieldUtf8(std::string_view bytes, std::string& buffer);
