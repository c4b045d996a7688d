#pragma once
// A disk whose syncs a test holds, as a busy disk holds them, or fails: for
// its lifetime it is the atomic files' hook before each sync
// (AtomicFileBeforeSync). A sync of a path that ends with the held text
// waits until the test lets it go; one of a path that ends with the failing
// text fails with its errno (once let go, when it was held too). Every path synced is recorded.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/atomic_file.h"

class TSyncGate {
public:
    TSyncGate()
    {
        instance = this;
        AtomicFileBeforeSync = &Hook;
    }
    ~TSyncGate()
    {
        Release();
        AtomicFileBeforeSync = nullptr;
        instance = nullptr;
    }
    TSyncGate(const TSyncGate&) = delete;
    TSyncGate& operator=(const TSyncGate&) = delete;

    // Holds the syncs of paths ending with `path_end` until Release.
    void Hold(const std::string& path_end)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = path_end;
    }
    // Fails the syncs of paths ending with `path_end` with `code`.
    void Fail(const std::string& path_end, int code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        fail = path_end;
        fail_code = code;
    }
    // Lets the held syncs go, and holds no later one until the next Hold.
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++releases;
            hold.clear();
        }
        changed.notify_all();
    }
    // Whether a sync is held now, and the path it is of.
    bool Holding(std::string* path = nullptr) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (path != nullptr) *path = held;
        return !held.empty();
    }
    std::vector<std::string> Synced() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return synced;
    }

private:
    static bool EndsWith(const std::string& text, const std::string& end)
    {
        return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    static int Hook(const char* path)
    {
        TSyncGate& gate = *instance;
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.synced.push_back(path);
        if (EndsWith(path, gate.hold)) {
            gate.held = path;
            const int release = gate.releases;
            // A test that never lets go does not hold the disk for ever.
            gate.changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate.releases != release; });
            gate.held.clear();
        }
        return EndsWith(path, gate.fail) ? gate.fail_code : 0;
    }

    static inline TSyncGate* instance = nullptr;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string hold;
    std::string fail;
    int fail_code = 0;
    int releases = 0;
    std::string held;
    std::vector<std::string> synced;
};
