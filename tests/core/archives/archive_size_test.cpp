// Archives past 1 GiB, where SQLite's lock-byte page (the page that holds
// byte 0x40000000, which SQLite never writes) lies inside the archive: the
// hashes of what was written know that page for what it is, in every way
// the archive is written (the program's copy and the stamp that grows it
// past that page, plain or in auto-vacuum; SQLite's compaction into the
// copy), and never take a page that was written, or one left unknown, for it.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/archives/archive_hashes.h"
#include "core/archives/archives.h"
#include "core/scripts/old_database_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace sqlite_api;
using archive::TPageHashes;

// ----- the hashes around the lock-byte page ------------------------------------

// A sequence of what happens to a file with pages of `page_size`, and what
// its hashes must say then.
struct THashCase {
    const char* name;
    std::uint64_t page_size;
    // What is written and cut, with `lock` the index of the lock-byte page.
    std::function<void(TPageHashes&, std::uint64_t lock)> write;
    bool whole;
    // A part of the reason when it is not whole.
    const char* why;
};

// A hash that no page of zeros has.
constexpr std::uint64_t Written = 0x5eed;

// Pages `from` to `to` (indexes, `to` excluded) written whole.
void WritePages(TPageHashes& pages, std::uint64_t from, std::uint64_t to)
{
    for (std::uint64_t index = from; index < to; ++index)
        pages.SetPage(index, Written + index, (index + 1) * pages.PageSize());
}

std::uint64_t ZerosHash(std::uint64_t size)
{
    const std::vector<char> zeros(size, 0);
    return TPageHashes::Hash(zeros.data(), size);
}

TEST(ArchiveHashesTest, TheLockBytePageReadsAsZerosOnlyWhereNothingWasWrittenToIt)
{
    const std::vector<THashCase> cases = {
        {"written on both sides, never there", 65536,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, lock);
             WritePages(p, lock + 1, lock + 3);
         },
         true, ""},
        {"pages of 512 bytes, written on both sides", 512,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, lock);
             WritePages(p, lock + 1, lock + 2);
         },
         true, ""},
        {"written past it first, then before it", 4096,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, 1);
             WritePages(p, lock + 1, lock + 2);
             WritePages(p, 1, lock);
         },
         true, ""},
        {"written there", 65536,
         [](TPageHashes& p, std::uint64_t lock) { WritePages(p, 0, lock + 2); }, true, ""},
        {"ending just before it", 65536, [](TPageHashes& p, std::uint64_t lock) { WritePages(p, 0, lock); },
         true, ""},
        {"cut below it, then written past it", 65536,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, lock + 2);
             p.Cut((lock - 1) * p.PageSize());
             WritePages(p, lock - 1, lock);
             WritePages(p, lock + 1, lock + 2);
         },
         true, ""},
        {"cut inside it, never written", 65536,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, lock);
             WritePages(p, lock + 1, lock + 2);
             p.Cut(lock * p.PageSize() + 512);
         },
         true, ""},
        {"another page never written", 65536,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, lock - 1);
             WritePages(p, lock + 1, lock + 2);
         },
         false, "page 16384 was never written"},
        {"the page after it never written", 65536,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, lock);
             WritePages(p, lock + 2, lock + 3);
         },
         false, "page 16386 was never written"},
        {"written there, then cut inside it", 65536,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, lock + 1);
             p.Cut(lock * p.PageSize() + 512);
         },
         false, "the file's end was moved inside page 16385"},
        {"written there in part, where the file ended, then past it", 65536,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, lock);
             p.SetPage(lock, Written, lock * p.PageSize() + 100);
             WritePages(p, lock + 1, lock + 2);
         },
         false, "page 16385 was written only in part"},
        {"distrusted", 65536,
         [](TPageHashes& p, std::uint64_t lock) {
             WritePages(p, 0, lock + 2);
             p.Distrust(L"a write to it failed");
         },
         false, "a write to it failed"},
        {"nothing written", 65536, [](TPageHashes&, std::uint64_t) {}, false, "nothing was written to it"},
    };
    for (const THashCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPageHashes pages;
        if (std::string(c.name) != "nothing written")
            pages.SetPageSize(c.page_size);
        const std::uint64_t lock = TPageHashes::LockBytePage(c.page_size);
        ASSERT_EQ(lock * c.page_size, 0x40000000u);
        c.write(pages, lock);
        EXPECT_EQ(pages.Whole(), c.whole);
        if (!c.whole) {
            EXPECT_NE(WStringToUtf8(pages.Why()).find(c.why), std::string::npos) << WStringToUtf8(pages.Why());
            continue;
        }
        EXPECT_EQ(pages.Why(), L"");
        // Every page has a hash, and the lock-byte page, never written,
        // that of the zeros of it that lie inside the file.
        for (std::uint64_t index = 0; index < pages.Pages(); ++index)
            ASSERT_TRUE(pages.Known(index)) << index;
        if (lock < pages.Pages()) {
            const std::uint64_t in_file = std::min(c.page_size, pages.Length() - lock * c.page_size);
            const std::uint64_t expected = std::string(c.name) == "written there" ? Written + lock : ZerosHash(in_file);
            EXPECT_EQ(pages.Expected(lock), expected);
        }
        if (pages.Pages() > 0) {
            EXPECT_EQ(pages.Expected(0), Written);
        }
    }
}

