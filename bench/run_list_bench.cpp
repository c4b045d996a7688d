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
#include "ui/shell/run_list_frame.h"

namespace {

using namespace bench_support;

constexpr int SamplesPerRun = 24;

void BM_RunListRefresh(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_run_list_bench");
    OpenStandardDatabase(folder.path);
    const int count = static_cast<int>(state.range(0));
    FillBenchRunList(count, SamplesPerRun);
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
