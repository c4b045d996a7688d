// A database of the current version that holds NULL where older versions of
// the program left it: the columns that the copy of an older file fills with
// '' or their default are read as that value by the start-up's load, and
// any other NULL or unreadable value is still refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/db/null_defaults.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/scripts/database_utils.h"
#include "core/support/qc_fixture.h"

namespace {

class StoredNullTest : public QcDataTest {
protected:
    // One row of each table the loaders read, every column of the list
    // holding a value other than the one its NULL stands for.
    void FillRows() {
        instr = InsertInstrument(QcStdInstrument, "Lab one", 1500000000, "calibrated", 1600000000);
        qc = InsertQcRun(instr, 1650000000, Same(100.0), "qc.txt");
        Exec("UPDATE QC_RUN SET is_reference=1, qc_warnings='late' WHERE id=" + std::to_string(qc));
        run_a = InsertRun(instr, "Run A", 1700000000, 1500000000, 0);
        sample = InsertSample(run_a, "S1", 1, 0, "2.5");
        blank = InsertSample(run_a, "Blank", 2, 0x20);
        SetRunBlank(run_a, blank);
    }

    // The database file opened as the start-up opens it: verified, opened
    // with its standard data, then its instruments, runs and templates; the
    // quality-control runs of the instrument as their view loads them.
    // The error that ends it, or "(no error)".
    std::string LoadAsStartUp() {
        if (open_database(nullptr, WidePath()) != DatabaseReady) return "not opened: " + Narrow(Log());
        return ErrorOf([&] {
            TXDatabase::Instance()->LoadDatabase(nullptr);
            InstrumentById(instr).quality.Load();
        });
    }

    TInstrument& Instrument() { return *TXDatabase::Instance()->instruments.at(0); }
    TRun& Run() { return *TXDatabase::Instance()->runs.at(0); }
    TSample& Sample() { return *Run().samples.at(0); }
    TInstrumentQualityRun& QcRun() { return *Instrument().quality.runs.at(0); }

    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    int instr = 0, qc = 0, run_a = 0, sample = 0, blank = 0;
};

}  // namespace

TEST_F(StoredNullTest, NullsThatACopyWouldFillAreReadAsTheCopyFillsThem) {
    struct TCase {
        const char* table;
        const char* column;
        const char* id;                          // the row's id, from the fixture's fields
        std::function<std::wstring()> read;      // the value as loaded
        std::wstring stored;                     // as loaded while it holds a value
        std::wstring null_read;                  // as loaded once it holds NULL
    };
    const std::vector<TCase> cases = {
        {"INSTRUMENT", "name", "instr", [&] { return Instrument().name; }, L"Lab one", L""},
        {"INSTRUMENT", "cal_comments", "instr", [&] { return Instrument().cal_comments; }, L"calibrated",
         L""},
        {"INSTRUMENT", "qc_date_ref", "instr",
         [&] { return std::to_wstring(Instrument().qc_date_ref); }, L"1600000000", L"-1"},
        {"QC_RUN", "qc_filename", "qc", [&] { return QcRun().qc_filename; }, L"qc.txt", L""},
        {"QC_RUN", "qc_warnings", "qc", [&] { return QcRun().qc_warnings; }, L"late", L""},
        {"QC_RUN", "is_reference", "qc", [&] { return std::to_wstring(QcRun().is_reference); }, L"1",
         L"0"},
        {"RUN", "name", "run", [&] { return Run().name; }, L"Run A", L""},
        // -1: no extraction negative control.
        {"RUN", "xblank_sample_rowid", "run",
         [&] { return std::wstring(Run().extraction_blank == Run().samples.at(1).get() ? L"own sample" : L"none"); },
         L"own sample", L"none"},
        {"SAMPLE", "name", "sample", [&] { return Sample().name; }, L"S1", L""},
        {"SAMPLE", "dilution", "sample", [&] { return std::to_wstring(Sample().dilution); }, L"2.500000",
         L"1.000000"},
    };
    // One case for each column of the shared list, and no other.
    ASSERT_EQ(cases.size(), std::size(NullDefaults));
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        ASSERT_NE(FindNullDefault(c.table, c.column), nullptr);
        TearDown();
        SetUp();
        FillRows();
        ASSERT_EQ(LoadAsStartUp(), "(no error)");
        EXPECT_EQ(c.read(), c.stored);

        TXDatabase::Release();
        const std::string field = c.id;
        const int id = field == "instr" ? instr : field == "qc" ? qc : field == "run" ? run_a : sample;
        const std::string where = " WHERE id=" + std::to_string(id);
        Exec(std::string("UPDATE ") + c.table + " SET " + c.column + "=NULL" + where);
        ClearLog();
        const std::string error = LoadAsStartUp();
        EXPECT_EQ(error, "(no error)");
        if (error != "(no error)") continue;
        EXPECT_EQ(c.read(), c.null_read);
        // The rest of the file is loaded as before.
        EXPECT_EQ(TXDatabase::Instance()->instruments.size(), 1u);
        EXPECT_EQ(Run().samples.size(), 2u);
        EXPECT_EQ(Instrument().quality.runs.size(), 1u);
        // Read, not written: the file still holds the NULL.
        TXDatabase::Release();
        EXPECT_EQ(Query(std::string("SELECT ") + c.column + " IS NULL FROM " + c.table + where), 1);
    }
}

TEST_F(StoredNullTest, OtherNullsAndUnreadableValuesAreStillRefused) {
    struct TCase {
        const char* name;
        std::string sql;
        std::string message;
    };
    FillRows();
    const std::string run = std::to_string(run_a);
    const std::string smp = std::to_string(sample);
    const std::vector<TCase> cases = {
        {"NULL in an integer column without a default", "UPDATE RUN SET flags=NULL WHERE id=" + run,
         "Null value not allowed for this type in table RUN, column flags, row id " + run},
        {"NULL in a text column of another table",
         "INSERT INTO REPORT (id, name, type, flags) VALUES (7, NULL, 0, 0)",
         "Null value not allowed for this type in table REPORT, column name, row id 7"},
        {"NULL date of a quality-control run", "UPDATE QC_RUN SET qc_date=NULL",
         "Null value not allowed for this type in table QC_RUN, column qc_date, row id " +
             std::to_string(qc)},
        {"a listed column holding text that is no number",
         "UPDATE SAMPLE SET dilution='much' WHERE id=" + smp,
         "Invalid value in table SAMPLE, column dilution, row id " + smp + ": \"much\" (not a number)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FillRows();
        Exec(c.sql);
        EXPECT_EQ(LoadAsStartUp(), c.message);
    }
}
