#include "core/scripts/database_utils.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <soci/soci.h>
#include <sqlite3.h>

#include "core/archives/archive_progress.h"
#include "core/archives/archive_removal.h"
#include "core/archives/archives.h"
#include "core/base/app_folder.h"
#include "core/base/progress.h"
#include "core/base/relayed_progress.h"
#include "core/db/db_session.h"
#include "core/db/database_files.h"
#include "core/scripts/script.h"
#include "core/scripts/script_database_commands.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/dates.h"
#include "core/platform/files.h"
#include "core/platform/message_pump.h"
#include "core/platform/resources.h"
#include "core/platform/termination.h"
#include "core/base/resource_files.h"
#include "core/platform/text_encoding.h"

namespace fs = std::filesystem;
using namespace database_files;

namespace {

// The code a verification starts from: no readable file.
constexpr int DatabaseMissing = 4;

// ----- start-up -------------------------------------------------------------

// Whether the database object is open on `path` with the standard data of
// the current schema version.
bool IsReadyWithStandardData(const std::wstring& path)
{
    TXDatabase* db = TXDatabase::Instance();
    if (!db->session || db->path != path || db->std_kits.empty() ||
        db->std_instrument_models.empty() || db->std_targets.empty() ||
        db->std_instruments.empty() || db->in_transaction)
        return false;
    try {
        std::string version;
        soci::indicator indicator = soci::i_null;
        db->GetSession() << "SELECT version FROM SBENCH_VERSION", soci::into(version, indicator);
        return db->GetSession().got_data() && indicator == soci::i_ok &&
               version == GetExpectedDatabaseVersion();
    } catch (const std::exception&) {
        return false;
    }
}

// The number of report templates the built-in report script adds: its lines
// that begin with the command "add_report:"; -1 without the script.
long long DefaultReportCount()
{
    std::string script;
    if (!GetResourceBytes(L"add_reports", script))
        return -1;
    long long count = 0;
    for (std::size_t line = 0; line < script.size();) {
        if (script.compare(line, 11, "add_report:") == 0)
            ++count;
        const std::size_t end = script.find('\n', line);
        line = end == std::string::npos ? script.size() : end + 1;
    }
    return count;
}

// A new database at `path` from the built-in scripts, through the script
// command open_database (arguments built here, so that the path arrives
// whole) and the report script. True when the database is open with its
// standard data and every default report template afterwards.
bool CreateDatabase(const std::wstring& path)
{
    {
        // Files that "@name" arguments of the script became are deleted when
        // this scope ends, as at the end of a script run.
        TemporaryFilesWatchdog watchdog;
        TCmdArgs args(ScriptSeparators, ScriptKeyValueChar);
        args.arguments[L"script"] = L"@create_db";
        args.arguments[L"path"] = path;
        open_database_cmd(args, nullptr);
    }
    if (!IsReadyWithStandardData(path))
        return false;
    RunScriptFile(L"@add_reports", nullptr);
    if (!IsReadyWithStandardData(path))
        return false;
    try {
        long long reports = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM REPORT", soci::into(reports);
        if (reports == DefaultReportCount())
            return true;
        LogAt(125) << L"The new database " << path << L" holds " << reports << L" of "
                   << DefaultReportCount() << L" default report templates\n";
    } catch (const std::exception& e) {
        LogAt(129) << L"Cannot count the report templates of " << path << L": "
                   << FromUtf8(e.what()) << L"\n";
    }
    return false;
}

// Closes the database object and removes the file of a failed creation at
// `path`, with its journal.
void DiscardNewDatabase(const fs::path& path)
{
    TXDatabase::Release();
    std::error_code error;
    fs::remove(path, error);
    if (error)
        LogAt(176) << L"Cannot remove the new database file " << WidePath(path) << L": "
                   << FromUtf8(error.message().c_str()) << L"\n";
    // A journal left beside it would be taken for the restored file's.
    const fs::path journal(path.string() + "-journal");
    if (fs::is_regular_file(journal, error))
        fs::remove(journal, error);
}

// ----- why a database file cannot be used ----------------------------------------

// Reasons for a person, on the line under the start-up's fatal message.
const wchar_t* const FolderNotFileReason = L"a folder, not a file";
const wchar_t* const NotOurDatabaseReason = L"not a database of this program";
const wchar_t* const DamagedReason = L"damaged (cut short or overwritten)";
const wchar_t* const UncheckedReason = L"longer than its pages, which could not be checked (the log says why)";
const wchar_t* const InUseReason = L"in use by another program that does not answer";
const wchar_t* const NoSpaceReason = L"no space left on the disk";

// Room a new database needs on its disk (the file, its journal and the
// copy under its making name), with a margin: a disk with less free space
// is full for it.
constexpr unsigned long long NewDatabaseRoom = 1024ull * 1024;

std::wstring NewerVersionText(const std::string& version)
{
    return L"written by a newer version of the program (database version " +
           FromUtf8(version.c_str()) + L", this program's version " +
           FromUtf8(GetExpectedDatabaseVersion().c_str()) + L")";
}

}  // namespace

