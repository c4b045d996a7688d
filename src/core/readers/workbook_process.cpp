// Workbooks read in a worker process: the stream writer that the worker
// uses, the worker's loop, and the parent's side: the fork, the requests,
// the checked decoding of the stream into an in-memory workbook, the time
// limit and the worker's end.
#include "core/readers/workbook_process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/xlog.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"
#include "core/readers/memory_workbook.h"

// ---- Writer ----------------------------------------------------------------

// A frame's length takes the buffer's first 4 bytes.
const std::size_t FrameHeader = sizeof(std::uint32_t);

TWorkbookStreamWriter::TWorkbookStreamWriter(int fd, char* buffer, std::size_t capacity, char* shared,
                                             std::size_t shared_capacity)
    : fd_(fd),
      buffer_(buffer),
      capacity_(capacity),
      used_(FrameHeader),
      shared_(shared),
      shared_capacity_(shared != nullptr ? std::min<std::size_t>(shared_capacity, SharedFrame - 1) : 0) {}

void TWorkbookStreamWriter::OpenFailed(const char* reason) {
    const std::size_t length = std::min<std::size_t>(std::strlen(reason), 255);
    PutU8('E');
    PutU8(static_cast<std::uint8_t>(length));
    Put(reason, length);
}

void TWorkbookStreamWriter::Workbook(std::uint32_t sheet_count) {
    PutU8('W');
    PutU32(sheet_count);
}

void TWorkbookStreamWriter::Sheet(const char* name, std::uint32_t rows, std::uint32_t columns) {
    const std::size_t length = std::strlen(name);
    PutU8('S');
    PutU32(static_cast<std::uint32_t>(std::min<std::size_t>(length, UINT32_MAX)));
    Put(name, std::min<std::size_t>(length, UINT32_MAX));
    PutU32(rows);
    PutU32(columns);
}

void TWorkbookStreamWriter::Row(std::uint32_t row) {
    PutU8('R');
    PutU32(row);
}

void TWorkbookStreamWriter::Number(std::uint8_t column, double number) {
    PutU8('N');
    PutU8(column);
    Put(&number, sizeof number);
}

std::uint32_t TWorkbookStreamWriter::Text(std::uint8_t column, const char* text) {
    const std::size_t length = std::min<std::size_t>(std::strlen(text), UINT32_MAX);
    PutU8('T');
    PutU8(column);
    PutU32(static_cast<std::uint32_t>(length));
    Put(text, length);
    return texts_++;
}

void TWorkbookStreamWriter::TextAgain(std::uint8_t column, std::uint32_t text) {
    PutU8('X');
    PutU8(column);
    PutU32(text);
}

void TWorkbookStreamWriter::Texts(const TTextTable& texts) {
    const auto count = static_cast<std::uint32_t>(texts.spans.size());
    PutU8('U');
    PutU32(count);
    PutU32(static_cast<std::uint32_t>(std::min<std::size_t>(texts.bytes.size(), UINT32_MAX)));
    PutBulk(texts.spans.data(), texts.spans.size() * sizeof(TTextSpan));
    PutBulk(texts.bytes.data(), std::min<std::size_t>(texts.bytes.size(), UINT32_MAX));
    texts_ += count;
}

void TWorkbookStreamWriter::Cells(const TStoredCell* cells, std::size_t count) {
    PutU8('C');
    PutU32(static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX)));
    PutBulk(cells, std::min<std::size_t>(count, UINT32_MAX) * sizeof(TStoredCell));
}

void TWorkbookStreamWriter::Message(const char* text) {
    const std::size_t length = std::min<std::size_t>(std::strlen(text), MaxStreamMessageBytes);
    PutU8('L');
    PutU32(static_cast<std::uint32_t>(length));
    Put(text, length);
}

void TWorkbookStreamWriter::End() { PutU8('.'); }

void TWorkbookStreamWriter::Raw(const void* bytes, std::size_t size) { Put(bytes, size); }

void TWorkbookStreamWriter::RawFrameLength(std::uint32_t length) {
    if (Flush()) WriteAll(reinterpret_cast<const char*>(&length), sizeof length);
}

void TWorkbookStreamWriter::Put(const void* bytes, std::size_t size) {
    // An empty text or run may come with no buffer at all; memcpy must not
    // see a null source even for no bytes.
    if (size == 0) return;
    if (size <= capacity_ - used_ && !failed_) {
        std::memcpy(buffer_ + used_, bytes, size);
        used_ += size;
        return;
    }
    const char* from = static_cast<const char*>(bytes);
    while (size > 0 && !failed_) {
        if (used_ == capacity_ && !Flush()) return;
        const std::size_t part = std::min(size, capacity_ - used_);
        std::memcpy(buffer_ + used_, from, part);
        used_ += part;
        from += part;
        size -= part;
    }
}

