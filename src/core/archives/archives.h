#pragma once
// Database archives: all runs of the open database moved into a copy of its
// file, and such a copy opened in place of the database for browsing.
#include <cstdint>
#include <string>

class TXProgressIndicator;

// How an archiving ended, beyond its result.
struct TArchiveOutcome {
    // Why it failed, in a few words for a person ("no space left on the
    // disk (the archive needs about 7.6 GB, 5.1 GB are free)", "the runs could
    // not be removed from the database: ...", ...); empty when it did not.
    std::wstring reason;
    // The runs have left the database and are in the archive at the path
    // given back: after success, after a failure whose emptying took effect
    // all the same (the database, loaded again, holds none), and when the
    // final reload throws.
    bool runs_in_archive = false;
    // The archive at the path given back stays: whenever the runs are in
    // it, and after a failed emptying when the database could not be read
    // again to tell whether it still holds every run (they are in one of
    // the two files). After any other failure no archive remains.
    bool archive_kept = false;
    // After success, what the archive could not finish, in words for the
    // success box ("The database could not be compacted: another program
    // held it. ..."); empty when it finished everything.
    std::wstring note;
    // Why the database could not be read again ("another program holds
    // it": it held the database past the wait), after success (the reload
    // of the emptied database) or failure (the database opened again after
    // a refusal; after one for another program that held the database all
    // the wait, it is tried once, without a wait of its own); empty when it
    // was. The database is closed then, to be read again once that program
    // lets it go. Or, with `database_gone`, "the database file <path> no
    // longer exists": renamed, moved or deleted meanwhile; nothing was made
    // at its path, and it is read again once it is back there.
    std::wstring unread;
    bool database_gone = false;
};

// How long, in milliseconds, an archive waits for another program that
// holds the database's write lock as it begins (or keeps the compaction
// after the emptying out) before it gives up: 60 s, long enough for another
// program's write, or a change saved in a database browser, to end.
// Meanwhile the wait is a step of its own that says how long it has waited,
// and the windows keep answering. Tests lower it.
inline int ArchiveLockWaitMs = 60000;

// For tests and benchmarks: above 0, the archive's copy behaves as on a disk
// that takes in this many bytes a second (what it sends to the disk reaches
// it that much later). 0, as the program runs: the disk's own pace.
inline double ArchiveDiskBytesPerSecond = 0;

// For tests: called on the thread that sends the archive's copy to the
// disk, before each part at `offset` is sent, and on the thread of the
// copy's final sync, before it, with the copy's size; a busy disk that
// holds a send up, or one that fails it: 0, or the errno the send then
// fails with. Not set as the program runs.
inline int (*ArchiveBeforeDiskSend)(unsigned long long offset) = nullptr;

// For tests: called once Open Archive's checks of the file have passed,
// before the archive is loaded (another program that takes the file at that
// moment). Not set as the program runs.
inline void (*ArchiveOpenChecked)() = nullptr;

// For tests: called once the archive has counted the database's runs,
// before it reads the database again (another program that takes the
// database at that moment). Not set as the program runs.
inline void (*ArchiveAfterFirstRead)() = nullptr;

// For tests: called once the archive has its name, while the emptying
// holds the database's write lock (another program that wants the database
// at that moment, or a cut-off). Not set as the program runs.
inline void (*ArchiveBeforeEmptying)() = nullptr;

// For tests: called on the emptying's thread each time its deletion has
// read a further part of the database (a slow disk under a deletion). Not
// set as the program runs.
inline void (*ArchiveDeletionRead)() = nullptr;

// For tests: called on the read-back's thread before each part of the
// archive that was read back is compared with what was written (a slow disk
// under the read-back). Not set as the program runs.
inline void (*ArchiveReadBackPart)() = nullptr;

// For tests: called with the file's path after each sync of the archive's
// file, as "<archive>.part" or under its name (the copy's, SQLite's and the
// read-back's own), so that a test can lose a page the disk was said to
// keep. Not set as the program runs.
inline void (*ArchiveAfterSync)(const char* path) = nullptr;

