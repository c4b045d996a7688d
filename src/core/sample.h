#pragma once
// A sample of a run: one sample position of the plate layout (SAMPLE).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db_elem.h"

class TRun;
class TStdTarget;
class TXProgressIndicator;
class TTarget;
typedef std::shared_ptr<TTarget> PTTarget;

// Sample flag bits (SAMPLE.flags, low 6 bits).
enum : unsigned {
    sfCtsCalculated = 0x01,
    sfIacFailure = 0x02,
    sfPositive = 0x04,
    sfPositiveMany = 0x08,
    sfPcrNegativeControl = 0x10,
    sfExtractionControl = 0x20
};

class TSample : public TXDBElemBase {
public:
    TSample(int id, const std::wstring& name, int plate_sample_no, unsigned flags, double dilution,
            TRun* run);

    // First and last well of the sample, e.g. "A1-A4"; computed once.
    const std::wstring& GetWellsText();
    // std::logic_error "Error: Targets are not loaded!" without targets,
    // std::invalid_argument "Target not found!" for a standard target the
    // sample lacks.
    TTarget* GetTarget(const TStdTarget* std_target);
    // One new target per target mapping of the run's standard instrument.
    void SetDefaultTargets();
    // ---- Storage (sample_storage.cpp) ---------------------------------------
    // A new sample: inserts its SAMPLE row (the run must be stored), takes
    // the row id and stages its targets with CacheTargets. A stored sample:
    // updates its SAMPLE row only, in the caller's transaction.
    void Save();
    // Appends one MEM.TARGET_CACHE row per target and one
    // MEM.TARGET_DATA_CACHE row per curve value, in target and cycle order.
    void CacheTargets(TXProgressIndicator* progress = nullptr);
    // Appends one target per MEM.TARGET_CACHE row of the sample and reads
    // each target's curve from MEM.TARGET_DATA_CACHE.
    void LoadTargets(TXProgressIndicator* progress = nullptr);
    // Writes every target's Ct, flags and proportion back (stored samples
    // only) and logs each proportion.
    void SaveTargets();
    // Releases the targets and empties the target caches.
    void UnloadTargets();
    // ---- end of storage -----------------------------------------------------

    std::wstring wells_text;                            // cache of GetWellsText
    std::map<const TStdTarget*, TTarget*> target_index;  // cache of GetTarget
    std::vector<TTarget*> species_targets;              // cache
    std::wstring name;
    int plate_sample_no;  // 1-based
    unsigned flags;       // TSampleFlags
    double dilution;
    int positive_count = -1;
    std::vector<PTTarget> targets;
    TRun* run;  // not owned
};
typedef std::shared_ptr<TSample> PTSample;
