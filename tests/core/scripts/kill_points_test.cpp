// The process killed at every file-system step of the operations that
// make, replace or empty a database, settings or report file (the first
// start, the migration at start-up, the archive, the settings write, the
// report write), and the files opened again as the next start opens them:
// each step leaves the whole state of before or of after, and the next start
// (or write) leaves no file of ours behind but the database, its set-aside
// copies and the archives.
//
// This binary stands in front of the C library's file-system calls that
// change files (writes, syncs, truncation, renames, links, removals, file
// copies) with functions of the same names. Its open() can refuse files
// without a name, as a file system without them does, and its fchmod() and
// fchown() permission bits and owners, as FAT through FUSE and some network
// shares do. In a forked child they count the
// calls on files of the test's folder and end the child at the N-th call,
// before it is made, as a kill would: no destructor, no buffer flushed.
// SQLite's own writes, syncs and journal removals pass through them as well.
#include "core/support/db_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/reports/report_writer.h"
#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/scripts/old_database_fixture.h"
#include "core/scripts/script.h"
#include "core/scripts/temporary_folder_fixture.h"
#include "core/support/fd_path.h"

namespace {

// ----- the counting stand-ins -------------------------------------------------

// Exit code of a child ended at its chosen step.
constexpr int KilledExit = 86;

std::atomic<bool> armed{false};
std::atomic<long> steps{0};
long kill_at = 0;                  // 0: count only
bool links_refused = false;        // link() fails as on a file system without links
int unnamed_refused = 0;           // open() with O_TMPFILE fails with this errno
int permissions_refused = 0;       // fchmod() and fchown() fail with this errno
char watched[4096] = {0};          // the folder whose files count
// Faults of a file system, each for one file and once: its removal done
// and reported failed with ENOENT (a network share that retried it), or
// refused with EIO and the file left.
char removal_misreported[4096] = {0};
char removal_refused[4096] = {0};
// A file renamed to this name is read back as 8 KB of garbage from then on
// (a file system that loses writes).
char loses_writes[4096] = {0};
// A file renamed to this name reads back with one 4 KiB page, three fifths
// into it, zeroed (a file system that lost one write).
char page_lost[4096] = {0};
// Once a removal fault above was met, the next `opens_refused` openings of
// this file fail with EIO (a share that fails the reopening once).
char open_refused[4096] = {0};
int opens_refused = 0;
bool removal_fault_met = false;
// Every read of this file fails with `reads_refused_errno` (a FUSE driver
// that answers reads with EPERM).
char reads_refused[4096] = {0};
int reads_refused_errno = 0;
// The free room statvfs reports for the watched folder's disk; -1: the real.
long long reported_free_room = -1;
// Bytes written to this file.
char measured[4096] = {0};
std::atomic<long long> measured_bytes{0};
// Every write to this file, or to a file in this folder, fails with
// ENOSPC (a disk that fills up as it is written; a small temporary
// folder); the writes refused there are counted.
char room_runs_out[4096] = {0};
char folder_full[4096] = {0};
std::atomic<long> writes_refused{0};

bool Watched(const char* path)
{
    if (path == nullptr)
        return false;
    const std::size_t length = std::strlen(watched);
    return length > 0 && std::strncmp(path, watched, length) == 0 &&
           (path[length] == '/' || path[length] == '\0');
}

int trace_fd = -1;                 // where the child writes its steps

// One counted step: written to the trace (past the stand-ins), and the end
// of the child when it is the chosen one.
void Step(const char* op, const char* path, const char* to = nullptr)
{
    const long n = ++steps;
    if (trace_fd >= 0) {
        std::string line = std::string(op) + " " + path;
        if (to != nullptr)
            line += std::string(" ") + to;
        line += "\n";
        (void)!::syscall(SYS_write, trace_fd, line.data(), line.size());
    }
    if (kill_at > 0 && n >= kill_at)
        _exit(KilledExit);
}

void FdStep(const char* op, int fd)
{
    if (!armed.load())
        return;
    char target[4096];
    if (!FileOf(fd, target))
        return;
    if (Watched(target))
        Step(op, target);
}

// Counts the bytes written through `fd` when it is the measured file.
void Measure(int fd, std::size_t size)
{
    if (measured[0] == '\0')
        return;
    char target[4096];
    if (!FileOf(fd, target))
        return;
    if (std::strcmp(target, measured) == 0)
        measured_bytes += static_cast<long long>(size);
}

// Whether writes through `fd` are refused for want of room; errno is set
// when they are.
bool NoRoom(int fd)
{
    if (room_runs_out[0] == '\0' && folder_full[0] == '\0')
        return false;
    char target[4096];
    if (!FileOf(fd, target))
        return false;
    const std::size_t length = std::strlen(folder_full);
    if (std::strcmp(target, room_runs_out) != 0 &&
        (length == 0 || std::strncmp(target, folder_full, length) != 0 || target[length] != '/'))
        return false;
    ++writes_refused;
    errno = ENOSPC;
    return true;
}

// Whether `path` is the file of a fault, which is then used up.
bool TakeFault(char* fault, const char* path)
{
    if (fault[0] == '\0' || path == nullptr || std::strcmp(fault, path) != 0)
        return false;
    fault[0] = '\0';
    return true;
}

void PathStep(const char* op, const char* path, const char* to = nullptr)
{
    if (armed.load() && (Watched(path) || Watched(to)))
        Step(op, path, to);
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    FdStep("write", fd);
    Measure(fd, size);
    if (NoRoom(fd))
        return -1;
    return next(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    FdStep("write", fd);
    Measure(fd, size);
    if (NoRoom(fd))
        return -1;
    return next(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
    static auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    FdStep("write", fd);
    Measure(fd, size);
    if (NoRoom(fd))
        return -1;
    return next(fd, data, size, offset);
}

int ftruncate(int fd, off_t length)
{
    static auto next = Next<int (*)(int, off_t)>("ftruncate");
    FdStep("truncate", fd);
    return next(fd, length);
}

int ftruncate64(int fd, off64_t length)
{
    static auto next = Next<int (*)(int, off64_t)>("ftruncate64");
    FdStep("truncate", fd);
    return next(fd, length);
}

int fsync(int fd)
{
    static auto next = Next<int (*)(int)>("fsync");
    FdStep("sync", fd);
    return next(fd);
}

int fdatasync(int fd)
{
    static auto next = Next<int (*)(int)>("fdatasync");
    FdStep("sync", fd);
    return next(fd);
}

int rename(const char* from, const char* to)
{
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    PathStep("rename", from, to);
    return next(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags)
{
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    PathStep("rename", from, to);
    const int result = next(from_dir, from, to_dir, to, flags);
    if (result == 0 && TakeFault(page_lost, to)) {
        // One page of what the disk gives back from now on reads as zeros.
        struct stat info {};
        const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, to, O_WRONLY | O_CLOEXEC));
        if (fd >= 0 && ::fstat(fd, &info) == 0) {
            const off_t page = info.st_size / 5 * 3 / 4096 * 4096;
            const std::string zeros(4096, '\0');
            (void)!::syscall(SYS_pwrite64, fd, zeros.data(), zeros.size(), page);
        }
        if (fd >= 0)
            ::syscall(SYS_close, fd);
    }
    if (result == 0 && TakeFault(loses_writes, to)) {
        // What the disk gives back from now on: 8 KB of garbage.
        const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, to, O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (fd >= 0) {
            const std::string garbage(8192, '\xA5');
            (void)!::syscall(SYS_write, fd, garbage.data(), garbage.size());
            ::syscall(SYS_close, fd);
        }
    }
    return result;
}

int link(const char* from, const char* to)
{
    static auto next = Next<int (*)(const char*, const char*)>("link");
    PathStep("link", from, to);
    if (links_refused && Watched(to)) {
        errno = EPERM;
        return -1;
    }
    return next(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    static auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    PathStep("link", from, to);
    return next(from_dir, from, to_dir, to, flags);
}

// Refuses a file without a name where the test asks for it; every other
// opening passes unchanged and uncounted.
int OpenOrRefuse(int (*next)(const char*, int, ...), const char* path, int flags, va_list args)
{
    const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = (flags & O_CREAT) != 0 || tmpfile ? va_arg(args, mode_t) : 0;
    if (tmpfile && unnamed_refused != 0) {
        errno = unnamed_refused;
        return -1;
    }
    if (opens_refused > 0 && removal_fault_met && path != nullptr && std::strcmp(path, open_refused) == 0) {
        --opens_refused;
        errno = EIO;
        return -1;
    }
    return next(path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    static auto next = Next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const int fd = OpenOrRefuse(next, path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    static auto next = Next<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const int fd = OpenOrRefuse(next, path, flags, args);
    va_end(args);
    return fd;
}

// Refuses permission bits and owners where the test asks for it.
int fchmod(int fd, mode_t mode)
{
    static auto next = Next<int (*)(int, mode_t)>("fchmod");
    if (permissions_refused != 0) {
        errno = permissions_refused;
        return -1;
    }
    return next(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    static auto next = Next<int (*)(int, uid_t, gid_t)>("fchown");
    if (permissions_refused != 0) {
        errno = permissions_refused;
        return -1;
    }
    return next(fd, owner, group);
}

int unlink(const char* path)
{
    static auto next = Next<int (*)(const char*)>("unlink");
    PathStep("unlink", path);
    if (TakeFault(removal_refused, path)) {
        removal_fault_met = true;
        errno = EIO;
        return -1;
    }
    if (TakeFault(removal_misreported, path)) {
        removal_fault_met = true;
        if (next(path) == 0)
            errno = ENOENT;
        return -1;
    }
    return next(path);
}

// Whether reads through `fd` are refused; errno is set when they are.
bool ReadRefused(int fd)
{
    if (reads_refused[0] == '\0')
        return false;
    char target[4096];
    if (!FileOf(fd, target))
        return false;
    if (std::strcmp(target, reads_refused) != 0)
        return false;
    errno = reads_refused_errno;
    return true;
}

ssize_t read(int fd, void* data, size_t size)
{
    static auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
    return ReadRefused(fd) ? -1 : next(fd, data, size);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset)
{
    static auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return ReadRefused(fd) ? -1 : next(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off64_t offset)
{
    static auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return ReadRefused(fd) ? -1 : next(fd, data, size, offset);
}

// The free room the test asks for on the watched folder's disk.
int statvfs(const char* path, struct statvfs* disk)
{
    static auto next = Next<int (*)(const char*, struct statvfs*)>("statvfs");
    const int result = next(path, disk);
    if (result == 0 && reported_free_room >= 0 && Watched(path)) {
        disk->f_bfree = disk->f_bavail = static_cast<fsblkcnt_t>(reported_free_room) / disk->f_frsize;
    }
    return result;
}

int remove(const char* path)
{
    static auto next = Next<int (*)(const char*)>("remove");
    PathStep("unlink", path);
    return next(path);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
    static auto next = Next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    FdStep("copy", out);
    return next(out, in, offset, count);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count)
{
    static auto next = Next<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
    FdStep("copy", out);
    return next(out, in, offset, count);
}

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t count,
                        unsigned int flags)
{
    static auto next =
        Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
    FdStep("copy", out);
    if (NoRoom(out))
        return -1;
    return next(in, in_offset, out, out_offset, count, flags);
}

}  // extern "C"

namespace {

namespace fs = std::filesystem;

// How one forked run of an operation ended, after how many steps, and the
// steps it made, one line each: the operation ("write", "sync", "truncate",
// "rename", "link", "unlink", "copy") and the file (and the new name).
struct TChildRun {
    bool killed = false;
    long steps = 0;
    std::vector<std::string> trace;
};

// Runs `operation` in a forked child whose counted steps end it at step
// `at` (0: never); a child that is not ended exits 0 after the operation
// and reports its step count.
TChildRun RunChild(const std::string& folder, long at, bool refuse_links,
                   const std::function<void()>& operation)
{
    int report[2];
    if (::pipe(report) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(report[0]);
        std::snprintf(watched, sizeof watched, "%s", folder.c_str());
        kill_at = at;
        links_refused = refuse_links;
        trace_fd = report[1];
        int code = 0;
        try {
            operation();
        } catch (...) {
            code = 3;
        }
        armed = false;
        const std::string line = "count " + std::to_string(steps.load()) + "\n";
        (void)!::syscall(SYS_write, report[1], line.data(), line.size());
        _exit(code);
    }
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    TChildRun run;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        run.trace.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == KilledExit) {
        run.killed = true;
        run.steps = at;
        return run;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || run.trace.empty() ||
        run.trace.back().rfind("count ", 0) != 0)
        throw std::runtime_error("the operation failed in the child (status " +
                                 std::to_string(status) + ")");
    run.steps = std::stol(run.trace.back().substr(6));
    run.trace.pop_back();
    return run;
}

// The position of the first step `step` at or after `from`; the trace's
// size when there is none.
std::size_t Find(const std::vector<std::string>& trace, const std::string& step,
                 std::size_t from = 0)
{
    for (std::size_t i = from; i < trace.size(); ++i)
        if (trace[i] == step)
            return i;
    return trace.size();
}

// The position of the last step `step`; 0 when there is none.
std::size_t FindLast(const std::vector<std::string>& trace, const std::string& step)
{
    for (std::size_t i = trace.size(); i > 0; --i)
        if (trace[i - 1] == step)
            return i - 1;
    return 0;
}

// Where in `trace` the file last written takes the name `name` (renamed or
// linked to it) after that write was synced; the trace's size when it never
// does. `last_written` is set to the last write's position (the trace's size
// when nothing was written).
std::size_t NamedAfterSync(const std::vector<std::string>& trace, const std::string& name,
                           std::size_t& last_written)
{
    last_written = trace.size();
    for (std::size_t i = trace.size(); i > 0; --i)
        if (trace[i - 1].rfind("write ", 0) == 0) {
            last_written = i - 1;
            break;
        }
    if (last_written == trace.size())
        return trace.size();
    const std::size_t synced = Find(trace, "sync " + trace[last_written].substr(6), last_written);
    const std::string suffix = " " + name;
    for (std::size_t i = synced; i < trace.size(); ++i)
        if ((trace[i].rfind("rename ", 0) == 0 || trace[i].rfind("link ", 0) == 0) &&
            trace[i].size() > suffix.size() &&
            trace[i].compare(trace[i].size() - suffix.size(), suffix.size(), suffix) == 0)
            return i;
    return trace.size();
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The rows of WholeDatabase without the index that opening a database for
// writing adds when it is missing.
std::vector<std::string> WithoutOpeningIndex(std::vector<std::string> rows)
{
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const std::string& row) {
                                  return row.rfind("index|IDX_SAMPLE_BY_RUN_ROWID|", 0) == 0;
                              }),
               rows.end());
    return rows;
}

// The names in `folder` that match `pattern` whole.
std::vector<std::string> NamesIn(const std::string& folder, const std::regex& pattern)
{
    std::vector<std::string> names;
    for (const std::string& name : FilesIn(folder))
        if (std::regex_match(name, pattern))
            names.push_back(name);
    return names;
}

// The archives of the default name in `folder`.
std::vector<std::string> ArchivesIn(const std::string& folder)
{
    static const std::regex archive(R"(sorbeldb-archive-\d{4}-\d{2}-\d{2}-\d{6}\.bin)");
    return NamesIn(folder, archive);
}

// The markers of archives cut off before their emptying committed in
// `folder`.
std::vector<std::string> MarkersIn(const std::string& folder)
{
    static const std::regex marker(R"(\.sorbeldb-archive-\d{4}-\d{2}-\d{2}-\d{6}\.bin\.sorbelbench-moving)");
    return NamesIn(folder, marker);
}

// The markers beside the database "lab.bin" of archives cut off before their
// emptying committed, wherever they lie.
std::vector<std::string> DatabaseMarkersIn(const std::string& folder)
{
    static const std::regex marker(R"(\.lab\.bin\.sorbelbench-archive-[0-9a-f]{16})");
    return NamesIn(folder, marker);
}

// Everything a database file holds: its schema, then every table's rows in
// the order they were stored.
std::vector<std::string> WholeDatabase(const std::string& path)
{
    std::vector<std::string> rows =
        old_db::Rows(path, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    for (const std::string& table :
         old_db::Rows(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
        rows.push_back("-- " + table);
        for (const std::string& row : old_db::Rows(path, "SELECT * FROM \"" + table + "\" ORDER BY rowid"))
            rows.push_back(row);
    }
    return rows;
}

// Opens the database file at `path` for writing, as the next start does, so
// that SQLite rolls back the hot journal of a write that was cut off.
void OpenAsTheNextStart(const std::string& path)
{
    sqlite_api::sqlite3* db = nullptr;
    if (sqlite_api::sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite_api::sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    sqlite_api::sqlite3_close(db);
}

// The rows of `rows` without those of the run tables.
std::vector<std::string> WithoutRuns(const std::vector<std::string>& rows)
{
    std::vector<std::string> kept;
    bool skipping = false;
    for (const std::string& row : rows) {
        if (row.rfind("-- ", 0) == 0)
            skipping = row == "-- RUN" || row == "-- SAMPLE" || row == "-- TARGET" ||
                       row == "-- TARGET_DATA";
        if (!skipping || row.rfind("-- ", 0) == 0)
            kept.push_back(row);
    }
    return kept;
}

class KillPointsTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A folder in memory where there is one: the syncs, counted all the
        // same, then cost nothing, and the hundreds of runs stay short.
        char pattern[] = "/dev/shm/sorbelkill.XXXXXX";
        work = ::mkdtemp(pattern) != nullptr ? std::string(pattern) : Path("work");
        // The temporary folder of the program, watched for files of ours.
        temporary = std::make_unique<TTemporaryFolder>();
    }

    void TearDown() override
    {
        unnamed_refused = 0;
        permissions_refused = 0;
        removal_misreported[0] = removal_refused[0] = loses_writes[0] = measured[0] = watched[0] = '\0';
        page_lost[0] = open_refused[0] = reads_refused[0] = room_runs_out[0] = folder_full[0] = '\0';
        writes_refused = 0;
        opens_refused = 0;
        removal_fault_met = false;
        reads_refused_errno = 0;
        reported_free_room = -1;
        armed = false;
        TemporaryFilesWatchdog::Cleanup();
        temporary.reset();
        DatabaseTest::TearDown();
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    // A fresh, empty work folder.
    void ResetWork()
    {
        TXDatabase::Release();
        fs::remove_all(work);
        fs::create_directory(work);
    }

    std::string Work(const std::string& name) const { return work + "/" + name; }
    std::wstring WWork(const std::string& name) const { return FromUtf8(Work(name).c_str()); }

    // Runs the operation uninterrupted once (to count its steps), then once
    // ended at each step in turn; `prepare` makes the work folder's files
    // before each run and `check` looks at what a run left, ended at the
    // step given (0: not ended). Returns the number of steps.
    // With `first_from`, the series begins at the step it finds in the
    // uninterrupted run's trace.
    long RunKillSeries(const std::function<void()>& prepare, const std::function<void()>& operation,
                       const std::function<void(long)>& check, bool refuse_links = false,
                       const std::function<long(const std::vector<std::string>&)>& first_from = {})
    {
        ResetWork();
        prepare();
        const TChildRun full = RunChild(work, 0, refuse_links, operation);
        EXPECT_FALSE(full.killed);
        trace = full.trace;
        Check(check, 0);
        const long first = first_from ? first_from(trace) : 1;
        tried = full.steps - first + 1;
        for (long at = first; at <= full.steps; ++at) {
            SCOPED_TRACE("ended at step " + std::to_string(at) + " of " +
                         std::to_string(full.steps));
            ResetWork();
            prepare();
            const TChildRun run = RunChild(work, at, refuse_links, operation);
            EXPECT_TRUE(run.killed);
            Check(check, at);
            if (HasFatalFailure() || HasFailure())
                break;
        }
        return full.steps;
    }

    // A file that a check cannot read fails the check, naming the step.
    static void Check(const std::function<void(long)>& check, long at)
    {
        try {
            check(at);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "ended at step " << at << ": " << error.what();
        }
    }

    // A database of the current version with the fixture's user data.
    void WriteLiveDatabase(const std::string& path)
    {
        CreateStandardDatabaseFile(path);
        sqlite3* db = nullptr;
        sqlite_api::sqlite3_open(path.c_str(), &db);
        old_db::Exec(db, "BEGIN");
        old_db::InsertOldRows(db, 1.6);
        old_db::Exec(db, "COMMIT");
        sqlite_api::sqlite3_close(db);
    }

    // Opens the database at `name` as the start-up does: provisioning, then
    // the instruments, runs and report templates.
    ::testing::AssertionResult StartUp(const std::string& name)
    {
        TXDatabase::Release();
        const int opened = open_database(nullptr, WWork(name));
        if (opened != DatabaseReady)
            return ::testing::AssertionFailure()
                   << "open_database gave " << opened << "\n" << WStringToUtf8(Log());
        const std::string error = ErrorOf([] { TXDatabase::Instance()->LoadDatabase(nullptr); });
        if (error != "(no error)")
            return ::testing::AssertionFailure() << "cannot load: " << error;
        return ::testing::AssertionSuccess();
    }

    // No file of ours is left in the temporary folder.
    void ExpectNothingInTheTemporaryFolder() const
    {
        EXPECT_TRUE(temporary->Files().empty()) << ::testing::PrintToString(temporary->Files());
    }

    std::string work;
    std::unique_ptr<TTemporaryFolder> temporary;
    // The steps of the last uninterrupted run, and how many of them the
    // last series ended a run at.
    std::vector<std::string> trace;
    long tried = 0;

    using sqlite3 = sqlite_api::sqlite3;
};

// ----- the first start ----------------------------------------------------------

TEST_F(KillPointsTest, FirstStartEndedAtAnyStepLeavesAWholeDatabaseOnTheNextStart)
{
    // What a first start that is not interrupted makes.
    ResetWork();
    ASSERT_TRUE(StartUp("lab.bin"));
    TXDatabase::Release();
    const std::vector<std::string> whole = WholeDatabase(Work("lab.bin"));
    ASSERT_EQ(old_db::QueryInt(Work("lab.bin"), "SELECT COUNT(*) FROM REPORT"), 5);
    ASSERT_GT(old_db::QueryInt(Work("lab.bin"), "SELECT COUNT(*) FROM TGT_MAPPING"), 200);

    const auto operation = [&] {
        armed = true;
        if (open_database(nullptr, WWork("lab.bin")) != DatabaseReady)
            throw std::runtime_error("not created");
    };
    const auto check = [&](long) {
        // The database's name never holds a half-made database (the index
        // that every opening adds may be missing still).
        if (fs::exists(Work("lab.bin"))) {
            OpenAsTheNextStart(Work("lab.bin"));
            EXPECT_EQ(WithoutOpeningIndex(WholeDatabase(Work("lab.bin"))), WithoutOpeningIndex(whole));
        }
        // The next start ends with the whole database: its schema, standard
        // data and the five default report templates.
        ClearLog();
        ASSERT_TRUE(StartUp("lab.bin"));
        EXPECT_EQ(Db()->reports.size(), 5u);
        TXDatabase::Release();
        EXPECT_EQ(WholeDatabase(Work("lab.bin")), whole);
        EXPECT_EQ(FilesIn(work), std::vector<std::string>{"lab.bin"});
        ExpectNothingInTheTemporaryFolder();
    };
    const long steps = RunKillSeries([] {}, operation, check);
    std::printf("first start: %ld kill points\n", steps);
    EXPECT_GT(steps, 20);

    // What a power cut needs besides: the new file is on the disk before it
    // takes the name, and the folder is flushed after.
    const std::string building = Work("lab.bin-creating");
    const std::size_t synced = Find(trace, "sync " + building, FindLast(trace, "write " + building));
    const std::size_t renamed = Find(trace, "rename " + building + " " + Work("lab.bin"), synced);
    ASSERT_LT(renamed, trace.size()) << ::testing::PrintToString(trace);
    EXPECT_LT(Find(trace, "sync " + work, renamed), trace.size());
    // Nothing is written under the database's own name before.
    const std::string database = " " + Work("lab.bin");
    for (std::size_t i = 0; i < renamed; ++i)
        EXPECT_FALSE(trace[i].size() > database.size() &&
                     trace[i].compare(trace[i].size() - database.size(), database.size(), database) == 0)
            << trace[i];
}

// ----- the migration at start-up ----------------------------------------------

TEST_F(KillPointsTest, MigrationEndedAtAnyStepLeavesTheOldFileOrTheWholeNewOne)
{
    const std::string version = "1.39";
    // What a migration that is not interrupted leaves.
    ResetWork();
    old_db::WriteOldDatabase(Work("lab.bin"), version);
    const std::string old_bytes = ReadBytes(Work("lab.bin"));
    ASSERT_TRUE(StartUp("lab.bin"));
    TXDatabase::Release();
    const std::vector<std::string> after = old_db::UserRows(Work("lab.bin"));
    ASSERT_GT(after.size(), 700u);
    const std::vector<std::string> files_after = {"lab.bin", "lab.bin-removed-1"};
    ASSERT_EQ(FilesIn(work), files_after);

    const auto prepare = [&] { old_db::WriteOldDatabase(Work("lab.bin"), version); };
    const auto operation = [&] {
        armed = true;
        if (open_database(nullptr, WWork("lab.bin")) != DatabaseReady)
            throw std::runtime_error("not migrated");
    };
    const auto check = [&](long) {
        // The database's name holds the whole old file or the whole new one;
        // the set-aside name, once given, the whole old file.
        const bool old_in_place = ReadBytes(Work("lab.bin")) == old_bytes;
        if (!old_in_place) {
            OpenAsTheNextStart(Work("lab.bin"));
            EXPECT_EQ(old_db::UserRows(Work("lab.bin")), after);
        }
        if (fs::exists(Work("lab.bin-removed-1"))) {
            EXPECT_EQ(ReadBytes(Work("lab.bin-removed-1")), old_bytes);
        }
        // The next start ends where an uninterrupted one does.
        ClearLog();
        ASSERT_TRUE(StartUp("lab.bin"));
        EXPECT_EQ(Db()->instruments.size(), 2u);
        EXPECT_EQ(Db()->runs.size(), 3u);
        TXDatabase::Release();
        EXPECT_EQ(old_db::UserRows(Work("lab.bin")), after);
        EXPECT_EQ(ReadBytes(Work("lab.bin-removed-1")), old_bytes);
        EXPECT_EQ(FilesIn(work), files_after);
        ExpectNothingInTheTemporaryFolder();
    };
    const long steps = RunKillSeries(prepare, operation, check);
    RecordProperty("migration_kill_points", static_cast<int>(steps));
    std::printf("migration: %ld kill points\n", steps);
    EXPECT_GT(steps, 20);

    // What a power cut needs besides: the new file is on the disk before it
    // takes the name, the old file has its second name before that, and the
    // folder is flushed after.
    const std::string building = Work("lab.bin-migrating");
    const std::size_t synced = Find(trace, "sync " + building, FindLast(trace, "write " + building));
    const std::size_t renamed = Find(trace, "rename " + building + " " + Work("lab.bin"), synced);
    ASSERT_LT(renamed, trace.size()) << ::testing::PrintToString(trace);
    EXPECT_LT(Find(trace, "link " + Work("lab.bin") + " " + Work("lab.bin-removed-1")), renamed);
    EXPECT_LT(Find(trace, "sync " + work, renamed), trace.size());
}

TEST_F(KillPointsTest, MigrationWithoutFileLinksEndedAtAnyStepLosesNothing)
{
    // Where the old file cannot take a second name, it is copied to its
    // set-aside name; an interrupted copy never carries that name.
    const std::string version = "1.6";
    ResetWork();
    old_db::WriteOldDatabase(Work("lab.bin"), version);
    const std::string old_bytes = ReadBytes(Work("lab.bin"));
    const auto prepare = [&] { old_db::WriteOldDatabase(Work("lab.bin"), version); };
    const auto operation = [&] {
        armed = true;
        if (open_database(nullptr, WWork("lab.bin")) != DatabaseReady)
            throw std::runtime_error("not migrated");
    };
    std::vector<std::string> after;
    const auto check = [&](long at) {
        if (at == 0) {
            after = old_db::UserRows(Work("lab.bin"));
            EXPECT_EQ(ReadBytes(Work("lab.bin-removed-1")), old_bytes);
        }
        const bool old_in_place = ReadBytes(Work("lab.bin")) == old_bytes;
        if (!old_in_place) {
            OpenAsTheNextStart(Work("lab.bin"));
            EXPECT_EQ(old_db::UserRows(Work("lab.bin")), after);
        }
        for (const std::string& name : FilesIn(work)) {
            if (name.rfind("lab.bin-removed-", 0) == 0) {
                EXPECT_EQ(ReadBytes(Work(name)), old_bytes) << name;
            }
        }
        ASSERT_TRUE(StartUp("lab.bin"));
        EXPECT_EQ(Db()->runs.size(), 3u);
        TXDatabase::Release();
        EXPECT_EQ(old_db::UserRows(Work("lab.bin")), after);
        for (const std::string& name : FilesIn(work))
            EXPECT_TRUE(name == "lab.bin" || name.rfind("lab.bin-removed-", 0) == 0) << name;
        ExpectNothingInTheTemporaryFolder();
    };
    // Up to the set-aside, the steps are those of the migration above.
    const auto set_aside = [&](const std::vector<std::string>& steps_made) {
        return static_cast<long>(
                   Find(steps_made, "link " + Work("lab.bin") + " " + Work("lab.bin-removed-1"))) +
               1;
    };
    const long steps = RunKillSeries(prepare, operation, check, true, set_aside);
    std::printf("migration without file links: %ld kill points of %ld steps\n", tried, steps);
    EXPECT_GT(tried, 5);
    EXPECT_LT(tried, steps);
}

// ----- the archive --------------------------------------------------------------

TEST_F(KillPointsTest, ArchiveEndedAtAnyStepKeepsEveryRunInTheDatabaseOrAWholeArchive)
{
    for (const bool mostly_free : {false, true}) {
        SCOPED_TRACE(mostly_free ? "mostly free pages" : "the file as it is");
        ResetWork();
        // The file as it is, and one that is mostly free pages (compacted
        // into the copy).
        const auto write = [&] {
            WriteLiveDatabase(Work("lab.bin"));
            if (mostly_free)
                old_db::ExecOnFile(Work("lab.bin"),
                                   "CREATE TABLE scratch(x); "
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                   "INSERT INTO scratch SELECT randomblob(100) FROM n; DROP TABLE scratch");
        };
        write();
        const std::vector<std::string> before = old_db::UserRows(Work("lab.bin"));
        const std::vector<std::string> emptied = WithoutRuns(before);
        ASSERT_NE(emptied, before);
        // Kills that left a whole archive while the database keeps its runs.
        int second_copies = 0;

        // The archive takes its default name beside the database, as from the
        // main window.
        const auto prepare = write;
        const auto operation = [&] {
            TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
            TXDatabase::Instance()->LoadDatabase(nullptr);
            std::wstring archive;
            armed = true;
            if (!CreateArchive(archive, nullptr))
                throw std::runtime_error("not archived");
        };
        const auto check = [&](long at) {
            // An archive under its name is whole and stamped.
            const std::vector<std::string> archives = ArchivesIn(work);
            ASSERT_LE(archives.size(), 1u);
            const bool archived = !archives.empty();
            const std::string archive = archived ? Work(archives.front()) : std::string();
            if (archived) {
                EXPECT_EQ(old_db::UserRows(archive), before);
                EXPECT_EQ(old_db::QueryInt(archive, "SELECT COUNT(*) FROM SBENCH_ARCHIVE"), 1);
            }
            // Every other kill, the next archive is made in another folder
            // before any start: it finds a whole archive whose runs the
            // database still holds through the marker beside the database,
            // and removes it; one that holds them alone stays.
            if (at % 2 == 1) {
                const std::string elsewhere = work + "-elsewhere";
                fs::remove_all(elsewhere);
                fs::create_directory(elsewhere);
                TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
                TXDatabase::Instance()->LoadDatabase(nullptr);
                const std::size_t runs = Db()->runs.size();
                EXPECT_TRUE(runs == 3 || (runs == 0 && archived)) << runs;
                if (archived && runs != 0)
                    ++second_copies;
                std::wstring next = FromUtf8((elsewhere + "/next.bin").c_str());
                ASSERT_TRUE(CreateArchive(next, nullptr)) << WStringToUtf8(Log());
                TXDatabase::Release();
                EXPECT_EQ(old_db::QueryInt(elsewhere + "/next.bin", "SELECT COUNT(*) FROM RUN"),
                          static_cast<long long>(runs));
                EXPECT_EQ(old_db::QueryInt(Work("lab.bin"), "SELECT COUNT(*) FROM RUN"), 0);
                EXPECT_EQ(ArchivesIn(work), runs == 0 ? archives : std::vector<std::string>());
                EXPECT_TRUE(MarkersIn(work).empty()) << ::testing::PrintToString(FilesIn(work));
                EXPECT_TRUE(DatabaseMarkersIn(work).empty()) << ::testing::PrintToString(FilesIn(work));
                EXPECT_EQ(FilesIn(elsewhere), std::vector<std::string>{"next.bin"});
                fs::remove_all(elsewhere);
                return;
            }
            // The database opens as at start-up, with every run or, when they
            // are archived, none. The start removes a whole archive whose runs
            // the database still holds, with its markers.
            ASSERT_TRUE(StartUp("lab.bin"));
            const std::size_t runs = Db()->runs.size();
            TXDatabase::Release();
            const std::vector<std::string> rows = old_db::UserRows(Work("lab.bin"));
            if (runs == 0) {
                EXPECT_TRUE(archived);
                EXPECT_EQ(rows, emptied);
            } else {
                EXPECT_EQ(runs, 3u);
                EXPECT_EQ(rows, before);
            }
            if (at == 0) {
                EXPECT_EQ(runs, 0u);
            }
            if (archived && runs != 0) {
                ++second_copies;
                EXPECT_NE(Log().find(L"Removing the archive file " + FromUtf8(archive.c_str())), std::wstring::npos)
                    << WStringToUtf8(Log());
            }
            // That start left the database and the archive of runs it does
            // not hold, nothing else: a journal of the database that a write
            // ended before its header was made (empty, or starting with a zero
            // byte) holds nothing SQLite would roll back, and the start
            // removed it; a hot journal was rolled back and is gone.
            std::vector<std::string> expected = {"lab.bin"};
            if (archived && runs == 0)
                expected.push_back(archives.front());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(FilesIn(work), expected);
            ExpectNothingInTheTemporaryFolder();
            // The archive, when there is one, opens as an archive.
            if (archived && runs == 0) {
                ASSERT_TRUE(StartUp("lab.bin"));
                std::wstring error;
                EXPECT_TRUE(OpenArchive(FromUtf8(archive.c_str()), error, nullptr)) << WStringToUtf8(error);
                EXPECT_EQ(Db()->runs.size(), 3u);
                TXDatabase::Release();
            }
            // The next archive leaves one copy of the runs.
            ASSERT_TRUE(StartUp("lab.bin"));
            std::wstring next = WWork("next.bin");
            ASSERT_TRUE(CreateArchive(next, nullptr)) << WStringToUtf8(Log());
            TXDatabase::Release();
            expected = {"lab.bin", "next.bin"};
            if (runs == 0)
                expected.push_back(archives.front());
            if (fs::exists(Work("lab.bin-journal")))
                expected.push_back("lab.bin-journal");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(FilesIn(work), expected);
            EXPECT_EQ(old_db::QueryInt(Work("next.bin"), "SELECT COUNT(*) FROM RUN"), runs == 0 ? 0 : 3);
        };
        const long steps = RunKillSeries(prepare, operation, check);
        std::printf("archive%s: %ld kill points, %d of them left a second copy\n", mostly_free ? " (compacted)" : "",
                    steps, second_copies);
        EXPECT_GT(steps, 10);
        EXPECT_GT(second_copies, 0);

        // What a power cut needs besides: the stamped copy is on the disk, under
        // its name, with its folder entry, before the database file changes
        // (the emptying's journal, which a power cut leaves holding nothing
        // to roll back, may be written before; its sync, which the commit
        // begins with, comes after).
        std::string partial;
        for (const std::string& step : trace) {
            static const std::regex rename_part("rename (\\S+\\.part) (\\S+)");
            std::smatch match;
            if (std::regex_match(step, match, rename_part) && match[1] == match[2].str() + ".part")
                partial = match[1];
        }
        ASSERT_FALSE(partial.empty()) << ::testing::PrintToString(trace);
        const std::string archive = partial.substr(0, partial.size() - 5);
        // A mostly free file is compacted into the copy, not copied.
        EXPECT_EQ(Find(trace, "copy " + partial) == trace.size(), mostly_free);
        const std::size_t synced = Find(trace, "sync " + partial, FindLast(trace, "write " + partial));
        const std::size_t renamed = Find(trace, "rename " + partial + " " + archive, synced);
        ASSERT_LT(renamed, trace.size()) << ::testing::PrintToString(trace);
        // The markers that lead to the archive, the one beside the database
        // first, are on the disk before it takes its name.
        const std::string database_marker = "sync " + work + "/.lab.bin.sorbelbench-archive-";
        std::size_t database_marker_synced = trace.size();
        for (std::size_t i = 0; i < renamed && database_marker_synced == trace.size(); ++i)
            if (trace[i].rfind(database_marker, 0) == 0)
                database_marker_synced = i;
        const fs::path beside = fs::path(archive).parent_path() /
                                ("." + fs::path(archive).filename().string() + ".sorbelbench-moving");
        const std::size_t marker_synced = Find(trace, "sync " + beside.string(), database_marker_synced);
        EXPECT_LT(database_marker_synced, marker_synced) << ::testing::PrintToString(trace);
        EXPECT_LT(marker_synced, renamed) << ::testing::PrintToString(trace);
        const std::size_t folder_synced = Find(trace, "sync " + work, renamed);
        EXPECT_LT(folder_synced, trace.size());
        const std::size_t emptying = std::min(Find(trace, "sync " + Work("lab.bin-journal")),
                                              Find(trace, "write " + Work("lab.bin")));
        EXPECT_LT(folder_synced, emptying);
        EXPECT_LT(emptying, trace.size());
    }
}

// The rows of the run `id` in the four run tables, as text: its own, its
// samples', and their targets' and curves'.
std::vector<std::string> RunRows(const std::string& path, const std::string& id)
{
    const std::string samples = "(SELECT id FROM SAMPLE WHERE run_rowid=" + id + ")";
    std::vector<std::string> rows;
    for (const std::string& sql : {"SELECT * FROM RUN WHERE id=" + id,
                                   "SELECT * FROM SAMPLE WHERE run_rowid=" + id + " ORDER BY rowid",
                                   "SELECT * FROM TARGET WHERE sample_rowid IN " + samples + " ORDER BY rowid",
                                   "SELECT * FROM TARGET_DATA WHERE sample_rowid IN " + samples + " ORDER BY rowid"})
        for (const std::string& row : old_db::Rows(path, sql))
            rows.push_back(row);
    return rows;
}

// Runs removed in groups, a run a group, the process ended at any step: the
// next start finds each run whole or wholly gone, those gone before those
// kept in the order of the removal, no row of a gone run left behind, and
// nothing else changed.
TEST_F(KillPointsTest, RemovalOfRunsEndedAtAnyStepLeavesEveryRunWholeOrGone)
{
    const auto prepare = [&] { WriteLiveDatabase(Work("lab.bin")); };
    ResetWork();
    prepare();
    const std::vector<std::string> ids = old_db::Rows(Work("lab.bin"), "SELECT id FROM RUN ORDER BY id");
    ASSERT_GE(ids.size(), 3u);
    std::vector<std::vector<std::string>> whole;
    for (const std::string& id : ids)
        whole.push_back(RunRows(Work("lab.bin"), id));
    const std::vector<std::string> others = WithoutRuns(old_db::UserRows(Work("lab.bin")));
    const std::string orphans = "SELECT (SELECT COUNT(*) FROM SAMPLE WHERE run_rowid NOT IN (SELECT id FROM RUN)) + "
                                "(SELECT COUNT(*) FROM TARGET WHERE sample_rowid NOT IN (SELECT id FROM SAMPLE)) + "
                                "(SELECT COUNT(*) FROM TARGET_DATA WHERE sample_rowid NOT IN (SELECT id FROM SAMPLE))";
    const long long orphans_before = old_db::QueryInt(Work("lab.bin"), orphans);

    const int group_runs = RunRemovalGroupRuns;
    RunRemovalGroupRuns = 1;
    const auto operation = [&] {
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        std::vector<PTRun> chosen;
        for (const std::string& id : ids)
            for (const PTRun& run : Db()->runs)
                if (std::to_string(run->id) == id)
                    chosen.push_back(run);
        if (chosen.size() != ids.size())
            throw std::runtime_error("runs not loaded");
        armed = true;
        Db()->RemoveRuns(chosen, nullptr);
    };
    long removals_cut = 0;
    const auto check = [&](long at) {
        TXDatabase::Release();
        OpenAsTheNextStart(Work("lab.bin"));
        bool kept_before = false;
        std::size_t gone = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE("run " + ids[i]);
            const std::vector<std::string> rows = RunRows(Work("lab.bin"), ids[i]);
            if (rows.empty()) {
                EXPECT_FALSE(kept_before);
                ++gone;
            } else {
                EXPECT_EQ(rows, whole[i]);
                kept_before = true;
            }
        }
        if (at == 0) {
            EXPECT_EQ(gone, ids.size());
        } else if (gone > 0 && gone < ids.size()) {
            ++removals_cut;
        }
        EXPECT_EQ(old_db::QueryInt(Work("lab.bin"), orphans), orphans_before);
        EXPECT_EQ(WithoutRuns(old_db::UserRows(Work("lab.bin"))), others);
        ASSERT_TRUE(StartUp("lab.bin"));
        EXPECT_EQ(Db()->runs.size(), ids.size() - gone);
        TXDatabase::Release();
    };
    const long steps = RunKillSeries(prepare, operation, check);
    RunRemovalGroupRuns = group_runs;
    std::printf("removal of runs: %ld kill points, %ld of them between groups\n", steps, removals_cut);
    // Each group is a commit of its own.
    EXPECT_GT(removals_cut, 0);
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [&](const std::string& step) { return step == "unlink " + Work("lab.bin-journal"); }),
              static_cast<long>(ids.size()));
}

// The length of the database file's pages by its header's count; 0 where
// the count is not valid (SQLite then goes by the file's length).
std::uintmax_t HeaderPagesLength(const std::string& path)
{
    std::string bytes(100, '\0');
    std::ifstream file(path, std::ios::binary);
    if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return 0;
    const auto at = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
        return value;
    };
    if (at(92) != at(24))
        return 0;
    const unsigned stored = static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]);
    return static_cast<std::uintmax_t>(at(28)) * (stored == 1 ? 65536u : stored);
}

