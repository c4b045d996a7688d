// An opened archive is read-only: the script commands that would change it
// are refused with a line for the person who ran them, the file keeps every
// byte, while loading runs on demand (the in-memory cache tables) works; the
// live database opened again afterwards takes changes again.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/db/db_session.h"
#include "core/instruments/instrument.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/archives/archives.h"
#include "script_fixture.h"

namespace {

// The same value serves as the calibration threshold for every target and as the threshold handed
// to CurveWithCt, so the generated curves cross it at the Ct values given below.
constexpr double Threshold = 0.1;

class ArchiveReadOnlyTest : public ScriptTest {
protected:
    // Builds a live database with one instrument and two runs, then writes the archive and opens
    // it, so every test starts in archive mode with both runs visible; runs must exist before
    // CreateArchive or the archive would hold none.
    void SetUp() override
    {
        ScriptTest::SetUp();
        CreateDatabase("lab.db");
        Run(L"add_instrument: name=ZKT, type=ZKT4100 v1.4");
        ASSERT_EQ(Db()->instruments.size(), 1u);
        TInstrument& instrument = *Db()->instruments[0];
        // Each standard target of the instrument is mapped to the same threshold before
        // calibrating.
        TStdTargetValueMap thresholds;
        for (const PTStdInstrumentTarget& mapping : instrument.std_instrument->targets)
            thresholds[mapping->std_target.get()] = Threshold;
        instrument.SetCalibration(thresholds, L"test", 1600000000);
        const TStdInstrument& std_instrument = *instrument.std_instrument;
        // The callback picks a curve per sample and target mapping: targets with a nonzero
        // iac_kind cross at Ct 21, the first mapping crosses for samples 0 to 19 (sample 4 gives
        // 15.0 + 4 * 0.5 = 17.0), and the rest stay flat.
        data = WriteFile("run.csv", ZktDataFile(ZktPlateCurves(std_instrument, [&](int sample, std::size_t mapping) {
                             const TStdTarget& target = *std_instrument.targets[mapping]->std_target;
                             if (target.iac_kind != 0) return CurveWithCt(21.0, Threshold);
                             if (mapping == 0 && sample < 20) return CurveWithCt(15.0 + sample * 0.5, Threshold);
                             return FlatCurve();
                         })));
        // One data file imported twice under different names yields the two runs the later counts
        // expect.
        Run(L"add_run: instrument=ZKT, data_file=" + data + L", name=First\n"
            L"add_run: instrument=ZKT, data_file=" + data + L", name=Second\n");
        ASSERT_EQ(Db()->runs.size(), 2u) << Narrow(Log());

        archive = WPath("archive.bin");
        // The archive is written from the live lab.db before it is opened; opening it puts the
        // database into archive mode.
        ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
        std::wstring error;
        ASSERT_TRUE(OpenArchive(archive, error, nullptr)) << Narrow(error);
        ASSERT_TRUE(Db()->archive_mode);
        ASSERT_EQ(Db()->runs.size(), 2u);
    }

    std::wstring data;
    std::wstring archive;
};

}  // namespace

