// The commands on the process: open_database (create from a script, open an
// existing file), sql, set and logfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/scripts/script_database_commands.h"
#include "script_fixture.h"

namespace {

namespace fs = std::filesystem;

// Counts with a connection of its own, so that only committed rows count.
long long FileQuery(const std::string& path, const std::string& sql)
{
    using namespace sqlite_api;
    sqlite3* db = nullptr;
    long long result = -999;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// The names of the files in `folder`.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The text of a log file: a byte-order mark, then UTF-16LE.
std::wstring LogFileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::wstring text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
}

// Runs the test body in `folder` as the current folder.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) : previous(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(previous); }

private:
    fs::path previous;
};

class DatabaseCommandsTest : public ScriptTest {};

}  // namespace

TEST_F(DatabaseCommandsTest, CreatesANewDatabaseFromTheBuiltInScript)
{
    const std::wstring line = L"open_database: script=@create_db, path=" + WPath("new.bin");
    const std::wstring log = Run(line);
    EXPECT_TRUE(InOrder(log, {L"*** Command: open_database_cmd\n", L"Creating database " + WPath("new.bin") + L"\n",
                              L"Populating using script file @create_db\n", L"Loading database\n",
                              L"*** Done: open_database_cmd\n"}));
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos) << Narrow(log);
    EXPECT_EQ(log.find(L"Loading database /"), std::wstring::npos);

    // The file holds the schema and standard data, and so does the object.
    EXPECT_EQ(FileQuery(Path("new.bin"), "SELECT COUNT(*) FROM TGT_MAPPING"), 242);
    EXPECT_EQ(FileQuery(Path("new.bin"), "SELECT COUNT(*) FROM STD_INSTR"), 24);
    EXPECT_EQ(Db()->std_instruments.size(), 24u);
    EXPECT_EQ(Db()->std_kits.size(), 8u);
    EXPECT_EQ(Db()->std_targets.size(), 25u);
    EXPECT_TRUE(Db()->instruments.empty());
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_EQ(Db()->path, WPath("new.bin"));
    EXPECT_FALSE(Db()->archive_mode);
    // The resource's temporary file went with the end of the run.
    EXPECT_TRUE(TemporaryScriptFiles().empty());
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"new.bin"});

    // The same line on the existing file opens it and runs no SQL.
    Db()->Execute("INSERT INTO REPORT (name, type, flags) VALUES ('kept', 0, 0)");
    TXDatabase::Release();
    const std::wstring again = Run(line);
    EXPECT_TRUE(InOrder(again, {L"*** Command: open_database_cmd\n", L"Loading database " + WPath("new.bin") + L"\n",
                                L"*** Done: open_database_cmd\n"}));
    EXPECT_EQ(again.find(L"Creating database"), std::wstring::npos);
    EXPECT_EQ(again.find(L"Populating"), std::wstring::npos);
    EXPECT_EQ(Db()->std_instruments.size(), 24u);
    ASSERT_EQ(Db()->reports.size(), 1u);
    EXPECT_EQ(Db()->reports[0]->name, L"kept");
    EXPECT_EQ(FileQuery(Path("new.bin"), "SELECT COUNT(*) FROM TGT_MAPPING"), 242);
}

TEST_F(DatabaseCommandsTest, ProgressReachesTheLoading)
{
    RecordingProgress progress;
    Run(L"open_database: script=@create_db, path=" + WPath("new.bin"), &progress);
    const std::vector<std::wstring>& calls = progress.calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), L"start Loading database"), calls.end());
    // The standard data of a new file are loaded without the indicator.
    EXPECT_EQ(std::find(calls.begin(), calls.end(), L"start Loading configuration"), calls.end());

    TXDatabase::Release();
    RecordingProgress reopen;
    Run(L"open_database: path=" + WPath("new.bin"), &reopen);
    EXPECT_NE(std::find(reopen.calls.begin(), reopen.calls.end(), L"start Loading configuration"),
              reopen.calls.end());
}

