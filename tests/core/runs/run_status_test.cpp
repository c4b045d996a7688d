// Runs and samples: statuses and their texts, the PCR negative control cache,
// the run date, target look-ups, the positive count, the log heading of a
// sample and the runs of an instrument.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/support/db_fixture.h"
#include "core/support/curve_fixture.h"
#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/platform/dates.h"

namespace {

// Standard instrument Mx3005P / Plenar-16: four wells per sample, 24 samples.
constexpr int Plenar16Instrument = 5;

struct FlagsCase {
    unsigned flags;
    int status;
};

// Each case names the flags a run is built with and the status it must report. The table shows the
// order of the tests: 0x02 gives 0 even with other bits (0xFF, 0x02|0x08), then 0x08 or 0x10 gives
// 1, 0x20 gives 2, 0x40 or 0x80 gives 3, 0x04 gives 4, and anything else, 0x01 included, gives 5.
// For example 0x04|0x40 is 3, not 4, because 0x40 is tested before 0x04.
TEST(RunStatus, FirstMatchingTestDecides)
{
    const std::vector<FlagsCase> cases = {
        {0x00, 5}, {0x01, 5}, {0x02, 0}, {0x02 | 0x08, 0}, {0x08, 1},  {0x10, 1},
        {0x10 | 0x20, 1}, {0x20, 2}, {0x20 | 0x40, 2}, {0x40, 3}, {0x80, 3}, {0x04 | 0x40, 3},
        {0x04, 4}, {0x04 | 0x01, 4}, {0xFF, 0}};
    for (const FlagsCase& c : cases) {
        TRun run(-1, L"Run", 0, -1, c.flags, nullptr);
        EXPECT_EQ(run.GetStatus(), c.status) << "flags " << c.flags;
        // The text for the own-status index has to match the global table at the index GetStatus
        // returned.
        EXPECT_EQ(run.GetStatusText(rsOwnStatus), RunStatusText(c.status)) << "flags " << c.flags;
    }
}

TEST(RunStatus, Texts)
{
    const std::vector<std::wstring> texts = {
        L"PCR Negative control IAC failure",
        L"PCR Negative control has bacterial DNA detected",
        L"Extraction negative control IAC failure",
        L"Extraction negative control has bacterial DNA detected",
        L"Run has bacterial DNA detected",
        L"Run has no bacterial DNA detected",
        L"Internal error: Invalid status"};
    // Flags 0x04 give status 4 by the table above, so the run's own status text is texts[4].
    TRun run(-1, L"Run", 0, -1, 0x04, nullptr);
    // The global table has seven entries, the last being the error text. GetStatusText returns the
    // same texts for 0 to 5 whatever the run's flags are.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(RunStatusText(i), texts[i]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(run.GetStatusText(i), texts[i]);
    // 6 stands for the run's own status, never for the error text.
    EXPECT_EQ(run.GetStatusText(6), texts[4]);
}

// Both look-ups refuse negative indexes and indexes past the table. For GetStatusText 6 is still
// valid because it means the own status, so 7 is the first index that throws.
TEST(RunStatus, TextOutsideTableIsAnError)
{
    TRun run(-1, L"Run", 0, -1, 0, nullptr);
    for (int index : {-1, 7, 1000}) {
        EXPECT_THROW(RunStatusText(index), std::out_of_range) << index;
        EXPECT_THROW(run.GetStatusText(index), std::out_of_range) << index;
    }
}

// Sample statuses follow the same first-match scheme: 0x02 gives 0 even with 0x04 or 0x08 (0x06,
// 0x0E), then 0x08 gives 3 before 0x04 gives 2 (0x0C is 3), and anything else gives 1. For example
// 0x3D holds 0x08 and 0x04 but not 0x02, so it is 3.
TEST(SampleStatus, FirstMatchingTestDecides)
{
    const std::vector<FlagsCase> cases = {{0x00, 1}, {0x01, 1}, {0x10, 1}, {0x20, 1},
                                          {0x02, 0}, {0x06, 0}, {0x0E, 0}, {0x04, 2},
                                          {0x08, 3}, {0x0C, 3}, {0x3D, 3}};
    for (const FlagsCase& c : cases) {
        TSample sample(-1, L"S", 1, c.flags, 1.0, nullptr);
        EXPECT_EQ(sample.GetStatus(), c.status) << "flags " << c.flags;
        EXPECT_EQ(sample.GetStatusText(ssOwnStatus), SampleStatusText(c.status));
    }
}

TEST(SampleStatus, Texts)
{
    const std::vector<std::wstring> texts = {L"Sample IAC failure",
                                             L"Sample has no bacterial targets detected",
                                             L"Sample has bacterial targets detected",
                                             L"Sample positive for more than 3 targets",
                                             L"Internal error: Invalid status"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(SampleStatusText(i), texts[i]);
    // Flags 0x0C give status 3, so the own-status index 4 yields texts[3], while index 0 yields
    // the IAC text whatever the flags are.
    TSample sample(-1, L"S", 1, 0x0C, 1.0, nullptr);
    EXPECT_EQ(sample.GetStatusText(4), texts[3]);
    EXPECT_EQ(sample.GetStatusText(0), texts[0]);
}

TEST(SampleStatus, TextOutsideTableIsAnError)
{
    // For samples 4 is the own-status index, so 5 is the first index past the table.
    TSample sample(-1, L"S", 1, 0, 1.0, nullptr);
    for (int index : {-1, 5, 1000}) {
        EXPECT_THROW(SampleStatusText(index), std::out_of_range) << index;
        EXPECT_THROW(sample.GetStatusText(index), std::out_of_range) << index;
    }
}

// The run is constructed with a date of 0. SetRunDate(-1) stores the current Unix time, which is
// checked between two readings taken around the call, and any other value such as 0 is stored as
// given.
TEST(RunDate, MinusOneMeansNow)
{
    TRun run(-1, L"Run", 0, -1, 0, nullptr);
    EXPECT_EQ(run.run_date, 0);
    const long long before = NowAsUnixTime();
    run.SetRunDate(-1);
    EXPECT_GE(run.run_date, before);
    EXPECT_LE(run.run_date, NowAsUnixTime());
    run.SetRunDate(0);
    EXPECT_EQ(run.run_date, 0);
}

TEST(PcrNegativeControlCache, SearchedOnlyWhileSamplesAreLoaded)
{
    TRun run(-1, L"Run", 0, -1, 0, nullptr);
    // Sample 1 gets flags 0 and samples 2 and 3 get 0x10, so two samples carry the flag.
    for (int n = 1; n <= 3; ++n)
        run.samples.push_back(std::make_shared<TSample>(-1, L"", n, n == 1 ? 0u : 0x10u, 1.0, &run));
    // With samples_loaded still false the getter returns null and leaves the cache unset.
    EXPECT_EQ(run.GetPcrNegativeControl(), nullptr);
    EXPECT_EQ(run.pcr_negative_control, nullptr);

    run.samples_loaded = true;
    // The first sample carrying 0x10 is picked, so the result is the second sample and not the
    // third.
    EXPECT_EQ(run.GetPcrNegativeControl(), run.samples[1].get());
    EXPECT_EQ(run.pcr_negative_control, run.samples[1].get());
    // Once cached it stays, even when the flag moves.
    run.samples[1]->flags = 0;
    EXPECT_EQ(run.GetPcrNegativeControl(), run.samples[1].get());
}

class RunLookupTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        OpenStandardDatabase();
        instrument = TestInstrument(Plenar16Instrument);
        // The run has two samples; the second is created with 17. The log name test below shows
        // its wells.
        run = TestRun(instrument, {1, 17});
    }

