// Reports over many stored runs: writing an HTML and a CSV report of 50 runs
// of 96 samples (MaxLoadedRuns 5), measured against loading the same runs'
// sample data in the same benchmark; and the memory a report holds at its
// peak for 10 and 50 runs, measured in a fresh process of its own.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/reports/report.h"
#include "core/reports/report_builder.h"
#include "core/reports/report_writer.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"

namespace {

using namespace bench_support;

constexpr int SamplesPerRun = 96;
constexpr int CurveLength = 40;
// Mx3005P / Cardo-4.2: single-well samples, five targets (one an IAC).
constexpr int StdInstrument = 7;
constexpr int StdTargets[] = {9, 17, 18, 1, 8};
constexpr int IacTarget = 17;
constexpr int MaxLoadedRuns = 5;

// A standard database with one calibrated instrument and `runs` stored runs
// of 96 samples, every target with a result and a 40-value curve. Every
// third sample has one or two positive targets; the last sample is the PCR
// negative control. All rows go in through prepared statements in one
// transaction.
std::string CreateDatabase(const std::string& folder, int runs) {
    const std::string path = folder + "/report" + std::to_string(runs) + ".bin";
    sqlite3* db = BeginStandardDatabaseFile(path);
    ExecOn(db, "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments) VALUES (" +
                   std::to_string(StdInstrument) + ", 'Bench', 1500000000, '')");
    for (int tgt : StdTargets)
        ExecOn(db, "INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) VALUES (1, " +
                       std::to_string(tgt) + ", 0.1)");
    sqlite3_stmt* insert_run = PrepareOn(db,
                                         "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) "
                                         "VALUES (1, ?, ?, 1500000000, 5)");
    sqlite3_stmt* insert_sample = PrepareOn(db,
                                            "INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, flags, dilution) "
                                            "VALUES (?, ?, ?, ?, 1.0)");
    sqlite3_stmt* insert_target = PrepareOn(db,
                                            "INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, "
                                            "proportion, flags) VALUES (?, ?, ?, 0.1, ?, 1)");
    sqlite3_stmt* insert_value = PrepareOn(db,
                                           "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                                           "VALUES (?, ?, ?)");
    for (int r = 0; r < runs; ++r) {
        const std::string name = "Run " + std::to_string(r);
        sqlite3_bind_text(insert_run, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert_run, 2, 1600000000 + r * 86400);
        StepOn(db, insert_run);
        const sqlite3_int64 run_id = sqlite3_last_insert_rowid(db);
        for (int s = 1; s <= SamplesPerRun; ++s) {
            const bool control = s == SamplesPerRun;
            const int positives = control || s % 3 != 0 ? 0 : 1 + s % 2;
            const std::string sample_name = std::to_string((s * 37) % 100) + " cow " + std::to_string(s);
            int flags = 0x01;
            if (positives > 0) flags |= 0x04;
            if (control) flags |= 0x10;
            sqlite3_bind_int64(insert_sample, 1, run_id);
            sqlite3_bind_text(insert_sample, 2, sample_name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert_sample, 3, s);
            sqlite3_bind_int(insert_sample, 4, flags);
            StepOn(db, insert_sample);
            const sqlite3_int64 sample_id = sqlite3_last_insert_rowid(db);
            int k = 0;
            for (int tgt : StdTargets) {
                double ct = -1.0;
                if (tgt == IacTarget) ct = 21.0;
                else if (k++ < positives) ct = 22.0 + (s % 7) + r * 0.01;
                sqlite3_bind_int64(insert_target, 1, sample_id);
                sqlite3_bind_int(insert_target, 2, tgt);
                sqlite3_bind_double(insert_target, 3, ct);
                sqlite3_bind_double(insert_target, 4, ct > 0 && tgt != IacTarget ? 100.0 / positives : 0.0);
                StepOn(db, insert_target);
                for (int cycle = 0; cycle < CurveLength; ++cycle) {
                    sqlite3_bind_int64(insert_value, 1, sample_id);
                    sqlite3_bind_int(insert_value, 2, tgt);
                    sqlite3_bind_double(insert_value, 3, 0.01 * cycle + 0.001 * s);
                    StepOn(db, insert_value);
                }
            }
        }
    }
    for (sqlite3_stmt* statement : {insert_run, insert_sample, insert_target, insert_value})
        sqlite3_finalize(statement);
    ExecOn(db, "COMMIT");
    sqlite3_close(db);
    return path;
}

// The database files, made once per process and run count.
const std::string& DatabaseFor(int runs) {
    static TBenchFolder folder("sorbelreport");
    static std::map<int, std::string> paths;
    auto found = paths.find(runs);
    if (found == paths.end()) found = paths.emplace(runs, CreateDatabase(folder.path, runs)).first;
    return found->second;
}

// The configuration with MaxLoadedRuns, the database opened and its runs
// loaded without their sample data.
void OpenDatabase(const std::string& path, int max_loaded_runs) {
    TXLog::Instance()->SetDestination(FromUtf8((path + ".log").c_str()));
    TXConfiguration::Init(std::make_shared<TTestSettingsReader>(),
                          L"/MaxLoadedRuns:" + std::to_wstring(max_loaded_runs));
    TXDatabase* db = TXDatabase::Instance();
    db->LoadConfiguration(nullptr, FromUtf8(path.c_str()), false, false);
    db->LoadDatabase(nullptr);
}

// Drops every run's sample data, so that the next pass loads them all again.
void DropSampleData() {
    for (const PTRun& run : TXDatabase::Instance()->runs) {
        if (!run->samples_loaded) continue;
        for (const PTSample& sample : run->samples) sample->UnloadTargets();
        run->samples_loaded = false;
    }
    TXConfiguration::Instance()->loaded_runs = 0;
}

std::vector<TSample*> AllSamples() {
    std::vector<TSample*> samples;
    for (const PTRun& run : TXDatabase::Instance()->runs)
        for (const PTSample& sample : run->samples) samples.push_back(sample.get());
    return samples;
}

// The template of the report: positive samples, their +/- targets, Ct and
// quality columns, controls, sorted by name.
TReport BenchTemplate(int type) {
    TReport report(InvalidRowId, L"Bench", type, 0);
    for (int bit : {2, 3, 4, 5}) report.flags.set(bit);
    report.SetSampleSort(roSortSamplesByName);
    report.SetTargetSort(roSortTargetsByName);
    return report;
}

// Loading every run's sample data once, with the limit applied after each
// run as the report does: the floor of any report over the same runs.
double SecondsToLoadAll() {
    DropSampleData();
    const auto start = std::chrono::steady_clock::now();
    for (const PTRun& run : TXDatabase::Instance()->runs) {
        run->LoadSampleData(nullptr);
        run->UnloadSampleData();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The report of all samples of `runs` stored runs, of output type `type`
// (0 HTML, 3 CSV), and in the same run the load of the same runs' sample
// data (counters load_ms and x_load: the report's time as a multiple of it).
void BM_Report(benchmark::State& state) {
    const int runs = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    const std::string& path = DatabaseFor(runs);
    OpenDatabase(path, MaxLoadedRuns);
    const TReport report = BenchTemplate(type);
    const std::string out = path + (type == rtCsv ? ".csv" : ".html");
    const std::wstring wide_out = FromUtf8(out.c_str());

    double report_seconds = 0.0;
    double load_seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        DropSampleData();
        std::vector<TSample*> samples = AllSamples();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        CreateReport(report, wide_out, samples, nullptr);
        report_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        load_seconds += SecondsToLoadAll();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["runs"] = runs;
    state.counters["samples"] = runs * SamplesPerRun;
    state.counters["load_ms"] = 1000.0 * load_seconds / iterations;
    state.counters["x_load"] = load_seconds > 0.0 ? report_seconds / load_seconds : 0.0;
    std::ifstream file(out, std::ios::binary | std::ios::ate);
    state.counters["file_kb"] = static_cast<double>(file.tellg()) / 1024.0;
    CloseAll();
}

// ----- peak memory --------------------------------------------------------------

// A kernel figure of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when
// not found.
long StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Passes every call on to the real writer and notes, at each run head (when
// the run's data are loaded and not yet offered for release), the number of
// runs loaded.
class TCountingWriter : public TReportWriter {
public:
    TCountingWriter(const TReport& report, TReportWriter& real) : TReportWriter(report, real.kind), real(real) {}
    void BeginDocument(const std::wstring& title) override { real.BeginDocument(title); }
    void EndDocument() override { real.EndDocument(); }
    void BeginRun(TRun& run) override {
        peak_loaded = std::max(peak_loaded, TXConfiguration::Instance()->loaded_runs);
        real.BeginRun(run);
    }
    void EndRun(TRun& run) override { real.EndRun(run); }
    void BeginSample(TSample& sample, int rows) override { real.BeginSample(sample, rows); }
    void EndSample(TSample& sample) override { real.EndSample(sample); }
    void WriteTarget(TTarget& target, bool first) override { real.WriteTarget(target, first); }
    void WriteNoTargets(TSample& sample) override { real.WriteNoTargets(sample); }
    TReportWriter& real;
    int peak_loaded = 0;
};

struct TPeak {
    double rss_growth_kb = -1;  // VmHWM during the report - VmRSS before it
    double peak_loaded = -1;    // runs loaded at once
    double hwm_reset = 0;       // 1 when the kernel's high-water mark was reset first
};

// Set in the environment of the fresh copy of this program that measures
// one case: "<file descriptor>:<database file>"; the copy writes its TPeak
// to that descriptor.
constexpr char PeakChildVariable[] = "SORBEL_BENCH_PEAK_CHILD";

// Opens the database `path`, resets the kernel's peak-RSS mark, writes the
// CSV report of all samples as CreateReport does, and answers how far the
// peak rose above the resident size before the report.
TPeak PeakOfReport(const std::string& path, int max_loaded_runs) {
    TPeak peak;
    OpenDatabase(path, max_loaded_runs);
    const TReport report = BenchTemplate(rtCsv);
    std::vector<TSample*> samples = AllSamples();
    const long before = StatusKb("VmRSS");
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    clear_refs.close();
    peak.hwm_reset = clear_refs.good() ? 1 : 0;
    std::wstring title;
    const std::vector<PTRepRun> rep_runs = GroupReportSamples(report, samples, title);
    std::unique_ptr<TReportWriter> writer = CreateReportWriter(report, FromUtf8((path + ".peak.csv").c_str()));
    TCountingWriter counting(report, *writer);
    WriteReport(report, rep_runs, title, counting, nullptr);
    peak.rss_growth_kb = static_cast<double>(StatusKb("VmHWM") - before);
    peak.peak_loaded = counting.peak_loaded;
    return peak;
}

// Runs this very program afresh with only the case of `runs` and
// `max_loaded_runs` selected and the database file named in its
// environment, so that no memory an earlier benchmark left behind (and a
// forked child would inherit) hides the report's growth; answers the
// figures it sends back. Its console output goes to /dev/null (a failure
// shows as no figures).
TPeak MeasurePeak(int runs, int max_loaded_runs) {
    const std::string& path = DatabaseFor(runs);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    const std::string filter = "--benchmark_filter=^BM_ReportPeakMemory/" + std::to_string(runs) + "/" +
                               std::to_string(max_loaded_runs) + "/";
    const std::string request = std::string(PeakChildVariable) + "=" + std::to_string(pipe_ends[1]) + ":" + path;
    std::string program = "/proc/self/exe";
    std::vector<char*> arguments = {program.data(), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> environment;
    for (char** each = environ; *each != nullptr; ++each)
        if (std::strncmp(*each, PeakChildVariable, sizeof PeakChildVariable - 1) != 0) environment.push_back(*each);
    environment.push_back(const_cast<char*>(request.c_str()));
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        throw std::runtime_error("cannot start the measuring process");
    }
    TPeak peak;
    const ssize_t got = read(pipe_ends[0], &peak, sizeof peak);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof peak) || peak.peak_loaded < 0)
        throw std::runtime_error("peak measurement failed");
    return peak;
}

// The measuring copy's side: the case's figures, measured here, written to
// the descriptor of `request`.
void MeasurePeakHere(benchmark::State& state, const char* request) {
    char* rest = nullptr;
    const long descriptor = std::strtol(request, &rest, 10);
    const bool named = rest != nullptr && *rest == ':';
    TPeak peak;
    for (auto _ : state) {
        try {
            if (named) peak = PeakOfReport(rest + 1, static_cast<int>(state.range(1)));
        } catch (...) {
            peak = TPeak();
        }
    }
    const ssize_t written = write(static_cast<int>(descriptor), &peak, sizeof peak);
    if (written != static_cast<ssize_t>(sizeof peak)) state.SkipWithError("cannot send the figures");
}

// Peak memory of a CSV report over `runs` stored runs with the loaded-runs
// limit given (0: no limit, every run stays loaded), measured in a fresh
// process: the figure is the same whether the case runs alone or in the
// whole suite.
void BM_ReportPeakMemory(benchmark::State& state) {
    if (const char* request = std::getenv(PeakChildVariable)) {
        MeasurePeakHere(state, request);
        return;
    }
    const int runs = static_cast<int>(state.range(0));
    const int limit = static_cast<int>(state.range(1));
    TPeak peak;
    try {
        for (auto _ : state) peak = MeasurePeak(runs, limit);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["runs"] = runs;
    state.counters["max_loaded_runs"] = limit;
    state.counters["peak_loaded_runs"] = peak.peak_loaded;
    state.counters["peak_rss_growth_kb"] = peak.rss_growth_kb;
    state.counters["hwm_reset"] = peak.hwm_reset;
}

}  // namespace

BENCHMARK(BM_Report)->Args({50, rtHtml})->Args({50, rtCsv})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportPeakMemory)
    ->Args({10, MaxLoadedRuns})
    ->Args({50, MaxLoadedRuns})
    ->Args({10, 0})
    ->Args({50, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
