// Report writers driven directly: the report file (CR LF, UTF-8, failures
// that are reported), the writer factory, the shared cells, the HTML page
// breaks, escaping of user text in HTML, delimited values that keep one
// record on one line, and names that a spreadsheet program must show as text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/support/db_fixture.h"
#include "core/support/foundation_test_util.h"
#include "core/support/unprivileged_child.h"
#include "core/reports/report.h"
#include "core/reports/report_html_writer.h"
#include "core/reports/report_text_writer.h"
#include "core/reports/report_writer.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"

namespace {

// Mx3005P / Plenar-16.
constexpr int Plenar16Instrument = 5;

// Flags of a template: option bits 3 (Ct) and 4 (quality controls).
constexpr unsigned long CtBit = 1ul << 3;
constexpr unsigned long QualityBit = 1ul << 4;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool StartsAt(const std::string& text, std::size_t at, const std::string& part)
{
    return text.compare(at, part.size(), part) == 0;
}

// The message of the exception that `action` throws, or "" when it throws
// none.
template <typename Action>
std::string Failure(Action action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

class ReportWriterTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        OpenStandardDatabase();
        instrument = TestInstrument(Plenar16Instrument);
        run = TestRun(instrument, {1, 2, 3}, L"Run 1");
    }

    TSample& Sample(int index) { return *run->samples[index]; }

    // A writer of `type` on the file `name` of the test folder.
    std::unique_ptr<TReportWriter> Writer(const TReport& report, const std::string& name = "report")
    {
        return CreateReportWriter(report, WPath(name));
    }

    PTInstrument instrument;
    PTRun run;
};

// ---- The report file ---------------------------------------------------------

TEST_F(ReportWriterTest, StreamStoresEachLfAsCrLfAndEveryOtherByteAsWritten)
{
    std::string bytes;
    for (int c = 1; c < 256; ++c)
        if (c != '\n') bytes += static_cast<char>(c);
    // Longer than the stream's buffer, with line ends on both sides of its
    // boundaries.
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += "line " + std::to_string(i) + "\n";

    TReportStream out;
    out.Open(WPath("stream"));
    out.WriteText("a\nb\n\n").WriteText(bytes).WriteText(std::string(1, '\0')).WriteText("\r");
    out.WriteText(long_text);
    out << "tail\n";
    out.Close();

    std::string expected = "a\r\nb\r\n\r\n" + bytes + std::string(1, '\0') + "\r";
    for (int i = 0; i < 3000; ++i) expected += "line " + std::to_string(i) + "\r\n";
    expected += "tail\r\n";
    EXPECT_EQ(ReadBytes(Path("stream")), expected);
}

TEST_F(ReportWriterTest, StreamWritesWideTextAsUtf8WithoutByteOrderMark)
{
    TReportStream out;
    out.Open(WPath("wide"));
    out.WriteWide(L"K\u00e4se \u20ac \U0001F42E\n");
    out.Close();
    EXPECT_EQ(ReadBytes(Path("wide")), "K\xC3\xA4se \xE2\x82\xAC \xF0\x9F\x90\xAE\r\n");
}

TEST_F(ReportWriterTest, StreamEmptiesAnExistingFile)
{
    {
        std::ofstream old(Path("old"), std::ios::binary);
        old << "an older and much longer report";
    }
    TReportStream out;
    out.Open(WPath("old"));
    out.WriteText("new");
    out.Close();
    EXPECT_EQ(ReadBytes(Path("old")), "new");
}

TEST_F(ReportWriterTest, FileThatCannotBeCreatedFailsAtOnceWithItsPathAndReason)
{
    const TReport html(1, L"t", 0, 0);
    std::filesystem::create_directory(Path("folder"));
    std::ofstream(Path("plain"), std::ios::binary) << "a file";
    // The report's own folder exists; the link's way runs through a missing
    // one.
    std::filesystem::create_symlink("missing/../report.html", Path("linked.html"));
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        {"missing/report.html", "the folder " + Path("missing") + " does not exist"},
        {"missing/deeper/report.html", "the folder " + Path("missing") + " does not exist"},
        {"linked.html", "the folder " + Path("missing") + " does not exist"},
        {"folder", "a folder has that name"},
        {"plain/report.html", "a part of the folder's path is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Failure([&] { Writer(html, c.name); }),
                  "Cannot write report file " + Path(c.name) + "\nReason: " + c.reason);
    }
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

// A report through a link into a folder that the user may not search and
// back out with ".." is refused as the kernel refuses it, and nothing is
// made where the text alone would lead (run as a user whose permissions
// count).
TEST(ReportLinks, LinkThroughAFolderThatCannotBeSearchedIsRefused)
{
    namespace fs = std::filesystem;
    TTempFolder folder;
    const fs::path root = fs::canonical(folder.path);
    fs::permissions(root, fs::perms::all);
    ASSERT_TRUE(MakeUnsearchableFolder(root / "locked"));
    fs::create_symlink("locked/../missing.html", root / "report.html");
    const std::string link = (root / "report.html").string();
    const TUnprivilegedResult written = AsUnprivilegedUser([&] {
        TReportStream out;
        out.Open(FromUtf8(link.c_str()));
        out.WriteText("a report");
        out.Close();
        return std::string("written");
    });
    if (!written.ran) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(written.result, "exception: Cannot write report file " + link + "\nReason: permission denied");
    EXPECT_FALSE(fs::exists(root / "missing.html"));
}

