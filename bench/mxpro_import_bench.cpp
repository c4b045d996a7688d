// Import of a full plate's Mx3005P "Amplification Plots" export (96 samples
// x 4 dyes x 40 cycles) against reading the same file's bytes. The import
// benchmark also times, in the same run, the plain read of the file's bytes,
// the reading of its lines through the readers' text input, and the
// reader's parse alone (from bytes in memory, into samples made beforehand),
// and reports the import's time as a multiple of the first two ("x_read",
// "x_lines") and the parse's share of the import ("parse_share").
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/instrument.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/mxpro_run.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/run.h"
#include "core/sample.h"
#include "core/std_instrument.h"
#include "core/test_settings_reader.h"
#include "core/xconfig.h"
#include "core/xdatabase.h"
#include "core/xlog.h"
#include "vcl/resources.h"
#include "vcl/text_encoding.h"

namespace {

class TMxBenchFolder {
public:
    TMxBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorbelmx.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TMxBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// A standard database with its standard data loaded, the configuration and
// a log file in `folder`.
void OpenMxDatabase(const std::string& folder) {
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

void CloseMxAll() {
    TXDatabase::Release();
    TXConfiguration::Release();
    TXLog::Release();
}

std::string ReadMxBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

template <typename F>
double SecondsPer(int times, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) f();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / times;
}

// Built-in standard instrument 4: an Mx3005P with 96 one-well samples, 4 dyes.
struct TMxPlate {
    explicit TMxPlate(const std::string& folder) {
        OpenMxDatabase(folder);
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
    TMxBenchFolder folder;
    TMxPlate plate(folder.path);
    for (auto _ : state) benchmark::DoNotOptimize(ReadMxBytes(plate.path));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plate.bytes.size()));
    CloseMxAll();
}

void BM_MxImportFullPlate(benchmark::State& state) {
    TMxBenchFolder folder;
    TMxPlate plate(folder.path);
    std::size_t samples = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PTRun run = TRun::Import(plate.wide_path, plate.instrument, nullptr);
        samples = run->samples.size();
        benchmark::DoNotOptimize(run);
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (samples != 96) state.SkipWithError("the import lost samples");
    const double per_import = spent.count() / static_cast<double>(state.iterations());

    const double per_read = SecondsPer(200, [&] { benchmark::DoNotOptimize(ReadMxBytes(plate.path)); });
    const double per_lines = SecondsPer(50, [&] {
        TTextFileReader reader(plate.wide_path);
        std::wstring line;
        std::size_t characters = 0;
        while (reader.ReadLine(line)) characters += line.size();
        benchmark::DoNotOptimize(characters);
    });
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
    state.counters["parse_share"] = per_parse / per_import;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plate.bytes.size()));
    CloseMxAll();
}

}  // namespace

BENCHMARK(BM_MxReadExportBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MxImportFullPlate)->Unit(benchmark::kMicrosecond);
