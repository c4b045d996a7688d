#pragma once
// The journal a database file uses. SQLite keeps a switch to the write-ahead
// log (PRAGMA journal_mode=WAL) in the file itself, so that a file that
// another program switched once is opened in that mode by every later
// connection. The program's writes, its busy waits, the recovery of a hot
// journal and the archive's copy of the file are built for the rollback
// journal: a file in the write-ahead log is brought back to it where that
// can be done.
#include <string>

#include <soci/soci.h>

// What bringing a database file back to the rollback journal gave.
enum class TJournalReturn {
    // The file uses the rollback journal: nothing was done.
    Rollback,
    // The file used the write-ahead log: what the log held is written back
    // into the file, which uses the rollback journal again, with no -wal or
    // -shm file beside it.
    Returned,
    // The file uses the write-ahead log and another connection holds it
    // open (or is writing to it): it stays in that mode, and every commit
    // stays visible to this session through the log.
    HeldOpen,
};

// Whether the session's connection has its main database in the
// write-ahead log (PRAGMA journal_mode says "wal"). Throws
// soci::sqlite3_soci_error when the file cannot be read.
bool UsesWriteAheadLog(soci::session& session);

// Brings the session's main database from the write-ahead log back to the
// rollback journal (PRAGMA journal_mode=DELETE), and says so in the log,
// naming the file `path`. Nothing is done for a file in the rollback
// journal. The session must not be in a transaction. Another connection
// that holds the file open keeps it in the write-ahead log: HeldOpen
// (logged, with SQLite's reason). Any other failure (a read or write of the
// file) throws soci::sqlite3_soci_error, not logged.
TJournalReturn ReturnToRollbackJournal(soci::session& session, const std::wstring& path);

// Whether the session's main database is in rollback-journal mode as the
// session sees it: the file's header says so (bytes 18 and 19 are 1, read
// through the session's own file) and the connection does not use a
// write-ahead log. The session must hold a lock on the file (a transaction
// that has read it), so that no other connection can switch it meanwhile.
// A read of the header that the system fails is no answer: it throws
// soci::sqlite3_soci_error (SQLITE_IOERR) naming the system's error, which
// the session's file keeps as its last errno (SQLITE_FCNTL_LAST_ERRNO), as
// does the failure of the connection's own look at its journal. False for
// a file too short to hold the header.
bool IsInRollbackJournalMode(soci::session& session);
