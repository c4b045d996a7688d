// Renames that never replace a file, on a file system whose kernel refuses
// to be told not to (renameat2 with RENAME_NOREPLACE answering EINVAL, as
// some FUSE file systems do), with another program's file put on the new
// name at the last moment; and markers removed only as the files that were
// written or read, with another program's file renamed onto a marker's name
// in the instant before its removal. Each on the file systems a lab keeps
// its data on: one that makes links (NTFS through FUSE), one that makes none
// either (exFAT through FUSE, sshfs without hard links: link answers EPERM),
// and one that gives each name of a file a number of its own (sshfs).
//
// This binary stands in front of the C library's renameat2, link, rename,
// unlink, remove and stat calls with functions of the same names: it is a
// program of its own, so that no other test runs through them.
#include "core/scripts/database_utils_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/scripts/old_database_fixture.h"

namespace {

namespace fs = std::filesystem;

// The kernel refuses RENAME_NOREPLACE.
std::atomic<bool> refuse_flag{false};
// The file system makes no links: link answers EPERM on a free name.
std::atomic<bool> refuse_links{false};
// The file system gives each name of a regular file in the folder `scope`
// its own file number, derived from the name, in every stat call.
std::atomic<bool> number_names{false};
char scope[PATH_MAX] = {0};
// Renames onto a name something had, while armed.
std::atomic<int> replacing_renames{0};
// Once: another program's file is put on the name a link is made to (at
// `put_at_link`) or renamed onto the name a rename moves away from (at
// `swap_before_rename`), when the name's last part begins with `target`.
char target[256] = {0};
std::atomic<bool> put_at_link{false};
std::atomic<bool> swap_before_rename{false};
// Once: another program's file renamed onto the name a rename(2) has just
// given a file, when the name's last part begins with `target`.
std::atomic<bool> swap_after_rename{false};
std::atomic<int> put{0};
char put_from[4096] = {0};  // the file renamed onto the name
// Calls of rename(2) and renameat(2), which replace, while armed.
std::atomic<int> plain_renames{0};
std::atomic<bool> armed{false};

const char OtherText[] = "another program's file";

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool Targets(const char* path)
{
    if (target[0] == '\0')
        return false;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    return std::strncmp(name, target, std::strlen(target)) == 0;
}

}  // namespace

