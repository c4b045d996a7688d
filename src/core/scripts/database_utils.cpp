#include "core/scripts/database_utils.h"

#include <time.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <soci/soci.h>

#include "core/db/db_session.h"
#include "core/scripts/script.h"
#include "core/scripts/script_database_commands.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "vcl/dates.h"
#include "vcl/resources.h"
#include "vcl/text_encoding.h"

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

// A new database at `path` from the built-in scripts, through the script
// command open_database (arguments built here, so that the path arrives
// whole) and the report script. True when the database is open with its
// standard data afterwards.
bool CreateDatabase(const std::wstring& path)
{
    {
        // The resource file that "@create_db" becomes is deleted when this
        // scope ends, as at the end of a script run.
        TemporaryFilesWatchdog watchdog;
        TCmdArgs args(ScriptSeparators, ScriptKeyValueChar);
        args.arguments[L"script"] = L"@create_db";
        args.arguments[L"path"] = path;
        open_database_cmd(args, nullptr);
    }
    if (!IsReadyWithStandardData(path))
        return false;
    RunScriptFile(L"@add_reports", nullptr);
    return IsReadyWithStandardData(path);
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

// Puts the set-aside file back at the database path, after the new file has
// been removed.
void RestoreOldDatabase(const fs::path& removed, const fs::path& path)
{
    std::error_code error;
    if (NameTaken(path))
        error = std::make_error_code(std::errc::file_exists);
    else
        fs::rename(removed, path, error);
    if (error)
        LogAt(189) << L"Cannot restore the old database file " << WidePath(removed) << L" as "
                   << WidePath(path) << L": " << FromUtf8(error.message().c_str()) << L"\n";
    else
        LogAt(192) << L"Old database file restored: " << WidePath(path) << L"\n";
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
    const fs::path folder = FilePath(database_path).parent_path();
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

}  // namespace

// ----- start-up -----------------------------------------------------------------

int open_database(TXProgressIndicator* progress)
{
    return open_database(progress, TXConfiguration::Instance()->GetDatabasePath());
}

int open_database(TXProgressIndicator* progress, const std::wstring& path)
{
    TXDatabase* db = TXDatabase::Instance();
    int code = DatabaseMissing;
    if (db->IsFileAccessible(path)) {
        try {
            LogAt(52) << L"Verifying existing database\n";
            code = db->Verify(path);
        } catch (...) {
            LogAt(57) << L"Error verifying databases\n";
            code = DatabaseInvalid;
        }
    }

    switch (code) {
    case DatabaseReady:
        LogAt(66) << L"Database verified: ok\n";
        db->LoadConfiguration(progress, path, false, false);
        return DatabaseReady;
    case DatabaseMissing: {
        bool existed = false;
        fs::path file;
        try {
            file = FilePath(path);
            existed = NameTaken(file);
        } catch (const std::exception&) {
        }
        if (CreateDatabase(path))
            return DatabaseReady;
        LogAt(81) << L"Cannot create the database file " << path << L"\n";
        // A file that was not there before goes again, so that the next
        // start tries anew; the database is left closed.
        if (!existed && !file.empty())
            DiscardNewDatabase(file);
        else
            TXDatabase::Release();
        return DatabaseInvalid;
    }
    case 1:
        break;
    default:
        return code;
    }

    // Another schema version: set the file aside, create a new one, copy.
    fs::path file;
    fs::path removed;
    std::error_code error;
    try {
        file = FilePath(path);
        for (int n = 1;; ++n) {
            removed = fs::path(file.string() + "-removed-" + std::to_string(n));
            if (!NameTaken(removed))
                break;
        }
        fs::rename(file, removed, error);
    } catch (const std::exception&) {
        error = std::make_error_code(std::errc::invalid_argument);
    }
    if (error) {
        LogAt(102) << L"Cannot rename the old database file!\nApplication will terminate.\nTry to "
                      L"remove the file manually. \nDatabase file is "
                   << path;
        return DatabaseNotMigrated;
    }

    if (!CreateDatabase(path)) {
        LogAt(110) << L"Cannot create the database file " << path << L"\n";
        DiscardNewDatabase(file);
        RestoreOldDatabase(removed, file);
        return DatabaseNotMigrated;
    }
    try {
        TXDatabase::Instance()->ImportOldDatabase(progress, WidePath(removed));
    } catch (...) {
        LogAt(119) << L"Error migrating to new database version\n";
        DiscardNewDatabase(file);
        RestoreOldDatabase(removed, file);
        return DatabaseNotMigrated;
    }
    return DatabaseReady;
}

// ----- archives ---------------------------------------------------------------

bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress)
{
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

    // Close the database, so that its file is whole on disk.
    try {
        TXDatabase::Release();
    } catch (...) {
        ReopenDatabase(database_path, progress);
        return false;
    }

    // Copy; never over an existing file.
    bool ok = true;
    bool archive_written = false;
    std::error_code error;
    fs::copy_file(database_file, archive_file, fs::copy_options::none, error);
    if (error) {
        LogAt(241) << L"Cannot copy database file " << database_path << L" to archive file "
                   << archive_path << L": " << FromUtf8(error.message().c_str()) << L"\n";
        // Whatever part of the copy was written goes; an existing file stays.
        if (error != std::errc::file_exists) {
            std::error_code ignored;
            fs::remove(archive_file, ignored);
        }
        ok = false;
    } else {
        archive_written = true;
    }

    // The copy must be a database of this version holding every run.
    if (ok) {
        try {
            const int verified = TXDatabase::Instance()->Verify(archive_path);
            long long archived_runs = -1;
            if (verified == 0) {
                std::unique_ptr<soci::session> archive(CreateReadOnlySession(archive_path));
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
            std::unique_ptr<soci::session> archive(CreateSession(archive_path));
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

    // Empty the database: all four tables or none.
    if (ok) {
        std::unique_ptr<soci::session> live;
        try {
            live.reset(CreateSession(database_path));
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
    }

    if (!ok) {
        if (archive_written) {
            std::error_code ignored;
            fs::remove(archive_file, ignored);
            fs::remove(fs::path(archive_file.string() + "-journal"), ignored);
        }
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
    TXDatabase* db = TXDatabase::Instance();
    if (!db->IsFileAccessible(file_name)) {
        error_text = L"Error:File does not exist or is not accessible";
        return false;
    }
    const int verified = db->Verify(file_name);
    if (verified == 1) {
        error_text = L"Error: Incompatible database version";
        return false;
    }
    if (verified != 0) {
        error_text = L"Error: Invalid database file";
        return false;
    }
    try {
        std::unique_ptr<soci::session> archive(CreateSession(file_name));
        long long date = 0;
        *archive << "SELECT date  FROM SBENCH_ARCHIVE", soci::into(date);
    } catch (...) {
        error_text = L"Error: Invalid archive signature";
        return false;
    }
    try {
        TXDatabase::Release();
        TXDatabase::Instance()->LoadConfiguration(progress, file_name, false, true);
        TXDatabase::Instance()->LoadDatabase(progress);
    } catch (...) {
        error_text = L"Error: UNHANDLED ERROR. Please restart the application!";
        return false;
    }
    return true;
}
