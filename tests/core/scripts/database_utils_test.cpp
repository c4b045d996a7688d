// The database file at start-up (verified, created, migrated) and archives,
// with failures injected at each step: every one leaves the user's data
// where it was.
#include "core/support/db_fixture.h"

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

#include "core/scripts/archives.h"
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

// A folder in which no file can be created, renamed or removed: write
// permission taken away and, since root ignores permissions, the immutable
// attribute set where the file system allows it. Undone when the object
// goes. `Effective` tells whether the folder really refuses writes.
class TReadOnlyFolder {
public:
    explicit TReadOnlyFolder(const std::string& path) : path_(path)
    {
        chmod(path_.c_str(), 0555);
        SetImmutable(true);
        const std::string probe = path_ + "/.probe";
        const int fd = open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
        effective_ = fd < 0;
        if (fd >= 0) {
            close(fd);
            unlink(probe.c_str());
        }
    }
    ~TReadOnlyFolder()
    {
        SetImmutable(false);
        chmod(path_.c_str(), 0755);
    }
    bool Effective() const { return effective_; }

private:
    void SetImmutable(bool on)
    {
        const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return;
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }

    std::string path_;
    bool effective_ = false;
};

// Another connection holding a lock on a database file while it lives.
class TLockedFile {
public:
    TLockedFile(const std::string& path, const char* begin)
    {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        old_db::Exec(db_, begin);
        // A write lock is taken by the first write.
        old_db::Exec(db_, "CREATE TABLE lock_holder(x)");
    }
    ~TLockedFile()
    {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }

private:
    sqlite3* db_ = nullptr;
};

// Whether `texts` appear in `log` in this order.
::testing::AssertionResult InOrder(const std::wstring& log, const std::vector<std::wstring>& texts)
{
    std::size_t from = 0;
    for (const std::wstring& text : texts) {
        const std::size_t found = log.find(text, from);
        if (found == std::wstring::npos)
            return ::testing::AssertionFailure() << "missing in order: \"" << WStringToUtf8(text)
                                                 << "\"\nlog:\n" << WStringToUtf8(log);
        from = found + text.size();
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DatabaseUtilsTest : public DatabaseTest {
protected:
    void TearDown() override
    {
        TemporaryFilesWatchdog::Cleanup();
        DatabaseTest::TearDown();
    }

    // A database of the current version with the user data of the old-file
    // fixture (instruments, calibrations, quality control, three runs, a
    // report template) at `name`.
    void WriteLiveDatabase(const std::string& name)
    {
        CreateStandardDatabaseFile(Path(name));
        sqlite3* db = nullptr;
        sqlite3_open(Path(name).c_str(), &db);
        old_db::Exec(db, "BEGIN");
        old_db::InsertOldRows(db, 1.6);
        old_db::Exec(db, "COMMIT");
        sqlite3_close(db);
    }

    // The same, opened and loaded as at start-up.
    void OpenLiveDatabase(const std::string& name = "live.bin")
    {
        WriteLiveDatabase(name);
        Db()->LoadConfiguration(nullptr, WPath(name), false, false);
        Db()->LoadDatabase(nullptr);
    }

    // The live database is open again on `name`, in normal mode, with its
    // three runs.
    void ExpectLiveDatabaseOpen(const std::string& name = "live.bin")
    {
        ASSERT_TRUE(Db()->session);
        EXPECT_EQ(Db()->path, WPath(name));
        EXPECT_FALSE(Db()->archive_mode);
        EXPECT_EQ(Db()->runs.size(), 3u);
        EXPECT_EQ(Db()->instruments.size(), 2u);
    }

    std::string Narrow(const std::wstring& text) { return WStringToUtf8(text); }
};

// ----- archives ----------------------------------------------------------------

TEST_F(DatabaseUtilsTest, ArchiveTakesEveryRunAndLeavesTheRest)
{
    OpenLiveDatabase();
    const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
    const std::int64_t start = NowAsUnixTime();

    std::wstring archive;
    RecordingProgress progress;
    ASSERT_TRUE(CreateArchive(archive, &progress)) << Narrow(Log());

    // The default name, beside the database.
    const std::string archive_path = Narrow(archive);
    EXPECT_TRUE(std::regex_match(archive_path,
                                 std::regex(dir + "/sorbeldb-archive-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.bin")))
        << archive_path;
    // The archive holds everything the database held, and its stamp.
    EXPECT_EQ(old_db::UserRows(archive_path), before);
    EXPECT_EQ(old_db::QueryInt(archive_path, "SELECT COUNT(*) FROM SBENCH_ARCHIVE"), 1);
    const long long stamp = old_db::QueryInt(archive_path, "SELECT date FROM SBENCH_ARCHIVE");
    EXPECT_GE(stamp, start);
    EXPECT_LE(stamp, NowAsUnixTime());
    EXPECT_EQ(old_db::QueryInt(archive_path, "SELECT comment IS NULL FROM SBENCH_ARCHIVE"), 1);

    // The database keeps all but the runs, and is loaded again.
    for (const char* table : {"RUN", "SAMPLE", "TARGET", "TARGET_DATA"})
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), std::string("SELECT COUNT(*) FROM ") + table), 0)
            << table;
    for (const char* table : {"INSTRUMENT", "CALIBRATION", "QC_RUN", "QC_DATA", "REPORT"}) {
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), sql), old_db::QueryInt(archive_path, sql)) << table;
    }
    ASSERT_TRUE(Db()->session);
    EXPECT_FALSE(Db()->archive_mode);
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_EQ(Db()->instruments.size(), 2u);

    // And it opens as an archive, with the runs.
    std::wstring error;
    ASSERT_TRUE(OpenArchive(archive, error, nullptr)) << Narrow(error);
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(Db()->archive_mode);
    EXPECT_EQ(Db()->path, archive);
    EXPECT_EQ(Db()->runs.size(), 3u);
}