void TWorkbookStreamWriter::PutBulk(const void* bytes, std::size_t size) {
    if (size <= (capacity_ - FrameHeader) / 4) {
        Put(bytes, size);
        return;
    }
    if (!Flush()) return;
    // In the shared memory when they fit, as one frame: the program copies
    // them from there, without the pipe's two copies.
    if (size <= shared_capacity_ - shared_used_) {
        std::memcpy(shared_ + shared_used_, bytes, size);
        shared_used_ += size;
        const std::uint32_t length = static_cast<std::uint32_t>(size) | SharedFrame;
        WriteAll(reinterpret_cast<const char*>(&length), sizeof length);
        return;
    }
    // Frames of at most 16 MiB, each written with its length from where the
    // bytes lie.
    const char* from = static_cast<const char*>(bytes);
    while (size > 0 && !failed_) {
        const std::size_t part = std::min<std::size_t>(size, std::size_t{1} << 24);
        const auto length = static_cast<std::uint32_t>(part);
        iovec pieces[2] = {{const_cast<std::uint32_t*>(&length), sizeof length}, {const_cast<char*>(from), part}};
        std::size_t left = sizeof length + part;
        iovec* piece = pieces;
        int count = 2;
        while (left > 0) {
            const ssize_t written = writev(fd_, piece, count);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                failed_ = true;
                return;
            }
            left -= static_cast<std::size_t>(written);
            std::size_t done = static_cast<std::size_t>(written);
            while (count > 0 && done >= piece->iov_len) {
                done -= piece->iov_len;
                ++piece;
                --count;
            }
            if (count > 0) {
                piece->iov_base = static_cast<char*>(piece->iov_base) + done;
                piece->iov_len -= done;
            }
        }
        from += part;
        size -= part;
    }
}

bool TWorkbookStreamWriter::WriteAll(const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size && !failed_) {
        const ssize_t written = write(fd_, bytes + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            failed_ = true;
        }
    }
    return !failed_;
}

bool TWorkbookStreamWriter::Flush() {
    if (failed_) return false;
    // A frame of length 0 would end the reply.
    if (used_ == FrameHeader) return true;
    const auto length = static_cast<std::uint32_t>(used_ - FrameHeader);
    std::memcpy(buffer_, &length, sizeof length);
    const bool written = WriteAll(buffer_, used_);
    used_ = FrameHeader;
    return written;
}

bool TWorkbookStreamWriter::EndReply(bool leaving) {
    if (failed_) return false;
    char end[FrameHeader + 1] = {};
    end[FrameHeader] = leaving ? 1 : 0;
    // The last frame and the end go in one write when the buffer holds both.
    if (used_ > FrameHeader && capacity_ - used_ >= sizeof end) {
        const auto length = static_cast<std::uint32_t>(used_ - FrameHeader);
        std::memcpy(buffer_, &length, sizeof length);
        std::memcpy(buffer_ + used_, end, sizeof end);
        const bool written = WriteAll(buffer_, used_ + sizeof end);
        used_ = FrameHeader;
        return written;
    }
    return Flush() && WriteAll(end, sizeof end);
}

namespace {

// ---- Reading the stream ----------------------------------------------------

enum class TStreamFault { EndedEarly, TimedOut, Malformed, TooLarge, ReadFailed };

struct TStreamError {
    TStreamFault fault;
    std::string detail;
};

[[noreturn]] void Malformed(std::string detail) { throw TStreamError{TStreamFault::Malformed, std::move(detail)}; }

// Reads one reply from the pipe, frame by frame, waiting no later than the
// deadline and taking no more than the limit of stream bytes. Its two
// buffers (of ReaderBufferSize bytes) are lent to it.
const std::size_t ReaderBufferSize = std::size_t{1} << 16;

class TStreamReader {
public:
    TStreamReader(int fd, std::chrono::steady_clock::time_point deadline, std::size_t limit, char* raw, char* buffer,
                  const char* shared, std::size_t shared_capacity)
        : fd_(fd),
          deadline_(deadline),
          limit_(limit),
          raw_(raw),
          shared_(shared),
          shared_capacity_(shared != nullptr ? shared_capacity : 0),
          buffer_(buffer) {}

