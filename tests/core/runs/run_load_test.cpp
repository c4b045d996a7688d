// Stored runs, samples and target results loaded from a database file, and
// the in-memory behaviour of runs and samples that the load relies on.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/support/stored_data_fixture.h"
#include "core/platform/dates.h"

namespace {

class RunLoadTest : public StoredDataTest {
protected:
    // Two instruments on the Mx3005P / Cardo-3 standard instrument. Run A owns
    // its extraction negative control (sample a3), run B shares it, run C has
    // none. Every sample has the four Cardo-3 targets with 40 curve values.
    void FillStandardContent() {
        instr1 = InsertInstrument(QcStdInstrument, "Lab one", 1500000000, "calibrated");
        instr2 = InsertInstrument(QcStdInstrument, "Lab two");
        for (int tgt : Cardo3Targets) InsertCalibration(instr1, tgt, 100.0 + tgt);

        run_a = InsertRun(instr1, "Run A", 1600000000, 1500000000, 0x101);  // flags above 255
        a1 = InsertSample(run_a, "S1", 1, 0x41);                             // flags above 63
        a2 = InsertSample(run_a, "Neg", 2, 0x10);
        a3 = InsertSample(run_a, "Blank", 3, 0x20, "'2,5'");
        SetRunBlank(run_a, a3);

        run_b = InsertRun(instr2, "Run B", -1, -1, 0x05);
        b1 = InsertSample(run_b, "B1", 5, 0x10);
        b2 = InsertSample(run_b, "B2", 6, 0);
        SetRunBlank(run_b, a3);

        run_c = InsertRun(instr1, "Run C", 1700000000, -1, 0);
        c1 = InsertSample(run_c, "C1", 96, 0);

        for (int sample : {a1, a2, a3, b1, b2, c1}) InsertTargets(sample, Cardo3Targets, 35);
    }

    TRun& RunAt(std::size_t index) { return *TXDatabase::Instance()->runs.at(index); }

    int instr1 = 0, instr2 = 0;
    int run_a = 0, run_b = 0, run_c = 0;
    int a1 = 0, a2 = 0, a3 = 0, b1 = 0, b2 = 0, c1 = 0;
};

}  // namespace

TEST_F(RunLoadTest, LoadsRunsSamplesAndLinksWithoutTargetResults) {
    FillStandardContent();
    const std::time_t before = static_cast<std::time_t>(NowAsUnixTime());
    LoadAll();
    TXDatabase* db = TXDatabase::Instance();

    ASSERT_EQ(db->instruments.size(), 2u);
    EXPECT_EQ(db->instruments[0]->name, L"Lab one");
    EXPECT_EQ(db->instruments[1]->name, L"Lab two");

    ASSERT_EQ(db->runs.size(), 3u);
    TRun& a = RunAt(0);
    TRun& b = RunAt(1);
    TRun& c = RunAt(2);
    EXPECT_EQ(a.id, run_a);
    EXPECT_EQ(a.name, L"Run A");
    EXPECT_EQ(a.run_date, 1600000000);
    EXPECT_EQ(a.calibration, 1500000000);
    EXPECT_EQ(a.flags, 0x01u);
    EXPECT_EQ(a.instrument.get(), db->instruments[0].get());
    EXPECT_EQ(b.instrument.get(), db->instruments[1].get());
    EXPECT_GE(b.run_date, before);  // a stored -1 loads as now
    EXPECT_LE(b.run_date, NowAsUnixTime());
    EXPECT_EQ(b.calibration, -1);

    ASSERT_EQ(a.samples.size(), 3u);
    EXPECT_EQ(a.samples[0]->id, a1);
    EXPECT_EQ(a.samples[0]->name, L"S1");
    EXPECT_EQ(a.samples[0]->plate_sample_no, 1);
    EXPECT_EQ(a.samples[0]->flags, 0x01u);
    EXPECT_EQ(a.samples[0]->run, &a);
    EXPECT_EQ(a.samples[0]->positive_count, -1);
    EXPECT_DOUBLE_EQ(a.samples[1]->dilution, 1.0);

    // Extraction negative controls: A's own sample (flag kept, dilution back
    // to 1.0 although stored as "2,5"), shared by B; C has none.
    TSample* blank = a.samples[2].get();
    EXPECT_EQ(a.extraction_blank, blank);
    EXPECT_TRUE(a.OwnsExtractionBlank());
    EXPECT_EQ(blank->flags, static_cast<unsigned>(sfExtractionControl));
    EXPECT_DOUBLE_EQ(blank->dilution, 1.0);
    EXPECT_EQ(b.extraction_blank, blank);
    EXPECT_FALSE(b.OwnsExtractionBlank());
    EXPECT_EQ(c.extraction_blank, nullptr);

    // PCR negative controls are cached from the 0x10 flag while loading.
    EXPECT_EQ(a.GetPcrNegativeControl(), a.samples[1].get());
    EXPECT_EQ(b.GetPcrNegativeControl(), b.samples[0].get());
    EXPECT_EQ(c.GetPcrNegativeControl(), nullptr);

    // Results are not loaded.
    for (const PTRun& run : db->runs) {
        EXPECT_FALSE(run->samples_loaded);
        for (const PTSample& sample : run->samples) EXPECT_TRUE(sample->targets.empty());
    }
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 0);
    const PTStdTarget& iac = db->GetStdTargetByRowid(17);
    try {
        a.samples[0]->GetTarget(iac.get());
        FAIL() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Error: Targets are not loaded!");
    }

    // Calibration thresholds of the first instrument.
    EXPECT_DOUBLE_EQ(GetCalibrationThreshold(*db->instruments[0], *iac), 117.0);
    try {
        GetCalibrationThreshold(*db->instruments[1], *iac);
        FAIL() << "no error";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Error: Cannot find calibration target \"IAC\"!");
    }
}

