#include "core/base/app_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/support/foundation_test_util.h"
#include "core/platform/dates.h"

namespace {

// Log to a file in a fresh folder; LogText() releases the log and returns its
// text as ASCII.
class FilesWithLog : public LogFileTest {};

TEST_F(FilesWithLog, TestAppDirWritable)
{
    std::int64_t day = 25569 + NowAsUnixTime() / 86400;
    std::string test_file = folder.File(std::to_string(day) + ".tmp");
    std::string folder_text = folder.path.string();
    WriteBytes(test_file, "already there");

    EXPECT_TRUE(TestAppDirWritable(std::wstring(folder_text.begin(), folder_text.end())));
    EXPECT_FALSE(std::filesystem::exists(test_file));

    std::filesystem::create_directory(folder.path / "ro");
    ::chmod((folder.path / "ro").c_str(), 0555);
    std::string ro = (folder.path / "ro").string();
    bool root = ::geteuid() == 0;
    bool ro_result = TestAppDirWritable(std::wstring(ro.begin(), ro.end()));
    std::string missing = (folder.path / "missing").string();
    EXPECT_FALSE(TestAppDirWritable(std::wstring(missing.begin(), missing.end())));
    std::string log = LogText();
    std::string expected_first = "Testing if we can write to app directory (" + test_file + ")... - Yes\n";
    EXPECT_EQ(log.substr(0, expected_first.size()), expected_first);
    EXPECT_NE(log.find("Testing if we can write to app directory (" + missing + "/" + std::to_string(day) +
                       ".tmp)...  - No\n"),
              std::string::npos);
    if (!root) {
        EXPECT_FALSE(ro_result);
    }
}

// In a folder that is not the program's own (a database's), files of the
// test's name belong to someone else: they keep their bytes, a link of that
// name is not followed, and the test makes and removes a new file beside
// them; a read-only or missing folder still fails.
TEST_F(FilesWithLog, TestFolderWritableLeavesOthersFiles)
{
    const std::string day = std::to_string(25569 + NowAsUnixTime() / 86400);
    WriteBytes(folder.File(day + ".tmp"), "a user's file");
    std::filesystem::create_symlink("elsewhere.txt", folder.File(day + "-1.tmp"));
    const std::string base = folder.path.string();
    int error = -1;
    EXPECT_TRUE(TestFolderWritable(std::wstring(base.begin(), base.end()), error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadBytes(folder.File(day + ".tmp")), "a user's file");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File(day + "-1.tmp")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("elsewhere.txt")));
    EXPECT_FALSE(std::filesystem::exists(folder.File(day + "-2.tmp")));
    EXPECT_FALSE(TestFolderWritable(folder.WFile("missing"), error));
    EXPECT_EQ(error, ENOENT);
    const std::string log = LogText();
    EXPECT_NE(log.find("Testing if we can write to app directory (" + folder.File(day + "-2.tmp") + ")... - Yes\n"),
              std::string::npos)
        << log;
}

TEST_F(FilesWithLog, TestAppDirWritableRefusesFoldersWithoutAnExactForm)
{
    // Cut at the null character, the test file would be "sub" in the test folder.
    EXPECT_FALSE(TestAppDirWritable(folder.WFile("sub") + std::wstring(L"\0x", 2)));
    EXPECT_FALSE(std::filesystem::exists(folder.File("sub")));
    std::string log = LogText();
    EXPECT_EQ(log.substr(log.size() - 7), "  - No\n");
}

}  // namespace
