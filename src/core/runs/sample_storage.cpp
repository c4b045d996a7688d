// Storage of samples: the SAMPLE row, the staging of target results and
// curves in the in-memory cache tables, loading them back, writing changed
// results and releasing them.
#include "core/runs/sample.h"

#include <memory>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "core/db/db_row_reader.h"
#include "core/instruments/instrument.h"
#include "core/base/progress.h"
#include "core/runs/run.h"
#include "core/catalogue/std_instrument.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/text_encoding.h"

// Reads this sample's rows from the target cache into new targets, appends them to targets, then
// loads each target's curve from the data cache while reporting progress.
void TSample::LoadTargets(TXProgressIndicator* progress) {
    TStdInstrument& std_instrument = *run->instrument->std_instrument;
    // The cache rows are copies of TARGET rows without their own id.
    std::vector<PTTarget> loaded;
    {
        TDbRowReader rows(TXDatabase::Instance()->GetSession(),
                          "SELECT std_tgt_rowid, ct, threshold, flags, proportion FROM MEM.TARGET_CACHE "
                          "WHERE sample_rowid=?",
                          "TARGET", -1);
        rows.Bind(1, id);
        rows.SetRowLabel("row with sample_rowid " + std::to_string(id));
        while (rows.Next()) {
            const int std_tgt_rowid = rows.GetInt(0);
            // Only the low five bits of the stored flags are kept, through the mask applied below.
            const unsigned stored_flags = static_cast<unsigned>(rows.GetInt(3, 0));
            const double ct = rows.GetDouble(1);
            const double threshold = rows.GetDouble(2);
            const double proportion = rows.GetDouble(4);
            // The catalogue look-up of std_tgt_rowid runs inside rows.Check, and the row label set
            // above names the row.
            const PTStdInstrumentTarget mapping =
                rows.Check(0, [&] { return std_instrument.GetTargetByStdTargetId(std_tgt_rowid); });
            PTTarget target = std::make_shared<TTarget>(this, mapping);
            target->flags = TTargetFlags(stored_flags & 0x1Fu);
            target->ct = ct;
            target->threshold = threshold;
            target->proportion = proportion;
            loaded.push_back(target);
        }
    }
    // Rows are gathered locally and appended only after the whole result set is read, so a
    // throwing row leaves targets as it was. Existing targets are kept, not replaced.
    targets.insert(targets.end(), loaded.begin(), loaded.end());
    const unsigned count = static_cast<unsigned>(targets.size());
    for (unsigned k = 0; k < count; ++k) {
        // For example, with count 4 the positions are 0, 25, 50 and 75. The loop body never runs
        // when count is 0, so there is no division by zero.
        if (progress != nullptr) progress->SetPosition(static_cast<int>(k * 100u / count));
        targets[k]->LoadValues(*this);
    }
}

// A sample that already has a row only has its own columns updated, and its targets are left
// alone. A new sample is inserted inside a transaction together with its cached targets.
void TSample::Save() {
    std::string name_utf8 = WStringToUtf8(name);
    // The values are copied into locals of the bound types, since soci::use binds lvalues; the
    // flag set is turned into an int.
    int plate_sample_value = plate_sample_no;
    int flags_value = static_cast<int>(flags);
    double dilution_value = dilution;
    TXDatabase* db = TXDatabase::Instance();
    soci::session& session = db->GetSession();
    if (id != InvalidRowId) {
        int rowid = id;
        session << "UPDATE SAMPLE SET name=:name, plate_sample_no=:plate_sample_no, flags=:flags,  "
                   "dilution=:dilution WHERE id=:rowid",
            soci::use(name_utf8), soci::use(plate_sample_value), soci::use(flags_value),
            soci::use(dilution_value), soci::use(rowid);
        return;
    }
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    watcher->Begin();
    int run_rowid = run->id;
    session << "INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, dilution, flags) "
               "VALUES(:run_rowid, :name, :plate_sample_no, :dilution, :flags)",
        soci::use(run_rowid), soci::use(name_utf8), soci::use(plate_sample_value),
        soci::use(dilution_value), soci::use(flags_value);
    // CacheTargets keys every cache row by this id, so it must be set before that call.
    id = static_cast<int>(db->GetLastRowId());
    try {
        CacheTargets(nullptr);
        watcher->Commit();
    } catch (...) {
        // This watcher's rollback takes the row back, so the sample is new
        // again; inside a run's save the run puts the ids back.
        if (watcher->active) id = InvalidRowId;
        throw;
    }
}

