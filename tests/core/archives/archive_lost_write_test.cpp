// An archive whose file loses a page on the disk after one of its syncs:
// the page reads as zeros from then on (the cache included), as from a
// disk that lost the write. Whichever page it is and whichever sync it
// follows, every run stays in the database and nothing of the archive
// remains; and a read-back that cannot know it read the disk, rather than
// the memory's cache, refuses the archive; on a file system that serves
// direct reads through its cache, a page the disk lost while the cache kept
// it as written is found all the same.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archives/archive_disk_read.h"
#include "core/archives/archives.h"
#include "core/scripts/old_database_fixture.h"
#include "core/scripts/script.h"
#include "core/support/lost_page_disk.h"

namespace {

namespace fs = std::filesystem;

namespace disk = lost_page_disk;
using lost_page_disk::PageSize;

// The shapes of database an archive meets: copied as it is; mostly free
// pages, compacted into the copy; pages that a new table moves.
struct TShape {
    const char* name;
    std::string fill;
};

const std::string Curves =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
    "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n;";

const TShape Shapes[] = {
    {"copied", Curves},
    {"compacted",
     Curves + "CREATE TABLE scratch(x); "
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
              "INSERT INTO scratch SELECT randomblob(100) FROM n; "
              "DROP TABLE scratch;"},
    {"auto-vacuum", Curves + "PRAGMA auto_vacuum = FULL; VACUUM;"},
};

// ----- the kernel's copy that writes other bytes than it says -------------------

// Whether the file system of `folder` copies a file inside the kernel
// (copy_file_range), as the archive's copy then does.
bool CopiesInTheKernel(const std::string& folder)
{
    const std::string from = folder + "/kernel-copy-from";
    const std::string to = folder + "/kernel-copy-to";
    const std::string bytes(PageSize, 'x');
    const int in = ::open(from.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool copied = false;
    if (in >= 0 && out >= 0 && ::pwrite(in, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()))
        copied = ::copy_file_range(in, nullptr, out, nullptr, bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    ::unlink(from.c_str());
    ::unlink(to.c_str());
    return copied;
}

// The offset of the page the kernel's copy leaves as zeros, the parts it
// copied, and whether it left that page so.
std::uint64_t wrong_offset = 0;
int kernel_copies = 0;
bool copied_wrong = false;

void CopyOnePageWrong(int fd, std::uint64_t offset, std::uint64_t size)
{
    ++kernel_copies;
    if (wrong_offset < offset || wrong_offset + PageSize > offset + size)
        return;
    const std::string zeros(PageSize, '\0');
    copied_wrong = ::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(wrong_offset)) ==
                   static_cast<ssize_t>(PageSize);
}

// A page to lose: by number, or so many fifths into the file.
struct TLoss {
    std::string what;
    std::uint64_t page;
    int fifths;
};

class ArchiveLostWriteTest : public LostPageArchiveTest {
protected:
    void TearDown() override
    {
        ArchiveAfterKernelCopy = nullptr;
        LostPageArchiveTest::TearDown();
    }

    // Archives the live database while the disk loses the page of `loss`
    // after its `at`-th sync; true when the archive is made.
    bool Archive(const TLoss& loss, int at, TArchiveOutcome& outcome)
    {
        disk::archive_file = Path("archive.bin");
        disk::LoseAfterSync(at);
        disk::lost_page = loss.page;
        disk::lost_fifths = loss.fifths;
        ArchiveAfterSync = disk::AfterSync;
        std::wstring archive = WPath("archive.bin");
        const bool made = CreateArchive(archive, nullptr, outcome);
        ArchiveAfterSync = nullptr;
        return made;
    }

    // Archives the live database once for each loss after each of the
    // `count` syncs of a whole archive: a page lost before it was written
    // loses nothing and the archive is made; any other fails with a reason,
    // every run stays in the database as `before`, and only the database is
    // left in the folder.
    void ExpectEveryLossKeepsTheRuns(const std::vector<TLoss>& losses, int count,
                                     const std::vector<std::string>& before)
    {
        TArchiveOutcome outcome;
        for (const TLoss& loss : losses) {
            for (int at = 1; at <= count; ++at) {
                SCOPED_TRACE(loss.what + " after sync " + std::to_string(at) + " of " + std::to_string(count));
                OpenLive();
                ClearLog();
                const bool made = Archive(loss, at, outcome);
                if (!disk::lost) {
                    // Not there yet (a page the stamp adds, lost before it
                    // was written): nothing was lost.
                    EXPECT_TRUE(made) << Narrow(outcome.reason);
                    TXDatabase::Release();
                    fs::remove(Path("archive.bin"));
                    continue;
                }
                EXPECT_FALSE(outcome.archive_kept);
                ExpectRefused(made, outcome, before);
            }
        }
    }

    // A page of the tables' roots in `file`.
    std::uint64_t Root(const std::string& file, const std::string& table)
    {
        return static_cast<std::uint64_t>(
            old_db::QueryInt(Path(file), "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'"));
    }

    // A leaf page of the table whose root is page `root` of `file`: the
    // rightmost, down from the root.
    std::uint64_t Leaf(const std::string& file, std::uint64_t page)
    {
        const int fd = ::open(Path(file).c_str(), O_RDONLY | O_CLOEXEC);
        unsigned char head[12] = {};
        // Interior table pages (5) name their rightmost child at byte 8;
        // page 1 starts after the file's header.
        while (fd >= 0 &&
               ::pread(fd, head, sizeof head, static_cast<off_t>((page - 1) * PageSize + (page == 1 ? 100 : 0))) ==
                   static_cast<ssize_t>(sizeof head) &&
               head[0] == 5)
            page = static_cast<std::uint64_t>(head[8]) << 24 | head[9] << 16 | head[10] << 8 | head[11];
        if (fd >= 0)
            ::close(fd);
        return head[0] == 13 ? page : 0;
    }
};

// A page lost after any sync of the archive's file, in each shape: the
// roots of the runs' tables and their neighbours, the stamp's pages and
// theirs, the file's first page, and pages one and three fifths in.
TEST_F(ArchiveLostWriteTest, APageTheDiskLosesKeepsEveryRunInTheDatabase)
{
    for (const TShape& shape : Shapes) {
        SCOPED_TRACE(shape.name);
        WriteTemplate(shape.fill);
        const std::vector<std::string> before = old_db::UserRows(Path("template.bin"));

        // An archive made whole shows where its pages lie, and how many
        // syncs of its file it takes.
        OpenLive();
        TArchiveOutcome outcome;
        ASSERT_TRUE(Archive(TLoss{"none", 0, 0}, 0, outcome)) << Narrow(Log());
        const int count = disk::syncs;
        ASSERT_GE(count, 3);
        std::vector<TLoss> losses = {{"page 1", 1, 0}, {"one fifth in", 0, 1}, {"three fifths in", 0, 3}};
        for (const char* table : {"SAMPLE", "TARGET", "TARGET_DATA", "SBENCH_ARCHIVE"}) {
            const std::uint64_t root = Root("archive.bin", table);
            losses.push_back({std::string("root of ") + table, root, 0});
            losses.push_back({std::string("before the root of ") + table, root - 1, 0});
            losses.push_back({std::string("after the root of ") + table, root + 1, 0});
        }
        if (std::string(shape.name) == "auto-vacuum")
            losses.push_back({"the pointer map", 2, 0});
        TXDatabase::Release();
        fs::remove(Path("archive.bin"));

        ExpectEveryLossKeepsTheRuns(losses, count, before);
    }
}

// Where direct reads are refused, the archive is read back only once its
// cached pages are dropped and none of them is found in the memory: a page
// lost on the disk is found as with direct reads; pages that stay in the
// memory (another program has them mapped) refuse the archive, with the
// reason, and every run stays.
TEST_F(ArchiveLostWriteTest, ReadBackWithoutDirectReadsKnowsItReadTheDisk)
{
    WriteTemplate(Shapes[0].fill);
    const std::vector<std::string> before = old_db::UserRows(Path("template.bin"));
    ArchiveDirectReads = false;

    OpenLive();
    TArchiveOutcome outcome;
    ASSERT_TRUE(Archive(TLoss{"none", 0, 0}, 0, outcome)) << Narrow(Log());
    const int count = disk::syncs;
    EXPECT_NE(Log().find(L"with its cache dropped and found empty"), std::wstring::npos) << Narrow(Log());
    EXPECT_EQ(old_db::UserRows(Path("archive.bin")), before);
    TXDatabase::Release();
    fs::remove(Path("archive.bin"));

    OpenLive();
    EXPECT_FALSE(Archive(TLoss{"three fifths in", 0, 3}, count, outcome));
    EXPECT_TRUE(disk::lost);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"live.bin", "template.bin"}));
    TXDatabase::Release();
    EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);

    // The archive's pages kept in the memory by a mapping, from its last
    // sync on.
    OpenLive();
    disk::archive_file = Path("archive.bin");
    ArchiveAfterSync = [](const char* path) {
        if (std::string(path) == disk::archive_file)
            disk::MapWhole(path);
    };
    std::wstring archive = WPath("archive.bin");
    const bool made = CreateArchive(archive, nullptr, outcome);
    ArchiveAfterSync = nullptr;
    ASSERT_NE(disk::mapped, nullptr);
    disk::Unmap();
    EXPECT_FALSE(made);
    EXPECT_NE(outcome.reason.find(L"would not be known to come from the disk"), std::wstring::npos)
        << Narrow(outcome.reason);
    EXPECT_NE(Log().find(outcome.reason), std::wstring::npos) << Narrow(Log());
    EXPECT_FALSE(outcome.archive_kept);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"live.bin", "template.bin"}));
    EXPECT_EQ(Db()->runs.size(), 3u);
    TXDatabase::Release();
    EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
}

