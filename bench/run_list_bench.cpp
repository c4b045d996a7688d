// Refreshing the main window's run list with 1,000, 5,000 and 10,000 stored
// runs (24 samples each, on two instruments), offscreen: the rows filled from
// the database object's run list, sorted, the columns sized, and the visible
// part of the grid painted once.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <memory>
#include <string>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/run.h"
#include "core/sample.h"
#include "core/xdatabase.h"
#include "ui/run_list_frame.h"

namespace {

using namespace bench_support;

constexpr int SamplesPerRun = 24;

// `count` runs in the database object's run list, as a load leaves them:
// stored row ids, their samples, a date each and a calibration date.
void FillRuns(int count)
{
    TXDatabase* db = TXDatabase::Instance();
    PTInstrument instruments[2] = {
        std::make_shared<TInstrument>(L"Bench A", db->GetStdInstrumentByRowid(3)),
        std::make_shared<TInstrument>(L"Bench B", db->GetStdInstrumentByRowid(10)),
    };
    for (int i = 0; i < 2; ++i) {
        instruments[i]->id = i + 1;
        instruments[i]->cal_date = 1500000000 + i * 86400;
        db->instruments.push_back(instruments[i]);
    }
    db->runs.clear();
    db->runs.reserve(count);
    for (int r = 0; r < count; ++r) {
        auto run = std::make_shared<TRun>(r + 1, L"Run " + std::to_wstring(r), 1600000000 + r * 60,
                                          instruments[r % 2]->cal_date, 0x01u | (r % 7 == 0 ? 0x04u : 0u),
                                          instruments[r % 2]);
        for (int s = 1; s <= SamplesPerRun; ++s)
            run->samples.push_back(std::make_shared<TSample>(r * SamplesPerRun + s, L"Sample " + std::to_wstring(s),
                                                             s, 0x01u, 1.0, run.get()));
        db->runs.push_back(run);
    }
}

void BM_RunListRefresh(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_run_list_bench");
    OpenStandardDatabase(folder.path);
    const int count = static_cast<int>(state.range(0));
    FillRuns(count);
    {
        TframeRunList list;
        list.resize(1200, 800);
        list.show();
        list.RefreshRunList();
        list.grid->viewport()->repaint();
        for (auto _ : state) {
            list.RefreshRunList();
            list.grid->viewport()->repaint();
        }
        benchmark::DoNotOptimize(list.RowCount());
        state.counters["rows"] = list.RowCount() - 1;
    }
    CloseAll();
    state.SetLabel("goal: under 100 ms at 10,000 runs");
}
BENCHMARK(BM_RunListRefresh)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
