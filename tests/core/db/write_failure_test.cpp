// Writes that fail part-way: the file system fails from the N-th write,
// truncate, sync or delete on (a full disk, a failing medium), for every N
// over the calls of saving an imported run, deleting a run, saving a
// calibration, saving a report template and importing a quality-control
// run. After each failure the caller has the error and the file holds what
// it held before; the next save that fails half-way leaves nothing of its
// run, and a save without a fault stores its run whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/db_session.h"
#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/instruments/qc_import.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/support/db_fixture.h"
#include "core/support/faulty_vfs.h"

// SOCI's back end declares SQLite's interface in this namespace.
using namespace sqlite_api;

namespace {

constexpr int ZktStdInstrumentId = 1;  // 24 samples of four wells
constexpr int MxQcStdInstrumentId = 4;  // Mx3005P: quality control
constexpr double Threshold = 0.1;

// Runs `sql` on a connection of its own; returns the rows as text, one line
// a row, "|" between the columns.
std::string Rows(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "(cannot open)";
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        text = std::string("(error: ") + sqlite3_errmsg(db) + ")";
    } else {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const unsigned char* value = sqlite3_column_text(statement, c);
                text += (c > 0 ? "|" : "") + std::string(value ? reinterpret_cast<const char*>(value) : "NULL");
            }
            text += "\n";
        }
        if (rc != SQLITE_DONE)
            text += std::string("(error: ") + sqlite3_errmsg(db) + ")";
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
}

