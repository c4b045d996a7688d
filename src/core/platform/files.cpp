#include "core/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <system_error>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/platform/text_encoding.h"

std::string UserHomeFolder()
{
    const char* home_env = std::getenv("HOME");
    if (home_env != nullptr && home_env[0] != '\0')
        return home_env;
    struct passwd entry {};
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr)
        return result->pw_dir;
    return std::string();
}

std::wstring GetDataFolderPath()
{
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const std::string home = UserHomeFolder();
        if (home.empty())
            throw std::logic_error("Cannot find the data folder: neither XDG_DATA_HOME nor HOME is set");
        base = home + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return FromUtf8((base == "/" ? base : base + "/").append("Sorbelbench").c_str());
}

bool MakeFolders(const std::wstring& folder)
{
    std::string path;
    if (!PathToUtf8(folder, path) || path.empty() || path[0] != '/') {
        errno = EINVAL;
        return false;
    }
    // Each folder from the top down; "a//b" and a trailing "/" are one step.
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = path.find('/', end + 1);
        const std::string part = path.substr(0, end);
        if (part.empty() || part.back() == '/')
            continue;
        if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        // A folder above that the user may not make, but that exists.
        const int error = errno;
        struct stat info {};
        if (::stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        errno = error;
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::wstring GetTempFilePath()
{
    std::string folder;
    const char* tmpdir = std::getenv("TMPDIR");
    folder = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<std::uint32_t> distribution(1, 0xFFFFFFFFu);
    auto make_name = [&] {
        char hex[16];
        auto result = std::to_chars(hex, hex + sizeof(hex), distribution(generator), 16);
        std::string digits(hex, result.ptr);
        for (char& c : digits)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        return "SBE" + digits + ".tmp";
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + "/" + make_name();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return FromUtf8(path.c_str());
        }
        if (errno != EEXIST)
            break;
    }
    // The temporary folder is not usable: a name in the data folder (never
    // the current folder) that no existing file has (not created).
    std::string data_folder;
    try {
        PathToUtf8(GetDataFolderPath(), data_folder);
    } catch (const std::logic_error&) {
    }
    const std::string prefix = data_folder.empty() ? std::string() : data_folder + "/";
    std::string name = prefix + make_name();
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0 && errno == ENOENT)
            break;
        name = prefix + make_name();
    }
    return FromUtf8(name.c_str());
}

namespace {

bool SyncOpened(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    ::close(fd);
    errno = error;
    return error == 0;
}

}  // namespace

bool SyncFile(const std::string& path)
{
    return SyncOpened(path, O_RDONLY);
}

bool SyncFolder(const std::string& folder)
{
    return SyncOpened(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY);
}

bool PermissionsRefused(int code)
{
    return code == ENOSYS || code == EPERM || code == EOPNOTSUPP;
}

namespace {

// Stands in the names for a trailing "/": the kernel then asks the name
// before it to be a folder, but looks nothing up in that folder (unlike a
// last "."), so its search permission is not asked for.
const std::string TrailingSlash;

// The names of `path` in order, with a trailing "/" kept as a last
// TrailingSlash.
void PushNames(const std::string& path, std::deque<std::string>& names)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (!path.empty() && path.back() == '/' && !parts.empty())
        parts.push_back(TrailingSlash);
    names.insert(names.begin(), parts.begin(), parts.end());
}

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// `folder` followed by the names not reached yet: where the walk stopped,
// for a person to read.
std::string WithRest(std::string path, const std::deque<std::string>& rest)
{
    for (const std::string& name : rest)
        path = Joined(path, name == TrailingSlash ? std::string(".") : name);
    return path;
}

