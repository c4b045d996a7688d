#include "core/archives/archive_disk_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <thread>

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

// How many times a part's pages that stay in the memory are dropped again
// before they are taken to be kept there (mapped by another program, or
// read by it again and again).
constexpr int Drops = 3;

// File systems whose reads are served from a cache that no read from here
// can pass: by a program (FUSE, fuseblk: NTFS through ntfs-3g), or by
// another computer.
constexpr long FuseMagic = 0x65735546;
constexpr long NfsMagic = 0x6969;
constexpr long SmbMagic = 0x517B;
constexpr long CifsMagic = static_cast<long>(0xFF534D42);
constexpr long Smb2Magic = static_cast<long>(0xFE534D42);
constexpr long V9fsMagic = 0x01021997;
constexpr long CephMagic = 0x00c36400;

const wchar_t* BeyondReach(long type)
{
    switch (type) {
    case FuseMagic:
        return L"a file system in user space (FUSE), whose driver";
    case NfsMagic:
    case SmbMagic:
    case CifsMagic:
    case Smb2Magic:
    case V9fsMagic:
    case CephMagic:
        return L"a network file system, whose server";
    default:
        return L"";
    }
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

// The pages of `fd`'s `size` bytes at `offset` that are in the memory, as
// TDiskRead::InMemory.
bool Resident(int fd, std::uint64_t offset, std::uint64_t size, std::uint64_t page, std::vector<unsigned char>& present)
{
    present.assign(RoundUp(size, page) / page, 0);
    if (size == 0)
        return true;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (mapped == MAP_FAILED)
        return false;
    const int asked = ::mincore(mapped, size, present.data());
    const int error = errno;
    ::munmap(mapped, size);
    errno = error;
    return asked == 0;
}

// The name a probe's file has, where the file system makes no file without
// one, for the moment it lives: the mark, then six characters that mkostemp
// draws.
const char* const ProbeMark = ".sorbelbench-probe-";
constexpr std::size_t ProbeDrawn = 6;

// A new file in `folder` that no other program can open to read it: one
// with no name, or where the file system makes none, one whose name is
// removed as soon as it is made (a program that opened it in between finds
// it empty). It is locked while it has a name, so that a clean-up never
// takes a live one for what a killed archive left. -1 when none can be
// made.
int PrivateFile(const std::string& folder)
{
    if (ArchiveNamelessFiles) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
    }
    std::string name = folder + "/" + ProbeMark + std::string(ProbeDrawn, 'X');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (ProbeNamed != nullptr)
        ProbeNamed(name.c_str());
    if (::unlink(name.c_str()) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether `name` is a probe's name.
bool IsProbeName(const std::string& name)
{
    const std::size_t mark = std::char_traits<char>::length(ProbeMark);
    return name.size() == mark + ProbeDrawn && name.compare(0, mark, ProbeMark) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(mark), name.end(),
                       [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                       });
}

// Whether anyone holds a record lock on the open file `fd` (a POSIX lock of
// any process, or an open file description lock); a file whose locks
// cannot be asked about counts as held.
bool RecordLocked(int fd)
{
    for (const int command : {F_OFD_GETLK, F_GETLK}) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(fd, command, &probe) != 0) {
            if (errno == EINVAL)
                continue;
            return true;
        }
        if (probe.l_type != F_UNLCK)
            return true;
    }
    return false;
}

