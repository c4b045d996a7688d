// The archive's read-back beside another program that reads every new file
// (a sync client, an indexer, a virus scanner): it never makes an archive
// fail nor changes what the log says of the file system, and a page the
// disk lost is still found, whether direct reads pass the memory's cache or
// the file system serves them through it. On a file system whose reads no
// read can take past a cache of its own (FUSE, network file systems), the
// archive is made and the log says how it was read.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/archives/archive_disk_read.h"
#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/scripts/old_database_fixture.h"
#include "core/scripts/script.h"
#include "core/support/lost_page_disk.h"

namespace {

namespace fs = std::filesystem;

namespace disk = lost_page_disk;
using lost_page_disk::PageSize;

// ----- another program that reads the new archive ---------------------------

// When it reads the whole file through the memory's cache, as a program
// that opens every new file does: at its first moment (just after the
// read-back dropped the file's pages), at its second (just after the first
// part was read, between the read-back's looks at the memory), or at each;
// or whether it maps the whole file into its memory as the file is written
// out under its name, and holds it so that its pages cannot be dropped.
enum class TReads { AsItAppears, WhileItIsRead, AgainAndAgain, MapsIt };
TReads reads = TReads::AgainAndAgain;

// After each sync of the archive's file: the disk loses its page after the
// `lose_at`-th; from the first under the archive's name (the read-back's
// own) on, a program that maps new files holds it mapped.
void AfterSync(const char* path)
{
    disk::AfterSync(path);
    if (reads == TReads::MapsIt && std::string(path) == disk::archive_file)
        disk::MapWhole(path);
}

std::atomic<int> moments{0};
std::atomic<int> whole_reads{0};

void ReadTheWholeFile(const char* path)
{
    const int moment = ++moments;
    if (reads == TReads::MapsIt ||
        (reads == TReads::AsItAppears && moment != 1) || (reads == TReads::WhileItIsRead && moment != 2))
        return;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    disk::NoteWhetherTheCacheKeepsIt(fd);
    std::vector<char> buffer(256 * 1024);
    off_t at = 0;
    ssize_t got = 0;
    while ((got = ::pread(fd, buffer.data(), buffer.size(), at)) > 0)
        at += got;
    ::close(fd);
    ++whole_reads;
}

struct TReader {
    const char* name;
    TReads reads;
};

const TReader Readers[] = {
    {"reads it as it appears", TReads::AsItAppears},
    {"reads it while it is read back", TReads::WhileItIsRead},
    {"reads it again and again", TReads::AgainAndAgain},
    {"maps it and holds it", TReads::MapsIt},
};

// Whether the file system of `folder` takes direct reads and keeps files on
// a disk (not in the memory).
bool TakesDirectReads(const std::string& folder)
{
    struct statfs system {};
    if (::statfs(folder.c_str(), &system) != 0 || system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC)
        return false;
    const std::string name = folder + "/direct-read-probe";
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool taken = false;
    if (fd >= 0) {
        void* block = std::aligned_alloc(PageSize, PageSize);
        std::memset(block, 'x', PageSize);
        const int flags = ::fcntl(fd, F_GETFL);
        taken = ::pwrite(fd, block, PageSize, 0) == static_cast<ssize_t>(PageSize) && ::fdatasync(fd) == 0 &&
                ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0 &&
                ::pread(fd, block, PageSize, 0) == static_cast<ssize_t>(PageSize);
        std::free(block);
        ::close(fd);
        ::unlink(name.c_str());
    }
    return taken;
}

class ArchiveDiskReadTest : public LostPageArchiveTest {
protected:
    void SetUp() override
    {
        LostPageArchiveTest::SetUp();
        disk::archive_file = Path("archive.bin");
        if (!TakesDirectReads(dir))
            GTEST_SKIP() << "the file system of " << dir << " does not take direct reads";
    }

    void TearDown() override
    {
        archive::ArchiveOtherReader = nullptr;
        archive::ArchiveFileSystemType = nullptr;
        archive::ArchiveNamelessFiles = true;
        archive::ProbeNamed = nullptr;
        reads = TReads::AgainAndAgain;
        LostPageArchiveTest::TearDown();
    }

    // A database with three runs and some thousands of curve values (the
    // archive is read back in a few dozen parts), as "template.bin".
    void WriteTemplate()
    {
        LostPageArchiveTest::WriteTemplate(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
            "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
            "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n;");
        before = old_db::UserRows(Path("template.bin"));
    }

    // Archives the live database into "archive.bin", the disk losing a page
    // after the archive's `lose`-th sync (0: none).
    bool Archive(int lose, TArchiveOutcome& outcome)
    {
        disk::LoseAfterSync(lose);
        moments = 0;
        whole_reads = 0;
        ArchiveAfterSync = AfterSync;
        std::wstring archive = WPath("archive.bin");
        const bool made = CreateArchive(archive, nullptr, outcome);
        ArchiveAfterSync = nullptr;
        if (reads == TReads::MapsIt) {
            EXPECT_NE(disk::mapped, nullptr);
        }
        disk::Unmap();
        return made;
    }

