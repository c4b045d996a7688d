#include "core/archives/archives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <iomanip>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <soci/soci.h>
#include <sqlite3.h>

#include "core/base/app_folder.h"
#include "core/base/progress.h"
#include "core/base/relayed_progress.h"
#include "core/base/resource_files.h"
#include "core/base/xlog.h"
#include "core/db/commit_wait.h"
#include "core/db/database_files.h"
#include "core/db/database_work.h"
#include "core/db/db_journal.h"
#include "core/db/db_session.h"
#include "core/db/read_watch.h"
#include "core/db/xdatabase.h"
#include "core/platform/dates.h"
#include "core/platform/files.h"
#include "core/platform/message_pump.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"
#include "core/scripts/database_utils.h"

#include "core/archives/archive_copy.h"
#include "core/archives/archive_files.h"
#include "core/archives/archive_journal.h"
#include "core/archives/archive_markers.h"
#include "core/archives/archive_progress.h"
#include "core/archives/archive_reasons.h"
#include "core/archives/archive_removal.h"
#include "core/archives/archive_room.h"

using namespace database_files;
using namespace archive;

namespace {

// "sorbeldb-archive-yyyy-mm-dd-hhmmss.bin" beside the database file.
std::wstring DefaultArchivePath(const std::wstring& database_path)
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    // Beside the file a linked database leads to.
    std::wstring database_file;
    ResolveDatabaseFile(database_path, database_file);
    const fs::path folder = FilePath(database_file).parent_path();
    const std::string name = std::string("sorbeldb-archive-") + stamp + ".bin";
    return WidePath(folder.empty() ? fs::path(name) : folder / name);
}

// The number of runs the database file holds when it is opened again, as the
// next start opens it: a journal that a failed commit left behind is rolled
// back first. -1 when it cannot be read.
long long RunsOnReopening(const std::wstring& database_path)
{
    try {
        std::unique_ptr<soci::session> database(OpenExistingSession(database_path));
        return CountRuns(*database);
    } catch (const std::exception& error) {
        LogAt(330) << L"Cannot read the database file " << database_path << L" again: "
                   << FromUtf8(error.what()) << L"\n";
        return -1;
    }
}

// Runs the archive's work that waits on the disk or on another program off
// the windows' thread (RunPumping), so that the windows keep painting; the
// reports of its bar reach them meanwhile through `relay`. Elsewhere the
// work runs where it is called.
class TOffWindows {
public:
    explicit TOffWindows(TRelayedProgress& relay) : relay_(relay) {}
    template <class Work>
    auto operator()(Work&& work)
    {
        return RunPumpingFor(std::forward<Work>(work), [this] { relay_.Deliver(); });
    }

private:
    TRelayedProgress& relay_;
};

// How long one try for a lock that another program holds waits, in
// milliseconds: the wait for it is told at least that often.
constexpr int LockTryMs = 100;

// Why an archive ends when a termination signal came (TerminationRequested):
// it stops where it is and leaves what it made as a kill there would leave
// it (the next start settles it), without a removal, a reload or a wait.
const wchar_t* const EndingText = L"the program is asked to end";

// False, with `why` saying so, once the program has been asked to end: the
// archive goes no further.
bool GoingOn(std::wstring& why)
{
    if (!TerminationRequested())
        return true;
    why = EndingText;
    return false;
}

// Why an archive is refused when another program held the database all the
// time it was waited for.
std::wstring DatabaseInUseRefusal()
{
    return L"the database is in use by another program: nothing was copied or moved";
}

// Another program held the database for longer than the archive waits for
// it (WaitForDatabase).
class TDatabaseStillInUse : public std::runtime_error {
public:
    TDatabaseStillInUse() : std::runtime_error("the database is in use by another program") {}
};

// The waits of one operation for another program that holds the database:
// one wait in all. Until a wait has run out, a step that finds the database
// held waits for it, up to ArchiveLockWaitMs; once one has run out, every
// later step of the same operation that needs the database (the measuring
// reads, the journal's check, the commit, the compaction, the reload, the
// database opened again after a failure) tries once and reports: the
// program that held it all that time is not waited for a second time.
class TOneWait {
public:
    // How long a step may wait now, in milliseconds.
    long long LimitMs() const { return run_out_ ? 0 : ArchiveLockWaitMs; }
    bool RunOut() const { return run_out_; }
    void SetRunOut() { run_out_ = true; }

private:
    bool run_out_ = false;
};

// What an archive waits for another program to do, and how the wait shows.
struct TDatabaseWait {
    // The other program holds a lock that keeps the archive out of the
    // database (or from writing it); false: it reads the database, which
    // keeps the emptying's commit from writing the file.
    bool writer = true;
    // The wait is one of the archive's numbered steps, put in before those
    // still planned; false: it comes before them, unnumbered, as the
    // settling of earlier archives does.
    bool numbered = true;
    // The step that follows the wait once it has ended; none: the wait's
    // step is done.
    const wchar_t* resume = nullptr;
    // How long it waits, in milliseconds; below 0: ArchiveLockWaitMs. Once
    // the operation's wait has run out (TOneWait), 0 whatever is set here.
    long long limit_ms = -1;
};

