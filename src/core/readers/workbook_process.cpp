// Workbooks read in a child process: the stream writer that the child uses,
// and the parent's side: the fork, the checked decoding of the stream into
// an in-memory workbook, the time limit and the child's end.
#include "core/readers/workbook_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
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

// ---- Writer ----------------------------------------------------------------

TWorkbookStreamWriter::TWorkbookStreamWriter(int fd, char* buffer, std::size_t capacity)
    : fd_(fd), buffer_(buffer), capacity_(capacity) {}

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

void TWorkbookStreamWriter::End() { PutU8('.'); }

void TWorkbookStreamWriter::Raw(const void* bytes, std::size_t size) { Put(bytes, size); }

void TWorkbookStreamWriter::Put(const void* bytes, std::size_t size) {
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

bool TWorkbookStreamWriter::Flush() {
    std::size_t done = 0;
    while (done < used_ && !failed_) {
        const ssize_t written = write(fd_, buffer_ + done, used_ - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            failed_ = true;
        }
    }
    used_ = 0;
    return !failed_;
}

namespace {

// ---- The in-memory workbook ------------------------------------------------

// Columns are at most 256, so row * 256 + column orders cells row by row.
std::uint32_t CellKey(std::uint32_t row, std::uint32_t column) { return row * 256 + column; }

const std::uint32_t NumberCell = UINT32_MAX;

struct TStoredCell {
    std::uint32_t key;
    // NumberCell, or the cell's text in the workbook's texts.
    std::uint32_t text;
    double number;
};

struct TTextSpan {
    std::uint32_t offset;
    std::uint32_t length;
};

// The texts of a workbook's cells, each kept once.
struct TTextTable {
    std::string bytes;
    std::vector<TTextSpan> spans;
};

struct TSheetData {
    std::string name;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    // In the order of their keys.
    std::vector<TStoredCell> cells;
};

class TMemoryWorksheet : public TWorksheet {
public:
    TMemoryWorksheet(const TSheetData* sheet, const TTextTable& texts) : sheet_(sheet), texts_(texts) {}

    int RowCount() const override { return sheet_ != nullptr ? static_cast<int>(sheet_->rows) : 0; }
    int ColumnCount() const override { return sheet_ != nullptr ? static_cast<int>(sheet_->columns) : 0; }

    TCell Cell(int row, int column) const override {
        if (sheet_ == nullptr || row < 0 || column < 0 || static_cast<std::uint32_t>(row) >= sheet_->rows ||
            static_cast<std::uint32_t>(column) >= sheet_->columns)
            return TCell();
        const std::uint32_t key = CellKey(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column));
        const auto found = std::lower_bound(sheet_->cells.begin(), sheet_->cells.end(), key,
                                            [](const TStoredCell& cell, std::uint32_t k) { return cell.key < k; });
        if (found == sheet_->cells.end() || found->key != key) return TCell();
        if (found->text == NumberCell) return TCell::FromNumber(found->number);
        const TTextSpan span = texts_.spans[found->text];
        return TCell::FromText(std::string(texts_.bytes.data() + span.offset, span.length));
    }

private:
    const TSheetData* sheet_;
    const TTextTable& texts_;
};

class TMemoryWorkbook : public TWorkbook {
public:
    int SheetCount() const override { return static_cast<int>(sheets_.size()); }

    std::string SheetName(int index) const override { return ValidIndex(index) ? sheets_[index].name : std::string(); }

    std::unique_ptr<TWorksheet> OpenSheet(int index) override {
        return std::make_unique<TMemoryWorksheet>(ValidIndex(index) ? &sheets_[index] : nullptr, texts_);
    }

    std::vector<TSheetData>& Sheets() { return sheets_; }
    TTextTable& Texts() { return texts_; }

private:
    bool ValidIndex(int index) const { return index >= 0 && static_cast<std::size_t>(index) < sheets_.size(); }

    std::vector<TSheetData> sheets_;
    TTextTable texts_;
};

// ---- Reading the stream ----------------------------------------------------

enum class TStreamFault { EndedEarly, TimedOut, Malformed, TooLarge, ReadFailed };

struct TStreamError {
    TStreamFault fault;
    std::string detail;
};

[[noreturn]] void Malformed(std::string detail) { throw TStreamError{TStreamFault::Malformed, std::move(detail)}; }

// Reads the pipe through a buffer, waiting no later than the deadline and
// taking no more than the limit of bytes.
class TStreamReader {
public:
    TStreamReader(int fd, std::chrono::steady_clock::time_point deadline, std::size_t limit)
        : fd_(fd), deadline_(deadline), limit_(limit), buffer_(std::size_t{1} << 16) {}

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
            text.append(buffer_.data() + begin_, part);
            begin_ += part;
            size -= part;
        }
    }
    // Whether the child closed the pipe without writing anything more.
    bool AtEnd() { return begin_ == end_ && !Fill(); }

