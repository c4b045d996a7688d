#pragma once
// A disk that loses a page of the archive after one of its syncs (the page
// reads as zeros from then on), and a file system that serves direct reads
// through the memory's cache: there, the lost page reads as it was written
// for as long as the cache holds it so. The archive's hooks are plain
// functions, so the model is one state for the whole program; a test sets
// it up before each archive and resets it when it ends.
//
// Then the fixture of the archive tests that meet such a disk: a template
// database with three runs, a live copy of it opened as at start-up, and
// the checks of an archive refused.
// The database fixture comes first: it puts SQLite's names in their namespace.
#include "core/scripts/database_utils_fixture.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/archives/archives.h"

namespace lost_page_disk {

constexpr std::uint64_t PageSize = 4096;

// The archive as the tests name it; its syncs count under that name and as
// "<archive>.part".
extern std::string archive_file;
// The sync after which the disk loses the page (from 1; 0: none), and the
// syncs of the archive's file seen so far.
extern int lose_at;
extern int syncs;
// The page lost (from 1), or, when 0, the page `lost_fifths` fifths into the
// file as it is then.
extern std::uint64_t lost_page;
extern int lost_fifths;
// Whether a page was lost: the file reached that far when it was.
extern bool lost;
// Whether the memory's cache keeps the lost page as it was written (the disk
// alone lost it: only with the file system of `ReadThroughCache`), its bytes
// and where it lies; and whether the cache still holds it so, which it does
// from the loss for as long as the page stays in the memory.
extern bool cache_keeps_written;
extern std::atomic<bool> cache_holds_written;
extern std::string written_page;
extern std::uint64_t lost_offset;

// The whole archive mapped by another program (`MapWhole`), or null.
extern void* mapped;
extern std::size_t mapped_size;

// Counts the archive's syncs from none, the disk losing its page after the
// `at`-th (0: none).
void LoseAfterSync(int at);

// The hook after each sync (ArchiveAfterSync): counts the syncs of the
// archive's file and loses its page after the `lose_at`-th.
void AfterSync(const char* path);

// Whether `fd` is the archive's file (opened under its name or as
// "<archive>.part"), by device and inode.
bool IsArchive(int fd);

// Whether the page of `fd` at `offset` is in the memory.
bool InMemory(int fd, std::uint64_t offset);

// Once the lost page has left the memory, the cache no longer holds it as
// it was written: whoever reads it next reads the disk's zeros. Called with
// every file opened for a read; only the archive's counts.
void NoteWhetherTheCacheKeepsIt(int fd);

// A direct read as a file system that serves them through its cache makes
// it (as ext4 with data=journal): a plain read, which leaves the pages in the
// memory; the lost page of the archive reads as it was written while the
// cache holds it so. Any other file (the read-back's probe) reads as it is.
ssize_t ReadThroughCache(int fd, void* data, std::size_t size, off_t offset);

// Maps the whole file at `path` as another program that holds it mapped
// does, and reads a byte of each page, so that all are in the memory and
// cannot be dropped; once, until `Unmap`.
void MapWhole(const char* path);
void Unmap();

// A disk that loses nothing, a cache that keeps nothing, nothing mapped.
void Reset();

}  // namespace lost_page_disk

class LostPageArchiveTest : public DatabaseUtilsTest {
protected:
    // Resets the archive's hooks for the disk and the read-back, and the disk.
    void TearDown() override;

    // A database with three runs (the old-file fixture's user data) and
    // what `fill` adds, as "template.bin".
    void WriteTemplate(const std::string& fill);

    // "live.bin", a copy of the template, open as at start-up.
    void OpenLive();

    // The archive was refused with a reason: every run stays in the
    // database as `before`, and nothing of the archive remains.
    void ExpectRefused(bool made, const TArchiveOutcome& outcome, const std::vector<std::string>& before);
};
