#pragma once
// Sessions on SQLite database files through SOCI's SQLite back end.
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include <soci/soci.h>

// SOCI's back end declares SQLite's own types in this namespace.
namespace sqlite_api {
struct sqlite3;
}

// How long, in milliseconds, every session that CreateSession and
// CreateReadOnlySession open waits for a lock that another connection holds
// on the file before its statement fails as busy. 5 seconds; tests lower it.
extern int SessionBusyTimeoutMs;

// The message a write gives when the file stays locked by another program.
extern const char* const DatabaseInUseText;

// How long, in milliseconds, a statement run on the windows' thread
// (OnPumpingThread, message_pump.h) waits for another connection's lock at
// the most, whatever its session's wait: the windows are not kept from
// answering by another program. Such a wait is a fault of the caller, who
// runs statements that can meet another program's lock off that thread
// (RunPumping); it is handed to the hook below.
constexpr int WindowThreadBusyWaitMs = 200;

// Sets how long the connection waits for a lock that another connection
// holds before its statement fails as busy (SQLite's busy timeout, `ms` 0:
// not at all), in short sleeps. The wait ends at once when the program is
// asked to end (TerminationRequested, termination.h), and lasts at most
// WindowThreadBusyWaitMs on the windows' thread, where it is first handed
// to the hook of SetWindowThreadBusyWaitHook. Every session of CreateSession
// and the like waits SessionBusyTimeoutMs.
void SetBusyWait(sqlite_api::sqlite3* connection, int ms);
// Called (on the windows' thread, with the waiting connection) each time a
// statement there, outside work that RunPumping runs, begins to wait for
// another connection's lock (OnWindowsThreadOutsidePumpedWork,
// message_pump.h); null: the wait is logged. The window tests set one that
// fails the test.
void SetWindowThreadBusyWaitHook(void (*hook)(sqlite_api::sqlite3* connection));

// What the busy waits of one thread's connections are doing, for a watcher
// on another thread (the windows' thread showing that work it runs off its
// own waits for another program): the steady-clock time, in milliseconds,
// at which the current wait began, and at which it last slept; -1 before
// the first wait.
struct TBusyWaitWatch {
    std::atomic<long long> began{-1};
    std::atomic<long long> slept{-1};
};
// Sets the watch that the calling thread's busy waits report to (null: none)
// and gives back the one set before.
TBusyWaitWatch* WatchBusyWaits(TBusyWaitWatch* watch);
// The steady clock in milliseconds, as TBusyWaitWatch holds it.
long long BusyWaitClockMs();

// Opens a session on the SQLite file `path` for reading and writing; the file
// is created when it does not exist. The caller owns the session. Throws
// std::logic_error when SQLite opened another file than the one asked for.
soci::session* CreateSession(const std::wstring& path);
// As CreateSession, but the file is never created: an existing database is
// opened for reading and writing (a "file:" URI with mode=rw), and a file
// that is not there makes SOCI's connection error propagate, with nothing
// made at its path (no journal either).
soci::session* CreateExistingSession(const std::wstring& path);
// As CreateSession, but the file is opened for reading only and is never
// created: a missing file makes SOCI's connection error propagate. A file in
// the write-ahead log alone (IsWriteAheadLogFileAlone) is read as it is, so
// that nothing is made beside it; so it is by every session that opens a
// file for reading only.
soci::session* CreateReadOnlySession(const std::wstring& path);
// A session on the SQLite file `path` whose main database is opened for
// reading only, while the connection itself may write: databases it attaches
// later (the in-memory cache tables) take changes, the file never does. The
// file is never created. Throws std::logic_error when SQLite did not open the
// file read-only (it needs URI file names).
soci::session* CreateArchiveSession(const std::wstring& path);
// Whether the file `path` is a database in the write-ahead log (its header
// says so) with neither its log ("-wal") nor the log's index ("-shm")
// beside it: every commit is in the file itself (SQLite writes the log back
// before it removes it), which can be read as it is, without taking locks
// or making those files (SQLite's "immutable" file). A session that opened
// such a file for reading only would make both beside it, and leave them.
bool IsWriteAheadLogFileAlone(const std::wstring& path);
// As CreateExistingSession (or CreateReadOnlySession when `read_only`),
// through the watching file layer (read_watch.h), so that a TFileReadWatch
// of the calling thread sees how much of the file the session's statements
// read. The file is never created.
soci::session* CreateWatchedSession(const std::wstring& path, bool read_only);
// From now on the session's connection refuses to attach or detach a
// database (SQLITE_AUTH): a read-only main database cannot be reached for
// writing under another name.
void LockAttachedDatabases(soci::session& session);
// Whether `error` is SQLite refusing a change: a write to a read-only
// database, or a statement its authorizer denied.
bool IsWriteRefused(const std::exception& error);
// SQLite's (extended) result code carried by `error`; 0 for an error that
// does not come from SQLite through SOCI.
int SqliteResultCode(const std::exception& error);

// The session's SQLite connection. Throws std::logic_error for a session
// that is not connected through the SQLite back end.
sqlite_api::sqlite3* GetNativeHandle(soci::session& session);

// Whether SQLite has the session's main database open for reading only (a
// write-protected file, a read-only medium or a read-only session).
bool IsReadOnlySession(soci::session& session);
// Whether the session's main database holds a table (not a view) named
// `name`. The question is not written to the statement log.
bool SessionHasTable(soci::session& session, const std::string& name);

// Whether SQLite holds a transaction open on the session's connection (it
// is not in autocommit mode). SQLite may end a transaction by itself when a
// statement fails (a full disk, an I/O error).
bool SessionInTransaction(soci::session& session);

// Whether a database file other than the main one is attached to the
// session (in-memory databases do not count).
bool HasOtherFileAttached(soci::session& session);

// Runs `sql` (statements without results) directly on the session's
// connection, past the statement log. A failure throws
// soci::sqlite3_soci_error with SQLite's result code and `what` before
// SQLite's message.
void ExecuteOnConnection(soci::session& session, const char* sql, const std::string& what);

// Whether `error` is SQLite's report that the file or a table is locked by
// another connection (SQLITE_BUSY or SQLITE_LOCKED), as it comes out of SOCI.
bool IsDatabaseInUseError(const std::exception& error);

// Call only inside a catch block of a write: rethrows the exception in
// flight, except SQLite's report of a file locked by another program, which
// becomes soci::sqlite3_soci_error with DatabaseInUseText (the original
// reason goes to the log).
[[noreturn]] void RethrowWriteFailure();

// The row id of the last row inserted through the session's connection; 0
// when nothing was inserted since the connection opened.
std::int64_t GetLastInsertRowId(soci::session& session);
// The file name SQLite has open as the session's main database.
std::string GetSessionFileName(soci::session& session);