// What SQLite hands to the file layer: a page written there is that page,
// with what was written, even one written before the page size was known;
// a part of it written leaves the file not trusted, with the reason.
TEST(ArchiveHashesTest, SqlitesWritesAtTheLockBytePageKeepWhatWasWritten)
{
    constexpr std::uint64_t Page = 65536;
    const std::uint64_t lock = TPageHashes::LockBytePage(Page);
    std::vector<unsigned char> first(Page, 0);
    std::memcpy(first.data(), "SQLite format 3", 16);
    first[16] = 0;
    first[17] = 1;
    const std::vector<unsigned char> filled(Page, 0xA5);
    const std::vector<unsigned char> zeros(Page, 0);

    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "before the first page" : "after the first page");
        TPageHashes pages;
        archive::TWriteHasher hasher(pages, nullptr);
        if (!early)
            hasher.Written(first.data(), Page, 0);
        hasher.Written(filled.data(), Page, lock * Page);
        if (early)
            hasher.Written(first.data(), Page, 0);
        for (std::uint64_t index = 1; index < lock; ++index)
            hasher.Written(zeros.data(), Page, index * Page);
        hasher.Finish();
        ASSERT_TRUE(pages.Whole()) << WStringToUtf8(pages.Why());
        EXPECT_EQ(pages.Expected(lock), TPageHashes::Hash(filled.data(), Page));
        EXPECT_NE(pages.Expected(lock), TPageHashes::Hash(zeros.data(), Page));
    }

    TPageHashes pages;
    archive::TWriteHasher hasher(pages, nullptr);
    hasher.Written(first.data(), Page, 0);
    hasher.Written(filled.data(), 512, lock * Page);
    hasher.Finish();
    EXPECT_FALSE(pages.Whole());
    EXPECT_EQ(pages.Why(), L"page 16385 was written only in part");
}

// ----- archives past 1 GiB -------------------------------------------------------

constexpr std::uint64_t BigPage = 65536;
// The lock-byte page's number (from 1) in pages of 64 KiB.
constexpr long long LockBytePage = 0x40000000 / BigPage + 1;
// The overflow pages of one blob: SQLite's blobs end below 10^9 bytes.
constexpr std::uint64_t MostBlobPages = 15000;

// The ways an archive is written.
struct TBigShape {
    const char* name;
    bool auto_vacuum;
    // Compacted into the copy (mostly free pages); else copied as it is,
    // ending just before the lock-byte page, so that the stamp's page lies
    // past it.
    bool compacted;
};

