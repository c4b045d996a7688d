#include "core/archives/archive_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <soci/soci.h>
#include <sqlite3.h>

#include "core/archives/archive_disk_read.h"
#include "core/archives/archive_hashes.h"
#include "core/archives/archive_journal.h"
#include "core/archives/archive_reasons.h"
#include "core/archives/archive_room.h"
#include "core/archives/archives.h"
#include "core/base/app_folder.h"
#include "core/base/xlog.h"
#include "core/db/database_files.h"
#include "core/db/db_journal.h"
#include "core/db/db_session.h"
#include "core/db/read_watch.h"
#include "core/platform/files.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"
#include "core/scripts/database_utils.h"

using namespace database_files;

namespace archive {
namespace {

// The disk as the archive's copy sees it: what it is sent takes time to
// reach the disk. The parts are sent, and then waited for, in the order
// given, each on a thread of the disk's own: a busy disk may hold a send
// (or a wait) for seconds, and the copy goes on meanwhile, reporting what it
// copies and each part as it reaches the disk. With
// ArchiveDiskBytesPerSecond set (tests and benchmarks), each part sent
// reaches it only after the disk, taking in that many bytes a second, has
// taken in everything sent before: waiting for a part waits for that too.
class TCopyDisk {
public:
    explicit TCopyDisk(int fd) : fd_(fd), rate_(ArchiveDiskBytesPerSecond)
    {
        sender_ = std::thread([this] { SendParts(); });
        try {
            waiter_ = std::thread([this] { WaitParts(); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~TCopyDisk() { Stop(); }
    TCopyDisk(const TCopyDisk&) = delete;
    TCopyDisk& operator=(const TCopyDisk&) = delete;

    // Hands the `size` bytes at `offset` to the disk, to be sent at once.
    void Send(std::uint64_t offset, std::uint64_t size)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            unsent_.push_back({offset, size, {}});
        }
        changed_.notify_all();
    }
    // The end of the oldest part handed over that is on the disk and not yet
    // taken, waiting up to `most` for one; nothing when none is there by
    // then, or the disk failed (Failure says so).
    std::optional<std::uint64_t> Arrival(std::chrono::milliseconds most)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, most, [&] { return failure_ != 0 || !arrived_.empty(); });
        if (failure_ != 0 || arrived_.empty())
            return std::nullopt;
        const std::uint64_t end = arrived_.front();
        arrived_.pop_front();
        return end;
    }
    // The errno of the first send or wait that failed (other than on a file
    // system that cannot be told to), or 0.
    int Failure()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }
    // Sends and waits for nothing more; returns once the disk's threads have
    // ended (a send or wait the disk holds up is let finish first), so that
    // the file may be synced and closed.
    void Stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (sender_.joinable())
            sender_.join();
        if (waiter_.joinable())
            waiter_.join();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct TPart {
        std::uint64_t offset;
        std::uint64_t size;
        Clock::time_point arrival;  // on the slow disk
    };

    static bool Tolerated(int result)
    {
        return result == 0 || errno == ENOSYS || errno == EINVAL || errno == ESPIPE;
    }

