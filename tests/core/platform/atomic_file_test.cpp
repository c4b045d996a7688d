// Files written whole or not at all: a new file and a replaced one, the mode
// they get, links, devices, refusals at the start, a disk that fills up and a
// writer that gives up, each leaving the earlier file as it was and no
// temporary file behind.
#include "core/platform/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/file_size_limited_child.h"
#include "core/support/foundation_test_util.h"

namespace {

const std::string Earlier = "the earlier file, which must stay as it is\n";

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

mode_t Mode(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the process umask for the life of the object.
class TUmask {
public:
    explicit TUmask(mode_t mask) : saved(::umask(mask)) {}
    ~TUmask() { ::umask(saved); }

private:
    mode_t saved;
};

std::string Big(std::size_t size)
{
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes += "row " + std::to_string(i) + "\r\n";
    bytes.resize(size);
    return bytes;
}

TEST(AtomicFile, NewFileAppearsOnlyAtCommitWithTheModeOfANewFile)
{
    TTempFolder folder;
    const TUmask mask(027);
    const std::string path = folder.File("report.html");
    TAtomicFile file;
    ASSERT_TRUE(file.Open(path)) << std::strerror(errno);
    ASSERT_TRUE(file.Write("<html>", 6));
    // Until the commit only the hidden temporary file exists, beside the
    // target and made by this program alone.
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string temporary = file.TemporaryPath();
    EXPECT_EQ(std::filesystem::path(temporary).parent_path(), folder.path);
    EXPECT_EQ(std::filesystem::path(temporary).filename().string().rfind(".report.html.", 0), 0u) << temporary;
    EXPECT_EQ(FolderNames(folder.path.string()).size(), 1u);
    ASSERT_TRUE(file.Commit()) << std::strerror(errno);
    EXPECT_EQ(ReadBytes(path), "<html>");
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_EQ(FolderNames(folder.path.string()), std::vector<std::string>{"report.html"});
    EXPECT_FALSE(file.IsOpen());
}

TEST(AtomicFile, ReplacedFileKeepsItsPermissionBits)
{
    TTempFolder folder;
    const std::string path = folder.File("report.csv");
    WriteFile(path, Earlier);
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ASSERT_TRUE(WriteFileAtomically(path, "new"));
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(Mode(path), 0604u);
    EXPECT_EQ(FolderNames(folder.path.string()), std::vector<std::string>{"report.csv"});
}

// The file a link names is replaced; the link stays a link.
TEST(AtomicFile, SymbolicLinkIsFollowed)
{
    TTempFolder folder;
    std::filesystem::create_directory(folder.File("real"));
    WriteFile(folder.File("real/report.txt"), Earlier);
    std::filesystem::create_symlink("real/report.txt", folder.File("link.txt"));
    ASSERT_TRUE(WriteFileAtomically(folder.File("link.txt"), "through the link"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.txt")));
    EXPECT_EQ(ReadBytes(folder.File("real/report.txt")), "through the link");
    EXPECT_EQ(FolderNames(folder.File("real")), std::vector<std::string>{"report.txt"});
}

// Refused before anything is written, with the reason in errno; nothing
// made.
TEST(AtomicFile, TargetsThatCannotBeStartedAreRefusedAtOpen)
{
    TTempFolder folder;
    std::filesystem::create_directory(folder.File("folder"));
    struct Case {
        std::string path;
        int error;
    };
    const std::vector<Case> cases = {
        {folder.File("folder"), EISDIR},
        {folder.File("missing/report.html"), ENOENT},
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TAtomicFile file;
        errno = 0;
        EXPECT_FALSE(file.Open(c.path));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(file.Error(), c.error);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_FALSE(file.Write("x", 1));
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_EQ(FolderNames(folder.path.string()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(FolderNames(folder.File("folder")).empty());
}

// What the user may not write is not replaced, nor written in a folder the
// user may not write (root may do both, so this needs an ordinary user).
TEST(AtomicFile, ReadOnlyFileAndFolderAreRefused)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anything";
    TTempFolder folder;
    const std::string path = folder.File("locked.html");
    WriteFile(path, Earlier);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(WriteFileAtomically(path, "new"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(ReadBytes(path), Earlier);

    std::filesystem::create_directory(folder.File("shut"));
    ASSERT_EQ(::chmod(folder.File("shut").c_str(), 0555), 0);
    EXPECT_FALSE(WriteFileAtomically(folder.File("shut/new.html"), "new"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(FolderNames(folder.path.string()), (std::vector<std::string>{"locked.html", "shut"}));
}

// A file abandoned before its commit, explicitly or by its destruction,
// leaves the earlier file byte for byte and no temporary file.
TEST(AtomicFile, AbandonedFileLeavesTheEarlierOne)
{
    TTempFolder folder;
    const std::string path = folder.File("report.html");
    WriteFile(path, Earlier);
    {
        TAtomicFile file;
        ASSERT_TRUE(file.Open(path));
        ASSERT_TRUE(file.Write("half a report", 13));
    }
    EXPECT_EQ(ReadBytes(path), Earlier);
    TAtomicFile file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(file.Write("half a report", 13));
    errno = 1234;
    file.Discard();
    EXPECT_EQ(errno, 1234);
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(ReadBytes(path), Earlier);
    EXPECT_EQ(FolderNames(folder.path.string()), std::vector<std::string>{"report.html"});
}

// A disk that fills up part-way: the write fails with the kernel's error,
// every later write and the commit fail too, and the earlier file (of
// either size) stays with no temporary file left.
TEST(AtomicFile, DiskThatFillsUpLeavesTheEarlierFile)
{
    for (const std::string& earlier : {Earlier, Big(64 * 1024)}) {
        SCOPED_TRACE(earlier.size());
        TTempFolder folder;
        const std::string path = folder.File("report.html");
        WriteFile(path, earlier);
        const std::string result = InFileSizeLimitedChild(4096, [&] {
            TAtomicFile file;
            if (!file.Open(path)) return std::string("open failed");
            const std::string part = Big(3000);
            std::string steps = file.Write(part.data(), part.size()) ? "1 ok" : "1 failed";
            steps += file.Write(part.data(), part.size()) ? ", 2 ok" : ", 2 " + std::string(std::strerror(errno));
            steps += file.Write("x", 1) ? ", 3 ok" : ", 3 failed";
            steps += file.Commit() ? ", committed" : ", commit " + std::string(std::strerror(errno));
            return steps;
        });
        EXPECT_EQ(result, "1 ok, 2 " + std::string(std::strerror(EFBIG)) + ", 3 failed, commit " +
                              std::string(std::strerror(EFBIG)));
        EXPECT_EQ(ReadBytes(path), earlier);
        EXPECT_EQ(FolderNames(folder.path.string()), std::vector<std::string>{"report.html"});
    }
    // The same file under the same limit when it fits.
    TTempFolder folder;
    const std::string result = InFileSizeLimitedChild(4096, [&] {
        return WriteFileAtomically(folder.File("small.csv"), Big(4096)) ? std::string("ok") : std::strerror(errno);
    });
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(ReadBytes(folder.File("small.csv")), Big(4096));
}

// A device is written straight into, never replaced by a file.
TEST(AtomicFile, DeviceIsWrittenIntoNotReplaced)
{
    ASSERT_TRUE(WriteFileAtomically("/dev/null", "nothing"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TAtomicFile file;
    ASSERT_TRUE(file.Open("/dev/full"));
    EXPECT_TRUE(file.TemporaryPath().empty());
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(file.Commit());
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

}  // namespace
