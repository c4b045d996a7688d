// What an archive cut off between taking its name and the database's
// emptying leaves: a whole copy of runs that the database still holds. The
// next archive, wherever it is made, or the next start removes that copy
// only when every run it holds is in the database as it was copied, says in
// the log what it compared, and leaves anything else alone.
#include "core/scripts/database_utils_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/scripts/old_database_fixture.h"

namespace {

namespace fs = std::filesystem;

class ArchiveLeftoversTest : public DatabaseUtilsTest {
protected:
    void SetUp() override
    {
        DatabaseUtilsTest::SetUp();
        fs::create_directory(Path("a"));
        fs::create_directory(Path("b"));
    }

    void TearDown() override
    {
        ArchiveBeforeEmptying = nullptr;
        DatabaseUtilsTest::TearDown();
    }

    // Folders a and b empty, no marker beside the database, and a new
    // database at live.bin with three runs; nothing open.
    void Afresh()
    {
        TXDatabase::Release();
        for (const char* folder : {"a", "b"}) {
            fs::remove_all(Path(folder));
            fs::create_directory(Path(folder));
        }
        fs::remove(Path("live.bin"));
        for (const std::string& marker : DatabaseMarkers())
            fs::remove(Path(marker));
        WriteLiveDatabase("live.bin");
    }

    // The database at `name` opened and loaded, as the main window has it.
    void Load(const std::string& name)
    {
        Db()->LoadConfiguration(nullptr, WPath(name), false, false);
        Db()->LoadDatabase(nullptr);
    }

    // An archive of the open database at `name` ended as a kill between its
    // name and the emptying's commit leaves it: the archive whole under its
    // name with its markers, every run still in the database, and the
    // database closed.
    void CutOff(const std::string& name)
    {
        ArchiveBeforeEmptying = [] { throw std::runtime_error("cut off"); };
        std::wstring archive = WPath(name);
        EXPECT_THROW(CreateArchive(archive, nullptr), std::runtime_error);
        ArchiveBeforeEmptying = nullptr;
        TXDatabase::Release();
        ASSERT_EQ(old_db::QueryInt(Path(name), "SELECT COUNT(*) FROM RUN"), 3);
        ASSERT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 3);
    }

    // The markers that archives of "live.bin" left beside it.
    std::vector<std::string> DatabaseMarkers(const std::string& folder = ".")
    {
        std::vector<std::string> markers;
        for (const std::string& name : FilesIn(Path(folder)))
            if (name.rfind(".live.bin.sorbelbench-archive-", 0) == 0)
                markers.push_back(name);
        return markers;
    }

    // The one marker beside "live.bin"'s file; empty when there is not one.
    std::string DatabaseMarker()
    {
        const std::vector<std::string> markers = DatabaseMarkers();
        EXPECT_EQ(markers.size(), 1u) << ::testing::PrintToString(FilesIn(dir));
        return markers.size() == 1 ? Path(markers.front()) : std::string();
    }

