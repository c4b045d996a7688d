#include "core/db/xdatabase.h"
#include "core/db/db_row_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include <soci/sqlite3/soci-sqlite3.h>

#include "core/catalogue/plate_layout.h"
#include "core/base/progress.h"
#include "core/base/relayed_progress.h"
#include "core/platform/message_pump.h"
#include "core/db/commit_wait.h"
#include "core/db/db_journal.h"
#include "core/db/database_work.h"
#include "core/db/db_session.h"
#include "core/base/name_dictionary.h"
#include "core/platform/resources.h"
#include "core/base/resource_files.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"
#include "core/db/sql_script.h"
#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "core/base/value_parse.h"

const std::wstring DefaultDatabaseFileName = DatabaseFileName;

const char* const RequiredTables[RequiredTableCount] = {
    "SBENCH_VERSION", "STD_INSTR", "STD_TGT", "TGT_MAPPING", "REPORT",     "INSTRUMENT",
    "CALIBRATION",    "RUN",       "SAMPLE",  "TARGET",      "TARGET_DATA"};

const char* const MemCacheStatements[MemCacheStatementCount] = {
    "ATTACH DATABASE \":memory:\" AS MEM",
    "CREATE TABLE MEM.SAMPLE_ROWIDS_CACHE  (orig_rowid INTEGER PRIMARY KEY)",
    "CREATE TABLE MEM.TARGET_CACHE (sample_rowid INTEGER, std_tgt_rowid INTEGER, ct REAL, "
    "threshold REAL, flags INTEGER, proportion REAL)",
    "CREATE TABLE MEM.TARGET_DATA_CACHE  (sample_rowid INTEGER, std_tgt_rowid INTEGER, value REAL)",
    "CREATE INDEX MEM.TARGET_CACHE_BY_SAMPLE_AND_TGT ON TARGET_CACHE (sample_rowid, std_tgt_rowid)",
    "CREATE INDEX MEM.TARGET_DATA_CACHE_BY_SAMPLE_AND_TGT ON TARGET_DATA_CACHE (sample_rowid, "
    "std_tgt_rowid)"};

const char* const ArchiveChangedText =
    "Another program changed the archive after it was opened: its data cannot be read any more. "
    "Please open the archive again.";

namespace {

TXDatabase* database_instance = nullptr;

// What the file `path` is now, as one text: the file under the name, its
// size, the time of its last write and the change counter in its header
// (bytes 24 to 27, which SQLite raises with every write). Not the time of
// the last change of its attributes: a new permission or link is no change
// of what is read. Empty when the file cannot be looked at.
std::string FileSeen(const std::wstring& path)
{
    const std::string file = WStringToUtf8(path);
    if (file.empty() || path.find(L'\0') != std::wstring::npos)
        return std::string();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat info {};
    unsigned char counter[4] = {};
    const bool seen = ::fstat(fd, &info) == 0 &&
                      ::pread(fd, counter, sizeof counter, 24) == static_cast<ssize_t>(sizeof counter);
    ::close(fd);
    if (!seen)
        return std::string();
    std::string text;
    for (const long long value :
         {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
          static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
          static_cast<long long>(info.st_mtim.tv_nsec),
          static_cast<long long>(counter[0]) << 24 | counter[1] << 16 | counter[2] << 8 | counter[3]})
        text += std::to_string(value) + ":";
    return text;
}

// Writes every statement the session runs to the log's current stream.
class TSqlLogLogger : public soci::logger_impl {
public:
    void start_query(const std::string& query) override
    {
        last_query = query;
        TXLog::Instance()->Stream() << FromUtf8(query.c_str()) << std::endl;
    }
    std::string get_last_query() const override { return last_query; }

private:
    logger_impl* do_clone() const override { return new TSqlLogLogger(); }

    std::string last_query;
};

// Finds `rowid` in `list` through its position map. The map is (re)built
// when it is empty or when the position it gives does not hold that row.
template <typename PT>
PT& FindByRowid(std::vector<PT>& list, std::map<int, int>& index, int rowid, const char* message)
{
    auto holds = [&](int pos) {
        return pos >= 0 && static_cast<std::size_t>(pos) < list.size() && list[pos] &&
               list[pos]->id == rowid;
    };
    auto found = index.find(rowid);
    if (found != index.end() && holds(found->second))
        return list[found->second];

    index.clear();
    int position = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i])
            continue;
        index[list[i]->id] = static_cast<int>(i);
        if (list[i]->id == rowid)
            position = static_cast<int>(i);
    }
    if (position < 0)
        throw std::logic_error(message);
    return list[position];
}

template <typename PT, typename Name>
PT& FindByName(std::vector<PT>& list, const std::wstring& name, Name name_of, const char* message)
{
    for (PT& element : list)
        if (element && name_of(*element) == name)
            return element;
    throw std::logic_error(message);
}

