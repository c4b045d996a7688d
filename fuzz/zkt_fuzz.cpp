// Fuzzes the "ZKT4100 v1.4" reader. The input is read twice: as the data
// file, it is parsed into the samples of two standard instruments of the
// model (the built-in one, 24 four-well samples with 16 targets, and a
// one-well copy of 96 samples with 4 targets), which are then validated as
// an import does; as the sample-setup file, it gives the names by well,
// which are applied to the samples. Every failure must arrive as an
// exception; a crash, a sanitizer report, a leak, a hang, a names list of
// another size than the plate or a progress position outside 0 to 100 is a
// finding.
//
// Seeds: with ZKT_FUZZ_WRITE_SEEDS=<folder> the target first writes the data
// and sample-setup files of the tests' generator (small plates, line ends
// and line forms the reader takes, and files it refuses) into that folder,
// which then serves as the corpus:
//   mkdir -p corpus && ZKT_FUZZ_WRITE_SEEDS=corpus \
//     build-fuzz/fuzz/zkt_fuzz -max_total_time=600 -max_len=8192 corpus
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/readers/zkt_run.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"

namespace {

using namespace fuzz_support;

std::vector<PTInstrument>& Instruments()
{
    static std::vector<PTInstrument> instruments;
    return instruments;
}

// Built-in standard instrument 4 (96 one-well samples, 4 targets) as an
// instrument of this model.
PTStdInstrument OneWellStdInstrument()
{
    TXDatabase* db = TXDatabase::Instance();
    auto std_instrument = std::make_shared<TStdInstrument>(*db->GetStdInstrumentByRowid(4));
    std_instrument->model = db->std_instrument_models.at(imZKT4100v14);
    std_instrument->channel_map.clear();
    std_instrument->name_map.clear();
    return std_instrument;
}

void WriteSeeds(const std::string& folder)
{
    TSeedWriter seed(folder);
    for (const PTInstrument& instrument : Instruments()) {
        const TStdInstrument& std_instrument = *instrument->std_instrument;
        const TZktCurveSource short_curves = [](int sample, std::size_t mapping) {
            return std::vector<double>{ZktPlateValue(sample, mapping, 0), -1.5e-3, 2.5E+1};
        };
        seed(ZktDataFile(ZktPlateCurves(std_instrument, short_curves, 1)));
        seed(ZktDataFile(ZktPlateCurves(std_instrument, short_curves, 2), "\n"));
        seed(ZktDataFile(ZktPlateCurves(std_instrument, 1)));
        // Runs of commas, blanks around the detector, a line of a well only.
        std::string bytes = ZktDataFile(ZktPlateCurves(std_instrument, short_curves, 1));
        bytes += "2,,Sample,,  " + std::string(std_instrument.targets[0]->channel.begin(),
                                                std_instrument.targets[0]->channel.end()) +
                 " ,,1,2\r\n3\r\n\r\n";
        seed(bytes);
        // Files the reader refuses.
        seed(ZktDataFile(ZktPlateCurves(std_instrument, short_curves, 1)) + "2,x,ROX,1\r\n");
        seed(ZktDataFile(ZktPlateCurves(std_instrument, short_curves, 1)) + "0,x,FAM,1\r\n");
        seed(ZktDataFile(ZktPlateCurves(std_instrument, short_curves, 1)) + "2,x,FAM,1.2.3\r\n");
    }
    seed(ZktNamesFile({{1, "P12"}, {2, " Kuh \xE9 8 "}, {96, "last"}, {97, "out"}}));
    seed(ZktNamesFile({{1, "x"}}, "Well\tSample Name\tDetector\tTask\tQuantity\tColor") + "\r\n\r\n");
    seed(ZktNamesFile({{1, "x"}}) + "Note: made by hand\r\n");
}

void ReadWith(const PTInstrument& instrument, const std::string& bytes)
{
    PTRun run = CreateRunReader(instrument);
    auto* reader = dynamic_cast<TZKTRun*>(run.get());
    if (reader == nullptr)
        Fail("the model's reader is not the ZKT4100 v1.4 reader");
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    std::vector<PTSample> samples = NewPlateSamples(run.get(), layout.GetSampleCount());
    TTextBytesReader stream(bytes);
    TCheckingProgress progress;
    Step([&] { reader->ParseDataStream(stream, bytes.size(), &progress, samples); });
    for (const PTSample& sample : samples)
        if (sample->HasFullCurves())
            run->samples.push_back(sample);

    std::vector<std::wstring> names(static_cast<std::size_t>(layout.GetWellCount()));
    std::wstringstream warnings;
    TTextBytesReader again(bytes);
    Step([&] { reader->ReadSampleNames(again, bytes.size(), &progress, names, warnings); });
    if (names.size() != static_cast<std::size_t>(layout.GetWellCount()))
        Fail("names by well of another size than the plate");
    Step([&] { run->ApplySampleNames(names, warnings); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetTarget("zkt_fuzz");
    InitConfigurationAndLog();
    OpenStandardDatabase();
    // Built-in standard instrument 1 (ZKT4100 v1.4, four wells per sample),
    // then the one-well copy.
    Instruments().push_back(
        std::make_shared<TInstrument>(L"Fuzz instrument", TXDatabase::Instance()->GetStdInstrumentByRowid(1)));
    Instruments().push_back(std::make_shared<TInstrument>(L"Fuzz instrument", OneWellStdInstrument()));
    if (const char* seeds = std::getenv("ZKT_FUZZ_WRITE_SEEDS"))
        WriteSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const PTInstrument& instrument : Instruments())
        ReadWith(instrument, bytes);
    ClearLog();
    return 0;
}
