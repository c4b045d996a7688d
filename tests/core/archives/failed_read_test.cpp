// A read or sync of the database or of the new archive that the disk fails
// once (an input/output error, as a failing medium gives), at each point of
// an archive: the reason names the failed read or write of that file, never
// damage or a change, and every run stays in one whole file.
//
// This binary stands in front of the C library's positioned reads and its
// syncs (SQLite's and the program's own) with functions of the same names,
// which fail the N-th read, or sync, of one chosen file once; it is a
// program of its own, so that no other test runs through them. SQLite
// reports such a read (EIO) as a damaged file ("database disk image is
// malformed"), as it does on a real disk.
#include "core/scripts/database_utils_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "core/scripts/old_database_fixture.h"
#include "core/support/fd_path.h"

namespace {

namespace fs = std::filesystem;

// ----- the failing reads ------------------------------------------------------

char failing[4096] = {0};      // the file whose reads count
bool failing_prefix = false;   // ...or any file whose path begins so
std::atomic<bool> armed{false};
std::atomic<long> reads{0};    // its reads counted so far
long fail_at = 0;              // the read that fails (from 1; 0: none)
long only_size = -1;           // when set, only reads of this size...
long only_offset = -1;         // ...at this offset count
bool syncs = false;            // syncs of the file count instead of reads
// The stages of an archive between which reads count.
const char* arm_after = nullptr;
const char* disarm_after = nullptr;

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether this read (or sync: `sync`) of `fd` is the one that fails; errno
// is set when it is.
bool Fails(int fd, std::size_t size, off_t offset, bool sync = false)
{
    if (!armed.load() || failing[0] == '\0' || sync != syncs)
        return false;
    if (!sync && only_size >= 0 && (static_cast<long>(size) != only_size || static_cast<long>(offset) != only_offset))
        return false;
    char target[4096];
    if (!FileOf(fd, target) ||
        (failing_prefix ? std::strncmp(target, failing, std::strlen(failing)) : std::strcmp(target, failing)) != 0)
        return false;
    if (++reads != fail_at)
        return false;
    errno = EIO;
    return true;
}

void StageEnded(const char* stage)
{
    if (arm_after != nullptr && std::strcmp(stage, arm_after) == 0)
        armed = true;
    if (disarm_after != nullptr && std::strcmp(stage, disarm_after) == 0)
        armed = false;
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* data, size_t size, off_t offset)
{
    static auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return Fails(fd, size, offset) ? -1 : next(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off64_t offset)
{
    static auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return Fails(fd, size, offset) ? -1 : next(fd, data, size, offset);
}

int fsync(int fd)
{
    static auto next = Next<int (*)(int)>("fsync");
    return Fails(fd, 0, 0, true) ? -1 : next(fd);
}

int fdatasync(int fd)
{
    static auto next = Next<int (*)(int)>("fdatasync");
    return Fails(fd, 0, 0, true) ? -1 : next(fd);
}

}  // extern "C"

namespace {

// Whether `text` is `pattern`, where a "*" in it stands for 16 hex digits.
bool Matches(const std::wstring& text, const std::wstring& pattern)
{
    const std::size_t star = pattern.find(L'*');
    if (star == std::wstring::npos)
        return text == pattern;
    const std::wstring after = pattern.substr(star + 1);
    return text.size() == pattern.size() - 1 + 16 && text.compare(0, star, pattern, 0, star) == 0 &&
           text.compare(star + 16, std::wstring::npos, after) == 0 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(star),
                       text.begin() + static_cast<std::ptrdiff_t>(star + 16),
                       [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

class FailedReadTest : public DatabaseUtilsTest {
protected:
    void TearDown() override
    {
        armed = false;
        failing[0] = '\0';
        syncs = false;
        failing_prefix = false;
        ArchiveStageEnded = nullptr;
        DatabaseUtilsTest::TearDown();
    }

    // A database of some megabytes, nearly all of it runs, opened as at
    // start-up; its rows. With `mostly_free`, a table of twice that was
    // dropped from it, so that the archive compacts it into its copy.
    std::vector<std::string> OpenLargerDatabase(bool mostly_free = false)
    {
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove_all(Path(name));
        WriteLiveDatabase("live.bin");
        old_db::ExecOnFile(Path("live.bin"),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
                           "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                           "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n");
        if (mostly_free)
            old_db::ExecOnFile(Path("live.bin"),
                               "CREATE TABLE SPARE(x); "
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                               "INSERT INTO SPARE SELECT randomblob(3000) FROM n; DROP TABLE SPARE;");
        const std::vector<std::string> rows = old_db::UserRows(Path("live.bin"));
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        return rows;
    }

    // `reason` with the test's folder for its "@".
    std::wstring InFolder(const std::wstring& reason) const
    {
        std::wstring text = reason;
        const std::size_t at = text.find(L'@');
        if (at != std::wstring::npos)
            text.replace(at, 1, FromUtf8(dir.c_str()));
        return text;
    }

    // Archives the database with the `at`-th counted read (or sync) of
    // `file` failing (0: none; "." the folder itself; a name ending in "*"
    // any file whose name begins so); the reads (syncs) counted.
    long Archive(const std::string& file, long at, TArchiveOutcome& outcome, bool& made)
    {
        failing_prefix = !file.empty() && file.back() == '*';
        std::snprintf(failing, sizeof failing, "%s",
                      file == "." ? dir.c_str()
                                  : Path(failing_prefix ? file.substr(0, file.size() - 1) : file).c_str());
        reads = 0;
        fail_at = at;
        armed = arm_after == nullptr;
        ArchiveStageEnded = StageEnded;
        std::wstring archive = WPath("archive.bin");
        made = CreateArchive(archive, nullptr, outcome);
        armed = false;
        ArchiveStageEnded = nullptr;
        return reads.load();
    }
};

// What an archive fails with, where a read or a sync of it fails once.
const std::wstring DiskError = L"the disk could not be read or written (input/output error)";
const std::wstring DatabaseUnread = L"the database could not be read from the disk (" + DiskError +
                                    L"): nothing was moved";
const std::wstring ArchiveUnread = L"the archive could not be read back from the disk: it cannot be read back "
                                   L"(" + DiskError + L")";
const std::wstring CopyUnwritten = L"the archive's copy could not be written to the disk (" + DiskError +
                                   L"): nothing was moved";
const std::wstring CopyUnread = L"the archive's copy could not be read from the disk (" + DiskError +
                                L"): nothing was moved";
const std::wstring StampUnwritten = L"the archive could not be stamped: " + DiskError;
// ("@" stands for the test's folder, "*" for the hash of the archive's path
// that ends the marker's name beside the database.)
const std::wstring Unwritten = L" could not be written to the disk (" + DiskError + L"): nothing was moved";
const std::wstring DatabaseMarker = L"@/.live.bin.sorbelbench-archive-*";
const std::wstring ArchiveMarker = L"@/.archive.bin.sorbelbench-moving";
const std::wstring DatabaseMarkerUnwritten = L"the archive's marker file " + DatabaseMarker + Unwritten;
const std::wstring ArchiveMarkerUnwritten = L"the archive's marker file " + ArchiveMarker + Unwritten;
const std::wstring DatabaseMarkerFolderUnwritten =
    L"the folder entry of the archive's marker file " + DatabaseMarker + Unwritten;
const std::wstring ArchiveMarkerFolderUnwritten =
    L"the folder entry of the archive's marker file " + ArchiveMarker + Unwritten;
const std::wstring RemovalUnwritten = L"the runs could not be removed from the database: " + DiskError;
const std::wstring KeepsRoom = L". Its file keeps the room the runs took until the program compacts it at its "
                               L"next start.";
const std::wstring CompactionUnread =
    L"The database could not be compacted, because it could not be read from the disk (" + DiskError + L")" +
    KeepsRoom;
const std::wstring CompactionUnwritten =
    L"The database could not be compacted, because it could not be written to the disk (" + DiskError + L")" +
    KeepsRoom;

// A point of an archive where a read or a sync fails once.
struct TCase {
    const char* name;
    const char* file;
    const char* arm_after;     // the stage after which reads (syncs) count (none: from the start)
    const char* disarm_after;  // and after which they no longer do
    long size;                 // only reads of this size at this offset count (-1: all)
    long offset;
    long at;                   // the read (sync) that fails; 0: each in turn (a dozen of many)
    const wchar_t* reason;     // the reason of a failure (none: the archive is made)
    bool may_succeed;          // the archive may be made all the same
    bool syncs;                // syncs of the file count, not its reads
    const wchar_t* note;       // the note of an archive made all the same, where one is given
    bool mostly_free = false;  // the database is mostly free pages: compacted into the copy
};

void PrintTo(const TCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each point of an archive where a read or a sync fails once: the
// database's change counter and the journal mode in its header, under the
// write lock and again before the deletion; the first read of the header
// by the connection that keeps the deletion from the file while the copy
// reads it; any read of the database from the copy to the emptying's commit
// (the copy's own, the deletion's beside it, SQLite's under the lock); any
// read of the new archive under its name (the read-back's own, then
// SQLite's check of its tables, which is asked again: a file read back as
// written whole is not damaged for one failed answer); any read of the copy
// before it has its name (its checks, asked again, and its stamp); the
// copy's syncs (the copy's last, the stamp's, and the one before it takes
// its name); the syncs of the two markers and of their folder entries just
// before it takes its name (the reason names the marker, "@" standing for
// the test's folder); the syncs of the database and its journal as the runs leave
// it; any read, and the syncs, of the database as it is compacted once the
// runs have left it (the archive is made, and its note says why the file
// keeps its room); as a database that is mostly free pages is compacted
// into the copy, any read of the database or of the copy, and the copy's
// syncs. The reason names the failed read or write; the runs are either
// all in the archive (the database emptied) or all in the database (no
// archive left).
const TCase FailurePoints[] = {
    {"a read of the database before the copy", "live.bin", nullptr, "start", -1, -1, 0, DatabaseUnread.c_str(),
     true, false, nullptr},
    {"the database's change counter under the lock", "live.bin", "start", "empty", 4, 24, 1, DatabaseUnread.c_str(),
     false, false, nullptr},
    {"the database's change counter before the deletion", "live.bin", "start", "empty", 4, 24, 2,
     DatabaseUnread.c_str(), false, false, nullptr},
    {"the journal mode in the database's header under the lock", "live.bin", "start", "empty", 2, 18, 1,
     DatabaseUnread.c_str(), false, false, nullptr},
    {"the journal mode in the database's header before the deletion", "live.bin", "start", "empty", 2, 18, 2,
     DatabaseUnread.c_str(), false, false, nullptr},
    {"the second connection's first read of the header under the lock", "live.bin", "start", "empty", 16, 24, 1,
     DatabaseUnread.c_str(), false, false, nullptr},
    {"a read of the database from the copy to the commit", "live.bin", "start", "empty", -1, -1, 0,
     DatabaseUnread.c_str(), true, false, nullptr},
    {"a read of the archive under its name", "archive.bin", "name", "read_back", -1, -1, 0, ArchiveUnread.c_str(),
     true, false, nullptr},
    // (its checks are asked again; its stamp, a write, is not)
    {"a read of the copy before it has its name", "archive.bin.part", "copy", "stamp", -1, -1, 0,
     StampUnwritten.c_str(), true, false, nullptr},
    {"the copy's last sync", "archive.bin.part", "start", "copy", -1, -1, 1, CopyUnwritten.c_str(), false, true,
     nullptr},
    {"the stamp's sync", "archive.bin.part", "check_copy", "stamp", -1, -1, 1, StampUnwritten.c_str(), false,
     true, nullptr},
    {"the copy's sync before it takes its name", "archive.bin.part", "stamp", "name", -1, -1, 1,
     CopyUnwritten.c_str(), false, true, nullptr},
    {"the sync of the marker beside the database", ".live.bin.sorbelbench-archive-*", "stamp", "name", -1, -1, 1,
     DatabaseMarkerUnwritten.c_str(), false, true, nullptr},
    {"the sync of the marker beside the archive", ".archive.bin.sorbelbench-moving", "stamp", "name", -1, -1, 1,
     ArchiveMarkerUnwritten.c_str(), false, true, nullptr},
    {"the folder's sync after the marker beside the database", ".", "stamp", "name", -1, -1, 1,
     DatabaseMarkerFolderUnwritten.c_str(), false, true, nullptr},
    {"the folder's sync after the marker beside the archive", ".", "stamp", "name", -1, -1, 2,
     ArchiveMarkerFolderUnwritten.c_str(), false, true, nullptr},
    {"the database's sync as the runs leave it", "live.bin", "start", "empty", -1, -1, 1, RemovalUnwritten.c_str(),
     false, true, nullptr},
    {"a sync of the database's journal as the runs leave it", "live.bin-journal", "start", "empty", -1, -1, 0,
     RemovalUnwritten.c_str(), false, true, nullptr},
    {"a read of the database as it is compacted into the copy", "live.bin", "journal", "copy", -1, -1, 0,
     DatabaseUnread.c_str(), true, false, nullptr, true},
    {"a read of the copy as the database is compacted into it", "archive.bin.part", "journal", "copy", -1, -1, 0,
     CopyUnread.c_str(), false, false, nullptr, true},
    {"the copy's sync as the database is compacted into it", "archive.bin.part", "journal", "copy", -1, -1, 1,
     CopyUnwritten.c_str(), false, true, nullptr, true},
    {"a sync of the copy's journal as the database is compacted into it", "archive.bin.part-journal", "journal",
     "copy", -1, -1, 0, CopyUnwritten.c_str(), false, true, nullptr, true},
    {"a read of the database as it is compacted", "live.bin", "empty", "compact", -1, -1, 0, nullptr, true, false,
     CompactionUnread.c_str()},
    {"the database's sync as it is compacted", "live.bin", "empty", "compact", -1, -1, 1, nullptr, true, true,
     CompactionUnwritten.c_str()},
    {"a sync of the database's journal as it is compacted", "live.bin-journal", "empty", "compact", -1, -1, 0,
     nullptr, true, true, CompactionUnwritten.c_str()},
};

class FailedReadPointTest : public FailedReadTest, public testing::WithParamInterface<TCase> {};

TEST_P(FailedReadPointTest, ReadFailingOnceIsNamedAndEveryRunStaysInOneWholeFile)
{
    const TCase& c = GetParam();
    arm_after = c.arm_after;
    disarm_after = c.disarm_after;
    only_size = c.size;
    only_offset = c.offset;
    syncs = c.syncs;
    // The reads counted with none failing.
    OpenLargerDatabase(c.mostly_free);
    TArchiveOutcome outcome;
    bool made = false;
    const long total = Archive(c.file, 0, outcome, made);
    ASSERT_TRUE(made) << Narrow(outcome.reason);
    ASSERT_GE(total, c.at == 0 ? 2 : c.at);
    std::vector<long> trials;
    if (c.at != 0)
        trials.push_back(c.at);
    else
        for (long at = 1; at <= total; at += total <= 40 ? 1 : total / 12)
            trials.push_back(at);
    if (c.at == 0 && trials.back() != total)
        trials.push_back(total);
    int failed = 0;
    int succeeded = 0;
    int noted = 0;
    for (const long at : trials) {
        SCOPED_TRACE("read " + std::to_string(at) + " of " + std::to_string(total));
        const std::vector<std::string> before = OpenLargerDatabase(c.mostly_free);
        ClearLog();
        Archive(c.file, at, outcome, made);
        EXPECT_TRUE(made || (c.reason != nullptr && Matches(outcome.reason, InFolder(c.reason))))
            << Narrow(outcome.reason);
        EXPECT_TRUE(!made || c.may_succeed);
        EXPECT_EQ(Log().find(L" is damaged"), std::wstring::npos) << Narrow(Log());
        // Nothing is blamed on another program (a switch to the
        // write-ahead log, a change).
        EXPECT_EQ(Log().find(L"another program"), std::wstring::npos) << Narrow(Log());
        EXPECT_EQ(outcome.reason.find(L"changed"), std::wstring::npos);
        EXPECT_EQ(outcome.note.find(L"damaged"), std::wstring::npos) << Narrow(outcome.note);
        if (made && !outcome.note.empty()) {
            ++noted;
            EXPECT_EQ(outcome.note, c.note != nullptr ? c.note : L"") << Narrow(outcome.note);
        }
        EXPECT_FALSE(fs::exists(Path("archive.bin.part")));
        ASSERT_TRUE(Db()->session);
        TXDatabase::Release();
        if (made) {
            ++succeeded;
            EXPECT_TRUE(outcome.runs_in_archive);
            EXPECT_EQ(old_db::UserRows(Path("archive.bin")), before);
            EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
            EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM TARGET_DATA"), 0);
        } else {
            ++failed;
            EXPECT_FALSE(outcome.runs_in_archive);
            EXPECT_FALSE(outcome.archive_kept);
            EXPECT_FALSE(fs::exists(Path("archive.bin")));
            EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
        }
    }
    // Reads that fail the archive (or, after the runs have left, that
    // keep the database from being compacted) were met, and for the
    // archive's both sides of them: its read-back's own (the first,
    // which fails it) and SQLite's check (the last, asked again, which
    // passes).
    EXPECT_GT(c.reason != nullptr ? failed : noted, 0);
    if (std::string(c.file) == "archive.bin") {
        EXPECT_GT(succeeded, 0);
    }
}

// Each point its own test (its name made of the point's words), so that each
// takes its own time on a busy disk.
INSTANTIATE_TEST_SUITE_P(Points, FailedReadPointTest, testing::ValuesIn(FailurePoints),
                         [](const testing::TestParamInfo<TCase>& info) {
                             std::string name;
                             for (const char* at = info.param.name; *at != '\0'; ++at)
                                 if (std::isalnum(static_cast<unsigned char>(*at)))
                                     name += *at;
                                 else if (!name.empty() && name.back() != '_')
                                     name += '_';
                             return name;
                         });

// After a whole archive, a read of the emptied database that the disk fails
// as it is loaded again is named as a failed read of the database (the
// caller adds that the runs are in the archive), never as damage.
TEST_F(FailedReadTest, ReadFailingAsTheEmptiedDatabaseIsLoadedAgainIsNamed)
{
    const std::wstring Reason =
        L"the emptied database could not be read from the disk (the disk could not be read or written "
        L"(input/output error))";
    arm_after = "compact";
    disarm_after = nullptr;
    only_size = -1;
    only_offset = -1;
    OpenLargerDatabase();
    TArchiveOutcome outcome;
    bool made = false;
    const long total = Archive("live.bin", 0, outcome, made);
    ASSERT_TRUE(made) << Narrow(outcome.reason);
    ASSERT_GE(total, 2);
    int failed = 0;
    // The first reads, then a dozen spread over the rest.
    for (long at = 1; at <= total; at += at < 4 || total <= 40 ? 1 : total / 12) {
        SCOPED_TRACE("read " + std::to_string(at) + " of " + std::to_string(total));
        OpenLargerDatabase();
        outcome = TArchiveOutcome();
        bool threw = false;
        try {
            Archive("live.bin", at, outcome, made);
        } catch (const std::exception&) {
            threw = true;
        }
        armed = false;
        ArchiveStageEnded = nullptr;
        EXPECT_TRUE(outcome.runs_in_archive);
        EXPECT_TRUE(fs::exists(Path("archive.bin")));
        if (threw) {
            ++failed;
            EXPECT_EQ(outcome.reason, Reason);
        }
        TXDatabase::Release();
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
        fs::remove(Path("archive.bin"));
    }
    EXPECT_GT(failed, 0);
}

}  // namespace
