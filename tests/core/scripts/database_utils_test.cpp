// The database file at start-up (verified, created, migrated), with
// failures injected at each step: every one leaves the user's data where
// it was.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/base/resource_files.h"
#include "core/scripts/old_database_fixture.h"
#include "core/scripts/script.h"
#include "core/scripts/temporary_folder_fixture.h"
#include "core/platform/dates.h"
#include "core/support/foundation_test_util.h"
#include "core/support/unprivileged_child.h"

namespace {

namespace fs = std::filesystem;
using namespace sqlite_api;

// ----- start-up ------------------------------------------------------------------

class ProvisioningTest : public DatabaseUtilsTest {
protected:
    int Provision(const std::string& name, TXProgressIndicator* progress = nullptr)
    {
        return open_database(progress, WPath(name));
    }

    // The database is open on `name` with the current schema's standard data.
    void ExpectReady(const std::string& name)
    {
        ASSERT_TRUE(Db()->session);
        EXPECT_EQ(Db()->path, WPath(name));
        EXPECT_FALSE(Db()->std_instruments.empty());
        EXPECT_FALSE(Db()->std_targets.empty());
        EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM SBENCH_VERSION WHERE version='" +
                                                   GetExpectedDatabaseVersion() + "'"),
                  1);
    }

    static int DefaultReportCount()
    {
        std::string script;
        if (!GetResourceBytes(L"ADD_REPORTS", script))
            return -1;
        int count = 0;
        std::size_t at = 0;
        while ((at = script.find("\nadd_report:", at)) != std::string::npos) {
            ++count;
            ++at;
        }
        return count;
    }
};

TEST_F(ProvisioningTest, MissingFileIsCreatedWhereThePathSays)
{
    const TTemporaryFolder temporary;
    // A "," would end the path in a script line.
    for (const std::string name : {"sorbeldb.bin", "lab, 'copy' M\xC3\xBCller.bin"}) {
        SCOPED_TRACE(name);
        TXDatabase::Release();
        ClearLog();
        EXPECT_EQ(Provision(name), DatabaseReady) << Narrow(Log());
        ExpectReady(name);
        EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM REPORT"), DefaultReportCount());
        // Loaded as the creation leaves it.
        EXPECT_EQ(static_cast<int>(Db()->reports.size()), DefaultReportCount());
        // Made under a name of its own, then put in place.
        EXPECT_TRUE(InOrder(Log(), {L"*** Command: open_database_cmd\n",
                                    L"Creating database " + WPath(name) + L"-creating\n",
                                    L"Populating using script file @create_db\n", L"Loading database\n",
                                    L"*** Done: open_database_cmd\n"}));
        // Nothing more than a creation in place logs.
        EXPECT_EQ(Log().find(L"Removing"), std::wstring::npos) << Narrow(Log());
        EXPECT_EQ(Log().find(L"Cleaning up"), std::wstring::npos) << Narrow(Log());
    }
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"lab, 'copy' M\xC3\xBCller.bin", "sorbeldb.bin"}));
    // The built-in scripts are read where they are: no file was written for
    // them.
    EXPECT_TRUE(TemporaryScriptFiles().empty());
    EXPECT_TRUE(temporary.Files().empty()) << ::testing::PrintToString(temporary.Files());
}

TEST_F(ProvisioningTest, FirstStartInterruptedEarlierStartsAnew)
{
    // What ended starts and archives left: a half-made new database with its
    // journal, unfinished archive copies. Beside them, files that are not
    // ours to remove: another name, a folder, a whole archive.
    const std::string part = "sorbeldb-archive-2026-01-02-030405.bin.part";
    std::ofstream(Path("lab.bin-creating")) << "half made";
    std::ofstream(Path("lab.bin-creating-journal")) << "journal";
    std::ofstream(Path(part)) << "half copied";
    std::ofstream(Path(part + "-journal")) << "journal";
    std::ofstream(Path("sorbeldb-archive-2026-01-02-030405.bin")) << "an archive";
    std::ofstream(Path("notes.bin.part")) << "the user's";
    fs::create_directory(Path("sorbeldb-archive-2026-01-02-030406.bin.part"));

    EXPECT_EQ(Provision("lab.bin"), DatabaseReady) << Narrow(Log());
    ExpectReady("lab.bin");
    EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM REPORT"), DefaultReportCount());
    EXPECT_TRUE(InOrder(Log(), {L"):Removing the unfinished file " + WPath("lab.bin-creating") + L"\n",
                                L"Creating database " + WPath("lab.bin-creating") + L"\n"}));
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"lab.bin", "notes.bin.part",
                                                      "sorbeldb-archive-2026-01-02-030405.bin",
                                                      "sorbeldb-archive-2026-01-02-030406.bin.part"}));
}

