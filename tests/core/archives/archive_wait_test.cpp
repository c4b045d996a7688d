// Archives made from the windows' thread: while the disk or another program
// holds the archive up, that thread keeps processing the windows' events
// (here a message-pump hook set on the test's thread, which stands for the
// windows' thread) and the bar's reports reach it there; another program's
// write lock is waited for as a step of its own, and one that is never let
// go refuses the archive with nothing copied or moved; a compaction that
// another program keeps out is told, and done by the next start.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/archives/archive_progress.h"
#include "core/archives/archive_removal.h"
#include "core/archives/archives.h"
#include "core/db/db_session.h"
#include "core/platform/message_pump.h"
#include "core/scripts/database_utils.h"
#include "core/scripts/old_database_fixture.h"
#include "core/support/machine_stall.h"
#include "core/support/other_program_lock.h"

// SQLite's names, which the database layer's headers declared in their own
// namespace, for the test VFS.
using namespace sqlite_api;
#include "core/support/wrapping_vfs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The hook's calls: the longest time between two of them, and how many.
std::mutex pump_mutex;
Clock::time_point last_pump;
Clock::duration longest_still{};
int pumps = 0;

void RecordPump()
{
    const std::lock_guard<std::mutex> hold(pump_mutex);
    const Clock::time_point now = Clock::now();
    longest_still = std::max(longest_still, now - last_pump);
    last_pump = now;
    ++pumps;
}

// The test's thread as the windows' thread while it lives: the hook records
// when it is called.
class TPumpingThread {
public:
    TPumpingThread()
    {
        last_pump = Clock::now();
        longest_still = {};
        pumps = 0;
        SetProcessMessagesHook(&RecordPump);
    }
    ~TPumpingThread() { SetProcessMessagesHook(nullptr); }
    TPumpingThread(const TPumpingThread&) = delete;
    TPumpingThread& operator=(const TPumpingThread&) = delete;

    // The longest time without a call, up to now, in milliseconds.
    long long LongestStillMs()
    {
        RecordPump();
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest_still).count();
    }
};

// The longest time the windows' thread went without a pump, and the longest
// time the machine kept a plain thread from running meanwhile.
struct TStill {
    long long ms = 0;
    long long machine_ms = 0;
};

// What `work` gives, run with the test's thread as the windows' thread;
// `still` is how long that thread went without a pump, `took_ms` (where
// given) how long the work took.
template <class Work>
auto WhilePumping(Work&& work, TStill& still, long long* took_ms = nullptr)
{
    const Clock::time_point start = Clock::now();
    const TMachineStall machine;
    TPumpingThread pumping;
    auto result = work();
    still.ms = pumping.LongestStillMs();
    still.machine_ms = machine.LongestMs();
    if (took_ms != nullptr)
        *took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return result;
}

// A progress indicator that, as the windows' progress dialog does, lets the
// windows' events be processed at each call, and notes whether every call
// came on the thread that made it.
class TThreadProgress : public RecordingProgress {
public:
    void StartTask(const std::wstring& name) override { Note(), RecordingProgress::StartTask(name); }
    void EndTask(const std::wstring& name) override { Note(), RecordingProgress::EndTask(name); }
    void SetPosition(int percent) override { Note(), RecordingProgress::SetPosition(percent); }
    void SetStep(const std::wstring& text, int step, int count) override
    {
        Note(), RecordingProgress::SetStep(text, step, count);
    }
    bool elsewhere = false;

    bool Shows(const std::wstring& text) const
    {
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::wstring& call) { return call.find(text) != std::wstring::npos; });
    }

private:
    void Note()
    {
        if (std::this_thread::get_id() != owner)
            elsewhere = true;
        ProcessApplicationMessages();
    }
    std::thread::id owner = std::this_thread::get_id();
};

// Test hooks of the archive, set for a test and cleared after it.
class ArchiveWaitTest : public DatabaseUtilsTest {
protected:
    void SetUp() override
    {
        DatabaseUtilsTest::SetUp();
        lock_wait_ = ArchiveLockWaitMs;
        busy_timeout_ = SessionBusyTimeoutMs;
    }
    void TearDown() override
    {
        ArchiveBeforeDiskSend = nullptr;
        ArchiveBeforeEmptying = nullptr;
        ArchiveDeletionRead = nullptr;
        ArchiveStageEnded = nullptr;
        ArchiveAfterFirstRead = nullptr;
        ArchiveLockWaitMs = lock_wait_;
        SessionBusyTimeoutMs = busy_timeout_;
        DatabaseUtilsTest::TearDown();
    }

