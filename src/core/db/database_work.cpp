#include "core/db/database_work.h"

#include "core/base/progress.h"
#include "core/base/relayed_progress.h"
#include "core/db/db_session.h"
#include "core/platform/message_pump.h"

namespace {

// How long after a busy wait's last sleep the wait is taken to go on: its
// sleeps last 100 ms at the most.
constexpr long long WaitGoesOnMs = 300;

// Passes every report on to `target` and keeps the step last shown, so that
// it can be shown again once a wait's own step is gone.
class TStepKeeper : public TXProgressIndicator {
public:
    explicit TStepKeeper(TXProgressIndicator* target) : target(target) {}

    void StartTask(const std::wstring& name) override
    {
        target->StartTask(name);
        has_step = false;
        changed = true;
    }
    void EndTask(const std::wstring& name) override
    {
        target->EndTask(name);
        has_step = false;
        changed = true;
    }
    void SetPosition(int percent) override { target->SetPosition(percent); }
    void SetFinePosition(int fine) override { target->SetFinePosition(fine); }
    void SetStep(const std::wstring& text, int step, int count) override
    {
        target->SetStep(text, step, count);
        step_text = text;
        step_number = step;
        step_count = count;
        has_step = true;
        changed = true;
    }
    void StartBusy() override { target->StartBusy(); }
    void EndBusy() override { target->EndBusy(); }
    void BusyTick() override { target->BusyTick(); }

    TXProgressIndicator* target;
    std::wstring step_text;
    int step_number = 1;
    int step_count = 1;
    bool has_step = false;
    // A report reached the target since the wait's step was last shown.
    bool changed = false;
};

}  // namespace

std::wstring OtherProgramWaitStep(long long seconds)
{
    return L"Waiting for another program to release the database... (" + std::to_wstring(seconds) + L" s)";
}

void RunDatabaseWork(const std::function<void(TXProgressIndicator* progress)>& work,
                     TXProgressIndicator* progress)
{
    if (!OnPumpingThread()) {
        work(progress);
        return;
    }
    TStepKeeper keeper(progress);
    TRelayedProgress relay(progress != nullptr ? &keeper : nullptr);
    TBusyWaitWatch watch;
    long long shown = -1;
    const auto tick = [&] {
        relay.Deliver();
        if (progress == nullptr)
            return;
        const long long now = BusyWaitClockMs();
        const long long slept = watch.slept.load();
        if (slept >= 0 && now - slept < WaitGoesOnMs) {
            const long long seconds = (now - watch.began.load()) / 1000;
            if (seconds != shown || keeper.changed) {
                progress->SetStep(OtherProgramWaitStep(seconds), keeper.step_number, keeper.step_count);
                shown = seconds;
                keeper.changed = false;
            }
        } else if (shown >= 0) {
            shown = -1;
            if (keeper.has_step && !keeper.changed)
                progress->SetStep(keeper.step_text, keeper.step_number, keeper.step_count);
        }
    };
    RunPumping(
        [&] {
            TBusyWaitWatch* const before = WatchBusyWaits(&watch);
            struct TRestore {
                TBusyWaitWatch* before;
                ~TRestore() { WatchBusyWaits(before); }
            } restore{before};
            work(relay.Indicator());
        },
        tick);
}
