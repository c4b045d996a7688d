// The report commands: add_report (type words, options by presence, the
// built-in "@add_reports" script), del_report and report, with their log
// lines and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/file_size_limited_child.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/support/curve_fixture.h"
#include "script_fixture.h"
#include "core/platform/resources.h"

namespace {

// The add_report command opens its log with add_report_cmd but closes it with add_template_cmd;
// every expected log in this file is built from these two frame lines.
const std::wstring AddOpen = L"*** Command: add_report_cmd\n";
const std::wstring AddClose = L"*** Done: add_template_cmd\n";

class ReportCommandsTest : public ScriptTest {
protected:
    // Each test starts from a freshly created database, so no template from another test is listed
    // or stored.
    void SetUp() override
    {
        ScriptTest::SetUp();
        CreateDatabase();
    }

    // (name, type, flags) of the listed templates and of the stored rows.
    typedef std::vector<std::tuple<std::wstring, int, unsigned long>> TTemplates;
    // Lists the templates in their in-memory order, with the flag bits as one number; comparing
    // Listed with Stored checks that the list and the REPORT table agree row for row.
    TTemplates Listed()
    {
        TTemplates listed;
        for (const PTReport& report : Db()->reports)
            listed.emplace_back(report->name, report->type, report->flags.to_ulong());
        return listed;
    }
    TTemplates Stored()
    {
        TTemplates stored;
        // Rows are ordered by id so that they line up with the in-memory list; names are read as
        // narrow text and widened for the comparison.
        soci::rowset<soci::row> rows = (Db()->GetSession().prepare << "SELECT name, type, flags FROM REPORT ORDER BY id");
        for (const soci::row& row : rows)
            stored.emplace_back(Wide(row.get<std::string>(0)), row.get<int>(1), row.get<int>(2));
        return stored;
    }
};

}  // namespace

// Ten lines with CR LF ends: four comments, the five templates, an empty line.
TEST(AddReportsResource, HoldsTheFiveTemplatesLines)
{
    std::string bytes;
    ASSERT_TRUE(GetResourceBytes(L"ADD_REPORTS", bytes));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass takes the bytes up to the next CR LF and moves start past those two bytes;
    // anything after the last CR LF is never pushed, which the next check catches.
    for (std::size_t end = bytes.find("\r\n"); end != std::string::npos; end = bytes.find("\r\n", start)) {
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, bytes.size()) << "every line ends with CR LF";
    // The first LF in the resource must be the one right after the first CR.
    EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);
    ASSERT_EQ(lines.size(), 10u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].substr(0, 1), "#") << lines[i];
    // The strings match exactly, including the trailing comma here and the double space before
    // include_negative_samples below.
    EXPECT_EQ(lines[4], "add_report: name=Positives only, type=html,");
    EXPECT_EQ(lines[5], "add_report: name=Positives with negative controls, type=html, negative_control=yes");
    EXPECT_EQ(lines[6],
              "add_report: name=Positives with negative and quality controls, type=html, negative_control=yes, "
              "quality_control=yes");
    EXPECT_EQ(lines[7],
              "add_report: name=All targets with negative and quality controls, type=html, negative_control=yes, "
              "quality_control=yes, include_plusminus_targets=yes, include_negative_targets=yes");
    EXPECT_EQ(lines[8],
              "add_report: name=Complete report, type=html, negative_control=yes, quality_control=yes, "
              "ct_values=yes, include_plusminus_targets=yes, include_negative_targets=yes,  "
              "include_negative_samples=yes, include_blaz=yes, include_staphsp=yes, include_mycoplasma=yes");
    // An empty tenth line means the resource ends with two CR LF pairs.
    EXPECT_EQ(lines[9], "");
    for (char c : bytes) EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << "7-bit text";
}