TEST_F(RunLoadTest, SampleDataComeBackInStoredOrderAndLoadTheSharedBlankFirst) {
    FillStandardContent();
    LoadAll();
    TXDatabase* db = TXDatabase::Instance();
    TRun& a = RunAt(0);
    TRun& b = RunAt(1);

    TRecordingProgress progress;
    b.LoadSampleData(&progress);
    const std::vector<std::string> expected = {
        "StartTask Loading sample data", "SetStep Loading data 1/1",
        // the run that owns the extraction negative control, in full
        "StartTask Loading sample data", "SetStep Loading data 1/1", "SetPosition 0",
        "SetPosition 33", "SetPosition 66", "EndTask Loading sample data",
        // then this run
        "SetPosition 0", "SetPosition 50", "EndTask Loading sample data"};
    EXPECT_EQ(progress.events, expected);
    EXPECT_TRUE(a.samples_loaded);
    EXPECT_TRUE(b.samples_loaded);
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 2);
    EXPECT_FALSE(RunAt(2).samples_loaded);

    for (TRun* run : {&a, &b}) {
        for (const PTSample& sample : run->samples) {
            ASSERT_EQ(sample->targets.size(), Cardo3Targets.size());
            for (std::size_t i = 0; i < Cardo3Targets.size(); ++i) {
                const int tgt = Cardo3Targets[i];
                TTarget* target = sample->GetTarget(db->GetStdTargetByRowid(tgt).get());
                EXPECT_EQ(target->sample, sample.get());
                EXPECT_EQ(target->std_instrument_target->std_target->id, tgt);
                EXPECT_DOUBLE_EQ(target->ct, 20 + tgt + 0.5);
                EXPECT_DOUBLE_EQ(target->threshold, 0.125);
                EXPECT_DOUBLE_EQ(target->proportion, tgt);
                EXPECT_EQ(target->flags.to_ulong(), 35ul & 0x1Ful);
                ASSERT_EQ(target->values.size(), 40u);
                for (int cycle = 0; cycle < 40; ++cycle)
                    EXPECT_DOUBLE_EQ(target->values[cycle], CurveValue(sample->id, tgt, cycle));
            }
        }
    }
    try {
        a.samples[0]->GetTarget(db->GetStdTargetByRowid(2).get());
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Target not found!");
    }

    // The cache tables are empty again and a second load does nothing.
    EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM MEM.TARGET_CACHE"), 0);
    EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM MEM.TARGET_DATA_CACHE"), 0);
    EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM MEM.SAMPLE_ROWIDS_CACHE"), 0);
    progress.events.clear();
    a.LoadSampleData(&progress);
    EXPECT_TRUE(progress.events.empty());
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 2);
}

