#include "core/platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <future>
#include <random>
#include <system_error>

#include "core/platform/files.h"

namespace {

// Longest part of the target's name that goes into the temporary name, so
// that the temporary name stays within a file system's 255 bytes.
constexpr std::size_t MaxNamePart = 200;
// New names tried before giving up on a folder full of taken ones.
constexpr int NameAttempts = 100;
// Hex digits of the random part of a temporary name.
constexpr std::size_t RandomDigits = 8;
const std::string TemporarySuffix = ".tmp";
// This program's mark in every hidden temporary name, between the target's
// name part and the random digits: the clean-up takes no file without it,
// which may be the user's or another program's.
const std::string TemporaryMark = ".sorbelbench-";
// What separated the two in the names of earlier versions.
const std::string UnmarkedSeparator = ".";
// How long another target's temporary file must have gone unwritten before
// the clean-up takes it for abandoned: on some shares locks do not reach
// from one machine to another, so a report at work elsewhere may hold one
// that looks free from here.
constexpr time_t AbandonedAge = 24 * 60 * 60;

std::atomic<bool> unnamed_temporaries{true};

// The sync wait of each thread (TSyncWaitScope).
thread_local TSyncWait* sync_wait = nullptr;

// Where a commit whose syncs run on their own thread stands: the naming
// and a request to drop the file exclude each other.
enum TCommitState : int { csRunning, csDropped, csNaming };

std::uint64_t RandomNumber()
{
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    static std::mt19937_64 fallback(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    return fallback();
}

std::string Hex(std::uint64_t value, int digits)
{
    static const char* const Digits = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = Digits[value & 0xF];
        value >>= 4;
    }
    return text;
}

int OpenWithRetry(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An exclusive lock on an open file without waiting: the mark of a live
// writer on its temporary file, dropped by the kernel when the writer ends,
// however it ends.
bool LockNow(int fd)
{
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name of the open file `fd` under /proc, through which a file without
// a name can be linked in.
std::string ProcName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// A new hidden temporary name in `folder` for the target whose name part
// is `part`: "." + part + the mark + eight random lower-case hex digits +
// ".tmp".
std::string NewTemporaryName(const std::string& folder, const std::string& part)
{
    return folder + "." + part + TemporaryMark + Hex(RandomNumber(), RandomDigits) + TemporarySuffix;
}

// The target's name part in a hidden temporary name of the form "." + part
// (1 to MaxNamePart bytes) + `separator` + eight lower-case hex digits +
// ".tmp"; empty when `name` is not of that form.
std::string TemporaryNamePart(const std::string& name, const std::string& separator)
{
    const std::size_t fixed = 1 + separator.size() + RandomDigits + TemporarySuffix.size();
    if (name.size() <= fixed || name.size() > fixed + MaxNamePart || name[0] != '.')
        return {};
    const std::size_t digits = name.size() - TemporarySuffix.size() - RandomDigits;
    if (name.compare(digits - separator.size(), separator.size(), separator) != 0)
        return {};
    for (std::size_t i = digits; i < digits + RandomDigits; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return {};
    if (name.compare(digits + RandomDigits, TemporarySuffix.size(), TemporarySuffix) != 0)
        return {};
    return name.substr(1, digits - separator.size() - 1);
}

// Which temporary file a folder entry is, seen from a writer of the target
// whose name part is `own_part`.
enum class TLeftover {
    // Not ours: never touched.
    None,
    // The same target's: a writer killed before its commit left it.
    SameTarget,
    // Another target's: a killed writer's, or one still at work elsewhere.
    OtherTarget,
};

TLeftover ClassifyEntry(const std::string& name, const std::string& own_part, bool take_unmarked)
{
    const std::string part = TemporaryNamePart(name, TemporaryMark);
    if (!part.empty())
        return part == own_part ? TLeftover::SameTarget : TLeftover::OtherTarget;
    // The unmarked names of earlier versions may be anyone's (".budget.
    // 12345678.tmp"): only the one of this very target is taken, which is
    // most likely an earlier version's and would be replaced anyway.
    if (take_unmarked && TemporaryNamePart(name, UnmarkedSeparator) == own_part)
        return TLeftover::SameTarget;
    return TLeftover::None;
}

// Asks whether another lock than the caller's conflicts with a write lock
// on the whole of the open file `fd` through the record-lock query
// `command`. 1 held, 0 free, -1 when the kernel has no such query, -2 when
// it cannot tell.
int RecordLockHeld(int fd, int command)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    int result;
    do {
        result = ::fcntl(fd, command, &probe);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return errno == EINVAL ? -1 : -2;
    return probe.l_type == F_UNLCK ? 0 : 1;
}

// Whether someone holds a record lock on any byte of the open file `fd`: a
// POSIX (fcntl) lock of any process, or an open file description lock. The
// query through an open file description lock sees them all, this
// process's own POSIX locks too; the POSIX query, which cannot see this
// process's own, covers kernels without the first. A file whose locks
// cannot be asked about counts as held.
bool RecordLocked(int fd)
{
    const int description = RecordLockHeld(fd, F_OFD_GETLK);
    const int posix = RecordLockHeld(fd, F_GETLK);
    return description == 1 || posix == 1 || description == -2 || posix == -2;
}

// Removes the hidden temporary files in `folder` that writers ended before
// their commit left behind: on file systems without files that have no
// name, a killed writer leaves one, and a lab that gives each report a new
// name would never write that target again. Only names with this program's
// mark are looked at, and of the unmarked names of earlier versions only
// those of this target (`own_part`); only plain files of a single link,
// never through a link; a file someone holds with a lock of any kind
// (flock, a POSIX or an open file description lock) is left to them.
// Another target's file is moreover left until it has gone unwritten for
// AbandonedAge, as its writer may be at work on another machine, beyond the
// reach of locks; this target's is taken at once. Each file is removed only
// while this holds its flock lock, and only when its name still leads to
// the file locked. Anything unexpected leaves the file where it is.
//
// A file is looked at by opening it, and closing it drops every POSIX lock
// this process holds on it: the mark keeps such files (a database) out.
void RemoveStaleTemporaries(const std::string& folder, const std::string& own_part, bool take_unmarked)
{
    const int directory =
        OpenWithRetry(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory < 0)
        return;
    const int listing = ::dup(directory);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            ::close(listing);
        ::close(directory);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(entries)) {
        const char* name = entry->d_name;
        const TLeftover kind = ClassifyEntry(name, own_part, take_unmarked);
        if (kind == TLeftover::None)
            continue;
        struct stat before {};
        if (::fstatat(directory, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
            before.st_nlink != 1)
            continue;
        int file;
        do {
            file = ::openat(directory, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (file < 0 && errno == EACCES)
                file = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (file < 0 && errno == EINTR);
        if (file < 0)
            continue;
        struct stat opened {};
        struct stat now_named {};
        // A modification time ahead of this clock (another machine's) is
        // not old. Record locks are asked about before this takes its own
        // flock lock, which some network file systems keep as a record lock.
        if (::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
            SameFile(opened, before) &&
            (kind == TLeftover::SameTarget || now - opened.st_mtime >= AbandonedAge) &&
            !RecordLocked(file) && LockNow(file) && ::fstatat(directory, name, &now_named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(now_named, opened))
            ::unlinkat(directory, name, 0);
        ::close(file);
    }
    ::closedir(entries);
    ::close(directory);
}

}  // namespace

void TAtomicFile::SetUnnamedTemporaryFiles(bool use) { unnamed_temporaries = use; }

bool TAtomicFile::UnnamedTemporaryFiles() { return unnamed_temporaries; }

TAtomicFile::~TAtomicFile() { Discard(); }

bool TAtomicFile::Fail(int code)
{
    if (error == 0)
        error = code;
    errno = code;
    return false;
}

bool TAtomicFile::Open(const std::string& path)
{
    Discard();
    error = 0;
    unnamed = false;
    fresh = false;
    target.clear();
    temporary.clear();
    folder.clear();
    name_part.clear();
    if (path.empty())
        return Fail(ENOENT);
    // A link is followed as the kernel follows it: the file it leads to is
    // replaced (made, when the last link names nothing yet); links that lead
    // to no file fail as opening through them would.
    int link_error = 0;
    target = FollowLinks(path, link_error);
    if (link_error != 0 && link_error != ENOENT)
        return Fail(link_error);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return Fail(EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a pipe takes what is written to it; renaming a file
        // over it would replace the device itself.
        fd = OpenWithRetry(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
        return fd >= 0 || Fail(errno);
    }

    // A file the user may not write is not replaced behind its back,
    // although its folder would allow the rename.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        return Fail(errno);

    const std::size_t slash = target.rfind('/');
    folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    name_part = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name_part.empty())
        return Fail(EISDIR);
    if (name_part.size() > MaxNamePart)
        name_part.resize(MaxNamePart);
    fresh = !exists;

    RemoveStaleTemporaries(folder, name_part, take_unmarked);

    // Any failure of a file without a name (a file system without them:
    // EOPNOTSUPP, EISDIR or EINVAL; no /proc to link it through) leaves the
    // named temporary file, which reports the folder's own errors.
    if (!(unnamed_temporaries && OpenUnnamed(folder, 0666)) && !OpenNamed(folder, name_part, 0666))
        return Fail(errno);
    if (exists) {
        // The new file takes the place of the old one with its permission
        // bits and, where the user may give them, its owner and group
        // (otherwise it stays the user's own, as where the file system
        // keeps no owners).
        if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
            ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        // A file system that keeps no permission bits refuses them: the new
        // file then replaces the old one with the bits it gives every file.
        if (::fchmod(fd, existing.st_mode & 0777) != 0 && !PermissionsRefused(errno)) {
            const int code = errno;
            Discard();
            return Fail(code);
        }
    }
    return true;
}

bool TAtomicFile::OpenUnnamed(const std::string& where, mode_t mode)
{
    const int file = OpenWithRetry(where.empty() ? "." : where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file < 0)
        return false;
    // Linked in later through /proc: a file that cannot be reached there
    // could never take its name.
    struct stat opened {};
    struct stat reached {};
    if (::fstat(file, &opened) != 0 || ::stat(ProcName(file).c_str(), &reached) != 0 || !SameFile(opened, reached)) {
        ::close(file);
        return false;
    }
    // Held from the start: the name it gets at the commit is then never
    // taken for a killed writer's.
    LockNow(file);
    fd = file;
    unnamed = true;
    return true;
}

bool TAtomicFile::OpenNamed(const std::string& where, const std::string& part, mode_t mode)
{
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string candidate = NewTemporaryName(where, part);
        const int file =
            OpenWithRetry(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (file < 0) {
            if (errno != EEXIST)
                return false;
            continue;
        }
        // Between its making and its lock, another writer's clean-up may
        // have taken the new file for a killed writer's (and holds it, or
        // removed it): then another name. Where the file system has no
        // locks, the file is kept unlocked, as no clean-up can lock it
        // either.
        struct stat opened {};
        struct stat named {};
        const bool locked = LockNow(file);
        if (!locked && errno == EWOULDBLOCK) {
            ::close(file);
            continue;
        }
        if (::fstat(file, &opened) != 0 || ::lstat(candidate.c_str(), &named) != 0 || !SameFile(opened, named)) {
            ::close(file);
            continue;
        }
        fd = file;
        unnamed = false;
        temporary = candidate;
        return true;
    }
    errno = EEXIST;
    return false;
}

// Gives the file without a name its name: the target's own when there was
// no file of that name (a link never replaces one), otherwise a new hidden
// name for the rename that follows at once.
bool TAtomicFile::LinkUnnamed()
{
    const std::string source = ProcName(fd);
    const auto link = [&](const std::string& name) {
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        // A process that may link by the descriptor itself.
        const int code = errno;
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != EEXIST)
            errno = code;
        return false;
    };
    if (fresh) {
        if (link(target))
            return true;
        if (errno != EEXIST)
            return false;
    }
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string candidate = NewTemporaryName(folder, name_part);
        if (link(candidate)) {
            temporary = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool TAtomicFile::Write(const void* data, std::size_t size)
{
    if (fd < 0)
        return Fail(EBADF);
    if (error != 0)
        return Fail(error);
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Fail(errno);
        }
        if (written == 0)
            return Fail(EIO);
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

TSyncWaitScope::TSyncWaitScope(TSyncWait* wait) : previous(sync_wait) { sync_wait = wait; }

TSyncWaitScope::~TSyncWaitScope() { sync_wait = previous; }

TSyncWait* CurrentSyncWait() { return sync_wait; }

bool TAtomicFile::Commit()
{
    if (fd < 0)
        return Fail(error != 0 ? error : EBADF);
    if (error != 0) {
        const int code = error;
        Discard();
        return Fail(code);
    }
    if (!unnamed && temporary.empty()) {
        // Written straight into a device or a pipe: nothing to sync or
        // rename, but a failed close still counts.
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0 && errno != EINTR)
            return Fail(errno);
        return true;
    }
    TSyncWait* const wait = sync_wait;
    if (wait == nullptr)
        return Complete(nullptr);

    // The syncs on a thread of their own; this one waits with the wait. The
    // naming takes place only when no drop was asked for before it.
    std::atomic<int> state{csRunning};
    const std::function<bool()> dropped = [&state] {
        int expected = csRunning;
        return !state.compare_exchange_strong(expected, csNaming);
    };
    std::future<bool> done;
    try {
        done = std::async(std::launch::async, [this, &dropped] { return Complete(dropped); });
    } catch (const std::system_error&) {
        // No thread to be had: the syncs here, as without a wait.
        return Complete(nullptr);
    }
    std::exception_ptr thrown;
    {
        // A commit made from within the wait (a window's timer) syncs on
        // this thread by itself rather than wait with the same wait again.
        TSyncWaitScope inner(nullptr);
        while (done.wait_for(std::chrono::milliseconds(SyncWaitSliceMs)) != std::future_status::ready) {
            if (thrown)
                continue;
            bool drop = false;
            try {
                drop = wait->Waiting();
            } catch (...) {
                thrown = std::current_exception();
                drop = true;
            }
            if (drop) {
                int expected = csRunning;
                state.compare_exchange_strong(expected, csDropped);
            }
        }
    }
    const bool committed = done.get();
    if (thrown)
        std::rethrow_exception(thrown);
    // The errno of the thread that synced is its own.
    errno = committed ? 0 : error;
    return committed;
}

bool TAtomicFile::Complete(const std::function<bool()>& cancel)
{
    int code = AtomicFileBeforeSync != nullptr ? AtomicFileBeforeSync(target.c_str()) : 0;
    while (code == 0 && ::fsync(fd) != 0) {
        if (errno != EINTR) {
            code = errno;
            break;
        }
    }
    if (code == 0 && cancel && cancel())
        code = ECANCELED;
    // The temporary file stays open, and so locked, until it has the
    // target's name: no other writer's clean-up takes it for a killed
    // writer's on the way.
    bool linked_as_target = false;
    if (code == 0 && unnamed) {
        if (!LinkUnnamed())
            code = errno;
        else
            linked_as_target = temporary.empty();
    }
    if (code == 0 && !linked_as_target && ::rename(temporary.c_str(), target.c_str()) != 0)
        code = errno;
    if (code != 0) {
        Discard();
        return Fail(code);
    }
    temporary.clear();
    // Synced before it took its name: what closing reports no longer counts.
    ::close(fd);
    fd = -1;
    // The new name on the disk too. The file is whole under its name
    // whatever this reports.
    const std::size_t slash = target.rfind('/');
    const std::string where =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    if (AtomicFileBeforeSync == nullptr || AtomicFileBeforeSync(where.c_str()) == 0)
        SyncFolder(where);
    errno = 0;
    return true;
}

void TAtomicFile::Discard()
{
    const int saved = errno;
    // Removed while still locked, so that no other writer's clean-up is
    // busy with it meanwhile.
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    unnamed = false;
    errno = saved;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    TAtomicFile file;
    return file.Open(path) && file.Write(bytes.data(), bytes.size()) && file.Commit();
}