extern "C" {

// Counts a rename onto `to` that replaces what has that name.
void CountReplacing(int dir, const char* to)
{
    static auto next = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    struct stat info {};
    if (armed && next(dir, to, &info, AT_SYMLINK_NOFOLLOW) == 0)
        ++replacing_renames;
}

// Another program's file renamed onto `path` as a call is to move or
// remove the file of that name, once, where it is the name looked for.
void SwapOnto(int dir, const char* path)
{
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (armed && Targets(path) && swap_before_rename.exchange(false) && next(AT_FDCWD, put_from, dir, path, 0) == 0)
        ++put;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags)
{
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    SwapOnto(from_dir, from);
    if (armed && refuse_flag && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    if ((flags & RENAME_NOREPLACE) == 0)
        CountReplacing(to_dir, to);
    return next(from_dir, from, to_dir, to, flags);
}

// Another program's file put on `to` as a call is to give a file that
// name, once, where it is the name looked for.
void PutOn(const char* to)
{
    if (!armed || !Targets(to) || !put_at_link.exchange(false))
        return;
    const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (::write(fd, OtherText, sizeof OtherText - 1) == static_cast<ssize_t>(sizeof OtherText - 1))
        ++put;
    ::close(fd);
}

int link(const char* from, const char* to)
{
    static auto next = Next<int (*)(const char*, const char*)>("link");
    static auto look = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    PutOn(to);
    if (armed && refuse_links) {
        // As the kernel does: a taken name first.
        struct stat info {};
        errno = look(AT_FDCWD, to, &info, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : EPERM;
        return -1;
    }
    return next(from, to);
}

int unlink(const char* path)
{
    static auto next = Next<int (*)(const char*)>("unlink");
    SwapOnto(AT_FDCWD, path);
    return next(path);
}

int remove(const char* path)
{
    static auto next = Next<int (*)(const char*)>("remove");
    SwapOnto(AT_FDCWD, path);
    return next(path);
}

int rename(const char* from, const char* to)
{
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    if (armed)
        ++plain_renames;
    PutOn(to);
    CountReplacing(AT_FDCWD, to);
    const int result = next(from, to);
    if (result == 0 && armed && Targets(to) && swap_after_rename.exchange(false) && next(put_from, to) == 0)
        ++put;
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    if (armed)
        ++plain_renames;
    PutOn(to);
    CountReplacing(to_dir, to);
    return next(from_dir, from, to_dir, to);
}

}  // extern "C"

// ----- a file system that numbers names -----

namespace {

// The full path of `path` from the folder `dir`, its last part followed
// where `follow`; empty when its folder cannot be told.
std::string FullPath(int dir, const char* path, bool follow)
{
    std::string full;
    if (path[0] == '/') {
        full = path;
    } else {
        char base[PATH_MAX];
        if (dir == AT_FDCWD) {
            if (::getcwd(base, sizeof base) == nullptr)
                return std::string();
        } else {
            const std::string link = "/proc/self/fd/" + std::to_string(dir);
            const ssize_t got = ::readlink(link.c_str(), base, sizeof base - 1);
            if (got <= 0)
                return std::string();
            base[got] = '\0';
        }
        full = std::string(base) + "/" + path;
    }
    char real[PATH_MAX];
    if (follow && ::realpath(full.c_str(), real) != nullptr)
        return real;
    const std::size_t slash = full.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : full.substr(0, slash);
    if (::realpath(folder.c_str(), real) == nullptr)
        return std::string();
    return std::string(real) + (std::string(real) == "/" ? "" : "/") + full.substr(slash + 1);
}

// The path the open file `fd` was opened by (" (deleted)" after it once its
// name went).
std::string PathOf(int fd)
{
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t got = ::readlink(link.c_str(), path, sizeof path - 1);
    return got > 0 ? std::string(path, static_cast<std::size_t>(got)) : std::string();
}

// The number of the regular file under the name `path`, in the folder
// `scope` while armed: one of the name's own.
template <typename Number>
void Renumber(const std::string& path, unsigned mode, Number& number)
{
    const std::size_t length = std::strlen(scope);
    if (!armed || !number_names || !S_ISREG(mode) || length == 0 || path.compare(0, length, scope) != 0 ||
        path.size() <= length || path[length] != '/')
        return;
    number = static_cast<Number>((std::hash<std::string>()(path) & 0xffffffffffULL) | (1ULL << 40));
}

}  // namespace

extern "C" {

int fstatat(int dir, const char* path, struct stat* info, int flags)
{
    static auto next = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    const int result = next(dir, path, info, flags);
    if (result == 0 && armed && number_names)
        Renumber((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0' ? PathOf(dir)
                                                                  : FullPath(dir, path, (flags & AT_SYMLINK_NOFOLLOW) == 0),
                 info->st_mode, info->st_ino);
    return result;
}

int fstatat64(int dir, const char* path, struct stat64* info, int flags)
{
    return fstatat(dir, path, reinterpret_cast<struct stat*>(info), flags);
}

int stat(const char* path, struct stat* info) { return fstatat(AT_FDCWD, path, info, 0); }
int stat64(const char* path, struct stat64* info) { return fstatat64(AT_FDCWD, path, info, 0); }
int lstat(const char* path, struct stat* info) { return fstatat(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW); }
int lstat64(const char* path, struct stat64* info)
{
    return fstatat64(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
}
int fstat(int fd, struct stat* info) { return fstatat(fd, "", info, AT_EMPTY_PATH); }
int fstat64(int fd, struct stat64* info) { return fstatat64(fd, "", info, AT_EMPTY_PATH); }

int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* info)
{
    static auto next = Next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    const int result = next(dir, path, flags, mask, info);
    if (result == 0 && armed && number_names)
        Renumber((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0' ? PathOf(dir)
                                                                  : FullPath(dir, path, (flags & AT_SYMLINK_NOFOLLOW) == 0),
                 info->stx_mode, info->stx_ino);
    return result;
}

}  // extern "C"

namespace {

// The file system the test's folder stands for.
enum class TFileSystem {
    Flag,           // refuses a rename onto a taken name when told to
    NoFlag,         // cannot be told so, makes links (NTFS through FUSE)
    NoLinks,        // makes no links either (exFAT through FUSE, sshfs without them)
    NumberedNames,  // makes links, each name with a number of its own (sshfs)
};

const char* NameOf(TFileSystem system)
{
    switch (system) {
    case TFileSystem::Flag:
        return "a file system that refuses a rename onto a taken name";
    case TFileSystem::NoFlag:
        return "a file system that makes links but cannot refuse a rename onto a taken name";
    case TFileSystem::NoLinks:
        return "a file system that makes no links and cannot refuse a rename onto a taken name";
    case TFileSystem::NumberedNames:
        return "a file system that gives each name of a file a number of its own";
    }
    return "";
}

// The file systems on which the program cannot tell the kernel not to
// replace.
const std::vector<TFileSystem> WithoutFlag = {TFileSystem::NoFlag, TFileSystem::NoLinks,
                                              TFileSystem::NumberedNames};

class NoReplaceRenameTest : public DatabaseUtilsTest {
protected:
    void TearDown() override
    {
        Disarm();
        ArchiveBeforeEmptying = nullptr;
        DatabaseUtilsTest::TearDown();
    }

    // From now on, until Disarm: the test's folder as on the file system
    // `system`, and another program's file put on a name beginning with
    // `name` (none: nothing put) at a link or rename to it, or, with `swap`,
    // renamed onto it as the program renames it away.
    void Arm(TFileSystem system, const char* name = nullptr, bool swap = false)
    {
        std::snprintf(target, sizeof target, "%s", name != nullptr ? name : "");
        put = 0;
        plain_renames = 0;
        replacing_renames = 0;
        refuse_flag = system != TFileSystem::Flag;
        refuse_links = system == TFileSystem::NoLinks;
        number_names = system == TFileSystem::NumberedNames;
        char real[PATH_MAX];
        std::snprintf(scope, sizeof scope, "%s", ::realpath(dir.c_str(), real) != nullptr ? real : dir.c_str());
        put_at_link = name != nullptr && !swap;
        swap_before_rename = name != nullptr && swap;
        if (swap) {
            std::snprintf(put_from, sizeof put_from, "%s", Path("other.txt").c_str());
            std::ofstream(put_from, std::ios::binary) << OtherText;
        }
        armed = true;
    }
    void Disarm()
    {
        armed = false;
        swap_after_rename = false;
        refuse_links = false;
        number_names = false;
        put_at_link = false;
        swap_before_rename = false;
        target[0] = '\0';
    }

    // A fresh live database, loaded; what its user tables hold.
    std::vector<std::string> LoadNewLiveDatabase()
    {
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove_all(Path(name));
        fs::create_directory(Path("a"));
        WriteLiveDatabase("live.bin");
        std::vector<std::string> rows = old_db::UserRows(Path("live.bin"));
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        return rows;
    }

    // An archive at a/first.bin cut off between its name and the emptying:
    // whole under its name with its markers, every run still in the
    // database, nothing open.
    void CutOff()
    {
        ArchiveBeforeEmptying = [] { throw std::runtime_error("cut off"); };
        std::wstring archive = WPath("a/first.bin");
        EXPECT_THROW(CreateArchive(archive, nullptr), std::runtime_error);
        ArchiveBeforeEmptying = nullptr;
        TXDatabase::Release();
        ASSERT_EQ(old_db::QueryInt(Path("a/first.bin"), "SELECT COUNT(*) FROM RUN"), 3);
    }

    // No rename replaced what had its new name: where links are made, no
    // rename that could replace was made at all.
    void ExpectNothingReplaced(TFileSystem system)
    {
        EXPECT_EQ(replacing_renames.load(), 0);
        if (system != TFileSystem::NoLinks) {
            EXPECT_EQ(plain_renames.load(), 0);
        }
    }

    // The names in `folder` that begin with `prefix`.
    std::vector<std::string> NamesFrom(const std::string& folder, const std::string& prefix)
    {
        std::vector<std::string> names;
        for (const std::string& name : FilesIn(Path(folder)))
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
        return names;
    }
};

// The archive takes its name, and its markers go to names of its own as
// they are removed, where the kernel refuses RENAME_NOREPLACE (by a link and
// the old name's removal, or, without links, by a rename just after the name
// is seen free): made as on any other file system, and never over a file
// that another program puts on the name before it is taken, which stays as
// it was; with nothing moved when that name is the archive's.
TEST_F(NoReplaceRenameTest, ArchiveNeverReplacesAFilePutOnItsNames)
{
    struct TCase {
        const char* name;
        const char* put_on;  // the name another program's file is put on (none: nothing)
        bool made;
    };
    const std::vector<TCase> cases = {
        {"nothing in the way", nullptr, true},
        {"the archive's name", "archive.bin", false},
        {"the name the marker beside the archive is removed under", ".archive.bin.sorbelbench-moving-removing-",
         true},
        {"the name the marker beside the database is removed under", ".live.bin.sorbelbench-archive-", true},
    };
    for (const TFileSystem system : WithoutFlag)
    for (const TCase& c : cases) {
        SCOPED_TRACE(NameOf(system));
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = LoadNewLiveDatabase();
        Arm(system, c.put_on);
        std::wstring archive = WPath("archive.bin");
        TArchiveOutcome outcome;
        ClearLog();
        const bool made = CreateArchive(archive, nullptr, outcome);
        const int puts = put;
        Disarm();
        ExpectNothingReplaced(system);
        EXPECT_EQ(made, c.made) << Narrow(outcome.reason) << Narrow(Log());
        EXPECT_FALSE(fs::exists(Path("archive.bin.part")));
        TXDatabase::Release();
        if (c.put_on != nullptr) {
            // The file put there is as it was put (a marker that could not
            // go under its name of removal stays beside it).
            ASSERT_EQ(puts, 1);
            int others = 0;
            for (const std::string& name : NamesFrom(".", c.put_on))
                others += ReadBytes(Path(name)) == OtherText;
            EXPECT_EQ(others, 1) << ::testing::PrintToString(FilesIn(dir));
        }
        if (c.made) {
            EXPECT_EQ(old_db::UserRows(Path("archive.bin")).size(), before.size());
            EXPECT_EQ(old_db::QueryInt(Path("archive.bin"), "SELECT COUNT(*) FROM RUN"), 3);
            EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
        } else {
            EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
            EXPECT_FALSE(outcome.archive_kept);
            EXPECT_FALSE(outcome.runs_in_archive);
            EXPECT_NE(Log().find(L"Cannot write archive file"), std::wstring::npos) << Narrow(Log());
        }
        if (c.put_on == nullptr) {
            // Nothing of the archive's own names is left.
            EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"a", "archive.bin", "live.bin"}));
        }
    }
}

// What a settling renames where the kernel refuses RENAME_NOREPLACE (with
// links, or without them, or with each name numbered on its own): a
// leftover set aside under a settling name, moved to its own, given its
// name back (a leftover kept) or removed (one whose runs the database
// holds), as on any other file system; another program's file put on any
// of those names at the last moment stays as it was, and the leftover then
// stays whole under a name of its own or its name.
TEST_F(NoReplaceRenameTest, SettlingNeverReplacesAFilePutOnItsNames)
{
    struct TCase {
        const char* name;
        bool changed;        // the leftover changed since it was written: kept
        const char* put_on;  // the name another program's file is put on (none: nothing)
        // Where the leftover is afterwards (none: removed).
        const char* leftover_at;
    };
    const std::vector<TCase> cases = {
        {"a leftover removed, nothing in the way", false, nullptr, nullptr},
        {"a leftover kept, nothing in the way", true, nullptr, "first.bin"},
        {"a kept leftover's name given back", true, "first.bin", "first-kept.bin"},
        {"the settling name it is set aside under", false, ".first.bin.sorbelbench-settling-", "first.bin"},
    };
    for (const TFileSystem system : WithoutFlag)
    for (const TCase& c : cases) {
        SCOPED_TRACE(NameOf(system));
        SCOPED_TRACE(c.name);
        LoadNewLiveDatabase();
        // Cut off on that file system: the marker names the database as it
        // numbers it.
        Arm(system);
        CutOff();
        Disarm();
        if (c.changed)
            old_db::ExecOnFile(Path("a/first.bin"), "UPDATE SAMPLE SET name = name || ' (corrected)'");
        const std::string leftover = ReadBytes(Path("a/first.bin"));
        Arm(system, c.put_on);
        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << Narrow(Log());
        const int puts = put;
        Disarm();
        TXDatabase::Release();
        ExpectNothingReplaced(system);
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 3);
        std::vector<std::string> others;
        if (c.put_on != nullptr) {
            ASSERT_EQ(puts, 1);
            others = NamesFrom("a", c.put_on);
            ASSERT_EQ(others.size(), 1u) << ::testing::PrintToString(FilesIn(Path("a")));
            EXPECT_EQ(ReadBytes(Path("a/" + others.front())), OtherText);
        }
        // Only the file written is removed, which a file system that numbers
        // each name on its own cannot tell from a copy that another made:
        // there the leftover is kept, whole.
        const char* const leftover_at =
            c.leftover_at == nullptr && system == TFileSystem::NumberedNames ? "first.bin" : c.leftover_at;
        if (leftover_at != nullptr) {
            EXPECT_TRUE(ReadBytes(Path(std::string("a/") + leftover_at)) == leftover);
        } else {
            EXPECT_TRUE(NamesFrom("a", "first").empty()) << ::testing::PrintToString(FilesIn(Path("a")));
        }
        // Nothing but the leftover, the other program's file and, while the
        // leftover waits to be settled, its marker.
        std::vector<std::string> expected = others;
        if (leftover_at != nullptr)
            expected.push_back(leftover_at);
        if (c.put_on != nullptr && std::string(c.put_on) != "first.bin")
            expected.push_back(".first.bin.sorbelbench-moving");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(Path("a")), expected) << Narrow(Log());
    }
}

