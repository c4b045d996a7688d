// Saving runs with their samples, target results and curves in one
// transaction, reading them back from a reopened database file, releasing
// and deleting them; writes of stored samples and targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/base/xlog.h"
#include "core/support/stored_data_fixture.h"

namespace {

// What a run, its samples and their targets hold, to compare a run before
// its save with the same run read back from the file.
struct TTargetState {
    // Row id of the standard target, which is also the sort key in StateOf.
    int std_target = 0;
    double ct = 0.0;
    double threshold = 0.0;
    // The target's flag set converted with to_ulong, so bit sets can be compared as numbers.
    unsigned long flags = 0;
    double proportion = 0.0;
    int level = 0;
    // Curve points, compared exactly after the round trip.
    std::vector<double> values;
};
struct TSampleState {
    std::wstring name;
    int plate_sample_no = 0;
    unsigned flags = 0;
    double dilution = 0.0;
    int status = 0;
    std::vector<TTargetState> targets;
};
struct TRunState {
    std::wstring name;
    int run_date = 0;
    int calibration = 0;
    unsigned flags = 0;
    int status = 0;
    int pcr_control = 0;  // plate sample number, 0 for none
    // Plate sample number of the extraction negative control, 0 for none.
    int blank = 0;
    std::vector<TSampleState> samples;
};

// Takes a snapshot of the run. GetStatus and GetLevel are called here, so computed statuses are
// compared too. The PCR control comes from GetPcrNegativeControl, which returns null while samples
// are not loaded, so call it only on a loaded run.
TRunState StateOf(TRun& run) {
    TRunState state{run.name, run.run_date, run.calibration, run.flags, run.GetStatus(), 0, 0, {}};
    if (TSample* control = run.GetPcrNegativeControl()) state.pcr_control = control->plate_sample_no;
    if (run.extraction_blank != nullptr) state.blank = run.extraction_blank->plate_sample_no;
    for (const PTSample& sample : run.samples) {
        TSampleState s{sample->name, sample->plate_sample_no, sample->flags, sample->dilution,
                       sample->GetStatus(), {}};
        for (const PTTarget& target : sample->targets)
            s.targets.push_back({target->GetStdTarget().id, target->ct, target->threshold,
                                 target->flags.to_ulong(), target->proportion, target->GetLevel(),
                                 target->values});
        // Targets read back come in the order of their standard targets' row
        // ids (the cache table's index), not in the order of the mappings.
        std::sort(s.targets.begin(), s.targets.end(),
                  [](const TTargetState& a, const TTargetState& b) { return a.std_target < b.std_target; });
        state.samples.push_back(s);
    }
    return state;
}

// Doubles are compared with exact equality, so Cts, thresholds, proportions, dilutions and curve
// values must be written and read back without any change. An ASSERT on sizes only ends this
// helper, so the calling test goes on.
void ExpectSameState(const TRunState& expected, const TRunState& actual) {
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.run_date, expected.run_date);
    EXPECT_EQ(actual.calibration, expected.calibration);
    EXPECT_EQ(actual.flags, expected.flags);
    EXPECT_EQ(actual.status, expected.status);
    EXPECT_EQ(actual.pcr_control, expected.pcr_control);
    EXPECT_EQ(actual.blank, expected.blank);
    ASSERT_EQ(actual.samples.size(), expected.samples.size());
    for (std::size_t i = 0; i < expected.samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const TSampleState& e = expected.samples[i];
        const TSampleState& a = actual.samples[i];
        EXPECT_EQ(a.name, e.name);
        EXPECT_EQ(a.plate_sample_no, e.plate_sample_no);
        EXPECT_EQ(a.flags, e.flags);
        EXPECT_EQ(a.dilution, e.dilution);
        EXPECT_EQ(a.status, e.status);
        ASSERT_EQ(a.targets.size(), e.targets.size());
        for (std::size_t k = 0; k < e.targets.size(); ++k) {
            SCOPED_TRACE("target " + std::to_string(k));
            EXPECT_EQ(a.targets[k].std_target, e.targets[k].std_target);
            EXPECT_EQ(a.targets[k].ct, e.targets[k].ct);
            EXPECT_EQ(a.targets[k].threshold, e.targets[k].threshold);
            EXPECT_EQ(a.targets[k].flags, e.targets[k].flags);
            EXPECT_EQ(a.targets[k].proportion, e.targets[k].proportion);
            EXPECT_EQ(a.targets[k].level, e.targets[k].level);
            EXPECT_EQ(a.targets[k].values, e.targets[k].values);
        }
    }
}