    // The archive was made, holds every run, and the database none.
    void ExpectMade(bool made, const TArchiveOutcome& outcome)
    {
        ASSERT_TRUE(made) << WStringToUtf8(outcome.reason) << "\n" << WStringToUtf8(Log());
        EXPECT_EQ(Db()->runs.size(), 0u);
        TXDatabase::Release();
        EXPECT_EQ(old_db::UserRows(Path("archive.bin")), before);
        fs::remove(Path("archive.bin"));
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"live.bin", "template.bin"}));
    }

    std::vector<std::string> before;
};

// On a file system whose direct reads pass the cache, another program
// reading the new archive (once, as it appears or while it is read back,
// again and again, or holding it mapped) leaves every archive made, and the
// log says that it was read past the cache; so too on a file system that
// makes no file without a name (the probe's file then has one, for a
// moment, and none is left).
TEST_F(ArchiveDiskReadTest, AnotherProgramReadingTheArchiveNeverMakesItFail)
{
    WriteTemplate();
    archive::ArchiveOtherReader = ReadTheWholeFile;
    for (const bool nameless : {true, false}) {
        archive::ArchiveNamelessFiles = nameless;
        for (const TReader& reader : Readers) {
            reads = reader.reads;
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(std::string(nameless ? "" : "no files without a name, ") + reader.name + ", archive " +
                             std::to_string(round + 1));
                OpenLive();
                ClearLog();
                TArchiveOutcome outcome;
                const bool made = Archive(0, outcome);
                if (reader.reads != TReads::MapsIt) {
                    EXPECT_GT(whole_reads, 0);
                }
                EXPECT_NE(Log().find(L"was read back from the disk past the cache (direct reads)"),
                          std::wstring::npos)
                    << WStringToUtf8(Log());
                EXPECT_EQ(Log().find(L"through the memory's cache"), std::wstring::npos) << WStringToUtf8(Log());
                ExpectMade(made, outcome);
            }
        }
    }
}

// The probes' files beside the archive, where the file system makes none
// without a name.
std::vector<std::string> ProbeFiles(const std::string& folder)
{
    std::vector<std::string> probes;
    for (const std::string& name : FilesIn(folder))
        if (name.rfind(".sorbelbench-probe-", 0) == 0)
            probes.push_back(name);
    return probes;
}

// On a file system that makes no file without a name, the probe's file has
// its name for a moment: a clean-up then leaves the live one alone (its
// archive holds its lock). An archive killed in that moment leaves it,
// empty; the next start removes it and says so.
TEST_F(ArchiveDiskReadTest, AProbeFileThatAKillLeftGoesWithTheNextStart)
{
    WriteTemplate();
    archive::ArchiveOtherReader = ReadTheWholeFile;
    archive::ArchiveNamelessFiles = false;
    static int named = 0;
    static std::vector<std::string> taken;
    archive::ProbeNamed = [](const char* path) {
        ++named;
        taken = archive::RemoveProbeLeftovers(fs::path(path).parent_path().string());
        if (!fs::exists(path))
            taken.push_back(path);
    };
    OpenLive();
    TArchiveOutcome outcome;
    ExpectMade(Archive(0, outcome), outcome);
    ASSERT_GT(named, 0) << "the archive made no probe";
    EXPECT_TRUE(taken.empty()) << ::testing::PrintToString(taken);

    // Killed while the probe's file has its name.
    archive::ProbeNamed = [](const char*) { ::_exit(86); };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OpenLive();
        TArchiveOutcome ignored;
        Archive(0, ignored);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 86) << status;
    const std::vector<std::string> left = ProbeFiles(dir);
    ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(FilesIn(dir));
    EXPECT_EQ(fs::file_size(Path(left.front())), 0u);
    archive::ProbeNamed = nullptr;

    // Files of the probe's pattern that are not such a leftover stay.
    const std::vector<std::string> kept = {".sorbelbench-probe-full12", ".sorbelbench-probe-abc", ".other-probe-abcdef"};
    std::ofstream(Path(kept[0])) << "a user's text";
    std::ofstream(Path(kept[1]));
    std::ofstream(Path(kept[2]));

    ClearLog();
    ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
    TXDatabase::Release();
    EXPECT_TRUE(ProbeFiles(dir) == (std::vector<std::string>{kept[1], kept[0]})) << ::testing::PrintToString(FilesIn(dir));
    EXPECT_NE(Log().find(L"Removed the empty file " + WPath(left.front()) +
                         L" that an archive's probe of direct reads left when it was ended"),
              std::wstring::npos)
        << WStringToUtf8(Log());
    for (const std::string& name : kept)
        fs::remove(Path(name));
    // Nothing else of that archive stays either.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"live.bin", "template.bin"}));
}

