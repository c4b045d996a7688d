// Fuzzes the database loaders. The input is a database file: it is verified,
// opened with its standard data, its instruments, runs and report templates
// are loaded (through a progress indicator), and every run's sample data are
// loaded and released again (MaxLoadedRuns is 1), after which the first run
// is loaded once more. Every failure must arrive as an exception; a crash, a
// sanitizer report, a leak or a hang is a finding.
//
// The environment variable SORBEL_FUZZ_STARTUP_DATA=1 turns the
// LoadStartupData setting on, so that the run list loads every run's sample
// data while it loads (before the extraction negative controls are linked).
// Seeds: fuzz/make_database_seeds.py writes database files made by the
// creation script, with instruments, runs, samples and targets.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_support.h"

#include "core/base/progress.h"
#include "core/runs/run.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

namespace {

using namespace fuzz_support;

// Counts calls, so that the progress arithmetic runs and its results are used.
class TCountingProgress : public TXProgressIndicator {
public:
    void StartTask(const std::wstring& name) override { calls += name.size(); }
    void EndTask(const std::wstring& name) override { calls += name.size(); }
    void SetPosition(int percent) override
    {
        if (percent < 0 || percent > 100)
            Fail("progress position out of range");
        calls += static_cast<unsigned>(percent);
    }
    void SetStep(const std::wstring& text, int step, int count) override
    {
        calls += text.size() + static_cast<unsigned>(step + count);
    }
    void StartBusy() override { ++calls; }
    void EndBusy() override { ++calls; }
    void BusyTick() override { ++calls; }
    unsigned long calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* startup = std::getenv("SORBEL_FUZZ_STARTUP_DATA");
    const bool load_startup_data = startup != nullptr && startup[0] == '1';
    SetTarget("database_fuzz");
    InitConfigurationAndLog(load_startup_data ? L"/MaxLoadedRuns:1 /LoadStartupData" : L"/MaxLoadedRuns:1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file = Folder() + "/fuzz.db";
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        ::unlink((file + suffix).c_str());
    WriteFile(file, data, size, "cannot write the database file");
    const std::wstring path = FromUtf8(file.c_str());

    TXDatabase* db = TXDatabase::Instance();
    Step([&] { db->Verify(path); });
    TCountingProgress progress;
    if (Step([&] { db->LoadConfiguration(&progress, path, false, false); }) &&
        Step([&] { db->LoadDatabase(&progress); })) {
        for (const PTRun& run : db->runs) {
            Step([&] { run->LoadSampleData(&progress); });
            Step([&] { run->UnloadSampleData(); });
        }
        if (!db->runs.empty())
            Step([&] { db->runs.front()->LoadSampleData(&progress); });
    }
    TXDatabase::Release();
    ClearLog();
    return 0;
}