TEST_F(ReportWriterTest, ReportThatCannotBeWrittenFailsAtItsEndForEveryKind)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(type);
        const TReport report(1, L"t", type, CtBit | QualityBit);
        std::unique_ptr<TReportWriter> writer = CreateReportWriter(report, L"/dev/full");
        writer->BeginDocument(L"Report for run(s):Run 1");
        writer->BeginRun(*run);
        writer->BeginSample(Sample(0), 0);
        writer->WriteNoTargets(Sample(0));
        writer->EndSample(Sample(0));
        writer->EndRun(*run);
        EXPECT_EQ(Failure([&] { writer->EndDocument(); }),
                  "Cannot write report file /dev/full\nReason: no space left on the disk");
    }
}

// A writer given up before its end (a report that failed half-way) leaves
// an earlier file of that name byte for byte and no file where there was
// none; a stream whose writes failed puts nothing in place either.
TEST_F(ReportWriterTest, WriterDestroyedBeforeItsEndLeavesTheEarlierFile)
{
    {
        std::ofstream old(Path("cut.csv"), std::ios::binary);
        old << "an earlier, good report\r\n";
    }
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(type);
        const TReport report(1, L"t", type, CtBit | QualityBit);
        for (const std::string& name : {std::string("cut.csv"), std::string("new.csv")}) {
            std::unique_ptr<TReportWriter> writer = Writer(report, name);
            writer->BeginDocument(L"title");
            writer->BeginRun(*run);
        }
        EXPECT_EQ(ReadBytes(Path("cut.csv")), "an earlier, good report\r\n");
        EXPECT_FALSE(std::filesystem::exists(Path("new.csv")));
    }
    TReportStream out;
    out.Open(WPath("cut.csv"));
    out.WriteText("dropped");
    out.Discard();
    out.Close();
    EXPECT_EQ(ReadBytes(Path("cut.csv")), "an earlier, good report\r\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("")))
        if (entry.path().filename().string().find("csv") != std::string::npos)
            names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"cut.csv"});
}

// ---- The factory -----------------------------------------------------------------

TEST_F(ReportWriterTest, FactoryPicksTheWriterOfTheEffectiveType)
{
    struct Case {
        int type;
        std::optional<int> parent_type;  // none: no parent
        int kind;                        // -1: "Invalid report type"
    };
    const Case cases[] = {
        {0, {}, 0}, {1, {}, 1}, {2, {}, 2}, {3, {}, 3}, {4, 3, 3}, {4, 0, 0}, {2, 3, 2},
        {4, {}, -1}, {4, 4, -1}, {-1, {}, -1}, {7, {}, -1},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " parent " + (c.parent_type ? std::to_string(*c.parent_type) : "none"));
        TReport parent(1, L"parent", c.parent_type.value_or(0), CtBit);
        TReport report(2, L"copy", c.type, QualityBit);
        if (c.parent_type) report.parent = &parent;
        const std::string name = "factory" + std::to_string(file++);
        if (c.kind < 0) {
            EXPECT_EQ(Failure([&] { Writer(report, name); }), "Invalid report type");
            EXPECT_FALSE(std::filesystem::exists(Path(name)));
            continue;
        }
        std::unique_ptr<TReportWriter> writer = Writer(report, name);
        EXPECT_EQ(writer->kind, c.kind);
        // The file is started, and takes its name only when the document
        // ends.
        EXPECT_TRUE(writer->out.rdbuf() != nullptr && static_cast<TReportFileBuf*>(writer->out.rdbuf())->IsOpen());
        EXPECT_FALSE(std::filesystem::exists(Path(name)));
        // A copy of the given template: its type as stored, its options, no
        // name, no row id.
        EXPECT_EQ(writer->type, c.type);
        EXPECT_EQ(writer->flags.to_ulong(), QualityBit);
        EXPECT_EQ(writer->parent, &report);
        EXPECT_EQ(writer->id, InvalidRowId);
        EXPECT_TRUE(writer->name.empty());
        const bool html = dynamic_cast<TReportHTMLWriter*>(writer.get()) != nullptr;
        const bool excel = dynamic_cast<TReportExcelWriter*>(writer.get()) != nullptr;
        const bool csv = dynamic_cast<TReportCSVWriter*>(writer.get()) != nullptr;
        const bool text = dynamic_cast<TReportTextWriter*>(writer.get()) != nullptr;
        EXPECT_EQ(html, c.kind <= 1);
        EXPECT_EQ(excel, c.kind == 1);
        EXPECT_EQ(csv, c.kind >= 2);
        EXPECT_EQ(text, c.kind == 2);
    }
}

// ---- The shared cells --------------------------------------------------------------

