#pragma once
// Reading workbooks in a worker process. The worker, forked on first use,
// waits for requests on a socket; for each it walks a workbook and writes
// what it finds to a pipe as a small binary stream, then waits for the next
// request. The parent builds an in-memory workbook from that stream and
// checks every count and length it reads. A library that crashes, or runs
// away, on a damaged file takes only the worker with it; the next request
// starts a fresh one.
//
// A request: u32 length, then that many bytes (a path, say).
//
// A reply comes in frames: u32 length, then that many bytes of the stream;
// a frame of length 0 ends the reply and is followed by u8 0 when the worker
// waits for the next request, 1 when it leaves. A length with its top bit
// set (SharedFrame) is a frame whose bytes lie in the memory that the
// program shares with the worker, after those of the reply's shared frames
// before it (the first at its start): the program copies them out before it
// reads them, so that the worker cannot change what it has checked.
//
// The stream, in the byte order of the machine (both ends are the same
// program):
//   'E' u8 length, reason           the workbook cannot be read; at the
//                                   start or in place of the next sheet
//   'W' u32 sheet count             then that many sheets, then '.'
//   'S' u32 name length, name, u32 rows, u32 columns
//   'R' u32 row                     a row of the last sheet; its cells follow
//   'N' u8 column, f64              a number cell
//   'T' u8 column, u32 length, text a text cell; the text is the next one
//                                   of the workbook's texts (from 0)
//   'X' u8 column, u32 text         a text cell with an earlier text again
//   'U' u32 count, u32 size, count x (u32 offset, u32 length), size bytes
//                                   the next `count` of the workbook's
//                                   texts, each a span of the bytes after
//                                   the spans
//   'C' u32 count, count x (u32 place, u32 text, f64 number)
//                                   cells of the last sheet after its
//                                   earlier ones: place row * 256 + column,
//                                   text the number of the cell's text or
//                                   0xFFFFFFFF for a number cell
//   'L' u32 length, text            a message for the program's log (a
//                                   library's warning), between any two
//                                   records
//   '.'                             the end of the workbook
// Rows come in increasing order, the cells of a row in increasing columns;
// rows without cells and empty cells are left out. Runs of texts and cells
// ('U', 'C') go over as they lie in memory: copied once into the shared
// memory and once out of it, or through the pipe when they do not fit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "core/readers/memory_workbook.h"
#include "core/readers/workbook.h"

// The top bit of a frame's length: its bytes lie in the shared memory.
inline constexpr std::uint32_t SharedFrame = std::uint32_t{1} << 31;

// Writes the stream to a file descriptor through a buffer that it is given,
// in frames, with write(2) and writev(2) alone: it allocates nothing, so a
// forked child may use it. Runs of many bytes go to the shared memory when
// it is given and has room for them. After a failed write every further
// call does nothing.
class TWorkbookStreamWriter {
public:
    // `capacity` is more than 4: each frame takes the buffer's first 4 bytes
    // for its length.
    TWorkbookStreamWriter(int fd, char* buffer, std::size_t capacity, char* shared = nullptr,
                          std::size_t shared_capacity = 0);
    TWorkbookStreamWriter(const TWorkbookStreamWriter&) = delete;
    TWorkbookStreamWriter& operator=(const TWorkbookStreamWriter&) = delete;

    // The workbook cannot be read, for `reason` (its first 255 bytes).
    void OpenFailed(const char* reason);
    void Workbook(std::uint32_t sheet_count);
    void Sheet(const char* name, std::uint32_t rows, std::uint32_t columns);
    void Row(std::uint32_t row);
    void Number(std::uint8_t column, double number);
    // Sends the text; the number of texts sent before is its number.
    std::uint32_t Text(std::uint8_t column, const char* text);
    void TextAgain(std::uint8_t column, std::uint32_t text);
    // All of `texts` as the next texts, and cells that refer to them.
    void Texts(const TTextTable& texts);
    void Cells(const TStoredCell* cells, std::size_t count);
    // A message for the log (its first MaxStreamMessageBytes bytes).
    void Message(const char* text);
    void End();
    // Bytes as they are, for streams that break the form on purpose; and a
    // frame length as it is, after the frame that the buffer holds.
    void Raw(const void* bytes, std::size_t size);
    void RawFrameLength(std::uint32_t length);
    // Writes what the buffer holds as a frame; false when a write failed.
    bool Flush();
    // Flushes and ends the reply; `leaving` tells the parent that the worker
    // leaves after it. False when a write failed.
    bool EndReply(bool leaving);
    bool Failed() const { return failed_; }

private:
    void Put(const void* bytes, std::size_t size);
    // Puts bytes that may be many: past a part of the buffer they go to the
    // pipe from where they lie, in frames of their own.
    void PutBulk(const void* bytes, std::size_t size);
    bool WriteAll(const char* bytes, std::size_t size);
    void PutU8(std::uint8_t value) { Put(&value, 1); }
    void PutU16(std::uint16_t value) { Put(&value, sizeof value); }
    void PutU32(std::uint32_t value) { Put(&value, sizeof value); }

