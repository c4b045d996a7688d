// The quality-control history of an instrument: loading, grading, adding and
// removing its quality-control runs.
#include "core/instruments/instrument_quality.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/db_row_reader.h"
#include "core/db/db_session.h"
#include "core/instruments/instrument.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"

TInstrumentQuality::TInstrumentQuality() = default;

TInstrumentQuality::~TInstrumentQuality() {
    try {
        CheckRunUseCount(*this);
    } catch (...) {
        // Only the log can fail here; the list is released in any case.
    }
}

void TInstrumentQuality::SetInstrument(TInstrument* owner) { instrument = owner; }

int TInstrumentQuality::GetQcDateRef() const { return instrument->qc_date_ref; }

bool TInstrumentQuality::IsSinceReference(const TInstrumentQualityRun& run) const {
    const int date_ref = GetQcDateRef();
    return date_ref == -1 || run.qc_date >= date_ref;
}

// The values of all the runs just read, in one query rather than one for
// each run.
void TInstrumentQuality::LoadValues(const std::vector<PTInstrumentQualityRun>& read) {
    std::map<int, TInstrumentQualityRun*> by_id;
    for (const PTInstrumentQualityRun& run : read) by_id[run->id] = run.get();
    TDbRowReader rows(TXDatabase::Instance()->GetSession(),
                      "SELECT qc_rowid, datapoint_id, value FROM QC_DATA WHERE qc_rowid IN "
                      "(SELECT id FROM QC_RUN WHERE instr_rowid=?) ORDER BY qc_rowid, datapoint_id",
                      "QC_DATA", -1);
    rows.Bind(1, instrument->id);
    while (rows.Next()) {
        const int qc_rowid = rows.GetInt(0);
        rows.SetRowLabel("row with qc_rowid " + std::to_string(qc_rowid));
        auto found = by_id.find(qc_rowid);
        if (found == by_id.end()) continue;
        const int datapoint = rows.GetInt(1);
        if (IsQuadrantDatapoint(qc_rowid, datapoint)) found->second->values[datapoint] = rows.GetDouble(2);
    }
    for (const PTInstrumentQualityRun& run : read) run->data_loaded = true;
}

void TInstrumentQuality::Load() {
    if (loaded) return;
    if (instrument->id == InvalidRowId) {
        loaded = true;
        return;
    }
    CheckRunUseCount(*this);
    TXDatabase* db = TXDatabase::Instance();
    std::vector<PTInstrumentQualityRun> read;
    // On the windows' thread the rows are read off it (a program that keeps
    // readers out is waited for there); the objects are made here.
    TPumpedRowReads pumped;
    // An archive that another program changed gives nothing; another
    // program that kept the file from being read all the wait is named as
    // for a write.
    try {
        db->ReadUnchanged([&] {
            TDbRowReader rows(db->GetSession(),
                              "SELECT id, qc_date, qc_filename, qc_warnings, is_reference FROM QC_RUN "
                              "WHERE instr_rowid=? ORDER BY qc_date; ",
                              "QC_RUN");
            rows.Bind(1, instrument->id);
            while (rows.Next()) {
                read.push_back(std::make_shared<TInstrumentQualityRun>(
                    rows.GetInt(0, 0), instrument->id, rows.GetInt(1), rows.GetWString(2),
                    rows.GetWString(3), rows.GetInt(4)));
            }
            LoadValues(read);
        });
    } catch (...) {
        RethrowWriteFailure();
    }
    runs.swap(read);
    loaded = true;
}

void TInstrumentQuality::Evaluate() {
    if (evaluated) return;
    Load();
    evaluated = true;
    const std::vector<PTInstrumentQualityRun> graded = GetRuns(true);
    if (static_cast<int>(graded.size()) < IqMinRunCount) {
        status = iqsNone;
    } else {
        const std::vector<double> reference = GetReferenceValues();
        status = iqsOk;
        // The runs that make up the reference are graded too.
        for (const PTInstrumentQualityRun& run : graded) {
            if (!run->IsWithinReference(reference, IqMinRatio, IqMaxRatio)) {
                status = iqsWarning;
                break;
            }
        }
    }
    last_run_date = runs.empty() ? -1 : runs.back()->qc_date;
}