    // Takes the oldest part of `parts` once there is one; false when the
    // disk stops or failed first.
    bool Take(std::deque<TPart>& parts, TPart& part)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || failure_ != 0 || !parts.empty(); });
        if (stop_ || failure_ != 0)
            return false;
        part = parts.front();
        parts.pop_front();
        return true;
    }
    // Records the failure `error` (the first only) unless `ok`; else passes
    // the part on (`pass`, under the lock).
    template <typename F>
    void Done(bool ok, int error, F pass)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (ok)
                pass();
            else if (failure_ == 0)
                failure_ = error != 0 ? error : EIO;
        }
        changed_.notify_all();
    }

    void SendParts()
    {
        TPart part{};
        while (Take(unsent_, part)) {
            if (rate_ > 0) {
                busy_until_ = std::max(busy_until_, Clock::now()) +
                              std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(part.size) / rate_));
                part.arrival = busy_until_;
            }
            const int refused = ArchiveBeforeDiskSend != nullptr ? ArchiveBeforeDiskSend(part.offset) : 0;
            if (refused != 0) {
                Done(false, refused, [] {});
                return;
            }
            const bool sent = Tolerated(::sync_file_range(fd_, static_cast<off_t>(part.offset),
                                                          static_cast<off_t>(part.size), SYNC_FILE_RANGE_WRITE));
            Done(sent, errno, [&] { sent_.push_back(part); });
        }
    }
    void WaitParts()
    {
        TPart part{};
        while (Take(sent_, part)) {
            if (rate_ > 0) {
                std::unique_lock<std::mutex> lock(mutex_);
                if (changed_.wait_until(lock, part.arrival, [&] { return stop_; }))
                    return;
            }
            const bool on_disk = Tolerated(::sync_file_range(
                fd_, static_cast<off_t>(part.offset), static_cast<off_t>(part.size),
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
            Done(on_disk, errno, [&] { arrived_.push_back(part.offset + part.size); });
        }
    }

    int fd_;
    double rate_;
    Clock::time_point busy_until_{};  // the sender's alone
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    int failure_ = 0;
    std::deque<TPart> unsent_;
    std::deque<TPart> sent_;
    std::deque<std::uint64_t> arrived_;
    std::thread sender_;
    std::thread waiter_;
};

// Reads `size` bytes at `offset` of `fd` whole; false (errno set) when a read
// fails or the file ends first (EIO).
bool ReadWhole(int fd, char* data, std::uint64_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        data += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// Syncs the file `fd` on a thread of its own, calling `tick` with the
// seconds since it began at least every 100 ms until it is done, so that
// the windows repaint and the bar moves while the disk takes its time. The
// errno of a failed sync, or 0.
// ArchiveBeforeDiskSend sees the sync as a send at the file's end, `end`.
int SyncReporting(int fd, std::uint64_t end, const std::function<void(double)>& tick)
{
    const auto start = std::chrono::steady_clock::now();
    const auto sync = [fd, end] {
        if (ArchiveBeforeDiskSend != nullptr)
            if (const int refused = ArchiveBeforeDiskSend(end); refused != 0)
                return refused;
        return ::fsync(fd) == 0 ? 0 : errno;
    };
    std::future<int> syncing;
    try {
        syncing = std::async(std::launch::async, sync);
    } catch (const std::system_error&) {
        return sync();
    }
    while (syncing.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        tick(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return syncing.get();
}

// Copies the file open as `in` (read from its start; it stays open) to the
// new file `to` (made here, never through a link or over an existing file,
// with the permissions of `in`), a part at a time, and syncs it;
// `report(done, total)` after every part copied and every part on the disk,
// with `done` counting both against twice the file's size and a fiftieth
// of it for the final sync, which reports while it runs. Each copied part is sent to the disk at once (on the disk's
// threads); the copy runs at most a window ahead of what is on the disk, and
// every part is on the disk before the final sync. While it waits for the
// disk it reports at least every quarter of a second, so that the windows
// repaint whatever the disk holds up.
// `hashes` gets the hashes of what must be written, page by page, from the
// bytes of `in` as the copy read them (a copy inside the kernel reads
// none: the part's range of `in` is read again, from the cache), never
// from the copy: the archive is read back against the database. `created`
// says whether the file `to` was made (and is this call's); `in_unread`
// that `error` is a read of `in` that failed, `unsynced` that it is the
// final sync of `to`.
void CopyFileInParts(int in, const fs::path& to, const std::function<void(std::uint64_t, std::uint64_t)>& report,
                     TPageHashes& hashes, std::error_code& error, bool& created, bool& in_unread, bool& unsynced)
{
    error.clear();
    created = false;
    in_unread = false;
    unsynced = false;
    struct stat status {};
    if (::fstat(in, &status) != 0) {
        error = LastError();
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::make_error_code(std::errc::not_supported);
        return;
    }
    const int out =
        ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 07777);
    if (out < 0) {
        error = LastError();
        return;
    }
    created = true;
    // The archive keeps the database's permission bits where the file
    // system keeps any; one that refuses them gives the file its own.
    if (::fchmod(out, status.st_mode & 07777) != 0 && !PermissionsRefused(errno))
        error = LastError();

    const std::uint64_t total = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t part = ReportInterval(total);
    // The final sync has little left to write (every part is on the disk
    // by then), but the file system's own records and the disk's cache may
    // take it a second or two: a share of the step of its own, which the
    // bar creeps through while it runs.
    const std::uint64_t work = 2 * total + total / 50;
    constexpr std::uint64_t Window = 32ull * 1024 * 1024;
    std::optional<TCopyDisk> disk;
    try {
        disk.emplace(out);
    } catch (const std::system_error& failure) {
        // No thread to send the parts on: the copy fails as a write would.
        error = failure.code();
    }
    TStreamHasher hasher(hashes);
    std::vector<char> buffer;
    bool in_kernel = true;
    std::uint64_t copied = 0;
    std::uint64_t on_disk = 0;
    // Reports each part that has reached the disk; waits up to `most` for
    // the first, and reports all the same when none came.
    const auto take_arrivals = [&](std::chrono::milliseconds most) {
        bool any = false;
        while (const std::optional<std::uint64_t> end = disk->Arrival(any ? std::chrono::milliseconds(0) : most)) {
            any = true;
            on_disk = *end;
            report(copied + on_disk, work);
        }
        if (const int failure = disk->Failure(); failure != 0)
            error = std::error_code(failure, std::system_category());
        else if (!any && most.count() > 0)
            report(copied + on_disk, work);
    };
    constexpr std::chrono::milliseconds Beat(250);
    while (!error) {
        // A termination signal ends the copy as a failure does: nothing
        // leaves the database.
        if (TerminationRequested()) {
            error = std::make_error_code(std::errc::operation_canceled);
            break;
        }
        ssize_t moved = -1;
        if (in_kernel) {
            moved = ::copy_file_range(in, nullptr, out, nullptr, part, 0);
            if (moved < 0 && copied == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                // File systems that cannot copy inside the kernel.
                in_kernel = false;
                continue;
            }
            // What the kernel copied is hashed as the database holds it,
            // read again over the same range (from the cache the copy just
            // filled; the read transaction keeps it as it was copied): the
            // archive is read back against the database, so that a copy
            // the file system says it made, but made wrong, is found out.
            if (moved > 0) {
                if (ArchiveAfterKernelCopy != nullptr)
                    ArchiveAfterKernelCopy(out, copied, static_cast<std::uint64_t>(moved));
                buffer.resize(part);
                if (ReadWhole(in, buffer.data(), static_cast<std::uint64_t>(moved), copied)) {
                    hasher.Add(buffer.data(), static_cast<std::uint64_t>(moved));
                } else {
                    error = LastError();
                    in_unread = true;
                }
            }
        } else {
            buffer.resize(part);
            moved = ::read(in, buffer.data(), buffer.size());
            if (moved > 0) {
                for (ssize_t written = 0; written < moved;) {
                    const ssize_t n = ::write(out, buffer.data() + written, moved - written);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        error = n < 0 ? LastError() : std::make_error_code(std::errc::io_error);
                        break;
                    }
                    written += n;
                }
                if (!error)
                    hasher.Add(buffer.data(), static_cast<std::uint64_t>(moved));
            }
        }
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            error = LastError();
            // (A copy inside the kernel that fails may have failed either
            // file.)
            in_unread = !in_kernel;
            break;
        }
        if (moved == 0 || error)
            break;
        disk->Send(copied, static_cast<std::uint64_t>(moved));
        copied += static_cast<std::uint64_t>(moved);
        report(copied + on_disk, work);
        take_arrivals(std::chrono::milliseconds(0));
        while (!error && copied - on_disk > Window)
            take_arrivals(Beat);
    }
    while (!error && on_disk < copied)
        take_arrivals(Beat);
    // The disk's threads end before the file is synced and closed.
    disk.reset();
    if (!error)
        hasher.Finish();
    if (!error) {
        const std::uint64_t tail = work - 2 * total;
        const int failure = SyncReporting(out, total, [&](double seconds) {
            // Past half the tail after a second, three quarters after
            // three: moving however long the disk takes.
            report(2 * total + static_cast<std::uint64_t>(static_cast<double>(tail) * seconds / (seconds + 1.0)),
                   work);
        });
        if (failure != 0) {
            error = std::error_code(failure, std::generic_category());
            unsynced = true;
        } else
            report(work, work);
    }
    if (!error && ArchiveAfterSync != nullptr)
        ArchiveAfterSync(to.c_str());
    if (::close(out) != 0 && !error)
        error = LastError();
}

// Reads a file from the start into the disk cache, in parts, ahead of a
// statement that reads its pages in the order of its trees (the integrity
// check): on a cold disk such a statement waits for each page on its own,
// far slower than the disk reads in order. No more than half the memory is
// read; the file is closed when the object goes.
class TCacheWarmer {
public:
    TCacheWarmer(const fs::path& file, std::uint64_t part) : part_(std::max<std::uint64_t>(part, 4096))
    {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0)
            return;
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page = ::sysconf(_SC_PAGESIZE);
        const std::uint64_t memory = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * page : 0;
        end_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), memory / 2);
        ::posix_fadvise(fd_, 0, static_cast<off_t>(end_), POSIX_FADV_SEQUENTIAL);
    }
    ~TCacheWarmer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TCacheWarmer(const TCacheWarmer&) = delete;
    TCacheWarmer& operator=(const TCacheWarmer&) = delete;

    // Reads the next part; false once all is read (or a read fails: the
    // statement then meets the failure itself).
    bool ReadPart()
    {
        if (fd_ < 0 || done_ >= end_)
            return false;
        buffer_.resize(part_);
        const ssize_t got = ::pread(fd_, buffer_.data(), std::min<std::uint64_t>(part_, end_ - done_),
                                    static_cast<off_t>(done_));
        if (got < 0 && errno == EINTR)
            return true;
        if (got <= 0) {
            done_ = end_;
            return false;
        }
        done_ += static_cast<std::uint64_t>(got);
        return true;
    }
    // The bytes read so far, and in all.
    std::uint64_t Done() const { return std::min(done_, end_); }
    std::uint64_t Total() const { return end_; }

