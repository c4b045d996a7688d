#include "core/base/relayed_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Notes each call with the thread it came on.
class TNotingIndicator : public TXProgressIndicator {
public:
    std::vector<std::wstring> calls;
    std::vector<std::thread::id> threads;

    void StartTask(const std::wstring& name) override { Note(L"start " + name); }
    void EndTask(const std::wstring& name) override { Note(L"end " + name); }
    void SetPosition(int percent) override { Note(L"position " + std::to_wstring(percent)); }
    void SetFinePosition(int fine) override { Note(L"fine " + std::to_wstring(fine)); }
    void SetStep(const std::wstring& text, int step, int count) override
    {
        Note(L"step " + text + L" " + std::to_wstring(step) + L"/" + std::to_wstring(count));
    }
    void StartBusy() override { Note(L"busy"); }
    void EndBusy() override { Note(L"idle"); }
    void BusyTick() override { Note(L"tick"); }

private:
    void Note(const std::wstring& call)
    {
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
    }
};

}  // namespace

// What another thread reports reaches the indicator only when the thread
// that made the relay delivers it, in order, on that thread; what that
// thread reports itself goes straight on, after what waited.
TEST(RelayedProgressTest, OtherThreadsWaitForTheDelivery)
{
    TNotingIndicator target;
    TRelayedProgress relay(&target);
    relay.StartTask(L"Opening archive");
    std::thread([&] {
        relay.SetStep(L"Checking", 1, 2);
        relay.SetFinePosition(2500);
        relay.BusyTick();
        relay.Deliver();  // not the relay's thread: nothing
    }).join();
    ASSERT_EQ(target.calls, std::vector<std::wstring>({L"start Opening archive"}));
    std::thread([&] { relay.SetPosition(50); }).join();
    relay.Deliver();
    relay.EndTask(L"Opening archive");
    std::thread([&] { relay.StartBusy(); }).join();
    relay.EndBusy();
    EXPECT_EQ(target.calls, std::vector<std::wstring>({L"start Opening archive", L"step Checking 1/2", L"fine 2500",
                                                       L"tick", L"position 50", L"end Opening archive", L"busy",
                                                       L"idle"}));
    for (const std::thread::id& thread : target.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}
