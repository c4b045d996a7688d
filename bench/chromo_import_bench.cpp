// Import of a full plate's "Chromo4" export (96 one-well samples, 4 dyes, 40
// cycles) against reading the same file's bytes. The import benchmark also
// times, in the same run, the plain read of the file's bytes and the reading
// of its lines through the readers' text input (widened, and as bytes as the
// reader takes them), and reports the import's time as a multiple of each:
// the counters "x_read", "x_lines" and "x_line_bytes".
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "core/instruments/instrument.h"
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

const char* const Dyes[] = {"FAM", "VIC", "CY5", "TXR"};

// A Chromo4 standard instrument of 96 one-well samples: the 4 targets of
// built-in standard instrument 4, read in the four dyes.
PTStdInstrument FullPlateStdInstrument() {
    TXDatabase* db = TXDatabase::Instance();
    auto std_instrument = std::make_shared<TStdInstrument>(*db->GetStdInstrumentByRowid(4));
    std_instrument->model = db->std_instrument_models.at(imChromo4);
    std_instrument->channel_map.clear();
    std_instrument->name_map.clear();
    for (std::size_t m = 0; m < std_instrument->targets.size(); ++m) {
        auto mapping = std::make_shared<TStdInstrumentTarget>(*std_instrument->targets[m]);
        const std::string dye = Dyes[m % 4];
        mapping->channel.assign(dye.begin(), dye.end());
        std_instrument->targets[m] = mapping;
    }
    return std_instrument;
}

// Four decimals, as the instrument writes its readings.
std::string Number(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    return std::string(buffer, result.ptr);
}

// The export of every well of the plate: the header naming A1 to H12, then
// one block per dye with the rows of cycles 1 to 40, CR LF line ends.
std::string FullPlateExport(const TPlateLayout& layout) {
    std::string text = "Chromo4 Detection System\r\n\r\nStep,Cycle,Temp.";
    for (int well = 1; well <= layout.GetWellCount(); ++well) {
        int row = 0;
        int column = 0;
        layout.WellToRowColumn(well, row, column);
        text += "," + layout.RowLabel(row) + layout.ColumnLabel(column);
    }
    text += "\r\n\r\n";
    for (int dye = 0; dye < 4; ++dye) {
        text += std::string("DYE ") + Dyes[dye] + "\r\n";
        for (int cycle = 1; cycle <= 40; ++cycle) {
            text += "2," + std::to_string(cycle) + ",60.0";
            for (int well = 1; well <= layout.GetWellCount(); ++well)
                text += "," + Number(well + dye / 100.0 + cycle / 10000.0);
            text += "\r\n";
        }
        text += "\r\n";
    }
    return text + "End of data\r\n";
}

// Writes the full-plate export into `folder`; its path.
std::string WriteExport(const std::string& folder, const TStdInstrument& std_instrument) {
    const std::string path = folder + "/plate.csv";
    std::ofstream out(path, std::ios::binary);
    out << FullPlateExport(*std_instrument.layout);
    return path;
}

void BM_ReadChromoExportBytes(benchmark::State& state) {
    TBenchFolder folder("sorbelchromo");
    OpenStandardDatabase(folder.path);
    const std::string path = WriteExport(folder.path, *FullPlateStdInstrument());
    for (auto _ : state) benchmark::DoNotOptimize(ReadFileBytes(path));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
    CloseAll();
}

void BM_ImportChromoExport(benchmark::State& state) {
    TBenchFolder folder("sorbelchromo");
    OpenStandardDatabase(folder.path);
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    PTInstrument instrument = std::make_shared<TInstrument>(L"Bench instrument", std_instrument);
    const std::string path = WriteExport(folder.path, *std_instrument);
    const std::wstring wide_path = FromUtf8(path.c_str());
    std::size_t samples = 0;
    const double per_import = TimeImports(state, wide_path, instrument, samples);
    if (samples != 96) state.SkipWithError("the import lost samples");
    state.counters["x_read"] = per_import / SecondsPerByteRead(path, 500);
    state.counters["x_lines"] = per_import / SecondsPerLineRead(wide_path, 200);
    state.counters["x_line_bytes"] = per_import / SecondsPerByteLineRead(wide_path, 200);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
    CloseAll();
}

}  // namespace

BENCHMARK(BM_ReadChromoExportBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImportChromoExport)->Unit(benchmark::kMicrosecond);