// A new database takes its name where the kernel refuses RENAME_NOREPLACE
// (by a link, or without links by a rename just after the name is seen
// free); a file another program puts on that name before it is taken stays,
// and the start says the new file could not take its name.
TEST_F(NoReplaceRenameTest, NewDatabaseNeverReplacesAFilePutOnItsName)
{
    for (const TFileSystem system : WithoutFlag)
    for (const bool put_in_the_way : {false, true}) {
        SCOPED_TRACE(NameOf(system));
        SCOPED_TRACE(put_in_the_way ? "a file put on the name" : "nothing in the way");
        TXDatabase::Release();
        fs::remove(Path("new.bin"));
        Arm(system, put_in_the_way ? "new.bin" : nullptr);
        ClearLog();
        const int result = open_database(nullptr, WPath("new.bin"));
        Disarm();
        TXDatabase::Release();
        ExpectNothingReplaced(system);
        if (put_in_the_way) {
            EXPECT_NE(result, DatabaseReady);
            EXPECT_EQ(ReadBytes(Path("new.bin")), OtherText);
            EXPECT_NE(Log().find(L"Cannot put the new database file in place of "), std::wstring::npos)
                << Narrow(Log());
        } else {
            EXPECT_EQ(result, DatabaseReady) << Narrow(Log());
            EXPECT_EQ(old_db::QueryInt(Path("new.bin"), "SELECT COUNT(*) FROM RUN"), 0);
        }
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"new.bin"});
    }
}

