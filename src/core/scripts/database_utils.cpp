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

#include "core/base/app_folder.h"
#include "core/base/progress.h"
#include "core/db/db_session.h"
#include "core/db/read_watch.h"
#include "core/scripts/script.h"
#include "core/scripts/script_database_commands.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/dates.h"
#include "core/platform/files.h"
#include "core/platform/resources.h"
#include "core/base/resource_files.h"
#include "core/platform/text_encoding.h"

namespace fs = std::filesystem;

namespace {

// The code a verification starts from: no readable file.
constexpr int DatabaseMissing = 4;

// A log line with this unit's code location in front.
std::wostream& LogAt(int line)
{
    return TXLog::Instance()->Stream() << L"vcl\\database_utils(" << line << L"):";
}

// The file system path of a wide path; throws for a path that has no UTF-8
// form (it would name another file).
fs::path FilePath(const std::wstring& path)
{
    std::string utf8;
    if (!PathToUtf8(path, utf8) || utf8.empty())
        throw std::invalid_argument("Invalid file name " + WStringToUtf8(path));
    return fs::path(utf8);
}

std::wstring WidePath(const fs::path& path)
{
    return FromUtf8(path.string().c_str());
}

std::wstring ErrorText(const std::error_code& error)
{
    return FromUtf8(error.message().c_str());
}

// Whether anything (a file, a folder, a dangling link) has that name.
bool NameTaken(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return status.type() != fs::file_type::not_found;
}

long long CountRuns(soci::session& session)
{
    long long count = -1;
    session << "SELECT COUNT(*) FROM RUN", soci::into(count);
    return count;
}

// Renames `from` to `to` unless something has that name already.
void RenameWithoutReplacing(const fs::path& from, const fs::path& to, std::error_code& error)
{
    error.clear();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = std::error_code(errno, std::generic_category());
        return;
    }
    // A file system that cannot refuse by itself.
    if (NameTaken(to))
        error = std::make_error_code(std::errc::file_exists);
    else
        fs::rename(from, to, error);
}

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
    const std::string followed = FollowLinks(narrow, error);
    file = FromUtf8(followed.c_str());
    // A link whose text has no wide form would be taken for another name.
    std::string back;
    if (!PathToUtf8(file, back) || back != followed) {
        file = path;
        return refuse(L"it is a link to a name that is not valid text");
    }
    switch (error) {
    case 0:
        return true;
    case ENOENT:
        return refuse(L"it is a link to a file that does not exist");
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

// How long a start waits for another copy of the program that is making or
// archiving a database in the same folder.
constexpr auto FolderWaitLimit = std::chrono::seconds(5);

// An exclusive lock on a folder, held while this program makes files there
// that take their names only once they are whole (a new or migrated
// database, an archive). A process that holds it knows that no other copy
// of the program is making such a file in the folder, so that what it finds
// under those names was left by a process that ended. The kernel lets the
// lock go when its process ends, however it ends.
class TFolderLock {
public:
    explicit TFolderLock(const fs::path& folder)
    {
        const std::string name = folder.empty() ? std::string(".") : folder.string();
        fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // No folder (the work in it fails by itself), or one that cannot
            // be opened to lock it: as without locks, below.
            may_clean = true;
            return;
        }
        const auto give_up = std::chrono::steady_clock::now() + FolderWaitLimit;
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                may_clean = true;
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                // A file system without such locks: no other copy can be
                // seen; the program's single-instance guard is all there is.
                may_clean = true;
                return;
            }
            if (std::chrono::steady_clock::now() >= give_up)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        LogAt(140) << L"Another copy of the program is working in the folder "
                   << WidePath(folder) << L"; its unfinished files are left alone\n";
    }
    ~TFolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Whether unfinished files of ours in the folder may be removed.
    bool MayClean() const { return may_clean; }

private:
    int fd = -1;
    bool may_clean = false;
};

// Removes the unfinished files among `names` that an ended process of this
// program left: regular files of this user. With `may_clean` false (another
// copy may be making them) nothing is removed. False (logged) when one of
// them stays.
bool RemoveUnfinished(const std::vector<fs::path>& names, bool may_clean)
{
    for (const fs::path& name : names) {
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0)
            continue;
        if (!may_clean || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            LogAt(160) << L"Cannot remove the unfinished file " << WidePath(name) << L": "
                       << (may_clean ? L"it is no regular file of this user"
                                     : L"another copy of the program may be using it")
                       << L"\n";
            return false;
        }
        LogAt(203) << L"Removing the unfinished file " << WidePath(name) << L"\n";
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
            LogAt(206) << L"Cannot remove the unfinished file " << WidePath(name) << L": "
                       << ErrorText(std::error_code(errno, std::generic_category())) << L"\n";
            return false;
        }
    }
    return true;
}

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

