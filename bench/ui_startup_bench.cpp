// Start-up to the shown main window with 10,000 stored runs (24 samples
// each, on two instruments), offscreen: configuration, log, splash, main
// window, the database verified, opened and loaded, the progress dialog, and
// the main window shown with its run list filled. Measured in the same run
// against the engine's own load of the same file (the catalogue, then the
// instruments, runs and report templates): counters engine_ms and x_engine,
// the start-up's time as a multiple of it (goal: within 1.5).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/main_form.h"
#include "ui/shell/run_list_frame.h"
#include "ui/shell/start_application.h"
#include "core/base/config_registry_reader.h"

namespace {

using namespace bench_support;

constexpr int SamplesPerRun = 24;

// The settings file and the program folder in the benchmark's folder.
class TBenchReader : public TRegistryReader {
public:
    explicit TBenchReader(const std::wstring& folder) : TRegistryReader(L"", folder + L"/"), folder(folder + L"/") {}
    std::wstring GetApplicationPath() override { return folder; }

private:
    std::wstring folder;
};

// The program's database file "sorbeldb.bin" in `folder`: the standard data,
// two calibrated instruments, a report template and `runs` runs of 24
// samples each, every tenth run with its own extraction negative control.
std::string CreateStartupDatabase(const std::string& folder, int runs)
{
    const std::string path = folder + "/sorbeldb.bin";
    sqlite3* db = BeginStandardDatabaseFile(path);
    AddBenchInstrumentsAndReport(db);
    AddBenchRuns(db, runs, SamplesPerRun, [](int, int, sqlite3_int64) {});
    ExecOn(db, "COMMIT");
    sqlite3_close(db);
    return path;
}

// The engine's load of the file, as a script or a test would do it.
double EngineLoadSeconds(const std::string& folder, const std::wstring& path, int runs)
{
    InitLogAndSettings(folder);
    const auto start = std::chrono::steady_clock::now();
    TXDatabase* db = TXDatabase::Instance();
    db->LoadConfiguration(nullptr, path, false, false);
    db->LoadDatabase(nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (db->runs.size() != static_cast<std::size_t>(runs)) throw std::runtime_error("engine: run count differs");
    CloseAll();
    return seconds;
}

// StartApplication until the main window is shown with its run list.
double StartupSeconds(const std::string& folder, int runs, bool& shown)
{
    const std::wstring wide_folder(folder.begin(), folder.end());
    // The file by name: the start-up's own default lies in the data folder.
    const std::vector<std::wstring> args = {L"/logfile:" + wide_folder + L"/startup.log",
                                            L"/Database:" + wide_folder + L"/sorbeldb.bin"};
    const auto start = std::chrono::steady_clock::now();
    shown = StartApplication(args, std::make_shared<TBenchReader>(wide_folder));
    TCorvoMainForm* form = TCorvoMainForm::Instance();
    QElapsedTimer waited;
    waited.start();
    while (shown && !form->isVisible() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shown = shown && form->isVisible() && form->runList->RowCount() == runs + 1;
    ShutDownApplication();
    return seconds;
}

void BM_StartupToMainWindow(benchmark::State& state)
{
    EnsureApplication();
    const int runs = static_cast<int>(state.range(0));
    TBenchFolder folder("sorbel_startup_bench");
    // The start-up makes and tests its data folder here, not in the home.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved_xdg = xdg != nullptr ? std::optional<std::string>(xdg) : std::nullopt;
    setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
    const std::string path = CreateStartupDatabase(folder.path, runs);
    const std::wstring wide_path(path.begin(), path.end());
    // The first opening adds the start-up index; every later one finds it.
    EngineLoadSeconds(folder.path, wide_path, runs);

    double engine_seconds = 0.0;
    double startup_seconds = 0.0;
    bool engine_first = false;
    for (auto _ : state) {
        // Alternate the order, so that neither side always follows the
        // other's release of 10,000 runs.
        double engine = engine_first ? EngineLoadSeconds(folder.path, wide_path, runs) : 0.0;
        bool shown = false;
        const double startup = StartupSeconds(folder.path, runs, shown);
        if (!shown) {
            state.SkipWithError("the main window did not show its runs");
            break;
        }
        if (!engine_first) engine = EngineLoadSeconds(folder.path, wide_path, runs);
        engine_first = !engine_first;
        startup_seconds += startup;
        engine_seconds += engine;
        state.SetIterationTime(startup);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["runs"] = runs;
    state.counters["engine_ms"] = iterations > 0 ? 1000.0 * engine_seconds / iterations : 0.0;
    state.counters["x_engine"] = engine_seconds > 0.0 ? startup_seconds / engine_seconds : 0.0;
    state.SetLabel("goal: x_engine within 1.5");
    if (saved_xdg)
        setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_StartupToMainWindow)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
