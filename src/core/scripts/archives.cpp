#include "core/scripts/archives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <soci/soci.h>
#include <sqlite3.h>
// The hash state of a block is kept by value.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "core/base/app_folder.h"
#include "core/base/progress.h"
#include "core/base/resource_files.h"
#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/read_watch.h"
#include "core/db/xdatabase.h"
#include "core/platform/dates.h"
#include "core/platform/files.h"
#include "core/platform/text_encoding.h"
#include "core/scripts/database_files.h"
#include "core/scripts/database_utils.h"

namespace fs = std::filesystem;
using namespace database_files;

namespace {

long long CountRuns(soci::session& session)
{
    long long count = -1;
    session << "SELECT COUNT(*) FROM RUN", soci::into(count);
    return count;
}

// "sorbeldb-archive-yyyy-mm-dd-hhmmss.bin" beside the database file.
std::wstring DefaultArchivePath(const std::wstring& database_path)
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    // Beside the file a linked database leads to.
    std::wstring database_file;
    ResolveDatabaseFile(database_path, database_file);
    const fs::path folder = FilePath(database_file).parent_path();
    const std::string name = std::string("sorbeldb-archive-") + stamp + ".bin";
    return WidePath(folder.empty() ? fs::path(name) : folder / name);
}

// Reopens the live database after a failed archiving, trying twice (a file
// that another program held for a moment, a read that failed once); false
// (logged) when it cannot be opened.
bool ReopenDatabase(const std::wstring& database_path, TXProgressIndicator* progress)
{
    for (int attempt = 1;; ++attempt) {
        try {
            TXDatabase::Release();
            TXDatabase::Instance()->LoadConfiguration(progress, database_path, false, false);
            TXDatabase::Instance()->LoadDatabase(progress);
            return true;
        } catch (const std::exception& error) {
            LogAt(322) << L"Cannot open the database file again " << database_path << L": "
                       << FromUtf8(error.what()) << L"\n";
            if (attempt == 2) {
                try {
                    TXDatabase::Release();
                } catch (...) {
                }
                return false;
            }
        }
    }
}

// The progress of one archive operation: its task for as long as the object
// lives (also when the operation fails), its steps, and the share of a
// step's work that is done. Every share is reported, so that the windows
// repaint as often as the callers report.
class TArchiveProgress {
public:
    TArchiveProgress(TXProgressIndicator* progress, const wchar_t* task) : progress_(progress), task_(task)
    {
        if (progress_ != nullptr)
            progress_->StartTask(task_);
    }
    ~TArchiveProgress()
    {
        if (progress_ != nullptr)
            progress_->EndTask(task_);
    }
    TArchiveProgress(const TArchiveProgress&) = delete;
    TArchiveProgress& operator=(const TArchiveProgress&) = delete;

    void Step(const wchar_t* text, int step, int count)
    {
        if (progress_ != nullptr)
            progress_->SetStep(text, step, count);
    }
    // `done` of `total`; a step reads 100 only once it is done.
    void Share(std::uint64_t done, std::uint64_t total)
    {
        if (progress_ == nullptr)
            return;
        const std::uint64_t percent = total == 0 ? 0 : done * 100 / total;
        progress_->SetPosition(static_cast<int>(std::min<std::uint64_t>(percent, 99)));
    }
    // `done` of an estimated `estimate`: as Share up to 95 %; past that, each
    // further percent takes twice the work of the one before (1, 2, 4 and 8 %
    // of the estimate), so that the bar keeps moving where the estimate falls
    // short, by up to a tenth.
    void Estimated(std::uint64_t done, std::uint64_t estimate)
    {
        const std::uint64_t knee = estimate / 100 * 95;
        if (progress_ == nullptr || estimate < 100 || done <= knee) {
            Share(done, estimate);
            return;
        }
        std::uint64_t over = done - knee;
        std::uint64_t part = estimate / 100;
        int percent = 95;
        while (percent < 99 && over >= part) {
            over -= part;
            part *= 2;
            ++percent;
        }
        progress_->SetPosition(percent);
    }
    void StepDone()
    {
        if (progress_ != nullptr)
            progress_->SetPosition(100);
    }
    // A sequence of `count` steps, each begun by Next, which ends the one
    // before.
    void Plan(int count)
    {
        count_ = count;
        step_ = 0;
    }
    void Next(const wchar_t* text)
    {
        if (step_ > 0)
            StepDone();
        Step(text, ++step_, count_);
    }
    TXProgressIndicator* Indicator() const { return progress_; }

private:
    TXProgressIndicator* progress_;
    const wchar_t* task_;
    int count_ = 0;
    int step_ = 0;
};

// How many bytes of work on a file of `size` bytes go between two reports:
// a hundredth of it, at least 64 KiB and at most 1 MiB, so that even a
// slow disk reports several times a second.
std::uint64_t ReportInterval(std::uint64_t size)
{
    return std::clamp<std::uint64_t>(size / 100, 64 * 1024, 1024 * 1024);
}

// The size of the file; 0 when it cannot be told.
std::uint64_t SizeOf(const fs::path& file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

std::error_code LastError()
{
    return std::error_code(errno, std::generic_category());
}

// The disk as the archive's copy sees it: what it is sent takes time to
// reach the disk. With ArchiveDiskBytesPerSecond set (tests and benchmarks),
// each part sent reaches it only after the disk, taking in that many bytes a
// second, has taken in everything sent before: waiting for a part waits for
// that too.
class TCopyDisk {
public:
    explicit TCopyDisk(int fd) : fd_(fd), rate_(ArchiveDiskBytesPerSecond) {}

    // Starts sending the `size` bytes at `offset` to the disk; false (errno
    // set) on a failure other than a file system that cannot be told to.
    bool Send(std::uint64_t offset, std::uint64_t size)
    {
        if (rate_ > 0) {
            const auto now = std::chrono::steady_clock::now();
            busy_until_ = std::max(busy_until_, now) +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(static_cast<double>(size) / rate_));
            arrivals_.push_back(busy_until_);
        }
        return Tolerated(::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(size),
                                           SYNC_FILE_RANGE_WRITE));
    }
    // Waits until the oldest part sent and not yet waited for, the `size`
    // bytes at `offset`, is on the disk.
    bool Wait(std::uint64_t offset, std::uint64_t size)
    {
        if (rate_ > 0 && !arrivals_.empty()) {
            std::this_thread::sleep_until(arrivals_.front());
            arrivals_.pop_front();
        }
        return Tolerated(::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(size),
                                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                               SYNC_FILE_RANGE_WAIT_AFTER));
    }

private:
    static bool Tolerated(int result)
    {
        return result == 0 || errno == ENOSYS || errno == EINVAL || errno == ESPIPE;
    }

    int fd_;
    double rate_;
    std::chrono::steady_clock::time_point busy_until_{};
    std::deque<std::chrono::steady_clock::time_point> arrivals_;
};

// What was written to a file: its length and the hash of each of its
// blocks in turn (the last one may be shorter). Read back, the file is
// compared block by block; a block that was changed after the copy (by the
// stamp) is hashed again alone.
struct TWrittenFile {
    static constexpr std::uint64_t Block = 64 * 1024;
    std::uint64_t length = 0;
    std::vector<XXH64_hash_t> blocks;
};

