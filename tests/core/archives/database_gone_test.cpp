// A database file renamed, moved or deleted while the program has it closed
// (a user tidying the folder, a sync client): every open of the existing
// database says that it no longer exists and makes nothing at its path, not
// even a journal, so that the next start starts as a first start does.
#include "core/scripts/database_utils_fixture.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/scripts/old_database_fixture.h"

namespace {

namespace fs = std::filesystem;

class DatabaseGoneTest : public DatabaseUtilsTest {
protected:
    void TearDown() override
    {
        ArchiveStageEnded = nullptr;
        DatabaseUtilsTest::TearDown();
    }

    // Takes the closed database away: renamed beside it, or deleted.
    void TakeAway(bool rename)
    {
        if (rename)
            fs::rename(Path("live.bin"), Path("tidied.bin"));
        else
            fs::remove(Path("live.bin"));
    }

    // Nothing lies at the database's path, nor a journal or log beside it.
    void ExpectNothingMade()
    {
        for (const char* ending : {"", "-journal", "-wal", "-shm"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(Path(std::string("live.bin") + ending))))
                << "live.bin" << ending;
    }

    // The next start finds no database and makes a new, empty one.
    void ExpectNextStartStarts()
    {
        TXDatabase::Release();
        std::wstring why;
        ASSERT_EQ(open_database(nullptr, WPath("live.bin"), TDatabaseFileGuard(), &why), DatabaseReady)
            << Narrow(why);
        Db()->LoadDatabase(nullptr);
        EXPECT_TRUE(Db()->runs.empty());
        EXPECT_TRUE(Db()->instruments.empty());
    }

    std::wstring GoneText() { return L"the database file " + WPath("live.bin") + L" no longer exists"; }
};

// Each open of an existing database, given a file that is gone: opened again
// by an action (as the live database or as an opened archive), loaded (a
// script's open_database, the start), proven before writing, verified.
TEST_F(DatabaseGoneTest, OpenOfAGoneDatabaseSaysSoAndMakesNothing)
{
    struct TOpener {
        const char* name;
        // What the open said: the gone file's text, or another failure's.
        std::function<std::wstring(const std::wstring& path)> open;
    };
    const auto thrown = [](const std::function<void()>& open) -> std::wstring {
        try {
            open();
        } catch (const TDatabaseGone& gone) {
            return gone.Reason();
        } catch (const std::exception& error) {
            return L"other failure: " + FromUtf8(error.what());
        }
        return L"opened";
    };
    const std::vector<TOpener> openers = {
        {"opened again",
         [&](const std::wstring& path) {
             return thrown([&] {
                 std::wstring unread;
                 OpenDatabaseAgain(path, false, nullptr, unread, 0);
             });
         }},
        {"opened again as an archive",
         [&](const std::wstring& path) {
             return thrown([&] {
                 std::wstring unread;
                 OpenDatabaseAgain(path, true, nullptr, unread, 0);
             });
         }},
        {"loaded",
         [&](const std::wstring& path) {
             return thrown([&] { Db()->LoadConfiguration(nullptr, path, false, false); });
         }},
        {"proven before writing",
         [](const std::wstring& path) {
             std::wstring why;
             return ProveDatabaseFile(nullptr, path, why) ? std::wstring(L"opened") : why;
         }},
        {"session on the existing file",
         [&](const std::wstring& path) {
             return thrown([&] { delete OpenExistingSession(path); });
         }},
    };
    for (const bool rename : {true, false}) {
        for (const TOpener& opener : openers) {
            SCOPED_TRACE(std::string(rename ? "renamed, " : "deleted, ") + opener.name);
            TXDatabase::Release();
            fs::remove(Path("live.bin"));
            fs::remove(Path("tidied.bin"));
            OpenLiveDatabase();
            const std::vector<std::string> rows = old_db::UserRows(Path("live.bin"));
            TXDatabase::Release();
            TakeAway(rename);
            EXPECT_EQ(opener.open(WPath("live.bin")), GoneText());
            EXPECT_FALSE(Db()->session);
            ExpectNothingMade();
            if (rename) {
                EXPECT_EQ(old_db::UserRows(Path("tidied.bin")), rows);
            }
        }
    }
    // Verify finds no database there, and makes none either.
    EXPECT_EQ(Db()->Verify(WPath("live.bin")), DatabaseInvalid);
    ExpectNothingMade();
    ExpectNextStartStarts();
}

// The database taken away while the archive has it closed: before its
// journal is checked (the archive is refused, and the database is not opened
// again), or once its runs have left it for the archive (the archive is made
// and the emptied database is not loaded again). Either way the outcome says
// the file no longer exists, nothing is made at its path, and the next start
// starts with a new database.
const char* take_away_after = nullptr;
bool take_away_by_rename = true;
std::string take_away_from;
std::string take_away_to;

void TakeAwayAfterTheStage(const char* stage)
{
    if (take_away_after == nullptr || std::string(stage) != take_away_after)
        return;
    if (take_away_by_rename)
        fs::rename(take_away_from, take_away_to);
    else
        fs::remove(take_away_from);
}

TEST_F(DatabaseGoneTest, ArchiveNeverMakesAGoneDatabaseAgain)
{
    struct TCase {
        const char* stage;
        bool made;
    };
    for (const TCase c : {TCase{"start", false}, TCase{"compact", true}}) {
        for (const bool rename : {true, false}) {
            SCOPED_TRACE(std::string(c.stage) + (rename ? ", renamed" : ", deleted"));
            TXDatabase::Release();
            fs::remove(Path("live.bin"));
            fs::remove(Path("tidied.bin"));
            fs::remove(Path("archive.bin"));
            OpenLiveDatabase();
            take_away_after = c.stage;
            take_away_by_rename = rename;
            take_away_from = Path("live.bin");
            take_away_to = Path("tidied.bin");
            ArchiveStageEnded = &TakeAwayAfterTheStage;
            std::wstring archive = WPath("archive.bin");
            TArchiveOutcome outcome;
            ClearLog();
            EXPECT_EQ(CreateArchive(archive, nullptr, outcome), c.made) << Narrow(outcome.reason);
            ArchiveStageEnded = nullptr;

            EXPECT_FALSE(Db()->session);
            EXPECT_TRUE(outcome.database_gone);
            EXPECT_EQ(outcome.unread, GoneText());
            ExpectNothingMade();
            if (c.made) {
                EXPECT_TRUE(outcome.runs_in_archive);
                EXPECT_EQ(old_db::QueryInt(Path("archive.bin"), "SELECT COUNT(*) FROM RUN"), 3);
                if (rename) {
                    EXPECT_EQ(old_db::QueryInt(Path("tidied.bin"), "SELECT COUNT(*) FROM RUN"), 0);
                }
            } else {
                EXPECT_EQ(outcome.reason, GoneText());
                EXPECT_FALSE(outcome.runs_in_archive);
                EXPECT_FALSE(fs::exists(Path("archive.bin")));
                EXPECT_FALSE(fs::exists(Path("archive.bin.part")));
                if (rename) {
                    EXPECT_EQ(old_db::QueryInt(Path("tidied.bin"), "SELECT COUNT(*) FROM RUN"), 3);
                }
            }
            ExpectNextStartStarts();
        }
    }
}

}  // namespace
