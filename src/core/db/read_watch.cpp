#include "core/db/read_watch.h"

#include "core/db/file_write_record.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

const char* const VfsName = "sorbel-watch";

// The watch of this thread; null while none lives.
thread_local TFileReadWatch* current_watch = nullptr;

void Count(std::uint64_t bytes, bool main_database_read)
{
    if (current_watch != nullptr)
        current_watch->Count(bytes, main_database_read);
}

// A file of the watching layer: our header, then the default layer's file.
struct TWatchedFile {
    sqlite3_file base;
    sqlite3_file* real;
    bool main_database;
    // Bytes written while a watch lived since the file was last synced.
    std::uint64_t unsynced;
    // The registration that records what is done to this file
    // (file_write_record.h); 0 when none does.
    std::uint64_t recorded;
    // The name SQLite opened it by (kept by SQLite while it is open); null
    // for a temporary file.
    const char* name;
};

// Hands what was done to `file` to its recorder, when it has one.
template <typename TCall>
void Record(sqlite3_file* file, TCall call)
{
    file_write_record::WithRecorder(reinterpret_cast<TWatchedFile*>(file)->recorded, call);
}

// While a watch lives, a file is synced after this many bytes written to it
// (a journal of gigabytes included), so that the sync of a commit never
// waits for all of them at once, with nothing reported meanwhile.
constexpr std::uint64_t SyncInterval = 32ull * 1024 * 1024;
// The longest a watch waits for its next report while files are read or
// written, however few bytes move.
constexpr auto ReportPause = std::chrono::milliseconds(100);
// How much shorter a watched database file gets at a time.
constexpr sqlite3_int64 TruncateStep = 128ll * 1024 * 1024;

sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<TWatchedFile*>(file)->real; }

// ----- files ---------------------------------------------------------------

int FileClose(sqlite3_file* file)
{
    sqlite3_file* real = Real(file);
    const int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
    file->pMethods = nullptr;
    return rc;
}

int FileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = Real(file);
    if (current_watch != nullptr && current_watch->Halted() && reinterpret_cast<TWatchedFile*>(file)->main_database)
        return SQLITE_IOERR_READ;
    const int rc = real->pMethods->xRead(real, buffer, amount, offset);
    if (rc == SQLITE_OK)
        Record(file, [&](TFileWriteRecorder& recorder) {
            recorder.Read(buffer, static_cast<std::uint64_t>(amount), static_cast<std::uint64_t>(offset));
        });
    // A read the system failed (not one past the file's end) is told to the
    // watch with its errno, which the file keeps.
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ && current_watch != nullptr) {
        int error = 0;
        if (real->pMethods->xFileControl(real, SQLITE_FCNTL_LAST_ERRNO, &error) != SQLITE_OK || error == 0)
            error = EIO;
        current_watch->ReadFailed(error, reinterpret_cast<TWatchedFile*>(file)->name);
    }
    Count(static_cast<std::uint64_t>(amount), reinterpret_cast<TWatchedFile*>(file)->main_database);
    return rc;
}

int FileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = Real(file);
    const int rc = real->pMethods->xWrite(real, buffer, amount, offset);
    Record(file, [&](TFileWriteRecorder& recorder) {
        if (rc == SQLITE_OK)
            recorder.Written(buffer, static_cast<std::uint64_t>(amount), static_cast<std::uint64_t>(offset));
        else
            recorder.WriteFailed(static_cast<std::uint64_t>(amount), static_cast<std::uint64_t>(offset));
    });
    if (rc != SQLITE_OK || current_watch == nullptr)
        return rc;
    current_watch->CountWritten(static_cast<std::uint64_t>(amount));
    auto* watched = reinterpret_cast<TWatchedFile*>(file);
    watched->unsynced += static_cast<std::uint64_t>(amount);
    if (watched->unsynced < SyncInterval)
        return rc;
    // Only sooner on the disk than SQLite asks: its own syncs still follow.
    watched->unsynced = 0;
    const int synced = real->pMethods->xSync(real, SQLITE_SYNC_NORMAL);
    if (synced == SQLITE_OK)
        Record(file, [](TFileWriteRecorder& recorder) { recorder.Synced(); });
    return synced;
}

int FileTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    sqlite3_file* real = Real(file);
    // Freeing gigabytes at once (the file compacted after its runs left)
    // can take seconds on a disk that is told of every freed block: the
    // database is shortened a part at a time, with a report after each.
    // SQLite shortens the file at a commit only after it has finished with
    // its journal: a process ended part way leaves the file longer than
    // its pages with nothing to restore it, and the next start gives that
    // room back (GiveBackRoomPastLastPage, database_files.h).
    sqlite3_int64 now = 0;
    const bool watched = current_watch != nullptr && reinterpret_cast<TWatchedFile*>(file)->main_database &&
                         real->pMethods->xFileSize(real, &now) == SQLITE_OK;
    if (watched) {
        while (now - size > TruncateStep) {
            now -= TruncateStep;
            const int rc = real->pMethods->xTruncate(real, now);
            Record(file, [&](TFileWriteRecorder& recorder) {
                if (rc == SQLITE_OK)
                    recorder.Truncated(static_cast<std::uint64_t>(now));
                else
                    recorder.TruncateFailed();
            });
            if (rc != SQLITE_OK)
                return rc;
            current_watch->Shortened(static_cast<std::uint64_t>(TruncateStep));
        }
    }
    const int rc = real->pMethods->xTruncate(real, size);
    Record(file, [&](TFileWriteRecorder& recorder) {
        if (rc == SQLITE_OK)
            recorder.Truncated(static_cast<std::uint64_t>(size));
        else
            recorder.TruncateFailed();
    });
    if (rc == SQLITE_OK && watched && now > size)
        current_watch->Shortened(static_cast<std::uint64_t>(now - size));
    return rc;
}

int FileSync(sqlite3_file* file, int flags)
{
    sqlite3_file* real = Real(file);
    reinterpret_cast<TWatchedFile*>(file)->unsynced = 0;
    const int rc = real->pMethods->xSync(real, flags);
    if (rc == SQLITE_OK)
        Record(file, [](TFileWriteRecorder& recorder) { recorder.Synced(); });
    return rc;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size)
{
    sqlite3_file* real = Real(file);
    return real->pMethods->xFileSize(real, size);
}

int FileLock(sqlite3_file* file, int level)
{
    sqlite3_file* real = Real(file);
    return real->pMethods->xLock(real, level);
}

int FileUnlock(sqlite3_file* file, int level)
{
    sqlite3_file* real = Real(file);
    return real->pMethods->xUnlock(real, level);
}

int FileCheckReservedLock(sqlite3_file* file, int* result)
{
    sqlite3_file* real = Real(file);
    return real->pMethods->xCheckReservedLock(real, result);
}

int FileControl(sqlite3_file* file, int op, void* argument)
{
    sqlite3_file* real = Real(file);
    return real->pMethods->xFileControl(real, op, argument);
}

int FileSectorSize(sqlite3_file* file)
{
    sqlite3_file* real = Real(file);
    return real->pMethods->xSectorSize(real);
}

int FileDeviceCharacteristics(sqlite3_file* file)
{
    sqlite3_file* real = Real(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int FileShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory)
{
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion < 2 || real->pMethods->xShmMap == nullptr)
        return SQLITE_IOERR_SHMMAP;
    return real->pMethods->xShmMap(real, region, size, extend, memory);
}

int FileShmLock(sqlite3_file* file, int offset, int count, int flags)
{
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion < 2 || real->pMethods->xShmLock == nullptr)
        return SQLITE_IOERR_SHMLOCK;
    return real->pMethods->xShmLock(real, offset, count, flags);
}