std::wstring TrimBlanks(const std::wstring& text)
{
    const wchar_t* blanks = L" \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos)
        return std::wstring();
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

template <typename PT, typename Name>
void ReleaseList(std::vector<PT>& list, const wchar_t* list_name, Name name_of)
{
    for (const PT& element : list) {
        long count = element.use_count();
        if (element && count > 1)
            TXLog::Instance()->Stream() << L"Warning: " << list_name << name_of(*element)
                                        << L" has wrong use count - " << count << L" "
                                        << std::endl;
    }
    list.clear();
}

// Indexes that the start-up load and the work on single runs need and that
// files made by older versions lack. A file opened read-only, or one that
// has no SAMPLE table yet (before the creation script), is left as it is; a
// file that cannot take the index now is used without it.
void CreateStartupIndexes(soci::session& session)
{
    try {
        if (IsReadOnlySession(session) || !SessionHasTable(session, "SAMPLE"))
            return;
        session.once << "CREATE INDEX IF NOT EXISTS IDX_SAMPLE_BY_RUN_ROWID ON SAMPLE(run_rowid)";
    } catch (const soci::soci_error& error) {
        TXLog::Instance()->Stream() << L"Cannot create the index of samples by run: "
                                    << FromUtf8(error.what()) << std::endl;
    }
}

// A file opened for writing that another program switched to the write-ahead
// log is brought back to the rollback journal that the program's writes are
// built for (both logged). One that another program holds open stays in the
// log, which SQLite reads and writes as well: the file is used all the same,
// as it is when the journal cannot be told (a file that cannot be read
// fails at its first statement). A file SQLite opened for reading only is
// left as it is.
void ReturnToRollbackJournalOnOpening(soci::session& session, const std::wstring& path)
{
    try {
        if (!IsReadOnlySession(session))
            ReturnToRollbackJournal(session, path);
    } catch (const std::exception& error) {
        TXLog::Instance()->Stream() << L"The journal mode of the database file " << path
                                    << L" cannot be checked or changed: " << FromUtf8(error.what())
                                    << std::endl;
    }
}

// The lists that a load replaces, kept so that a failing load can put them
// back: nothing stays half loaded.
template <typename List>
class TListGuard {
public:
    explicit TListGuard(List& list) : list_(list), kept_(list) {}
    ~TListGuard()
    {
        if (!done_)
            list_.swap(kept_);
    }
    void Done() { done_ = true; }

private:
    List& list_;
    List kept_;
    bool done_ = false;
};

}  // namespace

// ----- the object ----------------------------------------------------------

TXDatabase* TXDatabase::Instance()
{
    if (database_instance == nullptr)
        database_instance = new TXDatabase();
    return database_instance;
}

void TXDatabase::Release()
{
    TXDatabase* instance = database_instance;
    database_instance = nullptr;
    delete instance;
}

TXDatabase::~TXDatabase()
{
    Cleanup();
    session.reset();
}

void TXDatabase::Cleanup()
{
    TXLog::Instance()->Stream() << L"Cleaning up..." << std::endl;

    std_target_index.clear();
    std_instrument_index.clear();
    instrument_index.clear();
    std_instruments_by_name.clear();
    iq_import_instruments.clear();

    ReleaseList(reports, L"reports", [](const TReport& r) { return r.GetName(); });
    ReleaseList(runs, L"runs", [](const TRun& r) { return r.name; });
    ReleaseList(instruments, L"instruments", [](const TInstrument& i) { return i.name; });
    ReleaseList(std_instruments, L"std_instruments", [](const TStdInstrument& s) {
        return (s.model ? s.model->name : std::wstring()) + (s.kit ? s.kit->name : std::wstring());
    });
    ReleaseList(std_targets, L"std_targets", [](const TStdTarget& t) { return t.name; });
    ReleaseList(std_kits, L"std_kits", [](const TStdKit& k) { return k.name; });
    ReleaseList(std_instrument_models, L"std_instrument_models",
                [](const TStdInstrumentModel& m) { return m.name; });
}

std::wstring TXDatabase::GetDefaultFileName() const
{
    return DefaultDatabaseFileName;
}

TDatabaseGone::TDatabaseGone(const std::wstring& gone_path)
    : std::runtime_error(WStringToUtf8(L"the database file " + gone_path + L" no longer exists")), path(gone_path)
{
}

std::wstring TDatabaseGone::Reason() const
{
    return L"the database file " + path + L" no longer exists";
}

TDatabaseMovedWhileOpen::TDatabaseMovedWhileOpen(const std::wstring& moved_path)
    : std::runtime_error(WStringToUtf8(L"The database file \"" + moved_path +
                                       L"\" was moved or deleted, or the share that holds it went away, while "
                                       L"the program had it open: nothing was stored.")),
      path(moved_path)
{
}

