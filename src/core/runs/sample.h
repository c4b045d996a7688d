#pragma once
// A sample of a run: one sample position of the plate layout (SAMPLE).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_elem.h"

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
    // True when every target holds exactly MaxCycleCount values (also for a
    // sample without targets).
    bool HasFullCurves() const;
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

    // ---- Look-ups, status and calculation (sample.cpp, run_status.cpp,
    // run_calculation.cpp, sample_proportions.cpp) ----------------------------
    // The target read in `channel` in well `well` of the sample (1-based),
    // through the standard instrument's channel look-up. A channel without
    // a mapping there throws std::invalid_argument with the look-up's
    // message, a line end and "Instrument model: <model>, kit: <kit>.
    // Channels expected for this kit: <channels, comma-separated>.".
    TTarget* GetTargetByChannel(const std::wstring& channel, int well);
    // The target of the kit's standard target of that name.
    TTarget* GetTargetByName(const std::wstring& name);
    // Whether the kit has a standard target of that name (whether or not the
    // targets are loaded).
    bool HasTarget(const std::wstring& name);
    // Positive targets that are not internal amplification controls; cached.
    int GetPositiveCount();
    // The status (TSampleStatus) from the flags, and its text; ssOwnStatus as
    // the argument stands for the sample's own status. std::out_of_range
    // outside 0..ssOwnStatus.
    int GetStatus() const;
    const std::wstring& GetStatusText(int status) const;
    // Calculates the targets once, then the status and the proportions.
    void CalculateCTs();
    // Flags 0x02, 0x04 and 0x08 from the targets.
    void SetStatus();
    // Clears the calculation results so that the sample is calculated again;
    // std::logic_error for a stored sample whose targets are not loaded.
    void ResetStatus();
    // Sample side of TRun::SetFalsePositive.
    void ResetFalsePositive(TTarget* target);
    // 0 when the comparison does not apply (fewer than two positives, either
    // target missing or not positive), 1 when Ct(b) lies within
    // [Ct(a) - below, Ct(a) + above], else 2.
    int CompareTargetCts(const std::wstring& a, const std::wstring& b, double below, double above);
    int CompareStaphCts();
    // The kit's Mycoplasma species targets of this sample, in list order;
    // cached.
    const std::vector<TTarget*>& GetMycoplasmaSpeciesTargets();
    // Compares "Mycoplasma sp." with the earliest positive species target;
    // `positives` receives the number of positive species targets.
    int CompareMycoplasmaCts(int& positives);
    // Sets every target's proportion and writes the targets back when any
    // changed.
    void CalculateProportions();
    // ---- end of look-ups, status and calculation ---------------------------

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

// Sample status (TSampleStatus); TSample::GetStatus tests the flags in the
// order 0, 3, 2, 1 (run_status.cpp).
enum TSampleStatus : int {
    ssIacFailure = 0,
    ssNegative = 1,
    ssPositive = 2,
    ssPositiveMany = 3,
    ssOwnStatus = 4  // never a sample's status; "Internal error: Invalid status"
};
constexpr int SampleStatusCount = 5;
extern const std::wstring SampleStatusTexts[SampleStatusCount];
// Entry `index` of SampleStatusTexts; std::out_of_range outside 0..4.
const std::wstring& SampleStatusText(int index);

// "Sample <name>(<wells>)", the heading of per-sample log lines.
std::wstring FormatSampleLogName(TSample& sample);
