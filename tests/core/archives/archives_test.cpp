// Archives: every run moved into a whole copy of the database or none, with
// failures injected at each step; archives opened for browsing.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/archives/archive_journal.h"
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
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        EXPECT_NE(Log().find(L"Archive file already exists: " + target), std::wstring::npos) << Narrow(Log());
        // The reason names the file, with its full path.
        EXPECT_EQ(outcome.reason, L"a file of the name " + target + L" exists already");
        EXPECT_EQ(ReadBytes(Narrow(target)), bytes);
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
        ExpectLiveDatabaseOpen();
    }
    // A journal or log of the name SQLite would take for the archive's own.
    for (const char* const ending : {"-journal", "-wal", "-shm"}) {
        SCOPED_TRACE(ending);
        const std::string beside = std::string("next.bin") + ending;
        std::ofstream(Path(beside)) << "not the archive's";
        std::wstring archive = WPath("next.bin");
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        EXPECT_EQ(outcome.reason, L"a file of the name " + WPath(beside) +
                                      L" exists already, which the archive would be read with as its journal");
        EXPECT_FALSE(fs::exists(Path("next.bin")));
        EXPECT_EQ(ReadBytes(Path(beside)), "not the archive's");
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
        ExpectLiveDatabaseOpen();
        fs::remove(Path(beside));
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
    // The lock held all along is waited for half a second.
    const int lock_wait = ArchiveLockWaitMs;
    ArchiveLockWaitMs = 500;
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
             old_db::ExecOnFile(folder + "/live.bin", "CREATE VIEW SBENCH_ARCHIVE AS SELECT 1 AS date");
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
         "archive.bin", L"Another program still holds the database after ",
         L"the database is in use by another program: nothing was copied or moved"},
        {"the disk fails a part of the copy",
         [](const std::string&) {
             ArchiveBeforeDiskSend = [](unsigned long long offset) { return offset > 0 ? EIO : 0; };
             return true;
         },
         "archive.bin", L"Cannot copy database file ", L"the disk could not be read or written"},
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
        ArchiveBeforeDiskSend = nullptr;
        EXPECT_NE(Log().find(c.log), std::wstring::npos) << Narrow(Log());
        // Why, for the person who asked, and in the log; the runs stay.
        EXPECT_EQ(outcome.reason.substr(0, std::wcslen(c.reason)), c.reason) << Narrow(outcome.reason);
        // The log names the archive file only where one was made (the
        // emptying fails once the archive has its name).
        const bool named = std::string(c.name) == "last delete fails";
        EXPECT_NE(Log().find(named ? L"Cannot create archive file " + archive + L": " + outcome.reason
                                   : L"No archive was made of the database " + WPath("live.bin") + L": " +
                                         outcome.reason),
                  std::wstring::npos)
            << Narrow(Log());
        if (!named)
            EXPECT_EQ(Log().find(L"Cannot create archive file "), std::wstring::npos) << Narrow(Log());
        EXPECT_FALSE(outcome.runs_in_archive);
        EXPECT_EQ(progress.calls.back(), L"end Creating archive");
        EXPECT_FALSE(fs::exists(Path(c.archive)));
        ExpectLiveDatabaseOpen();
        locked.reset();
        read_only.reset();
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
    }
    ArchiveLockWaitMs = lock_wait;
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
        // The runs' rows are deleted while the archive is read back (the
        // deletion takes effect once it read back whole): the removal's bar
        // goes on from what that deletion read with the commit and the
        // compaction, to 100 once.
        SCOPED_TRACE("removal");
        const std::vector<int> positions =
            Positions(Between(create.calls, L"step Removing runs from database... 3/3", L"step "));
        ASSERT_GE(positions.size(), 2u);
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
        EXPECT_EQ(std::count(positions.begin(), positions.end(), 100), 1);
        EXPECT_EQ(positions.back(), 100);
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