// Builds one vector per column and binds the vectors, so each INSERT writes one row per element.
// The sample id is written into the SQL text itself.
void TSample::CacheTargets(TXProgressIndicator* progress) {
    if (progress != nullptr) progress->SetPosition(0);
    std::vector<int> std_tgt_rowids;
    std::vector<double> cts;
    std::vector<double> thresholds;
    std::vector<int> target_flags;  // the flag sets' values, bound as int
    std::vector<double> proportions;
    std::vector<int> value_rowids;
    std::vector<double> values;
    std::size_t value_count = 0;
    // The values are counted first so the value vectors can reserve their exact size.
    for (const PTTarget& target : targets) value_count += target->values.size();
    std_tgt_rowids.reserve(targets.size());
    cts.reserve(targets.size());
    thresholds.reserve(targets.size());
    target_flags.reserve(targets.size());
    proportions.reserve(targets.size());
    value_rowids.reserve(value_count);
    values.reserve(value_count);
    for (const PTTarget& target : targets) {
        const int std_tgt_rowid = target->GetStdTarget().id;
        std_tgt_rowids.push_back(std_tgt_rowid);
        cts.push_back(target->ct);
        // GetThreshold may compute the calibration threshold and store it in the target when it is
        // still unset.
        thresholds.push_back(target->GetThreshold());
        target_flags.push_back(static_cast<int>(target->flags.to_ulong()));
        proportions.push_back(target->proportion);
        // Each curve value row repeats its target's std_tgt_rowid, which keeps value_rowids and
        // values the same length for the bulk bind.
        value_rowids.insert(value_rowids.end(), target->values.size(), std_tgt_rowid);
        values.insert(values.end(), target->values.begin(), target->values.end());
    }
    if (progress != nullptr) progress->SetPosition(20);
    soci::session& session = TXDatabase::Instance()->GetSession();
    const std::string rowid = std::to_string(id);
    session << "INSERT INTO MEM.TARGET_CACHE (sample_rowid,std_tgt_rowid, ct, threshold, flags, "
               "proportion) VALUES(" +
                   rowid + ",:rowids,:cts,:thresholds, :flags, :proportions)",
        soci::use(std_tgt_rowids), soci::use(cts), soci::use(thresholds), soci::use(target_flags),
        soci::use(proportions);
    if (progress != nullptr) progress->SetPosition(50);
    session << "INSERT INTO MEM.TARGET_DATA_CACHE (sample_rowid,std_tgt_rowid, value) VALUES(" +
                   rowid + ",:rowids,:values)",
        soci::use(value_rowids), soci::use(values);
    if (progress != nullptr) progress->SetPosition(100);
}

// Targets of a sample without a row are skipped inside TTarget::Save.
void TSample::SaveTargets() {
    for (const PTTarget& target : targets) {
        target->Save();
        TXLog::Instance()->Stream() << L"\tTarget: " << target->GetStdTarget().name
                                    << L" proportion=" << target->proportion << L"\n";
    }
}

void TSample::UnloadTargets() {
    // A saved sample with no targets is left untouched. Otherwise the targets, their index and the
    // species cache are all cleared, so GetMycoplasmaSpeciesTargets rebuilds its list on next use.
    if (id != InvalidRowId && targets.empty()) return;
    targets.clear();
    target_index.clear();
    species_targets.clear();
}
