// A database file that another program switched to the write-ahead log: the
// program opens it for writing back in the rollback journal where it holds
// the file alone, and reads it through the log where another program holds
// it open.
#include "core/support/db_fixture.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/db/db_journal.h"
#include "core/support/other_connection.h"

namespace {

namespace fs = std::filesystem;
using namespace sqlite_api;

// Switches the file to the write-ahead log and commits an instrument named
// `name` into the log, where it stays (no checkpoint).
const char* const SwitchAndCommit =
    "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
    "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments, qc_date_ref) "
    "VALUES (4, 'Committed in the log', -1, '', -1);";

class JournalModeTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        CreateStandardDatabaseFile(Path("live.bin"));
    }

    // Bytes 18 and 19 of the file's header: 1 for the rollback journal, 2
    // for the write-ahead log.
    std::string HeaderVersions() const
    {
        const std::string bytes = ReadBytes(Path("live.bin")).substr(18, 2);
        return std::to_string(bytes[0]) + "," + std::to_string(bytes[1]);
    }
    bool Beside(const char* suffix) const { return fs::exists(Path(std::string("live.bin") + suffix)); }

    bool LoadedCommittedInstrument() const
    {
        for (const PTInstrument& instrument : Db()->instruments)
            if (instrument->name == L"Committed in the log")
                return true;
        return false;
    }

    static std::string SessionJournalMode()
    {
        std::string mode;
        Db()->GetSession() << "PRAGMA journal_mode", soci::into(mode);
        return mode;
    }

    void Load()
    {
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
    }
};

// Another program switched the file and committed, then closed it, or
// ended without closing it (its log left beside the file, holding the
// commit): the program writes the log back into the file and uses the
// rollback journal, with nothing beside the file.
TEST_F(JournalModeTest, OpeningBringsTheFileBackToTheRollbackJournal)
{
    for (const bool ended_without_closing : {false, true}) {
        SCOPED_TRACE(ended_without_closing ? "ended without closing" : "closed");
        TXDatabase::Release();
        ClearLog();
        fs::remove(Path("live.bin"));
        CreateStandardDatabaseFile(Path("live.bin"));
        if (ended_without_closing) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                sqlite3* db = nullptr;
                const bool done = sqlite3_open(Path("live.bin").c_str(), &db) == SQLITE_OK &&
                                  sqlite3_exec(db, SwitchAndCommit, nullptr, nullptr, nullptr) == SQLITE_OK;
                _exit(done ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            ASSERT_TRUE(Beside("-wal"));
        } else {
            TOtherConnection(Path("live.bin")).Exec(SwitchAndCommit);
        }
        ASSERT_EQ(HeaderVersions(), "2,2");

        Load();
        EXPECT_TRUE(LoadedCommittedInstrument());
        EXPECT_EQ(SessionJournalMode(), "delete");
        EXPECT_EQ(HeaderVersions(), "1,1");
        EXPECT_FALSE(Beside("-wal"));
        EXPECT_FALSE(Beside("-shm"));
        EXPECT_NE(Log().find(L"The database file " + WPath("live.bin") +
                             L" used a write-ahead log: it was written back into the file, which uses the "
                             L"rollback journal again"),
                  std::wstring::npos)
            << WStringToUtf8(Log());

        // The commit is in the file itself now.
        TXDatabase::Release();
        EXPECT_FALSE(Beside("-wal"));
        TOtherConnection(Path("live.bin")).Exec("DELETE FROM INSTRUMENT WHERE name='Committed in the log'");
        Load();
        EXPECT_FALSE(LoadedCommittedInstrument());
    }
}

// Another program holds the file open with its commit still in its log: the
// program cannot switch it, says so and starts all the same, reading the
// commit through the log; once the other program is gone the next opening
// switches it.
TEST_F(JournalModeTest, OpeningReadsTheLogThatAnotherProgramHoldsOpen)
{
    {
        TOtherConnection other(Path("live.bin"));
        other.Exec(SwitchAndCommit);
        ASSERT_TRUE(Beside("-wal"));
        ASSERT_GT(fs::file_size(Path("live.bin-wal")), 0u);

        ASSERT_NO_THROW(Load());
        EXPECT_TRUE(LoadedCommittedInstrument());
        EXPECT_EQ(SessionJournalMode(), "wal");
        EXPECT_EQ(HeaderVersions(), "2,2");
        EXPECT_NE(Log().find(L"The database file " + WPath("live.bin") +
                             L" uses a write-ahead log that another program holds open: it stays in that mode "
                             L"(database is locked)"),
                  std::wstring::npos)
            << WStringToUtf8(Log());
        EXPECT_EQ(Log().find(L"written back into the file"), std::wstring::npos);

        // The program's writes and the other program's both stay.
        Db()->Execute("UPDATE INSTRUMENT SET cal_comments='program' WHERE name='Committed in the log'");
        other.Exec("UPDATE INSTRUMENT SET name='Renamed meanwhile' WHERE name='Committed in the log'");
        TXDatabase::Release();
    }
    ClearLog();
    Load();
    EXPECT_EQ(SessionJournalMode(), "delete");
    EXPECT_EQ(HeaderVersions(), "1,1");
    EXPECT_FALSE(Beside("-wal"));
    EXPECT_FALSE(Beside("-shm"));
    EXPECT_EQ(QueryInt(Db()->GetSession(),
                       "SELECT COUNT(*) FROM INSTRUMENT WHERE name='Renamed meanwhile' AND cal_comments='program'"),
              1);
    EXPECT_NE(Log().find(L"written back into the file"), std::wstring::npos) << WStringToUtf8(Log());
}

// An archive opened for browsing is opened for reading only: its journal
// mode stays as another program left it.
TEST_F(JournalModeTest, ArchiveOpenedForBrowsingKeepsItsJournalMode)
{
    TOtherConnection(Path("live.bin")).Exec(SwitchAndCommit);
    ASSERT_EQ(HeaderVersions(), "2,2");
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, true);
    Db()->LoadDatabase(nullptr);
    EXPECT_TRUE(LoadedCommittedInstrument());
    TXDatabase::Release();
    EXPECT_EQ(HeaderVersions(), "2,2");
    EXPECT_EQ(Log().find(L"write-ahead log"), std::wstring::npos) << WStringToUtf8(Log());
}

}  // namespace
