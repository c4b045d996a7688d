#pragma once
// Amplification curves with a chosen Ct, and in-memory runs on a standard
// instrument of the standard data, for tests of the calculation.
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"

// The threshold that TestInstrument gives every target.
constexpr double TestThreshold = 0.1;

// A 40-cycle curve that crosses `threshold` at `ct` (1 < ct <= 39) and then
// rises to a plateau a hundred times the threshold, so that the crossing is
// taken as an amplification; ct -1.0 gives a flat curve with no crossing.
inline std::vector<double> CurveWithCt(double ct, double threshold = TestThreshold)
{
    std::vector<double> values(40, 0.0);
    if (ct < 0) return values;
    // Cycle ct lies between index i and i + 1: the value at i is below the
    // threshold, every later one at or above it.
    const int i = static_cast<int>(std::ceil(ct)) - 2;
    const double fraction = ct - (i + 1);  // in (0, 1]
    values[i] = threshold * (1.0 - fraction);
    values[i + 1] = threshold * (2.0 - fraction);
    for (int j = i + 2; j < 40; ++j) values[j] = 100.0 * threshold;
    return values;
}

// A user instrument on the standard instrument `std_instr_id` of the loaded
// standard data, calibrated with TestThreshold for every mapped target.
inline PTInstrument TestInstrument(int std_instr_id, int cal_date = 1600000000)
{
    PTStdInstrument std_instrument = TXDatabase::Instance()->GetStdInstrumentByRowid(std_instr_id);
    auto instrument = std::make_shared<TInstrument>(L"Test instrument", std_instrument);
    for (const PTStdInstrumentTarget& mapping : std_instrument->targets)
        instrument->calibration[mapping->std_target.get()] = TestThreshold;
    instrument->cal_date = cal_date;
    return instrument;
}

// A new run (not stored) on `instrument` with one sample, with default
// targets and flat curves, for each plate sample number given; its samples
// count as loaded.
inline PTRun TestRun(const PTInstrument& instrument, const std::vector<int>& plate_samples,
                     const std::wstring& name = L"Test run")
{
    auto run = std::make_shared<TRun>(InvalidRowId, name, 0, -1, 0u, instrument);
    for (int number : plate_samples) {
        auto sample = std::make_shared<TSample>(InvalidRowId, L"", number, 0u, 1.0, run.get());
        sample->SetDefaultTargets();
        for (const PTTarget& target : sample->targets) target->values = CurveWithCt(-1.0);
        run->samples.push_back(sample);
    }
    run->samples_loaded = true;
    return run;
}

// Plate sample numbers 1..count.
inline std::vector<int> PlateSamples(int count)
{
    std::vector<int> numbers;
    for (int n = 1; n <= count; ++n) numbers.push_back(n);
    return numbers;
}

// The curve of the named target of `sample` crosses the threshold at `ct`.
inline void SetCurve(TSample& sample, const std::wstring& target_name, double ct)
{
    sample.GetTargetByName(target_name)->values = CurveWithCt(ct);
}

// Every IAC target of `sample` crosses at `ct` (inside every shipped window
// for 21.0).
inline void SetIacCurves(TSample& sample, double ct = 21.0)
{
    for (const PTTarget& target : sample.targets) {
        if (target->GetStdTarget().iac_kind != 0) target->values = CurveWithCt(ct);
    }
}

// Sets the Cts of `sample` directly, as a calculation would leave them: the
// named targets get their Ct, every other target none (-1.0); all count as
// calculated.
inline void SetCts(TSample& sample, const std::vector<std::pair<std::wstring, double>>& cts)
{
    for (const PTTarget& target : sample.targets) {
        target->ct = -1.0;
        target->flags.set(tfCalculated);
    }
    for (const auto& [name, ct] : cts) sample.GetTargetByName(name)->ct = ct;
    sample.positive_count = -1;
}
