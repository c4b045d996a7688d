// Runs: import of an instrument's data file through the run reader
// interface, and calibration runs.
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/progress.h"
#include "core/platform/text_encoding.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/runs/run.h"
#include "core/runs/target.h"

namespace {

// StartTask and EndTask in Import both use this name.
const wchar_t* const ImportTaskName = L"Importing data file";

}  // namespace

void TRun::ReadDataFile(const std::wstring& path, TXProgressIndicator* progress,
                        std::vector<PTSample>& samples) {
    // Held by pointer so that only its construction sits in the first try, and a parse error is
    // never taken for an open error.
    std::unique_ptr<TTextFileReader> stream;
    try {
        stream = std::make_unique<TTextFileReader>(path);
    } catch (const TTextFileOpenError& error) {
        // What is there but is no data file to read is told with its
        // reason: a named pipe without writer, a device, a socket, a file
        // far too large.
        if (error.reason == NoPipeWriterText || error.reason == DeviceFileText || error.reason == SocketFileText ||
            error.reason == TooLargeFileText)
            throw std::invalid_argument("Cannot open data file\nReason: " + WStringToUtf8(error.reason));
        // For any other reason the exception gives only the general message.
        throw std::invalid_argument("Cannot open data file");
    }
    // Step 1 of 3; Import sets step 2, "Validating", once this returns.
    if (progress != nullptr) progress->SetStep(L"Reading data file", 1, 3);
    try {
        // Only TTextFileReadError is translated here; any other exception from the model's reader
        // passes through unchanged.
        ParseDataStream(*stream, stream->Size(), progress, samples);
    } catch (const TTextFileReadError& error) {
        throw std::invalid_argument("Cannot read data file\nReason: " + WStringToUtf8(error.reason));
    }
}

void TRun::ParseDataStream(TTextInput&, std::uint64_t, TXProgressIndicator*,
                           std::vector<PTSample>&) {
    throw std::logic_error("Should not be called");
}

bool TRun::ReadSampleNames(TTextInput&, std::uint64_t, TXProgressIndicator*,
                           std::vector<std::wstring>&, std::wstringstream&) {
    throw std::logic_error("Should not be called");
}

// With false here, ApplySampleNamesFile always opens the names path itself.
bool TRun::DataFileHasSampleNames() const { return false; }

// The base keeps no names, so there is nothing to release.
void TRun::ReleaseImportNames() {}

PTRun TRun::Import(const std::wstring& path, const PTInstrument& instrument,
                   TXProgressIndicator* progress) {
    // Refuses an unknown model before anything of the instrument is used.
    PTRun run = CreateRunReader(instrument);
    // CreateRunReader has already refused an unknown model; only a missing layout is tested here.
    if (!instrument->std_instrument->layout) throw std::logic_error("Invalid instrument!");
    const TPlateLayout& layout = *instrument->std_instrument->layout;

    // Every sample position of the plate, entry n - 1 being plate sample n.
    const int sample_count = layout.GetSampleCount();
    std::vector<PTSample> working;
    // A count of 0 or less reserves nothing, and the loop makes no samples.
    working.reserve(sample_count > 0 ? static_cast<std::size_t>(sample_count) : 0);
    for (int n = 1; n <= sample_count; ++n) {
        // Each sample starts unstored and unnamed, with n as its plate position, and points back
        // at the new run.
        PTSample sample = std::make_shared<TSample>(InvalidRowId, L"", n, 0u, 1.0, run.get());
        // The default targets give the reader target slots to fill.
        sample->SetDefaultTargets();
        working.push_back(sample);
    }

    if (progress != nullptr) progress->StartTask(ImportTaskName);
    run->ReadDataFile(path, progress, working);
    if (progress != nullptr) progress->SetStep(L"Validating", 2, 3);

    // A sample with full curves is kept; one whose first target has no values is a position the
    // file left empty and is dropped without error; one with only some values stops the import.
    for (const PTSample& sample : working) {
        if (sample->HasFullCurves()) {
            run->samples.push_back(sample);
        } else if (!sample->targets.front()->values.empty()) {
            throw std::logic_error("Malformed data: Inconsistent number of cycles");
        }
    }
    // A single valid sample is refused as well.
    if (run->samples.size() < 2)
        throw std::logic_error("No valid samples read from the data file");
    // Baseline subtraction runs after validation, only on the targets of the samples that were
    // kept.
    if (instrument->std_instrument->UsesBaselineSubtraction()) {
        for (const PTSample& sample : run->samples)
            for (const PTTarget& target : sample->targets) TStdInstrument::SubtractBaseline(*target, 3, 15);
    }

    // Marks the curves as already in memory, so Calculate can run on the run without loading it.
    run->samples_loaded = true;
    if (progress != nullptr) progress->EndTask(ImportTaskName);
    return run;
}

PTRun TRun::CreateCalibrationRun(const std::wstring& path, const PTInstrument& instrument,
                                 TXProgressIndicator* progress) {
    // A calibration file goes through the same validation, so one with fewer than 2 valid samples
    // fails there, before the count check.
    PTRun run = Import(path, instrument, progress);
    run->name = L"Calibration run";
    if (run->samples.size() != 3)
        throw std::logic_error("Calibration run must contain exactly 3 samples!");
    static const wchar_t* const SampleNames[3] = {
        L"First calibration sample", L"Second calibration sample", L"Third calibration sample"};
    // The names follow plate order, because the kept samples are in ascending plate number.
    for (std::size_t i = 0; i < 3; ++i) run->samples[i]->name = SampleNames[i];
    return run;
}
