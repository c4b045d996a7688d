// Fuzzes the "Orbitrak5" workbook reader. Each input is written to
// a temporary ".xls" file and imported as TRun::Import does, for the
// built-in standard instrument of the model with one well a sample (96
// samples, 4 targets); an imported run then takes its names from the same
// file. Every failure must arrive as an exception; a crash, a sanitizer
// report, a leak, a hang, a kept curve of another length than 40 or a names
// list of another size than the plate is a finding.
//
// Seeds: the small workbook fixtures of the tests, and the generator's
// plates of three wells in every form that real files take:
//   mkdir -p corpus && find tests/fixtures/workbooks -name '*.xls' -size -64k \
//     -exec cp {} corpus \;
//   ORBI5_FUZZ_WRITE_SEEDS=corpus \
//     build-fuzz/fuzz/orbi5_fuzz -max_total_time=600 -max_len=65536 corpus
#include "workbook_fuzz.h"

#include "core/readers/orbi5_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    WriteWorkbookSeeds(std::getenv("ORBI5_FUZZ_WRITE_SEEDS"), Orbi5PlateSheets({1, 2, 3}));
    WorkbookFuzzInitialize("orbi5_fuzz", 21, imOrbitrak5);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    WorkbookFuzzImport(data, size, [](const TRun& run) { return dynamic_cast<const TOrbi5Run*>(&run) != nullptr; });
    return 0;
}
