#pragma once
// Calibration exports with known thresholds for the window tests. Header
// only: a test that uses CalibrationExportBytes needs the text-export
// generators (core/readers/zkt_export_fixture.cpp) among its sources.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/readers/zkt_export_fixture.h"
#include "core/catalogue/std_instrument.h"

// 0.0 up to cycle `cycle`, 1.0 there, 16.0 from the next cycle on: with the
// threshold 1.0 (level 1/16 of the last value) its Ct is exactly `cycle`.
inline std::vector<double> StepCurve(int cycle)
{
    std::vector<double> values(40, 16.0);
    for (int i = 0; i < cycle - 1; ++i) values[i] = 0.0;
    values[cycle - 1] = 1.0;
    return values;
}

// Sets every calibration level of `std_instrument` to 1/16, so that the
// thresholds computed from step curves are exactly 1.0.
inline void UseSixteenthLevels(const TStdInstrument& std_instrument)
{
    for (const PTStdInstrumentTarget& mapping : std_instrument.targets) mapping->cal_threshold_lvl = 0.0625;
}

// A text export of `samples` calibration samples of step curves; `cycle`
// gives the crossing cycle of (sample 1.., mapping).
inline std::string CalibrationExportBytes(const TStdInstrument& std_instrument,
                                          const std::function<int(int, std::size_t)>& cycle, int samples = 3)
{
    return ZktDataFile(
        ZktPlateCurves(std_instrument, [&](int s, std::size_t m) { return StepCurve(cycle(s, m)); }, samples));
}
