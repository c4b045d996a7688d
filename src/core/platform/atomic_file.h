#pragma once
// Files written whole or not at all. The bytes go to a new temporary file
// in the target's folder; only a complete, synced temporary file takes the
// target's name, so that a reader of the target sees either the earlier file
// or the new one, never a part. A failure (a write error, a full disk, a
// caller that gives up) removes the temporary file and leaves the earlier
// file as it was.
//
// Where the file system offers it, the temporary file has no name while it
// is written (O_TMPFILE): a process killed then leaves nothing behind. Only
// once it is whole and synced is it linked in: straight under the target's
// name when there is no file of that name, otherwise under a hidden
// temporary name that is at once renamed over the target. Elsewhere the
// temporary file has its hidden name from the start, which carries the
// program's mark. Either way the writer holds a lock on it, and each Open
// removes the marked temporary files in the target's folder that killed
// writers left: unlocked ones of the same target at once, those of another
// target once they have gone a day unwritten. No file without the mark, nor
// one held with any lock, is touched.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

// What a thread does while a commit's syncs run (TSyncWaitScope): the syncs
// and the naming then run on a thread of their own, and the committing
// thread calls Waiting every SyncWaitSliceMs until they have ended, so that
// a window keeps painting meanwhile. Without one the thread syncs itself.
class TSyncWait {
public:
    virtual ~TSyncWait() = default;
    // True asks to drop the file: a file that has not yet taken the target's
    // name then never does (Commit fails with ECANCELED and the earlier file
    // stays); one that has is kept, and the commit ends as it would have.
    virtual bool Waiting() = 0;
};
constexpr int SyncWaitSliceMs = 20;

// Makes `wait` the sync wait of the calling thread for its lifetime (null:
// none); the one set before comes back after it.
class TSyncWaitScope {
public:
    explicit TSyncWaitScope(TSyncWait* wait);
    ~TSyncWaitScope();
    TSyncWaitScope(const TSyncWaitScope&) = delete;
    TSyncWaitScope& operator=(const TSyncWaitScope&) = delete;

private:
    TSyncWait* previous;
};

// The sync wait of the calling thread (TSyncWaitScope); null when none.
TSyncWait* CurrentSyncWait();

// For tests: called before each sync of a commit, on the thread that
// syncs, with the path of what is synced (the target for the file, the
// folder for its folder), so that a test can hold a sync as a busy disk
// does. A value other than 0 is taken for the sync's failure (an errno:
// ENOSPC, EIO). Not set as the program runs.
inline int (*AtomicFileBeforeSync)(const char* path) = nullptr;

class TAtomicFile {
public:
    TAtomicFile() = default;
    // Discards a file that was not committed.
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Starts the file that will replace `path` (in the file system's
    // encoding). A symbolic link is followed to the file it names, which is
    // the file replaced. The temporary file is made in the target's folder,
    // without a name or under a new hidden one
    // (".NAME.sorbelbench-XXXXXXXX.tmp", eight lower-case hex digits,
    // created exclusively), with the mode of a new file (0666 less the
    // umask), or the permission bits of the existing target where the file
    // system keeps them (one that refuses them with ENOSYS, EPERM or
    // EOPNOTSUPP gives the new file its own). First, hidden temporary files
    // of that pattern in the folder that are plain files of one link, held
    // by nobody with a lock of any kind (flock, POSIX or open file
    // description record locks), are removed: those of this target at once,
    // those of another target only when they were last modified a day ago
    // or more (on some shares locks do not reach from machine to machine).
    // Of the names earlier versions gave (".NAME.XXXXXXXX.tmp", without the
    // mark), which may be anyone's, only this target's are removed, under
    // the same rules (unless SetTakeUnmarkedLeftovers turned that off). A target that exists as something other than a regular
    // file or a folder (a device, a pipe) is written straight into, since
    // nothing can take its place by a rename. False, with errno
    // set and Error() holding it, when the file cannot be started: a target
    // that is a folder (EISDIR), a missing or unwritable folder.
    bool Open(const std::string& path);
    // Appends `size` bytes. False, with errno set, when they could not all
    // be written; every later write and the commit then fail too.
    bool Write(const void* data, std::size_t size);
    // Syncs the temporary file, gives it the target's name (a link or a
    // rename) and syncs the folder. False, with errno set, when any step up
    // to the naming failed, or an earlier write did; the temporary file is
    // then removed and the target left as it was. A file that is not open fails with EBADF.
    // With a sync wait set on the calling thread (TSyncWaitScope), these
    // steps run on a thread of their own while the caller waits with it;
    // a wait that asks to drop the file before it took the target's name
    // fails the commit with ECANCELED. A commit made from within the wait
    // (while the window processes its events) syncs on the calling thread,
    // without waiting with the wait again. An exception from the wait is
    // thrown on once the syncs have ended (the file dropped when it had
    // not yet taken its name).
    bool Commit();
    // Closes and removes the temporary file; the target stays as it was.
    // Does nothing for a file that is not open. Leaves errno as it was.
    void Discard();

    bool IsOpen() const { return fd >= 0; }
    // The errno of the first failure since Open, 0 when there was none.
    int Error() const { return error; }
    // The file that Commit replaces (links followed).
    const std::string& TargetPath() const { return target; }
    // The hidden temporary file while open; empty when the temporary file
    // has no name, the target is written straight into or nothing is open.
    const std::string& TemporaryPath() const { return temporary; }

    // Whether Open also removes this target's leftovers under the unmarked
    // names of earlier versions (".NAME.XXXXXXXX.tmp"): true unless turned
    // off. A writer whose earlier versions never gave such names turns it
    // off, since there they can only be someone else's files.
    void SetTakeUnmarkedLeftovers(bool take) { take_unmarked = take; }

    // Whether temporary files without a name are tried (the default); tests
    // turn it off to exercise the named temporary files of file systems that
    // have none. Applies to later Opens, in every thread.
    static void SetUnnamedTemporaryFiles(bool use);
    static bool UnnamedTemporaryFiles();

private:
    bool Fail(int code);
    bool OpenUnnamed(const std::string& folder, mode_t mode);
    bool OpenNamed(const std::string& folder, const std::string& name, mode_t mode);
    bool LinkUnnamed();
    // The syncs and the naming of Commit. `cancel` (may be null) is asked
    // once, just before the naming: true drops the file with ECANCELED.
    bool Complete(const std::function<bool()>& cancel);

    int fd = -1;
    int error = 0;
    // The temporary file has no name until Commit links it in.
    bool unnamed = false;
    // The target did not exist at Open.
    bool fresh = false;
    bool take_unmarked = true;
    std::string target;
    std::string temporary;
    // The folder part of the target ("" or ending in '/') and the part of
    // its name that the hidden temporary names carry.
    std::string folder;
    std::string name_part;
};

// Replaces `path` by a file holding `bytes`, through a TAtomicFile. False,
// with errno set, when the file could not be written whole; the earlier file
// is then as it was.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);
