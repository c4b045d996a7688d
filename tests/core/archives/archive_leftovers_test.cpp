// What an archive cut off between taking its name and the database's
// emptying leaves: a whole copy of runs that the database still holds. The
// next archive, wherever it is made, or the next start removes that copy
// only when every run it holds is in the database as it was copied, says in
// the log what it compared, and leaves anything else alone.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/archives/archive_removal.h"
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
        archive::LeftoverJudged = nullptr;
        archive::SettlingNameGivenBack = nullptr;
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

    // The marker beside the archive `archive` with its line that begins
    // with `key` (and a blank) made `line`.
    void RewriteMarkerLine(const std::string& archive, const std::string& key, const std::string& line)
    {
        const fs::path path = fs::path(Path(archive)).parent_path() /
                              ("." + fs::path(archive).filename().string() + ".sorbelbench-moving");
        std::string text = ReadBytes(path.string());
        const std::size_t at = text.find("\n" + key + " ");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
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

// The database file's change counter, as its header holds it.
std::uint32_t CounterOf(const std::string& path)
{
    const std::string header = ReadBytes(path).substr(0, 100);
    return static_cast<std::uint32_t>(static_cast<unsigned char>(header[24])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(header[25])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(header[26])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(header[27]));
}

// A cut-off archive that another program changed after it was written, its
// RUN rows still those of the database (sample names corrected, a curve
// removed, with a database browser), is kept by the next start: the file
// must be as the program wrote it, whatever page changed and however the
// change was made (a write-ahead log, which leaves the file itself as it
// was, or a journal beside it).
TEST_F(ArchiveLeftoversTest, LeftoverChangedAfterItWasWrittenIsKept)
{
    struct TCase {
        const char* name;
        std::function<void(const std::string& archive)> change;
        std::wstring logged;
    };
    // Another program's connection, left open with its change in the log.
    sqlite_api::sqlite3* browser = nullptr;
    const std::vector<TCase> cases = {
        {"sample names corrected",
         [](const std::string& archive) {
             old_db::ExecOnFile(archive, "UPDATE SAMPLE SET name = name || ' (corrected)'");
         },
         L"its content is not what was written to it"},
        {"a curve removed",
         [](const std::string& archive) {
             old_db::ExecOnFile(archive, "DELETE FROM TARGET_DATA WHERE rowid = (SELECT MAX(rowid) FROM TARGET_DATA)");
         },
         L"its content is not what was written to it"},
        {"one byte of a page in its middle, which no query reads",
         [](const std::string& archive) {
             const std::uint64_t pages = fs::file_size(archive) / 4096;
             ASSERT_GT(pages, 8u);
             std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
             const std::streamoff at = static_cast<std::streamoff>(pages / 2 * 4096 + 4095);
             file.seekg(at);
             const char byte = static_cast<char>(file.get() ^ 0x5a);
             file.seekp(at);
             file.put(byte);
         },
         L"its content is not what was written to it"},
        {"a page added at its end",
         [](const std::string& archive) {
             const std::uint64_t size = fs::file_size(archive);
             fs::resize_file(archive, size + 4096);
         },
         L" bytes long, not the "},
        {"a write-ahead log beside it, the file as it was written",
         [](const std::string& archive) { std::ofstream(archive + "-wal", std::ios::binary) << "changes"; },
         L"-wal lies beside it: another program has changed it or is changing it"},
        {"a journal beside it, the file as it was written",
         [](const std::string& archive) { std::ofstream(archive + "-journal", std::ios::binary) << "changes"; },
         L"-journal lies beside it"},
        {"changed through a write-ahead log that another program holds open",
         [&](const std::string& archive) {
             ASSERT_EQ(sqlite_api::sqlite3_open(archive.c_str(), &browser), SQLITE_OK);
             old_db::Exec(browser, "PRAGMA journal_mode=WAL");
             old_db::Exec(browser, "UPDATE SAMPLE SET name = name || ' (corrected)'");
         },
         L"-wal lies beside it"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Afresh();
        Load("live.bin");
        CutOff("a/first.bin");
        c.change(Path("a/first.bin"));
        const std::vector<std::string> files = FilesIn(Path("a"));
        const std::string changed = ReadBytes(Path("a/first.bin"));

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        Db()->LoadDatabase(nullptr);
        EXPECT_EQ(Db()->runs.size(), 3u);
        TXDatabase::Release();
        const bool held_open = browser != nullptr;
        if (held_open) {
            sqlite_api::sqlite3_close(browser);
            browser = nullptr;
        } else {
            EXPECT_TRUE(ReadBytes(Path("a/first.bin")) == changed);
        }
        EXPECT_TRUE(Logged(L"The archive file " + WPath("a/first.bin") + L" of an archive that was cut off is kept: "));
        EXPECT_TRUE(Logged(c.logged));
        EXPECT_FALSE(Logged(L"Removing the archive file"));
        // Kept as it lay, its marker gone: it is settled.
        std::vector<std::string> kept = files;
        kept.erase(std::remove(kept.begin(), kept.end(), ".first.bin.sorbelbench-moving"), kept.end());
        // The other program's log goes as it closes.
        if (held_open)
            kept = {"first.bin"};
        EXPECT_EQ(FilesIn(Path("a")), kept);
        EXPECT_TRUE(DatabaseMarkers().empty());
        if (FilesIn(Path("a")) == std::vector<std::string>{"first.bin"}) {
            EXPECT_EQ(old_db::QueryInt(Path("a/first.bin"), "SELECT COUNT(*) FROM RUN"), 3);
        }
    }
}

// The open database is never removed as a cut-off archive, whatever the
// markers say: an archive restored and used as the database, whose markers
// name it (its device and file number, counter, runs and stamp), stays with
// every run, opened by its own name, through a link or through a hard link.
TEST_F(ArchiveLeftoversTest, TheDatabaseIsNeverRemovedWhateverAMarkerSays)
{
    struct TCase {
        const char* name;
        std::string database;  // the name the database is opened by
    };
    const std::vector<TCase> cases = {
        {"its own name", "a/first.bin"},
        {"a link", "b/link.bin"},
        {"a hard link", "b/hard.bin"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Afresh();
        Load("live.bin");
        CutOff("a/first.bin");
        const std::string database_marker = DatabaseMarker();
        ASSERT_FALSE(database_marker.empty());
        if (c.database == "b/link.bin")
            fs::create_symlink("../a/first.bin", Path(c.database));
        if (c.database == "b/hard.bin")
            fs::create_hard_link(Path("a/first.bin"), Path(c.database));
        // Used as the database once; then the markers name it as it is.
        const std::string database_marker_text = ReadBytes(database_marker);
        ASSERT_EQ(open_database(nullptr, WPath(c.database)), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        // Beside the file the database is opened by, a marker that leads to
        // the archive's folder.
        if (c.database == "b/hard.bin")
            std::ofstream(Path("b/.hard.bin.sorbelbench-archive-0000000000000001"), std::ios::binary)
                << database_marker_text;
        struct stat info {};
        ASSERT_EQ(::stat(Path("a/first.bin").c_str(), &info), 0);
        RewriteMarkerLine("a/first.bin", "database",
                          "database " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino));
        RewriteMarkerLine("a/first.bin", "counter", "counter " + std::to_string(CounterOf(Path("a/first.bin"))));

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath(c.database)), DatabaseReady) << WStringToUtf8(Log());
        Db()->LoadDatabase(nullptr);
        EXPECT_EQ(Db()->runs.size(), 3u);
        TXDatabase::Release();
        EXPECT_TRUE(Logged(L"is the database file itself; it is left alone")) << WStringToUtf8(Log());
        EXPECT_FALSE(Logged(L"Removing the archive file"));
        EXPECT_TRUE(fs::exists(Path("a/first.bin")));
        if (!fs::exists(Path("a/first.bin")))
            continue;
        EXPECT_EQ(old_db::QueryInt(Path("a/first.bin"), "SELECT COUNT(*) FROM RUN"), 3);
        EXPECT_EQ(old_db::QueryInt(Path(c.database), "SELECT COUNT(*) FROM RUN"), 3);
    }
}

// Only the file that was judged is removed: a file that another program
// renames over the leftover's name once it has been judged stays under that
// name; a leftover that is kept then keeps a name of its own beside it.
TEST_F(ArchiveLeftoversTest, AFileRenamedOverTheLeftoverMeanwhileStays)
{
    static std::string other;
    static std::string name;
    archive::LeftoverJudged = [](const char*) { fs::rename(other, name); };
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the leftover changed since it was written" : "the leftover as it was written");
        Afresh();
        Load("live.bin");
        CutOff("a/first.bin");
        if (changed)
            old_db::ExecOnFile(Path("a/first.bin"), "UPDATE SAMPLE SET name = name || ' (corrected)'");
        const std::string leftover = ReadBytes(Path("a/first.bin"));
        other = Path("a/other.bin");
        name = Path("a/first.bin");
        std::ofstream(other, std::ios::binary) << "another program's file";

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        EXPECT_EQ(ReadBytes(Path("a/first.bin")), "another program's file");
        if (changed) {
            EXPECT_EQ(FilesIn(Path("a")), (std::vector<std::string>{"first-kept.bin", "first.bin"}));
            EXPECT_TRUE(ReadBytes(Path("a/first-kept.bin")) == leftover);
            EXPECT_TRUE(Logged(L"Another file took the name " + WPath("a/first.bin") +
                               L" meanwhile; the archive file of an archive that was cut off is kept as " +
                               WPath("a/first-kept.bin")));
        } else {
            EXPECT_EQ(FilesIn(Path("a")), std::vector<std::string>{"first.bin"});
            EXPECT_TRUE(Logged(L"Removing the archive file " + WPath("a/first.bin")));
        }
        EXPECT_TRUE(DatabaseMarkers().empty());
    }
}