    // The live database with curve values enough that its emptying frees
    // some thousand pages.
    void WriteLargerDatabase()
    {
        WriteLiveDatabase("live.bin");
        old_db::ExecOnFile(Path("live.bin"),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
                           "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                           "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n");
    }
    void Load()
    {
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
    }
    // A new live database, loaded; what its user tables hold.
    std::vector<std::string> LoadNewLiveDatabase()
    {
        TXDatabase::Release();
        fs::remove(Path("live.bin"));
        WriteLiveDatabase("live.bin");
        std::vector<std::string> rows = old_db::UserRows(Path("live.bin"));
        Load();
        return rows;
    }
    long long FreePages()
    {
        return old_db::QueryInt(Path("live.bin"), "PRAGMA freelist_count");
    }

    int lock_wait_ = 0;
    int busy_timeout_ = 0;
};

// The windows' thread is never still for longer than this through an
// archive, whatever holds the archive up (on top of the machine's own
// longest stall: a loaded machine keeps any thread from running for a
// while).
constexpr long long StillAtMostMs = 300;

testing::AssertionResult StillWithinBound(const TStill& still)
{
    if (still.ms < StillAtMostMs + still.machine_ms) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the windows' thread went without a pump for " << still.ms
                                       << " ms (allowed " << StillAtMostMs
                                       << " ms beyond the machine's own longest stall of " << still.machine_ms
                                       << " ms)";
}

// What holds the archive up: once, for 1.2 s, at the send to the disk at
// `hold_at` (0: any part past the first), failing it with `fail_with`.
std::atomic<bool> held{false};
std::atomic<unsigned long long> hold_at{0};
std::atomic<int> fail_with{0};

void HoldOnce()
{
    if (!held.exchange(true))
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
}

int HoldSend(unsigned long long offset)
{
    if (hold_at == 0 ? offset == 0 : offset != hold_at)
        return 0;
    HoldOnce();
    return fail_with;
}

// The disk holds up a stage of the archive for 1.2 s (a part of the copy,
// the copy's final sync, the naming's end, a part of the deletion), or
// fails it after that (a part of the copy; a cut-off before the emptying,
// whose named archive is then removed): the windows' thread goes on, every
// report of the bar comes on it, and the archive ends as it would without
// the wait.
TEST_F(ArchiveWaitTest, DiskThatHoldsTheArchiveUpNeverHoldsTheWindowsThread)
{
    struct TCase {
        const char* name;
        std::function<void()> prepare;
        const wchar_t* reason;  // what a failure's reason begins with; null: made
    };
    const std::vector<TCase> cases = {
        {"a part of the copy", [] { ArchiveBeforeDiskSend = &HoldSend; }, nullptr},
        {"the copy's final sync",
         [this] {
             hold_at = fs::file_size(Path("live.bin"));
             ArchiveBeforeDiskSend = &HoldSend;
         },
         nullptr},
        {"the naming's end", [] { ArchiveBeforeEmptying = &HoldOnce; }, nullptr},
        {"a part of the deletion", [] { ArchiveDeletionRead = &HoldOnce; }, nullptr},
        {"a failed part of the copy",
         [] {
             fail_with = EIO;
             ArchiveBeforeDiskSend = &HoldSend;
         },
         L"the disk could not be read or written"},
        {"a failed emptying",
         [] {
             Db()->GetSession() << "CREATE TRIGGER keep_runs BEFORE DELETE ON RUN BEGIN "
                                   "SELECT RAISE(ABORT, 'runs are kept'); END";
             ArchiveBeforeEmptying = &HoldOnce;
         },
         L"the runs could not be removed from the database: constraint failed"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        fs::remove(Path("live.bin"));
        WriteLargerDatabase();
        held = false;
        hold_at = 0;
        fail_with = 0;
        Load();
        c.prepare();
        TThreadProgress progress;
        std::wstring archive = WPath("archive-" + std::to_string(i) + ".bin");
        TArchiveOutcome outcome;
        TStill still;
        const bool made = WhilePumping([&] { return CreateArchive(archive, &progress, outcome); }, still);
        ArchiveBeforeDiskSend = nullptr;
        ArchiveBeforeEmptying = nullptr;
        ArchiveDeletionRead = nullptr;
        EXPECT_TRUE(held.load());
        EXPECT_TRUE(StillWithinBound(still));
        EXPECT_FALSE(progress.elsewhere);
        EXPECT_EQ(progress.calls.back(), L"end Creating archive");
        if (c.reason == nullptr) {
            EXPECT_TRUE(made) << Narrow(outcome.reason);
            EXPECT_TRUE(outcome.note.empty()) << Narrow(outcome.note);
            EXPECT_EQ(old_db::QueryInt(Narrow(archive), "SELECT COUNT(*) FROM RUN"), 3);
        } else {
            EXPECT_FALSE(made);
            EXPECT_EQ(outcome.reason.rfind(c.reason, 0), 0u) << Narrow(outcome.reason);
            EXPECT_FALSE(fs::exists(Narrow(archive)));
            ExpectLiveDatabaseOpen();
        }
    }
}

// Another program holds the database's write lock as the archive begins, or
// its exclusive lock, which keeps even the archive's first read out: the
// wait for it is a step of its own that counts the seconds, the windows'
// thread going on meanwhile. Let go within the wait, the archive is made;
// held past it, the archive is refused with nothing copied or moved, and
// the log names no archive file.
TEST_F(ArchiveWaitTest, AnotherProgramsWriteLockIsWaitedFor)
{
    struct TCase {
        const char* name;
        TOtherProgram::TLock lock;
        int hold_ms;       // -1: never let go
        int wait_ms;       // ArchiveLockWaitMs
        bool made;
        // The copy's step once made: the wait is one of the archive's steps
        // when the write lock keeps the archive's own out, and comes before
        // them when the exclusive lock keeps out the first read.
        const wchar_t* copy_step;
    };
    const std::vector<TCase> cases = {
        {"let go within the wait", TOtherProgram::Write, 1500, 10000, true,
         L"step Copying database to archive... 2/4"},
        {"held past the wait", TOtherProgram::Write, -1, 1200, false, nullptr},
        {"exclusive, let go within the wait", TOtherProgram::Exclusive, 1500, 10000, true,
         L"step Copying database to archive... 1/3"},
        {"exclusive, held past the wait", TOtherProgram::Exclusive, -1, 1200, false, nullptr},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = LoadNewLiveDatabase();
        ArchiveLockWaitMs = c.wait_ms;
        TOtherProgram other;
        ASSERT_TRUE(other.Take(Path("live.bin"), c.lock, c.hold_ms));
        TThreadProgress progress;
        std::wstring archive = WPath("archive-" + std::to_string(i) + ".bin");
        ClearLog();
        TArchiveOutcome outcome;
        TStill still;
        long long took = 0;
        const bool made = WhilePumping([&] { return CreateArchive(archive, &progress, outcome); }, still, &took);
        other.Release();
        EXPECT_TRUE(StillWithinBound(still));
        EXPECT_FALSE(progress.elsewhere);
        EXPECT_TRUE(progress.Shows(L"step Waiting for another program to release the database... (0 s)"));
        EXPECT_TRUE(progress.Shows(L"step Waiting for another program to release the database... (1 s)"));
        EXPECT_EQ(progress.calls.back(), L"end Creating archive");
        EXPECT_EQ(made, c.made) << Narrow(outcome.reason);
        if (c.made) {
            EXPECT_GE(took, 1400);
            EXPECT_NE(Log().find(L"Another program released the database after "), std::wstring::npos);
            EXPECT_EQ(old_db::QueryInt(Narrow(archive), "SELECT COUNT(*) FROM RUN"), 3);
            EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
            // The wait was a step before the copy's.
            EXPECT_TRUE(progress.Shows(c.copy_step));
        } else {
            EXPECT_GE(took, c.wait_ms);
            EXPECT_EQ(outcome.reason, L"the database is in use by another program: nothing was copied or moved");
            EXPECT_FALSE(outcome.runs_in_archive);
            EXPECT_FALSE(outcome.archive_kept);
            EXPECT_FALSE(fs::exists(Narrow(archive)));
            EXPECT_FALSE(fs::exists(Narrow(archive) + ".part"));
            // The log never names the archive that was not made.
            EXPECT_EQ(Log().find(archive), std::wstring::npos) << Narrow(Log());
            EXPECT_NE(Log().find(L"No archive was made of the database " + WPath("live.bin") + L": " +
                                 outcome.reason),
                      std::wstring::npos)
                << Narrow(Log());
            ExpectLiveDatabaseOpen();
            TXDatabase::Release();
            EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
        }
    }
}

// Another program that reads the database once the emptying has committed
// keeps the compaction out: the compaction waits for it as the start of an
// archive does. Let go within the wait, the database is compacted; held
// past it, the archive is made all the same, its outcome says in words that
// the database could not be compacted, and the next start compacts it.
TOtherProgram* reader = nullptr;
std::string reader_path;
int reader_hold_ms = -1;

void TakeAfterTheEmptying(const char* stage)
{
    if (std::string(stage) == "empty" && reader != nullptr)
        reader->Take(reader_path, TOtherProgram::Read, reader_hold_ms);
}

TEST_F(ArchiveWaitTest, CompactionKeptOutByAnotherProgramIsToldAndDoneAtTheNextStart)
{
    struct TCase {
        const char* name;
        int hold_ms;  // -1: until the archive has ended
        bool compacted;
    };
    const std::vector<TCase> cases = {
        {"let go within the wait", 1200, true},
        {"held past the wait", -1, false},
    };
    ArchiveLockWaitMs = 3000;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        fs::remove(Path("live.bin"));
        WriteLargerDatabase();
        Load();
        TOtherProgram other;
        reader = &other;
        reader_path = Path("live.bin");
        reader_hold_ms = c.hold_ms;
        ArchiveStageEnded = &TakeAfterTheEmptying;
        TThreadProgress progress;
        std::wstring archive = WPath("archive-" + std::to_string(i) + ".bin");
        ClearLog();
        TArchiveOutcome outcome;
        TStill still;
        const bool made = WhilePumping([&] { return CreateArchive(archive, &progress, outcome); }, still);
        ArchiveStageEnded = nullptr;
        reader = nullptr;
        other.Release();
        EXPECT_TRUE(made) << Narrow(outcome.reason);
        EXPECT_TRUE(StillWithinBound(still));
        EXPECT_FALSE(progress.elsewhere);
        EXPECT_TRUE(progress.Shows(L"step Waiting for another program to release the database... (0 s)"));
        EXPECT_EQ(old_db::QueryInt(Narrow(archive), "SELECT COUNT(*) FROM RUN"), 3);
        EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
        if (c.compacted) {
            EXPECT_TRUE(outcome.note.empty()) << Narrow(outcome.note);
            // The removal's step comes back after the wait.
            EXPECT_EQ(std::count_if(progress.calls.begin(), progress.calls.end(),
                                    [](const std::wstring& call) {
                                        return call.rfind(L"step Removing runs from database...", 0) == 0;
                                    }),
                      2);
            EXPECT_LT(FreePages(), CompactAtStartPages);
            continue;
        }
        EXPECT_EQ(outcome.note, L"The database could not be compacted: another program held it. Its file keeps the "
                                L"room the runs took until the program compacts it at its next start.");
        EXPECT_NE(Log().find(L"Cannot compact database file "), std::wstring::npos);
        EXPECT_GE(FreePages(), CompactAtStartPages);
        // The next start compacts it, and keeps what it holds.
        TXDatabase::Release();
        const std::vector<std::string> kept = old_db::UserRows(Path("live.bin"));
        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << Narrow(Log());
        EXPECT_NE(Log().find(L"is compacted"), std::wstring::npos) << Narrow(Log());
        EXPECT_LT(FreePages(), CompactAtStartPages);
        TXDatabase::Release();
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), kept);
        // And the one after it leaves it as it is.
        TXDatabase::Release();
        ClearLog();
        ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady);
        EXPECT_EQ(Log().find(L"compacted"), std::wstring::npos) << Narrow(Log());
    }
}