TEST_F(RunLoadTest, LoadStartupDataLoadsEveryRunsResults) {
    FillStandardContent();
    InitConfiguration(L"/LoadStartupData");
    TRecordingProgress progress;
    LoadAll(&progress);
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 3);
    for (const PTRun& run : TXDatabase::Instance()->runs) {
        EXPECT_TRUE(run->samples_loaded);
        for (const PTSample& sample : run->samples) {
            ASSERT_EQ(sample->targets.size(), 4u);
            EXPECT_EQ(sample->targets[3]->values.size(), 40u);
        }
    }
    // Links are still made after the results were loaded.
    EXPECT_EQ(RunAt(1).extraction_blank, RunAt(0).samples[2].get());

    // The run list reports one position per run; every run is read as a task.
    std::vector<std::string> positions;
    for (std::size_t i = 0; i + 1 < progress.events.size(); ++i) {
        if (progress.events[i] == "EndTask Loading run") positions.push_back(progress.events[i + 1]);
    }
    EXPECT_EQ(positions, (std::vector<std::string>{"SetPosition 0", "SetPosition 33", "SetPosition 66"}));
}

TEST_F(RunLoadTest, ProgressOfTheRunListWithoutStartupData) {
    FillStandardContent();
    TRecordingProgress progress;
    LoadConfiguration();
    LoadInstruments(nullptr);
    TRun::LoadAll(&progress);
    const std::vector<std::string> one_run = {"StartTask Loading run", "SetStep Loading samples 1/2",
                                              "EndTask Loading run"};
    std::vector<std::string> expected;
    for (int percent : {0, 33, 66}) {
        expected.insert(expected.end(), one_run.begin(), one_run.end());
        expected.push_back("SetPosition " + std::to_string(percent));
    }
    EXPECT_EQ(progress.events, expected);
}

TEST_F(RunLoadTest, TheBarMovesThroughTheRunRowsAndThenTheSamples) {
    // Enough runs for the pass over the run rows to report positions of its
    // own, before the samples' pass takes the bar on from there.
    const int instr = InsertInstrument(QcStdInstrument, "Lab one");
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
         "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) SELECT " +
         std::to_string(instr) + ", 'Run ' || i, -1, -1, 0 FROM n");
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
         "INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, flags) "
         "SELECT (i - 1) / 3 + 1, 'S' || i, (i - 1) % 3 + 1, 0 FROM n");
    TRecordingProgress progress;
    LoadConfiguration();
    LoadInstruments(nullptr);
    TRun::LoadAll(&progress);
    ASSERT_EQ(TXDatabase::Instance()->runs.size(), 1000u);

    // The positions before the first run's own task: rising, the run rows'
    // within the first tenth of the bar, then the samples' beyond it.
    std::vector<int> positions;
    for (const std::string& event : progress.events) {
        if (event == "StartTask Loading run") break;
        ASSERT_EQ(event.rfind("SetPosition ", 0), 0u) << event;
        positions.push_back(std::stoi(event.substr(12)));
    }
    ASSERT_GE(positions.size(), 10u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_LE(positions.front(), 10);
    EXPECT_GT(std::count_if(positions.begin(), positions.end(), [](int p) { return p < 10; }), 1);
    EXPECT_GT(std::count_if(positions.begin(), positions.end(), [](int p) { return p > 10; }), 1);
    EXPECT_GE(positions.back(), 90);
}

TEST_F(RunLoadTest, EmptyRunTableGivesEmptyListAndNoPositions) {
    TRecordingProgress progress;
    LoadConfiguration();
    TRun::LoadAll(&progress);
    EXPECT_TRUE(TXDatabase::Instance()->runs.empty());
    EXPECT_TRUE(progress.events.empty());
}

TEST_F(RunLoadTest, BlankNamingAMissingSampleGivesNoLinkAndNoError) {
    FillStandardContent();
    SetRunBlank(run_c, 424242);
    LoadAll();
    EXPECT_EQ(RunAt(2).extraction_blank, nullptr);
}

