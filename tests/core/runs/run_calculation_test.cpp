// Calculation of runs and samples: Cts against the calibration, sample and
// run status, recalculation, resetting, and false-positive verdicts.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/support/db_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"

namespace {

// Mx3005P / Plenar-16: four wells per sample, 24 samples; IAC1 to IAC4 with
// the windows 20-33, 20-29, 20-26 and 16-22.
constexpr int Plenar16Instrument = 5;
// CalculatesControlsCtsStatusesAndCalibration expects a calculated run to carry this value as its
// calibration, so it must match the stamp that SetUp gives the instrument.
constexpr int CalibrationDate = 1600000000;

// Plain substring search used on the log text; an empty part is always found.
bool Contains(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

// Each test starts from the standard database with one Plenar-16 instrument; runs and samples are
// built in memory through the support helpers.
class RunCalculationTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        OpenStandardDatabase();
        // The instrument is built only after the standard database is open, and carries
        // CalibrationDate as its calibration.
        instrument = TestInstrument(Plenar16Instrument, CalibrationDate);
    }

    // A run of `count` samples whose internal controls all pass and whose
    // other targets are negative.
    PTRun CleanRun(int count, const std::wstring& name = L"Test run")
    {
        // Samples are the first `count` plate positions, numbered from 1, so with 24 the last one
        // is H9-H12.
        PTRun run = TestRun(instrument, PlateSamples(count), name);
        // Curves for IAC1 to IAC4 are set on every sample so that each internal control falls
        // inside its window and no sample fails for that reason.
        for (const PTSample& sample : run->samples) SetIacCurves(*sample);
        return run;
    }

    PTInstrument instrument;
};

TEST_F(RunCalculationTest, CalculatesControlsCtsStatusesAndCalibration)
{
    // A full plate of 24 makes the last sample the PCR negative control by position.
    PTRun run = CleanRun(24);
    TSample& positive = *run->samples[0];
    SetCurve(positive, L"Staph. aureus", 25.0);
    SetCurve(positive, L"E. coli", 27.5);

    run->Calculate(nullptr);

    // Calculate chooses the control itself when none was set; here it is index 23, the last
    // sample.
    TSample* control = run->pcr_negative_control;
    ASSERT_EQ(control, run->samples[23].get());
    EXPECT_EQ(control->name, L"PCR Negative Control");
    // 0x10 marks the PCR negative control and 0x01 a calculated sample; a control with no positive
    // target has no other bit.
    EXPECT_EQ(control->flags, 0x10u | 0x01u);
    EXPECT_EQ(positive.name, L"A1-A4");
    EXPECT_EQ(run->samples[1]->name, L"B1-B4");

    // A Ct is read back from the curve made for it, to within 1e-9; a target without a curve gets
    // -1.
    EXPECT_NEAR(positive.GetTargetByName(L"Staph. aureus")->ct, 25.0, 1e-9);
    EXPECT_NEAR(positive.GetTargetByName(L"E. coli")->ct, 27.5, 1e-9);
    EXPECT_EQ(positive.GetTargetByName(L"C. bovis")->ct, -1.0);
    // IAC3 gets 21 from the curves that CleanRun set.
    EXPECT_NEAR(positive.GetTargetByName(L"IAC3")->ct, 21.0, 1e-9);
    for (const PTSample& sample : run->samples) {
        // Every sample, the control included, has the calculated bit 0x01 afterwards.
        EXPECT_NE(sample->flags & 0x01u, 0u);
        for (const PTTarget& target : sample->targets) {
            EXPECT_TRUE(target->flags.test(tfCalculated));
            EXPECT_EQ(target->threshold, TestThreshold);
        }
    }
    // 0x04 marks a sample with a positive target, which makes the run status rsSamplePositive.
    EXPECT_EQ(positive.flags, 0x01u | 0x04u);
    EXPECT_EQ(positive.GetStatus(), ssPositive);
    EXPECT_EQ(run->flags, 0x01u | 0x04u);
    EXPECT_EQ(run->GetStatus(), rsSamplePositive);
    EXPECT_EQ(run->calibration, CalibrationDate);

    const std::wstring log = Log();
    // The run's own line must come first, at position 0, before any sample line.
    EXPECT_EQ(log.find(L"Calculating run Test run\n"), 0u);
    EXPECT_TRUE(Contains(log, L"Calculating CTs for Sample A1-A4(A1-A4)\n"));
    EXPECT_TRUE(Contains(log, L"Setting status for Sample A1-A4(A1-A4)\n"));
    EXPECT_TRUE(Contains(log, L"\tPOSITIVE for Staph. aureus\n"));
    EXPECT_TRUE(Contains(log, L"\tNEGATIVE for C. bovis\n"));
    EXPECT_TRUE(Contains(log, L"Calculating proportion, Sample A1-A4(A1-A4)\n"));
}