private:
    void Take(void* to, std::size_t size) {
        while (end_ - begin_ < size)
            if (!Fill()) throw TStreamError{TStreamFault::EndedEarly, {}};
        std::memcpy(to, buffer_.data() + begin_, size);
        begin_ += size;
    }

    // Reads more of the pipe; false at its end.
    bool Fill() {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw TStreamError{TStreamFault::TimedOut, {}};
            pollfd readable{fd_, POLLIN, 0};
            const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (ready < 0 && errno != EINTR) throw TStreamError{TStreamFault::ReadFailed, std::strerror(errno)};
            if (ready <= 0) continue;
            const ssize_t got = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                throw TStreamError{TStreamFault::ReadFailed, std::strerror(errno)};
            }
            if (got == 0) return false;
            total_ += static_cast<std::size_t>(got);
            if (total_ > limit_) throw TStreamError{TStreamFault::TooLarge, {}};
            end_ += static_cast<std::size_t>(got);
            return true;
        }
    }

    int fd_;
    std::chrono::steady_clock::time_point deadline_;
    std::size_t limit_;
    std::size_t total_ = 0;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// What a complete stream says: the workbook, or the reason it cannot be read.
struct TStreamResult {
    std::unique_ptr<TMemoryWorkbook> workbook;
    std::string reason;
};

// Reads the records of one sheet up to the next sheet or the end; the tag
// that ends it.
std::uint8_t ReadSheet(TStreamReader& in, TSheetData& sheet, TTextTable& texts) {
    bool in_row = false;
    std::uint32_t row = 0;
    int last_column = -1;
    for (;;) {
        const std::uint8_t tag = in.U8();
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
                cell.text = static_cast<std::uint32_t>(texts.spans.size());
                texts.spans.push_back({static_cast<std::uint32_t>(texts.bytes.size()), length});
                in.AppendTo(texts.bytes, length);
            } else {
                cell.text = in.U32();
                if (cell.text >= texts.spans.size()) Malformed("a cell with a text not sent");
            }
            sheet.cells.push_back(cell);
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

TStreamResult ReadStream(TStreamReader& in) {
    TStreamResult result;
    const std::uint8_t first = in.U8();
    if (first == 'E') {
        result.reason = ReadReason(in);
        return result;
    }
    if (first != 'W') Malformed("no workbook at the start");
    const std::uint32_t sheet_count = in.U32();
    if (sheet_count > MaxStreamSheets) Malformed("too many sheets");
    auto workbook = std::make_unique<TMemoryWorkbook>();
    std::vector<TSheetData>& sheets = workbook->Sheets();
    // A sheet's cells are counted in advance, up to a budget for the whole
    // workbook, so that its list of cells does not grow by copies: each page
    // this process writes while the child lives costs a copy.
    std::size_t reserve_budget = std::size_t{1} << 20;
    std::uint8_t tag = in.U8();
    while (tag == 'S') {
        if (sheets.size() == sheet_count) Malformed("more sheets than announced");
        TSheetData& sheet = sheets.emplace_back();
        const std::uint32_t name_length = in.U32();
        if (name_length > MaxStreamNameBytes) Malformed("a sheet name too long");
        in.AppendTo(sheet.name, name_length);
        sheet.rows = in.U32();
        sheet.columns = in.U32();
        if (sheet.rows > MaxStreamRows || sheet.columns > MaxStreamColumns) Malformed("a sheet too large");
        const std::size_t reserved = std::min<std::size_t>(std::size_t{sheet.rows} * sheet.columns, reserve_budget);
        sheet.cells.reserve(reserved);
        reserve_budget -= reserved;
        tag = ReadSheet(in, sheet, workbook->Texts());
    }
    if (tag == 'E') {
        result.reason = ReadReason(in);
        return result;
    }
    if (tag == 'N' || tag == 'T' || tag == 'X' || tag == 'R') Malformed("a cell before any sheet");
    if (tag != '.') Malformed("an unknown record");
    if (sheets.size() != sheet_count) Malformed("fewer sheets than announced");
    result.workbook = std::move(workbook);
    return result;
}

// ---- The child -------------------------------------------------------------

// Exit status of a child that could not write its stream or whose walk threw.
const int ChildFailed = 125;

[[noreturn]] void RunChild(int read_fd, int write_fd, const std::function<int(TWorkbookStreamWriter&)>& walk,
                           char* buffer, std::size_t capacity) {
    close(read_fd);
    // A fault in the child is the file's: let it end the child at once,
    // without the crash handlers that the program may have set for itself.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(signal_number, &default_action, nullptr);
    int status = ChildFailed;
    try {
        TWorkbookStreamWriter writer(write_fd, buffer, capacity);
        status = walk(writer);
        if (!writer.Flush()) status = ChildFailed;
    } catch (...) {
        status = ChildFailed;
    }
    _exit(status);
}

// A child and the read end of its pipe. Unless Wait reaped it, the child is
// killed and reaped when this ends, so that none is left behind.
class TChild {
public:
    TChild() = default;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() {
        if (fd >= 0) close(fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // The child's wait status once it has ended; nullopt when another part
    // of the program reaped it first (SIGCHLD ignored). A child still
    // running at the deadline is killed: `timed_out` is set then.
    std::optional<int> Wait(std::chrono::steady_clock::time_point deadline, bool& timed_out) {
        timed_out = false;
        long pause_ns = 20'000;
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return status;
            }
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) {
                pid = -1;
                return std::nullopt;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                kill(pid, SIGKILL);
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                pid = -1;
                return status;
            }
            const timespec pause{0, pause_ns};
            nanosleep(&pause, nullptr);
            pause_ns = std::min(pause_ns * 2, 1'000'000L);
        }
    }

    pid_t pid = -1;
    int fd = -1;
};