class ArchiveSizeTest : public DatabaseUtilsTest, public ::testing::WithParamInterface<TBigShape> {
protected:
    static long long PageCount(sqlite3* db)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &statement, nullptr);
        const long long pages = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return pages;
    }

    // A curve value of `table` (a table with the columns of TARGET_DATA)
    // of sample 11 holding a blob of zeros that takes `pages` overflow pages
    // (those of the least a page keeps of it, and a few bytes of the row).
    static void AddBlob(sqlite3* db, const std::string& table, std::uint64_t pages)
    {
        const std::uint64_t min_local = (BigPage - 12) * 32 / 255 - 23;
        const std::uint64_t bytes = min_local + pages * (BigPage - 4);
        old_db::Exec(db, "INSERT INTO " + table + " (sample_rowid, std_tgt_rowid, value) VALUES (11, 1, zeroblob(" +
                             std::to_string(bytes) + "))");
    }

    // Adds blobs to `table` until the file has `pages` pages exactly.
    static void FillTo(sqlite3* db, const std::string& table, long long pages)
    {
        for (int tries = 0; PageCount(db) < pages; ++tries) {
            if (tries > 10)
                throw std::runtime_error("cannot fill the database to " + std::to_string(pages) + " pages");
            const long long before = PageCount(db);
            std::uint64_t blob = std::min<std::uint64_t>(pages - before, MostBlobPages);
            old_db::Exec(db, "SAVEPOINT fill");
            AddBlob(db, table, blob);
            const long long over = PageCount(db) - pages;
            if (over > 0) {
                // The row's own pages (a leaf split, a pointer map) come
                // on top of its blob's.
                old_db::Exec(db, "ROLLBACK TO fill");
                if (static_cast<std::uint64_t>(over) <= blob)
                    AddBlob(db, table, blob - static_cast<std::uint64_t>(over));
            }
            old_db::Exec(db, "RELEASE fill");
        }
        if (PageCount(db) != pages)
            throw std::runtime_error("the database has " + std::to_string(PageCount(db)) + " pages, not " +
                                     std::to_string(pages));
    }

    // Gives back the disk blocks of `path` that hold only zeros: the file
    // reads the same, and the blobs cost the disk nothing.
    static void DigHoles(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        constexpr std::size_t Block = 4096;
        std::vector<char> buffer(16 << 20);
        const std::vector<char> zeros(Block, 0);
        // The zero blocks from `hole` on, given back once a block holds
        // something.
        off_t hole = -1;
        const auto dig = [&](off_t end) {
            if (hole >= 0 && end > hole)
                ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole, end - hole);
            hole = -1;
        };
        off_t at = 0;
        for (;;) {
            const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
            if (got <= 0)
                break;
            for (ssize_t block = 0; block + static_cast<ssize_t>(Block) <= got; block += Block) {
                if (std::memcmp(buffer.data() + block, zeros.data(), Block) != 0)
                    dig(at + block);
                else if (hole < 0)
                    hole = at + block;
            }
            at += got;
        }
        dig(at);
        ::close(fd);
    }

    // "live.bin": a database of this version in pages of 64 KiB with the
    // three runs of the old-file fixture and curves of large blobs, of the
    // shape asked for, open as at start-up.
    void WriteBigDatabase(const TBigShape& shape)
    {
        const std::string live = Path("live.bin");
        WriteLiveDatabase("live.bin");
        old_db::ExecOnFile(live, std::string(shape.auto_vacuum ? "PRAGMA auto_vacuum = FULL; " : "") +
                                     "PRAGMA page_size = 65536; VACUUM;");
        // What the program writes as it opens the file is written before
        // the file is filled.
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        TXDatabase::Release();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
        old_db::Exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;");
        if (shape.compacted) {
            // About 1.1 GB held, and more than as much again of free
            // pages, left by a dropped table.
            old_db::Exec(db, "CREATE TABLE scratch (sample_rowid, std_tgt_rowid, value)");
            for (int blob = 0; blob < 3; ++blob) {
                AddBlob(db, "TARGET_DATA", 5800);
                AddBlob(db, "scratch", 6000);
            }
            old_db::Exec(db, "DROP TABLE scratch");
        } else {
            // Every page held, the last just before the lock-byte page.
            FillTo(db, "TARGET_DATA", LockBytePage - 1);
        }
        sqlite3_close(db);
        DigHoles(live);
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        ASSERT_EQ(Db()->runs.size(), 3u);
    }
};

// Archived past 1 GiB, the lock-byte page inside the archive: the archive is
// made, holds every run and is whole; the database keeps none.
TEST_P(ArchiveSizeTest, AnArchivePastOneGibibyteIsMade)
{
    const TBigShape& shape = GetParam();
    WriteBigDatabase(shape);
    const std::string live = Path("live.bin");
    const long long pages = old_db::QueryInt(live, "PRAGMA page_count");
    const long long free_pages = old_db::QueryInt(live, "PRAGMA freelist_count");
    if (shape.compacted) {
        ASSERT_GT(free_pages * 2, pages);
        ASSERT_GT(pages - free_pages, LockBytePage + 1);
    } else {
        ASSERT_EQ(pages, LockBytePage - 1);
        ASSERT_EQ(free_pages, 0);
    }
    EXPECT_EQ(old_db::QueryInt(live, "PRAGMA auto_vacuum"), shape.auto_vacuum ? 1 : 0);

    std::wstring archive = WPath("archive.bin");
    TArchiveOutcome outcome;
    ASSERT_TRUE(CreateArchive(archive, nullptr, outcome)) << WStringToUtf8(outcome.reason) << "\n"
                                                          << WStringToUtf8(Log());
    EXPECT_TRUE(outcome.reason.empty());
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"archive.bin", "live.bin"}));
    EXPECT_EQ(Db()->runs.size(), 0u);
    TXDatabase::Release();

    const std::string made = Path("archive.bin");
    const long long archived = old_db::QueryInt(made, "PRAGMA page_count");
    EXPECT_GT(archived, LockBytePage);
    EXPECT_EQ(fs::file_size(made), static_cast<std::uintmax_t>(archived) * BigPage);
    if (!shape.compacted) {
        EXPECT_EQ(archived, LockBytePage + 1) << "the stamp's page lies past the lock-byte page";
    }
    EXPECT_EQ(old_db::QueryInt(made, "SELECT COUNT(*) FROM RUN"), 3);
    EXPECT_EQ(old_db::QueryInt(made, "SELECT COUNT(*) FROM SBENCH_ARCHIVE"), 1);
    EXPECT_EQ(old_db::Rows(made, "PRAGMA quick_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(old_db::QueryInt(live, "SELECT COUNT(*) FROM RUN"), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ArchiveSizeTest,
                         ::testing::Values(TBigShape{"Copied", false, false}, TBigShape{"AutoVacuum", true, false},
                                           TBigShape{"Compacted", false, true}),
                         [](const ::testing::TestParamInfo<TBigShape>& info) { return info.param.name; });

}  // namespace