// A progress indicator that records its calls and runs its hooks at each
// SetPosition and SetStep, as a progress dialog handles window events there.
class THookProgress : public TRecordingProgress {
public:
    void SetPosition(int percent) override {
        // The base class records the event before the hook runs. A hook that calls save or load
        // from here therefore sees a progress call that is already logged, just as a dialog's
        // event handling would.
        TRecordingProgress::SetPosition(percent);
        if (on_position) on_position();
    }
    void SetStep(const std::wstring& text, int step, int count) override {
        TRecordingProgress::SetStep(text, step, count);
        if (on_step) on_step();
    }
    std::function<void()> on_position;
    std::function<void()> on_step;
};

class RunStorageTest : public StoredDataTest {
protected:
    void SetUp() override {
        StoredDataTest::SetUp();
        log_buffer.str(std::wstring());
        // Log output is sent to log_buffer so that tests can read the text logged by SaveTargets.
        TXLog::Instance()->SetStream(new logstream(&log_buffer));
    }
    static TXDatabase* Db() { return TXDatabase::Instance(); }
    void ClearLogForTest() { log_buffer.str(std::wstring()); }
    std::wstring LogText() const { return log_buffer.str(); }

    // Stored instruments, calibrated with TestThreshold for every mapped
    // target: one on Mx3005P / Cardo-3 (96 single-well samples, four
    // targets), one on a standard instrument of 24 four-well samples with
    // sixteen targets; the database is then loaded.
    void OpenWithInstruments() {
        cardo3_instr = InsertInstrument(QcStdInstrument, "Cardo-3 bench", 1600000000);
        for (int tgt : Cardo3Targets) InsertCalibration(cardo3_instr, tgt, TestThreshold);
        // The standard instrument with rowid 3 gets its calibration in bulk below rather than one
        // target at a time.
        plenar_instr = InsertInstrument(3, "Plenar bench", 1600000000);
        // One calibration row at TestThreshold is inserted for each standard target mapped to
        // standard instrument 3, so every Plenar target has a threshold when the run is graded and
        // saved.
        Exec("INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) SELECT " +
             std::to_string(plenar_instr) + ", std_tgt_rowid, " + std::to_string(TestThreshold) +
             " FROM TGT_MAPPING WHERE std_instr_rowid=3");
        LoadAll();
    }
    PTInstrument Instrument(int rowid) { return TXDatabase::Instance()->GetInstrumentByRowid(rowid); }

    // A new run of `count` samples with default targets and curves whose
    // Cts vary with sample and target; the IAC targets cross at 21. The
    // last sample is the PCR negative control and the one before it the
    // extraction negative control; both amplify only their IAC. Names and
    // dilutions vary too; `calculate` grades the run.
    PTRun BuildRun(const PTInstrument& instrument, int count, const std::wstring& name,
                   bool calculate = true) {
        PTRun run = TestRun(instrument, PlateSamples(count), name);
        run->SetRunDate(1650000000);
        for (int n = 0; n < count; ++n) {
            TSample& sample = *run->samples[n];
            sample.name = L"Pr\u00f6be " + std::to_wstring(n + 1);
            // Dilution is 1.0 when n is a multiple of 3, else 2.5·n: n = 1 gives 2.5, n = 2 gives
            // 5.0, n = 3 gives 1.0.
            sample.dilution = n % 3 == 0 ? 1.0 : 2.5 * n;
            // The last two samples are the controls; they get no bacterial curves.
            const bool control = n >= count - 2;
            for (std::size_t k = 0; k < sample.targets.size(); ++k) {
                TTarget& target = *sample.targets[k];
                if (target.GetStdTarget().iac_kind != 0) {
                    target.values = CurveWithCt(21.0);
                } else if (!control && (n + k) % 3 != 0) {
                    // The Ct is 14 + (7n + 3k) mod 20 + 0.25, which falls between 14.25 and 33.25.
                    // For example n = 1, k = 0 gives 14 + 7 + 0.25 = 21.25.
                    target.values = CurveWithCt(14.0 + (n * 7 + k * 3) % 20 + 0.25);
                }
            }
        }
        // A run with fewer than two samples gets no controls, which the "Plain" run relies on.
        if (count >= 2) {
            run->SetPcrNegativeControl(run->samples[count - 1].get());
            run->SetExtractionBlank(run->samples[count - 2].get());
        }
        // Calculate sets rfCalculated; the full-plate test asserts this before the save.
        if (calculate) run->Calculate(nullptr);
        return run;
    }

