/*
 * Counts and fails the file calls of a SQLite VFS wrapped over the default one. Each write,
 * truncate, sync and delete hook asks NextCallFails, which bumps the shared counters while
 * counting is on. From the fail_from-th counted call on, it returns true, and the hook then
 * returns an error instead of passing the call on. One TFaultyVfs may live at a time and owns the
 * wrapped VFS; the constructor, destructor and each arming call reset the shared state.
 */
#include "core/support/faulty_vfs.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "core/support/wrapping_vfs.h"

namespace {

struct TFaultState {
    bool counting = false;
    long fail_from = 0;  // 0: never
    long calls = 0;
    long failures = 0;
};

TFaultState state;

// A call counted against the fault: true when it must fail.
bool NextCallFails()
{
    if (!state.counting)
        return false;
    ++state.calls;
    // Example: FailFrom(3) lets counted calls 1 and 2 pass, while calls 3, 4 and on fail, each
    // failure adding to failures.
    if (state.fail_from > 0 && state.calls >= state.fail_from) {
        ++state.failures;
        return true;
    }
    return false;
}

struct TFaultyHooks : TPassThroughHooks {
    static int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
    {
        return NextCallFails() ? SQLITE_FULL : TPassThroughHooks::Write(file, buffer, amount, offset);
    }
    static int Truncate(sqlite3_file* file, sqlite3_int64 size)
    {
        return NextCallFails() ? SQLITE_FULL : TPassThroughHooks::Truncate(file, size);
    }
    // A sync that does not fail returns SQLITE_OK without reaching the disk.
    static int Sync(sqlite3_file*, int) { return NextCallFails() ? SQLITE_IOERR_FSYNC : SQLITE_OK; }
    static int Delete(sqlite3_vfs* base, const char* name, int sync_dir)
    {
        return NextCallFails() ? SQLITE_IOERR_DELETE : TPassThroughHooks::Delete(base, name, sync_dir);
    }
};

std::unique_ptr<TWrappingVfs<TFaultyHooks>> faulty_vfs;

}  // namespace

TFaultyVfs::TFaultyVfs()
{
    // The hooks and their state live at namespace scope, so a second instance would share them
    // with the first.
    if (faulty_vfs)
        throw std::logic_error("Only one faulty VFS at a time");
    state = TFaultState();
    faulty_vfs = std::make_unique<TWrappingVfs<TFaultyHooks>>("sorbel-faulty");
}

TFaultyVfs::~TFaultyVfs()
{
    faulty_vfs.reset();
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