TEST_F(ProvisioningTest, FirstStartNeverReplacesWhatItFinds)
{
    struct TCase {
        const char* name;
        std::function<void()> prepare;
        std::string path;                     // what the start is given
        std::vector<std::string> files;       // what the folder holds afterwards
    };
    const std::vector<TCase> cases = {
        // No file name of its own: nothing is made in the working folder.
        {"an empty path", [] {}, "", {}},
        // A name that holds a link to nowhere: nothing is made through it.
        {"a dangling link",
         [this] { fs::create_symlink(Path("elsewhere.bin"), Path("lab.bin")); }, "lab.bin",
         {"lab.bin"}},
        // A half-made file's name taken by something that is no file of ours.
        {"a folder under the temporary name",
         [this] { fs::create_directory(Path("lab.bin-creating")); }, "lab.bin",
         {"lab.bin-creating"}},
    };
    const fs::path working = fs::current_path();
    fs::create_directory(Path("cwd"));
    fs::current_path(Path("cwd"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            if (name != "cwd")
                fs::remove_all(Path(name));
        c.prepare();
        ClearLog();
        EXPECT_EQ(open_database(nullptr, c.path.empty() ? std::wstring() : WPath(c.path)),
                  DatabaseInvalid);
        EXPECT_FALSE(Db()->session);
        std::vector<std::string> files = FilesIn(dir);
        files.erase(std::find(files.begin(), files.end(), "cwd"));
        EXPECT_EQ(files, c.files);
        EXPECT_TRUE(FilesIn(Path("cwd")).empty());
        EXPECT_NE(Log().find(L"):Cannot create the database file "), std::wstring::npos) << Narrow(Log());
    }
    fs::current_path(working);
}

TEST_F(ProvisioningTest, FirstStartNeverReplacesAFileItCannotRead)
{
    WriteLiveDatabase("unreadable.bin");
    const std::string bytes = ReadBytes(Path("unreadable.bin"));
    ::chmod(Path("unreadable.bin").c_str(), 0);
    if (Db()->IsFileAccessible(WPath("unreadable.bin"))) {
        ::chmod(Path("unreadable.bin").c_str(), 0644);
        GTEST_SKIP() << "permissions do not hold for this user";
    }
    EXPECT_EQ(Provision("unreadable.bin"), DatabaseInvalid);
    ::chmod(Path("unreadable.bin").c_str(), 0644);
    EXPECT_EQ(ReadBytes(Path("unreadable.bin")), bytes);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"unreadable.bin"});
}

// Another copy of the program making files in the folder: the start waits
// for it a while, and never takes its files for leftovers.
TEST_F(ProvisioningTest, FirstStartLeavesAnotherCopysFilesAlone)
{
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    std::ofstream(Path("lab.bin-creating")) << "being made";
    EXPECT_EQ(Provision("lab.bin"), DatabaseInvalid);
    EXPECT_FALSE(Db()->session);
    EXPECT_EQ(ReadBytes(Path("lab.bin-creating")), "being made");
    EXPECT_NE(Log().find(L"another copy of the program may be using it"), std::wstring::npos)
        << Narrow(Log());

    // Once the other copy is done, the start goes on.
    std::thread other([folder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(folder);
    });
    TXDatabase::Release();
    EXPECT_EQ(Provision("lab.bin"), DatabaseReady) << Narrow(Log());
    other.join();
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"lab.bin"});
}

