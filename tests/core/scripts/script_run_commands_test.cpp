// The run commands: add_run imports, names, dates, controls, calculates and
// stores a run from a text export; del_run deletes one, and refuses one whose
// sample another run uses as its extraction negative control.
#include <gtest/gtest.h>

#include <soci/soci.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/mxpro_run.h"
#include "core/readers/text_file.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/support/named_pipe.h"
#include "core/support/unix_socket.h"
#include "script_fixture.h"
#include "core/platform/dates.h"

namespace {

constexpr double Threshold = 0.1;
constexpr int PlateSampleCount = 24;  // "ZKT4100 v1.4": 24 samples of four wells, 16 targets

const std::wstring AddOpen = L"*** Command: add_run_cmd\n";
const std::wstring AddClose = L"*** Done: add_run_cmd\n";

class RunCommandsTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        CreateDatabase();
        Run(L"add_instrument: name=ZKT, type=ZKT4100 v1.4");
        ASSERT_EQ(Db()->instruments.size(), 1u);
        TInstrument& instrument = *Db()->instruments[0];
        TStdTargetValueMap thresholds;
        for (const PTStdInstrumentTarget& mapping : instrument.std_instrument->targets)
            thresholds[mapping->std_target.get()] = Threshold;
        instrument.SetCalibration(thresholds, L"test", 1600000000);

        // Every IAC crosses at 21, target 1 of every sample at a Ct of its own.
        const TStdInstrument& std_instrument = *instrument.std_instrument;
        data = WriteFile("run.csv", ZktDataFile(ZktPlateCurves(std_instrument, [&](int sample, std::size_t mapping) {
                             const TStdTarget& target = *std_instrument.targets[mapping]->std_target;
                             if (target.iac_kind != 0) return CurveWithCt(21.0, Threshold);
                             if (mapping == 0 && sample < 23) return CurveWithCt(15.0 + sample * 0.5, Threshold);
                             return FlatCurve();
                         })));
        std::vector<std::pair<int, std::string>> names;
        for (int s = 1; s <= PlateSampleCount; ++s)
            for (int w = std_instrument.layout->SampleFirstWell(s); w <= std_instrument.layout->SampleLastWell(s); ++w)
                names.push_back({w, "P" + std::to_string(s)});
        names_file = WriteFile("names.txt", ZktNamesFile(names));
    }

    // A second instrument "Mx" (Mx3005P), calibrated at Threshold in every
    // target; its standard instrument.
    const TStdInstrument& AddCalibratedMx()
    {
        Run(L"add_instrument: name=Mx, type=Mx3005P");
        EXPECT_EQ(Db()->instruments.size(), 2u);
        TInstrument& mx = *Db()->instruments.back();
        TStdTargetValueMap thresholds;
        for (const PTStdInstrumentTarget& mapping : mx.std_instrument->targets)
            thresholds[mapping->std_target.get()] = Threshold;
        mx.SetCalibration(thresholds, L"test", 1600000000);
        return *mx.std_instrument;
    }

    TRun& RunAt(std::size_t index) { return *Db()->runs.at(index); }
    std::vector<std::wstring> RunNames()
    {
        std::vector<std::wstring> names;
        for (const PTRun& run : Db()->runs) names.push_back(run->name);
        return names;
    }

    std::wstring data;
    std::wstring names_file;
};

}  // namespace

