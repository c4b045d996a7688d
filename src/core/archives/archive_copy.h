#pragma once
// The archive's copy of the database, with the hashes of what it wrote, and
// the read-back of the archive from the disk against them.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/archives/archive_files.h"
#include "core/archives/archive_progress.h"

namespace soci {
class session;
}

namespace archive {

// SQLite's quick check of every page of `file`, open in `session` (made by
// CreateWatchedSession); "ok" when it is whole, else the first fault found.
// The file is read from the disk once, in order, into the cache, before the
// check; the bar follows the reads. Throws TTerminationRequested, at the
// next part read or by interrupting the check, once the program is asked to
// end.
std::string QuickCheck(soci::session& session, const fs::path& file, TArchiveProgress& report);

// Whether what the disk gives back under the archive's name, `path`, is
// what was written: the copy and its stamp (once, with `date`), whose pages'
// hashes are `written`, holding `runs` runs; `why` says what is wrong
// otherwise. A table other than the runs' that is damaged in the archive is
// damaged in the database it was copied from: `database_damaged` says so.
// It is read past the memory's cache; `unread` says that it was not read
// because that could not be known, `read_failed` that a read of it failed
// (which says nothing of the database). SQLite's look at the file, after
// every byte of it read back as written, is asked again when it finds it
// wrong: `database_damaged` only when both answers found damage with every
// read passing.
bool ArchiveReadsBack(const std::wstring& path, const TPageHashes& written, long long runs, long long date,
                      TArchiveProgress& report, std::wstring& why, bool& database_damaged, bool& unread,
                      bool& read_failed);

// The database file's change counter (the four bytes at 24 of its header,
// which every commit changes), read through the session's own file; the
// session must hold a lock on it. Nothing when it cannot be read, with the
// errno of the failed read in `failure` where given (EIO when not known).
std::optional<std::uint32_t> ChangeCounter(soci::session& session, int* failure = nullptr);

// Copies the database into the new file `files.partial` (never through a
// link or over a file of that name): compacted, or the file as it is, read
// through `database_fd` (read from its start, left open). The caller holds
// the database's write lock, so that what is copied is one state of it.
bool CopyDatabase(const TArchiveFiles& files, const TDatabaseShape& shape,
                  const std::optional<std::uint64_t>& free_room, int database_fd, TArchiveProgress& report,
                  TArchiveState& state, std::wstring& why);

// While the object lives, a statement of `session` that runs once the
// program has been asked to end (TerminationRequested) is interrupted
// (sqlite3_interrupt, looked at every 20 ms on a thread of the object's
// own): a compaction stops there and is rolled back, as a kill would leave
// it.
class TInterruptOnTermination {
public:
    explicit TInterruptOnTermination(soci::session& session);
    ~TInterruptOnTermination();
    TInterruptOnTermination(const TInterruptOnTermination&) = delete;
    TInterruptOnTermination& operator=(const TInterruptOnTermination&) = delete;

private:
    void* handle_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace archive
