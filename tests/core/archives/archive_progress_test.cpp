// The archive's progress on a slow or busy disk: positions finer than a
// percent, a new position for every part copied and every part on the disk,
// and reports that go on while the disk holds a send up.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/archives/archive_progress.h"
#include "core/archives/archives.h"
#include "core/scripts/old_database_fixture.h"

namespace {

namespace fs = std::filesystem;

// Records the positions of each step, fine ones as they are and percents in
// hundredths; counts the reports of the copy and keeps its last position
// where another thread can read them.
class TFineProgress : public TXProgressIndicator {
public:
    void StartTask(const std::wstring&) override {}
    void EndTask(const std::wstring&) override {}
    void SetPosition(int percent) override { Add(percent * (FinePositionSteps / 100)); }
    void SetFinePosition(int fine) override { Add(fine); }
    void SetStep(const std::wstring& text, int, int) override { step = text; }
    void StartBusy() override {}
    void EndBusy() override {}
    void BusyTick() override {}

    std::map<std::wstring, std::vector<int>> positions;
    std::atomic<int> copy_reports{0};
    std::atomic<int> copy_position{0};

private:
    void Add(int position)
    {
        positions[step].push_back(position);
        if (step == L"Copying database to archive...") {
            copy_position = position;
            ++copy_reports;
        }
    }
    std::wstring step;
};

// The copy's disk model and send hook for as long as the object lives.
struct TDiskSetting {
    TDiskSetting(double bytes_per_second, int (*before_send)(unsigned long long))
    {
        ArchiveDiskBytesPerSecond = bytes_per_second;
        ArchiveBeforeDiskSend = before_send;
    }
    ~TDiskSetting()
    {
        ArchiveDiskBytesPerSecond = 0;
        ArchiveBeforeDiskSend = nullptr;
    }
};

class ArchiveProgressTest : public DatabaseUtilsTest {
protected:
    // The live database with curves enough for a file of some megabytes,
    // loaded; its size.
    std::uint64_t OpenLargerLiveDatabase()
    {
        WriteLiveDatabase("live.bin");
        old_db::ExecOnFile(Path("live.bin"),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
                           "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                           "SELECT 1 + i % 50, 1 + i % 7, i * 0.001 FROM n");
        Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
        Db()->LoadDatabase(nullptr);
        return fs::file_size(Path("live.bin"));
    }
};

TEST(ArchiveProgressShare, PositionsAreFinerThanAPercent)
{
    struct TCase {
        const char* name;
        bool estimated;
        std::uint64_t done;
        std::uint64_t total;
        int fine;
    };
    const std::vector<TCase> cases = {
        {"nothing of nothing", false, 0, 0, 0},
        {"a third", false, 1, 3, 3333},
        {"a sixth of a percent", false, 1, 600, 16},
        {"a lab's years of bytes", false, 15'000'000'000ull, 15'200'000'000ull, 9868},
        {"all, before the step is done", false, 7, 7, 9999},
        {"more than all", false, 9, 7, 9999},
        {"estimated, at the knee", true, 950'000, 1'000'000, 9500},
        {"estimated, half the first percent past it", true, 955'000, 1'000'000, 9550},
        {"estimated, half the second (twice the work)", true, 970'000, 1'000'000, 9650},
        {"estimated, a quarter into the last", true, 1'140'000, 1'000'000, 9925},
        {"estimated, far beyond", true, 2'000'000, 1'000'000, 9999},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An indicator of fine positions sees them; one of percents (that
        // keeps the default) sees the percent they fall in.
        TFineProgress fine;
        RecordingProgress percents;
        for (TXProgressIndicator* indicator : {static_cast<TXProgressIndicator*>(&fine),
                                               static_cast<TXProgressIndicator*>(&percents)}) {
            archive::TArchiveProgress progress(indicator, L"Creating archive");
            if (c.estimated)
                progress.Estimated(c.done, c.total);
            else
                progress.Share(c.done, c.total);
        }
        EXPECT_EQ(fine.positions[L""], std::vector<int>{c.fine});
        EXPECT_EQ(percents.calls.at(1), L"position " + std::to_wstring(c.fine / 100));
    }
}

// On a slow disk each part copied and each part that reaches the disk moves
// the bar, by no more than that part: a part is half a percent of the copy's
// work, so percents alone would stand still at every other report.
TEST_F(ArchiveProgressTest, CopyOnASlowDiskMovesTheBarForEveryPart)
{
    const std::uint64_t size = OpenLargerLiveDatabase();
    const std::uint64_t part = archive::ReportInterval(size);
    ASSERT_LT(part * 100, 2 * size) << "a part must be less than a percent of the copy's work";
    // The last part may be too short to move the bar.
    const std::uint64_t whole_parts = size / part;
    const int most_per_part = static_cast<int>(part * FinePositionSteps / (2 * size)) + 1;

    TFineProgress progress;
    std::wstring archive;
    {
        const TDiskSetting slow(100e6, nullptr);
        ASSERT_TRUE(CreateArchive(archive, &progress)) << Narrow(Log());
    }
    std::vector<int> copy = progress.positions[L"Copying database to archive..."];
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.back(), FinePositionSteps);  // the step done
    copy.pop_back();
    EXPECT_TRUE(std::is_sorted(copy.begin(), copy.end()));
    copy.erase(std::unique(copy.begin(), copy.end()), copy.end());
    EXPECT_GE(copy.size(), 2 * whole_parts);
    // The final sync has the rest of the step: the parts end short of it.
    const int parts_end = static_cast<int>(2 * size * FinePositionSteps / (2 * size + size / 50));
    int longest_move = 0;
    for (std::size_t i = 1; i < copy.size() && copy[i] <= parts_end; ++i)
        longest_move = std::max(longest_move, copy[i] - copy[i - 1]);
    EXPECT_LE(longest_move, most_per_part);
    EXPECT_EQ(copy.back(), FinePositionSteps - 1);
}

// A disk that holds the first send up: the copy goes on and reports each
// part it copies, and keeps reporting while it waits for the disk; once the
// disk takes the part, the archive is made whole.
std::atomic<TFineProgress*> held_progress{nullptr};
std::atomic<bool> reported_while_held{false};
// The copy's position with the whole file copied and nothing on the disk.
std::atomic<int> copied_position{0};

int HoldFirstSend(unsigned long long offset)
{
    if (offset != 0)
        return 0;
    // The whole file copied (half the copy's work) while nothing is on the
    // disk, then three more reports of the wait; a copy that stood still
    // meanwhile gives up after a while rather than hang.
    TFineProgress* progress = held_progress;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int reports_at_half = -1;
    while (std::chrono::steady_clock::now() < until) {
        const int reports = progress->copy_reports;
        if (reports_at_half < 0 && progress->copy_position == copied_position)
            reports_at_half = reports;
        if (reports_at_half >= 0 && reports >= reports_at_half + 3) {
            reported_while_held = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

TEST_F(ArchiveProgressTest, CopyReportsWhileTheDiskHoldsASendUp)
{
    const std::uint64_t size = OpenLargerLiveDatabase();
    copied_position = static_cast<int>(size * FinePositionSteps / (2 * size + size / 50));
    const std::vector<std::string> before = old_db::UserRows(Path("live.bin"));
    TFineProgress progress;
    held_progress = &progress;
    reported_while_held = false;
    std::wstring archive;
    {
        const TDiskSetting busy(0, HoldFirstSend);
        ASSERT_TRUE(CreateArchive(archive, &progress)) << Narrow(Log());
    }
    EXPECT_TRUE(reported_while_held);
    EXPECT_EQ(old_db::UserRows(Narrow(archive)), before);
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
}

// The copy's final sync, which a disk may take a second or more for,
// moves the bar while it runs: held here until the copy has reported
// thrice more, each time further on; then the archive is made whole.
std::atomic<std::uint64_t> copy_size{0};
std::atomic<bool> moved_while_syncing{false};

int HoldFinalSync(unsigned long long offset)
{
    if (offset != copy_size)
        return 0;
    TFineProgress* progress = held_progress;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const int reports = progress->copy_reports;
    int position = progress->copy_position;
    int moves = 0;
    while (std::chrono::steady_clock::now() < until && moves < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (progress->copy_reports > reports && progress->copy_position > position) {
            position = progress->copy_position;
            ++moves;
        }
    }
    moved_while_syncing = moves == 3 && position < FinePositionSteps - 1;
    return 0;
}

TEST_F(ArchiveProgressTest, CopyMovesTheBarWhileItsFinalSyncRuns)
{
    copy_size = OpenLargerLiveDatabase();
    TFineProgress progress;
    held_progress = &progress;
    moved_while_syncing = false;
    std::wstring archive;
    {
        const TDiskSetting busy(0, HoldFinalSync);
        ASSERT_TRUE(CreateArchive(archive, &progress)) << Narrow(Log());
    }
    EXPECT_TRUE(moved_while_syncing);
    const std::vector<int>& copy = progress.positions[L"Copying database to archive..."];
    EXPECT_TRUE(std::is_sorted(copy.begin(), copy.end()));
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 0);
}

// An archive that fails once it has its name (here the runs cannot be
// deleted) removes it after the database is loaded again: its room is given
// back in parts, the bar moving after each, not at once.
TEST_F(ArchiveProgressTest, FailedArchiveIsRemovedInParts)
{
    const std::uint64_t size = OpenLargerLiveDatabase();
    TXDatabase::Release();
    old_db::ExecOnFile(Path("live.bin"), "CREATE TRIGGER keep_runs BEFORE DELETE ON RUN BEGIN "
                                         "SELECT RAISE(ABORT, 'runs are kept'); END");
    Db()->LoadConfiguration(nullptr, WPath("live.bin"), false, false);
    Db()->LoadDatabase(nullptr);
    TFineProgress progress;
    std::wstring archive = WPath("archive.bin");
    TArchiveOutcome outcome;
    EXPECT_FALSE(CreateArchive(archive, &progress, outcome));
    EXPECT_EQ(outcome.reason, L"the runs could not be removed from the database: constraint failed");
    EXPECT_FALSE(fs::exists(Path("archive.bin")));
    const std::vector<int>& removing = progress.positions[L"Removing the archive..."];
    EXPECT_GE(removing.size(), size / (2 << 20)) << ::testing::PrintToString(removing);
    EXPECT_TRUE(std::is_sorted(removing.begin(), removing.end()));
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 3);
}

// An archive that fails while the deletion of the runs is still at work
// (here a page of the archive is lost after its sync, and the deletion reads
// a slow disk) stops the deletion before the database is loaded again, as a
// step of its own whose bar never goes back: SQLite does not look at an
// interruption while it clears a table, so the deletion is stopped at its
// next read of the database, not once it has read the whole table.
std::atomic<bool> keeping_seen{false};
std::atomic<int> reads_while_keeping{0};
std::atomic<bool> deletion_waited{false};
std::string lost_in;

class TKeepingProgress : public TFineProgress {
public:
    void SetStep(const std::wstring& text, int step, int count) override
    {
        TFineProgress::SetStep(text, step, count);
        if (text == L"Keeping the runs in the database...")
            keeping_seen = true;
    }
};

TEST_F(ArchiveProgressTest, StoppingTheDeletionAfterAFailureEndsAtItsNextRead)
{
    OpenLargerLiveDatabase();
    keeping_seen = false;
    lost_in = Path("archive.bin");
    // The archive's disk loses a page once the archive has its name.
    ArchiveAfterSync = [](const char* path) {
        static bool lost = false;
        if (lost || lost_in != path)
            return;
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0)
            return;
        const std::string zeros(4096, '\0');
        const off_t at = info.st_size / 2 / 4096 * 4096;
        lost = ::pwrite(fd, zeros.data(), zeros.size(), at) == 4096 && ::fdatasync(fd) == 0;
        ::close(fd);
    };
    // The deletion waits once until the archive has failed (for 30 s at
    // most), then reads a slow disk.
    deletion_waited = false;
    reads_while_keeping = 0;
    ArchiveDeletionRead = [] {
        if (!deletion_waited.exchange(true)) {
            for (int waited = 0; !keeping_seen && waited < 3000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        if (keeping_seen)
            ++reads_while_keeping;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    TKeepingProgress progress;
    std::wstring archive = WPath("archive.bin");
    TArchiveOutcome outcome;
    const bool made = CreateArchive(archive, &progress, outcome);
    ArchiveAfterSync = nullptr;
    ArchiveDeletionRead = nullptr;
    EXPECT_FALSE(made);
    EXPECT_NE(outcome.reason.find(L"is not what was written"), std::wstring::npos) << outcome.reason;
    EXPECT_FALSE(fs::exists(Path("archive.bin")));
    EXPECT_EQ(old_db::QueryInt(Path("live.bin"), "SELECT COUNT(*) FROM RUN"), 3);
    ASSERT_TRUE(keeping_seen) << "the archive did not wait for the deletion with a step of its own";
    const std::vector<int> keeping = progress.positions[L"Keeping the runs in the database..."];
    EXPECT_TRUE(std::is_sorted(keeping.begin(), keeping.end())) << ::testing::PrintToString(keeping);
    // The deletion stops at its next read of the database, however much of
    // the runs' tables it has still to clear.
    EXPECT_LE(reads_while_keeping.load(), 1) << "the deletion read on after it was stopped";
}

}  // namespace
