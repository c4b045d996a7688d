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

// The relay hands what another thread reports to the thread that made it,
// in order, when that thread delivers; a run of positions goes as the last
// of them; a call of its own thread goes after what waited.
TEST(RelayedProgressTest, APositionRunGoesAsItsLast)
{
    TNotingIndicator target;
    TRelayedProgress relay(&target);
    std::thread([&] {
        relay.StartTask(L"Task");
        relay.SetStep(L"One", 1, 2);
        relay.SetPosition(10);
        relay.SetPosition(20);
        relay.SetStep(L"Two", 2, 2);
        relay.SetPosition(30);
    }).join();
    EXPECT_TRUE(target.calls.empty());
    relay.Deliver();
    EXPECT_EQ(target.calls, (std::vector<std::wstring>{L"start Task", L"step One 1/2", L"position 20",
                                                       L"step Two 2/2", L"position 30"}));
    std::thread([&] { relay.SetPosition(40); }).join();
    relay.EndTask(L"Task");
    EXPECT_EQ(target.calls.back(), L"end Task");
    EXPECT_EQ(target.calls[target.calls.size() - 2], L"position 40");
    // Without an indicator there is nothing to relay to.
    TRelayedProgress none(nullptr);
    EXPECT_EQ(none.Indicator(), nullptr);
}
