#pragma once
// The database file at start-up: verified and opened, created from the
// built-in scripts, or migrated from an older schema version. Archives are
// in archives.h.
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
// ("sorbeldb-archive-*.bin.part" and their journals), the empty probe files
// of the archive's read-back (".sorbelbench-probe-*"), and the database's
// journal when its header is zeroed and no other program holds the database
// (RemoveDeadJournal). Only regular files of this user are removed, and
// nothing while another copy holds the folder.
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
// name that is no valid text), and for a path (of no link) whose way the
// kernel refuses in a folder the program may not search before the file's
// own folder ("locked/../lab.bin": that folder is named); `file` then names
// where they lead as far as they could be followed, and `reason` (when
// given) says why in a few words for a person.
bool ResolveDatabaseFile(const std::wstring& path, std::wstring& file, std::wstring* reason = nullptr);
// Whether the next start can use `path` as its database path, as far as the
// place goes: empty when it can (the file, or the folder for a new one, can
// be written there), else why not in a few words for a person ("its folder
// /lab/db does not exist", "a folder, not a file", a link's reason of
// ResolveDatabaseFile, the program cannot write in the folder or the file).
// When the fault is only that the folder of the file (after links) does not
// exist, `missing_folder` names that folder, which MakeFolders could make;
// otherwise it is empty.
std::wstring DatabaseLocationProblem(const std::wstring& path, std::wstring& missing_folder);
// Why SQLite could not use a database file (an exception of opening,
// verifying or loading it), in a few words for a person: "damaged (cut
// short or overwritten)", "not a database of this program", ...; SQLite's
// own text for a failure without such words.
std::wstring DatabaseFailureReason(const std::exception& error);
// Whether the existing database file `path` may be opened for writing: the
// start's check of a file longer than the pages its header counts, made
// before anything is written to it (the room past the last page given back
// where it holds nothing). False, with the reason for a person in `why`,
// for a file that is damaged or could not be checked; it is left as it is.
bool ProveDatabaseFile(TXProgressIndicator* progress, const std::wstring& path, std::wstring& why);
// The same for the configured database path.
int open_database(TXProgressIndicator* progress);
