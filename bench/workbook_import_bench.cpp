// Import of a full plate's workbook export (96 samples x 4 targets x 40
// cycles; "ZKT4100/4100 Fast" and "Orbitrak5") against opening and walking
// the same workbook's cells with FreeXL alone, in this process. Each import
// benchmark times the walk in the same run and reports the import's time as
// a multiple of it: the counter "x_freexl". The adapter alone (FreeXL in a
// worker process, the cells handed over and every cell read back) has a
// benchmark of its own, with the same counter.
#include <benchmark/benchmark.h>
#include <freexl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "core/instruments/instrument.h"
#include "core/readers/workbook.h"
#include "core/runs/run.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "vcl/text_encoding.h"

namespace {

using namespace bench_support;

// The full-plate fixtures of the workbook reader tests.
std::string FixturePath(int which) {
    const std::filesystem::path folder =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "workbooks";
    return (folder / (which == 0 ? "zktx_full_plate.xls" : "orbi5_full_plate.xls")).string();
}

// The built-in standard instrument of the model with one well a sample.
int StdInstrumentRowid(int which) { return which == 0 ? 13 : 21; }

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
    return SecondsPer(20, [&] { benchmark::DoNotOptimize(WalkWorkbook(path)); });
}

void BM_WalkWorkbookWithFreeXL(benchmark::State& state) {
    const std::string path = FixturePath(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(WalkWorkbook(path));
}
BENCHMARK(BM_WalkWorkbookWithFreeXL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Opens the workbook through the adapter and reads every cell of every
// sheet.
std::size_t WalkAdapterWorkbook(const std::wstring& path) {
    std::unique_ptr<TWorkbook> workbook = OpenXlsWorkbook(path);
    std::size_t seen = 0;
    for (int index = 0; index < workbook->SheetCount(); ++index) {
        std::unique_ptr<TWorksheet> sheet = workbook->OpenSheet(index);
        for (int row = 0; row < sheet->RowCount(); ++row)
            for (int column = 0; column < sheet->ColumnCount(); ++column)
                seen += static_cast<std::size_t>(sheet->Cell(row, column).Kind());
    }
    return seen;
}

void BM_OpenWorkbookThroughAdapter(benchmark::State& state) {
    const std::string path = FixturePath(static_cast<int>(state.range(0)));
    const std::wstring wide_path = FromUtf8(path.c_str());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(WalkAdapterWorkbook(wide_path));
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.counters["x_freexl"] = spent.count() / static_cast<double>(state.iterations()) / SecondsPerWalk(path);
}
BENCHMARK(BM_OpenWorkbookThroughAdapter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Argument 0: "ZKT4100/4100 Fast"; 1: "Orbitrak5".
void BM_ImportWorkbook(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string path = FixturePath(which);
    TBenchFolder folder("sorbelxls");
    OpenStandardDatabase(folder.path);
    auto instrument = std::make_shared<TInstrument>(
        L"Bench instrument", TXDatabase::Instance()->GetStdInstrumentByRowid(StdInstrumentRowid(which)));
    const std::wstring wide_path = FromUtf8(path.c_str());
    std::size_t samples = 0;
    const double import_seconds = TimeImports(state, wide_path, instrument, samples);
    if (samples != 96) state.SkipWithError("the full plate did not import 96 samples");
    state.counters["x_freexl"] = import_seconds / SecondsPerWalk(path);
    instrument.reset();
    CloseAll();
}
BENCHMARK(BM_ImportWorkbook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
