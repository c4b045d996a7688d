// Storing an instrument's calibration: the CALIBRATION rows, the refusals,
// and a failed write that leaves the instrument as it was.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <stdexcept>
#include <string>

#include "core/instruments/instrument.h"
#include "core/support/stored_data_fixture.h"
#include "core/platform/dates.h"

namespace {

class InstrumentCalibrationTest : public StoredDataTest {
protected:
    void SetUp() override
    {
        StoredDataTest::SetUp();
        id = InsertInstrument(QcStdInstrument, "Lab", 1500000000, "Old lot");
        InsertCalibration(id, 8, 1.5);
        InsertCalibration(id, 17, 2.5);
    }

    // The instrument as loaded from the file (loaded again on later calls).
    TInstrument& Loaded()
    {
        if (TXDatabase::Instance()->std_instruments.empty()) LoadAll();
        else TXDatabase::Instance()->LoadDatabase(nullptr);
        return *TXDatabase::Instance()->instruments.at(0);
    }
    const TStdTarget* Target(int std_tgt) { return TXDatabase::Instance()->GetStdTargetByRowid(std_tgt).get(); }
    // The stored threshold of a target, as text, or "none".
    std::string StoredThreshold(int std_tgt)
    {
        std::string text = "none";
        soci::indicator indicator = soci::i_null;
        TXDatabase::Instance()->GetSession()
            << "SELECT CAST(threshold AS TEXT) FROM CALIBRATION WHERE instr_rowid=" + std::to_string(id) +
                   " AND std_tgt_rowid=" + std::to_string(std_tgt),
            soci::into(text, indicator);
        return TXDatabase::Instance()->GetSession().got_data() ? text : "none";
    }

    void ExpectOldCalibration(const TInstrument& instrument)
    {
        EXPECT_EQ(instrument.cal_date, 1500000000);
        EXPECT_EQ(instrument.cal_comments, L"Old lot");
        ASSERT_EQ(instrument.calibration.size(), 2u);
        EXPECT_EQ(instrument.calibration.at(Target(8)), 1.5);
        EXPECT_EQ(instrument.calibration.at(Target(17)), 2.5);
    }