// Runs `attempt` (a statement on `session` that takes the database's write
// lock, that needs every other program out of the file, or that reads it),
// waiting for another program that holds the database: tried again and
// again, each try waiting LockTryMs, for up to ArchiveLockWaitMs, or tried
// once when the operation's wait (`once`) has run out already. `attempt`
// must leave the session as it found it when it fails on the lock (a commit
// that fails so keeps its transaction, and is tried again). Once the first
// try has failed the wait is a step of its own ("Waiting for another program
// to release the database... (N s)", or "... to finish reading the
// database ..." for a reader), its bar moving with the time waited against
// that limit. Throws TDatabaseStillInUse when the other program still holds
// the database then (the operation's wait has run out), and whatever else
// `attempt` fails with.
void WaitForDatabase(soci::session& session, const std::function<void()>& attempt, TArchiveProgress& report,
                     TOneWait& once, const TDatabaseWait& wait = TDatabaseWait())
{
    SetBusyWait(GetNativeHandle(session), LockTryMs);
    struct TRestore {
        soci::session& session;
        ~TRestore() { SetBusyWait(GetNativeHandle(session), SessionBusyTimeoutMs); }
    } restore{session};
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(
        once.RunOut() ? 0 : std::max<long long>(wait.limit_ms >= 0 ? wait.limit_ms : ArchiveLockWaitMs, 0));
    const auto step_text = [&](long long seconds) {
        return wait.writer ? OtherProgramWaitStep(seconds)
                           : L"Waiting for another program to finish reading the database... (" +
                                 std::to_wstring(seconds) + L" s)";
    };
    long long told = -1;
    for (;;) {
        try {
            attempt();
            break;
        } catch (const std::exception& error) {
            if (!IsDatabaseInUseError(error))
                throw;
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        // A termination signal ends the wait as its limit would.
        if (TerminationRequested()) {
            LogAt(232) << L"The program is asked to end: the wait for another program ends\n";
            once.SetRunOut();
            throw TDatabaseStillInUse();
        }
        if (waited >= limit) {
            LogAt(232) << (wait.writer ? L"Another program still holds the database after "
                                       : L"Another program still reads the database after ")
                       << std::chrono::duration_cast<std::chrono::seconds>(waited).count() << L" s\n";
            once.SetRunOut();
            throw TDatabaseStillInUse();
        }
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
        const std::wstring text = step_text(seconds);
        if (told < 0) {
            LogAt(231) << (wait.writer ? L"Another program holds the database: waiting for it\n"
                                       : L"Another program reads the database: the runs are removed once it has "
                                         L"finished\n");
            if (wait.numbered)
                report.Insert(text);
            else
                report.Step(text, 0, 0);
        } else if (seconds != told) {
            if (wait.numbered)
                report.Retell(text);
            else
                report.Step(text, 0, 0);
        }
        told = seconds;
        report.Share(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                     static_cast<std::uint64_t>(limit.count()));
    }
    if (told < 0)
        return;
    LogAt(233) << (wait.writer ? L"Another program released the database after "
                               : L"Another program finished reading the database after ")
               << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
               << L" ms\n";
    if (wait.resume != nullptr && wait.numbered)
        report.Insert(wait.resume);
    else
        report.StepDone();
}

// The same for one statement.
void WaitForDatabase(soci::session& session, const char* statement, TArchiveProgress& report, TOneWait& once,
                     const TDatabaseWait& wait = TDatabaseWait())
{
    WaitForDatabase(session, [&] { session << statement; }, report, once, wait);
}

// Why a database could not be opened again: another program held it past
// the wait.
const wchar_t* const DatabaseHeldText = L"another program holds it";

// Opens the database file `path` again in place of the database object's
// (released first), as an archive for reading only with `archive_mode`. Its
// first read waits for another program that keeps it out (an exclusive
// lock, a writer on its way to one) as every stage of an archive does
// (WaitForDatabase: a step "Waiting for another program to release the
// database... (N s)" of `report`, unnumbered), for up to `limit_ms` (0: one
// try; none once the operation's wait `once` has run out); the file's
// session is opened off the windows' thread (`off`), its lists are loaded
// on the calling thread (their reads pumped), with the steps of `progress`.
// One that another program takes back before it is loaded is waited for
// again while the limit lasts. The file is never created: one that is not
// there throws TDatabaseGone, with nothing made at its path. False, with
// nothing loaded and the database object released, when another program
// held it all that time (logged); throws what else fails, with the database
// object as the failure left it.
bool LoadDatabaseWaiting(const std::wstring& path, bool archive_mode, TXProgressIndicator* progress,
                         TArchiveProgress& report, TOffWindows& off, TOneWait& once, long long limit_ms)
{
    const auto start = std::chrono::steady_clock::now();
    const auto waited_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    for (;;) {
        // Once the program is asked to end nothing is loaded: it ends with
        // the database closed, as a kill leaves it.
        if (TerminationRequested()) {
            TXDatabase::Release();
            LogAt(329) << L"The database file " << path << L" is not read again: " << EndingText << L"\n";
            return false;
        }
        bool in_use = false;
        off([&] {
            try {
                std::unique_ptr<soci::session> probe(OpenExistingSession(path, archive_mode));
                TDatabaseWait reading;
                reading.numbered = false;
                reading.limit_ms = std::max<long long>(0, limit_ms - waited_ms());
                WaitForDatabase(
                    *probe, [&] { CountRuns(*probe); }, report, once, reading);
            } catch (const TDatabaseStillInUse&) {
                in_use = true;
            } catch (const TDatabaseGone&) {
                LogAt(326) << L"The database file " << path << L" no longer exists: nothing is made in its place\n";
                throw;
            } catch (const std::exception& error) {
                // The load's own read says what fails.
                LogAt(327) << L"Cannot read the database file " << path << L" again: " << FromUtf8(error.what())
                           << L"\n";
            }
        });
        if (!in_use) {
            TXDatabase::Release();
            // Made here: the opening off the windows' thread fills it.
            TXDatabase* db = TXDatabase::Instance();
            try {
                off([&] { db->OpenExisting(path, archive_mode); });
                db->LoadConfiguration(progress, path, true, archive_mode);
                db->LoadDatabase(progress);
                return true;
            } catch (const std::exception& error) {
                if (!IsDatabaseInUseError(error))
                    throw;
                LogAt(328) << L"Cannot load the database file " << path << L" yet: " << FromUtf8(error.what())
                           << L"\n";
            }
        }
        TXDatabase::Release();
        if (!once.RunOut() && waited_ms() < limit_ms && !TerminationRequested())
            continue;
        LogAt(329) << L"The database file " << path << L" is held by another program: it is read again once that "
                   << L"program lets it go\n";
        return false;
    }
}

// Opens the live database again after a failed archiving (LoadDatabaseWaiting,
// waiting for another program only while the operation's wait `once` has
// not run out), trying twice where it fails otherwise than for another
// program's lock or a file that is gone (a read that failed once); false
// (logged, the database object released) when it cannot be opened, with
// `unread` saying why where it is known: another program held it past the
// wait (DatabaseHeldText), or its file is gone (TDatabaseGone's reason, and
// `gone`).
bool ReopenDatabase(const std::wstring& database_path, TXProgressIndicator* progress, TArchiveProgress& report,
                    TOffWindows& off, TOneWait& once, std::wstring& unread, bool& gone)
{
    unread.clear();
    gone = false;
    for (int attempt = 1;; ++attempt) {
        try {
            if (LoadDatabaseWaiting(database_path, false, progress, report, off, once, once.LimitMs()))
                return true;
            unread = TerminationRequested() ? EndingText : DatabaseHeldText;
            return false;
        } catch (const TDatabaseGone& error) {
            LogAt(322) << L"Cannot open the database file again " << database_path << L": "
                       << error.Reason() << L"\n";
            unread = error.Reason();
            gone = true;
            try {
                TXDatabase::Release();
            } catch (...) {
            }
            return false;
        } catch (const std::exception& error) {
            LogAt(322) << L"Cannot open the database file again " << database_path << L": "
                       << FromUtf8(error.what()) << L"\n";
            if (attempt == 2) {
                try {
                    TXDatabase::Release();
                } catch (...) {
                }
                return false;
            }
        }
    }
}

// The archive's files and the runs of the open database `db`; false with
// `why` when there is no database, the name cannot be used or is taken, or
// another program keeps the database from being read (an exclusive lock)
// for longer than the archive waits for it: the wait is a step before the
// archive's own (WaitForDatabase), shown by `report`. A file that keeps the
// archive from its name is named with its full path.
bool FindFiles(TXDatabase& db, std::wstring& archive_path, TArchiveFiles& files, long long& runs,
               TArchiveProgress& report, TOneWait& once, std::wstring& why)
{
    if (!db.session) {
        why = L"no database is open";
        return false;
    }
    files.database_path = db.path;
    try {
        if (archive_path.empty())
            archive_path = DefaultArchivePath(files.database_path);
        files.archive_path = archive_path;
        files.database = FilePath(files.database_path);
        files.archive = FilePath(archive_path);
        TDatabaseWait first_read;
        first_read.numbered = false;
        WaitForDatabase(
            db.GetSession(), [&] { runs = CountRuns(db.GetSession()); }, report, once, first_read);
    } catch (const TDatabaseStillInUse&) {
        why = DatabaseInUseRefusal();
        return false;
    } catch (const std::exception& error) {
        LogAt(218) << FromUtf8(error.what()) << L"\n";
        const int system_error = SystemError(db.GetSession());
        why = files.archive.empty()                         ? std::wstring(L"the archive's name is not valid")
              : IsFailedFileAccess(error, system_error) ? DatabaseUnreadText(error, system_error)
                                                            : StatementFailureReason(error, system_error);
        return false;
    }
    files.partial = fs::path(files.archive.string() + ".part");
    const auto full_path = [](const fs::path& path) {
        std::error_code error;
        const fs::path absolute = fs::absolute(path, error);
        return WidePath(error ? path : absolute);
    };
    if (NameTaken(files.archive)) {
        LogAt(223) << L"Archive file already exists: " << archive_path << L"\n";
        why = L"a file of the name " + full_path(files.archive) + L" exists already";
        return false;
    }
    // SQLite takes a journal or log under the archive's name and an ending
    // for the archive's own: a hot journal would be rolled back into it, a
    // log read as part of it.
    for (const char* const ending : {"-journal", "-wal", "-shm"}) {
        const fs::path beside(files.archive.string() + ending);
        if (NameTaken(beside)) {
            LogAt(224) << L"A file lies beside the archive's name: " << WidePath(beside) << L"\n";
            why = L"a file of the name " + full_path(beside) +
                  L" exists already, which the archive would be read with as its journal";
            return false;
        }
    }
    return true;
}

// Closes the database, so that its file is whole on disk; when it cannot be
// closed it is loaded again.
bool CloseDatabase(const TArchiveFiles& files, TXProgressIndicator* progress, TArchiveProgress& report,
                   TOffWindows& off, TOneWait& once, std::wstring& why)
{
    try {
        // SQLite's close of the file, which may wait on the disk, runs off
        // the windows' thread; the database object goes on it.
        std::unique_ptr<soci::session> session = std::move(TXDatabase::Instance()->session);
        off([&] { session.reset(); });
        TXDatabase::Release();
        return true;
    } catch (...) {
        std::wstring unread;
        bool gone = false;
        ReopenDatabase(files.database_path, progress, report, off, once, unread, gone);
        why = L"the database could not be closed";
        return false;
    }
}

// Whether the copy is a database of this version holding every run (a few
// pages: every page is read once it has the archive's name). A read of it
// that failed once (which SQLite reports as damage, or as a file of no
// database) is not the copy's answer: it is checked again.
bool CheckCopy(const TArchiveFiles& files, long long runs, std::wstring& why)
{
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<soci::session> archive;
        try {
            const int verified = TXDatabase::Instance()->Verify(files.PartialPath());
            long long archived_runs = -1;
            if (verified == 0) {
                archive.reset(CreateReadOnlySession(files.PartialPath()));
                archived_runs = CountRuns(*archive);
            }
            if (verified == 0 && archived_runs == runs)
                return true;
            LogAt(262) << L"Archive file " << files.archive_path << L" is not a complete copy of the database\n";
            why = L"the copy is not a whole copy of the database";
        } catch (const std::exception& e) {
            LogAt(267) << L"Archive file " << files.archive_path << L" cannot be checked: " << FromUtf8(e.what())
                       << L"\n";
            int error = SystemError(archive);
            if (error == 0)
                error = ReadError(files.PartialPath());
            why = L"the copy cannot be read back: " + StatementFailureReason(e, error);
        }
        if (attempt == 2)
            return false;
    }
}