// A copy inside the kernel that says it copied a part but left one page of
// the curves as zeros (as block-cloning copies of some file systems have
// done): the archive is read back against the database's own bytes, so the
// page is found out; every run stays in the database and only the database
// is left in the folder.
TEST_F(ArchiveLostWriteTest, AKernelCopyThatWritesOtherBytesKeepsEveryRunInTheDatabase)
{
    if (!CopiesInTheKernel(dir))
        GTEST_SKIP() << "the file system of " << dir << " does not copy files inside the kernel";
    WriteTemplate(Shapes[0].fill);
    const std::vector<std::string> before = old_db::UserRows(Path("template.bin"));
    const std::uint64_t leaf = Leaf("template.bin", Root("template.bin", "TARGET_DATA"));
    ASSERT_GT(leaf, 1u);
    wrong_offset = (leaf - 1) * PageSize;
    kernel_copies = 0;
    copied_wrong = false;

    OpenLive();
    ArchiveAfterKernelCopy = CopyOnePageWrong;
    std::wstring archive = WPath("archive.bin");
    TArchiveOutcome outcome;
    const bool made = CreateArchive(archive, nullptr, outcome);
    ArchiveAfterKernelCopy = nullptr;
    EXPECT_GT(kernel_copies, 0);
    EXPECT_TRUE(copied_wrong);
    EXPECT_FALSE(made);
    EXPECT_NE(outcome.reason.find(L"read back"), std::wstring::npos) << Narrow(outcome.reason);
    EXPECT_FALSE(outcome.runs_in_archive);
    EXPECT_FALSE(outcome.archive_kept);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"live.bin", "template.bin"}));
    EXPECT_EQ(Db()->runs.size(), 3u);
    TXDatabase::Release();
    EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
}

