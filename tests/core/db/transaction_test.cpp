// Transactions through the database object's flag and scoped watchers, on a
// real database file checked from a second connection.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/db/db_session.h"
#include "core/support/db_fixture.h"

namespace {

// Each test starts with a fresh object opened on tx.db with an empty table T. CommittedRows and
// VisibleRows differ only in the connection that counts, so comparing the two tells a pending
// transaction from a committed one.
class TransactionTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // Open must come first, because the CREATE TABLE runs through the object's own session.
        Db()->Open(WPath("tx.db"));
        Db()->Execute("CREATE TABLE T (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
    }

    void Insert(const std::string& v) { Db()->Execute("INSERT INTO T (v) VALUES ('" + v + "')"); }

    // Rows committed to the file, seen through a connection of its own.
    int CommittedRows()
    {
        // A second SQLite connection on the same file does not see rows another connection has not
        // yet committed, so this count covers only what reached the file.
        std::unique_ptr<soci::session> other(CreateSession(WPath("tx.db")));
        return QueryInt(*other, "SELECT COUNT(*) FROM T");
    }

    // Rows seen by the object's own session, committed or not.
    int VisibleRows() { return QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM T"); }

    // Asks SQLite itself whether the session is inside a transaction, apart from the object's
    // in_transaction flag; the tests check that the two agree.
    bool Open() { return InSqliteTransaction(Db()->GetSession()); }
};

}  // namespace

TEST_F(TransactionTest, DatabaseFlagBeginsOnceAndEndsOnlyWhatIsOpen)
{
    // With nothing open, Commit and Rollback are expected to issue nothing and throw nothing.
    Db()->Commit();
    Db()->Rollback();
    EXPECT_FALSE(Open());
    EXPECT_FALSE(Db()->in_transaction);

    Db()->BeginTransaction();
    // The second call must not reach SQLite, which refuses a BEGIN inside an open transaction; the
    // flag turns it into a no-op.
    Db()->BeginTransaction();
    EXPECT_TRUE(Db()->in_transaction);
    EXPECT_TRUE(Open());
    Insert("a");
    Db()->Commit();
    EXPECT_FALSE(Db()->in_transaction);
    EXPECT_FALSE(Open());
    EXPECT_EQ(CommittedRows(), 1);

    Db()->BeginTransaction();
    Insert("b");
    // Only "b" is undone; "a" was committed before, so one row stays visible.
    Db()->Rollback();
    EXPECT_FALSE(Db()->in_transaction);
    EXPECT_EQ(VisibleRows(), 1);
}

TEST_F(TransactionTest, IdleWatchersIssueNothing)
{
    {
        // A watcher that never began stays inactive, and its Commit, Rollback and destruction
        // leave the session with no transaction.
        auto watcher = std::make_shared<TTransactionWatcher>();
        EXPECT_FALSE(watcher->active);
        watcher->Commit();
        watcher->Rollback();
    }
    EXPECT_FALSE(Open());
    {
        auto watcher = std::make_shared<TTransactionWatcher>();
        watcher->Begin();
        EXPECT_TRUE(watcher->active);
        Insert("a");
        watcher->Commit();
        EXPECT_FALSE(watcher->active);
    }
    EXPECT_FALSE(Open());
    EXPECT_EQ(CommittedRows(), 1);
}

TEST_F(TransactionTest, NestedWatchersCommitOnlyWithTheOuter)
{
    auto outer = std::make_shared<TTransactionWatcher>();
    outer->Begin();
    Insert("outer");
    {
        auto inner = std::make_shared<TTransactionWatcher>();
        // The transaction is already open, so the inner watcher does not take it over and stays
        // inactive; its Commit therefore cannot end the outer's work early.
        inner->Begin();
        EXPECT_FALSE(inner->active);
        Insert("inner");
        inner->Commit();
        EXPECT_TRUE(Db()->in_transaction);
        EXPECT_TRUE(Open());
    }
    EXPECT_TRUE(Open());
    // Both rows are still pending under the outer watcher, so the second connection sees none.
    EXPECT_EQ(CommittedRows(), 0);
    outer->Commit();
    EXPECT_FALSE(Open());
    EXPECT_EQ(CommittedRows(), 2);
}

TEST_F(TransactionTest, ExceptionInInnerScopeRollsBackBothScopes)
{
    // The exception destroys inner (inactive, does nothing) and then outer while it is still
    // active; the expectations below show that this rolls both rows back.
    try {
        auto outer = std::make_shared<TTransactionWatcher>();
        outer->Begin();
        Insert("outer");
        auto inner = std::make_shared<TTransactionWatcher>();
        inner->Begin();
        Insert("inner");
        throw std::logic_error("failed");
    } catch (const std::logic_error&) {
    }
    EXPECT_FALSE(Db()->in_transaction);
    EXPECT_FALSE(Open());
    EXPECT_EQ(VisibleRows(), 0);
    EXPECT_EQ(CommittedRows(), 0);
}

