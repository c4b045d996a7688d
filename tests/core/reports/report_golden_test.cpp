// Whole reports of two calculated runs, made through the report builder by
// each writer under a few templates, compared byte for byte (CR LF included)
// with the files in tests/fixtures/reports/.
//
// To write the files anew after a deliberate change of a report, run the
// test with SORBEL_UPDATE_GOLDEN=1, then read every changed line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/file_size_limited_child.h"
#include "core/support/curve_fixture.h"
#include "core/support/db_fixture.h"
#include "core/reports/report.h"
#include "core/reports/report_builder.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"

namespace {

// Mx3005P / Plenar-16: four wells per sample.
constexpr int Plenar16Instrument = 5;

// 2020-09-13 12:26:40 and 2020-09-13 00:00:00, local time taken as UTC.
constexpr int RunDate = 1600000000;
constexpr int CalibrationDate = 1599955200;

unsigned long Bits(std::initializer_list<int> bits)
{
    unsigned long flags = 0;
    for (int bit : bits) flags |= 1ul << bit;
    return flags;
}

// Dates in reports follow LC_TIME; the files hold the "C" forms.
class CTimeLocale {
public:
    CTimeLocale()
    {
        const char* current = std::setlocale(LC_TIME, nullptr);
        saved = current != nullptr ? current : "C";
        std::setlocale(LC_TIME, "C");
    }
    ~CTimeLocale() { std::setlocale(LC_TIME, saved.c_str()); }

private:
    std::string saved;
};

class ReportGoldenTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        OpenStandardDatabase();
        instrument = TestInstrument(Plenar16Instrument, CalibrationDate);
        instrument->name = L"Lab \"North\"";
        MakeFarmRun();
        MakeSecondRun();
    }

    // Row id 9: a positive sample with three targets, a diluted sample
    // whose E. coli result the PCR negative control puts in doubt, a sample
    // with a +/- target only, one with an IAC failure, a negative one, and
    // both controls. Two names would run as formulas in a spreadsheet
    // program: a level mark and a link.
    void MakeFarmRun()
    {
        farm = TestRun(instrument, PlateSamples(7), L"Farm A & B <north>");
        farm->id = 9;
        farm->SetRunDate(RunDate);
        const wchar_t* names[] = {L"12 cow", L"2 cow", L"-", L"x<y & z",
                                 L"=HYPERLINK(\"http://x.invalid\";\"klick\")", L"", L""};
        for (int i = 0; i < 7; ++i) {
            TSample& sample = *farm->samples[i];
            sample.name = names[i];
            if (i != 3) SetIacCurves(sample);
        }
        TSample& positive = *farm->samples[0];
        SetCurve(positive, L"Staph. aureus", 23.46);
        SetCurve(positive, L"Staphylococcus sp.", 30.0);
        SetCurve(positive, L"Beta-lactamase gene", 27.0);
        TSample& diluted = *farm->samples[1];
        diluted.dilution = 10.0;
        SetCurve(diluted, L"E. coli", 25.0);
        SetCurve(diluted, L"Str. uberis", 33.0);
        SetCurve(*farm->samples[2], L"Staph. aureus", 38.0);
        SetCurve(*farm->samples[3], L"C. bovis", 28.0);
        TSample& pcr_negative = *farm->samples[6];
        SetCurve(pcr_negative, L"E. coli", 36.0);
        farm->SetPcrNegativeControl(&pcr_negative);
        farm->SetExtractionBlank(farm->samples[5].get());
        farm->Calculate(nullptr);
    }

    // Row id 5, no dates: one positive sample and its PCR negative control.
    void MakeSecondRun()
    {
        second = TestRun(instrument, PlateSamples(2), L"Run, second");
        second->id = 5;
        for (const PTSample& sample : second->samples) SetIacCurves(*sample);
        second->samples[0]->name = L"1";
        SetCurve(*second->samples[0], L"Staph. aureus", 29.9);
        second->SetPcrNegativeControl(second->samples[1].get());
        second->Calculate(nullptr);
        second->run_date = -1;
        second->calibration = -1;
    }

    // Every sample of both runs, as the report wizard hands them over.
    std::vector<TSample*> Samples()
    {
        std::vector<TSample*> samples;
        for (const PTRun& run : {farm, second})
            for (const PTSample& sample : run->samples) samples.push_back(sample.get());
        return samples;
    }

    void ExpectGolden(const std::string& golden, const TReport& report)
    {
        SCOPED_TRACE(golden);
        CTimeLocale c_time;
        std::vector<TSample*> samples = Samples();
        CreateReport(report, WPath(golden), samples, nullptr);
        const std::string written = ReadBytes(Path(golden));
        const std::string fixture = std::string(SORBEL_FIXTURES_DIR) + "/reports/" + golden;
        const char* update = std::getenv("SORBEL_UPDATE_GOLDEN");
        if (update != nullptr && std::string(update) == "1") {
            std::ofstream(fixture, std::ios::binary | std::ios::trunc) << written;
            return;
        }
        std::ifstream check(fixture, std::ios::binary);
        ASSERT_TRUE(check.good()) << "missing " << fixture;
        EXPECT_EQ(written, ReadBytes(fixture));
    }

    PTInstrument instrument;
    PTRun farm;
    PTRun second;
};

