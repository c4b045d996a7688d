#include "core/base/app_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/base/xlog.h"
#include "core/platform/dates.h"
#include "core/platform/text_encoding.h"

bool TestAppDirWritable(const std::wstring& folder)
{
    int error = 0;
    return TestAppDirWritable(folder, error);
}

namespace {

// The folder test: a file made in `folder`, closed and removed. In the
// program's own folder the file "<day>.tmp" is made (emptied when it
// exists); elsewhere (`own` false) only a new file is made, under the first
// free name of "<day>.tmp", "<day>-1.tmp", ..., so that no file of another
// is emptied or removed.
bool ProbeFolder(const std::wstring& folder, bool own, int& error)
{
    const std::int64_t day = UnixTimeToDayNumber(NowAsUnixTime());
    const std::wstring stem = folder + L"/" + std::to_wstring(day);
    std::wstring path = stem + L".tmp";
    std::string narrow;
    bool ok = false;
    error = EINVAL;
    // O_NOFOLLOW: a link of that name is never followed (and never emptied).
    int fd = -1;
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (own ? O_TRUNC : O_EXCL);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0)
            path = stem + L"-" + std::to_wstring(attempt) + L".tmp";
        if (!PathToUtf8(path, narrow))
            break;
        fd = ::open(narrow.c_str(), flags, 0644);
        if (fd >= 0)
            break;
        error = errno;
        if (own || error != EEXIST)
            break;
    }
    TXLog::Instance()->Stream() << L"Testing if we can write to app directory (" << path << L")...";
    if (fd >= 0) {
        ::close(fd);
        // Two copies started at once test with the same name: the file the
        // other copy removed first was made all the same.
        ok = ::unlink(narrow.c_str()) == 0 || errno == ENOENT;
        error = ok ? 0 : errno;
    }
    TXLog::Instance()->Stream() << (ok ? L" - Yes\n" : L"  - No\n");
    return ok;
}

}  // namespace

bool TestAppDirWritable(const std::wstring& folder, int& error)
{
    return ProbeFolder(folder, true, error);
}

bool TestFolderWritable(const std::wstring& folder, int& error)
{
    return ProbeFolder(folder, false, error);
}

std::wstring FileErrorText(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return L"permission denied";
    case EROFS:
        return L"read-only file system";
    case ENOSPC:
    case EDQUOT:
        return L"no space left on the disk";
    case EFBIG:
        return L"the file is too large for the disk";
    case EIO:
        return L"the disk could not be read or written (input/output error)";
    case ENOSYS:
    case EOPNOTSUPP:
        return L"the file system refused the operation";
    case ENAMETOOLONG:
        return L"the name is too long";
    default:
        return FromUtf8(std::strerror(error));
    }
}

std::wstring NewFileErrorText(int error)
{
    switch (error) {
    case ENOENT:
        return L"the folder does not exist";
    case ENOTDIR:
        return L"a part of the folder's path is not a folder";
    case EISDIR:
        return L"a folder has that name";
    case EINVAL:
        return L"the name is not allowed on this disk";
    default:
        return FileErrorText(error);
    }
}

std::wstring FolderErrorText(int error)
{
    switch (error) {
    case ENOTDIR:
    case EEXIST:
        return L"not a folder";
    case ENOENT:
        return L"it does not exist";
    case EINVAL:
        return L"invalid folder name";
    default:
        return FileErrorText(error);
    }
}
