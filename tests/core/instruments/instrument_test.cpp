// The user's instruments: load, save, quality-control reference date.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/instruments/instrument.h"
#include "core/support/stored_data_fixture.h"

using InstrumentTest = StoredDataTest;

TEST_F(InstrumentTest, LoadsInstrumentsWithTheirCalibrations) {
    // The arguments are model, UTF-8 name, calibration date, calibration comments and reference
    // date, as the checks below read them back.
    const int first = InsertInstrument(QcStdInstrument, "K\xc3\xa4ytt\xc3\xb6 1", 1500000000, "Lot 7", 1400000000);
    const int second = InsertInstrument(PlainStdInstrument, "Second");
    InsertCalibration(first, 8, 1234.5);
    InsertCalibration(first, 17, 0.5);
    InsertCalibration(first, 17, 0.75);  // a later row for the same target wins
    InsertCalibration(second, 1, 3.0);
    LoadAll();
    TXDatabase* db = TXDatabase::Instance();

    // Instruments come back in row order.
    ASSERT_EQ(db->instruments.size(), 2u);
    const TInstrument& one = *db->instruments[0];
    EXPECT_EQ(one.id, first);
    EXPECT_EQ(one.name, L"K\u00e4ytt\u00f6 1");
    EXPECT_EQ(one.cal_date, 1500000000);
    EXPECT_EQ(one.cal_comments, L"Lot 7");
    EXPECT_EQ(one.qc_date_ref, 1400000000);
    // The model is the same object the database's lookup returns, not a copy.
    EXPECT_EQ(one.std_instrument.get(), db->GetStdInstrumentByRowid(QcStdInstrument).get());
    // The history's back pointer is set to this instrument's address.
    EXPECT_EQ(one.quality.instrument, &one);
    // Keyed by target, target 17 holds one entry, so the count is two.
    ASSERT_EQ(one.calibration.size(), 2u);
    EXPECT_DOUBLE_EQ(GetCalibrationThreshold(one, *db->GetStdTargetByRowid(8)), 1234.5);
    EXPECT_DOUBLE_EQ(GetCalibrationThreshold(one, *db->GetStdTargetByRowid(17)), 0.75);

    const TInstrument& two = *db->instruments[1];
    EXPECT_EQ(two.id, second);
    // Unset dates load as -1.
    EXPECT_EQ(two.cal_date, -1);
    EXPECT_EQ(two.qc_date_ref, -1);
    ASSERT_EQ(two.calibration.size(), 1u);
    // The calibration map is keyed by the target object's address.
    EXPECT_DOUBLE_EQ(two.calibration.at(db->GetStdTargetByRowid(1).get()), 3.0);

    // Loading again replaces the list.
    TXDatabase::Instance()->LoadDatabase(nullptr);
    EXPECT_EQ(db->instruments.size(), 2u);
}

TEST_F(InstrumentTest, SaveInsertsOnceThenUpdatesTheSameRow) {
    LoadAll();
    TXDatabase* db = TXDatabase::Instance();
    TInstrument instrument(L"N\u00e9w", db->GetStdInstrumentByRowid(QcStdInstrument));
    instrument.cal_comments = L"first";
    // The first Save inserts the row and assigns the id; a new instrument stores -1 for both
    // dates.
    instrument.Save();
    ASSERT_NE(instrument.id, InvalidRowId);
    const std::string where = " FROM INSTRUMENT WHERE id=" + std::to_string(instrument.id);
    EXPECT_EQ(Query("SELECT std_instr_rowid" + where), QcStdInstrument);
    EXPECT_EQ(Query("SELECT qc_date_ref" + where), -1);
    EXPECT_EQ(Query("SELECT cal_date" + where), -1);
    EXPECT_EQ(Query("SELECT name = 'N\xc3\xa9w'" + where), 1);

    const int id = instrument.id;
    instrument.name = L"Renamed";
    instrument.cal_date = 42;
    instrument.std_instrument = db->GetStdInstrumentByRowid(PlainStdInstrument);
    // The second Save updates the same row: the id is unchanged and only one row exists.
    instrument.Save();
    EXPECT_EQ(instrument.id, id);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM INSTRUMENT"), 1);
    EXPECT_EQ(Query("SELECT cal_date" + where), 42);
    EXPECT_EQ(Query("SELECT name = 'Renamed'" + where), 1);
    // Switching to the plain model in memory does not change the stored model.
    EXPECT_EQ(Query("SELECT std_instr_rowid" + where), QcStdInstrument);  // never changes
}

TEST_F(InstrumentTest, FailedInsertKeepsNoRowId) {
    LoadAll();
    TInstrument instrument(L"Lost", TXDatabase::Instance()->GetStdInstrumentByRowid(QcStdInstrument));
    TXDatabase::Instance()->GetSession() << "DROP TABLE INSTRUMENT";
    // With the table dropped the insert throws, and no row id is kept.
    EXPECT_ANY_THROW(instrument.Save());
    EXPECT_EQ(instrument.id, InvalidRowId);
}

TEST_F(InstrumentTest, QcReferenceDateIsSavedOnlyWhenItChanges) {
    const int id = InsertInstrument(QcStdInstrument, "Lab", -1, "", 100);
    LoadAll();
    TInstrument& instrument = *TXDatabase::Instance()->instruments.at(0);
    EXPECT_EQ(instrument.qc_date_ref, 100);

    // Same value: nothing written (a row changed behind its back stays so).
    Exec("UPDATE INSTRUMENT SET name='Changed elsewhere'");
    // Marked graded to see whether SetQcDateRef clears the grade.
    instrument.quality.evaluated = true;
    // An unchanged date returns false, writes nothing and keeps the grade.
    EXPECT_FALSE(instrument.SetQcDateRef(100));
    EXPECT_TRUE(instrument.quality.evaluated);
    EXPECT_EQ(Query("SELECT name='Changed elsewhere' FROM INSTRUMENT"), 1);

    // A new date returns true, clears the grade and writes the row.
    EXPECT_TRUE(instrument.SetQcDateRef(200));
    EXPECT_FALSE(instrument.quality.evaluated);
    EXPECT_EQ(Query("SELECT qc_date_ref FROM INSTRUMENT WHERE id=" + std::to_string(id)), 200);
    // The in-memory name 'Lab' overwrote the outside change, so the whole row was written, not
    // just the date.
    EXPECT_EQ(Query("SELECT name='Lab' FROM INSTRUMENT"), 1);
}

TEST_F(InstrumentTest, NullColumnStopsTheLoadLeavingTheListAsItWas) {
    InsertInstrument(QcStdInstrument, "Good");
    InsertInstrument(QcStdInstrument, "Bad");
    // Row 1 is "Good".
    InsertCalibration(1, 8, 1.0);
    Exec("UPDATE INSTRUMENT SET cal_date=NULL WHERE name='Bad'");
    LoadConfiguration();
    try {
        // LoadInstruments runs on its own after LoadConfiguration, so only its failure is under
        // test.
        LoadInstruments(nullptr);
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(),
                     "Null value not allowed for this type in table INSTRUMENT, column cal_date, row id 2");
    }
    // The failed load keeps no instrument at all, not even "Good".
    EXPECT_TRUE(TXDatabase::Instance()->instruments.empty());
}