// A leftover that another program holds a lock on (as SQLite locks a
// database it reads) is in use: the start keeps it, whole under its name,
// and says so; once that program has let it go, the next start removes it.
TEST_F(ArchiveLeftoversTest, ALeftoverAnotherProgramHoldsALockOnStays)
{
    for (const bool whole_file : {false, true}) {
        SCOPED_TRACE(whole_file ? "a lock on the whole file" : "SQLite's shared lock");
        Afresh();
        Load("live.bin");
        CutOff("a/first.bin");
        const std::string leftover = ReadBytes(Path("a/first.bin"));

        // The other program: a process of its own that holds the lock until
        // its pipe is closed.
        int ready[2];
        int release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const std::string file = Path("a/first.bin");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(file.c_str(), O_RDONLY);
            struct flock shared {};
            shared.l_type = F_RDLCK;
            shared.l_whence = SEEK_SET;
            shared.l_start = 0x40000000 + 2;
            shared.l_len = 510;
            const bool locked = fd >= 0 && (whole_file ? ::flock(fd, LOCK_SH) == 0 : ::fcntl(fd, F_SETLK, &shared) == 0);
            const char answer = locked ? 'y' : 'n';
            if (::write(ready[1], &answer, 1) != 1)
                ::_exit(1);
            char ignored;
            while (::read(release[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char answer = 0;
        ASSERT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(answer, 'y');

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        // Its marker stays too, for the next start.
        EXPECT_EQ(FilesIn(Path("a")), (std::vector<std::string>{".first.bin.sorbelbench-moving", "first.bin"}));
        EXPECT_TRUE(ReadBytes(Path("a/first.bin")) == leftover);
        EXPECT_TRUE(Logged(L"is kept for now: another program holds a lock on it")) << WStringToUtf8(Log());

        ::close(release[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        EXPECT_TRUE(FilesIn(Path("a")).empty()) << ::testing::PrintToString(FilesIn(Path("a")));
        EXPECT_TRUE(DatabaseMarkers().empty());
    }
}

// Another program, in a process of its own: `begin` runs as it starts (it
// opens a file and reads some of it) and says whether it could; once the
// test lets it go on, `finish` runs and what it returns comes back.
class TOtherProgram {
public:
    TOtherProgram(const std::function<bool()>& begin, const std::function<std::string()>& finish)
    {
        int ready[2];
        int go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const char answer = begin() ? 'y' : 'n';
            if (::write(ready[1], &answer, 1) != 1)
                ::_exit(1);
            char ignored;
            while (::read(go[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            const std::string result = finish();
            if (::write(ready[1], result.data(), result.size()) != static_cast<ssize_t>(result.size()))
                ::_exit(1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        from_ = ready[0];
        go_ = go[1];
        char answer = 0;
        ready_ = child_ > 0 && ::read(from_, &answer, 1) == 1 && answer == 'y';
    }
    ~TOtherProgram() { Finish(); }
    TOtherProgram(const TOtherProgram&) = delete;
    TOtherProgram& operator=(const TOtherProgram&) = delete;

    bool Ready() const { return ready_; }

    // Lets it go on, and what `finish` returned once it ended.
    std::string Finish()
    {
        std::string result;
        if (child_ <= 0)
            return result;
        ::close(go_);
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(from_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            result.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(from_);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        return result;
    }

private:
    pid_t child_ = -1;
    int from_ = -1;
    int go_ = -1;
    bool ready_ = false;
};

// The first value of `sql` on the connection `db` as text, or SQLite's
// message.
std::string QueryText(sqlite_api::sqlite3* db, const char* sql)
{
    sqlite_api::sqlite3_stmt* statement = nullptr;
    std::string result;
    if (sqlite_api::sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite_api::sqlite3_step(statement) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite_api::sqlite3_column_text(statement, 0));
    else
        result = sqlite_api::sqlite3_errmsg(db);
    sqlite_api::sqlite3_finalize(statement);
    return result;
}

// A leftover that another program reads without a lock (a file manager's
// copy of it, a database browser's connection idle between its queries) is
// never shortened under it: it loses its name, and that program goes on
// reading it whole.
TEST_F(ArchiveLeftoversTest, ALeftoverAnotherProgramReadsIsNeverShortenedUnderIt)
{
    const std::string file = Path("a/first.bin");
    static const char* const Counts = "SELECT (SELECT COUNT(*) FROM RUN) || ' ' || (SELECT COUNT(*) FROM TARGET_DATA) "
                                      "|| ' ' || (SELECT SUM(length(b)) FROM padding)";
    struct TCase {
        const char* name;
        bool database;  // else: a plain reader, a mebibyte in when the start comes
    };
    for (const TCase& c : {TCase{"a plain reader", false}, TCase{"an idle database connection", true}}) {
        SCOPED_TRACE(c.name);
        Afresh();
        old_db::ExecOnFile(Path("live.bin"),
                           "CREATE TABLE padding(b BLOB); INSERT INTO padding VALUES (randomblob(4 * 1024 * 1024))");
        Load("live.bin");
        CutOff("a/first.bin");
        const std::string leftover = ReadBytes(file);
        ASSERT_GT(leftover.size(), std::size_t(4) << 20);
        const std::string counts = std::to_string(old_db::QueryInt(file, "SELECT COUNT(*) FROM RUN")) + " " +
                                   std::to_string(old_db::QueryInt(file, "SELECT COUNT(*) FROM TARGET_DATA")) +
                                   " " + std::to_string(4 * 1024 * 1024);

        int fd = -1;
        std::string read;
        sqlite_api::sqlite3* db = nullptr;
        TOtherProgram other(
            [&] {
                if (c.database)
                    return sqlite_api::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                           QueryText(db, Counts) == counts;
                fd = ::open(file.c_str(), O_RDONLY);
                read.resize(std::size_t(1) << 20);
                return fd >= 0 && ::read(fd, read.data(), read.size()) == static_cast<ssize_t>(read.size());
            },
            [&] {
                if (c.database)
                    return QueryText(db, Counts);
                char buffer[65536];
                for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
                    read.append(buffer, static_cast<std::size_t>(got));
                return read == leftover ? std::string("whole")
                                        : "read " + std::to_string(read.size()) + " of " +
                                              std::to_string(leftover.size()) + " bytes";
            });
        ASSERT_TRUE(other.Ready());

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        EXPECT_TRUE(Logged(L"Removing the archive file " + WPath("a/first.bin")));
        EXPECT_TRUE(FilesIn(Path("a")).empty()) << ::testing::PrintToString(FilesIn(Path("a")));
        EXPECT_TRUE(DatabaseMarkers().empty());
        EXPECT_EQ(other.Finish(), c.database ? counts : std::string("whole"));
    }
}

// A file of the user's under a settling name beside a marker whose archive
// is gone is never given the archive's name nor removed: only the archive's
// own file, that a settling cut off set aside, takes its name back, and is
// judged again. The marker names that file by its device and file number
// with its birth time and generation, which a file made after the archive
// was removed cannot share, though it may take the same number (as on
// ext4): such a file is refused. An earlier version's marker, which names
// the file by its number alone or not at all, is still followed: the file
// must then be, every byte, as the archive was written.
TEST_F(ArchiveLeftoversTest, OnlyTheFileSetAsideTakesTheArchivesNameBack)
{
    enum TMarker { Current, NumberOnly, NoFile };
    struct TCase {
        const char* name;
        bool archive_named;         // the archive still under its name
        const char* archive_aside;  // else: the name the archive lies under (or none: gone)
        const char* users;          // the name of the user's file
        TMarker marker;             // what the marker names of the archive's file
        bool users_number;          // the marker names the user's file's device and number
    };
    const std::vector<TCase> cases = {
        {"the archive gone, the user's file under the fixed name", false, nullptr, ".first.bin.sorbelbench-settling",
         Current, false},
        {"the archive gone, the user's file under a drawn name", false, nullptr,
         ".first.bin.sorbelbench-settling-0123456789abcdef", Current, false},
        {"the archive gone, the user's file made with its number", false, nullptr,
         ".first.bin.sorbelbench-settling-0123456789abcdef", Current, true},
        {"the archive under its name", true, nullptr, ".first.bin.sorbelbench-settling", Current, false},
        {"the archive set aside", false, ".first.bin.sorbelbench-settling-00000000000000aa",
         ".first.bin.sorbelbench-settling", Current, false},
        {"an earlier marker, the archive gone", false, nullptr, ".first.bin.sorbelbench-settling", NoFile, false},
        {"an earlier marker, the archive set aside", false, ".first.bin.sorbelbench-settling",
         ".first.bin.sorbelbench-settling-0123456789abcdef", NoFile, false},
        {"a marker naming the number alone, the user's file made with it", false, nullptr,
         ".first.bin.sorbelbench-settling", NumberOnly, true},
        {"a marker naming the number alone, the archive set aside", false,
         ".first.bin.sorbelbench-settling-00000000000000aa", ".first.bin.sorbelbench-settling", NumberOnly, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Afresh();
        Load("live.bin");
        CutOff("a/first.bin");
        const std::string marker = Path("a/.first.bin.sorbelbench-moving");
        std::string text = ReadBytes(marker);
        ASSERT_NE(text.find("\nborn "), std::string::npos) << text;
        // A copy of the archive with one byte changed, as the user keeps it.
        std::string users = ReadBytes(Path("a/first.bin"));
        users[users.size() / 2] ^= 0x5a;
        std::ofstream(Path("a/") + c.users, std::ios::binary) << users;
        if (c.archive_aside != nullptr)
            fs::rename(Path("a/first.bin"), Path("a/") + c.archive_aside);
        else if (!c.archive_named)
            fs::remove(Path("a/first.bin"));
        const std::size_t at = text.find("\narchive ");
        const std::size_t end = text.rfind("end\n");
        ASSERT_NE(at, std::string::npos) << text;
        if (c.users_number) {
            struct stat info {};
            ASSERT_EQ(::stat((Path("a/") + c.users).c_str(), &info), 0);
            const std::size_t line = text.find('\n', at + 1);
            text.replace(at + 1, line - at - 1,
                         "archive " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino));
        }
        if (c.marker == NoFile)
            text.erase(at + 1, end - at - 1);
        else if (c.marker == NumberOnly)
            text.erase(text.find('\n', at + 1) + 1, end - text.find('\n', at + 1) - 1);
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << text;

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        TXDatabase::Release();
        // Where the marker names the archive's file by its number alone, or
        // not at all, the file set aside cannot be told from a copy that
        // another made: it takes its name back and is kept.
        const bool kept = c.archive_aside != nullptr && c.marker != Current;
        std::vector<std::string> expected{c.users};
        if (kept)
            expected.push_back("first.bin");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesIn(Path("a")), expected);
        EXPECT_TRUE(ReadBytes(Path("a/") + c.users) == users);
        EXPECT_TRUE(DatabaseMarkers().empty());
        EXPECT_EQ(Logged(L"Removing the archive file " + WPath("a/first.bin")),
                  (c.archive_named || c.archive_aside != nullptr) && !kept);
        if (kept) {
            EXPECT_TRUE(Logged(L"The archive file " + WPath("a/first.bin") + L" of an archive that was cut off is "
                               L"kept: it cannot be told from a copy of the archive that another made"));
        }
        if (!c.archive_named) {
            EXPECT_TRUE(Logged(L"The file " + WPath(std::string("a/") + c.users) + L" is not the archive file " +
                               WPath("a/first.bin") + L" that a settling set aside; it is left alone"));
        }
    }
}

// A copy of the archive that is every byte the same, made after the archive
// was removed and put under its name (restored from a backup), is not the
// file the archive was written to, even where it took the removed file's
// number: it is kept, and the log says why.
TEST_F(ArchiveLeftoversTest, AByteForByteCopyUnderTheArchivesNameIsKept)
{
    Afresh();
    Load("live.bin");
    CutOff("a/first.bin");
    const std::string archive = ReadBytes(Path("a/first.bin"));
    fs::remove(Path("a/first.bin"));
    std::ofstream(Path("a/first.bin"), std::ios::binary) << archive;
    struct stat info {};
    ASSERT_EQ(::stat(Path("a/first.bin").c_str(), &info), 0);
    RewriteMarkerLine("a/first.bin", "archive", "archive " + std::to_string(info.st_dev) + " " +
                                                    std::to_string(info.st_ino));

    ClearLog();
    ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
    TXDatabase::Release();
    EXPECT_EQ(FilesIn(Path("a")), std::vector<std::string>{"first.bin"});
    EXPECT_TRUE(ReadBytes(Path("a/first.bin")) == archive);
    EXPECT_TRUE(Logged(L"The archive file " + WPath("a/first.bin") +
                       L" of an archive that was cut off is kept: it is not the file the archive was written to "
                       L"(another file has taken its name)"));
    EXPECT_TRUE(DatabaseMarkers().empty());
}

// Where the marker names the archive's file by its device and number alone
// (written on a file system that tells neither birth time nor generation)
// or not at all (an earlier version's), a file under the archive's name
// that is every byte as written cannot be told from a user's copy restored
// there after the archive was removed, which took the same number: it is
// kept, whichever it is, and the log says why.
TEST_F(ArchiveLeftoversTest, ACopyThatCannotBeToldFromTheArchivesFileIsKept)
{
    struct TCase {
        const char* name;
        bool restored;       // the user's copy, restored under the archive's name; else the archive's own file
        bool names_number;   // the marker names the number alone; else no file at all
        const wchar_t* why;
    };
    const std::vector<TCase> cases = {
        {"a restored copy, its number in the marker", true, true,
         L"its file system tells neither the birth time nor the generation of a file"},
        {"the archive's file, its number in the marker", false, true,
         L"its file system tells neither the birth time nor the generation of a file"},
        {"a restored copy, an earlier version's marker", true, false,
         L"its marker, written by an earlier version, does not name the archive's file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Afresh();
        Load("live.bin");
        CutOff("a/first.bin");
        const std::string archive = ReadBytes(Path("a/first.bin"));
        if (c.restored) {
            fs::remove(Path("a/first.bin"));
            std::ofstream(Path("a/first.bin"), std::ios::binary) << archive;
        }
        // The marker as such a file system, or an earlier version, writes
        // it: the number of the file now under the archive's name, and no
        // birth time or generation.
        const std::string marker = Path("a/.first.bin.sorbelbench-moving");
        std::string text = ReadBytes(marker);
        const std::size_t at = text.find("\narchive ");
        ASSERT_NE(at, std::string::npos) << text;
        struct stat info {};
        ASSERT_EQ(::stat(Path("a/first.bin").c_str(), &info), 0);
        text.erase(at + 1, text.rfind("end\n") - at - 1);
        if (c.names_number)
            text.insert(at + 1, "archive " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + "\n");
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << text;

        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        Db()->LoadDatabase(nullptr);
        EXPECT_EQ(Db()->runs.size(), 3u);
        TXDatabase::Release();
        EXPECT_EQ(FilesIn(Path("a")), std::vector<std::string>{"first.bin"});
        EXPECT_TRUE(ReadBytes(Path("a/first.bin")) == archive);
        EXPECT_TRUE(Logged(L"The archive file " + WPath("a/first.bin") +
                           L" of an archive that was cut off is kept: it cannot be told from a copy of the archive "
                           L"that another made and put under its name: " +
                           c.why));
        EXPECT_FALSE(Logged(L"Removing the archive file"));
        EXPECT_TRUE(DatabaseMarkers().empty());
    }
}

// A file that another program renames onto the settling name in the last
// moment before the leftover judged there is removed stays, under that
// name, as it was: only the file judged goes, and the log says so. The next
// start leaves it alone as well.
TEST_F(ArchiveLeftoversTest, AFileRenamedOntoTheSettlingNameAsTheLeftoverIsRemovedStays)
{
    static std::string other;
    // Once: the file is gone from its own name after the first rename.
    archive::SettlingNameGivenBack = [](const char* settling) { std::rename(other.c_str(), settling); };
    Afresh();
    Load("live.bin");
    CutOff("a/first.bin");
    other = Path("a/other.bin");
    std::ofstream(other, std::ios::binary) << "another program's file";

    ClearLog();
    ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
    TXDatabase::Release();
    archive::SettlingNameGivenBack = nullptr;
    // The removal did not happen: the marker stays for the next start.
    std::vector<std::string> files = FilesIn(Path("a"));
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    EXPECT_EQ(files.front(), ".first.bin.sorbelbench-moving");
    files.erase(files.begin());
    EXPECT_EQ(files.front().rfind(".first.bin.sorbelbench-settling-", 0), 0u) << files.front();
    EXPECT_EQ(ReadBytes(Path("a/") + files.front()), "another program's file");
    EXPECT_TRUE(Logged(L"The file " + WPath("a/" + files.front()) + L" is not the archive file " +
                       WPath("a/first.bin") + L" that was judged (another program put it there); it is left alone"));
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 3);

    ClearLog();
    ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
    TXDatabase::Release();
    EXPECT_EQ(FilesIn(Path("a")), files);
    EXPECT_EQ(ReadBytes(Path("a/") + files.front()), "another program's file");
    EXPECT_TRUE(DatabaseMarkers().empty());
}

// A file that another program renames onto the settling name in the last
// moment before the archive's file there takes its name back is never given
// the archive's name: it goes back under the name it was put under, as it
// was, and the log says so.
TEST_F(ArchiveLeftoversTest, AFileRenamedOntoTheSettlingNameNeverTakesTheArchivesName)
{
    static std::string other;
    archive::SettlingNameGivenBack = [](const char* settling) { fs::rename(other, settling); };
    Afresh();
    Load("live.bin");
    CutOff("a/first.bin");
    // Changed since it was written: the archive is kept and takes its name
    // back.
    old_db::ExecOnFile(Path("a/first.bin"), "UPDATE SAMPLE SET name = name || ' (corrected)'");
    other = Path("a/other.bin");
    std::ofstream(other, std::ios::binary) << "another program's file";

    ClearLog();
    ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
    TXDatabase::Release();
    archive::SettlingNameGivenBack = nullptr;
    const std::vector<std::string> files = FilesIn(Path("a"));
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(files.front().rfind(".first.bin.sorbelbench-settling-", 0), 0u) << files.front();
    EXPECT_EQ(ReadBytes(Path("a/") + files.front()), "another program's file");
    EXPECT_TRUE(Logged(L"The file " + WPath("a/" + files.front()) + L" is not the archive file " +
                       WPath("a/first.bin") + L" that was judged (another program put it there); it is left alone"));
}

// A marker whose removal was cut off after it was moved under a name of its
// own goes with the next start: a file that holds a marker's text whole, or
// nothing (cut off as it was made); any other file under such a name stays
// as it is, the start of a marker and a marker's heading or whole text
// followed by text of its own among them.
TEST_F(ArchiveLeftoversTest, MarkerWhoseRemovalWasCutOffGoesWithTheNextStart)
{
    struct TCase {
        const char* name;
        const char* file;  // its name, in the database's folder
        std::string text;
        bool removed;
    };
    const std::string archive = Path("a/first.bin");
    const std::vector<TCase> cases = {
        {"a whole marker beside the database", ".live.bin.sorbelbench-archive-0123456789abcdef-removing-00000000000000aa",
         "Sorbelbench archive of this database\narchive " + std::to_string(archive.size()) + "\n" + archive + "\nend\n",
         true},
        {"the start of a marker beside an archive", ".first.bin.sorbelbench-moving-removing-00000000000000bb",
         "Sorbelbench archive being moved\ndatab", false},
        {"a marker's heading with text of its own", ".first.bin.sorbelbench-moving-removing-00000000000000b1",
         "Sorbelbench archive being moved\nthe lab's notes on the move\n", false},
        {"a database marker's heading with text of its own",
         ".live.bin.sorbelbench-archive-0123456789abcdef-removing-00000000000000b2",
         "Sorbelbench archive of this database\nthe lab's notes\n", false},
        {"a whole marker with text of its own after it",
         ".live.bin.sorbelbench-archive-0123456789abcdef-removing-00000000000000b3",
         "Sorbelbench archive of this database\narchive " + std::to_string(archive.size()) + "\n" + archive +
             "\nend\nthe lab's notes\n",
         false},
        {"an empty marker", ".first.bin.sorbelbench-moving-removing-00000000000000cc", "", true},
        {"another program's file", ".first.bin.sorbelbench-moving-removing-00000000000000dd",
         "another program's file", false},
        {"a name not quite the removal's", ".first.bin.sorbelbench-moving-removing-00000000000000e",
         "Sorbelbench archive being moved\n", false},
    };
    Afresh();
    for (const TCase& c : cases)
        std::ofstream(Path(c.file), std::ios::binary) << c.text;
    ClearLog();
    ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
    TXDatabase::Release();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(Path(c.file)), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(ReadBytes(Path(c.file)), c.text);
        }
    }
}

// An unfinished copy that a kill left beside the database goes with the
// next archive, wherever that is made.
TEST_F(ArchiveLeftoversTest, UnfinishedCopyBesideTheDatabaseGoesWithAnArchiveElsewhere)
{
    Afresh();
    const std::vector<std::string> unfinished = {"sorbeldb-archive-2026-01-02-030405.bin.part",
                                                 "sorbeldb-archive-2026-01-02-030405.bin.part-journal"};
    for (const std::string& name : unfinished)
        std::ofstream(Path(name), std::ios::binary) << std::string(10000, 'x');
    std::ofstream(Path("notes.part"), std::ios::binary) << "the user's";
    Load("live.bin");
    ClearLog();
    std::wstring next = WPath("b/next.bin");
    ASSERT_TRUE(CreateArchive(next, nullptr)) << WStringToUtf8(Log());
    TXDatabase::Release();
    for (const std::string& name : unfinished) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path(name)))) << name;
        EXPECT_TRUE(Logged(L"Removing the unfinished file " + WPath(name)));
    }
    EXPECT_EQ(ReadBytes(Path("notes.part")), "the user's");
    EXPECT_EQ(FilesIn(Path("b")), std::vector<std::string>{"next.bin"});
}

// Whether the file system of `folder` grants a write lease on a file that
// nobody else has open: only then is a removed copy shortened in parts.
bool LeasesIn(const std::string& folder)
{
    const std::string probe = folder + "/.lease-probe";
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ::unlink(probe.c_str());
    const bool granted = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (fd >= 0)
        ::close(fd);
    return granted;
}

// Counts the positions reported within each step.
class CountingProgress : public TXProgressIndicator {
public:
    void StartTask(const std::wstring& name) override { tasks.push_back(name); }
    void EndTask(const std::wstring&) override {}
    void SetPosition(int) override
    {
        if (!steps.empty())
            ++steps.back().second;
    }
    void SetStep(const std::wstring& text, int, int) override { steps.emplace_back(text, 0); }
    void StartBusy() override {}
    void EndBusy() override {}
    void BusyTick() override {}
    // The positions reported in the steps of that text.
    int In(const std::wstring& text) const
    {
        int positions = 0;
        for (const auto& step : steps)
            if (step.first == text)
                positions += step.second;
        return positions;
    }
    std::vector<std::wstring> tasks;
    std::vector<std::pair<std::wstring, int>> steps;
};

// A large leftover is read and removed as steps whose bar moves many times,
// at the start and in the next archive: an unfinished copy of 4 GiB (sparse)
// beside the database, and a cut-off copy of a database of tens of
// megabytes.
TEST_F(ArchiveLeftoversTest, LargeLeftoversGoAsStepsWhoseBarMoves)
{
    const std::string unfinished = "sorbeldb-archive-2026-01-02-030405.bin.part";
    for (const bool by_start : {true, false}) {
        SCOPED_TRACE(by_start ? "the next start" : "the next archive");
        Afresh();
        old_db::ExecOnFile(Path("live.bin"),
                           "CREATE TABLE padding(b BLOB); INSERT INTO padding VALUES (zeroblob(24 * 1024 * 1024))");
        Load("live.bin");
        CutOff("a/first.bin");
        ASSERT_GT(fs::file_size(Path("a/first.bin")), 24u << 20);
        {
            std::ofstream(Path(unfinished), std::ios::binary);
        }
        fs::resize_file(Path(unfinished), std::uint64_t(4) << 30);

        CountingProgress progress;
        ClearLog();
        if (by_start) {
            ASSERT_EQ(open_database(&progress, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        } else {
            Load("live.bin");
            std::wstring next = WPath("b/next.bin");
            ASSERT_TRUE(CreateArchive(next, &progress)) << WStringToUtf8(Log());
        }
        TXDatabase::Release();
        EXPECT_FALSE(fs::exists(fs::symlink_status(Path(unfinished))));
        EXPECT_TRUE(FilesIn(Path("a")).empty());
        EXPECT_TRUE(Logged(L"Removing the archive file " + WPath("a/first.bin")));
        // Where the file system has no leases, nobody can be shown not to
        // read a copy: its name alone goes.
        const bool leases = LeasesIn(Path("a"));
        EXPECT_GE(progress.In(L"Removing an unfinished archive..."), leases ? 50 : 1);
        EXPECT_GE(progress.In(L"Checking the copy an earlier archive left..."), 20);
        EXPECT_GE(progress.In(L"Removing the copy an earlier archive left..."), leases ? 20 : 1);
        // The start's removals in a task of their own; the archive's in its
        // task, before its own steps.
        ASSERT_FALSE(progress.tasks.empty());
        EXPECT_EQ(progress.tasks.front(), by_start ? L"Settling earlier archives" : L"Creating archive");
        EXPECT_EQ(std::count(progress.tasks.begin(), progress.tasks.end(), L"Settling earlier archives"),
                  by_start ? 2 : 0);
    }
}

// A start does not wait for another copy of the program that works in the
// folder a marker leads to: that cut-off archive stays, with its markers,
// and the next start settles it.
TEST_F(ArchiveLeftoversTest, AFolderWhereAnotherCopyWorksDoesNotHoldUpTheStart)
{
    Afresh();
    Load("live.bin");
    CutOff("a/first.bin");
    {
        // Another copy's lock on folder a.
        const int other = ::open(Path("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        ClearLog();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
        const auto took = std::chrono::steady_clock::now() - start;
        TXDatabase::Release();
        ::close(other);
        // The folder lock waits five seconds where it waits.
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_TRUE(Logged(L"The archive file " + WPath("a/first.bin") +
                           L", which was cut off, is settled by a later start or archive"));
        EXPECT_EQ(FilesIn(Path("a")), (std::vector<std::string>{".first.bin.sorbelbench-moving", "first.bin"}));
        EXPECT_EQ(DatabaseMarkers().size(), 1u);
    }
    ClearLog();
    ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
    TXDatabase::Release();
    EXPECT_TRUE(FilesIn(Path("a")).empty());
    EXPECT_TRUE(DatabaseMarkers().empty());
}

// The descriptor of this process that leads to the nameless copy under
// removal; -1 when there is none.
int NamelessCopy()
{
    std::error_code error;
    for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end; entry.increment(error)) {
        std::error_code unread;
        const std::string target = fs::read_symlink(entry->path(), unread).string();
        const std::string deleted = " (deleted)";
        if (!unread && target.find("/.first.bin.sorbelbench-settling") != std::string::npos &&
            target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            return std::stoi(entry->path().filename().string());
    }
    return -1;
}

// Another program that opens the copy while it is shortened (by then only
// through this process's descriptor, the copy being nameless) is held back
// until the shortening has stopped: the copy is not shortened any further.
TEST_F(ArchiveLeftoversTest, AnOpeningStopsTheShortening)
{
    // Once the shortening has begun: another process opens the copy, not
    // waiting, and ends; then the copy's length at each position.
    class TOpeningProgress : public CountingProgress {
    public:
        void SetPosition(int position) override
        {
            CountingProgress::SetPosition(position);
            const int fd = steps.empty() || steps.back().first != L"Removing the copy an earlier archive left..."
                               ? -1
                               : NamelessCopy();
            struct stat info {};
            if (fd < 0 || ::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) == whole)
                return;
            if (opener < 0) {
                at_opening = static_cast<std::uint64_t>(info.st_size);
                const pid_t child = ::fork();
                if (child == 0) {
                    const int opened = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NONBLOCK);
                    ::_exit(opened >= 0 ? 0 : errno == EWOULDBLOCK ? 1 : 2);
                }
                int status = 0;
                ::waitpid(child, &status, 0);
                opener = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
            } else {
                after.push_back(static_cast<std::uint64_t>(info.st_size));
            }
        }
        std::uint64_t whole = 0;
        std::uint64_t at_opening = 0;
        int opener = -1;  // 1: its opening would have waited
        std::vector<std::uint64_t> after;
    };
    if (!LeasesIn(Path("a")))
        GTEST_SKIP() << "the file system of the test folder grants no leases: nothing is shortened there";
    Afresh();
    old_db::ExecOnFile(Path("live.bin"),
                       "CREATE TABLE padding(b BLOB); INSERT INTO padding VALUES (zeroblob(24 * 1024 * 1024))");
    Load("live.bin");
    CutOff("a/first.bin");
    TOpeningProgress progress;
    progress.whole = fs::file_size(Path("a/first.bin"));

    ClearLog();
    ASSERT_EQ(open_database(&progress, WPath("live.bin")), DatabaseReady) << WStringToUtf8(Log());
    TXDatabase::Release();
    EXPECT_TRUE(Logged(L"Removing the archive file " + WPath("a/first.bin")));
    EXPECT_TRUE(FilesIn(Path("a")).empty());
    EXPECT_EQ(progress.opener, 1);
    EXPECT_GT(progress.at_opening, 0u);
    EXPECT_LT(progress.at_opening, progress.whole);
    EXPECT_EQ(progress.after, std::vector<std::uint64_t>(progress.after.size(), progress.at_opening));
}

}  // namespace
