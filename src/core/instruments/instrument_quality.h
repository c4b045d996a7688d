#pragma once
// An instrument's quality-control history: its quality-control runs, the
// reference made of the first runs since the instrument's reference date,
// and the grade of the runs against it.
#include <string>
#include <vector>

#include "core/instruments/instrument_quality_run.h"

class TInstrument;

// A quadrant value below IqMinRatio or above IqMaxRatio times its reference
// value is outside the reference.
constexpr double IqMinRatio = 0.6;
constexpr double IqMaxRatio = 1.5;
// The reference is the mean of this many runs since the reference date.
constexpr int IqReferenceRunCount = 5;
// Fewer runs than this since the reference date are not graded.
constexpr int IqMinRunCount = 6;

// Grade of a history (TInstrumentQuality::status).
enum TIqStatus : int { iqsNone = 0, iqsOk = 1, iqsWarning = 2 };

class TInstrumentQuality {
public:
    TInstrumentQuality();
    // Releases the runs (CheckRunUseCount).
    ~TInstrumentQuality();
    // The history points back to its instrument, which holds it by value.
    TInstrumentQuality(const TInstrumentQuality&) = delete;
    TInstrumentQuality& operator=(const TInstrumentQuality&) = delete;

    void SetInstrument(TInstrument* owner);

    // Reads the instrument's runs from QC_RUN (ordered by date) with their
    // values, once. An instrument that is not stored has none. The list is
    // replaced only when every run has been read.
    void Load();
    // Grades the runs since the reference date, once after each change.
    void Evaluate();
    // Evaluate, then the status (TIqStatus).
    int GetStatus();
    // Evaluate, then the date of the last run of the list (-1 when empty).
    int GetLastRunDate();
    // The mean values of the first IqReferenceRunCount runs since the
    // reference date (fewer when there are fewer; 0.0 without any). Loads.
    std::vector<double> GetReferenceValues();
    // A copy of the list (not loading it), or the runs since the reference
    // date (loading the list first).
    std::vector<PTInstrumentQualityRun> GetRuns(bool since_reference);
    // Whether the list in memory holds any run (since the reference date);
    // never loads.
    bool HasRuns(bool since_reference) const;
    // Stores a new run, appends it whatever its date, and, with
    // `set_reference`, makes its date the instrument's reference date. A
    // failed save appends nothing.
    void AddRun(const PTInstrumentQualityRun& run, bool set_reference);
    // The instrument's reference date (-1 when not set).
    int GetQcDateRef() const;

    // Deletes the run's rows and then takes it out of the list; a run that
    // is not in the list is logged and ignored. A failed delete leaves the
    // run in the list.
    void RemoveRun(const PTInstrumentQualityRun& run);
    // Removes every run of the list in memory, last first (without loading).
    void RemoveAllRuns();

    int status = iqsNone;
    int last_run_date = -1;
    bool loaded = false;
    bool evaluated = false;
    // In qc_date order as read, then the runs added since, in order.
    std::vector<PTInstrumentQualityRun> runs;
    TInstrument* instrument = nullptr;  // not owned

private:
    void LoadValues(const std::vector<PTInstrumentQualityRun>& read);
    bool IsSinceReference(const TInstrumentQualityRun& run) const;
};

// Empties the history's list and clears both marks, logging every run that
// someone else still holds.
void CheckRunUseCount(TInstrumentQuality& quality);
// "None", "Ok" or "<E>Warning</E>" for the history's status (evaluates).
const std::wstring& GetIqStatusText(TInstrumentQuality& quality);