// Every row of the user's tables, in row-id order.
std::string Contents(const std::string& path)
{
    std::string text;
    for (const char* table : {"INSTRUMENT", "CALIBRATION", "RUN", "SAMPLE", "TARGET", "TARGET_DATA", "REPORT",
                              "QC_RUN", "QC_DATA"})
        text += std::string("== ") + table + "\n" + Rows(path, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    return text;
}

// At most this many trials for an operation, so that the test stays quick.
constexpr long MaxTrials = 30;

// Every call from 1 to `calls` when there are few; else MaxTrials of them
// spread evenly from the first call to the last.
std::vector<long> SpreadOver(long calls)
{
    std::vector<long> points;
    if (calls <= MaxTrials) {
        for (long n = 1; n <= calls; ++n)
            points.push_back(n);
        return points;
    }
    for (long i = 0; i < MaxTrials; ++i)
        points.push_back(1 + i * (calls - 1) / (MaxTrials - 1));
    return points;
}

class WriteFailureTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        vfs = std::make_unique<TFaultyVfs>();
        MakeBaseline();
    }

    void TearDown() override
    {
        DatabaseTest::TearDown();
        vfs.reset();
    }

    // The file every trial starts from: a calibrated ZKT instrument with one
    // stored run, a calibrated Mx3005P instrument, and a template.
    void MakeBaseline()
    {
        CreateStandardDatabaseFile(Path("base.db"));
        Db()->LoadConfiguration(nullptr, WPath("base.db"), false, false);
        Db()->LoadDatabase(nullptr);
        for (int std_id : {ZktStdInstrumentId, MxQcStdInstrumentId}) {
            PTStdInstrument std_instrument = Db()->GetStdInstrumentByRowid(std_id);
            auto instrument = std::make_shared<TInstrument>(std_id == 1 ? L"Bench ZKT" : L"Bench Mx", std_instrument);
            instrument->Save();
            TStdTargetValueMap thresholds;
            for (const PTStdInstrumentTarget& mapping : std_instrument->targets)
                thresholds[mapping->std_target.get()] = Threshold;
            instrument->SetCalibration(thresholds, L"first", 1600000000);
            Db()->instruments.push_back(instrument);
        }
        PTRun run = ImportRun(L"Stored run");
        run->SaveToDb(nullptr);
        Db()->runs.push_back(run);
        auto report = std::make_shared<TReport>(InvalidRowId, L"Stored template", 0, 0);
        report->SaveToDb();
        Db()->reports.push_back(report);
        TXDatabase::Release();
        baseline = Contents(Path("base.db"));
        ASSERT_NE(baseline.find("Stored run"), std::string::npos);
    }

    // Opens a fresh copy of the baseline file through the database object.
    void OpenTrialCopy()
    {
        TXDatabase::Release();
        std::filesystem::copy_file(Path("base.db"), Path("trial.db"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(Path("trial.db-journal"));
        Db()->LoadConfiguration(nullptr, WPath("trial.db"), false, false);
        Db()->LoadDatabase(nullptr);
    }

    PTInstrument Zkt() { return Db()->GetInstrumentByName(L"Bench ZKT"); }
    PTInstrument Mx() { return Db()->GetInstrumentByName(L"Bench Mx"); }

    // A run imported from a text export of the whole plate and calculated:
    // IAC at 21, the second mapping positive at 25, the rest flat.
    PTRun ImportRun(const std::wstring& name)
    {
        PTInstrument instrument = Zkt();
        const TStdInstrument& std_instrument = *instrument->std_instrument;
        auto curve = [&](int, std::size_t mapping) {
            if (std_instrument.targets[mapping]->std_target->iac_kind != 0) return CurveWithCt(21.0, Threshold);
            if (mapping == 1) return CurveWithCt(25.0, Threshold);
            return FlatCurve();
        };
        const std::string path = Path("plate.csv");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << ZktDataFile(ZktPlateCurves(std_instrument, curve));
        }
        PTRun run = TRun::Import(WPath("plate.csv"), instrument, nullptr);
        run->Calculate(nullptr);
        run->name = name;
        return run;
    }

    PTInstrumentQualityRun ImportQcRun(int date)
    {
        const std::string path = Path("qc.txt");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << MxExportFile(MxQcPlateBlocks([](int) { return CurveWithCt(30.0, 10.0); }));
        }
        return CreateInstrumentQualityRun(*Mx(), WPath("qc.txt"), date, 1, nullptr);
    }

    // How many rows of `table` belong to the stored run named `name`.
    long long StoredRows(const std::string& name, const std::string& what)
    {
        const std::string run = "(SELECT id FROM RUN WHERE name='" + name + "')";
        const std::string samples = "(SELECT id FROM SAMPLE WHERE run_rowid IN " + run + ")";
        std::string sql;
        if (what == "RUN")
            sql = "SELECT COUNT(*) FROM RUN WHERE name='" + name + "'";
        else if (what == "SAMPLE")
            sql = "SELECT COUNT(*) FROM SAMPLE WHERE run_rowid IN " + run;
        else
            sql = "SELECT COUNT(*) FROM " + what + " WHERE sample_rowid IN " + samples;
        return std::stoll(Rows(Path("trial.db"), sql));
    }

    // The file holds the baseline, the database object no open transaction.
    void ExpectUnchanged(const std::string& when)
    {
        EXPECT_EQ(Contents(Path("trial.db")), baseline) << when;
        EXPECT_FALSE(Db()->in_transaction) << when;
        EXPECT_FALSE(SessionInTransaction(Db()->GetSession())) << when;
    }

    // After a failed operation: a save that fails half-way leaves nothing of
    // its run; the same save without a fault stores the run whole; the file
    // is sound.
    void ExpectLaterSavesWhole(const std::string& when)
    {
        PTRun run = ImportRun(L"Later run");
        vfs->FailFrom(run_save_calls / 2 + 1);
        EXPECT_NE(ErrorOf([&] { run->SaveToDb(nullptr); }), "(no error)") << when;
        vfs->Disarm();
        EXPECT_EQ(run->id, InvalidRowId) << when;
        for (const PTSample& sample : run->samples)
            EXPECT_EQ(sample->id, InvalidRowId) << when;
        ExpectUnchanged(when + ", then a save failing half-way");

        EXPECT_EQ(ErrorOf([&] { run->SaveToDb(nullptr); }), "(no error)") << when;
        const long long samples = static_cast<long long>(run->samples.size());
        long long targets = 0;
        for (const PTSample& sample : run->samples)
            targets += static_cast<long long>(sample->targets.size());
        EXPECT_EQ(StoredRows("Later run", "RUN"), 1) << when;
        EXPECT_EQ(StoredRows("Later run", "SAMPLE"), samples) << when;
        EXPECT_EQ(StoredRows("Later run", "TARGET"), targets) << when;
        EXPECT_EQ(StoredRows("Later run", "TARGET_DATA"), targets * 40) << when;
        EXPECT_EQ(Rows(Path("trial.db"), "PRAGMA integrity_check"), "ok\n") << when;
    }

    // The failing-write trials of one operation: counts its calls without a
    // fault, then fails it from each call on in turn (every call, or calls