// The archive's compaction ended as it shortens the emptied database, or
// later: SQLite has removed its journal before it shortens the file, and
// nothing restores the length. The next start gives back the room past the
// last page: the file is no longer than its pages, the emptied database
// whole.
TEST_F(KillPointsTest, CompactionEndedAsItShortensTheFileLeavesNoRoomAfterTheNextStart)
{
    const auto prepare = [&] {
        WriteLiveDatabase(Work("lab.bin"));
        old_db::ExecOnFile(Work("lab.bin"),
                           "CREATE TABLE scratch(x); "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                           "INSERT INTO scratch SELECT randomblob(100) FROM n; DROP TABLE scratch");
    };
    ResetWork();
    prepare();
    const std::vector<std::string> emptied = WithoutRuns(old_db::UserRows(Work("lab.bin")));
    const auto operation = [&] {
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        std::wstring archive;
        armed = true;
        if (!CreateArchive(archive, nullptr))
            throw std::runtime_error("not archived");
    };
    // Kills that left the file longer than its pages with no journal beside.
    int left_long = 0;
    const auto check = [&](long at) {
        const std::uintmax_t length = fs::file_size(Work("lab.bin"));
        const std::uintmax_t pages = HeaderPagesLength(Work("lab.bin"));
        if (at != 0 && !fs::exists(Work("lab.bin-journal")) && pages != 0 && length > pages)
            ++left_long;
        ASSERT_TRUE(StartUp("lab.bin"));
        EXPECT_EQ(Db()->runs.size(), 0u);
        TXDatabase::Release();
        EXPECT_EQ(old_db::UserRows(Work("lab.bin")), emptied);
        EXPECT_EQ(old_db::Rows(Work("lab.bin"), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(fs::file_size(Work("lab.bin")), HeaderPagesLength(Work("lab.bin")));
        EXPECT_FALSE(fs::exists(Work("lab.bin-journal")));
    };
    // From the shortening of the database on.
    const auto shortening = [&](const std::vector<std::string>& steps_made) {
        return static_cast<long>(FindLast(steps_made, "truncate " + Work("lab.bin"))) + 1;
    };
    const long steps = RunKillSeries(prepare, operation, check, false, shortening);
    std::printf("compaction: %ld kill points of %ld steps, %d left the file longer than its pages\n", tried, steps,
                left_long);
    // The journal is gone before the file is shortened.
    const std::size_t truncated = FindLast(trace, "truncate " + Work("lab.bin"));
    ASSERT_GT(truncated, 0u) << ::testing::PrintToString(trace);
    EXPECT_LT(FindLast(trace, "unlink " + Work("lab.bin-journal")), truncated);
    EXPECT_GT(left_long, 0);
}

// A start that settles a cut-off archive, ended at any step: the database
// keeps every run, and the copy lies whole under its name or under the
// name it is judged under, or is gone; never is another file removed in its
// place. The next start finishes the settling and leaves the database
// alone. The copy is judged under a name of the program's own, and goes
// only after it was judged there; its markers go after it.
TEST_F(KillPointsTest, SettlingEndedAtAnyStepLeavesTheCopyOrNothingAndTheNextStartEndsIt)
{
    ResetWork();
    WriteLiveDatabase(Work("lab.bin"));
    const std::vector<std::string> before = old_db::UserRows(Work("lab.bin"));
    const std::string copy = Work("copy.bin");
    // The name it is judged under: ".copy.bin.sorbelbench-settling-" and 16
    // hex digits, new for each settling.
    const std::regex settling_name(R"(\.copy\.bin\.sorbelbench-settling-[0-9a-f]{16})");
    const auto judged_now = [&] {
        for (const std::string& name : FilesIn(work))
            if (std::regex_match(name, settling_name))
                return Work(name);
        return std::string();
    };
    // A copy that an archive cut off before its emptying left, with its
    // markers.
    const auto prepare = [&] {
        WriteLiveDatabase(Work("lab.bin"));
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        ArchiveBeforeEmptying = [] { throw std::runtime_error("cut off"); };
        std::wstring archive = WWork("copy.bin");
        EXPECT_THROW(CreateArchive(archive, nullptr), std::runtime_error);
        ArchiveBeforeEmptying = nullptr;
        TXDatabase::Release();
        ASSERT_EQ(old_db::QueryInt(copy, "SELECT COUNT(*) FROM RUN"), 3);
        ASSERT_TRUE(fs::exists(Work(".copy.bin.sorbelbench-moving")));
        ASSERT_EQ(DatabaseMarkersIn(work).size(), 1u);
    };
    const auto operation = [&] {
        armed = true;
        if (open_database(nullptr, WWork("lab.bin")) != DatabaseReady)
            throw std::runtime_error("not opened");
    };
    const auto check = [&](long at) {
        EXPECT_EQ(old_db::UserRows(Work("lab.bin")), before);
        // The copy, whole, under one of its two names, or gone.
        const bool named = fs::exists(copy);
        const std::string judged = judged_now();
        const bool held = !judged.empty();
        EXPECT_FALSE(named && held);
        if (named || held)
            EXPECT_EQ(old_db::UserRows(named ? copy : judged), before);
        if (at == 0)
            EXPECT_FALSE(named || held);
        ClearLog();
        ASSERT_TRUE(StartUp("lab.bin"));
        EXPECT_EQ(Db()->runs.size(), 3u);
        TXDatabase::Release();
        EXPECT_EQ(old_db::UserRows(Work("lab.bin")), before);
        EXPECT_EQ(FilesIn(work), std::vector<std::string>{"lab.bin"});
        if (named || held)
            EXPECT_NE(Log().find(L"Removing the archive file " + FromUtf8(copy.c_str())), std::wstring::npos)
                << WStringToUtf8(Log());
    };
    const long steps = RunKillSeries(prepare, operation, check);
    std::printf("settling: %ld kill points\n", steps);
    EXPECT_GT(steps, 3);
    // Judged under its own name, removed from there, then its markers.
    std::string judged;
    for (const std::string& step : trace)
        if (step.rfind("rename " + copy + " ", 0) == 0)
            judged = step.substr(("rename " + copy + " ").size());
    EXPECT_TRUE(std::regex_match(fs::path(judged).filename().string(), settling_name)) << judged;
    const std::size_t taken = Find(trace, "rename " + copy + " " + judged);
    // Before it goes it is moved under a name of its own, and removed
    // there.
    std::string own;
    for (std::size_t i = taken; i < trace.size() && own.empty(); ++i)
        if (trace[i].rfind("rename " + judged + " ", 0) == 0)
            own = trace[i].substr(("rename " + judged + " ").size());
    EXPECT_TRUE(std::regex_match(fs::path(own).filename().string(), settling_name)) << own;
    EXPECT_NE(own, judged);
    const std::size_t removed = Find(trace, "unlink " + own, taken);
    ASSERT_LT(removed, trace.size()) << ::testing::PrintToString(trace);
    EXPECT_EQ(Find(trace, "unlink " + copy), trace.size()) << ::testing::PrintToString(trace);
    // The marker goes after it, moved under a name of its own first and
    // removed there.
    const std::string marker = Work(".copy.bin.sorbelbench-moving");
    std::string marker_own;
    for (std::size_t i = removed; i < trace.size() && marker_own.empty(); ++i)
        if (trace[i].rfind("rename " + marker + " ", 0) == 0)
            marker_own = trace[i].substr(("rename " + marker + " ").size());
    EXPECT_EQ(marker_own.rfind(marker + "-removing-", 0), 0u) << ::testing::PrintToString(trace);
    EXPECT_LT(Find(trace, "unlink " + marker_own, removed), trace.size()) << ::testing::PrintToString(trace);
}

// The same for a copy that is kept (changed since it was written): ended at
// any step, it lies whole under its name or under a settling name, never
// under two; the next start gives it its name back, and its markers go.
TEST_F(KillPointsTest, SettlingOfAKeptCopyEndedAtAnyStepLeavesItWholeUnderItsName)
{
    ResetWork();
    WriteLiveDatabase(Work("lab.bin"));
    const std::vector<std::string> before = old_db::UserRows(Work("lab.bin"));
    const std::string copy = Work("copy.bin");
    const std::regex settling_name(R"(\.copy\.bin\.sorbelbench-settling-[0-9a-f]{16})");
    std::vector<std::string> kept;
    const auto prepare = [&] {
        WriteLiveDatabase(Work("lab.bin"));
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        ArchiveBeforeEmptying = [] { throw std::runtime_error("cut off"); };
        std::wstring archive = WWork("copy.bin");
        EXPECT_THROW(CreateArchive(archive, nullptr), std::runtime_error);
        ArchiveBeforeEmptying = nullptr;
        TXDatabase::Release();
        old_db::ExecOnFile(copy, "UPDATE SAMPLE SET name = name || ' (corrected)'");
        kept = old_db::UserRows(copy);
    };
    const auto operation = [&] {
        armed = true;
        if (open_database(nullptr, WWork("lab.bin")) != DatabaseReady)
            throw std::runtime_error("not opened");
    };
    const auto check = [&](long) {
        EXPECT_EQ(old_db::UserRows(Work("lab.bin")), before);
        std::vector<std::string> copies;
        for (const std::string& name : FilesIn(work))
            if (name == "copy.bin" || std::regex_match(name, settling_name))
                copies.push_back(name);
        ASSERT_EQ(copies.size(), 1u) << ::testing::PrintToString(FilesIn(work));
        EXPECT_EQ(old_db::UserRows(Work(copies.front())), kept);
        ASSERT_TRUE(StartUp("lab.bin"));
        TXDatabase::Release();
        EXPECT_EQ(FilesIn(work), (std::vector<std::string>{"copy.bin", "lab.bin"}));
        EXPECT_EQ(old_db::UserRows(copy), kept);
        fs::remove(copy);
    };
    const long steps = RunKillSeries(prepare, operation, check);
    std::printf("settling of a kept copy: %ld kill points\n", steps);
    EXPECT_GT(steps, 3);
}

// ----- the report write ---------------------------------------------------------

// Whether `name` is a hidden temporary name of the report "report.html".
bool IsReportTemporary(const std::string& name)
{
    static const std::regex pattern(R"(\.report\.html\.sorbelbench-[0-9a-f]{8}\.tmp)");
    return std::regex_match(name, pattern);
}

// A report killed at any step, replacing a report or making a new one, with
// a temporary file without a name and (open() refusing those) a named one:
// the report's name holds the earlier report or the new one, whole. Without
// a name, the only step that leaves anything else is the rename, whose
// temporary name the file has just been given (a link cannot replace a
// file); whatever is left, the next write of the same report takes away
// (that of another report only once it is a day old).
TEST_F(KillPointsTest, ReportWriteEndedAtAnyStepLeavesAWholeReportAndTheNextWriteNothingElse)
{
    const std::string earlier = "<html>the earlier report</html>\r\n";
    std::string text;
    for (int row = 0; row < 3000; ++row) text += "<tr><td>row " + std::to_string(row) + "</td></tr>\n";
    std::string written = text;
    for (std::size_t at = written.find('\n'); at != std::string::npos; at = written.find('\n', at + 2))
        written.replace(at, 1, "\r\n");
    ASSERT_GT(written.size(), 3u * 16384);

    struct Case {
        const char* what;
        int refusal;
        bool replacing;
    };
    const Case cases[] = {
        {"without a name, replacing a report", 0, true},
        {"without a name, a new report", 0, false},
        {"named, replacing a report", EOPNOTSUPP, true},
        {"named, a new report", EOPNOTSUPP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unnamed_refused = c.refusal;
        const std::string report = Work("report.html");
        const auto prepare = [&] {
            if (c.replacing) std::ofstream(report, std::ios::binary) << earlier;
        };
        const auto operation = [&] {
            TReportStream stream;
            armed = true;
            stream.Open(WWork("report.html"));
            stream.WriteText(text);
            stream.Close();
        };
        long leaving = 0;
        const auto check = [&](long at) {
            const std::string killed_at = at > 0 ? trace.at(static_cast<std::size_t>(at - 1)) : "";
            SCOPED_TRACE(killed_at);
            if (at == 0 || fs::exists(report)) {
                const std::string bytes = ReadBytes(report);
                EXPECT_TRUE(bytes == written || (c.replacing && at > 0 && bytes == earlier)) << bytes.size();
            } else {
                EXPECT_FALSE(c.replacing);
            }
            std::vector<std::string> left = FilesIn(work);
            left.erase(std::remove(left.begin(), left.end(), "report.html"), left.end());
            if (!left.empty()) {
                ++leaving;
                EXPECT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
                EXPECT_TRUE(IsReportTemporary(left.front())) << left.front();
                if (c.refusal == 0) {
                    // Given its name when whole, just before the rename.
                    const std::string renamed = " " + report;
                    EXPECT_EQ(killed_at.rfind("rename ", 0), 0u);
                    EXPECT_TRUE(killed_at.size() > renamed.size() &&
                                killed_at.compare(killed_at.size() - renamed.size(), renamed.size(), renamed) == 0);
                    EXPECT_EQ(ReadBytes(Work(left.front())), written);
                }
            }
            // The next write of another report leaves what the killed one
            // left (until it is a day old); the next write of the same
            // report takes it away.
            std::vector<std::string> expected = {"other.html"};
            if (fs::exists(report)) expected.push_back("report.html");
            expected.insert(expected.end(), left.begin(), left.end());
            std::sort(expected.begin(), expected.end());
            ASSERT_TRUE(WriteFileAtomically(Work("other.html"), "another report"));
            EXPECT_EQ(FilesIn(work), expected);
            ASSERT_TRUE(WriteFileAtomically(report, "the next report"));
            EXPECT_EQ(ReadBytes(report), "the next report");
            EXPECT_EQ(FilesIn(work), (std::vector<std::string>{"other.html", "report.html"}));
        };
        const long steps = RunKillSeries(prepare, operation, check);
        std::printf("report write, %s: %ld kill points, %ld leaving a temporary file\n", c.what, steps, leaving);
        EXPECT_GE(steps, 5);
        if (c.refusal == 0) {
            EXPECT_EQ(leaving, c.replacing ? 1 : 0);
        } else {
            EXPECT_GT(leaving, 3);
        }

        // What a power cut needs besides: the whole file is on the disk
        // before it has the report's name, and the folder is flushed after.
        std::size_t last_write = 0;
        const std::size_t named = NamedAfterSync(trace, report, last_write);
        ASSERT_LT(last_write, trace.size()) << ::testing::PrintToString(trace);
        ASSERT_LT(named, trace.size()) << ::testing::PrintToString(trace);
        EXPECT_LT(Find(trace, "sync " + work, named), trace.size());
        // Without a name, nothing is seen in the folder until the file is
        // whole.
        if (c.refusal == 0) {
            for (std::size_t i = 0; i < named; ++i)
                EXPECT_TRUE(trace[i].find(" " + work + "/.") == std::string::npos ||
                            trace[i].rfind("link ", 0) == 0)
                    << trace[i];
        }
    }
    unnamed_refused = 0;
}

// Each error by which a file system refuses a file without a name leaves
// the named temporary file.
TEST_F(KillPointsTest, ReportWriteWhereFilesWithoutANameAreRefusedUsesANamedOne)
{
    for (const int refusal : {EOPNOTSUPP, EISDIR, EINVAL}) {
        SCOPED_TRACE(std::strerror(refusal));
        ResetWork();
        unnamed_refused = refusal;
        const TChildRun run = RunChild(work, 0, false, [&] {
            armed = true;
            if (!WriteFileAtomically(Work("report.csv"), "a;b\r\n"))
                throw std::runtime_error("not written");
        });
        unnamed_refused = 0;
        EXPECT_EQ(ReadBytes(Work("report.csv")), "a;b\r\n");
        EXPECT_EQ(FilesIn(work), std::vector<std::string>{"report.csv"});
        const std::regex named("rename " + work + R"(/\.report\.csv\.sorbelbench-[0-9a-f]{8}\.tmp )" + work +
                                      "/report\\.csv");
        EXPECT_EQ(std::count_if(run.trace.begin(), run.trace.end(),
                                [&](const std::string& step) { return std::regex_match(step, named); }),
                  1)
            << ::testing::PrintToString(run.trace);
    }
}

// A report over an earlier one on a file system that refuses permission
// bits and owners (fchmod and fchown fail, as on FAT through FUSE) replaces
// it all the same, with the bits of a new file and no temporary file left,
// with and without files that have no name. Any other failure of fchmod
// still fails the report, says why, and leaves the earlier one.
TEST_F(KillPointsTest, ReportReplacesTheEarlierOneWherePermissionsAreRefused)
{
    const std::string earlier = "<html>the earlier report</html>\r\n";
    const struct {
        int refusal;
        const char* reason;  // nullptr: the report replaces the earlier one
    } cases[] = {
        {ENOSYS, nullptr},
        {EPERM, nullptr},
        {EOPNOTSUPP, nullptr},
        {EIO, "the disk could not be read or written (input/output error)"},
    };
    const struct TUmask {
        mode_t saved;
        ~TUmask() { ::umask(saved); }
    } umask{::umask(022)};
    for (const int unnamed : {0, EOPNOTSUPP}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(unnamed == 0 ? "without a name, " : "named, ") + std::strerror(c.refusal));
            ResetWork();
            const std::string report = Work("report.html");
            std::ofstream(report, std::ios::binary) << earlier;
            ASSERT_EQ(::chmod(report.c_str(), 0600), 0);
            // Owned by another user where the test may give it one, so
            // that its owner is copied (and refused) too.
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(report.c_str(), 4242, 4242), 0);
            }
            unnamed_refused = unnamed;
            permissions_refused = c.refusal;
            std::string message;
            try {
                TReportStream stream;
                stream.Open(WWork("report.html"));
                stream.WriteText("<html>the new report</html>\n");
                stream.Close();
            } catch (const std::exception& error) {
                message = error.what();
            }
            permissions_refused = 0;
            unnamed_refused = 0;
            if (c.reason == nullptr) {
                EXPECT_EQ(message, "");
                EXPECT_EQ(ReadBytes(report), "<html>the new report</html>\r\n");
                struct stat info {};
                ASSERT_EQ(::stat(report.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0644u);
                EXPECT_EQ(info.st_uid, ::geteuid());
            } else {
                EXPECT_EQ(message, "Cannot write report file " + report + "\nReason: " + c.reason);
                EXPECT_EQ(ReadBytes(report), earlier);
            }
            EXPECT_EQ(FilesIn(work), std::vector<std::string>{"report.html"});
        }
    }
}