// Hashes the bytes of a file as they are written, in order, block by block.
class TBlockHasher {
public:
    explicit TBlockHasher(TWrittenFile& written) : written_(written)
    {
        written_ = TWrittenFile();
        XXH3_64bits_reset(&state_);
    }
    void Add(const char* data, std::uint64_t size)
    {
        while (size > 0) {
            const std::uint64_t part = std::min(size, TWrittenFile::Block - in_block_);
            XXH3_64bits_update(&state_, data, part);
            in_block_ += part;
            written_.length += part;
            data += part;
            size -= part;
            if (in_block_ == TWrittenFile::Block)
                EndBlock();
        }
    }
    // Ends the last block, once everything is written.
    void Finish()
    {
        if (in_block_ > 0)
            EndBlock();
    }

private:
    void EndBlock()
    {
        written_.blocks.push_back(XXH3_64bits_digest(&state_));
        XXH3_64bits_reset(&state_);
        in_block_ = 0;
    }

    TWrittenFile& written_;
    XXH3_state_t state_{};
    std::uint64_t in_block_ = 0;
};

// Hashes the file `path` as it lies now, block by block, into `written`:
// for a file just written by another writer (the compaction), what it
// wrote, read from the cache.
void HashWrittenFile(const fs::path& path, TWrittenFile& written, std::error_code& error)
{
    TBlockHasher hasher(written);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = LastError();
        return;
    }
    std::vector<char> buffer(16 * TWrittenFile::Block);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = LastError();
            break;
        }
        if (got == 0)
            break;
        hasher.Add(buffer.data(), static_cast<std::uint64_t>(got));
    }
    hasher.Finish();
    ::close(fd);
}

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

// Copies the file `from` to the new file `to` (made here, never through a
// link or over an existing file, with the permissions of `from`), a part at
// a time, and syncs it; `report(done, total)` after every part copied and
// every part on the disk, with `done` counting both against twice the
// file's size. Each copied part is sent to the disk at once; the copy runs
// at most a window ahead of what is on the disk, waiting for one part at a
// time, and the last window is waited for in the same parts before the
// final sync: on a slow disk no wait is longer than one part takes to write.
// `hashes` gets the hashes of what was written: each part as the copy holds
// it, while it is still in the cache. `created` says whether the file `to`
// was made (and is this call's).
void CopyFileInParts(const fs::path& from, const fs::path& to,
                     const std::function<void(std::uint64_t, std::uint64_t)>& report, TWrittenFile& hashes,
                     std::error_code& error, bool& created)
{
    error.clear();
    created = false;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = LastError();
        return;
    }
    struct stat status {};
    if (::fstat(in, &status) != 0) {
        error = LastError();
        ::close(in);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::make_error_code(std::errc::not_supported);
        ::close(in);
        return;
    }
    const int out =
        ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 07777);
    if (out < 0) {
        error = LastError();
        ::close(in);
        return;
    }
    created = true;
    // The archive keeps the database's permission bits where the file
    // system keeps any; one that refuses them gives the file its own.
    if (::fchmod(out, status.st_mode & 07777) != 0 && !PermissionsRefused(errno))
        error = LastError();

    const std::uint64_t total = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t part = ReportInterval(total);
    constexpr std::uint64_t Window = 32ull * 1024 * 1024;
    TCopyDisk disk(out);
    TBlockHasher hasher(hashes);
    std::vector<char> buffer;
    bool in_kernel = true;
    std::uint64_t copied = 0;
    std::uint64_t on_disk = 0;
    // The parts sent and not yet waited for, oldest first.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> sent;
    const auto wait_oldest = [&] {
        const auto [offset, size] = sent.front();
        sent.pop_front();
        if (!disk.Wait(offset, size)) {
            error = LastError();
            return;
        }
        on_disk = offset + size;
        report(copied + on_disk, 2 * total);
    };
    while (!error) {
        ssize_t moved = -1;
        if (in_kernel) {
            moved = ::copy_file_range(in, nullptr, out, nullptr, part, 0);
            if (moved < 0 && copied == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                // File systems that cannot copy inside the kernel.
                in_kernel = false;
                continue;
            }
            // What the kernel wrote is hashed as the copy holds it.
            if (moved > 0) {
                buffer.resize(part);
                if (ReadWhole(out, buffer.data(), static_cast<std::uint64_t>(moved), copied))
                    hasher.Add(buffer.data(), static_cast<std::uint64_t>(moved));
                else
                    error = LastError();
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
            break;
        }
        if (moved == 0 || error)
            break;
        if (!disk.Send(copied, static_cast<std::uint64_t>(moved))) {
            error = LastError();
            break;
        }
        sent.emplace_back(copied, static_cast<std::uint64_t>(moved));
        copied += static_cast<std::uint64_t>(moved);
        report(copied + on_disk, 2 * total);
        while (!error && copied - on_disk > Window && !sent.empty())
            wait_oldest();
    }
    while (!error && !sent.empty())
        wait_oldest();
    if (!error)
        hasher.Finish();
    if (!error && ::fsync(out) != 0)
        error = LastError();
    if (::close(out) != 0 && !error)
        error = LastError();
    ::close(in);
}

// Why the file `path` cannot be opened for reading.
std::wstring UnreadableReason(const std::wstring& path)
{
    std::string narrow;
    if (!PathToUtf8(path, narrow) || narrow.empty())
        return L"The file name is not valid";
    const int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::wstring();
    }
    return ErrorText(std::error_code(errno, std::generic_category()));
}

// The errno of a read of the start of the file `path` (0 when it reads): why
// SQLite could not read it, where its connection is gone.
int ReadError(const std::wstring& path)
{
    std::string narrow;
    if (!PathToUtf8(path, narrow) || narrow.empty())
        return 0;
    const int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char header[100];
    const int error = ::pread(fd, header, sizeof header, 0) < 0 ? errno : 0;
    ::close(fd);
    return error;
}

const wchar_t* const DamagedFileText = L"The file is damaged (cut short or overwritten)";

const wchar_t* const ArchiveStampDamagedText =
    L"The archive's stamp is damaged: the date on which the archive was made cannot be read";

// Why SQLite could not read a file, for a person; `system_error` is the
// errno behind a failed read (0: not known).
std::wstring SqliteFailureReason(const std::exception& error, int system_error = 0)
{
    switch (SqliteResultCode(error) & 0xFF) {
    case SQLITE_IOERR:
        return L"The file cannot be read: " + FileErrorText(system_error != 0 ? system_error : EIO);
    case SQLITE_NOTADB:
        return L"The file is not a database";
    case SQLITE_CORRUPT:
        return DamagedFileText;
    case SQLITE_CANTOPEN:
        return L"The file cannot be opened";
    default:
        return FromUtf8(error.what());
    }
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

// The errno of the last failed read or write of the session's connection;
// 0 when there was none or the session is gone.
int SystemError(const std::unique_ptr<soci::session>& session)
{
    if (!session)
        return 0;
    try {
        return ::sqlite3_system_errno(reinterpret_cast<::sqlite3*>(GetNativeHandle(*session)));
    } catch (const std::exception&) {
        return 0;
    }
}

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
    while (warmer.ReadPart())
        report.Estimated(warmer.Done(), warmer.Total() + reads);
    TFileReadWatch watch(ReportInterval(size), [&](std::uint64_t read, std::uint64_t) {
        report.Estimated(warmer.Done() + read, warmer.Total() + reads);
    });
    std::string check;
    session << "PRAGMA quick_check(1)", soci::into(check);
    return check;
}

// ----- why an archive failed, for a person ----------------------------------

// Why a statement on the database or the archive failed, in a few words for
// a person: the disk's own failures in the words reports and the start-up
// use, SQLite's short text for the rest (never the database library's).
// `system_error` is the errno behind a failed read or write (0: not known).
std::wstring StatementFailureReason(const std::exception& error, int system_error = 0)
{
    if (IsDatabaseInUseError(error))
        return DatabaseFailureReason(error);
    const int code = SqliteResultCode(error);
    switch (code & 0xFF) {
    case 0:
        return FromUtf8(error.what());
    case SQLITE_FULL:
        return FileErrorText(ENOSPC);
    case SQLITE_IOERR:
        return FileErrorText(system_error != 0 ? system_error : EIO);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        return DatabaseFailureReason(error);
    default:
        return FromUtf8(sqlite3_errstr(code));
    }
}