// Stamps the copy as an archive made now; `date` is the stamp's.
bool StampArchive(const TArchiveFiles& files, TArchiveState& state, long long& date, std::wstring& why)
{
    date = NowAsUnixTime();
    std::unique_ptr<soci::session> archive;
    try {
        // What the stamp writes is hashed as it is written, over the copy's
        // hashes: the pages it did not write keep those.
        TWriteHasher hasher(state.written, [&] {
            if (ArchiveAfterSync != nullptr)
                ArchiveAfterSync(files.partial.c_str());
        });
        const TRecordFileWrites recording(files.partial.string(), hasher);
        archive.reset(CreateWatchedSession(files.PartialPath(), false));
        ReturnCopyToRollbackJournal(*archive, files);
        soci::transaction transaction(*archive);
        // A database that was an archive once (copied back in its place)
        // carries that archive's stamp: the new archive carries its own
        // alone.
        *archive << "DROP TABLE IF EXISTS SBENCH_ARCHIVE;";
        *archive << "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT);";
        *archive << "INSERT INTO SBENCH_ARCHIVE(date) VALUES(:date)", soci::use(date);
        transaction.commit();
        archive.reset();
        hasher.Finish();
        return true;
    } catch (const std::exception& e) {
        LogAt(283) << L"Unhandled error updating archive file " << files.archive_path << L"\n";
        why = L"the archive could not be stamped: " + StatementFailureReason(e, SystemError(archive));
    } catch (...) {
        LogAt(283) << L"Unhandled error updating archive file " << files.archive_path << L"\n";
        why = L"the archive could not be stamped";
    }
    return false;
}

// Gives the copy the archive's name, on the disk with its folder entry,
// before any run leaves the database: never over an existing file.
bool NameArchive(const TArchiveFiles& files, TArchiveState& state, std::wstring& why)
{
    std::error_code error;
    // A sync that fails is a write of the archive that the disk failed.
    const wchar_t* unsynced = nullptr;
    if (!SyncFile(files.partial.string())) {
        error = LastError();
        unsynced = L"the archive's copy";
    } else if (ArchiveAfterSync != nullptr) {
        ArchiveAfterSync(files.partial.c_str());
    }
    if (!error)
        RenameWithoutReplacing(files.partial, files.archive, error);
    if (!error) {
        state.archive_written = true;
        if (!SyncFolder(files.Folder().string())) {
            error = LastError();
            unsynced = L"the archive's name";
        }
    }
    if (!error)
        return true;
    LogAt(290) << L"Cannot write archive file " << files.archive_path << L": "
               << FromUtf8(error.message().c_str()) << L"\n";
    why = unsynced != nullptr ? UnwrittenText(unsynced, error.value()) : FileErrorText(error.value());
    return false;
}

// Whether what the disk gives back under the archive's name is the whole
// archive, every byte of it as it was written: a file system that loses
// writes, or a table that was already damaged in the database, is found out
// before any run leaves the database. The bar moves by the bytes read back.
bool CheckArchive(const TArchiveFiles& files, long long runs, long long date, const TArchiveState& state,
                  TArchiveProgress& report, std::wstring& why)
{
    report.Next(L"Checking archive...");
    // Writes the program did not follow are its own failure, not the disk's.
    if (!state.written.Whole()) {
        LogAt(294) << L"What was written to the archive file " << files.archive_path << L" is not known whole: "
                   << state.written.Why() << L"\n";
        why = L"the program does not know all it wrote to the archive, and so cannot check it (" +
              state.written.Why() + L")";
        return false;
    }
    std::wstring wrong;
    bool database_damaged = false;
    bool unread = false;
    bool read_failed = false;
    if (ArchiveReadsBack(files.archive_path, state.written, runs, date, report, wrong, database_damaged, unread,
                         read_failed))
        return true;
    if (TerminationRequested()) {
        why = EndingText;
        return false;
    }
    LogAt(295) << L"Archive file " << files.archive_path << L" is not what was written: " << wrong << L"\n";
    why = unread        ? L"the archive cannot be read back from the disk itself: " + wrong
          : read_failed ? L"the archive could not be read back from the disk: " + wrong
                        : L"the archive read back from the disk is not what was written: " + wrong;
    // A page damaged in the database itself is copied as it is.
    if (database_damaged) {
        LogAt(298) << L"The database file " << files.database_path << L" is damaged\n";
        why = L"the database file is damaged (a part of it cannot be read): its runs cannot be archived";
    }
    return false;
}

// The emptying of the database. It holds what the archive copies from
// before the copy until the deletion commits: the database's write lock
// (BEGIN IMMEDIATE) is taken before the copy, on the emptying's own
// connection, and kept while the copy reads beside it (a RESERVED lock lets
// readers go on) and while the archive is read back; another program's
// write waits for it meanwhile, as it waits for any writer, and lands after
// the commit. Under the lock the database must be in the rollback journal
// and hold the runs the program counted. The runs' rows are deleted on a
// thread of the emptying's own, from the start of the copy on: emptying a
// whole table reads every page of it (about what the file holds) and
// changes few (the free list's), which keeps a processor busy while the copy
// and the read-back wait for the disk. While the copy reads, the deletion
// writes nothing to the file: its changed pages stay in its cache (never
// spilled), and a read transaction of another connection keeps SQLite from
// writing should it try. Where the runs' tables have triggers (a deletion
// row by row, which changes every page) it begins only once the copy has
// read all it reads, and may then spill. The deletion takes effect only by
// Commit, once the archive has read back whole, and is rolled back
// otherwise.
// The copy reads the database through a descriptor of this object's, open
// until the lock has ended: POSIX locks are the process's, and closing any
// descriptor of the file would end them at once.
class TEmptying {
public:
    TEmptying() = default;
    ~TEmptying() { Abandon(); }
    TEmptying(const TEmptying&) = delete;
    TEmptying& operator=(const TEmptying&) = delete;

