// Opening the report wizard from the main window with 1,000 to 100,000
// stored runs (24 samples each), offscreen: the wizard built, every run put
// into the source tree, the window shown with its template list and painted
// once, then closed.
#include <benchmark/benchmark.h>

#include <QDialog>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/reports/report.h"
#include "core/db/xdatabase.h"
#include "ui/reports/report_wizard.h"
#include "ui/widgets/dialog_hook.h"

namespace {

using namespace bench_support;

constexpr int SamplesPerRun = 24;

// Shows the wizard instead of running its modal loop, lets it paint, and
// answers Cancel; a question or message would be a fault of the set-up, and
// is answered at once rather than waited on.
class TShowOnceHook : public TDialogHook {
public:
    int MessageBox(const TMessageBoxRequest&) override { return ++unexpected, 2; }
    int TaskDialog(const TTaskDialogRequest&) override { return ++unexpected, 2; }
    int unexpected = 0;

    int ExecModal(QDialog* dialog) override
    {
        dialog->show();
        dialog->repaint();
        dialog->hide();
        return 2;
    }
};

void BM_OpenReportWizard(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_report_wizard_bench");
    OpenStandardDatabase(folder.path);
    FillBenchRunList(static_cast<int>(state.range(0)), SamplesPerRun);
    TXDatabase::Instance()->reports.push_back(std::make_shared<TReport>(1, L"Bench report", 0, 0x0900ul));
    {
        TShowOnceHook hook;
        TScopedDialogHook scoped(&hook);
        for (auto _ : state) {
            StartReportWizard(nullptr);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (hook.unexpected != 0) state.SkipWithError("the wizard asked a question instead of opening");
    }
    CloseAll();
    state.SetLabel("goal: under 200 ms at 20,000 runs, under 1 s at 100,000");
}
BENCHMARK(BM_OpenReportWizard)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
