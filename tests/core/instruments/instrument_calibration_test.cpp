// Storing an instrument's calibration: the CALIBRATION rows, the refusals,
// a failed write that leaves the instrument as it was, and an import right
// after calibrating that stores what it stores after a restart.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <locale>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

#include <vector>

#include "core/instruments/instrument.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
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

    // The instrument holds the thresholds as stored, as a restart gives them.
    const TStdTargetValueMap stored = {{Target(17), 1234.57}, {Target(18), 1234570.0}, {Target(1), 0.000125}};
    EXPECT_EQ(instrument.calibration, stored);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM CALIBRATION"), 3);
    EXPECT_EQ(StoredThreshold(8), "none");  // only in the old calibration
    EXPECT_EQ(StoredThreshold(17), "1234.57");
    EXPECT_EQ(StoredThreshold(18), "1234570.0");
    EXPECT_EQ(Query("SELECT cal_date FROM INSTRUMENT"), 1700000000);
    EXPECT_EQ(Query("SELECT cal_comments = 'New lot \xc3\xa4' FROM INSTRUMENT"), 1);

    TInstrument& reloaded = Loaded();
    EXPECT_EQ(reloaded.calibration, stored);
    EXPECT_EQ(reloaded.cal_comments, L"New lot \u00e4");
}

// Comments that UTF-8 cannot keep as they are (a NUL ends them; a lone
// surrogate becomes U+FFFD): the instrument holds what a restart reads.
TEST_F(InstrumentCalibrationTest, CommentsAreHeldAsStored)
{
    TInstrument& instrument = Loaded();
    std::wstring comments = L"Lot 7";
    comments += wchar_t(0xD800);
    comments += L" end";
    comments += wchar_t(0);
    comments += L"hidden";
    instrument.SetCalibration({{Target(17), 3.0}}, comments, 1700000000);
    EXPECT_EQ(instrument.cal_comments, L"Lot 7\uFFFD end");
    EXPECT_EQ(Loaded().cal_comments, L"Lot 7\uFFFD end");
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


// An export imported right after its instrument was calibrated, and again
// after the database was loaded anew: the thresholds had more than six
// digits, and the internal controls cross the stored threshold on the lower
// limit of their window (Ct 20), where the unrounded threshold would make
// every sample an IAC failure.
class CalibratedImportTest : public StoredDataTest {
protected:
    static constexpr int ZktStdInstrument = 1;  // IAC1 to IAC3 pass from Ct 20 on
    static constexpr double Calibrated = 0.12345591;
    static constexpr double Stored = 0.123456;

    // Every IAC crosses the stored threshold just after cycle 20 (below it
    // at cycle 20 by a hundred-millionth, far above it at 21); the second
    // target of each sample crosses at 25; the rest stay flat.
    std::vector<double> Curve(const TStdInstrument& std_instrument, std::size_t mapping) const
    {
        if (std_instrument.targets[mapping]->std_target->iac_kind != 0) {
            std::vector<double> values(40, 0.0);
            values[19] = Stored * (1.0 - 1e-8);
            for (std::size_t k = 20; k < values.size(); ++k) values[k] = 100.0 * Stored;
            return values;
        }
        if (mapping == 1) return CurveWithCt(25.0, Stored);
        return FlatCurve();
    }

    // Imports the export as the wizard does (import, calculation) and stores
    // the run under `name`; gives its row id.
    int ImportAndStore(const std::wstring& data, const std::wstring& name)
    {
        PTInstrument instrument = TXDatabase::Instance()->GetInstrumentByName(L"ZKT bench");
        PTRun run = TRun::Import(data, instrument, nullptr);
        run->Calculate(nullptr);
        run->name = name;
        run->SaveToDb(nullptr);
        TXDatabase::Instance()->runs.push_back(run);
        return run->id;
    }

    // The stored rows of a run, every value in full: the run's, each
    // sample's and each target's, in plate and target order.
    std::vector<std::string> StoredRows(int run_id)
    {
        const std::string id = std::to_string(run_id);
        const std::string sql =
            "SELECT 'run', flags, calibration, '' FROM RUN WHERE id=" + id +
            " UNION ALL SELECT 'sample ' || plate_sample_no, flags, printf('%.17g', dilution), name "
            "FROM SAMPLE WHERE run_rowid=" + id +
            " UNION ALL SELECT 'target ' || s.plate_sample_no || '/' || t.std_tgt_rowid, t.flags, "
            "printf('%.17g %.17g %.17g', t.ct, t.threshold, t.proportion), '' FROM TARGET t JOIN SAMPLE s "
            "ON s.id=t.sample_rowid WHERE s.run_rowid=" + id + " ORDER BY 1";
        sqlite3* db = nullptr;
        sqlite3_open(db_path.c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        std::vector<std::string> rows;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                std::string row;
                for (int c = 0; c < 4; ++c) {
                    const unsigned char* text = sqlite3_column_text(statement, c);
                    row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }
};

TEST_F(CalibratedImportTest, ImportRightAfterCalibratingStoresWhatARestartStores)
{
    InsertInstrument(ZktStdInstrument, "ZKT bench");
    LoadAll();
    PTInstrument instrument = TXDatabase::Instance()->GetInstrumentByName(L"ZKT bench");
    const TStdInstrument& std_instrument = *instrument->std_instrument;
    TStdTargetValueMap thresholds;
    for (const PTStdInstrumentTarget& mapping : std_instrument.targets)
        thresholds[mapping->std_target.get()] = Calibrated;
    // The calibration wizard and the calibrate command both store this way.
    instrument->SetCalibration(thresholds, L"Calibrated from cal.csv", -1);
    for (const auto& [target, threshold] : instrument->calibration) EXPECT_EQ(threshold, Stored);

    std::vector<TZktCurve> curves =
        ZktPlateCurves(std_instrument, [&](int, std::size_t mapping) { return Curve(std_instrument, mapping); });
    const std::string path = folder + "/run.csv";
    std::ofstream(path, std::ios::binary) << ZktDataFile(curves);
    const std::wstring data(path.begin(), path.end());

    const int right_after = ImportAndStore(data, L"run");
    {
        const TRun& run = *TXDatabase::Instance()->runs.back();
        const TSample& sample = *run.samples[0];
        for (const PTTarget& target : sample.targets) {
            if (target->GetStdTarget().iac_kind == 0) continue;
            EXPECT_EQ(target->threshold, Stored);
            EXPECT_GE(target->ct, 20.0) << "on the limit, not below it";
            EXPECT_NEAR(target->ct, 20.0, 1e-6);
        }
        EXPECT_EQ(sample.GetStatus(), ssPositive) << "bacterial targets detected, no IAC failure";
    }

    TXDatabase::Release();
    LoadAll();
    const int after_restart = ImportAndStore(data, L"run");
    const std::vector<std::string> first = StoredRows(right_after);
    ASSERT_GT(first.size(), 24u * 16u);
    EXPECT_EQ(first, StoredRows(after_restart));
}

}  // namespace
