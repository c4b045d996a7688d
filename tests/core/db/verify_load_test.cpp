// Creating a database from the built-in script, verifying files, and loading
// the standard data and the user's data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/base/progress.h"
#include "core/db/db_session.h"
#include "core/support/db_fixture.h"

namespace {

// Runs `statements` on a file through a connection of its own.
void RunOnFile(const std::string& path, const std::vector<std::string>& statements)
{
    // Each statement runs in autocommit on this separate session, so it is on the file before the
    // object under test opens it.
    std::unique_ptr<soci::session> session(CreateSession(FromUtf8(path.c_str())));
    for (const std::string& statement : statements)
        *session << statement;
}

class VerifyTest : public DatabaseTest {
protected:
    // A standard file with `statements` applied, its bytes, and the result of
    // Verify, which must leave the file as it was.
    int VerifyModified(const std::string& name, const std::vector<std::string>& statements)
    {
        // Verify must not change the file; its bytes are compared before and after the call.
        CreateStandardDatabaseFile(Path(name));
        RunOnFile(Path(name), statements);
        std::string before = ReadBytes(Path(name));
        int result = Db()->Verify(WPath(name));
        EXPECT_EQ(ReadBytes(Path(name)), before) << name;
        return result;
    }
};

}  // namespace

TEST_F(DatabaseTest, BuiltInScriptCreatesTheStandardDatabase)
{
    CreateStandardDatabase("created.db");
    soci::session& sql = Db()->GetSession();
    EXPECT_FALSE(InSqliteTransaction(sql));
    EXPECT_FALSE(Db()->in_transaction);
    // The built-in script creates 15 tables of its own, not counting SQLite's internal tables, and
    // stamps version 1.60.
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                            "'sqlite_%'"),
              15);
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                            "('IDX_TARGET_BY_SAMPLE_ROWID', 'IDX_TARGET_DATA_BY_SAMPLE_ROWID')"),
              2);
    std::string version;
    sql << "SELECT version FROM SBENCH_VERSION", soci::into(version);
    EXPECT_EQ(version, "1.60");

    RecordingProgress progress;
    // The reports arrive in a fixed order (start, four numbered steps, end), and the number after
    // each step is its place out of four.
    Db()->LoadConfiguration(&progress, L"", true, false);
    EXPECT_EQ(progress.calls,
              (std::vector<std::wstring>{L"start Loading configuration",
                                         L"step Loading assay data... 1/4",
                                         L"step Loading instrument models... 2/4",
                                         L"step Loading bacterial targets... 3/4",
                                         L"step Loading instrument types... 4/4",
                                         L"end Loading configuration"}));

    // The kits keep the order of the file, and both id and kit equal the position, starting at 0.
    // Models also count from 0, while targets and standard instruments count their ids from 1.
    const std::vector<std::wstring> kits = {L"Plenar-12", L"Cardo-3",     L"Plenar-16", L"Cardo-4.1",
                                            L"Cardo-4.2", L"Mollicute-8", L"Cardo-4.3", L"Cardo-4.4"};
    ASSERT_EQ(Db()->std_kits.size(), 8u);
    for (std::size_t i = 0; i < kits.size(); ++i) {
        EXPECT_EQ(Db()->std_kits[i]->name, kits[i]);
        EXPECT_EQ(Db()->std_kits[i]->id, static_cast<int>(i));
        EXPECT_EQ(Db()->std_kits[i]->kit, static_cast<int>(i));
    }
    const std::vector<std::wstring> models = {L"ZKT4100 v1.4",      L"Mx3005P", L"Chromo4",
                                              L"ZKT4100/4100 Fast", L"Mx3000P", L"Orbitrak5"};
    ASSERT_EQ(Db()->std_instrument_models.size(), 6u);
    for (std::size_t i = 0; i < models.size(); ++i) {
        EXPECT_EQ(Db()->std_instrument_models[i]->name, models[i]);
        EXPECT_EQ(Db()->std_instrument_models[i]->model, static_cast<int>(i));
    }
    ASSERT_EQ(Db()->std_targets.size(), 25u);
    for (std::size_t i = 0; i < 25; ++i)
        EXPECT_EQ(Db()->std_targets[i]->id, static_cast<int>(i) + 1);
    EXPECT_EQ(Db()->std_targets.front()->name, L"Staph. aureus");
    EXPECT_EQ(Db()->std_targets.back()->name, L"M. canadense");
    ASSERT_EQ(Db()->std_instruments.size(), 24u);
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(Db()->std_instruments[i]->id, static_cast<int>(i) + 1);
    // Standard instrument id 3 sits at index 2 and links to the model at index 1 (Mx3005P) and to
    // the kit at index 0 (Plenar-12). The lookup by those two names below returns that same
    // object.
    EXPECT_EQ(Db()->std_instruments[2]->model, Db()->std_instrument_models[1]);
    EXPECT_EQ(Db()->std_instruments[2]->kit, Db()->std_kits[0]);
    // With the last argument false, archive mode stays off.
    EXPECT_FALSE(Db()->archive_mode);
}

