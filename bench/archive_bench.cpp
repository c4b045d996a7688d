// Archiving a database of years of runs, and opening such an archive, with
// the progress dialog (offscreen) showing the work: the whole time, and the
// longest time between two progress reports, in which the windows cannot
// repaint. The argument is the number of runs (13 samples each, 16 targets a
// sample, 45 curve values a target: 20,000 runs make about 6 GB). The
// database is generated once per run count and kept in the temporary folder
// ("sorbel-archive-bench-cache"); each archiving works on a copy of it.
// Opening is measured with the archive in the disk cache and, as archives
// usually are, out of it (its pages dropped from the cache first).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/base/progress.h"
#include "core/db/xdatabase.h"
#include "core/scripts/archives.h"
#include "ui/shell/progress_dialog.h"

namespace {

using namespace bench_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int SamplesPerRun = 13;
constexpr int TargetsPerSample = 16;
constexpr int CurveLength = 45;

fs::path CacheFolder()
{
    const fs::path folder = fs::temp_directory_path() / "sorbel-archive-bench-cache";
    fs::create_directories(folder);
    return folder;
}

// The database of `runs` runs with full curves, generated when the cache
// does not hold it yet (under a name of its own until it is whole).
std::string YearsDatabase(int runs)
{
    const fs::path path = CacheFolder() / ("years-" + std::to_string(runs) + ".bin");
    if (fs::exists(path)) return path.string();
    const std::string partial = path.string() + ".part";
    fs::remove(partial);
    sqlite3* db = BeginStandardDatabaseFile(partial);
    ExecOn(db, "PRAGMA cache_size=-262144");
    AddBenchInstrumentsAndReport(db);
    sqlite3_stmt* insert_target = PrepareOn(db,
                                            "INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, "
                                            "proportion, flags) VALUES (?, ?, 25.5, 0.1, 0.0, 1)");
    sqlite3_stmt* insert_value =
        PrepareOn(db, "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) VALUES (?, ?, ?)");
    AddBenchRuns(db, runs, SamplesPerRun, [&](int, int, sqlite3_int64 sample_id) {
        for (int tgt = 1; tgt <= TargetsPerSample; ++tgt) {
            sqlite3_bind_int64(insert_target, 1, sample_id);
            sqlite3_bind_int(insert_target, 2, tgt);
            StepOn(db, insert_target);
            sqlite3_bind_int64(insert_value, 1, sample_id);
            sqlite3_bind_int(insert_value, 2, tgt);
            for (int cycle = 0; cycle < CurveLength; ++cycle) {
                sqlite3_bind_double(insert_value, 3, 100.0 + cycle * cycle * 0.37 + tgt);
                StepOn(db, insert_value);
            }
        }
    });
    for (sqlite3_stmt* statement : {insert_target, insert_value}) sqlite3_finalize(statement);
    ExecOn(db, "COMMIT");
    sqlite3_close(db);
    fs::rename(partial, path);
    return path.string();
}

// An archive of that database, made once by the program itself.
std::string YearsArchive(int runs)
{
    const fs::path archive = CacheFolder() / ("years-" + std::to_string(runs) + "-archive.bin");
    if (fs::exists(archive)) return archive.string();
    TBenchFolder work("sorbel_archive_bench");
    const fs::path live = fs::path(work.path) / "sorbeldb.bin";
    fs::copy_file(YearsDatabase(runs), live);
    InitLogAndSettings(work.path);
    TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(live.string().c_str()), false, false);
    std::wstring made = FromUtf8((work.path + "/archive.bin").c_str());
    if (!CreateArchive(made, nullptr)) throw std::runtime_error("the archive could not be made");
    CloseAll();
    fs::rename(work.path + "/archive.bin", archive);
    return archive.string();
}

// Writes the file's pages to the disk, as for a database at rest; with
// `drop`, drops them from the disk cache too, as after a restart.
void SettleOnDisk(const std::string& path, bool drop)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    if (drop) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The progress dialog's indicator, timing the reports it is given.
class TTimedIndicator : public TXProgressIndicator {
public:
    TTimedIndicator() : dialog(CreateProgressDialogIndicator()) {}