    // Closes the database and opens the file again.
    void Reopen() {
        // After Release, run objects held by the test stay as they were; the reloaded database
        // hands out new objects, which StoredRun returns.
        TXDatabase::Release();
        LoadAll();
    }
    PTRun StoredRun(const std::wstring& name) { return TXDatabase::Instance()->GetRunByName(name); }

    long long Rows(const std::string& table) { return Query("SELECT COUNT(*) FROM " + table); }
    void ExpectRows(long long runs, long long samples, long long targets, long long values) {
        EXPECT_EQ(Rows("RUN"), runs);
        EXPECT_EQ(Rows("SAMPLE"), samples);
        EXPECT_EQ(Rows("TARGET"), targets);
        EXPECT_EQ(Rows("TARGET_DATA"), values);
    }
    void ExpectCacheEmpty() {
        // The MEM tables stage rows during a save and must be empty again after every save,
        // whether it succeeded or failed.
        EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM MEM.SAMPLE_ROWIDS_CACHE"), 0);
        EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM MEM.TARGET_CACHE"), 0);
        EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM MEM.TARGET_DATA_CACHE"), 0);
    }
    // Returned by reference so that tests can set the loaded-run counter directly.
    int& LoadedRuns() { return TXConfiguration::Instance()->loaded_runs; }

    int cardo3_instr = 0;
    int plenar_instr = 0;
    std::wstringbuf log_buffer;
};

}  // namespace

TEST_F(RunStorageTest, FullPlatesComeBackFromTheReopenedFileThenReleaseAndDelete) {
    struct Plate {
        const char* name;
        int instrument_index;  // 0: Cardo-3, 1: Plenar
        int samples;
        int targets;
    };
    for (const Plate& plate : {Plate{"96 x 4", 0, 96, 4}, Plate{"24 x 16", 1, 24, 16}}) {
        SCOPED_TRACE(plate.name);
        // Each plate starts from a fresh fixture, so the row counts below cover only that plate's
        // run.
        TearDown();
        SetUp();
        // With at most one loaded run allowed, UnloadSampleData further down actually releases the
        // data.
        InitConfiguration(L"/MaxLoadedRuns:1");
        OpenWithInstruments();
        const int instr = plate.instrument_index == 0 ? cardo3_instr : plenar_instr;
        PTRun run = BuildRun(Instrument(instr), plate.samples, L"Lauf \u00e9t\u00e9");
        ASSERT_TRUE(run->flags & rfCalculated);
        const TRunState before = StateOf(*run);

        TRecordingProgress progress;
        run->SaveToDb(&progress);
        const std::vector<std::string> steps = {
            "StartTask Saving", "SetStep Saving run to database 1/4", "SetStep Preparing run data 2/4",
            "SetStep Saving run data 3/4", "SetStep Committing changes 4/4", "EndTask Saving"};
        // A new run is saved in four steps inside one task, in this order.
        EXPECT_EQ(progress.events, steps);
        EXPECT_NE(run->id, InvalidRowId);
        for (const PTSample& sample : run->samples) EXPECT_NE(sample->id, InvalidRowId);
        EXPECT_TRUE(run->samples_loaded);
        EXPECT_EQ(LoadedRuns(), 1);
        ExpectCacheEmpty();
        const long long targets = plate.samples * plate.targets;
        // Both plates hold 384 targets (96·4 and 24·16), and each target writes 40 curve rows, so
        // 15360 TARGET_DATA rows.
        ExpectRows(1, plate.samples, targets, targets * 40);
        // The extraction blank is the second-to-last sample, as set up in BuildRun.
        EXPECT_EQ(Query("SELECT xblank_sample_rowid FROM RUN"), run->samples[plate.samples - 2]->id);
        EXPECT_EQ(Query("SELECT instr_rowid FROM RUN"), instr);

        Reopen();
        PTRun stored = StoredRun(run->name);
        // The reopened run keeps its row id but has no samples loaded until LoadSampleData.
        EXPECT_EQ(stored->id, run->id);
        EXPECT_FALSE(stored->samples_loaded);
        // The limit is set again after the reopen, before the load counts against it.
        InitConfiguration(L"/MaxLoadedRuns:1");
        stored->LoadSampleData();
        EXPECT_EQ(LoadedRuns(), 1);
        ExpectSameState(before, StateOf(*stored));

        // Released once as many runs as allowed are loaded; loads again the same.
        stored->UnloadSampleData();
        EXPECT_FALSE(stored->samples_loaded);
        EXPECT_EQ(LoadedRuns(), 0);
        for (const PTSample& sample : stored->samples) {
            EXPECT_TRUE(sample->targets.empty());
            EXPECT_TRUE(sample->target_index.empty());
            EXPECT_TRUE(sample->species_targets.empty());
        }
        const PTStdTarget& first_target =
            Db()->GetStdTargetByRowid(before.samples[0].targets[0].std_target);
        // A released sample refuses target look-ups with logic_error instead of returning nothing.
        EXPECT_THROW(stored->samples[0]->GetTarget(first_target.get()), std::logic_error);
        stored->LoadSampleData();
        ExpectSameState(before, StateOf(*stored));

        Db()->RemoveRun(stored.get(), nullptr);
        // RemoveRun deletes the run, its samples, targets and curve rows.
        ExpectRows(0, 0, 0, 0);
    }
}