    ::testing::AssertionResult Logged(const std::wstring& text)
    {
        if (Log().find(text) != std::wstring::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not in the log: " << WStringToUtf8(text) << "\nlog:\n"
                                             << WStringToUtf8(Log());
    }
};

// The next archive in the same folder removes a leftover only when every
// RUN row it holds, every column with its type, is the database's: a valid
// older archive of another database with as many runs and the same stamp,
// put where the cut-off archive lay (its marker speaks of this database,
// unchanged since), stays, and the log says which row differs.
TEST_F(ArchiveLeftoversTest, LeftoverIsRemovedOnlyWhenItsRunRowsAreTheDatabases)
{
    struct TCase {
        const char* name;
        // Changes the runs of another database, made as this one was.
        const char* other_runs;
        std::wstring logged;
    };
    const std::vector<TCase> cases = {
        {"the archive's own runs", nullptr, L"its 3 RUN rows are those of the database"},
        {"another database, a run named otherwise",
         "UPDATE RUN SET name = 'Other lab' WHERE id = (SELECT MAX(id) FROM RUN)", L"is not the database's"},
        {"another database, its runs under other ids", "UPDATE RUN SET id = id + 1000",
         L"which the database holds"},
        {"another database, a name stored as bytes", "UPDATE RUN SET name = CAST(name AS BLOB)",
         L"is not the database's (name)"},
        {"another database, one run less and one more", "DELETE FROM RUN WHERE id = (SELECT MIN(id) FROM RUN); "
                                                         "INSERT INTO RUN (id, name) VALUES (999, 'Late')",
         L"which the database holds"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Afresh();
        Load("live.bin");
        CutOff("a/first.bin");
        if (c.other_runs != nullptr) {
            const long long date = old_db::QueryInt(Path("a/first.bin"), "SELECT date FROM SBENCH_ARCHIVE");
            WriteLiveDatabase("other.bin");
            old_db::ExecOnFile(Path("other.bin"), std::string(c.other_runs) +
                                                      "; CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT); "
                                                      "INSERT INTO SBENCH_ARCHIVE(date) VALUES (" +
                                                      std::to_string(date) + ")");
            ASSERT_EQ(old_db::QueryInt(Path("other.bin"), "SELECT COUNT(*) FROM RUN"), 3);
            fs::rename(Path("other.bin"), Path("a/first.bin"));
        }
        const std::string first = ReadBytes(Path("a/first.bin"));

        Load("live.bin");
        ClearLog();
        std::wstring next = WPath("a/next.bin");
        ASSERT_TRUE(CreateArchive(next, nullptr)) << WStringToUtf8(Log());
        TXDatabase::Release();
        EXPECT_EQ(old_db::QueryInt(Path("a/next.bin"), "SELECT COUNT(*) FROM RUN"), 3);
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
        // The markers go either way: the archive was settled.
        EXPECT_TRUE(DatabaseMarkers().empty()) << ::testing::PrintToString(FilesIn(dir));
        if (c.other_runs == nullptr) {
            EXPECT_EQ(FilesIn(Path("a")), std::vector<std::string>{"next.bin"});
            EXPECT_TRUE(Logged(L"Removing the archive file " + WPath("a/first.bin") +
                               L" of an archive that was cut off: " + c.logged));
        } else {
            EXPECT_EQ(FilesIn(Path("a")), (std::vector<std::string>{"first.bin", "next.bin"}));
            EXPECT_EQ(ReadBytes(Path("a/first.bin")), first);
            EXPECT_TRUE(Logged(L"The archive file " + WPath("a/first.bin") + L" of an archive that was cut off is "
                               L"kept: "));
            EXPECT_TRUE(Logged(c.logged));
            EXPECT_FALSE(Logged(L"Removing the archive file"));
        }
    }
}

// A copy left in one folder is found by the next archive made in another
// folder, and by the next start, through the marker beside the database
// file (after links): removed while the database holds its runs unchanged,
// kept and logged once the database changed. Either way both markers go.
TEST_F(ArchiveLeftoversTest, LeftoverIsFoundWhereverItLies)
{
    struct TCase {
        const char* name;
        bool by_start;       // else: the next archive, in folder b
        bool changed;        // a run renamed after the copy
        bool through_link;   // the database opened through a link in folder b
    };
    const std::vector<TCase> cases = {
        {"the next archive elsewhere", false, false, false},
        {"the next archive elsewhere, the database changed", false, true, false},
        {"the next start", true, false, false},
        {"the next start, the database changed", true, true, false},
        {"the next archive elsewhere, through a link", false, false, true},
        {"the next start, through a link", true, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Afresh();
        const std::string database = c.through_link ? "b/link.bin" : "live.bin";
        if (c.through_link)
            fs::create_symlink("../live.bin", Path("b/link.bin"));
        Load(database);
        CutOff("a/first.bin");
        EXPECT_EQ(FilesIn(Path("a")), (std::vector<std::string>{".first.bin.sorbelbench-moving", "first.bin"}));
        // Beside the file the link leads to, naming the archive.
        const std::string marker = DatabaseMarker();
        ASSERT_FALSE(marker.empty());
        EXPECT_NE(ReadBytes(marker).find(Path("a/first.bin")), std::string::npos);
        if (c.changed)
            old_db::ExecOnFile(Path("live.bin"), "UPDATE RUN SET name = 'Renamed' WHERE id = (SELECT MIN(id) FROM RUN)");
        const std::vector<std::string> rows = old_db::UserRows(Path("live.bin"));

        ClearLog();
        std::wstring next = WPath("b/next.bin");
        if (c.by_start) {
            ASSERT_EQ(open_database(nullptr, WPath(database)), DatabaseReady) << WStringToUtf8(Log());
            Db()->LoadDatabase(nullptr);
            EXPECT_EQ(Db()->runs.size(), 3u);
        } else {
            Load(database);
            ASSERT_TRUE(CreateArchive(next, nullptr)) << WStringToUtf8(Log());
        }
        TXDatabase::Release();
        if (c.by_start)
            EXPECT_EQ(old_db::UserRows(Path("live.bin")), rows);
        else
            EXPECT_EQ(old_db::UserRows(Path("b/next.bin")), rows);
        EXPECT_TRUE(DatabaseMarkers().empty()) << ::testing::PrintToString(FilesIn(dir));
        if (c.changed) {
            EXPECT_EQ(FilesIn(Path("a")), std::vector<std::string>{"first.bin"});
            EXPECT_EQ(old_db::QueryInt(Path("a/first.bin"), "SELECT COUNT(*) FROM RUN"), 3);
            EXPECT_TRUE(Logged(L"The archive file " + WPath("a/first.bin") + L" of an archive that was cut off is "
                               L"kept: the database has changed since it was copied"));
        } else {
            EXPECT_TRUE(FilesIn(Path("a")).empty()) << ::testing::PrintToString(FilesIn(Path("a")));
            EXPECT_TRUE(Logged(L"Removing the archive file " + WPath("a/first.bin") +
                               L" of an archive that was cut off: its 3 RUN rows are those of the database"));
        }
        std::vector<std::string> in_b;
        if (c.through_link)
            in_b.push_back("link.bin");
        if (!c.by_start)
            in_b.push_back("next.bin");
        EXPECT_EQ(FilesIn(Path("b")), in_b);
    }
}

// A marker beside the database is read as outside input: what it names is
// touched only when it is a regular file of this user that a marker beside
// it gives as an archive of this database; a marker that is no whole marker,
// a link, or names a path that is not absolute and plain is left alone. A
// marker cut off as it was written (empty), goes.
TEST_F(ArchiveLeftoversTest, MarkerBesideTheDatabaseIsReadAsOutsideInput)
{
    WriteLiveDatabase("live.bin");
    Load("live.bin");
    CutOff("a/first.bin");
    const std::string real = DatabaseMarker();
    ASSERT_FALSE(real.empty());
    const std::string real_text = ReadBytes(real);
    const std::string beside_text = ReadBytes(Path("a/.first.bin.sorbelbench-moving"));
    fs::remove(real);
    // A whole archive of this database, its runs unchanged, reached only
    // through a link (with a copy of its marker beside the link), and a
    // user's file with a marker's name beside it.
    fs::create_directory(Path("c"));
    fs::create_symlink(Path("a/first.bin"), Path("c/first.bin"));
    std::ofstream(Path("c/.first.bin.sorbelbench-moving"), std::ios::binary) << beside_text;
    std::ofstream(Path("c/notes.txt")) << "the user's";
    const auto text_naming = [&](const std::string& path) {
        std::string text = real_text;
        const std::string old_path = Path("a/first.bin");
        const std::size_t at = text.find(old_path);
        text.replace(at, old_path.size(), path);
        const std::string count = "archive " + std::to_string(old_path.size()) + "\n";
        const std::size_t counted = text.find(count);
        if (counted != std::string::npos)
            text.replace(counted, count.size(), "archive " + std::to_string(path.size()) + "\n");
        return text;
    };
    struct TCase {
        const char* name;
        std::string text;
        bool link;        // the marker itself a link to a whole marker
        bool stays;
    };
    const std::string outside = Path("outside-marker");
    std::ofstream(outside, std::ios::binary) << real_text;
    const std::vector<TCase> cases = {
        {"a link to a whole archive", text_naming(Path("c/first.bin")), false, false},
        {"a user's file", text_naming(Path("c/notes.txt")), false, false},
        {"a relative path", text_naming("a/first.bin"), false, true},
        {"a path through ..", text_naming(Path("c/../a/first.bin")), false, true},
        {"no marker's text", "Sorbelbench archive of this database\narchive 3\nabc\nend\nmore\n", false, true},
        {"a link to a whole marker", "", true, true},
        {"cut off as it was written", "", false, false},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string marker = Path(".live.bin.sorbelbench-archive-00000000000" + std::to_string(10000 + ++n));
        if (c.link)
            fs::create_symlink(outside, marker);
        else
            std::ofstream(marker, std::ios::binary) << c.text;
        const std::string first = ReadBytes(Path("a/first.bin"));
        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        EXPECT_EQ(fs::exists(fs::symlink_status(marker)), c.stays);
        fs::remove(marker);
        // Nothing it names is touched.
        EXPECT_EQ(ReadBytes(Path("a/first.bin")), first);
        EXPECT_EQ(FilesIn(Path("a")), (std::vector<std::string>{".first.bin.sorbelbench-moving", "first.bin"}));
        EXPECT_TRUE(fs::is_symlink(Path("c/first.bin")));
        EXPECT_EQ(ReadBytes(Path("c/notes.txt")), "the user's");
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 3);
    }
    fs::remove(outside);
    // With its own marker back, the start removes the cut-off archive.
    std::ofstream(real, std::ios::binary) << real_text;
    ClearLog();
    ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
    TXDatabase::Release();
    EXPECT_TRUE(FilesIn(Path("a")).empty());
    EXPECT_TRUE(DatabaseMarkers().empty());
    EXPECT_TRUE(Logged(L"its 3 RUN rows are those of the database"));
}

// A file that has the name of the marker beside the database (and is none)
// refuses the archive before it takes its name: the file stays as it was,
// and every run stays in the database.
TEST_F(ArchiveLeftoversTest, ArchiveWhoseMarkerNameIsTakenIsRefused)
{
    WriteLiveDatabase("live.bin");
    Load("live.bin");
    CutOff("a/first.bin");
    const std::string marker = DatabaseMarker();
    ASSERT_FALSE(marker.empty());
    fs::remove(Path("a/first.bin"));
    fs::remove(Path("a/.first.bin.sorbelbench-moving"));
    std::ofstream(marker, std::ios::binary) << "the user's";

    Load("live.bin");
    std::wstring archive = WPath("a/first.bin");
    TArchiveOutcome outcome;
    EXPECT_FALSE(CreateArchive(archive, nullptr, outcome));
    EXPECT_EQ(outcome.reason, L"a file of the name " + FromUtf8(marker.c_str()) + L" exists already");
    EXPECT_FALSE(outcome.archive_kept);
    EXPECT_EQ(ReadBytes(marker), "the user's");
    EXPECT_TRUE(FilesIn(Path("a")).empty());
    ASSERT_TRUE(Db()->session);
    EXPECT_EQ(Db()->runs.size(), 3u);
}

}  // namespace