TEST_F(RunLoadTest, LoadFailuresNameTheRowAndLeaveTheListsAsTheyWere) {
    struct Case {
        const char* name;
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        // B uses a sample of C, which has no extraction negative control of its own.
        {"blank owned by a run without one",
         "UPDATE RUN SET xblank_sample_rowid=(SELECT MAX(id) FROM SAMPLE) WHERE name='Run B'",
         "Invalid value in table RUN, column xblank_sample_rowid, row id 2: 6 (Internal database "
         "error.Please re-create the database)"},
        {"instrument link", "UPDATE RUN SET instr_rowid=77 WHERE name='Run B'",
         "Invalid value in table RUN, column instr_rowid, row id 2: 77 (Instrument by rowid is not "
         "found)"},
        {"null run flags", "UPDATE RUN SET flags=NULL WHERE name='Run C'",
         "Null value not allowed for this type in table RUN, column flags, row id 3"},
        {"standard instrument link", "UPDATE INSTRUMENT SET std_instr_rowid=500 WHERE name='Lab two'",
         "Invalid value in table INSTRUMENT, column std_instr_rowid, row id 2: 500 (Standard "
         "instrument by rowid is not found)"},
        {"calibration target link", "UPDATE CALIBRATION SET std_tgt_rowid=500",
         "Invalid value in table CALIBRATION, column std_tgt_rowid, row id 1: 500 (Target by rowid "
         "is not found)"},
        {"report of the last step", "INSERT INTO REPORT (name, type, flags) VALUES ('R', NULL, 0)",
         "Null value not allowed for this type in table REPORT, column type, row id 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FillStandardContent();
        LoadAll();
        TXDatabase* db = TXDatabase::Instance();
        const std::vector<PTInstrument> instruments = db->instruments;
        const std::vector<PTRun> runs = db->runs;
        const std::vector<PTReport> reports = db->reports;
        Exec(c.sql);
        try {
            db->LoadDatabase(nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // The lists of the earlier load, which refer to each other, stay whole.
        EXPECT_EQ(db->instruments, instruments);
        EXPECT_EQ(db->runs, runs);
        EXPECT_EQ(db->reports, reports);
        EXPECT_EQ(db->GetInstrumentByRowid(instr2), instruments[1]);
        EXPECT_EQ(db->runs[1]->extraction_blank, db->runs[0]->samples[2].get());
    }
}

TEST_F(RunLoadTest, FailedResultLoadLeavesTheRunUnloadedAndCanBeRetried) {
    FillStandardContent();
    // A result row of the last sample of run A names a target that Cardo-3 does not map.
    Exec("INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, proportion, flags) VALUES (" +
         std::to_string(a3) + ", 2, 1.0, 1.0, 0.0, 0)");
    LoadAll();
    TRun& a = RunAt(0);
    try {
        a.LoadSampleData();
        FAIL() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Invalid value in table TARGET, column std_tgt_rowid, row with sample_rowid " +
                      std::to_string(a3) + ": 2 (Invalid target)");
    }
    EXPECT_FALSE(a.samples_loaded);
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 0);
    for (const PTSample& sample : a.samples) EXPECT_TRUE(sample->targets.empty());
    EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM MEM.TARGET_CACHE"), 0);

    Exec("DELETE FROM TARGET WHERE std_tgt_rowid=2");
    a.LoadSampleData();
    EXPECT_TRUE(a.samples_loaded);
    for (const PTSample& sample : a.samples) EXPECT_EQ(sample->targets.size(), 4u);
}

TEST_F(RunLoadTest, RunsSharingEachOthersBlankLoadOnceEach) {
    // Run 1 uses sample 3 of run 2 as its extraction negative control, run 2
    // uses sample 2 of run 1: each run's blank belongs to the other.
    const int instr = InsertInstrument(QcStdInstrument, "Lab one");
    const int r1 = InsertRun(instr, "Run 1", 1600000000, -1, 0);
    const int r1s1 = InsertSample(r1, "S1", 1, 0);
    const int r1s2 = InsertSample(r1, "S2", 2, 0);
    const int r2 = InsertRun(instr, "Run 2", 1600000000, -1, 0);
    const int r2s3 = InsertSample(r2, "S3", 3, 0);
    const int r2s4 = InsertSample(r2, "S4", 4, 0);
    for (int sample : {r1s1, r1s2, r2s3, r2s4}) InsertTargets(sample, Cardo3Targets, 3);
    SetRunBlank(r1, r2s3);
    SetRunBlank(r2, r1s2);

    for (std::size_t opened : {0u, 1u}) {
        for (bool startup_data : {false, true}) {
            SCOPED_TRACE("run " + std::to_string(opened + 1) +
                         (startup_data ? ", loaded at start-up" : ", loaded on demand"));
            TXDatabase::Release();
            InitConfiguration(startup_data ? L"/LoadStartupData" : L"");
            LoadAll();
            ASSERT_EQ(TXDatabase::Instance()->runs.size(), 2u);
            TRun& first = RunAt(0);
            TRun& second = RunAt(1);
            EXPECT_EQ(first.extraction_blank, second.samples[0].get());
            EXPECT_EQ(second.extraction_blank, first.samples[1].get());

            TRecordingProgress progress;
            RunAt(opened).LoadSampleData(&progress);
            EXPECT_TRUE(first.samples_loaded);
            EXPECT_TRUE(second.samples_loaded);
            EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 2);
            for (TRun* run : {&first, &second})
                for (const PTSample& sample : run->samples)
                    EXPECT_EQ(sample->targets.size(), Cardo3Targets.size());
            if (!startup_data) {
                // The other run loads in full inside this run's task, once.
                const std::vector<std::string> expected = {
                    "StartTask Loading sample data", "SetStep Loading data 1/1",
                    "StartTask Loading sample data", "SetStep Loading data 1/1", "SetPosition 0",
                    "SetPosition 50", "EndTask Loading sample data",
                    "SetPosition 0", "SetPosition 50", "EndTask Loading sample data"};
                EXPECT_EQ(progress.events, expected);
            }
            EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM MEM.TARGET_CACHE"), 0);
        }
    }
}

