// A database file that another program holds locked: a write waits for the
// lock, and when the lock stays it fails with a message that says so,
// stores nothing and leaves the next write one transaction again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/db/db_session.h"
#include "core/instruments/instrument.h"
#include "core/platform/message_pump.h"
#include "core/platform/termination.h"
#include "core/reports/report.h"
#include "core/support/db_fixture.h"

// SOCI's back end declares SQLite's interface in this namespace.
using namespace sqlite_api;

namespace {

// A second connection to the file, as another program holds it.
class TOtherProgram {
public:
    explicit TOtherProgram(const std::string& path)
    {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("cannot open the file a second time");
    }
    ~TOtherProgram() { sqlite3_close(db); }
    void Run(const std::string& sql)
    {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        if (rc != SQLITE_OK)
            throw std::runtime_error("other program: " + message);
    }

private:
    sqlite3* db = nullptr;
};

class BusyDatabaseTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        saved_timeout = SessionBusyTimeoutMs;
    }
    void TearDown() override
    {
        SessionBusyTimeoutMs = saved_timeout;
        DatabaseTest::TearDown();
    }

    void Open(int timeout_ms)
    {
        SessionBusyTimeoutMs = timeout_ms;
        OpenStandardDatabase();
        Db()->LoadDatabase(nullptr);
    }

    int Count(const std::string& table) { return QueryInt(Db()->GetSession(), "SELECT COUNT(*) FROM " + table); }

    int saved_timeout = 0;
};

}  // namespace

TEST_F(BusyDatabaseTest, ProgramWaitsFiveSecondsByDefault)
{
    EXPECT_EQ(SessionBusyTimeoutMs, 5000);
}

// The other program holds the write lock (BEGIN IMMEDIATE) or every lock
// (BEGIN EXCLUSIVE): a new template, a changed instrument, a calibration
// fail with the message after the wait; nothing is stored, the objects keep
// no row id, and once the lock is gone the same saves go through.
TEST_F(BusyDatabaseTest, LockThatStaysFailsTheSaveWithAClearMessage)
{
    Open(50);
    PTStdInstrument std_instrument = Db()->GetStdInstrumentByRowid(1);
    auto instrument = std::make_shared<TInstrument>(L"Bench", std_instrument);
    instrument->Save();
    TStdTargetValueMap thresholds;
    for (const PTStdInstrumentTarget& mapping : std_instrument->targets)
        thresholds[mapping->std_target.get()] = 0.5;

    for (const char* lock : {"BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"}) {
        SCOPED_TRACE(lock);
        auto report = std::make_shared<TReport>(InvalidRowId, L"Template", 0, 0);
        {
            TOtherProgram other(Path("std.db"));
            other.Run(lock);
            ClearLog();
            EXPECT_EQ(ErrorOf([&] { report->SaveToDb(); }), DatabaseInUseText);
            EXPECT_EQ(report->id, InvalidRowId);
            EXPECT_EQ(ErrorOf([&] { instrument->SetCalibration(thresholds, L"locked", 1700000000); }),
                      DatabaseInUseText);
            EXPECT_TRUE(instrument->calibration.empty());
            EXPECT_FALSE(Db()->in_transaction);
            // The log keeps SQLite's own reason.
            EXPECT_NE(Log().find(L"database is locked"), std::wstring::npos);
            other.Run("ROLLBACK");
        }
        EXPECT_EQ(Count("REPORT WHERE name='Template'"), 0);
        EXPECT_EQ(Count("CALIBRATION"), 0);
        EXPECT_EQ(ErrorOf([&] { report->SaveToDb(); }), "(no error)");
        EXPECT_NE(report->id, InvalidRowId);
        EXPECT_EQ(Count("REPORT WHERE name='Template'"), 1);
        Db()->Execute("DELETE FROM REPORT WHERE name='Template'");
    }
    EXPECT_EQ(ErrorOf([&] { instrument->SetCalibration(thresholds, L"free", 1700000000); }), "(no error)");
    EXPECT_EQ(Count("CALIBRATION"), static_cast<int>(thresholds.size()));
}