bool ResolveDatabaseFile(const std::wstring& path, std::wstring& file, std::wstring* reason)
{
    const auto refuse = [&](const std::wstring& why) {
        if (reason != nullptr)
            *reason = why;
        return false;
    };
    file = path;
    if (reason != nullptr)
        reason->clear();
    std::string narrow;
    if (!PathToUtf8(path, narrow) || narrow.empty())
        return true;  // no file name: refused where it is used
    int error = 0;
    std::string stop;
    const std::string followed = FollowLinks(narrow, error, &stop);
    file = FromUtf8(followed.c_str());
    // A link whose text has no wide form would be taken for another name.
    std::string back;
    if (!PathToUtf8(file, back) || back != followed) {
        file = path;
        return refuse(L"it is a link to a name that is not valid text");
    }
    switch (error) {
    case 0: {
        // A path of no link whose way the kernel refuses in a folder before
        // the file's own ("locked/../lab.bin"): that folder is named, not
        // the text's folder of the file.
        const std::string unsearchable = followed == narrow ? UnsearchableFolderOnPath(narrow) : std::string();
        if (!unsearchable.empty())
            return refuse(L"its path runs through the folder " + FromUtf8(unsearchable.c_str()) +
                          L", which the program may not search (permission denied)");
        return true;
    }
    case ENOENT:
        // A name before the last one is a folder on the way.
        if (!stop.empty() && stop != followed)
            return refuse(L"it is a link through the folder " + FromUtf8(stop.c_str()) + L", which does not exist");
        return refuse(L"it is a link to a file that does not exist");
    case EACCES:
        if (!stop.empty())
            return refuse(L"it is a link through the folder " + FromUtf8(stop.c_str()) +
                          L", which the program may not search (permission denied)");
        return refuse(L"it is a link that leads to no file (permission denied)");
    case ENOTDIR:
        return refuse(L"it is a link that leads to no file (a name on its way is a file, not a folder)");
    case ELOOP:
        return refuse(L"its links lead round in a circle, or there are too many of them");
    case LinksDisagree:
        return refuse(L"its links do not lead to the file that the path opens");
    default:
        return refuse(L"it is a link that leads to no file (" + FileErrorText(error) + L")");
    }
}

std::wstring DatabaseFailureReason(const std::exception& error)
{
    if (const auto* gone = dynamic_cast<const TDatabaseGone*>(&error))
        return gone->Reason();
    if (IsDatabaseInUseError(error))
        return InUseReason;
    switch (SqliteResultCode(error) & 0xFF) {
    case SQLITE_NOTADB:
        return NotOurDatabaseReason;
    case SQLITE_CORRUPT:
        return DamagedReason;
    case SQLITE_FULL:
        return NoSpaceReason;
    case SQLITE_READONLY:
        return L"the program cannot write the file";
    case SQLITE_CANTOPEN:
        return L"the file cannot be opened";
    default:
        return FromUtf8(error.what());
    }
}

