// Storage of runs: saving a new run with its samples, results and curves,
// loading the run list and a run's samples and results, releasing results,
// deleting a run.
#include "core/runs/run.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "core/db/database_work.h"
#include "core/db/db_session.h"
#include "core/db/db_row_reader.h"
#include "core/base/progress.h"
#include "core/runs/target.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

namespace {

// The in-memory cache tables are one scratch area for the whole program: a
// save of a new run and a load of sample data each empty, fill and read them
// as a whole. Progress calls may let window events run in between, so each
// holds this mark for as long as it uses the tables, and one that finds it
// held is refused instead of emptying the tables under the other.
bool cache_in_use = false;

class TCacheUse {
public:
    TCacheUse() {
        if (cache_in_use)
            throw std::logic_error("Cannot save or load run data while other run data are being "
                                   "saved or loaded");
        cache_in_use = true;
    }
    ~TCacheUse() { cache_in_use = false; }
    TCacheUse(const TCacheUse&) = delete;
    TCacheUse& operator=(const TCacheUse&) = delete;
};

// Reads one SAMPLE row (id, name, plate_sample_no, flags, dilution from
// column `first` on) as a sample of `run`. The plate sample number must be a
// sample of the run's plate layout.
PTSample ReadStoredSample(const TDbRowReader& rows, int first, TRun& run) {
    const int sample_id = rows.GetInt(first, 0);
    const std::wstring sample_name = rows.GetWString(first + 1);
    int last_sample = INT_MAX;
    if (run.instrument && run.instrument->std_instrument && run.instrument->std_instrument->layout)
        last_sample = run.instrument->std_instrument->layout->GetSampleCount();
    const int plate_sample_no = rows.GetInt(first + 2, 1, last_sample);
    const unsigned sample_flags = static_cast<unsigned>(rows.GetInt(first + 3, 0)) & 0x3Fu;
    const double dilution = rows.GetDouble(first + 4);
    return std::make_shared<TSample>(sample_id, sample_name, plate_sample_no, sample_flags, dilution,
                                     &run);
}

// Finishes the samples read for a stored run (those from `first` on, in
// the order read): the PCR negative control from its flag, then (with
// LoadStartupData) their results, with the progress calls of LoadFromDb.
void FinishStoredSamples(TRun& run, std::size_t first, TXProgressIndicator* progress) {
    for (std::size_t i = first; i < run.samples.size(); ++i) {
        TSample* sample = run.samples[i].get();
        if (sample->flags & sfPcrNegativeControl) run.SetPcrNegativeControl(sample);
    }
    if (TXConfiguration::Instance()->GetLoadStartupData()) {
        if (progress != nullptr) progress->SetStep(L"Loading data", 2, 2);
        run.LoadSampleData(progress);
    }
    if (progress != nullptr) progress->EndTask(L"Loading run");
}

// The part of the bar (in fine positions) that the pass over the run rows
// takes before the samples' pass.
constexpr int RunRowsShare = FinePositionSteps / 10;

void StartRunTask(TXProgressIndicator* progress) {
    if (progress != nullptr) {
        progress->StartTask(L"Loading run");
        progress->SetStep(L"Loading samples", 1, 2);
    }
}

}  // namespace