// Another program takes the database's exclusive lock as a stage of the
// archive lets the file go: once its runs were first counted (before the
// database is measured), as the journal's check is to read it first
// (once the archive has closed the database), and as the compaction has
// ended (before the emptied database is loaded again). Each is waited for as
// a step that counts the seconds, the windows' thread going on. Let go
// within the wait, the archive is made and the emptied database loaded.
// Held past it at the journal's check, nothing is copied or moved, and the
// archive ends at once: the database is tried once more off the windows'
// thread, not waited for again, and stays closed, as the outcome says; held
// past it at the reload, the archive is made all the same, and the outcome
// says the emptied database could not be read again: it is closed, and
// reads as emptied once the other program lets go. The sessions wait for a
// lock as long as the program's do.
const char* exclusive_after = nullptr;

void TakeExclusiveAfter(const char* stage)
{
    if (exclusive_after != nullptr && std::string(stage) == exclusive_after && reader != nullptr)
        reader->Take(reader_path, TOtherProgram::Exclusive, reader_hold_ms);
}

void TakeExclusiveAfterTheFirstRead()
{
    TakeExclusiveAfter("first_read");
}

TEST_F(ArchiveWaitTest, ExclusiveLockAsAStageLetsTheFileGoIsWaitedFor)
{
    struct TCase {
        const char* name;
        const char* stage;  // the stage after whose end the lock is taken
        int hold_ms;        // -1: until the archive has ended
        int wait_ms;        // ArchiveLockWaitMs
        bool made;
        bool loaded;        // the emptied database loaded again
    };
    const std::vector<TCase> cases = {
        {"the measure, let go within the wait", "first_read", 1500, 10000, true, true},
        {"the measure, held past the wait", "first_read", -1, 1200, false, true},
        {"the journal's check, let go within the wait", "start", 1500, 10000, true, true},
        {"the journal's check, held past the wait", "start", -1, 1200, false, false},
        {"the reload, let go within the wait", "compact", 1500, 10000, true, true},
        {"the reload, held past the wait", "compact", -1, 1200, true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = LoadNewLiveDatabase();
        ArchiveLockWaitMs = c.wait_ms;
        TOtherProgram other;
        reader = &other;
        reader_path = Path("live.bin");
        reader_hold_ms = c.hold_ms;
        exclusive_after = c.stage;
        ArchiveStageEnded = &TakeExclusiveAfter;
        ArchiveAfterFirstRead = &TakeExclusiveAfterTheFirstRead;
        TThreadProgress progress;
        std::wstring archive = WPath("archive-" + std::to_string(i) + ".bin");
        ClearLog();
        TArchiveOutcome outcome;
        TStill still;
        long long took = 0;
        const bool made = WhilePumping([&] { return CreateArchive(archive, &progress, outcome); }, still, &took);
        ArchiveStageEnded = nullptr;
        ArchiveAfterFirstRead = nullptr;
        exclusive_after = nullptr;
        reader = nullptr;
        const bool loaded = static_cast<bool>(Db()->session);
        other.Release();
        EXPECT_EQ(made, c.made) << Narrow(outcome.reason);
        EXPECT_EQ(loaded, c.loaded);
        // A database opened again after a refusal is opened off the
        // windows' thread too, and not waited for past the archive's wait.
        EXPECT_TRUE(StillWithinBound(still));
        if (!c.made) {
            EXPECT_LE(took, c.wait_ms + 1000 + still.machine_ms);
        }
        EXPECT_FALSE(progress.elsewhere);
        EXPECT_TRUE(progress.Shows(L"step Waiting for another program to release the database... (0 s)"));
        EXPECT_TRUE(progress.Shows(L"step Waiting for another program to release the database... (1 s)"));
        EXPECT_EQ(progress.calls.back(), L"end Creating archive");
        EXPECT_GE(took, c.hold_ms >= 0 ? 1400 : c.wait_ms);
        // The measure's wait is the only one: it does not go on to the next
        // stage's.
        if (std::string(c.stage) == "first_read") {
            EXPECT_EQ(std::count_if(progress.calls.begin(), progress.calls.end(),
                                    [](const std::wstring& call) {
                                        return call.find(L"Waiting for another program to release the database... "
                                                         L"(0 s)") != std::wstring::npos;
                                    }),
                      1);
            // Let go within the wait, it is measured.
            if (c.made) {
                EXPECT_EQ(Log().find(L"Cannot count the free pages"), std::wstring::npos) << Narrow(Log());
            }
        }
        if (!c.made) {
            EXPECT_EQ(outcome.reason, L"the database is in use by another program: nothing was copied or moved");
            EXPECT_FALSE(outcome.runs_in_archive);
            EXPECT_FALSE(fs::exists(Narrow(archive)));
            EXPECT_FALSE(fs::exists(Narrow(archive) + ".part"));
            EXPECT_EQ(outcome.unread, c.loaded ? L"" : L"another program holds it");
            TXDatabase::Release();
            EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
            continue;
        }
        EXPECT_TRUE(outcome.runs_in_archive);
        EXPECT_TRUE(outcome.reason.empty()) << Narrow(outcome.reason);
        EXPECT_EQ(outcome.unread, c.loaded ? L"" : L"another program holds it");
        if (c.loaded) {
            EXPECT_TRUE(Db()->runs.empty());
            EXPECT_NE(Log().find(L"Another program released the database after "), std::wstring::npos);
        } else {
            EXPECT_NE(Log().find(L"The database file " + WPath("live.bin") + L" is held by another "
                                 L"program: it is read again once that program lets it go"),
                      std::wstring::npos)
                << Narrow(Log());
        }
        EXPECT_EQ(old_db::QueryInt(Narrow(archive), "SELECT COUNT(*) FROM RUN"), 3);
        TXDatabase::Release();
        // Once the other program has let go, the database reads as emptied.
        Load();
        EXPECT_TRUE(Db()->runs.empty());
        EXPECT_EQ(Db()->instruments.size(), 2u);
        TXDatabase::Release();
    }
}

// Another program that reads the database in one long transaction (a
// backup, a report tool) from the archive's read-back on keeps the
// emptying's commit from writing the file: the commit waits for it as a
// step of its own that counts the seconds, the windows' thread going on.
// Let go within the wait, the runs leave the database for the archive; read
// past it, the archive is refused in the start's words, and every run stays
// in the database alone, which is as it was: also when the other program
// keeps the database from being read again then (the commit, refused for
// the lock, wrote nothing).
TOtherProgram::TLock reader_lock = TOtherProgram::Read;

void TakeBeforeTheCommit(const char* stage)
{
    if (std::string(stage) == "read_back" && reader != nullptr)
        reader->Take(reader_path, reader_lock, reader_hold_ms);
}

TEST_F(ArchiveWaitTest, AnotherProgramReadingTheDatabaseIsWaitedForByTheEmptying)
{
    struct TCase {
        const char* name;
        TOtherProgram::TLock lock;
        int hold_ms;  // -1: until the archive has ended
        int wait_ms;  // ArchiveLockWaitMs
        bool made;
    };
    const std::vector<TCase> cases = {
        {"let go within the wait", TOtherProgram::Read, 1500, 10000, true},
        {"read past the wait", TOtherProgram::Read, -1, 1200, false},
        {"read past the wait, the database kept from being read again", TOtherProgram::Pending, -1, 1200, false},
    };
    // The database opened again after a refusal waits this long for a lock.
    SessionBusyTimeoutMs = 300;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = LoadNewLiveDatabase();
        ArchiveLockWaitMs = c.wait_ms;
        TOtherProgram other;
        reader = &other;
        reader_path = Path("live.bin");
        reader_hold_ms = c.hold_ms;
        reader_lock = c.lock;
        ArchiveStageEnded = &TakeBeforeTheCommit;
        TThreadProgress progress;
        std::wstring archive = WPath("archive-" + std::to_string(i) + ".bin");
        ClearLog();
        TArchiveOutcome outcome;
        TStill still;
        long long took = 0;
        const bool made = WhilePumping([&] { return CreateArchive(archive, &progress, outcome); }, still, &took);
        ArchiveStageEnded = nullptr;
        reader = nullptr;
        other.Release();
        EXPECT_EQ(made, c.made) << Narrow(outcome.reason);
        // The database is opened again off the windows' thread, also while
        // the other program keeps it from being read.
        EXPECT_TRUE(StillWithinBound(still));
        EXPECT_FALSE(progress.elsewhere);
        EXPECT_TRUE(progress.Shows(L"step Waiting for another program to finish reading the database... (0 s)"));
        EXPECT_TRUE(progress.Shows(L"step Waiting for another program to finish reading the database... (1 s)"));
        EXPECT_FALSE(progress.Shows(L"release the database"));
        EXPECT_EQ(progress.calls.back(), L"end Creating archive");
        if (c.made) {
            EXPECT_GE(took, 1400);
            EXPECT_TRUE(outcome.note.empty()) << Narrow(outcome.note);
            EXPECT_NE(Log().find(L"Another program finished reading the database after "), std::wstring::npos)
                << Narrow(Log());
            // The removal's step comes back after the wait.
            EXPECT_TRUE(progress.Shows(L"step Removing runs from database... 5/5"));
            EXPECT_EQ(old_db::QueryInt(Narrow(archive), "SELECT COUNT(*) FROM RUN"), 3);
            EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
            continue;
        }
        EXPECT_GE(took, c.wait_ms);
        EXPECT_EQ(outcome.reason, L"the database is in use by another program: nothing was copied or moved");
        EXPECT_FALSE(outcome.runs_in_archive);
        EXPECT_FALSE(outcome.archive_kept);
        EXPECT_FALSE(fs::exists(Narrow(archive)));
        EXPECT_FALSE(fs::exists(Narrow(archive) + ".part"));
        EXPECT_FALSE(fs::exists(Path("live.bin") + "-journal"));
        for (const auto& entry : fs::directory_iterator(Path("")))
            EXPECT_EQ(entry.path().filename().string().find("sorbelbench"), std::string::npos)
                << entry.path().filename().string();
        if (c.lock == TOtherProgram::Read) {
            ExpectLiveDatabaseOpen();
            EXPECT_TRUE(outcome.unread.empty()) << Narrow(outcome.unread);
        } else {
            EXPECT_FALSE(Db()->session);
            EXPECT_EQ(outcome.unread, L"another program holds it");
        }
        TXDatabase::Release();
        EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
        // Nothing of the archive is left to settle: the next one is made.
        Load();
        std::wstring next = WPath("next-" + std::to_string(i) + ".bin");
        ASSERT_TRUE(CreateArchive(next, nullptr));
        EXPECT_EQ(old_db::QueryInt(Narrow(next), "SELECT COUNT(*) FROM RUN"), 3);
    }
}

