#pragma once
// Reading a file from the disk itself, not from the memory's cache of it:
// what was written and synced is read back as the disk keeps it, and the
// reader knows it was, or refuses.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace archive {

// For tests: set, the archive's file behaves as on a file system that takes
// direct reads but serves them through the memory's cache (as ext4 mounted
// with data=journal does): O_DIRECT is not set, and each read meant to pass
// the cache is made by this function instead, which reads as such a file
// system does (a page found in the memory is read from there, any other
// from the disk, and stays in the memory). Not set as the program runs.
inline ssize_t (*ArchiveCachedDirectRead)(int fd, void* data, std::size_t size, off_t offset) = nullptr;

// Reads the file open as `fd` (for reading) from its disk, in parts, in
// order, several parts in flight. A part none of whose pages is in the
// memory just before it is read is read from the disk, whatever the read;
// the memory is asked (mincore) before and after each read. Reads pass the
// cache (O_DIRECT) where the file system takes them; one that serves them
// through its cache all the same (its pages are found in the memory after
// a direct read) is read as one that refuses them: the file's pages are
// written out and dropped from the cache, and each part is read only once
// none of its pages is found in the memory. When it cannot be known that
// what is read comes from the disk, the file is not read, or not trusted.
// A file system in memory (tmpfs) keeps the file in the memory's pages
// themselves: they are read as they are.
class TDiskRead {
public:
    // The alignment of a direct read's buffer, offset and length.
    static constexpr std::uint64_t Alignment = 4096;
    // How many parts are read at once.
    static constexpr int InFlight = 4;

    // `path` names the file (for the tests' hook after its sync); `length`
    // is its length; `part` the most that one read asks for.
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
    const wchar_t* How() const;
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

    bool SetDirect(bool on);
    bool DropCache(std::wstring& why);
    // The pages of the `size` bytes at `offset` that are in the memory (a
    // byte for each page, 1 for one in the memory); errno on failure.
    bool InMemory(std::uint64_t offset, std::uint64_t size, std::vector<unsigned char>& present) const;
    TPart ReadPart(std::uint64_t offset, std::uint64_t size, char* buffer);
    bool ReadRange(std::uint64_t offset, std::uint64_t size, char* buffer) const;

    int fd_;
    std::string path_;
    std::uint64_t length_;
    std::uint64_t part_;
    std::uint64_t page_;
    bool in_memory_ = false;
    bool direct_ = false;
    // Direct reads were seen to pass the cache (a page out of the memory
    // stayed out after its read), or to be served through it.
    std::atomic<bool> past_cache_{false};
    std::atomic<bool> through_cache_{false};
    // Parts read while some of their pages were in the memory, trusting
    // direct reads to pass the cache.
    std::atomic<int> trusted_in_memory_{0};
};

}  // namespace archive
