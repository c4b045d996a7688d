// The journal that a connection killed in the middle of a write transaction
// leaves beside the database: one whose header SQLite had not yet written
// (or had zeroed) is never rolled back and stayed until the next write; the
// start removes it, but never while another program holds the database or
// has the journal open. A hot journal is left to SQLite, which rolls it back.
#include "core/scripts/database_utils_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/db/database_files.h"
#include "core/scripts/database_utils.h"

namespace {

namespace fs = std::filesystem;

// A child process in the middle of a write transaction on a database file:
// it has changed the runs' names and waits, the transaction open, until it
// is killed or let go.
class TWritingChild {
public:
    // `spill`: its cache is so small that the changed pages reach the file
    // before the commit, so that the journal is synced and made hot first.
    TWritingChild(const std::string& path, bool spill)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            sqlite_api::sqlite3* db = nullptr;
            const std::string sql = std::string(spill ? "PRAGMA cache_size=1;" : "") +
                                    "BEGIN; UPDATE RUN SET name = 'lost';" +
                                    (spill ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                             "WHERE i < 2000) INSERT INTO TARGET_DATA (sample_rowid, "
                                             "std_tgt_rowid, value) SELECT 999, 1, randomblob(500) FROM n;"
                                           : "");
            char status = 'E';
            if (sqlite_api::sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite_api::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
                status = 'R';
            if (::write(ready[1], &status, 1) != 1)
                ::_exit(2);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char status = 0;
        ready_ = ::read(ready[0], &status, 1) == 1 && status == 'R';
        ::close(ready[0]);
    }
    ~TWritingChild() { Kill(); }

    bool Ready() const { return ready_; }

    void Kill()
    {
        if (child_ <= 0)
            return;
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    bool ready_ = false;
};

class DeadJournalTest : public DatabaseUtilsTest {
protected:
    std::string Journal() { return Path("live.bin-journal"); }

    // What the database holds, as it was committed.
    std::vector<std::string> CommittedRows()
    {
        return old_db::UserRows(Path("live.bin"));
    }

    // The start-up on the live database.
    void Start()
    {
        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
    }

    bool Logged(const std::wstring& text) { return Log().find(text) != std::wstring::npos; }
};

// A journal that SQLite never rolls back (a write cut off before its
// journal was synced, whose header is still zeroed; an empty one) goes with
// the next start, which says so; a hot journal (its header written, the
// file changed) is rolled back by SQLite, as before. The committed data
// stay in every case.
TEST_F(DeadJournalTest, AJournalWithAZeroedHeaderGoesWithTheNextStart)
{
    struct TCase {
        const char* name;
        enum { CutOff, CutOffHot, Empty } kind;
    };
    const TCase cases[] = {
        {"a write cut off before its journal was synced", TCase::CutOff},
        {"an empty journal", TCase::Empty},
        {"a hot journal", TCase::CutOffHot},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        fs::remove(Path("live.bin"));
        fs::remove(Journal());
        WriteLiveDatabase("live.bin");
        const std::vector<std::string> committed = CommittedRows();
        if (c.kind == TCase::Empty) {
            std::ofstream(Journal(), std::ios::binary);
        } else {
            TWritingChild child(Path("live.bin"), c.kind == TCase::CutOffHot);
            ASSERT_TRUE(child.Ready());
            child.Kill();
        }
        ASSERT_TRUE(fs::exists(Journal()));
        const std::string journal = ReadBytes(Journal());
        ASSERT_EQ(c.kind == TCase::CutOffHot, !journal.empty() && journal[0] != '\0') << journal.size();

        Start();
        EXPECT_FALSE(fs::exists(Journal()));
        EXPECT_EQ(CommittedRows(), committed);
        EXPECT_EQ(Logged(L"Removing the journal " + WPath("live.bin-journal") +
                         L" that an ended program left beside the database: its header is zeroed, so it holds "
                         L"nothing to roll back"),
                  c.kind != TCase::CutOffHot)
            << WStringToUtf8(Log());
    }
}

// While another program is in the middle of a write (its journal is live,
// its header not yet written), or has the journal open, the journal stays,
// byte for byte, and the log says why; once that program has ended, the next
// start removes what it left.
TEST_F(DeadJournalTest, AJournalStaysWhileAnotherProgramHoldsTheDatabaseOrTheJournal)
{
    WriteLiveDatabase("live.bin");
    const std::vector<std::string> committed = CommittedRows();
    TWritingChild child(Path("live.bin"), false);
    ASSERT_TRUE(child.Ready());
    const std::string live = ReadBytes(Journal());
    ASSERT_TRUE(!live.empty() && live[0] == '\0');
    ClearLog();
    database_files::RemoveDeadJournal(Path("live.bin"));
    EXPECT_EQ(ReadBytes(Journal()), live);
    EXPECT_TRUE(Logged(L"The journal " + WPath("live.bin-journal") +
                       L" beside the database stays: another program holds the database"))
        << WStringToUtf8(Log());
    child.Kill();

    // Another program reads the journal that the killed one left.
    const int reader = ::open(Journal().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ClearLog();
    database_files::RemoveDeadJournal(Path("live.bin"));
    ::close(reader);
    EXPECT_EQ(ReadBytes(Journal()), live);
    EXPECT_TRUE(Logged(L"The journal " + WPath("live.bin-journal") +
                       L" beside the database stays: another program has it open"))
        << WStringToUtf8(Log());

    Start();
    EXPECT_FALSE(fs::exists(Journal()));
    EXPECT_EQ(CommittedRows(), committed);
    EXPECT_TRUE(Logged(L"Removing the journal " + WPath("live.bin-journal")));
}

}  // namespace
