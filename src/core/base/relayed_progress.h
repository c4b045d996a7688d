#pragma once
// A progress indicator that other threads may report to: what the thread
// that made it reports goes straight on to the indicator it relays to
// (after what other threads reported before); what other threads report
// waits in order until that thread delivers it (Deliver: the tick of
// RunPumping, while the work that reports runs off it), so that an
// indicator that is a window is only ever called on the windows' thread.
// Positions that follow one another undelivered are delivered as the last
// of them, and so are busy ticks.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/progress.h"

class TRelayedProgress : public TXProgressIndicator {
public:
    // `target` may be null: every report is then dropped.
    explicit TRelayedProgress(TXProgressIndicator* target);
    TRelayedProgress(const TRelayedProgress&) = delete;
    TRelayedProgress& operator=(const TRelayedProgress&) = delete;

    // The relay, where it has an indicator to relay to; else null.
    TXProgressIndicator* Indicator() { return target != nullptr ? this : nullptr; }
    // On the thread that made the object: passes on what other threads
    // reported, in order. Elsewhere nothing.
    void Deliver();

    void StartTask(const std::wstring& name) override { Report({TCall::StartTask, name, 0, 0}); }
    void EndTask(const std::wstring& name) override { Report({TCall::EndTask, name, 0, 0}); }
    void SetPosition(int percent) override { Report({TCall::Position, {}, percent, 0}); }
    void SetFinePosition(int fine) override { Report({TCall::FinePosition, {}, fine, 0}); }
    void SetStep(const std::wstring& text, int step, int count) override { Report({TCall::Step, text, step, count}); }
    void StartBusy() override { Report({TCall::StartBusy, {}, 0, 0}); }
    void EndBusy() override { Report({TCall::EndBusy, {}, 0, 0}); }
    void BusyTick() override { Report({TCall::BusyTick, {}, 0, 0}); }

private:
    struct TCall {
        enum TKind { StartTask, EndTask, Position, FinePosition, Step, StartBusy, EndBusy, BusyTick } kind;
        std::wstring text;
        int a;
        int b;
    };
    void Report(TCall call);
    void Hand(const TCall& call);

    TXProgressIndicator* target;
    std::thread::id owner;
    std::mutex mutex;
    std::vector<TCall> waiting;
};