// Removes the copies and journals of archives (under their default names)
// that an ended process left in `folder`.
void RemoveArchiveLeftovers(const fs::path& folder, bool may_clean)
{
    static const std::regex partial(
        R"(sorbeldb-archive-\d{4}-\d{2}-\d{2}-\d{6}\.bin\.part(-journal)?)");
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end;
         !error && entry != end; entry.increment(error)) {
        if (std::regex_match(entry->path().filename().string(), partial))
            leftovers.push_back(entry->path());
    }
    for (const fs::path& leftover : leftovers)
        RemoveUnfinished({leftover}, may_clean);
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
        db->Open(path);
    } catch (const std::exception& e) {
        LogAt(106) << L"Cannot open the new database file " << path << L": "
                   << FromUtf8(e.what()) << L"\n";
        TXDatabase::Release();
        why = DatabaseFailureReason(e);
        return DatabaseInvalid;
    }
    return DatabaseReady;
}

// ----- archives ---------------------------------------------------------------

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

// Reopens the live database after a failed archiving; false (logged) when
// that fails too.
void ReopenDatabase(const std::wstring& database_path, TXProgressIndicator* progress)
{
    try {
        TXDatabase::Release();
        TXDatabase::Instance()->LoadConfiguration(progress, database_path, false, false);
        TXDatabase::Instance()->LoadDatabase(progress);
    } catch (const std::exception& error) {
        LogAt(322) << L"Cannot open the database file again " << database_path << L": "
                   << FromUtf8(error.what()) << L"\n";
    }
}

// The progress of one archive operation: its task for as long as the object
// lives (also when the operation fails), its steps, and the share of a
// step's work that is done. Every share is reported, so that the windows
// repaint as often as the callers report.
class TArchiveProgress {
public:
    TArchiveProgress(TXProgressIndicator* progress, const wchar_t* task) : progress_(progress), task_(task)
    {
        if (progress_ != nullptr)
            progress_->StartTask(task_);
    }
    ~TArchiveProgress()
    {
        if (progress_ != nullptr)
            progress_->EndTask(task_);
    }
    TArchiveProgress(const TArchiveProgress&) = delete;
    TArchiveProgress& operator=(const TArchiveProgress&) = delete;

    void Step(const wchar_t* text, int step, int count)
    {
        if (progress_ != nullptr)
            progress_->SetStep(text, step, count);
    }
    // `done` of `total`; a step reads 100 only once it is done.
    void Share(std::uint64_t done, std::uint64_t total)
    {
        if (progress_ == nullptr)
            return;
        const std::uint64_t percent = total == 0 ? 0 : done * 100 / total;
        progress_->SetPosition(static_cast<int>(std::min<std::uint64_t>(percent, 99)));
    }
    void StepDone()
    {
        if (progress_ != nullptr)
            progress_->SetPosition(100);
    }
    TXProgressIndicator* Indicator() const { return progress_; }

private:
    TXProgressIndicator* progress_;
    const wchar_t* task_;
};

// How many bytes of work on a file of `size` bytes go between two reports:
// a hundredth of it, at least 64 KiB and at most 1 MiB, so that even a
// slow disk reports several times a second.
std::uint64_t ReportInterval(std::uint64_t size)
{
    return std::clamp<std::uint64_t>(size / 100, 64 * 1024, 1024 * 1024);
}

