// Archives of a database that another program switched to the write-ahead
// log: a commit held in the log, or made while the archive is made, never
// leaves with the runs; an archive is a rollback-journal file with nothing
// beside it.
#include "core/scripts/database_utils_fixture.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/archives/archive_journal.h"
#include "core/archives/archives.h"
#include "core/runs/run.h"
#include "core/scripts/old_database_fixture.h"
#include "core/support/other_connection.h"

namespace {

namespace fs = std::filesystem;
using namespace sqlite_api;

const wchar_t* const HeldOpenReason =
    L"the database uses a write-ahead log that another program holds open: nothing was moved";
const wchar_t* const ChangedReason = L"the database changed while the archive was made: nothing was moved";

// Switches the file to the write-ahead log, where commits stay (no
// checkpoint while the connection is open).
const std::string SwitchToLog = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;";
const std::string EditNames = "UPDATE SAMPLE SET name = name || ' (edited)';";

class ArchiveJournalTest : public DatabaseUtilsTest {
protected:
    void TearDown() override
    {
        ArchiveBeforeEmptying = nullptr;
        archive::ArchiveAfterJournalReturn = nullptr;
        ArchiveAfterSync = nullptr;
        late_writer.reset();
        DatabaseUtilsTest::TearDown();
    }

    // The live database of the shared fixture, opened anew in an emptied
    // folder; `length`, when not 0, makes its file that many times as long
    // as its pages, so that an archive compacts it into the copy.
    void OpenLiveDatabaseAnew(int length = 0)
    {
        TXDatabase::Release();
        for (const std::string& name : FilesIn(dir))
            fs::remove(Path(name));
        ClearLog();
        WriteLiveDatabase("live.bin");
        if (length > 0)
            fs::resize_file(Path("live.bin"),
                            length * static_cast<std::uint64_t>(Count("live.bin", "PRAGMA page_count") *
                                                                Count("live.bin", "PRAGMA page_size")));
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
    }

    // Bytes 18 and 19 of the header of `name`: "1,1" for the rollback
    // journal, "2,2" for the write-ahead log.
    std::string HeaderVersions(const std::string& name) const
    {
        const std::string bytes = ReadBytes(Path(name)).substr(18, 2);
        return std::to_string(bytes[0]) + "," + std::to_string(bytes[1]);
    }

    long long Count(const std::string& name, const std::string& sql) { return old_db::QueryInt(Path(name), sql); }
    long long EditedNames(const std::string& name)
    {
        return Count(name, "SELECT COUNT(*) FROM SAMPLE WHERE name LIKE '% (edited)'");
    }

    // The connection of another program that the emptying hook opens.
    static inline std::unique_ptr<TOtherConnection> late_writer;
    static inline std::string database;
};

// Another program switches the database to the write-ahead log and commits
// a run before the archive takes the database's write lock, and closes the
// file or holds it open with the run still in its log: the database is not
// as the archive found it, nothing moves, every run stays and no archive is
// made.
TEST_F(ArchiveJournalTest, RunCommittedThroughTheLogMeanwhileKeepsEveryRun)
{
    for (const bool held_open : {false, true}) {
        SCOPED_TRACE(held_open ? "held open" : "closed");
        late_writer.reset();
        OpenLiveDatabaseAnew();
        database = Path("live.bin");
        static bool keep_open;
        keep_open = held_open;
        archive::ArchiveAfterJournalReturn = [] {
            late_writer = std::make_unique<TOtherConnection>(database);
            late_writer->Exec(SwitchToLog +
                              "INSERT INTO RUN (id, instr_rowid, name, run_date, calibration, flags) "
                              "SELECT id + 1000, instr_rowid, 'Run-late', run_date, calibration, flags "
                              "FROM RUN LIMIT 1");
            if (!keep_open)
                late_writer.reset();
        };
        std::wstring archive = WPath("archive.bin");
        TArchiveOutcome outcome;
        const bool archived = CreateArchive(archive, nullptr, outcome);
        archive::ArchiveAfterJournalReturn = nullptr;
        EXPECT_FALSE(archived);
        EXPECT_EQ(outcome.reason, ChangedReason);
        EXPECT_FALSE(outcome.archive_kept);
        EXPECT_FALSE(outcome.runs_in_archive);
        ASSERT_TRUE(Db()->session);
        EXPECT_EQ(Db()->runs.size(), 4u);
        late_writer.reset();
        TXDatabase::Release();
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"live.bin"});
        EXPECT_EQ(Count("live.bin", "SELECT COUNT(*) FROM RUN"), 4);
        EXPECT_GT(Count("live.bin", "SELECT COUNT(*) FROM TARGET_DATA"), 0);
    }
}