    // Opens the database for the copy and takes its write lock; false with
    // `why` when it cannot be had, or the database is no longer as the
    // program found it (`changed`: another program committed or switched
    // it to the write-ahead log since its `runs` runs were counted).
    bool Hold(const TArchiveFiles& files, long long runs, bool& changed, std::wstring& why)
    {
        changed = false;
        copy_fd_ = ::open(files.database.c_str(), O_RDONLY | O_CLOEXEC);
        if (copy_fd_ < 0) {
            const int error = errno;
            LogAt(238) << L"Cannot read database file " << files.database_path << L": "
                       << FromUtf8(std::strerror(error)) << L"\n";
            why = error == ENOENT ? TDatabaseGone(files.database_path).Reason()
                                  : L"the database cannot be read: " + FileErrorText(error);
            return false;
        }
        try {
            live_.reset(CreateWatchedSession(files.database_path, false));
            // Freed pages are left as they are instead of being zeroed, for
            // this session only: zeroing writes every page of the runs, and
            // its journal as much again, although the compaction after the
            // commit gives those pages back at once and the runs are in the
            // archive.
            ExecuteOnConnection(*live_, "PRAGMA secure_delete=OFF", "Cannot leave freed pages as they are");
            TakeLock();
        } catch (const std::exception& e) {
            LogAt(300) << L"Unhandled error updating databse file " << files.database_path << L"\n";
            LogAt(301) << FromUtf8(e.what()) << L"\n";
            const int error = SystemError(live_);
            why = IsFailedFileAccess(e, error)
                      ? DatabaseUnreadText(e, error)
                      : L"the runs could not be removed from the database: " + StatementFailureReason(e, error);
            Abandon();
            return false;
        }
        try {
            // Under the lock no other program switches the file's journal
            // or commits until it ends. Commits to a write-ahead log, which
            // another program may have switched on since the database was
            // found in the rollback journal, would not be in the main file
            // the copy reads.
            if (!InRollbackJournal()) {
                LogAt(239) << L"The database file " << files.database_path
                           << L" uses a write-ahead log again, switched on by another program: nothing is copied\n";
                changed = true;
            } else if (CountRuns(*live_) != runs) {
                LogAt(240) << L"The database file " << files.database_path
                           << L" holds other runs than were counted: another program changed it\n";
                changed = true;
            }
            int unread = 0;
            counter_ = changed ? std::nullopt : ChangeCounter(*live_, &unread);
            if (!changed && !counter_)
                throw TDatabaseUnread(unread);
            if (!changed) {
                long long triggers = 0;
                *live_ << "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND "
                          "tbl_name IN ('RUN', 'SAMPLE', 'TARGET', 'TARGET_DATA')",
                    soci::into(triggers);
                if (triggers == 0) {
                    OpenGuard(files);
                    ExecuteOnConnection(*live_, "PRAGMA cache_spill=OFF", "Cannot keep changed pages in the cache");
                }
            }
        } catch (const std::exception& e) {
            LogAt(238) << L"Cannot read database file " << files.database_path << L": " << FromUtf8(e.what()) << L"\n";
            const int error = SystemError(live_);
            why = IsFailedFileAccess(e, error) ? DatabaseUnreadText(e, error)
                                               : L"the database cannot be read: " + StatementFailureReason(e, error);
            Abandon();
            return false;
        }
        if (changed) {
            why = ChangedMeanwhileText;
            Abandon();
            return false;
        }
        return true;
    }

    // How Hold takes the write lock, given the emptying's connection; unset,
    // at once (within the session's busy timeout).
    std::function<void(soci::session&)> take_lock;

    // The database's descriptor that the copy reads, and its change counter
    // under the lock.
    int CopyDescriptor() const { return copy_fd_; }
    std::optional<std::uint32_t> Counter() const { return counter_; }

