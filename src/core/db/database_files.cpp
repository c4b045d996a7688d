#include "core/db/database_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "core/archives/archive_removal.h"
#include "core/base/xlog.h"
#include "core/base/resource_files.h"
#include "core/platform/text_encoding.h"

namespace database_files {

namespace fs = std::filesystem;

namespace {

// How long a start waits for another copy of the program that is making or
// archiving a database in the same folder.
constexpr auto FolderWaitLimit = std::chrono::seconds(5);

}  // namespace

std::wostream& LogAt(int line)
{
    return TXLog::Instance()->Stream() << L"vcl\\database_utils(" << line << L"):";
}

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

bool NameTaken(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return status.type() != fs::file_type::not_found;
}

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

TFolderLock::TFolderLock(const fs::path& folder, bool wait)
{
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // No folder (the work in it fails by itself), or one that cannot
        // be opened to lock it: as without locks, below.
        may_clean = true;
        return;
    }
    const auto give_up = std::chrono::steady_clock::now() + (wait ? FolderWaitLimit : std::chrono::seconds(0));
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

TFolderLock::~TFolderLock()
{
    if (fd >= 0)
        ::close(fd);
}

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

void RemoveArchiveLeftovers(const fs::path& folder, bool may_clean, archive::TSettlingProgress* progress,
                            const fs::path& database)
{
    static const std::regex partial(
        R"(sorbeldb-archive-\d{4}-\d{2}-\d{2}-\d{6}\.bin\.part(-journal|-wal|-shm)?)");
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end;
         !error && entry != end; entry.increment(error)) {
        if (std::regex_match(entry->path().filename().string(), partial))
            leftovers.push_back(entry->path());
    }
    struct stat kept {};
    const bool database_known = !database.empty() && ::stat(database.c_str(), &kept) == 0;
    for (const fs::path& leftover : leftovers) {
        struct stat info {};
        if (::lstat(leftover.c_str(), &info) != 0)
            continue;
        if (database_known && info.st_dev == kept.st_dev && info.st_ino == kept.st_ino) {
            LogAt(161) << L"The file " << WidePath(leftover) << L" is the database file itself; it is left alone\n";
            continue;
        }
        if (!may_clean || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            RemoveUnfinished({leftover}, may_clean);
            continue;
        }
        LogAt(203) << L"Removing the unfinished file " << WidePath(leftover) << L"\n";
        std::error_code error;
        if (!archive::RemoveUnfinishedInParts(leftover, progress, error) && error.value() != ENOENT)
            LogAt(206) << L"Cannot remove the unfinished file " << WidePath(leftover) << L": " << ErrorText(error)
                       << L"\n";
    }
}

std::wstring NewerVersionReason(const std::string& version)
{
    return L"was written by a newer version of the program (database version " +
           FromUtf8(version.c_str()) + L", this program's version " +
           FromUtf8(GetExpectedDatabaseVersion().c_str()) + L")";
}

}  // namespace database_files
