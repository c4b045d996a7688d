/*
 * Checks two file helpers. TestAppDirWritable probes a folder by creating and deleting a test
 * file, and writes each result to the log. GetTempFilePath creates a new empty temporary file in
 * TMPDIR and returns its path. The tests read the log text back through LogFileTest to check the
 * messages, and they handle root separately because root ignores folder permissions.
 */
#include "vcl/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/support/foundation_test_util.h"
#include "vcl/dates.h"

namespace {

// Log to a file in a fresh folder; LogText() releases the log and returns its
// text as ASCII.
class FilesWithLog : public LogFileTest {};

TEST_F(FilesWithLog, TestAppDirWritable)
{
    // 25569 is the day that UnixTimeToDateTime(0) gives, so this is today's day number. The test
    // file is named after that number.
    std::int64_t day = 25569 + NowAsUnixTime() / 86400;
    std::string test_file = folder.File(std::to_string(day) + ".tmp");
    std::string folder_text = folder.path.string();
    // A file with the test file's name already exists, and it must be gone after the probe.
    WriteBytes(test_file, "already there");

    EXPECT_TRUE(TestAppDirWritable(std::wstring(folder_text.begin(), folder_text.end())));
    EXPECT_FALSE(std::filesystem::exists(test_file));

    std::filesystem::create_directory(folder.path / "ro");
    ::chmod((folder.path / "ro").c_str(), 0555);
    std::string ro = (folder.path / "ro").string();
    // Root can write into a 0555 folder, so the read-only result is only checked when the test
    // does not run as root.
    bool root = ::geteuid() == 0;
    bool ro_result = TestAppDirWritable(std::wstring(ro.begin(), ro.end()));
    std::string missing = (folder.path / "missing").string();
    EXPECT_FALSE(TestAppDirWritable(std::wstring(missing.begin(), missing.end())));
    std::string log = LogText();
    std::string expected_first = "Testing if we can write to app directory (" + test_file + ")... - Yes\n";
    EXPECT_EQ(log.substr(0, expected_first.size()), expected_first);
    // The "No" line for a missing folder has two blanks before the dash, unlike the "Yes" line.
    EXPECT_NE(log.find("Testing if we can write to app directory (" + missing + "/" + std::to_string(day) +
                       ".tmp)...  - No\n"),
              std::string::npos);
    if (!root) {
        EXPECT_FALSE(ro_result);
    }
}

TEST_F(FilesWithLog, TestAppDirWritableRefusesFoldersWithoutAnExactForm)
{
    // Cut at the null character, the test file would be "sub" in the test folder.
    EXPECT_FALSE(TestAppDirWritable(folder.WFile("sub") + std::wstring(L"\0x", 2)));
    EXPECT_FALSE(std::filesystem::exists(folder.File("sub")));
    std::string log = LogText();
    EXPECT_EQ(log.substr(log.size() - 7), "  - No\n");
}

TEST(TempFiles, GetTempFilePathCreatesUniqueEmptyFiles)
{
    TTempFolder folder;
    // The file is created in the folder named by TMPDIR, and TMPDIR is reset before the assertions
    // so a failure cannot leak it into later tests.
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
        // The name is "SBE" followed only by upper-case hex digits, and then ".tmp".
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 3), name.size() - 4) << name;
        EXPECT_TRUE(std::filesystem::exists(p));
        EXPECT_EQ(std::filesystem::file_size(p), 0u);
    }
}

}  // namespace