// Another program on its way to the exclusive lock (a reader with the
// pending lock, which keeps new readers out) takes the database once the
// emptying has committed: the compaction waits for it, and once that wait
// has run out the reload of the emptied database tries once, without a
// second wait for the same program, whether it lets go a while after the
// wait (110 s against 60 s, here scaled down) or holds on past the archive.
// The archive is made, its outcome says the database could not be compacted
// nor read again, and it ends soon after the one wait.
// When TakeLockAfterTheEmptying took the lock.
Clock::time_point lock_taken_at;

void TakeLockAfterTheEmptying(const char* stage)
{
    if (std::string(stage) == "empty" && reader != nullptr) {
        reader->Take(reader_path, reader_lock, reader_hold_ms);
        lock_taken_at = Clock::now();
    }
}

TEST_F(ArchiveWaitTest, CompactionWaitRunOutIsNotWaitedForAgainByTheReload)
{
    constexpr int Wait = 3000;
    for (const int hold_ms : {Wait * 110 / 60, -1}) {
        SCOPED_TRACE(hold_ms < 0 ? "held past the archive" : "let go after the wait");
        TXDatabase::Release();
        fs::remove(Path("live.bin"));
        WriteLargerDatabase();
        Load();
        ArchiveLockWaitMs = Wait;
        TOtherProgram other;
        reader = &other;
        reader_path = Path("live.bin");
        reader_hold_ms = hold_ms;
        reader_lock = TOtherProgram::Pending;
        ArchiveStageEnded = &TakeLockAfterTheEmptying;
        TThreadProgress progress;
        std::wstring archive = WPath(std::string("archive-") + (hold_ms < 0 ? "held" : "let-go") + ".bin");
        ClearLog();
        TArchiveOutcome outcome;
        TStill still;
        const bool made = WhilePumping([&] { return CreateArchive(archive, &progress, outcome); }, still);
        // From the lock to the archive's end: the one wait and what follows
        // it, not the copy and the emptying before it, which a slow disk
        // makes longer.
        const long long after_lock =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lock_taken_at).count();
        ArchiveStageEnded = nullptr;
        reader = nullptr;
        const bool loaded = static_cast<bool>(Db()->session);
        other.Release();

        EXPECT_TRUE(made) << Narrow(outcome.reason);
        EXPECT_TRUE(StillWithinBound(still));
        EXPECT_GE(after_lock, Wait);
        EXPECT_LE(after_lock, Wait + 1500 + still.machine_ms);
        // One wait, shown once.
        EXPECT_TRUE(progress.Shows(L"step Waiting for another program to release the database... (0 s)"));
        EXPECT_EQ(std::count_if(progress.calls.begin(), progress.calls.end(),
                                [](const std::wstring& call) {
                                    return call.find(L"(0 s)") != std::wstring::npos;
                                }),
                  1);
        EXPECT_EQ(outcome.note, L"The database could not be compacted: another program held it. Its file keeps the "
                                L"room the runs took until the program compacts it at its next start.");
        EXPECT_FALSE(loaded);
        EXPECT_EQ(outcome.unread, L"another program holds it");
        EXPECT_FALSE(outcome.database_gone);
        EXPECT_EQ(old_db::QueryInt(Narrow(archive), "SELECT COUNT(*) FROM RUN"), 3);
        // Once the other program has let go, the database reads as emptied.
        TXDatabase::Release();
        Load();
        EXPECT_TRUE(Db()->runs.empty());
    }
}