namespace {

// Why this user cannot write the database file `file` (when `exists`) or
// make files in its folder (the journal, a new or migrated file); empty when
// both can be done. The kernel answers as it will for the writes: root is
// refused only by a read-only file system or an immutable file.
std::wstring WriteAccessReason(const fs::path& file, bool exists)
{
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno == ENOENT)
            return L"its folder " + WidePath(folder) + L" does not exist";
        return L"the program cannot write in its folder " + WidePath(folder) + L" (" +
               FileErrorText(errno) + L")";
    }
    if (exists && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
        return L"the program cannot write the file (" + FileErrorText(errno) + L")";
    return std::wstring();
}

// Why a new database could not be made in `folder`: a disk without room
// for one, else what the log holds.
std::wstring CreationFailureReason(const fs::path& folder)
{
    struct statvfs disk {};
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    if (::statvfs(where.c_str(), &disk) == 0) {
        // Root may use the blocks kept back from other users.
        const unsigned long long blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
        if (blocks * disk.f_frsize < NewDatabaseRoom)
            return NoSpaceReason;
    }
    return L"a new database could not be made (the log says why)";
}

// ----- unfinished files ---------------------------------------------------------

// The new database of a first start is made under this name beside the
// database file, and takes the database file's name only once it is whole.
fs::path CreationFile(const fs::path& file)
{
    return fs::path(file.string() + "-creating");
}

// What an interrupted first start left beside `file`: the half-made new
// database and its journal.
std::vector<fs::path> CreationLeftovers(const fs::path& file)
{
    const fs::path building = CreationFile(file);
    return {building, fs::path(building.string() + "-journal"),
            fs::path(building.string() + "-wal")};
}

// The new database of a migration is made under this name beside the
// database file, and takes the database file's name only once it is whole.
fs::path MigrationFile(const fs::path& file)
{
    return fs::path(file.string() + "-migrating");
}

// Where the file system cannot link files, the old file is copied to its
// set-aside name through this one.
fs::path SetAsideCopyFile(const fs::path& file)
{
    return fs::path(file.string() + "-migrating-old");
}

// Removes what an interrupted migration left beside `file`: a half-made new
// database with its journal, a half-made copy of the old file. False (logged)
// when one of them stays.
bool RemoveMigrationLeftovers(const fs::path& file, bool may_clean)
{
    const fs::path building = MigrationFile(file);
    return RemoveUnfinished({building, fs::path(building.string() + "-journal"),
                             fs::path(building.string() + "-wal"), SetAsideCopyFile(file)},
                            may_clean);
}

// The name the old file is set aside under: "<path>-removed-<n>" for the
// first n that is free, or that names the old file itself already (a link
// that an interrupted migration made). `linked` tells the second case.
fs::path SetAsideName(const fs::path& file, bool& linked)
{
    for (int n = 1;; ++n) {
        const fs::path removed(file.string() + "-removed-" + std::to_string(n));
        if (!NameTaken(removed)) {
            linked = false;
            return removed;
        }
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(removed, error)) &&
            fs::equivalent(removed, file, error) && !error) {
            linked = true;
            return removed;
        }
    }
}

// Gives the old file its set-aside name while it keeps its own: a second
// link to it, or, where the file system has no links, a synced copy made
// under a name of its own and then renamed. Nothing is left under `removed`
// on failure.
bool KeepOldFileAs(const fs::path& file, const fs::path& removed, std::error_code& error)
{
    const std::string folder = file.parent_path().string();
    fs::create_hard_link(file, removed, error);
    if (!error) {
        if (SyncFolder(folder))
            return true;
        error = std::error_code(errno, std::generic_category());
        std::error_code ignored;
        fs::remove(removed, ignored);
        return false;
    }
    if (error == std::errc::file_exists)
        return false;
    const fs::path copy = SetAsideCopyFile(file);
    error.clear();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
    if (!error && !SyncFile(copy.string()))
        error = std::error_code(errno, std::generic_category());
    if (!error && NameTaken(removed))
        error = std::make_error_code(std::errc::file_exists);
    if (!error)
        fs::rename(copy, removed, error);
    if (!error && !SyncFolder(folder))
        error = std::error_code(errno, std::generic_category());
    if (error) {
        std::error_code ignored;
        fs::remove(copy, ignored);
        return false;
    }
    return true;
}

