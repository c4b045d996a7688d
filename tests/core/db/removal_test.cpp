// Removing runs, instruments and report templates, each in one transaction.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/instruments/instrument.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/support/stored_data_fixture.h"

namespace {

// SetUp gives each of two instruments one calibration per Cardo3 target and two QC runs of four
// QC_DATA rows each. It adds runs "Doomed" (3 samples) and "Kept" (2 samples), both on the QC
// instrument, plus two report templates, and then loads everything into the program.
class RemovalTest : public StoredDataTest {
protected:
    void SetUp() override {
        StoredDataTest::SetUp();
        // The two standard instruments differ in what removal does with QC rows: removing the QC
        // one deletes its QC runs and data, removing the plain one leaves them.
        qc_instr = InsertInstrument(QcStdInstrument, "QC instrument");
        plain_instr = InsertInstrument(PlainStdInstrument, "Plain instrument");
        for (int instr : {qc_instr, plain_instr}) {
            for (int tgt : Cardo3Targets) InsertCalibration(instr, tgt, 1.0);
            for (int n = 0; n < 2; ++n) {
                Exec("INSERT INTO QC_RUN (instr_rowid, qc_date, qc_filename, qc_warnings) VALUES (" +
                     std::to_string(instr) + ", " + std::to_string(1000 + n) + ", 'f.txt', '')");
                // MAX(id) is the QC_RUN row that was just inserted, so its four data points attach
                // to it.
                const std::string qc = std::to_string(Query("SELECT MAX(id) FROM QC_RUN"));
                for (int q = 0; q < 4; ++q)
                    Exec("INSERT INTO QC_DATA (qc_rowid, datapoint_id, value) VALUES (" + qc + ", " +
                         std::to_string(q) + ", 1.5)");
            }
        }
        doomed = InsertRun(qc_instr, "Doomed", 1, -1, 0);
        for (int n = 1; n <= 3; ++n) InsertTargets(InsertSample(doomed, "D", n, 0), Cardo3Targets);
        kept = InsertRun(qc_instr, "Kept", 1, -1, 0);
        for (int n = 1; n <= 2; ++n) InsertTargets(InsertSample(kept, "K", n, 0), Cardo3Targets);
        Exec("INSERT INTO REPORT (name, type, flags) VALUES ('One', 0, 0)");
        Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Two', 1, 0)");
        LoadAll();
    }

    // Counts the rows that belong to a run. RUN rows are matched by id and SAMPLE rows by
    // run_rowid; any other table, such as TARGET or TARGET_DATA, is matched through the run's
    // sample ids.
    long long RowsOfRun(const std::string& table, int run) {
        const std::string samples = "(SELECT id FROM SAMPLE WHERE run_rowid=" + std::to_string(run) + ")";
        if (table == "RUN") return Query("SELECT COUNT(*) FROM RUN WHERE id=" + std::to_string(run));
        if (table == "SAMPLE")
            return Query("SELECT COUNT(*) FROM SAMPLE WHERE run_rowid=" + std::to_string(run));
        return Query("SELECT COUNT(*) FROM " + table + " WHERE sample_rowid IN " + samples);
    }
    // QC_DATA is reached through the instrument's QC runs. The other tables are matched on
    // instr_rowid, except INSTRUMENT, which is matched on id.
    long long RowsOfInstrument(const std::string& table, int instr) {
        if (table == "INSTRUMENT") return Query("SELECT COUNT(*) FROM INSTRUMENT WHERE id=" + std::to_string(instr));
        if (table == "QC_DATA")
            return Query("SELECT COUNT(*) FROM QC_DATA WHERE qc_rowid IN (SELECT id FROM QC_RUN WHERE instr_rowid=" +
                         std::to_string(instr) + ")");
        return Query("SELECT COUNT(*) FROM " + table + " WHERE instr_rowid=" + std::to_string(instr));
    }
    TInstrument* Instrument(int id) { return TXDatabase::Instance()->GetInstrumentByRowid(id).get(); }
    TRun* RunNamed(const std::wstring& name) { return TXDatabase::Instance()->GetRunByName(name).get(); }