    std::uint8_t U8() {
        std::uint8_t value;
        Take(&value, sizeof value);
        return value;
    }
    std::uint32_t U32() {
        std::uint32_t value;
        Take(&value, sizeof value);
        return value;
    }
    double F64() {
        double value;
        Take(&value, sizeof value);
        return value;
    }
    // Appends `size` bytes to `text`.
    void AppendTo(std::string& text, std::size_t size) {
        while (size > 0) {
            if (begin_ == end_ && !Fill()) throw TStreamError{TStreamFault::EndedEarly, {}};
            const std::size_t part = std::min(size, end_ - begin_);
            text.append(buffer_ + begin_, part);
            begin_ += part;
            size -= part;
        }
    }
    // Whether `size` more bytes may come within the limit: checked before
    // room is made for them.
    void Expect(std::size_t size) const {
        if (size > limit_ - std::min(limit_, total_ - (end_ - begin_)))
            throw TStreamError{TStreamFault::TooLarge, {}};
    }
    // Reads `size` bytes to `to`: what the buffers hold, then straight from
    // the pipe.
    void Bulk(void* to, std::size_t size) {
        // An empty table may have no memory at all: nothing to copy.
        if (size == 0) return;
        char* out = static_cast<char*>(to);
        const std::size_t buffered = std::min(size, end_ - begin_);
        std::memcpy(out, buffer_ + begin_, buffered);
        begin_ += buffered;
        out += buffered;
        size -= buffered;
        while (size > 0) {
            const std::size_t got = FrameBytes(out, size);
            if (got == 0) throw TStreamError{TStreamFault::EndedEarly, {}};
            out += got;
            size -= got;
        }
    }
    // Whether the stream ended without anything more: the reply ended, or
    // the worker closed the pipe.
    bool AtEnd() { return begin_ == end_ && !Fill(); }
    // Whether the worker ended the reply (rather than closed the pipe), and
    // whether it leaves after it.
    bool ReplyEnded() const { return reply_ended_; }
    bool WorkerLeaves() const { return leaving_; }
    // How many bytes of the shared memory the reply used.
    std::size_t SharedUsed() const { return shared_end_; }

private:
    void Take(void* to, std::size_t size) {
        while (end_ - begin_ < size)
            if (!Fill()) throw TStreamError{TStreamFault::EndedEarly, {}};
        std::memcpy(to, buffer_ + begin_, size);
        begin_ += size;
    }

