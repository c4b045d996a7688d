// Quality-control runs from the export of a quality-control plate.
#include "core/instruments/qc_import.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/readers/mxpro_run.h"
#include "core/readers/run_readers.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/dates.h"
#include "core/platform/text_encoding.h"

// The quadrant of each well comes from the layout's GetQuadrant, not from its position in this
// list. The list is also spelled out, in this order, in the refusal text.
const std::array<std::wstring, IqWellCount> IqWells = {
    L"A1", L"A6", L"D1", L"D6",  L"A7", L"A12", L"D7", L"D12",
    L"E1", L"E6", L"H1", L"H6",  L"E7", L"E12", L"H7", L"H12"};

namespace {

// This serves twice: it divides each quadrant's sum of four readings, and it divides the sum of
// the four quadrant means when the threshold is made.
constexpr double IqWellsPerQuadrant = 4.0;
constexpr double IqPlateThresholdFactor = 0.07;
// The Ct bounds are inclusive: 27.0 and 32.0 pass, and anything outside them adds a warning line.
constexpr double IqMinCt = 27.0;
constexpr double IqMaxCt = 32.0;

// The dyes that the internal import instrument reads, comma-separated, each
// once.
std::wstring ImportChannels(const TInstrument& import_instrument) {
    // A linear search keeps the dyes in the order of the instrument's targets and drops later
    // repeats. Null mappings are skipped, and a missing std_instrument gives an empty text.
    std::vector<std::wstring> channels;
    if (import_instrument.std_instrument)
        for (const PTStdInstrumentTarget& mapping : import_instrument.std_instrument->targets)
            if (mapping && std::find(channels.begin(), channels.end(), mapping->channel) == channels.end())
                channels.push_back(mapping->channel);
    std::wstring text;
    // Joins with ", ", so dyes X and Y give "X, Y".
    for (const std::wstring& channel : channels) text += (text.empty() ? L"" : L", ") + channel;
    return text;
}

// What a quality-control export must hold, for the line under a refusal.
std::string QcExportText(const std::wstring& channels) {
    std::string wells;
    for (const std::wstring& well : IqWells) wells += (wells.empty() ? "" : ", ") + WStringToUtf8(well);
    return "A quality-control export holds the 16 replicates (wells " + wells + ") read in the internal "
           "control's dye " + WStringToUtf8(channels) + ": every header line names " + WStringToUtf8(channels) +
           " as its dye.";
}

}  // namespace

PTInstrumentQualityRun CreateInstrumentQualityRun(TInstrument& instrument, const std::wstring& path,
                                                  int date, int is_reference,
                                                  TXProgressIndicator* progress) {
    logstream& log = TXLog::Instance()->Stream();
    log << L" Creating InstrumentQualityRun for instrument " << instrument.name << L" from the file "
        << path << L"\n";
    const PTInstrument& import_instrument = TXDatabase::Instance()->GetIQImportInstrument(instrument);
    const std::wstring channels = ImportChannels(*import_instrument);
    PTRun plate;
    try {
        plate = TRun::Import(path, import_instrument, progress);
    } catch (const TMxHeaderError& error) {
        // A header error that names no dye is not about the dye, so it is passed on unchanged.
        if (error.channel.empty()) throw;
        // A dye other than the internal control's: the line that names it,
        // then what the export must hold (the kit of the import instrument
        // is none the user chose).
        const std::string message = error.what();
        // Only the first line of the reader's message is kept. The file's line number and header
        // text follow, then the description of a quality-control export.
        throw std::invalid_argument(message.substr(0, message.find('\n')) + "\nLine " +
                                    std::to_string(error.line_no) + " of the file: " + error.header + "\n" +
                                    QcExportText(channels));
    }
    // This is the zero-based index of the last cycle; a well whose first target has no value at
    // this index is refused below.
    const int end_point = MaxCycleCount() - 1;
    if (date == -1) date = FileTimeToUnixTime(path);
    auto run = std::make_shared<TInstrumentQualityRun>(InvalidRowId, instrument.id, date, path,
                                                       std::wstring(), is_reference);

    // Every quality-control well must have a full curve before any is read.
    const TPlateLayout& layout = *instrument.std_instrument->layout;
    // All sixteen wells are checked and their targets kept before any value is summed, so a
    // missing well throws before any average is computed.
    std::array<TTarget*, IqWellCount> well_targets{};
    std::array<int, IqWellCount> quadrants{};
    for (int w = 0; w < IqWellCount; ++w) {
        // Well numbers are 1-based; a result below 1 means the layout could not place the name.
        const int well = layout.ParseWellName(WStringToUtf8(IqWells[w]));
        if (well < 1) throw std::invalid_argument("Invalid well " + WStringToUtf8(IqWells[w]));
        quadrants[w] = layout.GetQuadrant(well);
        TSample* sample = plate->GetSampleForWell(IqWells[w]);
        // Only the first target of each sample is read. With 40 cycles, end_point is 39 and that
        // target needs at least 40 values.
        if (sample == nullptr || sample->targets.empty() ||
            static_cast<int>(sample->targets[0]->values.size()) <= end_point) {
            throw std::runtime_error("No data for quality control well " + WStringToUtf8(IqWells[w]) + "\n" +
                                     QcExportText(channels));
        }
        well_targets[w] = sample->targets[0].get();
    }

    log << L" Calculating avg for wells: ";
    // The run's values start at zero, so += accumulates each quadrant's four end-point readings
    // before the division by four below.
    for (int w = 0; w < IqWellCount; ++w) run->values[quadrants[w]] += well_targets[w]->values[end_point];
    for (double& value : run->values) {
        value /= IqWellsPerQuadrant;
        log << L" = " << value << L"\n";
    }
    // Quadrant means of 1000, 1200, 1100 and 900 sum to 4200; times 0.07 gives 294, and divided by
    // 4 gives a threshold of 73.5.
    const double threshold =
        (run->values[0] + run->values[1] + run->values[2] + run->values[3]) * IqPlateThresholdFactor /
        IqWellsPerQuadrant;
    log << L" plate-wide threshold=" << threshold << L"\n";

    // Every target of every sample in the file is checked, not only the sixteen control wells.
    // Each out-of-range target adds its own line, so a sample with two failing targets gets two
    // identical lines.
    for (const PTSample& sample : plate->samples) {
        for (const PTTarget& target : sample->targets) {
            const double ct = target->CalculateCT(threshold);
            log << L" Sample " << sample->GetWellsText() << L" target " << target->GetStdTarget().name
                << L" CT=" << ct << L"\n";
            if (ct < IqMinCt || ct > IqMaxCt) {
                run->qc_warnings += L"Sample " + sample->GetWellsText() + L" did not amplify correctly\n";
            }
        }
    }
    if (!run->qc_warnings.empty()) log << L"Warnings: " << run->qc_warnings;
    log << L"Done!\n";
    // The run is returned with id InvalidRowId and is stored only when it is passed to Save, for
    // example through TInstrumentQuality::AddRun.
    return run;
}
