#include "core/archives/archive_reasons.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>
#include <system_error>

#include <soci/soci.h>
#include <sqlite3.h>

#include "core/base/app_folder.h"
#include "core/db/database_files.h"
#include "core/db/db_session.h"
#include "core/platform/files.h"
#include "core/platform/text_encoding.h"
#include "core/scripts/database_utils.h"

namespace fs = std::filesystem;
using namespace database_files;

namespace archive {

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

// The errno of a read of the start of the file `path` (0 when it reads): why
// SQLite could not read it, where its connection is gone.
int ReadError(const std::wstring& path)
{
    std::string narrow;
    if (!PathToUtf8(path, narrow) || narrow.empty())
        return 0;
    const int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char header[100];
    const int error = ::pread(fd, header, sizeof header, 0) < 0 ? errno : 0;
    ::close(fd);
    return error;
}

const wchar_t* const DamagedFileText = L"The file is damaged (cut short or overwritten)";

const wchar_t* const ArchiveStampDamagedText =
    L"The archive's stamp is damaged: the date on which the archive was made cannot be read";

// Why SQLite could not read a file, for a person; `system_error` is the
// errno behind a failed read (0: not known).
std::wstring SqliteFailureReason(const std::exception& error, int system_error)
{
    switch (SqliteResultCode(error) & 0xFF) {
    case SQLITE_CORRUPT:
        // A read the system failed is reported as damage.
        if (system_error == 0)
            return DamagedFileText;
        [[fallthrough]];
    case SQLITE_IOERR:
        return L"The file cannot be read: " + FileErrorText(system_error != 0 ? system_error : EIO);
    case SQLITE_NOTADB:
        return L"The file is not a database";
    case SQLITE_CANTOPEN:
        return L"The file cannot be opened";
    default:
        return FromUtf8(error.what());
    }
}

// The errno of the last failed read or write of the session's connection;
// 0 when there was none or the session is gone. A read that the system
// failed with EIO (or ENXIO, ERANGE) comes back from SQLite as damage, and
// the connection keeps no errno of it; the file of the main database keeps
// the errno of its last failed call all the same.
int SystemError(const std::unique_ptr<soci::session>& session)
{
    return session ? SystemError(*session) : 0;
}

int SystemError(soci::session& session)
{
    try {
        auto* const connection = reinterpret_cast<::sqlite3*>(GetNativeHandle(session));
        if (const int error = ::sqlite3_system_errno(connection); error != 0)
            return error;
        int file_error = 0;
        if (::sqlite3_file_control(connection, "main", SQLITE_FCNTL_LAST_ERRNO, &file_error) != SQLITE_OK)
            return 0;
        return file_error;
    } catch (const std::exception&) {
        return 0;
    }
}

TDatabaseUnread::TDatabaseUnread(int error)
    : std::runtime_error("the database could not be read: " + std::string(std::strerror(error != 0 ? error : EIO))),
      error_(error != 0 ? error : EIO)
{
}

bool IsFailedFileAccess(const std::exception& error, int system_error)
{
    if (dynamic_cast<const TDatabaseUnread*>(&error) != nullptr)
        return true;
    const int code = SqliteResultCode(error) & 0xFF;
    return code == SQLITE_IOERR || (code == SQLITE_CORRUPT && system_error != 0);
}

std::wstring DatabaseUnreadText(const std::exception& error, int system_error)
{
    if (const auto* unread = dynamic_cast<const TDatabaseUnread*>(&error))
        system_error = unread->Error();
    return L"the database could not be read from the disk (" + FileErrorText(system_error != 0 ? system_error : EIO) +
           L"): nothing was moved";
}

int ExtendedResultCode(soci::session& session)
{
    try {
        return ::sqlite3_extended_errcode(reinterpret_cast<::sqlite3*>(GetNativeHandle(session)));
    } catch (const std::exception&) {
        return 0;
    }
}

std::wstring FailedAccessText(const std::exception& error, int system_error, int extended_code)
{
    if (const auto* unread = dynamic_cast<const TDatabaseUnread*>(&error))
        system_error = unread->Error();
    const std::wstring reason = L" (" + FileErrorText(system_error != 0 ? system_error : EIO) + L")";
    if (dynamic_cast<const TDatabaseUnread*>(&error) != nullptr || (SqliteResultCode(error) & 0xFF) == SQLITE_CORRUPT)
        return L"it could not be read from the disk" + reason;
    // The extended code is the failure's own only where it is of the same
    // kind as the exception's.
    if ((extended_code & 0xFF) == (SqliteResultCode(error) & 0xFF)) {
        switch (extended_code) {
        case SQLITE_IOERR_READ:
        case SQLITE_IOERR_SHORT_READ:
        case SQLITE_IOERR_CORRUPTFS:
            return L"it could not be read from the disk" + reason;
        case SQLITE_IOERR_WRITE:
        case SQLITE_IOERR_FSYNC:
        case SQLITE_IOERR_DIR_FSYNC:
        case SQLITE_IOERR_TRUNCATE:
            return L"it could not be written to the disk" + reason;
        default:
            break;
        }
    }
    return L"it could not be read from or written to the disk" + reason;
}

std::wstring UnwrittenText(const std::wstring& what, int error)
{
    return what + L" could not be written to the disk (" + FileErrorText(error != 0 ? error : EIO) +
           L"): nothing was moved";
}

std::wstring UnreadText(const std::wstring& what, int error)
{
    return what + L" could not be read from the disk (" + FileErrorText(error != 0 ? error : EIO) +
           L"): nothing was moved";
}

std::wstring RemovalFailureReason(const std::exception& error, int system_error)
{
    if (dynamic_cast<const TDatabaseUnread*>(&error) != nullptr)
        return DatabaseUnreadText(error, system_error);
    return L"the runs could not be removed from the database: " + StatementFailureReason(error, system_error);
}


// Why a statement on the database or the archive failed, in a few words for
// a person: the disk's own failures in the words reports and the start-up
// use, SQLite's short text for the rest (never the database library's).
// `system_error` is the errno behind a failed read or write (0: not known).
std::wstring StatementFailureReason(const std::exception& error, int system_error)
{
    if (IsDatabaseInUseError(error))
        return DatabaseFailureReason(error);
    const int code = SqliteResultCode(error);
    switch (code & 0xFF) {
    case 0:
        return FromUtf8(error.what());
    case SQLITE_FULL:
        return FileErrorText(ENOSPC);
    case SQLITE_CORRUPT:
        // A read the system failed is reported as damage.
        if (system_error != 0)
            return FileErrorText(system_error);
        return DatabaseFailureReason(error);
    case SQLITE_IOERR:
        return FileErrorText(system_error != 0 ? system_error : EIO);
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        return DatabaseFailureReason(error);
    default:
        return FromUtf8(sqlite3_errstr(code));
    }
}

// An amount of disk space for a person: "7.6 GB", "380 MB", "12 KB".
std::wstring Amount(std::uint64_t bytes)
{
    std::wostringstream text;
    text.imbue(std::locale::classic());
    if (bytes >= 1000ull * 1000 * 1000)
        text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / 1e9 << L" GB";
    else if (bytes >= 1000ull * 1000)
        text << (bytes + 500'000) / 1'000'000 << L" MB";
    else
        text << (bytes + 999) / 1000 << L" KB";
    return text.str();
}

// Why an archive that needs `room` on the disk of `folder` is refused,
// where `free_room` is free (`before`: was free when the copy began).
std::wstring NoRoomText(std::uint64_t room, std::uint64_t free_room, const fs::path& folder, bool before)
{
    return FileErrorText(ENOSPC) + L" (the archive needs about " + Amount(room) + L", " + Amount(free_room) +
           (before ? L" were free" : L" are free") + L" on the disk of " +
           WidePath(folder.empty() ? fs::current_path() : folder) + (before ? L" when it began)" : L")");
}
}  // namespace archive
