#pragma once
// The process-wide database object: the one session on the database file,
// its in-memory cache tables, transactions, the standard data and the lists
// of instruments, runs and report templates.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "core/instruments/instrument.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/catalogue/std_instrument.h"
#include "core/catalogue/std_kit.h"
#include "core/catalogue/std_target.h"

class TXProgressIndicator;

extern const std::wstring DefaultDatabaseFileName;  // "sorbeldb.bin"

// The tables a database file must hold to be accepted, in the order checked.
constexpr int RequiredTableCount = 11;
extern const char* const RequiredTables[RequiredTableCount];

// Statements that attach the in-memory database MEM and create its cache
// tables, run in this order on every newly opened session.
constexpr int MemCacheStatementCount = 6;
extern const char* const MemCacheStatements[MemCacheStatementCount];

// The message of a read from an archive that another program changed after
// it was opened.
extern const char* const ArchiveChangedText;

// The database file of an open of an existing database is not there: it was
// renamed, moved or deleted (while the program had it closed). The open made
// nothing at its path. The message is Reason()'s, in UTF-8.
class TDatabaseGone : public std::runtime_error {
public:
    explicit TDatabaseGone(const std::wstring& path);
    // "the database file <path> no longer exists"
    std::wstring Reason() const;
    const std::wstring path;
};

// A write refused because the database file that the session has open is
// no longer the file under its path: it was moved or deleted, another file
// took its name, or the share that holds it went away (SQLite refuses to
// write such a file, or a check before the write's begin and commit finds
// it). Nothing of the write was stored. The message, in UTF-8: "The
// database file "<path>" was moved or deleted, or the share that holds it
// went away, while the program had it open: nothing was stored."
class TDatabaseMovedWhileOpen : public std::runtime_error {
public:
    explicit TDatabaseMovedWhileOpen(const std::wstring& path);
    const std::wstring path;
};

// A session on the existing database file `path` that never creates it:
// for reading and writing (CreateExistingSession), or with `read_only` for
// reading only (CreateArchiveSession). A file that is not there (its name,
// or a folder on its way, or where its links lead) throws TDatabaseGone;
// any other failure of the open propagates as it is.
soci::session* OpenExistingSession(const std::wstring& path, bool read_only = false);

// Verify's result for a file whose version is a number greater than the
// program's: a newer version of the program wrote it.
constexpr int VerifyNewerVersion = 5;

// Whether the version text `version` of a database file names a newer
// schema than `expected`: both read as numbers the way the copy of older
// data reads them, and `version` strictly greater. A text that is no number
// is not newer.
bool IsNewerDatabaseVersion(const std::string& version, const std::string& expected);

// The most runs one transaction of TXDatabase::RemoveRuns removes, and how
// long its deletions may take (in milliseconds) before it commits: a commit
// costs the disk's syncs whatever it holds, and a group held longer keeps
// the bar still through a longer commit.
extern int RunRemovalGroupRuns;
extern int RunRemovalGroupMs;
// For tests: called on the thread that called TXDatabase::RemoveRuns after
// each group's commit, once its runs have left the list, with the number of
// runs removed so far. Not set as the program runs.
inline void (*RunRemovalGroupCommitted)(std::size_t removed) = nullptr;

class TXDatabase {
public:
    static TXDatabase* Instance();
    static void Release();

    std::wstring GetDefaultFileName() const;
    // Opens the session on `path` and attaches the cache tables. With
    // `read_only` (an archive) the file is opened for reading only: nothing
    // the session runs can change it, while the cache tables still take
    // what loading on demand puts in them.
    // A file that does not exist is created (OpenOrDefault's new database).
    void Open(const std::wstring& path, bool read_only = false);
    // As Open, for a database that exists: nothing is made at `path` when
    // the file is not there, which throws TDatabaseGone (OpenExistingSession).
    void OpenExisting(const std::wstring& path, bool read_only = false);
    soci::session& GetSession();
    // Runs `sql` on the session. Outside a transaction, where it commits at
    // once, it is refused first when the file is no longer in place
    // (OpenFileMoved); a failure there is TDatabaseMovedWhileOpen too.
    void Execute(const std::string& sql);
    void ClearMemCache();
    std::int64_t GetLastRowId();