// For tests: called after each part of the database that the kernel
// copied into the archive's copy (copy_file_range), with the copy's
// descriptor and the part's offset and size, so that a test can change what
// the copy holds there, as a file system whose copy wrote other bytes than
// it said it copied. Not set as the program runs.
inline void (*ArchiveAfterKernelCopy)(int fd, std::uint64_t offset, std::uint64_t size) = nullptr;

// For tests: false reads the archive back as on a file system that refuses
// direct reads (its cached pages dropped, and none found left, instead).
inline bool ArchiveDirectReads = true;

// For benchmarks: called as each stage of an archiving ends, with its name
// ("start", "journal", "copy", "check_copy", "stamp", "name", "read_back",
// "empty", "compact", "reload"), so that the time each takes can be told.
// Not set as the program runs.
inline void (*ArchiveStageEnded)(const char* stage) = nullptr;

// Moves all runs of the open database into an archive: a copy of the
// database file at `archive_path` (when empty: "sorbeldb-archive-<local time
// yyyy-mm-dd-hhmmss>.bin" beside the database file, written back into
// `archive_path`), stamped with the table SBENCH_ARCHIVE (one row, the
// archive's own: a database that was an archive once, copied back in its
// place, has its earlier stamp replaced in the copy); then the runs,
// samples, targets and curves are deleted from the database, with such an
// earlier stamp (an emptied database is no archive), and the database is
// compacted and loaded again.
// - A database file that is mostly free pages, or longer than its pages,
//   is compacted into the copy (by SQLite, on the archive's disk, not in the
//   temporary folder), so that the archive takes what it holds; any other
//   is copied as it is. Either way the copy is one state of the database:
//   no other program commits while it is made.
// - A disk whose free room is less than what is copied and a margin (a
//   tenth of it and a mebibyte, never more than two fifths of it) refuses
//   the archive before anything is copied, with the room needed and free
//   and the disk; a copy that runs out of room all the same says so with
//   the same figures. The emptying leaves freed pages as they are (not
//   zeroed) and so journals few pages: beyond the copy, archiving needs
//   little room.
// - The copy is made as the new file "<archive_path>.part" (never through a
//   link or over a file of that name), stamped, checked as a database of
//   this version holding every run, synced, and renamed to `archive_path`;
//   then it is read back from the disk under that name (past the memory's
//   cache where direct reads are seen to pass it, else each page once it
//   has been found out of the memory since the file was written out; a file system in
//   memory from the memory that keeps it: an archive that cannot be known
//   to be read from the disk is refused) and compared, page by page, with
//   what was handed to the disk (the database's bytes as the copy read
//   them, and SQLite's writes of the compaction and of the stamp as they
//   passed through the program's file layer; SQLite's lock-byte page at
//   1 GiB, which it never writes, as the zeros a file holds where nothing
//   was written), and must be stamped and hold every run, before any run
//   is deleted. A file
//   under the archive's name is always a whole archive. An existing file at
//   `archive_path` is never overwritten.
// - Every call that waits on the disk or on another program (the lock, the
//   settling of what earlier archives left, the copy and its syncs, the
//   read-back, the deletion, the compaction, the removal of a failed
//   archive's files) runs, on the windows' thread, on a thread of its own
//   (RunPumping) while the windows paint and the bar moves; so do the
//   opening of the database's file again and the reads of its loading
//   (OpenDatabaseAgain), whose objects are made on the calling thread.
// - Another program that holds the database's write lock as the archive
//   begins, or an exclusive lock that keeps even its reads out, is waited
//   for, up to ArchiveLockWaitMs, as a step of its own ("Waiting for another
//   program to release the database... (N s)"); while it still holds it
//   then, nothing is copied or moved and the reason says that the database
//   is in use by another program. Another program that reads the database
//   (a backup or a report tool in one long transaction) keeps the emptying's
//   commit from writing the file: it is waited for the same way, up to the
//   same limit, as a step "Waiting for another program to finish reading
//   the database... (N s)", the deletion held uncommitted meanwhile; while
//   it still reads then, the deletion is rolled back, the archive removed,
//   and the reason is the same as at the start. The compaction
//   after the emptying waits for another program the same way; one that
//   cannot run all the same leaves the archive made, says so in
//   `outcome.note`, and the next start compacts the file
//   (CompactEmptiedDatabase). So do the reads that measure the database,
//   the first read of the database once the
//   archive has closed it (the check of its journal) and the reload of the
//   emptied database: one that another program keeps out past the wait
//   leaves the archive made and the database closed, and `outcome.unread`
//   says why; it is read again once that program lets it go. A database
//   opened again after a failure waits the same way; after a refusal for
//   another program that held it all the wait it is tried once more
//   without a wait of its own, and one still held then stays closed, as
//   `outcome.unread` says. An archive waits for another program once: once
//   a wait has run out (the compaction's, say), every later step that needs
//   the database (the reload, the database opened again after a failure)
//   tries once and reports, without a wait of its own.
// - The database file is opened again (its journal's check, the emptying,
//   the reload, the database opened again after a failure) only as a file
//   that exists: one that another program renamed, moved or deleted while
//   the archive had it closed is never made again as an empty file (nor
//   its journal); the database stays closed, and `outcome` says so
//   (`database_gone`).
// - Only what the archive holds leaves the database: the database's write
//   lock is taken before the copy and kept until the emptying commits, so
//   that another program's writes wait meanwhile (as for any writer, within
//   their own busy timeout) and land afterwards. The emptying deletes the
//   runs' rows while the archive is copied and read back, in that
//   transaction, which commits only once the archive read back whole and is
//   rolled back otherwise. When, as the lock is taken, the database is not
//   as the program found it (another program committed runs, or switched it
//   to the write-ahead log, since they were counted), nothing is copied or
//   moved, and the reason says so.
// - From before the archive takes its name until the emptying has
//   committed, a marker ".<archive's name>.sorbelbench-moving" lies beside
//   it, and another beside the database file (in the folder of the file its
//   links lead to), ".<database's name>.sorbelbench-archive-<16 hex
//   digits>", naming the archive's full path. The next archive, wherever it
//   is made, and the next start (SettleCutOffArchives) remove an archive so
//   marked (a kill between the two left it) only when the database is
//   unchanged since it was copied, every RUN row of the archive (every
//   column, typed) is the database's, and the file is, every byte of it, as
//   it was written (the marker keeps its length and a digest of its pages'
//   hashes; no journal or log of SQLite lies beside it); never the database
//   file under any name; only the file judged (it is set aside under a
//   name of the program's own while it is). One they keep, because the
//   database changed since, its runs are not the database's or another
//   program changed it, is logged with what differs.
// - Another copy of the program making an archive in the same folder makes
//   this call fail; unfinished copies of earlier archives that ended there,
//   or beside the database, are removed.
// - A read of the database or of the archive that fails is named as such
//   (the database "could not be read from the disk", the archive "could not
//   be read back from the disk"), never as damage or a change; SQLite's
//   checks of the copy and of the archive, which report some failed reads
//   as damage, are asked again, and the database is said to be damaged
//   only when both answers found damage with every read passing.
// On any failure the reason is logged and given in `outcome`, the database
// is loaded again (a second time when the first fails), the result is
// false, and no ".part" file of this call remains. The archive itself is
// removed only when the database, as it is loaded again, still holds every
// run, or when the emptying's commit was refused for another program's lock
// (SQLite wrote nothing to the file then, even where it cannot be read
// again now): an emptying reported as failed that took effect all the same (a
// commit whose journal removal a network share reports failed although it
// was done) keeps the archive, and so does a database that cannot be read
// again; `outcome` says which. A failed archive's files are removed in
// parts, the bar moving as their room is given back. Exceptions of the
// final reload reach the caller (the runs are in the archive by then, as
// `outcome` says).
// `progress` (may be null) shows the task "Creating archive" until the call
// returns, however it ends: first what earlier archives left that is read
// or removed (steps whose bars follow the bytes read and given back), then
// the copy (or the compaction into it), the check
// of the archive and the removal of the runs as steps whose positions
// follow the work done (the bytes copied and those on the disk, or the
// bytes the compaction reads and writes; the bytes the check reads; the
// bytes read and given back), several reports a second even on a slow
// disk (the copy's final sync too, its bar creeping while it runs); then
// the reload's own steps.
bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress, TArchiveOutcome& outcome);
// The same, without the outcome.
bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress);