TEST_F(RunCommandsTest, AddRunStoresACalculatedNamedRun)
{
    const std::wstring line = L"add_run: instrument=ZKT, data_file=" + data + L", names_file=" + names_file +
                              L", date=03/15/2021 10:30, xblank_sample= P23 , name=First";
    const std::wstring log = Run(line);
    EXPECT_TRUE(InOrder(log, {AddOpen + L"Getting instrument for name ZKT\nCreating run from data file \"" + data + L"\"\n",
                              L"\nCalculating\n", L"\nImporting sample names from \"" + names_file + L"\"\n",
                              L"\nAssigning xblank_sample to be  P23 \n", L"\nRecalculating...\n",
                              L"\nSaving to DB\n", L"\n" + AddClose}));
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos);
    EXPECT_EQ(log.find(L"Warnings encountered"), std::wstring::npos);
    EXPECT_EQ(log.substr(log.size() - AddClose.size()), AddClose);
    ASSERT_EQ(Db()->runs.size(), 1u);
    TRun& run = RunAt(0);
    EXPECT_EQ(run.name, L"First");
    EXPECT_NE(run.id, InvalidRowId);
    EXPECT_EQ(run.run_date, ParseDateMultiLocale(L"03/15/2021 10:30"));
    EXPECT_EQ(run.calibration, 1600000000);
    EXPECT_TRUE(run.flags & rfCalculated);
    ASSERT_EQ(run.samples.size(), static_cast<std::size_t>(PlateSampleCount));
    EXPECT_EQ(run.samples[0]->name, L"P1");
    ASSERT_NE(run.extraction_blank, nullptr);
    EXPECT_EQ(run.extraction_blank->plate_sample_no, 23) << "the sample named P23";
    EXPECT_TRUE(run.extraction_blank->flags & sfExtractionControl);
    EXPECT_GT(run.samples[0]->GetPositiveCount(), 0);

    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN WHERE name='First'"), 1);
    EXPECT_EQ(Count("SELECT xblank_sample_rowid FROM RUN"), run.extraction_blank->id);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE"), PlateSampleCount);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TARGET_DATA"), PlateSampleCount * 16 * 40);

    // The stored run loads back as it was saved.
    TXDatabase::Release();
    Run(L"open_database: path=" + WPath("lab.db"));
    ASSERT_EQ(Db()->runs.size(), 1u);
    RunAt(0).LoadSampleData();
    ASSERT_NE(RunAt(0).extraction_blank, nullptr);
    EXPECT_EQ(RunAt(0).extraction_blank->plate_sample_no, 23);
}

TEST_F(RunCommandsTest, AddRunOptionalSteps)
{
    const std::int64_t before = NowAsUnixTime();
    // No names, no date, no control, no name; "names_file=" counts as absent.
    const std::wstring plain = Run(L"add_run: instrument=ZKT, data_file=" + data + L", names_file=");
    EXPECT_TRUE(InOrder(plain, {AddOpen + L"Getting instrument for name ZKT\nCreating run from data file \"" + data +
                                    L"\"\n",
                                L"\nCalculating\n", L"\nSaving to DB\n", L"\n" + AddClose}));
    EXPECT_EQ(plain.find(L"Importing sample names"), std::wstring::npos);
    EXPECT_EQ(plain.find(L"Assigning"), std::wstring::npos);
    ASSERT_EQ(Db()->runs.size(), 1u);
    EXPECT_EQ(RunAt(0).name, L"Run-001");
    EXPECT_GE(RunAt(0).run_date, before);
    EXPECT_EQ(RunAt(0).extraction_blank, nullptr);
    EXPECT_EQ(RunAt(0).samples[0]->name, L"A1-A4") << "an unnamed sample shows its wells";

    // A control that matches no sample: the run is saved without one.
    const std::wstring unmatched = Run(L"add_run: instrument=ZKT, data_file=" + data + L", xblank_sample=P99");
    EXPECT_TRUE(InOrder(unmatched, {L"\nAssigning xblank_sample to be P99\nError assigning extraction blank sample\n"
                                    L"Saving to DB\n",
                                    L"\n" + AddClose}));
    EXPECT_EQ(unmatched.find(L"Recalculating"), std::wstring::npos);
    ASSERT_EQ(Db()->runs.size(), 2u);
    EXPECT_EQ(RunAt(1).name, L"Run-002");
    EXPECT_EQ(RunAt(1).extraction_blank, nullptr);

    // Names that cannot be read are warnings; the run is stored.
    const std::wstring log = Run(L"add_run: instrument=ZKT, data_file=" + data + L", names_file=" + WPath("none.txt"));
    EXPECT_TRUE(InOrder(log, {L"Importing sample names from \"" + WPath("none.txt") + L"\"\n",
                              L"Warnings encountered: Cannot open sample names file " + WPath("none.txt"),
                              L"Saving to DB\n", AddClose}));
    EXPECT_EQ(Db()->runs.size(), 3u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 3);
}