// Where the file system makes no links, the file under a name the program
// has just taken by a rename is looked at: another program's file renamed
// onto the new database's name at once stays, and the start says the new
// file could not take its name instead of opening that file.
TEST_F(NoReplaceRenameTest, AFileRenamedOntoANameJustTakenWithoutLinksIsFound)
{
    Arm(TFileSystem::NoLinks, "new.bin", true);
    swap_before_rename = false;
    swap_after_rename = true;
    ClearLog();
    const int result = open_database(nullptr, WPath("new.bin"));
    const int puts = put;
    Disarm();
    TXDatabase::Release();
    ASSERT_EQ(puts, 1);
    EXPECT_NE(result, DatabaseReady);
    EXPECT_EQ(ReadBytes(Path("new.bin")), OtherText);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"new.bin"});
    EXPECT_NE(Log().find(L"The file renamed to " + WPath("new.bin") + L" is not the file under that name any more "
                         L"(another program put a file there); that file is left alone"),
              std::wstring::npos)
        << Narrow(Log());
}

// A marker is removed only while it is the file written (an archive's own
// markers, once its emptying has committed) or read (a settling's): another
// program's file renamed onto a marker's name in the instant before its
// removal stays there as it was, and the log says so.
TEST_F(NoReplaceRenameTest, AFileRenamedOntoAMarkerBeforeItsRemovalStays)
{
    struct TCase {
        const char* name;
        const char* marker;  // the marker's name
        bool settled;        // removed by a settling, not by the archive that wrote it
    };
    const std::vector<TCase> cases = {
        {"the archive's marker beside it", ".archive.bin.sorbelbench-moving", false},
        {"the archive's marker beside the database", ".live.bin.sorbelbench-archive-", false},
        {"a settled marker beside the archive", ".first.bin.sorbelbench-moving", true},
        {"a settled marker beside the database", ".live.bin.sorbelbench-archive-", true},
    };
    for (const TFileSystem system : {TFileSystem::Flag, TFileSystem::NoLinks, TFileSystem::NumberedNames})
    for (const TCase& c : cases) {
        SCOPED_TRACE(NameOf(system));
        SCOPED_TRACE(c.name);
        LoadNewLiveDatabase();
        std::string folder = ".";
        if (c.settled) {
            Arm(system);
            CutOff();
            Disarm();
            if (std::string(c.marker).rfind(".first", 0) == 0)
                folder = "a";
        }
        std::string marker;
        ClearLog();
        if (c.settled) {
            const std::vector<std::string> names = NamesFrom(folder, c.marker);
            ASSERT_EQ(names.size(), 1u);
            marker = Path(folder + "/" + names.front());
            Arm(system, c.marker, true);
            ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << Narrow(Log());
        } else {
            Arm(system, c.marker, true);
            std::wstring archive = WPath("archive.bin");
            TArchiveOutcome outcome;
            ASSERT_TRUE(CreateArchive(archive, nullptr, outcome)) << Narrow(outcome.reason);
        }
        const int puts = put;
        Disarm();
        TXDatabase::Release();
        ASSERT_EQ(puts, 1);
        const std::vector<std::string> names = NamesFrom(folder, c.marker);
        ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(FilesIn(Path(folder)));
        if (!marker.empty()) {
            EXPECT_EQ(Path(folder + "/" + names.front()), marker);
        }
        EXPECT_EQ(ReadBytes(Path(folder + "/" + names.front())), OtherText);
        EXPECT_NE(Log().find(L" is not the marker that was written or read (another program put it there); it is "
                             L"left alone"),
                  std::wstring::npos)
            << Narrow(Log());
        // Nothing under a name of the removal's own is left.
        EXPECT_TRUE(NamesFrom(folder, names.front() + "-removing-").empty())
            << ::testing::PrintToString(FilesIn(Path(folder)));
    }
}

}  // namespace

