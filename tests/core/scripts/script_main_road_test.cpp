// The whole road as one script: a new database from the built-in script, an
// instrument, its calibration from a calibration run, a run imported with its
// names and extraction negative control, a report template and the report of
// that run; then the stored data read back from the reopened file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "script_fixture.h"

namespace {

constexpr int ZktStdInstrument = 1;  // "ZKT4100 v1.4" with "plenar12": 24 samples of four wells, 16 targets
constexpr int PlateSampleCount = 24;
constexpr double Step = 0.05;  // the curves rise by this much per cycle

class ScriptMainRoadTest : public ScriptTest {};

}  // namespace

TEST_F(ScriptMainRoadTest, CreateCalibrateImportReport)
{
    // The export files come from the generator, on the standard instrument
    // of a database of the same script.
    std::wstring calibration;
    std::wstring data;
    std::wstring names_file;
    {
        CreateDatabase("layout.db");
        const TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(ZktStdInstrument);
        calibration = WriteFile("calibration.csv",
                                ZktDataFile(ZktPlateCurves(
                                    std_instrument, [](int, std::size_t) { return CurveWithCt(20.0, Step); }, 3)));
        // Every IAC crosses early; the first target of samples 1 to 22 at a Ct
        // of its own; the controls (23 and 24) amplify nothing else.
        data = WriteFile("run.csv", ZktDataFile(ZktPlateCurves(std_instrument, [&](int sample, std::size_t mapping) {
                             if (std_instrument.targets[mapping]->std_target->iac_kind != 0)
                                 return CurveWithCt(21.0, Step);
                             if (mapping == 0 && sample <= 22) return CurveWithCt(14.0 + sample * 0.5, Step);
                             return FlatCurve();
                         })));
        std::vector<std::pair<int, std::string>> names;
        for (int s = 1; s <= PlateSampleCount; ++s)
            for (int w = std_instrument.layout->SampleFirstWell(s); w <= std_instrument.layout->SampleLastWell(s); ++w)
                names.push_back({w, s == 23 ? "Blank" : "Cow " + std::to_string(s)});
        names_file = WriteFile("names.txt", ZktNamesFile(names));
        TXDatabase::Release();
    }

    const std::wstring report = WPath("report.html");
    const std::wstring script =
        L"# the main road\n"
        L"open_database: script=@create_db, path=" + WPath("lab.db") + L"\n"
        L"add_instrument: name=Lab ZKT, type=ZKT4100 v1.4\n"
        L"calibrate: instrument=Lab ZKT, data_file=" + calibration + L"\n"
        L"add_run: instrument=Lab ZKT, data_file=" + data + L", names_file=" + names_file +
        L", date=03/15/2021 10:30, xblank_sample=Blank, name=Road run\n"
        L"add_report: name=Road report, type=html, negative_control=yes, quality_control=yes, ct_values=yes\n"
        L"report: path=" + report + L", template=Road report, run=Road run\n";
    RecordingProgress progress;
    const std::wstring log = Run(script, &progress);
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos) << Narrow(log);
    EXPECT_EQ(log.find(L"Warning"), std::wstring::npos) << Narrow(log);
    EXPECT_TRUE(InOrder(log, {L"*** Done: open_database_cmd\n", L"*** Done: add_instrument_cmd\n",
                              L"*** Done: calibrate_cmd\n", L"*** Done: add_run_cmd\n", L"*** Done: add_template_cmd\n",
                              L"Creating report   Road report\n", L"*** Done: Report \n"}));
    EXPECT_EQ(progress.calls.front(), L"start Running script");
    EXPECT_EQ(progress.calls.back(), L"end Running script");
    EXPECT_TRUE(TemporaryScriptFiles().empty());

    // The database.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM INSTRUMENT WHERE name='Lab ZKT' AND cal_date > 0"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CALIBRATION"), 16) << "twelve targets and the four IACs";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN WHERE name='Road run'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE"), PlateSampleCount);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TARGET"), PlateSampleCount * 16);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TARGET_DATA"), PlateSampleCount * 16 * 40);
    EXPECT_EQ(Count("SELECT S.plate_sample_no FROM RUN R JOIN SAMPLE S ON S.id=R.xblank_sample_rowid"), 23)
        << "the sample named Blank";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM REPORT WHERE name='Road report' AND type=0 AND flags=2360"), 1);

    // The report file: UTF-8 HTML with CR LF line ends, the run and its samples.
    const std::string html = ReadBytes(Path("report.html"));
    ASSERT_FALSE(html.empty());
    EXPECT_NE(html.substr(0, 3), "\xef\xbb\xbf");
    EXPECT_NE(html.find("<title>Report for run(s):Road run</title>"), std::string::npos);
    EXPECT_NE(html.find("Run: Road run"), std::string::npos);
    EXPECT_NE(html.find("Instrument:  Lab ZKT"), std::string::npos);
    EXPECT_NE(html.find(">Cow 1"), std::string::npos);
    EXPECT_NE(html.find("Staph. aureus"), std::string::npos);
    for (std::size_t at = html.find('\n'); at != std::string::npos; at = html.find('\n', at + 1))
        ASSERT_EQ(html[at - 1], '\r') << "at byte " << at;

    // The stored run reads back from the reopened file as it was calculated.
    const PTRun calculated = Db()->runs.at(0);
    const TStdTargetValueMap thresholds = Db()->instruments.at(0)->calibration;
    TXDatabase::Release();
    Run(L"open_database: path=" + WPath("lab.db"));
    ASSERT_EQ(Db()->runs.size(), 1u);
    ASSERT_EQ(Db()->instruments.size(), 1u);
    EXPECT_EQ(Db()->instruments[0]->calibration.size(), thresholds.size());
    TRun& stored = *Db()->runs[0];
    stored.LoadSampleData();
    EXPECT_EQ(stored.name, L"Road run");
    EXPECT_EQ(stored.flags, calculated->flags);
    EXPECT_EQ(stored.GetStatus(), calculated->GetStatus());
    ASSERT_NE(stored.extraction_blank, nullptr);
    EXPECT_EQ(stored.extraction_blank->plate_sample_no, 23);
    ASSERT_EQ(stored.samples.size(), calculated->samples.size());
    for (std::size_t s = 0; s < stored.samples.size(); ++s) {
        const TSample& a = *stored.samples[s];
        const TSample& b = *calculated->samples[s];
        EXPECT_EQ(a.name, b.name);
        ASSERT_EQ(a.targets.size(), b.targets.size());
        for (std::size_t t = 0; t < a.targets.size(); ++t) {
            EXPECT_EQ(a.targets[t]->ct, b.targets[t]->ct) << "sample " << s << " target " << t;
            EXPECT_EQ(a.targets[t]->values, b.targets[t]->values);
        }
    }
    EXPECT_GT(stored.samples[0]->GetPositiveCount(), 0);
}