// On a file system that takes direct reads but serves them through the
// memory's cache, a page the disk lost after a sync while the cache kept it
// as written is found, whichever sync it follows (each part is read only
// once it is found out of the memory), or the archive is refused: every run
// stays in the database, nothing of the archive remains. The log says how
// the archive was read.
TEST_F(ArchiveLostWriteTest, DirectReadsServedThroughTheCacheStillReadTheDisk)
{
    WriteTemplate(Shapes[0].fill);
    const std::vector<std::string> before = old_db::UserRows(Path("template.bin"));
    archive::ArchiveCachedDirectRead = disk::ReadThroughCache;
    disk::cache_keeps_written = true;

    OpenLive();
    TArchiveOutcome outcome;
    ASSERT_TRUE(Archive(TLoss{"none", 0, 0}, 0, outcome)) << Narrow(Log());
    const int count = disk::syncs;
    EXPECT_NE(Log().find(L"with direct reads that its file system serves through the memory's cache"),
              std::wstring::npos)
        << Narrow(Log());
    EXPECT_EQ(Log().find(L"past the cache (direct reads)"), std::wstring::npos) << Narrow(Log());
    EXPECT_EQ(old_db::UserRows(Path("archive.bin")), before);
    const std::uint64_t pages = fs::file_size(Path("archive.bin")) / PageSize;
    TXDatabase::Release();
    fs::remove(Path("archive.bin"));

    const std::vector<TLoss> losses = {{"page 1", 1, 0},
                                       {"one fifth in", 0, 1},
                                       {"three fifths in", 0, 3},
                                       {"the last whole page", pages, 0}};
    ExpectEveryLossKeepsTheRuns(losses, count, before);
}

}  // namespace
