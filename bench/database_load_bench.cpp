// Start-up load of a database file with many stored runs: the catalogue
// (TXDatabase::LoadConfiguration) and the instruments, runs with their
// samples and report templates (TXDatabase::LoadDatabase), measured against
// one plain pass over the same rows, with the heap the load holds per run;
// and loading one run's sample data in a small and a large database. The
// start-up load of a database with full curves, read from a cold disk
// cache, gives the longest time its progress text and bar stand still.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/base/progress.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"

namespace {

using namespace bench_support;

constexpr int SamplesPerRun = 24;

// The run whose sample data BM_LoadRunSampleData loads: its 24 samples carry
// the results of four targets with 40 curve values each. Every other run
// has one target with its curve on its first sample, so that TARGET and
// TARGET_DATA grow with the number of runs.
constexpr int MeasuredRunIndex = 50;
constexpr int ResultTargets[] = {1, 2, 3, 4};
constexpr int CurveLength = 40;

// A standard database (the built-in creation script, one statement a line)
// with two instruments and `runs` stored runs of 24 samples each, every tenth
// run with its own extraction negative control. All rows go in through
// prepared statements in one transaction.
std::string CreateDatabase(const std::string& folder, int runs) {
    const std::string path = folder + "/runs" + std::to_string(runs) + ".bin";
    sqlite3* db = BeginStandardDatabaseFile(path);
    AddBenchInstrumentsAndReport(db);
    sqlite3_stmt* insert_target = PrepareOn(db,
                                          "INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, "
                                          "proportion, flags) VALUES (?, ?, 25.5, 0.1, 0.0, 1)");
    sqlite3_stmt* insert_value = PrepareOn(db,
                                         "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                                         "VALUES (?, ?, ?)");
    auto add_result = [&](sqlite3_int64 sample, int tgt) {
        sqlite3_bind_int64(insert_target, 1, sample);
        sqlite3_bind_int(insert_target, 2, tgt);
        StepOn(db, insert_target);
        for (int cycle = 0; cycle < CurveLength; ++cycle) {
            sqlite3_bind_int64(insert_value, 1, sample);
            sqlite3_bind_int(insert_value, 2, tgt);
            sqlite3_bind_double(insert_value, 3, 0.01 * cycle);
            StepOn(db, insert_value);
        }
    };
    AddBenchRuns(db, runs, SamplesPerRun, [&](int r, int s, sqlite3_int64 sample_id) {
        if (r == MeasuredRunIndex) {
            for (int tgt : ResultTargets) add_result(sample_id, tgt);
        } else if (s == 1) {
            add_result(sample_id, ResultTargets[0]);
        }
    });
    for (sqlite3_stmt* statement : {insert_target, insert_value}) sqlite3_finalize(statement);
    ExecOn(db, "COMMIT");
    sqlite3_close(db);
    return path;
}

// One plain pass over the RUN and SAMPLE rows that the load reads, through
// SQLite's C API on a connection of its own: the floor of any load.
void PlainSelectPass(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    std::int64_t sum = 0;
    for (const char* sql : {"SELECT id, instr_rowid, name, run_date, calibration, flags, "
                            "xblank_sample_rowid FROM RUN",
                            "SELECT run_rowid, id, name, plate_sample_no, flags, dilution FROM SAMPLE"}) {
        sqlite3_stmt* statement = PrepareOn(db, sql);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_TEXT)
                    sum += sqlite3_column_bytes(statement, c) + (sqlite3_column_text(statement, c) != nullptr);
                else
                    sum += sqlite3_column_int64(statement, c);
            }
        }
        sqlite3_finalize(statement);
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_close(db);
}

// Bytes of the heap in use now (small blocks and mapped ones, every arena).
double HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

// The start-up load, and in the same run the plain pass over the same rows
// (counters plain_ms and x_plain: the load's time as a multiple of it). The
// counter bytes_per_run is the heap that the loaded database holds (the
// catalogue, the runs with their samples, the templates and the open
// connection) divided by the number of runs.
void BM_LoadDatabase(benchmark::State& state) {
    const int runs = static_cast<int>(state.range(0));
    TBenchFolder folder("sorbelbench");
    const std::string path = CreateDatabase(folder.path, runs);
    const std::wstring wide_path(path.begin(), path.end());
    InitLogAndSettings(folder.path);

    // The first opening adds the start-up index; every later one finds it.
    TXDatabase::Instance()->LoadConfiguration(nullptr, wide_path, false, false);
    TXDatabase::Release();

    double load_seconds = 0.0;
    double plain_seconds = 0.0;
    double held_bytes = 0.0;
    for (auto _ : state) {
        const double heap_before = HeapInUse();
        const auto start = std::chrono::steady_clock::now();
        TXDatabase* db = TXDatabase::Instance();
        db->LoadConfiguration(nullptr, wide_path, false, false);
        db->LoadDatabase(nullptr);
        load_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        held_bytes += HeapInUse() - heap_before;
        if (db->runs.size() != static_cast<std::size_t>(runs)) state.SkipWithError("run count differs");
        TXDatabase::Release();
        const auto plain_start = std::chrono::steady_clock::now();
        PlainSelectPass(path);
        plain_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - plain_start).count();
        state.ResumeTiming();
    }
    state.counters["runs"] = runs;
    state.counters["samples"] = runs * SamplesPerRun;
    const double iterations = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = 1000.0 * plain_seconds / iterations;
    state.counters["x_plain"] = plain_seconds > 0.0 ? load_seconds / plain_seconds : 0.0;
    state.counters["bytes_per_run"] = held_bytes / iterations / runs;
    TXConfiguration::Release();
    TXLog::Release();
}