// The size of the file; 0 when it cannot be told.
std::uint64_t SizeOf(const fs::path& file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

std::error_code LastError()
{
    return std::error_code(errno, std::generic_category());
}

// Copies the file `from` to `to` (made or emptied, with the permissions of
// `from`), a part at a time, and syncs it; `report(done, total)` after every
// part. Written parts are sent to the disk while the next ones are copied,
// so that the final sync does not wait for gigabytes at once.
void CopyFileInParts(const fs::path& from, const fs::path& to,
                     const std::function<void(std::uint64_t, std::uint64_t)>& report, std::error_code& error)
{
    error.clear();
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = LastError();
        return;
    }
    struct stat status {};
    if (::fstat(in, &status) != 0) {
        error = LastError();
        ::close(in);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::make_error_code(std::errc::not_supported);
        ::close(in);
        return;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, status.st_mode & 07777);
    if (out < 0) {
        error = LastError();
        ::close(in);
        return;
    }
    // The archive keeps the database's permission bits where the file
    // system keeps any; one that refuses them gives the file its own.
    if (::fchmod(out, status.st_mode & 07777) != 0 && !PermissionsRefused(errno))
        error = LastError();

    const std::uint64_t total = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t part = ReportInterval(total);
    constexpr std::uint64_t Window = 32ull * 1024 * 1024;
    std::vector<char> buffer;
    bool in_kernel = true;
    std::uint64_t copied = 0;
    std::uint64_t window_start = 0;
    std::uint64_t last_window_start = 0;
    std::uint64_t last_window_size = 0;
    while (!error) {
        ssize_t moved = -1;
        if (in_kernel) {
            moved = ::copy_file_range(in, nullptr, out, nullptr, part, 0);
            if (moved < 0 && copied == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                // File systems that cannot copy inside the kernel.
                in_kernel = false;
                continue;
            }
        } else {
            buffer.resize(part);
            moved = ::read(in, buffer.data(), buffer.size());
            if (moved > 0) {
                for (ssize_t written = 0; written < moved;) {
                    const ssize_t n = ::write(out, buffer.data() + written, moved - written);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        error = n < 0 ? LastError() : std::make_error_code(std::errc::io_error);
                        break;
                    }
                    written += n;
                }
            }
        }
        if (moved < 0) {
            if (errno == EINTR)
                continue;
            error = LastError();
            break;
        }
        if (moved == 0 || error)
            break;
        copied += static_cast<std::uint64_t>(moved);
        if (copied - window_start >= Window) {
            // This window goes to the disk; the one before must be there.
            if (::sync_file_range(out, static_cast<off_t>(window_start), static_cast<off_t>(copied - window_start),
                                  SYNC_FILE_RANGE_WRITE) != 0 ||
                (last_window_size > 0 &&
                 ::sync_file_range(out, static_cast<off_t>(last_window_start), static_cast<off_t>(last_window_size),
                                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                       SYNC_FILE_RANGE_WAIT_AFTER) != 0)) {
                if (errno != ENOSYS && errno != EINVAL && errno != ESPIPE)
                    error = LastError();
            }
            last_window_start = window_start;
            last_window_size = copied - window_start;
            window_start = copied;
        }
        report(copied, total);
    }
    if (!error && ::fsync(out) != 0)
        error = LastError();
    if (::close(out) != 0 && !error)
        error = LastError();
    ::close(in);
}

// Why a database of a newer version is refused, after the words naming it.
std::wstring NewerVersionReason(const std::string& version)
{
    return L"was written by a newer version of the program (database version " +
           FromUtf8(version.c_str()) + L", this program's version " +
           FromUtf8(GetExpectedDatabaseVersion().c_str()) + L")";
}

// Why the file `path` cannot be opened for reading.
std::wstring UnreadableReason(const std::wstring& path)
{
    std::string narrow;
    if (!PathToUtf8(path, narrow) || narrow.empty())
        return L"The file name is not valid";
    const int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::wstring();
    }
    return ErrorText(std::error_code(errno, std::generic_category()));
}

const wchar_t* const DamagedFileText = L"The file is damaged (cut short or overwritten)";

const wchar_t* const ArchiveStampDamagedText =
    L"The archive's stamp is damaged: the date on which the archive was made cannot be read";

// Why SQLite could not read a file, for a person.
std::wstring SqliteFailureReason(const std::exception& error)
{
    switch (SqliteResultCode(error) & 0xFF) {
    case SQLITE_NOTADB:
        return L"The file is not a database";
    case SQLITE_CORRUPT:
        return DamagedFileText;
    case SQLITE_CANTOPEN:
        return L"The file cannot be opened";
    default:
        return FromUtf8(error.what());
    }
}

// open_database's work; `why` is set on every result but DatabaseReady.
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
    std::optional<TFolderLock> lock;
    if (!file.empty())
        lock.emplace(file.parent_path());
    const bool may_clean = lock && lock->MayClean();
    if (guard && !guard(path)) {
        why = InUseReason;
        return DatabaseInvalid;
    }
    std::error_code kind_error;
    if (!file.empty() && fs::is_directory(fs::symlink_status(file, kind_error))) {
        why = FolderNotFileReason;
        return DatabaseInvalid;
    }
    if (may_clean) {
        RemoveUnfinished(CreationLeftovers(file), true);
        RemoveArchiveLeftovers(file.parent_path(), true);
    }

    int code = DatabaseMissing;
    std::string version;
    if (db->IsFileAccessible(path)) {
        try {
            LogAt(52) << L"Verifying existing database\n";
            code = db->Verify(path, &version);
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
    const int result = MigrateDatabase(progress, path, file, may_clean, guard, why);
    if (result == DatabaseNotMigrated)
        why = converted + why;
    return result;
}

}  // namespace