TEST_F(RunStorageTest, ExtractionBlankOfAnotherStoredRunIsWrittenAndLinkedBack) {
    OpenWithInstruments();
    PTRun owner = BuildRun(Instrument(cardo3_instr), 4, L"Owner");
    owner->SaveToDb(nullptr);
    PTRun user = BuildRun(Instrument(cardo3_instr), 3, L"User", false);
    // The blank belongs to Owner's stored samples, so User's column must hold that sample's row
    // id.
    user->SetExtractionBlank(owner->extraction_blank);
    user->SaveToDb(nullptr);
    EXPECT_EQ(Query("SELECT xblank_sample_rowid FROM RUN WHERE name='User'"),
              owner->extraction_blank->id);

    // A run without extraction negative control keeps the column's default.
    PTRun plain = BuildRun(Instrument(cardo3_instr), 1, L"Plain", false);
    plain->SaveToDb(nullptr);
    // -1 is what Plain's column holds when no extraction blank is set.
    EXPECT_EQ(Query("SELECT xblank_sample_rowid FROM RUN WHERE name='Plain'"), -1);
    // Each of the three saves counts as one loaded run.
    EXPECT_EQ(LoadedRuns(), 3);

    Reopen();
    PTRun stored_owner = StoredRun(L"Owner");
    PTRun stored_user = StoredRun(L"User");
    // With four samples, Owner's blank is samples[2]; after the reopen User links to that same
    // object.
    EXPECT_EQ(stored_user->extraction_blank, stored_owner->samples[2].get());
    EXPECT_EQ(StoredRun(L"Plain")->extraction_blank, nullptr);
    stored_user->LoadSampleData();
    // Loading User's samples also loads the run that owns its blank.
    EXPECT_TRUE(stored_owner->samples_loaded);
}

// The names controls had before their labels serve the import only: a
// failed save keeps them (a control moved before the retry gets its own name
// back), a stored run holds none, and neither does a loaded one.
TEST_F(RunStorageTest, NamesBeforeTheLabelsLastUntilTheRunIsStored) {
    OpenWithInstruments();
    PTRun run = BuildRun(Instrument(cardo3_instr), 4, L"Labelled");
    TSample* pcr = run->samples[3].get();
    ASSERT_EQ(pcr->name, L"PCR Negative Control");
    ASSERT_EQ(run->samples[2]->name, L"Extraction Negative Control");
    // BuildRun has already renamed both controls to their labels and kept their earlier names in
    // unlabelled_names.
    ASSERT_NE(run->unlabelled_names, nullptr);

    // The trigger makes the sample insert fail, so the first save throws before anything is
    // stored.
    Db()->GetSession() << "CREATE TRIGGER refuse BEFORE INSERT ON SAMPLE BEGIN SELECT RAISE(ABORT, 'no'); END";
    EXPECT_THROW(run->SaveToDb(nullptr), std::exception);
    Db()->GetSession() << "DROP TRIGGER refuse";
    run->SetPcrNegativeControl(run->samples[0].get());
    // Moving the PCR control to sample 0 and updating names gives sample 3 back its kept name
    // "Pröbe 4" and labels sample 0.
    run->UpdateControlNames();
    EXPECT_EQ(pcr->name, L"Pr\u00f6be 4");
    EXPECT_EQ(run->samples[0]->name, L"PCR Negative Control");

    run->SaveToDb(nullptr);
    // After a successful save the kept names are dropped.
    EXPECT_EQ(run->unlabelled_names, nullptr);
    EXPECT_EQ(run->samples[0]->name, L"PCR Negative Control");
    Reopen();
    PTRun stored = StoredRun(L"Labelled");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->samples[0]->name, L"PCR Negative Control");
    EXPECT_EQ(stored->unlabelled_names, nullptr);
}