// Closes a descriptor as it goes.
struct TDescriptor {
    int fd;
    ~TDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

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

std::wstring TDiskRead::How() const
{
    if (in_memory_)
        return L"from the memory, where its file system keeps it";
    std::wstring how;
    if (direct_ && through_cache_)
        how = L"with direct reads that its file system serves through the memory's cache, each page read once it "
              L"had been found out of the memory since the file was written out";
    else if (PastCache())
        how = L"past the cache (direct reads)";
    else if (direct_)
        how = L"with direct reads, each page read once it had been found out of the memory since the file was "
              L"written out (whether its file system serves direct reads through the memory's cache could not be "
              L"told)";
    else
        how = L"with its cache dropped and found empty, each page read once it had been found out of the memory "
              L"since the file was written out";
    // What was read past is the memory's cache of this computer only.
    if (!beyond_reach_.empty())
        how += L", but through " + beyond_reach_ +
               L" may serve the reads from a cache of its own that cannot be read past (a page that the disk lost "
               L"after the file was written out may not be found)";
    return how;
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
    const bool told = ::fstatfs(fd_, &system) == 0;
    const long type =
        ArchiveFileSystemType != nullptr ? ArchiveFileSystemType(fd_) : told ? static_cast<long>(system.f_type) : 0;
    in_memory_ = (told || ArchiveFileSystemType != nullptr) && (type == TMPFS_MAGIC || type == RAMFS_MAGIC);
    if (in_memory_)
        return true;
    beyond_reach_ = BeyondReach(type);
    seen_out_.assign(RoundUp(length_, page_) / page_, 0);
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
    if (ArchiveOtherReader != nullptr)
        ArchiveOtherReader(path_.c_str());
    // Each read brings in only the part it asks for: a page read ahead into
    // the memory would have to be dropped again before its own part is read.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
    // The pages found out of the memory now need no more drop before they
    // are read (another program may have kept or brought back some).
    std::vector<unsigned char> present;
    for (std::uint64_t offset = 0; offset < length_; offset += MappedPart) {
        if (!InMemory(offset, std::min(MappedPart, length_ - offset), present)) {
            why = L"it cannot be told whether its pages left the memory (" + FileErrorText(errno) + L")";
            return false;
        }
        NotSeenOut(offset, present);
    }
    return true;
}

bool TDiskRead::InMemory(std::uint64_t offset, std::uint64_t size, std::vector<unsigned char>& present) const
{
    return Resident(fd_, offset, size, page_, present);
}

std::uint64_t TDiskRead::NotSeenOut(std::uint64_t offset, const std::vector<unsigned char>& present)
{
    const std::uint64_t first = offset / page_;
    std::uint64_t unseen = 0;
    for (std::size_t page = 0; page < present.size() && first + page < seen_out_.size(); ++page) {
        unsigned char& seen = seen_out_[first + page];
        if ((present[page] & 1) == 0)
            seen = 1;
        else if (seen == 0)
            ++unseen;
    }
    return unseen;
}

void TDiskRead::SawPastCache()
{
    const std::lock_guard<std::mutex> lock(settle_);
    past_cache_ = true;
}

void TDiskRead::Settle()
{
    const std::lock_guard<std::mutex> lock(settle_);
    if (past_cache_ || through_cache_ || probed_)
        return;
    probed_ = true;
    switch (ProbeDirectReads()) {
    case TProbe::PastCache:
        past_cache_ = true;
        break;
    case TProbe::ThroughCache:
        through_cache_ = true;
        break;
    case TProbe::Unknown:
        break;
    }
}

TDiskRead::TProbe TDiskRead::ProbeDirectReads() const
{
    // A file of its own in the file's folder (so on its file system).
    const std::string::size_type slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    const TDescriptor probe{PrivateFile(folder)};
    if (probe.fd < 0)
        return TProbe::Unknown;
    const std::uint64_t size = std::max<std::uint64_t>(Alignment, page_);
    TBuffer data = AlignedBuffer(size);
    // Bytes that no file system keeps other than as they are (no zeros it
    // could leave as a hole, nothing it could compress).
    std::uint32_t x = 2463534242u;
    for (std::uint64_t at = 0; at < size; ++at) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data.get()[at] = static_cast<char>(x);
    }
    if (::pwrite(probe.fd, data.get(), size, 0) != static_cast<ssize_t>(size) || ::fdatasync(probe.fd) != 0)
        return TProbe::Unknown;
    if (ArchiveCachedDirectRead == nullptr) {
        const int flags = ::fcntl(probe.fd, F_GETFL);
        if (flags < 0 || ::fcntl(probe.fd, F_SETFL, flags | O_DIRECT) != 0)
            return TProbe::Unknown;
    }
    std::vector<unsigned char> present;
    for (int attempt = 0; attempt < Drops; ++attempt) {
        ::posix_fadvise(probe.fd, 0, 0, POSIX_FADV_DONTNEED);
        if (!Resident(probe.fd, 0, size, page_, present))
            return TProbe::Unknown;
        if (CountIn(present) > 0)
            continue;
        const ssize_t got = ArchiveCachedDirectRead != nullptr ? ArchiveCachedDirectRead(probe.fd, data.get(), size, 0)
                                                               : ::pread(probe.fd, data.get(), size, 0);
        if (got != static_cast<ssize_t>(size) || !Resident(probe.fd, 0, size, page_, present))
            return TProbe::Unknown;
        return CountIn(present) > 0 ? TProbe::ThroughCache : TProbe::PastCache;
    }
    return TProbe::Unknown;
}

