#include "core/archives/archive_disk_read.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <new>

#include "core/archives/archive_reasons.h"
#include "core/archives/archives.h"
#include "core/base/app_folder.h"

namespace archive {

namespace {

// How much of the file is asked about at once when the whole of it is: its
// pages mapped (not read) and their presence in the memory told.
constexpr std::uint64_t MappedPart = 256ull * 1024 * 1024;

std::uint64_t RoundUp(std::uint64_t size, std::uint64_t to) { return (size + to - 1) / to * to; }

std::uint64_t SystemPage()
{
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint64_t>(page) : 4096;
}

std::uint64_t CountIn(const std::vector<unsigned char>& present)
{
    return static_cast<std::uint64_t>(
        std::count_if(present.begin(), present.end(), [](unsigned char in) { return (in & 1) != 0; }));
}

const wchar_t* const NotKnownFromDisk = L"so what is read back would not be known to come from the disk";

// A buffer aligned for direct reads.
struct TFree {
    void operator()(char* data) const { std::free(data); }
};
using TBuffer = std::unique_ptr<char, TFree>;

TBuffer AlignedBuffer(std::uint64_t size)
{
    TBuffer buffer(static_cast<char*>(std::aligned_alloc(TDiskRead::Alignment, size)));
    if (!buffer)
        throw std::bad_alloc();
    return buffer;
}

}  // namespace

TDiskRead::TDiskRead(int fd, const std::string& path, std::uint64_t length, std::uint64_t part)
    : fd_(fd), path_(path), length_(length), page_(SystemPage())
{
    // Whole blocks of a direct read and whole pages of a mapping.
    part_ = RoundUp(std::max<std::uint64_t>(part, Alignment), std::max<std::uint64_t>(Alignment, page_));
}

TDiskRead::~TDiskRead()
{
    if (direct_)
        SetDirect(false);
}

const wchar_t* TDiskRead::How() const
{
    if (in_memory_)
        return L"from the memory, where its file system keeps it";
    if (direct_ && through_cache_)
        return L"with direct reads that its file system serves through the memory's cache, each part read once "
               L"none of its pages was found in the memory";
    if (direct_)
        return L"past the cache (direct reads)";
    return L"with its cache dropped and found empty, each part read once none of its pages was found in the memory";
}

bool TDiskRead::SetDirect(bool on)
{
    // The tests' file system takes the flag and serves the reads itself.
    if (ArchiveCachedDirectRead != nullptr)
        return true;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd_, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

bool TDiskRead::Begin(std::wstring& why, bool& unread)
{
    unread = false;
    // What the file's writers left in the cache goes to the disk first.
    if (::fdatasync(fd_) != 0) {
        why = L"it cannot be written out to the disk (" + FileErrorText(errno) + L")";
        return false;
    }
    if (ArchiveAfterSync != nullptr)
        ArchiveAfterSync(path_.c_str());
    // A file system in memory keeps the file in the pages of the memory
    // that any read is served from: they are what it keeps, not a cache.
    struct statfs system {};
    in_memory_ = ::fstatfs(fd_, &system) == 0 && (system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC);
    if (in_memory_)
        return true;
    // Direct reads, where the file system takes them (some refuse them only
    // at the first read: ReadAll tells).
    direct_ = ArchiveDirectReads && SetDirect(true);
    unread = !DropCache(why);
    return !unread;
}

bool TDiskRead::DropCache(std::wstring& why)
{
    const int dropped = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    if (dropped != 0) {
        why = L"its pages cannot be dropped from the memory (" + FileErrorText(dropped) + L"), " + NotKnownFromDisk;
        return false;
    }
    // Each read brings in only the part it asks for: a page read ahead into
    // the memory would have to be dropped again before its own part is read.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
    if (direct_)
        return true;
    // Whatever the file system did with the request, no page of the file
    // may be in the memory now: else the read-back would compare what was
    // written with itself.
    std::uint64_t resident = 0;
    std::vector<unsigned char> present;
    for (std::uint64_t offset = 0; offset < length_; offset += MappedPart) {
        if (!InMemory(offset, std::min(MappedPart, length_ - offset), present)) {
            why = L"it cannot be told whether its pages left the memory (" + FileErrorText(errno) + L")";
            return false;
        }
        resident += CountIn(present) * page_;
    }
    if (resident > 0) {
        why = L"its pages stay in the memory after they were dropped (" + Amount(resident) + L" of them), " +
              NotKnownFromDisk;
        return false;
    }
    return true;
}

bool TDiskRead::InMemory(std::uint64_t offset, std::uint64_t size, std::vector<unsigned char>& present) const
{
    present.assign(RoundUp(size, page_) / page_, 0);
    if (size == 0)
        return true;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (mapped == MAP_FAILED)
        return false;
    const int asked = ::mincore(mapped, size, present.data());
    const int error = errno;
    ::munmap(mapped, size);
    errno = error;
    return asked == 0;
}

TDiskRead::TPart TDiskRead::ReadPart(std::uint64_t offset, std::uint64_t size, char* buffer)
{
    TPart part;
    if (in_memory_) {
        part.read = ReadRange(offset, size, buffer);
        part.error = part.read ? 0 : errno;
        return part;
    }
    std::vector<unsigned char> before;
    std::vector<unsigned char> after;
    const auto not_told = [&] {
        part.unread = true;
        part.why = L"it cannot be told whether its pages are in the memory (" + FileErrorText(errno) + L")";
        return part;
    };
    // A second time only for a part read trusting direct reads while some
    // of its pages were in the memory, when that read showed that the file
    // system serves them through its cache.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool past_cache = direct_ && past_cache_ && !through_cache_;
        if (!InMemory(offset, size, before))
            return not_told();
        std::uint64_t in_memory = CountIn(before);
        // Pages in the memory are read from there by any read but a direct
        // one known to pass the cache: they go first, and must be gone.
        if (in_memory > 0 && !past_cache) {
            ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_DONTNEED);
            if (!InMemory(offset, size, before))
                return not_told();
            in_memory = CountIn(before);
            if (in_memory > 0) {
                part.unread = true;
                part.why = L"its pages stay in the memory after they were dropped (" + Amount(in_memory * page_) +
                           L" of them), " + NotKnownFromDisk;
                return part;
            }
        }
        if (!ReadRange(offset, size, buffer)) {
            part.error = errno;
            return part;
        }
        // Whether the direct read passed the cache: a page that was not in
        // the memory and is now was read through it.
        if (direct_ && !through_cache_) {
            if (!InMemory(offset, size, after))
                return not_told();
            bool came_in = false;
            bool stayed_out = false;
            for (std::size_t page = 0; page < before.size(); ++page)
                if ((before[page] & 1) == 0)
                    ((after[page] & 1) != 0 ? came_in : stayed_out) = true;
            if (came_in) {
                through_cache_ = true;
                if (in_memory > 0)
                    continue;
            } else if (stayed_out) {
                past_cache_ = true;
            }
        }
        if (in_memory > 0)
            ++trusted_in_memory_;
        part.read = true;
        return part;
    }
    part.unread = true;
    part.why = L"its file system serves direct reads through the memory's cache, " + std::wstring(NotKnownFromDisk);
    return part;
}

