// Runs: construction, control samples and their labels, and the look-ups
// of a run's samples by name, well and row id.
#include "core/runs/run.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "core/base/progress.h"
#include "core/db/db_row_reader.h"
#include "core/runs/target.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/dates.h"
#include "core/platform/text_encoding.h"

TRun::TRun(int id, const std::wstring& name, int run_date, int calibration, unsigned flags,
           const PTInstrument& instrument)
    : TXDBElemBase(id), name(name), calibration(calibration), flags(flags), instrument(instrument) {
    // Going through SetRunDate lets -1 at construction stand for the current time as well.
    SetRunDate(run_date);
}

TRun::~TRun() = default;

void TRun::SetRunDate(int date) {
    // Only -1 is replaced by the current time; every other value, 0 included, is stored unchanged.
    run_date = date == -1 ? static_cast<int>(NowAsUnixTime()) : date;
}

TSample* TRun::GetPcrNegativeControl() {
    // The flagged sample is searched for only after samples are loaded and only while none is
    // cached. The first flagged one is kept; without any the result is null.
    if (samples_loaded && pcr_negative_control == nullptr) {
        for (const PTSample& sample : samples) {
            if (sample->flags & sfPcrNegativeControl) {
                pcr_negative_control = sample.get();
                break;
            }
        }
    }
    return pcr_negative_control;
}

// ---------------------------------------------------------------------------
// Control samples.

void TRun::SetPcrNegativeControl(TSample* sample) {
    // A set control stays when given null or itself, so null picks a sample only for a run that
    // has none yet.
    if (pcr_negative_control != nullptr && (sample == nullptr || sample == pcr_negative_control))
        return;
    if (sample != nullptr) {
        // Thrown before any flag changes, so a wrong sample leaves the run as it was.
        if (sample->run != this) throw std::logic_error("Wrong negative sample for this run!");
        if (pcr_negative_control != nullptr) pcr_negative_control->flags &= ~sfPcrNegativeControl;
        pcr_negative_control = sample;
        sample->flags |= sfPcrNegativeControl;
        return;
    }
    // No control yet: take the sample whose first well lies in the highest
    // column and, within it, the highest row.
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    TSample* chosen = nullptr;
    int best_column = 0;
    int best_row = 0;
    for (const PTSample& candidate : samples) {
        int row = 0;
        int column = 0;
        layout.WellToRowColumn(layout.SampleFirstWell(candidate->plate_sample_no), row, column);
        // The first candidate is always chosen. Since ties on row use >=, the later of two samples
        // at the same position wins: of (row 3, column 12) and (row 8, column 12), the second.
        if (chosen == nullptr || column > best_column || (column == best_column && row >= best_row)) {
            chosen = candidate.get();
            best_column = column;
            best_row = row;
        }
    }
    if (chosen == nullptr) return;
    pcr_negative_control = chosen;
    chosen->flags |= sfPcrNegativeControl;
}

bool TRun::OwnsExtractionBlank() const {
    return extraction_blank != nullptr && extraction_blank->run == this;
}

void TRun::SetExtractionBlank(TSample* sample) {
    // Only the run that owns the blank clears its flag and dilution. A blank of another run,
    // shared through this pointer, keeps its settings.
    if (sample == extraction_blank) return;
    if (OwnsExtractionBlank()) {
        extraction_blank->flags &= ~sfExtractionControl;
        extraction_blank->dilution = 1.0;
    }
    extraction_blank = nullptr;
    if (sample == nullptr) return;
    extraction_blank = sample;
    if (sample->run == this) {
        sample->flags |= sfExtractionControl;
        sample->dilution = 1.0;
    }
}

TSample* TRun::GetSampleByRowid(int rowid) {
    // Built on the first call from the samples present then; with no samples every call returns
    // null.
    if (rowid_map.empty()) {
        for (const PTSample& sample : samples) rowid_map[sample->id] = sample.get();
    }
    auto found = rowid_map.find(rowid);
    return found == rowid_map.end() ? nullptr : found->second;
}