TEST_F(RunStorageTest, StoredRunWritesItsFlagsOnly) {
    OpenWithInstruments();
    PTRun run = BuildRun(Instrument(cardo3_instr), 3, L"Stored");
    run->SaveToDb(nullptr);
    const int id = run->id;
    const int loaded = LoadedRuns();
    // Both the flags and the name change, but only the flags may reach the row.
    run->flags = 0x85;
    run->name = L"Renamed";
    THookProgress progress;
    run->SaveToDb(&progress);
    // A second save of a stored run reports no progress and writes no new rows: 3 samples give 12
    // targets and 480 curve rows, as after the first save.
    EXPECT_TRUE(progress.events.empty());
    EXPECT_EQ(run->id, id);
    EXPECT_EQ(LoadedRuns(), loaded);
    EXPECT_EQ(Query("SELECT flags FROM RUN"), 0x85);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM RUN WHERE name='Stored'"), 1);
    ExpectRows(1, 3, 12, 480);
}

TEST_F(RunStorageTest, FailedSaveLeavesNothingAndARetryStoresTheRunOnce) {
    struct Case {
        const char* name;
        std::string arrange;  // run on the session before the save
        std::string undo;     // run after the failure
        bool drop_calibration;
        const char* message;  // part of the error
    };
    const Case cases[] = {
        {"curve rows refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON TARGET_DATA BEGIN SELECT RAISE(ABORT, 'no curves'); END",
         "DROP TRIGGER refuse", false, "no curves"},
        {"third sample refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON SAMPLE WHEN NEW.plate_sample_no = 3 BEGIN "
         "SELECT RAISE(ABORT, 'no third sample'); END",
         "DROP TRIGGER refuse", false, "no third sample"},
        {"blank link refused",
         "CREATE TRIGGER refuse BEFORE UPDATE OF xblank_sample_rowid ON RUN BEGIN "
         "SELECT RAISE(ABORT, 'no blank'); END",
         "DROP TRIGGER refuse", false, "no blank"},
        {"target table gone", "ALTER TABLE TARGET RENAME TO TARGET_AWAY",
         "ALTER TABLE TARGET_AWAY RENAME TO TARGET", false, "no such table"},
        {"threshold not calibrated", "", "", true, "Error: Cannot find calibration target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        OpenWithInstruments();
        // An earlier stored run, so that the failed save has rows to leave alone.
        BuildRun(Instrument(cardo3_instr), 2, L"Earlier")->SaveToDb(nullptr);
        const int loaded = LoadedRuns();
        PTRun run = BuildRun(Instrument(cardo3_instr), 6, L"Retried");
        const TRunState before = StateOf(*run);
        PTInstrument instrument = Instrument(cardo3_instr);
        const TTarget& uncalibrated = *run->samples[4]->targets[1];
        const TStdTarget* dropped = &uncalibrated.GetStdTarget();
        if (c.drop_calibration) {
            // The target's threshold is set to -2.0 and its instrument calibration is erased, so
            // the save fails with the missing-calibration message.
            run->samples[4]->targets[1]->threshold = -2.0;
            instrument->calibration.erase(dropped);
        }
        if (!c.arrange.empty()) Db()->GetSession() << c.arrange;

        // The error text is captured so each case can check its own message; "(no error)" makes a
        // save that did not throw fail the find below.
        const std::string error = [&] {
            try {
                run->SaveToDb(nullptr);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("(no error)");
        }();
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A failed save resets the run and sample ids to InvalidRowId, leaves the loaded count
        // alone, closes the transaction and empties the caches, so a retry inserts everything
        // once.
        EXPECT_EQ(run->id, InvalidRowId);
        for (const PTSample& sample : run->samples) EXPECT_EQ(sample->id, InvalidRowId);
        EXPECT_EQ(LoadedRuns(), loaded);
        EXPECT_FALSE(Db()->in_transaction);
        ExpectCacheEmpty();
        // The undo runs before the row count because Rows("TARGET") cannot query a table that has
        // been renamed away.
        if (!c.undo.empty()) Db()->GetSession() << c.undo;
        ExpectRows(1, 2, 8, 320);

        if (c.drop_calibration) instrument->calibration[dropped] = TestThreshold;
        run->SaveToDb(nullptr);
        EXPECT_NE(run->id, InvalidRowId);
        EXPECT_EQ(LoadedRuns(), loaded + 1);
        // Earlier plus Retried: 2 runs, 2 + 6 = 8 samples, 32 targets, 1280 curve rows.
        ExpectRows(2, 8, 32, 1280);
        EXPECT_EQ(Query("SELECT COUNT(*) FROM SAMPLE WHERE run_rowid=" + std::to_string(run->id)), 6);
        Reopen();
        PTRun stored = StoredRun(L"Retried");
        stored->LoadSampleData();
        ExpectSameState(before, StateOf(*stored));
    }
}

TEST_F(RunStorageTest, ReleaseFollowsMaxLoadedRuns) {
    struct Case {
        const wchar_t* command_line;
        int loaded_before;
        bool released;
    };
    // Release happens only when the limit is positive and the loaded count has reached it: with a
    // limit of 3, 2 loaded runs stay and 3 release. -1 and a value that is not a number never
    // release.
    const Case cases[] = {
        {L"", 5, false},                     // the default 0 never releases
        {L"/MaxLoadedRuns:-1", 5, false},
        {L"/MaxLoadedRuns:x", 5, false},     // not a number counts as 0
        {L"/MaxLoadedRuns:3", 2, false},     // fewer loaded than allowed
        {L"/MaxLoadedRuns:3", 3, true},
        {L"/MaxLoadedRuns:1", 4, true},
    };
    OpenWithInstruments();
    PTRun run = BuildRun(Instrument(cardo3_instr), 2, L"Released");
    run->SaveToDb(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command_line, c.command_line + std::wcslen(c.command_line)) + " at " +
                     std::to_string(c.loaded_before));
        InitConfiguration(c.command_line);
        // The run is already loaded here, so this call changes neither the data nor the counter.
        run->LoadSampleData();  // nothing to do when loaded
        LoadedRuns() = c.loaded_before;
        run->UnloadSampleData();
        EXPECT_EQ(run->samples_loaded, !c.released);
        EXPECT_EQ(run->samples[0]->targets.empty(), c.released);
        EXPECT_EQ(LoadedRuns(), c.loaded_before - (c.released ? 1 : 0));
        // Released data load again; an unloaded run is not released twice.
        run->UnloadSampleData();
        EXPECT_EQ(LoadedRuns(), c.loaded_before - (c.released ? 1 : 0));
        if (c.released) {
            run->LoadSampleData();
            EXPECT_EQ(LoadedRuns(), c.loaded_before);
            // Reloading restores the counter and the four Cardo-3 targets of each sample.
            EXPECT_EQ(run->samples[0]->targets.size(), 4u);
        }
    }

    // A run that was never saved keeps its data.
    InitConfiguration(L"/MaxLoadedRuns:1");
    LoadedRuns() = 5;
    PTRun unsaved = BuildRun(Instrument(cardo3_instr), 2, L"Unsaved");
    unsaved->UnloadSampleData();
    EXPECT_TRUE(unsaved->samples_loaded);
    EXPECT_EQ(unsaved->samples[0]->targets.size(), 4u);
    EXPECT_EQ(LoadedRuns(), 5);
}