// An amount of disk space for a person: "7.6 GB", "380 MB", "12 KB".
std::wstring Amount(std::uint64_t bytes)
{
    std::wostringstream text;
    text.imbue(std::locale::classic());
    if (bytes >= 1000ull * 1000 * 1000)
        text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / 1e9 << L" GB";
    else if (bytes >= 1000ull * 1000)
        text << (bytes + 500'000) / 1'000'000 << L" MB";
    else
        text << (bytes + 999) / 1000 << L" KB";
    return text.str();
}

// ----- room on the disk -------------------------------------------------------

// The free room on the disk of `folder` for this program; nothing when it
// cannot be told. Root may use the blocks kept back from other users.
std::optional<std::uint64_t> FreeRoom(const fs::path& folder)
{
    struct statvfs disk {};
    if (::statvfs((folder.empty() ? fs::path(".") : folder).c_str(), &disk) != 0)
        return std::nullopt;
    const std::uint64_t blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    return blocks * disk.f_frsize;
}

// The room an archive that copies `size` bytes takes on its disk: the
// copy, and a margin for the stamp's journal, the marker, the journal of
// the emptying (freed pages are not journalled) and the journal of the
// compaction of what stays in the database, when that lies on the same
// disk. A tenth of the copy and a mebibyte are plenty; never more than two
// fifths of it.
std::uint64_t ArchiveRoom(std::uint64_t size)
{
    return size + std::min(size / 10 + 1024 * 1024, size / 5 * 2);
}

// ----- the archive's checks -----------------------------------------------------

std::uint32_t BigEndian32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

// The blocks of the archive (`fd`, open as `archive`, of `size` bytes) that
// its stamp may have changed since the copy of `copied` bytes was hashed:
// those of its first page (the file's header and the schema's root), of the
// schema's and the stamp's tables and of the free list's trunk pages, and
// every block from the copy's last one on when the file grew. In a file
// whose pages a new table may move (auto-vacuum), every block.
std::vector<std::uint64_t> StampedBlocks(soci::session& archive, int fd, std::uint64_t copied, std::uint64_t size)
{
    const std::uint64_t Block = TWrittenFile::Block;
    const std::uint64_t count = (size + Block - 1) / Block;
    unsigned char header[100];
    if (!ReadWhole(fd, reinterpret_cast<char*>(header), sizeof header, 0))
        throw std::system_error(LastError());
    std::uint64_t page_size = static_cast<std::uint64_t>(header[16]) << 8 | header[17];
    if (page_size == 1)
        page_size = 65536;
    std::vector<std::uint64_t> blocks;
    if (BigEndian32(header + 52) != 0 || page_size < 512) {
        for (std::uint64_t block = 0; block < count; ++block)
            blocks.push_back(block);
        return blocks;
    }
    const auto add_page = [&](std::uint64_t page) {
        if (page == 0)
            return;
        for (std::uint64_t block = (page - 1) * page_size / Block; block <= (page * page_size - 1) / Block; ++block)
            blocks.push_back(block);
    };
    add_page(1);
    try {
        for (const char* table : {"sqlite_schema", "SBENCH_ARCHIVE"}) {
            const std::string name = table;
            const soci::rowset<long long> pages =
                (archive.prepare << "SELECT pageno FROM dbstat WHERE name = :name", soci::use(name));
            for (const long long page : pages)
                add_page(static_cast<std::uint64_t>(page));
        }
    } catch (const std::exception& error) {
        // An SQLite without the page table: every block is hashed again.
        if ((SqliteResultCode(error) & 0xFF) != SQLITE_ERROR)
            throw;
        blocks.clear();
        for (std::uint64_t block = 0; block < count; ++block)
            blocks.push_back(block);
        return blocks;
    }
    const std::uint64_t pages = size / page_size;
    std::uint64_t trunk = BigEndian32(header + 32);
    for (std::uint64_t seen = 0; trunk > 1 && trunk <= pages && seen < pages; ++seen) {
        add_page(trunk);
        unsigned char next[4];
        if (!ReadWhole(fd, reinterpret_cast<char*>(next), sizeof next, (trunk - 1) * page_size))
            throw std::system_error(LastError());
        trunk = BigEndian32(next);
    }
    if (size > copied)
        for (std::uint64_t block = copied / Block; block < count; ++block)
            blocks.push_back(block);
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    return blocks;
}

// The hashes the archive `fd` (open as `archive`, of `size` bytes) must read
// back with: those of the copy as it was written, with the blocks its stamp
// may have changed hashed again as they are now (written a moment ago, in
// the cache).
TWrittenFile StampedHashes(soci::session& archive, int fd, const TWrittenFile& copy, std::uint64_t size)
{
    TWrittenFile expected = copy;
    expected.length = size;
    expected.blocks.resize((size + TWrittenFile::Block - 1) / TWrittenFile::Block);
    std::vector<char> buffer(TWrittenFile::Block);
    for (const std::uint64_t block : StampedBlocks(archive, fd, copy.length, size)) {
        const std::uint64_t offset = block * TWrittenFile::Block;
        const std::uint64_t length = std::min(TWrittenFile::Block, size - offset);
        if (!ReadWhole(fd, buffer.data(), length, offset))
            throw std::system_error(LastError());
        expected.blocks[block] = XXH3_64bits(buffer.data(), length);
    }
    return expected;
}

// Reads the file `fd` from the disk once, in order, and compares it block by
// block with `expected`; its pages are written out and dropped from the
// cache first, so that what is read is what the disk keeps, not what was
// written to it. The bar moves by the bytes read. False with `why` when a
// read fails or a block differs.
bool ReadsBackAsWritten(int fd, const TWrittenFile& expected, TArchiveProgress& report, std::wstring& why)
{
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::uint64_t Part = std::max(ReportInterval(expected.length) / TWrittenFile::Block, std::uint64_t{1}) *
                               TWrittenFile::Block;
    std::vector<char> buffer(Part);
    for (std::uint64_t done = 0; done < expected.length;) {
        const std::uint64_t length = std::min(Part, expected.length - done);
        if (!ReadWhole(fd, buffer.data(), length, done)) {
            why = L"it cannot be read back (" + FileErrorText(errno) + L")";
            return false;
        }
        for (std::uint64_t at = 0; at < length; at += TWrittenFile::Block) {
            const std::uint64_t block = (done + at) / TWrittenFile::Block;
            if (XXH3_64bits(buffer.data() + at, std::min(TWrittenFile::Block, length - at)) != expected.blocks[block]) {
                LogAt(296) << L"The archive reads back other bytes than were written at byte " << done + at << L"\n";
                why = L"it is damaged: a part of it does not read back as it was written";
                return false;
            }
        }
        done += length;
        report.Share(done, expected.length);
    }
    return true;
}

// Whether every table but the runs' (and their indexes) passes SQLite's
// quick check in `archive`: small tables, checked whole. The runs' tables,
// nearly all of the file, are not walked here: the emptying reads every
// page of them and fails, leaving every run, on one that is damaged.
bool OtherTablesAreWhole(soci::session& archive)
{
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
            return false;
        }
    }
    return true;
}