// What archives that ended early left in the folder goes with the next one;
// a folder in which another copy of the program is writing is not used.
TEST_F(DatabaseUtilsTest, ArchiveRemovesWhatEndedArchivesLeft)
{
    OpenLiveDatabase();
    const std::string part = "sorbeldb-archive-2026-01-02-030405.bin.part";
    std::ofstream(Path(part)) << "half copied";
    std::ofstream(Path(part + "-journal")) << "journal";
    std::ofstream(Path("notes.bin.part")) << "the user's";

    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    std::wstring archive;
    EXPECT_FALSE(CreateArchive(archive, nullptr));
    EXPECT_NE(Log().find(L"another copy of the program is writing in its folder"), std::wstring::npos)
        << Narrow(Log());
    ExpectLiveDatabaseOpen();
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"live.bin", "notes.bin.part", part,
                                                      part + "-journal"}));
    ::close(folder);

    archive.clear();
    ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"live.bin", "notes.bin.part",
                                                      fs::path(Narrow(archive)).filename().string()}));
}

TEST_F(DatabaseUtilsTest, ArchiveNeverWritesOverAnExistingFile)
{
    OpenLiveDatabase();
    const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
    // An earlier archive, any other file, and the database itself.
    std::wstring first;
    ASSERT_TRUE(CreateArchive(first, nullptr));
    TXDatabase::Release();
    fs::remove(Path("live.bin"));
    OpenLiveDatabase();
    std::ofstream(Path("notes.txt")) << "keep me";

    for (const std::wstring& target : {first, WPath("notes.txt"), WPath("live.bin")}) {
        SCOPED_TRACE(Narrow(target));
        const std::string bytes = ReadBytes(Narrow(target));
        std::wstring archive = target;
        ClearLog();
        EXPECT_FALSE(CreateArchive(archive, nullptr));
        EXPECT_NE(Log().find(L"Archive file already exists: " + target), std::wstring::npos) << Narrow(Log());
        EXPECT_EQ(ReadBytes(Narrow(target)), bytes);
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
        ExpectLiveDatabaseOpen();
    }
}

struct TArchiveFailure {
    const char* name;
    // Prepares the failure; returns false when it cannot be made here.
    std::function<bool(const std::string& dir)> prepare;
    const char* archive;   // the archive's file name in the folder
    const wchar_t* log;    // a text the log must show
    const wchar_t* reason; // what the outcome's reason begins with
};

