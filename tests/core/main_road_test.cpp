// The whole road of one run: a text export and its names file are imported
// on a stored, calibrated instrument, controls and a dilution are chosen, the
// run is calculated, saved, read back from the reopened file with the same
// results, released and deleted.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_instrument.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"
#include "core/support/stored_data_fixture.h"

namespace {

// Must agree with the literal 0.1 that the test writes into CALIBRATION, so the synthetic curves
// cross at the calibrated threshold.
constexpr double Threshold = 0.1;
constexpr int ZktStdInstrument = 1;  // model 0: 24 samples of four wells, 16 targets
constexpr int PlateSampleCount = 24;
// Plate sample numbers start at 1, so the sample with number n sits at run->samples[n - 1].
constexpr int PcrControlNo = 24;
constexpr int ExtractionBlankNo = 23;
constexpr int DilutedNo = 5;

// What one target, sample and run hold after calculation; compared before
// the save and after the file was reopened.
struct TResult {
    double ct;
    double threshold;
    unsigned long flags;
    double proportion;
    int level;
    std::vector<double> values;
    bool operator==(const TResult&) const = default;
};
struct TSampleResult {
    std::wstring name;
    unsigned flags;
    double dilution;
    int status;
    std::map<int, TResult> targets;  // by standard-target row id
    bool operator==(const TSampleResult&) const = default;
};

// Results are keyed by plate sample number and standard-target row id rather than by position, so
// the comparison holds whatever order the reload returns. A repeated plate number would overwrite
// the earlier entry.
std::map<int, TSampleResult> ResultsOf(const TRun& run) {
    std::map<int, TSampleResult> results;
    for (const PTSample& sample : run.samples) {
        TSampleResult& s = results[sample->plate_sample_no];
        // The target map starts empty and is filled by the loop below.
        s = {sample->name, sample->flags, sample->dilution, sample->GetStatus(), {}};
        for (const PTTarget& target : sample->targets)
            s.targets[target->GetStdTarget().id] = {target->ct, target->threshold, target->flags.to_ulong(),
                                                    target->proportion, target->GetLevel(), target->values};
    }
    return results;
}

class MainRoadTest : public StoredDataTest {
protected:
    // Writes the bytes raw into the fixture's folder. The path is widened char by char, which
    // gives the right wide path only for ASCII names.
    std::wstring WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return std::wstring(path.begin(), path.end());
    }
};

}  // namespace