TEST_F(ProvisioningTest, CurrentFileIsVerifiedAndOpened)
{
    WriteLiveDatabase("lab.bin");
    const std::vector<std::string> before = old_db::UserRows(Path("lab.bin"));
    RecordingProgress progress;
    EXPECT_EQ(Provision("lab.bin", &progress), DatabaseReady);
    ExpectReady("lab.bin");
    EXPECT_TRUE(InOrder(Log(), {L"vcl\\database_utils(", L"):Verifying existing database\n",
                                L"Retreived database version:" + FromUtf8(GetExpectedDatabaseVersion().c_str()),
                                L"):Database verified: ok\n"}));
    EXPECT_EQ(Log().find(L"Creating database"), std::wstring::npos);
    EXPECT_EQ(progress.calls.front(), L"start Loading configuration");
    // Only the standard data are loaded; the start-up loads the rest.
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_EQ(old_db::UserRows(Path("lab.bin")), before);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"lab.bin"});

    // The same file again: it is the open one.
    EXPECT_EQ(Provision("lab.bin"), DatabaseAlreadyOpen);
    ExpectReady("lab.bin");
}

TEST_F(ProvisioningTest, FileOfAnotherProgramIsLeftAlone)
{
    std::ofstream(Path("text.bin")) << "not a database";
    sqlite3* db = nullptr;
    sqlite3_open(Path("tables.bin").c_str(), &db);
    old_db::Exec(db, "CREATE TABLE T(x); INSERT INTO T VALUES (1)");
    sqlite3_close(db);
    WriteLiveDatabase("no-version.bin");
    old_db::ExecOnFile(Path("no-version.bin"), "UPDATE SBENCH_VERSION SET version=NULL");
    WriteLiveDatabase("locked.bin");

    for (const std::string name : {"text.bin", "tables.bin", "no-version.bin", "locked.bin"}) {
        SCOPED_TRACE(name);
        // Another program holding the file exclusively.
        std::unique_ptr<TLockedFile> lock;
        if (name == "locked.bin")
            lock = std::make_unique<TLockedFile>(Path(name), "BEGIN EXCLUSIVE");
        const std::string bytes = ReadBytes(Path(name));
        EXPECT_EQ(Provision(name), DatabaseInvalid);
        EXPECT_FALSE(Db()->session);
        lock.reset();
        EXPECT_EQ(ReadBytes(Path(name)), bytes);
    }
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"locked.bin", "no-version.bin", "tables.bin", "text.bin"}));
}

// A file that a newer version of the program wrote is refused as it is: no
// set-aside copy, no new file, not a byte changed; the log says why. A
// version that is no number, or not greater, is handled as any other one.
TEST_F(ProvisioningTest, NewerFileIsRefusedUntouched)
{
    const std::wstring expected = FromUtf8(GetExpectedDatabaseVersion().c_str());
    for (const std::string version : {"9.99", "1.61", "2", "1.600001", "16e-1"}) {
        SCOPED_TRACE(version);
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove(Path(name));
        WriteLiveDatabase("lab.bin");
        old_db::ExecOnFile(Path("lab.bin"), "UPDATE SBENCH_VERSION SET version='" + version + "'");
        const std::string bytes = ReadBytes(Path("lab.bin"));
        ClearLog();

        const int code = Provision("lab.bin");
        if (version == "16e-1") {
            // 1.6, not newer: migrated as before.
            EXPECT_EQ(code, DatabaseReady) << Narrow(Log());
            continue;
        }
        EXPECT_EQ(code, DatabaseTooNew);
        EXPECT_FALSE(Db()->session);
        EXPECT_EQ(ReadBytes(Path("lab.bin")), bytes);
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"lab.bin"});
        EXPECT_TRUE(InOrder(Log(), {L"Retreived database version:" + FromUtf8(version.c_str()) + L"\n",
                                    L"The database file " + WPath("lab.bin") +
                                        L" was written by a newer version of the program (database version " +
                                        FromUtf8(version.c_str()) + L", this program's version " + expected + L")\n"}));
        EXPECT_EQ(Log().find(L"migrat"), std::wstring::npos) << Narrow(Log());
    }
}

