#include "ui/support/database_sync_gate.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

struct TGateState {
    std::mutex mutex;
    std::condition_variable changed;
    std::string hold;
    std::string held;
    int releases = 0;
    std::vector<TDatabaseSyncGate::TSync> synced;
};

TGateState* state = nullptr;
sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs gate_vfs;

// An open file: our header, then the base VFS's file.
struct TGateFile {
    sqlite3_file base;
    const char* name;  // valid until the file is closed (SQLite keeps it)
};

sqlite3_file* Real(sqlite3_file* file)
{
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<TGateFile*>(file) + 1);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int Sync(sqlite3_file* file, int flags)
{
    const char* raw = reinterpret_cast<TGateFile*>(file)->name;
    const std::string name = raw != nullptr ? raw : "";
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->synced.push_back({name, std::this_thread::get_id()});
        if (EndsWith(name, state->hold)) {
            state->held = name;
            const int release = state->releases;
            // A test that never lets go does not hold the disk for ever.
            state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->releases != release; });
            state->held.clear();
        }
    }
    return Real(file)->pMethods->xSync(Real(file), flags);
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
    return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) { return Real(file)->pMethods->xTruncate(Real(file), size); }
int FileSize(sqlite3_file* file, sqlite3_int64* size) { return Real(file)->pMethods->xFileSize(Real(file), size); }
int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int Unlock(sqlite3_file* file, int level) { return Real(file)->pMethods->xUnlock(Real(file), level); }
int CheckReservedLock(sqlite3_file* file, int* out)
{
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg)
{
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) { return Real(file)->pMethods->xDeviceCharacteristics(Real(file)); }
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out)
{
    return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int delete_flag) { return Real(file)->pMethods->xShmUnmap(Real(file), delete_flag); }

// Version 2: no memory-mapped reads.
const sqlite3_io_methods gate_methods = {
    2,        Close, Read,   Write,  Truncate,          Sync,        FileSize,   Lock,     Unlock,
    CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap,
    nullptr,  nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
{
    sqlite3_file* real = Real(file);
    const int rc = base_vfs->xOpen(base_vfs, name, real, flags, out_flags);
    reinterpret_cast<TGateFile*>(file)->name = name;
    file->pMethods = real->pMethods != nullptr ? &gate_methods : nullptr;
    return rc;
}
int Delete(sqlite3_vfs*, const char* name, int sync_dir) { return base_vfs->xDelete(base_vfs, name, sync_dir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return base_vfs->xAccess(base_vfs, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return base_vfs->xFullPathname(base_vfs, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return base_vfs->xDlOpen(base_vfs, name); }
void DlError(sqlite3_vfs*, int size, char* out) { base_vfs->xDlError(base_vfs, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return base_vfs->xDlSym(base_vfs, handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { base_vfs->xDlClose(base_vfs, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return base_vfs->xRandomness(base_vfs, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return base_vfs->xSleep(base_vfs, microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return base_vfs->xCurrentTime(base_vfs, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return base_vfs->xGetLastError(base_vfs, size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return base_vfs->xCurrentTimeInt64(base_vfs, out); }

}  // namespace

TDatabaseSyncGate::TDatabaseSyncGate()
{
    if (state != nullptr) throw std::logic_error("Only one database sync gate at a time");
    base_vfs = sqlite3_vfs_find(nullptr);
    if (base_vfs == nullptr || base_vfs->iVersion < 2) throw std::runtime_error("No default VFS to wrap");
    state = new TGateState();
    gate_vfs = sqlite3_vfs();
    gate_vfs.iVersion = 2;
    gate_vfs.szOsFile = static_cast<int>(sizeof(TGateFile)) + base_vfs->szOsFile;
    gate_vfs.mxPathname = base_vfs->mxPathname;
    gate_vfs.zName = "sorbel-sync-gate";
    gate_vfs.xOpen = Open;
    gate_vfs.xDelete = Delete;
    gate_vfs.xAccess = Access;
    gate_vfs.xFullPathname = FullPathname;
    gate_vfs.xDlOpen = DlOpen;
    gate_vfs.xDlError = DlError;
    gate_vfs.xDlSym = DlSym;
    gate_vfs.xDlClose = DlClose;
    gate_vfs.xRandomness = Randomness;
    gate_vfs.xSleep = Sleep;
    gate_vfs.xCurrentTime = CurrentTime;
    gate_vfs.xGetLastError = GetLastError;
    gate_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    if (sqlite3_vfs_register(&gate_vfs, 1) != SQLITE_OK) {
        delete state;
        state = nullptr;
        throw std::runtime_error("Cannot register the sync gate's VFS");
    }
}

TDatabaseSyncGate::~TDatabaseSyncGate()
{
    Release();
    sqlite3_vfs_unregister(&gate_vfs);
    sqlite3_vfs_register(base_vfs, 1);
    delete state;
    state = nullptr;
}

void TDatabaseSyncGate::Hold(const std::string& name_end)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->hold = name_end;
}

void TDatabaseSyncGate::Release()
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        ++state->releases;
        state->hold.clear();
    }
    state->changed.notify_all();
}

bool TDatabaseSyncGate::Holding(std::string* name) const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    if (name != nullptr) *name = state->held;
    return !state->held.empty();
}

std::vector<TDatabaseSyncGate::TSync> TDatabaseSyncGate::Synced() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->synced;
}
