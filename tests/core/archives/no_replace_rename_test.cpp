// Renames that never replace a file, on a file system whose kernel refuses
// to be told not to (renameat2 with RENAME_NOREPLACE answering EINVAL, as
// some FUSE file systems do), with another program's file put on the new
// name at the last moment; and markers removed only as the files that were
// written or read, with another program's file renamed onto a marker's name
// in the instant before its removal.
//
// This binary stands in front of the C library's renameat2, link, rename,
// unlink and remove with functions of the same names: it is a program of its own, so that no
// other test runs through them.
#include "core/scripts/database_utils_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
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
// Once: another program's file is put on the name a link is made to (at
// `put_at_link`) or renamed onto the name a rename moves away from (at
// `swap_before_rename`), when the name's last part begins with `target`.
char target[256] = {0};
std::atomic<bool> put_at_link{false};
std::atomic<bool> swap_before_rename{false};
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
    PutOn(to);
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
    return next(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    if (armed)
        ++plain_renames;
    PutOn(to);
    return next(from_dir, from, to_dir, to);
}

}  // extern "C"

namespace {

class NoReplaceRenameTest : public DatabaseUtilsTest {
protected:
    void TearDown() override
    {
        Disarm();
        ArchiveBeforeEmptying = nullptr;
        DatabaseUtilsTest::TearDown();
    }

    // From now on, until Disarm: RENAME_NOREPLACE refused where `refuse`,
    // and another program's file put on a name beginning with `name` (none:
    // nothing put) at a link to it, or, with `swap`, renamed onto it as the
    // program renames it away.
    void Arm(bool refuse, const char* name = nullptr, bool swap = false)
    {
        std::snprintf(target, sizeof target, "%s", name != nullptr ? name : "");
        put = 0;
        plain_renames = 0;
        refuse_flag = refuse;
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
// they are removed, by a link and the old name's removal where the kernel
// refuses RENAME_NOREPLACE: made as on any other file system, and never over
// a file that another program puts on the name at the last moment, which
// stays as it was; with nothing moved when that name is the archive's.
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
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = LoadNewLiveDatabase();
        Arm(true, c.put_on);
        std::wstring archive = WPath("archive.bin");
        TArchiveOutcome outcome;
        ClearLog();
        const bool made = CreateArchive(archive, nullptr, outcome);
        const int puts = put;
        Disarm();
        EXPECT_EQ(plain_renames.load(), 0);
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

// What a settling renames where the kernel refuses RENAME_NOREPLACE: a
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
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadNewLiveDatabase();
        CutOff();
        if (c.changed)
            old_db::ExecOnFile(Path("a/first.bin"), "UPDATE SAMPLE SET name = name || ' (corrected)'");
        const std::string leftover = ReadBytes(Path("a/first.bin"));
        Arm(true, c.put_on);
        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << Narrow(Log());
        const int puts = put;
        Disarm();
        TXDatabase::Release();
        EXPECT_EQ(plain_renames.load(), 0);
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 3);
        std::vector<std::string> others;
        if (c.put_on != nullptr) {
            ASSERT_EQ(puts, 1);
            others = NamesFrom("a", c.put_on);
            ASSERT_EQ(others.size(), 1u) << ::testing::PrintToString(FilesIn(Path("a")));
            EXPECT_EQ(ReadBytes(Path("a/" + others.front())), OtherText);
        }
        if (c.leftover_at != nullptr) {
            EXPECT_TRUE(ReadBytes(Path(std::string("a/") + c.leftover_at)) == leftover);
        } else {
            EXPECT_TRUE(NamesFrom("a", "first").empty()) << ::testing::PrintToString(FilesIn(Path("a")));
        }
        // Nothing but the leftover, the other program's file and, while the
        // leftover waits to be settled, its marker.
        std::vector<std::string> expected = others;
        if (c.leftover_at != nullptr)
            expected.push_back(c.leftover_at);
        if (c.put_on != nullptr && std::string(c.put_on) != "first.bin")
            expected.push_back(".first.bin.sorbelbench-moving");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(Path("a")), expected);
    }
}

// A new database takes its name by a link where the kernel refuses
// RENAME_NOREPLACE; a file another program puts on that name at the last
// moment stays, and the start says the new file could not take its name.
TEST_F(NoReplaceRenameTest, NewDatabaseNeverReplacesAFilePutOnItsName)
{
    for (const bool put_in_the_way : {false, true}) {
        SCOPED_TRACE(put_in_the_way ? "a file put on the name" : "nothing in the way");
        TXDatabase::Release();
        fs::remove(Path("new.bin"));
        Arm(true, put_in_the_way ? "new.bin" : nullptr);
        ClearLog();
        const int result = open_database(nullptr, WPath("new.bin"));
        Disarm();
        TXDatabase::Release();
        EXPECT_EQ(plain_renames.load(), 0);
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
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadNewLiveDatabase();
        std::string folder = ".";
        if (c.settled) {
            CutOff();
            if (std::string(c.marker).rfind(".first", 0) == 0)
                folder = "a";
        }
        std::string marker;
        ClearLog();
        if (c.settled) {
            const std::vector<std::string> names = NamesFrom(folder, c.marker);
            ASSERT_EQ(names.size(), 1u);
            marker = Path(folder + "/" + names.front());
            Arm(false, c.marker, true);
            ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << Narrow(Log());
        } else {
            Arm(false, c.marker, true);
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
