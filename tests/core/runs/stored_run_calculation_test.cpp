// Calculation against stored runs: false-positive verdicts written back to
// the database file, and an extraction negative control of another stored
// run whose results are not in memory yet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <soci/soci.h>

#include "core/support/curve_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/support/stored_data_fixture.h"
#include "core/runs/target.h"

namespace {

// Mx3005P / Plenar-16: four wells per sample.
constexpr int Plenar16StdInstrument = 5;
// Standard target rowids used as std_tgt_rowid in the TARGET queries below.
constexpr int EColi = 5;
constexpr int CBovis = 3;

// SetUp inserts one instrument for standard instrument 5 and gives every target mapped to it a
// calibration at TestThreshold, then loads everything into the database singleton.
class StoredRunCalculationTest : public StoredDataTest {
protected:
    void SetUp() override
    {
        StoredDataTest::SetUp();
        instrument_id = InsertInstrument(Plenar16StdInstrument, "Bench", 1600000000);
        // INSERT … SELECT writes one CALIBRATION row for each TGT_MAPPING row of the standard
        // instrument.
        Exec("INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) SELECT " +
             std::to_string(instrument_id) + ", std_tgt_rowid, " + std::to_string(TestThreshold) +
             " FROM TGT_MAPPING WHERE std_instr_rowid=" + std::to_string(Plenar16StdInstrument));
        LoadAll();
    }

    // A calculated run of `count` samples whose internal controls pass; the
    // last sample is the PCR negative control.
    PTRun CalculatedRun(const std::wstring& name, int count,
                        const std::vector<std::pair<int, std::wstring>>& positives_at_25)
    {
        // The instrument is fetched from the loaded database, so the runs built below belong to
        // the stored instrument.
        PTInstrument instrument = TXDatabase::Instance()->GetInstrumentByRowid(instrument_id);
        PTRun run = TestRun(instrument, PlateSamples(count), name);
        // Every sample first gets passing internal control curves; only the listed (sample index,
        // target) pairs then get a curve that rises at cycle 25.
        for (const PTSample& sample : run->samples) SetIacCurves(*sample);
        for (const auto& [index, target] : positives_at_25)
            SetCurve(*run->samples[index], target, 25.0);
        run->Calculate(nullptr);
        return run;
    }

    // Reads one numeric column of the TARGET row for a stored sample and standard target. The
    // -99.0 start value marks a result that the query did not set.
    double TargetValue(const std::string& column, int sample, int std_tgt)
    {
        double value = -99.0;
        TXDatabase::Instance()->GetSession()
            << "SELECT " + column + " FROM TARGET WHERE sample_rowid=" + std::to_string(sample) +
                   " AND std_tgt_rowid=" + std::to_string(std_tgt),
            soci::into(value);
        return value;
    }