TDiskRead::TPart TDiskRead::ReadPart(std::uint64_t offset, std::uint64_t size, char* buffer)
{
    TPart part;
    // Read as it is: from the memory that keeps it, or past the cache.
    if (in_memory_ || PastCache()) {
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
    // A page in the memory that was not found out of it since the file was
    // written out may hold what was written rather than what the disk keeps:
    // any read but a direct one known to pass the cache would be served from
    // it. Such pages are dropped, and must be found gone. (While it is not
    // known whether direct reads pass the cache, the part's other pages in
    // the memory are dropped once too, so that its read tells.)
    for (int drop = 0;; ++drop) {
        if (!InMemory(offset, size, before))
            return not_told();
        const std::uint64_t unseen = NotSeenOut(offset, before);
        const bool to_tell = drop == 0 && direct_ && !past_cache_ && !through_cache_ && CountIn(before) > 0;
        if (unseen == 0 && !to_tell)
            break;
        if (drop == Drops) {
            // They stay (another program has them mapped, or reads them
            // again and again): only a direct read that passes the cache
            // reads the disk all the same.
            if (direct_)
                Settle();
            if (PastCache())
                break;
            part.unread = true;
            part.why = L"its pages stay in the memory after they were dropped (" + Amount(unseen * page_) +
                       L" of them), " + NotKnownFromDisk;
            return part;
        }
        if (drop > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(size), POSIX_FADV_DONTNEED);
        if (ArchiveOtherReader != nullptr)
            ArchiveOtherReader(path_.c_str());
    }
    if (!ReadRange(offset, size, buffer)) {
        part.error = errno;
        return part;
    }
    if (ArchiveOtherReader != nullptr)
        ArchiveOtherReader(path_.c_str());
    // Whether the direct read passed the cache: a page that was out of the
    // memory and stayed out was read past it. One that came in may have
    // been read through it, or by another program meanwhile: the probe
    // tells.
    if (direct_ && !past_cache_ && !through_cache_) {
        if (!InMemory(offset, size, after))
            return not_told();
        bool came_in = false;
        bool stayed_out = false;
        for (std::size_t page = 0; page < before.size(); ++page)
            if ((before[page] & 1) == 0)
                ((after[page] & 1) != 0 ? came_in : stayed_out) = true;
        if (stayed_out) {
            SawPastCache();
        } else if (came_in) {
            Settle();
        }
    }
    part.read = true;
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
    // reads, and mostly whether they pass its cache.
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
    return true;
}

std::vector<std::string> RemoveProbeLeftovers(const std::string& folder)
{
    std::vector<std::string> removed;
    const int directory = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return removed;
    const int listing = ::dup(directory);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            ::close(listing);
        ::close(directory);
        return removed;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (!IsProbeName(name))
            continue;
        struct stat named {};
        if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_nlink != 1 || named.st_uid != ::geteuid() || named.st_size != 0)
            continue;
        const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Removed only while this holds its lock, empty, and while the name
        // still leads to the file looked at.
        struct stat opened {};
        struct stat now_named {};
        if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
            opened.st_size == 0 && !RecordLocked(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(directory, name.c_str(), &now_named, AT_SYMLINK_NOFOLLOW) == 0 &&
            now_named.st_dev == opened.st_dev && now_named.st_ino == opened.st_ino &&
            ::unlinkat(directory, name.c_str(), 0) == 0)
            removed.push_back(name);
        ::close(fd);
    }
    ::closedir(entries);
    ::close(directory);
    return removed;
}

}  // namespace archive