// Calculate does nothing for a run that is already calculated: no log, no new Ct for a curve added
// afterwards, and the run flags stay 0x01.
TEST_F(RunCalculationTest, CalculatedRunIsLeftAlone)
{
    PTRun run = CleanRun(3);
    run->Calculate(nullptr);
    SetCurve(*run->samples[0], L"E. coli", 25.0);
    ClearLog();
    run->Calculate(nullptr);
    EXPECT_EQ(Log(), L"");
    EXPECT_EQ(run->samples[0]->GetTargetByName(L"E. coli")->ct, -1.0);
    EXPECT_EQ(run->flags, 0x01u);
}

// With no samples, Calculate logs the run line and then throws; the run stays uncalculated and
// gets no PCR negative control.
TEST_F(RunCalculationTest, EmptyRunFailsAfterItsLogLine)
{
    PTRun run = TestRun(instrument, {}, L"Empty");
    EXPECT_EQ(ErrorOf([&] { run->Calculate(nullptr); }), "Cannot calculate empty sample");
    EXPECT_EQ(Log(), L"Calculating run Empty\n");
    EXPECT_EQ(run->flags, 0u);
    EXPECT_EQ(run->pcr_negative_control, nullptr);
}

TEST_F(RunCalculationTest, MissingCalibrationThresholdStopsTheRunUncalculated)
{
    PTRun run = CleanRun(2);
    // Removing the threshold for E. coli's standard target makes the calibration lookup throw
    // std::out_of_range part way through the calculation.
    instrument->calibration.erase(
        run->samples[0]->GetTargetByName(L"E. coli")->std_instrument_target->std_target.get());
    EXPECT_THROW(run->Calculate(nullptr), std::out_of_range);
    // The run is neither flagged calculated nor given the calibration, which stays -1.
    EXPECT_EQ(run->flags & 0x01u, 0u);
    EXPECT_EQ(run->calibration, -1);
}

// A Ct for IAC1 and whether the sample must fail its IAC check with it.
struct IacCase {
    double ct;
    bool fails;
};

// IAC1's window is 20-33 and both bounds pass; 33.01 and 19.99 are just outside, and -1 (no Ct)
// fails as well.
TEST_F(RunCalculationTest, IacWindowIncludesItsBounds)
{
    PTRun run = CleanRun(1);
    TSample& sample = *run->samples[0];
    const std::vector<IacCase> cases = {{33.0, false}, {20.0, false}, {26.5, false},
                                        {33.01, true}, {19.99, true}, {-1.0, true}};
    for (const IacCase& c : cases) {
        SetCts(sample, {{L"IAC1", c.ct}, {L"IAC2", 21.0}, {L"IAC3", 21.0}, {L"IAC4", 21.0},
                        {L"E. coli", 25.0}});
        ClearLog();
        // SetStatus is called directly on the Cts that SetCts gives, without running Calculate.
        sample.SetStatus();
        // 0x02 is the IAC failure bit; E. coli at 25 makes every passing case positive.
        EXPECT_EQ((sample.flags & 0x02u) != 0, c.fails) << c.ct;
        EXPECT_EQ(sample.GetStatus(), c.fails ? ssIacFailure : ssPositive) << c.ct;
        EXPECT_EQ(Contains(Log(), L"\tIAC target failed\n"), c.fails) << c.ct;
    }
}

// The Cts of one case and the bits among 0x04 and 0x08 that the sample must end with.
struct CountCase {
    std::vector<std::pair<std::wstring, double>> cts;
    unsigned flags;
};