// Opens the database file `path` again in place of the database object's
// (where an archive, an archive that failed to open or another operation
// left it closed), as an archive for reading only with `archive_mode`, as an
// archive's reload of the emptied database does: another program that
// keeps the file from being read (an exclusive lock) is waited for as a
// step "Waiting for another program to release the database... (N s)" of
// the task "Opening database" of `progress` (may be null), up to `wait_ms`
// (below 0: ArchiveLockWaitMs; 0: one try, no wait); one that takes it back
// before it is loaded is waited for again while that lasts. The file's
// session is opened off the windows' thread and its lists are loaded on the
// calling thread with their reads off it (RunPumping), so that the windows
// answer throughout. False, with `unread` saying why ("another program holds
// it", logged) and nothing loaded, when another program held it all that
// time; throws TDatabaseGone, with nothing made at `path`, when the file is
// not there (renamed, moved or deleted while it was closed), and what else
// fails (the caller releases what was loaded).
bool OpenDatabaseAgain(const std::wstring& path, bool archive_mode, TXProgressIndicator* progress,
                       std::wstring& unread, long long wait_ms = -1);

// Settles what archives of the open database (not an archive) that ended
// between their name and their emptying left, wherever the markers beside
// the database file lead, and in the database's folder, as the next archive
// does (see CreateArchive); in the lock of each folder it works in, against
// other copies of the program, without waiting for one: a folder where
// another copy works is settled by a later start or archive. Called by the
// start-up once the database is open. Logs what it does; never throws.
// `progress` (may be null) shows the task "Settling earlier archives" while
// a copy is read or removed, its bar moving as the bytes go.
void SettleCutOffArchives(TXProgressIndicator* progress = nullptr);

