#include "core/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "core/platform/files.h"

namespace {

// Longest part of the target's name that goes into the temporary name, so
// that the temporary name stays within a file system's 255 bytes.
constexpr std::size_t MaxNamePart = 200;
// New names tried before giving up on a folder full of taken ones.
constexpr int NameAttempts = 100;

std::uint64_t RandomNumber()
{
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    static std::mt19937_64 fallback(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    return fallback();
}

std::string Hex(std::uint64_t value, int digits)
{
    static const char* const Digits = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = Digits[value & 0xF];
        value >>= 4;
    }
    return text;
}

// The file a symbolic link leads to; the path itself when it is no link or
// its target cannot be resolved (a dangling link is then replaced).
std::string FollowLinks(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

int OpenWithRetry(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

TAtomicFile::~TAtomicFile() { Discard(); }

bool TAtomicFile::Fail(int code)
{
    if (error == 0)
        error = code;
    errno = code;
    return false;
}

bool TAtomicFile::Open(const std::string& path)
{
    Discard();
    error = 0;
    target.clear();
    temporary.clear();
    if (path.empty())
        return Fail(ENOENT);
    target = FollowLinks(path);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return Fail(EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a pipe takes what is written to it; renaming a file
        // over it would replace the device itself.
        fd = OpenWithRetry(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
        return fd >= 0 || Fail(errno);
    }

    // A file the user may not write is not replaced behind its back,
    // although its folder would allow the rename.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        return Fail(errno);

    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        return Fail(EISDIR);
    if (name.size() > MaxNamePart)
        name.resize(MaxNamePart);
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string candidate = folder + "." + name + "." + Hex(RandomNumber(), 8) + ".tmp";
        fd = OpenWithRetry(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            temporary = candidate;
            break;
        }
        if (errno != EEXIST)
            return Fail(errno);
    }
    if (fd < 0)
        return Fail(EEXIST);
    if (exists) {
        // The new file takes the place of the old one with its permission
        // bits and, where the user may give them, its owner and group
        // (otherwise it stays the user's own).
        if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
            ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        if (::fchmod(fd, existing.st_mode & 0777) != 0) {
            const int code = errno;
            Discard();
            return Fail(code);
        }
    }
    return true;
}

bool TAtomicFile::Write(const void* data, std::size_t size)
{
    if (fd < 0)
        return Fail(EBADF);
    if (error != 0)
        return Fail(error);
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Fail(errno);
        }
        if (written == 0)
            return Fail(EIO);
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool TAtomicFile::Commit()
{
    if (fd < 0)
        return Fail(error != 0 ? error : EBADF);
    if (error != 0) {
        const int code = error;
        Discard();
        return Fail(code);
    }
    if (temporary.empty()) {
        // Written straight into a device or a pipe: nothing to sync or
        // rename, but a failed close still counts.
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0 && errno != EINTR)
            return Fail(errno);
        return true;
    }
    int code = 0;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            code = errno;
            break;
        }
    }
    if (code == 0) {
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0 && errno != EINTR)
            code = errno;
    }
    if (code == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        code = errno;
    if (code != 0) {
        Discard();
        return Fail(code);
    }
    temporary.clear();
    // The new name on the disk too. The file is whole under its name
    // whatever this reports.
    const std::size_t slash = target.rfind('/');
    SyncFolder(slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash));
    errno = 0;
    return true;
}

void TAtomicFile::Discard()
{
    const int saved = errno;
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
    errno = saved;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    TAtomicFile file;
    return file.Open(path) && file.Write(bytes.data(), bytes.size()) && file.Commit();
}