TEST_F(ReportWriterTest, ProportionCellMarksDominantTargetsOfSamplesWithSeveralPositives)
{
    const TReport report(1, L"t", 0, 0);
    TReportHTMLWriter html(report);
    TReportExcelWriter excel(report);
    TReportCSVWriter csv(report);
    TSample& two = Sample(0);
    SetCts(two, {{L"Staph. aureus", 23.46}, {L"E. coli", 25.0}});
    TSample& one = Sample(1);
    SetCts(one, {{L"Staph. aureus", 23.46}});
    ASSERT_EQ(two.GetPositiveCount(), 2);
    ASSERT_EQ(one.GetPositiveCount(), 1);

    struct Case {
        TSample* sample;
        double proportion;
        const char* html;
        const char* other;  // kinds 1 to 3
    };
    const Case cases[] = {
        {&two, 95.0, "&gt;90%", ">90%"},   {&two, 99.5, "&gt;99%", ">99%"},
        {&two, 99.0, "&gt;90%", ">90%"},   {&two, 90.0, "&nbsp;", " "},
        {&two, 100.0, "&nbsp;", " "},      {&two, 5.0, "&nbsp;", " "},
        {&one, 95.0, "&nbsp;", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.proportion) + " of " + std::to_string(c.sample->GetPositiveCount()));
        TTarget& target = *c.sample->GetTargetByName(L"Staph. aureus");
        target.proportion = c.proportion;
        EXPECT_EQ(ReportProportionText(html, target), c.html);
        EXPECT_EQ(ReportProportionText(excel, target), c.other);
        EXPECT_EQ(ReportProportionText(csv, target), c.other);
    }
}

TEST_F(ReportWriterTest, CtCellShowsOneDecimalForResultsAndTheBlankForNegatives)
{
    const TReport report(1, L"t", 0, 0);
    TReportHTMLWriter html(report);
    TReportCSVWriter csv(report);
    TSample& sample = Sample(0);
    SetCts(sample, {{L"Staph. aureus", 23.46}, {L"E. coli", 38.0}});
    TTarget& positive = *sample.GetTargetByName(L"Staph. aureus");
    TTarget& below_cutoff = *sample.GetTargetByName(L"E. coli");
    TTarget& negative = *sample.GetTargetByName(L"C. bovis");
    ASSERT_EQ(below_cutoff.GetLevel(), rlBelowCutoff);
    EXPECT_EQ(ReportCtText(html, positive), "23.5");
    EXPECT_EQ(ReportCtText(csv, positive), "23.5");
    EXPECT_EQ(ReportCtText(html, below_cutoff), "38.0");
    EXPECT_EQ(ReportCtText(html, negative), "&nbsp;");
    EXPECT_EQ(ReportCtText(csv, negative), " ");
}

TEST_F(ReportWriterTest, QualityCellCarriesTheIacWarningOnTheFirstRowAndTheResultWarning)
{
    const TReport report(1, L"t", 0, 0);
    TReportHTMLWriter html(report);
    TReportCSVWriter csv(report);
    TSample& sample = Sample(0);
    SetCts(sample, {{L"Staph. aureus", 36.0}, {L"E. coli", 25.0}});
    sample.flags |= sfIacFailure;
    TTarget& clean = *sample.GetTargetByName(L"E. coli");
    TTarget& warned = *sample.GetTargetByName(L"Staph. aureus");
    warned.flags.set(tfPcrNegMild);
    TTarget& negative = *sample.GetTargetByName(L"C. bovis");
    negative.flags.set(tfPcrNegMild);
    const std::string warning =
        "Warning: PCR negative or extraction control is positive for the target and is more than 3 "
        "cycles away from the target Ct.";
    ASSERT_EQ(warned.GetLevel(), rlLow);

    EXPECT_EQ(ReportQualityText(html, clean, true), "Warning: IAC failure<BR/>");
    EXPECT_EQ(ReportQualityText(csv, clean, true), "Warning: IAC failure<BR/>");
    EXPECT_EQ(ReportQualityText(html, clean, false), "&nbsp;");
    EXPECT_EQ(ReportQualityText(csv, clean, false), " ");
    EXPECT_EQ(ReportQualityText(html, warned, true), "Warning: IAC failure<BR/>" + warning);
    EXPECT_EQ(ReportQualityText(html, warned, false), warning);
    EXPECT_EQ(ReportQualityText(html, negative, false), "&nbsp;");

    sample.flags &= ~sfIacFailure;
    EXPECT_EQ(ReportQualityText(html, clean, true), "&nbsp;");
    EXPECT_EQ(ReportQualityText(csv, warned, true), warning);
}

// ---- HTML ------------------------------------------------------------------------

