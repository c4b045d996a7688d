/*
 * The termination request is one atomic flag. The signal handler only stores to it, and the waits
 * poll it through TerminationRequested or SleepUnlessTerminated.
 */
#include "core/platform/termination.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the request is set in a signal handler");

}  // namespace

void RequestTermination() noexcept
{
    requested.store(true, std::memory_order_relaxed);
}

bool TerminationRequested() noexcept
{
    return requested.load(std::memory_order_relaxed);
}

void ClearTerminationRequest() noexcept
{
    requested.store(false, std::memory_order_relaxed);
}

bool SleepUnlessTerminated(int ms)
{
    constexpr int SliceMs = 50;
    // A negative ms counts as zero, so the call returns at once: true unless a request is already
    // set.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        if (TerminationRequested())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        // The sleep lasts at most 50 ms at a time, so a request is seen within one slice; for
        // example 120 ms sleeps 50, 50 and then 20.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now,
                                                                                  std::chrono::milliseconds(SliceMs)));
    }
}

void ThrowIfTerminationRequested()
{
    if (TerminationRequested())
        throw TTerminationRequested();
}
