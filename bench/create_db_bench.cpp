// Creating a new database as start-up does: the command
// "open_database: script=@create_db, path=..." (the schema and standard data
// in one transaction, then the load of the new file), then the script
// "@add_reports" (the default report templates), measured against copying a
// database file of the same size, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "core/scripts/script.h"
#include "core/db/xdatabase.h"

namespace {

using namespace bench_support;

// The benchmark's time is the creation alone; "floor_ms" is one copy of the
// created file and "x_floor" the creation time over the copy time.
void BM_CreateDatabaseByScript(benchmark::State& state) {
    TBenchFolder folder("sorbel_create_db_bench");
    InitLogAndSettings(folder.path);
    const std::string created = folder.path + "/created.bin";
    const std::string copied = folder.path + "/copied.bin";
    const std::wstring line = L"open_database: script=@create_db, path=" + FromUtf8(created.c_str());

    double create_seconds = 0.0;
    double copy_seconds = 0.0;
    std::size_t reports = 0;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TXDatabase::Release();
        std::filesystem::remove(created);
        std::filesystem::remove(copied);
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        RunScriptText(line, nullptr);
        RunScriptFile(L"@add_reports", nullptr);
        create_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reports = TXDatabase::Instance()->reports.size();
        if (TXDatabase::Instance()->std_instruments.empty()) throw std::runtime_error("database not created");

        // The copy is timed by hand, outside the benchmark's own time.
        state.PauseTiming();
        TXDatabase::Release();  // the file is closed and whole before it is copied
        const auto copy_start = std::chrono::steady_clock::now();
        std::filesystem::copy_file(created, copied);
        copy_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - copy_start).count();
        bytes = std::filesystem::file_size(copied);
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["file_kb"] = static_cast<double>(bytes) / 1024.0;
    state.counters["reports"] = static_cast<double>(reports);
    state.counters["floor_ms"] = 1000.0 * copy_seconds / iterations;
    state.counters["x_floor"] = copy_seconds > 0.0 ? create_seconds / copy_seconds : 0.0;
    CloseAll();
}
BENCHMARK(BM_CreateDatabaseByScript)->Unit(benchmark::kMillisecond);

}  // namespace