TEST_F(ProvisioningTest, OlderFileIsSetAsideAndItsDataCopied)
{
    for (const std::string version : {"1.39", "1.6"}) {
        SCOPED_TRACE(version);
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove(Path(name));
        old_db::WriteOldDatabase(Path("lab.bin"), version);
        // An earlier set-aside file keeps its name.
        std::ofstream(Path("lab.bin-removed-1")) << "earlier";
        const std::string old_bytes = ReadBytes(Path("lab.bin"));

        RecordingProgress progress;
        EXPECT_EQ(Provision("lab.bin", &progress), DatabaseReady) << Narrow(Log());
        ExpectReady("lab.bin");
        EXPECT_EQ(ReadBytes(Path("lab.bin-removed-2")), old_bytes);
        EXPECT_EQ(ReadBytes(Path("lab.bin-removed-1")), "earlier");
        EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM TARGET_DATA"), 720);
        EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM REPORT"), DefaultReportCount());
        Db()->LoadDatabase(nullptr);
        EXPECT_EQ(Db()->runs.size(), 3u);
    }
}

TEST_F(ProvisioningTest, OlderFileWithNullCommentsMigratesAndLoads)
{
    old_db::WriteOldDatabase(Path("lab.bin"), "1.6");
    old_db::ExecOnFile(Path("lab.bin"), "UPDATE INSTRUMENT SET cal_comments=NULL");
    EXPECT_EQ(Provision("lab.bin"), DatabaseReady) << Narrow(Log());
    EXPECT_EQ(ErrorOf([] { TXDatabase::Instance()->LoadDatabase(nullptr); }), "(no error)");
    ASSERT_EQ(Db()->instruments.size(), 2u);
    EXPECT_EQ(Db()->instruments[0]->cal_comments, L"");
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"lab.bin", "lab.bin-removed-1"}));
}

TEST_F(ProvisioningTest, OlderFileInAFolderThatRefusesNewFilesStaysInPlace)
{
    fs::create_directory(Path("ro"));
    old_db::WriteOldDatabase(Path("ro/lab.bin"), "1.4");
    const std::string old_bytes = ReadBytes(Path("ro/lab.bin"));
    TReadOnlyFolder read_only(Path("ro"));
    if (!read_only.Effective())
        GTEST_SKIP() << "the folder cannot be made read-only here";
    // Refused before the migration begins: the new file could not be made.
    EXPECT_EQ(Provision("ro/lab.bin"), DatabaseReadOnly);
    EXPECT_NE(Log().find(L"cannot be used: the program cannot write in its folder " + WPath("ro") +
                         L" (permission denied)\n"),
              std::wstring::npos)
        << Narrow(Log());
    EXPECT_FALSE(Db()->session);
    EXPECT_EQ(ReadBytes(Path("ro/lab.bin")), old_bytes);
    EXPECT_EQ(FilesIn(Path("ro")), std::vector<std::string>{"lab.bin"});
}

TEST_F(ProvisioningTest, FolderThatRefusesANewFileOpensNothing)
{
    fs::create_directory(Path("ro"));
    TReadOnlyFolder read_only(Path("ro"));
    if (!read_only.Effective())
        GTEST_SKIP() << "the folder cannot be made read-only here";
    EXPECT_NE(Provision("ro/lab.bin"), DatabaseReady);
    EXPECT_FALSE(Db()->session);
    EXPECT_TRUE(FilesIn(Path("ro")).empty());
}

// Runs `action` when the copy of the old data begins.
class TCopyStartHook : public RecordingProgress {
public:
    explicit TCopyStartHook(std::function<void()> action) : action_(std::move(action)) {}
    void SetStep(const std::wstring& text, int step, int count) override
    {
        RecordingProgress::SetStep(text, step, count);
        if (text == L"Importing data")
            action_();
    }

private:
    std::function<void()> action_;
};

