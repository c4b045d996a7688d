#pragma once
// Reading the text files the program takes in (instrument exports, name
// files, reference-Ct files, scripts). A file is read once, from its start
// to its end, with no seek and no second open, so a pipe or a named pipe
// reads as a file on a disk does. What the bytes stand for is decided for
// the whole text:
// - a UTF-8 byte-order mark: UTF-8 (the mark is no part of the first line);
// - a UTF-16 byte-order mark, little- or big-endian: UTF-16, turned into
//   UTF-8 as it is read (the mark is no part of the first line);
// - no mark, and the bytes are well-formed UTF-8 with some byte above 127:
//   UTF-8;
// - any other text: the Windows Western code page (cp1252), in which such
//   files are written.
// Without a mark the answer may rest on the last byte of the file: lines of
// ASCII before the first byte above 127 are handed out at once (they read
// the same either way); from that byte on, the file is read ahead, and its
// bytes kept, until a byte that is no UTF-8 settles it or the file ends.
// Malformed UTF-8 after a mark, a lone surrogate and an odd last byte of
// UTF-16 read as U+FFFD. CR LF reads as one line end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/text_encoding.h"

// How the bytes that a text input hands out stand for characters.
enum class TTextEncoding {
    Cp1252,  // one byte for each character, in the Windows Western code page
    Utf8,    // UTF-8 (a UTF-8 text, or a UTF-16 text turned into UTF-8)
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
    // The length of the whole text in bytes; 0 when it is not known before
    // the text is read (a pipe).
    virtual std::uint64_t Size() const = 0;
    // Bytes read so far (up to the end of the last line returned).
    virtual std::uint64_t Position() const = 0;

    // How the bytes of the lines stand for characters. With a byte-order
    // mark, known from the first line on; without one, known once a line
    // holding a byte above 127 was returned, or at the end of the text
    // (before that Cp1252, which reads ASCII as UTF-8 does).
    TTextEncoding Encoding() const { return encoding; }
    // The characters that bytes of a line of this text stand for, into
    // `text` (replacing what it held); null characters included.
    void AssignText(std::wstring& text, std::string_view bytes) const
    {
        if (encoding == TTextEncoding::Utf8)
            AssignFromUtf8(text, bytes);
        else
            AssignFromCp1252(text, bytes);
    }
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
    // rest of the text when it holds no more line ends, a line that
    // continues in bytes not at hand yet, or one that reaches bytes whose
    // meaning is not decided yet.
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

    // UTF-16 given in pieces turned into UTF-8; a unit or a surrogate pair
    // may be split between two pieces.
    class TUtf16ToUtf8 {
    public:
        explicit TUtf16ToUtf8(bool big_endian) : big_endian(big_endian) {}
        // The most bytes that Convert writes for a piece of `size` bytes, or
        // Finish writes.
        static std::size_t MostOutput(std::size_t size) { return size / 2 * 3 + 8; }
        // Writes the UTF-8 form of the characters that the piece completes
        // to `out`; returns the end of what it wrote.
        char* Convert(std::string_view piece, char* out);
        // At the end of the text: a high surrogate or half a unit left over
        // reads as U+FFFD.
        char* Finish(char* out);

    private:
        char* Put(std::uint32_t unit, char* out);
        bool big_endian;
        bool has_byte = false;  // the first byte of a unit, left over
        unsigned char byte = 0;
        std::uint32_t high = 0;  // a high surrogate waiting for its pair
    };
    // For a text turned from UTF-16 into UTF-8: the source offset of `next`,
    // where `text` is the start of the converted bytes at hand. Each UTF-8
    // character there came from one unit of two bytes, or from a surrogate
    // pair of four (those of four UTF-8 bytes). Counted on from the last
    // offset asked, so that reading all lines counts each byte once.
    std::uint64_t ConvertedPosition(const char* text) const;

