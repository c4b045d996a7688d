#pragma once
// What every run file reader shares: the cycle count of a curve, the choice
// of the reader by instrument model, and the way a reading in a well reaches
// the target it belongs to.
#include <string>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/runs/sample.h"

class TTarget;

// The number of values every amplification curve holds: 40.
int MaxCycleCount();

// A new, empty run of the reader class of the instrument's model, made by
// that reader's creator. std::logic_error "Invalid instrument!" for an
// instrument without standard instrument or model, or a model id outside the
// model table.
PTRun CreateRunReader(const PTInstrument& instrument);

// The sample of `samples` (entry n - 1 is plate sample n) that covers `well`
// of the run's plate layout, and the well's position within it (1 for the
// sample's first well). std::invalid_argument "Invalid well" for a well
// outside the plate or covered by no sample of `samples`.
TSample& SampleForWell(const TRun& run, std::vector<PTSample>& samples, int well, int& position);

// The target that `channel` reads in `well`: SampleForWell, then the
// sample's channel look-up at the well's position.
TTarget* TargetForWell(const TRun& run, std::vector<PTSample>& samples, int well,
                       const std::wstring& channel);
