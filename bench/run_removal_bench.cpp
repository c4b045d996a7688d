// Removing runs from a database of years of runs on the windows' thread, as
// the run list removes them, beside the archive of all of its runs from the
// same thread: remove_s the removal's seconds, archive_s the archive's,
// ratio_x the one over the other; still_thread_ms the longest time between
// two calls of the message-pump hook during the removal (the window does not
// answer meanwhile), longest_still_ms the longest time the progress dialog
// showed the same step and bar, groups the removal's commits.
// Arguments: the runs of the database (13 samples each, 16 targets a sample,
// 45 curve values a target, as the archive's benchmarks make them, in the
// same cache: 20,000 runs make about 7 GB) and the runs removed, spread over
// the database. The default is modest; SORBEL_BENCH_LAB_RUNS=N adds a
// database of N runs (a lab's years: 14100) with 2,000 runs removed.
// Both start with the database out of the disk cache.
//
// BM_RemoveRunsFromTheRunList removes runs as a user does: through the run
// list's Delete link, the list showing every run of the database, with the
// progress dialog. end_still_ms is how long the window went unanswered at
// the removal's end (from the last turn of the windows' events during the
// removal until the list, filled again, has painted and they turn again);
// still_thread_ms the longest such time through the whole removal (its
// start included: the rows chosen are read from the selection);
// longest_unmoved_ms the longest time the progress window showed the same
// step, bar and marker; fills the times the list was filled again. The same
// databases; the lab size (SORBEL_BENCH_LAB_RUNS) removes 1, 281 and 2,000
// runs of it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/archives/archives.h"
#include "core/base/progress.h"
#include "core/db/xdatabase.h"
#include "core/platform/message_pump.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/run_list_frame.h"
#include "ui/widgets/dialog_hook.h"

namespace {

using namespace bench_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The progress dialog's indicator, noting the longest time it showed the
// same step text and bar.
class TStillIndicator : public TXProgressIndicator {
public:
    TStillIndicator() : dialog(CreateProgressDialogIndicator()), since(Clock::now()) {}

    void StartTask(const std::wstring& name) override { dialog->StartTask(name); }
    void EndTask(const std::wstring& name) override
    {
        Shown(step, fine);
        dialog->EndTask(name);
    }
    void SetPosition(int percent) override { SetFinePosition(percent * (FinePositionSteps / 100)); }
    void SetFinePosition(int position) override
    {
        dialog->SetFinePosition(position);
        Shown(step, position);
    }
    void SetStep(const std::wstring& text, int number, int count) override
    {
        dialog->SetStep(text, number, count);
        Shown(text, fine);
    }
    void StartBusy() override { dialog->StartBusy(); }
    void EndBusy() override { dialog->EndBusy(); }
    void BusyTick() override { dialog->BusyTick(); }

    double longest_still = 0.0;

private:
    void Shown(const std::wstring& text, int position)
    {
        const Clock::time_point now = Clock::now();
        if (text == step && position == fine) return;
        longest_still = std::max(longest_still, std::chrono::duration<double>(now - since).count());
        step = text;
        fine = position;
        since = now;
    }

    std::unique_ptr<TProgressDlgIndicator> dialog;
    std::wstring step;
    int fine = -1;
    Clock::time_point since;
};

Clock::time_point last_pump;
double longest_pump_gap = 0.0;

void TimedPump()
{
    const Clock::time_point now = Clock::now();
    longest_pump_gap = std::max(longest_pump_gap, std::chrono::duration<double>(now - last_pump).count());
    last_pump = now;
    ProcessPaintAndTimerEvents();
}

std::size_t groups = 0;
void GroupCommitted(std::size_t) { ++groups; }

// A copy of `source` as the live database in `folder`, loaded, its file out
// of the disk cache.
fs::path LoadCopy(const std::string& source, const std::string& folder)
{
    const fs::path live = fs::path(folder) / "sorbeldb.bin";
    fs::copy_file(source, live);
    InitLogAndSettings(folder);
    TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(live.string().c_str()), false, false);
    TXDatabase::Instance()->LoadDatabase(nullptr);
    DropFromCache(live.string());
    return live;
}