// ----- start-up -----------------------------------------------------------------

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

// ----- archives ---------------------------------------------------------------

bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress)
{
    TArchiveProgress report(progress, L"Creating archive");
    TXDatabase* db = TXDatabase::Instance();
    if (!db->session) {
        LogAt(205) << L"Cannot create an archive: no database is open\n";
        return false;
    }
    const std::wstring database_path = db->path;
    fs::path database_file;
    fs::path archive_file;
    long long runs = -1;
    try {
        if (archive_path.empty())
            archive_path = DefaultArchivePath(database_path);
        database_file = FilePath(database_path);
        archive_file = FilePath(archive_path);
        runs = CountRuns(db->GetSession());
    } catch (const std::exception& error) {
        LogAt(218) << L"Cannot create archive file " << archive_path << L": "
                   << FromUtf8(error.what()) << L"\n";
        return false;
    }
    if (NameTaken(archive_file)) {
        LogAt(223) << L"Archive file already exists: " << archive_path << L"\n";
        return false;
    }
    // No other copy of the program makes an archive in that folder
    // meanwhile; what an ended one left there goes.
    const TFolderLock lock(archive_file.parent_path());
    if (!lock.MayClean()) {
        LogAt(226) << L"Cannot create archive file " << archive_path
                   << L": another copy of the program is writing in its folder\n";
        return false;
    }
    RemoveArchiveLeftovers(archive_file.parent_path(), true);

    // Close the database, so that its file is whole on disk.
    try {
        TXDatabase::Release();
    } catch (...) {
        ReopenDatabase(database_path, progress);
        return false;
    }

    // The copy is made and stamped under a name of its own, and takes the
    // archive's name only once it is whole: a file under that name is always
    // a complete archive.
    const fs::path partial(archive_file.string() + ".part");
    const std::wstring partial_path = WidePath(partial);
    bool ok = true;
    bool archive_written = false;
    std::error_code error;
    fs::remove(fs::path(partial.string() + "-journal"), error);
    report.Step(L"Copying database to archive...", 1, 2);
    CopyFileInParts(database_file, partial,
                    [&](std::uint64_t done, std::uint64_t total) { report.Share(done, total); }, error);
    if (error) {
        LogAt(241) << L"Cannot copy database file " << database_path << L" to archive file "
                   << archive_path << L": " << FromUtf8(error.message().c_str()) << L"\n";
        ok = false;
    }

    // The copy must be a database of this version holding every run.
    if (ok) {
        try {
            const int verified = TXDatabase::Instance()->Verify(partial_path);
            long long archived_runs = -1;
            if (verified == 0) {
                std::unique_ptr<soci::session> archive(CreateReadOnlySession(partial_path));
                archived_runs = CountRuns(*archive);
            }
            if (verified != 0 || archived_runs != runs) {
                LogAt(262) << L"Archive file " << archive_path
                           << L" is not a complete copy of the database\n";
                ok = false;
            }
        } catch (const std::exception& e) {
            LogAt(267) << L"Archive file " << archive_path << L" cannot be checked: "
                       << FromUtf8(e.what()) << L"\n";
            ok = false;
        }
    }

    // Stamp the archive.
    if (ok) {
        try {
            std::unique_ptr<soci::session> archive(CreateSession(partial_path));
            soci::transaction transaction(*archive);
            *archive << "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT);";
            const long long date = NowAsUnixTime();
            *archive << "INSERT INTO SBENCH_ARCHIVE(date) VALUES(:date)", soci::use(date);
            transaction.commit();
        } catch (...) {
            LogAt(283) << L"Unhandled error updating archive file " << archive_path << L"\n";
            ok = false;
        }
    }

    // The archive under its name, on the disk with its folder entry, before
    // any run leaves the database: never over an existing file.
    if (ok) {
        error.clear();
        if (!SyncFile(partial.string()))
            error = std::error_code(errno, std::generic_category());
        if (!error)
            RenameWithoutReplacing(partial, archive_file, error);
        if (!error) {
            archive_written = true;
            if (!SyncFolder(archive_file.parent_path().string()))
                error = std::error_code(errno, std::generic_category());
        }
        if (error) {
            LogAt(290) << L"Cannot write archive file " << archive_path << L": "
                       << FromUtf8(error.message().c_str()) << L"\n";
            ok = false;
        }
    }

    // Empty the database: all four tables or none. Emptying a table and
    // compacting the file each run as one long step in SQLite: how far they
    // are is told by how much of the file they have read.
    if (ok) {
        report.StepDone();
        report.Step(L"Removing runs from database...", 2, 2);
        const std::uint64_t size = SizeOf(database_file);
        TFileReadWatch watch(ReportInterval(size), [&](std::uint64_t read) { report.Share(read, size); });
        std::unique_ptr<soci::session> live;
        try {
            live.reset(CreateWatchedSession(database_path, false));
            soci::transaction transaction(*live);
            *live << "DELETE FROM TARGET_DATA;";
            *live << "DELETE FROM TARGET;";
            *live << "DELETE FROM SAMPLE;";
            *live << "DELETE FROM RUN;";
            transaction.commit();
        } catch (...) {
            LogAt(300) << L"Unhandled error updating databse file " << database_path << L"\n";
            ok = false;
        }
        // The runs are in the archive now; a file that cannot be compacted
        // only keeps its free pages.
        if (ok) {
            try {
                *live << "VACUUM;";
            } catch (const std::exception& e) {
                LogAt(309) << L"Cannot compact database file " << database_path << L": "
                           << FromUtf8(e.what()) << L"\n";
            }
        }
        if (ok)
            report.StepDone();
    }

    if (!ok) {
        std::error_code ignored;
        if (archive_written)
            fs::remove(archive_file, ignored);
        // What the copy made goes; anything else of that name stays.
        if (fs::is_regular_file(fs::symlink_status(partial, ignored)))
            fs::remove(partial, ignored);
        fs::remove(fs::path(partial.string() + "-journal"), ignored);
        ReopenDatabase(database_path, progress);
        return false;
    }

    TXDatabase::Release();
    TXDatabase::Instance()->LoadConfiguration(progress, database_path, false, false);
    TXDatabase::Instance()->LoadDatabase(progress);
    return true;
}