    PTInstrument instrument;
    PTRun run;
};

TEST_F(RunLookupTest, TargetByChannelAndWellWithinSample)
{
    TSample& sample = *run->samples[0];
    // Channel look-ups take a channel name and a well within the sample (1 to 4 on this kit).
    // Surrounding whitespace is ignored (" Staph\t" matches), but case is not ("s.aur" throws),
    // and well 5 lies outside the sample.
    EXPECT_EQ(sample.GetTargetByChannel(L"S.aur", 1)->GetStdTarget().name, L"Staph. aureus");
    EXPECT_EQ(sample.GetTargetByChannel(L" Staph\t", 3)->GetStdTarget().name,
              L"Staphylococcus sp.");
    EXPECT_EQ(sample.GetTargetByChannel(L"IAC", 4)->GetStdTarget().name, L"IAC4");
    // The line under the look-up's message names what the instrument reads.
    EXPECT_EQ(ErrorOf([&] { sample.GetTargetByChannel(L"IAC", 5); }),
              "Cannot find match for channel \"IAC\" and well 5\n"
              "Instrument model: Mx3005P, kit: Plenar-16. Channels expected for this kit: C.bov, M.bov, Enter, "
              "S.aur, S.dys, My.sp, E.col, blaZ, S.ube, Proto, S.aga, Staph, py/in, Yeast, S.mar, Klebs, IAC.");
    EXPECT_THROW(sample.GetTargetByChannel(L"s.aur", 1), std::invalid_argument);
}