TEST_F(RunStorageTest, FailedSampleReadKeepsNoSamplesSoARetryReadsThemOnce) {
    const int instr = InsertInstrument(QcStdInstrument, "Lab");
    const int run_id = InsertRun(instr, "Run", 1600000000, -1, 0);
    // S1 gets flags 0x10, so after a successful load it is the PCR negative control.
    const int s1 = InsertSample(run_id, "S1", 1, 0x10);
    const int s2 = InsertSample(run_id, "S2", 2, 0);
    InsertTargets(s1, Cardo3Targets);
    InsertTargets(s2, Cardo3Targets);
    // A result of a standard target that Cardo-3 does not map.
    Exec("INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, proportion, flags) VALUES (" +
         std::to_string(s2) + ", 2, 1.0, 1.0, 0.0, 0)");
    // Startup data, configuration and instruments are loaded but no runs, so the run below is
    // built by hand from the inserted row.
    InitConfiguration(L"/LoadStartupData");
    LoadConfiguration();
    LoadInstruments(nullptr);
    TRun run(run_id, L"Run", 1600000000, -1, 0, Instrument(instr));

    // The unmapped target makes LoadFromDb throw logic_error, and the samples it had already read
    // are dropped, so nothing stays half loaded and nothing is counted.
    EXPECT_THROW(run.LoadFromDb(nullptr), std::logic_error);
    EXPECT_TRUE(run.samples.empty());
    EXPECT_EQ(run.GetPcrNegativeControl(), nullptr);
    EXPECT_FALSE(run.samples_loaded);
    EXPECT_EQ(LoadedRuns(), 0);

    Exec("DELETE FROM TARGET WHERE std_tgt_rowid=2");
    // After the stray row is deleted, the retry reads each sample and its four targets once, with
    // no duplicates from the failed attempt.
    run.LoadFromDb(nullptr);
    ASSERT_EQ(run.samples.size(), 2u);
    EXPECT_EQ(run.GetPcrNegativeControl(), run.samples[0].get());
    EXPECT_TRUE(run.samples_loaded);
    for (const PTSample& sample : run.samples) EXPECT_EQ(sample->targets.size(), 4u);
}