    int fd_;
    char* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    char* shared_;
    std::size_t shared_capacity_;
    std::size_t shared_used_ = 0;
    std::uint32_t texts_ = 0;
    bool failed_ = false;
};

// The limits of one request.
struct TWorkbookChildLimits {
    // How long the worker may take, from the request to the end of its
    // reply; then it is killed.
    std::chrono::milliseconds time{60000};
    // The most stream bytes that the parent accepts. The workbook it builds
    // takes about three bytes at most for each byte of the stream (twice
    // that for a moment while a sheet's list of cells grows).
    std::size_t stream_bytes = std::size_t{128} << 20;
};

// What the parent accepts besides: at most 65535 sheets of at most 65536
// rows and 256 columns, sheet names of at most 4096 bytes, cell texts of at
// most 1 MiB and log messages of at most 4096 bytes.
inline constexpr std::uint32_t MaxStreamSheets = 65535;
inline constexpr std::uint32_t MaxStreamRows = 65536;
inline constexpr std::uint32_t MaxStreamColumns = 256;
inline constexpr std::uint32_t MaxStreamNameBytes = 4096;
inline constexpr std::uint32_t MaxStreamTextBytes = std::uint32_t{1} << 20;
inline constexpr std::uint32_t MaxStreamMessageBytes = 4096;

// When a worker leaves by itself, after its reply: after `max_requests`
// requests, or when a workbook left its heap more than `max_heap_growth`
// bytes larger than it was before the first request.
struct TWorkbookWorkerOptions {
    unsigned max_requests = 1000;
    std::size_t max_heap_growth = std::size_t{64} << 20;
};

// A worker process that serves requests with `handler`, started when the
// first request comes and again after it ended. The handler runs in the
// worker for each request (the request's bytes end with a NUL) and writes
// the reply's stream; the worker waits for the next request when it returns
// 0, and leaves with _exit(its result) otherwise, with 125 when the pipe
// could not be written or the handler threw. Nothing else of the process
// runs in the worker: no atexit handler, no stdio flush, no other thread,
// no file descriptor but its two. It ends when this object ends, and when
// the process that started it ends (its request socket closes; it is also
// killed when the thread that started it ends).
//
// Reads are serialised across all workers of the process.
class TWorkbookWorker {
public:
    using Handler = std::function<int(const char* request, TWorkbookStreamWriter&)>;

    explicit TWorkbookWorker(Handler handler, TWorkbookWorkerOptions options = {});
    TWorkbookWorker(const TWorkbookWorker&) = delete;
    TWorkbookWorker& operator=(const TWorkbookWorker&) = delete;
    // Kills and reaps the worker.
    ~TWorkbookWorker();

    // Sends the request and builds the workbook from the reply.
    //
    // TWorkbookError when the worker sent 'E' (its reason; the worker stays),
    // and, with the worker killed and reaped, when it crashed, was killed,
    // left with a status, took longer than the limit, or sent a stream that
    // ends early, breaks the form or the limits above. The worker's messages
    // ('L') go to the program's log (TXLog), also when the read fails.
    std::unique_ptr<TWorkbook> Read(const std::string& request, const TWorkbookChildLimits& limits = {});

    // For tests: the running worker's process id, -1 when none runs; how
    // many workers were started.
    pid_t WorkerPid() const;
    unsigned Starts() const;

private:
    void Start();
    void Stop();
    void Forget();
    bool SendRequest(const std::string& request);
    std::optional<int> WaitForEnd(std::chrono::steady_clock::time_point deadline, bool& timed_out);

    Handler handler_;
    TWorkbookWorkerOptions options_;
    // The worker's stream buffer and request buffer, made before it is
    // forked.
    std::unique_ptr<char[]> reply_buffer_;
    std::unique_ptr<char[]> request_buffer_;
    // The parent's buffers for the reply, kept from one read to the next.
    std::unique_ptr<char[]> pipe_buffer_;
    std::unique_ptr<char[]> stream_buffer_;
    // The memory shared with every worker (SharedFrame), mapped once; null
    // when it could not be.
    char* shared_ = nullptr;
    pid_t pid_ = -1;
    // The process that started the worker: a forked copy of this object in
    // another process leaves the worker alone.
    pid_t owner_ = -1;
    int request_fd_ = -1;
    int reply_fd_ = -1;
    unsigned starts_ = 0;
};

// The process id of the worker that OpenXlsWorkbook uses, -1 when none runs;
// for tests.
pid_t XlsWorkbookWorkerPid();