TEST_F(DatabaseTest, LoadConfigurationOpensOrRefusesASecondOpen)
{
    CreateStandardDatabaseFile(Path("std.db"));
    RecordingProgress progress;
    // The last argument true turns on archive mode, and the given path is opened and kept.
    Db()->LoadConfiguration(&progress, WPath("std.db"), false, true);
    EXPECT_TRUE(Db()->archive_mode);
    EXPECT_EQ(Db()->path, WPath("std.db"));

    progress.calls.clear();
    // A second call with a path while a database is open throws before any progress report and
    // leaves archive mode as it was.
    EXPECT_EQ(ErrorOf([&] { Db()->LoadConfiguration(&progress, WPath("std.db"), false, false); }),
              "Database already open!");
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(Db()->archive_mode);

    // Loading again replaces the lists.
    Db()->LoadConfiguration(nullptr, L"", true, false);
    EXPECT_FALSE(Db()->archive_mode);
    // The counts are the same as after the first load, not doubled, so each load empties the lists
    // before filling them.
    EXPECT_EQ(Db()->std_kits.size(), 8u);
    EXPECT_EQ(Db()->std_instrument_models.size(), 6u);
    EXPECT_EQ(Db()->std_targets.size(), 25u);
    EXPECT_EQ(Db()->std_instruments.size(), 24u);
    // Lookups see the new objects.
    EXPECT_EQ(Db()->GetStdInstrument(L"Mx3005P", L"Plenar-12"), Db()->std_instruments[2]);
    // Targets are numbered from 1, so rowid 17 is the object at index 16.
    EXPECT_EQ(Db()->GetStdTargetByRowid(17), Db()->std_targets[16]);
}

TEST_F(DatabaseTest, LoadDatabaseStepsAndReplacesTheLists)
{
    CreateStandardDatabaseFile(Path("std.db"));
    // One instrument based on standard instrument 3, one run on instrument 1, and one report. The
    // loaded run must point to the loaded instrument object.
    RunOnFile(Path("std.db"),
        {"INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments) VALUES (3, 'Lab', -1, '')",
         "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) VALUES (1, 'R1', 0, -1, 0)",
         "INSERT INTO REPORT (name, type, flags) VALUES ('Rep', 0, 0)"});
    Db()->LoadConfiguration(nullptr, WPath("std.db"), false, false);

    RecordingProgress progress;
    Db()->LoadDatabase(&progress);
    std::vector<std::wstring> steps;
    // The loaders may report progress of their own in between.
    for (const std::wstring& call : progress.calls)
        if (call.find(L"Loading database") != std::wstring::npos ||
            call.find(L"/3") != std::wstring::npos)
            steps.push_back(call);
    EXPECT_EQ(steps, (std::vector<std::wstring>{L"start Loading database",
                                                L"step Loading instruments... 1/3",
                                                L"step Loading runs... 2/3",
                                                L"step Loading reports... 3/3",
                                                L"end Loading database"}));
    ASSERT_EQ(Db()->instruments.size(), 1u);
    ASSERT_EQ(Db()->runs.size(), 1u);
    ASSERT_EQ(Db()->reports.size(), 1u);
    EXPECT_EQ(Db()->runs[0]->instrument, Db()->instruments[0]);

    // Loading again replaces the objects, so the counts stay at one each and lookups return the
    // new instrument.
    Db()->LoadDatabase(nullptr);
    EXPECT_EQ(Db()->instruments.size(), 1u);
    EXPECT_EQ(Db()->runs.size(), 1u);
    EXPECT_EQ(Db()->reports.size(), 1u);
    EXPECT_EQ(Db()->GetInstrumentByRowid(1), Db()->instruments[0]);
}

