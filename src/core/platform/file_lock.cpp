#include "core/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"

namespace {

// flock without waiting, repeated when a signal interrupts it.
int TryLock(int fd)
{
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

TFileLock::~TFileLock() { Release(); }

TFileLock::TOutcome TFileLock::Lock(const std::wstring& path)
{
    std::string narrow;
    if (!PathToUtf8(path, narrow) || narrow.empty()) {
        error = EINVAL;
        return TOutcome::Unlockable;
    }
    return Lock(narrow);
}

TFileLock::TOutcome TFileLock::Lock(const std::string& path)
{
    error = 0;
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) return TOutcome::Missing;
        error = errno;
        return TOutcome::Unlockable;
    }
    if (!S_ISREG(named.st_mode)) {
        error = S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
        return TOutcome::Unlockable;
    }
    // The file held already: no second descriptor (closing one would drop
    // the record locks of SQLite on it).
    if (fd >= 0) {
        struct stat held {};
        if (::fstat(fd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return TOutcome::Locked;
    }
    // O_NONBLOCK: a name that became a pipe since the test above does not
    // stop the program here.
    const int candidate = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (candidate < 0) {
        if (errno == ENOENT) return TOutcome::Missing;
        error = errno;
        return TOutcome::Unlockable;
    }
    struct stat opened {};
    if (::fstat(candidate, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        error = S_ISREG(opened.st_mode) ? errno : EINVAL;
        ::close(candidate);
        return TOutcome::Unlockable;
    }
    if (TryLock(candidate) != 0) {
        const int lock_error = errno;
        ::close(candidate);
        if (lock_error == EWOULDBLOCK) return TOutcome::Busy;
        error = lock_error;
        return TOutcome::Unlockable;
    }
    Release();
    fd = candidate;
    return TOutcome::Locked;
}

void TFileLock::Release()
{
    if (fd < 0) return;
    // Closing the last descriptor lets the lock go.
    ::close(fd);
    fd = -1;
}

bool WaitForFolderLock(const std::string& folder, int limit_ms)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    bool free = true;
    for (;;) {
        if (TryLock(fd) == 0) break;
        if (errno != EWOULDBLOCK) break;
        if (std::chrono::steady_clock::now() >= give_up || TerminationRequested()) {
            free = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Closing lets a lock taken above go.
    ::close(fd);
    return free;
}
