#include "core/support/faulty_vfs.h"

#include <sqlite3.h>

#include <stdexcept>

namespace {

struct TFaultState {
    bool counting = false;
    long fail_from = 0;  // 0: never
    long calls = 0;
    long failures = 0;
};

TFaultState state;
sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs faulty_vfs;

// A call counted against the fault: true when it must fail.
bool NextCallFails()
{
    if (!state.counting)
        return false;
    ++state.calls;
    if (state.fail_from > 0 && state.calls >= state.fail_from) {
        ++state.failures;
        return true;
    }
    return false;
}

// An open file: our header, then the base VFS's file.
struct TFaultyFile {
    sqlite3_file base;
};

sqlite3_file* Real(sqlite3_file* file)
{
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<TFaultyFile*>(file) + 1);
}

int Close(sqlite3_file* file)
{
    sqlite3_file* real = Real(file);
    return real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    if (NextCallFails())
        return SQLITE_FULL;
    return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size)
{
    if (NextCallFails())
        return SQLITE_FULL;
    return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file*, int)
{
    return NextCallFails() ? SQLITE_IOERR_FSYNC : SQLITE_OK;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level)
{
    return Real(file)->pMethods->xLock(Real(file), level);
}
int Unlock(sqlite3_file* file, int level)
{
    return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out)
{
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg)
{
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file)
{
    return Real(file)->pMethods->xSectorSize(Real(file));
}
int DeviceCharacteristics(sqlite3_file* file)
{
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out)
{
    return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file)
{
    Real(file)->pMethods->xShmBarrier(Real(file));
}
int ShmUnmap(sqlite3_file* file, int delete_flag)
{
    return Real(file)->pMethods->xShmUnmap(Real(file), delete_flag);
}

// Version 2: no memory-mapped reads (the tests leave mmap_size at 0).
const sqlite3_io_methods faulty_methods = {
    2,        Close,    Read,        Write,   Truncate,          Sync,
    FileSize, Lock,     Unlock,      CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
{
    sqlite3_file* real = Real(file);
    const int rc = base_vfs->xOpen(base_vfs, name, real, flags, out_flags);
    file->pMethods = real->pMethods != nullptr ? &faulty_methods : nullptr;
    return rc;
}
int Delete(sqlite3_vfs*, const char* name, int sync_dir)
{
    if (NextCallFails())
        return SQLITE_IOERR_DELETE;
    return base_vfs->xDelete(base_vfs, name, sync_dir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return base_vfs->xAccess(base_vfs, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return base_vfs->xFullPathname(base_vfs, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name)
{
    return base_vfs->xDlOpen(base_vfs, name);
}
void DlError(sqlite3_vfs*, int size, char* out)
{
    base_vfs->xDlError(base_vfs, size, out);
}
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return base_vfs->xDlSym(base_vfs, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle)
{
    base_vfs->xDlClose(base_vfs, handle);
}
int Randomness(sqlite3_vfs*, int size, char* out)
{
    return base_vfs->xRandomness(base_vfs, size, out);
}
int Sleep(sqlite3_vfs*, int microseconds)
{
    return base_vfs->xSleep(base_vfs, microseconds);
}
int CurrentTime(sqlite3_vfs*, double* out)
{
    return base_vfs->xCurrentTime(base_vfs, out);
}
int GetLastError(sqlite3_vfs*, int size, char* out)
{
    return base_vfs->xGetLastError(base_vfs, size, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return base_vfs->xCurrentTimeInt64(base_vfs, out);
}

}  // namespace

TFaultyVfs::TFaultyVfs()
{
    if (base_vfs != nullptr)
        throw std::logic_error("Only one faulty VFS at a time");
    base_vfs = sqlite3_vfs_find(nullptr);
    if (base_vfs == nullptr || base_vfs->iVersion < 2)
        throw std::runtime_error("No default VFS to wrap");
    state = TFaultState();
    faulty_vfs = sqlite3_vfs();
    faulty_vfs.iVersion = 2;
    faulty_vfs.szOsFile = static_cast<int>(sizeof(TFaultyFile)) + base_vfs->szOsFile;
    faulty_vfs.mxPathname = base_vfs->mxPathname;
    faulty_vfs.zName = "sorbel-faulty";
    faulty_vfs.xOpen = Open;
    faulty_vfs.xDelete = Delete;
    faulty_vfs.xAccess = Access;
    faulty_vfs.xFullPathname = FullPathname;
    faulty_vfs.xDlOpen = DlOpen;
    faulty_vfs.xDlError = DlError;
    faulty_vfs.xDlSym = DlSym;
    faulty_vfs.xDlClose = DlClose;
    faulty_vfs.xRandomness = Randomness;
    faulty_vfs.xSleep = Sleep;
    faulty_vfs.xCurrentTime = CurrentTime;
    faulty_vfs.xGetLastError = GetLastError;
    faulty_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    if (sqlite3_vfs_register(&faulty_vfs, 1) != SQLITE_OK) {
        base_vfs = nullptr;
        throw std::runtime_error("Cannot register the faulty VFS");
    }
}

TFaultyVfs::~TFaultyVfs()
{
    sqlite3_vfs_unregister(&faulty_vfs);
    sqlite3_vfs_register(base_vfs, 1);
    base_vfs = nullptr;
    state = TFaultState();
}

void TFaultyVfs::Count()
{
    state = TFaultState();
    state.counting = true;
}

void TFaultyVfs::FailFrom(long n)
{
    state = TFaultState();
    state.counting = true;
    state.fail_from = n;
}

void TFaultyVfs::Disarm()
{
    state = TFaultState();
}

long TFaultyVfs::Calls() const
{
    return state.calls;
}

long TFaultyVfs::Failures() const
{
    return state.failures;
}