    // Row ids set by SetUp, used to count rows after each removal.
    int qc_instr = 0, plain_instr = 0, doomed = 0, kept = 0;
};

}  // namespace

TEST_F(RemovalTest, RemovingARunDeletesItsRowsOfAllFourTables) {
    TRecordingProgress progress;
    TRun* run = RunNamed(L"Doomed");
    TXDatabase::Instance()->RemoveRun(run, &progress);

    for (const char* table : {"RUN", "SAMPLE", "TARGET", "TARGET_DATA"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(RowsOfRun(table, doomed), 0);
    }
    EXPECT_EQ(RowsOfRun("RUN", kept), 1);
    EXPECT_EQ(RowsOfRun("SAMPLE", kept), 2);
    // Kept has 2 samples of 4 targets each, so 8 TARGET rows. At 40 points per target, that gives
    // 320 TARGET_DATA rows.
    EXPECT_EQ(RowsOfRun("TARGET", kept), 8);
    EXPECT_EQ(RowsOfRun("TARGET_DATA", kept), 320);
    ASSERT_EQ(TXDatabase::Instance()->runs.size(), 1u);
    EXPECT_EQ(TXDatabase::Instance()->runs[0]->name, L"Kept");
    // Two steps: the deletion moves the bar in quarters up to 100, then the finishing step comes
    // before the task ends.
    const std::vector<std::string> expected = {
        "StartTask Removing run", "SetStep Deleting data.. 1/2", "SetPosition 25", "SetPosition 50",
        "SetPosition 75",         "SetPosition 100",            "SetStep Finalizing 2/2",
        "EndTask Removing run"};
    EXPECT_EQ(progress.events, expected);
}

TEST_F(RemovalTest, FailingRunDeletionRollsBackEveryTable) {
    // Without TARGET_DATA, the removal of the run fails.
    TXDatabase::Instance()->GetSession() << "DROP TABLE TARGET_DATA";
    TRun* run = RunNamed(L"Doomed");
    EXPECT_ANY_THROW(TXDatabase::Instance()->RemoveRun(run, nullptr));
    // 12 rows is 3 samples times 4 targets.
    EXPECT_EQ(RowsOfRun("TARGET", doomed), 12);  // deleted first, rolled back
    EXPECT_EQ(RowsOfRun("SAMPLE", doomed), 3);
    EXPECT_EQ(RowsOfRun("RUN", doomed), 1);
    // The in-memory list is left alone as well: both runs stay.
    EXPECT_EQ(TXDatabase::Instance()->runs.size(), 2u);
}

TEST_F(RemovalTest, InstrumentWithRunsIsRefused) {
    try {
        TXDatabase::Instance()->RemoveInstrument(Instrument(qc_instr));
        FAIL() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Cannot remove instrument: Remove runs first");
    }
    EXPECT_EQ(RowsOfInstrument("INSTRUMENT", qc_instr), 1);
    EXPECT_EQ(RowsOfInstrument("CALIBRATION", qc_instr), 4);
    EXPECT_EQ(TXDatabase::Instance()->instruments.size(), 2u);
}

// Both runs must go first, since an instrument with runs is refused. The plain instrument keeps
// its 2 QC runs and 2×4=8 data points.
TEST_F(RemovalTest, QualityControlInstrumentTakesItsMeasurementsAlong) {
    TXDatabase* db = TXDatabase::Instance();
    db->RemoveRun(RunNamed(L"Doomed"), nullptr);
    db->RemoveRun(RunNamed(L"Kept"), nullptr);
    db->RemoveInstrument(Instrument(qc_instr));
    for (const char* table : {"INSTRUMENT", "CALIBRATION", "QC_RUN", "QC_DATA"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(RowsOfInstrument(table, qc_instr), 0);
    }
    EXPECT_EQ(RowsOfInstrument("QC_RUN", plain_instr), 2);
    EXPECT_EQ(RowsOfInstrument("QC_DATA", plain_instr), 8);
    ASSERT_EQ(db->instruments.size(), 1u);
    EXPECT_EQ(db->instruments[0]->id, plain_instr);
}

TEST_F(RemovalTest, InstrumentWithoutQualityControlLeavesQcRowsAlone) {
    TXDatabase::Instance()->RemoveInstrument(Instrument(plain_instr));
    EXPECT_EQ(RowsOfInstrument("INSTRUMENT", plain_instr), 0);
    EXPECT_EQ(RowsOfInstrument("CALIBRATION", plain_instr), 0);
    EXPECT_EQ(RowsOfInstrument("QC_RUN", plain_instr), 2);
    EXPECT_EQ(RowsOfInstrument("QC_DATA", plain_instr), 8);
    EXPECT_EQ(RowsOfInstrument("CALIBRATION", qc_instr), 4);
}

TEST_F(RemovalTest, FailingInstrumentDeletionRollsBack) {
    TXDatabase* db = TXDatabase::Instance();
    db->RemoveRun(RunNamed(L"Doomed"), nullptr);
    db->RemoveRun(RunNamed(L"Kept"), nullptr);
    // The last statement fails: nothing of the earlier ones may stay done.
    db->GetSession() << "CREATE TRIGGER refuse BEFORE DELETE ON INSTRUMENT BEGIN SELECT RAISE(ABORT, 'refused'); END";
    EXPECT_ANY_THROW(db->RemoveInstrument(Instrument(qc_instr)));
    EXPECT_EQ(RowsOfInstrument("INSTRUMENT", qc_instr), 1);
    EXPECT_EQ(RowsOfInstrument("CALIBRATION", qc_instr), 4);
    EXPECT_EQ(RowsOfInstrument("QC_RUN", qc_instr), 2);
    EXPECT_EQ(RowsOfInstrument("QC_DATA", qc_instr), 8);
    EXPECT_EQ(db->instruments.size(), 2u);
}

TEST_F(RemovalTest, RemovingAReportTemplate) {
    TXDatabase* db = TXDatabase::Instance();
    db->RemoveReport(db->GetReportByName(L"One").get());
    EXPECT_EQ(Query("SELECT COUNT(*) FROM REPORT WHERE name='One'"), 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM REPORT WHERE name='Two'"), 1);
    ASSERT_EQ(db->reports.size(), 1u);
    EXPECT_EQ(db->reports[0]->name, L"Two");

    // The same kind of trigger makes the report's deletion fail: both the row and the list entry
    // stay.
    db->GetSession() << "CREATE TRIGGER refuse BEFORE DELETE ON REPORT BEGIN SELECT RAISE(ABORT, 'refused'); END";
    EXPECT_ANY_THROW(db->RemoveReport(db->reports[0].get()));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM REPORT WHERE name='Two'"), 1);
    EXPECT_EQ(db->reports.size(), 1u);
}

// Each DeleteFromDb call runs inside the outer watcher's transaction instead of committing on its
// own.
TEST_F(RemovalTest, DeletesJoinAnOpenTransaction) {
    TXDatabase* db = TXDatabase::Instance();
    {
        PTTransactionWatcher outer = std::make_shared<TTransactionWatcher>();
        outer->Begin();
        RunNamed(L"Doomed")->DeleteFromDb(nullptr);
        db->reports[0]->DeleteFromDb();
        // The outer watcher goes without commit: both deletions roll back.
    }
    EXPECT_EQ(RowsOfRun("RUN", doomed), 1);
    // 480 is 12 targets of 40 points each.
    EXPECT_EQ(RowsOfRun("TARGET_DATA", doomed), 480);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM REPORT"), 2);
}