private:
    std::uint64_t part_;
    int fd_ = -1;
    std::uint64_t done_ = 0;
    std::uint64_t end_ = 0;
    std::vector<char> buffer_;
};
}  // namespace


// SQLite's quick check of every page of `file`, open in `session` (made by
// CreateWatchedSession); "ok" when it is whole, else the first fault found.
// It walks the pages in the order of the file's trees, then reads the
// tables' pages again row by row: the file is read into the disk cache
// ahead of it, so that a cold disk reads it in order instead of page by
// page, and the reads count against what the check takes (the file, and its
// tables, about three fifths of an archive, again: a little more is counted,
// so that the last percents are not spent at the bar's end). The file is
// read from the disk once: in order, into the cache, before the check.
std::string QuickCheck(soci::session& session, const fs::path& file, TArchiveProgress& report)
{
    const std::uint64_t size = SizeOf(file);
    const std::uint64_t reads = size + size / 20 * 13;
    TCacheWarmer warmer(file, ReportInterval(size));
    while (warmer.ReadPart()) {
        ThrowIfTerminationRequested();
        report.Estimated(warmer.Done(), warmer.Total() + reads);
    }
    TFileReadWatch watch(ReportInterval(size), [&](std::uint64_t read, std::uint64_t) {
        report.Estimated(warmer.Done() + read, warmer.Total() + reads);
    });
    std::string check;
    try {
        // A termination signal stops the check where it is: it only reads.
        const TInterruptOnTermination interrupting(session);
        session << "PRAGMA quick_check(1)", soci::into(check);
    } catch (...) {
        ThrowIfTerminationRequested();
        throw;
    }
    ThrowIfTerminationRequested();
    return check;
}
namespace {


// Reads the file `fd` (named `path`) from the disk once, in order, and
// compares it page by page with `expected`: past the cache (direct reads),
// or, where the file system refuses them or serves them through its cache,
// each page once it has been found out of the memory since the file was
// written out and dropped from the cache; so that what is read
// is what the disk keeps, not what was written to it. Several parts are
// read at once. The bar moves by the bytes read. False with `why` when a
// read fails or a page differs, with `unread` too when what would be read
// could not be known to come from the disk, and with `read_failed` when
// the file could not be read (or written out) at all. The log says how it
// was read.
bool ReadsBackAsWritten(int fd, const std::string& path, const TPageHashes& expected, TArchiveProgress& report,
                        std::wstring& why, bool& unread, bool& read_failed)
{
    read_failed = false;
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t length = expected.Length();
    const std::uint64_t page_size = expected.PageSize();
    // Parts of whole pages, of whole blocks of a direct read: large enough
    // for the disk to read at its pace, small enough for the bar to move
    // several times a second on a slow one.
    constexpr std::uint64_t Grain = 64 * 1024;
    constexpr std::uint64_t LargestPart = 4 * 1024 * 1024;
    const std::uint64_t Part = std::clamp<std::uint64_t>(length / 64 / Grain * Grain, Grain, LargestPart);
    TDiskRead disk(fd, path, length, Part);
    if (!disk.Begin(why, unread)) {
        LogAt(292) << L"The archive file " << FromUtf8(path.c_str()) << L" is not read back: " << why << L"\n";
        read_failed = !unread;
        return false;
    }
    bool cache_told = false;
    bool differs = false;
    bool ended = false;
    const bool read = disk.ReadAll(
        [&](std::uint64_t done, const char* data, std::uint64_t size) {
            if (ArchiveReadBackPart != nullptr)
                ArchiveReadBackPart();
            // A termination signal ends the read-back as a failure does:
            // nothing leaves the database.
            if (TerminationRequested()) {
                why = L"the program is asked to end";
                ended = true;
                return false;
            }
            if (disk.ServedThroughCache() && !cache_told) {
                cache_told = true;
                LogAt(293) << L"The file system of the archive file " << FromUtf8(path.c_str())
                           << L" serves direct reads through the memory's cache: each page of it is read once it "
                              L"has been found out of the memory since the file was written out\n";
            }
            for (std::uint64_t at = 0; at < size; at += page_size) {
                const std::uint64_t page = (done + at) / page_size;
                if (TPageHashes::Hash(data + at, std::min(page_size, size - at)) != expected.Expected(page)) {
                    LogAt(296) << L"The archive reads back other bytes than were written in page " << page + 1
                               << L" (at byte " << done + at << L")\n";
                    why = L"it is damaged: a part of it does not read back as it was written";
                    differs = true;
                    return false;
                }
            }
            report.Share(done + size, length);
            return true;
        },
        why, unread);
    if (!read) {
        if (ended) {
            LogAt(292) << L"The archive file " << FromUtf8(path.c_str()) << L" is not read back further: " << why
                       << L"\n";
            return false;
        }
        if (!differs)
            LogAt(292) << L"The archive file " << FromUtf8(path.c_str()) << L" is not read back: " << why << L"\n";
        read_failed = !differs && !unread;
        return false;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // A file system in memory has no disk: the file is read from the
    // memory that keeps it.
    LogAt(293) << L"The archive file " << FromUtf8(path.c_str())
               << (disk.InMemory() ? L" was read back " : L" was read back from the disk ") << disk.How() << L": "
               << Amount(length) << L" in " << took.count() << L" ms\n";
    return true;
}

// Whether a text of SQLite's integrity check names a page it could not get
// because a read failed ("... error code=266"): an I/O error's code, not a
// damaged page's (11).
bool NamesAFailedRead(const std::string& check)
{
    for (std::size_t at = check.find("error code"); at != std::string::npos;
         at = check.find("error code", at + 1)) {
        std::size_t digits = at + 10;
        while (digits < check.size() && (check[digits] == '=' || check[digits] == ' '))
            ++digits;
        int code = 0;
        bool any = false;
        for (; digits < check.size() && check[digits] >= '0' && check[digits] <= '9' && code < 100000; ++digits) {
            code = code * 10 + (check[digits] - '0');
            any = true;
        }
        if (any && (code & 0xFF) == SQLITE_IOERR)
            return true;
    }
    return false;
}

// What SQLite's look at an archive found.
enum class TTablesCheck { Whole, Damaged, Unreadable, Wrong };

// Whether every table but the runs' (and their indexes) passes SQLite's
// quick check in `archive`: small tables, checked whole. The runs' tables,
// nearly all of the file, are not walked here: the emptying reads every
// page of them and fails, leaving every run, on one that is damaged. A
// check that could not read a page of the archive (SQLite's text names the
// failed read's code, or the connection has a failed read's errno) says
// nothing of the database: Unreadable, with its errno in `system_error`.
TTablesCheck OtherTablesAreWhole(soci::session& archive, const std::unique_ptr<soci::session>& owner,
                                 int& system_error)
{
    system_error = 0;
    std::vector<std::string> tables;
    const soci::rowset<std::string> names =
        (archive.prepare << "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT IN "
                            "('RUN', 'SAMPLE', 'TARGET', 'TARGET_DATA')");
    for (const std::string& name : names)
        tables.push_back(name);
    for (const std::string& table : tables) {
        std::string check;
        archive << "SELECT quick_check FROM pragma_quick_check(:table) LIMIT 1", soci::use(table), soci::into(check);
        if (check != "ok") {
            LogAt(296) << L"Integrity check of the table " << FromUtf8(table.c_str()) << L": " << FromUtf8(check.c_str())
                       << L"\n";
            system_error = SystemError(owner);
            return system_error != 0 || NamesAFailedRead(check) ? TTablesCheck::Unreadable : TTablesCheck::Damaged;
        }
    }
    return TTablesCheck::Whole;
}

// One look of SQLite at the archive `path`, on a connection of its own:
// stamped once, with `date`, holding `runs` runs, and every table but the
// runs' whole. `why` says what is wrong otherwise; Unreadable is a read of
// the archive that failed, Damaged a fault SQLite found with every read
// passing.
TTablesCheck LookAtArchive(const std::wstring& path, long long runs, long long date, std::wstring& why)
{
    std::unique_ptr<soci::session> archive;
    try {
        archive.reset(CreateReadOnlySession(path));
        long long stamps = -1;
        long long dated = -1;
        *archive << "SELECT COUNT(*) FROM SBENCH_ARCHIVE", soci::into(stamps);
        *archive << "SELECT COUNT(*) FROM SBENCH_ARCHIVE WHERE date = :date", soci::use(date), soci::into(dated);
        const long long archived = CountRuns(*archive);
        if (stamps != 1 || dated != 1) {
            why = L"its stamp reads back wrong";
            return TTablesCheck::Wrong;
        }
        if (archived != runs) {
            why = L"it reads back with " + std::to_wstring(archived) + L" of the " + std::to_wstring(runs) + L" runs";
            return TTablesCheck::Wrong;
        }
        int system_error = 0;
        const TTablesCheck tables = OtherTablesAreWhole(*archive, archive, system_error);
        if (tables == TTablesCheck::Damaged)
            why = L"it is damaged";
        else if (tables == TTablesCheck::Unreadable)
            why = L"it cannot be read back (" + FileErrorText(system_error != 0 ? system_error : EIO) + L")";
        return tables;
    } catch (const std::system_error& error) {
        LogAt(297) << L"Cannot read back archive file " << path << L": " << FromUtf8(error.what()) << L"\n";
        why = L"it cannot be read back (" + FileErrorText(error.code().value()) + L")";
        return TTablesCheck::Unreadable;
    } catch (const std::exception& error) {
        LogAt(297) << L"Cannot read back archive file " << path << L": " << FromUtf8(error.what()) << L"\n";
        // Its bytes read back as they were written: a page SQLite finds
        // damaged was damaged in the database, unless a read of it failed
        // (which SQLite reports as damage too, for EIO).
        int system_error = SystemError(archive);
        if (system_error == 0)
            system_error = ReadError(path);
        const int code = SqliteResultCode(error) & 0xFF;
        why = L"it cannot be read back (" + StatementFailureReason(error, system_error) + L")";
        if (code == SQLITE_CORRUPT && system_error == 0)
            return TTablesCheck::Damaged;
        return IsFailedFileAccess(error, system_error) ? TTablesCheck::Unreadable : TTablesCheck::Wrong;
    }
}
}  // namespace


// Whether what the disk gives back under the archive's name, `path`, is
// what was written: the copy whose hashes are `copy`, then its stamp (once,
// with `date`), holding `runs` runs; `why` says what is wrong otherwise.
// Every byte of it is read from the disk once, in order. A table other than
// the runs' that is damaged in the archive is damaged in the database it
// was copied from: `database_damaged` says so.
// SQLite's look at the file comes after every byte of it was read back as
// written: one answer that finds it wrong is asked again, on a connection
// of its own (a read that failed once, which SQLite may report as damage,
// passes then); the database is damaged only when both found damage with
// every read passing.
bool ArchiveReadsBack(const std::wstring& path, const TPageHashes& written, long long runs, long long date,
                      TArchiveProgress& report, std::wstring& why, bool& database_damaged, bool& unread,
                      bool& read_failed)
{
    database_damaged = false;
    unread = false;
    read_failed = false;
    if (!written.Whole()) {
        LogAt(291) << L"What was written to the archive file " << path << L" is not known whole: " << written.Why()
                   << L"\n";
        why = L"what was written to it is not known whole (" + written.Why() + L")";
        return false;
    }
    const fs::path file = FilePath(path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = L"it cannot be read back (" + FileErrorText(errno) + L")";
        read_failed = true;
        return false;
    }
    struct TClose {
        int fd;
        ~TClose() { ::close(fd); }
    } const closing{fd};
    struct stat info {};
    const std::uint64_t size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (size < written.Length()) {
        why = L"it cannot be read back whole (" + Amount(size) + L" of the " + Amount(written.Length()) +
              L" written)";
        return false;
    }
    if (size > written.Length()) {
        why = L"it reads back longer than it was written (" + Amount(size) + L", " + Amount(written.Length()) +
              L" written)";
        return false;
    }
    if (!ReadsBackAsWritten(fd, file.string(), written, report, why, unread, read_failed) ||
        TerminationRequested())
        return false;
    const TTablesCheck first = LookAtArchive(path, runs, date, why);
    if (first == TTablesCheck::Whole)
        return true;
    LogAt(297) << L"The archive file " << path << L" is checked again: " << why << L"\n";
    std::wstring again;
    const TTablesCheck second = LookAtArchive(path, runs, date, again);
    if (second == TTablesCheck::Whole) {
        LogAt(297) << L"The archive file " << path << L" is whole: the first check's answer was not its own\n";
        return true;
    }
    database_damaged = first == TTablesCheck::Damaged && second == TTablesCheck::Damaged;
    read_failed = first == TTablesCheck::Unreadable || second == TTablesCheck::Unreadable;
    // The answer given is the second's, but for a read that failed only
    // the first time.
    if (second != TTablesCheck::Unreadable && first == TTablesCheck::Unreadable)
        return false;
    why = again;
    return false;
}

// The database file's change counter (the four bytes at 24 of its header,
// which every commit changes), read through the session's own file; the
// session must hold a lock on it. Nothing when it cannot be read, with the
// errno of the failed read in `failure` where given (EIO when not known).
std::optional<std::uint32_t> ChangeCounter(soci::session& session, int* failure)
{
    if (failure != nullptr)
        *failure = EIO;
    ::sqlite3_file* file = nullptr;
    if (::sqlite3_file_control(reinterpret_cast<::sqlite3*>(GetNativeHandle(session)), "main",
                               SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return std::nullopt;
    unsigned char bytes[4] = {};
    if (file->pMethods->xRead(file, bytes, sizeof bytes, 24) != SQLITE_OK) {
        // The file keeps the errno of its failed read.
        int error = 0;
        if (failure != nullptr && file->pMethods->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &error) == SQLITE_OK &&
            error != 0)
            *failure = error;
        return std::nullopt;
    }
    if (failure != nullptr)
        *failure = 0;
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}
// Copies the database into the new file `files.partial` (never through a
// link or over a file of that name): compacted, or the file as it is, read
// through `database_fd`. The caller holds the database's write lock, so
// that no other program commits meanwhile. The copy is made and stamped
// under that name and takes the archive's name only once it is whole: a
// file under that name is always a complete archive.
bool CopyDatabase(const TArchiveFiles& files, const TDatabaseShape& shape,
                  const std::optional<std::uint64_t>& free_room, int database_fd, TArchiveProgress& report,
                  TArchiveState& state, std::wstring& why)
{
    std::error_code error;
    bool database_unread = false;
    bool unsynced = false;
    fs::remove(fs::path(files.partial.string() + "-journal"), error);
    RemoveWriteAheadLogOf(files.partial);
    error.clear();
    std::wstring failure;
    if (shape.compact_first) {
        report.Next(L"Compacting database...");
        CompactIntoCopy(files, shape, report, state, error, failure);
    } else {
        report.Next(L"Copying database to archive...");
        CopyFileInParts(database_fd, files.partial,
                        [&](std::uint64_t done, std::uint64_t total) { report.Share(done, total); },
                        state.written, error, state.partial_made, database_unread, unsynced);
    }
    if (!failure.empty()) {
        why = failure;
        return false;
    }
    if (!error)
        return true;
    LogAt(241) << L"Cannot copy database file " << files.database_path << L" to archive file " << files.archive_path
               << L": " << FromUtf8(error.message().c_str()) << L"\n";
    if (database_unread)
        why = DatabaseUnreadText(TDatabaseUnread(error.value()), 0);
    else if (error.value() == ENOSPC && free_room)
        why = NoRoomText(ArchiveRoom(shape.copied), *free_room, files.Folder(), true);
    else if (unsynced)
        why = UnwrittenText(L"the archive's copy", error.value());
    else
        why = error.value() == EEXIST || error.value() == ELOOP
                  ? L"a file of the name " + files.PartialPath() + L" exists already"
                  : NewFileErrorText(error.value());
    return false;
}
TInterruptOnTermination::TInterruptOnTermination(soci::session& session) : handle_(GetNativeHandle(session))
{
    watcher_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            if (TerminationRequested()) {
                sqlite3_interrupt(static_cast<sqlite3*>(handle_));
                return;
            }
            ended_.wait_for(lock, std::chrono::milliseconds(20));
        }
    });
}

TInterruptOnTermination::~TInterruptOnTermination()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    watcher_.join();
}

}  // namespace archive
