// Copying the user's data of a database file of an older schema version into
// a new database: every row kept for every version, nothing kept when the
// copy fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/support/db_fixture.h"
#include "core/scripts/old_database_fixture.h"

namespace {

// The exact message that every case in the failure test expects ErrorOf to report when the import
// throws.
const char* const CopyFailed = "Error copying data to new database";

// The user tables of the new file, and the rows that must be there.
const std::vector<std::string> UserTables = {"INSTRUMENT", "CALIBRATION", "RUN",     "SAMPLE",
                                             "TARGET",     "TARGET_DATA", "QC_RUN", "QC_DATA"};

// The old and the new file are always old.bin and new.bin under Path, so each test that writes
// them again must first remove or overwrite the earlier ones.
class MigrationTest : public DatabaseTest {
protected:
    std::string OldPath() const { return Path("old.bin"); }
    std::string NewPath() const { return Path("new.bin"); }

    // A new standard database, open with its standard data.
    void OpenNew() { OpenStandardDatabase("new.bin"); }

    // The UTF-8 path goes through FromUtf8 before ImportOldDatabase gets it. A null progress is
    // allowed, as WithoutIndicatorTheCopyRunsAlike shows.
    void Import(const std::string& old_path, TXProgressIndicator* progress = nullptr)
    {
        Db()->ImportOldDatabase(progress, FromUtf8(old_path.c_str()));
    }

    // Sums COUNT(*) over the eight UserTables on old_db's own connection to the file, not through
    // the session. REPORT and the catalogue tables are left out. Every listed table must exist in
    // the file, or Rows throws.
    long long UserRowCount(const std::string& path)
    {
        long long count = 0;
        for (const std::string& table : UserTables)
            count += old_db::QueryInt(path, "SELECT COUNT(*) FROM " + table);
        return count;
    }

