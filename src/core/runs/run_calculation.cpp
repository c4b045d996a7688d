// Calculation of runs and samples: Cts, sample and run status, recalculation
// and false-positive verdicts.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"

// ---------------------------------------------------------------------------
// Runs.

void TRun::Calculate(TXProgressIndicator* progress) {
    // A calculated run is left as it is; Recalculate sets flags to 0 first so that this test lets
    // the calculation run again.
    if (flags & rfCalculated) return;
    TXLog::Instance()->Stream() << L"Calculating run " << name << L"\n";
    // The log line comes before this check, so an empty run still leaves "Calculating run" in the
    // log before the exception.
    if (samples.empty()) throw std::logic_error("Cannot calculate empty sample");

    // Keeps the chosen control, or chooses one by plate position.
    SetPcrNegativeControl(nullptr);

    // Every target compares itself with the extraction blank's same target,
    // so the blank's Cts must be known first.
    if (OwnsExtractionBlank()) {
        // A blank this run owns is calculated here, ahead of the loop below; when the loop reaches
        // it, CalculateCTs returns at once because sfCtsCalculated is already set.
        extraction_blank->CalculateCTs();
    } else if (extraction_blank != nullptr && !extraction_blank->run->samples_loaded) {
        // A blank owned by another run whose results are not in memory is loaded first, so that
        // its targets exist for the comparison.
        extraction_blank->run->LoadSampleData(progress);
    }

    for (const PTSample& sample : samples) {
        // Names are settled before Cts: a control gets its label, and a sample that stopped being
        // a control gets its remembered name back.
        UpdateControlName(sample.get());
        sample->CalculateCTs();
    }
    // The run records the calibration date of the instrument it was calculated with.
    calibration = instrument->cal_date;
    // rfCalculated must be set before EvaluateStatus, which keeps only that bit and rebuilds all
    // the others.
    flags |= rfCalculated;
    EvaluateStatus();
}

void TRun::EvaluateStatus() {
    // Only rfCalculated (0x01) survives; every control and sample bit is rebuilt from the current
    // statuses, so a status cleared by a false positive also clears its run bit.
    flags &= rfCalculated;
    for (const PTSample& sample : samples) {
        const int status = sample->GetStatus();
        // A sample flagged both as PCR negative and as extraction control counts only as a PCR
        // negative control.
        if (sample->flags & sfPcrNegativeControl) {
            // Only these three statuses set a control bit; any other status of a control, such as
            // negative, adds nothing.
            if (status == ssIacFailure) flags |= rfPcrNegIacFailure;
            else if (status == ssPositive) flags |= rfPcrNegPositive;
            else if (status == ssPositiveMany) flags |= rfPcrNegPositiveMany;
        } else if (sample->flags & sfExtractionControl) {
            if (status == ssIacFailure) flags |= rfExtrNegIacFailure;
            else if (status == ssPositive) flags |= rfExtrNegPositive;
            else if (status == ssPositiveMany) flags |= rfExtrNegPositiveMany;
        } else if (status != ssNegative) {
            // Any status of an ordinary sample other than ssNegative, an IAC failure included,
            // marks the run sample-positive.
            flags |= rfSamplePositive;
        }
    }
}

void TRun::Recalculate(TXProgressIndicator* progress) {
    // The chosen control is kept across the reset and handed back below, so the same sample stays
    // the control instead of one chosen by plate position.
    TSample* previous_control = pcr_negative_control;
    TXLog::Instance()->Stream() << L"Recalculating run " << name << L"\n";
    // Throws for a stored sample whose targets are not loaded, so the run's sample data must be in
    // memory before a recalculation.
    for (const PTSample& sample : samples) sample->ResetStatus();
    // Clearing rfCalculated as well keeps Calculate below from returning early.
    flags = 0;
    pcr_negative_control = nullptr;
    SetPcrNegativeControl(previous_control);
    Calculate(progress);
}