TEST_F(DatabaseUtilsTest, FailedArchiveLeavesTheDatabaseAsItWas)
{
    std::unique_ptr<TReadOnlyFolder> read_only;
    std::unique_ptr<TLockedFile> locked;
    const std::vector<TArchiveFailure> cases = {
        {"no such folder", [](const std::string&) { return true; }, "missing/archive.bin",
         L"Cannot copy database file ", L"the folder does not exist"},
        {"read-only folder",
         [&](const std::string& folder) {
             fs::create_directory(folder + "/ro");
             read_only = std::make_unique<TReadOnlyFolder>(folder + "/ro");
             return read_only->Effective();
         },
         "ro/archive.bin", L"Cannot copy database file ", L"permission denied"},
        {"copy not of this version",
         [](const std::string& folder) {
             old_db::ExecOnFile(folder + "/live.bin", "UPDATE SBENCH_VERSION SET version='1.59'");
             return true;
         },
         "archive.bin", L"is not a complete copy of the database", L"the copy is not a whole copy of the database"},
        {"stamp fails",
         [](const std::string& folder) {
             old_db::ExecOnFile(folder + "/live.bin", "CREATE TABLE SBENCH_ARCHIVE(date INTEGER)");
             return true;
         },
         "archive.bin", L"Unhandled error updating archive file ", L"the archive could not be stamped: "},
        {"last delete fails",
         [](const std::string& folder) {
             old_db::ExecOnFile(folder + "/live.bin",
                                "CREATE TRIGGER keep_runs BEFORE DELETE ON RUN BEGIN "
                                "SELECT RAISE(ABORT, 'runs are kept'); END");
             return true;
         },
         "archive.bin", L"Unhandled error updating databse file ",
         L"the runs could not be removed from the database: constraint failed"},
        {"database locked by another program",
         [&](const std::string& folder) {
             locked = std::make_unique<TLockedFile>(folder + "/live.bin", "BEGIN IMMEDIATE");
             return true;
         },
         "archive.bin", L"Unhandled error updating databse file ",
         L"the runs could not be removed from the database: in use by another program"},
    };
    for (const TArchiveFailure& c : cases) {
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        fs::remove(Path("live.bin"));
        WriteLiveDatabase("live.bin");
        // The expected rows are read before the failure is prepared, which
        // may lock the file.
        const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
        if (!c.prepare(dir)) {
            read_only.reset();
            continue;
        }
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);

        std::wstring archive = WPath(c.archive);
        ClearLog();
        RecordingProgress progress;
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, &progress, outcome));
        EXPECT_NE(Log().find(c.log), std::wstring::npos) << Narrow(Log());
        // Why, for the person who asked, and in the log; the runs stay.
        EXPECT_EQ(outcome.reason.substr(0, std::wcslen(c.reason)), c.reason) << Narrow(outcome.reason);
        EXPECT_NE(Log().find(L"Cannot create archive file " + archive + L": " + outcome.reason), std::wstring::npos)
            << Narrow(Log());
        EXPECT_FALSE(outcome.runs_in_archive);
        EXPECT_EQ(progress.calls.back(), L"end Creating archive");
        EXPECT_FALSE(fs::exists(Path(c.archive)));
        ExpectLiveDatabaseOpen();
        locked.reset();
        read_only.reset();
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
    }
}