TEST_F(DatabaseCommandsTest, FailuresAreCapturedAndOpenNothing)
{
    // No file and no script: nothing is opened, and loading fails.
    EXPECT_EQ(Run(L"open_database: path=" + WPath("missing.bin")),
              L"*** Command: open_database_cmd\nSTD Exception: Database is not open!\n"
              L"*** Done: open_database_cmd\n");
    EXPECT_FALSE(fs::exists(Path("missing.bin")));

    // A resource that does not exist: the value stays as written, the new
    // file stays empty, and loading its standard data fails.
    const std::wstring log = Run(L"open_database: script=@nosuch, path=" + WPath("empty.bin"));
    EXPECT_TRUE(InOrder(log, {L"*** Command: open_database_cmd\n",
                              L"vcl\\sorbel_vcl_common(67):Error writing resource to file\n",
                              L"Creating database " + WPath("empty.bin") + L"\n",
                              L"Populating using script file @nosuch\n", L"Loading database\n",
                              L"STD Exception: ", L"*** Done: open_database_cmd\n"}));
    EXPECT_TRUE(Db()->std_instruments.empty());

    // A database is open: a second one is refused.
    EXPECT_EQ(Run(L"open_database: script=@create_db, path=" + WPath("second.bin")),
              L"*** Command: open_database_cmd\nCreating database " + WPath("second.bin") +
                  L"\nSTD Exception: Database already open!\n*** Done: open_database_cmd\n");
}

// A creation script that fails leaves no statement of it in the file: not
// the tables before the failing line, nor any standard data.
TEST_F(DatabaseCommandsTest, FailingCreationScriptLeavesNothingWritten)
{
    std::wstring script = CreateScript();
    const std::size_t last_mapping = script.rfind(L"INSERT INTO TGT_MAPPING");
    ASSERT_NE(last_mapping, std::wstring::npos);
    script.insert(last_mapping, L"INSERT INTO NO_SUCH_TABLE (id) VALUES (1);\r\n");
    const std::wstring file = WriteFile("broken.sql", WStringToUtf8(script));

    const std::wstring log = Run(L"open_database: script=" + file + L", path=" + WPath("new.bin"));
    EXPECT_TRUE(InOrder(log, {L"Populating using script file " + file + L"\n", L"STD Exception: ",
                              L"NO_SUCH_TABLE", L"*** Done: open_database_cmd\n"}));
    EXPECT_EQ(log.find(L"Loading database\n"), std::wstring::npos);
    EXPECT_EQ(FileQuery(Path("new.bin"), "SELECT COUNT(*) FROM sqlite_master"), 0);
    EXPECT_TRUE(Db()->std_instruments.empty());
    // The session holds no open transaction: the next statement commits.
    Run(L"sql: sql=CREATE TABLE AFTER_FAILURE (x INTEGER)");
    EXPECT_EQ(FileQuery(Path("new.bin"), "SELECT COUNT(*) FROM sqlite_master WHERE name='AFTER_FAILURE'"), 1);
}

TEST_F(DatabaseCommandsTest, EmptyPathNamesTheDefaultFileInTheCurrentFolder)
{
    CurrentFolder in(dir);
    const std::wstring log = Run(L"open_database: script=@create_db, path=");
    EXPECT_TRUE(InOrder(log, {L"Creating database \n", L"Populating using script file @create_db\n",
                              L"*** Done: open_database_cmd\n"}));
    EXPECT_EQ(FileQuery(Path("sorbeldb.bin"), "SELECT COUNT(*) FROM STD_KIT"), 8);
}

// Paths reach SQLite as UTF-8 and name that very file: quotes, non-ASCII
// characters, and (with arguments built in code) "," and "=".
TEST_F(DatabaseCommandsTest, DatabasePathsNameThatVeryFile)
{
    const std::string name = "lab's \"db\" \xc3\xa9\xe6\x97\xa5.bin";
    const std::wstring path = WPath(name);
    Run(L"open_database: script=@create_db, path=" + path);
    ASSERT_EQ(Db()->std_instruments.size(), 24u) << Narrow(Log());
    EXPECT_EQ(Db()->path, path);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{name});
    EXPECT_EQ(FileQuery(Path(name), "SELECT COUNT(*) FROM STD_INSTR"), 24);

    TXDatabase::Release();
    EXPECT_TRUE(InOrder(Run(L"open_database: path=" + path), {L"Loading database " + path + L"\n"}));
    EXPECT_EQ(Db()->std_instruments.size(), 24u);
    TXDatabase::Release();

    // Called directly, a value may hold what a script line cannot.
    const std::string odd = "a,b=c.bin";
    TCmdArgs args(ScriptSeparators, ScriptKeyValueChar);
    args.arguments[L"script"] = L"@create_db";
    args.arguments[L"path"] = WPath(odd);
    ClearLog();
    open_database_cmd(args, nullptr);
    TemporaryFilesWatchdog::Cleanup();
    EXPECT_TRUE(InOrder(Log(), {L"*** Command: open_database_cmd\n", L"Creating database " + WPath(odd) + L"\n",
                                L"Populating using script file @create_db\n", L"Loading database\n",
                                L"*** Done: open_database_cmd\n"}));
    EXPECT_EQ(Db()->std_instruments.size(), 24u);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{odd, name}));
    EXPECT_EQ(FileQuery(Path(odd), "SELECT COUNT(*) FROM STD_INSTR"), 24);
}