// Open Archive of an archive that another program holds locked: an
// exclusive lock kept past the session's wait for a lock is told as the
// archive in use by another program, not as an invalid file, and the open
// database stays; one let go within that wait, or a writer's lock, which
// lets readers in, opens the archive.
TEST_F(ArchiveWaitTest, ArchiveHeldLockedByAnotherProgramIsToldInUse)
{
    WriteLiveDatabase("live.bin");
    Load();
    std::wstring archive = WPath("archive.bin");
    ASSERT_TRUE(CreateArchive(archive, nullptr));
    struct TCase {
        const char* name;
        TOtherProgram::TLock lock;
        int hold_ms;  // -1: until the opening has ended
        bool opened;
    };
    const std::vector<TCase> cases = {
        {"exclusive, held", TOtherProgram::Exclusive, -1, false},
        {"exclusive, let go within the wait", TOtherProgram::Exclusive, 300, true},
        {"a writer's", TOtherProgram::Write, -1, true},
    };
    SessionBusyTimeoutMs = 2000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TXDatabase::Release();
        Load();
        TOtherProgram other;
        ASSERT_TRUE(other.Take(Narrow(archive), c.lock, c.hold_ms));
        std::wstring error_text;
        TStill still;
        const bool opened = WhilePumping([&] { return OpenArchive(archive, error_text, nullptr); }, still);
        other.Release();
        EXPECT_EQ(opened, c.opened) << Narrow(error_text);
        EXPECT_TRUE(StillWithinBound(still));
        if (c.opened) {
            EXPECT_TRUE(Db()->archive_mode);
            EXPECT_EQ(Db()->runs.size(), 3u);
            continue;
        }
        EXPECT_EQ(error_text, L"Error: The archive is in use by another program\nAnother program holds it locked: "
                              L"it can be opened once that program has let it go");
        EXPECT_FALSE(Db()->archive_mode);
        EXPECT_EQ(Db()->path, WPath("live.bin"));
        // Let go, it opens.
        EXPECT_TRUE(OpenArchive(archive, error_text, nullptr)) << Narrow(error_text);
    }
}

