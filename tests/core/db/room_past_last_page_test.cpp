// A database file longer than its pages, as SQLite's shortening of the file
// at a commit leaves it when the process ends part way (SQLite's journal is
// gone by then): the start gives the room past the last page back, the
// data as they were, in parts with a moving bar, but never while another
// program holds the database, a journal or write-ahead log lies beside it,
// the header's page count is not the one SQLite goes by, or the pages up to
// that count are not whole or lead past it (a count lower than the pages
// the rows fill).
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/archives/archives.h"
#include "core/base/progress.h"
#include "core/db/database_files.h"
#include "core/db/db_session.h"
#include "core/scripts/database_utils.h"
#include "core/scripts/script.h"
#include "core/support/other_program_lock.h"

namespace {

namespace fs = std::filesystem;

class RoomPastLastPageTest : public DatabaseUtilsTest {
protected:
    void TearDown() override
    {
        ArchiveBeforeEmptying = nullptr;
        DatabaseUtilsTest::TearDown();
    }

    // The database's pages, by its own count, in bytes.
    std::uintmax_t PagesLength(const std::string& name)
    {
        return static_cast<std::uintmax_t>(old_db::QueryInt(Path(name), "PRAGMA page_count") *
                                           old_db::QueryInt(Path(name), "PRAGMA page_size"));
    }

