// Import of a full plate's Mx3005P "Amplification Plots" export (96 samples
// x 4 dyes x 40 cycles) against reading the same file's bytes. The import
// benchmark also times, in the same run, the plain read of the file's bytes,
// the reading of its lines through the readers' text input (widened, and as
// bytes as the reader takes them), and the reader's parse alone (from bytes
// in memory, into samples made beforehand), and reports the import's time as
// a multiple of the first three ("x_read", "x_lines", "x_line_bytes") and
// the parse's share of the import ("parse_share").
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "core/instruments/instrument.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/mxpro_run.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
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

// Built-in standard instrument 4: an Mx3005P with 96 one-well samples, 4 dyes.
struct TMxPlate {
    explicit TMxPlate(const std::string& folder) {
        OpenStandardDatabase(folder);
        std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(4);
        instrument = std::make_shared<TInstrument>(L"Bench instrument", std_instrument);
        path = folder + "/plate.txt";
        bytes = MxExportFile(MxPlateBlocks(*std_instrument));
        std::ofstream(path, std::ios::binary) << bytes;
        wide_path = FromUtf8(path.c_str());
    }
    PTStdInstrument std_instrument;
    PTInstrument instrument;
    std::string path;
    std::wstring wide_path;
    std::string bytes;
};

void BM_MxReadExportBytes(benchmark::State& state) {
    TBenchFolder folder("sorbelmx");
    TMxPlate plate(folder.path);
    for (auto _ : state) benchmark::DoNotOptimize(ReadFileBytes(plate.path));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plate.bytes.size()));
    CloseAll();
}

void BM_MxImportFullPlate(benchmark::State& state) {
    TBenchFolder folder("sorbelmx");
    TMxPlate plate(folder.path);
    std::size_t samples = 0;
    const double per_import = TimeImports(state, plate.wide_path, plate.instrument, samples);
    if (samples != 96) state.SkipWithError("the import lost samples");

    const double per_read = SecondsPerByteRead(plate.path, 200);
    const double per_lines = SecondsPerLineRead(plate.wide_path, 50);
    const double per_line_bytes = SecondsPerByteLineRead(plate.wide_path, 50);
    // The reader's parse alone, into samples made before the clock starts.
    double per_parse = 0.0;
    {
        const int times = 50;
        for (int i = 0; i < times; ++i) {
            PTRun run = CreateRunReader(plate.instrument);
            std::vector<PTSample> working;
            for (int n = 1; n <= 96; ++n) {
                working.push_back(std::make_shared<TSample>(InvalidRowId, L"", n, 0u, 1.0, run.get()));
                working.back()->SetDefaultTargets();
            }
            TTextBytesReader stream(plate.bytes);
            per_parse += SecondsPer(1, [&] { run->ParseDataStream(stream, plate.bytes.size(), nullptr, working); });
        }
        per_parse /= times;
    }
    state.counters["x_read"] = per_import / per_read;
    state.counters["x_lines"] = per_import / per_lines;
    state.counters["x_line_bytes"] = per_import / per_line_bytes;
    state.counters["parse_share"] = per_parse / per_import;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plate.bytes.size()));
    CloseAll();
}

}  // namespace

BENCHMARK(BM_MxReadExportBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MxImportFullPlate)->Unit(benchmark::kMicrosecond);
