// Filling the run viewer for a full plate (96 single-well samples with four
// targets, every fifth sample positive) and reloading the plate tool with
// the same run, offscreen; each time the visible part is painted once.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>

#include <memory>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/support/curve_fixture.h"
#include "core/runs/run.h"
#include "core/db/xdatabase.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/runs/run_viewer_form.h"

namespace {

using namespace bench_support;

constexpr int PlainStdInstrument = 10;  // Mx3000P: 96 single-well samples

// A calculated run of a full plate: IACs working, every fifth sample
// positive for two targets, the first sample the PCR negative control.
PTRun FullPlateRun()
{
    PTInstrument instrument = TestInstrument(PlainStdInstrument);
    PTRun run = TestRun(instrument, PlateSamples(96), L"Full plate");
    for (int i = 0; i < 96; ++i) {
        TSample& sample = *run->samples[i];
        sample.name = L"Sample " + std::to_wstring(i + 1);
        SetIacCurves(sample);
        if (i % 5 == 4) {
            SetCurve(sample, L"Str. agalactiae", 20.0 + i % 7);
            SetCurve(sample, L"Staph. aureus", 24.0);
        }
        if (i % 11 == 3) sample.dilution = 5.0;
    }
    run->SetPcrNegativeControl(run->samples[0].get());
    run->Calculate(nullptr);
    return run;
}

void BM_RunViewerFill(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_run_viewer_bench");
    OpenStandardDatabase(folder.path);
    {
        PTRun run = FullPlateRun();
        TfrmRunViewer viewer(nullptr, *run, TfrmRunViewer::rvNormal, nullptr);
        viewer.show();
        for (auto _ : state) {
            viewer.Fill(*run, nullptr);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            viewer.grid->viewport()->repaint();
        }
        state.counters["rows"] = viewer.grid->rowCount();
        delete PlateToolWindow();
    }
    CloseAll();
}
BENCHMARK(BM_RunViewerFill)->Unit(benchmark::kMillisecond);

void BM_PlateToolReload(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_plate_tool_bench");
    OpenStandardDatabase(folder.path);
    {
        PTRun run = FullPlateRun();
        QObject host;
        int reported = 0;
        const TPlateClosure on_select(&host, [&reported](int) { ++reported; });
        ShowPlateForSamples(*run, on_select, TPlateClosure(), 0, 0);
        ShowPlateTool();
        TfrmPlateTool* window = PlateToolWindow();
        for (auto _ : state) {
            ShowPlateForSamples(*run, on_select, TPlateClosure(), 0, 0);
            // What the event loop does next: the posted events of the new
            // controls, then deleting the old ones.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            window->repaint();
        }
        benchmark::DoNotOptimize(reported);
        delete window;
    }
    CloseAll();
}
BENCHMARK(BM_PlateToolReload)->Unit(benchmark::kMillisecond);

}  // namespace