    int id = 0;
};

TEST_F(InstrumentCalibrationTest, NewCalibrationReplacesEveryRow)
{
    TInstrument& instrument = Loaded();
    TStdTargetValueMap thresholds = {{Target(17), 1234.5678}, {Target(18), 1234567.0}, {Target(1), 0.000125}};
    instrument.SetCalibration(thresholds, L"New lot \u00e4", 1700000000);

    EXPECT_EQ(instrument.calibration, thresholds);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM CALIBRATION"), 3);
    EXPECT_EQ(StoredThreshold(8), "none");  // only in the old calibration
    EXPECT_EQ(StoredThreshold(17), "1234.57");
    EXPECT_EQ(StoredThreshold(18), "1234570.0");
    EXPECT_EQ(Query("SELECT cal_date FROM INSTRUMENT"), 1700000000);
    EXPECT_EQ(Query("SELECT cal_comments = 'New lot \xc3\xa4' FROM INSTRUMENT"), 1);

    TInstrument& reloaded = Loaded();
    EXPECT_EQ(reloaded.calibration.at(Target(17)), 1234.57);
    EXPECT_EQ(reloaded.calibration.at(Target(18)), 1234570.0);
    EXPECT_EQ(reloaded.calibration.at(Target(1)), 0.000125);
    EXPECT_EQ(reloaded.cal_comments, L"New lot \u00e4");
}

TEST_F(InstrumentCalibrationTest, ThresholdsStayClassicInADecimalCommaLocale)
{
    TInstrument& instrument = Loaded();
    std::locale decimal_comma;
    try {
        decimal_comma = std::locale("de_DE.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "the de_DE.UTF-8 test locale is not available";
    }
    const std::locale previous = std::locale::global(decimal_comma);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    try {
        instrument.SetCalibration({{Target(17), 1234.5678}, {Target(18), 0.5}}, L"", 1700000000);
    } catch (...) {
        std::locale::global(previous);
        std::setlocale(LC_ALL, "C");
        throw;
    }
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(StoredThreshold(17), "1234.57");
    EXPECT_EQ(StoredThreshold(18), "0.5");
}

TEST_F(InstrumentCalibrationTest, DateMinusOneIsNow)
{
    TInstrument& instrument = Loaded();
    const long long before = NowAsUnixTime();
    instrument.SetCalibration({{Target(17), 3.0}}, L"", -1);
    const long long after = NowAsUnixTime();
    EXPECT_GE(instrument.cal_date, before);
    EXPECT_LE(instrument.cal_date, after);
    EXPECT_EQ(Query("SELECT cal_date FROM INSTRUMENT"), instrument.cal_date);
}

TEST_F(InstrumentCalibrationTest, RefusedCalibrationChangesNothing)
{
    TInstrument& instrument = Loaded();
    try {
        instrument.SetCalibration(TStdTargetValueMap(), L"Empty", 1700000000);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Cannot save empty calibration!");
    }
    ExpectOldCalibration(instrument);

    TInstrument unsaved(L"Unsaved", instrument.std_instrument);
    try {
        unsaved.SetCalibration({{Target(17), 3.0}}, L"New", 1700000000);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Cannot save calibration: instrument not in database!");
    }
    EXPECT_TRUE(unsaved.calibration.empty());
    EXPECT_EQ(unsaved.cal_date, -1);
    EXPECT_EQ(unsaved.cal_comments, L"");
    EXPECT_EQ(unsaved.id, InvalidRowId);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM CALIBRATION"), 2);
}

TEST_F(InstrumentCalibrationTest, FailedWriteKeepsTheOldCalibration)
{
    TInstrument& instrument = Loaded();
    // The instrument row cannot be updated: the write fails after the new
    // rows went in, and all of it is rolled back.
    TXDatabase::Instance()->GetSession()
        << "CREATE TRIGGER refuse BEFORE UPDATE ON INSTRUMENT BEGIN SELECT RAISE(ABORT, 'refused'); END";
    EXPECT_THROW(instrument.SetCalibration({{Target(18), 3.0}}, L"New lot", 1700000000), std::exception);
    ExpectOldCalibration(instrument);
    EXPECT_EQ(StoredThreshold(8), "1.5");
    EXPECT_EQ(StoredThreshold(18), "none");

    // A retry once the fault is gone stores the new calibration.
    TXDatabase::Instance()->GetSession() << "DROP TRIGGER refuse";
    instrument.SetCalibration({{Target(18), 3.0}}, L"New lot", 1700000000);
    EXPECT_EQ(StoredThreshold(18), "3.0");
    EXPECT_EQ(StoredThreshold(8), "none");
}

TEST_F(InstrumentCalibrationTest, RolledBackInsertLeavesTheInstrumentNewForARetry)
{
    TInstrument& loaded = Loaded();
    TInstrument instrument(L"Second", loaded.std_instrument);
    TXDatabase::Instance()->GetSession()
        << "CREATE TRIGGER refuse BEFORE INSERT ON INSTRUMENT BEGIN SELECT RAISE(ABORT, 'refused'); END";
    EXPECT_THROW(instrument.Save(), std::exception);
    EXPECT_EQ(instrument.id, InvalidRowId);
    TXDatabase::Instance()->GetSession() << "DROP TRIGGER refuse";
    instrument.Save();
    EXPECT_NE(instrument.id, InvalidRowId);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM INSTRUMENT WHERE name='Second'"), 1);
}

TEST_F(InstrumentCalibrationTest, MissingThresholdNamesTheTarget)
{
    const TInstrument& instrument = Loaded();
    EXPECT_EQ(GetCalibrationThreshold(instrument, *Target(17)), 2.5);
    try {
        GetCalibrationThreshold(instrument, *Target(1));
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Error: Cannot find calibration target \"Staph. aureus\"!");
    }
    EXPECT_STREQ(NotCalibratedText, L"Not calibrated");
}

}  // namespace
