#include "core/platform/message_pump.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

std::atomic<void (*)()> process_messages_hook{nullptr};
std::atomic<std::thread::id> pumping_thread{};

}  // namespace

void SetProcessMessagesHook(void (*hook)())
{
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
    done.get();
}