// A database that still holds runs is the user's, however much of it is free
// (runs removed by hand): the start leaves it as it is.
TEST_F(ArchiveWaitTest, StartLeavesADatabaseWithRunsUncompacted)
{
    TXDatabase::Release();
    fs::remove(Path("live.bin"));
    WriteLargerDatabase();
    old_db::ExecOnFile(Path("live.bin"), "DELETE FROM TARGET_DATA WHERE rowid > 100");
    const long long free_pages = FreePages();
    ASSERT_GE(free_pages, CompactAtStartPages);
    ASSERT_GT(free_pages * 2, old_db::QueryInt(Path("live.bin"), "PRAGMA page_count"));
    const long long runs = old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN");
    ASSERT_GT(runs, 0);
    ClearLog();
    ASSERT_EQ(open_database(nullptr, WPath("live.bin")), DatabaseReady) << Narrow(Log());
    TXDatabase::Release();
    EXPECT_EQ(Log().find(L"compacted"), std::wstring::npos) << Narrow(Log());
    // The start's load may take a page or two (an index it makes); the file
    // keeps its free room.
    EXPECT_GE(FreePages(), free_pages - 4);
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), runs);
}

// The start settles an archive that was cut off between its name and its
// emptying (a kill): while the disk holds the judged copy's removal up, the
// windows' thread goes on, and the bar's reports come on it.
TEST_F(ArchiveWaitTest, StartSettlingACutOffArchiveNeverHoldsTheWindowsThread)
{
    WriteLargerDatabase();
    Load();
    ArchiveBeforeEmptying = [] { throw std::runtime_error("cut off"); };
    std::wstring archive = WPath("cut.bin");
    EXPECT_THROW(CreateArchive(archive, nullptr), std::runtime_error);
    ArchiveBeforeEmptying = nullptr;
    TXDatabase::Release();
    ASSERT_TRUE(fs::exists(Path("cut.bin")));

    held = false;
    archive::LeftoverJudged = [](const char*) { HoldOnce(); };
    TThreadProgress progress;
    ClearLog();
    TStill still;
    const int opened = WhilePumping([&] { return open_database(&progress, WPath("live.bin")); }, still);
    archive::LeftoverJudged = nullptr;
    ASSERT_EQ(opened, DatabaseReady) << Narrow(Log());
    EXPECT_TRUE(held.load());
    EXPECT_TRUE(StillWithinBound(still));
    EXPECT_FALSE(progress.elsewhere);
    EXPECT_TRUE(progress.Shows(L"start Settling earlier archives"));
    EXPECT_FALSE(fs::exists(Path("cut.bin")));
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 3);
}

}  // namespace

