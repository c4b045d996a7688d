#pragma once
// What the two workbook reader fuzz targets share: a standard database in a
// temporary folder, an instrument of the reader's model, and the import of
// one input written to a temporary ".xls" file.
//
// The workbook adapter reads each file in a worker process (libgsf for the
// container, the adapter's own walk of the records) and turns a worker that
// crashes, fails or runs away into an error, so a fault inside the worker is
// no finding of these targets: the fuzzer sees the error, as the readers do.
// Findings are faults of the process that runs the target (the adapter's
// parent side and the readers). A sanitizer report from the worker still
// shows in the fuzzer's output; xls_fuzz runs the worker's side in its own
// process, where such faults are findings.
//
// Seeds: with <NAME>_FUZZ_WRITE_SEEDS=<folder> (ZKTX or ORBI5) the target
// first writes small plates of the tests' workbook generator, in every form
// that real files take, into that folder, which then serves as the corpus.
#include <glib.h>
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "core/instruments/instrument.h"
#include "core/readers/text_file.h"
#include "core/readers/xls_writer.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

namespace workbook_fuzz {

inline PTInstrument& Instrument()
{
    static PTInstrument instrument;
    return instrument;
}

inline std::string& DataFile()
{
    static std::string path;
    return path;
}

}  // namespace workbook_fuzz

// Writes a plate of three wells in each form of the generator, and an
// encrypted one, to `folder` when it is not null.
inline void WriteWorkbookSeeds(const char* folder, const std::vector<TXlsSheet>& sheets)
{
    if (folder == nullptr)
        return;
    fuzz_support::TSeedWriter seed(folder);
    std::vector<TXlsOptions> forms(6);
    forms[1].short_dimension = true;
    forms[1].embedded_chart = true;
    forms[1].summary_streams = true;
    forms[2].sst_record_limit = 60;
    forms[2].rk_numbers = true;
    forms[2].formula_every = 3;
    forms[3].label_records = true;
    forms[3].wide_strings = true;
    forms[4].file_pass = true;
    forms[5].scattered_sectors = true;
    forms[5].pad_stream_to = 40000;
    for (const TXlsOptions& form : forms)
        seed(XlsFile(sheets, form));
}

// Opens a standard database in a new temporary folder and makes the
// instrument over its standard instrument `std_instrument_rowid`, which must
// be of `model`.
inline void WorkbookFuzzInitialize(const char* name, int std_instrument_rowid, int model)
{
    using namespace fuzz_support;
    using namespace workbook_fuzz;
    SetTarget(name);
    InitConfigurationAndLog();
    OpenStandardDatabase();
    PTStdInstrument std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(std_instrument_rowid);
    if (std_instrument->model->model != model)
        Fail("the standard instrument is of another model");
    Instrument() = std::make_shared<TInstrument>(L"Fuzz instrument", std_instrument);
    DataFile() = Folder() + "/data.xls";
    // libgsf reports what it finds wrong in a damaged container through
    // GLib's log; the import's error is what counts here.
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // A sanitizer report in the workbook worker ends it (with status 1),
    // without the fuzzer's death callback, which would save the input
    // as a crash of the target although the target goes on.
    pthread_atfork(nullptr, nullptr, [] { __sanitizer_set_death_callback(nullptr); });
}

// Imports the input; `is_reader` tells whether a run is of the model's
// reader class.
inline void WorkbookFuzzImport(const std::uint8_t* data, std::size_t size,
                               const std::function<bool(const TRun&)>& is_reader)
{
    using namespace fuzz_support;
    using namespace workbook_fuzz;
    WriteFile(DataFile(), data, size);
    const std::wstring path = FromUtf8(DataFile().c_str());
    PTRun run;
    try {
        run = TRun::Import(path, Instrument(), nullptr);
    } catch (const std::exception&) {
        // A bad file.
    }
    if (run) {
        if (!is_reader(*run))
            Fail("the model's reader is not the expected one");
        for (const PTSample& sample : run->samples)
            for (const PTTarget& target : sample->targets)
                if (target->values.size() != 40)
                    Fail("a kept curve of another length than 40");
        std::wstringstream warnings;
        try {
            run->ApplySampleNamesFile(path, warnings, nullptr);
        } catch (const std::exception&) {
        }
        // The names the reader hands back cover the plate.
        std::vector<std::wstring> names(1);
        TTextBytesReader stream("");
        run->ReadSampleNames(stream, 0, nullptr, names, warnings);
        if (names.size() != static_cast<std::size_t>(Instrument()->std_instrument->layout->GetWellCount()))
            Fail("names by well of another size than the plate");
    }
    ClearLog();
}