// Another program holds the database open with edits still in its log: the
// archive would copy the file without them, so it is refused before
// anything is copied; the edits stay in the database, nothing is left
// beside it.
TEST_F(ArchiveJournalTest, LogHeldOpenByAnotherProgramRefusesTheArchive)
{
    OpenLiveDatabase();
    const long long samples = Count("live.bin", "SELECT COUNT(*) FROM SAMPLE");
    ASSERT_GT(samples, 0);
    {
        TOtherConnection other(Path("live.bin"));
        other.Exec(SwitchToLog + EditNames);
        ASSERT_GT(fs::file_size(Path("live.bin-wal")), 0u);

        std::wstring archive = WPath("archive.bin");
        TArchiveOutcome outcome;
        EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
        EXPECT_EQ(outcome.reason, HeldOpenReason);
        EXPECT_FALSE(outcome.archive_kept);
        EXPECT_FALSE(outcome.runs_in_archive);
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"live.bin", "live.bin-shm", "live.bin-wal"}));
        // The program is back on the database, edits and runs included.
        ASSERT_TRUE(Db()->session);
        EXPECT_EQ(Db()->runs.size(), 3u);
        EXPECT_EQ(QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM SAMPLE WHERE name LIKE '% (edited)'"),
                  samples);
    }
    TXDatabase::Release();
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"live.bin"});
    EXPECT_EQ(EditedNames("live.bin"), samples);
    EXPECT_EQ(Count("live.bin", "SELECT COUNT(*) FROM RUN"), 3);
}

// A database that another program switched to the write-ahead log and left
// is brought back to the rollback journal before the copy: the archive,
// copied as it is or compacted, holds the edits made through the log and
// is a rollback-journal file with nothing beside it, as is the database.
TEST_F(ArchiveJournalTest, LogNobodyHoldsIsWrittenBackBeforeTheCopy)
{
    for (const int length : {0, 6}) {
        SCOPED_TRACE(length == 0 ? "copied" : "compacted");
        OpenLiveDatabaseAnew(length);
        const long long samples = Count("live.bin", "SELECT COUNT(*) FROM SAMPLE");
        TOtherConnection(Path("live.bin")).Exec(SwitchToLog + EditNames);
        ASSERT_EQ(HeaderVersions("live.bin"), "2,2");

        std::wstring archive = WPath("archive.bin");
        ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
        EXPECT_NE(Log().find(L"The database file " + WPath("live.bin") + L" used a write-ahead log: it was written "
                             L"back into the file, which uses the rollback journal again"),
                  std::wstring::npos)
            << Narrow(Log());
        TXDatabase::Release();
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"archive.bin", "live.bin"}));
        EXPECT_EQ(HeaderVersions("archive.bin"), "1,1");
        EXPECT_EQ(HeaderVersions("live.bin"), "1,1");
        EXPECT_EQ(EditedNames("archive.bin"), samples);
        EXPECT_EQ(Count("archive.bin", "SELECT COUNT(*) FROM RUN"), 3);
        EXPECT_EQ(Count("live.bin", "SELECT COUNT(*) FROM RUN"), 0);
    }
}

// The logs of a copy that an ended archive left go with the copy; a file of
// the user's of the same kind stays.
TEST_F(ArchiveJournalTest, LeftoversOfAnEndedArchiveIncludeItsLog)
{
    OpenLiveDatabase();
    const std::string part = "sorbeldb-archive-2026-01-02-030405.bin.part";
    for (const std::string& name :
         {part, part + "-journal", part + "-wal", part + "-shm", std::string("notes.bin.part-wal")})
        std::ofstream(Path(name)) << "left";

    std::wstring archive = WPath("archive.bin");
    ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"archive.bin", "live.bin", "notes.bin.part-wal"}));
}

