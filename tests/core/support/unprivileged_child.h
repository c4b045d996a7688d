#pragma once
// Permission checks as a lab user meets them, for tests that run as root
// (who may search and write every folder): an action run in a child process
// that has become the unprivileged user 65534. Run as any other user, the
// action runs in this process, whose checks hold already.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <string>

#include "core/support/child_process.h"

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
    const auto become_user = [] {
        return ::setgroups(0, nullptr) == 0 &&
               ::setresgid(UnprivilegedUser, UnprivilegedUser, UnprivilegedUser) == 0 &&
               ::setresuid(UnprivilegedUser, UnprivilegedUser, UnprivilegedUser) == 0;
    };
    outcome.ran = RunInChild(become_user, action, outcome.result) == TChildOutcome::Ran;
    return outcome;
}

// Makes `folder` one that its owner may read and write but not search
// (mode 0600); run as root, it is given to the unprivileged user, for whom
// that mode then counts. False when it could not be made so.
inline bool MakeUnsearchableFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    if (::geteuid() == 0 && ::chown(folder.c_str(), UnprivilegedUser, UnprivilegedUser) != 0) return false;
    return ::chmod(folder.c_str(), 0600) == 0;
}