TEST_F(RunCalculationTest, PositiveTargetsSetSampleFlags)
{
    PTRun run = CleanRun(1);
    TSample& sample = *run->samples[0];
    const std::vector<std::pair<std::wstring, double>> iacs = {
        {L"IAC1", 21.0}, {L"IAC2", 21.0}, {L"IAC3", 21.0}, {L"IAC4", 21.0}};
    // Appends four passing IAC Cts, so only the listed targets can change the positive bits.
    auto with_iacs = [&](std::vector<std::pair<std::wstring, double>> cts) {
        cts.insert(cts.end(), iacs.begin(), iacs.end());
        return cts;
    };
    // In these cases 0x04 comes with one to three positives, and 0x08 joins it only when a fourth
    // target is positive.
    const std::vector<CountCase> cases = {
        {with_iacs({}), 0x00},
        {with_iacs({{L"E. coli", 25.0}}), 0x04},
        {with_iacs({{L"E. coli", 25.0}, {L"C. bovis", 25.0}, {L"Yeasts", 25.0}}), 0x04},
        {with_iacs({{L"E. coli", 25.0}, {L"C. bovis", 25.0}, {L"Yeasts", 25.0},
                    {L"Str. uberis", 25.0}}),
         0x0C},
        // Staphylococcus sp. at 34.9 is at the detection limit: not positive.
        {with_iacs({{L"E. coli", 25.0}, {L"C. bovis", 25.0}, {L"Yeasts", 25.0},
                    {L"Staphylococcus sp.", 34.9}}),
         0x04},
    };
    for (const CountCase& c : cases) {
        SetCts(sample, c.cts);
        // Stale 0x02, 0x04 and 0x08 are set beforehand; SetStatus must clear them, while 0x01 and
        // the blank bit 0x20 survive, hence the expected 0x21 base.
        sample.flags = 0x01u | 0x20u | 0x0Eu;
        sample.SetStatus();
        EXPECT_EQ(sample.flags, 0x21u | c.flags);
    }
    // A Ct at the detection limit is logged as DET.LIM. rather than POSITIVE.
    EXPECT_TRUE(Contains(Log(), L"\tDET.LIM. for Staphylococcus sp.\n"));
}

// Sample flags of the three samples of one case and the run flags and status that EvaluateStatus
// must give.
struct EvaluateCase {
    unsigned pcr_negative;  // sample flags of the PCR negative control
    unsigned blank;         // of this run's extraction negative control
    unsigned other;         // of an ordinary sample
    unsigned run_flags;
    int status;
};

TEST_F(RunCalculationTest, RunFlagsFollowTheControlsAndTheOtherSamples)
{
    PTRun run = CleanRun(3);
    // Run bits, as traced here: 0x02 for a PCR control IAC failure, 0x04 for an ordinary sample
    // with 0x02 or 0x04, 0x08 or 0x10 for a positive PCR control without or with its 0x08, 0x20,
    // 0x40 and 0x80 likewise for the extraction control. An IAC failure of a control outranks its
    // positives, as 0x07 gives only 0x02. In the last case the PCR control decides the status over
    // the extraction control.
    const std::vector<EvaluateCase> cases = {
        {0x01, 0x01, 0x01, 0x01, rsNegative},
        {0x0D, 0x01, 0x01, 0x11, rsPcrNegPositive},
        {0x05, 0x01, 0x01, 0x09, rsPcrNegPositive},
        {0x07, 0x01, 0x01, 0x03, rsPcrNegIacFailure},
        {0x01, 0x03, 0x01, 0x21, rsExtrNegIacFailure},
        {0x01, 0x05, 0x01, 0x41, rsExtrNegPositive},
        {0x01, 0x0D, 0x01, 0x81, rsExtrNegPositive},
        // An IAC failure of an ordinary sample counts as detected DNA.
        {0x01, 0x01, 0x03, 0x05, rsSamplePositive},
        {0x01, 0x01, 0x05, 0x05, rsSamplePositive},
        {0x05, 0x05, 0x0D, 0x4D, rsPcrNegPositive},
    };
    for (const EvaluateCase& c : cases) {
        // The roles come from the 0x10 and 0x20 flags alone, not from the run's control pointers.
        run->samples[0]->flags = 0x10u | c.pcr_negative;
        run->samples[1]->flags = 0x20u | c.blank;
        run->samples[2]->flags = c.other;
        // Starting from 0xFF, every case ends with only 0x01 of the old bits, so EvaluateStatus
        // keeps the run's own 0x01 and rebuilds the rest.
        run->flags = 0xFFu;
        run->EvaluateStatus();
        EXPECT_EQ(run->flags, c.run_flags) << c.pcr_negative << " " << c.blank << " " << c.other;
        EXPECT_EQ(run->GetStatus(), c.status);
    }

    // A sample that is both controls counts as the PCR negative control only.
    run->samples[0]->flags = 0x30u | 0x05u;
    run->samples[1]->flags = 0x01u;
    run->samples[2]->flags = 0x01u;
    run->flags = 0;
    run->EvaluateStatus();
    EXPECT_EQ(run->flags, 0x08u);
}

