#pragma once
// Permission checks as a lab user meets them, for tests that run as root
// (who may search and write every folder): an action run in a child process
// that has become the unprivileged user 65534. Run as any other user, the
// action runs in this process, whose checks hold already.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <string>

// The user the child becomes.
constexpr uid_t UnprivilegedUser = 65534;

struct TUnprivilegedResult {
    bool ran = false;    // false: no child could become the user
    std::string result;  // what the action returned
};

// Runs `action` (returning a std::string) without root's rights and returns
// what it returned; an exception that escapes it gives "exception: " +
// what(). The files and folders it uses must be reachable for user 65534.
template <typename Action>
TUnprivilegedResult AsUnprivilegedUser(Action action)
{
    TUnprivilegedResult outcome;
    if (::geteuid() != 0) {
        outcome.ran = true;
        try {
            outcome.result = action();
        } catch (const std::exception& error) {
            outcome.result = std::string("exception: ") + error.what();
        }
        return outcome;
    }
    int channel[2];
    if (::pipe(channel) != 0) return outcome;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return outcome;
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string result = "\x01";  // the mark of a child that became the user
        if (::setgroups(0, nullptr) != 0 || ::setresgid(UnprivilegedUser, UnprivilegedUser, UnprivilegedUser) != 0 ||
            ::setresuid(UnprivilegedUser, UnprivilegedUser, UnprivilegedUser) != 0) {
            ::_exit(1);
        }
        try {
            result += action();
        } catch (const std::exception& error) {
            result += std::string("exception: ") + error.what();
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
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !got.empty() && got[0] == '\x01') {
        outcome.ran = true;
        outcome.result = got.substr(1);
    }
    return outcome;
}