// A migration that failed before the new file took the database's name: the
// new file (and a set-aside name made for the old file, which is still in
// place) goes; the old file stays where it is.
void UndoMigration(const fs::path& file, const fs::path& removed)
{
    DiscardNewDatabase(MigrationFile(file));
    if (!removed.empty()) {
        std::error_code error;
        fs::remove(removed, error);
        if (error)
            LogAt(268) << L"Cannot remove " << WidePath(removed) << L": " << ErrorText(error)
                       << L"\n";
    }
}

// Why the start opens nothing once a termination signal came.
const wchar_t* const EndingReason = L"the program is asked to end";

// Replaces the database file `file` of another schema version by a new
// database holding its data, without a moment in which the name holds
// anything but the whole old file or the whole new one: the new file is made
// under a name of its own and checked by loading it as the start-up does;
// the old file takes its set-aside name as a second name; then the new file
// is renamed over the old name.
int MigrateDatabase(TXProgressIndicator* progress, const std::wstring& path, const fs::path& file,
                    bool may_clean, const TDatabaseFileGuard& guard, std::wstring& why)
{
    const fs::path building = MigrationFile(file);
    if (!RemoveMigrationLeftovers(file, may_clean)) {
        LogAt(281) << L"Error migrating to new database version\n";
        why = L"an unfinished file of an earlier start cannot be removed (the log says why)";
        return DatabaseNotMigrated;
    }
    if (!CreateDatabase(WidePath(building))) {
        LogAt(285) << L"Cannot create the database file " << WidePath(building) << L"\n";
        DiscardNewDatabase(building);
        why = CreationFailureReason(file.parent_path());
        return DatabaseNotMigrated;
    }
    try {
        TXDatabase::Instance()->ImportOldDatabase(progress, path);
        // Copied is not enough: the start-up must be able to load it.
        try {
            TXDatabase::Instance()->LoadDatabase(progress);
        } catch (const std::exception& error) {
            LogAt(295) << L"The migrated database cannot be loaded: " << FromUtf8(error.what())
                       << L"\n";
            throw;
        }
    } catch (const std::exception& error) {
        LogAt(300) << L"Error migrating to new database version\n";
        why = L"its data could not be copied (" + DatabaseFailureReason(error) + L")";
        UndoMigration(file, fs::path());
        return DatabaseNotMigrated;
    } catch (...) {
        LogAt(300) << L"Error migrating to new database version\n";
        why = L"its data could not be copied (the log says why)";
        UndoMigration(file, fs::path());
        return DatabaseNotMigrated;
    }
    TXDatabase::Release();
    // Copied, but not yet in place: the program's end leaves the old file
    // as it is.
    if (TerminationRequested()) {
        LogAt(300) << L"The migration ends unfinished: " << EndingReason << L"\n";
        why = EndingReason;
        UndoMigration(file, fs::path());
        return DatabaseNotMigrated;
    }
    if (!SyncFile(building.string())) {
        const int sync_error = errno;
        LogAt(306) << L"Cannot write the new database file " << WidePath(building) << L": "
                   << ErrorText(std::error_code(sync_error, std::generic_category())) << L"\n";
        why = L"the new file could not be written (" + FileErrorText(sync_error) + L")";
        UndoMigration(file, fs::path());
        return DatabaseNotMigrated;
    }

    bool linked = false;
    const fs::path removed = SetAsideName(file, linked);
    std::error_code error;
    if (!linked && !KeepOldFileAs(file, removed, error)) {
        LogAt(316) << L"Cannot rename the old database file!\nApplication will terminate.\nTry to "
                      L"remove the file manually. \nDatabase file is "
                   << path;
        why = L"the old file could not be set aside (" + FileErrorText(error.value()) + L")";
        UndoMigration(file, fs::path());
        return DatabaseNotMigrated;
    }
    fs::rename(building, file, error);
    if (error) {
        LogAt(324) << L"Cannot put the new database file in place of " << path << L": "
                   << ErrorText(error) << L"\n";
        why = L"the new file could not take its name (" + FileErrorText(error.value()) + L")";
        UndoMigration(file, removed);
        return DatabaseNotMigrated;
    }
    if (!SyncFolder(file.parent_path().string()))
        LogAt(330) << L"Cannot flush the folder of the database file " << path << L": "
                   << ErrorText(std::error_code(errno, std::generic_category())) << L"\n";
    if (guard && !guard(path)) {
        why = InUseReason;
        return DatabaseInvalid;
    }
    TXDatabase::Instance()->LoadConfiguration(progress, path, false, false);
    return DatabaseReady;
}

