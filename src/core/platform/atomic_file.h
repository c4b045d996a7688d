#pragma once
// Files written whole or not at all. The bytes go to a new temporary file
// beside the target; only a complete, synced temporary file is renamed over
// the target, so that a reader of the target sees either the earlier file or
// the new one, never a part. A failure (a write error, a full disk, a caller
// that gives up) removes the temporary file and leaves the earlier file as it
// was.
#include <sys/types.h>

#include <cstddef>
#include <string>

class TAtomicFile {
public:
    TAtomicFile() = default;
    // Discards a file that was not committed.
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Starts the file that will replace `path` (in the file system's
    // encoding). A symbolic link is followed to the file it names, which is
    // the file replaced. The temporary file is made in the target's folder
    // under a new hidden name (".NAME.XXXXXXXX.tmp", created exclusively),
    // with the mode of a new file (0666 less the umask), or the permission
    // bits of the existing target. A target that exists as something other
    // than a regular file or a folder (a device, a pipe) is written straight
    // into, since nothing can take its place by a rename. False, with errno
    // set and Error() holding it, when the file cannot be started: a target
    // that is a folder (EISDIR), a missing or unwritable folder.
    bool Open(const std::string& path);
    // Appends `size` bytes. False, with errno set, when they could not all
    // be written; every later write and the commit then fail too.
    bool Write(const void* data, std::size_t size);
    // Syncs the temporary file, renames it over the target and syncs the
    // folder. False, with errno set, when any step before the rename failed,
    // or an earlier write did; the temporary file is then removed and the
    // target left as it was. A file that is not open fails with EBADF.
    bool Commit();
    // Closes and removes the temporary file; the target stays as it was.
    // Does nothing for a file that is not open. Leaves errno as it was.
    void Discard();

    bool IsOpen() const { return fd >= 0; }
    // The errno of the first failure since Open, 0 when there was none.
    int Error() const { return error; }
    // The file that Commit replaces (links followed).
    const std::string& TargetPath() const { return target; }
    // The temporary file while open; empty when the target is written
    // straight into or nothing is open.
    const std::string& TemporaryPath() const { return temporary; }

private:
    bool Fail(int code);

    int fd = -1;
    int error = 0;
    std::string target;
    std::string temporary;
};

// Replaces `path` by a file holding `bytes`, through a TAtomicFile. False,
// with errno set, when the file could not be written whole; the earlier file
// is then as it was.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);
