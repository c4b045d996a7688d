#pragma once
// Reading a workbook in a child process. The child walks the workbook and
// writes what it finds to a pipe as a small binary stream; the parent builds
// an in-memory workbook from that stream and checks every count and length
// it reads. A library that crashes, or runs away, on a damaged file takes
// only the child with it.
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
//   '.'                             the end of the workbook
// Rows come in increasing order, the cells of a row in increasing columns;
// rows without cells and empty cells are left out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/readers/workbook.h"

// Writes the stream to a file descriptor through a buffer that it is given,
// with write(2) alone: it allocates nothing, so a forked child may use it.
// After a failed write every further call does nothing.
class TWorkbookStreamWriter {
public:
    TWorkbookStreamWriter(int fd, char* buffer, std::size_t capacity);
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
    void End();
    // Bytes as they are, for streams that break the form on purpose.
    void Raw(const void* bytes, std::size_t size);
    // Writes what the buffer holds; false when a write failed.
    bool Flush();
    bool Failed() const { return failed_; }

private:
    void Put(const void* bytes, std::size_t size);
    void PutU8(std::uint8_t value) { Put(&value, 1); }
    void PutU16(std::uint16_t value) { Put(&value, sizeof value); }
    void PutU32(std::uint32_t value) { Put(&value, sizeof value); }

    int fd_;
    char* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::uint32_t texts_ = 0;
    bool failed_ = false;
};

struct TWorkbookChildLimits {
    // How long the child may take, from its start to its end; then it is
    // killed.
    std::chrono::milliseconds time{60000};
    // The most stream bytes that the parent accepts. The workbook it builds
    // takes about three bytes at most for each byte of the stream (twice
    // that for a moment while a sheet's list of cells grows).
    std::size_t stream_bytes = std::size_t{128} << 20;
};

// What the parent accepts besides: at most 65535 sheets of at most 65536
// rows and 256 columns, sheet names of at most 4096 bytes and cell texts of
// at most 1 MiB.
inline constexpr std::uint32_t MaxStreamSheets = 65535;
inline constexpr std::uint32_t MaxStreamRows = 65536;
inline constexpr std::uint32_t MaxStreamColumns = 256;
inline constexpr std::uint32_t MaxStreamNameBytes = 4096;
inline constexpr std::uint32_t MaxStreamTextBytes = std::uint32_t{1} << 20;

// Runs `walk` in a forked child process with a writer on a pipe, and builds
// the workbook from what the child writes. The child leaves with
// _exit(walk's result); with 125 when the pipe could not be written or walk
// threw. Nothing else of the process runs in the child: no atexit handler,
// no stdio flush, no other thread.
//
// TWorkbookError when the child sent 'E' (its reason), crashed, was killed,
// left with another status than 0, took longer than the limit, or sent a
// stream that ends early, breaks the form or the limits above.
std::unique_ptr<TWorkbook> ReadWorkbookInChild(const std::function<int(TWorkbookStreamWriter&)>& walk,
                                               const TWorkbookChildLimits& limits = {});