// Makes the database file `file` of a first start without a moment in which
// its name holds a half-made database: the new database, with its standard
// data and default report templates, is made under a name of its own, put on
// the disk, and renamed to `file`, which nothing may hold already. A
// half-made file of an earlier start that ended is removed first. The
// database object is then open on `path` with what the creation loaded.
int CreateDatabaseInPlace(const std::wstring& path, const fs::path& file, bool may_clean,
                          const TDatabaseFileGuard& guard, std::wstring& why)
{
    const auto refuse = [&](const fs::path& discard, const std::wstring& reason) {
        LogAt(81) << L"Cannot create the database file " << path << L"\n";
        if (!discard.empty())
            DiscardNewDatabase(discard);
        else
            TXDatabase::Release();
        why = reason;
        return DatabaseInvalid;
    };
    if (file.empty())
        return refuse(fs::path(), L"the name is not valid");
    // A file that cannot be read is no one's to replace.
    if (NameTaken(file)) {
        LogAt(85) << L"A file that cannot be read has the name " << path << L"\n";
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const int read_error = fd < 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        return refuse(fs::path(), L"the file cannot be read (" +
                                      (read_error != 0 ? FileErrorText(read_error)
                                                       : std::wstring(L"not a regular file")) +
                                      L")");
    }
    // Nothing is made where the database could not be saved to.
    const std::wstring read_only = WriteAccessReason(file, false);
    if (!read_only.empty()) {
        LogAt(88) << L"Cannot create the database file " << path << L": " << read_only << L"\n";
        TXDatabase::Release();
        why = read_only;
        return DatabaseReadOnly;
    }
    const fs::path building = CreationFile(file);
    if (!RemoveUnfinished(CreationLeftovers(file), may_clean))
        return refuse(fs::path(), L"an unfinished file of an earlier start cannot be removed (the log says why)");
    if (!CreateDatabase(WidePath(building))) {
        const int result = refuse(building, std::wstring());
        why = CreationFailureReason(file.parent_path());
        return result;
    }

    // The file is closed for its rename; the data loaded from it stay, as
    // they are the file's.
    TXDatabase* db = TXDatabase::Instance();
    db->session.reset();
    std::error_code error;
    if (!SyncFile(building.string()))
        error = std::error_code(errno, std::generic_category());
    if (!error)
        RenameWithoutReplacing(building, file, error);
    if (error) {
        LogAt(95) << L"Cannot put the new database file in place of " << path << L": "
                  << ErrorText(error) << L"\n";
        return refuse(building, L"the new file could not take its name (" + FileErrorText(error.value()) + L")");
    }
    if (!SyncFolder(file.parent_path().string()))
        LogAt(100) << L"Cannot flush the folder of the database file " << path << L": "
                   << ErrorText(std::error_code(errno, std::generic_category())) << L"\n";
    if (guard && !guard(path)) {
        TXDatabase::Release();
        why = InUseReason;
        return DatabaseInvalid;
    }
    // Open again under its own name, so that its journal has that name too.
    try {
        db->OpenExisting(path);
    } catch (const std::exception& e) {
        LogAt(106) << L"Cannot open the new database file " << path << L": "
                   << FromUtf8(e.what()) << L"\n";
        TXDatabase::Release();
        why = DatabaseFailureReason(e);
        return DatabaseInvalid;
    }
    return DatabaseReady;
}

