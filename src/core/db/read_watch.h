#pragma once
// How far a long statement has got, for statements that SQLite runs as one
// step without calling its progress handler (an integrity check, emptying a
// whole table): told by the bytes their session has read from its database
// file. Only sessions opened through the watching file layer are seen
// (CreateWatchedSession, db_session.h); every other session reads as before.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The name under which the watching file layer (an SQLite VFS that passes
// everything on to the default one) is registered; it is registered on the
// first call.
const char* WatchingVfsName();

// While the object lives, each time the watched sessions of this thread have
// moved another `interval` bytes (read or written, their journals and
// temporary files included), or at their first file call 100 ms after the
// last report (a slow disk, pages read one at a time), `report` is called
// with the bytes they have
// read from their main database files since the object was made, and the
// bytes by which those files were shortened. `report` runs inside SQLite's
// file calls: it must not use those sessions, and what it throws is
// dropped. Watches nest: the innermost one counts. While a watch lives, the
// files its sessions write are also synced every 32 MiB written, so that
// the sync of a commit (a journal of gigabytes) does not keep the thread
// from reporting for long, and a database file that gets shorter by
// gigabytes is shortened 128 MiB at a time, with a report after each.
class TFileReadWatch {
public:
    using TReport = std::function<void(std::uint64_t read, std::uint64_t shortened)>;
    TFileReadWatch(std::uint64_t interval, TReport report);
    ~TFileReadWatch();
    TFileReadWatch(const TFileReadWatch&) = delete;
    TFileReadWatch& operator=(const TFileReadWatch&) = delete;

    // Bytes read from main database files so far.
    std::uint64_t BytesRead() const { return read_; }
    // Bytes by which main database files were shortened so far.
    std::uint64_t BytesShortened() const { return shortened_; }
    // Bytes written to any file so far (journals and temporary files
    // included).
    std::uint64_t BytesWritten() const { return written_; }
    // The errno of the last read of a file that the system failed while the
    // watch lived (0: none), and the name of that file as SQLite opened it.
    // SQLite reports such a read as a damaged file and keeps no errno of a
    // file it has closed (a database it attached for a statement).
    int FailedReadError() const { return failed_read_error_; }
    const std::string& FailedReadFile() const { return failed_read_file_; }

    // Called by the file layer: bytes moved; bytes written (moved too); a
    // main database file shortened by `bytes` (reported at once); a report
    // between the parts of a long file call.
    void Count(std::uint64_t bytes, bool main_database_read);
    void CountWritten(std::uint64_t bytes);
    void Shortened(std::uint64_t bytes);
    void Report();
    void ReadFailed(int error, const char* file);

    // While `*halt` is true (set from any thread), every read of a main
    // database file by the watched sessions of this thread fails at once
    // (SQLITE_IOERR_READ) without reaching the disk: a statement that SQLite
    // runs as one step without looking at an interruption (emptying a whole
    // table reads every page of it) ends at its next read. Its journal is
    // still read, so that SQLite can roll the transaction back. Null: reads
    // pass as before.
    void HaltReadsWhen(const std::atomic<bool>* halt) { halt_ = halt; }
    bool Halted() const { return halt_ != nullptr && halt_->load(); }

private:
    const std::atomic<bool>* halt_ = nullptr;
    std::uint64_t interval_;
    TReport report_;
    std::uint64_t read_ = 0;
    std::uint64_t shortened_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t moved_since_report_ = 0;
    int failed_read_error_ = 0;
    std::string failed_read_file_;
    std::chrono::steady_clock::time_point last_report_;
    TFileReadWatch* outer_;
};