    int instrument_id = 0;
};

TEST_F(StoredRunCalculationTest, FalsePositivesAreWrittenBackAndComeBack)
{
    // Sample 3 is the PCR negative control and is positive for E. coli. Sample 0 is positive for
    // E. coli and C. bovis.
    PTRun run = CalculatedRun(L"Verdicts", 4,
                              {{3, L"E. coli"}, {0, L"E. coli"}, {0, L"C. bovis"}});
    TSample& control = *run->samples[3];
    TSample& sample = *run->samples[0];
    ASSERT_EQ(run->pcr_negative_control, &control);
    ASSERT_EQ(run->flags, 0x0Du);
    run->SaveToDb(nullptr);
    ASSERT_NE(run->id, InvalidRowId);
    // Before any verdict, the sample's stored E. coli proportion is above zero.
    ASSERT_GT(TargetValue("proportion", sample.id, EColi), 0.0);

    // Clearing the control's only positive target clears run flag 0x08.
    run->SetFalsePositive(control.GetTargetByName(L"E. coli"));
    EXPECT_EQ(Query("SELECT flags FROM RUN WHERE id=" + std::to_string(run->id)), 0x05);
    EXPECT_EQ(Query("SELECT flags FROM SAMPLE WHERE id=" + std::to_string(control.id)), 0x11);
    // The control's E. coli row keeps only flag 1, with Ct -1.
    EXPECT_EQ(TargetValue("ct", control.id, EColi), -1.0);
    EXPECT_EQ(TargetValue("flags", control.id, EColi), 1.0);

    // A verdict that leaves the sample positive changes its targets only.
    run->SetFalsePositive(sample.GetTargetByName(L"C. bovis"));
    EXPECT_EQ(Query("SELECT flags FROM SAMPLE WHERE id=" + std::to_string(sample.id)), 0x05);
    EXPECT_EQ(TargetValue("ct", sample.id, CBovis), -1.0);
    EXPECT_EQ(TargetValue("proportion", sample.id, CBovis), 0.0);
    // After the second verdict, both of the sample's stored proportions read 0, and the run flags
    // stay at 0x05.
    EXPECT_EQ(TargetValue("proportion", sample.id, EColi), 0.0);
    EXPECT_EQ(Query("SELECT flags FROM RUN WHERE id=" + std::to_string(run->id)), 0x05);

    // Releasing the singleton and loading again makes the checks below read what was written to
    // the file, not the objects still in memory.
    TXDatabase::Release();
    LoadAll();
    PTRun stored = TXDatabase::Instance()->GetRunByName(L"Verdicts");
    // A run fetched by name needs LoadSampleData before its samples, control and targets can be
    // examined.
    stored->LoadSampleData();
    EXPECT_EQ(stored->flags, 0x05u);
    EXPECT_EQ(stored->GetStatus(), rsSamplePositive);
    TSample* stored_control = stored->GetPcrNegativeControl();
    ASSERT_NE(stored_control, nullptr);
    EXPECT_EQ(stored_control->GetStatus(), ssNegative);
    EXPECT_EQ(stored_control->GetTargetByName(L"E. coli")->ct, -1.0);
}

TEST_F(StoredRunCalculationTest, ExtractionBlankOfAnUnloadedStoredRunIsLoadedFirst)
{
    // Sample 0 of the owner run is positive for E. coli at cycle 25. It becomes the run's own
    // extraction blank, and the run is recalculated and saved with it.
    PTRun owner = CalculatedRun(L"Owner", 3, {{0, L"E. coli"}});
    owner->SetExtractionBlank(owner->samples[0].get());
    owner->Recalculate(nullptr);
    owner->SaveToDb(nullptr);

    TXDatabase::Release();
    LoadAll();
    PTRun stored = TXDatabase::Instance()->GetRunByName(L"Owner");
    // After reloading, the owner run is known by name but its samples are not in memory yet.
    ASSERT_FALSE(stored->samples_loaded);
    ASSERT_TRUE(stored->OwnsExtractionBlank());

    PTInstrument instrument = TXDatabase::Instance()->GetInstrumentByRowid(instrument_id);
    PTRun run = TestRun(instrument, PlateSamples(2), L"User");
    for (const PTSample& sample : run->samples) SetIacCurves(*sample);
    run->samples[0]->GetTargetByName(L"E. coli")->values = CurveWithCt(22.0);
    // The blank passed here belongs to a run whose sample data has not been loaded.
    run->SetExtractionBlank(stored->extraction_blank);
    run->Calculate(nullptr);

    // Calculating the user run loaded the owner run's sample data to reach its blank.
    EXPECT_TRUE(stored->samples_loaded);
    // Compared with the stored blank's Ct of 25: 3 cycles earlier is mild.
    const TTarget* target = run->samples[0]->GetTargetByName(L"E. coli");
    EXPECT_TRUE(target->flags.test(tfExtrNegMild));
    EXPECT_FALSE(target->flags.test(tfExtrNegSevere));
    // The run flags come out as 0x05, the same value the first test reached after clearing its
    // control.
    EXPECT_EQ(run->flags, 0x05u);
}

}  // namespace