// Whether the existing database file `path` (`file`) may be written: proven
// before the start writes anything to it, by anything (the migration's
// attach, the journal's return from the write-ahead log, the indexes the
// start adds, the settling of cut-off archives, the compaction of an
// emptied database, the user's work): a file longer than the pages its
// header counts is checked (GiveBackRoomPastLastPage), through a connection
// of its own that has written nothing, and the room that nothing leads to
// is given back. A file whose rows lead past the count, or whose pages
// could not be checked, is refused (`why`) and left as it is: SQLite's next
// write would take the page after the count. Only SQLite's own recovery
// comes before, as it does before any read: a journal of a write that was
// cut off has been rolled back by the verification, which gives the file
// back as it was before that write. Off the windows' thread, while they
// paint.
bool ProvenBeforeWriting(const std::wstring& path, const fs::path& file, TRelayedProgress& relay, std::wstring& why)
{
    if (file.empty()) {
        why = L"the name is not valid";
        return false;
    }
    TRoomPastLastPage room = TRoomPastLastPage::Kept;
    try {
        // The existing file: one that is gone meanwhile is not made again.
        const std::unique_ptr<soci::session> session(OpenExistingSession(path));
        RunPumping([&] { room = GiveBackRoomPastLastPage(*session, file, relay.Indicator()); },
                   [&relay] { relay.Deliver(); });
    } catch (const std::exception& error) {
        LogAt(59) << L"Cannot check the database file " << path << L": " << FromUtf8(error.what()) << L"\n";
        why = DatabaseFailureReason(error);
        return false;
    }
    switch (room) {
    case TRoomPastLastPage::Damaged:
        why = DamagedReason;
        return false;
    case TRoomPastLastPage::Unchecked:
        why = UncheckedReason;
        return false;
    default:
        return true;
    }
}