// Writes runs of samples with the given target-row counts (every row the same
// target) and answers the page marks in document order: "R" for a run
// division, "s" for a sample row, each followed by "!" when it breaks the
// page.
class HtmlPagesTest : public ReportWriterTest {
protected:
    std::string Pages(const std::vector<std::vector<int>>& runs)
    {
        const TReport report(1, L"t", 0, 0);
        std::unique_ptr<TReportWriter> writer = Writer(report, "pages.html");
        auto& html = dynamic_cast<TReportHTMLWriter&>(*writer);
        TSample& sample = Sample(0);
        SetCts(sample, {{L"Staph. aureus", 23.46}});
        TTarget& target = *sample.GetTargetByName(L"Staph. aureus");
        writer->BeginDocument(L"t");
        for (const std::vector<int>& rows : runs) {
            writer->BeginRun(*run);
            for (int n : rows) {
                writer->BeginSample(sample, n);
                for (int i = 0; i < n; ++i) writer->WriteTarget(target, i == 0);
                if (n == 0) writer->WriteNoTargets(sample);
                writer->EndSample(sample);
            }
            writer->EndRun(*run);
        }
        final_page = html.page_number;
        final_rows = html.rows_on_page;
        writer->EndDocument();

        const std::string text = ReadBytes(Path("pages.html"));
        std::string marks;
        const std::string run_div = "<div class=\"run\" ";
        const std::string sample_row = "<tr class=\"sample_name\" ";
        const std::string run_break = "style=\"page-break-before:always\">\r\n";
        const std::string sample_break = "style=\"page-break-before:always\" >\r\n";
        for (std::size_t at = 0; (at = text.find('<', at)) != std::string::npos; ++at) {
            if (StartsAt(text, at, run_div)) {
                const std::size_t rest = at + run_div.size();
                marks += StartsAt(text, rest, run_break) ? "R!" : "R";
                if (marks.back() == 'R') {
                    EXPECT_TRUE(StartsAt(text, rest, ">\r\n"));
                }
            } else if (StartsAt(text, at, sample_row)) {
                const std::size_t rest = at + sample_row.size();
                marks += StartsAt(text, rest, sample_break) ? "s!" : "s";
                if (marks.back() == 's') {
                    EXPECT_TRUE(StartsAt(text, rest, ">\r\n"));
                }
            }
        }
        return marks;
    }

    int final_page = 0;
    int final_rows = 0;
};

