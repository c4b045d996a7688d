#include "core/base/app_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "core/base/xlog.h"
#include "core/platform/dates.h"
#include "core/platform/text_encoding.h"

bool TestAppDirWritable(const std::wstring& folder)
{
    std::int64_t day = UnixTimeToDayNumber(NowAsUnixTime());
    std::wstring path = folder + L"/" + std::to_wstring(day) + L".tmp";
    TXLog::Instance()->Stream() << L"Testing if we can write to app directory (" << path << L")...";
    std::string narrow;
    bool ok = false;
    // O_NOFOLLOW: a link of that name is never followed (and never emptied).
    int fd = -1;
    if (PathToUtf8(path, narrow))
        fd = ::open(narrow.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        ok = ::unlink(narrow.c_str()) == 0;
    }
    TXLog::Instance()->Stream() << (ok ? L" - Yes\n" : L"  - No\n");
    return ok;
}
