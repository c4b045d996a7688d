/*
 * Treats the thread that installs a message hook as the pumping thread and keeps calling that hook
 * there while long work runs. Off that thread, RunPumping runs the work inline and counts the
 * nesting depth, so OnWindowsThreadOutsidePumpedWork can tell such work apart. On the pumping
 * thread it runs the work on another thread and calls tick and the hook every slice until the work
 * ends.
 */
#include "core/platform/message_pump.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

std::atomic<void (*)()> process_messages_hook{nullptr};
std::atomic<std::thread::id> pumping_thread{};
std::atomic<std::thread::id> marked_windows_thread{};
// How deep the calling thread is in work that RunPumping runs on it.
thread_local int pumped_work_depth = 0;

}  // namespace

void MarkWindowsThread()
{
    marked_windows_thread.store(std::this_thread::get_id());
}

bool OnWindowsThreadOutsidePumpedWork()
{
    if (OnPumpingThread())
        return true;
    return pumped_work_depth == 0 && marked_windows_thread.load() == std::this_thread::get_id();
}

void SetProcessMessagesHook(void (*hook)())
{
    // The thread is stored before the hook, so a reader who finds the hook set also finds its
    // thread.
    pumping_thread.store(hook != nullptr ? std::this_thread::get_id() : std::thread::id());
    process_messages_hook.store(hook);
}

bool OnPumpingThread()
{
    return process_messages_hook.load() != nullptr && pumping_thread.load() == std::this_thread::get_id();
}

void ProcessApplicationMessages()
{
    void (*hook)() = process_messages_hook.load();
    if (hook != nullptr && pumping_thread.load() == std::this_thread::get_id())
        hook();
}

void RunPumping(const std::function<void()>& work, const std::function<void()>& tick)
{
    if (!OnPumpingThread()) {
        struct TDepth {
            TDepth() { ++pumped_work_depth; }
            ~TDepth() { --pumped_work_depth; }
        } depth;
        work();
        return;
    }
    std::future<void> done = std::async(std::launch::async, work);
    while (done.wait_for(std::chrono::milliseconds(PumpSliceMs)) != std::future_status::ready) {
        if (tick)
            tick();
        ProcessApplicationMessages();
    }
    if (tick)
        tick();
    // Rethrows here any exception the work threw, after the final tick.
    done.get();
}
