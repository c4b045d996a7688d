#pragma once
// A disk that fills up, for tests: an action run in a child process whose
// files may not grow past a given size (RLIMIT_FSIZE). SIGXFSZ is ignored
// there, so a write past the limit fails with EFBIG as a write to a full disk
// fails with ENOSPC: a real failure of the kernel's write, no stand-in.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/support/child_process.h"

// Runs `action` (returning a std::string) in a child whose files may grow to
// `limit` bytes, and returns what it returned, passed back through a pipe;
// an exception that escapes it returns "exception: " + what(); a child that
// ended otherwise returns "child ended abnormally". Nothing the child does
// reaches this process's memory.
template <typename Action>
std::string InFileSizeLimitedChild(rlim_t limit, Action action)
{
    const auto limit_sizes = [limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit size {limit, limit};
        return ::setrlimit(RLIMIT_FSIZE, &size) == 0;
    };
    std::string result;
    switch (RunInChild(limit_sizes, action, result)) {
    case TChildOutcome::Ran: return result;
    case TChildOutcome::NotPrepared: return "setrlimit failed";
    default: return "child ended abnormally";
    }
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
