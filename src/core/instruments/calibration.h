#pragma once
// Calibration of an instrument from a calibration run of three samples.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue/std_instrument.h"

class TInstrument;
class TRun;

// The address named in the failure text of a calibration with late Cts.
extern const wchar_t* const CalibrationSupportEmail;

// Computes one calibration threshold per calibration target (the keys of
// `reference_cts`) from the averaged curves of the run's samples, into
// `thresholds` (cleared first). The old routine (`new_routine` false) takes
// the averaged curve's value at the reference Ct; the new one takes the
// mapping's threshold level times the averaged curve's last value and uses
// the averaged curve's own Ct as the reference. Each sample's Ct is stored in
// its target and checked against the reference; findings are appended to
// `messages` as lines that may hold HTML (the fixed texts' non-breaking
// spaces and mail link, written out; names as they are). When `html_lines`
// is given, the same findings are appended to it as rich text, one line each
// without its line end: the fixed texts' markup is kept there too, and every
// sample and target name is escaped, so that it shows as written. The late
// failure text leads both. The threshold of the calibrated
// internal amplification control is given to every control of the kit.
// Returns false when an averaged Ct came out late (new routine); the failure
// text then leads the messages. Failures of the look-ups and of the curve
// arithmetic propagate.
bool CalculateCalibration(TInstrument* instrument, TStdTargetValueMap& thresholds, TRun* run,
                          const TStdTargetValueMap& reference_cts, std::wostringstream& messages,
                          bool new_routine, std::vector<std::wstring>* html_lines = nullptr);

// The thresholds in the catalogue's order of their standard targets: by row
// id, then by short name and name. A map of thresholds is ordered by where
// its targets happen to lie in memory, which differs from one start to the
// next; what is shown to people is listed in this order instead.
std::vector<std::pair<const TStdTarget*, double>> ThresholdsInTargetOrder(const TStdTargetValueMap& thresholds);