void TRun::LoadAll(TXProgressIndicator* progress) {
    TXDatabase* db = TXDatabase::Instance();
    soci::session& session = db->GetSession();
    // The list is replaced only when every run, sample and link was read.
    std::vector<PTRun> runs;
    // Runs that carry an extraction negative control, by row id; only they
    // can own one that another run shares.
    std::map<int, TRun*> runs_with_blank;
    // Read from a cold disk the run rows alone take seconds at a lab's
    // years: the bar's first part follows them by their row ids (the
    // largest one read off the table's key at once), the rest follows the
    // samples.
    std::int64_t last_run_id = 0;
    if (progress != nullptr) {
        TDbRowReader last(session, "SELECT max(id) FROM RUN", "RUN");
        if (last.Next() && !last.TryGetInt64(0, last_run_id)) last_run_id = 0;
    }
    int fine_shown = 0;
    const auto show_fine = [&](int fine) {
        if (fine > fine_shown) {
            fine_shown = fine;
            progress->SetFinePosition(fine);
        }
    };
    {
        TDbRowReader rows(session,
                          "SELECT id, instr_rowid, name, run_date, calibration, flags, "
                          "xblank_sample_rowid FROM RUN",
                          "RUN");
        std::size_t runs_read = 0;
        while (rows.Next()) {
            const int id = rows.GetInt(0, 0);
            if (progress != nullptr && last_run_id > 0 && ++runs_read % 64 == 0 && id > 0)
                show_fine(static_cast<int>(std::min<std::int64_t>(id, last_run_id) * RunRowsShare / last_run_id));
            const unsigned stored_flags = static_cast<unsigned>(rows.GetInt(5, 0));
            const int instr_rowid = rows.GetInt(1);
            const int calibration = rows.GetInt(4);
            const int run_date = rows.GetInt(3);
            const std::wstring name = rows.GetWString(2);
            const PTInstrument instrument =
                rows.Check(1, [&] { return db->GetInstrumentByRowid(instr_rowid); });
            const int xblank_sample_rowid = rows.GetInt(6);
            PTRun run = std::make_shared<TRun>(id, name, run_date, calibration,
                                               stored_flags & 0xFFu, instrument);
            runs.push_back(run);
            if (xblank_sample_rowid > 0) runs_with_blank[id] = run.get();
        }
    }

    // The samples of all runs in one pass over SAMPLE, in its row order:
    // each run receives its samples in the order its own query
    // "... WHERE run_rowid=<id>" gives them. Rows of no run are not read.
    std::vector<std::pair<int, TRun*>> runs_by_id;
    runs_by_id.reserve(runs.size());
    for (const PTRun& run : runs) runs_by_id.emplace_back(run->id, run.get());
    std::stable_sort(runs_by_id.begin(), runs_by_id.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    {
        TDbRowReader rows(session,
                          "SELECT run_rowid, id, name, plate_sample_no, flags, dilution FROM SAMPLE",
                          "SAMPLE", 1);
        // The samples lie in the file in the order their runs were saved,
        // spread over the whole file between the runs' curves: read from a
        // cold disk this pass takes seconds, and the bar follows the runs
        // whose samples it has reached.
        std::size_t rows_read = 0;
        while (rows.Next()) {
            std::int64_t run_rowid = 0;
            if (!rows.TryGetInt64(0, run_rowid) || run_rowid < INT_MIN || run_rowid > INT_MAX)
                continue;
            auto owner = std::lower_bound(
                runs_by_id.begin(), runs_by_id.end(), static_cast<int>(run_rowid),
                [](const std::pair<int, TRun*>& entry, int key) { return entry.first < key; });
            if (owner == runs_by_id.end() || owner->first != run_rowid) continue;
            if (progress != nullptr && ++rows_read % 256 == 0)
                show_fine(RunRowsShare + static_cast<int>((owner - runs_by_id.begin()) *
                                                          (FinePositionSteps - RunRowsShare) /
                                                          static_cast<std::ptrdiff_t>(runs_by_id.size())));
            TRun& run = *owner->second;
            run.samples.push_back(ReadStoredSample(rows, 1, run));
        }
    }
    // Every run row was read (a bad one throws): no second pass over RUN to
    // count them, which a cold disk would make as slow as the first.
    const int count = static_cast<int>(runs.size());
    for (std::size_t index = 0; index < runs.size(); ++index) {
        StartRunTask(progress);
        FinishStoredSamples(*runs[index], 0, progress);
        if (progress != nullptr && count > 0)
            progress->SetPosition(static_cast<int>(index) * 100 / count);
    }

    // The run that uses an extraction negative control (R), the control (S)
    // and the run that owns it (R1), found through the row-id keys.
    TDbRowReader links(session,
                       "SELECT R.id, S.id AS xblank_sample_rowid, R1.id FROM RUN R CROSS JOIN "
                       "SAMPLE S CROSS JOIN RUN R1 "
                       "WHERE R.xblank_sample_rowid >= 0 AND S.id=R.xblank_sample_rowid AND "
                       "S.run_rowid = R1.id",
                       "RUN");
    while (links.Next()) {
        const int user_id = links.GetInt(0);
        const int sample_id = links.GetInt(1);
        const int owner_id = links.GetInt(2);
        TSample* sample = nullptr;
        TRun* user = nullptr;
        auto owner = runs_with_blank.find(owner_id);
        if (owner != runs_with_blank.end()) sample = owner->second->GetSampleByRowid(sample_id);
        if (sample != nullptr) {
            auto found = runs_with_blank.find(user_id);
            if (found != runs_with_blank.end()) user = found->second;
        }
        if (user == nullptr)
            links.FailInvalid(1, links.ShowValue(1),
                              "Internal database error.Please re-create the database");
        user->SetExtractionBlank(sample);
    }
    db->runs.swap(runs);
}

void TRun::LoadFromDb(TXProgressIndicator* progress) {
    if (samples_loaded) return;
    StartRunTask(progress);
    TXDatabase* db = TXDatabase::Instance();
    std::vector<PTSample> loaded;
    db->ReadUnchanged([&] {
        TDbRowReader rows(db->GetSession(),
                          "SELECT id, name, plate_sample_no, flags, dilution FROM SAMPLE WHERE "
                          "run_rowid=?",
                          "SAMPLE");
        rows.Bind(1, id);
        while (rows.Next()) loaded.push_back(ReadStoredSample(rows, 0, *this));
    });
    const std::size_t first = samples.size();
    TSample* const control = pcr_negative_control;
    const unsigned control_flags = control != nullptr ? control->flags : 0u;
    samples.insert(samples.end(), loaded.begin(), loaded.end());
    try {
        FinishStoredSamples(*this, first, progress);
    } catch (...) {
        // The samples of a failed read are not kept, so that a later read
        // does not add them a second time.
        samples.resize(first);
        pcr_negative_control = control;
        if (control != nullptr) control->flags = control_flags;
        rowid_map.clear();
        throw;
    }
}

namespace {

// Drops the targets a failed load gave the samples, so that the run stays
// consistently unloaded and a later load starts from empty samples.
void DropLoadedTargets(std::vector<PTSample>& samples) {
    for (const PTSample& sample : samples) {
        sample->targets.clear();
        sample->target_index.clear();
        sample->species_targets.clear();
    }
}

}  // namespace

namespace {

// Loads the target results and curves of one stored run whose extraction
// negative control, when another run owns it, is loaded already. An archive
// is found unchanged before its rows are read and again once they are, so
// that rows another program changed meanwhile are never taken.
// The load only reads the file: its transaction takes no write lock, so a
// program that reads the file beside this one never keeps it from ending.
// Its reads of the file (the only statements that can meet another
// program's lock: one that keeps readers out) run off the windows' thread,
// a wait for such a program shown as a step of `progress`; the run's
// objects are filled on the calling thread from the cache tables in memory.
void LoadOwnSampleData(TRun& run, TXProgressIndicator* progress) {
    TXDatabase* db = TXDatabase::Instance();
    db->CheckArchiveUnchanged();
    TCacheUse cache_use;
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    watcher->BeginRead();
    try {
        db->ClearMemCache();
        soci::session& session = db->GetSession();
        const std::string rowid = std::to_string(run.id);
        RunDatabaseWork(
            [&](TXProgressIndicator*) {
                session << "INSERT INTO MEM.SAMPLE_ROWIDS_CACHE (orig_rowid)  SELECT id FROM SAMPLE WHERE "
                           "run_rowid=" +
                               rowid;
                session << "INSERT INTO MEM.TARGET_CACHE (sample_rowid, std_tgt_rowid, ct, threshold, "
                           "flags, proportion)  SELECT sample_rowid, std_tgt_rowid, ct, threshold, flags, "
                           "proportion  FROM TARGET  WHERE sample_rowid in (SELECT orig_rowid FROM "
                           "MEM.SAMPLE_ROWIDS_CACHE)";
                session << "INSERT INTO MEM.TARGET_DATA_CACHE (sample_rowid, std_tgt_rowid, value) SELECT "
                           "sample_rowid, std_tgt_rowid, value  FROM TARGET_DATA  WHERE sample_rowid in "
                           "(SELECT orig_rowid FROM MEM.SAMPLE_ROWIDS_CACHE)";
            },
            progress);
        const int count = static_cast<int>(run.samples.size());
        for (int i = 0; i < count; ++i) {
            if (progress != nullptr) progress->SetPosition(i * 100 / count);
            run.samples[i]->LoadTargets(nullptr);
        }
        db->CheckArchiveUnchanged();
        if (progress != nullptr) progress->EndTask(L"Loading sample data");
        db->ClearMemCache();
        watcher->Commit();
    } catch (...) {
        DropLoadedTargets(run.samples);
        // Another program that kept the file from being read all the wait
        // is named as for a write.
        RethrowWriteFailure();
    }
    ++TXConfiguration::Instance()->loaded_runs;
    run.samples_loaded = true;
}

}  // namespace

void TRun::LoadSampleData(TXProgressIndicator* progress) {
    if (samples_loaded || loading_sample_data) return;
    // This run, the run that owns its extraction negative control, the run
    // that owns that run's, and so on: each is loaded before the run that
    // uses its sample, deepest first. The chain stops at a run that owns its
    // control, at one that is loaded, and at one already in the chain or
    // being loaded further up the call chain (runs may use each other's
    // samples), so no run is loaded twice. A loop instead of recursion keeps
    // the stack flat however long the chain in the file is.
    std::vector<TRun*> chain;
    struct ChainGuard {
        std::vector<TRun*>& runs;
        ~ChainGuard() {
            for (TRun* run : runs) run->loading_sample_data = false;
        }
    } guard{chain};
    for (TRun* run = this; run != nullptr && !run->samples_loaded && !run->loading_sample_data;) {
        run->loading_sample_data = true;
        chain.push_back(run);
        if (progress != nullptr) {
            progress->StartTask(L"Loading sample data");
            progress->SetStep(L"Loading data", 1, 1);
        }
        TSample* blank = run->extraction_blank;
        run = blank != nullptr && !run->OwnsExtractionBlank() ? blank->run : nullptr;
    }
    try {
        for (auto run = chain.rbegin(); run != chain.rend(); ++run) LoadOwnSampleData(**run, progress);
    } catch (...) {
        // An archive that another program changed under the program is
        // read no more; the failure says so.
        TXDatabase::Instance()->RethrowReadFailure();
    }
}

void TRun::SaveToDb(TXProgressIndicator* progress) {
    TXDatabase* db = TXDatabase::Instance();
    if (id != InvalidRowId) {
        try {
            // Outside a transaction the statement is its own commit: as a
            // transaction's, not to a file that is no longer under its name.
            if (!SessionInTransaction(db->GetSession()) && db->OpenFileMoved())
                throw TDatabaseMovedWhileOpen(db->path);
            db->GetSession() << "UPDATE RUN SET flags=" + std::to_string(flags) +
                                    " WHERE id=" + std::to_string(id);
        } catch (...) {
            RethrowWriteFailure();
        }
        return;
    }
    TCacheUse cache_use;
    if (progress != nullptr) {
        progress->StartTask(L"Saving");
        progress->SetStep(L"Saving run to database", 1, 4);
    }
    db->ClearMemCache();
    // The samples that this save gives row ids: when it fails, the rollback
    // takes their rows, so they become new again together with the run.
    std::vector<TSample*> new_samples;
    for (const PTSample& sample : samples)
        if (sample->id == InvalidRowId) new_samples.push_back(sample.get());
    try {
        PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
        watcher->Begin();
        soci::session& session = db->GetSession();
        int instr_rowid = instrument->id;
        std::string name_utf8 = WStringToUtf8(name);
        int date_value = run_date;
        int calibration_value = calibration;
        int flags_value = static_cast<int>(flags);
        session << "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) "
                   "VALUES(:instr_rowid, :name, :run_date, :calibration, :flags)",
            soci::use(instr_rowid), soci::use(name_utf8), soci::use(date_value),
            soci::use(calibration_value), soci::use(flags_value);
        id = static_cast<int>(db->GetLastRowId());
        if (progress != nullptr) progress->SetStep(L"Preparing run data", 2, 4);
        for (const PTSample& sample : samples) sample->Save();
        if (extraction_blank != nullptr) {
            session << "UPDATE RUN SET xblank_sample_rowid=" + std::to_string(extraction_blank->id) +
                           " WHERE id=" + std::to_string(id);
        }
        if (progress != nullptr) progress->SetStep(L"Saving run data", 3, 4);
        session << "INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, flags, "
                   "proportion) SELECT sample_rowid, std_tgt_rowid, ct, threshold, flags, "
                   "proportion FROM MEM.TARGET_CACHE";
        session << "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) SELECT "
                   "sample_rowid, std_tgt_rowid, value FROM MEM.TARGET_DATA_CACHE";
        if (progress != nullptr) progress->SetStep(L"Committing changes", 4, 4);
        watcher->Commit();
    } catch (...) {
        id = InvalidRowId;
        for (TSample* sample : new_samples) sample->id = InvalidRowId;
        rowid_map.clear();
        RethrowWriteFailure();
    }
    // The look-up by row id was keyed by the ids before the save.
    rowid_map.clear();
    // Stored, the run is imported: the names its controls had before their
    // labels are no longer needed.
    unlabelled_names.reset();
    ReleaseImportNames();
    ++TXConfiguration::Instance()->loaded_runs;
    samples_loaded = true;
    db->ClearMemCache();
    if (progress != nullptr) progress->EndTask(L"Saving");
}

void TRun::UnloadSampleData() {
    if (!samples_loaded || id == InvalidRowId) return;
    TXConfiguration* config = TXConfiguration::Instance();
    const int max_loaded = config->GetMaxLoadedRuns();
    if (max_loaded <= 0 || config->loaded_runs < max_loaded) return;
    for (const PTSample& sample : samples) sample->UnloadTargets();
    samples_loaded = false;
    --config->loaded_runs;
}

void TRun::DeleteFromDb(TXProgressIndicator* progress) {
    try {
        PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
        watcher->Begin();
        soci::session& session = TXDatabase::Instance()->GetSession();
        const std::string rowid = std::to_string(id);
        if (progress != nullptr) {
            progress->SetStep(L"Deleting data..", 1, 2);
            progress->SetPosition(25);
        }
        session << "DELETE FROM TARGET WHERE sample_rowid IN (SELECT id FROM SAMPLE WHERE run_rowid=" +
                       rowid + ")";
        if (progress != nullptr) progress->SetPosition(50);
        session << "DELETE FROM TARGET_DATA WHERE sample_rowid IN (SELECT id FROM SAMPLE WHERE "
                   "run_rowid=" +
                       rowid + ")";
        if (progress != nullptr) progress->SetPosition(75);
        session << "DELETE FROM SAMPLE WHERE run_rowid=" + rowid;
        if (progress != nullptr) progress->SetPosition(100);
        session << "DELETE FROM RUN WHERE id=" + rowid;
        watcher->Commit();
    } catch (...) {
        RethrowWriteFailure();
    }
    if (progress != nullptr) progress->SetStep(L"Finalizing", 2, 2);
}