// An archive beside a database on a file system that refuses permission
// bits (fchmod fails, as on FAT through FUSE) is made all the same, whole
// and stamped, and the database keeps none of the archived runs; any other
// failure of fchmod leaves every run in the database and no archive.
TEST_F(KillPointsTest, ArchiveIsMadeWherePermissionsAreRefused)
{
    for (const int refusal : {ENOSYS, EPERM, EOPNOTSUPP, EIO}) {
        SCOPED_TRACE(std::strerror(refusal));
        ResetWork();
        WriteLiveDatabase(Work("lab.bin"));
        const std::vector<std::string> before = old_db::UserRows(Work("lab.bin"));
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        std::wstring archive;
        permissions_refused = refusal;
        const bool archived = CreateArchive(archive, nullptr);
        permissions_refused = 0;
        TXDatabase::Release();
        const std::vector<std::string> archives = ArchivesIn(work);
        if (refusal == EIO) {
            EXPECT_FALSE(archived);
            EXPECT_TRUE(archives.empty());
            EXPECT_EQ(old_db::UserRows(Work("lab.bin")), before);
            continue;
        }
        EXPECT_TRUE(archived);
        ASSERT_EQ(archives.size(), 1u);
        EXPECT_EQ(old_db::UserRows(Work(archives.front())), before);
        EXPECT_EQ(old_db::QueryInt(Work(archives.front()), "SELECT COUNT(*) FROM SBENCH_ARCHIVE"), 1);
        EXPECT_EQ(old_db::UserRows(Work("lab.bin")), WithoutRuns(before));
    }
}