// A file system that fails reads of one file: from its `fail_from`-th read
// (counted over every connection that opens it, from 1) on, each read of it
// fails with an input/output error. While it lives it is SQLite's default
// file layer, passing everything else on to the one before.
class TFailingReads {
public:
    TFailingReads(const std::string& file, long fail_from)
    {
        path_ = file;
        fail_from_ = fail_from;
        reads_ = 0;
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "failing-reads";
        vfs_.szOsFile = static_cast<int>(sizeof(TFile)) + real_->szOsFile;
        vfs_.xOpen = Open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~TFailingReads()
    {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    TFailingReads(const TFailingReads&) = delete;
    TFailingReads& operator=(const TFailingReads&) = delete;

    // The reads of the file so far.
    long Reads() const { return reads_; }

private:
    struct TFile {
        sqlite3_file base;
        sqlite3_file* real;
        bool failing;
    };
    static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<TFile*>(file)->real; }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
    {
        auto* own = reinterpret_cast<TFile*>(file);
        own->real = reinterpret_cast<sqlite3_file*>(own + 1);
        own->failing = name != nullptr && path_ == name;
        const int rc = real_->xOpen(real_, name, own->real, flags, out_flags);
        own->base.pMethods = rc == SQLITE_OK ? &Methods : nullptr;
        return rc;
    }
    static int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
    static int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
    {
        if (reinterpret_cast<TFile*>(f)->failing && ++reads_ >= fail_from_) {
            errno = EIO;
            return SQLITE_IOERR_READ;
        }
        return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
    }
    static int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
    {
        return Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
    static int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
    static int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
    static int Lock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); }
    static int Unlock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); }
    static int CheckReservedLock(sqlite3_file* f, int* out)
    {
        return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
    }
    static int FileControl(sqlite3_file* f, int op, void* arg)
    {
        return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    }
    static int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
    static int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }

    // Version 1: no shared memory (the rollback journal) and no memory
    // mapping, so that every page is read through Read.
    static inline const sqlite3_io_methods Methods = {
        1,          Close,  Read,       Write,           Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock,
        FileControl, SectorSize, DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

    static inline std::string path_;
    static inline long fail_from_ = 0;
    static inline long reads_ = 0;
    static inline sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
};