TEST_F(DatabaseUtilsTest, OpenArchiveRefusesWhatIsNoArchive)
{
    // An archive of an older version, and one of a newer.
    old_db::WriteOldDatabase(Path("old-archive.bin"), "1.4");
    old_db::ExecOnFile(Path("old-archive.bin"),
                       "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT); "
                       "INSERT INTO SBENCH_ARCHIVE(date) VALUES (1400000000)");
    WriteLiveDatabase("new-archive.bin");
    old_db::ExecOnFile(Path("new-archive.bin"),
                       "UPDATE SBENCH_VERSION SET version='9.99'; "
                       "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT); "
                       "INSERT INTO SBENCH_ARCHIVE(date) VALUES (1400000000)");
    // An SQLite file of another program.
    sqlite3* other = nullptr;
    sqlite3_open(Path("other.bin").c_str(), &other);
    old_db::Exec(other, "CREATE TABLE T(x)");
    sqlite3_close(other);
    // A database that was never archived, and archives whose stamp has no
    // date or no date column.
    WriteLiveDatabase("plain.bin");
    const std::pair<const char*, const char*> stamps[] = {
        {"no-date.bin", "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT); "
                        "INSERT INTO SBENCH_ARCHIVE(comment) VALUES ('x')"},
        {"no-date-column.bin", "CREATE TABLE SBENCH_ARCHIVE(comment TEXT); "
                               "INSERT INTO SBENCH_ARCHIVE(comment) VALUES ('x')"},
    };
    for (const auto& [name, sql] : stamps) {
        WriteLiveDatabase(name);
        old_db::ExecOnFile(Path(name), sql);
    }
    // A file that is no database at all, a folder, and an archive cut short.
    std::ofstream(Path("text.bin")) << "just text, no database";
    fs::create_directory(Path("folder.bin"));
    WriteLiveDatabase("whole.bin");
    old_db::ExecOnFile(Path("whole.bin"), "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT); "
                                          "INSERT INTO SBENCH_ARCHIVE(date) VALUES (1400000000)");
    const std::string whole = ReadBytes(Path("whole.bin"));
    std::ofstream(Path("cut.bin"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    OpenLiveDatabase();

    const std::wstring version = FromUtf8(GetExpectedDatabaseVersion().c_str());
    const std::wstring StampDamaged =
        L"The archive's stamp is damaged: the date on which the archive was made cannot be read";
    // The design's text, then (after a line end) why.
    const std::vector<std::tuple<std::string, std::wstring, std::wstring>> cases = {
        {"missing.bin", L"Error:File does not exist or is not accessible", L"No such file or directory"},
        {"folder.bin", L"Error:File does not exist or is not accessible", L"The name is a folder, not a file"},
        {"old-archive.bin", L"Error: Incompatible database version",
         L"The archive's version is 1.4, this program's is " + version + L"; archives are not converted"},
        {"new-archive.bin", L"Error: Incompatible database version",
         L"The archive was written by a newer version of the program (database version 9.99, this "
         L"program's version " + version + L")"},
        {"text.bin", L"Error: Invalid database file", L"The file is not a database"},
        {"cut.bin", L"Error: Invalid database file", L"The file is damaged"},
        {"other.bin", L"Error: Invalid database file", L"It is not a database of this program"},
        {"live.bin", L"Error: Invalid database file", L"It is the database that is open now"},
        {"plain.bin", L"Error: Invalid archive signature", L"It is a database, not an archive"},
        {"no-date.bin", L"Error: Invalid archive signature", StampDamaged},
        {"no-date-column.bin", L"Error: Invalid archive signature", StampDamaged},
    };
    for (const auto& [name, message, reason] : cases) {
        SCOPED_TRACE(name);
        const bool file = fs::is_regular_file(Path(name));
        const std::string bytes = file ? ReadBytes(Path(name)) : std::string();
        ClearLog();
        std::wstring error = L"earlier text";
        EXPECT_FALSE(OpenArchive(WPath(name), error, nullptr));
        EXPECT_EQ(error.substr(0, error.find(L'\n')), message);
        const std::wstring why = error.find(L'\n') == std::wstring::npos ? L"" : error.substr(error.find(L'\n') + 1);
        EXPECT_EQ(why.substr(0, reason.size()), reason) << Narrow(error);
        EXPECT_FALSE(why.empty());
        // The log says why as well.
        EXPECT_NE(Log().find(L"Cannot open the archive " + WPath(name) + L": " + why), std::wstring::npos)
            << Narrow(Log());
        if (reason == StampDamaged) {
            // The database library's own words stay in the log, never in the
            // text the user reads.
            EXPECT_EQ(why, StampDamaged);
            EXPECT_NE(Log().find(L"Archive stamp of " + WPath(name) + L": "), std::wstring::npos) << Narrow(Log());
        }
        ExpectLiveDatabaseOpen();
        if (file) {
            EXPECT_EQ(ReadBytes(Path(name)), bytes);
        }
    }
}

// The calls of `calls` after the first that is `from`, up to (not
// including) the first later one that begins with `to`.
std::vector<std::wstring> Between(const std::vector<std::wstring>& calls, const std::wstring& from,
                                  const std::wstring& to)
{
    auto begin = std::find(calls.begin(), calls.end(), from);
    if (begin == calls.end())
        return {};
    ++begin;
    auto end = std::find_if(begin, calls.end(), [&](const std::wstring& call) { return call.rfind(to, 0) == 0; });
    return std::vector<std::wstring>(begin, end);
}

// The positions among `calls`, in their order.
std::vector<int> Positions(const std::vector<std::wstring>& calls)
{
    std::vector<int> positions;
    for (const std::wstring& call : calls)
        if (call.rfind(L"position ", 0) == 0)
            positions.push_back(std::stoi(call.substr(9)));
    return positions;
}

// The most times one position follows itself among `positions`.
std::size_t LongestRepeat(const std::vector<int>& positions)
{
    std::size_t longest = 0;
    for (std::size_t i = 0, run = 0; i < positions.size(); ++i) {
        run = i > 0 && positions[i] == positions[i - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Each long step of making and opening an archive reports while it works,
// also from inside the single SQLite statements that do most of it (the
// integrity check, emptying the tables), so that the windows repaint; the
// task ends however the operation ends.
TEST_F(DatabaseUtilsTest, ArchiveCreateAndOpenReportTheirProgress)
{
    // Curves enough for a file of some megabytes.
    WriteLiveDatabase("live.bin");
    old_db::ExecOnFile(Path("live.bin"),
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) "
                       "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                       "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n");
    ASSERT_GT(fs::file_size(Path("live.bin")), 3u * 1024 * 1024);
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
    Db()->LoadDatabase(nullptr);

    // Positions that grow through the step, end at 100, and are many: a
    // step that reported only at its end would show one. The bar keeps
    // moving: the work is counted against what the step really does, so no
    // position holds for long (a check counted against the file's size
    // alone would sit at 99 % for its last third).
    const auto expect_reported = [](const std::vector<std::wstring>& step, std::size_t at_least) {
        const std::vector<int> positions = Positions(step);
        EXPECT_GE(positions.size(), at_least);
        EXPECT_LE(LongestRepeat(positions), positions.size() / 10) << ::testing::PrintToString(positions);
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
        EXPECT_EQ(std::count(positions.begin(), positions.end(), 100), 1);
        EXPECT_EQ(positions.empty() ? -1 : positions.back(), 100);
    };

    std::wstring archive;
    RecordingProgress create;
    ASSERT_TRUE(CreateArchive(archive, &create)) << Narrow(Log());
    ASSERT_FALSE(create.calls.empty());
    EXPECT_EQ(create.calls.front(), L"start Creating archive");
    EXPECT_EQ(create.calls.back(), L"end Creating archive");
    {
        SCOPED_TRACE("copy");
        expect_reported(Between(create.calls, L"step Copying database to archive... 1/3", L"step "), 10);
    }
    {
        SCOPED_TRACE("check of the archive");
        expect_reported(Between(create.calls, L"step Checking archive... 2/3", L"step "), 10);
    }
    {
        SCOPED_TRACE("removal");
        expect_reported(Between(create.calls, L"step Removing runs from database... 3/3", L"step "), 10);
    }
    // The database is loaded again within the same task.
    EXPECT_FALSE(Between(create.calls, L"step Removing runs from database... 3/3", L"step Loading runs").empty());
    EXPECT_NE(std::find(create.calls.begin(), create.calls.end(), L"step Loading runs... 2/3"), create.calls.end());

    RecordingProgress open;
    std::wstring error;
    ASSERT_TRUE(OpenArchive(archive, error, &open)) << Narrow(error);
    ASSERT_FALSE(open.calls.empty());
    EXPECT_EQ(open.calls.front(), L"start Opening archive");
    EXPECT_EQ(open.calls.back(), L"end Opening archive");
    {
        SCOPED_TRACE("integrity check");
        expect_reported(Between(open.calls, L"step Checking archive... 1/2", L"step "), 10);
    }
    // The load reports each run of the archive.
    EXPECT_EQ(Positions(Between(open.calls, L"step Loading runs... 2/3", L"step Loading reports")), (std::vector<int>{0, 33, 66}));
    EXPECT_FALSE(Between(open.calls, L"step Loading archive... 2/2", L"step Loading runs").empty());

    // Refused: the check's reports, then the end of the task; nothing loaded.
    const std::string whole = ReadBytes(Narrow(archive));
    std::ofstream(Path("cut.bin"), std::ios::binary) << whole.substr(0, whole.size() * 3 / 4);
    RecordingProgress refused;
    EXPECT_FALSE(OpenArchive(WPath("cut.bin"), error, &refused));
    EXPECT_EQ(error.substr(0, error.find(L'\n')), L"Error: Invalid database file") << Narrow(error);
    EXPECT_EQ(refused.calls.front(), L"start Opening archive");
    EXPECT_EQ(refused.calls.back(), L"end Opening archive");
    EXPECT_EQ(std::find(refused.calls.begin(), refused.calls.end(), L"step Loading archive... 2/2"),
              refused.calls.end());
    EXPECT_EQ(Db()->path, archive);
}

// A database file with a damaged page copies into an archive with the same
// damage; it is found before any run leaves the database, the runs stay, the
// archive goes, and the reason says so: a page of curves (three fifths into
// the file) by the emptying, which reads every page of the runs' tables and
// is rolled back; a page of another table by the archive's check.
TEST_F(DatabaseUtilsTest, ArchiveOfADamagedDatabaseLeavesEveryRunInIt)
{
    struct TCase {
        const char* name;
        const char* fill;    // rows enough that the page below is one of theirs
        const char* page;    // the page to zero, or none for three fifths in
        const wchar_t* reason;
    };
    const TCase cases[] = {
        {"a page of curves",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
         "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n",
         nullptr, L"the runs could not be removed from the database: damaged (cut short or overwritten)"},
        {"a page of quality-control values",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
         "INSERT INTO QC_DATA (qc_rowid, datapoint_id, value) SELECT 1000 + i / 1000, i % 1000, i * 0.001 FROM n",
         "SELECT pageno FROM dbstat WHERE name = 'QC_DATA' AND pagetype = 'leaf' LIMIT 1 OFFSET 5",
         L"the database file is damaged (a part of it cannot be read): its runs cannot be archived"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Path("live.bin"));
        WriteLiveDatabase("live.bin");
        old_db::ExecOnFile(Path("live.bin"), c.fill);
        const std::uint64_t page =
            c.page == nullptr ? fs::file_size(Path("live.bin")) / 5 * 3 / 4096 * 4096
                              : (static_cast<std::uint64_t>(old_db::QueryInt(Path("live.bin"), c.page)) - 1) * 4096;
        {
            std::fstream file(Path("live.bin"), std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(static_cast<std::streamoff>(page));
            file << std::string(4096, '\0');
        }
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);

        std::wstring archive = WPath("archive.bin");
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_FALSE(outcome.runs_in_archive);
        EXPECT_FALSE(outcome.archive_kept);
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"live.bin"});
        ExpectLiveDatabaseOpen();
        TXDatabase::Release();
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 3);
    }
}

// The archive is read back against what was written: the copy, then the
// pages its stamp changed, wherever the stamp puts the new table: on a free
// page (the free list's trunk changes), on a page past the copy's end, in a
// schema of several pages, or in a file whose pages a new table moves
// (auto-vacuum).
TEST_F(DatabaseUtilsTest, ArchiveReadsBackWhereverTheStampGoes)
{
    const std::string curves =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
        "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n;";
    std::string spread_free_pages = curves;
    for (int i = 1; i <= 4; ++i)
        spread_free_pages +=
            "CREATE TABLE SPARE" + std::to_string(i) + "(x); INSERT INTO SPARE" + std::to_string(i) +
            " VALUES (randomblob(3000));" +
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
            "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) SELECT 1 + i % 50, 1 + i % 7, i FROM n;";
    spread_free_pages += "DROP TABLE SPARE1; DROP TABLE SPARE2; DROP TABLE SPARE3; DROP TABLE SPARE4;";
    std::string views;
    for (int i = 0; i < 300; ++i)
        views += "CREATE VIEW LONG_NAMED_VIEW_" + std::to_string(i) +
                 " AS SELECT id, name, run_date, calibration, flags FROM RUN WHERE flags <> " + std::to_string(i) + ";";
    const std::pair<const char*, std::string> cases[] = {
        // Pages freed far apart: the first becomes the free list's trunk,
        // the others the pages that the loading (an index it makes) and the
        // stamp take.
        {"free pages", spread_free_pages},
        {"no free page", curves},
        {"a schema of several pages", curves + views},
        {"auto-vacuum", curves + "PRAGMA auto_vacuum = FULL; VACUUM;"},
    };
    for (const auto& [name, fill] : cases) {
        SCOPED_TRACE(name);
        fs::remove(Path("live.bin"));
        fs::remove(Path("archive.bin"));
        WriteLiveDatabase("live.bin");
        old_db::ExecOnFile(Path("live.bin"), fill);
        if (std::string(name) == "free pages") {
            ASSERT_GT(old_db::QueryInt(Path("live.bin"), "PRAGMA freelist_count"), 1);
        }
        const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);

        std::wstring archive = WPath("archive.bin");
        ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
        EXPECT_EQ(old_db::UserRows(Path("archive.bin")), before);
        EXPECT_EQ(old_db::QueryInt(Path("archive.bin"), "SELECT COUNT(*) FROM SBENCH_ARCHIVE"), 1);
        EXPECT_EQ(Db()->runs.size(), 0u);
        TXDatabase::Release();
    }
}

// The copy is made as a new file under "<archive>.part": a link of that name
// is never followed (the file it leads to stays as it was) and a file of that
// name is never emptied or removed; the archive fails with the reason.
TEST_F(DatabaseUtilsTest, ArchiveCopyIsMadeAsANewFileNeverThroughALink)
{
    OpenLiveDatabase();
    std::ofstream(Path("victim.txt")) << "the user's";
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"link", [this] { fs::create_symlink(Path("victim.txt"), Path("archive.bin.part")); }},
        {"dangling link", [this] { fs::create_symlink(Path("nowhere.txt"), Path("archive.bin.part")); }},
        {"file", [this] { std::ofstream(Path("archive.bin.part")) << "the user's too"; }},
    };
    for (const auto& [name, prepare] : cases) {
        SCOPED_TRACE(name);
        prepare();
        const fs::file_status status = fs::symlink_status(Path("archive.bin.part"));
        std::wstring archive = WPath("archive.bin");
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        EXPECT_EQ(outcome.reason, L"a file of the name " + WPath("archive.bin.part") + L" exists already");
        EXPECT_EQ(ReadBytes(Path("victim.txt")), "the user's");
        EXPECT_FALSE(fs::exists(Path("nowhere.txt")));
        EXPECT_EQ(fs::symlink_status(Path("archive.bin.part")).type(), status.type());
        EXPECT_FALSE(fs::exists(Path("archive.bin")));
        ExpectLiveDatabaseOpen();
        if (name == "file") {
            EXPECT_EQ(ReadBytes(Path("archive.bin.part")), "the user's too");
        }
        fs::remove(Path("archive.bin.part"));
    }
}

