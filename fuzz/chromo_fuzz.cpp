// Fuzzes the Chromo4 reader. The input is read twice: as the data file, it
// is parsed into the samples of two standard instruments of the model (the
// built-in one, 24 four-well samples with 16 targets, and a one-well copy of
// 96 samples with 4 targets), which are then validated as an import does; as
// the plate description file, it gives the names by well, which are applied
// to the samples. Every failure must arrive as an exception; a crash, a
// sanitizer report, a leak, a hang, a curve of another length than 0 or 40,
// a names list of another size than the plate or a progress position
// outside 0 to 100 is a finding.
//
// Seeds: with CHROMO_FUZZ_WRITE_SEEDS=<folder> the target first writes the
// exports and plate files of the tests' generator (small plates in the forms
// the reader takes, a run of 45 cycles, and every malformed export) into that
// folder, which then serves as the corpus:
//   mkdir -p corpus && CHROMO_FUZZ_WRITE_SEEDS=corpus \
//     build-fuzz/fuzz/chromo_fuzz -max_total_time=600 -max_len=8192 corpus
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "core/readers/chromo_export_fixture.h"
#include "core/readers/chromo_run.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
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

// Built-in standard instrument 4 (96 one-well samples, 4 targets) as a
// Chromo4 instrument whose targets are read in the four dyes.
PTStdInstrument OneWellStdInstrument()
{
    TXDatabase* db = TXDatabase::Instance();
    auto std_instrument = std::make_shared<TStdInstrument>(*db->GetStdInstrumentByRowid(4));
    std_instrument->model = db->std_instrument_models.at(imChromo4);
    std_instrument->channel_map.clear();
    std_instrument->name_map.clear();
    for (std::size_t m = 0; m < std_instrument->targets.size(); ++m) {
        auto mapping = std::make_shared<TStdInstrumentTarget>(*std_instrument->targets[m]);
        const std::string& dye = ChromoDyes().at(m % ChromoDyes().size());
        mapping->channel.assign(dye.begin(), dye.end());
        std_instrument->targets[m] = mapping;
    }
    return std_instrument;
}

void WriteSeeds(const std::string& folder)
{
    TSeedWriter seed(folder);
    for (const PTInstrument& instrument : Instruments()) {
        const TPlateLayout& layout = *instrument->std_instrument->layout;
        TChromoExport data = ChromoPlateExport(layout, 1);
        seed(ChromoDataFile(data));
        data.line_end = "\n";
        data.row_separator = ", ";
        seed(ChromoDataFile(data));
        seed(ChromoPlateFile(layout, {{1, "Cow 17"}, {layout.GetWellCount(), "last"}}));
        seed(ChromoDataFile(ChromoPlateExport(layout, 1, ChromoDyes(), ChromoPlateValue, 45)));
    }
    const TPlateLayout& one_well = *Instruments().back()->std_instrument->layout;
    for (const TChromoMalformedCase& c : ChromoMalformedCases(one_well))
        if (c.bytes.size() <= 8192)
            seed(c.bytes);
}

void ReadWith(const PTInstrument& instrument, const std::string& bytes)
{
    PTRun run = CreateRunReader(instrument);
    auto* reader = dynamic_cast<TChromoRun*>(run.get());
    if (reader == nullptr)
        Fail("the model's reader is not the Chromo4 reader");
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    std::vector<PTSample> samples = NewPlateSamples(run.get(), layout.GetSampleCount());
    TTextBytesReader stream(bytes);
    TCheckingProgress progress;
    Step([&] { reader->ParseDataStream(stream, bytes.size(), &progress, samples); });
    for (const PTSample& sample : samples) {
        for (const PTTarget& target : sample->targets)
            if (!target->values.empty() && target->values.size() != 40)
                Fail("a curve of another length than 40");
        if (sample->HasFullCurves())
            run->samples.push_back(sample);
    }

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
    SetTarget("chromo_fuzz");
    InitConfigurationAndLog();
    OpenStandardDatabase();
    // Built-in standard instrument 2 (Chromo4, four wells per sample), then
    // the one-well copy.
    Instruments().push_back(
        std::make_shared<TInstrument>(L"Fuzz instrument", TXDatabase::Instance()->GetStdInstrumentByRowid(2)));
    Instruments().push_back(std::make_shared<TInstrument>(L"Fuzz instrument", OneWellStdInstrument()));
    if (const char* seeds = std::getenv("CHROMO_FUZZ_WRITE_SEEDS"))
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