// A lock released while the save waits: the save goes through. The lock is
// taken before the save starts, so only a save that waited can succeed; the
// wait is bounded by the session's timeout.
TEST_F(BusyDatabaseTest, LockReleasedDuringTheWaitLetsTheSaveThrough)
{
    Open(20000);
    TOtherProgram other(Path("std.db"));
    other.Run("BEGIN IMMEDIATE; INSERT INTO REPORT (name, type, flags) VALUES ('Other program', 0, 0)");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.Run("COMMIT");
    });
    auto report = std::make_shared<TReport>(InvalidRowId, L"Waited", 0, 0);
    const std::string error = ErrorOf([&] { report->SaveToDb(); });
    release.join();
    EXPECT_EQ(error, "(no error)");
    EXPECT_NE(report->id, InvalidRowId);
    EXPECT_EQ(Count("REPORT WHERE name IN ('Waited', 'Other program')"), 2);
}

// Every session the program opens waits for a lock, the read-only one
// too: a read while another program holds every lock goes through once the
// lock is released.
TEST_F(BusyDatabaseTest, EverySessionWaits)
{
    CreateStandardDatabaseFile(Path("std.db"));
    SessionBusyTimeoutMs = 20000;
    for (bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only" : "read and write");
        std::unique_ptr<soci::session> session(read_only ? CreateReadOnlySession(WPath("std.db"))
                                                         : CreateSession(WPath("std.db")));
        TOtherProgram other(Path("std.db"));
        other.Run("BEGIN EXCLUSIVE");
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            other.Run("ROLLBACK");
        });
        const std::string error = ErrorOf([&] { QueryInt(*session, "SELECT COUNT(*) FROM RUN"); });
        release.join();
        EXPECT_EQ(error, "(no error)");
    }
}

namespace {

int window_thread_waits = 0;
void CountWindowThreadWait(sqlite_api::sqlite3*)
{
    ++window_thread_waits;
}
void NoMessages() {}

// The process-wide request to end and the windows' thread, as a test sets
// them, taken back at the end.
struct TWaitConditions {
    ~TWaitConditions()
    {
        ClearTerminationRequest();
        SetProcessMessagesHook(nullptr);
        SetWindowThreadBusyWaitHook(nullptr);
    }
};

}  // namespace

// How long a statement waits for a lock that stays: the session's wait on
// any other thread; a moment at most on the windows' thread, where the wait
// is handed to the hook once per statement; and no longer than the request
// to end lets it, whichever thread it runs on.
TEST_F(BusyDatabaseTest, WaitEndsOnTheWindowsThreadAndWhenTheProgramIsToEnd)
{
    CreateStandardDatabaseFile(Path("std.db"));
    SessionBusyTimeoutMs = 20000;
    std::unique_ptr<soci::session> session(CreateSession(WPath("std.db")));
    TOtherProgram other(Path("std.db"));
    other.Run("BEGIN EXCLUSIVE");
    TWaitConditions conditions;
    const auto timed_read = [&] {
        const auto start = std::chrono::steady_clock::now();
        const std::string error = ErrorOf([&] { QueryInt(*session, "SELECT COUNT(*) FROM RUN"); });
        EXPECT_NE(error, "(no error)");
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };

    // On the windows' thread: the hook hears of it, the wait is short.
    SetWindowThreadBusyWaitHook(&CountWindowThreadWait);
    SetProcessMessagesHook(&NoMessages);
    window_thread_waits = 0;
    const long long on_windows_thread = timed_read();
    EXPECT_EQ(window_thread_waits, 1);
    EXPECT_GE(on_windows_thread, WindowThreadBusyWaitMs - 20);
    EXPECT_LT(on_windows_thread, 3000);
    SetProcessMessagesHook(nullptr);

    // Elsewhere a request to end, made while the statement waits, ends it.
    std::thread request([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RequestTermination();
    });
    const long long asked_to_end = timed_read();
    request.join();
    EXPECT_GE(asked_to_end, 250);
    EXPECT_LT(asked_to_end, 3000);
    EXPECT_EQ(window_thread_waits, 1);
    // Once asked, a statement does not wait at all.
    EXPECT_LT(timed_read(), 1000);
    ClearTerminationRequest();
    other.Run("ROLLBACK");
    EXPECT_EQ(ErrorOf([&] { QueryInt(*session, "SELECT COUNT(*) FROM RUN"); }), "(no error)");
}
