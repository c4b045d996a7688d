// Removing many runs at once: in groups of runs, one transaction each, every
// run whole or not at all; a failure part way keeps the group under way whole
// and tells how many runs went before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/runs/run.h"
#include "core/support/stored_data_fixture.h"

namespace {

class RunGroupsRemovalTest : public StoredDataTest {
protected:
    void SetUp() override
    {
        StoredDataTest::SetUp();
        const int instr = InsertInstrument(PlainStdInstrument, "Plain instrument");
        for (int tgt : Cardo3Targets) InsertCalibration(instr, tgt, 1.0);
        for (int n = 0; n < 10; ++n) {
            const int run = InsertRun(instr, "Run " + std::to_string(n), 1000 + n, -1, 0);
            for (int s = 1; s <= 2; ++s) InsertTargets(InsertSample(run, "S", s, 0), Cardo3Targets);
            ids.push_back(run);
        }
        LoadAll();
        group_runs = RunRemovalGroupRuns;
        group_ms = RunRemovalGroupMs;
        // Groups end by their number of runs alone.
        RunRemovalGroupMs = 600000;
    }
    void TearDown() override
    {
        RunRemovalGroupRuns = group_runs;
        RunRemovalGroupMs = group_ms;
        StoredDataTest::TearDown();
    }

    PTRun Run(int n) { return TXDatabase::Instance()->GetRunByName(L"Run " + std::to_wstring(n)); }

    // The rows the run `n` holds in each of the four tables, as one text:
    // "0/0/0/0" once it is gone, "1/2/8/320" while it is whole.
    std::string RowsOf(int n)
    {
        const std::string run = std::to_string(ids[n]);
        const std::string samples = "(SELECT id FROM SAMPLE WHERE run_rowid=" + run + ")";
        return std::to_string(Query("SELECT COUNT(*) FROM RUN WHERE id=" + run)) + "/" +
               std::to_string(Query("SELECT COUNT(*) FROM SAMPLE WHERE run_rowid=" + run)) + "/" +
               std::to_string(Query("SELECT COUNT(*) FROM TARGET WHERE sample_rowid IN " + samples)) + "/" +
               std::to_string(Query("SELECT COUNT(*) FROM TARGET_DATA WHERE sample_rowid IN " + samples));
    }

    std::set<std::wstring> Listed()
    {
        std::set<std::wstring> names;
        for (const PTRun& run : TXDatabase::Instance()->runs) names.insert(run->name);
        return names;
    }

    std::vector<int> ids;
    int group_runs = 0;
    int group_ms = 0;
};

const std::string Whole = "1/2/8/320";
const std::string Gone = "0/0/0/0";

}  // namespace

// The chosen runs go, in groups of any size, and the others stay whole;
// a run chosen twice or no longer in the list is passed over; the bar is one
// task that only moves on.
TEST_F(RunGroupsRemovalTest, ChosenRunsGoWholeInGroupsOfAnySize)
{
    for (int group : {1, 2, 250}) {
        SCOPED_TRACE("groups of " + std::to_string(group));
        TearDown();
        SetUp();
        RunRemovalGroupRuns = group;
        // A run that has left the list (as another removal took it) is
        // not the list's to remove.
        const PTRun outside = Run(3);
        std::vector<PTRun>& listed = TXDatabase::Instance()->runs;
        listed.erase(std::find(listed.begin(), listed.end(), outside));
        const std::vector<PTRun> chosen = {Run(7), Run(1), outside, Run(4), Run(1), Run(8), Run(2)};
        TRecordingProgress progress;
        std::size_t removed = 99;
        TXDatabase::Instance()->RemoveRuns(chosen, &progress, &removed);

        EXPECT_EQ(removed, 5u);
        for (int n = 0; n < 10; ++n)
            EXPECT_EQ(RowsOf(n), n == 1 || n == 2 || n == 4 || n == 7 || n == 8 ? Gone : Whole) << n;
        EXPECT_EQ(Listed(), std::set<std::wstring>({L"Run 0", L"Run 5", L"Run 6", L"Run 9"}));
        ASSERT_GE(progress.events.size(), 2u);
        EXPECT_EQ(progress.events.front(), "StartTask Removing run");
        EXPECT_EQ(progress.events.back(), "EndTask Removing run");
        EXPECT_EQ(std::count(progress.events.begin(), progress.events.end(), "StartTask Removing run"), 1);
        EXPECT_EQ(std::count(progress.events.begin(), progress.events.end(), "EndTask Removing run"), 1);
        int last = 0;
        for (const std::string& event : progress.events) {
            if (event.rfind("SetPosition ", 0) == 0) {
                const int position = std::stoi(event.substr(12));
                EXPECT_GE(position, last);
                last = position;
            } else if (event.rfind("SetStep ", 0) == 0) {
                EXPECT_EQ(event.substr(event.size() - 4), " 1/1");
            }
        }
        EXPECT_EQ(last, 100);
    }
}