// Whether what the disk gives back under the archive's name, `path`, is
// what was written: the copy whose hashes are `copy`, then its stamp (once,
// with `date`), holding `runs` runs; `why` says what is wrong otherwise.
// Every byte of it is read from the disk once, in order. A table other than
// the runs' that is damaged in the archive is damaged in the database it
// was copied from: `database_damaged` says so.
bool ArchiveReadsBack(const std::wstring& path, const TWrittenFile& copy, long long runs, long long date,
                      TArchiveProgress& report, std::wstring& why, bool& database_damaged)
{
    database_damaged = false;
    const fs::path file = FilePath(path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = L"it cannot be read back (" + FileErrorText(errno) + L")";
        return false;
    }
    struct TClose {
        int fd;
        ~TClose() { ::close(fd); }
    } const closing{fd};
    struct stat info {};
    const std::uint64_t size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (size < copy.length) {
        why = L"it cannot be read back whole (" + Amount(size) + L" of the " + Amount(copy.length) + L" written)";
        return false;
    }
    std::unique_ptr<soci::session> archive;
    try {
        archive.reset(CreateReadOnlySession(path));
        const TWrittenFile expected = StampedHashes(*archive, fd, copy, size);
        archive.reset();
        if (!ReadsBackAsWritten(fd, expected, report, why))
            return false;
        archive.reset(CreateReadOnlySession(path));
        long long stamps = -1;
        long long dated = -1;
        *archive << "SELECT COUNT(*) FROM SBENCH_ARCHIVE", soci::into(stamps);
        *archive << "SELECT COUNT(*) FROM SBENCH_ARCHIVE WHERE date = :date", soci::use(date), soci::into(dated);
        const long long archived = CountRuns(*archive);
        if (stamps != 1 || dated != 1) {
            why = L"its stamp reads back wrong";
            return false;
        }
        if (archived != runs) {
            why = L"it reads back with " + std::to_wstring(archived) + L" of the " + std::to_wstring(runs) + L" runs";
            return false;
        }
        if (!OtherTablesAreWhole(*archive)) {
            database_damaged = true;
            why = L"it is damaged";
            return false;
        }
        return true;
    } catch (const std::system_error& error) {
        LogAt(297) << L"Cannot read back archive file " << path << L": " << FromUtf8(error.what()) << L"\n";
        why = L"it cannot be read back (" + FileErrorText(error.code().value()) + L")";
        return false;
    } catch (const std::exception& error) {
        LogAt(297) << L"Cannot read back archive file " << path << L": " << FromUtf8(error.what()) << L"\n";
        database_damaged = (SqliteResultCode(error) & 0xFF) == SQLITE_CORRUPT;
        int system_error = SystemError(archive);
        if (system_error == 0)
            system_error = ReadError(path);
        why = L"it cannot be read back (" + StatementFailureReason(error, system_error) + L")";
        return false;
    }
}

// The number of runs the database file holds when it is opened again, as the
// next start opens it: a journal that a failed commit left behind is rolled
// back first. -1 when it cannot be read.
long long RunsOnReopening(const std::wstring& database_path)
{
    try {
        std::unique_ptr<soci::session> database(CreateSession(database_path));
        return CountRuns(*database);
    } catch (const std::exception& error) {
        LogAt(330) << L"Cannot read the database file " << database_path << L" again: "
                   << FromUtf8(error.what()) << L"\n";
        return -1;
    }
}

// ----- the steps of an archive ----------------------------------------------------

// The files of one archive: the database's, the archive's, and the copy that
// takes the archive's name only once it is whole, stamped and on the disk.
struct TArchiveFiles {
    std::wstring database_path;
    fs::path database;
    std::wstring archive_path;
    fs::path archive;
    fs::path partial;
    std::wstring PartialPath() const { return WidePath(partial); }
    fs::path Folder() const { return archive.parent_path(); }
};

// The database as the archive finds it: its runs, the size of its file, how
// much of it its pages hold (its pages less the free ones), and what the
// archive copies: a file that is mostly free pages, or longer than its
// pages, is compacted into the copy, so that the archive takes what the
// database holds; any other is copied as it is.
struct TDatabaseShape {
    long long runs = -1;
    std::uint64_t size = 0;
    std::uint64_t held = 0;
    bool compact_first = false;
    std::uint64_t copied = 0;
};

// What a failing archive leaves to clear up: the copy, once it is made; the
// marker beside it; the archive under its name; an emptying that was tried
// (and may have taken effect though reported failed). And the database's
// change counter as it was copied, and the hashes of what the copy wrote,
// to compare with what the disk gives back.
struct TArchiveState {
    TWrittenFile written;
    bool partial_made = false;
    bool marked = false;
    bool archive_written = false;
    bool emptying_tried = false;
    std::optional<std::uint32_t> copied_counter;
};

// The archive's files and the runs of the open database `db`; false with
// `why` when there is no database, the name cannot be used or is taken.
bool FindFiles(TXDatabase& db, std::wstring& archive_path, TArchiveFiles& files, long long& runs,
               std::wstring& why)
{
    if (!db.session) {
        why = L"no database is open";
        return false;
    }
    files.database_path = db.path;
    try {
        if (archive_path.empty())
            archive_path = DefaultArchivePath(files.database_path);
        files.archive_path = archive_path;
        files.database = FilePath(files.database_path);
        files.archive = FilePath(archive_path);
        runs = CountRuns(db.GetSession());
    } catch (const std::exception& error) {
        LogAt(218) << FromUtf8(error.what()) << L"\n";
        why = files.archive.empty() ? std::wstring(L"the archive's name is not valid") : StatementFailureReason(error);
        return false;
    }
    files.partial = fs::path(files.archive.string() + ".part");
    if (NameTaken(files.archive)) {
        LogAt(223) << L"Archive file already exists: " << archive_path << L"\n";
        why = L"a file of that name exists already";
        return false;
    }
    return true;
}

// The size of the database file and what its pages hold; what cannot be
// counted counts as held.
TDatabaseShape MeasureDatabase(soci::session& session, const TArchiveFiles& files, long long runs)
{
    TDatabaseShape shape;
    shape.runs = runs;
    shape.size = SizeOf(files.database);
    shape.held = shape.size;
    std::uint64_t pages_end = shape.size;
    try {
        long long pages = 0;
        long long free_pages = 0;
        long long page_size = 0;
        session << "PRAGMA page_count", soci::into(pages);
        session << "PRAGMA freelist_count", soci::into(free_pages);
        session << "PRAGMA page_size", soci::into(page_size);
        if (pages > 0 && free_pages >= 0 && free_pages < pages && page_size > 0) {
            pages_end = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
            shape.held = static_cast<std::uint64_t>(pages - free_pages) * static_cast<std::uint64_t>(page_size);
        }
    } catch (const std::exception& error) {
        LogAt(227) << L"Cannot count the free pages of " << files.database_path << L": "
                   << FromUtf8(error.what()) << L"\n";
    }
    // A file that is mostly free pages, or that goes on past its last page
    // (both left so by a compaction that was cut off), is compacted into
    // the copy: the archive takes what the database holds, not gigabytes of
    // nothing.
    shape.compact_first = shape.held < shape.size / 2 || pages_end < shape.size;
    shape.copied = shape.compact_first ? shape.held : shape.size;
    return shape;
}

// Why an archive that needs `room` on the disk of `folder` is refused,
// where `free_room` is free (`before`: was free when the copy began).
std::wstring NoRoomText(std::uint64_t room, std::uint64_t free_room, const fs::path& folder, bool before)
{
    return FileErrorText(ENOSPC) + L" (the archive needs about " + Amount(room) + L", " + Amount(free_room) +
           (before ? L" were free" : L" are free") + L" on the disk of " +
           WidePath(folder.empty() ? fs::current_path() : folder) + (before ? L" when it began)" : L")");
}

// Whether the archive's disk has room for what is copied and a margin; a
// disk without room refuses it now, not after gigabytes. `free_room` is
// the disk's free room, when it can be told.
bool CheckRoom(const TArchiveFiles& files, const TDatabaseShape& shape, std::optional<std::uint64_t>& free_room,
               std::wstring& why)
{
    const std::uint64_t room = ArchiveRoom(shape.copied);
    free_room = FreeRoom(files.Folder());
    if (!free_room || *free_room >= room)
        return true;
    why = NoRoomText(room, *free_room, files.Folder(), false);
    return false;
}

