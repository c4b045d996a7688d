// The model-to-reader table and the well-to-target path shared by the readers.
#include "core/readers/run_readers.h"

#include <stdexcept>

#include "core/readers/chromo_run.h"
#include "core/readers/mxpro_run.h"
#include "core/readers/orbi5_run.h"
#include "core/readers/zkt_run.h"
#include "core/readers/zktx_run.h"
#include "core/runs/run.h"
#include "core/runs/target.h"
#include "core/platform/text_encoding.h"

// The Orbitrak5 reader sizes every target's curve to this count and skips rows whose cycle lies
// above it.
int MaxCycleCount() { return 40; }

PTRun CreateRunReader(const PTInstrument& instrument) {
    // Each link is tested first, because the model is reached through all three.
    if (!instrument || !instrument->std_instrument || !instrument->std_instrument->model)
        throw std::logic_error("Invalid instrument!");
    const TStdInstrumentModel& model = *instrument->std_instrument->model;
    // Several model ids can share one reader: both Mx models get the MXPro reader.
    switch (model.model) {
        case imZKT4100v14:
            return CreateZKTRun(instrument);
        case imMx3005P:
        case imMx3000P:
            return CreateMXProRun(instrument);
        case imChromo4:
            return CreateChromoRun(instrument);
        case imZKT4100:
            return CreateZKTXRun(instrument);
        case imOrbitrak5:
            return CreateOrbi5Run(instrument);
        default:
            throw std::logic_error("Invalid instrument!");
    }
}

TSample& SampleForWell(const TRun& run, std::vector<PTSample>& samples, int well, int& position) {
    const TPlateLayout& layout = *run.instrument->std_instrument->layout;
    // WellToSample refuses wells outside the plate and gives 0 for a well
    // that no sample covers.
    const int sample_no = layout.WellToSample(well);
    // Plate samples are numbered from 1, so sample n is entry n - 1; a zero from WellToSample, a
    // number past the list or a null entry all count as no sample.
    if (sample_no < 1 || static_cast<std::size_t>(sample_no) > samples.size() ||
        !samples[sample_no - 1])
        throw std::invalid_argument("Invalid well");
    // Example: for a sample whose first well is 9, well 11 gets position 11 - 9 + 1 = 3.
    position = well - layout.SampleFirstWell(sample_no) + 1;
    return *samples[sample_no - 1];
}

TTarget* TargetForWell(const TRun& run, std::vector<PTSample>& samples, int well,
                       const std::wstring& channel) {
    int position = 0;
    // SampleForWell sets `position`, which then picks the target within the sample.
    TSample& sample = SampleForWell(run, samples, well, position);
    return sample.GetTargetByChannel(channel, position);
}