TEST_F(RunCalculationTest, OwnExtractionBlankIsCalculatedFirst)
{
    PTRun run = CleanRun(6);
    TSample& sample = *run->samples[0];
    // Index 4 is E1-E4 among the six samples.
    TSample& blank = *run->samples[4];
    SetCurve(sample, L"E. coli", 25.0);
    SetCurve(blank, L"E. coli", 30.0);
    run->SetExtractionBlank(&blank);

    run->Calculate(nullptr);
    const std::wstring log = Log();
    // The blank, still without a name when logged, is calculated before A1-A4 even though it comes
    // later in the plate order.
    EXPECT_LT(log.find(L"Calculating CTs for Sample (E1-E4)"),
              log.find(L"Calculating CTs for Sample A1-A4(A1-A4)"));
    EXPECT_EQ(blank.name, L"Extraction Negative Control");
    // The blank's Ct (30) was known when the sample was compared with it:
    // later and more than 3 cycles apart is a mild mark.
    const TTarget* target = sample.GetTargetByName(L"E. coli");
    EXPECT_TRUE(target->flags.test(tfExtrNegMild));
    EXPECT_FALSE(target->flags.test(tfExtrNegSevere));
    // 0x40 comes from the positive extraction control that belongs to this run.
    EXPECT_EQ(run->flags, 0x01u | 0x04u | 0x40u);
    EXPECT_EQ(run->GetStatus(), rsExtrNegPositive);
}

// The owner's sample is positive, so the owner's status is rsExtrNegPositive before the second run
// uses it.
TEST_F(RunCalculationTest, ExtractionBlankOfAnotherRunNeverGradesThisRun)
{
    PTRun owner = CleanRun(2, L"Owner");
    SetCurve(*owner->samples[0], L"E. coli", 30.0);
    owner->SetExtractionBlank(owner->samples[0].get());
    owner->Calculate(nullptr);
    ASSERT_EQ(owner->GetStatus(), rsExtrNegPositive);

    PTRun run = CleanRun(3);
    SetCurve(*run->samples[0], L"E. coli", 25.0);
    run->SetExtractionBlank(owner->samples[0].get());
    run->Calculate(nullptr);
    // The borrowed blank still marks the sample's target mild, but the run gets no 0x40, since the
    // blank belongs to another run.
    EXPECT_EQ(run->flags, 0x01u | 0x04u);
    EXPECT_TRUE(run->samples[0]->GetTargetByName(L"E. coli")->flags.test(tfExtrNegMild));
    EXPECT_EQ(owner->samples[0]->name, L"Extraction Negative Control");
}

// Unlike Calculate, Recalculate redoes a calculated run, as the F1-F4 line in the log shows.
TEST_F(RunCalculationTest, RecalculateKeepsTheChosenControls)
{
    PTRun run = CleanRun(6);
    TSample* control = run->samples[1].get();
    TSample* blank = run->samples[2].get();
    run->SetPcrNegativeControl(control);
    run->SetExtractionBlank(blank);
    run->Calculate(nullptr);
    ASSERT_EQ(run->flags, 0x01u);

    SetCurve(*run->samples[0], L"E. coli", 25.0);
    ClearLog();
    run->Recalculate(nullptr);

    EXPECT_EQ(run->pcr_negative_control, control);
    EXPECT_EQ(control->flags, 0x11u);
    EXPECT_EQ(control->name, L"PCR Negative Control");
    EXPECT_EQ(run->extraction_blank, blank);
    EXPECT_EQ(blank->flags, 0x21u);
    // Sample F1-F4 would be the control by position; it stays ordinary because a control was
    // chosen.
    EXPECT_EQ(run->samples[5]->flags, 0x01u);  // not chosen by position
    EXPECT_EQ(run->samples[0]->flags, 0x05u);
    EXPECT_EQ(run->flags, 0x05u);
    const std::wstring log = Log();
    EXPECT_EQ(log.find(L"Recalculating run Test run\nCalculating run Test run\n"), 0u);
    EXPECT_TRUE(Contains(log, L"Calculating CTs for Sample F1-F4(F1-F4)\n"));
}

