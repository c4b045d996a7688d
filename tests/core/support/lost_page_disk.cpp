/*
 * Models a disk that zeros one page of the archive after its lose_at-th sync, and a cache that may
 * still serve the bytes as written. AfterSync counts the syncs of the archive or its ".part" file
 * and calls LoseThePage, which saves the page, overwrites it with zeros and flushes it.
 * ReadThroughCache copies the saved bytes back over a read while cache_holds_written is set.
 * NoteWhetherTheCacheKeepsIt clears that flag once mincore shows the page has left memory, and
 * MapWhole holds every page in memory by mapping and touching it. The fixture's TearDown clears
 * the archive hooks and calls Reset, so each test starts with a disk that loses nothing.
 */
#include "core/support/lost_page_disk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/archives/archive_disk_read.h"

namespace lost_page_disk {

std::string archive_file;
int lose_at = 0;
int syncs = 0;
std::uint64_t lost_page = 0;
int lost_fifths = 0;
bool lost = false;
bool cache_keeps_written = false;
std::atomic<bool> cache_holds_written{false};
std::string written_page;
std::uint64_t lost_offset = 0;
void* mapped = nullptr;
std::size_t mapped_size = 0;

namespace {

void LoseThePage(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    // Page numbers count from 1. Otherwise the offset is the chosen fifth rounded down to a page:
    // a 50000-byte file with lost_fifths 2 gives 50000/5*2 = 20000, and 20000/4096*4096 = 16384.
    const std::uint64_t offset =
        lost_page != 0 ? (lost_page - 1) * PageSize : size / 5 * lost_fifths / PageSize * PageSize;
    written_page.assign(PageSize, '\0');
    // The page is lost only when the file already reaches past it and the whole page was read, so
    // written_page holds the real bytes to serve back; otherwise lost stays false.
    if (offset + PageSize <= size &&
        ::pread(fd, written_page.data(), PageSize, static_cast<off_t>(offset)) == static_cast<ssize_t>(PageSize)) {
        lost_offset = offset;
        const std::string zeros(PageSize, '\0');
        lost = ::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(PageSize) &&
               ::fdatasync(fd) == 0;
        // The cache holds the written bytes only when the loss succeeded and the test asked for
        // such a cache.
        cache_holds_written = lost && cache_keeps_written;
    }
    ::close(fd);
}

}  // namespace

void LoseAfterSync(int at)
{
    lose_at = at;
    syncs = 0;
    lost = false;
}

void AfterSync(const char* path)
{
    const std::string name = path;
    // Syncs of any other file are not counted.
    if (name != archive_file && name != archive_file + ".part")
        return;
    if (++syncs == lose_at)
        LoseThePage(path);
}

bool IsArchive(int fd)
{
    struct stat open {};
    struct stat named {};
    // Compared by device and inode, so a descriptor matches whatever name it was opened under, as
    // long as it is the same file archive_file names now.
    return ::fstat(fd, &open) == 0 && ::stat(archive_file.c_str(), &named) == 0 && open.st_ino == named.st_ino &&
           open.st_dev == named.st_dev;
}

bool InMemory(int fd, std::uint64_t offset)
{
    void* page = ::mmap(nullptr, PageSize, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (page == MAP_FAILED)
        return false;
    unsigned char present = 0;
    const bool asked = ::mincore(page, PageSize, &present) == 0;
    ::munmap(page, PageSize);
    // The low bit of mincore's byte is set when the page is resident; a failed mincore counts as
    // not in memory.
    return asked && (present & 1) != 0;
}

void NoteWhetherTheCacheKeepsIt(int fd)
{
    if (cache_holds_written && IsArchive(fd) && !InMemory(fd, lost_offset))
        cache_holds_written = false;
}

ssize_t ReadThroughCache(int fd, void* data, std::size_t size, off_t offset)
{
    NoteWhetherTheCacheKeepsIt(fd);
    const ssize_t got = ::pread(fd, data, size, offset);
    const std::uint64_t from = static_cast<std::uint64_t>(offset);
    // The saved page is copied in only when this read covered the whole lost page.
    if (cache_holds_written && IsArchive(fd) && got >= 0 && lost_offset >= from &&
        lost_offset + PageSize <= from + static_cast<std::uint64_t>(got))
        std::memcpy(static_cast<char*>(data) + (lost_offset - from), written_page.data(), PageSize);
    return got;
}

void MapWhole(const char* path)
{
    if (mapped != nullptr)
        return;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    NoteWhetherTheCacheKeepsIt(fd);
    mapped_size = static_cast<std::size_t>(info.st_size);
    mapped = ::mmap(nullptr, mapped_size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        mapped = nullptr;
        return;
    }
    // Reading a byte of each page brings every page into memory; volatile keeps the loop from
    // being optimised away.
    volatile char sum = 0;
    for (std::size_t at = 0; at < mapped_size; at += PageSize)
        sum = static_cast<char>(sum + static_cast<const char*>(mapped)[at]);
}

void Unmap()
{
    if (mapped != nullptr)
        ::munmap(mapped, mapped_size);
    mapped = nullptr;
}

void Reset()
{
    Unmap();
    LoseAfterSync(0);
    lost_page = 0;
    lost_fifths = 0;
    cache_keeps_written = false;
    cache_holds_written = false;
}

}  // namespace lost_page_disk

void LostPageArchiveTest::TearDown()
{
    ArchiveAfterSync = nullptr;
    ArchiveDirectReads = true;
    archive::ArchiveCachedDirectRead = nullptr;
    lost_page_disk::Reset();
    DatabaseUtilsTest::TearDown();
}

void LostPageArchiveTest::WriteTemplate(const std::string& fill)
{
    std::filesystem::remove(Path("template.bin"));
    WriteLiveDatabase("template.bin");
    old_db::ExecOnFile(Path("template.bin"), fill);
}

void LostPageArchiveTest::OpenLive()
{
    // The database object is released first, so that live.bin can be removed and replaced by a
    // fresh copy of the template.
    TXDatabase::Release();
    std::filesystem::remove(Path("live.bin"));
    std::filesystem::copy_file(Path("template.bin"), Path("live.bin"));
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
    Db()->LoadDatabase(nullptr);
    ASSERT_EQ(Db()->runs.size(), 3u);
}

void LostPageArchiveTest::ExpectRefused(bool made, const TArchiveOutcome& outcome,
                                        const std::vector<std::string>& before)
{
    EXPECT_FALSE(made);
    EXPECT_FALSE(outcome.reason.empty());
    EXPECT_FALSE(outcome.runs_in_archive);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"live.bin", "template.bin"}));
    EXPECT_EQ(Db()->runs.size(), 3u);
    TXDatabase::Release();
    EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
    if (made)
        std::filesystem::remove(Path("archive.bin"));
}