bool OpenArchive(const std::wstring& file_name, std::wstring& error_text,
                 TXProgressIndicator* progress)
{
    TArchiveProgress report(progress, L"Opening archive");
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
    const wchar_t* const InvalidFile = L"Error: Invalid database file";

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

    std::string version;
    int verified = 2;
    try {
        verified = db->Verify(file_name, &version);
    } catch (const std::exception& error) {
        return refuse(InvalidFile, SqliteFailureReason(error));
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
        std::string check;
        {
            const std::uint64_t size = SizeOf(FilePath(file_name));
            TFileReadWatch watch(ReportInterval(size), [&](std::uint64_t read) { report.Share(read, size); });
            *archive << "PRAGMA quick_check(1)", soci::into(check);
        }
        if (check != "ok") {
            LogAt(842) << L"Integrity check of " << file_name << L": " << FromUtf8(check.c_str())
                       << L"\n";
            return refuse(InvalidFile, DamagedFileText);
        }
    } catch (const std::exception& error) {
        return refuse(InvalidFile, SqliteFailureReason(error));
    }
    try {
        if (!SessionHasTable(*archive, "SBENCH_ARCHIVE"))
            return refuse(L"Error: Invalid archive signature", L"It is a database, not an archive");
    } catch (const std::exception& error) {
        return refuse(L"Error: Invalid archive signature", SqliteFailureReason(error));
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
            return refuse(L"Error: Invalid archive signature", SqliteFailureReason(error));
        LogAt(922) << L"Archive stamp of " << file_name << L": " << FromUtf8(error.what()) << L"\n";
        return refuse(L"Error: Invalid archive signature", ArchiveStampDamagedText);
    }
    archive.reset();
    report.StepDone();
    report.Step(L"Loading archive...", 2, 2);
    try {
        TXDatabase::Release();
        TXDatabase::Instance()->LoadConfiguration(progress, file_name, false, true);
        TXDatabase::Instance()->LoadDatabase(progress);
    } catch (const std::exception& error) {
        return refuse(L"Error: UNHANDLED ERROR. Please restart the application!",
                      SqliteFailureReason(error));
    } catch (...) {
        return refuse(L"Error: UNHANDLED ERROR. Please restart the application!", std::wstring());
    }
    return true;
}