    // Transactions: called only by TTransactionWatcher.
    void BeginTransaction();
    // Begins a transaction that only reads the file (it may write to the
    // in-memory cache tables): it takes no lock before its first read, and
    // another program that reads the file meanwhile never keeps it from
    // ending, as a transaction that holds the file's write lock would be
    // kept from its commit.
    void BeginReadTransaction();
    // Before it commits, a transaction begun by BeginTransaction checks
    // that the file is still in place (OpenFileMoved): if not, it is rolled
    // back and TDatabaseMovedWhileOpen is thrown.
    void Commit();
    void Rollback();

    // Whether the database file the session opened for writing is no longer
    // the file under the name SQLite opened it by: that name leads to no
    // file (gone, or its share unreachable) or to another one (another
    // device or file number). Never for a session that only reads, an
    // in-memory or temporary database, or a session not opened by Open or
    // OpenExisting. One stat; what was seen goes to the log. A file system
    // that keeps names in a cache (sshfs) tells a file deleted by another
    // machine only once its cache of that name runs out.
    bool OpenFileMoved();
    // Call only inside a catch block of a write to the open database:
    // throws TDatabaseMovedWhileOpen when the exception in flight is
    // SQLite's and the file is no longer in place (OpenFileMoved), or is
    // already one; returns otherwise.
    void RethrowIfOpenFileMoved();

    // Lookups and removal.
    PTInstrument& GetInstrumentByName(const std::wstring& name);
    PTRun& GetRunByName(const std::wstring& name);
    PTReport& GetReportByName(const std::wstring& name);
    PTStdTarget& GetStdTargetByName(const std::wstring& name);
    PTStdTarget& GetStdTargetByRowid(int rowid);
    PTStdInstrument& GetStdInstrumentByRowid(int rowid);
    PTInstrument& GetInstrumentByRowid(int rowid);
    PTStdInstrument& GetStdInstrument(const std::wstring& model_name, const std::wstring& kit_name);
    PTInstrument& GetIQImportInstrument(const TInstrument& instrument);
    void RemoveRun(TRun* run, TXProgressIndicator* progress);
    // Removes the runs `chosen` (those of them still in `runs`, each once, in
    // that order) as one task "Removing run" of `progress`, its bar over all
    // of them. Each run goes whole or not at all: its rows leave in groups
    // of runs, one transaction each (RunRemovalGroupRuns, RunRemovalGroupMs),
    // deleted off the windows' thread (RunPumping) while the caller's thread
    // is given the reports of `progress`; a group's run objects leave `runs`
    // on the calling thread once its commit is done. A failure (another
    // program holding the database, a full disk) throws with the group under
    // way rolled back; `removed`, when given, counts the runs that went
    // before it, always.
    void RemoveRuns(const std::vector<PTRun>& chosen, TXProgressIndicator* progress,
                    std::size_t* removed = nullptr);
    void RemoveInstrument(TInstrument* instrument);
    void RemoveReport(TReport* report);

    // Verifying and loading a file.
    bool IsFileAccessible(const std::wstring& path);
    // 0 to 3 as designed, or VerifyNewerVersion; `version`, when given,
    // receives the version text read from the file (empty when none was).
    int Verify(const std::wstring& path, std::string* version = nullptr);
    // Opens (unless `skipOpen`) the existing file `path` with OpenExisting:
    // it never creates one.
    void LoadConfiguration(TXProgressIndicator* progress, const std::wstring& path, bool skipOpen,
                           bool archiveMode);
    void LoadDatabase(TXProgressIndicator* progress);
    void OpenOrDefault(const std::wstring& path);
    void ExecuteSqlScript(std::wistream& script);