// Loading the results of one stored run (24 samples, four targets, 40 curve
// values each), in databases of different sizes.
void BM_LoadRunSampleData(benchmark::State& state) {
    const int runs = static_cast<int>(state.range(0));
    TBenchFolder folder("sorbelbench");
    const std::string path = CreateDatabase(folder.path, runs);
    const std::wstring wide_path(path.begin(), path.end());
    InitLogAndSettings(folder.path);
    TXDatabase* db = TXDatabase::Instance();
    db->LoadConfiguration(nullptr, wide_path, false, false);
    db->LoadDatabase(nullptr);
    TRun& run = *db->runs.at(MeasuredRunIndex);

    for (auto _ : state) {
        run.LoadSampleData(nullptr);
        state.PauseTiming();
        if (run.samples.size() != static_cast<std::size_t>(SamplesPerRun) ||
            run.samples[0]->targets.size() != std::size(ResultTargets))
            state.SkipWithError("results differ");
        for (const PTSample& sample : run.samples) {
            sample->targets.clear();
            sample->target_index.clear();
            sample->species_targets.clear();
        }
        run.samples_loaded = false;
        state.ResumeTiming();
    }
    state.counters["runs"] = runs;
    CloseAll();
}

// Times what a progress window shows: the longest time the step text and
// the bar's position stay the same.
class TStillIndicator : public TXProgressIndicator {
public:
    using Clock = std::chrono::steady_clock;
    TStillIndicator() : since(Clock::now()) {}

    void StartTask(const std::wstring&) override {}
    void EndTask(const std::wstring&) override {}
    void SetPosition(int percent) override { Show(text, percent); }
    void SetStep(const std::wstring& step, int, int) override { Show(step, position); }
    void StartBusy() override {}
    void EndBusy() override {}
    void BusyTick() override {}
    // The time until now counts as well.
    void Finish() { Show(L"(done)", -1); }

    double longest = 0.0;
    std::string longest_text;
    int longest_position = 0;

private:
    void Show(const std::wstring& new_text, int new_position) {
        if (new_text == text && new_position == position) return;
        const Clock::time_point now = Clock::now();
        const double still = std::chrono::duration<double>(now - since).count();
        if (still > longest) {
            longest = still;
            longest_text.assign(text.begin(), text.end());
            longest_position = position;
        }
        text = new_text;
        position = new_position;
        since = now;
    }

    std::wstring text = L"(before the first step)";
    int position = 0;
    Clock::time_point since;
};

// The start-up's two loads (LoadConfiguration, LoadDatabase) of a database
// with full curves whose pages are dropped from the disk cache first: the
// longest time the progress text and bar stand still (counter still_ms, the
// label names the step and position), and the whole time.
void BM_ColdStartLoadProgress(benchmark::State& state) {
    const int runs = static_cast<int>(state.range(0));
    const std::string path = FullCurvesDatabase("sorbel-load-bench-cache", runs);
    const std::wstring wide_path(path.begin(), path.end());
    TBenchFolder folder("sorbelbench");
    InitLogAndSettings(folder.path);
    // The first opening adds the start-up index; every later one finds it.
    TXDatabase::Instance()->LoadConfiguration(nullptr, wide_path, false, false);
    TXDatabase::Release();
    double longest = 0.0;
    std::string label;
    for (auto _ : state) {
        state.PauseTiming();
        DropFromCache(path);
        TStillIndicator indicator;
        state.ResumeTiming();
        TXDatabase* db = TXDatabase::Instance();
        db->LoadConfiguration(&indicator, wide_path, false, false);
        db->LoadDatabase(&indicator);
        indicator.Finish();
        state.PauseTiming();
        if (db->runs.size() != static_cast<std::size_t>(runs)) state.SkipWithError("run count differs");
        TXDatabase::Release();
        if (indicator.longest > longest) {
            longest = indicator.longest;
            label = indicator.longest_text + " at " + std::to_string(indicator.longest_position) + "%";
        }
        state.ResumeTiming();
    }
    state.counters["runs"] = runs;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    state.counters["still_ms"] = 1000.0 * longest;
    state.SetLabel("longest still: " + label);
    TXConfiguration::Release();
    TXLog::Release();
}

}  // namespace

BENCHMARK(BM_ColdStartLoadProgress)->Arg(2000)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDatabase)->Arg(1000)->Arg(5000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRunSampleData)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