// A database file that is mostly free pages (a compaction after an earlier
// archive was cut off) is compacted before it is copied: the archive holds
// the runs without the free pages, and the disk need not have room for them.
TEST_F(DatabaseUtilsTest, MostlyFreeDatabaseIsArchivedWithoutItsFreePages)
{
    WriteLiveDatabase("live.bin");
    // Curves of some megabytes, and nearly four times that free.
    old_db::ExecOnFile(Path("live.bin"),
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                       "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                       "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n; "
                       "CREATE TABLE scratch(x); "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                       "INSERT INTO scratch SELECT randomblob(100) FROM n; "
                       "DROP TABLE scratch");
    const std::uint64_t size = fs::file_size(Path("live.bin"));
    ASSERT_GT(old_db::QueryInt(Path("live.bin"), "PRAGMA freelist_count") * 4096, static_cast<long long>(size) / 2);
    const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
    Db()->LoadDatabase(nullptr);

    std::wstring archive = WPath("archive.bin");
    RecordingProgress progress;
    ASSERT_TRUE(CreateArchive(archive, &progress)) << Narrow(Log());
    EXPECT_LT(fs::file_size(Path("archive.bin")), size / 4);
    EXPECT_EQ(old_db::QueryInt(Path("archive.bin"), "PRAGMA freelist_count"), 0);
    EXPECT_EQ(old_db::UserRows(Path("archive.bin")), before);
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
    EXPECT_LT(fs::file_size(Path("live.bin")), size / 4);
    // The compaction writes the copy: it is the first step, and its bar
    // moves from its start on, by what it reads and writes (not held at
    // the bottom until the free pages are given back).
    const std::vector<int> positions = Positions(Between(progress.calls, L"step Compacting database... 1/3", L"step "));
    EXPECT_GE(positions.size(), 10u);
    EXPECT_LE(LongestRepeat(positions), positions.size() / 10) << ::testing::PrintToString(positions);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.empty() ? -1 : positions.back(), 100);
    EXPECT_EQ(std::find(progress.calls.begin(), progress.calls.end(), L"step Copying database to archive... 2/3"),
              progress.calls.end());
    EXPECT_FALSE(Between(progress.calls, L"step Checking archive... 2/3", L"step ").empty());
}

