/*
 * Keeps one process-wide gate state behind a global pointer that the static Sync hook of the
 * wrapping VFS reads, so only one TDatabaseSyncGate may exist at a time. Every sync is appended
 * with its thread. A sync whose file name ends with the hold text blocks inside the hook until
 * Release moves the release counter, or for at most 60 seconds, and then goes on to the wrapped
 * sync. Hold, Release, Holding and Synced all take the same mutex.
 */
#include "ui/support/database_sync_gate.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/support/wrapping_vfs.h"

namespace {

struct TGateState {
    std::mutex mutex;
    std::condition_variable changed;
    std::string hold;
    std::string held;
    // Counts Release calls; a held sync waits for the count to move past the value it saw, so a
    // Release made before the sync arrived does not free it.
    int releases = 0;
    std::vector<TDatabaseSyncGate::TSync> synced;
};

TGateState* state = nullptr;

bool EndsWith(const std::string& text, const std::string& end)
{
    // An empty end matches nothing, so once Release has cleared the hold text no sync waits.
    return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct TGateHooks : TPassThroughHooks {
    static int Sync(sqlite3_file* file, int flags)
    {
        const char* raw = WrappedFileName(file);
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
        return TPassThroughHooks::Sync(file, flags);
    }
};

std::unique_ptr<TWrappingVfs<TGateHooks>> gate_vfs;

}  // namespace

TDatabaseSyncGate::TDatabaseSyncGate()
{
    if (state != nullptr) throw std::logic_error("Only one database sync gate at a time");
    state = new TGateState();
    try {
        gate_vfs = std::make_unique<TWrappingVfs<TGateHooks>>("sorbel-sync-gate");
    } catch (...) {
        // If the VFS cannot be made, the state is freed and the pointer cleared, so a later gate
        // can still be made.
        delete state;
        state = nullptr;
        throw;
    }
}

TDatabaseSyncGate::~TDatabaseSyncGate()
{
    // Releasing first wakes a sync still waiting in the hook rather than leaving it for the 60
    // seconds.
    Release();
    gate_vfs.reset();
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