// Closes the database, so that its file is whole on disk; when it cannot be
// closed it is loaded again.
bool CloseDatabase(const TArchiveFiles& files, TXProgressIndicator* progress, std::wstring& why)
{
    try {
        TXDatabase::Release();
        return true;
    } catch (...) {
        ReopenDatabase(files.database_path, progress);
        why = L"the database could not be closed";
        return false;
    }
}

// The database file's change counter (the four bytes at 24 of its header,
// which every commit changes), read through the session's own file; the
// session must hold a lock on it. Nothing when it cannot be read.
std::optional<std::uint32_t> ChangeCounter(soci::session& session)
{
    ::sqlite3_file* file = nullptr;
    if (::sqlite3_file_control(reinterpret_cast<::sqlite3*>(GetNativeHandle(session)), "main",
                               SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return std::nullopt;
    unsigned char bytes[4] = {};
    if (file->pMethods->xRead(file, bytes, sizeof bytes, 24) != SQLITE_OK)
        return std::nullopt;
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

// A read transaction on the database for as long as the object lives: no
// other program commits meanwhile, so that what is copied under it is one
// state of the database, the one `Counter` tells. (A copy that closes its
// own descriptor of the file ends this process's locks on it at once, as
// POSIX locks go: after its last read, which is all it needs; a commit
// after that changes the counter the emptying compares.) Throws when the
// database cannot be read.
class TDatabaseSnapshot {
public:
    explicit TDatabaseSnapshot(const std::wstring& path) : session_(CreateSession(path))
    {
        *session_ << "BEGIN";
        long long tables = 0;
        *session_ << "SELECT COUNT(*) FROM sqlite_master", soci::into(tables);
        counter_ = ChangeCounter(*session_);
    }
    ~TDatabaseSnapshot()
    {
        try {
            *session_ << "ROLLBACK";
        } catch (const std::exception&) {
        }
    }
    TDatabaseSnapshot(const TDatabaseSnapshot&) = delete;
    TDatabaseSnapshot& operator=(const TDatabaseSnapshot&) = delete;

    std::optional<std::uint32_t> Counter() const { return counter_; }

private:
    std::unique_ptr<soci::session> session_;
    std::optional<std::uint32_t> counter_;
};

// Compacts the database into the new file `files.partial`: SQLite writes
// what the database holds into it, on the archive's disk (no scratch copy
// in the temporary folder), as one consistent state of the database. How
// far it is, is told by what it has read and written, against twice what
// the database holds. On failure `error` is set to an errno (the file
// cannot be made, the disk is full) or `failure` says why.
void CompactIntoCopy(const TArchiveFiles& files, const TDatabaseShape& shape, TArchiveProgress& report,
                     TArchiveState& state, std::error_code& error, std::wstring& failure)
{
    struct stat database {};
    const mode_t mode = ::stat(files.database.c_str(), &database) == 0 ? database.st_mode & 0666 : 0600;
    const int fd = ::open(files.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = LastError();
        return;
    }
    state.partial_made = true;
    ::close(fd);
    std::unique_ptr<soci::session> live;
    TFileReadWatch watch(ReportInterval(shape.held), [&](std::uint64_t read, std::uint64_t) {
        report.Share(read + watch.BytesWritten(), 2 * shape.held);
    });
    try {
        live.reset(CreateWatchedSession(files.database_path, false));
        const std::string into = fs::absolute(files.partial).string();
        *live << "VACUUM INTO :copy", soci::use(into);
    } catch (const std::exception& e) {
        LogAt(232) << L"Cannot compact database file " << files.database_path << L" into " << files.PartialPath()
                   << L": " << FromUtf8(e.what()) << L"\n";
        if ((SqliteResultCode(e) & 0xFF) == SQLITE_FULL)
            error = std::make_error_code(std::errc::no_space_on_device);
        else
            failure = L"the database could not be compacted into the archive: " +
                      StatementFailureReason(e, SystemError(live));
    }
}

// Copies the database into the new file `files.partial` (never through a
// link or over a file of that name): compacted, or the file as it is. No
// other program commits meanwhile, and the change counter of the state
// copied is kept in `state`. The copy is made and stamped under that name
// and takes the archive's name only once it is whole: a file under that
// name is always a complete archive.
bool CopyDatabase(const TArchiveFiles& files, const TDatabaseShape& shape,
                  const std::optional<std::uint64_t>& free_room, TArchiveProgress& report, TArchiveState& state,
                  std::wstring& why)
{
    std::error_code error;
    fs::remove(fs::path(files.partial.string() + "-journal"), error);
    error.clear();
    std::unique_ptr<TDatabaseSnapshot> snapshot;
    try {
        snapshot = std::make_unique<TDatabaseSnapshot>(files.database_path);
    } catch (const std::exception& e) {
        LogAt(238) << L"Cannot read database file " << files.database_path << L": " << FromUtf8(e.what()) << L"\n";
        why = L"the database cannot be read: " + StatementFailureReason(e);
        return false;
    }
    state.copied_counter = snapshot->Counter();
    std::wstring failure;
    if (shape.compact_first) {
        report.Next(L"Compacting database...");
        CompactIntoCopy(files, shape, report, state, error, failure);
        // What the compaction wrote, as it lies in the cache now: the disk
        // must give back the same.
        if (!error && failure.empty())
            HashWrittenFile(files.partial, state.written, error);
    } else {
        report.Next(L"Copying database to archive...");
        CopyFileInParts(files.database, files.partial,
                        [&](std::uint64_t done, std::uint64_t total) { report.Share(done, total); },
                        state.written, error, state.partial_made);
    }
    snapshot.reset();
    if (!failure.empty()) {
        why = failure;
        return false;
    }
    if (!error)
        return true;
    LogAt(241) << L"Cannot copy database file " << files.database_path << L" to archive file " << files.archive_path
               << L": " << FromUtf8(error.message().c_str()) << L"\n";
    if (error.value() == ENOSPC && free_room)
        why = NoRoomText(ArchiveRoom(shape.copied), *free_room, files.Folder(), true);
    else
        why = error.value() == EEXIST || error.value() == ELOOP
                  ? L"a file of the name " + files.PartialPath() + L" exists already"
                  : NewFileErrorText(error.value());
    return false;
}

// Whether the copy is a database of this version holding every run (a few
// pages: every page is read once it has the archive's name).
bool CheckCopy(const TArchiveFiles& files, long long runs, std::wstring& why)
{
    try {
        const int verified = TXDatabase::Instance()->Verify(files.PartialPath());
        long long archived_runs = -1;
        if (verified == 0) {
            std::unique_ptr<soci::session> archive(CreateReadOnlySession(files.PartialPath()));
            archived_runs = CountRuns(*archive);
        }
        if (verified == 0 && archived_runs == runs)
            return true;
        LogAt(262) << L"Archive file " << files.archive_path << L" is not a complete copy of the database\n";
        why = L"the copy is not a whole copy of the database";
    } catch (const std::exception& e) {
        LogAt(267) << L"Archive file " << files.archive_path << L" cannot be checked: " << FromUtf8(e.what())
                   << L"\n";
        why = L"the copy cannot be read back: " + StatementFailureReason(e);
    }
    return false;
}

// Stamps the copy as an archive made now; `date` is the stamp's.
bool StampArchive(const TArchiveFiles& files, long long& date, std::wstring& why)
{
    date = NowAsUnixTime();
    try {
        std::unique_ptr<soci::session> archive(CreateSession(files.PartialPath()));
        soci::transaction transaction(*archive);
        *archive << "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT);";
        *archive << "INSERT INTO SBENCH_ARCHIVE(date) VALUES(:date)", soci::use(date);
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        LogAt(283) << L"Unhandled error updating archive file " << files.archive_path << L"\n";
        why = L"the archive could not be stamped: " + StatementFailureReason(e);
    } catch (...) {
        LogAt(283) << L"Unhandled error updating archive file " << files.archive_path << L"\n";
        why = L"the archive could not be stamped";
    }
    return false;
}

// ----- the marker of an archive whose runs have not yet left ------------------

// Beside an archive, from before it takes its name until the database's
// emptying has committed: ".<archive's name>.sorbelbench-moving", naming
// the database (its device and file number), its change counter as copied,
// its runs and the archive's stamp. A kill in between leaves a whole archive whose runs the
// database still holds; the next archive in that folder finds the marker
// and removes that second copy while the database is still as it was
// copied (SettleEarlierArchives).
const char* const MarkerHead = "Sorbelbench archive being moved";

struct TArchiveMarker {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint32_t counter = 0;
    long long runs = -1;
    long long date = 0;
};

const std::string MarkerEnd = ".sorbelbench-moving";

fs::path MarkerOf(const fs::path& archive)
{
    return archive.parent_path() / ("." + archive.filename().string() + MarkerEnd);
}

std::string MarkerText(const TArchiveMarker& marker)
{
    return std::string(MarkerHead) + "\ndatabase " + std::to_string(marker.device) + " " +
           std::to_string(marker.file) + "\ncounter " + std::to_string(marker.counter) + "\nruns " +
           std::to_string(marker.runs) + "\ndate " + std::to_string(marker.date) + "\nend\n";
}

// The marker the file `path` holds; nothing when it holds no whole marker.
std::optional<TArchiveMarker> ReadMarker(const fs::path& path, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    text.assign(buffer, static_cast<std::size_t>(got));
    std::istringstream lines(text);
    lines.imbue(std::locale::classic());
    std::string head;
    std::getline(lines, head);
    TArchiveMarker marker;
    std::string key[4];
    std::string end;
    lines >> key[0] >> marker.device >> marker.file >> key[1] >> marker.counter >> key[2] >> marker.runs >> key[3] >>
        marker.date >> end;
    if (!lines || head != MarkerHead || key[0] != "database" || key[1] != "counter" || key[2] != "runs" ||
        key[3] != "date" || end != "end" || MarkerText(marker) != text)
        return std::nullopt;
    return marker;
}

// The device and file number of `path` (followed through links).
bool FileIdentity(const fs::path& path, std::uint64_t& device, std::uint64_t& file)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    device = static_cast<std::uint64_t>(info.st_dev);
    file = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

// Writes the marker of this archive, synced with its folder entry, before
// the archive takes its name.
bool MarkArchive(const TArchiveFiles& files, long long runs, long long date, TArchiveState& state, std::wstring& why)
{
    TArchiveMarker marker;
    marker.runs = runs;
    marker.date = date;
    std::error_code error;
    if (!state.copied_counter || !FileIdentity(files.database, marker.device, marker.file)) {
        error = std::make_error_code(std::errc::io_error);
    } else {
        marker.counter = *state.copied_counter;
        const std::string text = MarkerText(marker);
        const fs::path path = MarkerOf(files.archive);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = LastError();
        } else {
            state.marked = true;
            const ssize_t written = ::write(fd, text.data(), text.size());
            if (written < 0)
                error = LastError();
            else if (written != static_cast<ssize_t>(text.size()))
                error = std::make_error_code(std::errc::no_space_on_device);
            else if (::fsync(fd) != 0)
                error = LastError();
            if (::close(fd) != 0 && !error)
                error = LastError();
            if (!error && !SyncFolder(files.Folder().string()))
                error = LastError();
        }
    }
    if (!error)
        return true;
    LogAt(286) << L"Cannot write the marker of archive file " << files.archive_path << L": "
               << FromUtf8(error.message().c_str()) << L"\n";
    why = error.value() == EEXIST || error.value() == ELOOP
              ? L"a file of the name " + WidePath(MarkerOf(files.archive)) + L" exists already"
              : NewFileErrorText(error.value());
    return false;
}

// Removes this archive's marker, once it says nothing any more.
void Unmark(const TArchiveFiles& files, TArchiveState& state)
{
    if (!state.marked)
        return;
    std::error_code ignored;
    fs::remove(MarkerOf(files.archive), ignored);
    state.marked = false;
}

// The database's change counter as it is now; `session` is open on it.
std::optional<std::uint32_t> CurrentCounter(soci::session& session)
{
    try {
        soci::transaction transaction(session);
        long long tables = 0;
        session << "SELECT COUNT(*) FROM sqlite_master", soci::into(tables);
        return ChangeCounter(session);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether `archive` is a file of this user, not a link, stamped with
// `date` and holding `runs` runs: the archive a marker speaks of.
bool IsMarkedArchive(const fs::path& archive, long long runs, long long date)
{
    struct stat info {};
    if (::lstat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    try {
        std::unique_ptr<soci::session> session(CreateReadOnlySession(WidePath(archive)));
        long long stamps = -1;
        long long dated = -1;
        *session << "SELECT COUNT(*) FROM SBENCH_ARCHIVE", soci::into(stamps);
        *session << "SELECT COUNT(*) FROM SBENCH_ARCHIVE WHERE date = :date", soci::use(date), soci::into(dated);
        return stamps == 1 && dated == 1 && CountRuns(*session) == runs;
    } catch (const std::exception&) {
        return false;
    }
}

// What earlier archives of this database that ended before their runs left
// it left in `folder`: a marker whose archive never took its name, or whose
// emptying committed, goes; so does an archive whose runs the database
// still holds, unchanged since it was copied, with its marker; one of a
// database that changed since is kept, and said so. Markers of other
// databases, and files that are not ours, stay.
void SettleEarlierArchives(const TArchiveFiles& files, soci::session& session)
{
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    if (!FileIdentity(files.database, device, file))
        return;
    std::optional<std::uint32_t> counter;
    long long runs = -1;
    std::error_code error;
    std::vector<fs::path> markers;
    for (fs::directory_iterator entry(files.Folder().empty() ? fs::path(".") : files.Folder(), error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() > MarkerEnd.size() + 1 && name[0] == '.' &&
            name.compare(name.size() - MarkerEnd.size(), MarkerEnd.size(), MarkerEnd) == 0)
            markers.push_back(entry->path());
    }
    for (const fs::path& path : markers) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        const std::string name = path.filename().string();
        const fs::path archive = path.parent_path() / name.substr(1, name.size() - 1 - MarkerEnd.size());
        std::string text;
        const std::optional<TArchiveMarker> marker = ReadMarker(path, text);
        std::error_code ignored;
        if (!marker) {
            // Cut off as it was written (empty, or the start of a marker):
            // its archive never took its name.
            const std::string head = std::string(MarkerHead) + "\n";
            if (!NameTaken(archive) && head.compare(0, std::min(text.size(), head.size()),
                                                    text.substr(0, std::min(text.size(), head.size()))) == 0) {
                LogAt(171) << L"Removing the unfinished marker " << WidePath(path) << L"\n";
                fs::remove(path, ignored);
            }
            continue;
        }
        if (marker->device != device || marker->file != file)
            continue;
        if (!NameTaken(archive)) {
            fs::remove(path, ignored);
            continue;
        }
        if (!counter) {
            counter = CurrentCounter(session);
            try {
                runs = CountRuns(session);
            } catch (const std::exception&) {
            }
        }
        if (!counter)
            continue;
        if (*counter != marker->counter) {
            // Its emptying committed, or another program changed the
            // database since: the archive may hold the only copy.
            if (runs == 0)
                LogAt(180) << L"The archive file " << WidePath(archive) << L" keeps the runs of the database\n";
            else
                LogAt(181) << L"The archive file " << WidePath(archive) << L" of an archive that was cut off is "
                           << L"kept: the database has changed since it was copied, and may still hold its runs\n";
        } else if (runs == marker->runs && IsMarkedArchive(archive, marker->runs, marker->date)) {
            LogAt(176) << L"Removing the archive file " << WidePath(archive) << L" of an archive that was cut off: "
                       << L"the database still holds its " << marker->runs << L" runs\n";
            if (::unlink(archive.c_str()) != 0) {
                LogAt(178) << L"Cannot remove the archive file " << WidePath(archive) << L": "
                           << ErrorText(LastError()) << L"\n";
                continue;
            }
        } else {
            LogAt(183) << L"The file " << WidePath(archive) << L" is not the archive its marker names; "
                       << L"it is left alone\n";
        }
        fs::remove(path, ignored);
    }
}

// Gives the copy the archive's name, on the disk with its folder entry,
// before any run leaves the database: never over an existing file.
bool NameArchive(const TArchiveFiles& files, TArchiveState& state, std::wstring& why)
{
    std::error_code error;
    if (!SyncFile(files.partial.string()))
        error = LastError();
    if (!error)
        RenameWithoutReplacing(files.partial, files.archive, error);
    if (!error) {
        state.archive_written = true;
        if (!SyncFolder(files.Folder().string()))
            error = LastError();
    }
    if (!error)
        return true;
    LogAt(290) << L"Cannot write archive file " << files.archive_path << L": "
               << FromUtf8(error.message().c_str()) << L"\n";
    why = FileErrorText(error.value());
    return false;
}

// Whether what the disk gives back under the archive's name is the whole
// archive, every byte of it as it was written: a file system that loses
// writes, or a table that was already damaged in the database, is found out
// before any run leaves the database. The bar moves by the bytes read back.
bool CheckArchive(const TArchiveFiles& files, long long runs, long long date, const TArchiveState& state,
                  TArchiveProgress& report, std::wstring& why)
{
    report.Next(L"Checking archive...");
    std::wstring wrong;
    bool database_damaged = false;
    if (ArchiveReadsBack(files.archive_path, state.written, runs, date, report, wrong, database_damaged))
        return true;
    LogAt(295) << L"Archive file " << files.archive_path << L" is not what was written: " << wrong << L"\n";
    why = L"the archive read back from the disk is not what was written: " + wrong;
    // A page damaged in the database itself is copied as it is.
    if (database_damaged) {
        LogAt(298) << L"The database file " << files.database_path << L" is damaged\n";
        why = L"the database file is damaged (a part of it cannot be read): its runs cannot be archived";
    }
    return false;
}

// Empties the database: all four tables or none; then compacts it.
// Emptying a table and compacting the file each run as one long step in
// SQLite: how far they are is told by how much of the file they have read
// (emptying reads the run tables, about what the file holds) and by how
// much shorter the file has become (compacting gives back its free pages
// and the runs' pages): about what it holds and its size.
bool EmptyDatabase(const TArchiveFiles& files, const TDatabaseShape& shape, TArchiveProgress& report,
                   TArchiveState& state, std::wstring& why)
{
    if (ArchiveBeforeEmptying)
        ArchiveBeforeEmptying();
    report.Next(L"Removing runs from database...");
    const std::uint64_t work = shape.held + shape.size;
    TFileReadWatch watch(ReportInterval(shape.size), [&](std::uint64_t read, std::uint64_t shortened) {
        report.Share(read + shortened, work);
    });
    std::unique_ptr<soci::session> live;
    bool begun = false;
    try {
        // From here a failure is judged by the runs the database holds when
        // it is read again, but for a database found changed, which is
        // left as it was.
        state.emptying_tried = true;
        live.reset(CreateWatchedSession(files.database_path, false));
        // Freed pages are left as they are instead of being zeroed, for
        // this session only: zeroing writes every page of the runs, and
        // its journal as much again, although the compaction below
        // gives those pages back at once and the runs are in the archive.
        ExecuteOnConnection(*live, "PRAGMA secure_delete=OFF", "Cannot leave freed pages as they are");
        // Only what the archive holds leaves: under the write lock, the
        // database must be as it was copied (a run another program
        // committed meanwhile is in the database only).
        *live << "BEGIN IMMEDIATE";
        begun = true;
        const std::optional<std::uint32_t> counter = ChangeCounter(*live);
        if (!counter || counter != state.copied_counter) {
            state.emptying_tried = false;
            *live << "ROLLBACK";
            LogAt(299) << L"The database file " << files.database_path << L" changed while the archive was made\n";
            why = L"the database changed while the archive was made: nothing was moved";
            return false;
        }
        *live << "DELETE FROM TARGET_DATA;";
        *live << "DELETE FROM TARGET;";
        *live << "DELETE FROM SAMPLE;";
        *live << "DELETE FROM RUN;";
        *live << "COMMIT";
    } catch (const std::exception& e) {
        if (begun) {
            try {
                *live << "ROLLBACK";
            } catch (const std::exception&) {
            }
        }
        LogAt(300) << L"Unhandled error updating databse file " << files.database_path << L"\n";
        LogAt(301) << FromUtf8(e.what()) << L"\n";
        why = L"the runs could not be removed from the database: " + StatementFailureReason(e, SystemError(live));
        return false;
    } catch (...) {
        LogAt(300) << L"Unhandled error updating databse file " << files.database_path << L"\n";
        why = L"the runs could not be removed from the database";
        return false;
    }
    // The runs are in the archive now, and the marker says nothing more.
    // A file that cannot be compacted only keeps its free pages (the next
    // archive compacts it into its copy). What stays is small: it is
    // rebuilt in memory, not in the temporary folder.
    Unmark(files, state);
    try {
        *live << "PRAGMA temp_store=MEMORY";
        *live << "VACUUM;";
    } catch (const std::exception& e) {
        LogAt(309) << L"Cannot compact database file " << files.database_path << L": " << FromUtf8(e.what())
                   << L"\n";
    }
    live.reset();
    report.StepDone();
    return true;
}

// After a failure: the reason logged and given; what the copy made goes
// (anything else of that name stays); the database is loaded again; the
// archive, once it has its name, goes only when the database still holds
// every run, and its marker with it. False.
bool GiveUp(const TArchiveFiles& files, long long runs, TArchiveState& state, const std::wstring& why,
            TXProgressIndicator* progress, TArchiveOutcome& outcome)
{
    outcome.reason = why;
    LogAt(312) << L"Cannot create archive file " << files.archive_path << L": " << why << L"\n";
    std::error_code ignored;
    if (state.partial_made && fs::is_regular_file(fs::symlink_status(files.partial, ignored)))
        fs::remove(files.partial, ignored);
    if (state.partial_made)
        fs::remove(fs::path(files.partial.string() + "-journal"), ignored);
    const bool reopened = ReopenDatabase(files.database_path, progress);
    // A failed emptying may have taken effect all the same (a commit
    // reported failed after it was made, as a network share may report
    // a journal removed on a retry): the archive, whole and stamped,
    // goes only when the database, as it is loaded again, still holds
    // every run. One that cannot be loaded is read on its own.
    if (state.archive_written && state.emptying_tried) {
        long long left = -1;
        if (reopened) {
            try {
                left = CountRuns(TXDatabase::Instance()->GetSession());
            } catch (const std::exception& e) {
                LogAt(316) << L"Cannot count the runs of " << files.database_path << L": " << FromUtf8(e.what())
                           << L"\n";
            }
        }
        if (left < 0)
            left = RunsOnReopening(files.database_path);
        if (left != runs) {
            outcome.archive_kept = true;
            outcome.runs_in_archive = left == 0;
            LogAt(315) << L"The database file " << files.database_path << L" holds "
                       << (left < 0 ? std::wstring(L"an unknown number") : std::to_wstring(left)) << L" of its "
                       << runs << L" runs; they are kept in the archive file " << files.archive_path << L"\n";
        }
    }
    if (state.archive_written && !outcome.archive_kept)
        fs::remove(files.archive, ignored);
    // An archive kept while the database could not be read keeps its
    // marker, so that the next archive can tell whether the database still
    // holds its runs.
    if (!outcome.archive_kept || outcome.runs_in_archive)
        Unmark(files, state);
    return false;
}

}  // namespace

bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress)
{
    TArchiveOutcome outcome;
    return CreateArchive(archive_path, progress, outcome);
}

bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress, TArchiveOutcome& outcome)
{
    outcome = TArchiveOutcome();
    TArchiveProgress report(progress, L"Creating archive");
    // A refusal before anything is done says why, in the log as in the
    // outcome.
    const auto refuse = [&](const std::wstring& why) {
        outcome.reason = why;
        LogAt(200) << L"Cannot create archive file " << archive_path << L": " << why << L"\n";
        return false;
    };
    TXDatabase* db = TXDatabase::Instance();
    TArchiveFiles files;
    long long runs = -1;
    std::wstring why;
    if (!FindFiles(*db, archive_path, files, runs, why))
        return refuse(why);
    // No other copy of the program makes an archive in that folder
    // meanwhile; what an ended one left there goes.
    const TFolderLock lock(files.Folder());
    if (!lock.MayClean())
        return refuse(L"another copy of the program is writing in its folder");
    RemoveArchiveLeftovers(files.Folder(), true);
    SettleEarlierArchives(files, db->GetSession());
    const TDatabaseShape shape = MeasureDatabase(db->GetSession(), files, runs);
    std::optional<std::uint64_t> free_room;
    if (!CheckRoom(files, shape, free_room, why) || !CloseDatabase(files, progress, why))
        return refuse(why);

    // From here every failure ends in GiveUp: the database loaded again and
    // no copy of ours left but an archive of runs the database no longer
    // holds.
    TArchiveState state;
    long long date = 0;
    report.Plan(3);
    const bool moved = CopyDatabase(files, shape, free_room, report, state, why) && CheckCopy(files, runs, why) &&
                       StampArchive(files, date, why) && MarkArchive(files, runs, date, state, why) &&
                       NameArchive(files, state, why) && CheckArchive(files, runs, date, state, report, why) &&
                       EmptyDatabase(files, shape, report, state, why);
    if (!moved)
        return GiveUp(files, runs, state, why, progress, outcome);

    // From here the runs are in the archive, whatever the reload does.
    outcome.runs_in_archive = true;
    outcome.archive_kept = true;
    TXDatabase::Release();
    TXDatabase::Instance()->LoadConfiguration(progress, files.database_path, false, false);
    TXDatabase::Instance()->LoadDatabase(progress);
    return true;
}

bool OpenArchive(const std::wstring& file_name, std::wstring& error_text,
                 TXProgressIndicator* progress)
{
    TArchiveProgress report(progress, L"Opening archive");
    report.Step(L"Checking archive...", 1, 2);
    // Each refusal gives the design's text and, on a line under it, why.
    const auto refuse = [&](const wchar_t* text, const std::wstring& reason) {
        error_text = text;
        if (!reason.empty())
            error_text += L"\n" + reason;
        LogAt(790) << L"Cannot open the archive " << file_name << L": "
                   << (reason.empty() ? std::wstring(text) : reason) << L"\n";
        return false;
    };
    const wchar_t* const NotAccessible = L"Error:File does not exist or is not accessible";
    const wchar_t* const InvalidFile = L"Error: Invalid database file";

    TXDatabase* db = TXDatabase::Instance();
    const bool open_now = db->session && file_name == db->path;
    if (!open_now) {
        std::string narrow;
        std::error_code error;
        if (PathToUtf8(file_name, narrow) && !narrow.empty() &&
            fs::is_directory(fs::path(narrow), error))
            return refuse(NotAccessible, L"The name is a folder, not a file");
    }
    if (!db->IsFileAccessible(file_name))
        return refuse(NotAccessible, UnreadableReason(file_name));

    std::string version;
    int verified = 2;
    try {
        verified = db->Verify(file_name, &version);
    } catch (const std::exception& error) {
        return refuse(InvalidFile, SqliteFailureReason(error, ReadError(file_name)));
    }
    const std::string expected = GetExpectedDatabaseVersion();
    if (verified == VerifyNewerVersion)
        return refuse(L"Error: Incompatible database version",
                      L"The archive " + NewerVersionReason(version));
    if (verified == 1)
        return refuse(L"Error: Incompatible database version",
                      L"The archive's version is " + FromUtf8(version.c_str()) +
                          L", this program's is " + FromUtf8(expected.c_str()) +
                          L"; archives are not converted");
    if (verified == 3)
        return refuse(InvalidFile, L"It is the database that is open now");
    if (verified != 0)
        return refuse(InvalidFile, L"It is not a database of this program");

    // The whole file is read before the open database is given up for it: a
    // damaged archive is refused here, not half loaded. SQLite checks it in
    // one long step: how far it is, is told by how much of the file it has
    // read.
    std::unique_ptr<soci::session> archive;
    try {
        archive.reset(CreateWatchedSession(file_name, true));
        const std::string check = QuickCheck(*archive, FilePath(file_name), report);
        if (check != "ok") {
            LogAt(842) << L"Integrity check of " << file_name << L": " << FromUtf8(check.c_str())
                       << L"\n";
            return refuse(InvalidFile, DamagedFileText);
        }
    } catch (const std::exception& error) {
        const int system_error = SystemError(archive);
        return refuse(InvalidFile, SqliteFailureReason(error, system_error != 0 ? system_error : ReadError(file_name)));
    }
    try {
        if (!SessionHasTable(*archive, "SBENCH_ARCHIVE"))
            return refuse(L"Error: Invalid archive signature", L"It is a database, not an archive");
    } catch (const std::exception& error) {
        return refuse(L"Error: Invalid archive signature", SqliteFailureReason(error));
    }
    try {
        long long date = 0;
        *archive << "SELECT date  FROM SBENCH_ARCHIVE", soci::into(date);
    } catch (const std::exception& error) {
        // The stamp's date is missing (NULL) or has no column (the
        // database library's own text, such as a null value fetched, is for
        // the log); a failure of the file itself says what SQLite found.
        const int code = SqliteResultCode(error) & 0xFF;
        if (code != 0 && code != SQLITE_ERROR)
            return refuse(L"Error: Invalid archive signature", SqliteFailureReason(error));
        LogAt(922) << L"Archive stamp of " << file_name << L": " << FromUtf8(error.what()) << L"\n";
        return refuse(L"Error: Invalid archive signature", ArchiveStampDamagedText);
    }
    archive.reset();
    report.StepDone();
    report.Step(L"Loading archive...", 2, 2);
    try {
        TXDatabase::Release();
        TXDatabase::Instance()->LoadConfiguration(progress, file_name, false, true);
        TXDatabase::Instance()->LoadDatabase(progress);
    } catch (const std::exception& error) {
        return refuse(L"Error: UNHANDLED ERROR. Please restart the application!",
                      SqliteFailureReason(error));
    } catch (...) {
        return refuse(L"Error: UNHANDLED ERROR. Please restart the application!", std::wstring());
    }
    return true;
}