namespace {

// Runs `f` on a thread with a small stack (256 KiB) and waits for it;
// rethrows what `f` threw.
void RunOnSmallStack(const std::function<void()>& f) {
    struct Call {
        const std::function<void()>* f;
        std::exception_ptr error;
    } call{&f, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            Call* c = static_cast<Call*>(argument);
            try {
                (*c->f)();
            } catch (...) {
                c->error = std::current_exception();
            }
            return nullptr;
        },
        &call);
    pthread_attr_destroy(&attributes);
    if (started != 0) throw std::runtime_error("cannot start a thread");
    pthread_join(thread, nullptr);
    if (call.error) std::rethrow_exception(call.error);
}

}  // namespace

TEST_F(RunLoadTest, LongChainOfSharedBlanksLoadsWithoutDeepRecursion) {
    // Each run uses the only sample of the next run as its extraction
    // negative control; the last run owns its own. Loading the first run
    // loads the whole chain, the owners first, in a stack that a call per
    // run would overflow.
    LoadConfiguration();
    TXDatabase* db = TXDatabase::Instance();
    PTInstrument instrument =
        std::make_shared<TInstrument>(L"Bench", db->GetStdInstrumentByRowid(QcStdInstrument));
    const int chain_length = 5000;
    std::vector<PTRun> runs;
    for (int i = 0; i < chain_length; ++i) {
        runs.push_back(std::make_shared<TRun>(i + 1, L"R", 0, -1, 0, instrument));
        runs.back()->samples.push_back(
            std::make_shared<TSample>(i + 1, L"S", 1, 0, 1.0, runs.back().get()));
    }
    for (int i = 0; i + 1 < chain_length; ++i)
        runs[i]->extraction_blank = runs[i + 1]->samples[0].get();
    runs.back()->SetExtractionBlank(runs.back()->samples[0].get());

    TRecordingProgress progress;
    RunOnSmallStack([&] { runs[0]->LoadSampleData(&progress); });
    for (const PTRun& run : runs) {
        EXPECT_TRUE(run->samples_loaded);
        EXPECT_FALSE(run->loading_sample_data);
    }
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, chain_length);
    // Every run's task starts before that of the run it waits for, and ends
    // after it: first all tasks start, then the last run loads, then the one
    // before it, and so on.
    ASSERT_EQ(progress.events.size(), static_cast<std::size_t>(chain_length) * 4);
    for (int i = 0; i < chain_length; ++i) {
        EXPECT_EQ(progress.events[2 * i], "StartTask Loading sample data");
        EXPECT_EQ(progress.events[2 * chain_length + 2 * i], "SetPosition 0");
    }
    EXPECT_EQ(progress.events.back(), "EndTask Loading sample data");
}

