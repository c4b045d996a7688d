#pragma once
// An action run in a forked child process, for tests that need the kernel's
// own checks under conditions this process must not take on itself (a
// limit on file sizes, another user's rights). What the action returns
// comes back through a pipe; nothing the child does reaches this process's
// memory.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

enum class TChildOutcome {
    Ran,          // the action ran; `result` holds what it returned
    NotPrepared,  // the child could not be set up as asked
    Failed,       // no pipe or child could be made, or the child ended abnormally
};

// Runs `prepare` (returning bool: whether the child is set up) and then
// `action` (returning a std::string) in a child process. An exception that
// escapes the action gives "exception: " + what() (or "exception").
template <typename Prepare, typename Action>
TChildOutcome RunInChild(Prepare prepare, Action action, std::string& result)
{
    result.clear();
    int channel[2];
    if (::pipe(channel) != 0) return TChildOutcome::Failed;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return TChildOutcome::Failed;
    }
    if (child == 0) {
        ::close(channel[0]);
        // The first byte tells whether the child was set up.
        std::string message = "\x01";
        if (!prepare()) {
            message = "\x02";
        } else {
            try {
                message += action();
            } catch (const std::exception& error) {
                message += std::string("exception: ") + error.what();
            } catch (...) {
                message += "exception";
            }
        }
        const char* data = message.data();
        std::size_t left = message.size();
        while (left > 0) {
            const ssize_t written = ::write(channel[1], data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty()) return TChildOutcome::Failed;
    if (got[0] != '\x01') return TChildOutcome::NotPrepared;
    result = got.substr(1);
    return TChildOutcome::Ran;
}
