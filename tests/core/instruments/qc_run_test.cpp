// Quality-control runs: saving, deleting and loading their QC_RUN and
// QC_DATA rows, and the test of their values against a reference.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/instruments/instrument_quality_run.h"
#include "core/support/qc_fixture.h"

namespace {

// Each test gets one stored instrument, `instr`, built on QcStdInstrument. The order in SetUp is
// base SetUp, then the insert, then LoadAll, so LoadAll runs after the instrument row exists.
class QcRunTest : public QcDataTest {
protected:
    void SetUp() override {
        QcDataTest::SetUp();
        instr = InsertInstrument(QcStdInstrument, "Mx");
        LoadAll();
    }

    // Builds an unsaved run. Its filename has a non-ASCII character and its warnings end in a
    // newline, so the save test can check that both survive storage. The final 1 is what the save
    // test reads back as is_reference. Each value is exact in binary (101.5, 202.25, 404.125), so
    // comparing after a database round trip can use plain equality.
    static PTInstrumentQualityRun NewRun(int instr, int date) {
        auto run = std::make_shared<TInstrumentQualityRun>(InvalidRowId, instr, date,
                                                           L"/data/qc \u00e4.txt",
                                                           L"Sample A1-A1 did not amplify correctly\n", 1);
        run->values = {101.5, 202.25, 303.0, 404.125};
        return run;
    }

    // A run with the row id of a stored run, as the history reads it.
    static PTInstrumentQualityRun StoredRun(int id, int instr) {
        // The date, filename, warnings and flag are left empty or zero. The tests that use this
        // run only read or delete it by id.
        return std::make_shared<TInstrumentQualityRun>(id, instr, 0, L"", L"", 0);
    }

    // Selects a run's QC_DATA rows by qc_rowid; for example, Where(7) yields " WHERE qc_rowid=7".
    std::string Where(int id) { return " WHERE qc_rowid=" + std::to_string(id); }

    int instr = 0;
};

}  // namespace

// The first Save inserts one QC_RUN row and one QC_DATA row per value, each with datapoint_id
// equal to the value's index. A second Save on a run that already has an id adds nothing, so the
// QC_RUN count stays 1.
TEST_F(QcRunTest, SaveStoresTheRunAndFourValuesOnce) {
    PTInstrumentQualityRun run = NewRun(instr, 1700000000);
    run->Save();
    ASSERT_NE(run->id, InvalidRowId);
    run->Save();  // a stored run is never written again
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN"), 1);
    const std::string row = " FROM QC_RUN WHERE id=" + std::to_string(run->id);
    EXPECT_EQ(Query("SELECT instr_rowid" + row), instr);
    EXPECT_EQ(Query("SELECT qc_date" + row), 1700000000);
    EXPECT_EQ(Query("SELECT is_reference" + row), 1);
    EXPECT_EQ(Query("SELECT qc_filename = '/data/qc \xc3\xa4.txt'" + row), 1);
    EXPECT_EQ(Query("SELECT qc_warnings = 'Sample A1-A1 did not amplify correctly' || char(10)" + row), 1);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA" + Where(run->id)), 4);
    EXPECT_EQ(Query("SELECT group_concat(datapoint_id) = '0,1,2,3' FROM "
                    "(SELECT datapoint_id FROM QC_DATA" + Where(run->id) + " ORDER BY datapoint_id)"),
              1);
    // Value 202.25 sits at index 1 of values, so finding it at datapoint_id 1 shows that the index
    // becomes the datapoint_id.
    EXPECT_EQ(Query("SELECT value = 202.25 FROM QC_DATA" + Where(run->id) + " AND datapoint_id=1"), 1);

    // A fresh object that carries only the saved id must read back exactly the four values that
    // were written.
    PTInstrumentQualityRun loaded = StoredRun(run->id, instr);
    loaded->LoadData();
    EXPECT_EQ(loaded->values, run->values);
}

// The trigger aborts only the fourth data row, after the run row and three data rows went in. Both
// tables end up empty and the id stays InvalidRowId, so run row and data rows roll back together.
// The run still counts as new, which is why the retry inserts it.
TEST_F(QcRunTest, RolledBackSaveLeavesTheRunNewSoThatARetryInserts) {
    TXDatabase::Instance()->GetSession()
        << "CREATE TRIGGER refuse BEFORE INSERT ON QC_DATA WHEN NEW.datapoint_id = 3 "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END";
    PTInstrumentQualityRun run = NewRun(instr, 5);
    EXPECT_ANY_THROW(run->Save());
    EXPECT_EQ(run->id, InvalidRowId);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN"), 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA"), 0);

    TXDatabase::Instance()->GetSession() << "DROP TRIGGER refuse";
    run->Save();
    EXPECT_NE(run->id, InvalidRowId);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN"), 1);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA" + Where(run->id)), 4);
}

TEST_F(QcRunTest, DeleteRemovesBothTablesTogether) {
    // The kept run checks that Delete removes only rows carrying the doomed run's id.
    const int kept = InsertQcRun(instr, 1, Same(1.0));
    const int doomed = InsertQcRun(instr, 2, Same(2.0));
    PTInstrumentQualityRun run = StoredRun(doomed, instr);
    run->values = Same(2.0);

    // The run row refuses to go: its data rows, deleted first, come back.
    TXDatabase::Instance()->GetSession()
        << "CREATE TRIGGER refuse BEFORE DELETE ON QC_RUN BEGIN SELECT RAISE(ABORT, 'refused'); END";
    // The throw leaves all four data rows in place, so data and run rows are deleted or kept
    // together.
    EXPECT_ANY_THROW(run->Delete());
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA" + Where(doomed)), 4);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN WHERE id=" + std::to_string(doomed)), 1);

    TXDatabase::Instance()->GetSession() << "DROP TRIGGER refuse";
    run->Delete();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA" + Where(doomed)), 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN WHERE id=" + std::to_string(doomed)), 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA" + Where(kept)), 4);
    EXPECT_EQ(run->id, doomed);  // the object keeps what it was
    EXPECT_EQ(run->values, Same(2.0));
}