TEST_F(TransactionTest, ExceptionCaughtInsideOuterScopeStillCommitsEverything)
{
    auto outer = std::make_shared<TTransactionWatcher>();
    outer->Begin();
    Insert("outer");
    try {
        auto inner = std::make_shared<TTransactionWatcher>();
        inner->Begin();
        Insert("inner");
        // The statement fails, but SQLite keeps the transaction open. The inner watcher is
        // inactive when it is destroyed during unwinding, so it leaves the transaction open and
        // the outer commit keeps both rows.
        Db()->Execute("INSERT INTO NO_SUCH_TABLE VALUES (1)");
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(Db()->in_transaction);
    outer->Commit();
    EXPECT_EQ(CommittedRows(), 2);
}

TEST_F(TransactionTest, WatcherWhoseTransactionEndedElsewhereStaysActive)
{
    auto watcher = std::make_shared<TTransactionWatcher>();
    watcher->Begin();
    Insert("a");
    // Commits behind the watcher's back. The watcher's later Rollback and Commit find nothing to
    // end and leave it active, and row "a" stays committed.
    Db()->Commit();
    watcher->Rollback();
    EXPECT_TRUE(watcher->active);
    watcher->Commit();
    EXPECT_TRUE(watcher->active);
    watcher.reset();
    EXPECT_FALSE(Open());
    EXPECT_EQ(CommittedRows(), 1);
}

// Without Open, Begin throws. Because the watcher stays inactive, its destruction does not try to
// roll back a transaction that was never started.
TEST_F(DatabaseTest, BeginOnClosedDatabaseLeavesWatcherInactive)
{
    auto watcher = std::make_shared<TTransactionWatcher>();
    EXPECT_THROW(watcher->Begin(), std::logic_error);
    EXPECT_FALSE(watcher->active);
    EXPECT_FALSE(Db()->in_transaction);
}

TEST_F(TransactionTest, NewElementTakesItsInsertRowIdAndUpdatesAfterwards)
{
    // A new element holds InvalidRowId (-1) until its first save. Save inserts, then reads the id
    // of the row it inserted; later saves update that row.
    TXDBElemBase element(InvalidRowId);
    EXPECT_EQ(element.id, -1);
    Insert("first");
    auto save = [&](const std::string& v) {
        auto watcher = std::make_shared<TTransactionWatcher>();
        watcher->Begin();
        if (element.id == InvalidRowId) {
            Insert(v);
            element.id = static_cast<int>(Db()->GetLastRowId());
        } else {
            Db()->Execute("UPDATE T SET v='" + v + "' WHERE id=" + std::to_string(element.id));
        }
        watcher->Commit();
    };
    save("x");
    // "first" took id 1, so the insert of "x" gets id 2. The second save updates row 2 to "y" and
    // adds no row.
    EXPECT_EQ(element.id, 2);
    save("y");
    EXPECT_EQ(element.id, 2);
    EXPECT_EQ(CommittedRows(), 2);
    std::string v;
    Db()->GetSession() << "SELECT v FROM T WHERE id=2", soci::into(v);
    EXPECT_EQ(v, "y");
}

// SQLite ended the transaction by itself while the write went on (as after
// a full disk): a nested save refuses to write on its own, the commit fails,
// the flag follows SQLite and the next write is one transaction again.
TEST_F(TransactionTest, TransactionEndedBySqliteIsNotCommittedPiecemeal)
{
    auto outer = std::make_shared<TTransactionWatcher>();
    outer->Begin();
    Insert("outer");
    // SQLite's transaction is gone while the object's flag still says open. This is the state the
    // inner Begin must detect, by throwing instead of letting the insert run outside any
    // transaction.
    ExecuteOnConnection(Db()->GetSession(), "ROLLBACK", "test");
    auto inner = std::make_shared<TTransactionWatcher>();
    EXPECT_THROW(inner->Begin(), soci::soci_error);
    EXPECT_FALSE(inner->active);
    EXPECT_NE(ErrorOf([&] { outer->Commit(); }), "(no error)");
    EXPECT_FALSE(Db()->in_transaction);
    outer.reset();
    // Destroying outer after the failed commit writes nothing, so neither row reaches the file.
    EXPECT_EQ(CommittedRows(), 0);

    auto next = std::make_shared<TTransactionWatcher>();
    next->Begin();
    EXPECT_TRUE(Open());
    Insert("next");
    next->Commit();
    EXPECT_EQ(CommittedRows(), 1);
}

// A commit that fails while SQLite keeps the transaction open (a deferred
// constraint): what it holds is rolled back at once and the flag cleared;
// the watcher's end changes nothing more, and the next write commits.
TEST_F(TransactionTest, FailedCommitRollsBackWhatSqliteStillHolds)
{
    Db()->Execute("PRAGMA foreign_keys=ON");
    Db()->Execute("CREATE TABLE P (id INTEGER PRIMARY KEY)");
    Db()->Execute("CREATE TABLE C (p INTEGER REFERENCES P(id) DEFERRABLE INITIALLY DEFERRED)");
    {
        auto watcher = std::make_shared<TTransactionWatcher>();
        watcher->Begin();
        Insert("lost");
        Db()->Execute("INSERT INTO C (p) VALUES (42)");
        EXPECT_NE(ErrorOf([&] { watcher->Commit(); }), "(no error)");
        EXPECT_FALSE(Db()->in_transaction);
        EXPECT_FALSE(Open());
    }
    // "lost" went with the rollback, so the table is empty before the next write.
    EXPECT_EQ(VisibleRows(), 0);
    auto next = std::make_shared<TTransactionWatcher>();
    next->Begin();
    Insert("kept");
    next->Commit();
    EXPECT_EQ(CommittedRows(), 1);
}

// A rollback after SQLite already rolled back issues nothing and clears the
// flag.
TEST_F(TransactionTest, RollbackAfterSqliteRolledBackClearsTheFlag)
{
    auto watcher = std::make_shared<TTransactionWatcher>();
    watcher->Begin();
    Insert("a");
    ExecuteOnConnection(Db()->GetSession(), "ROLLBACK", "test");
    // The watcher's destruction must cope with a transaction that SQLite already ended. The fresh
    // BeginTransaction afterwards shows the flag was cleared, since a real BEGIN is issued.
    watcher.reset();
    EXPECT_FALSE(Db()->in_transaction);
    Db()->BeginTransaction();
    EXPECT_TRUE(Open());
    Db()->Rollback();
}
