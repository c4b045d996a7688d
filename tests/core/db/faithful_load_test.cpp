// Loading a database reads what is stored, as stored: it writes nothing,
// refuses values that do not fit their fields (naming table, column and
// row), leaves the lists of an earlier load whole when it fails, and gives
// every run its samples in their stored order.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/db_session.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/support/stored_data_fixture.h"

namespace {

// Every row of every table of a file, each value with its stored type and
// its bytes, read through a connection of its own; and the schema.
struct TFileContent {
    // One line per table, "[name]", then one line per row in which each value is written as
    // "type:HEX|", so a value that changed storage class (integer to text, say) differs even when
    // it reads the same.
    std::string rows;
    // The sql text of every sqlite_master entry in name order; entries without sql, such as
    // automatic indexes, are kept as empty strings so they still count.
    std::vector<std::string> schema;
};

// Two uppercase digits per byte, high half first: byte 10 gives "0A", byte 255 gives "FF". With
// size 0 the loop never runs, so a null data pointer from a NULL or empty value is never read.
std::string Hex(const void* data, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

TFileContent ReadFileContent(const std::string& path)
{
    // Opened without SQLITE_OPEN_CREATE and read-only, so reading the content can neither create a
    // missing file nor write to one.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    // Runs one query and turns each result row into one string; a query that does not prepare
    // throws with SQLite's own message.
    auto rows_of = [&](const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                // The type is asked before sqlite3_column_blob, which may convert the value, so it
                // reports the class as stored; the byte count is asked after the blob so both
                // describe the same form.
                const int type = sqlite3_column_type(statement, c);
                const void* bytes = sqlite3_column_blob(statement, c);
                // An integer 12 comes out as "1:3132|" (type 1 and the bytes of its text form); a
                // NULL gives "5:|", since its blob is null with zero bytes.
                row += std::to_string(type) + ":" + Hex(bytes, sqlite3_column_bytes(statement, c)) + "|";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    };
    TFileContent content;
    std::vector<std::string> tables;
    {
        sqlite3_stmt* statement = nullptr;
        // All entries, not just tables: indexes, views and triggers belong to the schema that must
        // stay the same.
        sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master ORDER BY name", -1, &statement,
                           nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const char* sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
            content.schema.push_back(sql != nullptr ? sql : "");
        }
        sqlite3_finalize(statement);
        // Only type 'table' rows are read, so views add nothing to rows; sqlite_sequence is
        // included, so an insert into an AUTOINCREMENT table would show up even if rolled back to
        // the same rows.
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1,
                           &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    for (const std::string& table : tables) {
        content.rows += "[" + table + "]\n";
        // The rowid is put first and rows are ordered by it, so two reads of an unchanged table
        // give identical text; the name is quoted in case it is not a plain identifier.
        for (const std::string& row : rows_of("SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid"))
            content.rows += row + "\n";
    }
    sqlite3_close(db);
    return content;
}

// Compared string for string with the sql text in sqlite_master, so it has to match that text
// exactly.
const char* const SampleIndexSql = "CREATE INDEX IDX_SAMPLE_BY_RUN_ROWID ON SAMPLE(run_rowid)";

class FaithfulLoadTest : public StoredDataTest {
protected:
    // Two instruments of the Mx3005P / Cardo-3 standard instrument (96
    // single-well samples) with quality-control reference dates; the first
    // with a name outside ASCII and comments that are not UTF-8 and hold a
    // NUL. Two runs (the second sharing the first's extraction negative
    // control), their samples and results, a report template and a
    // quality-control run.
    void FillContent()
    {
        // The name is passed as UTF-8 bytes; LoadingChangesNoRow expects it back as the wide
        // string with the two accented letters.
        instr1 = InsertInstrument(QcStdInstrument, "K\xc3\xa4ytt\xc3\xb6", 1500000000, "", 1400000000);
        // Casting the blob to TEXT stores its ten bytes unchanged as text; LoadingChangesNoRow
        // expects all ten characters back, with the NUL at index 6.
        Exec("UPDATE INSTRUMENT SET cal_comments=CAST(X'4C6F7420FF3700206F6B' AS TEXT) WHERE id=" +
             std::to_string(instr1));
        // Unlike instr1, this instrument gets -1 for that date, so both forms are loaded.
        instr2 = InsertInstrument(QcStdInstrument, "Lab two", -1, "", 1300000000);
        // Each target gets its own threshold, 100 plus its id: target 8 gets 108.
        for (int tgt : Cardo3Targets) InsertCalibration(instr1, tgt, 100.0 + tgt);
        run1 = InsertRun(instr1, "Run one", 1600000000, 1500000000, 1);
        // The dilution is stored as the text '2,5'; the load tests expect it read as 2.5.
        s1 = InsertSample(run1, "S1", 1, 1, "'2,5'");
        s2 = InsertSample(run1, "Blank", 2, 0x20);
        SetRunBlank(run1, s2);
        // Run two names s2, a sample of run one, as its extraction blank, so the load must resolve
        // a cross-run reference.
        run2 = InsertRun(instr2, "Run two", 1600000100, -1, 1, s2);
        // Plate position 96 is the top of the 1 to 96 range the load enforces, so it must still be
        // accepted.
        s3 = InsertSample(run2, "S3", 96, 0x10);
        for (int sample : {s1, s2, s3}) InsertTargets(sample, Cardo3Targets);
        Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Report', 0, 4097)");
        Exec("INSERT INTO QC_RUN (instr_rowid, is_reference, qc_date, qc_filename, qc_warnings) "
             "VALUES (" + std::to_string(instr1) + ", 1, 1400000000, 'qc.txt', '')");
    }

    // The file holds what it held, with the start-up index as the only
    // addition to its schema.
    void ExpectUnchanged(const TFileContent& before)
    {
        // Rows must match exactly; the schema is compared as a sorted set, with the sample index
        // allowed as the one addition, and only when it was absent before and present after.
        const TFileContent after = ReadFileContent(db_path);
        EXPECT_EQ(after.rows, before.rows);
        std::vector<std::string> expected = before.schema;
        if (std::find(expected.begin(), expected.end(), SampleIndexSql) == expected.end() &&
            std::find(after.schema.begin(), after.schema.end(), SampleIndexSql) != after.schema.end())
            expected.push_back(SampleIndexSql);
        std::vector<std::string> schema = after.schema;
        // Sorting both lists keeps the comparison from depending on where the added index falls in
        // name order.
        std::sort(expected.begin(), expected.end());
        std::sort(schema.begin(), schema.end());
        EXPECT_EQ(schema, expected);
    }

    int instr1 = 0, instr2 = 0, run1 = 0, run2 = 0, s1 = 0, s2 = 0, s3 = 0;
};

}  // namespace

TEST_F(FaithfulLoadTest, LoadingChangesNoRow)
{
    FillContent();
    const TFileContent before = ReadFileContent(db_path);
    LoadAll();
    TXDatabase* db = TXDatabase::Instance();
    ASSERT_EQ(db->instruments.size(), 2u);
    EXPECT_EQ(db->instruments[0]->qc_date_ref, 1400000000);
    EXPECT_EQ(db->instruments[1]->qc_date_ref, 1300000000);
    EXPECT_EQ(db->instruments[0]->name, L"K\u00e4ytt\u00f6");
    // The comments are read whole, NUL and all.
    EXPECT_EQ(db->instruments[0]->cal_comments.size(), 10u);
    EXPECT_EQ(db->instruments[0]->cal_comments[6], L'\0');
    ASSERT_EQ(db->runs.size(), 2u);
    // Loading the second run's samples reads the stored results too, so this read is also checked
    // to have written nothing.
    db->runs[1]->LoadSampleData();
    TXDatabase::Release();
    ExpectUnchanged(before);
    // The index is not only allowed here but required: a writable file gets it on load.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='IDX_SAMPLE_BY_RUN_ROWID'"), 1);
}

TEST_F(FaithfulLoadTest, ReadOnlyDatabaseWithQualityControlReferenceDatesLoads)
{
    FillContent();
    const TFileContent before = ReadFileContent(db_path);

    // A session that SQLite opened for reading only, as for a file on a
    // read-only medium.
    TXDatabase* db = TXDatabase::Instance();
    // The session is swapped for a read-only one before configuration and data are read, so any
    // write attempted during loading would fail on it.
    db->session.reset(CreateReadOnlySession(WidePath()));
    db->path = WidePath();
    db->LoadConfiguration(nullptr, L"", true, false);
    db->LoadDatabase(nullptr);
    ASSERT_EQ(db->instruments.size(), 2u);
    EXPECT_EQ(db->instruments[0]->qc_date_ref, 1400000000);
    EXPECT_EQ(db->runs.size(), 2u);
    TXDatabase::Release();
    ExpectUnchanged(before);

    // A write-protected file in a write-protected folder, opened the usual
    // way: the start-up index is left out. (Permissions do not bind root.)
    if (geteuid() == 0)
        return;
    // Neither the file nor its folder is writable, so SQLite cannot change the file or create a
    // journal beside it.
    ASSERT_EQ(chmod(db_path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    std::string error;
    // The error is caught rather than allowed to escape, so the permissions below are restored
    // before any expectation can fail.
    try {
        LoadAll();
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Taken before Release, while the loaded lists still exist.
    const std::size_t instruments = TXDatabase::Instance()->instruments.size();
    TXDatabase::Release();
    chmod(folder.c_str(), 0755);
    chmod(db_path.c_str(), 0644);
    EXPECT_EQ(error, "");
    EXPECT_EQ(instruments, 2u);
    ExpectUnchanged(before);
    // The load succeeded and simply skipped the index the file could not take.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE name='IDX_SAMPLE_BY_RUN_ROWID'"), 0);
}

TEST_F(FaithfulLoadTest, ValuesThatDoNotFitTheirFieldsAreRefusedNamingTableColumnAndRow)
{
    struct Case {
        const char* sql;
        const char* message;
    };
    // Each case puts one value out of its field's range; the message names table, column and row
    // id, the row id being the stored id even when that id is itself the bad value, as with
    // 4294967297. The text '1e999' parses to infinity and is refused as not finite.
    const Case cases[] = {
        {"UPDATE INSTRUMENT SET cal_date='yesterday' WHERE id=2",
         "Invalid value in table INSTRUMENT, column cal_date, row id 2: \"yesterday\" (not a whole "
         "number within -2147483648 to 2147483647)"},
        {"UPDATE INSTRUMENT SET cal_date=5000000000 WHERE id=2",
         "Invalid value in table INSTRUMENT, column cal_date, row id 2: 5000000000 (outside "
         "-2147483648 to 2147483647)"},
        {"UPDATE INSTRUMENT SET qc_date_ref=4294967396 WHERE id=2",
         "Invalid value in table INSTRUMENT, column qc_date_ref, row id 2: 4294967396 (outside "
         "-2147483648 to 2147483647)"},
        {"UPDATE INSTRUMENT SET id=4294967297 WHERE id=2",
         "Invalid value in table INSTRUMENT, column id, row id 4294967297: 4294967297 (outside 0 to "
         "2147483647)"},
        {"UPDATE CALIBRATION SET threshold='high' WHERE id=2",
         "Invalid value in table CALIBRATION, column threshold, row id 2: \"high\" (not a number)"},
        {"UPDATE STD_TGT SET slope='steep' WHERE id=3",
         "Invalid value in table STD_TGT, column slope, row id 3: \"steep\" (not a number)"},
        {"UPDATE RUN SET run_date=99999999999 WHERE id=2",
         "Invalid value in table RUN, column run_date, row id 2: 99999999999 (outside -2147483648 to "
         "2147483647)"},
        {"UPDATE RUN SET flags=-1 WHERE id=2",
         "Invalid value in table RUN, column flags, row id 2: -1 (outside 0 to 2147483647)"},
        {"UPDATE SAMPLE SET dilution='1e999' WHERE id=1",
         "Invalid value in table SAMPLE, column dilution, row id 1: inf (not a finite number)"},
        {"UPDATE SAMPLE SET dilution='a lot' WHERE id=1",
         "Invalid value in table SAMPLE, column dilution, row id 1: \"a lot\" (not a number)"},
        {"UPDATE SAMPLE SET plate_sample_no=4294967297 WHERE id=3",
         "Invalid value in table SAMPLE, column plate_sample_no, row id 3: 4294967297 (outside 1 to "
         "96)"},
        {"UPDATE SAMPLE SET plate_sample_no=999 WHERE id=3",
         "Invalid value in table SAMPLE, column plate_sample_no, row id 3: 999 (outside 1 to 96)"},
        {"UPDATE SAMPLE SET plate_sample_no=-5 WHERE id=3",
         "Invalid value in table SAMPLE, column plate_sample_no, row id 3: -5 (outside 1 to 96)"},
        {"UPDATE SAMPLE SET plate_sample_no=0 WHERE id=3",
         "Invalid value in table SAMPLE, column plate_sample_no, row id 3: 0 (outside 1 to 96)"},
        {"UPDATE SAMPLE SET flags=4294967297 WHERE id=3",
         "Invalid value in table SAMPLE, column flags, row id 3: 4294967297 (outside 0 to "
         "2147483647)"},
        {"UPDATE REPORT SET flags=9223372036854775807",
         "Invalid value in table REPORT, column flags, row id 1: 9223372036854775807 (outside 0 to "
         "16383)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // Each case starts from a fresh file, since every UPDATE would otherwise stay in effect
        // for the cases after it.
        TearDown();
        SetUp();
        FillContent();
        Exec(c.sql);
        // Taken after the bad UPDATE, so this checks that the failed load wrote nothing, not that
        // the file kept its first state.
        const TFileContent before = ReadFileContent(db_path);
        try {
            LoadAll();
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        TXDatabase* db = TXDatabase::Instance();
        // After a failure no list keeps part of what was read before the bad row.
        EXPECT_TRUE(db->instruments.empty());
        EXPECT_TRUE(db->runs.empty());
        EXPECT_TRUE(db->reports.empty());
        TXDatabase::Release();
        ExpectUnchanged(before);
    }
}

TEST_F(FaithfulLoadTest, NumbersStoredAsTextAreReadByTheNumberRules)
{
    FillContent();
    // A comma decimal and a whole number, both as text: expected back as -3.3 and 38.0.
    Exec("UPDATE STD_TGT SET slope='-3,3', intercept='38' WHERE id=1");
    Exec("UPDATE CALIBRATION SET threshold='0,125' WHERE id=1");
    LoadAll();
    TXDatabase* db = TXDatabase::Instance();
    EXPECT_DOUBLE_EQ(db->GetStdTargetByRowid(1)->slope, -3.3);
    EXPECT_DOUBLE_EQ(db->GetStdTargetByRowid(1)->intercept, 38.0);
    EXPECT_DOUBLE_EQ(GetCalibrationThreshold(*db->instruments[0], *db->GetStdTargetByRowid(8)), 0.125);
    // The '2,5' that FillContent stored as text.
    EXPECT_DOUBLE_EQ(db->runs[0]->samples[0]->dilution, 2.5);
}

TEST_F(FaithfulLoadTest, ColumnsWithoutDeclaredTypesAndViewsLoadTheSameValues)
{
    FillContent();
    // Tables rebuilt with untyped columns keep each value as it was given
    // (text stays text), and a view stands in for the kit table.
    Exec("BEGIN;"
         "ALTER TABLE INSTRUMENT RENAME TO OLD_INSTRUMENT;"
         "CREATE TABLE INSTRUMENT (id INTEGER PRIMARY KEY AUTOINCREMENT, std_instr_rowid, name, "
         "cal_date, cal_comments, qc_date_ref DEFAULT -1);"
         "INSERT INTO INSTRUMENT SELECT * FROM OLD_INSTRUMENT;"
         "UPDATE INSTRUMENT SET cal_date='1500000000' WHERE id=1;"
         "ALTER TABLE RUN RENAME TO OLD_RUN;"
         "CREATE TABLE RUN (id INTEGER PRIMARY KEY AUTOINCREMENT, instr_rowid, name, run_date, "
         "calibration, flags, xblank_sample_rowid DEFAULT -1);"
         "INSERT INTO RUN SELECT * FROM OLD_RUN;"
         "ALTER TABLE SAMPLE RENAME TO OLD_SAMPLE;"
         "CREATE TABLE SAMPLE (id INTEGER PRIMARY KEY AUTOINCREMENT, run_rowid, name, "
         "plate_sample_no, flags, dilution DEFAULT 1.0);"
         "INSERT INTO SAMPLE SELECT * FROM OLD_SAMPLE;"
         "UPDATE SAMPLE SET plate_sample_no=1.0 WHERE id=1;"
         "ALTER TABLE STD_KIT RENAME TO STD_KIT_DATA;"
         "CREATE VIEW STD_KIT AS SELECT id, name, short_name, kit_type, active + 0 AS active FROM "
         "STD_KIT_DATA;"
         "COMMIT;");
    // In the untyped columns '1500000000' stays text and plate number 1.0 stays a real; both must
    // still load as the whole numbers below.
    LoadAll();
    TXDatabase* db = TXDatabase::Instance();
    // The kits come through the view, whose active + 0 yields a computed value rather than the
    // stored column.
    EXPECT_EQ(db->std_kits.size(), 8u);
    ASSERT_EQ(db->instruments.size(), 2u);
    EXPECT_EQ(db->instruments[0]->cal_date, 1500000000);
    EXPECT_EQ(db->instruments[0]->qc_date_ref, 1400000000);
    ASSERT_EQ(db->runs.size(), 2u);
    EXPECT_EQ(db->runs[0]->name, L"Run one");
    ASSERT_EQ(db->runs[0]->samples.size(), 2u);
    EXPECT_EQ(db->runs[0]->samples[0]->plate_sample_no, 1);
    EXPECT_DOUBLE_EQ(db->runs[0]->samples[0]->dilution, 2.5);
    // The shared blank is the very sample object of run one, not a copy.
    EXPECT_EQ(db->runs[1]->extraction_blank, db->runs[0]->samples[1].get());
}

TEST_F(FaithfulLoadTest, FailingConfigurationLoadLeavesTheCatalogueAsItWas)
{
    LoadConfiguration();
    TXDatabase* db = TXDatabase::Instance();
    // Copies of the catalogue lists taken before the failing load, to compare element by element
    // afterwards.
    const std::vector<PTStdKit> kits = db->std_kits;
    const std::vector<PTStdInstrumentModel> models = db->std_instrument_models;
    const std::vector<PTStdTarget> targets = db->std_targets;
    const std::vector<PTStdInstrument> std_instruments = db->std_instruments;
    // The last step fails, after kits, models and targets were read again.
    Exec("UPDATE STD_INSTR SET layout='R08' WHERE id=7");
    try {
        db->LoadConfiguration(nullptr, L"", true, false);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Invalid value in table STD_INSTR, column layout, row id 7: \"R08\" "
                                   "(Invalid plate layout std::string passed)");
    }
    EXPECT_EQ(db->std_kits, kits);
    EXPECT_EQ(db->std_instrument_models, models);
    EXPECT_EQ(db->std_targets, targets);
    EXPECT_EQ(db->std_instruments, std_instruments);
    // Lookup by rowid still reaches the element of the old list: rowid 17 is at index 16.
    EXPECT_EQ(db->GetStdTargetByRowid(17), targets[16]);
}

TEST_F(FaithfulLoadTest, StoredResultsThatDoNotFitAreRefusedNamingTheSample)
{
    FillContent();
    // One result value of s3 for target 17 is made text; LoadAll still succeeds because results
    // are read only when a run's sample data are loaded.
    Exec("UPDATE TARGET SET ct='early' WHERE sample_rowid=" + std::to_string(s3) + " AND std_tgt_rowid=17");
    LoadAll();
    TRun& run = *TXDatabase::Instance()->runs[1];
    try {
        run.LoadSampleData();
        FAIL() << "no error";
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), "Invalid value in table TARGET, column ct, row with "
                                             "sample_rowid " + std::to_string(s3) +
                                                 ": \"early\" (not a number)");
    }
    // The failed load leaves the run marked as not loaded.
    EXPECT_FALSE(run.samples_loaded);
}

TEST_F(FaithfulLoadTest, EveryRunGetsItsSamplesInStoredOrder)
{
    // Samples are added straight into the table, so ids, order and run links are exactly what the
    // statement below gives.
    const int instr = InsertInstrument(QcStdInstrument, "Lab");
    const int a = InsertRun(instr, "A", 0, -1, 0);
    const int b = InsertRun(instr, "B", 0, -1, 0);
    const int empty = InsertRun(instr, "Empty", 0, -1, 0);
    const int c = InsertRun(instr, "C", 0, -1, 0);
    // Rows of the runs interleaved, ids given out of insertion order, plate
    // numbers not in id order, and rows that belong to no run.
    Exec("INSERT INTO SAMPLE (id, run_rowid, name, plate_sample_no, flags, dilution) VALUES "
         "(50, " + std::to_string(b) + ", 'b50', 1, 0, 1.0), "
         "(10, " + std::to_string(a) + ", 'a10', 7, 0, 1.0), "
         "(30, " + std::to_string(c) + ", 'c30', 2, 0, 1.0), "
         "(20, " + std::to_string(b) + ", 'b20', 9, 0, 1.0), "
         "(40, " + std::to_string(a) + ", 'a40', 3, 0, 1.0), "
         "(15, 999, 'orphan', 5000, 0, 1.0), "
         "(16, NULL, 'no run', 1, 0, 1.0), "
         "(17, 'x', 'text run', 1, 0, 1.0), "
         "(25, " + std::to_string(a) + ", 'a25', 1, 0, 1.0), "
         "(5, " + std::to_string(c) + ", 'c5', 4, 0, 1.0)");
    // The orphan's plate number 5000 is outside 1 to 96, yet the load succeeds: rows that belong
    // to no loaded run are not checked.
    LoadAll();
    TXDatabase* db = TXDatabase::Instance();
    ASSERT_EQ(db->runs.size(), 4u);
    std::vector<int> run_ids;
    for (const PTRun& run : db->runs) run_ids.push_back(run->id);
    // Runs come back in insertion order, the run without samples included.
    EXPECT_EQ(run_ids, (std::vector<int>{a, b, empty, c}));

    auto ids = [](const TRun& run) {
        std::vector<int> result;
        for (const PTSample& sample : run.samples) result.push_back(sample->id);
        return result;
    };
    // Run a's rows were inserted as 10, 40, 25 with plate numbers 7, 3, 1; they come back by id,
    // 10, 25, 40, not by plate or insertion order.
    EXPECT_EQ(ids(*db->runs[0]), (std::vector<int>{10, 25, 40}));
    EXPECT_EQ(ids(*db->runs[1]), (std::vector<int>{20, 50}));
    EXPECT_TRUE(db->runs[2]->samples.empty());
    EXPECT_EQ(ids(*db->runs[3]), (std::vector<int>{5, 30}));
    // The same order as the query of one run's samples gives.
    for (const PTRun& loaded : db->runs) {
        // A run built empty with the same id loads its samples alone, and the bulk load must give
        // the same order.
        TRun alone(loaded->id, L"", 0, -1, 0, loaded->instrument);
        alone.LoadFromDb(nullptr);
        EXPECT_EQ(ids(alone), ids(*loaded)) << loaded->id;
        // Each sample's run pointer refers to the run object it was loaded into.
        for (const PTSample& sample : loaded->samples) EXPECT_EQ(sample->run, loaded.get());
    }
}

TEST_F(FaithfulLoadTest, OpeningAddsTheSampleIndexWhereTheFileAllowsIt)
{
    // Counts only an index of that name on SAMPLE, so an index by that name on another table would
    // not count.
    auto indexes = [this] {
        return Query("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND "
                     "name='IDX_SAMPLE_BY_RUN_ROWID' AND tbl_name='SAMPLE'");
    };
    EXPECT_EQ(indexes(), 0);
    LoadAll();
    EXPECT_EQ(indexes(), 1);
    TXDatabase::Release();
    // Opening again neither adds a second index nor fails because the index exists.
    LoadAll();  // already there
    EXPECT_EQ(indexes(), 1);
    TXDatabase::Release();

    // A new file before its creation script has no SAMPLE table: nothing to
    // index, and no error.
    const std::string fresh = folder + "/fresh.bin";
    TXDatabase::Instance()->OpenOrDefault(std::wstring(fresh.begin(), fresh.end()));
    // The opening created no table and no index in the new file.
    EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM sqlite_master"), 0);
}