    // Copies the user's data of the database file `old_path`, made by an
    // older version of the program, into the open database on a worker
    // thread (CopyOldDatabase) while this thread keeps the progress display
    // alive. Throws std::logic_error("Error copying data to new database")
    // when nothing was copied; then the open database holds none of the old
    // rows.
    void ImportOldDatabase(TXProgressIndicator* progress, const std::wstring& old_path);

    // Called before and after every read of the open file after its
    // loading (a run's sample data, an instrument's quality history): in
    // archive mode, throws std::runtime_error with ArchiveChangedText unless
    // the archive file is what it was when it was opened (the file under
    // its name, its size, the time of its last write and its change
    // counter); what was compared goes to the log. An archive found changed
    // once is read no more, so that nothing SQLite or the program read
    // before the change is taken for the file as it is. A database opened
    // for writing always passes. Costs one open, fstat and 4-byte read.
    void CheckArchiveUnchanged();

    // Runs `read`, a read of the open file whose results it keeps to
    // itself until it ends, between two CheckArchiveUnchanged; any failure
    // goes through RethrowReadFailure.
    template <class F>
    void ReadUnchanged(F&& read)
    {
        try {
            CheckArchiveUnchanged();
            read();
            CheckArchiveUnchanged();
        } catch (...) {
            RethrowReadFailure();
        }
    }

    // Call only inside a catch block of a read from the open database:
    // rethrows the exception in flight, except when the database is an
    // archive that another program changed after it was opened (see
    // CheckArchiveUnchanged): then std::runtime_error with
    // ArchiveChangedText, and the original message goes to the log.
    [[noreturn]] void RethrowReadFailure();

    bool in_transaction = false;
    bool archive_mode = false;
    std::unique_ptr<soci::session> session;
    std::wstring path;
    std::map<int, PTInstrument> iq_import_instruments;
    std::map<int, int> std_target_index;
    std::map<int, int> std_instrument_index;
    std::map<int, int> instrument_index;
    std::map<std::wstring, PTStdInstrument> std_instruments_by_name;
    std::vector<PTStdKit> std_kits;
    std::vector<PTStdInstrumentModel> std_instrument_models;
    std::vector<PTStdInstrument> std_instruments;
    std::vector<PTStdTarget> std_targets;
    std::vector<PTInstrument> instruments;
    std::vector<PTRun> runs;
    std::vector<PTReport> reports;

private:
    TXDatabase() = default;
    void OpenSessionOn(const std::wstring& path, bool read_only, bool existing);
    // Whether the open file is an archive whose changes are watched, what
    // it was as it was opened (FileSeen: empty when it could not be looked
    // at) and whether it was found changed since.
    bool archive_watched = false;
    std::string archive_seen;
    bool archive_changed = false;
    // The file a session opened for writing: the session, the name SQLite
    // opened it by, and its device and file number then (RecordOpenFile).
    // No session: nothing is checked.
    void RecordOpenFile();
    const soci::session* placed_session = nullptr;
    std::string placed_name;
    std::uint64_t placed_device = 0;
    std::uint64_t placed_inode = 0;
    ~TXDatabase();
    TXDatabase(const TXDatabase&) = delete;
    TXDatabase& operator=(const TXDatabase&) = delete;
    void Cleanup();
};

// Scoped transaction: only the outermost watcher begins and commits; one
// destroyed while active rolls back.
class TTransactionWatcher {
public:
    TTransactionWatcher() = default;
    ~TTransactionWatcher();
    TTransactionWatcher(const TTransactionWatcher&) = delete;
    TTransactionWatcher& operator=(const TTransactionWatcher&) = delete;

    void Begin();
    // As Begin, with a transaction that only reads the file
    // (TXDatabase::BeginReadTransaction); inside an open transaction it does
    // nothing either.
    void BeginRead();
    void Commit();
    void Rollback();

    bool active = false;
};
typedef std::shared_ptr<TTransactionWatcher> PTTransactionWatcher;

// The worker of TXDatabase::ImportOldDatabase: copies the tables of the
// database attached as OLD into the database object's open session in one
// transaction. Returns 0 when everything was copied and committed, -1 (and
// nothing copied) on any failure.
int CopyOldDatabase(soci::session* session);