TEST_F(RunStorageTest, SaveAndLoadRefuseToStartInsideEachOther) {
    OpenWithInstruments();
    BuildRun(Instrument(cardo3_instr), 3, L"Stored")->SaveToDb(nullptr);
    Reopen();
    PTRun stored = StoredRun(L"Stored");
    PTRun fresh = BuildRun(Instrument(cardo3_instr), 3, L"Fresh");
    const TRunState fresh_state = StateOf(*fresh);
    const std::string refused =
        "Cannot save or load run data while other run data are being saved or loaded";

    // A window event handled during a progress call of the load tries to save.
    std::vector<std::string> errors;
    THookProgress load_progress;
    // The hook runs on each SetPosition of the load and tries to save another run; every attempt
    // must be refused with the same logic_error text.
    load_progress.on_position = [&] {
        try {
            fresh->SaveToDb(nullptr);
        } catch (const std::logic_error& e) {
            errors.push_back(e.what());
        }
    };
    stored->LoadSampleData(&load_progress);
    ASSERT_FALSE(errors.empty());
    for (const std::string& error : errors) EXPECT_EQ(error, refused);
    // The load itself still finishes, and the refused run stays unsaved.
    EXPECT_TRUE(stored->samples_loaded);
    for (const PTSample& sample : stored->samples) EXPECT_EQ(sample->targets.size(), 4u);
    EXPECT_EQ(fresh->id, InvalidRowId);

    // And a load during the save.
    InitConfiguration(L"/MaxLoadedRuns:1");
    // With a limit of 1 and the counter at 1, the unload releases Stored, so there is something to
    // load during the save.
    LoadedRuns() = 1;
    stored->UnloadSampleData();
    ASSERT_FALSE(stored->samples_loaded);
    errors.clear();
    THookProgress save_progress;
    // Each step of the save tries to load Stored; every try is refused and must leave
    // loading_sample_data cleared.
    save_progress.on_step = [&] {
        try {
            stored->LoadSampleData(nullptr);
        } catch (const std::logic_error& e) {
            errors.push_back(e.what());
        }
    };
    fresh->SaveToDb(&save_progress);
    ASSERT_FALSE(errors.empty());
    for (const std::string& error : errors) EXPECT_EQ(error, refused);
    EXPECT_FALSE(stored->samples_loaded);
    EXPECT_FALSE(stored->loading_sample_data);
    // Stored and Fresh: 2 runs, 6 samples, 24 targets and 960 curve rows.
    ExpectRows(2, 6, 24, 960);

    Reopen();
    PTRun reloaded = StoredRun(L"Fresh");
    reloaded->LoadSampleData();
    ExpectSameState(fresh_state, StateOf(*reloaded));
}