namespace {

// Reads of the live database's file: counted, and the `act_at`-th one from
// the arming held for 0.6 s (noting the hook's calls meanwhile and the
// thread it came on) or failed.
std::atomic<bool> counting_reads{false};
std::atomic<long> reads_counted{0};
std::atomic<long> act_at{0};
std::atomic<bool> fail_read{false};
std::atomic<int> pumps_while_held{-1};
std::atomic<bool> acted_on_test_thread{false};
std::thread::id test_thread;

struct THeldReads : TPassThroughHooks {
    static int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
    {
        const char* name = WrappedFileName(file);
        const bool live = name != nullptr && std::string(name).ends_with("live.bin");
        if (live && counting_reads && ++reads_counted == act_at) {
            acted_on_test_thread = std::this_thread::get_id() == test_thread;
            if (fail_read)
                return SQLITE_IOERR_READ;
            int before = 0;
            {
                const std::lock_guard<std::mutex> hold(pump_mutex);
                before = pumps;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            const std::lock_guard<std::mutex> hold(pump_mutex);
            pumps_while_held = pumps - before;
        }
        return TPassThroughHooks::Read(file, buffer, amount, offset);
    }
};

}  // namespace

// The database loaded again on the windows' thread (as after a failed
// archive): a read of its file that the disk holds up keeps that thread
// processing the windows' events, and one that fails fails the load as it
// does in a script; what is loaded is what a script loads.
TEST_F(ArchiveWaitTest, DatabaseLoadedOnTheWindowsThreadWaitsOnTheDiskOffIt)
{
    WriteLiveDatabase("live.bin");
    // A few thousand runs, copies of the first with its samples.
    old_db::ExecOnFile(
        Path("live.bin"),
        "CREATE TEMP TABLE first_run AS SELECT MIN(id) AS id, MAX(id) AS last FROM RUN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags, xblank_sample_rowid) "
        "SELECT instr_rowid, name || ' ' || i, run_date + i, calibration, flags, -1 FROM RUN, n "
        "WHERE RUN.id = (SELECT id FROM first_run);"
        "INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, flags, dilution) "
        "SELECT R.id, S.name || ' ' || R.id, S.plate_sample_no, S.flags, S.dilution FROM RUN R "
        "JOIN SAMPLE S ON S.run_rowid = (SELECT id FROM first_run) WHERE R.id > (SELECT last FROM first_run) "
        "ORDER BY R.id, S.id;");
    test_thread = std::this_thread::get_id();
    TWrappingVfs<THeldReads> vfs("sorbel-held-reads");
    // What a load gave: the runs with their samples, or the failure's text.
    const auto load = [&] {
        std::string loaded;
        try {
            Db()->LoadDatabase(nullptr);
        } catch (const std::exception& error) {
            return std::string("failed: ") + error.what();
        }
        for (const PTRun& run : Db()->runs) {
            loaded += std::to_string(run->id) + Narrow(run->name) + ":";
            for (const PTSample& sample : run->samples)
                loaded += std::to_string(sample->id) + Narrow(sample->name) + ",";
            loaded += "\n";
        }
        return loaded + std::to_string(Db()->instruments.size()) + " " + std::to_string(Db()->reports.size());
    };
    // The reads of a whole load (the first load makes the index the loads use).
    Load();
    TXDatabase::Release();
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
    reads_counted = 0;
    act_at = 0;
    counting_reads = true;
    const std::string whole = load();
    counting_reads = false;
    TXDatabase::Release();
    const long reads = reads_counted;
    ASSERT_GT(std::count(whole.begin(), whole.end(), '\n'), 3000) << whole.substr(0, 200);
    ASSERT_GT(reads, 20) << "the load reads too little of the file to hold a read in its middle";

    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "a read that fails" : "a read held for 0.6 s");
        fail_read = fail;
        const auto armed_load = [&] {
            Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
            reads_counted = 0;
            act_at = reads / 2;
            pumps_while_held = -1;
            counting_reads = true;
            std::string loaded = load();
            counting_reads = false;
            TXDatabase::Release();
            return loaded;
        };
        const std::string in_script = armed_load();
        EXPECT_TRUE(acted_on_test_thread);
        TStill still;
        const std::string on_windows_thread = WhilePumping(armed_load, still);
        EXPECT_FALSE(acted_on_test_thread);
        EXPECT_EQ(on_windows_thread, in_script);
        EXPECT_TRUE(StillWithinBound(still));
        if (fail) {
            EXPECT_EQ(in_script.rfind("failed: ", 0), 0u) << in_script.substr(0, 200);
        } else {
            EXPECT_EQ(in_script, whole);
            EXPECT_GT(pumps_while_held.load(), 10);
        }
    }
}