// A data file that names every well (an Mx export with names) and no
// xblank_sample, so no recalculation: the control chosen by position is
// saved and reported under its label, with its own results; the name the
// file gave its well goes to the log.
TEST_F(RunCommandsTest, AddRunLabelsTheControlOfANamedPlate)
{
    const TStdInstrument& std_instrument = AddCalibratedMx();

    // Every IAC crosses at 21; the first other target is positive in the
    // first sample and in the control by position (H9-H12, the last one).
    const int control_no = std_instrument.layout->GetSampleCount();
    std::size_t positive = 0;
    while (std_instrument.targets[positive]->std_target->iac_kind != 0) ++positive;
    std::vector<TMxBlock> blocks = MxPlateBlocks(std_instrument);
    const std::size_t mappings = std_instrument.targets.size();
    ASSERT_EQ(blocks.size(), mappings * static_cast<std::size_t>(control_no));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const int sample_no = static_cast<int>(i / mappings) + 1;
        const std::size_t mapping = i % mappings;
        if (std_instrument.targets[mapping]->std_target->iac_kind != 0)
            blocks[i].values = CurveWithCt(21.0, Threshold);
        else if (mapping == positive && (sample_no == 1 || sample_no == control_no))
            blocks[i].values = CurveWithCt(25.0, Threshold);
        else
            blocks[i].values = FlatCurve();
    }
    const std::wstring mx_data = WriteFile("mx.txt", MxExportFile(blocks));
    RunScriptFile(L"@add_reports", nullptr);
    const std::wstring report = WPath("report.html");

    const std::wstring log = Run(L"add_run: instrument=Mx, data_file=" + mx_data + L", name=Named\n"
                                 L"report: path=" + report + L", template=Complete report, run=Named\n");
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos) << Narrow(log);
    EXPECT_EQ(log.find(L"Recalculating"), std::wstring::npos);
    EXPECT_TRUE(InOrder(log, {L"\nImporting sample names from \"" + mx_data + L"\"\n",
                              L"\nSample Sample 24(H9-H12) is a control sample: named \"PCR Negative Control\"\n",
                              L"\nSaving to DB\n", L"*** Done: Report \n"}));

    // The stored rows: the control under its label with its flag, every
    // other sample under its file name; no sample under the control's file name.
    std::string name;
    int flags = 0;
    Db()->GetSession() << "SELECT name, flags FROM SAMPLE WHERE plate_sample_no=:n", soci::use(control_no),
        soci::into(name), soci::into(flags);
    EXPECT_EQ(name, "PCR Negative Control");
    EXPECT_EQ(flags & 0x14, 0x14) << "the control, with its positive target";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE WHERE name='Sample 24'"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE WHERE name='PCR Negative Control'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE WHERE name LIKE 'Sample %'"), control_no - 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE WHERE name='Sample 1' AND plate_sample_no=1 AND flags & 0x10 = 0"),
              1);

    // The report names the control by its label, never by its well's name.
    const std::string html = ReadBytes(Path("report.html"));
    ASSERT_FALSE(html.empty());
    EXPECT_NE(html.find(">PCR Negative Control</td>"), std::string::npos);
    EXPECT_EQ(html.find(">Sample 24"), std::string::npos);
    EXPECT_NE(html.find(">Sample 1</td>"), std::string::npos);
}

// An Mx export given as a named pipe (written once, its writer gone) or as
// /dev/fd/N of a pipe: add_run ends within seconds, without opening the file
// a second time for its names, and stores the names and warnings that the
// same export on a disk gives; the stored reader keeps no names by well.
TEST_F(RunCommandsTest, AddRunTakesAnMxExportFromAPipe)
{
    const TStdInstrument& std_instrument = AddCalibratedMx();
    // Twelve samples; one well of the second names it otherwise, which the
    // names step warns about.
    std::vector<TMxBlock> blocks = MxPlateBlocks(std_instrument, 12);
    const std::string second = MxPlateSampleName(2);
    const std::string other_well = MxWellLabel(*std_instrument.layout, std_instrument.layout->SampleLastWell(2));
    int renamed = 0;
    for (TMxBlock& block : blocks)
        if (block.name == second && block.well == other_well) {
            block.name = "Other";
            ++renamed;
        }
    ASSERT_GT(renamed, 0);
    const std::string bytes = MxExportFile(blocks);
    ASSERT_GT(bytes.size(), 65536u) << "more than a pipe holds: the writer writes while the import reads";

    // The log from the names step on, without the file's path, and the
    // stored names of the run.
    auto names_step = [](const std::wstring& log) {
        const std::size_t from = log.find(L"\nImporting sample names from \"");
        const std::size_t to = log.find(L"\nSaving to DB\n");
        if (from == std::wstring::npos || to == std::wstring::npos) return std::wstring(L"(no names step)");
        const std::size_t line_end = log.find(L'\n', from + 1);
        return log.substr(line_end, to - line_end);
    };
    auto stored_names = [&](const std::string& run) {
        std::vector<std::string> names(64);
        soci::rowset<std::string> rows = (Db()->GetSession().prepare
                                          << "SELECT s.name FROM SAMPLE s JOIN RUN r ON r.id = s.run_rowid "
                                             "WHERE r.name = :run ORDER BY s.plate_sample_no",
                                          soci::use(run));
        names.assign(rows.begin(), rows.end());
        return names;
    };
    using Clock = std::chrono::steady_clock;
    auto seconds_since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };

    const std::wstring disk = WriteFile("mx.txt", bytes);
    const std::wstring disk_log = Run(L"add_run: instrument=Mx, data_file=" + disk + L", name=Disk");
    const std::wstring disk_step = names_step(disk_log);
    EXPECT_NE(disk_step.find(L"Warnings encountered: Sample Other("), std::wstring::npos)
        << Narrow(disk_log);
    const std::vector<std::string> disk_names = stored_names("Disk");
    ASSERT_EQ(disk_names.size(), 12u);
    EXPECT_EQ(disk_names[0], MxPlateSampleName(1));

    {
        TNamedPipe pipe(Path("mx.fifo"), bytes);
        const auto start = Clock::now();
        const std::wstring log = Run(L"add_run: instrument=Mx, data_file=" + WPath("mx.fifo") + L", name=Fifo");
        EXPECT_LT(seconds_since(start), 5.0);
        EXPECT_EQ(log.find(L"Exception"), std::wstring::npos) << Narrow(log);
        EXPECT_EQ(names_step(log), disk_step);
        EXPECT_EQ(stored_names("Fifo"), disk_names);
    }
    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer([&] {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t count = ::write(ends[1], bytes.data() + at, bytes.size() - at);
                if (count <= 0) break;
                at += static_cast<std::size_t>(count);
            }
            ::close(ends[1]);
        });
        const auto start = Clock::now();
        const std::wstring log =
            Run(L"add_run: instrument=Mx, data_file=/dev/fd/" + std::to_wstring(ends[0]) + L", name=Fd");
        writer.join();
        ::close(ends[0]);
        EXPECT_LT(seconds_since(start), 5.0);
        EXPECT_EQ(log.find(L"Exception"), std::wstring::npos) << Narrow(log);
        EXPECT_EQ(names_step(log), disk_step);
        EXPECT_EQ(stored_names("Fd"), disk_names);
    }
    ASSERT_EQ(Db()->runs.size(), 3u);
    for (const PTRun& run : Db()->runs) {
        auto* reader = dynamic_cast<TMXProRun*>(run.get());
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(reader->names_by_well.empty() && reader->names_by_well.capacity() == 0)
            << "a stored run keeps no names by well";
    }
}