// open_database's work; `why` is set on every result but DatabaseReady.
// Once the program is asked to end (TerminationRequested) it makes,
// converts, cleans and loads nothing more, and gives DatabaseInvalid with
// `why` saying so: what is left is settled by the next start.
int OpenOrProvideDatabase(TXProgressIndicator* progress, const std::wstring& path,
                          const TDatabaseFileGuard& guard, std::wstring& why)
{
    TXDatabase* db = TXDatabase::Instance();
    fs::path file;
    try {
        file = FilePath(path);
    } catch (const std::exception&) {
    }
    // One copy of the program at a time makes files in the folder; what an
    // ended one left there goes first.
    // The waits on the folder's lock and on the disk run off the windows'
    // thread, while they paint; the bar's reports reach them through the
    // relay.
    TRelayedProgress relay(progress);
    const auto forward = [&relay] { relay.Deliver(); };
    std::optional<TFolderLock> lock;
    if (!file.empty())
        RunPumping([&] { lock.emplace(file.parent_path()); }, forward);
    const bool may_clean = lock && lock->MayClean();
    const auto ending = [&] {
        if (!TerminationRequested())
            return false;
        LogAt(121) << L"The database file " << path << L" is not opened: " << EndingReason << L"\n";
        TXDatabase::Release();
        why = EndingReason;
        return true;
    };
    // The wait for another copy's folder lock ends on a signal: nothing
    // is made while that copy may still be making files there.
    if (ending())
        return DatabaseInvalid;
    if (guard && !guard(path)) {
        why = InUseReason;
        return DatabaseInvalid;
    }
    std::error_code kind_error;
    if (!file.empty() && fs::is_directory(fs::symlink_status(file, kind_error))) {
        why = FolderNotFileReason;
        return DatabaseInvalid;
    }
    if (may_clean)
        RunPumping(
            [&] {
                RemoveUnfinished(CreationLeftovers(file), true);
                // A journal that an ended connection left with its header
                // zeroed is never rolled back and would stay until the next
                // write.
                RemoveDeadJournal(file);
                // An unfinished archive may be as large as the database:
                // its removal shows, its bar moving as it goes.
                archive::TSettlingProgress settling(relay.Indicator());
                RemoveArchiveLeftovers(file.parent_path(), true, &settling, file);
            },
            forward);

    if (ending())
        return DatabaseInvalid;
    int code = DatabaseMissing;
    std::string version;
    if (db->IsFileAccessible(path)) {
        try {
            LogAt(52) << L"Verifying existing database\n";
            // Its reads wait for another program's lock off the windows'
            // thread.
            code = RunPumpingFor([&] { return db->Verify(path, &version); }, forward);
            if (code == DatabaseInvalid)
                why = NotOurDatabaseReason;
        } catch (const std::exception& error) {
            LogAt(57) << L"Error verifying databases\n";
            code = DatabaseInvalid;
            why = DatabaseFailureReason(error);
        } catch (...) {
            LogAt(57) << L"Error verifying databases\n";
            code = DatabaseInvalid;
            why = NotOurDatabaseReason;
        }
    }
    if (ending())
        return DatabaseInvalid;

    switch (code) {
    case VerifyNewerVersion:
        // Its data cannot be copied down without losing what the newer
        // version stored: the file is left as it is.
        LogAt(62) << L"The database file " << path << L" " << NewerVersionReason(version) << L"\n";
        why = NewerVersionText(version);
        return DatabaseTooNew;
    case DatabaseReady: {
        LogAt(66) << L"Database verified: ok\n";
        // Every save would fail on a file that cannot be written.
        why = file.empty() ? std::wstring() : WriteAccessReason(file, true);
        if (!why.empty())
            return DatabaseReadOnly;
        if (!ProvenBeforeWriting(path, file, relay, why) || ending())
            return DatabaseInvalid;
        try {
            db->LoadConfiguration(progress, path, false, false);
        } catch (const std::exception& error) {
            LogAt(70) << L"Cannot load the database " << path << L": " << FromUtf8(error.what()) << L"\n";
            TXDatabase::Release();
            why = DatabaseFailureReason(error);
            return DatabaseInvalid;
        }
        // SQLite opens a file it cannot write for reading only.
        if (IsReadOnlySession(db->GetSession())) {
            TXDatabase::Release();
            why = L"the program cannot write the file";
            return DatabaseReadOnly;
        }
        return DatabaseReady;
    }
    case DatabaseMissing:
        return CreateDatabaseInPlace(path, file, may_clean, guard, why);
    case 1:
        break;
    case DatabaseAlreadyOpen:
        why = L"it is the database that is open now";
        return code;
    default:
        return code;
    }

    // Another schema version: a new file with its data, in its place.
    const std::wstring converted = L"of version " + FromUtf8(version.c_str()) + L", which could not be converted: ";
    if (file.empty()) {
        LogAt(102) << L"Cannot rename the old database file!\nApplication will terminate.\nTry to "
                      L"remove the file manually. \nDatabase file is "
                   << path;
        why = converted + L"the name is not valid";
        return DatabaseNotMigrated;
    }
    // The old file stays as it is; the new one is made in its folder.
    why = WriteAccessReason(file, false);
    if (!why.empty())
        return DatabaseReadOnly;
    // Its data are read for the copy through the old file itself.
    if (!ProvenBeforeWriting(path, file, relay, why) || ending())
        return DatabaseInvalid;
    const int result = MigrateDatabase(progress, path, file, may_clean, guard, why);
    if (result == DatabaseNotMigrated)
        why = converted + why;
    return result;
}

}  // namespace