TEST_F(ReportCommandsTest, BuiltInScriptStoresTheDefaultTemplates)
{
    ClearLog();
    RunScriptFile(L"@add_reports", nullptr);
    // Worked flags: 2304 is the base with no option, 2336 adds 32 for negative_control, 2352 adds
    // 16 for quality_control, 2357 adds 5 for the plus-minus and negative targets, and 10751
    // further adds 8, 2, 64, 8192 and the remaining 128.
    const TTemplates expected = {{L"Positives only", 0, 2304},
                                 {L"Positives with negative controls", 0, 2336},
                                 {L"Positives with negative and quality controls", 0, 2352},
                                 {L"All targets with negative and quality controls", 0, 2357},
                                 {L"Complete report", 0, 10751}};
    EXPECT_EQ(Listed(), expected);
    EXPECT_EQ(Stored(), expected);
    std::vector<std::wstring> lines;
    // One frame with its "Saving to DB" line for each of the five templates, in script order.
    for (int i = 0; i < 5; ++i) lines.insert(lines.end(), {AddOpen + L"Saving to DB\n" + AddClose});
    EXPECT_TRUE(InOrder(Log(), lines));
    EXPECT_EQ(Log().find(L"Exception"), std::wstring::npos);
    EXPECT_EQ(Log().find(L"Warning"), std::wstring::npos);
    EXPECT_TRUE(TemporaryScriptFiles().empty());
    // A positive id shows that every listed template was given a stored row.
    for (const PTReport& report : Db()->reports) EXPECT_GT(report->id, 0);
}

TEST_F(ReportCommandsTest, TypeWordsAndOptionsByPresence)
{
    struct Case {
        std::wstring line;
        bool stored;
        int type;
        unsigned long flags;
    };
    // An option is set by its presence alone: "no", an empty value, "0" and "x" all set its bit,
    // and option names match regardless of case. Type words are accepted only in the spellings
    // shown (html/HTML gives 0, excel/Excel gives 1, text/Text gives 2); Html, TEXT, csv and a
    // leading space are refused.
    const std::vector<Case> cases = {
        {L"add_report: name=A, type=html", true, 0, 2304},
        {L"add_report: name=A, type=HTML, negative_control=no", true, 0, 2304 | 32},
        {L"add_report: name=A, type=excel, ct_values=", true, 1, 2304 | 8},
        {L"add_report: name=A, type=Excel, include_mycoplasma=0, include_blaz=x", true, 1, 2304 | 8192 | 64},
        {L"add_report: name=A, type=text, INCLUDE_NEGATIVE_SAMPLES=no", true, 2, 2304 | 2},
        {L"add_report: name=A, type=Text", true, 2, 2304},
        {L"add_report: name=A, type=csv", false, 0, 0},
        {L"add_report: name=A, type=Html", false, 0, 0},
        {L"add_report: name=A, type= html", false, 0, 0},
        {L"add_report: name=A, type=TEXT", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.line));
        // Both the table and the in-memory list are emptied, so each case is checked on its own.
        Db()->Execute("DELETE FROM REPORT");
        Db()->reports.clear();
        const std::wstring log = Run(c.line);
        if (c.stored) {
            EXPECT_EQ(log, AddOpen + L"Saving to DB\n" + AddClose);
            EXPECT_EQ(Listed(), (TTemplates{{L"A", c.type, c.flags}}));
            EXPECT_EQ(Stored(), Listed());
        } else {
            EXPECT_EQ(log, AddOpen + L"STD Exception: Unknown report type\n" + AddClose);
            EXPECT_TRUE(Listed().empty());
            EXPECT_TRUE(Stored().empty());
        }
    }
    // Without a type only the frame's lines are written.
    EXPECT_EQ(Run(L"add_report: name=A, negative_control=yes"), AddOpen + AddClose);
    // The name is kept as written.
    Run(L"add_report: name= Spaced , type=html");
    EXPECT_EQ(Db()->reports.back()->name, L" Spaced ");
}