// A run that cannot go (here a trigger refuses it) ends the removal: the
// groups before it are gone, its own group stays whole, the runs after it
// too, and `removed` counts the runs that went.
TEST_F(RunGroupsRemovalTest, FailurePartWayKeepsTheGroupUnderWayWhole)
{
    const struct {
        int group;
        std::size_t removed;
    } cases[] = {{1, 5}, {2, 4}, {3, 3}, {4, 4}, {250, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("groups of " + std::to_string(c.group));
        TearDown();
        SetUp();
        RunRemovalGroupRuns = c.group;
        Exec("CREATE TRIGGER refuse BEFORE DELETE ON RUN WHEN OLD.name = 'Run 5' BEGIN SELECT RAISE(ABORT, "
             "'refused'); END");
        std::vector<PTRun> chosen;
        for (int n = 0; n < 10; ++n) chosen.push_back(Run(n));
        std::size_t removed = 99;
        EXPECT_ANY_THROW(TXDatabase::Instance()->RemoveRuns(chosen, nullptr, &removed));

        EXPECT_EQ(removed, c.removed);
        for (int n = 0; n < 10; ++n) EXPECT_EQ(RowsOf(n), static_cast<std::size_t>(n) < c.removed ? Gone : Whole) << n;
        EXPECT_EQ(TXDatabase::Instance()->runs.size(), 10 - c.removed);
        EXPECT_FALSE(TXDatabase::Instance()->in_transaction);
        // The database takes the next write as one transaction of its own.
        Exec("DROP TRIGGER refuse");
        TXDatabase::Instance()->RemoveRuns({Run(9)}, nullptr);
        EXPECT_EQ(RowsOf(9), Gone);
    }
}

namespace {

TRecordingProgress* recording = nullptr;

void NoteCommitted(std::size_t removed)
{
    if (recording != nullptr) recording->events.push_back("committed " + std::to_string(removed));
}

}  // namespace

// The removal's step says which run is deleted and when a group is written
// to the disk (its commit, which may wait on the disk, comes under that
// step); "Finalizing" comes once, after the last group is written.
TEST_F(RunGroupsRemovalTest, StepSaysWhichRunIsDeletedAndWhenAGroupIsWritten)
{
    RunRemovalGroupRuns = 2;
    std::vector<PTRun> chosen;
    for (int n : {6, 2, 9, 0, 4}) chosen.push_back(Run(n));
    TRecordingProgress progress;
    recording = &progress;
    RunRemovalGroupCommitted = &NoteCommitted;
    TXDatabase::Instance()->RemoveRuns(chosen, &progress);
    RunRemovalGroupCommitted = nullptr;
    recording = nullptr;

    std::vector<std::string> steps;
    for (const std::string& event : progress.events)
        if (event.rfind("SetPosition ", 0) != 0) steps.push_back(event);
    const std::vector<std::string> expected = {
        "StartTask Removing run",
        "SetStep Deleting data.. run 1 of 5 1/1",
        "SetStep Deleting data.. run 2 of 5 1/1",
        "SetStep Writing the removal of runs 1 to 2 of 5 to the disk... 1/1",
        "committed 2",
        "SetStep Deleting data.. run 3 of 5 1/1",
        "SetStep Deleting data.. run 4 of 5 1/1",
        "SetStep Writing the removal of runs 3 to 4 of 5 to the disk... 1/1",
        "committed 4",
        "SetStep Deleting data.. run 5 of 5 1/1",
        "SetStep Writing the removal of run 5 of 5 to the disk... 1/1",
        "committed 5",
        "SetStep Finalizing 1/1",
        "EndTask Removing run"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(progress.events[progress.events.size() - 2], "SetPosition 100");
}
