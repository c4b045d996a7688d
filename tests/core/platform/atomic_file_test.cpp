// Files written whole or not at all: a new file and a replaced one, the mode
// they get, links, devices, refusals at the start, a disk that fills up, a
// writer that gives up and one that is killed, each leaving the earlier file
// as it was and no temporary file behind; the clean-up of what killed
// writers left. Each runs with temporary files without a name and with the
// named ones of file systems that have none.
#include "core/platform/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/file_size_limited_child.h"
#include "core/support/foundation_test_util.h"
#include "core/support/sync_gate.h"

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

// Temporary files without a name (GetParam() true) or named ones, for the
// life of a test.
class AtomicFile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        saved = TAtomicFile::UnnamedTemporaryFiles();
        TAtomicFile::SetUnnamedTemporaryFiles(GetParam());
    }
    void TearDown() override { TAtomicFile::SetUnnamedTemporaryFiles(saved); }

    // Whether the temporary file in `folder` has no name: asked for, and
    // offered by the folder's file system.
    bool Unnamed(const std::filesystem::path& folder) const
    {
        if (!GetParam()) return false;
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

private:
    bool saved = true;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicFile, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Unnamed" : "Named");
                         });

// Whether `name` is a hidden temporary name of the target `target`, with
// the program's mark.
bool IsTemporaryOf(const std::string& name, const std::string& target)
{
    const std::string prefix = "." + target + ".sorbelbench-";
    return name.size() == prefix.size() + 12 && name.rfind(prefix, 0) == 0 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Sets the access and modification times of `path` to `seconds` before now
// (after now for a negative value).
void SetAge(const std::string& path, long seconds)
{
    const struct timespec then = {::time(nullptr) - seconds, 0};
    const struct timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr long Hours = 60 * 60;

std::string Big(std::size_t size)
{
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes += "row " + std::to_string(i) + "\r\n";
    bytes.resize(size);
    return bytes;
}

TEST_P(AtomicFile, NewFileAppearsOnlyAtCommitWithTheModeOfANewFile)
{
    TTempFolder folder;
    const TUmask mask(027);
    const std::string path = folder.File("report.html");
    TAtomicFile file;
    ASSERT_TRUE(file.Open(path)) << std::strerror(errno);
    ASSERT_TRUE(file.Write("<html>", 6));
    // Until the commit nothing is seen in the folder, or only the hidden
    // temporary file, beside the target and made by this program alone.
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string temporary = file.TemporaryPath();
    if (Unnamed(folder.path)) {
        EXPECT_EQ(temporary, "");
        EXPECT_TRUE(FolderNames(folder.path.string()).empty());
    } else {
        EXPECT_EQ(std::filesystem::path(temporary).parent_path(), folder.path);
        EXPECT_TRUE(IsTemporaryOf(std::filesystem::path(temporary).filename().string(), "report.html"))
            << temporary;
        EXPECT_EQ(FolderNames(folder.path.string()).size(), 1u);
    }
    ASSERT_TRUE(file.Commit()) << std::strerror(errno);
    EXPECT_EQ(ReadBytes(path), "<html>");
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_EQ(FolderNames(folder.path.string()), std::vector<std::string>{"report.html"});
    EXPECT_FALSE(file.IsOpen());
}

TEST_P(AtomicFile, ReplacedFileKeepsItsPermissionBits)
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
TEST_P(AtomicFile, SymbolicLinkIsFollowed)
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

// Links are followed as the kernel follows them: a dangling link makes the
// file it names; links through a missing folder (and back with ".."),
// through a file or round in a circle are refused with the kernel's error
// before anything is written, and the file beside them stays as it was.
TEST_P(AtomicFile, LinksLeadWhereTheKernelGoes)
{
    TTempFolder folder;
    std::filesystem::create_directory(folder.File("real"));
    struct Case {
        std::string target;  // of the link "link.txt"
        int error;           // 0: written to real/new.txt
    };
    const std::vector<Case> cases = {
        {"real/new.txt", 0},
        {"real/2023/../report.txt", ENOENT},
        {"real/report.txt/new.txt", ENOTDIR},
        {"link.txt", ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::filesystem::remove(folder.File("real/new.txt"));
        WriteFile(folder.File("real/report.txt"), Earlier);
        std::filesystem::remove(folder.File("link.txt"));
        std::filesystem::create_symlink(c.target, folder.File("link.txt"));
        errno = 0;
        const bool written = WriteFileAtomically(folder.File("link.txt"), "through the link");
        EXPECT_EQ(written, c.error == 0);
        if (!written)
            EXPECT_EQ(errno, c.error);
        EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.txt")));
        EXPECT_EQ(ReadBytes(folder.File("real/report.txt")), Earlier);
        if (c.error == 0) {
            EXPECT_EQ(ReadBytes(folder.File("real/new.txt")), "through the link");
            EXPECT_EQ(FolderNames(folder.File("real")), (std::vector<std::string>{"new.txt", "report.txt"}));
        } else {
            EXPECT_EQ(FolderNames(folder.File("real")), std::vector<std::string>{"report.txt"});
        }
        EXPECT_EQ(FolderNames(folder.path.string()), (std::vector<std::string>{"link.txt", "real"}));
    }
}

// Refused before anything is written, with the reason in errno; nothing
// made.
TEST_P(AtomicFile, TargetsThatCannotBeStartedAreRefusedAtOpen)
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
TEST_P(AtomicFile, ReadOnlyFileAndFolderAreRefused)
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
TEST_P(AtomicFile, AbandonedFileLeavesTheEarlierOne)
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
TEST_P(AtomicFile, DiskThatFillsUpLeavesTheEarlierFile)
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
TEST(AtomicFileDevice, DeviceIsWrittenIntoNotReplaced)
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

// A file of the target's name that appears between the start and the
// commit is replaced all the same, as a rename would.
TEST_P(AtomicFile, FileMadeMeanwhileUnderTheTargetsNameIsReplaced)
{
    TTempFolder folder;
    const std::string path = folder.File("report.csv");
    TAtomicFile file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_TRUE(file.Write("new", 3));
    WriteFile(path, Earlier);
    ASSERT_TRUE(file.Commit()) << std::strerror(errno);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(FolderNames(folder.path.string()), std::vector<std::string>{"report.csv"});
}

// Starts a write of `path` in a child process and kills it half-way
// (SIGKILL: no destructor runs).
void KillWriterHalfWay(const std::string& path)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TAtomicFile file;
        if (file.Open(path) && file.Write("half a report", 13)) ::kill(::getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A writer killed half-way (SIGKILL: no destructor runs) leaves the earlier
// file whole and, without a name for its temporary file, nothing else. A
// named temporary file it left goes with the next write of the same file at
// once; a write of another file (a lab writes each report under a new name)
// takes it only once it is a day old, as until then it may be another
// machine's report at work on a share where locks do not reach.
TEST_P(AtomicFile, KilledWriterLeavesTheEarlierFileAndTheNextWriteNothingElse)
{
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "replacing a file" : "a new file");
        TTempFolder folder;
        const std::string path = folder.File("report.html");
        if (earlier) WriteFile(path, Earlier);
        KillWriterHalfWay(path);
        if (HasFatalFailure()) return;

        std::vector<std::string> names = FolderNames(folder.path.string());
        if (earlier) {
            EXPECT_EQ(ReadBytes(path), Earlier);
            names.erase(std::remove(names.begin(), names.end(), "report.html"), names.end());
        }
        if (Unnamed(folder.path)) {
            EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
        } else {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(IsTemporaryOf(names[0], "report.html")) << names[0];
        }
        ASSERT_TRUE(WriteFileAtomically(folder.File("next.html"), "the next report"));
        EXPECT_EQ(ReadBytes(folder.File("next.html")), "the next report");
        std::vector<std::string> expected = {"next.html"};
        if (earlier) expected.push_back("report.html");
        std::vector<std::string> with_left = expected;
        with_left.insert(with_left.end(), names.begin(), names.end());
        std::sort(with_left.begin(), with_left.end());
        EXPECT_EQ(FolderNames(folder.path.string()), with_left);
        // A day later another file's write takes it.
        for (const std::string& name : names) SetAge(folder.File(name), 25 * Hours);
        ASSERT_TRUE(WriteFileAtomically(folder.File("next.html"), "a day later"));
        EXPECT_EQ(FolderNames(folder.path.string()), expected);
    }
    // The next write of the same file takes it at once.
    TTempFolder folder;
    const std::string path = folder.File("report.html");
    KillWriterHalfWay(path);
    if (HasFatalFailure()) return;
    EXPECT_EQ(FolderNames(folder.path.string()).size(), Unnamed(folder.path) ? 0u : 1u);
    ASSERT_TRUE(WriteFileAtomically(path, "the report again"));
    EXPECT_EQ(ReadBytes(path), "the report again");
    EXPECT_EQ(FolderNames(folder.path.string()), std::vector<std::string>{"report.html"});
}

// A child process that holds POSIX (fcntl) record locks, as another
// program would, until the object goes: this process's own POSIX locks are
// hidden from its F_GETLK and dropped when it closes any descriptor of the
// file, so they would not show what another program's do.
class TLockingChild {
public:
    struct Lock {
        std::string path;
        off_t start;
        off_t length;  // 0: to the end of the file
    };
    explicit TLockingChild(const std::vector<Lock>& locks)
    {
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        std::fflush(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            for (const Lock& lock : locks) {
                const int fd = ::open(lock.path.c_str(), O_RDWR);
                struct flock range {};
                range.l_type = F_WRLCK;
                range.l_whence = SEEK_SET;
                range.l_start = lock.start;
                range.l_len = lock.length;
                if (fd < 0 || ::fcntl(fd, F_SETLK, &range) != 0) _exit(2);
            }
            (void)!::write(ready[1], "y", 1);
            char end;
            (void)!::read(hold[0], &end, 1);  // until the parent ends it
            _exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        release = hold[1];
        char answer = 0;
        started = pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~TLockingChild() { Release(); }
    void Release()
    {
        if (release >= 0) ::close(release);
        release = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    bool started = false;

private:
    pid_t pid = -1;
    int release = -1;
};

// The clean-up takes exactly the hidden temporary files with the program's
// mark that killed writers left: of this target at once, of another target
// (a killed report that is never written again under its name) once they
// are a day old; and of the unmarked names of earlier versions only this
// target's. Never a file without the mark (a user's ".budget.12345678.tmp"),
// a fresh one of another target (a report at work on another machine,
// beyond the reach of locks), a file anyone holds with any lock (flock,
// a POSIX lock of another process, an open file description lock), a link
// (nor what it leads to), a folder, a file with a second name, or the
// temporary file of a writer still at work on this target or another.
TEST_P(AtomicFile, CleanUpTakesOnlyAbandonedTemporariesOfOurs)
{
    TTempFolder folder;
    const std::string path = folder.File("report.html");
    WriteFile(path, Earlier);
    // Writers of ours at work on the same file and on another one.
    TAtomicFile writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Write("first", 5));
    TAtomicFile other_writer;
    ASSERT_TRUE(other_writer.Open(folder.File("other.csv")));
    ASSERT_TRUE(other_writer.Write("other", 5));

    const long Day = 24 * Hours;
    const std::string longest(200, 'x');
    struct Case {
        std::string name;
        long age;  // seconds since it was last written
        bool goes;
    };
    const std::vector<Case> cases = {
        // Left by killed writers of this target: at once, of any age.
        {".report.html.sorbelbench-0123abcd.tmp", 0, true},
        {".report.html.sorbelbench-ffffffff.tmp", 2 * Day, true},
        // An earlier version's name for this target.
        {".report.html.0123abcd.tmp", 0, true},
        // Of other targets, once a day old.
        {".other.csv.sorbelbench-0123abcd.tmp", 25 * Hours, true},
        {".r.sorbelbench-89abcdef.tmp", 30 * Day, true},
        {"." + longest + ".sorbelbench-01234567.tmp", 2 * Day, true},
        {".a.sorbelbench-0123abcd.tmp.sorbelbench-0123abcd.tmp", 2 * Day, true},
        {".Report.html.sorbelbench-0123abcd.tmp", 2 * Day, true},
        // Of other targets, perhaps still written on another machine.
        {".other.csv.sorbelbench-aaaaaaaa.tmp", 0, false},
        {".other.csv.sorbelbench-bbbbbbbb.tmp", 23 * Hours, false},
        {".other.csv.sorbelbench-cccccccc.tmp", -2 * Day, false},
        // Without the mark: anyone's, unless this target's.
        {".budget.12345678.tmp", 2 * Day, false},
        {".report.htm.0123abcd.tmp", 2 * Day, false},
        {".Report.html.0123abcd.tmp", 2 * Day, false},
        {".r.89abcdef.tmp", 2 * Day, false},
        // Near misses of the pattern.
        {".report.html.sorbelbench-0123ABCD.tmp", 2 * Day, false},
        {".report.html.sorbelbench-0123abc.tmp", 2 * Day, false},
        {".report.html.sorbelbench-0123abcde.tmp", 2 * Day, false},
        {".report.html.sorbelbench-0123abcd.tmp~", 2 * Day, false},
        {".report.html.sorbelbench-0123abcd.temp", 2 * Day, false},
        {"report.html.sorbelbench-0123abcd.tmp", 2 * Day, false},
        {".report.html.sorbelbench_0123abcd.tmp", 2 * Day, false},
        {".report.html.Sorbelbench-0123abcd.tmp", 2 * Day, false},
        {".report.html-sorbelbench-0123abcd.tmp", 2 * Day, false},
        {".sorbelbench-0123abcd.tmp", 2 * Day, false},
        {".report.html.0123abcd", 2 * Day, false},
        {"..0123abcd.tmp", 2 * Day, false},
        {"." + longest + "x.sorbelbench-01234567.tmp", 2 * Day, false},
        {"other.txt", 2 * Day, false},
    };
    for (const Case& c : cases) {
        WriteFile(folder.File(c.name), c.goes ? "left by a killed writer" : "not ours, or not abandoned");
        SetAge(folder.File(c.name), c.age);
    }

    // Locked by someone, of this target and of another a day old: with
    // flock, by a POSIX lock of another process (on the whole file or a few
    // bytes of it), by an open file description lock (a read lock too), and
    // an earlier version's name of this target under a POSIX lock.
    const std::vector<std::string> flocked = {".report.html.sorbelbench-11111111.tmp",
                                              ".other.csv.sorbelbench-22222222.tmp"};
    const std::vector<TLockingChild::Lock> posix_locks = {
        {folder.File(".report.html.sorbelbench-33333333.tmp"), 0, 0},
        {folder.File(".other.csv.sorbelbench-44444444.tmp"), 0, 0},
        {folder.File(".report.html.sorbelbench-55555555.tmp"), 10, 3},
        {folder.File(".report.html.66666666.tmp"), 0, 0},
    };
    const std::vector<std::pair<std::string, short>> description_locks = {
        {".report.html.sorbelbench-77777777.tmp", F_WRLCK}, {".other.csv.sorbelbench-88888888.tmp", F_RDLCK}};
    std::vector<std::string> locked = flocked;
    for (const auto& lock : posix_locks) locked.push_back(std::filesystem::path(lock.path).filename().string());
    for (const auto& lock : description_locks) locked.push_back(lock.first);
    for (const std::string& name : locked) {
        WriteFile(folder.File(name), "being written by someone");
        SetAge(folder.File(name), 2 * Day);
    }
    std::vector<int> held;
    for (const std::string& name : flocked) {
        held.push_back(::open(folder.File(name).c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
        ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
    }
    for (const auto& [name, type] : description_locks) {
        held.push_back(::open(folder.File(name).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
        struct flock range {};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(held.back(), F_OFD_SETLK, &range), 0) << std::strerror(errno);
    }
    TLockingChild other_program(posix_locks);
    ASSERT_TRUE(other_program.started);

    // Links of our pattern to a file elsewhere and to none, a folder of our
    // pattern, and a file of our pattern that has a second name: old enough
    // and of this target, yet none of them a file left by a writer.
    WriteFile(folder.File("elsewhere.txt"), "not ours");
    SetAge(folder.File("elsewhere.txt"), 2 * Day);
    std::filesystem::create_symlink("elsewhere.txt", folder.File(".report.html.sorbelbench-99999999.tmp"));
    std::filesystem::create_symlink("missing.txt", folder.File(".report.html.sorbelbench-aaaa0000.tmp"));
    std::filesystem::create_directory(folder.File(".report.html.sorbelbench-bbbb0000.tmp"));
    WriteFile(folder.File("second.txt"), "not ours");
    std::filesystem::create_hard_link(folder.File("second.txt"),
                                      folder.File(".report.html.sorbelbench-cccc0000.tmp"));
    SetAge(folder.File("second.txt"), 2 * Day);
    std::vector<std::string> kept = {"elsewhere.txt",
                                     ".report.html.sorbelbench-99999999.tmp",
                                     ".report.html.sorbelbench-aaaa0000.tmp",
                                     ".report.html.sorbelbench-bbbb0000.tmp",
                                     "second.txt",
                                     ".report.html.sorbelbench-cccc0000.tmp",
                                     "report.html"};
    for (const Case& c : cases)
        if (!c.goes) kept.push_back(c.name);
    std::vector<std::string> at_work_names;
    for (const TAtomicFile* at_work : {&writer, &other_writer})
        if (!at_work->TemporaryPath().empty())
            at_work_names.push_back(std::filesystem::path(at_work->TemporaryPath()).filename().string());
    std::vector<std::string> remaining = kept;
    remaining.insert(remaining.end(), {"other.csv"});
    std::sort(remaining.begin(), remaining.end());
    kept.insert(kept.end(), locked.begin(), locked.end());
    kept.insert(kept.end(), at_work_names.begin(), at_work_names.end());
    std::sort(kept.begin(), kept.end());

    ASSERT_TRUE(WriteFileAtomically(path, "second"));
    EXPECT_EQ(FolderNames(folder.path.string()), kept);
    EXPECT_EQ(ReadBytes(folder.File("elsewhere.txt")), "not ours");
    EXPECT_EQ(ReadBytes(folder.File("second.txt")), "not ours");
    EXPECT_EQ(ReadBytes(folder.File(".budget.12345678.tmp")), "not ours, or not abandoned");
    for (const std::string& name : locked) EXPECT_EQ(ReadBytes(folder.File(name)), "being written by someone");
    EXPECT_EQ(ReadBytes(path), "second");
    // The writers at work are not disturbed.
    ASSERT_TRUE(writer.Commit()) << std::strerror(errno);
    ASSERT_TRUE(other_writer.Commit()) << std::strerror(errno);
    EXPECT_EQ(ReadBytes(path), "first");
    EXPECT_EQ(ReadBytes(folder.File("other.csv")), "other");

    // Once nobody holds them, the locked ones go with the next write; the
    // rest stays.
    for (const int fd : held) ::close(fd);
    other_program.Release();
    ASSERT_TRUE(WriteFileAtomically(path, "third"));
    EXPECT_EQ(FolderNames(folder.path.string()), remaining);
}

// A thread's wait for a commit's syncs (TSyncWaitScope), driven by the test.
class TTestWait : public TSyncWait {
public:
    explicit TTestWait(std::function<bool()> step) : step(std::move(step)) {}
    bool Waiting() override
    {
        ++calls;
        if (inside) ++reentered;
        inside = true;
        const bool drop = step();
        inside = false;
        return drop;
    }
    int calls = 0;
    int reentered = 0;

private:
    std::function<bool()> step;
    bool inside = false;
};

// A commit whose syncs the disk holds: with a wait set, the caller waits
// with it while the syncs run elsewhere, and the target stays the earlier
// file until they end; a drop asked before the naming leaves the earlier
// file (or none) and no temporary file, one asked once the file has its
// name comes too late; a sync that fails (a full disk) fails the commit,
// waited for or not. A commit made from within the wait does not wait with
// it again.
TEST_P(AtomicFile, SyncsWaitedForElsewhereMayBeDroppedUntilTheNaming)
{
    const struct {
        const char* name;
        bool earlier;     // a file of that name exists
        bool with_wait;
        const char* hold;  // "file", "folder" or none
        bool drop;         // the wait asks to drop the file while the sync is held
        int fail;          // the file's sync fails with this errno
        bool committed;
        int error;
    } cases[] = {
        {"synced while the caller waits", true, true, "file", false, 0, true, 0},
        {"dropped before it took its name", true, true, "file", true, 0, false, ECANCELED},
        {"a new file dropped", false, true, "file", true, 0, false, ECANCELED},
        {"dropped once named: too late", true, true, "folder", true, 0, true, 0},
        {"full disk in the sync, waited for", true, true, nullptr, false, ENOSPC, false, ENOSPC},
        {"full disk in the sync, no wait", true, false, nullptr, false, ENOSPC, false, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        const std::string path = folder.File("report.html");
        if (c.earlier) WriteFile(path, Earlier);
        TSyncGate gate;
        if (c.hold != nullptr) gate.Hold(std::string(c.hold) == "file" ? path : folder.path.string());
        if (c.fail != 0) gate.Fail(path, c.fail);
        std::string seen_while_held = "(not held)";
        bool nested_written = false;
        bool drop_asked = false;
        TTestWait wait([&] {
            if (!gate.Holding()) return false;
            seen_while_held = std::filesystem::exists(path) ? ReadBytes(path) : "(none)";
            // A drop is asked as this returns: the sync is let go only at
            // the next call, once it has been asked.
            if (c.drop && !drop_asked) {
                drop_asked = true;
                return true;
            }
            gate.Release();
            if (!nested_written) {
                nested_written = true;
                EXPECT_TRUE(WriteFileAtomically(folder.File("other.txt"), "other")) << std::strerror(errno);
            }
            return c.drop;
        });
        std::unique_ptr<TSyncWaitScope> scope;
        if (c.with_wait) scope = std::make_unique<TSyncWaitScope>(&wait);
        TAtomicFile file;
        ASSERT_TRUE(file.Open(path)) << std::strerror(errno);
        ASSERT_TRUE(file.Write("<html>new</html>", 16));
        errno = 0;
        EXPECT_EQ(file.Commit(), c.committed);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(file.Error(), c.error);
        EXPECT_FALSE(file.IsOpen());
        scope.reset();

        if (c.hold != nullptr) {
            EXPECT_GE(wait.calls, 1);
            EXPECT_EQ(wait.reentered, 0);
            const bool folder_held = std::string(c.hold) == "folder";
            EXPECT_EQ(seen_while_held, folder_held ? "<html>new</html>" : c.earlier ? Earlier : "(none)");
            EXPECT_EQ(ReadBytes(folder.File("other.txt")), "other");
        }
        std::vector<std::string> names;
        if (c.committed) {
            EXPECT_EQ(ReadBytes(path), "<html>new</html>");
            names.push_back("report.html");
        } else if (c.earlier) {
            EXPECT_EQ(ReadBytes(path), Earlier);
            names.push_back("report.html");
        }
        if (c.hold != nullptr) names.insert(names.begin(), "other.txt");
        EXPECT_EQ(FolderNames(folder.path.string()), names);
        const std::vector<std::string> synced = gate.Synced();
        ASSERT_FALSE(synced.empty());
        EXPECT_EQ(synced.front(), path);
    }
}

}  // namespace
