/*
 * Tests the process-messages hook. HookScope installs a counting hook for its lifetime. The tests
 * check that pumping calls the hook only on the thread that installed it, that RunPumping moves
 * the work to another thread while the caller keeps pumping, and that without a hook the work runs
 * inline.
 */
#include "core/platform/message_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<int> hook_calls{0};

struct HookScope {
    HookScope() { SetProcessMessagesHook([] { ++hook_calls; }); }
    ~HookScope() { SetProcessMessagesHook(nullptr); }
};

TEST(MessagePump, HookIsCalledWhenSetAndOnlyOnItsThread)
{
    hook_calls = 0;
    ProcessApplicationMessages();  // no hook: nothing happens
    {
        HookScope hook;
        ProcessApplicationMessages();
        ProcessApplicationMessages();
        EXPECT_TRUE(OnPumpingThread());
        // A call from another thread must not reach the hook, so only the two calls above count
        // toward hook_calls.
        std::thread([] {
            ProcessApplicationMessages();
            EXPECT_FALSE(OnPumpingThread());
        }).join();
    }
    ProcessApplicationMessages();
    EXPECT_EQ(hook_calls, 2);
    EXPECT_FALSE(OnPumpingThread());
}

TEST(MessagePump, WorkWaitedForOnTheWindowsThreadRunsElsewhereWhileEventsAreProcessed)
{
    hook_calls = 0;
    HookScope hook;
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id worker;
    int ticks = 0;
    // The work sleeps for ten pump slices, so the caller has time for several hook calls and ticks
    // before the result 42 comes back.
    const int value = RunPumpingFor(
        [&] {
            worker = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * PumpSliceMs));
            return 42;
        },
        [&] { ++ticks; });
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker, caller);
    EXPECT_GE(hook_calls, 3);
    EXPECT_GE(ticks, 4);
    // An exception thrown by the work reaches the caller of RunPumping.
    EXPECT_THROW(RunPumping([] { throw std::runtime_error("failed on the disk"); }), std::runtime_error);
}

TEST(MessagePump, WorkWithoutWindowsRunsOnTheCallingThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    int ticks = 0;
    std::thread::id worker;
    RunPumping([&] { worker = std::this_thread::get_id(); }, [&] { ++ticks; });
    EXPECT_EQ(worker, caller);
    EXPECT_EQ(ticks, 0);
}

}  // namespace