// A failure of the copy while the deletion of the runs' rows, which runs
// beside it, still clears their tables on a slow disk: the deletion stops
// at its next read of the database (SQLite does not look at an interruption
// while it clears a table), is rolled back, and the archive ends at once
// with every run kept, instead of waiting for the whole table to be read.
std::atomic<int> slow_reads{0};

void SlowDeletionRead()
{
    ++slow_reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// The copy's first part fails once the deletion is at work.
int FailFirstSend(unsigned long long offset)
{
    if (offset != 0)
        return 0;
    for (int waited = 0; slow_reads == 0 && waited < 500; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return EIO;
}

TEST_F(ArchiveWaitTest, FailedCopyDoesNotWaitForTheDeletionBesideIt)
{
    WriteLargerDatabase();
    const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
    Load();
    slow_reads = 0;
    ArchiveDeletionRead = &SlowDeletionRead;
    ArchiveBeforeDiskSend = &FailFirstSend;
    std::wstring archive = WPath("archive.bin");
    TArchiveOutcome outcome;
    TStill still;
    long long took_ms = 0;
    const bool made = WhilePumping([&] { return CreateArchive(archive, nullptr, outcome); }, still, &took_ms);
    ArchiveDeletionRead = nullptr;
    ArchiveBeforeDiskSend = nullptr;
    EXPECT_FALSE(made);
    EXPECT_EQ(outcome.reason.rfind(L"the disk could not be read or written", 0), 0u) << Narrow(outcome.reason);
    // The deletion had begun; had it run on, its hundreds of reads would
    // take many seconds.
    EXPECT_GE(slow_reads.load(), 1);
    EXPECT_LT(took_ms, 3000 + still.machine_ms) << slow_reads.load() << " reads of the deletion";
    EXPECT_FALSE(fs::exists(Narrow(archive)));
    EXPECT_FALSE(fs::exists(Narrow(archive) + ".part"));
    ExpectLiveDatabaseOpen();
    TXDatabase::Release();
    EXPECT_EQ(old_db::UserRows(Path("live.bin")), before);
}