void TRun::SetFalsePositive(TTarget* target) {
    // Only a target belonging to a sample of this run is accepted.
    if (target == nullptr || target->sample == nullptr || target->sample->run != this)
        throw std::logic_error("False positives: Invalid run!");
    const unsigned previous_flags = flags;
    // What the marking changes in memory, given back when it is not stored:
    // the sample's targets, its status and the run's status.
    TSample& sample = *target->sample;
    // On failure, only these three fields of each target are put back.
    struct TTargetState {
        TTargetFlags flags;
        double ct;
        double proportion;
    };
    // Entry i belongs to sample.targets[i]; the restore loop depends on that order and count
    // staying the same.
    std::vector<TTargetState> previous_targets;
    previous_targets.reserve(sample.targets.size());
    for (const PTTarget& each : sample.targets)
        previous_targets.push_back({each->flags, each->ct, each->proportion});
    const unsigned previous_sample_flags = sample.flags;
    const int previous_positive_count = sample.positive_count;
    try {
        // The sample's Save and the run's SaveToDb both write inside this one transaction.
        TTransactionWatcher watcher;
        watcher.Begin();
        sample.ResetFalsePositive(target);
        EvaluateStatus();
        // A run that is not stored yet is written whole when it is saved.
        if (flags != previous_flags && id != InvalidRowId) SaveToDb(nullptr);
        watcher.Commit();
    } catch (...) {
        for (std::size_t i = 0; i < previous_targets.size(); ++i) {
            TTarget& each = *sample.targets[i];
            each.flags = previous_targets[i].flags;
            each.ct = previous_targets[i].ct;
            each.proportion = previous_targets[i].proportion;
        }
        sample.flags = previous_sample_flags;
        sample.positive_count = previous_positive_count;
        flags = previous_flags;
        throw;
    }
}

// ---------------------------------------------------------------------------
// Samples.

void TSample::CalculateCTs() {
    // A calculated sample is not calculated again until ResetStatus clears sfCtsCalculated.
    if (flags & sfCtsCalculated) return;
    TXLog::Instance()->Stream() << L"Calculating CTs for " << FormatSampleLogName(*this) << L"\n";
    for (const PTTarget& target : targets) target->Calculate();
    SetStatus();
    flags |= sfCtsCalculated;
    CalculateProportions();
}

void TSample::SetStatus() {
    // Only the three status bits are rebuilt; control flags and sfCtsCalculated stay as they are.
    flags &= ~(sfIacFailure | sfPositiveMany | sfPositive);
    TXLog::Instance()->Stream() << L"Setting status for " << FormatSampleLogName(*this) << L"\n";
    int count = 0;
    for (const PTTarget& target : targets) {
        const TStdTarget& std_target = target->GetStdTarget();
        // IAC targets decide only sfIacFailure and never count towards positive.
        if (std_target.iac_kind != 0) {
            // The window [level +++, level +] of the control; its bounds pass.
            if (target->ct < get_ct_level(*target, 4) || target->ct > get_ct_level(*target, 2)) {
                TXLog::Instance()->Stream() << L"\tIAC target failed\n";
                flags |= sfIacFailure;
            }
            continue;
        }
        // Every level other than negative and below cut-off counts as a positive target.
        switch (target->GetLevel()) {
            case rlNegative:
                TXLog::Instance()->Stream() << L"\tNEGATIVE for " << std_target.name << L"\n";
                break;
            case rlBelowCutoff:
                TXLog::Instance()->Stream() << L"\tDET.LIM. for " << std_target.name << L"\n";
                break;
            default:
                ++count;
                TXLog::Instance()->Stream() << L"\tPOSITIVE for " << std_target.name << L"\n";
                break;
        }
    }
    // Example: 3 positive targets set sfPositive only; 4 or more set both sfPositive and
    // sfPositiveMany.
    if (count >= 1) flags |= sfPositive;
    if (count >= 4) flags |= sfPositiveMany;
}

void TSample::ResetStatus() {
    // A new sample with no targets passes, and so does a stored sample whose targets are loaded.
    if (id != InvalidRowId && targets.empty())
        throw std::logic_error("Sample not loaded: cannot reset status");
    for (const PTTarget& target : targets) target->flags.reset();
    positive_count = -1;
    // sfPcrNegativeControl is cleared as well, so the control has to be chosen again;
    // sfExtractionControl stays.
    flags &= ~(sfCtsCalculated | sfIacFailure | sfPositive | sfPositiveMany | sfPcrNegativeControl);
}

void TSample::ResetFalsePositive(TTarget* target) {
    if (target == nullptr || target->sample != this)
        throw std::logic_error("Reset false positive: wrong parent sample");
    target->ResetFalsePositive();
    positive_count = -1;
    const unsigned previous_flags = flags;
    // SetStatus rebuilds the status bits with the target now marked as a false positive.
    SetStatus();
    // A sample that is not stored yet is written whole when its run is saved.
    if (flags != previous_flags && id != InvalidRowId) Save();
    // Proportions are recalculated even when the flags did not change.
    CalculateProportions();
}