// A file system that misreports or loses what it was asked to do never costs
// a run: the runs stay in the database or, where the emptying took effect
// though it was reported failed, in the whole, stamped archive, which is
// kept and named in the outcome; the reason comes back either way. Where
// the runs are is judged by the database as it is loaded again, so that a
// reopening that fails once does not keep an archive of runs that are still
// in the database; one that cannot be opened again at all keeps the archive
// too, and the outcome says that the runs are in one of the two.
TEST_F(KillPointsTest, ArchiveKeepsEveryRunWhereTheFileSystemMisreportsOrLosesWrites)
{
    enum TRunsIn { Database, Archive, EitherFile };
    struct TCase {
        const char* name;
        char* fault;           // the fault, set for the file below
        const char* file;      // in the work folder
        int refused_opens;     // openings of the database refused after the fault
        TRunsIn runs_in;       // where the runs end
        const wchar_t* reason; // what the reason begins with
    };
    const wchar_t* const NotRemoved =
        L"the runs could not be removed from the database: the disk could not be read or written";
    const TCase cases[] = {
        {"journal removed, reported failed (a retry on a share)", removal_misreported, "lab.bin-journal", 0,
         Archive, NotRemoved},
        {"journal not removed", removal_refused, "lab.bin-journal", 0, Database, NotRemoved},
        {"writes lost under the archive's name", loses_writes, "archive.bin", 0, Database,
         L"the archive read back from the disk is not what was written: it cannot be read back"},
        {"one page lost under the archive's name", page_lost, "archive.bin", 0, Database,
         L"the archive read back from the disk is not what was written: it is damaged"},
        {"journal not removed, the reopening fails once", removal_refused, "lab.bin-journal", 1, Database,
         NotRemoved},
        {"journal removed, reported failed, the reopening fails once", removal_misreported, "lab.bin-journal", 1,
         Archive, NotRemoved},
        {"journal not removed, the database cannot be opened again", removal_refused, "lab.bin-journal", 1000,
         EitherFile, NotRemoved},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWork();
        WriteLiveDatabase(Work("lab.bin"));
        if (c.fault == page_lost) {
            // Curves enough that three fifths into the file lies a page of
            // them.
            old_db::ExecOnFile(Work("lab.bin"),
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
                               "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                               "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n");
        }
        const std::vector<std::string> before = old_db::UserRows(Work("lab.bin"));
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        ClearLog();
        std::wstring archive = WWork("archive.bin");
        std::snprintf(c.fault, sizeof removal_refused, "%s", Work(c.file).c_str());
        std::snprintf(open_refused, sizeof open_refused, "%s", Work("lab.bin").c_str());
        opens_refused = c.refused_opens;
        removal_fault_met = false;
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        EXPECT_EQ(c.fault[0], '\0') << "the fault was not met";
        c.fault[0] = '\0';
        if (c.refused_opens > 0 && c.refused_opens < 1000) {
            EXPECT_EQ(opens_refused, 0) << "the reopening was not refused";
        }
        opens_refused = 0;
        EXPECT_EQ(outcome.reason.substr(0, std::wcslen(c.reason)), c.reason) << WStringToUtf8(outcome.reason);
        EXPECT_EQ(outcome.runs_in_archive, c.runs_in == Archive);
        EXPECT_EQ(outcome.archive_kept, c.runs_in != Database);
        // The database is open again, with what it holds, unless it cannot
        // be opened at all.
        if (c.runs_in == EitherFile) {
            EXPECT_FALSE(TXDatabase::Instance()->session);
        } else {
            ASSERT_TRUE(TXDatabase::Instance()->session);
            EXPECT_EQ(TXDatabase::Instance()->runs.size(), c.runs_in == Archive ? 0u : 3u);
        }
        TXDatabase::Release();
        if (c.runs_in != Database) {
            EXPECT_EQ(old_db::UserRows(Work("archive.bin")), before);
            EXPECT_EQ(old_db::QueryInt(Work("archive.bin"), "SELECT COUNT(*) FROM SBENCH_ARCHIVE"), 1);
            EXPECT_NE(Log().find(L"runs; they are kept in the archive file " + archive), std::wstring::npos)
                << WStringToUtf8(Log());
        } else {
            EXPECT_FALSE(fs::exists(Work("archive.bin")));
        }
        // The database as the next start finds it (a journal left behind
        // rolled back).
        OpenAsTheNextStart(Work("lab.bin"));
        EXPECT_EQ(old_db::UserRows(Work("lab.bin")), c.runs_in == Archive ? WithoutRuns(before) : before);
        EXPECT_FALSE(fs::exists(Work("archive.bin.part")));
    }
}

// A read that the file system refuses is reported with the system's own
// reason, not as an input/output error: when the archive is read back under
// its name (the runs stay in the database, the archive goes) and when an
// archive is opened.
TEST_F(KillPointsTest, ArchiveReadRefusedGivesTheSystemsReason)
{
    const std::pair<int, const wchar_t*> refusals[] = {
        {EPERM, L"permission denied"},
        {ESTALE, L"Stale file handle"},
    };
    for (const auto& [refusal, text] : refusals) {
        SCOPED_TRACE(std::strerror(refusal));
        ResetWork();
        WriteLiveDatabase(Work("lab.bin"));
        const std::vector<std::string> before = old_db::UserRows(Work("lab.bin"));
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        std::wstring archive = WWork("archive.bin");
        std::snprintf(reads_refused, sizeof reads_refused, "%s", Work("archive.bin").c_str());
        reads_refused_errno = refusal;
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        EXPECT_EQ(outcome.reason, std::wstring(L"the archive could not be read back from the disk: it cannot be read "
                                               L"back (") + text + L")");
        EXPECT_FALSE(outcome.archive_kept);
        EXPECT_FALSE(fs::exists(Work("archive.bin")));
        ASSERT_TRUE(TXDatabase::Instance()->session);
        EXPECT_EQ(TXDatabase::Instance()->runs.size(), 3u);

        // An archive whose reads are refused.
        reads_refused[0] = '\0';
        ASSERT_TRUE(CreateArchive(archive, nullptr)) << WStringToUtf8(Log());
        reads_refused_errno = refusal;
        std::snprintf(reads_refused, sizeof reads_refused, "%s", Work("archive.bin").c_str());
        std::wstring error;
        EXPECT_FALSE(OpenArchive(archive, error, nullptr));
        reads_refused[0] = '\0';
        EXPECT_EQ(error, std::wstring(L"Error: Invalid database file\nThe file cannot be read: ") + text);
        TXDatabase::Release();
        EXPECT_EQ(old_db::UserRows(Work("archive.bin")), before);
    }
}

// An archive needs the room of its copy and a little more: a disk with less
// free room is refused before anything is copied, with the reason; the copy's
// room and two fifths more are enough, and the emptying journals only a few
// pages (freed pages are not zeroed, which would journal every one).
TEST_F(KillPointsTest, ArchiveNeedsOnlyTheRoomOfTheCopyAndALittleMore)
{
    ResetWork();
    WriteLiveDatabase(Work("lab.bin"));
    // Curves enough for a file of some megabytes, nearly all of it runs.
    old_db::ExecOnFile(Work("lab.bin"),
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) "
                       "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                       "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n");
    const std::uint64_t size = fs::file_size(Work("lab.bin"));
    ASSERT_GT(size, 3u * 1024 * 1024);
    const long long curves = old_db::QueryInt(Work("lab.bin"), "SELECT COUNT(*) FROM TARGET_DATA");
    for (const bool enough : {false, true}) {
        SCOPED_TRACE(enough ? "the copy's room and two fifths more" : "less than the copy's room");
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        std::snprintf(watched, sizeof watched, "%s", work.c_str());
        std::snprintf(measured, sizeof measured, "%s", Work("lab.bin-journal").c_str());
        measured_bytes = 0;
        reported_free_room = static_cast<long long>(enough ? size + size / 5 * 2 : size - 1);
        steps = 0;
        armed = true;
        std::wstring archive = WWork("archive.bin");
        TArchiveOutcome outcome;
        const bool archived = CreateArchive(archive, nullptr, outcome);
        armed = false;
        reported_free_room = -1;
        ASSERT_TRUE(TXDatabase::Instance()->session);
        if (!enough) {
            EXPECT_FALSE(archived);
            EXPECT_EQ(outcome.reason.rfind(L"no space left on the disk (the archive needs about ", 0), 0u)
                << WStringToUtf8(outcome.reason);
            // Nothing copied, written or removed; the database as it was.
            EXPECT_EQ(steps.load(), 0);
            EXPECT_EQ(FilesIn(work), std::vector<std::string>{"lab.bin"});
            EXPECT_EQ(TXDatabase::Instance()->runs.size(), 3u);
            TXDatabase::Release();
            EXPECT_EQ(old_db::QueryInt(Work("lab.bin"), "SELECT COUNT(*) FROM TARGET_DATA"), curves);
            continue;
        }
        EXPECT_TRUE(archived) << WStringToUtf8(outcome.reason);
        EXPECT_TRUE(TXDatabase::Instance()->runs.empty());
        TXDatabase::Release();
        EXPECT_EQ(old_db::QueryInt(Work("archive.bin"), "SELECT COUNT(*) FROM TARGET_DATA"), curves);
        EXPECT_EQ(old_db::QueryInt(Work("lab.bin"), "SELECT COUNT(*) FROM TARGET_DATA"), 0);
        EXPECT_LT(measured_bytes.load(), static_cast<long long>(size / 20)) << "of " << size;
        // Compacted: the database gave the runs' room back.
        EXPECT_LT(fs::file_size(Work("lab.bin")), size / 4);
    }
}

// The room an archive needs is that of what it copies: a database with a
// third of its pages free is copied whole (it is not compacted), so a disk
// with room for what it holds but not for the file refuses it before
// anything is copied, naming the disk. A copy that runs out of room all the
// same (another program filled the disk meanwhile) gives the same figures;
// so does a compaction into the copy; the runs stay and no copy is left.
TEST_F(KillPointsTest, ArchiveRoomIsThatOfWhatItCopies)
{
    // Free pages: a third of the file, or nearly all of it.
    const auto make = [&](int scratch_rows) {
        ResetWork();
        WriteLiveDatabase(Work("lab.bin"));
        old_db::ExecOnFile(Work("lab.bin"),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                           "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                           "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n; CREATE TABLE scratch(x); "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                               std::to_string(scratch_rows) +
                               ") INSERT INTO scratch SELECT randomblob(100) FROM n; DROP TABLE scratch");
    };
    const auto open = [&] {
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
    };
    const auto expect_runs_kept = [&](const TArchiveOutcome& outcome) {
        EXPECT_FALSE(outcome.archive_kept);
        EXPECT_EQ(FilesIn(work), std::vector<std::string>{"lab.bin"});
        ASSERT_TRUE(TXDatabase::Instance()->session);
        EXPECT_EQ(TXDatabase::Instance()->runs.size(), 3u);
        TXDatabase::Release();
    };
    const std::wstring disk = L" on the disk of " + FromUtf8(work.c_str());

    {
        SCOPED_TRACE("room for what the database holds, not for the file");
        make(20000);
        const std::uint64_t size = fs::file_size(Work("lab.bin"));
        const std::uint64_t held =
            static_cast<std::uint64_t>(old_db::QueryInt(Work("lab.bin"), "PRAGMA page_count") -
                                       old_db::QueryInt(Work("lab.bin"), "PRAGMA freelist_count")) * 4096;
        ASSERT_LT(held, size / 10 * 8);
        ASSERT_GE(held, size / 2);
        open();
        std::snprintf(watched, sizeof watched, "%s", work.c_str());
        reported_free_room = static_cast<long long>(held + held / 5);
        steps = 0;
        armed = true;
        std::wstring archive = WWork("archive.bin");
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        armed = false;
        reported_free_room = -1;
        EXPECT_EQ(outcome.reason.rfind(L"no space left on the disk (the archive needs about ", 0), 0u)
            << WStringToUtf8(outcome.reason);
        EXPECT_NE(outcome.reason.find(L" are free" + disk + L")"), std::wstring::npos) << WStringToUtf8(outcome.reason);
        EXPECT_EQ(steps.load(), 0);
        expect_runs_kept(outcome);
    }
    for (const int scratch_rows : {20000, 300000}) {
        SCOPED_TRACE(scratch_rows > 20000 ? "the compaction into the copy runs out of room"
                                          : "the copy runs out of room");
        make(scratch_rows);
        open();
        std::snprintf(room_runs_out, sizeof room_runs_out, "%s", Work("archive.bin.part").c_str());
        std::wstring archive = WWork("archive.bin");
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        room_runs_out[0] = '\0';
        EXPECT_GT(writes_refused.load(), 0);
        EXPECT_EQ(outcome.reason.rfind(L"no space left on the disk (the archive needs about ", 0), 0u)
            << WStringToUtf8(outcome.reason);
        EXPECT_NE(outcome.reason.find(L" were free" + disk + L" when it began)"), std::wstring::npos)
            << WStringToUtf8(outcome.reason);
        expect_runs_kept(outcome);
    }
}

// A temporary folder without room (a small in-memory /tmp) does not stop
// the archive of a mostly free database: the compaction writes its copy on
// the archive's disk, and the database is compacted after its runs left
// without a scratch file there.
TEST_F(KillPointsTest, ArchiveOfAMostlyFreeDatabaseNeedsNoRoomInTheTemporaryFolder)
{
    const auto prepare = [&] {
        WriteLiveDatabase(Work("lab.bin"));
        old_db::ExecOnFile(Work("lab.bin"),
                           "CREATE TABLE scratch(x); "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                           "INSERT INTO scratch SELECT randomblob(100) FROM n; "
                           "CREATE TABLE kept(x); INSERT INTO kept SELECT x FROM scratch LIMIT 60000; "
                           "DROP TABLE scratch");
        fs::create_directory(Work("scratch"));
    };
    ResetWork();
    prepare();
    const std::vector<std::string> before = old_db::UserRows(Work("lab.bin"));
    // In a child, so that the temporary folder's setting goes with it.
    // SQLite reads the folder's name from the environment as it starts;
    // its own setting stands for that here.
    const TChildRun run = RunChild(work, 0, false, [&] {
        sqlite_api::sqlite3_temp_directory = sqlite_api::sqlite3_mprintf("%s", Work("scratch").c_str());
        std::snprintf(folder_full, sizeof folder_full, "%s", Work("scratch").c_str());
        TXDatabase::Instance()->LoadConfiguration(nullptr, WWork("lab.bin"), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        std::wstring archive = WWork("archive.bin");
        TArchiveOutcome outcome;
        if (!CreateArchive(archive, nullptr, outcome))
            throw std::runtime_error(WStringToUtf8(outcome.reason));
        if (writes_refused.load() > 0)
            throw std::runtime_error("a write to the temporary folder");
    });
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(old_db::UserRows(Work("archive.bin")), before);
    EXPECT_EQ(old_db::QueryInt(Work("lab.bin"), "SELECT COUNT(*) FROM RUN"), 0);
    EXPECT_EQ(old_db::QueryInt(Work("lab.bin"), "PRAGMA freelist_count"), 0);
    EXPECT_TRUE(fs::is_empty(Work("scratch")));
}

// ----- the settings write -----------------------------------------------------------

TEST_F(KillPointsTest, SettingsWriteEndedAtAnyStepLeavesOneWholeFileAndNoLeftover)
{
    // With temporary files without a name, and with named ones (file
    // systems without the first), whose leftovers the next write takes.
    for (const int refusal : {0, EOPNOTSUPP}) {
        SCOPED_TRACE(refusal == 0 ? "unnamed temporary files" : "named temporary files");
        unnamed_refused = refusal;
        const std::string before = "[Common]\nDatabase=/lab/old.bin\nEnableQC=1\n";
        const std::string after = "[Common]\nDatabase=/lab/new.bin\nEnableQC=1\n";
        const auto prepare = [&] {
            std::ofstream(Work("Sorbelbench.ini"), std::ios::binary) << before;
        };
        const auto operation = [&] {
            TRegistryReader reader(L"", FromUtf8(work.c_str()));
            armed = true;
            reader.SetValue(L"Database", L"/lab/new.bin");
        };
        const auto check = [&](long at) {
            const std::string bytes = ReadBytes(Work("Sorbelbench.ini"));
            if (at == 0) {
                EXPECT_EQ(bytes, after);
            } else {
                EXPECT_TRUE(bytes == before || bytes == after) << bytes;
            }
            // The next write takes away what the ended one left.
            TRegistryReader reader(L"", FromUtf8(work.c_str()));
            reader.SetValue(L"EnableQC", L"0");
            std::string expected = bytes;
            expected.replace(expected.find("EnableQC=1"), 10, "EnableQC=0");
            EXPECT_EQ(ReadBytes(Work("Sorbelbench.ini")), expected);
            EXPECT_EQ(FilesIn(work), std::vector<std::string>{"Sorbelbench.ini"});
        };
        const long steps = RunKillSeries(prepare, operation, check);
        std::printf("settings write: %ld kill points\n", steps);
        EXPECT_GE(steps, 3);

        // The new file (with or without a name while written) is on the disk
        // before it takes the settings file's name; the folder is flushed after.
        std::size_t last_write = 0;
        const std::size_t renamed = NamedAfterSync(trace, Work("Sorbelbench.ini"), last_write);
        ASSERT_LT(last_write, trace.size()) << ::testing::PrintToString(trace);
        ASSERT_LT(renamed, trace.size()) << ::testing::PrintToString(trace);
        EXPECT_LT(Find(trace, "sync " + work, renamed), trace.size());
        unnamed_refused = 0;
    }
}

}  // namespace
