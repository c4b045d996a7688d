// A database file renamed, deleted or replaced by another file while the
// program has it open: a run's save, an instrument's save, a removal and a
// console line are refused with one message naming the file, before they
// begin or, where SQLite does not notice (a file system that does not tell
// it, here a move after the transaction's first write), before they
// commit. Nothing is stored and nothing in memory looks stored; once the
// file is back under its name the same step succeeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_session.h"
#include "core/instruments/instrument.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/support/db_fixture.h"

// SOCI's back end declares SQLite's interface in this namespace.
using namespace sqlite_api;

namespace {

constexpr int ZktStdInstrumentId = 1;
constexpr double Threshold = 0.1;

// How the file left its name.
enum class TGone { Renamed, Deleted, Replaced };

const char* NameOf(TGone gone)
{
    switch (gone) {
    case TGone::Renamed:
        return "renamed";
    case TGone::Deleted:
        return "deleted";
    case TGone::Replaced:
        return "replaced by another database";
    }
    return "?";
}

constexpr TGone EveryWay[] = {TGone::Renamed, TGone::Deleted, TGone::Replaced};

class DatabaseMovedTest : public DatabaseTest {
public:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        CreateStandardDatabaseFile(Path("other.bin"));
        other_bytes = ReadBytes(Path("other.bin"));
        CreateStandardDatabaseFile(Path("db.bin"));
        Db()->LoadConfiguration(nullptr, WPath("db.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        PTStdInstrument std_instrument = Db()->GetStdInstrumentByRowid(ZktStdInstrumentId);
        auto instrument = std::make_shared<TInstrument>(L"Bench ZKT", std_instrument);
        instrument->Save();
        TStdTargetValueMap thresholds;
        for (const PTStdInstrumentTarget& mapping : std_instrument->targets)
            thresholds[mapping->std_target.get()] = Threshold;
        instrument->SetCalibration(thresholds, L"first", 1600000000);
        Db()->instruments.push_back(instrument);
        for (const wchar_t* name : {L"Stored run 1", L"Stored run 2", L"Stored run 3"}) {
            PTRun run = ImportRun(name);
            run->SaveToDb(nullptr);
            Db()->runs.push_back(run);
        }
    }

    // The database file leaves its name `way`: renamed, deleted (a second
    // name kept aside, so that it can come back), or renamed with another
    // database file put under its name.
    void Take(TGone way)
    {
        namespace fs = std::filesystem;
        switch (way) {
        case TGone::Renamed:
            fs::rename(Path("db.bin"), Path("db.bin.moved"));
            break;
        case TGone::Deleted:
            ASSERT_EQ(::link(Path("db.bin").c_str(), Path("db.bin.moved").c_str()), 0);
            ASSERT_EQ(::unlink(Path("db.bin").c_str()), 0);
            break;
        case TGone::Replaced:
            fs::rename(Path("db.bin"), Path("db.bin.moved"));
            fs::copy_file(Path("other.bin"), Path("db.bin"));
            break;
        }
    }

    // The file the program has open takes its name back.
    void GiveBack() { std::filesystem::rename(Path("db.bin.moved"), Path("db.bin")); }

    PTRun ImportRun(const std::wstring& name)
    {
        PTInstrument instrument = Db()->GetInstrumentByName(L"Bench ZKT");
        const TStdInstrument& std_instrument = *instrument->std_instrument;
        auto curve = [&](int, std::size_t mapping) {
            if (std_instrument.targets[mapping]->std_target->iac_kind != 0) return CurveWithCt(21.0, Threshold);
            if (mapping == 1) return CurveWithCt(25.0, Threshold);
            return FlatCurve();
        };
        {
            std::ofstream out(Path("plate.csv"), std::ios::binary | std::ios::trunc);
            out << ZktDataFile(ZktPlateCurves(std_instrument, curve));
        }
        PTRun run = TRun::Import(WPath("plate.csv"), instrument, nullptr);
        run->Calculate(nullptr);
        run->name = name;
        return run;
    }

    // One number from `sql` on the file `file`, read by a connection of its own.
    long long Count(const std::string& sql, const std::string& file = "db.bin")
    {
        sqlite3* db = nullptr;
        long long value = -1;
        if (sqlite3_open_v2(Path(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                value = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return value;
    }

    long long RunsNamed(const std::string& name, const std::string& file = "db.bin")
    {
        return Count("SELECT COUNT(*) FROM RUN WHERE name='" + name + "'", file);
    }

    std::string Refusal() const
    {
        return "The database file \"" + Path("db.bin") +
               "\" was moved or deleted, or the share that holds it went away, while the program had it open: "
               "nothing was stored.";
    }

    // After a refusal: no transaction is left open, and another file that
    // took the name was not touched.
    void ExpectNothingLeft(TGone way, const std::string& when)
    {
        EXPECT_FALSE(Db()->in_transaction) << when;
        EXPECT_FALSE(SessionInTransaction(Db()->GetSession())) << when;
        if (way == TGone::Replaced) {
            EXPECT_EQ(ReadBytes(Path("db.bin")), other_bytes) << when;
            EXPECT_FALSE(std::filesystem::exists(Path("db.bin-journal"))) << when;
        }
    }

    std::string other_bytes;
};

// Calls `action` when the save's progress says that it commits next: the
// rows are written (SQLite's journal is open), only the commit is left.
class TBeforeCommit : public TXProgressIndicator {
public:
    explicit TBeforeCommit(std::function<void()> action) : action(std::move(action)) {}
    void StartTask(const std::wstring&) override {}
    void EndTask(const std::wstring&) override {}
    void SetPosition(int percent) override
    {
        // A run's removal: its last rows go after 100 %.
        if (percent == 100 && removal)
            Act();
    }
    void SetStep(const std::wstring& text, int, int) override
    {
        if (text == L"Committing changes")
            Act();
    }
    void StartBusy() override {}
    void EndBusy() override {}
    void BusyTick() override {}
    bool removal = false;

private:
    void Act()
    {
        if (action)
            action();
        action = nullptr;
    }
    std::function<void()> action;
};

}  // namespace

TEST_F(DatabaseMovedTest, RunSaveIsRefusedBeforeItBeginsAndBeforeItCommits)
{
    for (const bool during : {false, true})
        for (TGone way : EveryWay) {
            const std::string when = std::string(NameOf(way)) + (during ? " during the save" : " before the save");
            const std::string name = std::string("New run ") + NameOf(way) + (during ? " during" : " before");
            PTRun run = ImportRun(FromUtf8(name.c_str()));
            const std::size_t listed = Db()->runs.size();
            if (!during)
                Take(way);
            TBeforeCommit moving([&] { Take(way); });
            EXPECT_EQ(ErrorOf([&] { run->SaveToDb(&moving); }), Refusal()) << when;
            EXPECT_EQ(run->id, InvalidRowId) << when;
            for (const PTSample& sample : run->samples)
                EXPECT_EQ(sample->id, InvalidRowId) << when;
            EXPECT_EQ(Db()->runs.size(), listed) << when;
            ExpectNothingLeft(way, when);

            GiveBack();
            EXPECT_EQ(RunsNamed(name), 0) << when;
            EXPECT_EQ(ErrorOf([&] { run->SaveToDb(nullptr); }), "(no error)") << when;
            EXPECT_NE(run->id, InvalidRowId) << when;
            EXPECT_EQ(RunsNamed(name), 1) << when;
            EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE WHERE run_rowid=" + std::to_string(run->id)),
                      static_cast<long long>(run->samples.size()))
                << when;
        }
}

TEST_F(DatabaseMovedTest, InstrumentSaveIsRefused)
{
    for (TGone way : EveryWay) {
        const std::string when = NameOf(way);
        auto instrument = std::make_shared<TInstrument>(L"New ZKT", Db()->GetStdInstrumentByRowid(ZktStdInstrumentId));
        Take(way);
        EXPECT_EQ(ErrorOf([&] { instrument->Save(); }), Refusal()) << when;
        EXPECT_EQ(instrument->id, InvalidRowId) << when;
        ExpectNothingLeft(way, when);
        GiveBack();
        EXPECT_EQ(Count("SELECT COUNT(*) FROM INSTRUMENT WHERE name='New ZKT'"), 0) << when;
        EXPECT_EQ(ErrorOf([&] { instrument->Save(); }), "(no error)") << when;
        EXPECT_NE(instrument->id, InvalidRowId) << when;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM INSTRUMENT WHERE name='New ZKT'"), 1) << when;
        Db()->instruments.push_back(instrument);
        Db()->RemoveInstrument(instrument.get());
    }
}

TEST_F(DatabaseMovedTest, RemovalIsRefusedAndCountsWhatWentBefore)
{
    for (TGone way : EveryWay) {
        const std::string when = NameOf(way);
        const std::vector<PTRun> listed = Db()->runs;
        ASSERT_EQ(listed.size(), 3u);
        Take(way);
        std::size_t removed = 99;
        EXPECT_EQ(ErrorOf([&] { Db()->RemoveRuns(listed, nullptr, &removed); }), Refusal()) << when;
        EXPECT_EQ(removed, 0u) << when;
        EXPECT_EQ(Db()->runs, listed) << when;
        ExpectNothingLeft(way, when);
        GiveBack();
        EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 3) << when;
    }

    // A single run's removal that the file leaves while it deletes: its
    // commit is refused.
    for (TGone way : EveryWay) {
        const std::string when = std::string(NameOf(way)) + " during a run's removal";
        PTRun run = Db()->runs.front();
        TBeforeCommit moving([&] { Take(way); });
        moving.removal = true;
        EXPECT_EQ(ErrorOf([&] { Db()->RemoveRun(run.get(), &moving); }), Refusal()) << when;
        EXPECT_EQ(Db()->runs.size(), 3u) << when;
        ExpectNothingLeft(way, when);
        GiveBack();
        EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 3) << when;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE WHERE run_rowid=" + std::to_string(run->id)),
                  static_cast<long long>(run->samples.size()))
            << when;
    }

