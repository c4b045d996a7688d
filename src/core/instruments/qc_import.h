#pragma once
// Making a quality-control run from the export of a quality-control plate:
// sixteen replicates of one reaction in the corner wells of the four plate
// quadrants.
#include <array>
#include <string>

#include "core/instruments/instrument_quality_run.h"

class TInstrument;
class TXProgressIndicator;

constexpr int IqWellCount = 16;
// The quality-control wells, four per quadrant in quadrant order (0 is rows
// A to D with columns 1 to 6, 1 the same rows with columns 7 to 12, 2 and 3
// the rows E to H).
extern const std::array<std::wstring, IqWellCount> IqWells;

// Imports the export file `path` with the internal quality-control
// instrument of `instrument`'s model and makes a new, unstored run of it:
// the mean reading at the 40th cycle of each quadrant's four wells, and a
// warning line for every sample of the file whose Ct at 7 % of the mean
// reading lies outside 27 to 32 cycles. `date` -1 takes the file's time.
// Fails when the file cannot be imported or lacks one of the sixteen wells.
// A well without data, and a header whose dye is not the internal
// control's (std::invalid_argument: the look-up's first line, the file's
// line with the header quoted), say on a last line what a quality-control
// export holds: the sixteen wells read in the internal control's dye.
PTInstrumentQualityRun CreateInstrumentQualityRun(TInstrument& instrument, const std::wstring& path,
                                                  int date, int is_reference,
                                                  TXProgressIndicator* progress);
