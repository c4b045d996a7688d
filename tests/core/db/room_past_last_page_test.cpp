// A database file longer than its pages, as SQLite's shortening of the file
// at a commit leaves it when the process ends part way (SQLite's journal is
// gone by then): the start gives the room past the last page back, the
// data as they were, but never while another program holds the database,
// a journal or write-ahead log lies beside it, or the header's page count
// is not the one SQLite goes by.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/db/database_files.h"
#include "core/db/db_session.h"
#include "core/scripts/database_utils.h"
#include "core/support/other_program_lock.h"

namespace {

namespace fs = std::filesystem;

class RoomPastLastPageTest : public DatabaseUtilsTest {
protected:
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

    ::testing::AssertionResult Logged(const std::wstring& text)
    {
        if (Log().find(text) != std::wstring::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not in the log: " << WStringToUtf8(text) << "\nlog:\n"
                                             << WStringToUtf8(Log());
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
        // The start's own writes (an index it adds) may take pages that
        // were past the end.
        const std::uintmax_t given_back = PagesLength("live.bin");
        EXPECT_EQ(fs::file_size(Path("live.bin")), given_back);
        EXPECT_LE(given_back, pages + 2 * 4096);
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), rows);
        EXPECT_EQ(old_db::Rows(Path("live.bin"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_TRUE(Logged(L"The database file " + WPath("live.bin") + L" was " + std::to_wstring(pages + past) +
                           L" bytes long, " + std::to_wstring(pages + past - given_back) +
                           L" of them past its last page"));

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        EXPECT_EQ(fs::file_size(Path("live.bin")), given_back);
        EXPECT_FALSE(Logged(L"past its last page"));
    }
}

// What keeps the room where it is: the file is left every byte as it was,
// and the log says why where there is something to tell; once that is gone,
// the room is given back.
TEST_F(RoomPastLastPageTest, RoomStaysWhileItCannotBeGivenBackSafely)
{
    enum TKeep { OtherProgram, Journal, WriteAheadLog, CountNotValid, WriteAheadLogMode };
    struct TCase {
        const char* name;
        TKeep keep;
        const wchar_t* logged;  // null: nothing is told
    };
    const std::vector<TCase> cases = {
        {"another program reads the database", OtherProgram, L"another program holds the database"},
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
        if (c.keep == OtherProgram)
            ASSERT_TRUE(other.Take(Path("live.bin"), TOtherProgram::Read));
        const std::string beside = Path(c.keep == WriteAheadLog ? "live.bin-wal" : "live.bin-journal");
        if (c.keep == Journal || c.keep == WriteAheadLog)
            std::ofstream(beside, std::ios::binary);

        std::unique_ptr<soci::session> session(CreateSession(WPath("live.bin")));
        ClearLog();
        database_files::GiveBackRoomPastLastPage(*session, Path("live.bin"));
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
        if (c.keep == OtherProgram || c.keep == Journal || c.keep == WriteAheadLog) {
            other.Release();
            fs::remove(beside);
            ClearLog();
            database_files::GiveBackRoomPastLastPage(*session, Path("live.bin"));
            EXPECT_EQ(fs::file_size(Path("live.bin")), pages);
            EXPECT_TRUE(Logged(L"that room is given back"));
        }
        session.reset();
        if (c.keep != CountNotValid)
            EXPECT_EQ(old_db::Rows(Path("live.bin"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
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