    // Starts deleting the runs' rows on the emptying's thread, now (while
    // the copy reads) or, with `copied`, once the copy has read all it
    // reads, whichever Hold allowed; a failure to start it is met by Wait.
    void Begin(std::uint64_t interval, bool copied)
    {
        if (copied && guard_) {
            // Nothing more is read by the copy.
            try {
                *guard_ << "ROLLBACK";
            } catch (...) {
            }
            CloseGuard();
        }
        if (deleting_.valid() || failure_ || (copied ? false : !guard_))
            return;
        try {
            deleting_ = std::async(std::launch::async, [this, interval] { Delete(interval); });
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    // The bytes of the database file the deletion has read so far.
    std::uint64_t Read() const { return read_; }
    // Waits until the rows are deleted (or the database was found changed),
    // calling `tick` several times a second meanwhile; throws what the
    // deletion failed with, and TTerminationRequested once the program is
    // asked to end (the deletion is abandoned then).
    void Wait(const std::function<void()>& tick)
    {
        if (failure_)
            std::rethrow_exception(failure_);
        while (deleting_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            ThrowIfTerminationRequested();
            tick();
        }
        deleting_.get();
    }
    // Whether the database was not as it was copied (nothing was deleted).
    bool Changed() const { return changed_; }
    // Makes the deletion take effect.
    void Commit() { *live_ << "COMMIT"; }
    std::unique_ptr<soci::session>& Session() { return live_; }
    // Whether the deletion is still at work.
    bool Deleting() const
    {
        return deleting_.valid() && deleting_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }
    // Rolls back what was not committed (a deletion still at work is
    // interrupted: a statement at its next step, the clearing of a table at
    // its next read of the database (TFileReadWatch::HaltReadsWhen); `tick`,
    // where given, is called several times a second until it has stopped)
    // and closes the database, then the copy's descriptor. Never throws.
    void Abandon(const std::function<void()>& tick = {})
    {
        if (deleting_.valid()) {
            stop_ = true;
            if (live_)
                sqlite3_interrupt(reinterpret_cast<sqlite3*>(GetNativeHandle(*live_)));
            try {
                while (tick && deleting_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
                    tick();
                deleting_.get();
            } catch (...) {
            }
        }
        try {
            if (live_ && sqlite3_get_autocommit(reinterpret_cast<sqlite3*>(GetNativeHandle(*live_))) == 0)
                *live_ << "ROLLBACK";
        } catch (...) {
        }
        CloseGuard();
        try {
            live_.reset();
        } catch (...) {
        }
        // Only once the lock has ended.
        if (copy_fd_ >= 0 && !live_) {
            ::close(copy_fd_);
            copy_fd_ = -1;
        }
    }

private:
    void TakeLock()
    {
        if (take_lock)
            take_lock(*live_);
        else
            *live_ << "BEGIN IMMEDIATE";
    }

    // On the emptying's thread: SQLite's reads of the file are counted by
    // a watch of that thread's own.
    void Delete(std::uint64_t interval)
    {
        TFileReadWatch watch(interval, [this](std::uint64_t read, std::uint64_t) {
            // Only a report after further reads of the database (not of its
            // journal, which a rollback reads) is one of the deletion's.
            const bool further = read > read_;
            read_ = read;
            if (further && ArchiveDeletionRead != nullptr)
                ArchiveDeletionRead();
        });
        // Abandon's stop ends even the clearing of a whole table, which
        // SQLite runs without looking at an interruption: its next read of
        // the database fails, and SQLite rolls the transaction back.
        watch.HaltReadsWhen(&stop_);
        // The lock was held since the copy: the database is as it was
        // copied, which the file's change counter confirms. A counter that
        // cannot be read is a failed read, not a change.
        int unread = 0;
        const std::optional<std::uint32_t> counter = ChangeCounter(*live_, &unread);
        if (!counter)
            throw TDatabaseUnread(unread);
        if (counter != counter_ || !InRollbackJournal()) {
            changed_ = true;
            *live_ << "ROLLBACK";
            return;
        }
        // The database keeps no stamp of an archive it was once copied
        // from: emptied, it is no archive (OpenArchive would take it for
        // one).
        for (const char* const statement : {"DELETE FROM TARGET_DATA;", "DELETE FROM TARGET;", "DELETE FROM SAMPLE;",
                                            "DELETE FROM RUN;", "DROP TABLE IF EXISTS SBENCH_ARCHIVE;"}) {
            if (stop_)
                return;
            try {
                *live_ << statement;
            } catch (const std::exception& e) {
                // A read of the file that failed, not a damaged file.
                const int error = SystemError(live_);
                if (!stop_ && IsFailedFileAccess(e, error))
                    throw TDatabaseUnread(error);
                throw;
            }
        }
    }

    // Whether the emptying's connection sees the database in the rollback
    // journal. A read of the file that fails is no answer: it throws
    // TDatabaseUnread with the connection's errno.
    bool InRollbackJournal()
    {
        try {
            return IsInRollbackJournalMode(*live_);
        } catch (const std::exception& e) {
            const int error = SystemError(live_);
            if (IsFailedFileAccess(e, error))
                throw TDatabaseUnread(error);
            throw;
        }
    }

    // Opens the read transaction that keeps the deletion from the file
    // while the copy reads it. A read of the file that fails on that
    // connection throws TDatabaseUnread with that connection's errno.
    void OpenGuard(const TArchiveFiles& files)
    {
        try {
            guard_.reset(CreateExistingSession(files.database_path));
            *guard_ << "BEGIN";
            long long tables = 0;
            *guard_ << "SELECT COUNT(*) FROM sqlite_master", soci::into(tables);
        } catch (const std::exception& e) {
            const int error = SystemError(guard_);
            if (IsFailedFileAccess(e, error))
                throw TDatabaseUnread(error);
            throw;
        }
    }

    void CloseGuard()
    {
        try {
            guard_.reset();
        } catch (...) {
        }
    }

    int copy_fd_ = -1;
    std::unique_ptr<soci::session> live_;
    // The read transaction that keeps the deletion from writing to the file
    // while the copy reads it.
    std::unique_ptr<soci::session> guard_;
    std::optional<std::uint32_t> counter_;
    std::exception_ptr failure_;
    std::future<void> deleting_;
    std::atomic<std::uint64_t> read_{0};
    std::atomic<bool> stop_{false};
    bool changed_ = false;
};

// ReturnDatabaseToRollbackJournal, its first read waiting for another
// program that keeps it out as a step of the archive's own
// (WaitForDatabase); for one that held it all that time, the reason is that
// the database is in use and nothing was copied or moved.
bool ReturnDatabaseToJournal(const TArchiveFiles& files, TArchiveProgress& report, TOneWait& once,
                             std::wstring& why)
{
    bool in_use = false;
    const bool returned =
        ReturnDatabaseToRollbackJournal(files, why, [&](soci::session& session, const std::function<void()>& read) {
            try {
                WaitForDatabase(session, read, report, once);
            } catch (const TDatabaseStillInUse&) {
                in_use = true;
                throw;
            }
        });
    if (in_use)
        why = DatabaseInUseRefusal();
    return returned;
}

// Takes the database's write lock for the archive (TEmptying::Hold) into
// `emptying`, before the copy, waiting for another program that holds it
// (WaitForDatabase), and begins the deletion where it may run beside the
// copy; the counter of the state held goes into `state`. False with `why`
// otherwise: for a database that another program held all that time, that
// it is in use and nothing was copied or moved.
bool HoldDatabase(const TArchiveFiles& files, const TDatabaseShape& shape, long long runs, TArchiveState& state,
                  std::unique_ptr<TEmptying>& emptying, TArchiveProgress& report, TOneWait& once, std::wstring& why)
{
    emptying = std::make_unique<TEmptying>();
    bool in_use = false;
    emptying->take_lock = [&](soci::session& session) {
        try {
            WaitForDatabase(session, "BEGIN IMMEDIATE", report, once);
        } catch (const TDatabaseStillInUse&) {
            in_use = true;
            throw;
        }
    };
    bool changed = false;
    const bool held = emptying->Hold(files, runs, changed, why);
    emptying->take_lock = nullptr;
    if (in_use)
        why = DatabaseInUseRefusal();
    if (!held)
        return false;
    state.copied_counter = emptying->Counter();
    emptying->Begin(ReportInterval(shape.size), false);
    return true;
}

// Ends what kept the deletion from the file while the copy read it, and
// begins the deletion of the runs' rows where it has not begun yet, once the
// archive has its name. True.
bool BeginEmptying(const TDatabaseShape& shape, TEmptying& emptying)
{
    if (ArchiveBeforeEmptying)
        ArchiveBeforeEmptying();
    emptying.Begin(ReportInterval(shape.size), true);
    return true;
}

// Empties the database, once the archive has read back whole: all four
// tables or none, as `emptying` deleted them, its commit waiting for
// another program that reads the database (refused, with nothing moved,
// when it still reads after ArchiveLockWaitMs); then compacts it. How far it
// is, is told by how much of the file the deletion and the compaction have
// read (the deletion reads the run tables, about what the file holds) and by
// how much shorter the file has become (compacting gives back its free pages
// and the runs' pages): about what it holds and its size.
bool EmptyDatabase(const TArchiveFiles& files, const TDatabaseShape& shape, TArchiveProgress& report,
                   TOneWait& once, TArchiveState& state, TEmptying& emptying, std::wstring& why, std::wstring& note)
{
    report.Next(L"Removing runs from database...");
    const std::uint64_t work = shape.held + shape.size;
    std::uint64_t read = 0;
    std::uint64_t shortened = 0;
    const auto share = [&] { report.Share(emptying.Read() + read + shortened, work); };
    TFileReadWatch watch(ReportInterval(shape.size), [&](std::uint64_t now_read, std::uint64_t now_shortened) {
        read = now_read;
        shortened = now_shortened;
        share();
    });
    try {
        // From here a failure is judged by the runs the database holds when
        // it is read again, but for a database found changed, which is
        // left as it was.
        state.emptying_tried = true;
        emptying.Wait(share);
        if (emptying.Changed()) {
            state.emptying_tried = false;
            LogAt(299) << L"The database file " << files.database_path << L" changed while the archive was made\n";
            why = ChangedMeanwhileText;
            return false;
        }
        // Another program that reads the database (a backup, a report
        // tool in one long transaction) keeps the commit from writing the
        // file: it is waited for as a step of its own, the deletion kept
        // meanwhile and committed once that program has finished. Held past
        // the wait, the deletion is rolled back and the archive goes, as at
        // the start: nothing moved.
        TDatabaseWait readers;
        readers.writer = false;
        readers.resume = L"Removing runs from database...";
        WaitForDatabase(*emptying.Session(), [&] { emptying.Commit(); }, report, once, readers);
        if (ArchiveStageEnded != nullptr)
            ArchiveStageEnded("empty");
    } catch (const TTerminationRequested&) {
        // Nothing was committed: the deletion is rolled back, as a kill
        // would leave it.
        state.emptying_tried = false;
        emptying.Abandon();
        why = EndingText;
        return false;
    } catch (const TDatabaseStillInUse&) {
        // A commit refused for the lock wrote nothing to the database file
        // (SQLite writes it only under the exclusive lock, which it did not
        // get): the file holds every run, as a database found changed does,
        // and the archive goes even when the file cannot be read again now.
        state.emptying_tried = false;
        emptying.Abandon();
        LogAt(302) << L"The runs are kept in the database file " << files.database_path
                   << L": another program read it all the time the removal waited\n";
        why = DatabaseInUseRefusal();
        return false;
    } catch (const std::exception& e) {
        const int system_error = SystemError(emptying.Session());
        emptying.Abandon();
        LogAt(300) << L"Unhandled error updating databse file " << files.database_path << L"\n";
        LogAt(301) << FromUtf8(e.what()) << L"\n";
        why = RemovalFailureReason(e, system_error);
        return false;
    } catch (...) {
        emptying.Abandon();
        LogAt(300) << L"Unhandled error updating databse file " << files.database_path << L"\n";
        why = L"the runs could not be removed from the database";
        return false;
    }
    // The runs are in the archive now, and the marker says nothing more.
    // Another program that took the database after the commit is waited
    // for as at the start. A file that cannot be compacted all the same
    // keeps its free pages until the next start compacts it
    // (CompactEmptiedDatabase); `note` says so. What stays is small: it is
    // rebuilt in memory, not in the temporary folder.
    // A compaction that the program's end interrupts is left to the next
    // start in the same way.
    Unmark(files, state);
    try {
        ThrowIfTerminationRequested();
        *emptying.Session() << "PRAGMA temp_store=MEMORY";
        TDatabaseWait compaction;
        compaction.resume = L"Removing runs from database...";
        const TInterruptOnTermination interrupting(*emptying.Session());
        WaitForDatabase(*emptying.Session(), "VACUUM;", report, once, compaction);
    } catch (const std::exception& e) {
        // The failure of the emptying's connection, which compacts.
        const int extended_code = ExtendedResultCode(*emptying.Session());
        const int system_error = SystemError(emptying.Session());
        const bool in_use = dynamic_cast<const TDatabaseStillInUse*>(&e) != nullptr || IsDatabaseInUseError(e);
        LogAt(309) << L"Cannot compact database file " << files.database_path << L": " << FromUtf8(e.what())
                   << L"\n";
        const std::wstring why_not =
            TerminationRequested()                ? std::wstring(L": ") + EndingText
            : in_use                              ? std::wstring(L": another program held it")
            : IsFailedFileAccess(e, system_error) ? L", because " + FailedAccessText(e, system_error, extended_code)
                                                  : L" (" + StatementFailureReason(e, system_error) + L")";
        note = L"The database could not be compacted" + why_not +
               L". Its file keeps the room the runs took until the program compacts it at its next start.";
    }
    emptying.Abandon();
    report.StepDone();
    return true;
}

// Removes the file of ours `path` (the copy, or the archive under its name),
// a regular file: its name goes, then the room it takes is given back in
// parts, a step `step` of `report` moving as it goes, so that a file of
// gigabytes does not hold the bar still.
void RemoveOwnFile(const fs::path& path, TArchiveProgress& report, const wchar_t* step)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fs::remove(path, error);
        return;
    }
    struct stat info {};
    TSettlingProgress removing(report);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !RemoveJudgedFile(fd, path, removing, step, error))
        fs::remove(path, error);
    ::close(fd);
}