bool TDiskRead::ReadRange(std::uint64_t offset, std::uint64_t size, char* buffer) const
{
    // A direct read asks for whole blocks; the file's end makes the last
    // one shorter.
    const std::uint64_t asked = direct_ ? RoundUp(size, Alignment) : size;
    std::uint64_t got = 0;
    while (got < size) {
        const off_t at = static_cast<off_t>(offset + got);
        const ssize_t n = direct_ && ArchiveCachedDirectRead != nullptr
                              ? ArchiveCachedDirectRead(fd_, buffer + got, asked - got, at)
                              : ::pread(fd_, buffer + got, asked - got, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        got += static_cast<std::uint64_t>(n);
        // A direct read cut short inside a block ends where the file does.
        if (direct_ && got % Alignment != 0 && got < size) {
            errno = EIO;
            return false;
        }
    }
    return true;
}

bool TDiskRead::ReadAll(const std::function<bool(std::uint64_t, const char*, std::uint64_t)>& take,
                        std::wstring& why, bool& unread)
{
    unread = false;
    const auto failed = [&](const TPart& part) {
        unread = part.unread;
        why = part.unread ? part.why : L"it cannot be read back (" + FileErrorText(part.error) + L")";
        return false;
    };
    const std::uint64_t parts = (length_ + part_ - 1) / part_;
    const auto size_of = [&](std::uint64_t index) { return std::min(part_, length_ - index * part_); };
    // Each part in flight has a buffer of its own until it is handed over.
    std::vector<TBuffer> buffers;
    for (std::uint64_t index = 0; index < std::min<std::uint64_t>(parts, InFlight); ++index)
        buffers.push_back(AlignedBuffer(part_));
    if (parts == 0)
        return true;

    // The first part alone: it tells whether the file system takes direct
    // reads, and whether they pass its cache.
    TPart first = ReadPart(0, size_of(0), buffers[0].get());
    if (!first.read && !first.unread && direct_ && first.error == EINVAL) {
        SetDirect(false);
        direct_ = false;
        if (!DropCache(why)) {
            unread = true;
            return false;
        }
        first = ReadPart(0, size_of(0), buffers[0].get());
    }
    if (!first.read)
        return failed(first);
    if (!take(0, buffers[0].get(), size_of(0)))
        return false;

    // The others, several at once, handed over in order. (The reads still
    // in flight when this ends are waited for: the buffers outlive them.)
    std::deque<std::future<TPart>> reading;
    std::uint64_t started = 1;
    for (std::uint64_t index = 1; index < parts; ++index) {
        for (; started < parts && started < index + InFlight; ++started) {
            char* const buffer = buffers[started % InFlight].get();
            const std::uint64_t offset = started * part_;
            const std::uint64_t size = size_of(started);
            reading.push_back(std::async(std::launch::async, [this, offset, size, buffer] {
                return ReadPart(offset, size, buffer);
            }));
        }
        const TPart part = reading.front().get();
        reading.pop_front();
        if (!part.read)
            return failed(part);
        if (!take(index * part_, buffers[index % InFlight].get(), size_of(index)))
            return false;
    }
    // A part trusted to a direct read while pages of it were in the memory,
    // on a file system that turned out to serve direct reads through its
    // cache, may have been read from there.
    if (through_cache_ && trusted_in_memory_ > 0) {
        unread = true;
        why = L"its file system serves direct reads through the memory's cache, and parts of it were in the memory "
              L"when they were read, " +
              std::wstring(NotKnownFromDisk);
        return false;
    }
    return true;
}

}  // namespace archive