soci::session* OpenExistingSession(const std::wstring& path, bool read_only)
{
    try {
        return read_only ? CreateArchiveSession(path) : CreateExistingSession(path);
    } catch (const std::exception&) {
        // SQLite tells only that it could not open the file; the file system
        // tells whether it is there (as the kernel follows the name).
        std::string narrow;
        struct stat info {};
        if (path.find(L'\0') == std::wstring::npos && !(narrow = WStringToUtf8(path)).empty() &&
            ::stat(narrow.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
            throw TDatabaseGone(path);
        throw;
    }
}

void TXDatabase::Open(const std::wstring& file_path, bool read_only)
{
    OpenSessionOn(file_path, read_only, false);
}

void TXDatabase::OpenExisting(const std::wstring& file_path, bool read_only)
{
    OpenSessionOn(file_path, read_only, true);
}

void TXDatabase::OpenSessionOn(const std::wstring& file_path, bool read_only, bool existing)
{
    if (session)
        throw std::logic_error("Database already open!");
    // An archive is only read: what it is as it is opened tells later
    // whether another program changed it meanwhile.
    archive_watched = read_only;
    archive_seen = read_only ? FileSeen(file_path) : std::string();
    archive_changed = false;
    std::unique_ptr<soci::session> opened(existing    ? OpenExistingSession(file_path, read_only)
                                          : read_only ? CreateArchiveSession(file_path)
                                                      : CreateSession(file_path));
    if (!read_only)
        ReturnToRollbackJournalOnOpening(*opened, file_path);
    if (TXConfiguration::Instance()->HasValue(L"log_sql"))
        opened->set_logger(new TSqlLogLogger());
    for (const char* statement : MemCacheStatements)
        opened->once << statement;
    // The file read-only, no statement may attach it again under another
    // name for writing.
    if (read_only)
        LockAttachedDatabases(*opened);
    session = std::move(opened);
    path = file_path;
    RecordOpenFile();
    CreateStartupIndexes(*session);
}

void TXDatabase::RecordOpenFile()
{
    placed_session = nullptr;
    if (!session || archive_watched || IsReadOnlySession(*session))
        return;
    // The name SQLite opened the file by (its links followed), under which
    // it names the journal: empty for an in-memory or temporary database.
    placed_name = GetSessionFileName(*session);
    struct stat info {};
    if (placed_name.empty() || ::stat(placed_name.c_str(), &info) != 0)
        return;
    placed_device = static_cast<std::uint64_t>(info.st_dev);
    placed_inode = static_cast<std::uint64_t>(info.st_ino);
    placed_session = session.get();
}

bool TXDatabase::OpenFileMoved()
{
    if (placed_session == nullptr || session.get() != placed_session || GetSessionFileName(*session) != placed_name)
        return false;
    struct stat info {};
    if (::stat(placed_name.c_str(), &info) != 0) {
        const int error = errno;
        TXLog::Instance()->Stream() << L"The database file " << path << L" that the program has open cannot be "
                                    << L"found under its name " << FromUtf8(placed_name.c_str()) << L": "
                                    << FromUtf8(std::generic_category().message(error).c_str()) << std::endl;
        return true;
    }
    if (static_cast<std::uint64_t>(info.st_dev) == placed_device &&
        static_cast<std::uint64_t>(info.st_ino) == placed_inode)
        return false;
    TXLog::Instance()->Stream() << L"Another file has the name " << FromUtf8(placed_name.c_str())
                                << L" of the database file " << path << L" that the program has open (device:"
                                << L"file number " << placed_device << L":" << placed_inode << L", now "
                                << static_cast<std::uint64_t>(info.st_dev) << L":"
                                << static_cast<std::uint64_t>(info.st_ino) << L")" << std::endl;
    return true;
}

void TXDatabase::RethrowIfOpenFileMoved()
{
    try {
        throw;
    } catch (const TDatabaseMovedWhileOpen&) {
        throw;
    } catch (const std::exception& error) {
        if (SqliteResultCode(error) == 0 || !OpenFileMoved())
            return;
        TXLog::Instance()->Stream() << L"Database write failed: " << FromUtf8(error.what()) << std::endl;
    } catch (...) {
        return;
    }
    throw TDatabaseMovedWhileOpen(path);
}

void TXDatabase::CheckArchiveUnchanged()
{
    if (!archive_watched)
        return;
    if (!archive_changed) {
        const std::string now = FileSeen(path);
        if (!archive_seen.empty() && now == archive_seen)
            return;
        archive_changed = true;
        // device:inode:size:time of last write (s:ns):change counter
        TXLog::Instance()->Stream() << L"The archive " << path
                                    << L" is not what it was when it was opened (device:inode:size:"
                                       L"write time:change counter "
                                    << FromUtf8(archive_seen.empty() ? "unknown" : archive_seen.c_str())
                                    << L", now "
                                    << FromUtf8(now.empty() ? "cannot be looked at" : now.c_str())
                                    << L"): it is read no more" << std::endl;
    }
    throw std::runtime_error(ArchiveChangedText);
}

void TXDatabase::RethrowReadFailure()
{
    try {
        throw;
    } catch (const std::exception& error) {
        if (!archive_watched || std::string(error.what()) == ArchiveChangedText)
            throw;
        try {
            CheckArchiveUnchanged();
        } catch (const std::runtime_error&) {
            TXLog::Instance()->Stream() << L"Reading the archive " << path
                                        << L" failed after another program changed it: "
                                        << FromUtf8(error.what()) << std::endl;
            throw;
        }
        throw;
    }
}

soci::session& TXDatabase::GetSession()
{
    if (!session)
        throw std::logic_error("Database is not open!");
    return *session;
}

void TXDatabase::Execute(const std::string& sql)
{
    soci::session& open = GetSession();
    // Outside a transaction the statement is its own commit.
    if (!SessionInTransaction(open) && OpenFileMoved())
        throw TDatabaseMovedWhileOpen(path);
    try {
        open.once << sql;
    } catch (...) {
        RethrowIfOpenFileMoved();
        throw;
    }
}

void TXDatabase::ClearMemCache()
{
    soci::session& sql = GetSession();
    sql.once << "DELETE FROM MEM.SAMPLE_ROWIDS_CACHE";
    sql.once << "DELETE FROM MEM.TARGET_CACHE";
    sql.once << "DELETE FROM MEM.TARGET_DATA_CACHE";
}

std::int64_t TXDatabase::GetLastRowId()
{
    return GetLastInsertRowId(Instance()->GetSession());
}

// ----- transactions --------------------------------------------------------

namespace {

// Ends the transaction that SQLite still holds open after a failure. Its own
// failure is only logged: the failure that led here is the one reported.
void RollbackWhatSqliteHolds(soci::session& session)
{
    if (!SessionInTransaction(session))
        return;
    try {
        ExecuteOnConnection(session, "ROLLBACK", "Cannot rollback transaction.");
    } catch (const std::exception& error) {
        TXLog::Instance()->Stream() << L"Rollback after a failed write failed: "
                                    << FromUtf8(error.what()) << std::endl;
    }
}

}  // namespace

void RethrowWriteFailure()
{
    // A file moved or deleted under the program is named so, whatever
    // SQLite made of it (a refusal to write, an I/O error, a lock).
    if (database_instance != nullptr && database_instance->session)
        database_instance->RethrowIfOpenFileMoved();
    try {
        throw;
    } catch (const std::exception& error) {
        // A failure named so already (a nested save's) is passed on as it is.
        if (!IsDatabaseInUseError(error) || std::strcmp(error.what(), DatabaseInUseText) == 0)
            throw;
        TXLog::Instance()->Stream() << L"Database write failed, the file is locked: "
                                    << FromUtf8(error.what()) << std::endl;
        const auto& sqlite_error = dynamic_cast<const soci::sqlite3_soci_error&>(error);
        throw soci::sqlite3_soci_error(DatabaseInUseText, sqlite_error.result());
    }
}

// A writable session begins with the write lock (BEGIN IMMEDIATE): a file
// locked by another program makes the begin wait and then fail, before
// anything is written; a transaction that took only a read lock first could
// fail at once when it needs the write lock, without waiting. A read-only
// session only reads the file. With another file attached (the old file of
// a migration) the begin takes no lock up front: a write lock on every
// attached file would make SQLite commit through a super-journal beside the
// database.
void TXDatabase::BeginTransaction()
{
    if (in_transaction)
        return;
    soci::session& sql = GetSession();
    // A write to a file that is no longer under its name would be lost (or
    // is refused by SQLite in words of its own): it is not begun.
    if (OpenFileMoved())
        throw TDatabaseMovedWhileOpen(path);
    try {
        const bool immediate = !IsReadOnlySession(sql) && !HasOtherFileAttached(sql);
        RunWaitingStatement([&] {
            ExecuteOnConnection(sql, immediate ? "BEGIN IMMEDIATE" : "BEGIN", "Cannot begin transaction.");
        });
    } catch (...) {
        RethrowWriteFailure();
    }
    in_transaction = true;
}

void TXDatabase::BeginReadTransaction()
{
    if (in_transaction)
        return;
    soci::session& sql = GetSession();
    // A deferred begin takes no lock: it never waits.
    ExecuteOnConnection(sql, "BEGIN", "Cannot begin transaction.");
    in_transaction = true;
}

// After a failed commit nothing of the transaction stays: what SQLite still
// holds open is rolled back and the flag follows SQLite, so that the next
// write is again one transaction of its own.
void TXDatabase::Commit()
{
    if (!in_transaction)
        return;
    soci::session& sql = GetSession();
    try {
        // SQLite ended the transaction after a failed statement that was
        // caught on the way: what ran since then is not one transaction.
        if (!SessionInTransaction(sql))
            throw soci::soci_error(
                "Cannot commit transaction: the database ended it after an earlier error.");
        // A file system that does not tell SQLite that the file went (sshfs)
        // would take the commit and lose it with the file.
        if (OpenFileMoved())
            throw TDatabaseMovedWhileOpen(path);
        RunWaitingStatement([&] { ExecuteOnConnection(sql, "COMMIT", "Cannot commit transaction."); });
    } catch (...) {
        RollbackWhatSqliteHolds(sql);
        in_transaction = false;
        RethrowWriteFailure();
    }
    in_transaction = false;
}

// SQLite often rolls a transaction back by itself when a statement fails
// (a full disk, an I/O error); then there is nothing left to roll back and
// the flag is only cleared. The flag is cleared also when the rollback
// fails: SQLite ends the transaction in any case.
void TXDatabase::Rollback()
{
    if (!in_transaction)
        return;
    soci::session& sql = GetSession();
    in_transaction = false;
    if (!SessionInTransaction(sql)) {
        TXLog::Instance()->Stream() << L"The transaction was already rolled back by the database"
                                    << std::endl;
        return;
    }
    ExecuteOnConnection(sql, "ROLLBACK", "Cannot rollback transaction.");
}

TTransactionWatcher::~TTransactionWatcher()
{
    if (active) {
        try {
            Rollback();
        } catch (...) {
            // A destructor must not throw; the database object's flag is
            // cleared whatever the rollback gave.
        }
    }
}

void TTransactionWatcher::Begin()
{
    TXDatabase* db = TXDatabase::Instance();
    if (active)
        return;
    if (db->in_transaction) {
        // An enclosing write goes on after SQLite ended its transaction on a
        // failure: a write here would be stored on its own, outside it.
        if (db->session && !SessionInTransaction(*db->session))
            throw soci::soci_error(
                "Cannot write to the database: its transaction ended after an earlier error.");
        return;
    }
    db->BeginTransaction();
    active = true;
}

void TTransactionWatcher::BeginRead()
{
    TXDatabase* db = TXDatabase::Instance();
    if (active || db->in_transaction)
        return;
    db->BeginReadTransaction();
    active = true;
}

void TTransactionWatcher::Commit()
{
    TXDatabase* db = TXDatabase::Instance();
    if (!active || !db->in_transaction)
        return;
    db->Commit();
    active = false;
}

void TTransactionWatcher::Rollback()
{
    TXDatabase* db = TXDatabase::Instance();
    if (!active || !db->in_transaction)
        return;
    db->Rollback();
    active = false;
}

// ----- lookups -------------------------------------------------------------

PTInstrument& TXDatabase::GetInstrumentByName(const std::wstring& name)
{
    return FindByName(instruments, name, [](const TInstrument& i) { return i.name; },
                      "Instrument not found by name");
}

PTRun& TXDatabase::GetRunByName(const std::wstring& name)
{
    return FindByName(runs, name, [](const TRun& r) { return r.name; }, "Run not found by name");
}

PTReport& TXDatabase::GetReportByName(const std::wstring& name)
{
    return FindByName(reports, name, [](const TReport& r) { return r.GetName(); },
                      "Report not found by name");
}

PTStdTarget& TXDatabase::GetStdTargetByName(const std::wstring& name)
{
    return FindByName(std_targets, name, [](const TStdTarget& t) { return t.name; },
                      "Target by name is not found");
}

PTStdTarget& TXDatabase::GetStdTargetByRowid(int rowid)
{
    return FindByRowid(std_targets, std_target_index, rowid, "Target by rowid is not found");
}

PTStdInstrument& TXDatabase::GetStdInstrumentByRowid(int rowid)
{
    return FindByRowid(std_instruments, std_instrument_index, rowid,
                       "Standard instrument by rowid is not found");
}

PTInstrument& TXDatabase::GetInstrumentByRowid(int rowid)
{
    if (instrument_index.size() != instruments.size())
        instrument_index.clear();
    return FindByRowid(instruments, instrument_index, rowid, "Instrument by rowid is not found");
}

PTStdInstrument& TXDatabase::GetStdInstrument(const std::wstring& model_name,
                                              const std::wstring& kit_name)
{
    if (std_instruments_by_name.empty()) {
        for (const PTStdInstrument& std_instrument : std_instruments) {
            if (!std_instrument || !std_instrument->model || !std_instrument->kit)
                continue;
            std_instruments_by_name[std_instrument->model->name + std_instrument->kit->name] =
                std_instrument;
        }
    }
    const std::wstring kit = DictionaryGet(kit_name);
    const std::wstring model = DictionaryGet(model_name);
    auto found = std_instruments_by_name.find(model + kit);
    if (found == std_instruments_by_name.end())
        throw std::out_of_range("Standard instrument not found");
    return found->second;
}

PTInstrument& TXDatabase::GetIQImportInstrument(const TInstrument& instrument)
{
    if (iq_import_instruments.empty()) {
        // The internal instrument takes the model at position 1 and the kit at
        // position 3 of the catalogue.
        if (std_instrument_models.size() < 2 || std_kits.size() < 4 || !std_instrument_models[1] ||
            !std_kits[3])
            throw std::logic_error("Cannot find IQ import instrument");
        auto layout = std::make_shared<TPlateLayout>(std::string("R08C12P01NA1ScWr"));
        auto std_instrument =
            std::make_shared<TStdInstrument>(InvalidRowId, layout, 1, std_instrument_models[1],
                                             std_kits[3]);
        std_instrument->iac_count = -1;
        PTStdTarget iac = GetStdTargetByName(L"IAC");
        auto mapping = std::make_shared<TStdInstrumentTarget>(InvalidRowId, 1, L"IAC", 0.07, iac);
        std_instrument->targets.push_back(mapping);
        auto internal = std::make_shared<TInstrument>(L"Internal instrument", std_instrument);
        internal->id = InvalidRowId;
        internal->cal_date = -1;
        internal->cal_comments.clear();
        internal->calibration.clear();
        internal->qc_date_ref = -1;
        internal->quality.SetInstrument(internal.get());
        iq_import_instruments[1] = internal;
    }
    const PTStdInstrument& std_instrument = instrument.std_instrument;
    if (!std_instrument || !std_instrument->model)
        throw std::logic_error("Cannot find IQ import instrument");
    auto found = iq_import_instruments.find(std_instrument->model->model);
    if (found == iq_import_instruments.end())
        throw std::logic_error("Cannot find IQ import instrument");
    return found->second;
}

// ----- removal -------------------------------------------------------------

void TXDatabase::RemoveRun(TRun* run, TXProgressIndicator* progress)
{
    auto found = std::find_if(runs.begin(), runs.end(),
                              [run](const PTRun& element) { return element.get() == run; });
    if (found == runs.end())
        return;
    if (progress)
        progress->StartTask(L"Removing run");
    run->DeleteFromDb(progress);
    // DeleteFromDb may have called back into the list; find the element anew.
    found = std::find_if(runs.begin(), runs.end(),
                         [run](const PTRun& element) { return element.get() == run; });
    if (found != runs.end())
        runs.erase(found);
    if (progress)
        progress->EndTask(L"Removing run");
}

int RunRemovalGroupRuns = 250;
int RunRemovalGroupMs = 1000;

namespace {

// The session's page cache, in KiB, while TXDatabase::RemoveRuns runs: a
// group's changed pages (a second's deletions) fit in it.
constexpr int RunRemovalCacheKiB = 65536;

// The progress of one run's removal within the removal of many: the
// removal is one task whose step says which run is deleted ("Deleting
// data.. run 3 of 12") and when a group is written to the disk, under one
// step number (a run's step does not set the bar back), and the bar moves
// over all the runs. A run's own steps are not shown: its "Finalizing"
// comes before its group is committed, which is the wait on the disk.
class TRunsRemovalProgress : public TXProgressIndicator {
public:
    TRunsRemovalProgress(TXProgressIndicator& whole, std::size_t count)
        : whole(whole), count(std::max<std::size_t>(count, 1))
    {
    }

    // The run `index` (from 0) is removed next.
    void NextRun(std::size_t index)
    {
        run = index;
        whole.SetStep(L"Deleting data.. run " + std::to_wstring(index + 1) + L" of " + std::to_wstring(count), 1,
                      1);
        SetPosition(0);
    }
    // The runs `first` to `end` (from 0, `end` not included) are written to
    // the disk: their group's commit.
    void Writing(std::size_t first, std::size_t end)
    {
        const std::wstring runs = end - first == 1 ? L"run " + std::to_wstring(first + 1)
                                                   : L"runs " + std::to_wstring(first + 1) + L" to " +
                                                         std::to_wstring(end);
        whole.SetStep(L"Writing the removal of " + runs + L" of " + std::to_wstring(count) + L" to the disk...", 1,
                      1);
    }
    // Every group is written: the Finalizing that follows a run's commit.
    void Finished()
    {
        whole.SetStep(L"Finalizing", 1, 1);
        whole.SetPosition(100);
    }

    void StartTask(const std::wstring&) override {}
    void EndTask(const std::wstring&) override {}
    void SetPosition(int percent) override { SetFinePosition(percent * (FinePositionSteps / 100)); }
    void SetFinePosition(int fine) override
    {
        const long long whole_fine =
            (static_cast<long long>(run) * FinePositionSteps + fine) / static_cast<long long>(count);
        whole.SetFinePosition(static_cast<int>(std::clamp<long long>(whole_fine, 0, FinePositionSteps)));
    }
    void SetStep(const std::wstring&, int, int) override {}
    void StartBusy() override { whole.StartBusy(); }
    void EndBusy() override { whole.EndBusy(); }
    void BusyTick() override { whole.BusyTick(); }

private:
    TXProgressIndicator& whole;
    std::size_t count;
    std::size_t run = 0;
};

}  // namespace

void TXDatabase::RemoveRuns(const std::vector<PTRun>& chosen, TXProgressIndicator* progress, std::size_t* removed)
{
    if (removed != nullptr)
        *removed = 0;
    // The chosen runs that the list holds, each once, in the order chosen.
    std::unordered_set<const TRun*> listed;
    for (const PTRun& run : runs)
        if (run)
            listed.insert(run.get());
    std::vector<PTRun> going;
    for (const PTRun& run : chosen)
        if (run && listed.erase(run.get()) > 0)
            going.push_back(run);
    if (going.empty())
        return;

    // A group's changed pages stay in the session's cache until its commit:
    // a smaller cache writes them out part way, each time after a sync of
    // the journal. The cache the session had is given back at the end.
    soci::session& sql = GetSession();
    int cache_size = 0;
    sql << "PRAGMA main.cache_size", soci::into(cache_size);
    struct TCacheBack {
        soci::session& sql;
        int size;
        ~TCacheBack()
        {
            try {
                sql << "PRAGMA main.cache_size=" + std::to_string(size);
            } catch (...) {
                // Only the cache's size: the removal's outcome stands.
            }
        }
    } cache_back{sql, cache_size};
    sql << "PRAGMA main.cache_size=" + std::to_string(-RunRemovalCacheKiB);

    TRelayedProgress relay(progress);
    TRunsRemovalProgress each(relay, going.size());
    relay.StartTask(L"Removing run");
    try {
        std::size_t next = 0;
        while (next < going.size()) {
            // A termination signal ends the removal between two groups: the
            // runs removed so far are gone, the others stay whole.
            ThrowIfTerminationRequested();
            // One group: its runs' rows are deleted and committed off this
            // thread; until its commit is done none of them has gone.
            const std::size_t first = next;
            const std::size_t end = RunPumpingFor(
                [&] {
                    TTransactionWatcher watcher;
                    watcher.Begin();
                    const auto start = std::chrono::steady_clock::now();
                    const std::size_t most = static_cast<std::size_t>(std::max(RunRemovalGroupRuns, 1));
                    std::size_t last = first;
                    do {
                        each.NextRun(last);
                        going[last]->DeleteFromDb(&each);
                        ++last;
                    } while (last < going.size() && last - first < most &&
                             std::chrono::steady_clock::now() - start <
                                 std::chrono::milliseconds(RunRemovalGroupMs));
                    // The commit waits on the disk's syncs: the step says so,
                    // not that the removal is nearly done.
                    each.Writing(first, last);
                    watcher.Commit();
                    return last;
                },
                [&] { relay.Deliver(); });
            // The group's rows are gone: so go its runs from the list.
            std::unordered_set<const TRun*> gone;
            for (std::size_t i = first; i < end; ++i)
                gone.insert(going[i].get());
            runs.erase(std::remove_if(runs.begin(), runs.end(),
                                      [&gone](const PTRun& run) { return run && gone.count(run.get()) > 0; }),
                       runs.end());
            next = end;
            if (removed != nullptr)
                *removed = next;
            if (RunRemovalGroupCommitted != nullptr)
                RunRemovalGroupCommitted(next);
        }
    } catch (...) {
        relay.Deliver();
        relay.EndTask(L"Removing run");
        throw;
    }
    each.Finished();
    relay.Deliver();
    relay.EndTask(L"Removing run");
}

void TXDatabase::RemoveInstrument(TInstrument* instrument)
{
    if (instrument->CollectRuns() > 0)
        throw std::logic_error("Cannot remove instrument: Remove runs first");
    auto found = std::find_if(instruments.begin(), instruments.end(),
                              [instrument](const PTInstrument& e) { return e.get() == instrument; });
    if (found == instruments.end())
        return;
    instrument->Delete();
    found = std::find_if(instruments.begin(), instruments.end(),
                         [instrument](const PTInstrument& e) { return e.get() == instrument; });
    if (found != instruments.end())
        instruments.erase(found);
}

void TXDatabase::RemoveReport(TReport* report)
{
    auto found = std::find_if(reports.begin(), reports.end(),
                              [report](const PTReport& e) { return e.get() == report; });
    if (found == reports.end())
        return;
    report->DeleteFromDb();
    found = std::find_if(reports.begin(), reports.end(),
                         [report](const PTReport& e) { return e.get() == report; });
    if (found != reports.end())
        reports.erase(found);
}

// ----- verifying and loading a file ----------------------------------------

bool TXDatabase::IsFileAccessible(const std::wstring& file_path)
{
    if (session && file_path == path)
        return true;
    std::wstring name = file_path.empty() ? GetDefaultFileName() : file_path;
    std::ifstream file(std::filesystem::path(WStringToUtf8(name)), std::ios::in | std::ios::binary);
    bool opened = file.is_open();
    file.close();
    return opened;
}

bool IsNewerDatabaseVersion(const std::string& version, const std::string& expected)
{
    try {
        return ParseDouble(version) > ParseDouble(expected);
    } catch (const std::logic_error&) {
        return false;
    }
}

int TXDatabase::Verify(const std::wstring& file_path, std::string* version_read)
{
    if (version_read)
        version_read->clear();
    if (session && file_path == path)
        return 3;
    std::wstring name = file_path.empty() ? GetDefaultFileName() : file_path;
    // A missing file has no required table; opening it would create it.
    std::error_code status_error;
    if (std::filesystem::status(std::filesystem::path(WStringToUtf8(name)), status_error).type() ==
        std::filesystem::file_type::not_found)
        return 2;
    // Read and write: a file whose last write was cut off keeps a hot journal
    // that SQLite rolls back when it first reads the file, which a read-only
    // connection cannot do. The checks themselves only read. A file in the
    // write-ahead log with nothing beside it has every commit in itself: it
    // is read as it is, without making a log beside it.
    std::unique_ptr<soci::session> check(IsWriteAheadLogFileAlone(name) ? CreateReadOnlySession(name)
                                                                         : OpenExistingSession(name));

    for (const char* table : RequiredTables) {
        int count = 0;
        *check << "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name='" +
                      std::string(table) + "'",
            soci::into(count);
        if (count == 0)
            return 2;
    }

    std::string version;
    soci::indicator indicator = soci::i_null;
    *check << "SELECT version FROM SBENCH_VERSION", soci::into(version, indicator);
    if (!check->got_data() || indicator == soci::i_null)
        return 2;

    TXLog::Instance()->Stream() << L"Retreived database version:" << FromUtf8(version.c_str())
                                << L"\n";
    if (version_read)
        *version_read = version;
    const std::string expected = GetExpectedDatabaseVersion();
    if (version == expected)
        return 0;
    return IsNewerDatabaseVersion(version, expected) ? VerifyNewerVersion : 1;
}

void TXDatabase::LoadConfiguration(TXProgressIndicator* progress, const std::wstring& file_path,
                                   bool skipOpen, bool archiveMode)
{
    // An archive is opened for reading only. The file exists (verified, or
    // made by the caller): one that is gone meanwhile is not made again.
    // The opening's first reads of the file (its schema, as the cache tables
    // are made) wait for another program that keeps readers out: on the
    // windows' thread they run off it, the wait a step of `progress`.
    if (!skipOpen)
        RunDatabaseWork([&](TXProgressIndicator*) { OpenExisting(file_path.empty() ? GetDefaultFileName() : file_path,
                                                                 archiveMode); },
                        progress);

    // Lookup maps built over earlier catalogue lists must not outlive them.
    std_target_index.clear();
    std_instrument_index.clear();
    std_instruments_by_name.clear();
    // A failing step puts every catalogue list back as it was (the lookup
    // maps are rebuilt on demand).
    TListGuard<std::vector<PTStdKit>> kits_guard(std_kits);
    TListGuard<std::vector<PTStdInstrumentModel>> models_guard(std_instrument_models);
    TListGuard<std::vector<PTStdTarget>> targets_guard(std_targets);
    TListGuard<std::vector<PTStdInstrument>> std_instruments_guard(std_instruments);

    // As LoadDatabase reads its lists.
    TPumpedRowReads pumped;
    if (progress)
        progress->StartTask(L"Loading configuration");
    if (progress)
        progress->SetStep(L"Loading assay data...", 1, 4);
    LoadStdKits();
    if (progress)
        progress->SetStep(L"Loading instrument models...", 2, 4);
    LoadStdModels();
    if (progress)
        progress->SetStep(L"Loading bacterial targets...", 3, 4);
    TStdTarget::LoadAll();
    if (progress)
        progress->SetStep(L"Loading instrument types...", 4, 4);
    LoadStdInstruments();
    kits_guard.Done();
    models_guard.Done();
    targets_guard.Done();
    std_instruments_guard.Done();
    if (progress)
        progress->EndTask(L"Loading configuration");
    archive_mode = archiveMode;
}

void TXDatabase::LoadDatabase(TXProgressIndicator* progress)
{
    if (progress)
        progress->StartTask(L"Loading database");
    if (progress)
        progress->SetStep(L"Loading instruments...", 1, 3);
    // Each loader replaces its list once it has read it whole; a failing
    // step puts every list back as it was, since runs refer to instruments.
    instrument_index.clear();
    TListGuard<std::vector<PTInstrument>> instruments_guard(instruments);
    TListGuard<std::vector<PTRun>> runs_guard(runs);
    TListGuard<std::vector<PTReport>> reports_guard(reports);
    // On the windows' thread the queries wait on the disk off it, and the
    // windows paint between the rows the objects are made of.
    TPumpedRowReads pumped;
    LoadInstruments(progress);
    if (progress)
        progress->SetStep(L"Loading runs...", 2, 3);
    TRun::LoadAll(progress);
    if (progress)
        progress->SetStep(L"Loading reports...", 3, 3);
    LoadReports(progress);
    // An archive that another program changed while it was opened gives
    // none of what was read from it (the lists go back as they were).
    CheckArchiveUnchanged();
    instruments_guard.Done();
    runs_guard.Done();
    reports_guard.Done();
    if (progress)
        progress->EndTask(L"Loading database");
}

void TXDatabase::OpenOrDefault(const std::wstring& file_path)
{
    Open(file_path.empty() ? GetDefaultFileName() : file_path);
}

void TXDatabase::ExecuteSqlScript(std::wistream& script)
{
    soci::session& sql = GetSession();
    // One transaction on the session itself, outside the transaction flag: a
    // failing line rolls the whole script back.
    sql.begin();
    std::wstring line;
    std::size_t line_number = 0;
    std::string statement;
    try {
        while (std::getline(script, line, L'\n')) {
            ++line_number;
            std::wstring text = TrimBlanks(line);
            if (text.empty() || text[0] == L'#')
                continue;
            statement = ScriptLineToUtf8(text);
            // A line is run as exactly the one statement it holds: SQLite
            // would stop reading at a null character.
            if (text.find(L'\0') != std::wstring::npos)
                throw soci::soci_error("Null character in a statement");
            CheckScriptStatement(sql, statement);
            sql.once << statement;
        }
    } catch (const soci::soci_error& error) {
        try {
            sql.rollback();
        } catch (...) {
        }
        RethrowIfOpenFileMoved();
        throw soci::soci_error(std::string(error.what()) + " (script line " +
                               std::to_string(line_number) + ": " + statement + ")");
    } catch (...) {
        try {
            sql.rollback();
        } catch (...) {
        }
        throw;
    }
    try {
        if (OpenFileMoved())
            throw TDatabaseMovedWhileOpen(path);
        sql.commit();
    } catch (...) {
        try {
            sql.rollback();
        } catch (...) {
        }
        RethrowIfOpenFileMoved();
        throw;
    }
}