// A database file that goes on past its last page (a compaction cut off as
// it shortened the file, or a file grown by hand) is archived as what its
// pages hold: the archive is not larger than its pages, and the database is
// shortened to what stays.
TEST_F(DatabaseUtilsTest, FileLongerThanItsPagesIsArchivedWithoutWhatLiesPastThem)
{
    WriteLiveDatabase("live.bin");
    const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
    const std::uint64_t pages = static_cast<std::uint64_t>(old_db::QueryInt(Path("live.bin"), "PRAGMA page_count") *
                                                           old_db::QueryInt(Path("live.bin"), "PRAGMA page_size"));
    ASSERT_EQ(old_db::QueryInt(Path("live.bin"), "PRAGMA freelist_count"), 0);
    fs::resize_file(Path("live.bin"), 6 * pages);
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
    Db()->LoadDatabase(nullptr);
    ASSERT_EQ(Db()->runs.size(), 3u);

    std::wstring archive = WPath("archive.bin");
    ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
    TXDatabase::Release();
    // The stamp takes a page or two.
    EXPECT_LE(fs::file_size(Path("archive.bin")), pages + 2 * 4096);
    EXPECT_EQ(old_db::UserRows(Path("archive.bin")), before);
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
    EXPECT_LE(fs::file_size(Path("live.bin")), pages);
}

