/*
 * Runs a window's database work through RunDatabaseWork, either with the caller's own indicator or
 * with one that opens the progress dialog only when the work first reports. TTaskOnDemand forwards
 * every report to a dialog indicator it creates on that first report, starts the named task there
 * before forwarding, and ends the task when it is destroyed. Because it lives on the stack of
 * RunWindowDatabaseWork, the task ends whether the work returns or throws.
 */
#include "ui/shell/window_database_work.h"

#include <memory>

#include "core/base/progress.h"
#include "core/db/database_work.h"
#include "ui/shell/progress_dialog.h"

namespace {

// The progress dialog's task, started at the first report that reaches it
// and ended with the indicator.
class TTaskOnDemand : public TXProgressIndicator {
public:
    explicit TTaskOnDemand(std::wstring task) : task(std::move(task)) {}
    ~TTaskOnDemand() override
    {
        // Only a created indicator has a started task, so work that never reported ends nothing
        // and no dialog ever appeared.
        if (indicator) indicator->EndTask(task);
    }

    void StartTask(const std::wstring& name) override { Target()->StartTask(name); }
    void EndTask(const std::wstring& name) override { Target()->EndTask(name); }
    void SetPosition(int percent) override { Target()->SetPosition(percent); }
    void SetFinePosition(int fine) override { Target()->SetFinePosition(fine); }
    void SetStep(const std::wstring& text, int step, int count) override { Target()->SetStep(text, step, count); }
    void StartBusy() override { Target()->StartBusy(); }
    void EndBusy() override { Target()->EndBusy(); }
    void BusyTick() override { Target()->BusyTick(); }

private:
    // Every forwarded call goes through here, so the task is always started before the first
    // report reaches the dialog.
    TXProgressIndicator* Target()
    {
        if (!indicator) {
            indicator.reset(CreateProgressDialogIndicator());
            indicator->StartTask(task);
        }
        return indicator.get();
    }

    std::wstring task;
    std::unique_ptr<TProgressDlgIndicator> indicator;
};

}  // namespace

void RunWindowDatabaseWork(const std::wstring& task, const std::function<void(TXProgressIndicator* progress)>& work)
{
    TTaskOnDemand progress(task);
    RunDatabaseWork(work, &progress);
}

void RunWindowDatabaseWork(TXProgressIndicator* progress,
                           const std::function<void(TXProgressIndicator* progress)>& work)
{
    RunDatabaseWork(work, progress);
}
