// Quality-control runs made from Mx exports of a quality-control plate: the
// quadrant means of the sixteen corner wells, the plate-wide threshold, the
// warnings of samples that amplified too early or too late, and the run
// graded in a stored instrument's history.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/instruments/instrument_quality.h"
#include "core/instruments/qc_import.h"
#include "core/readers/import_fixture.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/platform/dates.h"

namespace {

class QcImportTest : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        instrument = Instrument(Db()->GetStdInstrumentByRowid(4));  // Mx3005P
        instrument->name = L"Mx one";
    }

    // The threshold the import derives from four quadrant means, in the same
    // order of operations.
    static double PlateThreshold(const std::array<double, 4>& means) {
        return (means[0] + means[1] + means[2] + means[3]) * 0.07 / 4.0;
    }

    // A 40-cycle curve that lies below `threshold` up to cycle index `below`,
    // reads `threshold - fraction` there and `threshold + 1 - fraction` at the
    // next cycle, so that its Ct is below + 1 + fraction, and rises to `end` at
    // the 40th cycle. A fraction of 1 gives a whole Ct exactly.
    static std::vector<double> Curve(double threshold, int below, double fraction, double end) {
        std::vector<double> curve(40, 0.5);
        curve[below] = threshold - fraction;
        curve[below + 1] = threshold + 1.0 - fraction;
        const int from = below + 1;
        for (int k = from + 1; k < 40; ++k)
            curve[k] = curve[from] + (end - curve[from]) * (k - from) / (39 - from);
        curve[39] = end;
        return curve;
    }

    // Whole Ct `ct` (whole cycles only).
    static std::vector<double> CurveWithCt(double threshold, int ct, double end) {
        return Curve(threshold, ct - 2, 1.0, end);
    }

    // The quality-control plate whose well index w ends at ends[w] and
    // crosses the threshold at cycle 30.
    std::vector<TMxBlock> QcPlate(const std::array<double, 16>& ends) {
        std::array<double, 4> means{};
        for (int w = 0; w < 16; ++w) means[w / 4] += ends[w] / 4.0;
        const double threshold = PlateThreshold(means);
        return MxQcPlateBlocks([=](int w) { return CurveWithCt(threshold, 30, ends[w]); });
    }

    static TMxBlock Extra(const std::string& well, const std::vector<double>& curve) {
        return TMxBlock{well, "Extra " + well, "IAC", curve};
    }

    PTInstrument instrument;
};

// The line under a refusal that says what a quality-control export holds.
const std::string QcExportText =
    "A quality-control export holds the 16 replicates (wells A1, A6, D1, D6, A7, A12, D7, D12, E1, E6, H1, H6, "
    "E7, E12, H7, H12) read in the internal control's dye IAC: every header line names IAC as its dye.";

const std::array<double, 16> Ends = {100, 200, 300, 400, 250, 250, 250, 250,
                                     250, 250, 250, 250, 250, 250, 250, 250};

}  // namespace

