/*
 * Helpers for tests that create a temporary folder or build a database file from the CREATE_DB
 * resource script. CreateStandardDatabaseFile runs the whole script in one transaction, line by
 * line. Each line goes through ExecOneStatement, which insists on exactly one statement, and any
 * failure rolls back and rethrows.
 */
#include "test_support.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "core/platform/resources.h"

std::string MakeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated as unset.
    std::string root = (base != nullptr && *base != '\0') ? base : "/tmp";
    // A trailing slash is dropped unless the root is "/" itself, which would otherwise become
    // empty.
    if (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::string pattern = root + "/sorbeltest.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer ending in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    return std::string(buffer.data());
}

namespace {

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r\n\v\f";
    std::size_t first = s.find_first_not_of(blanks);
    // A string made only of blanks yields an empty string rather than a bad substr.
    if (first == std::string::npos)
        return std::string();
    std::size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases it; a null message falls back to
        // fixed text.
        std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL error: " + message + " in: " + sql);
    }
}

// Runs one script line, which must hold exactly one whole statement.
void ExecOneStatement(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // The byte count passed includes the terminating NUL.
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()) + 1, &statement,
                           &tail) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        throw std::runtime_error("SQL error: " + message + " in: " + sql);
    }
    // SQLite yields no statement for text that holds only a comment or blanks, so such a line is
    // refused.
    if (statement == nullptr)
        throw std::runtime_error("no statement in: " + sql);
    if (tail != nullptr && !Trim(tail).empty()) {
        sqlite3_finalize(statement);
        throw std::runtime_error("more than one statement in: " + sql);
    }
    int rc;
    // Rows that a statement returns are stepped through and discarded.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        throw std::runtime_error("SQL error: " + message + " in: " + sql);
    }
    sqlite3_finalize(statement);
}

}  // namespace

void CreateStandardDatabaseFile(const std::string& path)
{
    std::string script;
    if (!GetResourceBytes(L"CREATE_DB", script))
        throw std::runtime_error("resource CREATE_DB not found");

    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // sqlite3_open can return a handle even on failure, so it is closed in every case; a null
        // handle means SQLite could not allocate one.
        std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path + ": " + message);
    }
    try {
        Exec(db, "BEGIN");
        std::size_t start = 0;
        // Using <= lets a last line without LF run too. For "A\nB" (size 3), the loop reads "A"
        // (end 1), then "B" (end npos becomes 3), and stops when start is 4.
        while (start <= script.size()) {
            std::size_t end = script.find('\n', start);
            if (end == std::string::npos)
                end = script.size();
            std::string line = Trim(script.substr(start, end - start));
            start = end + 1;
            if (line.empty() || line[0] == '#')
                continue;
            ExecOneStatement(db, line);
        }
        Exec(db, "COMMIT");
    } catch (...) {
        // The rollback's own result is ignored so the original exception is the one rethrown.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}
