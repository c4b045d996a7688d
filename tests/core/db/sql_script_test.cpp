// The script runner runs each line as exactly the statement written there,
// all in one transaction: text that SQLite would cut off or silently leave
// unrun, and statements that would end that transaction, are errors naming
// the line, and nothing of the script is applied.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/support/db_fixture.h"

namespace {

// Each test starts from script.db with table T holding the rows 1 and 99. Every failing case
// checks that those two rows are still there and unchanged.
class SqlScriptTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        Db()->OpenOrDefault(WPath("script.db"));
        std::wistringstream setup(L"CREATE TABLE T (a INTEGER);\n"
                                  L"INSERT INTO T (a) VALUES (1);\n"
                                  L"INSERT INTO T (a) VALUES (99);\n");
        // The setup rows are written through ExecuteSqlScript itself, so the runner under test
        // also builds the state that the later checks count against.
        Db()->ExecuteSqlScript(setup);
    }

    // The error of running `script`; "(no error)" when it succeeds.
    std::string RunScript(const std::wstring& script)
    {
        // The stream lives only in this call. The lambda captures it by reference, and ErrorOf
        // runs the lambda before the stream goes out of scope.
        std::wistringstream stream(script);
        return ErrorOf([&] { Db()->ExecuteSqlScript(stream); });
    }

    // The default condition "1" holds for every row, so Count() counts all of T. The condition is
    // pasted into the query text as written.
    int Count(const std::string& where = "1") const
    {
        return QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM T WHERE " + where);
    }
};

}  // namespace

TEST_F(SqlScriptTest, TextThatSQLiteWouldNotRunAsWrittenFailsAndAppliesNothing)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::wstring script;
        const char* message;
    };
    // The s suffix makes these std::wstring literals, so an embedded \0 stays in the script
    // instead of ending the literal. The expected messages show it escaped as \0. The CRLF case
    // also shows that the blank line is counted and the \r is left out of the quoted line.
    const Case cases[] = {
        {"null character cuts the condition",
         L"INSERT INTO T (a) VALUES (5);\n"s + L"DELETE FROM T\0 WHERE a = 99\n"s,
         "Null character in a statement (script line 2: DELETE FROM T\\0 WHERE a = 99)"},
        {"null character after the statement",
         L"INSERT INTO T (a) VALUES (5);\r\n"s + L"\r\n"s + L"DELETE FROM T;\0 garbage\r\n"s,
         "Null character in a statement (script line 3: DELETE FROM T;\\0 garbage)"},
        {"second statement on the line",
         L"INSERT INTO T (a) VALUES (5);\n"s + L"UPDATE T SET a = 7; DELETE FROM T\n"s,
         "More than one statement on a line (script line 2: UPDATE T SET a = 7; DELETE FROM T)"},
        {"second statement that does not compile yet",
         L"CREATE TABLE U (b TEXT); INSERT INTO U (b) VALUES ('x');\n"s,
         "More than one statement on a line (script line 1: CREATE TABLE U (b TEXT); INSERT INTO U "
         "(b) VALUES ('x');)"},
        {"second statement after a comment",
         L"DELETE FROM T WHERE a = 1; /* note */ DELETE FROM T\n"s,
         "More than one statement on a line (script line 1: DELETE FROM T WHERE a = 1; /* note */ "
         "DELETE FROM T)"},
        // The script runs in one transaction of the runner's.
        {"commit in the middle",
         L"CREATE TABLE U (b TEXT);\n"s + L"COMMIT;\n"s + L"DELETE FROM T;\n"s,
         "Transaction statement in a script (script line 2: COMMIT;)"},
        {"rollback and a new transaction",
         L"DELETE FROM T;\n"s + L"ROLLBACK;\n"s + L"BEGIN;\n"s + L"DELETE FROM T;\n"s,
         "Transaction statement in a script (script line 2: ROLLBACK;)"},
        {"end at the end", L"INSERT INTO T (a) VALUES (5);\n"s + L"  END  \n"s,
         "Transaction statement in a script (script line 2: END)"},
    };
    // All cases run against the same database. A case that applied anything would leave T or U
    // changed and break the checks of every case after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunScript(c.script), c.message);
        EXPECT_FALSE(InSqliteTransaction(Db()->GetSession()));
        EXPECT_EQ(Count(), 2);
        EXPECT_EQ(Count("a = 99"), 1);
        EXPECT_EQ(Count("a = 5"), 0);
        // Table U is looked up in sqlite_master, since a CREATE TABLE that was undone leaves no
        // entry there.
        EXPECT_EQ(QueryInt(Db()->GetSession(),
                           "SELECT COUNT(*) FROM sqlite_master WHERE name = 'U'"),
                  0);
    }
}

TEST_F(SqlScriptTest, BlanksCommentsAndSemicolonsAfterTheStatementAreAllowed)
{
    // The 'a;b' line shows that a semicolon inside a string literal does not count as a second
    // statement. Four rows added to the two from setup give 6.
    EXPECT_EQ(RunScript(L"INSERT INTO T (a) VALUES (2);   \n"
                        L"INSERT INTO T (a) VALUES (3); -- the third\n"
                        L"INSERT INTO T (a) VALUES (4) /* the fourth */ ;;\n"
                        L"INSERT INTO T (a) VALUES ('a;b');\n"),
              "(no error)");
    EXPECT_EQ(Count(), 6);
    EXPECT_EQ(Count("a = 'a;b'"), 1);
    // Savepoints nest inside the script's transaction.
    EXPECT_EQ(RunScript(L"SAVEPOINT s;\n"
                        L"DELETE FROM T;\n"
                        L"ROLLBACK TO s;\n"
                        L"RELEASE s;\n"),
              "(no error)");
    // The count stays 6 because ROLLBACK TO s undoes the DELETE. SAVEPOINT, ROLLBACK TO and
    // RELEASE are accepted here, unlike COMMIT, ROLLBACK, BEGIN and END above.
    EXPECT_EQ(Count(), 6);
}