namespace {

// Whether SQLite finds the database or archive `path` whole.
std::string Integrity(const std::string& path)
{
    const std::vector<std::string> rows = old_db::Rows(path, "PRAGMA integrity_check");
    return rows.size() == 1 ? rows.front() : ::testing::PrintToString(rows);
}

// On each file system a lab keeps its data on: a new database is created,
// an archive cut off before its emptying is settled by the next start, an
// archive is made, and the program starts five times more. Every file is
// whole, and nothing of the program's own (a file being made, a marker, a
// name of a removal or settling) is left: the folders hold the databases
// and archives alone. Where the file system makes no links, the log says
// once how names are taken there.
TEST_F(NoReplaceRenameTest, CreateSettleArchiveAndStartsLeaveNothingOfTheirOwn)
{
    for (const TFileSystem system : WithoutFlag) {
        SCOPED_TRACE(NameOf(system));
        LoadNewLiveDatabase();
        TXDatabase::Release();
        ClearLog();
        Arm(system);
        ASSERT_EQ(open_database(nullptr, WPath("new.bin")), DatabaseReady) << Narrow(Log());
        TXDatabase::Release();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << Narrow(Log());
        CutOff();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << Narrow(Log());
        std::wstring archive = WPath("archive.bin");
        TArchiveOutcome outcome;
        EXPECT_TRUE(CreateArchive(archive, nullptr, outcome)) << Narrow(outcome.reason) << Narrow(Log());
        TXDatabase::Release();
        for (int start = 0; start < 5; ++start) {
            ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << Narrow(Log());
            TXDatabase::Release();
        }
        Disarm();
        ExpectNothingReplaced(system);
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"a", "archive.bin", "live.bin", "new.bin"}));
        // The copy a settling removes is only the file written, which a file
        // system that numbers each name on its own cannot tell: there it is
        // kept, whole.
        const std::vector<std::string> settled =
            system == TFileSystem::NumberedNames ? std::vector<std::string>{"first.bin"} : std::vector<std::string>{};
        EXPECT_EQ(FilesIn(Path("a")), settled) << Narrow(Log());
        for (const std::string name : {"live.bin", "new.bin", "archive.bin", "a/first.bin"}) {
            if (name == "a/first.bin" && settled.empty())
                continue;
            SCOPED_TRACE(name);
            EXPECT_EQ(Integrity(Path(name)), "ok");
        }
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
        EXPECT_EQ(old_db::QueryInt(Path("archive.bin"), "SELECT COUNT(*) FROM RUN"), 3);
        EXPECT_EQ(old_db::QueryInt(Path("new.bin"), "SELECT COUNT(*) FROM RUN"), 0);
        const std::wstring said = L"can neither refuse to replace a file as it renames one nor make links";
        // Once for each folder: the database's and the settled archive's.
        for (const std::string& folder : {dir, Path("a")}) {
            const std::wstring line = L"The file system of the folder " + FromUtf8(folder.c_str()) + L" " + said;
            std::size_t times = 0;
            for (std::size_t at = Log().find(line); at != std::wstring::npos; at = Log().find(line, at + 1))
                ++times;
            EXPECT_EQ(times, system == TFileSystem::NoLinks ? 1u : 0u) << folder << Narrow(Log());
        }
        EXPECT_EQ(Log().find(L"permission denied"), std::wstring::npos) << Narrow(Log());
    }
}

}  // namespace
