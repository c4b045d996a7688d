// The quality-control view's refresh (chart points, axis labels and grid
// rows, painted once) and the instrument quality report (page and 1024 x 768
// chart image) for a history of 200, 1,000 and 4,000 quality-control runs,
// offscreen; and the first fill of a new view. The refresh should grow about
// linearly: at 4,000 runs under four times its time at 1,000.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>

#include <memory>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/instruments/instrument_quality_run.h"
#include "core/db/xdatabase.h"
#include "ui/instruments/qc_report.h"
#include "ui/instruments/qc_view_form.h"
#include "ui/widgets/chart_renderer.h"

namespace {

using namespace bench_support;

constexpr int QcStdInstrument = 4;  // Mx3005P

// An instrument at index 0 of the database's list whose history (in memory,
// marked as loaded) holds `count` runs a day apart, every seventh outside the
// limits.
PTInstrument QcHistory(int count)
{
    auto instrument = std::make_shared<TInstrument>(L"Bench QC", TXDatabase::Instance()->GetStdInstrumentByRowid(QcStdInstrument));
    TInstrumentQuality& quality = instrument->quality;
    for (int i = 0; i < count; ++i) {
        auto run = std::make_shared<TInstrumentQualityRun>(i + 1, 0, 1700000000 + i * 86400, L"C:\\qc\\plate.txt",
                                                           i % 7 == 6 ? L"QC A1 late\n" : L"", 0);
        const double value = i % 7 == 6 ? 210.0 : 95.0 + i % 10;
        run->values = {value, 100.0, 98.0 + i % 5, 102.0};
        run->data_loaded = true;
        quality.runs.push_back(run);
    }
    quality.loaded = true;
    quality.evaluated = false;
    TXDatabase::Instance()->instruments.assign(1, instrument);
    return instrument;
}

void BM_QcViewRefresh(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_qc_view_bench");
    OpenStandardDatabase(folder.path);
    {
        PTInstrument instrument = QcHistory(static_cast<int>(state.range(0)));
        TfrmIQView view;
        view.instrument_index = 0;
        view.resize(900, 640);
        view.UpdateQualityView();
        view.show();
        for (auto _ : state) {
            view.UpdateQualityView();
            view.repaint();
        }
        state.counters["rows"] = view.grid->rowCount();
    }
    CloseAll();
}
BENCHMARK(BM_QcViewRefresh)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The first fill of a new view (as at opening, not shown): every date label
// goes into an empty axis, which checks each against all it holds.
void BM_QcViewFirstFill(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_qc_fill_bench");
    OpenStandardDatabase(folder.path);
    {
        PTInstrument instrument = QcHistory(static_cast<int>(state.range(0)));
        for (auto _ : state) {
            TfrmIQView view;
            view.instrument_index = 0;
            view.UpdateQualityView();
        }
    }
    CloseAll();
}
BENCHMARK(BM_QcViewFirstFill)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_QcReport(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_qc_report_bench");
    OpenStandardDatabase(folder.path);
    {
        PTInstrument instrument = QcHistory(static_cast<int>(state.range(0)));
        TfrmIQView view;
        view.instrument_index = 0;
        view.UpdateQualityView();
        const TQtChartRenderer renderer(view.chart);
        std::size_t bytes = 0;
        for (auto _ : state) bytes = InstrumentQualityReportText(*instrument, renderer).size();
        state.counters["bytes"] = static_cast<double>(bytes);
    }
    CloseAll();
}
BENCHMARK(BM_QcReport)->Arg(200)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