// ----- runs and samples in memory -------------------------------------------

TEST_F(RunLoadTest, NewRunDefaultTargetsWellsTextAndControls) {
    LoadConfiguration();
    TXDatabase* db = TXDatabase::Instance();
    PTInstrument instrument = std::make_shared<TInstrument>(L"Bench", db->GetStdInstrumentByRowid(3));
    EXPECT_EQ(instrument->id, InvalidRowId);
    EXPECT_EQ(instrument->quality.instrument, instrument.get());
    EXPECT_EQ(instrument->quality.status, 0);
    EXPECT_EQ(instrument->quality.last_run_date, -1);
    EXPECT_FALSE(instrument->quality.loaded);
    EXPECT_FALSE(instrument->quality.evaluated);

    TRun run(InvalidRowId, L"", 0, -1, 0, instrument);
    EXPECT_EQ(run.run_date, 0);
    run.SetRunDate(-1);
    EXPECT_GT(run.run_date, 1600000000);

    for (int n : {1, 2, 24}) run.samples.push_back(std::make_shared<TSample>(InvalidRowId, L"", n, 0, 1.0, &run));
    TSample& first = *run.samples[0];
    first.SetDefaultTargets();
    ASSERT_EQ(first.targets.size(), 16u);
    for (std::size_t i = 0; i < first.targets.size(); ++i) {
        const TTarget& target = *first.targets[i];
        EXPECT_EQ(target.std_instrument_target, instrument->std_instrument->targets[i]);
        EXPECT_EQ(target.sample, &first);
        EXPECT_EQ(target.flags.to_ulong(), 0ul);
        EXPECT_DOUBLE_EQ(target.ct, -2.0);
        EXPECT_DOUBLE_EQ(target.proportion, 0.0);
        EXPECT_DOUBLE_EQ(target.threshold, -2.0);
        EXPECT_TRUE(target.values.empty());
    }
    EXPECT_THROW(first.SetDefaultTargets(), std::logic_error);

    EXPECT_EQ(first.GetWellsText(), L"A1-A4");
    EXPECT_EQ(run.samples[1]->GetWellsText(), L"B1-B4");
    EXPECT_EQ(run.samples[2]->GetWellsText(), L"H9-H12");

    // A failing call leaves the cache empty; a later one asks again.
    TSample outside(InvalidRowId, L"", 25, 0, 1.0, &run);
    EXPECT_THROW(outside.GetWellsText(), std::out_of_range);
    EXPECT_TRUE(outside.wells_text.empty());
    outside.plate_sample_no = 9;
    EXPECT_EQ(outside.GetWellsText(), L"A5-A8");
    outside.plate_sample_no = 10;
    EXPECT_EQ(outside.GetWellsText(), L"A5-A8");  // computed once

    // PCR negative control from the flag: only while the samples are loaded,
    // and the first flagged sample wins.
    run.samples[1]->flags = sfPcrNegativeControl;
    run.samples[2]->flags = sfPcrNegativeControl;
    EXPECT_EQ(run.GetPcrNegativeControl(), nullptr);
    run.samples_loaded = true;
    EXPECT_EQ(run.GetPcrNegativeControl(), run.samples[1].get());
    run.samples[1]->flags = 0;
    EXPECT_EQ(run.GetPcrNegativeControl(), run.samples[1].get());  // cached
}

TEST_F(RunLoadTest, CollectRunsOfAnInstrument) {
    FillStandardContent();
    LoadAll();
    TXDatabase* db = TXDatabase::Instance();
    std::vector<PTRun> runs = {db->runs[1]};
    EXPECT_EQ(db->instruments[0]->CollectRuns(&runs), 2);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].get(), db->runs[0].get());
    EXPECT_EQ(runs[1].get(), db->runs[2].get());
    EXPECT_EQ(db->instruments[1]->CollectRuns(), 1);
    TInstrument unused(L"Unused", db->GetStdInstrumentByRowid(QcStdInstrument));
    EXPECT_EQ(unused.CollectRuns(&runs), 0);
    EXPECT_TRUE(runs.empty());
}
