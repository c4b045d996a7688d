#pragma once
// Reading a file from the disk itself, not from the memory's cache of it:
// what was written and synced is read back as the disk keeps it, and the
// reader knows it was, or refuses.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace archive {

// For tests: set, the archive's file system behaves as one that takes
// direct reads but serves them through the memory's cache (as ext4 mounted
// with data=journal does): O_DIRECT is not set, and each read meant to pass
// the cache (of the archive, or of the probe's file beside it) is made by
// this function instead, which reads as such a file system does (a page
// found in the memory is read from there, any other from the disk, and
// stays in the memory). Not set as the program runs.
inline ssize_t (*ArchiveCachedDirectRead)(int fd, void* data, std::size_t size, off_t offset) = nullptr;

// For tests: called with the file's path at the moments when another
// program that reads the new file (a sync client, an indexer, a virus
// scanner) disturbs the read-back most: just after its pages were dropped
// from the memory, and just after each part of it was read. Not set as the
// program runs.
inline void (*ArchiveOtherReader)(const char* path) = nullptr;

// For tests: false, the file's file system makes no file without a name
// (O_TMPFILE), as vfat does.
inline bool ArchiveNamelessFiles = true;

// For tests: called with the name of the probe's file, on a file system
// without nameless files, in the moment it has that name (a kill then
// leaves it). Not set as the program runs.
inline void (*ProbeNamed)(const char* path) = nullptr;

// Removes from `folder` the empty probe files (".sorbelbench-probe-" and six
// drawn letters or digits) that an archive killed while one had its name
// left: regular files of this user with one name, held by no lock (a live
// probe holds its own), each removed only while this holds its lock and its
// name still leads to it. The names removed.
std::vector<std::string> RemoveProbeLeftovers(const std::string& folder);

// For tests: set, the type of the file's file system (as statfs tells it)
// is the one this returns for the open file, so that a test can stand in
// for a file system it cannot mount. Not set as the program runs.
inline long (*ArchiveFileSystemType)(int fd) = nullptr;

// Reads the file open as `fd` (for reading) from its disk, in parts, in
// order, several parts in flight. Once the file is written out, its pages
// are dropped from the memory's cache; a page found out of the memory after
// that holds, when it is next read, what the disk keeps, whoever brings it
// back (another program that reads the new file included). Reads pass the
// cache (O_DIRECT) where the file system takes them. Until they are known to
// pass it (a page out of the memory stayed out after its direct read), each
// part is read only once every one of its pages has been found out of the
// memory since the file was written out (its pages still in the memory are
// dropped first); once they are, the parts are simply read. A page that came
// into the memory with a direct read may have been brought by another
// program meanwhile: the file system is then told by a file of its own that
// no other program can open (one with no name in the file's folder, or, on a
// file system that makes none, one whose name goes as soon as it is made),
// written out, dropped and read directly. One that serves direct reads through its
// cache is read as one that refuses them. When it cannot be known that what
// is read comes from the disk, the file is not read, or not trusted.
// A file system in memory (tmpfs) keeps the file in the memory's pages
// themselves: they are read as they are. On one whose reads are served by a
// program (FUSE) or another computer (a network file system), from a cache
// of its own that no read from here can pass, the file is read as on any
// other, and How() says what that read cannot find.
class TDiskRead {
public:
    // The alignment of a direct read's buffer, offset and length.
    static constexpr std::uint64_t Alignment = 4096;
    // How many parts are read at once.
    static constexpr int InFlight = 4;

    // `path` names the file (for the tests' hook after its sync, and its
    // folder for the probe of direct reads); `length` is its length; `part`
    // the most that one read asks for.
    TDiskRead(int fd, const std::string& path, std::uint64_t length, std::uint64_t part);
    ~TDiskRead();
    TDiskRead(const TDiskRead&) = delete;
    TDiskRead& operator=(const TDiskRead&) = delete;

    // Gets the file ready: its written pages on the disk, dropped from the
    // cache, and direct reads where the file system takes them. False with
    // `why` (a few words for a person) when the file cannot be written out
    // or read, and with `unread` too when what would be read could not be
    // known to come from the disk.
    bool Begin(std::wstring& why, bool& unread);
    // Reads the whole file, a part at a time, and hands each part to
    // `take(offset, data, size)` on the calling thread, in order (the parts
    // after the first are read on other threads meanwhile). `take` returns
    // false to stop (with its own reason). False with `why` (and `unread`)
    // as Begin, when a read fails or the file ends first, or when `take`
    // stopped.
    bool ReadAll(const std::function<bool(std::uint64_t, const char*, std::uint64_t)>& take, std::wstring& why,
                 bool& unread);
    // How the file was read, for the log.
    std::wstring How() const;
    // Whether its file system keeps it in the memory (tmpfs): it has no
    // disk, and is read from the memory.
    bool InMemory() const { return in_memory_; }
    // Whether the file system served direct reads through its cache (logged
    // once by the caller).
    bool ServedThroughCache() const { return direct_ && through_cache_; }

private:
    // What reading one part gave.
    struct TPart {
        bool read = false;
        int error = 0;
        bool unread = false;
        std::wstring why;
    };
    // What the probe of direct reads found.
    enum class TProbe { PastCache, ThroughCache, Unknown };

    bool SetDirect(bool on);
    bool DropCache(std::wstring& why);
    // The pages of the `size` bytes at `offset` that are in the memory (a
    // byte for each page, 1 for one in the memory); errno on failure.
    bool InMemory(std::uint64_t offset, std::uint64_t size, std::vector<unsigned char>& present) const;
    // Notes the pages of `present` (from the page at `offset`) that are out
    // of the memory; returns how many are in it and were never seen out.
    std::uint64_t NotSeenOut(std::uint64_t offset, const std::vector<unsigned char>& present);
    TPart ReadPart(std::uint64_t offset, std::uint64_t size, char* buffer);
    bool ReadRange(std::uint64_t offset, std::uint64_t size, char* buffer) const;
    // Whether direct reads are known to pass the cache.
    bool PastCache() const { return direct_ && past_cache_ && !through_cache_; }
    // A direct read left a page out of the memory.
    void SawPastCache();
    // Tells, once, by the probe, whether direct reads pass the cache, when
    // the file's own reads did not.
    void Settle();
    TProbe ProbeDirectReads() const;

    int fd_;
    std::string path_;
    std::uint64_t length_;
    std::uint64_t part_;
    std::uint64_t page_;
    bool in_memory_ = false;
    bool direct_ = false;
    // The file system's reads may be served from a cache that no read from
    // here passes: what it is, for the log (empty on any other).
    std::wstring beyond_reach_;
    // For each page of the file, whether it was found out of the memory
    // since the file was written out. (The parts read at once have pages of
    // their own.)
    std::vector<unsigned char> seen_out_;
    // Direct reads were seen to pass the cache (a page out of the memory
    // stayed out after its read, or the probe's did), or the probe found
    // them served through it.
    std::mutex settle_;
    bool probed_ = false;
    std::atomic<bool> past_cache_{false};
    std::atomic<bool> through_cache_{false};
};

}  // namespace archive