// After a failure: the reason logged and given; what the copy made goes
// (anything else of that name stays); the database is loaded again; the
// archive, once it has its name, goes only when the database still holds
// every run, and its marker with it. False. The removals and the reads run
// off the windows' thread (`off`), the reload on it.
bool GiveUp(const TArchiveFiles& files, long long runs, TArchiveState& state, const std::wstring& why,
            TXProgressIndicator* progress, TArchiveProgress& report, TOffWindows& off, TOneWait& once,
            TArchiveOutcome& outcome)
{
    outcome.reason = why;
    // Once the program is asked to end, nothing more is done: what the
    // archive made (an unfinished copy, a named archive with its markers
    // while the database still holds every run) stays as a kill there
    // leaves it, and the next start settles it (RemoveArchiveLeftovers,
    // SettleCutOffArchives); the database is not loaded again.
    if (TerminationRequested()) {
        outcome.reason = EndingText;
        outcome.unread = EndingText;
        outcome.archive_kept = state.archive_written;
        TXDatabase::Release();
        LogAt(313) << L"The archive of the database " << files.database_path << L" ends where it is: "
                   << EndingText << L"; the next start settles what it left (" << why << L")\n";
        return false;
    }
    // The archive's name is told only where a file took it.
    if (state.archive_written)
        LogAt(312) << L"Cannot create archive file " << files.archive_path << L": " << why << L"\n";
    else
        LogAt(313) << L"No archive was made of the database " << files.database_path << L": " << why << L"\n";
    if (state.partial_made)
        off([&] {
            std::error_code ignored;
            RemoveOwnFile(files.partial, report, L"Removing the unfinished archive...");
            fs::remove(fs::path(files.partial.string() + "-journal"), ignored);
            RemoveWriteAheadLogOf(files.partial);
        });
    // After a wait for another program that ran out (a refusal because it
    // held the database all that time), the database is tried once more
    // without a wait of its own: the limit is spent, and the box says how it
    // ended at once; the database stays closed while that program holds it.
    // A database file that is gone is not made again: the outcome says so.
    const bool reopened =
        ReopenDatabase(files.database_path, progress, report, off, once, outcome.unread, outcome.database_gone);
    // A failed emptying may have taken effect all the same (a commit
    // reported failed after it was made, as a network share may report
    // a journal removed on a retry): the archive, whole and stamped,
    // goes only when the database, as it is loaded again, still holds
    // every run. One that cannot be loaded is read on its own.
    if (state.archive_written && state.emptying_tried) {
        const long long left = off([&] {
            long long counted = -1;
            if (reopened) {
                try {
                    counted = CountRuns(TXDatabase::Instance()->GetSession());
                } catch (const std::exception& e) {
                    LogAt(316) << L"Cannot count the runs of " << files.database_path << L": "
                               << FromUtf8(e.what()) << L"\n";
                }
            }
            return counted < 0 ? RunsOnReopening(files.database_path) : counted;
        });
        if (left != runs) {
            outcome.archive_kept = true;
            outcome.runs_in_archive = left == 0;
            LogAt(315) << L"The database file " << files.database_path << L" holds "
                       << (left < 0 ? std::wstring(L"an unknown number") : std::to_wstring(left)) << L" of its "
                       << runs << L" runs; they are kept in the archive file " << files.archive_path << L"\n";
        }
    }
    off([&] {
        if (state.archive_written && !outcome.archive_kept)
            RemoveOwnFile(files.archive, report, L"Removing the archive...");
        // An archive kept while the database could not be read keeps its
        // marker, so that the next archive can tell whether the database
        // still holds its runs.
        if (!outcome.archive_kept || outcome.runs_in_archive)
            Unmark(files, state);
    });
    return false;
}
}  // namespace


bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress)
{
    TArchiveOutcome outcome;
    return CreateArchive(archive_path, progress, outcome);
}

bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress, TArchiveOutcome& outcome)
{
    outcome = TArchiveOutcome();
    // Every call that may wait on the disk or on another program runs off
    // the windows' thread (`off`); the windows' own calls (closing the
    // database, loading it again) stay on it. The bar's reports reach the
    // windows through the relay.
    TRelayedProgress relay(progress);
    TOffWindows off(relay);
    TArchiveProgress report(relay.Indicator(), L"Creating archive");
    // Another program that holds the database is waited for once in the
    // whole archive: once a wait has run out, later steps try once.
    TOneWait once;
    // A refusal before anything is done says why, in the log as in the
    // outcome; no archive was made.
    TXDatabase* db = TXDatabase::Instance();
    const auto refuse = [&](const std::wstring& why) {
        outcome.reason = why;
        LogAt(200) << L"No archive was made of the database " << db->path << L": " << why << L"\n";
        return false;
    };
    TArchiveFiles files;
    long long runs = -1;
    std::wstring why;
    if (!off([&] { return FindFiles(*db, archive_path, files, runs, report, once, why); }))
        return refuse(why);
    if (ArchiveAfterFirstRead != nullptr)
        ArchiveAfterFirstRead();
    // No other copy of the program makes an archive in that folder
    // meanwhile; what an ended one left there, and beside the database,
    // goes.
    std::optional<TFolderLock> lock;
    off([&] { lock.emplace(files.Folder()); });
    if (!lock->MayClean())
        return refuse(L"another copy of the program is writing in its folder");
    TDatabaseShape shape;
    std::optional<std::uint64_t> free_room;
    // The database's measure waits for another program that keeps it out
    // as the first read does; held all that time, nothing is done.
    bool in_use = false;
    const bool room = off([&] {
        SettleEarlierArchives(files, db->GetSession(), report);
        TDatabaseWait measuring;
        measuring.numbered = false;
        shape = MeasureDatabase(db->GetSession(), files, runs, [&](const std::function<void()>& read) {
            try {
                WaitForDatabase(db->GetSession(), read, report, once, measuring);
            } catch (const TDatabaseStillInUse&) {
                in_use = true;
                throw;
            }
        });
        return !in_use && CheckRoom(files, shape, free_room, why);
    });
    if (in_use)
        return refuse(DatabaseInUseRefusal());
    if (!room || !CloseDatabase(files, progress, report, off, once, why))
        return refuse(why);
    // The database object that the checks off the windows' thread ask is
    // made here.
    TXDatabase::Instance();

    // Each stage's end is told to ArchiveStageEnded (benchmarks).
    const auto ended = [](const char* stage, bool done) {
        if (ArchiveStageEnded != nullptr)
            ArchiveStageEnded(stage);
        return done;
    };
    ended("start", true);

    // From here every failure ends in GiveUp: the database loaded again and
    // no copy of ours left but an archive of runs the database no longer
    // holds.
    TArchiveState state;
    std::unique_ptr<TEmptying> emptying;
    long long date = 0;
    report.Plan(3);
    // The copy reads the database's main file and the emptying trusts its
    // change counter: a database in the write-ahead log is brought back to
    // the rollback journal first, or nothing is copied. The write lock is
    // taken before the copy and kept until the emptying commits: what is
    // copied is what leaves the database. Every stage runs on the same
    // thread (the files it watches and records are that thread's).
    const bool moved = off([&] {
        // A termination signal stops it between stages (and the copy, the
        // read-back and the wait for the deletion within theirs).
        const bool done =
            ended("journal", ReturnDatabaseToJournal(files, report, once, why) &&
                                 HoldDatabase(files, shape, runs, state, emptying, report, once, why)) &&
            GoingOn(why) &&
            ended("copy", CopyDatabase(files, shape, free_room, emptying->CopyDescriptor(), report, state, why)) &&
            GoingOn(why) && ended("check_copy", CheckCopy(files, runs, why)) && GoingOn(why) &&
            ended("stamp", StampArchive(files, state, date, why) && IsRollbackJournalCopy(files, why)) &&
            GoingOn(why) &&
            ended("name", MarkArchive(files, runs, date, state, why) && NameArchive(files, state, why)) &&
            GoingOn(why) && BeginEmptying(shape, *emptying) &&
            ended("read_back", CheckArchive(files, runs, date, state, report, why)) && GoingOn(why) &&
            ended("compact", EmptyDatabase(files, shape, report, once, state, *emptying, why, outcome.note));
        // What the emptying did not commit is rolled back before the
        // database is loaded again. A deletion still at work ends first:
        // the bar follows how much of the run tables it has read, as it did
        // while it deleted.
        if (!done && emptying && emptying->Deleting()) {
            TSettlingProgress stopping(report);
            stopping.Step(L"Keeping the runs in the database...");
            emptying->Abandon([&] { stopping.Share(emptying->Read(), std::max<std::uint64_t>(shape.held, 1)); });
            stopping.StepDone();
        }
        emptying.reset();
        return done;
    });
    if (!moved)
        return GiveUp(files, runs, state, why, progress, report, off, once, outcome);

    // From here the runs are in the archive, whatever the reload does.
    outcome.runs_in_archive = true;
    outcome.archive_kept = true;
    TXDatabase::Release();
    // Another program that took the database as the archive let it go (an
    // exclusive lock it waited for) is waited for as at every stage, up to
    // the same limit, before the reload reads it; one that takes it back
    // before the reload has read it is waited for again while the limit
    // lasts. Once a wait of this archive has run out (the compaction's), the
    // reload tries once: the program that held the database then is not
    // waited for a second time. Held past it, the archive is made all the
    // same and the database stays closed, to be read again once that
    // program lets it go; a database file that is gone is not made again.
    bool loaded = false;
    try {
        loaded = LoadDatabaseWaiting(files.database_path, false, progress, report, off, once, once.LimitMs());
    } catch (const TDatabaseGone& gone) {
        TXDatabase::Release();
        outcome.unread = gone.Reason();
        outcome.database_gone = true;
        ended("reload", true);
        return true;
    } catch (const std::exception& error) {
        // A read of the emptied database that the disk failed is named so,
        // not as damage; the caller tells where the runs are.
        TXDatabase* db = TXDatabase::Instance();
        const int system_error = db->session ? SystemError(db->GetSession()) : 0;
        if (IsFailedFileAccess(error, system_error))
            outcome.reason = L"the emptied database could not be read from the disk (" +
                             FileErrorText(system_error != 0 ? system_error : EIO) + L")";
        throw;
    }
    if (!loaded)
        outcome.unread = TerminationRequested() ? EndingText : DatabaseHeldText;
    ended("reload", true);
    return true;
}

bool OpenDatabaseAgain(const std::wstring& path, bool archive_mode, TXProgressIndicator* progress,
                       std::wstring& unread, long long wait_ms)
{
    unread.clear();
    TRelayedProgress relay(progress);
    TOffWindows off(relay);
    TArchiveProgress report(relay.Indicator(), L"Opening database");
    TOneWait once;
    if (LoadDatabaseWaiting(path, archive_mode, progress, report, off, once,
                            wait_ms >= 0 ? wait_ms : ArchiveLockWaitMs))
        return true;
    unread = TerminationRequested() ? EndingText : DatabaseHeldText;
    return false;
}

