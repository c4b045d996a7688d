#pragma once
// A disk that fills up, for tests: an action run in a child process whose
// files may not grow past a given size (RLIMIT_FSIZE). SIGXFSZ is ignored
// there, so a write past the limit fails with EFBIG as a write to a full disk
// fails with ENOSPC: a real failure of the kernel's write, no stand-in.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

// Runs `action` (returning a std::string) in a child whose files may grow to
// `limit` bytes, and returns what it returned, passed back through a pipe;
// an exception that escapes it returns "exception: " + what(); a child that
// ended otherwise returns "child ended abnormally". Nothing the child does
// reaches this process's memory.
template <typename Action>
std::string InFileSizeLimitedChild(rlim_t limit, Action action)
{
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "no child";
    }
    if (child == 0) {
        ::close(channel[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit size {limit, limit};
        std::string result;
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) {
            result = "setrlimit failed";
        } else {
            try {
                result = action();
            } catch (const std::exception& error) {
                result = std::string("exception: ") + error.what();
            } catch (...) {
                result = "exception";
            }
        }
        const char* data = result.data();
        std::size_t left = result.size();
        while (left > 0) {
            const ssize_t written = ::write(channel[1], data, left);
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally";
    return result;
}

// The names in `folder`, sorted; for checking that no temporary file was
// left behind.
inline std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