    void StartTask(const std::wstring& name) override
    {
        dialog->StartTask(name);
        Report(L"start " + name);
    }
    void EndTask(const std::wstring& name) override
    {
        dialog->EndTask(name);
        Report(L"end " + name);
    }
    void SetPosition(int percent) override
    {
        dialog->SetPosition(percent);
        position = percent;
        Report(std::wstring());
    }
    void SetStep(const std::wstring& text, int step, int count) override
    {
        dialog->SetStep(text, step, count);
        Report(text);
    }
    void StartBusy() override { dialog->StartBusy(); }
    void EndBusy() override { dialog->EndBusy(); }
    void BusyTick() override { dialog->BusyTick(); }

    int reports = 0;
    double longest_gap = 0.0;
    // The step, and the position its bar showed, when the longest gap ended.
    std::string longest_gap_step;
    int longest_gap_position = 0;

private:
    void Report(const std::wstring& step)
    {
        const Clock::time_point now = Clock::now();
        if (reports > 0) {
            const double gap = std::chrono::duration<double>(now - last).count();
            if (gap > longest_gap) {
                longest_gap = gap;
                longest_gap_position = position;
                longest_gap_step = std::string(current_step.begin(), current_step.end());
            }
        }
        if (!step.empty()) current_step = step;
        last = now;
        ++reports;
    }

    std::unique_ptr<TProgressDlgIndicator> dialog;
    Clock::time_point last;
    std::wstring current_step;
    int position = 0;
};

void Record(benchmark::State& state, const TTimedIndicator& indicator, double seconds, int runs)
{
    state.SetIterationTime(seconds);
    state.counters["runs"] = runs;
    state.counters["total_s"] = seconds;
    state.counters["longest_gap_ms"] = 1000.0 * indicator.longest_gap;
    state.counters["reports"] = indicator.reports;
    state.SetLabel("longest gap in: " + indicator.longest_gap_step + " at " +
                   std::to_string(indicator.longest_gap_position) + "%");
}

void BM_CreateArchive(benchmark::State& state)
{
    EnsureApplication();
    const int runs = static_cast<int>(state.range(0));
    const std::string source = YearsDatabase(runs);
    for (auto _ : state) {
        TBenchFolder work("sorbel_archive_bench");
        const fs::path live = fs::path(work.path) / "sorbeldb.bin";
        fs::copy_file(source, live);
        SettleOnDisk(live.string(), false);
        InitLogAndSettings(work.path);
        TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(live.string().c_str()), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        const double size = static_cast<double>(fs::file_size(live));
        TTimedIndicator indicator;
        std::wstring archive;
        const Clock::time_point start = Clock::now();
        const bool done = CreateArchive(archive, &indicator);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!done) state.SkipWithError("the archive could not be made");
        Record(state, indicator, seconds, runs);
        state.counters["file_GB"] = size / 1e9;
        CloseAll();
    }
}
BENCHMARK(BM_CreateArchive)->Arg(1000)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Arguments: runs, and 1 for an archive out of the disk cache.
void BM_OpenArchive(benchmark::State& state)
{
    EnsureApplication();
    const int runs = static_cast<int>(state.range(0));
    const bool cold = state.range(1) != 0;
    const std::string archive = YearsArchive(runs);
    for (auto _ : state) {
        TBenchFolder work("sorbel_archive_bench");
        OpenStandardDatabase(work.path);
        SettleOnDisk(archive, cold);
        TTimedIndicator indicator;
        std::wstring error;
        const Clock::time_point start = Clock::now();
        const bool done = OpenArchive(FromUtf8(archive.c_str()), error, &indicator);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!done) state.SkipWithError("the archive could not be opened");
        Record(state, indicator, seconds, runs);
        state.counters["file_GB"] = static_cast<double>(fs::file_size(archive)) / 1e9;
        CloseAll();
    }
}
BENCHMARK(BM_OpenArchive)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