void CompactEmptiedDatabase()
{
    TXDatabase* db = TXDatabase::Instance();
    if (!db->session || db->archive_mode || TerminationRequested())
        return;
    try {
        RunPumping([&] {
            soci::session& session = db->GetSession();
            long long pages = 0;
            long long free_pages = 0;
            session << "PRAGMA page_count", soci::into(pages);
            session << "PRAGMA freelist_count", soci::into(free_pages);
            if (free_pages < CompactAtStartPages || free_pages * 2 <= pages)
                return;
            // Only what an emptying leaves: a database that still holds runs
            // (a user removed some of them) is the user's to keep as it is.
            if (CountRuns(session) != 0)
                return;
            LogAt(336) << L"The database file " << db->path << L" is mostly free pages (" << free_pages << L" of "
                       << pages << L"): it is compacted\n";
            // What stays is small: it is rebuilt in memory, not in the
            // temporary folder, as the archive's own compaction does; the
            // session's setting comes back afterwards.
            int temp_store = 0;
            session << "PRAGMA temp_store", soci::into(temp_store);
            session << "PRAGMA temp_store=MEMORY";
            try {
                // The program's end interrupts it; a later start compacts.
                const TInterruptOnTermination interrupting(session);
                session << "VACUUM;";
            } catch (...) {
                session << "PRAGMA temp_store=" + std::to_string(temp_store);
                throw;
            }
            session << "PRAGMA temp_store=" + std::to_string(temp_store);
            LogAt(337) << L"The database file " << db->path << L" is compacted\n";
        });
    } catch (const std::exception& error) {
        LogAt(338) << L"Cannot compact the database file " << db->path << L" now: " << FromUtf8(error.what())
                   << L"; a later start tries again\n";
    }
}

bool OpenArchive(const std::wstring& file_name, std::wstring& error_text,
                 TXProgressIndicator* progress)
{
    // The checks wait for the disk (the whole file is read) and for other
    // programs' locks: on the windows' thread they run on a thread of their
    // own while the windows paint (and, with a sync wait set there, no
    // input acts), their progress passed on to the indicator there. The
    // loads fill the database object that the windows show: they stay on
    // the calling thread.
    TRelayedProgress relay(progress);
    TArchiveProgress report(progress != nullptr ? &relay : nullptr, L"Opening archive");
    report.Step(L"Checking archive...", 1, 2);
    // Each refusal gives the design's text and, on a line under it, why.
    const auto refuse = [&](const wchar_t* text, const std::wstring& reason) {
        error_text = text;
        if (!reason.empty())
            error_text += L"\n" + reason;
        LogAt(790) << L"Cannot open the archive " << file_name << L": "
                   << (reason.empty() ? std::wstring(text) : reason) << L"\n";
        return false;
    };
    const wchar_t* const NotAccessible = L"Error:File does not exist or is not accessible";
    // Also for a file that is there and readable but cannot be opened as it
    // is (the open database itself, another program's log beside it).
    const wchar_t* const InvalidFile = L"Error: Invalid database file";
    // Another program that holds the archive locked (a change it has not
    // committed yet, an exclusive lock) for longer than a session waits for
    // a lock keeps it from being read: the archive is in use, not invalid.
    const wchar_t* const InUse = L"Error: The archive is in use by another program";
    // A failure `error` of SQLite on the archive: the refusal `text` with
    // SQLite's reason (`system_error` as SqliteFailureReason takes it), or
    // that the archive is in use.
    const auto refuse_failure = [&](const wchar_t* text, const std::exception& error, int system_error) {
        if (IsDatabaseInUseError(error))
            return refuse(InUse, L"Another program holds it locked: it can be opened once that program has let "
                                 L"it go");
        return refuse(text, SqliteFailureReason(error, system_error));
    };

    const auto check = [&]() -> bool {
        TXDatabase* db = TXDatabase::Instance();
        const bool open_now = db->session && file_name == db->path;
        if (!open_now) {
            std::string narrow;
            std::error_code error;
            if (PathToUtf8(file_name, narrow) && !narrow.empty() &&
                fs::is_directory(fs::path(narrow), error))
                return refuse(NotAccessible, L"The name is a folder, not a file");
        }
        if (!db->IsFileAccessible(file_name))
            return refuse(NotAccessible, UnreadableReason(file_name));
        // SQLite reads a write-ahead log beside a file as part of it, makes the
        // log's index where it is missing, and may write the log into the file:
        // an archive with either beside it (another program has it open in that
        // mode, or left its log) is not opened, so that it stays as it is. One in
        // that mode with nothing beside it is read as it is (IsWriteAheadLogFileAlone).
        if (!open_now) {
            std::string narrow;
            std::error_code error;
            if (PathToUtf8(file_name, narrow) && !narrow.empty())
                for (const char* const ending : {"-wal", "-shm"}) {
                    const fs::path beside(narrow + ending);
                    if (fs::exists(fs::symlink_status(beside, error)))
                        return refuse(InvalidFile, L"Another program's write-ahead log lies beside it (" +
                                                       WidePath(beside) +
                                                       L"): it is opened once that program has closed it");
                }
        }

        std::string version;
        int verified = 2;
        try {
            verified = db->Verify(file_name, &version);
        } catch (const std::exception& error) {
            return refuse_failure(InvalidFile, error, ReadError(file_name));
        }
        const std::string expected = GetExpectedDatabaseVersion();
        if (verified == VerifyNewerVersion)
            return refuse(L"Error: Incompatible database version",
                          L"The archive " + NewerVersionReason(version));
        if (verified == 1)
            return refuse(L"Error: Incompatible database version",
                          L"The archive's version is " + FromUtf8(version.c_str()) +
                              L", this program's is " + FromUtf8(expected.c_str()) +
                              L"; archives are not converted");
        if (verified == 3)
            return refuse(InvalidFile, L"It is the database that is open now");
        if (verified != 0)
            return refuse(InvalidFile, L"It is not a database of this program");

        // The whole file is read before the open database is given up for it: a
        // damaged archive is refused here, not half loaded. SQLite checks it in
        // one long step: how far it is, is told by how much of the file it has
        // read.
        std::unique_ptr<soci::session> archive;
        try {
            archive.reset(CreateWatchedSession(file_name, true));
            const std::string check = QuickCheck(*archive, FilePath(file_name), report);
            if (check != "ok") {
                LogAt(842) << L"Integrity check of " << file_name << L": " << FromUtf8(check.c_str())
                           << L"\n";
                return refuse(InvalidFile, DamagedFileText);
            }
        } catch (const std::exception& error) {
            const int system_error = SystemError(archive);
            return refuse_failure(InvalidFile, error, system_error != 0 ? system_error : ReadError(file_name));
        }
        try {
            if (!SessionHasTable(*archive, "SBENCH_ARCHIVE"))
                return refuse(L"Error: Invalid archive signature", L"It is a database, not an archive");
        } catch (const std::exception& error) {
            return refuse_failure(L"Error: Invalid archive signature", error, 0);
        }
        try {
            long long date = 0;
            *archive << "SELECT date  FROM SBENCH_ARCHIVE", soci::into(date);
        } catch (const std::exception& error) {
            // The stamp's date is missing (NULL) or has no column (the
            // database library's own text, such as a null value fetched, is for
            // the log); a failure of the file itself says what SQLite found.
            const int code = SqliteResultCode(error) & 0xFF;
            if (code != 0 && code != SQLITE_ERROR)
                return refuse_failure(L"Error: Invalid archive signature", error, 0);
            LogAt(922) << L"Archive stamp of " << file_name << L": " << FromUtf8(error.what()) << L"\n";
            return refuse(L"Error: Invalid archive signature", ArchiveStampDamagedText);
        }
        archive.reset();
        return true;
    };
    bool checked = false;
    RunWaitingWork([&] { checked = check(); }, [&] { relay.Deliver(); });
    relay.Deliver();
    if (!checked)
        return false;
    report.StepDone();
    if (ArchiveOpenChecked != nullptr)
        ArchiveOpenChecked();
    report.Step(L"Loading archive...", 2, 2);
    try {
        TXDatabase::Release();
        TXDatabase::Instance()->LoadConfiguration(progress, file_name, false, true);
        TXDatabase::Instance()->LoadDatabase(progress);
    } catch (const std::exception& error) {
        return refuse_failure(L"Error: UNHANDLED ERROR. Please restart the application!", error, 0);
    } catch (...) {
        return refuse(L"Error: UNHANDLED ERROR. Please restart the application!", std::wstring());
    }
    return true;
}