// Negative samples, Ct and quality columns, controls; samples and targets by
// name.
const unsigned long FullOptions = Bits({1, 3, 4, 5, 8, 11});

TEST_F(ReportGoldenTest, HtmlReport)
{
    ExpectGolden("report_full.html", TReport(1, L"Full", 0, FullOptions));
}

TEST_F(ReportGoldenTest, SpreadsheetReport)
{
    ExpectGolden("report_full.xls", TReport(1, L"Full", 1, FullOptions));
}

TEST_F(ReportGoldenTest, CommaSeparatedReport)
{
    ExpectGolden("report_full.csv", TReport(1, L"Full", 3, FullOptions));
}

TEST_F(ReportGoldenTest, TabSeparatedReport)
{
    ExpectGolden("report_full.txt", TReport(1, L"Full", 2, FullOptions));
}

// Positive samples only, no optional columns, no controls.
TEST_F(ReportGoldenTest, PlainCommaSeparatedReport)
{
    ExpectGolden("report_plain.csv", TReport(1, L"Plain", 3, Bits({8, 11})));
}

// Every target of every sample (page breaks), samples by positives and
// targets by quantity, Ct column only; the copy of a template whose type is
// its parent's.
TEST_F(ReportGoldenTest, HtmlReportOfAllTargets)
{
    TReport parent(1, L"All targets", 0, Bits({0, 1, 2, 3, 10, 12}));
    TReport copy(InvalidRowId, L"", 4, parent.flags.to_ulong());
    copy.parent = &parent;
    ExpectGolden("report_all_targets.html", copy);
}

// A report whose file cannot be created or written fails with its path and
// the reason under it, and never ends its progress task as done.
TEST_F(ReportGoldenTest, ReportThatCannotBeWrittenIsNeverReportedDone)
{
    std::vector<std::pair<std::wstring, std::string>> paths = {{WPath("missing/report"), "the folder " + Path("missing") + " does not exist"}};
    if (access("/dev/full", W_OK) == 0) paths.push_back({L"/dev/full", "no space left on the disk"});
    for (const auto& [path, reason] : paths) {
        for (int type = 0; type < 4; ++type) {
            SCOPED_TRACE(std::to_string(type) + " " + std::string(path.begin(), path.end()));
            RecordingProgress progress;
            std::vector<TSample*> samples = Samples();
            std::string message;
            try {
                CreateReport(TReport(1, L"Full", type, FullOptions), path, samples, &progress);
            } catch (const std::exception& error) {
                message = error.what();
            }
            EXPECT_EQ(message, "Cannot write report file " + std::string(path.begin(), path.end()) + "\nReason: " + reason);
            EXPECT_EQ(std::count(progress.calls.begin(), progress.calls.end(), L"end Creating report"), 0);
        }
    }
}

// A report that fails half-way, after the first run was written (a sample
// of the second run without its targets), leaves an earlier report of that
// name byte for byte, and no temporary file; the failure reaches the caller.
TEST_F(ReportGoldenTest, ReportThatFailsHalfWayLeavesTheEarlierFile)
{
    second->samples[0]->targets.clear();
    const std::string earlier = "<html>an earlier, good report</html>\r\n";
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(type);
        std::ofstream(Path("report"), std::ios::binary | std::ios::trunc) << earlier;
        RecordingProgress progress;
        std::vector<TSample*> samples = Samples();
        std::string message;
        try {
            CreateReport(TReport(1, L"Full", type, FullOptions), WPath("report"), samples, &progress);
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, "Error: Targets are not loaded!");
        EXPECT_EQ(ReadBytes(Path("report")), earlier);
        EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"report", "std.db"}));
        EXPECT_EQ(std::count(progress.calls.begin(), progress.calls.end(), L"end Creating report"), 0);
    }
}

// A disk that fills up while a report is written (a write past the limit of
// a child process fails with EFBIG): the earlier report stays byte for byte,
// no temporary file is left, and the caller gets "Cannot write report file"
// with the path and the reason. With room enough the same report replaces it whole.
TEST_F(ReportGoldenTest, ReportOnAFullDiskLeavesTheEarlierFile)
{
    const std::string earlier = "an earlier, good report\r\n";
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(type);
        std::ofstream(Path("report"), std::ios::binary | std::ios::trunc) << earlier;
        const std::string result = InFileSizeLimitedChild(700, [&] {
            std::vector<TSample*> samples = Samples();
            CreateReport(TReport(1, L"Full", type, FullOptions), WPath("report"), samples, nullptr);
            return std::string("written");
        });
        EXPECT_EQ(result, "exception: Cannot write report file " + Path("report") +
                              "\nReason: the file is too large for the disk");
        EXPECT_EQ(ReadBytes(Path("report")), earlier);
        EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"report", "std.db"}));

        std::vector<TSample*> samples = Samples();
        CreateReport(TReport(1, L"Full", type, FullOptions), WPath("report"), samples, nullptr);
        EXPECT_GT(ReadBytes(Path("report")).size(), 700u);
        EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"report", "std.db"}));
    }
}

}  // namespace