TEST_F(MainRoadTest, ExportToStoredRunAndBack) {
    const int instr = InsertInstrument(ZktStdInstrument, "ZKT bench", 1600000000);
    // Adds one CALIBRATION row, threshold 0.1, for every target mapped to the standard instrument,
    // so every target is calibrated. The instrument was inserted with 1600000000, which the
    // calculated run reports as its calibration.
    Exec("INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) SELECT " + std::to_string(instr) +
         ", std_tgt_rowid, 0.1 FROM TGT_MAPPING WHERE std_instr_rowid=" + std::to_string(ZktStdInstrument));
    InitConfiguration(L"/MaxLoadedRuns:1");
    LoadAll();
    const PTInstrument& instrument = TXDatabase::Instance()->GetInstrumentByRowid(instr);
    const TStdInstrument& std_instrument = *instrument->std_instrument;
    ASSERT_EQ(std_instrument.model->model, imZKT4100v14);

    // Every IAC crosses at 21; the two controls amplify nothing else; every
    // other sample has one or two positive targets with Cts that vary.
    auto curve = [&](int sample_no, std::size_t mapping) {
        const TStdTarget& target = *std_instrument.targets[mapping]->std_target;
        if (target.iac_kind != 0) return CurveWithCt(21.0, Threshold);
        if (sample_no == PcrControlNo || sample_no == ExtractionBlankNo) return FlatCurve();
        if (mapping % 7 == static_cast<std::size_t>(sample_no % 7) || mapping == 1)
            return CurveWithCt(15.0 + sample_no * 0.5 + mapping * 0.25, Threshold);
        return FlatCurve();
    };
    const std::wstring data = WriteFile("run.csv", ZktDataFile(ZktPlateCurves(std_instrument, curve)));

    std::vector<std::pair<int, std::string>> names;
    // Every well of sample s gets the name "P" + s, so all wells of one sample agree.
    for (int s = 1; s <= PlateSampleCount; ++s)
        for (int w = std_instrument.layout->SampleFirstWell(s); w <= std_instrument.layout->SampleLastWell(s); ++w)
            names.push_back({w, "P" + std::to_string(s)});
    const std::wstring names_file = WriteFile("names.txt", ZktNamesFile(names));

    // The imported curves must equal, mapping by mapping, the ones written into the export.
    PTRun run = TRun::Import(data, instrument, nullptr);
    ASSERT_EQ(run->samples.size(), static_cast<std::size_t>(PlateSampleCount));
    for (int s = 1; s <= PlateSampleCount; ++s) {
        const TSample& sample = *run->samples[s - 1];
        ASSERT_EQ(sample.plate_sample_no, s);
        ASSERT_EQ(sample.targets.size(), std_instrument.targets.size());
        for (std::size_t m = 0; m < std_instrument.targets.size(); ++m)
            EXPECT_EQ(sample.targets[m]->values, curve(s, m)) << "sample " << s << " mapping " << m;
    }

    std::wstringstream warnings;
    EXPECT_TRUE(run->ApplySampleNamesFile(names_file, warnings, nullptr)) << warnings.str();
    run->name = L"run";
    run->samples[DilutedNo - 1]->dilution = 10.0;
    run->SetPcrNegativeControl(run->samples[PcrControlNo - 1].get());
    run->SetExtractionBlank(run->samples[ExtractionBlankNo - 1].get());
    // Recalculate runs after the names, dilution and controls are set, so all of them enter the
    // results that get saved.
    run->Recalculate(nullptr);

    ASSERT_TRUE(run->flags & rfCalculated);
    EXPECT_EQ(run->calibration, 1600000000);
    EXPECT_EQ(run->GetStatus(), 4) << "samples positive, controls clean";
    EXPECT_EQ(run->samples[0]->name, L"P1");
    TSample& control = *run->samples[PcrControlNo - 1];
    EXPECT_TRUE(control.flags & sfPcrNegativeControl);
    EXPECT_EQ(control.GetPositiveCount(), 0);
    for (int s = 1; s <= PlateSampleCount - 2; ++s) {
        TSample& sample = *run->samples[s - 1];
        EXPECT_GT(sample.GetPositiveCount(), 0) << "sample " << s;
        double sum = 0.0;
        for (const PTTarget& target : sample.targets) {
            if (target->GetStdTarget().iac_kind != 0) {
                EXPECT_NEAR(target->ct, 21.0, 1e-9);
            } else if (target->ct != -1.0) {
                // The loop walks the vector by reference, so the pointer difference is the mapping
                // index m, and the expected Ct repeats the curve formula.
                EXPECT_NEAR(target->ct, 15.0 + s * 0.5 + (&target - &sample.targets[0]) * 0.25, 1e-9);
                sum += target->proportion;
            }
        }
        // Only non-IAC targets that crossed the threshold add to the sum, and their proportions
        // must total 100.
        EXPECT_NEAR(sum, 100.0, 1e-6) << "proportions of sample " << s;
    }
    // The dilution scales the quantities, not the Cts or the proportions.
    TSample& diluted = *run->samples[DilutedNo - 1];
    const TTarget& diluted_target = *diluted.targets[1];
    const double quantity = diluted_target.GetQuantity();
    // The dilution goes to 1 and back to 10, so the run that is saved still has the dilution of
    // 10.
    diluted.dilution = 1.0;
    const double undiluted = diluted_target.GetQuantity();
    diluted.dilution = 10.0;
    if (undiluted > 0.0) {
        EXPECT_NEAR(quantity, 10.0 * undiluted, 1e-9 * quantity);
    } else {
        EXPECT_EQ(quantity, undiluted) << "a target without standard curve has no quantity";
    }

    const auto before = ResultsOf(*run);
    const unsigned run_flags = run->flags;
    run->SaveToDb(nullptr);
    ASSERT_NE(run->id, InvalidRowId);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM TARGET_DATA"), PlateSampleCount * 16 * 40);

    // Release followed by LoadAll makes the run come back from the database rather than from the
    // object already in memory.
    TXDatabase::Release();
    LoadAll();
    PTRun stored = TXDatabase::Instance()->GetRunByName(L"run");
    EXPECT_EQ(stored->flags, run_flags);
    EXPECT_EQ(stored->calibration, 1600000000);
    // Samples and their targets are compared only after LoadSampleData has read them.
    stored->LoadSampleData();
    EXPECT_EQ(stored->GetPcrNegativeControl()->plate_sample_no, PcrControlNo);
    ASSERT_NE(stored->extraction_blank, nullptr);
    EXPECT_EQ(stored->extraction_blank->plate_sample_no, ExtractionBlankNo);
    EXPECT_TRUE(ResultsOf(*stored) == before);
    EXPECT_EQ(stored->GetStatus(), 4);

    // RemoveRun must leave RUN, SAMPLE, TARGET and TARGET_DATA all empty.
    stored->UnloadSampleData();
    EXPECT_FALSE(stored->samples_loaded);
    TXDatabase::Instance()->RemoveRun(stored.get(), nullptr);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM RUN"), 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM SAMPLE"), 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM TARGET"), 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM TARGET_DATA"), 0);
}
