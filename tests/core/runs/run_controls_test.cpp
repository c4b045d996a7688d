// Control samples of a run: the PCR negative control chosen by position or by
// the user, extraction negative controls of this and other runs, their
// labels, and the look-ups of samples by name and well.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/support/db_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"

namespace {

// Mx3005P / Plenar-16: layout R08C12P04NA1ScWr, samples numbered down the
// plate (1 = A1-A4, 8 = H1-H4, 9 = A5-A8, ..., 24 = H9-H12).
constexpr int Plenar16Instrument = 5;
// Mx3005P / Cardo-3: single-well samples.
constexpr int Cardo3Instrument = 4;

class RunControlsTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        OpenStandardDatabase();
        instrument = TestInstrument(Plenar16Instrument);
    }

    static TSample* Sample(const PTRun& run, int plate_sample_no)
    {
        for (const PTSample& sample : run->samples)
            if (sample->plate_sample_no == plate_sample_no) return sample.get();
        return nullptr;
    }

    PTInstrument instrument;
};

TEST_F(RunControlsTest, DefaultPcrNegativeIsInHighestColumnThenRow)
{
    PTRun full = TestRun(instrument, PlateSamples(24));
    full->SetPcrNegativeControl(nullptr);
    ASSERT_EQ(full->pcr_negative_control, Sample(full, 24));
    EXPECT_EQ(full->pcr_negative_control->GetWellsText(), L"H9-H12");
    EXPECT_EQ(full->pcr_negative_control->flags, 0x10u);

    // Without H9-H12 it is G9-G12 (key 0907), not H5-H8 (key 0508).
    std::vector<int> without_last = PlateSamples(23);
    PTRun dropped = TestRun(instrument, without_last);
    dropped->SetPcrNegativeControl(nullptr);
    ASSERT_NE(dropped->pcr_negative_control, nullptr);
    EXPECT_EQ(dropped->pcr_negative_control->GetWellsText(), L"G9-G12");

    PTRun single = TestRun(TestInstrument(Cardo3Instrument), PlateSamples(96));
    single->SetPcrNegativeControl(nullptr);
    EXPECT_EQ(single->pcr_negative_control->GetWellsText(), L"H12-H12");
}

TEST_F(RunControlsTest, RunWithoutSamplesGetsNoPcrNegative)
{
    PTRun empty = TestRun(instrument, {});
    empty->SetPcrNegativeControl(nullptr);
    EXPECT_EQ(empty->pcr_negative_control, nullptr);
    EXPECT_EQ(empty->GetPcrNegativeControl(), nullptr);
}

TEST_F(RunControlsTest, SettingThePcrNegative)
{
    PTRun run = TestRun(instrument, PlateSamples(4));
    TSample* first = Sample(run, 1);
    TSample* second = Sample(run, 2);

    run->SetPcrNegativeControl(first);
    EXPECT_EQ(run->pcr_negative_control, first);
    // No sample, or the control itself: the control stays.
    run->SetPcrNegativeControl(nullptr);
    run->SetPcrNegativeControl(first);
    EXPECT_EQ(run->pcr_negative_control, first);
    EXPECT_EQ(first->flags, 0x10u);

    // Another sample takes the flag over.
    second->dilution = 3.0;
    run->SetPcrNegativeControl(second);
    EXPECT_EQ(run->pcr_negative_control, second);
    EXPECT_EQ(first->flags, 0u);
    EXPECT_EQ(second->flags, 0x10u);
    EXPECT_EQ(second->dilution, 3.0);

    // A sample of another run is refused and nothing changes.
    PTRun other = TestRun(instrument, {1});
    EXPECT_EQ(ErrorOf([&] { run->SetPcrNegativeControl(other->samples[0].get()); }),
              "Wrong negative sample for this run!");
    EXPECT_EQ(run->pcr_negative_control, second);
    EXPECT_EQ(second->flags, 0x10u);
    EXPECT_EQ(other->samples[0]->flags, 0u);
}

TEST_F(RunControlsTest, ExtractionBlankOfThisAndOfAnotherRun)
{
    PTRun run = TestRun(instrument, PlateSamples(4));
    PTRun other = TestRun(instrument, PlateSamples(2));
    TSample* own = Sample(run, 3);
    TSample* foreign = Sample(other, 2);
    own->dilution = 5.0;
    foreign->dilution = 7.0;
    foreign->flags = 0x04;

    run->SetExtractionBlank(own);
    EXPECT_TRUE(run->OwnsExtractionBlank());
    EXPECT_EQ(own->flags, 0x20u);
    EXPECT_EQ(own->dilution, 1.0);
    run->SetExtractionBlank(own);
    EXPECT_EQ(run->extraction_blank, own);

    run->SetExtractionBlank(foreign);
    EXPECT_EQ(run->extraction_blank, foreign);
    EXPECT_FALSE(run->OwnsExtractionBlank());
    EXPECT_EQ(own->flags, 0u);
    EXPECT_EQ(own->dilution, 1.0);
    EXPECT_EQ(foreign->flags, 0x04u);
    EXPECT_EQ(foreign->dilution, 7.0);

    run->SetExtractionBlank(nullptr);
    EXPECT_EQ(run->extraction_blank, nullptr);
    EXPECT_FALSE(run->OwnsExtractionBlank());
}

