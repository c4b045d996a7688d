#include "core/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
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

std::string FollowLinks(const std::string& path, int& error)
{
    namespace fs = std::filesystem;
    error = 0;
    // As many links as the kernel follows in one path.
    constexpr int MaxLinks = 40;
    fs::path current(path);
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // The given name itself: a missing file is no link.
            if (links > 0 && errno == ENOENT)
                error = ENOENT;
            return current.string();
        }
        if (!S_ISLNK(info.st_mode))
            return current.string();
        if (links == MaxLinks) {
            error = ELOOP;
            return path;
        }
        std::error_code read_error;
        const fs::path target = fs::read_symlink(current, read_error);
        if (read_error) {
            error = read_error.value();
            return current.string();
        }
        // A relative target is taken from the link's folder, in which the
        // kernel resolves its ".." as well.
        fs::path next = target.is_absolute() ? target : current.parent_path() / target;
        // The folder written as it is on the disk; the last name stays, a
        // link perhaps.
        const fs::path name = next.filename();
        if (name.empty() || name == "." || name == "..") {
            next = fs::weakly_canonical(next, read_error);
        } else {
            const fs::path folder = next.parent_path().empty() ? fs::path(".") : next.parent_path();
            const fs::path real_folder = fs::weakly_canonical(fs::absolute(folder), read_error);
            if (!read_error)
                next = real_folder / name;
        }
        current = next;
    }
}
