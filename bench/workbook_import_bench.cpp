// Import of a full plate's workbook export (96 samples x 4 targets x 40
// cycles; "ZKT4100/4100 Fast" and "Orbitrak5") against opening and walking
// the same workbook's cells with FreeXL alone. Each import benchmark times
// the walk in the same run and reports the import's time as a multiple of
// it: the counter "x_freexl".
#include <benchmark/benchmark.h>
#include <freexl.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/instrument.h"
#include "core/run.h"
#include "core/std_instrument.h"
#include "core/test_settings_reader.h"
#include "core/xconfig.h"
#include "core/xdatabase.h"
#include "core/xlog.h"
#include "vcl/resources.h"
#include "vcl/text_encoding.h"

namespace {

// The full-plate fixtures of the workbook reader tests.
std::string FixturePath(int which) {
    const std::filesystem::path folder =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "workbooks";
    return (folder / (which == 0 ? "zktx_full_plate.xls" : "orbi5_full_plate.xls")).string();
}

// The built-in standard instrument of the model with one well a sample.
int StdInstrumentRowid(int which) { return which == 0 ? 13 : 21; }

class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorbelxls.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

void OpenStandardDatabase(const std::string& folder) {
    TXLog::Instance()->SetDestination(FromUtf8((folder + "/bench.log").c_str()));
    TXConfiguration::Init(std::make_shared<TTestSettingsReader>(), L"");
    const std::wstring path = FromUtf8((folder + "/std.db").c_str());
    std::string script;
    if (!GetResourceBytes(L"CREATE_DB", script)) throw std::runtime_error("no CREATE_DB resource");
    TXDatabase::Instance()->OpenOrDefault(path);
    std::wistringstream lines(std::wstring(script.begin(), script.end()));
    TXDatabase::Instance()->ExecuteSqlScript(lines);
    TXDatabase::Release();
    TXDatabase::Instance()->LoadConfiguration(nullptr, path, false, false);
}

void CloseAll() {
    TXDatabase::Release();
    TXConfiguration::Release();
    TXLog::Release();
}

// Opens the workbook with FreeXL and reads every cell of every sheet.
std::size_t WalkWorkbook(const std::string& path) {
    const void* handle = nullptr;
    if (freexl_open(path.c_str(), &handle) != FREEXL_OK) throw std::runtime_error("freexl_open failed");
    unsigned sheets = 0;
    freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets);
    std::size_t seen = 0;
    for (unsigned sheet = 0; sheet < sheets; ++sheet) {
        const char* name = nullptr;
        freexl_get_worksheet_name(handle, static_cast<unsigned short>(sheet), &name);
        freexl_select_active_worksheet(handle, static_cast<unsigned short>(sheet));
        unsigned rows = 0;
        unsigned short columns = 0;
        freexl_worksheet_dimensions(handle, &rows, &columns);
        for (unsigned row = 0; row < rows; ++row) {
            for (unsigned short column = 0; column < columns; ++column) {
                FreeXL_CellValue value;
                if (freexl_get_cell_value(handle, row, column, &value) == FREEXL_OK) seen += value.type;
            }
        }
    }
    freexl_close(handle);
    return seen;
}

double SecondsPerWalk(const std::string& path) {
    const int walks = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < walks; ++i) benchmark::DoNotOptimize(WalkWorkbook(path));
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / walks;
}

void BM_WalkWorkbookWithFreeXL(benchmark::State& state) {
    const std::string path = FixturePath(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(WalkWorkbook(path));
}
BENCHMARK(BM_WalkWorkbookWithFreeXL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Argument 0: "ZKT4100/4100 Fast"; 1: "Orbitrak5".
void BM_ImportWorkbook(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string path = FixturePath(which);
    TBenchFolder folder;
    OpenStandardDatabase(folder.path);
    auto instrument = std::make_shared<TInstrument>(
        L"Bench instrument", TXDatabase::Instance()->GetStdInstrumentByRowid(StdInstrumentRowid(which)));
    const std::wstring wide_path = FromUtf8(path.c_str());
    std::size_t samples = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PTRun run = TRun::Import(wide_path, instrument, nullptr);
        samples = run->samples.size();
        benchmark::DoNotOptimize(run);
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (samples != 96) state.SkipWithError("the full plate did not import 96 samples");
    const double import_seconds = spent.count() / static_cast<double>(state.iterations());
    state.counters["x_freexl"] = import_seconds / SecondsPerWalk(path);
    instrument.reset();
    CloseAll();
}
BENCHMARK(BM_ImportWorkbook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