// Pipes are made and forked one at a time, so that a child of this code
// never holds the write end of another child's pipe.
std::mutex& ForkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string LimitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// The reason for a child that did not end well; "" when it left with 0.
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

}  // namespace

std::unique_ptr<TWorkbook> ReadWorkbookInChild(const std::function<int(TWorkbookStreamWriter&)>& walk,
                                               const TWorkbookChildLimits& limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    const std::size_t child_buffer_size = std::size_t{1} << 16;
    const std::unique_ptr<char[]> child_buffer(new char[child_buffer_size]);
    TChild child;
    {
        std::lock_guard<std::mutex> lock(ForkMutex());
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw TWorkbookError(std::string("cannot start the workbook reader: ") + std::strerror(errno));
        // The child leaves with _exit and flushes nothing; what the stdio
        // buffers hold is written once, by this process.
        std::fflush(nullptr);
        // A pipe that holds the stream of a plate's workbook lets the child
        // write it without waiting for this process to read.
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        const pid_t pid = fork();
        if (pid == 0) RunChild(fds[0], fds[1], walk, child_buffer.get(), child_buffer_size);
        const int fork_error = errno;
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            throw TWorkbookError(std::string("cannot start the workbook reader: ") + std::strerror(fork_error));
        }
        child.pid = pid;
        child.fd = fds[0];
    }

    TStreamReader in(child.fd, deadline, limits.stream_bytes);
    TStreamResult result;
    std::optional<TStreamError> fault;
    try {
        result = ReadStream(in);
        if (!in.AtEnd()) Malformed("data after the end");
    } catch (const TStreamError& error) {
        fault = error;
    }
    const std::string timed_out_reason = "the workbook reader took longer than " + LimitText(limits.time) + " on the file";
    if (fault && fault->fault != TStreamFault::EndedEarly) {
        // The child is killed and reaped as `child` ends.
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
    bool timed_out = false;
    const std::optional<int> status = child.Wait(deadline, timed_out);
    if (timed_out) throw TWorkbookError(timed_out_reason);
    const std::string end_reason = EndReason(status);
    if (!end_reason.empty()) throw TWorkbookError(end_reason);
    if (fault) throw TWorkbookError("the workbook reader's data ended early");
    if (!result.workbook) throw TWorkbookError(result.reason);
    return std::move(result.workbook);
}