TEST_F(RunLookupTest, TargetByNameAndKitTargets)
{
    TSample& sample = *run->samples[0];
    EXPECT_EQ(sample.GetTargetByName(L"M. bovis")->GetStdTarget().name, L"M. bovis");
    EXPECT_EQ(ErrorOf([&] { sample.GetTargetByName(L"M. canadense"); }),
              "Cannot find target \"M. canadense");

    // HasTarget asks the kit, not the sample's targets.
    sample.targets.clear();
    // The index is cleared along with the targets, so GetTargetByName below finds nothing loaded,
    // while HasTarget still answers from the kit.
    sample.target_index.clear();
    EXPECT_TRUE(sample.HasTarget(L"M. bovis"));
    EXPECT_FALSE(sample.HasTarget(L"M. canadense"));
    EXPECT_EQ(ErrorOf([&] { sample.GetTargetByName(L"M. bovis"); }),
              "Error: Targets are not loaded!");
}

TEST_F(RunLookupTest, TargetAfterTargetsWereReplacedIsTheNewOne)
{
    TSample& sample = *run->samples[0];
    TTarget* old_target = sample.GetTargetByName(L"E. coli");
    sample.targets.clear();
    sample.target_index.clear();
    sample.species_targets.clear();
    // All three containers are emptied before SetDefaultTargets, which then creates new target
    // objects that point back to this sample and are owned by its targets vector.
    sample.SetDefaultTargets();
    TTarget* new_target = sample.GetTargetByName(L"E. coli");
    EXPECT_NE(new_target, old_target);
    EXPECT_EQ(new_target->sample, &sample);
    bool owned = false;
    for (const PTTarget& target : sample.targets) owned = owned || target.get() == new_target;
    EXPECT_TRUE(owned);
}

TEST_F(RunLookupTest, PositiveCountLeavesOutIacTargetsAndIsCached)
{
    TSample& sample = *run->samples[0];
    SetCts(sample, {{L"Staph. aureus", 25.0}, {L"E. coli", 25.0}, {L"IAC1", 25.0},
                    {L"Staphylococcus sp.", 39.0}});
    // Staphylococcus sp. at 39 is below its negative limit, the IAC is
    // never counted.
    EXPECT_EQ(sample.GetTargetByName(L"Staphylococcus sp.")->GetLevel(), rlNegative);
    EXPECT_GE(sample.GetTargetByName(L"IAC1")->GetLevel(), rlLow);
    // Only two targets count: S. aureus and E. coli, both at 25.
    EXPECT_EQ(sample.GetPositiveCount(), 2);

    sample.GetTargetByName(L"Staph. aureus")->ct = -1.0;
    // The count is cached, so changing a Ct alone leaves it at 2; ResetStatus drops the cache, and
    // the recount without S. aureus gives 1.
    EXPECT_EQ(sample.GetPositiveCount(), 2);  // cached
    sample.ResetStatus();
    EXPECT_EQ(sample.GetPositiveCount(), 1);
}

TEST_F(RunLookupTest, LogNameIsNameAndWells)
{
    TSample& first = *run->samples[0];
    TSample& second = *run->samples[1];
    // The heading is "Sample " + name + "(" + wells + ")", so an empty name gives "Sample (A1-A4)"
    // and name "17" gives "Sample 17(A9-A12)".
    EXPECT_EQ(FormatSampleLogName(first), L"Sample (A1-A4)");
    second.name = L"17";
    EXPECT_EQ(FormatSampleLogName(second), L"Sample 17(A9-A12)");
}

TEST_F(RunLookupTest, InstrumentCollectsItsRunsOnly)
{
    PTInstrument other = TestInstrument(Plenar16Instrument);
    PTRun other_run = TestRun(other, {1});
    // The global run list holds one run of another instrument and one run of this instrument.
    Db()->runs = {other_run, run};

    // The vector starts with two stale entries to show that CollectRuns replaces its contents
    // rather than appending to them.
    std::vector<PTRun> runs = {other_run, other_run};
    EXPECT_EQ(instrument->CollectRuns(&runs), 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], run);
    // Without a vector, CollectRuns still returns the count.
    EXPECT_EQ(instrument->CollectRuns(), 1);

    PTInstrument idle = TestInstrument(Plenar16Instrument);
    EXPECT_EQ(idle->CollectRuns(&runs), 0);
    // An instrument with no runs returns 0 and leaves the passed vector empty.
    EXPECT_TRUE(runs.empty());
}

}  // namespace
