// Import of a full plate's workbook export (96 samples x 4 targets x 40
// cycles; "ZKT4100/4100 Fast" and "Orbitrak5") against opening the same
// workbook with the container library (libgsf) alone and walking its cell
// records. Each benchmark runs that walk in turns with what it measures, in
// the same loop, so that both see the same machine: its time is that of
// what it measures alone (manual time), the counters "walk_ms" the walk's
// time and "x_walk" the ratio of the two. The adapter alone (the worker
// process reads the file and hands over the cells, and every cell is read
// back) has a benchmark of its own, and so has the worker's reading done in
// this process.
#include <benchmark/benchmark.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "core/instruments/instrument.h"
#include "core/readers/workbook.h"
#include "core/readers/xls_records.h"
#include "core/runs/run.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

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

// Opens the file's compound document with libgsf, reads its workbook stream
// and walks the stream's records, touching the row and column of every cell
// record: the floor of any reader of the file. The file goes into a buffer
// kept from one call to the next, and the stream is read where libgsf holds
// it, so that the walk pays for no fresh memory whatever state the heap is
// in: a baseline as low as it gets.
std::size_t WalkWorkbook(const std::string& path) {
    static std::string file;
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        file.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(file.data(), static_cast<std::streamsize>(file.size()));
    }
    GsfInput* source = gsf_input_memory_new(reinterpret_cast<const guint8*>(file.data()),
                                            static_cast<gsf_off_t>(file.size()), FALSE);
    GsfInfile* container = gsf_infile_msole_new(source, nullptr);
    if (container == nullptr) throw std::runtime_error("gsf_infile_msole_new failed");
    GsfInput* stream = gsf_infile_child_by_name(container, "Workbook");
    if (stream == nullptr) throw std::runtime_error("no workbook stream");
    const std::size_t size = static_cast<std::size_t>(gsf_input_size(stream));
    const auto* bytes = gsf_input_read(stream, size, nullptr);
    if (bytes == nullptr) throw std::runtime_error("the workbook stream cannot be read");
    std::size_t seen = 0;
    const auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(bytes[at] | (bytes[at + 1] << 8)); };
    for (std::size_t at = 0; at + 4 <= size;) {
        const std::size_t type = u16(at);
        const std::size_t record_size = u16(at + 2);
        // LABELSST, LABEL, NUMBER, RK, MULRK and FORMULA.
        if ((type == 0x00FD || type == 0x0204 || type == 0x0203 || type == 0x027E || type == 0x00BD ||
             type == 0x0006) &&
            record_size >= 4 && at + 8 <= size)
            seen += u16(at + 4) + u16(at + 6);
        at += 4 + record_size;
    }
    g_object_unref(stream);
    g_object_unref(container);
    g_object_unref(source);
    return seen;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `measured` and the walk of the file at `path` in turns, the walk
// first in every other iteration; the time of `measured` is the
// iteration's, the walk's goes to the counters.
template <class F>
void TimeAgainstWalk(benchmark::State& state, const std::string& path, F&& measured) {
    double measured_seconds = 0.0;
    double walk_seconds = 0.0;
    std::int64_t count = 0;
    const auto walk = [&] {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(WalkWorkbook(path));
        walk_seconds += Seconds(start);
    };
    // Untimed rounds first, so that the process's heap is in the state that
    // the pair leaves it in, whatever ran before.
    for (int round = 0; round < 3; ++round) {
        benchmark::DoNotOptimize(WalkWorkbook(path));
        measured();
    }
    for (auto _ : state) {
        const bool walk_first = count % 2 == 0;
        if (walk_first) walk();
        const auto start = std::chrono::steady_clock::now();
        measured();
        const double spent = Seconds(start);
        if (!walk_first) walk();
        measured_seconds += spent;
        state.SetIterationTime(spent);
        ++count;
    }
    if (count == 0 || walk_seconds <= 0.0) return;
    state.counters["walk_ms"] = walk_seconds / static_cast<double>(count) * 1e3;
    state.counters["x_walk"] = measured_seconds / walk_seconds;
}

void BM_WalkWorkbookWithLibgsf(benchmark::State& state) {
    const std::string path = FixturePath(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(WalkWorkbook(path));
}
BENCHMARK(BM_WalkWorkbookWithLibgsf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Opens the workbook through the adapter and reads every cell of every
// sheet.
std::size_t WalkAdapterWorkbook(const std::wstring& path) {
    std::unique_ptr<TWorkbook> workbook = OpenXlsWorkbook(path);
    std::size_t seen = 0;
    for (int index = 0; index < workbook->SheetCount(); ++index) {
        std::unique_ptr<TWorksheet> sheet = workbook->OpenSheet(index);
        const int rows = sheet->RowCount();
        const int columns = sheet->ColumnCount();
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
                seen += static_cast<std::size_t>(sheet->Cell(row, column).Kind());
    }
    return seen;
}

void BM_OpenWorkbookThroughAdapter(benchmark::State& state) {
    const std::string path = FixturePath(static_cast<int>(state.range(0)));
    const std::wstring wide_path = FromUtf8(path.c_str());
    TimeAgainstWalk(state, path, [&] { benchmark::DoNotOptimize(WalkAdapterWorkbook(wide_path)); });
}
BENCHMARK(BM_OpenWorkbookThroughAdapter)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening alone: the workbook's sheets and cells handed over, none read.
void BM_OpenWorkbookThroughAdapterOnly(benchmark::State& state) {
    const std::string path = FixturePath(static_cast<int>(state.range(0)));
    const std::wstring wide_path = FromUtf8(path.c_str());
    TimeAgainstWalk(state, path, [&] { benchmark::DoNotOptimize(OpenXlsWorkbook(wide_path)->SheetCount()); });
}
BENCHMARK(BM_OpenWorkbookThroughAdapterOnly)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The adapter's reading without the worker process: the file, the container
// and the record walk in this process.
void BM_ReadWorkbookInThisProcess(benchmark::State& state) {
    const std::string path = FixturePath(static_cast<int>(state.range(0)));
    TimeAgainstWalk(state, path, [&] {
        std::unique_ptr<TWorkbook> workbook = ReadXlsWorkbookStream(XlsWorkbookStream(ReadFileBytes(path)));
        benchmark::DoNotOptimize(workbook->SheetCount());
    });
}
BENCHMARK(BM_ReadWorkbookInThisProcess)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    TimeAgainstWalk(state, path, [&] {
        PTRun run = TRun::Import(wide_path, instrument, nullptr);
        samples = run->samples.size();
        benchmark::DoNotOptimize(run);
    });
    if (samples != 96) state.SkipWithError("the full plate did not import 96 samples");
    instrument.reset();
    CloseAll();
}
BENCHMARK(BM_ImportWorkbook)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