void FileShmBarrier(sqlite3_file* file)
{
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion >= 2 && real->pMethods->xShmBarrier != nullptr)
        real->pMethods->xShmBarrier(real);
}

int FileShmUnmap(sqlite3_file* file, int remove)
{
    sqlite3_file* real = Real(file);
    if (real->pMethods->iVersion < 2 || real->pMethods->xShmUnmap == nullptr)
        return SQLITE_OK;
    return real->pMethods->xShmUnmap(real, remove);
}

// Pages mapped into memory would be read past the count: none are handed
// out, so that SQLite reads every page through FileRead.
int FileFetch(sqlite3_file* /*file*/, sqlite3_int64 /*offset*/, int /*amount*/, void** page)
{
    *page = nullptr;
    return SQLITE_OK;
}

int FileUnfetch(sqlite3_file* /*file*/, sqlite3_int64 /*offset*/, void* /*page*/) { return SQLITE_OK; }

const sqlite3_io_methods WatchedFileMethods = {
    3,
    FileClose,
    FileRead,
    FileWrite,
    FileTruncate,
    FileSync,
    FileSize,
    FileLock,
    FileUnlock,
    FileCheckReservedLock,
    FileControl,
    FileSectorSize,
    FileDeviceCharacteristics,
    FileShmMap,
    FileShmLock,
    FileShmBarrier,
    FileShmUnmap,
    FileFetch,
    FileUnfetch,
};

// ----- the layer -----------------------------------------------------------

int VfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    auto* watched = reinterpret_cast<TWatchedFile*>(file);
    sqlite3_vfs* real_vfs = RealVfs(vfs);
    // The default layer's file lies behind ours, aligned for any type.
    constexpr std::size_t header = (sizeof(TWatchedFile) + alignof(std::max_align_t) - 1) /
                                   alignof(std::max_align_t) * alignof(std::max_align_t);
    watched->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + header);
    watched->main_database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    watched->unsynced = 0;
    watched->recorded = 0;
    watched->name = name;
    watched->real->pMethods = nullptr;
    const int rc = real_vfs->xOpen(real_vfs, name, watched->real, flags, out_flags);
    // A main database file whose writes are recorded is told by its device
    // and number, whatever name leads to it.
    struct stat info {};
    if (rc == SQLITE_OK && watched->main_database && name != nullptr && ::stat(name, &info) == 0)
        watched->recorded = file_write_record::RegistrationOf(info.st_dev, info.st_ino);
    // A file the default layer must close is closed through ours.
    file->pMethods = watched->real->pMethods != nullptr ? &WatchedFileMethods : nullptr;
    return rc;
}

int VfsDelete(sqlite3_vfs* vfs, const char* name, int sync_folder)
{
    return RealVfs(vfs)->xDelete(RealVfs(vfs), name, sync_folder);
}

int VfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    return RealVfs(vfs)->xAccess(RealVfs(vfs), name, flags, result);
}

int VfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return RealVfs(vfs)->xFullPathname(RealVfs(vfs), name, size, out);
}

void* VfsDlOpen(sqlite3_vfs* vfs, const char* name) { return RealVfs(vfs)->xDlOpen(RealVfs(vfs), name); }

void VfsDlError(sqlite3_vfs* vfs, int size, char* message)
{
    RealVfs(vfs)->xDlError(RealVfs(vfs), size, message);
}

void (*VfsDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void)
{
    return RealVfs(vfs)->xDlSym(RealVfs(vfs), library, symbol);
}

void VfsDlClose(sqlite3_vfs* vfs, void* library) { RealVfs(vfs)->xDlClose(RealVfs(vfs), library); }

int VfsRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    return RealVfs(vfs)->xRandomness(RealVfs(vfs), size, out);
}

int VfsSleep(sqlite3_vfs* vfs, int microseconds) { return RealVfs(vfs)->xSleep(RealVfs(vfs), microseconds); }