// Another program switches the database to the write-ahead log just after
// the archive found it in the rollback journal, and closes it or holds it
// open: the read transaction of the copy finds it so and refuses, saying
// that the database changed, before anything is copied; every run stays,
// nothing is left beside the database.
TEST_F(ArchiveJournalTest, SwitchToTheLogBeforeTheCopyRefusesTheArchive)
{
    for (const bool held_open : {false, true}) {
        SCOPED_TRACE(held_open ? "held open" : "closed");
        late_writer.reset();
        OpenLiveDatabaseAnew();
        database = Path("live.bin");
        static bool keep_open;
        keep_open = held_open;
        archive::ArchiveAfterJournalReturn = [] {
            late_writer = std::make_unique<TOtherConnection>(database);
            late_writer->Exec(SwitchToLog);
            if (!keep_open)
                late_writer.reset();
        };
        static int syncs;
        syncs = 0;
        ArchiveAfterSync = [](const char*) { ++syncs; };
        std::wstring archive = WPath("archive.bin");
        TArchiveOutcome outcome;
        const bool archived = CreateArchive(archive, nullptr, outcome);
        archive::ArchiveAfterJournalReturn = nullptr;
        ArchiveAfterSync = nullptr;
        EXPECT_FALSE(archived);
        EXPECT_EQ(outcome.reason, ChangedReason);
        EXPECT_EQ(syncs, 0) << "a copy was made";
        EXPECT_FALSE(outcome.archive_kept);
        EXPECT_FALSE(outcome.runs_in_archive);
        ASSERT_TRUE(Db()->session);
        EXPECT_EQ(Db()->runs.size(), 3u);
        late_writer.reset();
        TXDatabase::Release();
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"live.bin"});
        EXPECT_EQ(Count("live.bin", "SELECT COUNT(*) FROM RUN"), 3);
    }
}

// An archive that another program switched to the write-ahead log and
// closed opens for browsing, runs and curves loaded, also from a folder that
// refuses writes, and stays as it was: nothing is made beside it while it is
// open or after, and not one of its bytes changes. While another program
// holds it open in that mode, with its log beside it, it is refused with the
// reason, and the files stay as they are.
TEST_F(ArchiveJournalTest, ArchiveInTheLogOpensAndStaysUnchanged)
{
    OpenLiveDatabaseAnew();
    std::wstring archive = WPath("archive.bin");
    ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
    TOtherConnection(Path("archive.bin")).Exec("PRAGMA journal_mode=WAL");
    ASSERT_EQ(HeaderVersions("archive.bin"), "2,2");
    const std::vector<std::string> files = {"archive.bin", "live.bin"};
    ASSERT_EQ(FilesIn(dir), files);
    const std::string bytes = ReadBytes(Path("archive.bin"));

    for (const bool read_only_folder : {false, true}) {
        SCOPED_TRACE(read_only_folder ? "folder refusing writes" : "folder taking writes");
        const std::unique_ptr<TReadOnlyFolder> folder(read_only_folder ? new TReadOnlyFolder(dir) : nullptr);
        if (folder && !folder->Effective())
            continue;
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE("opening " + std::to_string(opening));
            std::wstring error;
            ASSERT_TRUE(OpenArchive(archive, error, nullptr)) << Narrow(error);
            EXPECT_TRUE(Db()->archive_mode);
            ASSERT_EQ(Db()->runs.size(), 3u);
            Db()->runs[0]->LoadSampleData();
            EXPECT_FALSE(Db()->runs[0]->samples.empty());
            EXPECT_EQ(FilesIn(dir), files);
            TXDatabase::Release();
            EXPECT_EQ(FilesIn(dir), files);
            EXPECT_TRUE(ReadBytes(Path("archive.bin")) == bytes);
        }
    }

    TOtherConnection other(Path("archive.bin"));
    other.Exec("SELECT COUNT(*) FROM RUN");
    const std::vector<std::string> held = {"archive.bin", "archive.bin-shm", "archive.bin-wal", "live.bin"};
    ASSERT_EQ(FilesIn(dir), held);
    const std::string log = ReadBytes(Path("archive.bin-wal"));
    std::wstring error;
    EXPECT_FALSE(OpenArchive(archive, error, nullptr));
    EXPECT_EQ(error, L"Error: Invalid database file\nAnother program's write-ahead log lies beside "
                     L"it (" + WPath("archive.bin-wal") + L"): it is opened once that program has closed it");
    EXPECT_EQ(FilesIn(dir), held);
    EXPECT_TRUE(ReadBytes(Path("archive.bin")) == bytes);
    EXPECT_TRUE(ReadBytes(Path("archive.bin-wal")) == log);
}

}  // namespace