    // The bytes at hand that no line returned so far holds, up to the first
    // byte whose meaning is not decided yet.
    const char* next = nullptr;
    const char* limit = nullptr;
    TTextEncoding encoding = TTextEncoding::Cp1252;
    // Set for a text turned from UTF-16 into UTF-8; the source offset of the
    // converted byte at `mark_offset`, from the start of the converted bytes.
    bool converted = false;
    mutable std::uint64_t mark_source = 0;
    mutable std::size_t mark_offset = 0;
};

// A text file that could not be opened: what() is "Cannot open file: <path>",
// `reason` says why for a person ("the file does not exist", "permission
// denied", "it is a folder", NoPipeWriterText, DeviceFileText,
// SocketFileText, TooLargeFileText ...).
class TTextFileOpenError : public std::invalid_argument {
public:
    TTextFileOpenError(const std::string& message, std::wstring reason);
    std::wstring reason;
};

// A text file whose reading failed after it was opened: what() is "Cannot
// read file: <path>", `reason` says why (TooLargeFileText for a pipe or a
// file that gave more than MaxTextFileSize bytes, else the system's text).
class TTextFileReadError : public std::invalid_argument {
public:
    TTextFileReadError(const std::string& message, std::wstring reason);
    std::wstring reason;
};

// A read of a pipe that the user cancelled while it waited for the pipe's
// bytes (TTextReadWait): what() is "Reading was cancelled: <path>".
class TTextReadCancelled : public std::runtime_error {
public:
    explicit TTextReadCancelled(const std::string& message) : std::runtime_error(message) {}
};

// The reason of a named pipe that no program writes to.
extern const wchar_t* const NoPipeWriterText;
// The reason of a character or block device (/dev/zero, a terminal, a
// disk), which is no file to read: it may never end, or never answer.
extern const wchar_t* const DeviceFileText;
// The reason of a socket, which no program can open as a file.
extern const wchar_t* const SocketFileText;
// The most bytes a text file is read to: far more than any instrument
// export, names file, reference-Ct file or script holds (those are a few
// MiB at most). A larger file is refused before it is read; a pipe, or a
// file that grows while it is read, is read no further than this.
constexpr std::uint64_t MaxTextFileSize = std::uint64_t{64} << 20;
// The reason of a file larger than MaxTextFileSize.
extern const wchar_t* const TooLargeFileText;
// How long the opening of a named pipe that no program holds for writing
// waits for a writer to come (one started just after the reader).
constexpr int NamedPipeWriterWaitMs = 1000;

// Whether `path` names something that can be read only once: a pipe, a named
// pipe, a terminal or another device. Found without opening it (opening a
// named pipe may wait for a writer); false for a regular file, a folder, and
// a path that names nothing.
bool IsReadOnceFile(const std::wstring& path);

// What a read does while it waits for the bytes of a pipe (or for a named
// pipe's writer to come): the wait is cut into slices of ReadWaitSliceMs,
// and after each slice, and at least as often while a pipe's bytes keep
// coming, the read calls the wait hook of its thread. The windows set one
// (TTextReadWaitScope) to keep painting and to let the user cancel; while
// none is set, ProcessApplicationMessages is called instead. A regular file
// is read without calling either.
class TTextReadWait {
public:
    virtual ~TTextReadWait() = default;
    // True ends the read with TTextReadCancelled.
    virtual bool Waiting() = 0;
};
constexpr int ReadWaitSliceMs = 25;

// Makes `wait` the wait hook of the calling thread for its lifetime; the
// hook that was set before comes back after it.
class TTextReadWaitScope {
public:
    explicit TTextReadWaitScope(TTextReadWait* wait);
    ~TTextReadWaitScope();
    TTextReadWaitScope(const TTextReadWaitScope&) = delete;
    TTextReadWaitScope& operator=(const TTextReadWaitScope&) = delete;

private:
    TTextReadWait* previous;
};

