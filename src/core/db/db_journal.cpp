#include "core/db/db_journal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

// The back end wraps SQLite's own header in the namespace sqlite_api.
#include <soci/sqlite3/soci-sqlite3.h>

#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/platform/text_encoding.h"

namespace {

// Runs the journal_mode pragma `sql` on the connection, past the statement
// log: SQLite's result code, with the mode it answers in `mode` (lower
// case) and its message in `message` on failure.
int RunJournalPragma(sqlite_api::sqlite3* connection, const char* sql, std::string& mode, std::string& message)
{
    mode.clear();
    message.clear();
    sqlite_api::sqlite3_stmt* statement = nullptr;
    int rc = sqlite_api::sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite_api::sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite_api::sqlite3_column_text(statement, 0));
            mode = text != nullptr ? text : "";
            std::transform(mode.begin(), mode.end(), mode.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    // The extended code and message of the step, before finalize resets
    // them.
    if (rc != SQLITE_OK) {
        rc = sqlite_api::sqlite3_extended_errcode(connection);
        message = sqlite_api::sqlite3_errmsg(connection);
    }
    sqlite_api::sqlite3_finalize(statement);
    return rc;
}

std::wostream& Log()
{
    return TXLog::Instance()->Stream();
}

}  // namespace

bool UsesWriteAheadLog(soci::session& session)
{
    std::string mode, message;
    const int rc = RunJournalPragma(GetNativeHandle(session), "PRAGMA main.journal_mode", mode, message);
    if (rc != SQLITE_OK)
        throw soci::sqlite3_soci_error("Cannot read the journal mode of the database: " + message, rc);
    return mode == "wal";
}

TJournalReturn ReturnToRollbackJournal(soci::session& session, const std::wstring& path)
{
    if (!UsesWriteAheadLog(session))
        return TJournalReturn::Rollback;
    std::string mode, message;
    // SQLite writes what the log holds back into the file and removes the
    // log and its index, which needs the file to itself: another connection
    // that holds it open makes this fail at once as busy.
    const int rc = RunJournalPragma(GetNativeHandle(session), "PRAGMA main.journal_mode=DELETE", mode, message);
    if (rc == SQLITE_OK && mode == "delete") {
        Log() << L"The database file " << path
              << L" used a write-ahead log: it was written back into the file, which uses the rollback "
                 L"journal again\n";
        return TJournalReturn::Returned;
    }
    const int code = rc & 0xFF;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        Log() << L"The database file " << path
              << L" uses a write-ahead log that another program holds open: it stays in that mode ("
              << FromUtf8(message.c_str()) << L")\n";
        return TJournalReturn::HeldOpen;
    }
    if (message.empty())
        message = "the journal mode is still " + mode;
    throw soci::sqlite3_soci_error(
        "Cannot bring the database back from the write-ahead log to the rollback journal: " + message,
        rc == SQLITE_OK ? SQLITE_ERROR : rc);
}

bool IsInRollbackJournalMode(soci::session& session)
{
    sqlite_api::sqlite3_file* file = nullptr;
    if (sqlite_api::sqlite3_file_control(GetNativeHandle(session), "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
            SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return false;
    unsigned char versions[2] = {};
    const int rc = file->pMethods->xRead(file, versions, sizeof versions, 18);
    // A file too short for its header is no database in either journal.
    if (rc == SQLITE_IOERR_SHORT_READ)
        return false;
    if (rc != SQLITE_OK) {
        // The file keeps the errno of its failed read.
        int error = 0;
        if (file->pMethods->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &error) != SQLITE_OK || error == 0)
            error = EIO;
        throw soci::sqlite3_soci_error(
            "Cannot read the journal mode from the database file's header: " + std::string(std::strerror(error)),
            (rc & 0xFF) == SQLITE_IOERR ? rc : SQLITE_IOERR_READ);
    }
    return versions[0] == 1 && versions[1] == 1 && !UsesWriteAheadLog(session);
}
