#pragma once
// The hook through which the engine lets the windows process waiting paint
// and timer events during long operations.
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// Set by the windows: processes waiting paint and timer events. The thread
// that sets it is the windows' thread: only there is the hook called.
void SetProcessMessagesHook(void (*hook)());
// Calls the hook on the windows' thread; does nothing while none is set, or
// on any other thread.
void ProcessApplicationMessages();
// Whether the calling thread is the one whose events the hook processes
// (a hook is set, by this thread).
bool OnPumpingThread();

// Marks the calling thread as the windows' thread for good, whether or not
// a hook is set (the window tests, which mostly run without one).
void MarkWindowsThread();
// Whether the calling thread is the windows' thread (OnPumpingThread, or
// marked so) outside work that RunPumping runs: work that it runs on the
// calling thread, where no hook is set, runs off the windows' thread as far
// as this is concerned, since with the hook it would.
bool OnWindowsThreadOutsidePumpedWork();

// How often a pumping wait processes the windows' events.
constexpr int PumpSliceMs = 20;

// Runs `work` to its end and throws on what it threw. On the windows'
// thread (OnPumpingThread) it runs on a thread of its own, while the
// calling thread calls `tick` (where given) and then processes the
// windows' paint and timer events every PumpSliceMs, so that a window
// keeps painting and its bar moving while the work waits on the disk or
// on another program; `tick` is called once more after the work ended.
// Elsewhere (scripts, tests without windows, other threads) it runs on the
// calling thread, and `tick` is not called.
// What `work` does runs on another thread than the caller's: state kept
// per thread (a sync wait, a file watch) is not the caller's there, and the
// caller's thread must not use what `work` uses meanwhile (the windows'
// events processed meanwhile leave user input in the queue).
void RunPumping(const std::function<void()>& work, const std::function<void()>& tick = {});

// The same for work that gives back a value.
template <class Work>
auto RunPumpingFor(Work&& work, const std::function<void()>& tick = {}) -> std::invoke_result_t<Work&>
{
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        RunPumping(std::function<void()>(std::forward<Work>(work)), tick);
    } else {
        std::optional<Result> result;
        RunPumping([&] { result.emplace(work()); }, tick);
        return std::move(*result);
    }
}
