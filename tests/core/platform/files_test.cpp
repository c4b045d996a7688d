#include "core/platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/support/foundation_test_util.h"
#include "core/platform/dates.h"

namespace {

TEST(TempFiles, GetTempFilePathCreatesUniqueEmptyFiles)
{
    TTempFolder folder;
    setenv("TMPDIR", folder.File("").c_str(), 1);
    std::wstring a = GetTempFilePath();
    std::wstring b = GetTempFilePath();
    unsetenv("TMPDIR");
    EXPECT_NE(a, b);
    for (const std::wstring& path : {a, b}) {
        std::string narrow(path.begin(), path.end());
        std::filesystem::path p(narrow);
        EXPECT_EQ(p.parent_path(), folder.path);
        std::string name = p.filename().string();
        EXPECT_EQ(name.substr(0, 3), "SBE");
        EXPECT_EQ(p.extension(), ".tmp");
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 3), name.size() - 4) << name;
        EXPECT_TRUE(std::filesystem::exists(p));
        EXPECT_EQ(std::filesystem::file_size(p), 0u);
    }
}

// The data folder follows XDG_DATA_HOME when it is an absolute path, else
// the home folder's .local/share.
TEST(DataFolder, FollowsTheEnvironment)
{
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/x", "/home/u", "/data/x/Sorbelbench"},
        {"/data/x/", "/home/u", "/data/x/Sorbelbench"},
        {"/", "/home/u", "/Sorbelbench"},
        {nullptr, "/home/u", "/home/u/.local/share/Sorbelbench"},
        {"", "/home/u", "/home/u/.local/share/Sorbelbench"},
        {"relative/x", "/home/u", "/home/u/.local/share/Sorbelbench"},
    };
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const char* saved_home = std::getenv("HOME");
    const std::string xdg_before = saved_xdg != nullptr ? saved_xdg : "";
    const std::string home_before = saved_home != nullptr ? saved_home : "";
    for (const Case& c : cases) {
        if (c.xdg != nullptr)
            setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home, 1);
        const std::wstring folder = GetDataFolderPath();
        EXPECT_EQ(std::string(folder.begin(), folder.end()), c.expected) << (c.xdg != nullptr ? c.xdg : "(unset)");
    }
    if (saved_xdg != nullptr)
        setenv("XDG_DATA_HOME", xdg_before.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    if (saved_home != nullptr)
        setenv("HOME", home_before.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