TEST_F(RunControlsTest, FindSampleByNameTrimsButKeepsCase)
{
    PTRun run = TestRun(instrument, PlateSamples(3), L"Plate 7");
    Sample(run, 1)->name = L"S1";
    Sample(run, 2)->name = L"S12 ";
    Sample(run, 3)->name = L"S12";

    run->FindSampleByName(L"  S12 ");
    EXPECT_EQ(run->extraction_blank, Sample(run, 2));
    EXPECT_EQ(Sample(run, 2)->flags, 0x20u);

    EXPECT_EQ(ErrorOf([&] { run->FindSampleByName(L" s12"); }),
              "Cannot find sample \"s12\" in run Plate 7\n");
    EXPECT_THROW(run->FindSampleByName(L"s12"), std::invalid_argument);
    EXPECT_EQ(run->extraction_blank, Sample(run, 2));

    // Only the run's own samples are searched.
    PTRun other = TestRun(instrument, {1}, L"Other");
    other->samples[0]->name = L"X";
    EXPECT_THROW(run->FindSampleByName(L"X"), std::invalid_argument);
}

TEST_F(RunControlsTest, ControlLabels)
{
    EXPECT_EQ(ControlSampleName(0), L"PCR Negative Control");
    EXPECT_EQ(ControlSampleName(1), L"Extraction Negative Control");
    EXPECT_EQ(ControlSampleName(2), L"PCR/Extraction Negative Control");
    EXPECT_THROW(ControlSampleName(3), std::out_of_range);
    EXPECT_THROW(ControlSampleName(-1), std::out_of_range);

    PTRun run = TestRun(instrument, PlateSamples(5));
    struct Case {
        int sample;
        unsigned flags;
        std::wstring name;
        std::wstring expected;
    };
    const std::vector<Case> cases = {{1, 0x30, L"Given", L"PCR/Extraction Negative Control"},
                                     {2, 0x10, L"", L"PCR Negative Control"},
                                     {3, 0x20, L"Blank", L"Extraction Negative Control"},
                                     {4, 0x00, L"", L"D1-D4"},
                                     {5, 0x04, L"Cow 12", L"Cow 12"}};
    for (const Case& c : cases) {
        TSample* sample = Sample(run, c.sample);
        sample->flags = c.flags;
        sample->name = c.name;
        run->UpdateControlName(sample);
        EXPECT_EQ(sample->name, c.expected) << c.sample;
    }

    // A sample of another run keeps its name; null is ignored.
    PTRun other = TestRun(instrument, {1});
    other->samples[0]->flags = 0x30;
    other->samples[0]->name = L"Theirs";
    run->UpdateControlName(other->samples[0].get());
    run->UpdateControlName(nullptr);
    EXPECT_EQ(other->samples[0]->name, L"Theirs");
}