int TInstrumentQuality::GetStatus() {
    Evaluate();
    return status;
}

int TInstrumentQuality::GetLastRunDate() {
    Evaluate();
    return last_run_date;
}

std::vector<double> TInstrumentQuality::GetReferenceValues() {
    Load();
    std::array<double, IqQuadrantCount> sums{};
    int taken = 0;
    for (const PTInstrumentQualityRun& run : runs) {
        if (taken == IqReferenceRunCount) break;
        if (!IsSinceReference(*run)) continue;
        for (int i = 0; i < IqQuadrantCount; ++i) sums[i] += run->values[i];
        ++taken;
    }
    std::vector<double> reference(IqQuadrantCount, 0.0);
    if (taken > 0) {
        for (int i = 0; i < IqQuadrantCount; ++i) reference[i] = sums[i] / taken;
    }
    return reference;
}

std::vector<PTInstrumentQualityRun> TInstrumentQuality::GetRuns(bool since_reference) {
    if (!since_reference) return runs;
    Load();
    std::vector<PTInstrumentQualityRun> since;
    for (const PTInstrumentQualityRun& run : runs) {
        if (IsSinceReference(*run)) since.push_back(run);
    }
    return since;
}

bool TInstrumentQuality::HasRuns(bool since_reference) const {
    if (!since_reference) return !runs.empty();
    return std::any_of(runs.begin(), runs.end(),
                       [this](const PTInstrumentQualityRun& run) { return IsSinceReference(*run); });
}

void TInstrumentQuality::AddRun(const PTInstrumentQualityRun& run, bool set_reference) {
    // The run and the instrument's new reference date are stored in one
    // transaction; after a failure neither is, in the file or in memory.
    const bool is_new = run->id == InvalidRowId;
    const int old_date_ref = instrument->qc_date_ref;
    try {
        PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
        watcher->Begin();
        if (is_new) run->Save();
        if (set_reference) instrument->SetQcDateRef(run->qc_date);
        watcher->Commit();
    } catch (...) {
        if (is_new) run->id = InvalidRowId;
        instrument->qc_date_ref = old_date_ref;
        throw;
    }
    runs.push_back(run);
    evaluated = false;
}

void TInstrumentQuality::RemoveRun(const PTInstrumentQualityRun& run) {
    auto found = std::find(runs.begin(), runs.end(), run);
    if (found == runs.end()) {
        TXLog::Instance()->Stream() << L"ERROR: Attempting to remove a run that is not part of the vector \n";
        return;
    }
    // The rows go first: a run whose delete failed stays in the history.
    run->Delete();
    runs.erase(std::find(runs.begin(), runs.end(), run));
    evaluated = false;
}

void TInstrumentQuality::RemoveAllRuns() {
    TXLog::Instance()->Stream() << L"Removing all runs from the IQ. Total is " << runs.size() << L"\n";
    while (!runs.empty()) {
        // A copy: RemoveRun takes the list's own pointer out of the list.
        const PTInstrumentQualityRun last = runs.back();
        RemoveRun(last);
    }
}

void CheckRunUseCount(TInstrumentQuality& quality) {
    quality.loaded = false;
    quality.evaluated = false;
    for (PTInstrumentQualityRun& run : quality.runs) {
        if (run.use_count() > 1) {
            TXLog::Instance()->Stream() << L"Warning: IQ Run " << run->qc_date << L" has wrong use count("
                                        << run.use_count() << L")\n";
        }
        run.reset();
    }
    quality.runs.clear();
}

const std::wstring& GetIqStatusText(TInstrumentQuality& quality) {
    static const std::wstring texts[] = {L"None", L"Ok", L"<E>Warning</E>"};
    return texts[quality.GetStatus()];
}