TEST_F(RunCalculationTest, ResetStatusClearsResultsButKeepsTheBlankFlag)
{
    PTRun run = CleanRun(2);
    TSample& sample = *run->samples[0];
    SetCts(sample, {{L"E. coli", 25.0}});
    // All bits 0x01 to 0x20 are set; ResetStatus keeps only the extraction blank bit 0x20.
    sample.flags = 0x3Fu;
    // The count comes from the Ct that SetCts gave E. coli.
    EXPECT_EQ(sample.GetPositiveCount(), 1);
    sample.ResetStatus();
    EXPECT_EQ(sample.flags, 0x20u);
    EXPECT_EQ(sample.positive_count, -1);
    // Target flags are cleared, while the Ct itself is kept.
    for (const PTTarget& target : sample.targets) EXPECT_TRUE(target->flags.none());
    EXPECT_EQ(sample.GetTargetByName(L"E. coli")->ct, 25.0);

    // A new sample needs no targets; a stored one does.
    TSample fresh(InvalidRowId, L"", 3, 0x11u, 1.0, run.get());
    fresh.ResetStatus();
    EXPECT_EQ(fresh.flags, 0u);
    // A sample with a row id but no targets loaded is refused, and its flags stay as they were.
    TSample stored(12, L"", 3, 0x15u, 1.0, run.get());
    EXPECT_EQ(ErrorOf([&] { stored.ResetStatus(); }), "Sample not loaded: cannot reset status");
    EXPECT_EQ(stored.flags, 0x15u);
}

TEST_F(RunCalculationTest, FalsePositiveOfTheControlClearsTheRunFlag)
{
    PTRun run = CleanRun(4);
    // With four samples the last one becomes the PCR negative control.
    TSample& control = *run->samples[3];
    SetCurve(control, L"E. coli", 25.0);
    SetCurve(*run->samples[0], L"E. coli", 26.0);
    SetCurve(*run->samples[0], L"C. bovis", 26.0);
    run->Calculate(nullptr);
    ASSERT_EQ(run->pcr_negative_control, &control);
    // 0x08 comes from the control's single positive.
    ASSERT_EQ(run->flags, 0x01u | 0x04u | 0x08u);
    ASSERT_EQ(control.GetPositiveCount(), 1);

    TTarget* target = control.GetTargetByName(L"E. coli");
    run->SetFalsePositive(target);
    // The target loses its Ct and proportion, and only the lowest flag bit stays set.
    EXPECT_EQ(target->ct, -1.0);
    EXPECT_EQ(target->proportion, 0.0);
    EXPECT_EQ(target->flags.to_ulong(), 1u);
    EXPECT_EQ(control.GetPositiveCount(), 0);
    // The control loses 0x04 and the run loses 0x08, while the ordinary sample's 0x04 remains.
    EXPECT_EQ(control.flags, 0x11u);
    EXPECT_EQ(run->flags, 0x01u | 0x04u);
    // The change must leave no SQLite transaction open on the session.
    EXPECT_FALSE(InSqliteTransaction(Db()->GetSession()));

    // The ordinary sample had two positives sharing 100 percent.
    TSample& sample = *run->samples[0];
    ASSERT_GT(sample.GetTargetByName(L"C. bovis")->proportion, 0.0);
    run->SetFalsePositive(sample.GetTargetByName(L"C. bovis"));
    // After C. bovis is rejected, both proportions read 0, while E. coli still counts as a
    // positive.
    EXPECT_EQ(sample.GetTargetByName(L"C. bovis")->proportion, 0.0);
    EXPECT_EQ(sample.GetTargetByName(L"E. coli")->proportion, 0.0);
    EXPECT_EQ(sample.GetPositiveCount(), 1);
    EXPECT_EQ(sample.flags, 0x05u);
}

// A target of another run and a null target give the same message, and a sample refuses to reset a
// target of another sample.
TEST_F(RunCalculationTest, FalsePositiveOfAnotherRunOrSampleIsRefused)
{
    PTRun run = CleanRun(2);
    PTRun other = CleanRun(1);
    run->Calculate(nullptr);
    other->Calculate(nullptr);
    TTarget* foreign = other->samples[0]->GetTargetByName(L"E. coli");
    EXPECT_EQ(ErrorOf([&] { run->SetFalsePositive(foreign); }), "False positives: Invalid run!");
    EXPECT_EQ(ErrorOf([&] { run->SetFalsePositive(nullptr); }), "False positives: Invalid run!");
    TTarget* second = run->samples[1]->GetTargetByName(L"E. coli");
    EXPECT_EQ(ErrorOf([&] { run->samples[0]->ResetFalsePositive(second); }),
              "Reset false positive: wrong parent sample");
    EXPECT_FALSE(InSqliteTransaction(Db()->GetSession()));
}

}  // namespace