// Only what the archive holds leaves the database: a run that another
// program commits after the copy (here once the archive is read back, just
// before the emptying) keeps every run in the database; the archive goes,
// and the reason says why.
TEST_F(DatabaseUtilsTest, ArchiveMovesNothingWhenARunIsCommittedMeanwhile)
{
    OpenLiveDatabase();
    static std::string database;
    database = Path("live.bin");
    ArchiveBeforeEmptying = [] {
        old_db::ExecOnFile(database, "INSERT INTO RUN (id, instr_rowid, name, run_date, calibration, flags) "
                                     "SELECT id + 1000, instr_rowid, 'Run-late', run_date, calibration, flags "
                                     "FROM RUN LIMIT 1");
    };
    std::wstring archive = WPath("archive.bin");
    RecordingProgress progress;
    TArchiveOutcome outcome;
    const bool archived = CreateArchive(archive, &progress, outcome);
    ArchiveBeforeEmptying = nullptr;
    EXPECT_FALSE(archived);
    EXPECT_EQ(outcome.reason, L"the database changed while the archive was made: nothing was moved");
    EXPECT_FALSE(outcome.runs_in_archive);
    EXPECT_FALSE(outcome.archive_kept);
    EXPECT_EQ(progress.calls.back(), L"end Creating archive");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"live.bin"});
    ASSERT_TRUE(Db()->session);
    EXPECT_EQ(Db()->runs.size(), 4u);
    TXDatabase::Release();
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 4);
    EXPECT_GT(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM TARGET_DATA"), 0);

    // Without the late run, the same archive moves them all.
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
    Db()->LoadDatabase(nullptr);
    ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
    TXDatabase::Release();
    EXPECT_EQ(old_db::QueryInt(Path("archive.bin"), "SELECT COUNT(*) FROM RUN"), 4);
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
}