namespace {

bool IsNameSpace(wchar_t c) {
    // A fixed ASCII set, so trimming does not depend on the locale.
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

std::wstring TrimName(const std::wstring& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsNameSpace(text[first])) ++first;
    while (last > first && IsNameSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Indexed by ControlSampleName: 0 PCR only, 1 extraction only, 2 both.
const std::wstring ControlSampleNames[3] = {L"PCR Negative Control", L"Extraction Negative Control",
                                            L"PCR/Extraction Negative Control"};

bool IsControlLabel(const std::wstring& name) {
    // Exact, case-sensitive comparison with the three labels.
    return std::find(std::begin(ControlSampleNames), std::end(ControlSampleNames), name) !=
           std::end(ControlSampleNames);
}

}  // namespace

// Both sides are trimmed, and the first matching sample becomes the run's extraction blank.
// Without a match std::invalid_argument carries the trimmed name and the run name in UTF-8.
void TRun::FindSampleByName(const std::wstring& sample_name) {
    const std::wstring wanted = TrimName(sample_name);
    for (const PTSample& sample : samples) {
        if (TrimName(sample->name) == wanted) {
            SetExtractionBlank(sample.get());
            return;
        }
    }
    throw std::invalid_argument(
        WStringToUtf8(L"Cannot find sample \"" + wanted + L"\" in run " + name + L"\n"));
}

int TRun::GetRunsSharingExtractionBlank(std::vector<PTRun>& runs) {
    runs.clear();
    // Only the owning run lists others; for a run that merely uses a blank of another run the list
    // stays empty and 0 is returned.
    if (OwnsExtractionBlank()) {
        for (const PTRun& run : TXDatabase::Instance()->runs) {
            if (run.get() != this && run->extraction_blank == extraction_blank) runs.push_back(run);
        }
    }
    return static_cast<int>(runs.size());
}

TSample* TRun::GetSampleForWell(std::wstring well_name) {
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    if (well_map.empty()) {
        for (const PTSample& sample : samples) {
            const int last = layout.SampleLastWell(sample->plate_sample_no);
            // Every well from a sample's first to its last maps to it; where ranges overlap, the
            // later sample in the list takes the well.
            for (int well = layout.SampleFirstWell(sample->plate_sample_no); well <= last; ++well)
                well_map[well] = sample.get();
        }
    }
    try {
        const int well = layout.ParseWellName(WStringToUtf8(well_name));
        // Thrown inside the try so that an unparsable name and a well below 1 both end in the
        // catch's log line and a null result.
        if (well < 1) throw std::invalid_argument("Invalid well name");
        auto found = well_map.find(well);
        if (found != well_map.end()) return found->second;
        TXLog::Instance()->Stream() << L"Sample not found for well " << well << L"( " << well_name
                                    << L" )\n";
    } catch (const std::exception&) {
        TXLog::Instance()->Stream() << L"core\\run(311):Error searching for sample in well " << -1
                                    << L"\n";
    }
    return nullptr;
}

const std::wstring& ControlSampleName(int kind) {
    // Only the three kinds 0 to 2 exist; anything else throws rather than indexing past the array.
    if (kind < 0 || kind > 2) throw std::out_of_range("Invalid control sample kind");
    return ControlSampleNames[kind];
}

void TRun::UpdateControlName(TSample* sample) {
    if (sample == nullptr || sample->run != this) return;
    const bool pcr_negative = (sample->flags & sfPcrNegativeControl) != 0;
    const bool extraction = (sample->flags & sfExtractionControl) != 0;
    // A sample is labelled while its name before the label is remembered.
    auto remembered = unlabelled_names ? unlabelled_names->find(sample)
                                       : std::map<const TSample*, std::wstring>::iterator();
    const bool labelled = unlabelled_names && remembered != unlabelled_names->end();
    if (pcr_negative || extraction) {
        const std::wstring& label = ControlSampleName(pcr_negative && extraction ? 2 : pcr_negative ? 0 : 1);
        // A sample still carrying the label it was given keeps the name
        // remembered then; any other name (from a names file, or typed) is
        // now its own.
        if (!(labelled && IsControlLabel(sample->name))) {
            // Only a real name is logged; a sample still unnamed or named by its wells is
            // relabelled silently.
            if (!sample->name.empty() && sample->name != label && sample->name != sample->GetWellsText())
                TXLog::Instance()->Stream() << FormatSampleLogName(*sample) << L" is a control sample: named \""
                                            << label << L"\"\n";
            if (!unlabelled_names) unlabelled_names = std::make_unique<std::map<const TSample*, std::wstring>>();
            (*unlabelled_names)[sample] = sample->name;
        }
        sample->name = label;
        return;
    }
    if (labelled) {
        // No longer a control: a label it still carries gives way to its own
        // name; a name given since stays.
        if (IsControlLabel(sample->name)) sample->name = remembered->second;
        unlabelled_names->erase(remembered);
    }
    // An unnamed sample, control or not, is named by its wells.
    if (sample->name.empty()) sample->name = sample->GetWellsText();
}

void TRun::UpdateControlNames() {
    for (const PTSample& sample : samples) UpdateControlName(sample.get());
}

std::wstring JoinLines(const std::vector<PTRun>& runs) {
    std::wstring text;
    // Each name ends with LF, the last included; an empty list yields an empty string.
    for (const PTRun& run : runs) text += run->name + L"\n";
    return text;
}