TEST_F(ProvisioningTest, FailedMigrationPutsTheOldFileBack)
{
    struct TCase {
        const char* name;
        std::string old_sql;             // run on the old file before the start
        std::function<void()> at_copy;   // run when the copy begins
        std::wstring log;                // a further text the log must show
    };
    std::unique_ptr<TLockedFile> lock;
    // The new database is made beside the old one under this name.
    const std::string building = Path("lab.bin-migrating");
    const std::vector<TCase> cases = {
        {"old rows that cannot be read", "UPDATE RUN SET run_date=NULL WHERE id=5", [] {}, L""},
        {"a statement of the copy fails", "",
         [&] {
             old_db::ExecOnFile(building, "CREATE TRIGGER refuse BEFORE INSERT ON SAMPLE BEGIN "
                                          "SELECT RAISE(ABORT, 'refused'); END");
         },
         L""},
        {"the new file is locked by another program", "",
         [&] { lock = std::make_unique<TLockedFile>(building, "BEGIN IMMEDIATE"); }, L""},
        // Copied, but the start-up could not load it.
        {"an id outside the int range", "UPDATE SAMPLE SET id=3000000000 WHERE id=53", [] {},
         L"):The migrated database cannot be loaded: Invalid value in table SAMPLE, column id, "
         L"row id 3000000000: 3000000000"},
        {"a NULL that has no default", "UPDATE RUN SET flags=NULL WHERE id=5", [] {},
         L"):The migrated database cannot be loaded: Null value not allowed for this type in "
         L"table RUN, column flags, row id 5"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove(Path(name));
        old_db::WriteOldDatabase(Path("lab.bin"), "1.39");
        if (!c.old_sql.empty())
            old_db::ExecOnFile(Path("lab.bin"), c.old_sql);
        const std::string old_bytes = ReadBytes(Path("lab.bin"));

        TCopyStartHook hook(c.at_copy);
        ClearLog();
        EXPECT_EQ(Provision("lab.bin", &hook), DatabaseNotMigrated);
        EXPECT_NE(Log().find(L"):Error migrating to new database version\n"), std::wstring::npos)
            << Narrow(Log());
        EXPECT_NE(Log().find(c.log), std::wstring::npos) << Narrow(Log());
        EXPECT_FALSE(Db()->session);
        lock.reset();
        // The user's file is back where it was, and nothing else is left.
        EXPECT_EQ(ReadBytes(Path("lab.bin")), old_bytes);
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"lab.bin"});
    }

    // The next start finds the old database again.
    TXDatabase::Release();
    for (const std::string& name : FilesIn(dir))
        fs::remove(Path(name));
    old_db::WriteOldDatabase(Path("lab.bin"), "1.39");
    old_db::ExecOnFile(Path("lab.bin"), "UPDATE RUN SET run_date=NULL WHERE id=5");
    EXPECT_EQ(Provision("lab.bin"), DatabaseNotMigrated);
    TXDatabase::Release();
    ClearLog();
    EXPECT_EQ(Provision("lab.bin"), DatabaseNotMigrated);
    EXPECT_NE(Log().find(L"Verifying existing database"), std::wstring::npos);
}

TEST_F(ProvisioningTest, OldFileThatVanishesLeavesNoEmptyDatabaseBehind)
{
    old_db::WriteOldDatabase(Path("lab.bin"), "1.6");
    TCopyStartHook hook([this] { fs::remove(Path("lab.bin")); });
    EXPECT_EQ(Provision("lab.bin", &hook), DatabaseNotMigrated);
    EXPECT_FALSE(Db()->session);
    // No new, empty database that the next start would take for the user's.
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST_F(ProvisioningTest, MigrationInterruptedEarlierStartsAnew)
{
    // What a start that ended during the migration left: a half-made new
    // file with its journal, and the old file's set-aside name given already.
    old_db::WriteOldDatabase(Path("lab.bin"), "1.39");
    const std::string old_bytes = ReadBytes(Path("lab.bin"));
    std::ofstream(Path("lab.bin-migrating")) << "half made";
    std::ofstream(Path("lab.bin-migrating-journal")) << "journal";
    fs::create_hard_link(Path("lab.bin"), Path("lab.bin-removed-1"));

    EXPECT_EQ(Provision("lab.bin"), DatabaseReady) << Narrow(Log());
    ExpectReady("lab.bin");
    Db()->LoadDatabase(nullptr);
    EXPECT_EQ(Db()->runs.size(), 3u);
    EXPECT_EQ(ReadBytes(Path("lab.bin-removed-1")), old_bytes);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"lab.bin", "lab.bin-removed-1"}));
}