// One walk of `path` name by name, as the kernel walks it (see FollowLinks);
// `stop` as FollowLinks gives it.
std::string WalkLinks(const std::string& path, int& error, std::string& stop)
{
    // As many links as the kernel follows in one path.
    constexpr int MaxLinks = 40;
    error = 0;
    stop.clear();
    std::string folder = "/";
    if (path[0] != '/') {
        std::vector<char> buffer(4096);
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) {
                error = errno;
                return path;
            }
            buffer.resize(buffer.size() * 2);
        }
        folder = buffer.data();
    }
    std::deque<std::string> rest;
    PushNames(path, rest);
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (name == TrailingSlash)
            continue;
        if (name == "." || name == "..") {
            // Looked up in `folder` as every name is: the kernel asks for
            // the right to search it, which the text alone does not show
            // ("locked/.." with "locked" of mode 0600). The names that led
            // here were looked up in the folders above.
            if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0) {
                error = errno;
                stop = folder;
                rest.push_front(name);
                return WithRest(folder, rest);
            }
            if (name == ".")
                continue;
            // `folder` is a real folder, written without links: its parent
            // is what ".." names.
            const std::size_t slash = folder.rfind('/');
            folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
            continue;
        }
        const std::string next = Joined(folder, name);
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) {
            error = errno;
            // A folder that may not be searched refuses every name in it.
            stop = error == EACCES ? folder : next;
            return WithRest(next, rest);
        }
        if (S_ISLNK(info.st_mode)) {
            if (++links > MaxLinks) {
                error = ELOOP;
                return path;
            }
            std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
            ssize_t length;
            for (;;) {
                length = ::readlink(next.c_str(), buffer.data(), buffer.size());
                if (length < 0) {
                    error = errno;
                    stop = next;
                    return WithRest(next, rest);
                }
                if (static_cast<std::size_t>(length) < buffer.size())
                    break;
                buffer.resize(buffer.size() * 2);
            }
            const std::string target(buffer.data(), static_cast<std::size_t>(length));
            if (target.empty()) {
                error = ENOENT;
                stop = next;
                return WithRest(next, rest);
            }
            // The target's names come first, from the link's own folder
            // (or the root); its ".." are taken there, one at a time.
            if (target[0] == '/')
                folder = "/";
            PushNames(target, rest);
            continue;
        }
        if (rest.empty())
            return next;
        if (!S_ISDIR(info.st_mode)) {
            error = ENOTDIR;
            stop = next;
            return WithRest(next, rest);
        }
        folder = next;
    }
    return folder;
}

}  // namespace

std::string FollowLinks(const std::string& path, int& error)
{
    return FollowLinks(path, error, nullptr);
}

std::string FollowLinks(const std::string& path, int& error, std::string* stop)
{
    error = 0;
    if (stop != nullptr)
        stop->clear();
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    // The walk and the kernel's own answer for the path must agree: the
    // file the path opens is the one the walk names (device and inode), or
    // neither opens anything. A link changed between the two is walked
    // again; a lasting difference (a link of the system's whose text names
    // no file, as /proc's do) is refused.
    std::string result;
    std::string stopped;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = WalkLinks(path, error, stopped);
        struct stat opened {};
        const bool opens = ::stat(path.c_str(), &opened) == 0;
        const int open_error = opens ? 0 : errno;
        if (stop != nullptr)
            *stop = stopped;
        if (error == ELOOP && open_error == ELOOP)
            return result;
        struct stat walked {};
        if (error == 0 && opens && ::stat(result.c_str(), &walked) == 0 && walked.st_dev == opened.st_dev &&
            walked.st_ino == opened.st_ino)
            return result;
        if (error != 0 && !opens)
            return result;
    }
    error = LinksDisagree;
    if (stop != nullptr)
        stop->clear();
    return result;
}

std::string MissingFolderOnPath(const std::string& path)
{
    if (path.empty())
        return std::string();
    int error = 0;
    std::string stop;
    const std::string reached = WalkLinks(path, error, stop);
    // The walk stopped at a name with more to come after it: a folder.
    if (error != ENOENT || stop.empty() || stop == reached)
        return std::string();
    return stop;
}

std::string UnsearchableFolderOnPath(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) == 0 || errno != EACCES)
        return std::string();
    int error = 0;
    std::string stop;
    const std::string reached = WalkLinks(path, error, stop);
    if (error != EACCES || stop.empty())
        return std::string();
    // Stopped at the last name, in its own folder: that folder is the one
    // whose files cannot be reached.
    const std::size_t slash = reached.rfind('/');
    const std::string reached_folder = slash == 0 ? std::string("/") : reached.substr(0, slash);
    if (slash != std::string::npos && reached_folder == stop)
        return std::string();
    return stop;
}
