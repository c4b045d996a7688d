// Import of a full plate's text export ("ZKT4100 v1.4": 96 samples x 4
// targets x 40 cycles, and 24 samples x 16 targets x 40 cycles) against
// reading the same file's bytes. Each import benchmark also times, in the
// same run, the plain read of its file's bytes and the reading of its lines
// through the readers' text input (widened, and as bytes as the reader takes
// them), and reports the import's time as a multiple of each: the counters
// "x_read", "x_lines" and "x_line_bytes".
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "core/instruments/instrument.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

namespace {

using namespace bench_support;

// Seconds per reading of the file's lines as bytes, as the readers take
// them (no widening), without parsing them, over `reads` readings.
double SecondsPerByteLineRead(const std::wstring& path, int reads) {
    return SecondsPer(reads, [&] {
        TTextFileReader reader(path);
        std::string_view line;
        std::size_t bytes = 0;
        while (reader.ReadLineBytes(line)) bytes += line.size();
        benchmark::DoNotOptimize(bytes);
    });
}

// Argument 0: the built-in model-0 standard instrument (24 samples of four
// wells, 16 targets). Argument 1: a one-well layout of 96 samples with 4
// targets (the mappings of built-in standard instrument 4, model 0).
PTStdInstrument StdInstrumentFor(int which) {
    TXDatabase* db = TXDatabase::Instance();
    if (which == 0) return db->GetStdInstrumentByRowid(1);
    auto std_instrument = std::make_shared<TStdInstrument>(*db->GetStdInstrumentByRowid(4));
    std_instrument->model = db->std_instrument_models.at(imZKT4100v14);
    std_instrument->channel_map.clear();
    return std_instrument;
}

void BM_ReadExportBytes(benchmark::State& state) {
    TBenchFolder folder("sorbelimport");
    OpenStandardDatabase(folder.path);
    const std::string path = folder.path + "/plate.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << ZktDataFile(ZktPlateCurves(*StdInstrumentFor(static_cast<int>(state.range(0)))));
    }
    for (auto _ : state) benchmark::DoNotOptimize(ReadFileBytes(path));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
    CloseAll();
}

void BM_ImportTextExport(benchmark::State& state) {
    TBenchFolder folder("sorbelimport");
    OpenStandardDatabase(folder.path);
    PTStdInstrument std_instrument = StdInstrumentFor(static_cast<int>(state.range(0)));
    PTInstrument instrument = std::make_shared<TInstrument>(L"Bench instrument", std_instrument);
    const std::string path = folder.path + "/plate.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << ZktDataFile(ZktPlateCurves(*std_instrument));
    }
    const std::wstring wide_path = FromUtf8(path.c_str());
    std::size_t samples = 0;
    const double per_import = TimeImports(state, wide_path, instrument, samples);
    if (samples != static_cast<std::size_t>(std_instrument->layout->GetSampleCount()))
        state.SkipWithError("the import lost samples");
    state.counters["x_read"] = per_import / SecondsPerByteRead(path, 200);
    state.counters["x_lines"] = per_import / SecondsPerLineRead(wide_path, 50);
    state.counters["x_line_bytes"] = per_import / SecondsPerByteLineRead(wide_path, 50);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
    CloseAll();
}

}  // namespace

BENCHMARK(BM_ReadExportBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImportTextExport)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