int VfsCurrentTime(sqlite3_vfs* vfs, double* now) { return RealVfs(vfs)->xCurrentTime(RealVfs(vfs), now); }

int VfsGetLastError(sqlite3_vfs* vfs, int size, char* out)
{
    return RealVfs(vfs)->xGetLastError(RealVfs(vfs), size, out);
}

int VfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
{
    sqlite3_vfs* real = RealVfs(vfs);
    if (real->iVersion >= 2 && real->xCurrentTimeInt64 != nullptr)
        return real->xCurrentTimeInt64(real, now);
    double days = 0;
    const int rc = real->xCurrentTime(real, &days);
    *now = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

sqlite3_vfs watching_vfs;

void RegisterWatchingVfs()
{
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr)
        throw std::runtime_error("SQLite has no default file layer");
    constexpr std::size_t header = (sizeof(TWatchedFile) + alignof(std::max_align_t) - 1) /
                                   alignof(std::max_align_t) * alignof(std::max_align_t);
    watching_vfs = sqlite3_vfs{};
    watching_vfs.iVersion = 2;
    watching_vfs.szOsFile = static_cast<int>(header) + real->szOsFile;
    watching_vfs.mxPathname = real->mxPathname;
    watching_vfs.zName = VfsName;
    watching_vfs.pAppData = real;
    watching_vfs.xOpen = VfsOpen;
    watching_vfs.xDelete = VfsDelete;
    watching_vfs.xAccess = VfsAccess;
    watching_vfs.xFullPathname = VfsFullPathname;
    watching_vfs.xDlOpen = VfsDlOpen;
    watching_vfs.xDlError = VfsDlError;
    watching_vfs.xDlSym = VfsDlSym;
    watching_vfs.xDlClose = VfsDlClose;
    watching_vfs.xRandomness = VfsRandomness;
    watching_vfs.xSleep = VfsSleep;
    watching_vfs.xCurrentTime = VfsCurrentTime;
    watching_vfs.xGetLastError = VfsGetLastError;
    watching_vfs.xCurrentTimeInt64 = VfsCurrentTimeInt64;
    if (sqlite3_vfs_register(&watching_vfs, 0) != SQLITE_OK)
        throw std::runtime_error("Cannot register SQLite's watching file layer");
}

}  // namespace

const char* WatchingVfsName()
{
    static std::once_flag registered;
    std::call_once(registered, RegisterWatchingVfs);
    return VfsName;
}

TFileReadWatch::TFileReadWatch(std::uint64_t interval, TReport report)
    : interval_(interval == 0 ? 1 : interval), report_(std::move(report)),
      last_report_(std::chrono::steady_clock::now()), outer_(current_watch)
{
    current_watch = this;
}

TFileReadWatch::~TFileReadWatch() { current_watch = outer_; }

void TFileReadWatch::Count(std::uint64_t bytes, bool main_database_read)
{
    if (main_database_read)
        read_ += bytes;
    moved_since_report_ += bytes;
    if (moved_since_report_ < interval_ && std::chrono::steady_clock::now() - last_report_ < ReportPause)
        return;
    Report();
}

void TFileReadWatch::CountWritten(std::uint64_t bytes)
{
    written_ += bytes;
    Count(bytes, false);
}

void TFileReadWatch::Shortened(std::uint64_t bytes)
{
    shortened_ += bytes;
    Report();
}

void TFileReadWatch::ReadFailed(int error, const char* file)
{
    failed_read_error_ = error;
    failed_read_file_ = file != nullptr ? file : "";
}

void TFileReadWatch::Report()
{
    moved_since_report_ = 0;
    last_report_ = std::chrono::steady_clock::now();
    if (!report_)
        return;
    // Nothing may unwind through SQLite's own frames.
    try {
        report_(read_, shortened_);
    } catch (...) {
    }
}