TEST_F(QcImportTest, QuadrantMeansThresholdAndWarnings) {
    const double threshold = PlateThreshold({250.0, 250.0, 250.0, 250.0});
    std::vector<TMxBlock> blocks = QcPlate(Ends);
    // Samples outside the sixteen wells are checked too; the bounds 27 and 32
    // themselves are no warning.
    blocks.push_back(Extra("B2", Curve(threshold, 25, 0.9, 250.0)));     // 26.9
    blocks.push_back(Extra("C3", CurveWithCt(threshold, 27, 250.0)));     // 27.0
    blocks.push_back(Extra("B5", CurveWithCt(threshold, 32, 250.0)));     // 32.0
    blocks.push_back(Extra("F4", Curve(threshold, 31, 0.1, 250.0)));     // 32.1
    blocks.push_back(Extra("G8", std::vector<double>(40, 1.0)));          // no Ct
    const std::wstring path = WriteFile("qc.txt", MxExportFile(blocks));

    PTInstrumentQualityRun run = CreateInstrumentQualityRun(*instrument, path, 1700000000, 1, nullptr);
    EXPECT_EQ(run->id, InvalidRowId);
    EXPECT_EQ(run->instr_rowid, instrument->id);
    EXPECT_EQ(run->qc_date, 1700000000);
    EXPECT_EQ(run->qc_filename, path);
    EXPECT_EQ(run->is_reference, 1);
    EXPECT_FALSE(run->data_loaded);
    const std::array<double, 4> means = {250.0, 250.0, 250.0, 250.0};
    EXPECT_EQ(run->values, means);
    EXPECT_EQ(run->qc_warnings,
              L"Sample B2-B2 did not amplify correctly\n"
              L"Sample F4-F4 did not amplify correctly\n"
              L"Sample G8-G8 did not amplify correctly\n");

    const std::wstring log = Log();
    EXPECT_NE(log.find(L" Creating InstrumentQualityRun for instrument Mx one from the file " + path + L"\n"),
              std::wstring::npos);
    EXPECT_NE(log.find(L" Calculating avg for wells:  = 250\n = 250\n = 250\n = 250\n"
                       L" plate-wide threshold=17.5\n"),
              std::wstring::npos);
    EXPECT_NE(log.find(L" Sample C3-C3 target IAC CT=27\n"), std::wstring::npos);
    EXPECT_NE(log.find(L" Sample G8-G8 target IAC CT=-1\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"Warnings: Sample B2-B2 did not amplify correctly\n"), std::wstring::npos);
    EXPECT_EQ(log.substr(log.size() - 6), L"Done!\n");
}

TEST_F(QcImportTest, EachQuadrantTakesItsOwnFourWells) {
    std::array<double, 16> ends{};
    for (int w = 0; w < 16; ++w) ends[w] = 100.0 * (w / 4 + 1) + (w % 4);  // 100.0 .. 403.0
    const std::wstring path = WriteFile("qc.txt", MxExportFile(QcPlate(ends)));
    PTInstrumentQualityRun run = CreateInstrumentQualityRun(*instrument, path, 5, 0, nullptr);
    const std::array<double, 4> means = {101.5, 201.5, 301.5, 401.5};
    EXPECT_EQ(run->values, means);
    EXPECT_EQ(run->qc_warnings, L"");
    EXPECT_EQ(run->is_reference, 0);
}

TEST_F(QcImportTest, MissingQualityControlWellFailsBeforeAnyValueIsRead) {
    for (const char* missing : {"A1", "H12", "E7"}) {
        SCOPED_TRACE(missing);
        std::vector<TMxBlock> blocks = QcPlate(Ends);
        std::erase_if(blocks, [&](const TMxBlock& block) { return block.well == missing; });
        blocks.push_back(Extra("B2", std::vector<double>(40, 1.0)));
        const std::wstring path = WriteFile("qc.txt", MxExportFile(blocks));
        ClearLog();
        EXPECT_EQ(ErrorOf([&] { CreateInstrumentQualityRun(*instrument, path, 5, 0, nullptr); }),
                  std::string("No data for quality control well ") + missing + "\n" + QcExportText);
        EXPECT_EQ(Log().find(L"Calculating avg"), std::wstring::npos);
    }
}

// A plate read in another dye names the first header that reads it, with
// its line, and what the export must hold; the kit of the internal import
// instrument, which the user never chose, is not named. A header whose well
// is off the plate and a file in another form keep the reader's reasons.
TEST_F(QcImportTest, RefusalsSayWhatTheExportMustHold) {
    std::vector<TMxBlock> other_dye = QcPlate(Ends);
    for (std::size_t i = 1; i < other_dye.size(); ++i) other_dye[i].dye = "FAM";
    std::vector<TMxBlock> off_plate = QcPlate(Ends);
    off_plate.push_back(Extra("J3", std::vector<double>(40, 1.0)));
    // Line 1 "Amplification Plots", line 2, then 41 lines a block.
    const struct {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"another dye", MxExportFile(other_dye),
         "Cannot find match for channel \"FAM\" and well 1\nLine 44 of the file: \"A6\tQC A6\tFAM\"\n" + QcExportText},
        {"a well off the plate", MxExportFile(off_plate),
         "Invalid well\nLine 659 of the file: \"J3\tExtra J3\tIAC\"\nThe plate's wells are A1 to H12."},
        {"the instrument data export",
         "G:\\qc.mxp\r\nSegment\tRamp/Plateau\tRamp/Plateau #\tWell\tDye\tCycle #\tFluorescence\tTemperature\r\n"
         " 2\tP\t 2\t 1\tIAC\t  1\t    13701\t59,6\r\n",
         "Invalid file format (1)\n"
         "The file is the instrument data text export (one line per well and cycle, under the heading "
         "\"Segment\tRamp/Plateau\tRamp/Plateau #\tWell\tDye\tCycle #\tFluorescence\tTemperature\"), not the "
         "amplification plots.\n"
         "Runs of the Mx3005P are read from its \"Amplification Plots\" text export: a text file whose first line "
         "is \"Amplification Plots\", followed by a header line for each well and dye and a line for each cycle."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = WriteFile("qc.txt", c.bytes);
        EXPECT_EQ(ErrorOf([&] { CreateInstrumentQualityRun(*instrument, path, 5, 0, nullptr); }), c.error);
    }
}

TEST_F(QcImportTest, ImportFailuresPassThrough) {
    EXPECT_EQ(ErrorOf([&] { CreateInstrumentQualityRun(*instrument, WPath("absent.txt"), 5, 0, nullptr); }),
              "Cannot open data file");
    PTInstrument plain = Instrument(Db()->GetStdInstrumentByRowid(1));  // a model without quality control
    const std::wstring path = WriteFile("qc.txt", MxExportFile(QcPlate(Ends)));
    EXPECT_EQ(ErrorOf([&] { CreateInstrumentQualityRun(*plain, path, 5, 0, nullptr); }),
              "Cannot find IQ import instrument");
}

TEST_F(QcImportTest, DateMinusOneTakesTheFileTime) {
    const std::wstring path = WriteFile("qc.txt", MxExportFile(QcPlate(Ends)));
    const int file_time = FileTimeToUnixTime(path);
    ASSERT_NE(file_time, -1);
    EXPECT_EQ(CreateInstrumentQualityRun(*instrument, path, -1, 0, nullptr)->qc_date, file_time);
}

TEST_F(QcImportTest, ImportedRunsAreStoredAndGradedByTheHistory) {
    instrument->Save();
    const std::wstring good = WriteFile("good.txt", MxExportFile(QcPlate(Ends)));
    std::array<double, 16> low{};
    low.fill(250.0);
    for (int w = 12; w < 16; ++w) low[w] = 140.0;  // quadrant 3 reads 140: below 0.6 x 250
    const std::wstring weak = WriteFile("weak.txt", MxExportFile(QcPlate(low)));

    TInstrumentQuality& quality = instrument->quality;
    for (int day = 1; day <= 6; ++day)
        quality.AddRun(CreateInstrumentQualityRun(*instrument, good, day, day == 1, nullptr), day == 1);
    EXPECT_EQ(instrument->qc_date_ref, 1);
    EXPECT_EQ(GetIqStatusText(quality), L"Ok");
    quality.AddRun(CreateInstrumentQualityRun(*instrument, weak, 7, 0, nullptr), false);
    EXPECT_EQ(GetIqStatusText(quality), L"<E>Warning</E>");
    EXPECT_EQ(quality.GetLastRunDate(), 7);

    // The same history read back from the file.
    TInstrument reread(L"Mx one", instrument->std_instrument);
    reread.id = instrument->id;
    reread.qc_date_ref = 1;
    EXPECT_EQ(reread.quality.GetStatus(), 2);
    ASSERT_EQ(reread.quality.runs.size(), 7u);
    EXPECT_EQ(reread.quality.runs[6]->values, (std::array<double, 4>{250.0, 250.0, 250.0, 140.0}));
    EXPECT_EQ(reread.quality.runs[0]->qc_filename, good);
    EXPECT_EQ(reread.quality.runs[0]->is_reference, 1);
}