class TTextFileReader : public TTextInput {
public:
    // Throws TTextFileOpenError when the file cannot be opened for reading:
    // also for a folder, a character or block device (DeviceFileText), a
    // socket (SocketFileText) and a file larger than MaxTextFileSize
    // (TooLargeFileText), none of which is read. A named pipe is opened
    // without waiting for a writer: when none holds it and none comes
    // within NamedPipeWriterWaitMs, it cannot be opened (its writer has
    // finished, as after a first reading, or never started); otherwise its bytes are read as they come, up to the
    // writer's end. Reading throws TTextFileReadError when the file cannot
    // be read or gives more than MaxTextFileSize bytes. The waits for a
    // pipe call the thread's wait hook (TTextReadWait), and end with
    // TTextReadCancelled when it asks so.
    explicit TTextFileReader(const std::wstring& path);
    ~TTextFileReader() override;
    TTextFileReader(const TTextFileReader&) = delete;
    TTextFileReader& operator=(const TTextFileReader&) = delete;

    // The size of a regular file in bytes when it was opened; 0 for a pipe,
    // a named pipe or a device, whose length is not known before it is read.
    std::uint64_t Size() const override { return size; }
    std::uint64_t Position() const override;
    // Whether the file holds no byte at all. Reads the first bytes when none
    // were read yet; they are kept for the lines.
    bool Empty();

protected:
    bool ReadLineBeyond(std::string_view& line) override;

private:
    enum class TState { Start, Undecided, Decided };
    // The first bytes: what a byte-order mark says.
    void Begin();
    // Reads more of the file behind the bytes not handed out yet, with room
    // for at least `room` bytes (0: a read's usual size); `scanned`, an
    // offset into the buffer up to which no LF lies, moves with the bytes.
    // False when the file has no more bytes.
    bool Fill(std::size_t& scanned, std::size_t room = 0);
    void MakeRoom(std::size_t room, std::size_t& scanned);
    // One read of at most `most` bytes to `at`; false at the end of the file.
    bool ReadSome(char* at, std::size_t most, std::size_t& got);
    // For a file that is no regular file: waits until a read of it would not
    // block, calling the wait hook every ReadWaitSliceMs.
    void AwaitBytes();
    // Calls the wait hook; TTextReadCancelled when it cancels.
    void Wait();
    // For a named pipe opened without waiting: makes sure a writer holds it
    // (or comes in time) and lets later reads wait for its bytes again.
    void AwaitPipeWriter();
    // New bytes [from, data_end) of a text without a mark.
    void Examine(const char* from);
    // Reads on until the meaning of the bytes is known.
    void Decide(std::size_t& scanned);
    void SetLimit();

    std::wstring path;
    int fd = -1;
    std::uint64_t size = 0;
    // Not a regular file: its reads may wait (a pipe).
    bool may_wait = false;
    // When the wait hook was called last (steady clock, milliseconds).
    std::int64_t last_wait_ms = 0;
    TState state = TState::Start;
    // Bytes at hand: [next, data_end) not handed out yet. For a text read as
    // it is, buffer_offset is the file offset of the buffer's first byte.
    struct TFree {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    using TBytes = std::unique_ptr<char[], TFree>;
    TBytes buffer;
    std::size_t capacity = 0;
    char* data_end = nullptr;
    std::uint64_t buffer_offset = 0;
    std::uint64_t bytes_read = 0;
    bool at_end = false;
    // A byte that the test for a named pipe's writer read, handed out first.
    bool has_pending = false;
    char pending = 0;
    // A text without a mark: its bytes so far, and the file offset of the
    // first byte above 127 (none: UINT64_MAX).
    TUtf8Check check;
    std::uint64_t first_high = UINT64_MAX;
    // A UTF-16 text: the conversion, and the bytes of a read before it.
    std::unique_ptr<TUtf16ToUtf8> utf16;
    std::unique_ptr<char[]> raw;
    std::size_t raw_capacity = 0;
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
        if (!converted)
            return static_cast<std::uint64_t>(next - bytes.data());
        return next == limit ? source_size : ConvertedPosition(bytes.data());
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