TEST_F(RunStorageTest, StoredSampleAndTargetWrites) {
    OpenWithInstruments();
    PTRun run = BuildRun(Instrument(cardo3_instr), 3, L"Run");
    run->SaveToDb(nullptr);
    TSample& sample = *run->samples[0];

    // A stored sample updates its row and stages nothing.
    sample.name = L"Neu \u00fc";
    sample.flags = 0x05;
    sample.dilution = 7.5;
    sample.plate_sample_no = 9;
    // A stored sample writes name, flags, dilution and plate number straight to its row, without
    // adding rows or using the MEM caches.
    sample.Save();
    ExpectCacheEmpty();
    ExpectRows(1, 3, 12, 480);
    EXPECT_EQ(Query("SELECT flags FROM SAMPLE WHERE id=" + std::to_string(sample.id)), 5);
    EXPECT_EQ(Query("SELECT plate_sample_no FROM SAMPLE WHERE id=" + std::to_string(sample.id)), 9);
    // The name is matched by its UTF-8 bytes in the SQL literal, so the wide name is stored as
    // UTF-8.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM SAMPLE WHERE dilution=7.5 AND name='Neu \xc3\xbc'"), 1);

    // Targets write Ct, flags and proportion back; every target logs its proportion.
    for (const PTTarget& target : sample.targets) {
        target->ct = 33.5;
        // 0x15 is 21, the value the query below looks for.
        target->flags = TTargetFlags(0x15);
        target->proportion = 12.5;
    }
    ClearLogForTest();
    sample.SaveTargets();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM TARGET WHERE ct=33.5 AND flags=21 AND proportion=12.5 "
                    "AND sample_rowid=" + std::to_string(sample.id)),
              4);
    // Only this sample's four targets carry the new Ct; the other samples' rows are unchanged.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM TARGET WHERE ct=33.5"), 4);
    // Each target logs one line, "\tTarget: <name> proportion=<value>\n", starting with the
    // sample's first target.
    const std::wstring first_line = L"\tTarget: " + sample.targets[0]->GetStdTarget().name +
                                    L" proportion=12.5\n";
    EXPECT_EQ(LogText().substr(0, first_line.size()), first_line);

    // A sample that is not stored changes no row but still logs.
    PTRun unsaved = BuildRun(Instrument(cardo3_instr), 1, L"Unsaved", false);
    for (const PTTarget& target : unsaved->samples[0]->targets) target->ct = 44.0;
    ClearLogForTest();
    unsaved->samples[0]->SaveTargets();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM TARGET WHERE ct=44.0"), 0);
    std::size_t lines = 0;
    for (wchar_t c : LogText()) lines += c == L'\n';
    // Nothing is written, but all four targets still log a line each.
    EXPECT_EQ(lines, 4u);

    // A new sample whose save fails in its own transaction is new again.
    auto empty = std::make_shared<TSample>(InvalidRowId, L"Empty", 5, 0u, 1.0, run.get());
    EXPECT_THROW(empty->Save(), std::exception);
    // The failed save puts the id back to InvalidRowId and leaves no rows, no staged cache entries
    // and no open transaction.
    EXPECT_EQ(empty->id, InvalidRowId);
    ExpectRows(1, 3, 12, 480);
    ExpectCacheEmpty();
    EXPECT_FALSE(Db()->in_transaction);
}

TEST_F(RunStorageTest, UnloadTargetsOnlyWhenLoaded) {
    OpenWithInstruments();
    PTRun run = BuildRun(Instrument(cardo3_instr), 3, L"Run");
    TSample& sample = *run->samples[0];
    // The look-up fills target_index, so the unload below has both containers to clear.
    sample.GetTarget(&sample.targets[0]->GetStdTarget());
    ASSERT_FALSE(sample.target_index.empty());
    // Not stored: released although the targets are there.
    sample.UnloadTargets();
    EXPECT_TRUE(sample.targets.empty());
    EXPECT_TRUE(sample.target_index.empty());
    EXPECT_THROW(sample.GetTarget(Db()->GetStdTargetByRowid(8).get()), std::logic_error);
    // Only the target data go; the sample's plate number and name stay.
    EXPECT_EQ(sample.plate_sample_no, 1);
    EXPECT_EQ(sample.name, L"Pr\u00f6be 1");
}