TEST_F(RunCommandsTest, AddRunFailuresStoreNothing)
{
    const std::wstring empty = WriteFile("empty.csv", "Well,Text,Detector\r\n");
    const TBoundSocket socket(Path("socket.csv"));
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"add_run: instrument=ZKT, data_file=" + empty,
         L"Getting instrument for name ZKT\nCreating run from data file \"" + empty + L"\"\nSTD Exception: "},
        {L"add_run: instrument=ZKT, data_file=" + WPath("none.csv"),
         L"Getting instrument for name ZKT\nCreating run from data file \"" + WPath("none.csv") +
             L"\"\nSTD Exception: Cannot open data file"},
        // A device is refused with the reason, before anything is read.
        {L"add_run: instrument=ZKT, data_file=/dev/zero",
         L"Getting instrument for name ZKT\nCreating run from data file \"/dev/zero\"\nSTD Exception: Cannot open "
         L"data file\nReason: it is a device, not a file\n"},
        {L"add_run: instrument=ZKT, data_file=" + WPath("socket.csv"),
         L"Getting instrument for name ZKT\nCreating run from data file \"" + WPath("socket.csv") +
             L"\"\nSTD Exception: Cannot open data file\nReason: it is a socket, not a file\n"},
        {L"add_run: instrument=zkt, data_file=" + data,
         L"Getting instrument for name zkt\nSTD Exception: Instrument not found by name\n"},
    };
    for (const auto& [line, body] : cases) {
        SCOPED_TRACE(Narrow(line));
        const std::wstring log = Run(line);
        EXPECT_TRUE(InOrder(log, {AddOpen + body}));
        EXPECT_EQ(log.substr(log.size() - AddClose.size()), AddClose);
        EXPECT_EQ(log.find(L"Saving to DB"), std::wstring::npos);
    }
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE"), 0);

    // A failed save rolls back and lists nothing.
    Db()->Execute("CREATE TRIGGER refuse BEFORE INSERT ON TARGET_DATA BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_TRUE(InOrder(Run(L"add_run: instrument=ZKT, data_file=" + data),
                        {L"Saving to DB\nSTD Exception: ", L"refused", L"\n" + AddClose}));
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE"), 0);
}

