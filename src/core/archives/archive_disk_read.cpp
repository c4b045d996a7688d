#include "core/archives/archive_disk_read.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/archives/archive_reasons.h"
#include "core/archives/archives.h"
#include "core/base/app_folder.h"

namespace archive {

namespace {

// How much of the file is asked about at once: its pages mapped (not read)
// and their presence in the memory told.
constexpr std::uint64_t MappedPart = 256ull * 1024 * 1024;

std::uint64_t RoundUp(std::uint64_t size, std::uint64_t to) { return (size + to - 1) / to * to; }

}  // namespace

TDiskRead::TDiskRead(int fd, const std::string& path, std::uint64_t length, std::uint64_t part)
    : fd_(fd), path_(path), length_(length), part_(RoundUp(std::max<std::uint64_t>(part, Alignment), Alignment))
{
    buffer_ = static_cast<char*>(std::aligned_alloc(Alignment, part_));
    if (buffer_ == nullptr)
        throw std::bad_alloc();
}

TDiskRead::~TDiskRead()
{
    if (direct_)
        SetDirect(false);
    std::free(buffer_);
}

const wchar_t* TDiskRead::How() const
{
    return direct_ ? L"past the cache (direct reads)" : L"with its cache dropped and found empty";
}

bool TDiskRead::SetDirect(bool on)
{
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
    // Direct reads, where the file system takes them: a first read tells,
    // since some refuse them only then.
    if (ArchiveDirectReads && SetDirect(true)) {
        direct_ = true;
        const std::uint64_t first = std::min<std::uint64_t>(length_, Alignment);
        if (first == 0 || Read(0, first))
            return true;
        if (errno != EINVAL) {
            why = L"it cannot be read back (" + FileErrorText(errno) + L")";
            return false;
        }
        SetDirect(false);
        direct_ = false;
    }
    unread = !DropCache(why);
    return !unread;
}

bool TDiskRead::DropCache(std::wstring& why)
{
    const int dropped = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    if (dropped != 0) {
        why = L"its pages cannot be dropped from the memory (" + FileErrorText(dropped) +
              L"), so what is read back would not be known to come from the disk";
        return false;
    }
    // Whatever the file system did with the request, no page of the file
    // may be in the memory now: else the read-back would compare what was
    // written with itself.
    const long system_page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t page = system_page > 0 ? static_cast<std::uint64_t>(system_page) : 4096;
    std::uint64_t resident = 0;
    std::vector<unsigned char> present;
    for (std::uint64_t offset = 0; offset < length_; offset += MappedPart) {
        const std::uint64_t size = std::min(MappedPart, length_ - offset);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(offset));
        if (mapped == MAP_FAILED) {
            why = L"it cannot be told whether its pages left the memory (" + FileErrorText(errno) + L")";
            return false;
        }
        present.assign(RoundUp(size, page) / page, 0);
        const int asked = ::mincore(mapped, size, present.data());
        const int error = errno;
        ::munmap(mapped, size);
        if (asked != 0) {
            why = L"it cannot be told whether its pages left the memory (" + FileErrorText(error) + L")";
            return false;
        }
        for (const unsigned char in_memory : present)
            if ((in_memory & 1) != 0)
                resident += page;
    }
    if (resident > 0) {
        why = L"its pages stay in the memory after they were dropped (" + Amount(resident) +
              L" of them), so what is read back would not be known to come from the disk";
        return false;
    }
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool TDiskRead::Read(std::uint64_t offset, std::uint64_t size)
{
    // A direct read asks for whole blocks; the file's end makes the last
    // one shorter.
    const std::uint64_t asked = direct_ ? RoundUp(size, Alignment) : size;
    std::uint64_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd_, buffer_ + got, asked - got, static_cast<off_t>(offset + got));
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

}  // namespace archive
