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
// takes, the quality-control plate and every malformed export) into that
// folder, which then serves as the corpus:
//   mkdir -p corpus && MXPRO_FUZZ_WRITE_SEEDS=corpus \
//     build-fuzz/fuzz/mxpro_fuzz -max_total_time=600 -max_len=8192 corpus
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/progress.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/mxpro_run.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/run.h"
#include "core/sample.h"
#include "core/target.h"
#include "core/xconfig.h"
#include "core/xdatabase.h"
#include "core/xlog.h"
#include "vcl/config_registry_reader.h"
#include "vcl/resources.h"
#include "vcl/text_encoding.h"

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "mxpro_fuzz: %s\n", what);
    std::abort();
}

std::string MakeFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base != nullptr && base[0] == '/' ? base
                          : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                             : "/tmp";
    pattern += "/mxpro_fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("cannot make a temporary folder");
    return pattern;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        Fail("cannot write a file");
    ::close(fd);
}

class TCheckingProgress : public TXProgressIndicator {
public:
    void StartTask(const std::wstring&) override {}
    void EndTask(const std::wstring&) override {}
    void SetPosition(int percent) override
    {
        if (percent < 0 || percent > 100)
            Fail("progress position out of range");
    }
    void SetStep(const std::wstring&, int, int) override {}
    void StartBusy() override {}
    void EndBusy() override {}
    void BusyTick() override {}
};

std::wstringbuf& LogBuffer()
{
    static std::wstringbuf buffer;
    return buffer;
}

std::vector<PTInstrument>& Instruments()
{
    static std::vector<PTInstrument> instruments;
    return instruments;
}

void OpenStandardDatabase(const std::string& folder)
{
    const std::wstring path = FromUtf8((folder + "/std.db").c_str());
    std::string script;
    if (!GetResourceBytes(L"CREATE_DB", script))
        Fail("no CREATE_DB resource");
    TXDatabase::Instance()->OpenOrDefault(path);
    std::wistringstream lines(std::wstring(script.begin(), script.end()));
    TXDatabase::Instance()->ExecuteSqlScript(lines);
    TXDatabase::Release();
    TXDatabase::Instance()->LoadConfiguration(nullptr, path, false, false);
}

void WriteSeeds(const std::string& folder)
{
    int n = 0;
    auto seed = [&](const std::string& bytes) { WriteFile(folder + "/seed" + std::to_string(n++), bytes); };
    for (const PTInstrument& instrument : Instruments()) {
        const TStdInstrument& std_instrument = *instrument->std_instrument;
        std::vector<TMxBlock> blocks = MxPlateBlocks(std_instrument, 2);
        for (TMxBlock& block : blocks)
            block.values.resize(6);
        seed(MxExportFile(blocks));
        seed(MxExportFile(MxPlateBlocks(std_instrument, 2, false), {",", " ", " ", "\n"}));
        for (const TMxMalformed& c : MxMalformedExports(std_instrument))
            if (c.bytes.size() <= 8192)
                seed(c.bytes);
    }
    std::vector<TMxBlock> qc = MxQcPlateBlocks([](int index) { return std::vector<double>(3, index); });
    seed(MxExportFile(qc));
}

// Runs one step; its exceptions are the expected outcome of a bad file.
template <typename F>
bool Step(F&& f)
{
    try {
        f();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ReadWith(const PTInstrument& instrument, const std::string& bytes)
{
    PTRun run = CreateRunReader(instrument);
    auto* reader = dynamic_cast<TMXProRun*>(run.get());
    if (reader == nullptr)
        Fail("the model's reader is not the Mx reader");
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    std::vector<PTSample> samples;
    for (int n = 1; n <= layout.GetSampleCount(); ++n) {
        PTSample sample = std::make_shared<TSample>(InvalidRowId, L"", n, 0u, 1.0, run.get());
        sample->SetDefaultTargets();
        samples.push_back(sample);
    }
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
    const std::string folder = MakeFolder();
    TXConfiguration::Init(std::make_shared<TRegistryReader>(L"", FromUtf8(folder.c_str())), L"");
    TXLog::Instance()->SetStream(new logstream(&LogBuffer()));
    OpenStandardDatabase(folder);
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
    LogBuffer().str(std::wstring());
    return 0;
}