// spread over all of them). `operation` runs on a
    // fresh copy of the baseline; `check_memory` looks at the objects after
    // the failure.
    void RunTrials(const std::string& name, const std::function<void()>& operation,
                   const std::function<void(const std::string&)>& check_memory)
    {
        OpenTrialCopy();
        vfs->Count();
        operation();
        const long calls = vfs->Calls();
        vfs->Disarm();
        ASSERT_GT(calls, 2) << name;
        ASSERT_NE(Contents(Path("trial.db")), baseline) << name;
        for (long n : SpreadOver(calls)) {
            const std::string when = name + " failing from call " + std::to_string(n) + " of " + std::to_string(calls);
            OpenTrialCopy();
            vfs->FailFrom(n);
            const std::string error = ErrorOf(operation);
            const long failures = vfs->Failures();
            vfs->Disarm();
            EXPECT_GT(failures, 0) << when;
            EXPECT_NE(error, "(no error)") << when;
            check_memory(when);
            ExpectUnchanged(when);
            ExpectLaterSavesWhole(when);
            ++trials;
        }
        TXDatabase::Release();
        std::cout << name << ": " << calls << " calls, " << trials << " trials\n";
    }

    // The calls of saving an imported run, on the baseline.
    void CountRunSave()
    {
        OpenTrialCopy();
        PTRun run = ImportRun(L"Counted run");
        vfs->Count();
        run->SaveToDb(nullptr);
        run_save_calls = vfs->Calls();
        vfs->Disarm();
        ASSERT_GT(run_save_calls, 2);
    }

    std::unique_ptr<TFaultyVfs> vfs;
    std::string baseline;
    long run_save_calls = 0;
    int trials = 0;
};

}  // namespace

TEST_F(WriteFailureTest, SavingAnImportedRun)
{
    CountRunSave();
    PTRun run;
    RunTrials(
        "run save",
        [&] {
            run = ImportRun(L"New run");
            run->SaveToDb(nullptr);
        },
        [&](const std::string& when) {
            EXPECT_EQ(run->id, InvalidRowId) << when;
            for (const PTSample& sample : run->samples)
                EXPECT_EQ(sample->id, InvalidRowId) << when;
        });
}

TEST_F(WriteFailureTest, DeletingARun)
{
    CountRunSave();
    int stored_id = 0;
    RunTrials(
        "run delete",
        [&] {
            PTRun run = Db()->GetRunByName(L"Stored run");
            stored_id = run->id;
            Db()->RemoveRun(run.get(), nullptr);
        },
        [&](const std::string& when) {
            ASSERT_EQ(Db()->runs.size(), 1u) << when;
            EXPECT_EQ(Db()->runs[0]->id, stored_id) << when;
        });
}

TEST_F(WriteFailureTest, SavingACalibration)
{
    CountRunSave();
    RunTrials(
        "calibration save",
        [&] {
            PTInstrument instrument = Zkt();
            TStdTargetValueMap thresholds = instrument->calibration;
            for (auto& entry : thresholds)
                entry.second = 0.25;
            instrument->SetCalibration(thresholds, L"second", 1700000000);
        },
        [&](const std::string& when) {
            PTInstrument instrument = Zkt();
            EXPECT_EQ(instrument->cal_comments, L"first") << when;
            EXPECT_EQ(instrument->cal_date, 1600000000) << when;
            for (const auto& entry : instrument->calibration)
                EXPECT_EQ(entry.second, Threshold) << when;
        });
}

TEST_F(WriteFailureTest, SavingATemplate)
{
    CountRunSave();
    PTReport report;
    RunTrials(
        "template save",
        [&] {
            report = std::make_shared<TReport>(InvalidRowId, L"New template", 0, 0);
            report->SaveToDb();
        },
        [&](const std::string& when) { EXPECT_EQ(report->id, InvalidRowId) << when; });
}

TEST_F(WriteFailureTest, ImportingAQualityControlRun)
{
    CountRunSave();
    PTInstrumentQualityRun run;
    RunTrials(
        "quality-control import",
        [&] {
            run = ImportQcRun(1650000000);
            Mx()->quality.AddRun(run, true);
        },
        [&](const std::string& when) {
            EXPECT_EQ(run->id, InvalidRowId) << when;
            EXPECT_EQ(Mx()->qc_date_ref, -1) << when;
            EXPECT_TRUE(Mx()->quality.runs.empty()) << when;
        });
}