// A read of the archive that fails once it has its name (SQLite's last
// checks of it, after its bytes were read back as written) says that the
// archive could not be read back, whichever read it is: the database, whose
// reads all passed, is never said to be damaged. Every run stays.
TEST_F(DatabaseUtilsTest, FailedReadOfTheArchiveIsNotBlamedOnTheDatabase)
{
    const std::wstring ReadFailure = L"the archive could not be read back from the disk: it cannot be read back (the "
                                     L"disk could not be read or written (input/output error))";
    // The reads SQLite's checks make, counted with none failing.
    long reads = 0;
    {
        OpenLiveDatabase();
        const TFailingReads counting(Path("archive.bin"), 1'000'000);
        std::wstring archive = WPath("archive.bin");
        ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
        reads = counting.Reads();
    }
    ASSERT_GT(reads, 5);
    for (long fail_from = 1; fail_from <= reads; fail_from += std::max(1L, reads / 12)) {
        SCOPED_TRACE(fail_from);
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove_all(Path(name));
        OpenLiveDatabase();
        TArchiveOutcome outcome;
        {
            const TFailingReads failing(Path("archive.bin"), fail_from);
            std::wstring archive = WPath("archive.bin");
            EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        }
        EXPECT_EQ(outcome.reason, ReadFailure);
        EXPECT_EQ(Log().find(L"The database file " + WPath("live.bin") + L" is damaged"), std::wstring::npos);
        EXPECT_FALSE(outcome.runs_in_archive);
        EXPECT_FALSE(outcome.archive_kept);
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"live.bin"});
        ExpectLiveDatabaseOpen();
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
// program commits after the program counted the runs and before the archive
// takes the database's write lock keeps every run in the database, and it
// is said before anything is copied; the reason says why.
TEST_F(DatabaseUtilsTest, ArchiveMovesNothingWhenARunIsCommittedMeanwhile)
{
    OpenLiveDatabase();
    static std::string database;
    database = Path("live.bin");
    archive::ArchiveAfterJournalReturn = [] {
        old_db::ExecOnFile(database, "INSERT INTO RUN (id, instr_rowid, name, run_date, calibration, flags) "
                                     "SELECT id + 1000, instr_rowid, 'Run-late', run_date, calibration, flags "
                                     "FROM RUN LIMIT 1");
    };
    static int syncs;
    syncs = 0;
    ArchiveAfterSync = [](const char*) { ++syncs; };
    std::wstring archive = WPath("archive.bin");
    RecordingProgress progress;
    TArchiveOutcome outcome;
    const bool archived = CreateArchive(archive, &progress, outcome);
    archive::ArchiveAfterJournalReturn = nullptr;
    ArchiveAfterSync = nullptr;
    EXPECT_FALSE(archived);
    EXPECT_EQ(outcome.reason, L"the database changed while the archive was made: nothing was moved");
    EXPECT_EQ(syncs, 0) << "a copy was made";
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

// Another program that writes to the database every 20 ms, waiting up to
// 5 s for the lock (here a child process, its own SQLite): its writes wait
// while an archive holds the database, from the copy to the emptying's
// commit, and land afterwards. Every archive is made and every write of
// that program is in the database.
class TBesideWriter {
public:
    // Starts writing rows into the table WRITER of `database`; call before
    // this process opens the file (the child has SQLite's state of its own
    // only while this process has none of that file).
    explicit TBesideWriter(const std::string& database)
    {
        int stop[2];
        int result[2];
        if (::pipe(stop) != 0 || ::pipe(result) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(stop[1]);
            ::close(result[0]);
            ::_exit(Write(database, stop[0], result[1]));
        }
        ::close(stop[0]);
        ::close(result[1]);
        stop_ = stop[1];
        result_ = result[0];
    }
    ~TBesideWriter() { Stop(); }

    // Ends the writing; "<rows written> <failures>: <first failure>".
    std::string Stop()
    {
        if (child_ <= 0)
            return "no child";
        ::close(stop_);
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = ::read(result_, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(result_);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = 0;
        return got;
    }

private:
    static int Write(const std::string& database, int stop, int result)
    {
        sqlite3* db = nullptr;
        long written = 0;
        long failures = 0;
        std::string first;
        if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            pollfd until{stop, POLLIN, 0};
            // Until the parent closes its end.
            while (::poll(&until, 1, 20) == 0) {
                const std::string insert = "INSERT INTO WRITER(i) VALUES(" + std::to_string(written + 1) + ")";
                char* error = nullptr;
                if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
                    ++written;
                } else if (failures++ == 0) {
                    first = error != nullptr ? error : "?";
                }
                sqlite3_free(error);
            }
        }
        sqlite3_close(db);
        const std::string text = std::to_string(written) + " " + std::to_string(failures) + ": " + first;
        return ::write(result, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    }

    pid_t child_ = 0;
    int stop_ = -1;
    int result_ = -1;
};

TEST_F(DatabaseUtilsTest, ArchiveWithAnotherProgramWritingBesideIt)
{
    WriteLiveDatabase("live.bin");
    old_db::ExecOnFile(Path("live.bin"),
                       "CREATE TABLE WRITER(i INTEGER); "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
                       "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                       "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n");
    TBesideWriter writer(Path("live.bin"));
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
    Db()->LoadDatabase(nullptr);
    // The writer is at work before the first archive begins.
    const auto rows_written = [this] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(Path("live.bin").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* count = nullptr;
        long long rows = -1;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM WRITER", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            rows = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(db);
        return rows;
    };
    for (int wait = 0; wait < 500 && rows_written() < 3; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        std::wstring archive = WPath("archive-" + std::to_string(i) + ".bin");
        TArchiveOutcome outcome;
        EXPECT_TRUE(CreateArchive(archive, nullptr, outcome)) << Narrow(outcome.reason);
        EXPECT_EQ(old_db::QueryInt(Narrow(archive), "SELECT COUNT(*) FROM RUN"), i == 1 ? 3 : 0);
    }
    const std::string written = writer.Stop();
    TXDatabase::Release();
    ASSERT_NE(written.find(" 0: "), std::string::npos) << written;
    EXPECT_EQ(std::to_string(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM WRITER")),
              written.substr(0, written.find(' ')));
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
}

// A database whose runs' tables have a trigger of another program's (a
// deletion row by row, which changes every page: it runs only once the copy
// has read the file) archives as any other: the archive holds every row as
// it was, the trigger's own rows land in the database.
TEST_F(DatabaseUtilsTest, ArchiveOfADatabaseWithATriggerOnItsRuns)
{
    WriteLiveDatabase("live.bin");
    old_db::ExecOnFile(Path("live.bin"),
                       "CREATE TABLE GONE(name TEXT); "
                       "CREATE TRIGGER note_gone AFTER DELETE ON TARGET_DATA BEGIN "
                       "INSERT INTO GONE VALUES (old.value); END; "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
                       "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                       "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n");
    const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
    const long long curves = old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM TARGET_DATA");
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
    Db()->LoadDatabase(nullptr);
    std::wstring archive = WPath("archive.bin");
    ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
    TXDatabase::Release();
    EXPECT_EQ(old_db::UserRows(Path("archive.bin")), before);
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM TARGET_DATA"), 0);
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM GONE"), curves);
}

// A database that was an archive (copied back in place of the database)
// archives again: its copy's stamp, whatever it held, is replaced by the
// new archive's one row, and the database, emptied as usual, stays a
// database that loads and loses the stamp with its runs.
TEST_F(DatabaseUtilsTest, RestoredArchiveIsArchivedAgain)
{
    struct TCase {
        const char* name;
        const char* earlier;  // what makes the database's earlier stamp
    };
    const TCase cases[] = {
        {"an archive this program made", nullptr},
        {"a stamp of other columns and rows",
         "CREATE TABLE SBENCH_ARCHIVE(date INTEGER); INSERT INTO SBENCH_ARCHIVE VALUES (1), (2), (NULL)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove_all(Path(name));
        WriteLiveDatabase("live.bin");
        const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
        if (c.earlier != nullptr) {
            old_db::ExecOnFile(Path("live.bin"), c.earlier);
        } else {
            Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
            Db()->LoadDatabase(nullptr);
            std::wstring first = WPath("first.bin");
            ASSERT_TRUE(CreateArchive(first, nullptr)) << Narrow(Log());
            TXDatabase::Release();
            // Restored: the archive copied back as the database.
            fs::remove(Path("live.bin"));
            fs::copy_file(Path("first.bin"), Path("live.bin"));
            ASSERT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM SBENCH_ARCHIVE"), 1);
        }
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        ASSERT_EQ(Db()->runs.size(), 3u);

        const std::int64_t start = NowAsUnixTime();
        std::wstring archive = WPath("again.bin");
        TArchiveOutcome outcome;
        ASSERT_TRUE(CreateArchive(archive, nullptr, outcome)) << Narrow(outcome.reason);
        EXPECT_EQ(old_db::QueryInt(Path("again.bin"), "SELECT COUNT(*) FROM SBENCH_ARCHIVE"), 1);
        EXPECT_GE(old_db::QueryInt(Path("again.bin"), "SELECT date FROM SBENCH_ARCHIVE"), start);
        EXPECT_EQ(old_db::QueryInt(Path("again.bin"), "SELECT comment IS NULL FROM SBENCH_ARCHIVE"), 1);
        EXPECT_EQ(old_db::UserRows(Path("again.bin")), before);
        // The database, emptied, is loaded again as a database.
        ASSERT_TRUE(Db()->session);
        EXPECT_FALSE(Db()->archive_mode);
        EXPECT_TRUE(Db()->runs.empty());
        EXPECT_EQ(Db()->instruments.size(), 2u);
        TXDatabase::Release();
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
        // It keeps no stamp of its own: a copy of it is no archive.
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"),
                                   "SELECT COUNT(*) FROM sqlite_master WHERE name = 'SBENCH_ARCHIVE'"),
                  0);
        fs::copy_file(Path("live.bin"), Path("emptied-copy.bin"));
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        std::wstring error;
        EXPECT_FALSE(OpenArchive(WPath("emptied-copy.bin"), error, nullptr));
        EXPECT_EQ(error.substr(0, error.find(L'\n')), L"Error: Invalid archive signature") << Narrow(error);
        ASSERT_TRUE(OpenArchive(archive, error, nullptr)) << Narrow(error);
        EXPECT_EQ(Db()->runs.size(), 3u);
    }
}

// An archive cut off between taking its name and the emptying's commit (a
// kill; here the emptying throws) leaves a whole archive whose runs the
// database still holds, and its marker. The next archive in that folder
// removes that second copy while the database is as it was copied; where
// the database changed since, the copy is kept and the log says so.
// Markers of other databases and files of that name that are not markers
// (a marker's heading followed by text of its own among them) stay.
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
        // Beside the database as well, the marker that leads to the archive.
        const std::vector<std::string> left = FilesIn(dir);
        ASSERT_EQ(left.size(), 4u) << ::testing::PrintToString(left);
        EXPECT_TRUE(std::regex_match(left[1], std::regex(R"(\.live\.bin\.sorbelbench-archive-[0-9a-f]{16})")))
            << left[1];
        ASSERT_EQ(left, (std::vector<std::string>{marker, left[1], "first.bin", "live.bin"}));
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
        std::ofstream(Path(".headed.bin.sorbelbench-moving")) << "Sorbelbench archive being moved\nthe user's notes\n";
        std::ofstream(Path("notes")) << "the user's too";

        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        ClearLog();
        std::wstring next = WPath("next.bin");
        ASSERT_TRUE(CreateArchive(next, nullptr)) << Narrow(Log());
        TXDatabase::Release();
        std::vector<std::string> expected = {".headed.bin.sorbelbench-moving", ".notes.sorbelbench-moving",
                                             ".other.bin.sorbelbench-moving", "live.bin", "next.bin", "notes",
                                             "other.bin"};
        if (changed) {
            expected.insert(expected.begin() + 3, "first.bin");
            EXPECT_NE(Log().find(L"The archive file " + WPath("first.bin") +
                                 L" of an archive that was cut off is kept: the database has changed since"),
                      std::wstring::npos)
                << Narrow(Log());
        } else {
            EXPECT_NE(Log().find(L"Removing the archive file " + WPath("first.bin") +
                                 L" of an archive that was cut off: its 3 RUN rows are those of the database"),
                      std::wstring::npos)
                << Narrow(Log());
        }
        EXPECT_EQ(FilesIn(dir), expected);
        EXPECT_EQ(old_db::QueryInt(Path("next.bin"), "SELECT COUNT(*) FROM RUN"), 3);
        EXPECT_EQ(ReadBytes(Path(".notes.sorbelbench-moving")), "the user's");
        EXPECT_EQ(ReadBytes(Path(".headed.bin.sorbelbench-moving")), "Sorbelbench archive being moved\nthe user's notes\n");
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
