#include "core/db/sql_script.h"

// The back end wraps SQLite's own header in the namespace sqlite_api.
#include <soci/sqlite3/soci-sqlite3.h>

#include "core/db/db_session.h"
#include "core/platform/text_encoding.h"

namespace {

// Notes whether a statement being prepared begins, commits or rolls back a
// transaction; allows everything.
int NoteTransactionStatement(void* noted, int action, const char*, const char*, const char*,
                             const char*)
{
    if (action == SQLITE_TRANSACTION)
        *static_cast<bool*>(noted) = true;
    return SQLITE_OK;
}

// Prepares the first statement of `text` (NUL-terminated) and finalizes it.
// Returns SQLite's result code; `empty` tells whether the text held no
// statement at all, `transaction` whether it is a transaction statement,
// `tail` where the first statement ended.
int PrepareFirst(sqlite_api::sqlite3* db, const char* text, bool& empty, bool& transaction,
                 const char*& tail)
{
    sqlite_api::sqlite3_stmt* prepared = nullptr;
    tail = nullptr;
    transaction = false;
    sqlite_api::sqlite3_set_authorizer(db, NoteTransactionStatement, &transaction);
    int rc = sqlite_api::sqlite3_prepare_v2(db, text, -1, &prepared, &tail);
    sqlite_api::sqlite3_set_authorizer(db, nullptr, nullptr);
    empty = prepared == nullptr;
    sqlite_api::sqlite3_finalize(prepared);
    return rc;
}

}  // namespace

void CheckScriptStatement(soci::session& session, const std::string& statement)
{
    if (statement.find('\0') != std::string::npos)
        throw soci::soci_error("Null character in a statement");

    sqlite_api::sqlite3* db = GetNativeHandle(session);
    bool empty = false;
    bool transaction = false;
    const char* tail = nullptr;
    if (PrepareFirst(db, statement.c_str(), empty, transaction, tail) != SQLITE_OK)
        return;
    if (transaction)
        throw soci::soci_error("Transaction statement in a script");
    // Every further piece must be empty: blanks, comments or semicolons.
    while (tail != nullptr && *tail != '\0') {
        const char* next = nullptr;
        if (PrepareFirst(db, tail, empty, transaction, next) != SQLITE_OK || !empty)
            throw soci::soci_error("More than one statement on a line");
        if (next == nullptr || next <= tail)
            break;
        tail = next;
    }
}

std::string ScriptLineToUtf8(const std::wstring& line)
{
    std::string text;
    std::size_t start = 0;
    for (;;) {
        std::size_t null = line.find(L'\0', start);
        text += WStringToUtf8(line.substr(start, null == std::wstring::npos ? std::wstring::npos
                                                                             : null - start));
        if (null == std::wstring::npos)
            return text;
        text += "\\0";
        start = null + 1;
    }
}
