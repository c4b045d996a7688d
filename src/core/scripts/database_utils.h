#pragma once
// The database file at start-up (verified and opened, created from the
// built-in scripts, or migrated from an older schema version) and database
// archives (all runs moved into a copy of the database file).
#include <exception>
#include <functional>
#include <string>

class TXProgressIndicator;

// Results of open_database.
constexpr int DatabaseReady = 0;           // open, standard data loaded
constexpr int DatabaseNotMigrated = 1;     // an older file could not be migrated
constexpr int DatabaseInvalid = 2;         // not a database of this program
constexpr int DatabaseAlreadyOpen = 3;     // the file is the open database
constexpr int DatabaseTooNew = 5;          // a newer version of the program wrote it
constexpr int DatabaseReadOnly = 6;        // the program cannot write the file or its folder

// Brings the database file at `path` into use and opens it:
// - a file of the current schema version is opened with its standard data;
// - a missing file is created by the script command open_database with the
//   built-in schema, and "@add_reports" adds the default report templates:
//   both under the name "<path>-creating", which is synced and renamed to
//   `path` only when the database is whole, so `path` never names a
//   half-made database; a half-made "-creating" file (with its journal) of
//   an interrupted start is removed and the creation begins anew. A file
//   that exists but cannot be read is never replaced (DatabaseInvalid); nor
//   is a path without a file name of its own (an empty one);
// - a file of another schema version is migrated: a new file is created
//   under the name "<path>-migrating", the old file's data are copied into
//   it, and it is loaded as the start-up loads a database; only then is the
//   old file set aside as "<path>-removed-<n>" (the first n free) and the new
//   file, synced, renamed to `path`. So `path` always names either the whole
//   old file or the whole new one, whenever the process ends; a half-made
//   "-migrating" file of an interrupted start is removed and the migration
//   begins anew. When creation, copy or load fails, the new file is removed,
//   the old file stays at `path`, and the result is DatabaseNotMigrated;
// - a file whose version is greater than the program's (a newer version of
//   the program wrote it) is refused with DatabaseTooNew and the reason in
//   the log: its data are not copied down, nothing is moved or created;
// - a file of this version that this user cannot write, or a file whose
//   folder this user cannot write (its journal, a new or migrated file go
//   there), is refused with DatabaseReadOnly before it is opened for use,
//   made or moved: every save would fail;
// - any other file is left alone.
// A path whose last name is a symbolic link (or a chain of them) is judged
// by the file the links lead to (ResolveDatabaseFile): that file and its
// folder are checked, opened, locked and migrated, and the files made
// beside the database (journal, new or migrated file, archives) go in that
// folder; the links stay as they are. Links that lead to no file are
// refused (DatabaseInvalid) with nothing read, made or removed.
// Only DatabaseReady leaves a database open; every other result is fatal for
// the start-up. `progress` may be null; the scripts run without it.
// While it runs, the database's folder is locked against other copies of
// the program (they wait a few seconds for it); holding the lock, it first
// removes what an ended process of ours left there: a "-creating" file of
// this path and the unfinished copies of archives under their default names
// ("sorbeldb-archive-*.bin.part" and their journals). Only regular files of
// this user are removed, and nothing while another copy holds the folder.
int open_database(TXProgressIndicator* progress, const std::wstring& path);
// The start-up's hold on the database file, asked with the database's folder
// locked: once before anything in the folder is touched or the file is read
// (it may not exist yet), and again whenever a new file has taken the
// database's name (created or migrated), before that file is opened. False
// (the file belongs to another copy of the program) ends open_database at
// once with DatabaseInvalid, the file unopened (at the first ask nothing is
// read, removed or made either).
using TDatabaseFileGuard = std::function<bool(const std::wstring& path)>;
int open_database(TXProgressIndicator* progress, const std::wstring& path, const TDatabaseFileGuard& guard);
// The same; on every result but DatabaseReady `reason` (when given) says why
// the file cannot be used, in a few words for a person ("a folder, not a
// file", "not a database of this program", "no space left on the disk",
// ...); the reason is logged as well.
int open_database(TXProgressIndicator* progress, const std::wstring& path, const TDatabaseFileGuard& guard,
                  std::wstring* reason);
// The database file that `path` names: when its last name is a symbolic
// link, the file the links lead to (a chain followed to its end), written
// with its folder's own path; any other path as it is. False when the
// links lead to no file (to a name nothing has, round in a circle, or to a
// name that is no valid text); `file` then names where they lead as far as
// they could be followed, and `reason` (when given) says why in a few words
// for a person.
bool ResolveDatabaseFile(const std::wstring& path, std::wstring& file, std::wstring* reason = nullptr);
// Why SQLite could not use a database file (an exception of opening,
// verifying or loading it), in a few words for a person: "damaged (cut
// short or overwritten)", "not a database of this program", ...; SQLite's
// own text for a failure without such words.
std::wstring DatabaseFailureReason(const std::exception& error);
// The same for the configured database path.
int open_database(TXProgressIndicator* progress);

// Moves all runs of the open database into an archive: a copy of the
// database file at `archive_path` (when empty: "sorbeldb-archive-<local time
// yyyy-mm-dd-hhmmss>.bin" beside the database file, written back into
// `archive_path`), stamped with the table SBENCH_ARCHIVE; then the runs,
// samples, targets and curves are deleted from the database, which is loaded
// again. The copy is made and stamped as "<archive_path>.part", synced, and
// renamed to `archive_path` before any run is deleted, so a file under the
// archive's name is always a whole archive. An existing file at
// `archive_path` is never overwritten. Another copy of the program making an
// archive in the same folder makes this call fail; unfinished copies of
// earlier archives that ended there are removed. On any
// failure the reason is logged, the database keeps every row, is loaded
// again, no archive file of this call remains, and the result is false.
// Exceptions of the final reload reach the caller.
// `progress` (may be null) shows the task "Creating archive" until the call
// returns, however it ends: the copy and the removal of the runs as steps
// whose positions follow the bytes copied and read (several reports a
// second even on a slow disk), then the reload's own steps.
bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress);

// Opens the archive `file_name` in place of the open database, in archive
// mode, with its instruments, runs and report templates loaded. The archive
// is opened for reading only: no statement can change the file. False with
// `error_text` set when the file is missing or a folder, of another schema
// version, no database of this program (or the open database itself), not
// an SQLite database, damaged, no archive (or one whose stamp's date cannot
// be read: the database library's text goes to the log only), or cannot be
// loaded; the text is the refusal's message followed by a line that says why
// (also logged). The open database stays untouched unless the loading itself
// failed. `progress` (may be null) shows the task "Opening archive" until the
// call returns: the checks as a step whose positions follow the bytes of the
// archive read by its integrity check, then the load's own steps.
bool OpenArchive(const std::wstring& file_name, std::wstring& error_text,
                 TXProgressIndicator* progress);