TEST_F(DatabaseCommandsTest, SqlRunsOneStatement)
{
    CreateDatabase();
    EXPECT_EQ(Run(L"sql: sql=UPDATE STD_KIT SET active=0 WHERE id=2"),
              L"*** Command: SQL \nExecuting UPDATE STD_KIT SET active=0 WHERE id=2\n*** Done: SQL \n");
    EXPECT_EQ(Count("SELECT active FROM STD_KIT WHERE id=2"), 0);

    struct Case {
        std::wstring line;
        std::wstring error;  // the start of the captured failure
    };
    const std::vector<Case> cases = {
        // The argument ends at the comma.
        {L"sql: sql=INSERT INTO STD_KIT (id) VALUES(100,2)", L"STD Exception: "},
        // SQLite undoes a statement that fails half-way: three rows went in
        // before the fourth collided.
        {L"sql: sql=INSERT INTO STD_KIT (id) SELECT id+3 FROM STD_KIT ORDER BY id DESC", L"STD Exception: "},
        // The statement would end at the null character and delete every kit.
        {std::wstring(L"sql: sql=DELETE FROM STD_KIT") + L'\0' + L" WHERE id=99",
         L"STD Exception: Null character in a statement\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.line));
        const std::wstring log = Run(c.line);
        EXPECT_TRUE(InOrder(log, {L"*** Command: SQL \nExecuting ", c.error, L"*** Done: SQL \n"}));
        EXPECT_EQ(Count("SELECT COUNT(*) FROM STD_KIT"), 8);
    }
}

TEST_F(DatabaseCommandsTest, SetChangesSettingsForTheProcess)
{
    TXConfiguration::Release();
    TXConfiguration::Init(std::make_shared<TRegistryReader>(L"", Wide(dir)), L"/MaxLoadedRuns:2");
    EXPECT_EQ(TXConfiguration::Instance()->GetMaxLoadedRuns(), 2);
    EXPECT_EQ(Run(L"set: maxloadedruns=5, EnableQC="), L"*** Command: set \n*** Done: set \n");
    EXPECT_EQ(TXConfiguration::Instance()->GetMaxLoadedRuns(), 5);
    EXPECT_FALSE(TXConfiguration::Instance()->HasValue(L"EnableQC"));
    Run(L"set: MaxLoadedRuns=7, EnableQC=1");
    EXPECT_EQ(TXConfiguration::Instance()->GetMaxLoadedRuns(), 7);
    EXPECT_TRUE(TXConfiguration::Instance()->GetEnableQC());
    // Nothing reaches the stored settings.
    EXPECT_EQ(TXConfiguration::Instance()->GetStoredValue(L"MaxLoadedRuns", L"none"), L"none");
}

TEST_F(DatabaseCommandsTest, LogfileSwitchesTheLog)
{
    const std::wstring file = WPath("script.log");
    EXPECT_EQ(Run(L"logfile: filename=" + file + L"\nset: a=1"), L"New log destination: " + file + L"\n");
    TXLog::Release();
    EXPECT_EQ(LogFileText(Path("script.log")),
              L"Logging started\n*** Done: Open Log " + file + L"\n*** Command: set \n*** Done: set \n");

    // Without a file name: the standard file in the current folder.
    CurrentFolder in(dir);
    TXLog::Instance()->SetStream(new logstream(&log_buffer));
    EXPECT_EQ(Run(L"logfile: x=1"), L"New log destination: sorbellog.log\n");
    TXLog::Release();
    EXPECT_EQ(LogFileText(Path("sorbellog.log")), L"Logging started\n*** Done: Open Log Standard\n");

    // No argument at all: the line is not run.
    TXLog::Instance()->SetStream(new logstream(&log_buffer));
    EXPECT_EQ(Run(L"logfile:"), L"Warning! Line 0Command \"logfile\": No arguments \n");
}