// A read that the user cancels while it waits for a pipe ends the script
// run there: it is logged, leaves RunScript, and no later line runs; a
// script loaded from such a pipe is not taken for one that does not open.
TEST_F(RunCommandsTest, ACancelledPipeReadEndsTheScript)
{
    struct TCancelAfter : TTextReadWait {
        int left = 3;
        bool Waiting() override { return --left <= 0; }
    };
    const TSilentPipe silent(Path("silent.csv"));
    const std::wstring pipe = WPath("silent.csv");
    for (const std::wstring& command : {L"add_run: instrument=ZKT, name=First, data_file=" + pipe,
                                        L"add_run: instrument=ZKT, name=First, data_file=" + data +
                                            L", names_file=" + pipe}) {
        SCOPED_TRACE(Narrow(command));
        TCancelAfter wait;
        const TTextReadWaitScope scope(&wait);
        ClearLog();
        EXPECT_THROW(RunScriptText(command + L"\nadd_run: instrument=ZKT, name=Second, data_file=" + data + L"\n",
                                   nullptr),
                     TTextReadCancelled);
        const std::wstring log = Log();
        EXPECT_TRUE(InOrder(log, {L"STD Exception: Reading was cancelled: " + pipe + L"\n"})) << Narrow(log);
        EXPECT_EQ(log.find(L"Second"), std::wstring::npos) << Narrow(log);
        EXPECT_EQ(wait.left, 0);
    }
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 0);

    TCancelAfter wait;
    const TTextReadWaitScope scope(&wait);
    std::wstringstream lines;
    EXPECT_THROW(LoadScriptFile(pipe, lines), TTextReadCancelled);
    EXPECT_TRUE(lines.str().empty());
}

// The default name counts the listed runs and may repeat a stored name;
// del_run deletes the first run of a name.
TEST_F(RunCommandsTest, DefaultNamesMayRepeatAndDeleteTakesTheFirst)
{
    const std::wstring add = L"add_run: instrument=ZKT, data_file=" + data + L"\n";
    Run(add + add);
    EXPECT_EQ(RunNames(), (std::vector<std::wstring>{L"Run-001", L"Run-002"}));

    const std::wstring log = Run(L"del_run: name=Run-001");
    EXPECT_TRUE(InOrder(log, {L"*** Command: del_run_cmd\nDeleting run Run-001\n", L"*** Done: del_run_cmd\n"}));
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos);
    EXPECT_EQ(RunNames(), (std::vector<std::wstring>{L"Run-002"}));
    const int kept = RunAt(0).id;

    Run(add);
    EXPECT_EQ(RunNames(), (std::vector<std::wstring>{L"Run-002", L"Run-002"}));
    Run(L"del_run: name=Run-002");
    ASSERT_EQ(Db()->runs.size(), 1u);
    EXPECT_NE(RunAt(0).id, kept) << "the first of the two went";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE"), PlateSampleCount);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM TARGET_DATA"), PlateSampleCount * 16 * 40);
}

// A run whose sample is another run's extraction negative control is not
// deleted: the other run would be left linked to a sample that no longer
// exists, and the stored runs would no longer load.
TEST_F(RunCommandsTest, DelRunRefusesARunWhoseSampleAnotherRunUses)
{
    Run(L"add_run: instrument=ZKT, data_file=" + data + L", names_file=" + names_file +
        L", xblank_sample=P23, name=Owner\n"
        L"add_run: instrument=ZKT, data_file=" + data + L", name=User");
    ASSERT_EQ(Db()->runs.size(), 2u);
    TRun& owner = RunAt(0);
    TRun& user = RunAt(1);
    ASSERT_NE(owner.extraction_blank, nullptr);
    // The user run takes the owner's control, as the import window lets a user do.
    user.SetExtractionBlank(owner.extraction_blank);
    Db()->Execute("UPDATE RUN SET xblank_sample_rowid=" + std::to_string(owner.extraction_blank->id) +
                  " WHERE id=" + std::to_string(user.id));

    EXPECT_EQ(Run(L"del_run: name=Owner"),
              L"*** Command: del_run_cmd\nDeleting run Owner\n"
              L"STD Exception: Cannot delete run \"Owner\" containing extraction negative for: User\n"
              L"*** Done: del_run_cmd\n");
    EXPECT_EQ(RunNames(), (std::vector<std::wstring>{L"Owner", L"User"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE"), 2 * PlateSampleCount);

    // The stored runs still load, with the link.
    TXDatabase::Release();
    const std::wstring log = Run(L"open_database: path=" + WPath("lab.db"));
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos) << Narrow(log);
    ASSERT_EQ(Db()->runs.size(), 2u);
    EXPECT_EQ(RunAt(1).extraction_blank, RunAt(0).extraction_blank);

    // Once the user run is gone, the owner can go.
    Run(L"del_run: name=User\ndel_run: name=Owner");
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RUN"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SAMPLE"), 0);
}