// Names applied to a calculated run (a names file, names typed in the
// import window) may name a control after its wells; UpdateControlNames
// gives every control its label back and a sample that stopped being a
// control the name it had before it was labelled. Steps of one run, in the
// order the import window or add_run takes them.
TEST_F(RunControlsTest, ControlLabelsFollowTheControlsAfterNames)
{
    PTRun run = TestRun(instrument, PlateSamples(4));
    TSample* first = Sample(run, 1);
    TSample* third = Sample(run, 3);
    TSample* last = Sample(run, 4);  // D1-D4, the control by position among these four
    auto names = [&] {
        std::vector<std::wstring> all;
        for (const PTSample& sample : run->samples) all.push_back(sample->name);
        return all;
    };

    // Without names: the control is labelled, the others take their wells.
    run->SetPcrNegativeControl(nullptr);
    ASSERT_EQ(run->pcr_negative_control, last);
    run->UpdateControlNames();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"A1-A4", L"B1-B4", L"C1-C4", L"PCR Negative Control"}));
    EXPECT_EQ(Log(), L"") << "no name of its own to tell";

    // Another control chosen: the former one is named after its wells again,
    // not "PCR Negative Control".
    run->SetPcrNegativeControl(third);
    run->UpdateControlNames();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"A1-A4", L"B1-B4", L"PCR Negative Control", L"D1-D4"}));

    // A names file names every well, the control's too: the label comes back,
    // and the name the file gave its well goes to the log.
    for (const PTSample& sample : run->samples) sample->name = L"Cow " + std::to_wstring(sample->plate_sample_no);
    ClearLog();
    run->UpdateControlNames();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Cow 1", L"Cow 2", L"PCR Negative Control", L"Cow 4"}));
    EXPECT_EQ(Log(), L"Sample Cow 3(C1-C4) is a control sample: named \"PCR Negative Control\"\n");
    ClearLog();
    run->UpdateControlNames();
    EXPECT_EQ(Log(), L"") << "a label already given is not told again";

    // The control becomes the extraction negative control as well, then stops
    // being either: its file name comes back through both labels.
    run->SetExtractionBlank(third);
    run->UpdateControlNames();
    EXPECT_EQ(third->name, L"PCR/Extraction Negative Control");
    run->SetPcrNegativeControl(first);
    run->SetExtractionBlank(nullptr);
    run->UpdateControlNames();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"PCR Negative Control", L"Cow 2", L"Cow 3", L"Cow 4"}));

    // A name typed for a former control while it still showed its label
    // stays; so does every name of an ordinary sample, even one that reads
    // like a label and was never given as one.
    run->SetPcrNegativeControl(third);
    run->UpdateControlNames();
    EXPECT_EQ(first->name, L"Cow 1");
    run->SetPcrNegativeControl(last);
    third->name = L"Typed";
    Sample(run, 2)->name = L"Extraction Negative Control";
    run->UpdateControlNames();
    EXPECT_EQ(names(),
              (std::vector<std::wstring>{L"Cow 1", L"Extraction Negative Control", L"Typed", L"PCR Negative Control"}));

    // Only names change.
    for (const PTSample& sample : run->samples) {
        EXPECT_EQ(sample->flags, sample.get() == last ? 0x10u : 0u) << sample->plate_sample_no;
        EXPECT_EQ(sample->dilution, 1.0);
    }
}

TEST_F(RunControlsTest, RunsSharingAnExtractionBlank)
{
    PTRun owner = TestRun(instrument, PlateSamples(2), L"Owner");
    PTRun first = TestRun(instrument, {1}, L"First");
    PTRun unrelated = TestRun(instrument, {1}, L"Unrelated");
    PTRun second = TestRun(instrument, {1}, L"Second");
    owner->SetExtractionBlank(Sample(owner, 2));
    first->SetExtractionBlank(Sample(owner, 2));
    second->SetExtractionBlank(Sample(owner, 2));
    unrelated->SetExtractionBlank(unrelated->samples[0].get());
    Db()->runs = {second, owner, unrelated, first};

    std::vector<PTRun> runs = {unrelated};
    EXPECT_EQ(owner->GetRunsSharingExtractionBlank(runs), 2);
    EXPECT_EQ(runs, (std::vector<PTRun>{second, first}));

    EXPECT_EQ(first->GetRunsSharingExtractionBlank(runs), 0);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(unrelated->GetRunsSharingExtractionBlank(runs), 0);
    PTRun without = TestRun(instrument, {1});
    EXPECT_EQ(without->GetRunsSharingExtractionBlank(runs), 0);
}

TEST_F(RunControlsTest, SampleForWell)
{
    PTRun run = TestRun(TestInstrument(Cardo3Instrument), {1, 2, 44});
    // Single-well samples are numbered down the plate: 44 is D6 (column 6, row 4).
    TSample* found = run->GetSampleForWell(L"D6");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->plate_sample_no, 44);
    EXPECT_EQ(run->GetSampleForWell(L"A1"), Sample(run, 1));
    EXPECT_EQ(Log(), L"");

    EXPECT_EQ(run->GetSampleForWell(L"H12"), nullptr);
    EXPECT_EQ(Log(), L"Sample not found for well 96( H12 )\n");
    ClearLog();

    EXPECT_EQ(run->GetSampleForWell(L"Z99"), nullptr);
    EXPECT_EQ(Log(), L"core\\run(311):Error searching for sample in well -1\n");
}

TEST_F(RunControlsTest, SampleForWellCoversEveryWellOfASample)
{
    PTRun run = TestRun(instrument, {1, 9});
    EXPECT_EQ(run->GetSampleForWell(L"A3"), Sample(run, 1));
    EXPECT_EQ(run->GetSampleForWell(L"A8"), Sample(run, 9));
    EXPECT_EQ(run->GetSampleForWell(L"B1"), nullptr);
}

}  // namespace
