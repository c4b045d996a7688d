// Stepping through the 96 samples of a full plate in the sample viewer,
// offscreen: each step replaces the curve and threshold series of every
// target on both charts, fills the grid and scales the axes once; the
// window is painted after each step.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

#include <memory>
#include <string>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/support/curve_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/db/xdatabase.h"
#include "ui/runs/sample_viewer_form.h"

namespace {

using namespace bench_support;

// Mx3000P of the standard data: 96 single-well samples.
constexpr int FullPlateStd = 10;

// A calculated run of the full plate: every IAC at 21, one or two positive
// targets per sample with varying Cts.
PTRun FullPlateRun()
{
    PTInstrument instrument = TestInstrument(FullPlateStd);
    TXDatabase::Instance()->instruments.push_back(instrument);
    PTRun run = TestRun(instrument, PlateSamples(96), L"Bench plate");
    std::vector<std::wstring> bacterial;
    for (const PTStdInstrumentTarget& mapping : instrument->std_instrument->targets)
        if (mapping->std_target->iac_kind == 0) bacterial.push_back(mapping->std_target->name);
    for (const PTSample& sample : run->samples) {
        const int n = sample->plate_sample_no;
        sample->name = L"Sample " + std::to_wstring(n);
        SetIacCurves(*sample);
        SetCurve(*sample, bacterial[n % bacterial.size()], 15.0 + (n % 20));
        if (n % 3 == 0) SetCurve(*sample, bacterial[(n + 1) % bacterial.size()], 30.0);
    }
    run->Calculate(nullptr);
    return run;
}

void BM_SampleViewerStep(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_sample_viewer_bench");
    OpenStandardDatabase(folder.path);
    {
        PTRun run = FullPlateRun();
        TfrmSampleView form(run.get(), run->samples[0].get(), false, nullptr, true, nullptr);
        form.resize(1000, 700);
        form.FormShow();
        form.show();
        QApplication::processEvents();
        const int count = form.cbSamples->count();
        double worst = 0.0, total = 0.0;
        int steps = 0;
        for (auto _ : state) {
            for (int i = 0; i < count; ++i) {
                QElapsedTimer timer;
                timer.start();
                form.SelectSampleAt(i);
                form.repaint();
                const double ms = timer.nsecsElapsed() / 1e6;
                worst = std::max(worst, ms);
                total += ms;
                ++steps;
            }
        }
        state.counters["samples"] = count;
        state.counters["mean_ms_per_sample"] = steps > 0 ? total / steps : 0.0;
        state.counters["worst_ms"] = worst;
        form.hide();
        TXDatabase::Instance()->instruments.clear();
    }
    CloseAll();
    state.SetLabel("goal: under 50 ms per sample");
}
BENCHMARK(BM_SampleViewerStep)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
