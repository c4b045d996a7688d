#pragma once
// The pass-through part of the tests' VFSes over SQLite's default one: while
// a TWrappingVfs lives it is SQLite's default VFS, so that the sessions
// opened meanwhile (the database object's among them) go through it; every
// call goes on to the VFS that was the default before, except the reads,
// writes, shortenings, syncs and deletions, which go through `Hooks` (a struct of
// static functions with the signatures of TPassThroughHooks, which passes
// them on). Sessions opened through it must be closed before it goes.
#include <sqlite3.h>

#include <stdexcept>

// An open file: this header, then the base VFS's file.
struct TWrappedFile {
    sqlite3_file base;
    // The name SQLite opened the file by (null for a temporary file);
    // SQLite keeps it valid until the file is closed.
    const char* name;
};

inline sqlite3_file* RealFile(sqlite3_file* file)
{
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<TWrappedFile*>(file) + 1);
}

inline const char* WrappedFileName(sqlite3_file* file)
{
    return reinterpret_cast<TWrappedFile*>(file)->name;
}

struct TPassThroughHooks {
    static int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
    {
        return RealFile(file)->pMethods->xRead(RealFile(file), buffer, amount, offset);
    }
    static int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
    {
        return RealFile(file)->pMethods->xWrite(RealFile(file), buffer, amount, offset);
    }
    static int Truncate(sqlite3_file* file, sqlite3_int64 size)
    {
        return RealFile(file)->pMethods->xTruncate(RealFile(file), size);
    }
    static int Sync(sqlite3_file* file, int flags) { return RealFile(file)->pMethods->xSync(RealFile(file), flags); }
    static int Delete(sqlite3_vfs* base, const char* name, int sync_dir)
    {
        return base->xDelete(base, name, sync_dir);
    }
};

template <class Hooks>
class TWrappingVfs {
public:
    // Registers the VFS under `name` as the default; one of each kind at a
    // time.
    explicit TWrappingVfs(const char* name)
    {
        if (base != nullptr)
            throw std::logic_error("Only one wrapping VFS of a kind at a time");
        sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
        if (found == nullptr || found->iVersion < 2)
            throw std::runtime_error("No default VFS to wrap");
        base = found;
        vfs = sqlite3_vfs();
        vfs.iVersion = 2;
        vfs.szOsFile = static_cast<int>(sizeof(TWrappedFile)) + base->szOsFile;
        vfs.mxPathname = base->mxPathname;
        vfs.zName = name;
        vfs.xOpen = Open;
        vfs.xDelete = [](sqlite3_vfs*, const char* file, int sync_dir) { return Hooks::Delete(base, file, sync_dir); };
        vfs.xAccess = [](sqlite3_vfs*, const char* file, int flags, int* out) {
            return base->xAccess(base, file, flags, out);
        };
        vfs.xFullPathname = [](sqlite3_vfs*, const char* file, int size, char* out) {
            return base->xFullPathname(base, file, size, out);
        };
        vfs.xDlOpen = [](sqlite3_vfs*, const char* file) { return base->xDlOpen(base, file); };
        vfs.xDlError = [](sqlite3_vfs*, int size, char* out) { base->xDlError(base, size, out); };
        vfs.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) { return base->xDlSym(base, handle, symbol); };
        vfs.xDlClose = [](sqlite3_vfs*, void* handle) { base->xDlClose(base, handle); };
        vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) { return base->xRandomness(base, size, out); };
        vfs.xSleep = [](sqlite3_vfs*, int microseconds) { return base->xSleep(base, microseconds); };
        vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return base->xCurrentTime(base, out); };
        vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) { return base->xGetLastError(base, size, out); };
        vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) { return base->xCurrentTimeInt64(base, out); };
        if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) {
            base = nullptr;
            throw std::runtime_error("Cannot register the wrapping VFS");
        }
    }
    ~TWrappingVfs()
    {
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(base, 1);
        base = nullptr;
    }
    TWrappingVfs(const TWrappingVfs&) = delete;
    TWrappingVfs& operator=(const TWrappingVfs&) = delete;

private:
    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
    {
        sqlite3_file* real = RealFile(file);
        const int rc = base->xOpen(base, name, real, flags, out_flags);
        reinterpret_cast<TWrappedFile*>(file)->name = name;
        file->pMethods = real->pMethods != nullptr ? &methods : nullptr;
        return rc;
    }

    // Version 2: no memory-mapped reads (the tests leave mmap_size at 0).
    static inline const sqlite3_io_methods methods = {
        2,
        [](sqlite3_file* file) {
            sqlite3_file* real = RealFile(file);
            return real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
        },
        Hooks::Read,
        Hooks::Write,
        Hooks::Truncate,
        Hooks::Sync,
        [](sqlite3_file* file, sqlite3_int64* size) { return RealFile(file)->pMethods->xFileSize(RealFile(file), size); },
        [](sqlite3_file* file, int level) { return RealFile(file)->pMethods->xLock(RealFile(file), level); },
        [](sqlite3_file* file, int level) { return RealFile(file)->pMethods->xUnlock(RealFile(file), level); },
        [](sqlite3_file* file, int* out) {
            return RealFile(file)->pMethods->xCheckReservedLock(RealFile(file), out);
        },
        [](sqlite3_file* file, int op, void* arg) {
            return RealFile(file)->pMethods->xFileControl(RealFile(file), op, arg);
        },
        [](sqlite3_file* file) { return RealFile(file)->pMethods->xSectorSize(RealFile(file)); },
        [](sqlite3_file* file) { return RealFile(file)->pMethods->xDeviceCharacteristics(RealFile(file)); },
        [](sqlite3_file* file, int page, int size, int extend, void volatile** out) {
            return RealFile(file)->pMethods->xShmMap(RealFile(file), page, size, extend, out);
        },
        [](sqlite3_file* file, int offset, int n, int flags) {
            return RealFile(file)->pMethods->xShmLock(RealFile(file), offset, n, flags);
        },
        [](sqlite3_file* file) { RealFile(file)->pMethods->xShmBarrier(RealFile(file)); },
        [](sqlite3_file* file, int delete_flag) {
            return RealFile(file)->pMethods->xShmUnmap(RealFile(file), delete_flag);
        },
        nullptr,
        nullptr};

    static inline sqlite3_vfs* base = nullptr;
    static inline sqlite3_vfs vfs;
};