// Reading the samples of every run is one long pass over the file (seconds
// on a cold disk with years of runs): the bar follows the runs whose samples
// it has reached, never going back, before the positions after each run.
TEST_F(DatabaseTest, LoadDatabaseMovesTheBarWhileReadingSamples)
{
    CreateStandardDatabaseFile(Path("std.db"));
    // 48 runs with 24 samples each makes 1152 sample rows, enough for the sample pass to report
    // several positions.
    RunOnFile(Path("std.db"),
        {"INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments) VALUES (3, 'Lab', -1, '')",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 48) "
         "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) SELECT 1, 'R' || i, 0, -1, 0 FROM n",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24) "
         "INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, flags, dilution) "
         "SELECT RUN.id, 'S' || n.i, n.i, 1, 1.0 FROM RUN, n ORDER BY RUN.id, n.i"});
    Db()->LoadConfiguration(nullptr, WPath("std.db"), false, false);

    RecordingProgress progress;
    Db()->LoadDatabase(&progress);
    ASSERT_EQ(Db()->runs.size(), 48u);
    const auto& calls = progress.calls;
    auto at = std::find(calls.begin(), calls.end(), L"step Loading runs... 2/3");
    ASSERT_NE(at, calls.end());
    std::vector<int> while_reading;
    // The positions between the "runs" step and the first "start Loading run" belong to the sample
    // pass. They must climb strictly, with none repeated, and stay between 0 and 100.
    for (++at; at != calls.end() && *at != L"start Loading run"; ++at)
        if (at->rfind(L"position ", 0) == 0)
            while_reading.push_back(std::stoi(at->substr(9)));
    ASSERT_GE(while_reading.size(), 3u);
    EXPECT_TRUE(std::is_sorted(while_reading.begin(), while_reading.end()));
    EXPECT_EQ(std::adjacent_find(while_reading.begin(), while_reading.end()), while_reading.end());
    EXPECT_GT(while_reading.front(), 0);
    EXPECT_LT(while_reading.back(), 100);
    // Then a position after each run: index x 100 / number of runs.
    std::vector<int> after_runs;
    for (; at != calls.end(); ++at)
        if (at->rfind(L"position ", 0) == 0)
            after_runs.push_back(std::stoi(at->substr(9)));
    // One position per run, computed with integer division. For example, run index 1 gives 100/48
    // = 2 and index 47 gives 4700/48 = 97.
    ASSERT_EQ(after_runs.size(), 48u);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(after_runs[static_cast<std::size_t>(i)], i * 100 / 48);
}

TEST_F(DatabaseTest, LoadDatabaseOnClosedObjectFails)
{
    // LoadDatabase needs an open file and throws with this message when there is none.
    EXPECT_EQ(ErrorOf([] { Db()->LoadDatabase(nullptr); }), "Database is not open!");
}