// ----- start-up -----------------------------------------------------------------

bool ProveDatabaseFile(TXProgressIndicator* progress, const std::wstring& path, std::wstring& why)
{
    why.clear();
    fs::path file;
    try {
        file = FilePath(path);
    } catch (const std::exception&) {
    }
    TRelayedProgress relay(progress);
    return ProvenBeforeWriting(path, file, relay, why);
}


int open_database(TXProgressIndicator* progress)
{
    return open_database(progress, TXConfiguration::Instance()->GetDatabasePath());
}

int open_database(TXProgressIndicator* progress, const std::wstring& path)
{
    return open_database(progress, path, TDatabaseFileGuard());
}

int open_database(TXProgressIndicator* progress, const std::wstring& path, const TDatabaseFileGuard& guard)
{
    return open_database(progress, path, guard, nullptr);
}

int open_database(TXProgressIndicator* progress, const std::wstring& path, const TDatabaseFileGuard& guard,
                  std::wstring* reason)
{
    std::wstring why;
    // A link is judged by the file it leads to: everything below works on
    // that file and in its folder.
    std::wstring file;
    int result = DatabaseInvalid;
    if (!ResolveDatabaseFile(path, file, &why)) {
        LogAt(81) << L"Cannot create the database file " << path << L"\n";
    } else {
        if (file != path)
            LogAt(116) << L"The database file " << path << L" is a link to " << file << L"\n";
        result = OpenOrProvideDatabase(progress, file, guard, why);
        // A copy that an archive cut off between its name and its emptying
        // left, wherever it lies, is settled as the next archive would.
        // Off the windows' thread, while they paint; the bar's reports reach
        // them through the relay. A database whose compaction after an
        // archive could not run is compacted now. (The room that a
        // shortening cut off left past the last page was given back before
        // anything was written to the file.)
        if (result == DatabaseReady && !TerminationRequested()) {
            TRelayedProgress relay(progress);
            RunPumping([&] { SettleCutOffArchives(relay.Indicator()); }, [&] { relay.Deliver(); });
            CompactEmptiedDatabase();
        }
    }
    if (result != DatabaseReady) {
        if (why.empty())
            why = L"the log says why";
        LogAt(120) << L"The database file " << path
                   << (file != path ? L" (a link to " + file + L")" : std::wstring()) << L" cannot be used: "
                   << why << L"\n";
    }
    if (reason != nullptr)
        *reason = result == DatabaseReady ? std::wstring() : why;
    return result;
}

// ----- a database location for the next start ---------------------------------

std::wstring DatabaseLocationProblem(const std::wstring& path, std::wstring& missing_folder)
{
    missing_folder.clear();
    std::string narrow;
    if (!PathToUtf8(path, narrow) || narrow.empty())
        return L"no database file is set";
    if (narrow.back() == '/')
        return FolderNotFileReason;
    std::wstring resolved;
    std::wstring why;
    if (!ResolveDatabaseFile(path, resolved, &why))
        return why;
    fs::path file = FilePath(resolved);
    std::error_code error;
    // A relative path is taken from the working folder, as the start takes it.
    if (file.is_relative())
        file = fs::absolute(file, error);
    if (error)
        return ErrorText(error);
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return FolderNotFileReason;
    const fs::path folder = file.parent_path();
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            missing_folder = WidePath(folder);
            return L"its folder " + missing_folder + L" does not exist";
        }
        return L"its folder " + WidePath(folder) + L" cannot be used (" + FolderErrorText(errno) + L")";
    }
    if (!S_ISDIR(info.st_mode))
        return L"its folder " + WidePath(folder) + L" is not a folder";
    return WriteAccessReason(file, ::stat(file.c_str(), &info) == 0);
}
