#include "core/platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/support/foundation_test_util.h"
#include "core/support/unprivileged_child.h"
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

// Sets an environment variable for the life of the object.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const std::string& value) : name(name)
    {
        const char* before = std::getenv(name);
        if (before != nullptr)
            saved = before;
        setenv(name, value.c_str(), 1);
    }
    ~TScopedEnv()
    {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> saved;
};

// Without a usable temporary folder the name lies in the data folder, never
// in the current one, and no file is made.
TEST(TempFiles, FallbackNameIsInTheDataFolder)
{
    TTempFolder folder;
    TScopedEnv tmpdir("TMPDIR", folder.File("missing"));
    TScopedEnv data("XDG_DATA_HOME", folder.File("data"));
    const std::wstring path = GetTempFilePath();
    const std::filesystem::path file(std::string(path.begin(), path.end()));
    EXPECT_EQ(file.parent_path(), folder.path / "data" / "Sorbelbench");
    EXPECT_EQ(file.filename().string().substr(0, 3), "SBE");
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Every missing folder is made with mode 0700; folders that exist keep
// theirs; a file in the way or a relative path fails with errno set.
TEST(DataFolder, MakeFolders)
{
    namespace fs = std::filesystem;
    TTempFolder folder;
    ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
    const fs::path deep = folder.path / "a" / "b" / "Sorbelbench";
    const std::string deep_text = deep.string();
    EXPECT_TRUE(MakeFolders(std::wstring(deep_text.begin(), deep_text.end()) + L"/"));
    for (const fs::path& made : {folder.path / "a", folder.path / "a" / "b", deep}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
    struct stat top {};
    ASSERT_EQ(::stat(folder.path.c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0755u);
    // Again: nothing to do.
    EXPECT_TRUE(MakeFolders(std::wstring(deep_text.begin(), deep_text.end())));
    // Through a link to a folder.
    fs::create_directory_symlink(folder.path / "a", folder.path / "linked");
    const std::string linked = (folder.path / "linked" / "c").string();
    EXPECT_TRUE(MakeFolders(std::wstring(linked.begin(), linked.end())));
    EXPECT_TRUE(fs::is_directory(folder.path / "a" / "c"));

    std::ofstream(folder.path / "file") << "x";
    for (const std::string& bad : {(folder.path / "file").string(), (folder.path / "file" / "x").string()}) {
        errno = 0;
        EXPECT_FALSE(MakeFolders(std::wstring(bad.begin(), bad.end()))) << bad;
        EXPECT_EQ(errno, ENOTDIR) << bad;
    }
    errno = 0;
    EXPECT_FALSE(MakeFolders(L"relative/x"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(fs::exists("relative"));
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

// Where a name leads is where the kernel goes: every name of the path in
// turn, a relative target read from the link's real folder (its ".." too,
// through a linked folder, and never by cutting the text), a chain followed
// to its end, and only the last name's links count. Links that lead
// through a missing folder, through a file or round in a circle lead to no
// file, with the kernel's own error.
TEST(Links, FollowLinksGoesWhereTheKernelGoes)
{
    namespace fs = std::filesystem;
    TTempFolder folder;
    const fs::path root = fs::canonical(folder.path);
    fs::create_directories(root / "real" / "deep");
    fs::create_directory(root / "data");
    std::ofstream(root / "data" / "lab.bin") << "db";
    std::ofstream(root / "real" / "lab.bin") << "db";
    // "linked" is a folder link: ".." inside it is "real", not the root.
    fs::create_directory_symlink(root / "real" / "deep", root / "linked");
    fs::create_symlink("../lab.bin", root / "real" / "deep" / "up.bin");
    fs::create_symlink(root / "data" / "lab.bin", root / "chain2.bin");
    fs::create_symlink("chain2.bin", root / "chain1.bin");
    // A relative target is read from the folder of the link that holds it.
    fs::create_symlink("real/deep/up.bin", root / "hop.bin");
    fs::create_symlink("linked/../lab.bin", root / "via_linked.bin");
    fs::create_symlink("real/deep/..", root / "up_folder");
    fs::create_symlink("data/missing.bin", root / "dangling.bin");
    // data/2023 does not exist: the kernel goes no further, whatever "..".
    fs::create_symlink("data/2023/../lab.bin", root / "through_missing.bin");
    fs::create_symlink("data/lab.bin/x.bin", root / "through_file.bin");
    fs::create_symlink("data/lab.bin/", root / "file_as_folder.bin");
    fs::create_symlink("nowhere", root / "gone");
    fs::create_symlink("gone/lab.bin", root / "in_gone.bin");
    fs::create_symlink("loop2.bin", root / "loop1.bin");
    fs::create_symlink("loop1.bin", root / "loop2.bin");
    fs::create_symlink("self.bin", root / "self.bin");
    struct TCase {
        fs::path given;
        fs::path leads_to;
        int error;
    };
    const TCase cases[] = {
        {root / "data" / "lab.bin", root / "data" / "lab.bin", 0},
        {root / "data" / "new.bin", root / "data" / "new.bin", 0},  // no file yet, no link
        {root / "linked" / "lab.bin", root / "linked" / "lab.bin", 0},  // only a folder is a link
        {root / "linked" / "up.bin", root / "real" / "lab.bin", 0},
        {root / "chain1.bin", root / "data" / "lab.bin", 0},
        {root / "hop.bin", root / "real" / "lab.bin", 0},
        {root / "via_linked.bin", root / "real" / "lab.bin", 0},
        {root / "up_folder", root / "real", 0},
        {root / "dangling.bin", root / "data" / "missing.bin", ENOENT},
        {root / "through_missing.bin", root / "data" / "2023" / ".." / "lab.bin", ENOENT},
        {root / "through_file.bin", root / "data" / "lab.bin" / "x.bin", ENOTDIR},
        {root / "file_as_folder.bin", root / "data" / "lab.bin" / ".", ENOTDIR},
        {root / "in_gone.bin", root / "nowhere" / "lab.bin", ENOENT},
        {root / "loop1.bin", root / "loop1.bin", ELOOP},
        {root / "self.bin", root / "self.bin", ELOOP},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.given.string());
        int error = -1;
        const std::string leads_to = FollowLinks(c.given.string(), error);
        EXPECT_EQ(leads_to, c.leads_to.string());
        EXPECT_EQ(error, c.error);
        // For a link the kernel agrees: the same file, or no file at all.
        std::error_code opened;
        if (fs::is_symlink(c.given, opened) && error == 0) {
            EXPECT_TRUE(fs::equivalent(c.given, leads_to, opened)) << opened.message();
        } else if (fs::is_symlink(c.given, opened)) {
            EXPECT_FALSE(fs::exists(c.given, opened));
        }
    }

    // A relative path is walked from the working folder.
    const fs::path working = fs::current_path();
    fs::current_path(root / "real");
    int error = -1;
    const std::string relative = FollowLinks("../chain1.bin", error);
    fs::current_path(working);
    EXPECT_EQ(relative, (root / "data" / "lab.bin").string());
    EXPECT_EQ(error, 0);
}

// A failed walk names the name where it stopped, and a missing folder on
// the way (of a link or of the path itself) is told from a missing last
// name: only the first is a folder to name.
TEST(Links, WalkNamesWhereItStoppedAndTheMissingFolder)
{
    namespace fs = std::filesystem;
    TTempFolder folder;
    const fs::path root = fs::canonical(folder.path);
    fs::create_directory(root / "data");
    std::ofstream(root / "data" / "lab.bin") << "db";
    std::ofstream(root / "lab.bin") << "db";
    fs::create_symlink("data/2023/../lab.bin", root / "through_missing.bin");
    fs::create_symlink("missingdir/../lab.bin", root / "missing_and_back.bin");
    fs::create_symlink("data/missing.bin", root / "dangling.bin");
    fs::create_symlink("data/lab.bin/x.bin", root / "through_file.bin");
    fs::create_symlink("gone/deeper/r.html", root / "gone_deep.html");
    struct TCase {
        fs::path given;
        int error;
        std::string stop;            // where FollowLinks stopped
        std::string missing_folder;  // MissingFolderOnPath
    };
    const TCase cases[] = {
        {root / "through_missing.bin", ENOENT, (root / "data" / "2023").string(), (root / "data" / "2023").string()},
        {root / "missing_and_back.bin", ENOENT, (root / "missingdir").string(), (root / "missingdir").string()},
        {root / "gone_deep.html", ENOENT, (root / "gone").string(), (root / "gone").string()},
        // The last name is missing, its folder is there.
        {root / "dangling.bin", ENOENT, (root / "data" / "missing.bin").string(), ""},
        {root / "through_file.bin", ENOTDIR, (root / "data" / "lab.bin").string(), ""},
        {root / "data" / "lab.bin", 0, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.given.string());
        int error = -1;
        std::string stop = "?";
        FollowLinks(c.given.string(), error, &stop);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(stop, c.stop);
        EXPECT_EQ(MissingFolderOnPath(c.given.string()), c.missing_folder);
    }
    // Paths that are no links: the first missing folder, not the last one.
    EXPECT_EQ(MissingFolderOnPath((root / "a" / "b" / "r.html").string()), (root / "a").string());
    EXPECT_EQ(MissingFolderOnPath((root / "data" / "new.html").string()), "");
    EXPECT_EQ(MissingFolderOnPath((root / "data" / "lab.bin" / "r.html").string()), "");
}

// "." and ".." after a folder are looked up in it, as the kernel looks them
// up: a folder that may not be searched (mode 0600, the user's own) stops
// the walk with the kernel's "permission denied" where the text alone would
// go on to the folder above. A trailing "/" asks no search. Run as a user
// whose permissions count.
TEST(Links, DotsNeedTheRightToSearchTheFolder)
{
    namespace fs = std::filesystem;
    TTempFolder folder;
    const fs::path root = fs::canonical(folder.path);
    fs::permissions(root, fs::perms::all);
    std::ofstream(root / "lab.bin") << "db";
    fs::create_symlink("locked/../lab.bin", root / "up.bin");
    fs::create_symlink("locked/../missing.bin", root / "up_missing.bin");
    fs::create_symlink("locked/./lab.bin", root / "dot.bin");
    fs::create_symlink("locked/", root / "slash");
    ASSERT_TRUE(MakeUnsearchableFolder(root / "locked"));
    const std::string locked = (root / "locked").string();
    struct TCase {
        const char* link;
        int error;
        std::string stop;
        std::string leads_to;
    };
    const TCase cases[] = {
        {"up.bin", EACCES, locked, locked + "/../lab.bin"},
        {"up_missing.bin", EACCES, locked, locked + "/../missing.bin"},
        {"dot.bin", EACCES, locked, locked + "/./lab.bin"},
        {"slash", 0, "", locked},
    };
    const TUnprivilegedResult walked = AsUnprivilegedUser([&] {
        std::string lines;
        for (const TCase& c : cases) {
            int error = -1;
            std::string stop;
            const std::string leads_to = FollowLinks((root / c.link).string(), error, &stop);
            struct stat info {};
            const int kernel = ::stat((root / c.link).c_str(), &info) == 0 ? 0 : errno;
            lines += std::to_string(error) + "|" + std::to_string(kernel) + "|" + stop + "|" + leads_to + "\n";
        }
        return lines;
    });
    if (!walked.ran) GTEST_SKIP() << "no unprivileged user to run as";
    std::string expected;
    for (const TCase& c : cases)
        expected += std::to_string(c.error) + "|" + std::to_string(c.error) + "|" + c.stop + "|" + c.leads_to + "\n";
    EXPECT_EQ(walked.result, expected);
}

// A link of the system's whose text names no file (a pipe under /proc)
// opens all the same: the walk and the kernel disagree, and the link is
// refused rather than taken for the name it shows.
TEST(Links, FollowLinksRefusesWhatTheKernelOpensElsewhere)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    int error = -1;
    FollowLinks(path, error);
    EXPECT_EQ(error, LinksDisagree);
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