// An archive cut off between taking its name and the emptying's commit (a
// kill; here the emptying throws) leaves a whole archive whose runs the
// database still holds, and its marker. The next archive in that folder
// removes that second copy while the database is as it was copied; where
// the database changed since, the copy is kept and the log says so.
// Markers of other databases and files of that name that are not markers
// stay.
TEST_F(DatabaseUtilsTest, ArchiveCutOffBeforeTheEmptyingLeavesNoSilentSecondCopy)
{
    const std::string marker = ".first.bin.sorbelbench-moving";
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the database changed since" : "the database as it was copied");
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove_all(Path(name));
        OpenLiveDatabase();
        ArchiveBeforeEmptying = [] { throw std::runtime_error("cut off"); };
        std::wstring first = WPath("first.bin");
        EXPECT_THROW(CreateArchive(first, nullptr), std::runtime_error);
        ArchiveBeforeEmptying = nullptr;
        TXDatabase::Release();
        ASSERT_EQ(FilesIn(dir), (std::vector<std::string>{marker, "first.bin", "live.bin"}));
        EXPECT_EQ(old_db::QueryInt(Path("first.bin"), "SELECT COUNT(*) FROM RUN"), 3);
        if (changed) {
            old_db::ExecOnFile(Path("live.bin"), "UPDATE RUN SET name = 'Renamed' WHERE rowid = (SELECT MIN(rowid) FROM RUN)");
        }
        // A marker of another database, and a user's file of a marker's
        // name, stay.
        WriteLiveDatabase("other.bin");
        std::string other = ReadBytes(Path(marker));
        ASSERT_NE(other.find("\ndatabase "), std::string::npos);
        other.insert(other.find("\ndatabase ") + 10, "1");
        std::ofstream(Path(".other.bin.sorbelbench-moving"), std::ios::binary) << other;
        std::ofstream(Path(".notes.sorbelbench-moving")) << "the user's";
        std::ofstream(Path("notes")) << "the user's too";

        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        ClearLog();
        std::wstring next = WPath("next.bin");
        ASSERT_TRUE(CreateArchive(next, nullptr)) << Narrow(Log());
        TXDatabase::Release();
        std::vector<std::string> expected = {".notes.sorbelbench-moving", ".other.bin.sorbelbench-moving", "live.bin",
                                             "next.bin", "notes", "other.bin"};
        if (changed) {
            expected.insert(expected.begin() + 2, "first.bin");
            EXPECT_NE(Log().find(L"The archive file " + WPath("first.bin") +
                                 L" of an archive that was cut off is kept: the database has changed since"),
                      std::wstring::npos)
                << Narrow(Log());
        } else {
            EXPECT_NE(Log().find(L"Removing the archive file " + WPath("first.bin") +
                                 L" of an archive that was cut off: the database still holds its 3 runs"),
                      std::wstring::npos)
                << Narrow(Log());
        }
        EXPECT_EQ(FilesIn(dir), expected);
        EXPECT_EQ(old_db::QueryInt(Path("next.bin"), "SELECT COUNT(*) FROM RUN"), 3);
        EXPECT_EQ(ReadBytes(Path(".notes.sorbelbench-moving")), "the user's");
    }
}

TEST_F(DatabaseUtilsTest, ArchiveWithAnEmptyStampOpens)
{
    WriteLiveDatabase("archive.bin");
    old_db::ExecOnFile(Path("archive.bin"), "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT)");
    OpenLiveDatabase();
    std::wstring error;
    ASSERT_TRUE(OpenArchive(WPath("archive.bin"), error, nullptr)) << Narrow(error);
    EXPECT_TRUE(Db()->archive_mode);
    EXPECT_EQ(Db()->runs.size(), 3u);
}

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

// An archive under its default name goes beside the file a linked database
// leads to, however the database was opened.
TEST_F(DatabaseUtilsTest, ArchiveOfALinkedDatabaseLiesBesideItsFile)
{
    fs::create_directory(Path("data"));
    fs::create_directory(Path("links"));
    WriteLiveDatabase("data/lab.bin");
    fs::create_symlink("../data/lab.bin", Path("links/lab.bin"));
    Db()->LoadConfiguration(nullptr, WPath("links/lab.bin"), false, false);
    Db()->LoadDatabase(nullptr);

    std::wstring archive;
    ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
    EXPECT_EQ(fs::path(Narrow(archive)).parent_path(), fs::path(Path("data")));
    EXPECT_EQ(FilesIn(Path("links")), std::vector<std::string>{"lab.bin"});
    EXPECT_EQ(FilesIn(Path("data")).size(), 2u);
}

}  // namespace