// Compacts the open database (not an archive) when it holds no runs and
// more than half of its file, and at least CompactAtStartPages pages, are
// free pages: what an emptying leaves when its compaction could not run
// (another program held the database). A database that holds runs is left
// as it is. Called by the start-up after SettleCutOffArchives; off the
// windows' thread, while they paint. One that cannot be compacted now (the
// other program still holds it) is left for a later start. Logs what it
// does; never throws.
void CompactEmptiedDatabase();
constexpr long long CompactAtStartPages = 256;

// Opens the archive `file_name` in place of the open database, in archive
// mode, with its instruments, runs and report templates loaded. The archive
// is opened for reading only: no statement can change the file, and nothing
// is made beside it (one that another program switched to the write-ahead
// log is read as it is). False with `error_text` set when the file is
// missing or a folder, has a write-ahead log or its index beside it (another
// program has it open), of another schema version, no database of this
// program (or the open database itself), not an SQLite database, damaged,
// no archive (or one whose stamp's date cannot be read: the database
// library's text goes to the log only), held locked by another program (a
// change it has not committed, an exclusive lock) for longer than a session
// waits for a lock (SessionBusyTimeoutMs: "Error: The archive is in use by
// another program"), or cannot be loaded; the text is the
// refusal's message followed by a line that says why
// (also logged). The open database stays untouched unless the loading itself
// failed. The integrity check walks the archive's pages in the order of its
// trees; the archive is read into the disk cache ahead of it (up to half the
// memory), so that a cold disk reads it in order instead of page by page.
// `progress` (may be null) shows the task "Opening archive" until the call
// returns: the checks as a step whose positions follow the bytes of the
// archive asked into the cache and read by its integrity check, against
// what they take (the file, and every page and the tables' pages again:
// about 1.6 times the file; past 95 % the bar slows down rather than
// stopping), then the load's own steps. On the windows' thread the checks
// run on a thread of their own while the windows paint (RunWaitingWork,
// commit_wait.h: with a sync wait set there, no input acts meanwhile), their
// progress shown there; the loads run on the calling thread.
bool OpenArchive(const std::wstring& file_name, std::wstring& error_text,
                 TXProgressIndicator* progress);
