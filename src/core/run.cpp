// Runs: construction and control samples.
#include "core/run.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "core/progress.h"
#include "core/db_row_reader.h"
#include "core/target.h"
#include "core/xconfig.h"
#include "core/xdatabase.h"
#include "vcl/dates.h"

TRun::TRun(int id, const std::wstring& name, int run_date, int calibration, unsigned flags,
           const PTInstrument& instrument)
    : TXDBElemBase(id), name(name), calibration(calibration), flags(flags), instrument(instrument) {
    // Going through SetRunDate lets a run_date of -1 at construction also mean the current time.
    SetRunDate(run_date);
}

TRun::~TRun() = default;

void TRun::SetRunDate(int date) {
    // Only -1 means now; any other value, 0 included, is kept as given.
    run_date = date == -1 ? static_cast<int>(NowAsUnixTime()) : date;
}

TSample* TRun::GetPcrNegativeControl() {
    // The search runs only once samples are loaded and no control is cached. It finds the first
    // flagged sample and keeps it, and returns null when none is flagged.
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
    // With a control already set, neither null nor the same sample changes anything; automatic
    // choice happens only while there is none.
    if (pcr_negative_control != nullptr && (sample == nullptr || sample == pcr_negative_control))
        return;
    if (sample != nullptr) {
        if (sample->run != this) throw std::logic_error("Wrong negative sample for this run!");
        // The old control's flag is cleared so that at most one sample carries it.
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
        // The first candidate is always taken. Because of >=, a later sample at the same column
        // and row replaces an earlier one; of wells (row 2, column 12) and (row 7, column 12), the
        // second wins.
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

// The blank may belong to another run. Its flag and dilution are reset or set only on this run's
// own sample; for a foreign one only the pointer is kept.
void TRun::SetExtractionBlank(TSample* sample) {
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
    // The map is filled once, from the samples present then. With no samples it stays empty, and
    // every call finds nothing.
    if (rowid_map.empty()) {
        for (const PTSample& sample : samples) rowid_map[sample->id] = sample.get();
    }
    auto found = rowid_map.find(rowid);
    return found == rowid_map.end() ? nullptr : found->second;
}

std::wstring JoinLines(const std::vector<PTRun>& runs) {
    std::wstring text;
    // Every name, the last included, is followed by LF; no runs give an empty string.
    for (const PTRun& run : runs) text += run->name + L"\n";
    return text;
}