    // True while a database named OLD is still listed for the session. Every import test expects
    // it to be false afterwards, whether the copy succeeded or failed.
    bool OldAttached()
    {
        return QueryInt(Db()->GetSession(),
                        "SELECT COUNT(*) FROM pragma_database_list WHERE name='OLD'") != 0;
    }
};

// ----- every version keeps every row --------------------------------------

class MigrationByVersionTest : public MigrationTest,
                               public ::testing::WithParamInterface<std::string> {};

// Writes an old file of the parameter version and keeps its bytes. It then imports into a fresh
// standard database and checks, in order: the progress calls, that the data loads, the rows of
// each table, the converted dates, and that the old file is unchanged.
TEST_P(MigrationByVersionTest, KeepsEveryRowAndValue)
{
    const std::string version = GetParam();
    // Says which columns this version's file has, and so which of the old selects below are used.
    const old_db::TOldSchema schema(old_db::VersionNumber(version));
    old_db::WriteOldDatabase(OldPath(), version);
    const std::string old_bytes = ReadBytes(OldPath());
    OpenNew();

    // Keeps one text per indicator call in calls, so the order of the calls can be compared.
    RecordingProgress progress;
    Import(OldPath(), &progress);

    // The busy display brackets the copy, with at least one tick.
    ASSERT_GE(progress.calls.size(), 4u);
    // The first three calls must come in exactly this order, and the last must close the busy
    // display; any number of ticks may lie in between.
    EXPECT_EQ(progress.calls[0], L"step Importing data 1/2");
    EXPECT_EQ(progress.calls[1], L"busy");
    EXPECT_EQ(progress.calls[2], L"tick");
    EXPECT_EQ(progress.calls.back(), L"end busy");
    EXPECT_FALSE(OldAttached());
    EXPECT_FALSE(InSqliteTransaction(Db()->GetSession()));

    // The copied rows load as the program's own.
    Db()->LoadDatabase(nullptr);
    EXPECT_EQ(Db()->instruments.size(), 2u);
    ASSERT_EQ(Db()->runs.size(), 3u);
    // Released before the checks below, which read new.bin through separate read-only connections.
    TXDatabase::Release();

    // Each table: what the old file held, as the new schema holds it.
    struct TTableCheck {
        const char* table;
        std::string old_select;
        std::string new_select;
        std::size_t rows;
    };
    // Where the version lacks a column, the old select puts in its place the value the new file
    // must hold: -1 for qc_date_ref and xblank_sample_rowid, 1.0 for dilution, 0.0 for threshold
    // and proportion. "SELECT 1 WHERE 0" gives no rows, so the QC tables must be empty for
    // versions without quality control. Counts follow from the fixture: 2 instruments × 3 targets
    // = 6 calibrations, 3 runs × 2 samples = 6 samples, 6 × 3 = 18 targets, 18 × 40 cycles = 720
    // curve rows, and 2 QC runs × 4 points = 8.
    const std::vector<TTableCheck> checks = {
        {"INSTRUMENT",
         std::string("SELECT id, std_instr_rowid, name, cal_comments, ") +
             (schema.quality_control ? "qc_date_ref" : "-1") + " FROM INSTRUMENT ORDER BY id",
         "SELECT id, std_instr_rowid, name, cal_comments, qc_date_ref FROM INSTRUMENT ORDER BY id", 2},
        {"CALIBRATION", "SELECT id, instr_rowid, std_tgt_rowid, threshold FROM CALIBRATION ORDER BY id",
         "SELECT id, instr_rowid, std_tgt_rowid, threshold FROM CALIBRATION ORDER BY id", 6},
        {"RUN",
         std::string("SELECT id, instr_rowid, name, flags, ") +
             (schema.run_blank ? "xblank_sample_rowid" : "-1") + " FROM RUN ORDER BY id",
         "SELECT id, instr_rowid, name, flags, xblank_sample_rowid FROM RUN ORDER BY id", 3},
        {"SAMPLE",
         std::string("SELECT id, run_rowid, name, plate_sample_no, flags, ") +
             (schema.sample_dilution ? "dilution" : "1.0") + " FROM SAMPLE ORDER BY id",
         "SELECT id, run_rowid, name, plate_sample_no, flags, dilution FROM SAMPLE ORDER BY id", 6},
        {"TARGET",
         std::string("SELECT id, sample_rowid, std_tgt_rowid, ct, ") +
             (schema.target_threshold ? "threshold, proportion" : "0.0, 0.0") +
             ", flags FROM TARGET ORDER BY id",
         "SELECT id, sample_rowid, std_tgt_rowid, ct, threshold, proportion, flags FROM TARGET "
         "ORDER BY id",
         18},
        // Curves in their row order: readers take them back unsorted.
        {"TARGET_DATA", "SELECT sample_rowid, std_tgt_rowid, value FROM TARGET_DATA ORDER BY rowid",
         "SELECT sample_rowid, std_tgt_rowid, value FROM TARGET_DATA ORDER BY rowid", 720},
        {"QC_RUN",
         schema.quality_control ? "SELECT id, instr_rowid, is_reference, qc_date, qc_filename, "
                                  "qc_warnings FROM QC_RUN ORDER BY id"
                                : "SELECT 1 WHERE 0",
         "SELECT id, instr_rowid, is_reference, qc_date, qc_filename, qc_warnings FROM QC_RUN "
         "ORDER BY id",
         schema.quality_control ? 2u : 0u},
        {"QC_DATA",
         schema.quality_control
             ? "SELECT qc_rowid, datapoint_id, value FROM QC_DATA ORDER BY qc_rowid, datapoint_id"
             : "SELECT 1 WHERE 0",
         "SELECT qc_rowid, datapoint_id, value FROM QC_DATA ORDER BY qc_rowid, datapoint_id",
         schema.quality_control ? 8u : 0u},
    };
    // First confirms that the old file holds the expected number of rows, so a change to the
    // fixture shows apart from a wrong copy.
    for (const TTableCheck& check : checks) {
        SCOPED_TRACE(check.table);
        const std::vector<std::string> expected = old_db::Rows(OldPath(), check.old_select);
        EXPECT_EQ(expected.size(), check.rows);
        EXPECT_EQ(old_db::Rows(NewPath(), check.new_select), expected);
    }

    // Dates: text in four locales before 1.4, integers since.
    std::vector<std::string> instrument_dates;
    // The expected values are the fixture's epoch seconds, as "id|value". For versions with text
    // dates, the import must therefore turn each locale's text into the same integer. For example,
    // instrument 1's "3/15/2012 2:30:00 PM" must become WallClock(2012, 3, 15, 14, 30, 0).
    for (int id : old_db::InstrumentIds())
        instrument_dates.push_back(std::to_string(id) + "|" +
                                   std::to_string(old_db::InstrumentDate(id).value));
    EXPECT_EQ(old_db::Rows(NewPath(), "SELECT id, cal_date FROM INSTRUMENT ORDER BY id"),
              instrument_dates);
    std::vector<std::string> run_dates;
    for (int id : old_db::RunIds())
        run_dates.push_back(std::to_string(id) + "|" + std::to_string(old_db::RunDate(id).value) +
                            "|" + std::to_string(old_db::RunCalibration(id).value));
    EXPECT_EQ(old_db::Rows(NewPath(), "SELECT id, run_date, calibration FROM RUN ORDER BY id"),
              run_dates);
    // Rows prints integers and digit-only text alike, so typeof is what tells that the stored date
    // is an integer.
    EXPECT_EQ(old_db::QueryInt(NewPath(), "SELECT typeof(run_date) = 'integer' FROM RUN LIMIT 1"), 1);

    // Report templates are not copied; the old file is only read.
    EXPECT_EQ(old_db::QueryInt(NewPath(), "SELECT COUNT(*) FROM REPORT WHERE name='Old template'"), 0);
    // Byte equality shows that the import wrote nothing to the old file.
    EXPECT_EQ(ReadBytes(OldPath()), old_bytes);
}

// NULL in a text column that the loaders read becomes '', NULL in a column
// with a default in the schema becomes that default; nothing else changes.
TEST_P(MigrationByVersionTest, NullsTheLoadersRefuseBecomeEmptyTextsOrDefaults)
{
    // Each cell names a fixture id: instrument 4, QC runs 3 and 6, runs 5 and 7, samples 21 and 73
    // (run * 10 + 1 and run * 10 + 3).
    const std::string version = GetParam();
    const old_db::TOldSchema schema(old_db::VersionNumber(version));
    struct TNullCell {
        const char* table;
        const char* column;
        int id;
        // When false, the cell is not set to NULL, yet its expected value still applies wherever
        // the new table has that row.
        bool present;          // whether files of this version have the column
        const char* becomes;   // the value in the new file, as Rows shows it
    };
    const std::vector<TNullCell> cells = {
        {"INSTRUMENT", "name", 4, true, ""},
        {"INSTRUMENT", "cal_comments", 1, true, ""},
        {"INSTRUMENT", "qc_date_ref", 4, schema.quality_control, "-1"},
        {"QC_RUN", "qc_filename", 3, schema.quality_control, ""},
        {"QC_RUN", "qc_warnings", 6, schema.quality_control, ""},
        {"QC_RUN", "is_reference", 3, schema.quality_control, "0"},
        {"RUN", "name", 5, true, ""},
        {"RUN", "xblank_sample_rowid", 7, schema.run_blank, "-1"},
        {"SAMPLE", "name", 21, true, ""},
        {"SAMPLE", "dilution", 73, schema.sample_dilution, "1.0"},
    };
    old_db::WriteOldDatabase(OldPath(), version);
    // Each present cell is set to NULL on a connection of its own, before the new database is
    // opened.
    for (const TNullCell& cell : cells)
        if (cell.present)
            old_db::ExecOnFile(OldPath(), std::string("UPDATE ") + cell.table + " SET " + cell.column +
                                              "=NULL WHERE id=" + std::to_string(cell.id));
    // Every other row, as a migration without NULLs leaves it.
    std::vector<std::string> others;
    // Every other row of each touched column, as "table.column:id|value", is kept so that the
    // comparison at the end proves that only the nulled cells changed.
    for (const TNullCell& cell : cells)
        if (cell.present)
            for (const std::string& row :
                 old_db::Rows(OldPath(), std::string("SELECT id, ") + cell.column + " FROM " +
                                             cell.table + " WHERE id<>" + std::to_string(cell.id) +
                                             " ORDER BY id"))
                others.push_back(std::string(cell.table) + "." + cell.column + ":" + row);
    OpenNew();
    Import(OldPath());

    // The start-up's load takes the new file as it is.
    EXPECT_EQ(ErrorOf([] { TXDatabase::Instance()->LoadDatabase(nullptr); }), "(no error)");
    EXPECT_EQ(Db()->instruments.size(), 2u);
    EXPECT_EQ(Db()->runs.size(), 3u);
    for (const PTInstrument& instrument : Db()->instruments)
        EXPECT_EQ(ErrorOf([&] { instrument->quality.Load(); }), "(no error)");
    TXDatabase::Release();

    for (const TNullCell& cell : cells) {
        SCOPED_TRACE(std::string(cell.table) + "." + cell.column);
        const std::vector<std::string> value = old_db::Rows(
            NewPath(), std::string("SELECT ") + cell.column + " FROM " + cell.table +
                           " WHERE id=" + std::to_string(cell.id));
        // Skips only QC_RUN cells of versions without quality control, whose new table has no
        // rows. Columns the version lacks must still show the default, e.g. dilution 1.0 for
        // sample 73 at 1.068.
        if (cell.present || std::string(cell.table) != "QC_RUN")
            EXPECT_EQ(value, std::vector<std::string>{cell.becomes});
    }
    std::vector<std::string> others_now;
    for (const TNullCell& cell : cells)
        if (cell.present)
            for (const std::string& row :
                 old_db::Rows(NewPath(), std::string("SELECT id, ") + cell.column + " FROM " +
                                             cell.table + " WHERE id<>" + std::to_string(cell.id) +
                                             " ORDER BY id"))
                others_now.push_back(std::string(cell.table) + "." + cell.column + ":" + row);
    EXPECT_EQ(others_now, others);
}

// Each instance is named after its version with dots turned into underscores, e.g. "1.069" becomes
// "v1_069".
INSTANTIATE_TEST_SUITE_P(EveryOldVersion, MigrationByVersionTest,
                         ::testing::ValuesIn(old_db::Versions()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = "v" + info.param;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

// ----- a failing copy keeps nothing ---------------------------------------

struct TFailureCase {
    const char* name;
    std::string version;
    // SQL run on the old file after it is written; may be empty.
    std::string old_sql;
    // SQL run on the new file before it is opened; may be empty.
    std::string new_sql;
};

// Each case breaks either the old file (old_sql) or the new one (new_sql) so that the copy fails.
// It then checks the message, the cleanup, the new file's user row count and the old file's bytes.
TEST_F(MigrationTest, FailedCopyLeavesNoOldRowAndTheOldFileAsItWas)
{
    // An empty version makes WriteOldDatabase store NULL. "1.6beta" is written as 1.6 tables and
    // changed afterwards. Run 7 is a fixture id, so the pre-inserted run collides with the copied
    // one. Version 1.4 is the first with integer dates, so a text date there is out of place.
    const std::vector<TFailureCase> cases = {
        {"NULL run date, text dates", "1.39", "UPDATE RUN SET run_date=NULL WHERE id=5", ""},
        {"NULL run date, integer dates", "1.6", "UPDATE RUN SET run_date=NULL WHERE id=7", ""},
        {"NULL calibration date", "1.2", "UPDATE INSTRUMENT SET cal_date=NULL WHERE id=4", ""},
        {"NULL version", "", "", ""},
        {"no version row", "1.6", "DELETE FROM SBENCH_VERSION", ""},
        {"version not a number", "1.6", "UPDATE SBENCH_VERSION SET version='1.6beta'", ""},
        {"no QC_RUN table above 1.4", "1.6", "DROP TABLE QC_RUN", ""},
        {"no SAMPLE.dilution at 1.069", "1.069",
         "CREATE TABLE S2 AS SELECT id, run_rowid, name, plate_sample_no, flags FROM SAMPLE; "
         "DROP TABLE SAMPLE; ALTER TABLE S2 RENAME TO SAMPLE",
         ""},
        {"text date where integers are expected", "1.4",
         "UPDATE RUN SET run_date='17.3.2012 9.15.00' WHERE id=2", ""},
        {"a curve row the new file refuses", "1.6", "",
         "CREATE TRIGGER refuse_curve BEFORE INSERT ON TARGET_DATA BEGIN "
         "SELECT RAISE(ABORT, 'refused'); END"},
        {"a date update the new file refuses", "1.02", "",
         "CREATE TRIGGER refuse_date BEFORE UPDATE ON RUN BEGIN SELECT RAISE(ABORT, 'refused'); END"},
        {"a row id already taken in the new file", "1.6", "",
         "INSERT INTO RUN (id, instr_rowid, name, run_date, calibration, flags) "
         "VALUES (7, 1, 'new', 1, 1, 0)"},
    };
    for (const TFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first, since CreateOldTables' plain CREATE TABLE would fail on a
        // file that still holds the tables of the last case.
        std::filesystem::remove(OldPath());
        std::filesystem::remove(NewPath());
        old_db::WriteOldDatabase(OldPath(), c.version);
        if (!c.old_sql.empty())
            old_db::ExecOnFile(OldPath(), c.old_sql);
        const std::string old_bytes = ReadBytes(OldPath());
        // The new file is created and altered before LoadConfiguration opens it, so new_sql runs
        // on a separate connection.
        CreateStandardDatabaseFile(NewPath());
        if (!c.new_sql.empty())
            old_db::ExecOnFile(NewPath(), c.new_sql);
        // Counted after new_sql, so the inserted run is part of the count that must stay the same.
        const long long rows_before = UserRowCount(NewPath());
        Db()->LoadConfiguration(nullptr, FromUtf8(NewPath().c_str()), false, false);

        RecordingProgress progress;
        EXPECT_EQ(ErrorOf([&] { Import(OldPath(), &progress); }), CopyFailed);
        // Detached, the busy display ended, no transaction left open.
        EXPECT_FALSE(OldAttached());
        EXPECT_EQ(progress.calls.back(), L"end busy");
        // Both the program's flag and SQLite's own state must show no open transaction.
        EXPECT_FALSE(Db()->in_transaction);
        EXPECT_FALSE(InSqliteTransaction(Db()->GetSession()));
        // Released before the files are read again through separate connections.
        TXDatabase::Release();

        EXPECT_EQ(UserRowCount(NewPath()), rows_before);
        EXPECT_EQ(ReadBytes(OldPath()), old_bytes);
    }
}

// ----- paths ---------------------------------------------------------------

TEST_F(MigrationTest, OldFileNamedByAnyPathIsReadAsItIs)
{
    // Quotes would end a quoted file name in the statement text; a comma,
    // non-ASCII letters and blanks are plain parts of a name.
    const std::vector<std::string> names = {"old\"db.bin", "old'db.bin", "alt, M\xC3\xBCller.bin",
                                            "Labor Daten \xE2\x80\x93 2012.bin"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::filesystem::remove(NewPath());
        // Version 1.4 is enough: the test is about the path, not the schema.
        old_db::WriteOldDatabase(Path(name), "1.4");
        OpenNew();
        Import(Path(name));
        EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM TARGET_DATA"), 720);
        TXDatabase::Release();
        // Nothing was made under a cut or re-encoded name.
        std::size_t files = 0;
        // Only the new file and the old file under its exact name may exist. A file made under a
        // cut or re-encoded name would raise the count above 2.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 2u);
        // Removed so that the next name again finds only two files.
        std::filesystem::remove(Path(name));
    }
}

// The import must fail and leave no file at the missing path, no OLD attached, and no copied runs.
TEST_F(MigrationTest, MissingOldFileFailsAndCreatesNothing)
{
    OpenNew();
    EXPECT_NE(ErrorOf([&] { Import(OldPath()); }), "(no error)");
    EXPECT_FALSE(std::filesystem::exists(OldPath()));
    EXPECT_FALSE(OldAttached());
    EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM RUN"), 0);
}

// Version 1.1 predates RUN.xblank_sample_rowid (1.2), so all 3 runs must take -1 in the new file,
// here with no indicator at all.
TEST_F(MigrationTest, WithoutIndicatorTheCopyRunsAlike)
{
    old_db::WriteOldDatabase(OldPath(), "1.1");
    OpenNew();
    Import(OldPath(), nullptr);
    EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM SAMPLE"), 6);
    EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM RUN WHERE xblank_sample_rowid=-1"), 3);
}

}  // namespace