    // Groups of one run: the file leaves its name after the first group's
    // commit; that run is gone, the others stay, listed and stored.
    RunRemovalGroupRuns = 1;
    static DatabaseMovedTest* test = nullptr;
    test = this;
    RunRemovalGroupCommitted = [](std::size_t removed) {
        if (removed == 1)
            test->Take(TGone::Renamed);
    };
    const std::vector<PTRun> listed = Db()->runs;
    std::size_t removed = 0;
    const std::string error = ErrorOf([&] { Db()->RemoveRuns(listed, nullptr, &removed); });
    RunRemovalGroupCommitted = nullptr;
    RunRemovalGroupRuns = 250;
    EXPECT_EQ(error, Refusal());
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(Db()->runs, std::vector<PTRun>(listed.begin() + 1, listed.end()));
    GiveBack();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 2);
    EXPECT_EQ(ErrorOf([&] { Db()->RemoveRuns(Db()->runs, nullptr, &removed); }), "(no error)");
    EXPECT_EQ(removed, 2u);
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE"), 0);
}

// Statements that are their own commit: a console line, a stored run's
// new flags.
TEST_F(DatabaseMovedTest, SingleStatementWritesAreRefused)
{
    for (TGone way : EveryWay) {
        const std::string when = NameOf(way);
        Take(way);
        EXPECT_EQ(ErrorOf([&] { Db()->Execute("UPDATE RUN SET name='x' WHERE name='Stored run 1'"); }), Refusal())
            << when;
        PTRun run = Db()->runs.front();
        const unsigned flags = run->flags;
        run->flags = flags ^ 0x100;
        EXPECT_EQ(ErrorOf([&] { run->SaveToDb(nullptr); }), Refusal()) << when;
        ExpectNothingLeft(way, when);
        GiveBack();
        EXPECT_EQ(RunsNamed("Stored run 1"), 1) << when;
        EXPECT_EQ(Count("SELECT flags FROM RUN WHERE id=" + std::to_string(run->id)), static_cast<long long>(flags)) << when;
        EXPECT_EQ(ErrorOf([&] { run->SaveToDb(nullptr); }), "(no error)") << when;
        EXPECT_EQ(Count("SELECT flags FROM RUN WHERE id=" + std::to_string(run->id)), static_cast<long long>(flags ^ 0x100)) << when;
        run->flags = flags;
        run->SaveToDb(nullptr);
    }
}

// What is not refused: a database opened again under a new name is the file
// under that name; an archive is only read.
TEST_F(DatabaseMovedTest, FileOpenedAgainUnderItsNewNameIsWrittenAndArchivesAreNotWatched)
{
    TXDatabase::Release();
    std::filesystem::rename(Path("db.bin"), Path("renamed.bin"));
    Db()->LoadConfiguration(nullptr, WPath("renamed.bin"), false, false);
    Db()->LoadDatabase(nullptr);
    PTRun run = ImportRun(L"After the reopening");
    EXPECT_EQ(ErrorOf([&] { run->SaveToDb(nullptr); }), "(no error)");
    EXPECT_EQ(RunsNamed("After the reopening", "renamed.bin"), 1);

    TXDatabase::Release();
    Db()->OpenExisting(WPath("renamed.bin"), true);
    std::filesystem::rename(Path("renamed.bin"), Path("archive-moved.bin"));
    EXPECT_FALSE(Db()->OpenFileMoved());
}