    // Moves more of the stream into the buffer; false at the end of the
    // reply or of the pipe.
    bool Fill() {
        if (begin_ > 0) {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const std::size_t got = FrameBytes(buffer_ + end_, ReaderBufferSize - end_);
        end_ += got;
        return got > 0;
    }

    // Moves up to `size` stream bytes of the frames to `to`, from what was
    // read of the pipe or, when that is used up, from the pipe itself; 0 at
    // the end of the reply or of the pipe.
    std::size_t FrameBytes(char* to, std::size_t size) {
        if (reply_ended_ || size == 0) return 0;
        if (frame_left_ == 0) {
            std::uint32_t length = 0;
            if (!RawTake(&length, sizeof length)) return 0;
            if (length == 0) {
                std::uint8_t leaving = 0;
                if (!RawTake(&leaving, sizeof leaving)) return 0;
                if (leaving > 1) Malformed("an unknown end of reply");
                reply_ended_ = true;
                leaving_ = leaving == 1;
                return 0;
            }
            frame_shared_ = (length & SharedFrame) != 0;
            length &= ~SharedFrame;
            if (frame_shared_) {
                if (length == 0 || length > shared_capacity_ - shared_end_) Malformed("a shared frame outside its memory");
                shared_at_ = shared_end_;
                shared_end_ += length;
            }
            frame_left_ = length;
        }
        std::size_t part = std::min<std::size_t>(size, frame_left_);
        if (frame_shared_) {
            std::memcpy(to, shared_ + shared_at_, part);
            shared_at_ += part;
        } else if (raw_begin_ < raw_end_) {
            part = std::min(part, raw_end_ - raw_begin_);
            std::memcpy(to, raw_ + raw_begin_, part);
            raw_begin_ += part;
        } else {
            part = ReadSome(to, part);
            if (part == 0) return 0;
        }
        total_ += part;
        if (total_ > limit_) throw TStreamError{TStreamFault::TooLarge, {}};
        frame_left_ -= static_cast<std::uint32_t>(part);
        return part;
    }

    // Takes bytes of the pipe itself; false at its end.
    bool RawTake(void* to, std::size_t size) {
        while (raw_end_ - raw_begin_ < size)
            if (!RawFill()) return false;
        std::memcpy(to, raw_ + raw_begin_, size);
        raw_begin_ += size;
        return true;
    }

    // Reads more of the pipe; false at its end.
    bool RawFill() {
        if (raw_begin_ > 0) {
            std::memmove(raw_, raw_ + raw_begin_, raw_end_ - raw_begin_);
            raw_end_ -= raw_begin_;
            raw_begin_ = 0;
        }
        const std::size_t got = ReadSome(raw_ + raw_end_, ReaderBufferSize - raw_end_);
        raw_end_ += got;
        return got > 0;
    }

    // Reads what the pipe has, up to `size` bytes, waiting for it until the
    // deadline; 0 at the end of the pipe.
    std::size_t ReadSome(char* to, std::size_t size) {
        for (;;) {
            const ssize_t got = read(fd_, to, size);
            if (got > 0) return static_cast<std::size_t>(got);
            if (got == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EAGAIN) throw TStreamError{TStreamFault::ReadFailed, std::strerror(errno)};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            // A termination signal ends the read as its time limit would.
            if (left.count() <= 0 || TerminationRequested()) throw TStreamError{TStreamFault::TimedOut, {}};
            pollfd readable{fd_, POLLIN, 0};
            const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
            if (ready < 0 && errno != EINTR) throw TStreamError{TStreamFault::ReadFailed, std::strerror(errno)};
        }
    }

    int fd_;
    std::chrono::steady_clock::time_point deadline_;
    std::size_t limit_;
    std::size_t total_ = 0;
    // What was read of the pipe, frame lengths included.
    char* raw_;
    std::size_t raw_begin_ = 0;
    std::size_t raw_end_ = 0;
    // The stream bytes of the current frame that are left in the pipe or
    // the shared memory.
    std::uint32_t frame_left_ = 0;
    bool frame_shared_ = false;
    // The shared memory; where the current shared frame goes on, and where
    // the last one ends.
    const char* shared_;
    std::size_t shared_capacity_;
    std::size_t shared_at_ = 0;
    std::size_t shared_end_ = 0;
    bool reply_ended_ = false;
    bool leaving_ = false;
    // The stream.
    char* buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// What a complete stream says: the workbook, or the reason it cannot be read.
struct TStreamResult {
    std::unique_ptr<TMemoryWorkbook> workbook;
    std::string reason;
};

// Reads a run of texts ('U') and adds them to the workbook's.
void ReadTexts(TStreamReader& in, TTextTable& texts) {
    const std::uint32_t count = in.U32();
    const std::uint32_t size = in.U32();
    in.Expect(std::size_t{count} * sizeof(TTextSpan) + size);
    if (texts.bytes.size() + size > UINT32_MAX || texts.spans.size() + count > NumberCell)
        Malformed("too many texts");
    const std::size_t first = texts.spans.size();
    const auto base = static_cast<std::uint32_t>(texts.bytes.size());
    texts.spans.resize(first + count);
    in.Bulk(texts.spans.data() + first, std::size_t{count} * sizeof(TTextSpan));
    for (std::size_t index = first; index < texts.spans.size(); ++index) {
        TTextSpan& span = texts.spans[index];
        if (span.length > MaxStreamTextBytes) Malformed("a cell text too long");
        if (span.offset > size || span.length > size - span.offset) Malformed("a text outside its run");
        span.offset += base;
    }
    texts.bytes.resize(texts.bytes.size() + size);
    in.Bulk(texts.bytes.data() + base, size);
}

// The next tag; a message for the log ('L') on the way is kept in
// `messages`, and a run of texts ('U') added to `texts` when it is given.
const std::size_t MaxLoggedMessages = 100;

// The worker's messages for the log.
struct TWorkerMessages {
    std::vector<std::string> lines;
    std::size_t left_out = 0;
};

std::uint8_t NextTag(TStreamReader& in, TTextTable* texts, TWorkerMessages& messages) {
    for (;;) {
        const std::uint8_t tag = in.U8();
        if (tag == 'L') {
            const std::uint32_t length = in.U32();
            if (length > MaxStreamMessageBytes) Malformed("a log message too long");
            std::string message;
            in.AppendTo(message, length);
            // The log takes a hundred messages of a reply at most; the rest
            // are counted.
            if (messages.lines.size() < MaxLoggedMessages) {
                messages.lines.push_back(std::move(message));
            } else {
                ++messages.left_out;
            }
        } else if (tag == 'U' && texts != nullptr) {
            ReadTexts(in, *texts);
        } else {
            return tag;
        }
    }
}

// Reads the records of one sheet up to the next sheet or the end; the tag
// that ends it.
std::uint8_t ReadSheet(TStreamReader& in, TSheetCells& sheet, TTextTable& texts, TWorkerMessages& messages) {
    bool in_row = false;
    std::uint32_t row = 0;
    int last_column = -1;
    for (;;) {
        const std::uint8_t tag = NextTag(in, &texts, messages);
        if (tag == 'R') {
            const std::uint32_t next = in.U32();
            if (next >= sheet.rows) Malformed("a row outside its sheet");
            if (in_row && next <= row) Malformed("a row out of order");
            in_row = true;
            row = next;
            last_column = -1;
        } else if (tag == 'N' || tag == 'T' || tag == 'X') {
            if (!in_row) Malformed("a cell before its row");
            const std::uint8_t column = in.U8();
            if (column >= sheet.columns) Malformed("a cell outside its sheet");
            if (column <= last_column) Malformed("a cell out of order");
            last_column = column;
            TStoredCell cell{CellKey(row, column), NumberCell, 0.0};
            if (tag == 'N') {
                cell.number = in.F64();
            } else if (tag == 'T') {
                const std::uint32_t length = in.U32();
                if (length > MaxStreamTextBytes) Malformed("a cell text too long");
                if (texts.bytes.size() + length > UINT32_MAX || texts.spans.size() >= NumberCell)
                    Malformed("too many texts");
                cell.text = static_cast<std::uint32_t>(texts.spans.size());
                texts.spans.push_back({static_cast<std::uint32_t>(texts.bytes.size()), length});
                in.AppendTo(texts.bytes, length);
            } else {
                cell.text = in.U32();
                if (cell.text >= texts.spans.size()) Malformed("a cell with a text not sent");
            }
            sheet.cells.push_back(cell);
        } else if (tag == 'C') {
            const std::uint32_t count = in.U32();
            in.Expect(std::size_t{count} * sizeof(TStoredCell));
            const std::size_t first = sheet.cells.size();
            sheet.cells.resize(first + count);
            in.Bulk(sheet.cells.data() + first, std::size_t{count} * sizeof(TStoredCell));
            // The cells go on from the last one before them.
            std::int64_t last = in_row ? std::int64_t{CellKey(row, 0)} + last_column : -1;
            const std::size_t text_count = texts.spans.size();
            for (std::size_t index = first; index < sheet.cells.size(); ++index) {
                const TStoredCell& cell = sheet.cells[index];
                if (cell.key / 256 >= sheet.rows) Malformed("a row outside its sheet");
                if (cell.key % 256 >= sheet.columns) Malformed("a cell outside its sheet");
                if (std::int64_t{cell.key} <= last) Malformed("a cell out of order");
                if (cell.text != NumberCell && cell.text >= text_count) Malformed("a cell with a text not sent");
                last = cell.key;
            }
            if (last >= 0) {
                in_row = true;
                row = static_cast<std::uint32_t>(last / 256);
                last_column = static_cast<int>(last % 256);
            }
        } else {
            return tag;
        }
    }
}

// The reason after an 'E'.
std::string ReadReason(TStreamReader& in) {
    std::string reason;
    in.AppendTo(reason, in.U8());
    if (reason.empty()) Malformed("an empty reason");
    return reason;
}

TStreamResult ReadStream(TStreamReader& in, TWorkerMessages& messages) {
    TStreamResult result;
    const std::uint8_t first = NextTag(in, nullptr, messages);
    if (first == 'E') {
        result.reason = ReadReason(in);
        return result;
    }
    if (first != 'W') Malformed("no workbook at the start");
    const std::uint32_t sheet_count = in.U32();
    if (sheet_count > MaxStreamSheets) Malformed("too many sheets");
    auto workbook = std::make_unique<TMemoryWorkbook>();
    std::vector<TMemorySheet>& sheets = workbook->sheets;
    sheets.reserve(std::min<std::uint32_t>(sheet_count, 256));
    // A sheet's cells are counted in advance, up to a budget for the whole
    // workbook, so that its list of cells does not grow by copies.
    std::size_t reserve_budget = std::size_t{1} << 20;
    std::uint8_t tag = NextTag(in, &workbook->texts, messages);
    while (tag == 'S') {
        if (sheets.size() == sheet_count) Malformed("more sheets than announced");
        TMemorySheet& named = sheets.emplace_back();
        const std::uint32_t name_length = in.U32();
        if (name_length > MaxStreamNameBytes) Malformed("a sheet name too long");
        in.AppendTo(named.name, name_length);
        auto cells = std::make_shared<TSheetCells>();
        named.cells = cells;
        TSheetCells& sheet = *cells;
        sheet.rows = in.U32();
        sheet.columns = in.U32();
        if (sheet.rows > MaxStreamRows || sheet.columns > MaxStreamColumns) Malformed("a sheet too large");
        const std::size_t reserved = std::min<std::size_t>(std::size_t{sheet.rows} * sheet.columns, reserve_budget);
        sheet.cells.reserve(reserved);
        reserve_budget -= reserved;
        tag = ReadSheet(in, sheet, workbook->texts, messages);
    }
    if (tag == 'E') {
        result.reason = ReadReason(in);
        return result;
    }
    if (tag == 'N' || tag == 'T' || tag == 'X' || tag == 'R' || tag == 'C') Malformed("a cell before any sheet");
    if (tag != '.') Malformed("an unknown record");
    if (sheets.size() != sheet_count) Malformed("fewer sheets than announced");
    result.workbook = std::move(workbook);
    return result;
}

// ---- The worker -------------------------------------------------------------

// Exit status of a worker that could not write its reply or whose handler
// threw.
const int ChildFailed = 125;

// Reads exactly `size` bytes; false at the end of the socket or on an error.
bool ReadAll(int fd, char* to, std::size_t size) {
    while (size > 0) {
        const ssize_t got = read(fd, to, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The bytes that malloc holds for the worker.
std::size_t HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.arena + info.hblkhd;
}

struct TWorkerSetup {
    int request_fd;
    int reply_fd;
    pid_t parent;
    char* reply_buffer;
    std::size_t reply_capacity;
    char* shared;
    std::size_t shared_capacity;
    char* request_buffer;
    std::size_t request_capacity;
};

[[noreturn]] void RunWorker(const TWorkerSetup& setup, const TWorkbookWorker::Handler& handler,
                            const TWorkbookWorkerOptions& options) {
    // The worker ends with the thread that forked it, and at once when that
    // has already happened.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != setup.parent) _exit(0);
    // Of the process's files the worker keeps its two ends alone, so that it
    // holds no other worker's pipe open and no file of the program past its
    // close.
    const unsigned low = static_cast<unsigned>(std::min(setup.request_fd, setup.reply_fd));
    const unsigned high = static_cast<unsigned>(std::max(setup.request_fd, setup.reply_fd));
    if (low > 3) close_range(3, low - 1, 0);
    if (high > low + 1) close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0U, 0);
    // A fault in the worker is the file's: let it end the worker at once,
    // without the crash handlers that the program may have set for itself.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE})
        sigaction(signal_number, &default_action, nullptr);
    // Memory that a request frees stays with the worker for the next one,
    // up to 16 MiB (the workbooks of several plates), rather than going back
    // to the system and coming back as fresh pages that are zeroed on first
    // touch; larger blocks come and go as before.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    const std::size_t heap_at_start = HeapBytes();
    for (unsigned served = 1;; ++served) {
        std::uint32_t length = 0;
        // The parent closed its end: nothing more to do.
        if (!ReadAll(setup.request_fd, reinterpret_cast<char*>(&length), sizeof length)) _exit(0);
        if (length >= setup.request_capacity || !ReadAll(setup.request_fd, setup.request_buffer, length))
            _exit(ChildFailed);
        setup.request_buffer[length] = '\0';
        int status = ChildFailed;
        try {
            TWorkbookStreamWriter writer(setup.reply_fd, setup.reply_buffer, setup.reply_capacity, setup.shared,
                                         setup.shared_capacity);
            status = handler(setup.request_buffer, writer);
            if (status == 0) {
                const bool leaving = served >= options.max_requests ||
                                     HeapBytes() > heap_at_start + options.max_heap_growth;
                if (!writer.EndReply(leaving)) _exit(ChildFailed);
                if (leaving) _exit(0);
            } else if (!writer.Flush()) {
                status = ChildFailed;
            }
        } catch (...) {
            status = ChildFailed;
        }
        if (status != 0) _exit(status);
    }
}

// One request at a time in the whole process, and one fork: a worker never
// starts while another's reply is half read, and the parent's ends of the
// pipes are never copied into a worker in the middle of their making.
std::mutex& WorkerMutex() {
    static std::mutex mutex;
    return mutex;
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

std::string LimitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// The reason for a worker that did not end well; "" when it left with 0.
std::string EndReason(std::optional<int> status) {
    if (!status) return std::string();
    if (WIFSIGNALED(*status)) {
        const int signal_number = WTERMSIG(*status);
        const char* name = sigabbrev_np(signal_number);
        return "the workbook reader crashed on the file (signal " + std::to_string(signal_number) +
               (name != nullptr ? std::string(", SIG") + name : std::string()) + ")";
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        return "the workbook reader failed on the file (exit status " + std::to_string(WEXITSTATUS(*status)) + ")";
    return std::string();
}

const std::size_t ReplyBufferSize = std::size_t{1} << 16;
// The memory shared with the workers: room for the cells of several
// plates' workbooks; pages that a reply touched beyond KeptSharedBytes are
// given back after it.
const std::size_t SharedBytes = std::size_t{16} << 20;
const std::size_t KeptSharedBytes = std::size_t{4} << 20;
const std::size_t RequestBufferSize = std::size_t{1} << 16;

}  // namespace

TWorkbookWorker::TWorkbookWorker(Handler handler, TWorkbookWorkerOptions options)
    : handler_(std::move(handler)),
      options_(options),
      reply_buffer_(new char[ReplyBufferSize]),
      request_buffer_(new char[RequestBufferSize]),
      pipe_buffer_(new char[ReaderBufferSize]),
      stream_buffer_(new char[ReaderBufferSize]) {
    // The mutex is made first, so that it outlives a worker object that is
    // itself static.
    WorkerMutex();
    // Pages come as they are first written; without the memory the replies
    // go through the pipe alone.
    void* shared = mmap(nullptr, SharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (shared != MAP_FAILED) shared_ = static_cast<char*>(shared);
}

TWorkbookWorker::~TWorkbookWorker() {
    std::lock_guard<std::mutex> lock(WorkerMutex());
    if (owner_ == getpid()) {
        Stop();
    } else {
        Forget();
    }
    if (shared_ != nullptr) munmap(shared_, SharedBytes);
}

pid_t TWorkbookWorker::WorkerPid() const {
    std::lock_guard<std::mutex> lock(WorkerMutex());
    return pid_;
}

unsigned TWorkbookWorker::Starts() const {
    std::lock_guard<std::mutex> lock(WorkerMutex());
    return starts_;
}

void TWorkbookWorker::Start() {
    int request[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request) != 0)
        throw TWorkbookError(std::string("cannot start the workbook reader: ") + std::strerror(errno));
    int reply[2];
    if (pipe2(reply, O_CLOEXEC) != 0) {
        const int error = errno;
        close(request[0]);
        close(request[1]);
        throw TWorkbookError(std::string("cannot start the workbook reader: ") + std::strerror(error));
    }
    // The worker leaves with _exit and flushes nothing; what the stdio
    // buffers hold is written once, by this process.
    std::fflush(nullptr);
    // A pipe that holds the stream of a plate's workbook lets the worker
    // write it without waiting for this process to read.
    fcntl(reply[1], F_SETPIPE_SZ, 1 << 20);
    // This process reads what the pipe holds and waits with poll(2) only
    // when it holds nothing.
    fcntl(reply[0], F_SETFL, fcntl(reply[0], F_GETFL) | O_NONBLOCK);
    const TWorkerSetup setup{request[1],
                             reply[1],
                             getpid(),
                             reply_buffer_.get(),
                             ReplyBufferSize,
                             shared_,
                             shared_ != nullptr ? SharedBytes : 0,
                             request_buffer_.get(),
                             RequestBufferSize};
    const pid_t pid = fork();
    if (pid == 0) RunWorker(setup, handler_, options_);
    const int fork_error = errno;
    close(request[1]);
    close(reply[1]);
    if (pid < 0) {
        close(request[0]);
        close(reply[0]);
        throw TWorkbookError(std::string("cannot start the workbook reader: ") + std::strerror(fork_error));
    }
    pid_ = pid;
    owner_ = getpid();
    request_fd_ = request[0];
    reply_fd_ = reply[0];
    ++starts_;
}

void TWorkbookWorker::Forget() {
    CloseFd(request_fd_);
    CloseFd(reply_fd_);
    pid_ = -1;
}

void TWorkbookWorker::Stop() {
    const pid_t pid = pid_;
    Forget();
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool TWorkbookWorker::SendRequest(const std::string& request) {
    char header[sizeof(std::uint32_t)];
    const auto length = static_cast<std::uint32_t>(request.size());
    std::memcpy(header, &length, sizeof length);
    iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(request.data()), request.size()}};
    std::size_t left = sizeof header + request.size();
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    while (left > 0) {
        // MSG_NOSIGNAL: a worker that has gone is an error here, not a
        // SIGPIPE that ends this process.
        const ssize_t sent = sendmsg(request_fd_, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        left -= static_cast<std::size_t>(sent);
        std::size_t done = static_cast<std::size_t>(sent);
        while (message.msg_iovlen > 0 && done >= message.msg_iov[0].iov_len) {
            done -= message.msg_iov[0].iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov[0].iov_base = static_cast<char*>(message.msg_iov[0].iov_base) + done;
            message.msg_iov[0].iov_len -= done;
        }
    }
    return true;
}

std::optional<int> TWorkbookWorker::WaitForEnd(std::chrono::steady_clock::time_point deadline, bool& timed_out) {
    timed_out = false;
    const pid_t pid = pid_;
    Forget();
    long pause_ns = 20'000;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno == EINTR) continue;
        // Another part of the program reaped it first (SIGCHLD ignored).
        if (done < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline || TerminationRequested()) {
            timed_out = true;
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        const timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        pause_ns = std::min(pause_ns * 2, 1'000'000L);
    }
}

std::unique_ptr<TWorkbook> TWorkbookWorker::Read(const std::string& request, const TWorkbookChildLimits& limits) {
    std::lock_guard<std::mutex> lock(WorkerMutex());
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    if (request.size() >= RequestBufferSize) throw TWorkbookError("the request is too long for the workbook reader");
    // A copy of this object in a forked process leaves the worker to the
    // process that started it.
    if (pid_ > 0 && owner_ != getpid()) Forget();
    // A worker that ended between requests (killed with the thread that
    // started it, say) is reaped; that is no fault of this request.
    if (pid_ > 0) {
        const pid_t done = waitpid(pid_, nullptr, WNOHANG);
        if (done == pid_ || (done < 0 && errno == ECHILD)) Forget();
    }
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (pid_ < 0) Start();
        sent = SendRequest(request);
        if (!sent) Stop();
    }
    if (!sent) throw TWorkbookError("cannot start the workbook reader: it ended before it took the request");

    TStreamReader in(reply_fd_, deadline, limits.stream_bytes, pipe_buffer_.get(), stream_buffer_.get(), shared_,
                     shared_ != nullptr ? SharedBytes : 0);
    // The pages of a large reply go back to the system once it is read.
    struct TSharedPages {
        const TStreamReader& in;
        char* shared;
        ~TSharedPages() {
            if (shared != nullptr && in.SharedUsed() > KeptSharedBytes)
                madvise(shared + KeptSharedBytes, SharedBytes - KeptSharedBytes, MADV_REMOVE);
        }
    } shared_pages{in, shared_};
    TStreamResult result;
    std::optional<TStreamError> fault;
    // The worker's messages go to the log however the read ends.
    TWorkerMessages messages;
    struct TLogMessages {
        const TWorkerMessages& messages;
        ~TLogMessages() {
            try {
                for (const std::string& message : messages.lines)
                    TXLog::Instance()->Stream() << L"Workbook reader: " << FromUtf8(message.c_str()) << L"\n";
                if (messages.left_out > 0)
                    TXLog::Instance()->Stream() << L"Workbook reader: " << messages.left_out
                                                << L" further messages left out\n";
            } catch (...) {
                // A log that cannot be written loses the messages alone.
            }
        }
    } log_messages{messages};
    try {
        result = ReadStream(in, messages);
        if (!in.AtEnd()) Malformed("data after the end");
    } catch (const TStreamError& error) {
        fault = error;
    }
    const std::string timed_out_reason = "the workbook reader took longer than " + LimitText(limits.time) + " on the file";
    if (fault && fault->fault != TStreamFault::EndedEarly) {
        Stop();
        switch (fault->fault) {
            case TStreamFault::TimedOut:
                throw TWorkbookError(timed_out_reason);
            case TStreamFault::TooLarge:
                throw TWorkbookError("the workbook is too large to read (over " +
                                     std::to_string(limits.stream_bytes >> 20) + " MiB of cells)");
            case TStreamFault::ReadFailed:
                throw TWorkbookError("the workbook reader's data cannot be read: " + fault->detail);
            default:
                throw TWorkbookError("the workbook reader sent malformed data: " + fault->detail);
        }
    }
    if (in.ReplyEnded()) {
        // The worker is done with the request and waits for the next one,
        // unless it sent less than a whole stream or leaves.
        if (fault || in.WorkerLeaves()) Stop();
        if (fault) throw TWorkbookError("the workbook reader's data ended early");
        if (!result.workbook) throw TWorkbookError(result.reason);
        return std::move(result.workbook);
    }
    // The worker closed the pipe: it ended, or is ending.
    bool timed_out = false;
    const std::optional<int> status = WaitForEnd(deadline, timed_out);
    if (timed_out) throw TWorkbookError(timed_out_reason);
    const std::string end_reason = EndReason(status);
    if (!end_reason.empty()) throw TWorkbookError(end_reason);
    if (fault) throw TWorkbookError("the workbook reader's data ended early");
    if (!result.workbook) throw TWorkbookError(result.reason);
    return std::move(result.workbook);
}
