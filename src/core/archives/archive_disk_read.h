#pragma once
// Reading a file from the disk itself, not from the memory's cache of it:
// what was written and synced is read back as the disk keeps it, and the
// reader knows it was, or refuses.
#include <cstdint>
#include <string>

namespace archive {

// Reads the file open as `fd` (for reading) from its disk, a part at a time,
// in order. Past the cache where the file system allows it (O_DIRECT);
// where it does not, the file's cached pages are written out and dropped,
// and the memory is asked whether any of them stayed, before anything is
// read. When it cannot be known that what is read comes from the disk, the
// file is not read at all.
class TDiskRead {
public:
    // The alignment of a direct read's buffer, offset and length.
    static constexpr std::uint64_t Alignment = 4096;

    // `path` names the file (for the tests' hook after its sync); `length`
    // is its length; `part` the most that one Read asks for.
    TDiskRead(int fd, const std::string& path, std::uint64_t length, std::uint64_t part);
    ~TDiskRead();
    TDiskRead(const TDiskRead&) = delete;
    TDiskRead& operator=(const TDiskRead&) = delete;

    // Gets the file ready: its written pages on the disk, and either direct
    // reads or its cache dropped and found empty. False with `why` (a few
    // words for a person) when the file cannot be written out or read, and
    // with `unread` too when what would be read could not be known to come
    // from the disk.
    bool Begin(std::wstring& why, bool& unread);
    // Reads the `size` bytes (at most `part`) at `offset` (a multiple of
    // Alignment) into Data(); false (errno set) when a read fails or the
    // file ends first (EIO).
    bool Read(std::uint64_t offset, std::uint64_t size);
    const char* Data() const { return buffer_; }
    // Whether the reads pass the cache by (O_DIRECT).
    bool Direct() const { return direct_; }
    // How the file is read, for the log.
    const wchar_t* How() const;

private:
    bool SetDirect(bool on);
    bool DropCache(std::wstring& why);

    int fd_;
    std::string path_;
    std::uint64_t length_;
    std::uint64_t part_;
    char* buffer_ = nullptr;
    bool direct_ = false;
};

}  // namespace archive