TEST_F(HtmlPagesTest, FirstPageHoldsFifteenRowsAndLaterPagesTwentyTwo)
{
    struct Case {
        std::vector<std::vector<int>> runs;
        const char* marks;
        int page;
        int rows;
    };
    const Case cases[] = {
        {{{16}}, "Rs!", 2, 16},
        {{{5, 5, 5}}, "Rsss", 1, 15},
        {{{5, 5, 5, 1}}, "Rssss!", 2, 1},
        // A sample without rows adds none and never breaks a page with room.
        {{{5, 5, 5, 0, 0}}, "Rsssss", 1, 15},
        {{{14, 0, 1}}, "Rsss", 1, 15},
        {{{16, 6, 1}}, "Rs!ss!", 3, 1},
        {{{20, 2, 1}}, "Rs!ss!", 3, 1},
        // The second run counts on from the first while the first page lasts.
        {{{2, 2, 2}, {2, 2, 2}}, "RsssRsss", 1, 12},
        {{{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, "RsssRsssRss!s", 2, 4},
        // Once a page has broken, every run division breaks and restarts
        // the count.
        {{{2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {20, 2}, {1}}, "RsssRsssRss!sR!ssR!s", 2, 1},
        {{{16}, {22}, {23}}, "Rs!R!sR!s!", 3, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marks);
        EXPECT_EQ(Pages(c.runs), c.marks);
        EXPECT_EQ(final_page, c.page);
        EXPECT_EQ(final_rows, c.rows);
    }
}

TEST_F(ReportWriterTest, HtmlEscapesUserTextAndKeepsItsOwnMarkup)
{
    run->name = L"R&D <1> \"A\"";
    instrument->name = L"Lab <B> & \"C\"";
    TSample& sample = Sample(0);
    sample.name = L"<b>Tom & \"Jerry\"</b>";
    sample.flags |= sfIacFailure;
    SetCts(sample, {{L"Staph. aureus", 23.46}});
    TSample& empty = Sample(1);
    empty.name = L"A&B";

    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        const TReport report(1, L"t", type, CtBit | QualityBit);
        const std::string name = "escaped" + std::to_string(type);
        std::unique_ptr<TReportWriter> writer = Writer(report, name);
        writer->BeginDocument(L"Report for run(s):" + run->name);
        writer->BeginRun(*run);
        writer->BeginSample(sample, 1);
        writer->WriteTarget(*sample.GetTargetByName(L"Staph. aureus"), true);
        writer->EndSample(sample);
        writer->BeginSample(empty, 0);
        writer->WriteNoTargets(empty);
        writer->EndSample(empty);
        writer->EndRun(*run);
        writer->EndDocument();
        const std::string text = ReadBytes(Path(name));

        EXPECT_TRUE(Contains(text, "<title>Report for run(s):R&amp;D &lt;1&gt; &quot;A&quot;</title>"));
        EXPECT_TRUE(Contains(text, "<p class=\"run_name\">Run: R&amp;D &lt;1&gt; &quot;A&quot;</p>\r\n"));
        EXPECT_TRUE(Contains(text, "<table summary=\"Samples of run R&amp;D &lt;1&gt; &quot;A&quot;\"\r\n"));
        EXPECT_TRUE(Contains(text, "Instrument:  Lab &lt;B&gt; &amp; &quot;C&quot; ( Stratagene Mx3005P QPCR System )"));
        EXPECT_TRUE(Contains(text, ">&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;</td>\r\n"));
        EXPECT_TRUE(Contains(text, ">A&amp;B</td>\r\n"));
        EXPECT_FALSE(Contains(text, "R&D"));
        EXPECT_FALSE(Contains(text, "<b>"));
        EXPECT_FALSE(Contains(text, "<B>"));
        // The report's own markup stays as it is.
        EXPECT_TRUE(Contains(text, "<td class=\"quality\">Warning: IAC failure<BR/></td>\r\n"));
        EXPECT_TRUE(Contains(text, "<td class=\"quality\">&nbsp</td></tr>\r\n"));
    }
}

// ---- Delimited text -------------------------------------------------------------

TEST_F(ReportWriterTest, DelimitedValuesKeepOneRecordOnOneLine)
{
    struct Case {
        int type;
        const char* expected;
    };
    // The run, instrument and sample names and the title each hold the
    // separator of the other kind as well as CR, LF and CR LF.
    const Case cases[] = {
        {3,
         "Sentiva PCR Assay Report\r\n"
         "Report for run(s):R1;  R 2\r\n"
         "Run: R1;  R 2\r\n"
         "Imported: NOT SET\r\n"
         "Instrument: Lab\tA  B ( Stratagene Mx3005P QPCR System )\r\n"
         "Sample,Bacterial finding,Quantity,Proportion\r\n"
         "S\t1;  two (Diluted 1:2.5),Staph. aureus,+++, \r\n"
         "S\t1;  two,E. coli,+++, \r\n"
         "\r\n"},
        {2,
         "Sentiva PCR Assay Report\r\n"
         "Report for run(s):R1,  R 2\r\n"
         "Run: R1,  R 2\r\n"
         "Imported: NOT SET\r\n"
         "Instrument: Lab A  B ( Stratagene Mx3005P QPCR System )\r\n"
         "Sample\tBacterial finding\tQuantity\tProportion\r\n"
         "S 1,  two (Diluted 1:2.5)\tStaph. aureus\t+++\t \r\n"
         "S 1,  two\tE. coli\t+++\t \r\n"
         "\r\n"},
    };
    run->name = L"R1,\r\nR\r2";
    run->run_date = -1;
    instrument->name = L"Lab\tA\n\nB";
    TSample& sample = Sample(0);
    sample.name = L"S\t1,\r\ntwo";
    sample.dilution = 2.5;
    SetCts(sample, {{L"Staph. aureus", 20.0}, {L"E. coli", 20.0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const TReport report(1, L"t", c.type, 0);
        const std::string name = "lines" + std::to_string(c.type);
        std::unique_ptr<TReportWriter> writer = Writer(report, name);
        writer->BeginDocument(L"Report for run(s):" + run->name);
        writer->BeginRun(*run);
        writer->BeginSample(sample, 2);
        writer->WriteTarget(*sample.GetTargetByName(L"Staph. aureus"), true);
        writer->WriteTarget(*sample.GetTargetByName(L"E. coli"), false);
        writer->EndSample(sample);
        writer->EndRun(*run);
        writer->EndDocument();
        EXPECT_EQ(ReadBytes(Path(name)), c.expected);
    }
}

TEST_F(ReportWriterTest, DelimitedRecordsLeaveOutTheColumnsTheirOptionsDoNotAsk)
{
    struct Case {
        unsigned long flags;
        const char* header;
        const char* first;
        const char* second;
        const char* empty;
    };
    const Case cases[] = {
        {0, "Sample,Bacterial finding,Quantity,Proportion", "S1 (Diluted 1:10.0),Staph. aureus,+++,>90%",
         "S1,E. coli,+, ", "S2,,,"},
        {CtBit, "Sample,Bacterial finding,Quantity,Proportion,Ct", "S1 (Diluted 1:10.0),Staph. aureus,+++,>90%,20.0",
         "S1,E. coli,+, ,38.0", "S2,,,,"},
        {QualityBit, "Sample,Bacterial finding,Quantity,Proportion,Quality controls",
         "S1 (Diluted 1:10.0),Staph. aureus,+++,>90%,Warning:IAC failure  ", "S1,E. coli,+, , ", "S2,,,,"},
        {CtBit | QualityBit, "Sample,Bacterial finding,Quantity,Proportion,Ct,Quality controls",
         "S1 (Diluted 1:10.0),Staph. aureus,+++,>90%,20.0,Warning:IAC failure  ", "S1,E. coli,+, ,38.0, ",
         "S2,,,,,"},
    };
    TSample& sample = Sample(0);
    sample.name = L"S1";
    sample.dilution = 10.0;
    sample.flags |= sfIacFailure;
    SetCts(sample, {{L"Staph. aureus", 20.0}, {L"E. coli", 38.0}});
    sample.GetTargetByName(L"Staph. aureus")->proportion = 95.0;
    sample.GetTargetByName(L"E. coli")->proportion = 5.0;
    TSample& empty = Sample(1);
    empty.name = L"S2";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const TReport report(1, L"t", 3, c.flags);
        std::unique_ptr<TReportWriter> writer = Writer(report, "columns.csv");
        writer->BeginDocument(L"t");
        writer->BeginRun(*run);
        writer->BeginSample(sample, 2);
        writer->WriteTarget(*sample.GetTargetByName(L"Staph. aureus"), true);
        writer->WriteTarget(*sample.GetTargetByName(L"E. coli"), false);
        writer->EndSample(sample);
        writer->BeginSample(empty, 0);
        writer->WriteNoTargets(empty);
        writer->EndSample(empty);
        writer->EndRun(*run);
        writer->EndDocument();
        const std::string text = ReadBytes(Path("columns.csv"));
        const std::string records = std::string(c.header) + "\r\n" + c.first + "\r\n" + c.second + "\r\n" +
                                    c.empty + "\r\n\r\n";
        ASSERT_GE(text.size(), records.size());
        EXPECT_EQ(text.substr(text.size() - records.size()), records);
    }
}

// ---- Names a spreadsheet program would run ------------------------------------

TEST_F(ReportWriterTest, SpreadsheetTextMarksOnlyWhatASpreadsheetWouldNotShowAsWritten)
{
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        // Formulas, signed numbers and the marks of other formulas.
        {"=1+1", "'=1+1"},
        {"=HYPERLINK(\"http://x.invalid\";\"klick\")", "'=HYPERLINK(\"http://x.invalid\";\"klick\")"},
        {"+1", "'+1"},
        {"-", "'-"},
        {"+/-", "'+/-"},
        {"-3 x", "'-3 x"},
        {"@SUM(1)", "'@SUM(1)"},
        // Tabs and line breaks first, white space before a formula.
        {"\t=1+1", "'\t=1+1"},
        {"\tcow", "'\tcow"},
        {"\r=1+1", "'\r=1+1"},
        {"\ncow", "'\ncow"},
        {"  =1+1", "'  =1+1"},
        {" -5", "' -5"},
        // A quoted field of a delimited file, also after leading blanks,
        // which a spreadsheet program passes over to find the quote.
        {"\"=2+2\"", "'\"=2+2\""},
        {" \"=2+2\"", "' \"=2+2\""},
        {"   \"=HYPERLINK(\"\"http://x.invalid\"\";\"\"k\"\")\"",
         "'   \"=HYPERLINK(\"\"http://x.invalid\"\";\"\"k\"\")\""},
        {" \"Heifer\"", "' \"Heifer\""},
        // Names that every spreadsheet program shows as written.
        {"", ""},
        {" ", " "},
        {"Heifer 7", "Heifer 7"},
        {" Heifer", " Heifer"},
        {"12 cow", "12 cow"},
        {"1-2", "1-2"},
        {"x=1+1", "x=1+1"},
        {"x<y & z", "x<y & z"},
        {"Kuh \"Berta\"", "Kuh \"Berta\""},
        {"'=1+1", "'=1+1"},
        {"K\xC3\xA4se", "K\xC3\xA4se"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SpreadsheetText(c.value), c.text);
        EXPECT_EQ(SpreadsheetMayEvaluate(c.value), std::string(c.value) != c.text);
    }
}

// Inside a cell: a spreadsheet program that splits a delimited file at ","
// ";" or tab starts a cell after each of them.
TEST_F(ReportWriterTest, SpreadsheetPiecesMarkFormulasAfterASplitPoint)
{
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {"a,=1+1", "a,'=1+1"},
        {"a;=1+1", "a;'=1+1"},
        {"a\t@SUM(1)", "a\t'@SUM(1)"},
        {"Kuh 1; -5", "Kuh 1;' -5"},
        {"a;=b;+c", "a;'=b;'+c"},
        // A quote there, also after blanks, opens a quoted field.
        {"a, \"=2+2\"", "a,' \"=2+2\""},
        {"x;\"=3+3\"", "x;'\"=3+3\""},
        {"a\t\"b\"", "a\t'\"b\""},
        {"a,,  \"=1\";\"", "a,,'  \"=1\";'\""},
        // Nothing that starts no formula there.
        {"=1+1", "=1+1"},
        {"a; b", "a; b"},
        {"a;b\"=1\"", "a;b\"=1\""},
        {"1,5-2", "1,5-2"},
        {"a;", "a;"},
        {"a, ", "a, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SpreadsheetPieces(c.value), c.text);
    }
}

// A formula after a split point inside a name, in the run and instrument
// names too, whose cells begin with a label: the CSV writer's "," becomes
// ";", which a semicolon-separated spreadsheet splits at.
TEST_F(ReportWriterTest, DelimitedReportsMarkFormulasInsideNames)
{
    run = TestRun(instrument, {1}, L"Lab, =1+1");
    run->run_date = -1;
    instrument->name = L"Bench;@A";
    TSample& sample = Sample(0);
    sample.name = L"Kuh 1,-5";
    std::unique_ptr<TReportWriter> writer = Writer(TReport(1, L"t", 3, 0), "pieces");
    writer->BeginDocument(L"Title;=2");
    writer->BeginRun(*run);
    writer->BeginSample(sample, 0);
    writer->WriteNoTargets(sample);
    writer->EndSample(sample);
    writer->EndRun(*run);
    writer->EndDocument();
    EXPECT_EQ(ReadBytes(Path("pieces")),
              "Sentiva PCR Assay Report\r\n"
              "Title;'=2\r\n"
              "Run: Lab;' =1+1\r\n"
              "Imported: NOT SET\r\n"
              "Instrument: Bench;'@A ( Stratagene Mx3005P QPCR System )\r\n"
              "Sample,Bacterial finding,Quantity,Proportion\r\n"
              "Kuh 1;'-5,,,\r\n"
              "\r\n");
}

// The run, instrument and sample names and the title all look like formulas;
// so does a name that reads like a level mark. Each writer writes one run of
// a sample with two target rows, a sample without rows and a diluted sample.
class SpreadsheetNamesTest : public ReportWriterTest {
protected:
    void SetUp() override
    {
        ReportWriterTest::SetUp();
        run = TestRun(instrument, {1, 2, 3, 4}, L"=Run");
        run->run_date = -1;
        instrument->name = L"@Lab";
        TSample& link = Sample(0);
        link.name = L"=HYPERLINK(\"http://x.invalid\";\"klick\")";
        SetCts(link, {{L"Staph. aureus", 20.0}, {L"E. coli", 38.0}});
        Sample(1).name = L"-";
        TSample& diluted = Sample(2);
        diluted.name = L"+1";
        diluted.dilution = 10.0;
        SetCts(diluted, {{L"Staph. aureus", 20.0}});
        Sample(3).name = L"Heifer 7";
    }

    std::string Write(int type)
    {
        const std::string name = "names" + std::to_string(type);
        std::unique_ptr<TReportWriter> writer = Writer(TReport(1, L"t", type, 0), name);
        writer->BeginDocument(L"=1+1");
        writer->BeginRun(*run);
        TSample& link = Sample(0);
        writer->BeginSample(link, 2);
        writer->WriteTarget(*link.GetTargetByName(L"Staph. aureus"), true);
        writer->WriteTarget(*link.GetTargetByName(L"E. coli"), false);
        writer->EndSample(link);
        for (int i : {1, 3}) {
            writer->BeginSample(Sample(i), 0);
            writer->WriteNoTargets(Sample(i));
            writer->EndSample(Sample(i));
        }
        TSample& diluted = Sample(2);
        writer->BeginSample(diluted, 1);
        writer->WriteTarget(*diluted.GetTargetByName(L"Staph. aureus"), true);
        writer->EndSample(diluted);
        writer->EndRun(*run);
        writer->EndDocument();
        return ReadBytes(Path(name));
    }
};

// A cell that begins with a name begins with an apostrophe where the name
// would run; the level marks, numbers and the names that follow a label stay
// as they are.
TEST_F(SpreadsheetNamesTest, DelimitedReportsMarkNamesThatBeginACell)
{
    struct Case {
        int type;
        const char* expected;
    };
    const Case cases[] = {
        {3,
         "Sentiva PCR Assay Report\r\n"
         "'=1+1\r\n"
         "Run: =Run\r\n"
         "Imported: NOT SET\r\n"
         "Instrument: @Lab ( Stratagene Mx3005P QPCR System )\r\n"
         "Sample,Bacterial finding,Quantity,Proportion\r\n"
         "'=HYPERLINK(\"http://x.invalid\";'\"klick\"),Staph. aureus,+++, \r\n"
         "'=HYPERLINK(\"http://x.invalid\";'\"klick\"),E. coli,+/-, \r\n"
         "'-,,,\r\n"
         "Heifer 7,,,\r\n"
         "'+1 (Diluted 1:10.0),Staph. aureus,+++, \r\n"
         "\r\n"},
        {2,
         "Sentiva PCR Assay Report\r\n"
         "'=1+1\r\n"
         "Run: =Run\r\n"
         "Imported: NOT SET\r\n"
         "Instrument: @Lab ( Stratagene Mx3005P QPCR System )\r\n"
         "Sample\tBacterial finding\tQuantity\tProportion\r\n"
         "'=HYPERLINK(\"http://x.invalid\";'\"klick\")\tStaph. aureus\t+++\t \r\n"
         "'=HYPERLINK(\"http://x.invalid\";'\"klick\")\tE. coli\t+/-\t \r\n"
         "'-\t\t\t\r\n"
         "Heifer 7\t\t\t\r\n"
         "'+1 (Diluted 1:10.0)\tStaph. aureus\t+++\t \r\n"
         "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Write(c.type), c.expected);
    }
}

// A name that begins with a tab or a line break keeps its apostrophe ahead
// of the blank that stands for it.
TEST_F(SpreadsheetNamesTest, DelimitedReportsMarkANameThatBeginsWithATabOrALineBreak)
{
    Sample(1).name = L"\t=1+1";
    Sample(3).name = L"\r\n@x";
    const std::string csv = Write(3);
    // A tab stays in the comma-separated file: a spreadsheet that splits at
    // tabs starts a cell after it.
    EXPECT_TRUE(Contains(csv, "\r\n'\t'=1+1,,,\r\n'  @x,,,\r\n")) << csv;
    const std::string text = Write(2);
    EXPECT_TRUE(Contains(text, "\r\n' =1+1\t\t\t\r\n'  @x\t\t\t\r\n")) << text;
}

// A quote that opens a quoted field, after blanks at the start of a cell or
// after a split point inside a name, is marked as a formula is: a spreadsheet
// program would take the quoted content, a formula included, as the cell.
TEST_F(SpreadsheetNamesTest, DelimitedReportsMarkQuotesBehindBlanksAndSplitPoints)
{
    run->name = L"Lab, \"=1+1\"";
    instrument->name = L"Bench;\"@A\"";
    Sample(0).name = L" \"=2+2\"";
    Sample(1).name = L" \"=HYPERLINK(\"\"http://x.invalid\"\";\"\"k\"\")\"";
    Sample(2).name = L"x;\"=3+3\"";
    Sample(3).name = L"a, \"=2+2\"";
    struct Case {
        int type;
        const char* expected;
    };
    const Case cases[] = {
        {3,
         "Sentiva PCR Assay Report\r\n"
         "'=1+1\r\n"
         "Run: Lab;' \"=1+1\"\r\n"
         "Imported: NOT SET\r\n"
         "Instrument: Bench;'\"@A\" ( Stratagene Mx3005P QPCR System )\r\n"
         "Sample,Bacterial finding,Quantity,Proportion\r\n"
         "' \"=2+2\",Staph. aureus,+++, \r\n"
         "' \"=2+2\",E. coli,+/-, \r\n"
         "' \"=HYPERLINK(\"\"http://x.invalid\"\";'\"\"k\"\")\",,,\r\n"
         "a;' \"=2+2\",,,\r\n"
         "x;'\"=3+3\" (Diluted 1:10.0),Staph. aureus,+++, \r\n"
         "\r\n"},
        {2,
         "Sentiva PCR Assay Report\r\n"
         "'=1+1\r\n"
         "Run: Lab,' \"=1+1\"\r\n"
         "Imported: NOT SET\r\n"
         "Instrument: Bench;'\"@A\" ( Stratagene Mx3005P QPCR System )\r\n"
         "Sample\tBacterial finding\tQuantity\tProportion\r\n"
         "' \"=2+2\"\tStaph. aureus\t+++\t \r\n"
         "' \"=2+2\"\tE. coli\t+/-\t \r\n"
         "' \"=HYPERLINK(\"\"http://x.invalid\"\";'\"\"k\"\")\"\t\t\t\r\n"
         "a,' \"=2+2\"\t\t\t\r\n"
         "x;'\"=3+3\" (Diluted 1:10.0)\tStaph. aureus\t+++\t \r\n"
         "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Write(c.type), c.expected);
    }

    // The spreadsheet document splits nowhere inside a cell: only the names
    // whose cell starts with a quote after blanks take the text format.
    const std::string text_format = " sdnum=\"1033;0;@\" style=\"mso-number-format:'\\@'\"";
    const std::string html = Write(1);
    const std::string cells[] = {
        "\t<td class=\"sample_name\"" + text_format + "rowspan=\"2\" > &quot;=2+2&quot;</td>\r\n",
        "\t<td class=\"sample_name\"" + text_format +
            "> &quot;=HYPERLINK(&quot;&quot;http://x.invalid&quot;&quot;;&quot;&quot;k&quot;&quot;)&quot;</td>\r\n",
        "\t<td class=\"sample_name\">a, &quot;=2+2&quot;</td>\r\n",
        "\t<td class=\"sample_name\">x;&quot;=3+3&quot;(Diluted 1:10.0)</td>\r\n",
    };
    for (const std::string& cell : cells) EXPECT_TRUE(Contains(html, cell)) << cell << "\n" << html;
}

// The spreadsheet document gives such a name's cell the text number format
// and keeps the name as written; the browser page stays as it was.
TEST_F(SpreadsheetNamesTest, SpreadsheetDocumentGivesSuchNamesTheTextFormat)
{
    const std::string text_format = " sdnum=\"1033;0;@\" style=\"mso-number-format:'\\@'\"";
    struct Case {
        int type;
        std::string attribute;
    };
    const Case cases[] = {{0, ""}, {1, text_format}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string html = Write(c.type);
        const std::string cells[] = {
            "\t<td class=\"sample_name\"" + c.attribute +
                "rowspan=\"2\" >=HYPERLINK(&quot;http://x.invalid&quot;;&quot;klick&quot;)</td>\r\n",
            "\t<td class=\"sample_name\"" + c.attribute + ">-</td>\r\n",
            "\t<td class=\"sample_name\">Heifer 7</td>\r\n",
            "\t<td class=\"sample_name\"" + c.attribute + ">+1(Diluted 1:10.0)</td>\r\n",
            "<p class=\"run_name\">Run: =Run</p>\r\n",
            "<p class=\"instrument_name\">Instrument:  @Lab ( ",
            "<title>=1+1</title>",
            "\t<td class=\"quantity\">+++</td>\r\n",
            "\t<td class=\"quantity\">-</td>\r\n",
        };
        for (const std::string& cell : cells) EXPECT_TRUE(Contains(html, cell)) << cell;
        EXPECT_EQ(Contains(html, "sdnum"), c.type == 1);
        EXPECT_EQ(Contains(html, "mso-number-format"), c.type == 1);
        EXPECT_FALSE(Contains(html, "'="));
    }
}

}  // namespace