// Without a path, the configured one.
TEST_F(ProvisioningTest, ConfiguredPathIsUsed)
{
    TXConfiguration::Instance()->SetArgument(L"database", WPath("configured, db.bin"));
    EXPECT_EQ(open_database(nullptr), DatabaseReady) << Narrow(Log());
    ExpectReady("configured, db.bin");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"configured, db.bin"});
}

// Lists of two folders at once, for a link in one and its file in the other.
using TListings = std::pair<std::vector<std::string>, std::vector<std::string>>;

// A database reached through a symbolic link (or a chain of them) is judged
// by the file the links lead to: its folder must take the journal and the
// files of a migration, not the folder of the link; a link that leads to no
// file is refused with nothing made. The links stay links.
TEST_F(ProvisioningTest, LinkedDatabaseIsJudgedByTheFileItLeadsTo)
{
    struct TCase {
        const char* name;
        std::function<void()> prepare;  // files in "data", links in "links"
        const char* read_only;          // the folder that refuses writes, or ""
        int result;
        std::wstring reason;            // %DATA% stands for the data folder
        TListings files;                // the two folders afterwards
    };
    const auto live = [this] { WriteLiveDatabase("data/lab.bin"); };
    const auto link = [this](const std::string& from, const std::string& to) {
        fs::create_symlink(to, Path(from));
    };
    const std::vector<TCase> cases = {
        {"a plain link",
         [&] { live(); link("links/lab.bin", Path("data/lab.bin")); }, "", DatabaseReady, L"",
         {{"lab.bin"}, {"lab.bin"}}},
        {"a link in a folder this user cannot write",
         [&] { live(); link("links/lab.bin", "../data/lab.bin"); }, "links", DatabaseReady, L"",
         {{"lab.bin"}, {"lab.bin"}}},
        {"a chain of two links",
         [&] {
             live();
             link("links/lab.bin", Path("links/middle.bin"));
             link("links/middle.bin", "../data/lab.bin");
         },
         "", DatabaseReady, L"", {{"lab.bin", "middle.bin"}, {"lab.bin"}}},
        {"a link to a file in a folder this user cannot write",
         [&] { live(); link("links/lab.bin", "../data/lab.bin"); }, "data", DatabaseReadOnly,
         L"the program cannot write in its folder %DATA% (permission denied)", {{"lab.bin"}, {"lab.bin"}}},
        // The new file takes the place of the file, not of the link; the old
        // one is set aside beside it.
        {"a link to a file of an older version",
         [&] {
             old_db::WriteOldDatabase(Path("data/lab.bin"), "1.39");
             link("links/lab.bin", "../data/lab.bin");
         },
         "", DatabaseReady, L"", {{"lab.bin"}, {"lab.bin", "lab.bin-removed-1"}}},
        {"a link to nothing", [&] { link("links/lab.bin", "../data/lab.bin"); }, "", DatabaseInvalid,
         L"it is a link to a file that does not exist", {{"lab.bin"}, {}}},
        // The kernel stops at the missing folder "2023" before its "..": the
        // file beside it is not the one the link leads to.
        {"a link through a missing folder and back",
         [&] { live(); link("links/lab.bin", "../data/2023/../lab.bin"); }, "", DatabaseInvalid,
         L"it is a link through the folder %DATA%/2023, which does not exist", {{"lab.bin"}, {"lab.bin"}}},
        {"a link through a file as if it were a folder",
         [&] { live(); link("links/lab.bin", "../data/lab.bin/x.bin"); }, "", DatabaseInvalid,
         L"it is a link that leads to no file (a name on its way is a file, not a folder)",
         {{"lab.bin"}, {"lab.bin"}}},
        // ".." after a linked folder is the parent of the folder it leads to.
        {"a link through a linked folder and back",
         [&] {
             live();
             fs::create_directory(Path("data/2023"));
             link("links/year", Path("data/2023"));
             link("links/lab.bin", "year/../lab.bin");
         },
         "", DatabaseReady, L"", {{"lab.bin", "year"}, {"2023", "lab.bin"}}},
        {"links in a circle",
         [&] {
             link("links/lab.bin", "other.bin");
             link("links/other.bin", "lab.bin");
         },
         "", DatabaseInvalid, L"its links lead round in a circle, or there are too many of them",
         {{"lab.bin", "other.bin"}, {}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        fs::remove_all(Path("links"));
        fs::remove_all(Path("data"));
        fs::create_directory(Path("links"));
        fs::create_directory(Path("data"));
        c.prepare();
        std::string bytes;
        if (fs::exists(Path("data/lab.bin")))
            bytes = ReadBytes(Path("data/lab.bin"));
        std::unique_ptr<TReadOnlyFolder> read_only;
        if (*c.read_only != '\0') {
            read_only = std::make_unique<TReadOnlyFolder>(Path(c.read_only));
            if (!read_only->Effective())
                GTEST_SKIP() << "the folder cannot be made read-only here";
        }
        ClearLog();

        std::wstring reason = L"(not set)";
        const int result = open_database(nullptr, WPath("links/lab.bin"), TDatabaseFileGuard(), &reason);
        EXPECT_EQ(result, c.result) << Narrow(Log());
        std::wstring expected = c.reason;
        if (expected.find(L"%DATA%") != std::wstring::npos)
            expected.replace(expected.find(L"%DATA%"), 6, WPath("data"));
        EXPECT_EQ(reason, expected);
        if (c.result == DatabaseReady) {
            // Open on the file itself, and a save writes its journal there.
            ExpectReady("data/lab.bin");
            EXPECT_NO_THROW(Db()->GetSession() << "UPDATE SBENCH_VERSION SET version=version");
            EXPECT_NE(Log().find(L"):The database file " + WPath("links/lab.bin") + L" is a link to " +
                                 WPath("data/lab.bin") + L"\n"),
                      std::wstring::npos)
                << Narrow(Log());
        } else {
            EXPECT_FALSE(Db()->session);
            EXPECT_NE(Log().find(L"cannot be used: " + expected + L"\n"), std::wstring::npos) << Narrow(Log());
            if (!bytes.empty()) {
                EXPECT_EQ(ReadBytes(Path("data/lab.bin")), bytes);
            }
        }
        TXDatabase::Release();
        read_only.reset();
        EXPECT_EQ(TListings(FilesIn(Path("links")), FilesIn(Path("data"))), c.files);
        EXPECT_TRUE(fs::is_symlink(Path("links/lab.bin")));
    }
}

// A link through a folder that the user may not search, and back out of it
// with "..", leads nowhere, as the kernel says: the reason names that
// folder, and the database beside it is not taken for the link's file. A
// path of no link that runs through that folder is refused as well, naming
// it (not the text's "locked/.." or "locked/sub"); one that names a file in
// it blames its own folder, and the folder itself given as the file is a
// folder, as the kernel says, trailing "/" or not. Both the start (the
// file the path leads to) and Database settings (the place for the next
// start) judge so. Run as a user whose permissions count.
TEST(LinkReasons, WaysThroughAFolderThatCannotBeSearched)
{
    TTempFolder folder;
    const fs::path root = fs::canonical(folder.path);
    fs::permissions(root, fs::perms::all);
    std::ofstream(root / "lab.bin") << "db";
    fs::create_symlink("locked/../lab.bin", root / "up.bin");
    fs::create_symlink("locked/../missing.bin", root / "up_missing.bin");
    ASSERT_TRUE(MakeUnsearchableFolder(root / "locked"));
    const std::string locked = (root / "locked").string();
    const std::string through_link =
        "it is a link through the folder " + locked + ", which the program may not search (permission denied)";
    const std::string through_path =
        "its path runs through the folder " + locked + ", which the program may not search (permission denied)";
    struct TCase {
        std::string path;      // below the test's folder
        std::string resolved;  // ResolveDatabaseFile's reason, "resolved" when it resolves
        std::string problem;   // DatabaseLocationProblem
    };
    const std::vector<TCase> cases = {
        {"up.bin", through_link, through_link},
        {"up_missing.bin", through_link, through_link},
        {"locked/../lab.bin", through_path, through_path},
        {"locked/../new.bin", through_path, through_path},
        {"locked/sub/lab.bin", through_path, through_path},
        {"locked/lab.bin", "resolved",
         "the program cannot write in its folder " + locked + " (permission denied)"},
        {"locked/", "resolved", "a folder, not a file"},
        {"locked", "resolved", "a folder, not a file"},
    };
    const TUnprivilegedResult reasons = AsUnprivilegedUser([&] {
        std::string lines;
        for (const TCase& c : cases) {
            std::wstring file, reason, missing;
            const std::string path = (root / c.path).string();
            const std::wstring wide(path.begin(), path.end());
            const bool resolved = ResolveDatabaseFile(wide, file, &reason);
            lines += c.path + "|" + (resolved ? "resolved" : WStringToUtf8(reason)) + "|" +
                     WStringToUtf8(DatabaseLocationProblem(wide, missing)) + "|" + WStringToUtf8(missing) + "\n";
        }
        return lines;
    });
    if (!reasons.ran) GTEST_SKIP() << "no unprivileged user to run as";
    std::string expected;
    for (const TCase& c : cases) expected += c.path + "|" + c.resolved + "|" + c.problem + "|\n";
    EXPECT_EQ(reasons.result, expected);
}

// The place the next start will use, judged before it is stored: a missing
// folder is named (and told apart, so that it may be made); every other
// place the start refuses gives its reason; a usable one gives none.
TEST(DatabaseLocation, PlacesTheNextStartCannotUseAreNamed)
{
    TTempFolder folder;
    const fs::path root = fs::canonical(folder.path);
    const std::string base = root.string();
    fs::create_directory(root / "db");
    std::ofstream(root / "db" / "lab.bin") << "db";
    std::ofstream(root / "file") << "not a folder";
    fs::create_symlink("db/missing.bin", root / "dangling.bin");
    fs::create_symlink("nodir/../lab.bin", root / "through_missing.bin");
    struct TCase {
        std::string path;
        std::string problem;         // %B% stands for the test's folder
        std::string missing_folder;
    };
    const std::vector<TCase> cases = {
        {base + "/db/lab.bin", "", ""},
        {base + "/db/new.bin", "", ""},
        {base + "/new/deeper/lab.bin", "its folder %B%/new/deeper does not exist", "%B%/new/deeper"},
        {base + "/db", "a folder, not a file", ""},
        {base + "/db/", "a folder, not a file", ""},
        {base + "/file/lab.bin", "its folder %B%/file is not a folder", ""},
        {base + "/file/x/lab.bin", "its folder %B%/file/x cannot be used (not a folder)", ""},
        {base + "/dangling.bin", "it is a link to a file that does not exist", ""},
        {base + "/through_missing.bin", "it is a link through the folder %B%/nodir, which does not exist", ""},
        {"", "no database file is set", ""},
    };
    const auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find("%B%")) != std::string::npos;) text.replace(at, 3, base);
        return text;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.path);
        std::wstring missing = L"?";
        const std::wstring problem = DatabaseLocationProblem(std::wstring(c.path.begin(), c.path.end()), missing);
        EXPECT_EQ(WStringToUtf8(problem), expand(c.problem));
        EXPECT_EQ(WStringToUtf8(missing), expand(c.missing_folder));
    }
    // A folder the user may not write is refused as the start refuses it.
    fs::create_directory(root / "ro");
    TReadOnlyFolder read_only((root / "ro").string());
    if (read_only.Effective()) {
        std::wstring missing;
        const std::string path = base + "/ro/lab.bin";
        EXPECT_EQ(WStringToUtf8(DatabaseLocationProblem(std::wstring(path.begin(), path.end()), missing)).rfind(
                      "the program cannot write in its folder " + base + "/ro (", 0),
                  0u);
    }
}

}  // namespace