void BM_RemoveRunsWindowsThread(benchmark::State& state)
{
    EnsureApplication();
    const int runs = static_cast<int>(state.range(0));
    const int removing = static_cast<int>(std::min(state.range(1), state.range(0)));
    const std::string source = FullCurvesDatabase("sorbel-archive-bench-cache", runs);
    for (auto _ : state) {
        double remove_seconds = 0.0;
        double archive_seconds = 0.0;
        {
            TBenchFolder work("sorbel_removal_bench");
            const fs::path live = LoadCopy(source, work.path);
            // Runs spread over the whole file, as a lab picks them.
            const std::vector<PTRun>& all = TXDatabase::Instance()->runs;
            std::vector<PTRun> chosen;
            for (int i = 0; i < removing; ++i)
                chosen.push_back(all[static_cast<std::size_t>(i) * all.size() / static_cast<std::size_t>(removing)]);
            TStillIndicator indicator;
            groups = 0;
            RunRemovalGroupCommitted = &GroupCommitted;
            longest_pump_gap = 0.0;
            last_pump = Clock::now();
            SetProcessMessagesHook(&TimedPump);
            const Clock::time_point start = Clock::now();
            TXDatabase::Instance()->RemoveRuns(chosen, &indicator);
            remove_seconds = std::chrono::duration<double>(Clock::now() - start).count();
            TimedPump();
            SetProcessMessagesHook(nullptr);
            RunRemovalGroupCommitted = nullptr;
            if (TXDatabase::Instance()->runs.size() != static_cast<std::size_t>(runs - removing))
                state.SkipWithError("the runs were not removed");
            state.counters["still_thread_ms"] = 1000.0 * longest_pump_gap;
            state.counters["longest_still_ms"] = 1000.0 * indicator.longest_still;
            state.counters["groups"] = static_cast<double>(groups);
            state.counters["file_GB"] = static_cast<double>(fs::file_size(live)) / 1e9;
            CloseAll();
        }
        {
            TBenchFolder work("sorbel_removal_bench");
            LoadCopy(source, work.path);
            TStillIndicator indicator;
            std::wstring archive;
            SetProcessMessagesHook(&ProcessPaintAndTimerEvents);
            const Clock::time_point start = Clock::now();
            const bool done = CreateArchive(archive, &indicator);
            archive_seconds = std::chrono::duration<double>(Clock::now() - start).count();
            SetProcessMessagesHook(nullptr);
            if (!done) state.SkipWithError("the archive could not be made");
            CloseAll();
        }
        state.SetIterationTime(remove_seconds);
        state.counters["removed"] = removing;
        state.counters["remove_s"] = remove_seconds;
        state.counters["archive_s"] = archive_seconds;
        state.counters["ratio_x"] = remove_seconds / archive_seconds;
    }
}

void RemovalArguments(benchmark::internal::Benchmark* bench)
{
    bench->Args({1000, 200});
    if (const char* lab = std::getenv("SORBEL_BENCH_LAB_RUNS")) {
        const long runs = std::strtol(lab, nullptr, 10);
        if (runs > 0) bench->Args({runs, 2000});
    }
}
BENCHMARK(BM_RemoveRunsWindowsThread)
    ->Apply(RemovalArguments)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Answers Yes to the question of the removal; any other box is counted.
class TYesToRemoval : public TDialogHook {
public:
    int MessageBox(const TMessageBoxRequest&) override { return ++others, 2; }
    int TaskDialog(const TTaskDialogRequest& request) override
    {
        if (request.title == QStringLiteral("Remove selected run(s)?")) return 6;
        return ++others, 2;
    }
    int others = 0;
};