// Another program reading the archive hides no page the disk lost after
// the read-back wrote it out: not where direct reads pass the cache, nor
// where the file system serves them through it and the cache kept the page
// as it was written (whose pages, found out of the memory once, are read
// from the disk whoever brings them back). The archive is refused, every
// run stays. Without a loss, the file system that serves direct reads
// through its cache is told as such by the log.
TEST_F(ArchiveDiskReadTest, AnotherProgramReadingTheArchiveHidesNoLostPage)
{
    WriteTemplate();
    // How many syncs of the archive's file an archive takes: the last is
    // the read-back's own.
    OpenLive();
    TArchiveOutcome outcome;
    ExpectMade(Archive(0, outcome), outcome);
    const int count = disk::syncs;
    ASSERT_GE(count, 3);

    archive::ArchiveOtherReader = ReadTheWholeFile;
    for (const bool through_cache : {false, true}) {
        archive::ArchiveCachedDirectRead = through_cache ? disk::ReadThroughCache : nullptr;
        disk::cache_keeps_written = through_cache;
        for (const TReader& reader : Readers) {
            reads = reader.reads;
            for (const int fifths : {0, 3}) {
                SCOPED_TRACE(std::string(through_cache ? "served through the cache, " : "past the cache, ") +
                             reader.name + ", page " + std::to_string(fifths) + " fifths in");
                disk::lost_fifths = fifths;
                OpenLive();
                ClearLog();
                const bool made = Archive(count, outcome);
                ASSERT_TRUE(disk::lost);
                // The read-back itself finds the page, or refuses what it
                // cannot know it read from the disk.
                const std::wstring log = Log();
                EXPECT_TRUE(log.find(L"The archive reads back other bytes than were written") != std::wstring::npos ||
                            log.find(L"is not read back: ") != std::wstring::npos)
                    << WStringToUtf8(log);
                ExpectRefused(made, outcome, before);
            }
            if (!through_cache)
                continue;
            // Pages in the memory that cannot be dropped (another program
            // keeps them there) cannot be known to be read from the disk
            // there: the archive is refused.
            if (reader.reads == TReads::AgainAndAgain || reader.reads == TReads::MapsIt) {
                SCOPED_TRACE(std::string("served through the cache, ") + reader.name + ", nothing lost");
                OpenLive();
                const bool made = Archive(0, outcome);
                EXPECT_NE(outcome.reason.find(L"would not be known to come from the disk"), std::wstring::npos)
                    << WStringToUtf8(outcome.reason);
                ExpectRefused(made, outcome, before);
                continue;
            }
            SCOPED_TRACE(std::string("served through the cache, ") + reader.name + ", nothing lost");
            OpenLive();
            ClearLog();
            const bool made = Archive(0, outcome);
            EXPECT_NE(Log().find(L"with direct reads that its file system serves through the memory's cache"),
                      std::wstring::npos)
                << WStringToUtf8(Log());
            ExpectMade(made, outcome);
        }
    }
}

// A file system whose reads are served by a program of its own (FUSE: an
// NTFS disk through ntfs-3g, type fuseblk) or by another computer (NFS,
// SMB, 9P), from caches that no read from here passes: the archive is made,
// and the log says how it was read and what cannot be found there, whether
// direct reads are taken or not.
TEST_F(ArchiveDiskReadTest, AFileSystemNoReadPassesSaysHowTheArchiveWasRead)
{
    struct TSystem {
        const char* name;
        long type;
        const wchar_t* told;
    };
    static const TSystem Systems[] = {
        {"FUSE", 0x65735546, L"but through a file system in user space (FUSE), whose driver"},
        {"NFS", 0x6969, L"but through a network file system, whose server"},
        {"SMB", static_cast<long>(0xFE534D42), L"but through a network file system, whose server"},
        {"CIFS", static_cast<long>(0xFF534D42), L"but through a network file system, whose server"},
        {"9P", 0x01021997, L"but through a network file system, whose server"},
    };
    static long type = 0;
    WriteTemplate();
    archive::ArchiveFileSystemType = [](int) { return type; };
    for (const TSystem& system : Systems) {
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(std::string(system.name) + (direct ? ", direct reads" : ", no direct reads"));
            type = system.type;
            ArchiveDirectReads = direct;
            OpenLive();
            ClearLog();
            TArchiveOutcome outcome;
            const bool made = Archive(0, outcome);
            const std::wstring log = Log();
            EXPECT_NE(log.find(system.told), std::wstring::npos) << WStringToUtf8(log);
            EXPECT_NE(log.find(L"may serve the reads from a cache of its own that cannot be read past (a page that "
                               L"the disk lost after the file was written out may not be found)"),
                      std::wstring::npos)
                << WStringToUtf8(log);
            EXPECT_EQ(log.find(L"past the cache (direct reads):"), std::wstring::npos) << WStringToUtf8(log);
            ExpectMade(made, outcome);
        }
    }
}

}  // namespace
