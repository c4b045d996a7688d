// Fuzzes the Mx3005P / Mx3000P "Amplification Plots" reader. The input is the
// data file: it is parsed into the samples of three built-in standard
// instruments (96 one-well samples with 4 dyes, 48 two-well samples, 24
// four-well samples with 16 dyes), then the samples are validated as an
// import does and named from the names by well. Every failure must arrive as
// an exception; a crash, a sanitizer report, a leak, a hang, a curve of
// another length than 0 or 40 or a names list of another size than the plate
// is a finding.
//
// Seeds: with MXPRO_FUZZ_WRITE_SEEDS=<folder> the target first writes the
// exports of the tests' generator (small plates in the line forms the reader
// takes, headers as the instrument writes them, a run of 45 cycles, the
// quality-control plate and every malformed export) into that folder, which
// then serves as the corpus:
//   mkdir -p corpus && MXPRO_FUZZ_WRITE_SEEDS=corpus \
//     build-fuzz/fuzz/mxpro_fuzz -max_total_time=600 -max_len=8192 corpus
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/mxpro_run.h"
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

void WriteSeeds(const std::string& folder)
{
    TSeedWriter seed(folder);
    for (const PTInstrument& instrument : Instruments()) {
        const TStdInstrument& std_instrument = *instrument->std_instrument;
        std::vector<TMxBlock> blocks = MxPlateBlocks(std_instrument, 2);
        for (TMxBlock& block : blocks)
            block.values.resize(6);
        seed(MxExportFile(blocks));
        seed(MxExportFile(MxPlateBlocks(std_instrument, 2, false), {",", " ", " ", "\n"}));
        // Headers as the instrument writes them, and cycles above 40.
        blocks = MxPlateBlocks(std_instrument, 1, true, 45);
        MxUseInstrumentHeaders(blocks, "Repl. 1");
        blocks[0].name = "Smith, J.";
        blocks[0].header = MxInstrumentHeaderCell(blocks[0].well, "Repl, 1", blocks[0].name, blocks[0].dye) +
                           "\tCycles\tFluorescence (dR)";
        seed(MxExportFile(blocks));
        for (const TMxMalformed& c : MxMalformedExports(std_instrument))
            if (c.bytes.size() <= 8192)
                seed(c.bytes);
    }
    std::vector<TMxBlock> qc = MxQcPlateBlocks([](int index) { return std::vector<double>(3, index); });
    seed(MxExportFile(qc));
}

void ReadWith(const PTInstrument& instrument, const std::string& bytes)
{
    PTRun run = CreateRunReader(instrument);
    auto* reader = dynamic_cast<TMXProRun*>(run.get());
    if (reader == nullptr)
        Fail("the model's reader is not the Mx reader");
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    std::vector<PTSample> samples = NewPlateSamples(run.get(), layout.GetSampleCount());
    TTextBytesReader stream(bytes);
    TCheckingProgress progress;
    const bool parsed = Step([&] { reader->ParseDataStream(stream, bytes.size(), &progress, samples); });
    for (const PTSample& sample : samples)
        for (const PTTarget& target : sample->targets)
            if (!target->values.empty() && target->values.size() != 40)
                Fail("a curve of another length than 40");
    if (!parsed)
        return;
    if (reader->names_by_well.size() != static_cast<std::size_t>(layout.GetWellCount()))
        Fail("names by well of another size than the plate");
    for (const PTSample& sample : samples)
        if (sample->HasFullCurves())
            run->samples.push_back(sample);
    std::vector<std::wstring> names;
    std::wstringstream warnings;
    TTextBytesReader again(bytes);
    reader->ReadSampleNames(again, bytes.size(), &progress, names, warnings);
    if (names != reader->names_by_well)
        Fail("the names handed back differ from the names by well");
    run->ApplySampleNames(names, warnings);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetTarget("mxpro_fuzz");
    InitConfigurationAndLog();
    OpenStandardDatabase();
    // Built-in standard instruments 4 (Mx3005P, one well per sample), 15
    // (Mx3005P, two wells) and 9 (Mx3000P, four wells).
    for (int rowid : {4, 15, 9}) {
        PTStdInstrument std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(rowid);
        Instruments().push_back(std::make_shared<TInstrument>(L"Fuzz instrument", std_instrument));
    }
    if (const char* seeds = std::getenv("MXPRO_FUZZ_WRITE_SEEDS"))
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