// A template whose row could not be stored is not listed.
TEST_F(ReportCommandsTest, FailedSaveListsNothing)
{
    // The trigger aborts every insert into REPORT, so the save fails with the trigger's message.
    Db()->Execute("CREATE TRIGGER refuse BEFORE INSERT ON REPORT BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::wstring log = Run(L"add_report: name=A, type=html");
    EXPECT_TRUE(InOrder(log, {AddOpen + L"Saving to DB\nSTD Exception: ", L"refused", L"\n" + AddClose}));
    EXPECT_TRUE(Db()->reports.empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM REPORT"), 0);
}

TEST_F(ReportCommandsTest, DelReportTakesTheFirstOfAName)
{
    // Two templates share a name, so the deletion shows which of them is taken.
    Run(L"add_report: name=Same, type=html\nadd_report: name=Same, type=text\nadd_report: name=Other, type=html");
    ASSERT_EQ(Db()->reports.size(), 3u);
    EXPECT_EQ(Run(L"del_report: name=Same"),
              L"*** Command: del_report_cmd \nDeleting report Same\n*** Done: del_template_cmd \n");
    // The html "Same" was listed first and went; the text one with the same name stays.
    EXPECT_EQ(Listed(), (TTemplates{{L"Same", 2, 2304}, {L"Other", 0, 2304}}));
    EXPECT_EQ(Stored(), Listed());

    // Names match case-sensitively, so "same" finds nothing and nothing is deleted.
    EXPECT_EQ(Run(L"del_report: name=same"),
              L"*** Command: del_report_cmd \nDeleting report same\nSTD Exception: Report not found by name\n"
              L"*** Done: del_template_cmd \n");
    // Without a name parameter, only the frame lines are logged.
    EXPECT_EQ(Run(L"del_report: x=1"), L"*** Command: del_report_cmd \n*** Done: del_template_cmd \n");
    EXPECT_EQ(Db()->reports.size(), 2u);
}

TEST_F(ReportCommandsTest, ReportFailuresWriteNoFile)
{
    Run(L"add_report: name=T, type=html");
    const std::wstring path = WPath("out.html");
    // With a known template and an unknown run, the run lookup fails; with both unknown, the
    // template error is the one reported, so the template is looked up first.
    EXPECT_EQ(Run(L"report: path=" + path + L", template=T, run=Nothing"),
              L"*** Command: Report \nGenerating report for run:Nothing Using template:T Saving to: " + path +
                  L"\nSTD Exception: Run not found by name\n*** Done: Report \n");
    EXPECT_EQ(Run(L"report: path=" + path + L", template=None, run=Nothing"),
              L"*** Command: Report \nGenerating report for run:Nothing Using template:None Saving to: " + path +
                  L"\nSTD Exception: Report not found by name\n*** Done: Report \n");
    // Without a run parameter, only the frame lines are written.
    EXPECT_EQ(Run(L"report: path=" + path + L", template=T"), L"*** Command: Report \n*** Done: Report \n");
    // None of the three failures created the output file.
    EXPECT_FALSE(std::filesystem::exists(Path("out.html")));
}

// The console's report over an earlier report of the same name: a report
// that fails half-way (a sample without its targets) and one that meets a
// full disk (a child process whose files may not pass 64 bytes) leave that
// file byte for byte, with no temporary file beside it, and log the failure
// (a file that cannot be written with its reason);
// a report that can be written replaces it.
TEST_F(ReportCommandsTest, ReportThatFailsLeavesTheEarlierFile)
{
    Run(L"add_report: name=T, type=text, include_negative_samples=yes");
    // The first sample's name is searched for in the finished report below.
    PTRun run = TestRun(TestInstrument(5), PlateSamples(3), L"Run 1");
    run->samples[0]->name = L"1 cow";
    Db()->runs.push_back(run);
    std::filesystem::create_directory(Path("out"));
    const std::string earlier = "an earlier, good report\r\n";
    // Written in binary, so the byte-for-byte comparisons below see exactly these bytes.
    std::ofstream(Path("out/report.txt"), std::ios::binary) << earlier;
    const std::wstring command = L"report: path=" + WPath("out/report.txt") + L", template=T, run=Run 1";

    // The command runs in a child process that may not write more than 64 bytes to a file; the
    // report is larger, so its write fails and the child's log is returned.
    const std::string full = InFileSizeLimitedChild(64, [&] { return Narrow(Run(command)); });
    EXPECT_NE(full.find("STD Exception: Cannot write report file " + Path("out/report.txt") +
                        "\nReason: the file is too large for the disk\n"),
              std::string::npos)
        << full;
    EXPECT_EQ(ReadBytes(Path("out/report.txt")), earlier);
    // Only the earlier file remains, so no temporary file was left behind.
    EXPECT_EQ(FolderNames(Path("out")), std::vector<std::string>{"report.txt"});

    // A sample with no targets makes the report fail part way through.
    run->samples[2]->targets.clear();
    EXPECT_NE(Run(command).find(L"STD Exception: Error: Targets are not loaded!\n"), std::wstring::npos);
    EXPECT_EQ(ReadBytes(Path("out/report.txt")), earlier);
    EXPECT_EQ(FolderNames(Path("out")), std::vector<std::string>{"report.txt"});

    // Restoring the targets and giving each one values lets the report complete, so it replaces
    // the earlier file.
    run->samples[2]->SetDefaultTargets();
    for (const PTTarget& target : run->samples[2]->targets) target->values = CurveWithCt(-1.0);
    EXPECT_EQ(Run(command).find(L"Exception"), std::wstring::npos);
    EXPECT_NE(ReadBytes(Path("out/report.txt")).find("1 cow"), std::string::npos);
    EXPECT_EQ(FolderNames(Path("out")), std::vector<std::string>{"report.txt"});
}
