#pragma once
// An exclusive advisory lock (flock) on one file, held for as long as the
// object keeps it. The lock belongs to the file, not to its name: every name
// of the file (a hard link, a symbolic link, a path written another way)
// meets the same lock, and a file renamed over the name is another file with
// a lock of its own.
//
// flock and the POSIX record locks that SQLite takes do not conflict on
// Linux, so the holder may open the file with SQLite as well. Closing any
// descriptor of a file drops every POSIX record lock the process holds on
// it, however: the lock's own descriptor stays open from Lock until Release,
// and Release must come only after SQLite has closed the file.
#include <string>

class TFileLock {
public:
    enum class TOutcome {
        Locked,      // held: this object holds the lock of the file the name names
        Busy,        // another holder has it (another process, or another open of it)
        Missing,     // no file has that name (nor does a link's target exist)
        Unlockable,  // not a regular file, cannot be opened, or no such locks there
    };

    TFileLock() = default;
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Takes the lock of the file `path` names (`path` in the file system's
    // encoding; links are followed) without waiting. When this object holds
    // that file's lock already, nothing is opened and the result is Locked;
    // when it holds another file's, that one is let go once the new one is
    // held. On any other result this object keeps what it held. Error()
    // tells the reason of Unlockable.
    TOutcome Lock(const std::string& path);
    // The same for a wide path (Unlockable when it has no UTF-8 form).
    TOutcome Lock(const std::wstring& path);

    // Lets the lock go and closes its descriptor; nothing when none is held.
    void Release();

    bool Held() const { return fd >= 0; }
    // The errno of the last Unlockable result; 0 after any other.
    int Error() const { return error; }

private:
    int fd = -1;
    int error = 0;
};

// Waits until no one holds an exclusive flock on the folder `folder` (links
// followed), at most `limit_ms` milliseconds, by taking that lock and letting
// it go at once. True when it was free (or came free in time), also when the
// folder cannot be opened or locked (there is nothing to wait for); false
// when it stayed held.
bool WaitForFolderLock(const std::string& folder, int limit_ms);