    // `bytes` of what the pages past the end held before (a pattern) added
    // to the end of the file, as a shortening cut off leaves them.
    void Lengthen(const std::string& name, std::uintmax_t bytes)
    {
        std::ofstream file(Path(name), std::ios::binary | std::ios::app);
        const std::string block(4096, '\xA5');
        for (std::uintmax_t written = 0; written < bytes; written += block.size())
            file.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(),
                                                                                           bytes - written)));
    }

    // The page count at offset 28 of the header.
    std::string HeaderCount(const std::string& name)
    {
        return ReadBytes(Path(name)).substr(28, 4);
    }
    void WriteHeaderCount(const std::string& name, const std::string& count)
    {
        std::fstream file(Path(name), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(28);
        file.write(count.data(), 4);
    }
    static std::string BigEndian(std::uint32_t value)
    {
        const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        return std::string(bytes, 4);
    }

    ::testing::AssertionResult Logged(const std::wstring& text)
    {
        if (Log().find(text) != std::wstring::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not in the log: " << WStringToUtf8(text) << "\nlog:\n"
                                             << WStringToUtf8(Log());
    }

    // The start refuses "live.bin", `length` bytes long with `counted` pages
    // in its header's count, as damaged: the next write would take the pages
    // past the count that rows still lead to. The log says that the file is
    // left as it is.
    void ExpectStartRefusesAsDamaged(std::uintmax_t length, std::uint32_t counted)
    {
        ClearLog();
        std::wstring reason;
        EXPECT_EQ(open_database(nullptr, WPath("live.bin"), TDatabaseFileGuard(), &reason), DatabaseInvalid)
            << WStringToUtf8(Log());
        EXPECT_EQ(reason, L"damaged (cut short or overwritten)");
        EXPECT_FALSE(TXDatabase::Instance()->session);
        TXDatabase::Release();
        EXPECT_TRUE(Logged(L"The database file " + WPath("live.bin") + L" is " + std::to_wstring(length) +
                           L" bytes long, longer than the " + std::to_wstring(counted) +
                           L" pages of 4096 bytes that its header counts; the room past them is not given back, "
                           L"and the file is left as it is: the check of its pages up to that count finds: "));
        EXPECT_FALSE(Logged(L"that room is given back"));
    }
};

// The start gives the room back: the file ends at its last page, every row
// as it was, the database whole; the log says how much went. A start that
// finds nothing past the last page says nothing.
TEST_F(RoomPastLastPageTest, StartGivesBackTheRoomPastTheLastPage)
{
    // A whole number of pages (a shortening cut off between its parts) and
    // a length that is none.
    for (const std::uintmax_t past : {std::uintmax_t(300) * 4096, std::uintmax_t(300) * 4096 + 100}) {
        SCOPED_TRACE(std::to_string(past) + " bytes past the last page");
        TXDatabase::Release();
        fs::remove(Path("live.bin"));
        WriteLiveDatabase("live.bin");
        const std::vector<std::string> rows = old_db::UserRows(Path("live.bin"));
        const std::uintmax_t pages = PagesLength("live.bin");
        ASSERT_EQ(fs::file_size(Path("live.bin")), pages);
        Lengthen("live.bin", past);
        // SQLite goes by the header's count: the file reads as before.
        ASSERT_EQ(PagesLength("live.bin"), pages);

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        Db()->LoadDatabase(nullptr);
        EXPECT_EQ(Db()->runs.size(), 3u);
        TXDatabase::Release();
        // The room goes before the start writes anything: the index it
        // adds then takes the pages after the file's end.
        const std::uintmax_t given_back = PagesLength("live.bin");
        EXPECT_EQ(fs::file_size(Path("live.bin")), given_back);
        EXPECT_LE(given_back, pages + 2 * 4096);
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), rows);
        EXPECT_EQ(old_db::Rows(Path("live.bin"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_TRUE(Logged(L"The database file " + WPath("live.bin") + L" was " + std::to_wstring(pages + past) +
                           L" bytes long, " + std::to_wstring(past) + L" of them past its last page"));

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        EXPECT_EQ(fs::file_size(Path("live.bin")), given_back);
        EXPECT_FALSE(Logged(L"past its last page"));
    }
}

// What keeps the room where it is: the file is left every byte as it was,
// and the log says why where there is something to tell; once that is gone,
// the room is given back. Only another program that keeps even readers out
// past a session's wait leaves the pages unchecked, so that nothing may be
// written to the file.
TEST_F(RoomPastLastPageTest, RoomStaysWhileItCannotBeGivenBackSafely)
{
    enum TKeep { OtherProgram, ReadersKeptOut, Journal, WriteAheadLog, CountNotValid, WriteAheadLogMode };
    struct TCase {
        const char* name;
        TKeep keep;
        const wchar_t* logged;  // null: nothing is told
    };
    const std::vector<TCase> cases = {
        {"another program reads the database", OtherProgram, L"another program holds the database"},
        {"another program keeps readers out", ReadersKeptOut, L"another program holds the database"},
        {"a journal lies beside it", Journal, L"-journal lies beside it"},
        {"a write-ahead log lies beside it", WriteAheadLog, L"-wal lies beside it"},
        // SQLite then counts the file's length as its pages.
        {"the header's count is not valid", CountNotValid, nullptr},
        {"a database in the write-ahead log's mode", WriteAheadLogMode, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove(Path(name));
        WriteLiveDatabase("live.bin");
        if (c.keep == WriteAheadLogMode)
            old_db::ExecOnFile(Path("live.bin"), "PRAGMA journal_mode=WAL");
        const std::uintmax_t pages = PagesLength("live.bin");
        Lengthen("live.bin", 64 * 4096);
        if (c.keep == CountNotValid) {
            // The version the count was written by (offset 92) is not the
            // change counter (offset 24).
            std::fstream file(Path("live.bin"), std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(92);
            file.write("\x7F\x7F\x7F\x7F", 4);
        }
        const std::string before = ReadBytes(Path("live.bin"));
        TOtherProgram other;
        if (c.keep == OtherProgram || c.keep == ReadersKeptOut)
            ASSERT_TRUE(other.Take(Path("live.bin"), c.keep == OtherProgram ? TOtherProgram::Read
                                                                            : TOtherProgram::Exclusive));
        const std::string beside = Path(c.keep == WriteAheadLog ? "live.bin-wal" : "live.bin-journal");
        if (c.keep == Journal || c.keep == WriteAheadLog)
            std::ofstream(beside, std::ios::binary);

        std::unique_ptr<soci::session> session(CreateSession(WPath("live.bin")));
        ClearLog();
        const int wait = SessionBusyTimeoutMs;
        SessionBusyTimeoutMs = 300;
        EXPECT_EQ(database_files::GiveBackRoomPastLastPage(*session, Path("live.bin")),
                  c.keep == ReadersKeptOut ? database_files::TRoomPastLastPage::Unchecked
                                           : database_files::TRoomPastLastPage::Kept);
        SessionBusyTimeoutMs = wait;
        EXPECT_TRUE(ReadBytes(Path("live.bin")) == before);
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged));
        } else {
            EXPECT_FALSE(Logged(L"past its last page"));
            EXPECT_FALSE(Logged(L"longer than its pages"));
        }
        // The session is as it was: no transaction left open.
        EXPECT_FALSE(SessionInTransaction(*session));

        // Once the other program has let go, or the file beside is gone,
        // the room goes.
        if (c.keep == OtherProgram || c.keep == ReadersKeptOut || c.keep == Journal || c.keep == WriteAheadLog) {
            other.Release();
            fs::remove(beside);
            ClearLog();
            database_files::GiveBackRoomPastLastPage(*session, Path("live.bin"));
            EXPECT_EQ(fs::file_size(Path("live.bin")), pages);
            EXPECT_TRUE(Logged(L"that room is given back"));
        }
        session.reset();
        if (c.keep != CountNotValid) {
            EXPECT_EQ(old_db::Rows(Path("live.bin"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        }
    }
}

// A header whose page count is lower than the pages the rows fill (a
// changed count, a copy taken in the middle of a write): SQLite reads the
// file as ending there, but the pages past it hold rows that the count,
// written back, gives back. The start refuses it as damaged, leaves the file
// byte for byte and the log says why.
TEST_F(RoomPastLastPageTest, CountLowerThanThePagesTheRowsFillLeavesTheFileAsItIs)
{
    struct TCase {
        const char* name;
        std::uint32_t lower_by;  // pages
        bool free_pages_last;    // the last pages free, listed as such
    };
    const std::vector<TCase> cases = {
        {"300 pages of curve points past the count", 300, false},
        {"the last page alone past it", 1, false},
        {"free pages past it", 20, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove(Path(name));
        // A database the program has started on (it adds what it needs
        // then), with a run's curves: points enough to fill some 400 pages
        // at the end of the file.
        WriteLiveDatabase("live.bin");
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        old_db::ExecOnFile(Path("live.bin"),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                           "INSERT INTO TARGET_DATA SELECT (SELECT MIN(id) FROM SAMPLE), 1, i * 0.25 FROM n");
        if (c.free_pages_last)
            old_db::ExecOnFile(Path("live.bin"),
                               "CREATE TABLE scratch(x); "
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                               "INSERT INTO scratch SELECT randomblob(3000) FROM n; DROP TABLE scratch");
        ASSERT_EQ(old_db::QueryInt(Path("live.bin"), "PRAGMA freelist_count") >= 40, c.free_pages_last);
        const std::vector<std::string> rows = old_db::UserRows(Path("live.bin"));
        const std::string count = HeaderCount("live.bin");
        const auto pages = static_cast<std::uint32_t>(old_db::QueryInt(Path("live.bin"), "PRAGMA page_count"));
        WriteHeaderCount("live.bin", BigEndian(pages - c.lower_by));
        ASSERT_EQ(old_db::QueryInt(Path("live.bin"), "PRAGMA page_count"), pages - c.lower_by);
        const std::string before = ReadBytes(Path("live.bin"));

        ExpectStartRefusesAsDamaged(before.size(), pages - c.lower_by);
        EXPECT_TRUE(ReadBytes(Path("live.bin")) == before);

        // The count written back gives every row back.
        WriteHeaderCount("live.bin", count);
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), rows);
        EXPECT_EQ(old_db::Rows(Path("live.bin"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
}

// A file that an older version of the program wrote lacks the index that
// the start adds. With its header counting fewer pages than the rows fill
// (the count marked valid), the start's first write of any kind would take
// the page after the count, which rows still use. Whatever the start would
// write first on such a file (the index, a migration from an older schema,
// the journal's return from the write-ahead log, the settling of a cut-off
// archive, the compaction of an emptied database), the file is refused as
// damaged before it: the folder is left byte for byte, the log says so, and
// the count written back gives every row back.
TEST_F(RoomPastLastPageTest, StartWritesNothingToAFileOfAnOlderVersionWhoseCountIsTooLow)
{
    enum TShape { SameSchema, OlderSchema, WriteAheadLog, WriteAheadLogIndexed, EmptiedAwaitingCompaction, CutOffArchive };
    struct TCase {
        const char* name;
        TShape shape;
    };
    const std::vector<TCase> cases = {
        {"this schema version, without the index", SameSchema},
        {"an older schema version, to migrate", OlderSchema},
        {"in the write-ahead log's mode", WriteAheadLog},
        {"in the write-ahead log's mode, with the index", WriteAheadLogIndexed},
        {"emptied by an archive, awaiting compaction", EmptiedAwaitingCompaction},
        {"beside a cut-off archive to settle", CutOffArchive},
    };
    // Points of a run's curves, some 400 pages at the end of the file.
    const auto add_curve_points = [&](int points) {
        old_db::ExecOnFile(Path("live.bin"), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                                 std::to_string(points) +
                                                 ") INSERT INTO TARGET_DATA SELECT (SELECT MIN(id) FROM SAMPLE), 1, "
                                                 "i * 0.25 FROM n");
    };
    // Every row of the user's tables that the file has (older schema
    // versions have fewer).
    const auto user_rows = [&] {
        std::vector<std::string> rows;
        for (const std::string table :
             {"INSTRUMENT", "CALIBRATION", "QC_RUN", "QC_DATA", "RUN", "SAMPLE", "TARGET", "TARGET_DATA", "REPORT"}) {
            if (old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM sqlite_master WHERE name = '" + table + "'") ==
                0)
                continue;
            rows.push_back("-- " + table);
            for (const std::string& row : old_db::Rows(Path("live.bin"), "SELECT * FROM " + table + " ORDER BY rowid"))
                rows.push_back(row);
        }
        return rows;
    };
    // Every file of the folder with its bytes.
    const auto folder = [&] {
        std::map<std::string, std::string> files;
        for (const std::string& name : FilesIn(dir))
            files[name] = ReadBytes(Path(name));
        return files;
    };
    for (const TCase& c : cases) {
        for (const std::uint32_t lower_by : {3u, 300u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(lower_by) + " pages short");
            TXDatabase::Release();
            for (const std::string& name : FilesIn(dir))
                fs::remove_all(Path(name));
            switch (c.shape) {
            case SameSchema:
                WriteLiveDatabase("live.bin");
                add_curve_points(100000);
                break;
            case OlderSchema:
                old_db::WriteOldDatabase(Path("live.bin"), "1.4");
                add_curve_points(100000);
                break;
            case WriteAheadLog:
            case WriteAheadLogIndexed:
                WriteLiveDatabase("live.bin");
                if (c.shape == WriteAheadLogIndexed)
                    old_db::ExecOnFile(Path("live.bin"), "CREATE INDEX IDX_SAMPLE_BY_RUN_ROWID ON SAMPLE(run_rowid)");
                add_curve_points(100000);
                old_db::ExecOnFile(Path("live.bin"), "PRAGMA journal_mode=WAL");
                ASSERT_EQ(ReadBytes(Path("live.bin")).substr(18, 2), std::string("\x02\x02", 2));
                break;
            case EmptiedAwaitingCompaction:
                // The runs' pages free in the middle, report templates that
                // stay at the end.
                WriteLiveDatabase("live.bin");
                add_curve_points(300000);
                old_db::ExecOnFile(Path("live.bin"),
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                                   "INSERT INTO REPORT (name, type, flags) SELECT 'Template ' || i || ' ' || "
                                   "hex(randomblob(1500)), 0, 0 FROM n; "
                                   "DELETE FROM TARGET_DATA; DELETE FROM TARGET; DELETE FROM SAMPLE; DELETE FROM RUN");
                ASSERT_GE(old_db::QueryInt(Path("live.bin"), "PRAGMA freelist_count"), CompactAtStartPages);
                ASSERT_GT(old_db::QueryInt(Path("live.bin"), "PRAGMA freelist_count") * 2,
                          old_db::QueryInt(Path("live.bin"), "PRAGMA page_count"));
                break;
            case CutOffArchive: {
                // An archive ended between its name and the emptying: the
                // copy and its markers wait for the next start.
                WriteLiveDatabase("live.bin");
                Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
                Db()->LoadDatabase(nullptr);
                ArchiveBeforeEmptying = [] { throw std::runtime_error("cut off"); };
                std::wstring archive = WPath("archive.bin");
                EXPECT_THROW(CreateArchive(archive, nullptr), std::runtime_error);
                ArchiveBeforeEmptying = nullptr;
                TXDatabase::Release();
                ASSERT_EQ(old_db::QueryInt(Path("archive.bin"), "SELECT COUNT(*) FROM RUN"), 3);
                ASSERT_GT(FilesIn(dir).size(), 2u);
                old_db::ExecOnFile(Path("live.bin"), "DROP INDEX IDX_SAMPLE_BY_RUN_ROWID");
                add_curve_points(100000);
                break;
            }
            }
            ASSERT_EQ(old_db::QueryInt(Path("live.bin"),
                                       "SELECT COUNT(*) FROM sqlite_master WHERE name = 'IDX_SAMPLE_BY_RUN_ROWID'"),
                      c.shape == WriteAheadLogIndexed ? 1 : 0);
            const std::vector<std::string> rows = user_rows();
            ASSERT_GT(rows.size(), 300u);
            const std::string count = HeaderCount("live.bin");
            const auto pages = static_cast<std::uint32_t>(old_db::QueryInt(Path("live.bin"), "PRAGMA page_count"));
            ASSERT_EQ(fs::file_size(Path("live.bin")), std::uintmax_t(pages) * 4096);
            WriteHeaderCount("live.bin", BigEndian(pages - lower_by));
            ASSERT_EQ(old_db::QueryInt(Path("live.bin"), "PRAGMA page_count"), pages - lower_by);
            // The test's own reads of a file in the write-ahead log's mode
            // leave an empty log beside it, which SQLite removes as the last
            // connection closes; a program that closed the file leaves none.
            for (const char* ending : {"-wal", "-shm"}) {
                ASSERT_TRUE(!fs::exists(Path("live.bin") + ending) ||
                            std::string(ending) == "-shm" || fs::file_size(Path("live.bin") + ending) == 0);
                fs::remove(Path("live.bin") + ending);
            }
            const std::map<std::string, std::string> before = folder();

            ExpectStartRefusesAsDamaged(before.at("live.bin").size(), pages - lower_by);
            EXPECT_TRUE(folder() == before) << ::testing::PrintToString(FilesIn(dir));
            // A script's open of the file refuses it too, before its load
            // writes the index or the journal's mode.
            ClearLog();
            RunScriptText(L"open_database: path=" + WPath("live.bin") + L"\n", nullptr);
            EXPECT_FALSE(Db()->session);
            EXPECT_TRUE(Logged(L"Cannot open database " + WPath("live.bin") + L": damaged (cut short or overwritten)"));
            TXDatabase::Release();
            EXPECT_TRUE(folder() == before) << ::testing::PrintToString(FilesIn(dir));

            // The count written back gives every row back, curves and all,
            // also to the program.
            WriteHeaderCount("live.bin", count);
            EXPECT_EQ(user_rows(), rows);
            EXPECT_EQ(old_db::Rows(Path("live.bin"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
            const long long points = old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM TARGET_DATA");
            ClearLog();
            ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
            Db()->LoadDatabase(nullptr);
            EXPECT_EQ(Db()->runs.size(), c.shape == EmptiedAwaitingCompaction ? 0u : 3u);
            TXDatabase::Release();
            EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM TARGET_DATA"), points);
        }
    }
}

// The room goes a part at a time as steps of a task of their own: the check
// of the pages, then the shortening, the bar moving after each part as the
// file gets shorter.
TEST_F(RoomPastLastPageTest, RoomIsGivenBackInPartsWithAMovingBar)
{
    class TSizeRecorder : public RecordingProgress {
    public:
        explicit TSizeRecorder(std::string file) : file(std::move(file)) {}
        void SetFinePosition(int fine) override
        {
            if (std::find(calls.begin(), calls.end(), L"step Giving back unused room in database file... 2/2") !=
                calls.end())
                shortening.emplace_back(fine, fs::file_size(file));
            calls.push_back(L"fine");
        }
        std::string file;
        std::vector<std::pair<int, std::uintmax_t>> shortening;
    };
    WriteLiveDatabase("live.bin");
    const std::uintmax_t pages = PagesLength("live.bin");
    const std::vector<std::string> rows = old_db::UserRows(Path("live.bin"));
    // Room of 256 MiB (with no blocks behind it, so that the test is quick).
    const std::uintmax_t room = std::uintmax_t(256) << 20;
    fs::resize_file(Path("live.bin"), pages + room);

    std::unique_ptr<soci::session> session(CreateSession(WPath("live.bin")));
    TSizeRecorder progress(Path("live.bin"));
    database_files::GiveBackRoomPastLastPage(*session, Path("live.bin"), &progress);
    session.reset();
    EXPECT_EQ(fs::file_size(Path("live.bin")), pages);
    EXPECT_EQ(old_db::UserRows(Path("live.bin")), rows);
    EXPECT_TRUE(Logged(L"that room is given back"));

    ASSERT_GE(progress.calls.size(), 4u);
    EXPECT_EQ(progress.calls.front(), L"start Giving back unused room");
    EXPECT_EQ(progress.calls.back(), L"end Giving back unused room");
    const auto check = std::find(progress.calls.begin(), progress.calls.end(), L"step Checking database file... 1/2");
    const auto shorten =
        std::find(progress.calls.begin(), progress.calls.end(), L"step Giving back unused room in database file... 2/2");
    EXPECT_LT(check, shorten);
    EXPECT_NE(shorten, progress.calls.end());
    EXPECT_EQ(progress.calls[progress.calls.size() - 2], L"position 100");
    // At most a hundredth of the room at a time, each part told as the
    // file has become shorter by it.
    ASSERT_GE(progress.shortening.size(), 100u);
    for (std::size_t i = 1; i < progress.shortening.size(); ++i) {
        EXPECT_GE(progress.shortening[i].first, progress.shortening[i - 1].first) << i;
        EXPECT_LT(progress.shortening[i].second, progress.shortening[i - 1].second) << i;
        EXPECT_LE(progress.shortening[i - 1].second - progress.shortening[i].second, room / 100 + 1) << i;
    }
    EXPECT_EQ(progress.shortening.front().second, pages + room - room / 100);
    EXPECT_GE(progress.shortening.back().first, FinePositionSteps - 100);
}

// The connection that the file was shortened through goes on reading and
// writing it as before: it never counts the pages that went.
TEST_F(RoomPastLastPageTest, ConnectionWritesAsBeforeAfterTheRoomIsGivenBack)
{
    WriteLiveDatabase("live.bin");
    const std::uintmax_t pages = PagesLength("live.bin");
    Lengthen("live.bin", 32 * 4096);
    std::unique_ptr<soci::session> session(CreateSession(WPath("live.bin")));
    long long runs = 0;
    *session << "SELECT COUNT(*) FROM RUN", soci::into(runs);
    database_files::GiveBackRoomPastLastPage(*session, Path("live.bin"));
    ASSERT_EQ(fs::file_size(Path("live.bin")), pages);
    // The same connection goes on reading and writing the shortened file.
    *session << "CREATE TABLE later(x)";
    *session << "INSERT INTO later VALUES (randomblob(20000))";
    long long counted = 0;
    *session << "SELECT COUNT(*) FROM RUN", soci::into(counted);
    EXPECT_EQ(counted, runs);
    session.reset();
    EXPECT_EQ(old_db::Rows(Path("live.bin"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(fs::file_size(Path("live.bin")), PagesLength("live.bin"));
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM later"), 1);
}

}  // namespace
