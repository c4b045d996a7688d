#pragma once
// A progress indicator that other threads may report to: what the thread
// that made it reports goes straight on to the indicator it relays to; what
// other threads report waits in order until that thread delivers it
// (Deliver), so that an indicator that is a window is only ever called on
// the windows' thread.
#include <functional>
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

    // On the thread that made the object: passes on what other threads
    // reported, in order. Elsewhere nothing.
    void Deliver();

    void StartTask(const std::wstring& name) override;
    void EndTask(const std::wstring& name) override;
    void SetPosition(int percent) override;
    void SetFinePosition(int fine) override;
    void SetStep(const std::wstring& text, int step, int count) override;
    void StartBusy() override;
    void EndBusy() override;
    void BusyTick() override;

private:
    void Report(std::function<void(TXProgressIndicator&)> call);

    TXProgressIndicator* target;
    std::thread::id owner;
    std::mutex mutex;
    std::vector<std::function<void(TXProgressIndicator&)>> waiting;
};
