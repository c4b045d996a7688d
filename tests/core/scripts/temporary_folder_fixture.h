#pragma once
// The temporary folder of the process ($TMPDIR) pointed at a fresh, empty
// folder while the object lives, so that a test sees every temporary file
// the program makes there; the previous value comes back afterwards.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

class TTemporaryFolder {
public:
    TTemporaryFolder() : path(MakeTempDir())
    {
        if (const char* value = ::getenv("TMPDIR"))
            previous = value;
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TTemporaryFolder()
    {
        if (previous)
            ::setenv("TMPDIR", previous->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TTemporaryFolder(const TTemporaryFolder&) = delete;
    TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

    // The names in the folder, sorted.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    const std::string path;

private:
    std::optional<std::string> previous;
};