// The turns of the windows' events, as a 5 ms timer of the windows' thread
// sees them: the longest time between two, and the longest time the
// progress window showed the same step, bar and marker.
class TTurnWatch {
public:
    TTurnWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { Turn(); });
        last = Clock::now();
        timer.start();
    }
    void Turn()
    {
        const Clock::time_point now = Clock::now();
        longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last).count());
        last = now;
        if (frmProgressDlg == nullptr || !frmProgressDlg->isVisible()) {
            shown.reset();
            return;
        }
        const TShown looks{frmProgressDlg->lblStep->text(), frmProgressDlg->localProgress->value(),
                           frmProgressDlg->localProgress->MarkerStep()};
        if (!shown || *shown != looks) {
            shown = looks;
            since = now;
        }
        longest_unmoved = std::max(longest_unmoved, std::chrono::duration<double>(now - since).count());
    }

    Clock::time_point last;
    double longest_gap = 0.0;
    double longest_unmoved = 0.0;

private:
    using TShown = std::tuple<QString, int, int>;
    QTimer timer;
    std::optional<TShown> shown;
    Clock::time_point since;
};

void BM_RemoveRunsFromTheRunList(benchmark::State& state)
{
    EnsureApplication();
    const int runs = static_cast<int>(state.range(0));
    const int removing = static_cast<int>(std::min(state.range(1), state.range(0)));
    const std::string source = FullCurvesDatabase("sorbel-archive-bench-cache", runs);
    for (auto _ : state) {
        TBenchFolder work("sorbel_removal_bench");
        LoadCopy(source, work.path);
        double end_still = 0.0;
        double remove_seconds = 0.0;
        int fills = 0;
        {
            TframeRunList list;
            list.resize(1200, 800);
            list.show();
            list.RefreshRunList();
            QCoreApplication::processEvents();
            // Rows spread over the list, as a lab picks them.
            QVector<int> rows;
            const int shown = list.RowCount() - 1;
            for (int i = 0; i < removing; ++i) rows << 1 + static_cast<int>(static_cast<long long>(i) * shown / removing);
            list.SelectRows(rows);
            QObject::connect(list.grid->model(), &QAbstractItemModel::modelReset, [&fills] { ++fills; });
            TYesToRemoval answers;
            TScopedDialogHook hook(&answers);
            SetProcessMessagesHook(&ProcessPaintAndTimerEvents);
            TTurnWatch watch;
            const Clock::time_point start = Clock::now();
            list.gridAnchorClick(rows.first(), QStringLiteral("Delete"));
            remove_seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // The list, filled again, paints and the events turn.
            const Clock::time_point last_turn = watch.last;
            QCoreApplication::processEvents();
            watch.Turn();
            end_still = std::chrono::duration<double>(watch.last - last_turn).count();
            SetProcessMessagesHook(nullptr);
            if (answers.others != 0) state.SkipWithError("the removal showed a box");
            if (list.RowCount() - 1 != runs - removing) state.SkipWithError("the list does not show the runs left");
            state.counters["still_thread_ms"] = 1000.0 * watch.longest_gap;
            state.counters["longest_unmoved_ms"] = 1000.0 * watch.longest_unmoved;
        }
        if (TXDatabase::Instance()->runs.size() != static_cast<std::size_t>(runs - removing))
            state.SkipWithError("the runs were not removed");
        CloseAll();
        state.SetIterationTime(end_still);
        state.counters["removed"] = removing;
        state.counters["remove_s"] = remove_seconds;
        state.counters["end_still_ms"] = 1000.0 * end_still;
        state.counters["fills"] = fills;
    }
    state.SetLabel("goal: end_still_ms under 300 at 14,100 runs");
}

void ListRemovalArguments(benchmark::internal::Benchmark* bench)
{
    bench->Args({1000, 1});
    bench->Args({1000, 200});
    if (const char* lab = std::getenv("SORBEL_BENCH_LAB_RUNS")) {
        const long runs = std::strtol(lab, nullptr, 10);
        if (runs > 0)
            for (long removing : {1L, 281L, 2000L}) bench->Args({runs, removing});
    }
}
BENCHMARK(BM_RemoveRunsFromTheRunList)
    ->Apply(ListRemovalArguments)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