// Rows whose datapoint_id is outside 0..3 (here 4 and -1) are logged and skipped instead of
// failing the load. A value stored as the text '12.5' loads as 12.5.
TEST_F(QcRunTest, LoadDataReadsOnceAndSkipsRowsOutsideTheFourQuadrants) {
    const int qc = InsertQcRun(instr, 1, {10.0, 20.0, 30.0, 40.0});
    Exec("UPDATE QC_DATA SET value='12.5' WHERE datapoint_id=1");  // text read as a number
    Exec("INSERT INTO QC_DATA (qc_rowid, datapoint_id, value) VALUES (" + std::to_string(qc) + ", 4, 99.0)");
    Exec("INSERT INTO QC_DATA (qc_rowid, datapoint_id, value) VALUES (" + std::to_string(qc) + ", -1, 98.0)");
    PTInstrumentQualityRun run = StoredRun(qc, instr);
    run->LoadData();
    EXPECT_TRUE(run->data_loaded);
    const std::array<double, 4> expected = {10.0, 12.5, 30.0, 40.0};
    EXPECT_EQ(run->values, expected);
    const std::wstring id = std::to_wstring(qc);
    EXPECT_NE(Log().find(L"Ignoring QC_DATA row of quality-control run " + id + L" with datapoint_id 4\n"),
              std::wstring::npos);
    EXPECT_NE(Log().find(L"Ignoring QC_DATA row of quality-control run " + id + L" with datapoint_id -1\n"),
              std::wstring::npos);

    // Read once: later changes of the rows are not seen.
    Exec("UPDATE QC_DATA SET value=0");
    // data_loaded is already set, so this call keeps the earlier values rather than reading the
    // zeroed rows.
    run->LoadData();
    EXPECT_EQ(run->values, expected);
}

// Each case spoils one row of a fresh run. rfind(prefix, 0) == 0 checks that the error starts with
// the table, the column and the words "row with qc_rowid" followed by that run's id. After a
// failure data_loaded stays false and every value stays 0.0, so nothing partly loaded is kept.
TEST_F(QcRunTest, BadStoredValuesFailNamingTheRowAndLeaveTheRunUnloaded) {
    struct Case {
        const char* update;
        const char* message;
    };
    const Case cases[] = {
        {"UPDATE QC_DATA SET datapoint_id=NULL WHERE datapoint_id=2",
         "Null value not allowed for this type in table QC_DATA, column datapoint_id, row with qc_rowid "},
        {"UPDATE QC_DATA SET value='lots' WHERE datapoint_id=2",
         "Invalid value in table QC_DATA, column value, row with qc_rowid "},
        {"UPDATE QC_DATA SET value=NULL WHERE datapoint_id=2",
         "Null value not allowed for this type in table QC_DATA, column value, row with qc_rowid "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        const int qc = InsertQcRun(instr, 1, Same(7.0));
        // Runs from earlier cases stay in the table, so the AND clause limits the update to this
        // case's run.
        Exec(std::string(c.update) + " AND qc_rowid=" + std::to_string(qc));
        PTInstrumentQualityRun run = StoredRun(qc, instr);
        const std::string error = ErrorOf([&] { run->LoadData(); });
        EXPECT_EQ(error.rfind(c.message + std::to_string(qc), 0), 0u) << error;
        EXPECT_FALSE(run->data_loaded);
        EXPECT_EQ(run->values, Same(0.0));
    }
}

// The bounds 0.6 and 1.5 admit values from 60% to 150% of their reference value, both ends
// included. Against 100, the values 60.0 and 150.0 pass, while 59.9 and 150.1 fail. A reference of
// 3, 5 or 0 entries fails even when every value matches.
TEST_F(QcRunTest, WithinReferenceIncludesBothBounds) {
    struct Case {
        std::vector<double> reference;
        std::array<double, 4> values;
        bool within;
    };
    const std::vector<double> hundred(4, 100.0);
    const Case cases[] = {
        {hundred, {60.0, 150.0, 100.0, 100.0}, true},
        {hundred, {59.9, 100.0, 100.0, 100.0}, false},
        {hundred, {100.0, 100.0, 100.0, 150.1}, false},
        {std::vector<double>(3, 100.0), Same(100.0), false},
        {std::vector<double>(5, 100.0), Same(100.0), false},
        {{}, Same(100.0), false},
        // A zero reference admits exactly zero, and never divides.
        {std::vector<double>(4, 0.0), Same(0.0), true},
        {std::vector<double>(4, 0.0), {0.0, 0.0, 0.0, 0.001}, false},
    };
    for (const Case& c : cases) {
        TInstrumentQualityRun run(InvalidRowId, instr, 0, L"", L"", 0);
        run.values = c.values;
        EXPECT_EQ(run.IsWithinReference(c.reference, 0.6, 1.5), c.within)
            << c.reference.size() << " reference values, first value " << c.values[0];
    }
}

// Returns the value as a percent of the reference: 150 against 100 gives 150. A zero or NaN
// reference gives 0 instead of infinity or NaN.
TEST(QcRatioTest, PercentOfAZeroReferenceIsZeroNotInfinite) {
    EXPECT_DOUBLE_EQ(IqPercentOfReference(150.0, 100.0), 150.0);
    EXPECT_DOUBLE_EQ(IqPercentOfReference(0.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(IqPercentOfReference(5.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(IqPercentOfReference(5.0, std::numeric_limits<double>::quiet_NaN()), 0.0);
}