// Versions read as numbers, as the copy of older data reads them: only one
// strictly greater than the program's is newer; a text that is no number
// is another version, as before.
TEST_F(VerifyTest, NewerVersionIsToldApart)
{
    // Only text that reads as a number greater than 1.60 gives VerifyNewerVersion. Equal values
    // ("1.6", "1.600"), smaller ones ("1.069" < 1.60), and text with a prefix, suffix, leading
    // space or overflow all give 1.
    const std::vector<std::pair<std::string, int>> cases = {
        {"9.99", VerifyNewerVersion}, {"1.61", VerifyNewerVersion}, {"2", VerifyNewerVersion},
        {"1,7", VerifyNewerVersion},  {"1.6", 1},  {"1.600", 1}, {"1.59", 1}, {"1.069", 1},
        {"", 1},                      {"1.6x", 1}, {"v2", 1},    {" 9.99", 1}, {"inf", 1},
        {"1e999", 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [version, code] = cases[i];
        SCOPED_TRACE(version);
        // Each case uses its own file, so an earlier case's modified file is never reused.
        const std::string name = "v" + std::to_string(i) + ".db";
        EXPECT_EQ(VerifyModified(name, {"UPDATE SBENCH_VERSION SET version='" + version + "'"}), code);
        std::string read = "earlier";
        // The out-parameter receives the stored text exactly, replacing whatever it held before.
        EXPECT_EQ(Db()->Verify(WPath(name), &read), code);
        EXPECT_EQ(read, version);
    }
}

TEST_F(VerifyTest, CodesForTheStandardAndModifiedFiles)
{
    ClearLog();
    // Code 0 is the program's own version, and code 1 is a different version that was readable.
    // Both write the version read to the log.
    EXPECT_EQ(VerifyModified("ok.db", {}), 0);
    EXPECT_EQ(Log(), L"Retreived database version:1.60\n");

    ClearLog();
    EXPECT_EQ(VerifyModified("old.db", {"UPDATE SBENCH_VERSION SET version='1.6'"}), 1);
    EXPECT_EQ(Log(), L"Retreived database version:1.6\n");

    ClearLog();
    // Code 2 covers a NULL or missing version row and a missing required table. No version is read
    // in these cases, so nothing is logged.
    EXPECT_EQ(VerifyModified("null.db", {"UPDATE SBENCH_VERSION SET version=NULL"}), 2);
    EXPECT_EQ(VerifyModified("empty.db", {"DELETE FROM SBENCH_VERSION"}), 2);
    EXPECT_EQ(VerifyModified("nodata.db", {"DROP TABLE TARGET_DATA"}), 2);
    EXPECT_EQ(VerifyModified("noinstr.db", {"DROP TABLE STD_INSTR"}), 2);
    EXPECT_EQ(Log(), L"");

    // Tables outside the required set may be missing.
    EXPECT_EQ(VerifyModified("noqc.db", {"DROP TABLE QC_RUN", "DROP TABLE QC_DATA",
                                         "DROP TABLE STD_MODEL", "DROP TABLE STD_KIT"}),
              0);
}

TEST_F(VerifyTest, OpenDatabaseIsNotExamined)
{
    CreateStandardDatabaseFile(Path("std.db"));
    Db()->Open(WPath("std.db"));
    // Code 3 is given when the path is the same string as the object's open path. The file is not
    // examined in that case.
    EXPECT_EQ(Db()->Verify(WPath("std.db")), 3);
    EXPECT_TRUE(Db()->IsFileAccessible(WPath("std.db")));
    // Another spelling of the same file is examined like any other file.
    EXPECT_EQ(Db()->Verify(FromUtf8((dir + "/./std.db").c_str())), 0);
    // The object's own session is untouched.
    EXPECT_EQ(Db()->path, WPath("std.db"));
    EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM STD_KIT"), 8);
}

TEST_F(VerifyTest, MissingOrForeignFiles)
{
    EXPECT_FALSE(Db()->IsFileAccessible(WPath("missing.db")));
    // A missing file lacks every required table, and verifying creates none.
    EXPECT_EQ(Db()->Verify(WPath("missing.db")), 2);
    EXPECT_FALSE(std::filesystem::exists(Path("missing.db")));
    EXPECT_FALSE(std::filesystem::exists(Path("missing.db-journal")));

    {
        std::ofstream text(Path("text.db"), std::ios::binary);
        text << "This is not a database file, just some text that is long enough to matter.\n";
    }
    EXPECT_TRUE(Db()->IsFileAccessible(WPath("text.db")));
    // A file that is not a database makes Verify throw rather than return a code.
    EXPECT_ANY_THROW(Db()->Verify(WPath("text.db")));

    // An empty file is an empty database: no required table.
    { std::ofstream empty(Path("empty.db")); }
    EXPECT_EQ(Db()->Verify(WPath("empty.db")), 2);
    EXPECT_EQ(std::filesystem::file_size(Path("empty.db")), 0u);
}

TEST_F(VerifyTest, EmptyPathMeansTheDefaultFileInTheCurrentFolder)
{
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_FALSE(Db()->IsFileAccessible(L""));
    CreateStandardDatabaseFile(Path("sorbeldb.bin"));
    EXPECT_TRUE(Db()->IsFileAccessible(L""));
    // An empty path stands for sorbeldb.bin in the current folder, so the test moves into the
    // temporary folder and returns afterwards.
    EXPECT_EQ(Db()->Verify(L""), 0);
    // An empty path is never taken for the open database.
    Db()->OpenOrDefault(L"");
    EXPECT_EQ(Db()->path, L"sorbeldb.bin");
    EXPECT_EQ(Db()->Verify(L""), 0);
    // The open path is stored as "sorbeldb.bin", so only that spelling gives 3. The empty path is
    // still examined and gives 0.
    EXPECT_EQ(Db()->Verify(L"sorbeldb.bin"), 3);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(DatabaseTest, ScriptSkipsCommentsAndBlankLines)
{
    Db()->OpenOrDefault(WPath("script.db"));
    // Comment lines (even indented), blank or whitespace-only lines, CRLF endings, a trailing
    // semicolon with spaces, and a last line without a newline must all be handled.
    std::wistringstream script(L"# comment\r\n"
                               L"   # indented comment\n"
                               L"\n"
                               L"   \t \r\n"
                               L"  CREATE TABLE S (v TEXT);  \r\n"
                               L"INSERT INTO S (v) VALUES ('a');\n"
                               L"INSERT INTO S (v) VALUES ('b')");
    Db()->ExecuteSqlScript(script);
    // The script must leave no transaction open behind it.
    EXPECT_FALSE(InSqliteTransaction(Db()->GetSession()));
    EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM S"), 2);
}

TEST_F(DatabaseTest, FailingScriptLineRollsTheWholeScriptBack)
{
    Db()->OpenOrDefault(WPath("script.db"));
    std::wistringstream script(L"CREATE TABLE S (v TEXT);\n"
                               L"INSERT INTO S (v) VALUES ('a');\n"
                               L"# a statement may not span lines\n"
                               L"INSERT INTO S (v)\n"
                               L"VALUES ('b');\n");
    std::string message;
    try {
        Db()->ExecuteSqlScript(script);
    } catch (const soci::soci_error& error) {
        message = error.what();
    }
    // The error names SQLite's reason, the line number and the failing text.
    EXPECT_NE(message.find("incomplete input"), std::string::npos) << message;
    EXPECT_NE(message.find("line 4"), std::string::npos) << message;
    EXPECT_NE(message.find("INSERT INTO S (v)"), std::string::npos) << message;
    EXPECT_FALSE(InSqliteTransaction(Db()->GetSession()));
    EXPECT_FALSE(Db()->in_transaction);
    EXPECT_EQ(QueryInt(Db()->GetSession(),
                       "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='S'"),
              0);
    // The session goes on working and can run the next script.
    std::wistringstream next(L"CREATE TABLE S2 (v TEXT);\n");
    Db()->ExecuteSqlScript(next);
    EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM S2"), 0);
}

TEST_F(DatabaseTest, ScriptOnClosedObjectFails)
{
    std::wistringstream script(L"CREATE TABLE S (v TEXT);\n");
    // Like LoadDatabase, running a script needs an open file.
    EXPECT_EQ(ErrorOf([&] { Db()->ExecuteSqlScript(script); }), "Database is not open!");
}