TEST_F(ArchiveReadOnlyTest, ScriptCannotChangeTheArchive)
{
    // The file bytes are taken before any script runs, so the comparisons below catch any write,
    // including one made while loading samples.
    const std::string before = ReadBytes(Path("archive.bin"));
    EXPECT_TRUE(IsReadOnlySession(Db()->GetSession()));

    // A refusal reports the 1-based position of its line in this list, so reordering the entries
    // changes the expected messages below.
    const std::vector<std::wstring> lines = {
        L"del_run: name=First",
        L"add_run: instrument=ZKT, data_file=" + data + L", name=Third",
        L"sql: sql=DELETE FROM RUN",
        L"sql: sql=SELECT COUNT(*) FROM RUN",
        L"sql: sql=ATTACH DATABASE '" + archive + L"' AS again",
        L"sql: sql=DELETE FROM again.RUN",
        L"sql: sql=VACUUM",
        L"sql: sql=PRAGMA user_version=7",
        L"sql: sql=DROP TABLE SBENCH_ARCHIVE",
        L"add_instrument: name=Other, type=ZKT4100 v1.4",
        L"del_instrument: name=ZKT",
        L"calibrate: instrument=ZKT, data_file=" + data,
        L"add_iqc: instrument=ZKT, data_file=" + data,
        L"add_report: name=Mine, type=html",
        L"del_report: name=Any",
        L"sql: sql=no statement at all",
    };
    std::wstring script;
    for (const std::wstring& line : lines) script += line + L"\n";
    const std::wstring log = Run(script);

    const auto refused = [](int line, const wchar_t* command) {
        return L"The opened archive is read-only: line " + std::to_wstring(line) + L" (" + command +
               L") was refused";
    };
    // Every line that would change the file, and nothing else (the query,
    // the statement on an attachment that was refused, the bad statement).
    EXPECT_EQ(ScriptRefusals(),
              (std::vector<std::wstring>{refused(1, L"del_run"), refused(2, L"add_run"), refused(3, L"sql"),
                                         refused(5, L"sql"), refused(7, L"sql"), refused(8, L"sql"),
                                         refused(9, L"sql"), refused(10, L"add_instrument"),
                                         refused(11, L"del_instrument"), refused(12, L"calibrate"),
                                         refused(13, L"add_iqc"), refused(14, L"add_report"),
                                         refused(15, L"del_report")}))
        << Narrow(log);
    // Each refusal must also appear as a whole line in the script log, not only in ScriptRefusals.
    for (const std::wstring& line : ScriptRefusals())
        EXPECT_NE(log.find(line + L"\n"), std::wstring::npos) << Narrow(line);
    // Refused commands do not run at all.
    EXPECT_EQ(log.find(L"*** Command: del_run_cmd"), std::wstring::npos);

    EXPECT_EQ(ReadBytes(Path("archive.bin")), before);
    // ASSERT rather than EXPECT, since runs[0] is dereferenced below.
    ASSERT_EQ(Db()->runs.size(), 2u);
    EXPECT_EQ(Db()->instruments.size(), 1u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 2);

    // Runs still load on demand, through the cache tables.
    TRun& first = *Db()->runs[0];
    // Sample data is read from the archive only here, on demand.
    first.LoadSampleData();
    EXPECT_TRUE(first.samples_loaded);
    ASSERT_FALSE(first.samples.empty());
    ASSERT_FALSE(first.samples[0]->targets.empty());
    EXPECT_EQ(first.samples[0]->targets[0]->values.size(), 40u);
    // Loading the samples must leave the archive file byte for byte unchanged.
    EXPECT_EQ(ReadBytes(Path("archive.bin")), before);

    // A later run that changes nothing notes nothing.
    Run(L"sql: sql=SELECT 1\n");
    // The refusals from the earlier script are not carried into this run's list.
    EXPECT_TRUE(ScriptRefusals().empty());
}

TEST_F(ArchiveReadOnlyTest, LiveDatabaseOpenedAgainTakesChanges)
{
    // Drops the archive-mode database, then reloads the configuration for lab.db before loading
    // its data; LoadDatabase relies on the configuration loaded first.
    TXDatabase::Release();
    Db()->LoadConfiguration(nullptr, WPath("lab.db"), false, false);
    Db()->LoadDatabase(nullptr);
    EXPECT_FALSE(Db()->archive_mode);
    EXPECT_FALSE(IsReadOnlySession(Db()->GetSession()));
    // Both kinds of command refused in the archive, a run import and an SQL delete, are run here
    // against the live file.
    Run(L"add_run: instrument=ZKT, data_file=" + data + L", name=Live\nsql: sql=DELETE FROM REPORT\n");
    EXPECT_TRUE(ScriptRefusals().empty()) << Narrow(Log());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN WHERE name='Live'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM REPORT"), 0);
}
