// The HTML report and its spreadsheet variant.
#include "core/reports/report_html_writer.h"

#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/platform/dates.h"
#include "core/platform/html_escape.h"
#include "core/platform/resources.h"
#include "core/platform/text_encoding.h"

namespace {

// Printed page limits, in sample table rows.
constexpr int FirstPageRows = 15;
// Rows counted per printed page; the first page holds fewer because of the heading and the run
// description.
constexpr int LaterPageRows = 22;

// The text passed to UnixTimeToText for the run date and the calibration date.
const wchar_t* const DateNotSet = L"NOT SET";

// The classic locale keeps the decimal point a dot. A dilution of 10 gives "(Diluted 1:10.0)" and
// 2.5 gives "(Diluted 1:2.5)", written directly after the name.
std::string DilutionNote(double dilution) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.setf(std::ios::fixed);
    text.precision(1);
    text << "(Diluted 1:" << dilution << ")";
    return text.str();
}

// The style sheet resource with its CR LF line ends as LF, which the report
// stream stores as CR LF again.
std::string DefaultStyleSheet() {
    std::string bytes;
    // A missing resource throws here, so the whole report fails before any run is written.
    if (!GetResourceBytes(L"default_css", bytes)) throw std::runtime_error("Resource default_css not found");
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A CR is dropped only before an LF; a lone CR is kept.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    return text;
}

const TInstrument& RunInstrument(const TRun& run) {
    // The whole chain is checked because BeginRun dereferences std_instrument->model.
    if (!run.instrument || !run.instrument->std_instrument || !run.instrument->std_instrument->model)
        throw std::logic_error("Run has no instrument");
    return *run.instrument;
}

}  // namespace

// Escaping is done on the wide text before conversion to UTF-8, which the document declares in its
// meta tag.
std::string EscapeHtml(const std::wstring& text) { return WStringToUtf8(EscapeHtmlText(text)); }

TReportHTMLWriter::TReportHTMLWriter(const TReport& report, int kind) : TReportWriter(report, kind) {}

TReportHTMLWriter::~TReportHTMLWriter() = default;

void TReportHTMLWriter::BeginDocument(const std::wstring& title) {
    out.WriteText("<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html><head>");
    out.WriteText("<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\n");
    out.WriteText("<style type=\"text/css\">");
    out.WriteText(DefaultStyleSheet());
    out.WriteText("</style>\n");
    out.WriteText("<title>").WriteText(EscapeHtml(title)).WriteText("</title></head><body>");
    out.WriteText("<h1>Sentiva PCR Assay Report</h1>\n");
    // The page counters start again for each document; BeginSample advances them.
    page_number = 1;
    rows_on_page = 0;
}

void TReportHTMLWriter::EndDocument() {
    out.WriteText("</body></html>");
    out.Close();
}

void TReportHTMLWriter::BeginRun(TRun& run) {
    const TInstrument& instrument = RunInstrument(run);
    out.WriteText("<div class=\"run\" ");
    // A run starts on a new page only once a page break has happened, so runs that all fit on the
    // first page follow each other. page_number is not raised here.
    if (page_number > 1) {
        out.WriteText("style=\"page-break-before:always\"");
        rows_on_page = 0;
    }
    out.WriteText(">\n");
    out.WriteText("<div class=\"run_description\">\n");
    out.WriteText("<p class=\"run_name\">Run: ").WriteText(EscapeHtml(run.name)).WriteText("</p>\n");
    out.WriteText("<p class=\"run_date\">Date: ")
        .WriteWide(UnixTimeToText(run.run_date, DateNotSet, false))
        .WriteText("</p>\n");
    out.WriteText("<p class=\"run_date\">Calibration: ")
        .WriteWide(UnixTimeToText(run.calibration, DateNotSet, false))
        .WriteText("</p>\n");
    out.WriteText("<p class=\"instrument_name\">Instrument:  ")
        .WriteText(EscapeHtml(instrument.name))
        .WriteText(" ( ")
        .WriteWide(instrument.std_instrument->model->desc)
        .WriteText(" )</p>\n");
    out.WriteText("</div>\n");
    out.WriteText("<table summary=\"Samples of run ").WriteText(EscapeHtml(run.name)).WriteText("\"\n");
    out.WriteText("class=\"run_table\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n");
    out.WriteText("<thead><tr>\n");
    out.WriteText("\t<th scope=\"col\" class=\"sample_name\">Sample</th>\n");
    out.WriteText("\t<th scope=\"col\" class=\"bact_finding\">Bacterial finding</th>\n");
    out.WriteText("\t<th scope=\"col\" class=\"quantity\">Quantity</th>\n");
    out.WriteText("\t<th scope=\"col\" class=\"proportion\">Proportion</th>\n");
    // The Ct and quality columns are present only when WithCt or WithQuality is true, and every
    // row below repeats the same test so its cells line up.
    if (WithCt()) out.WriteText("\t<th scope=\"col\" class=\"ct\">Ct</th>\n");
    if (WithQuality()) out.WriteText("\t<th scope=\"col\" class=\"quality\">Quality controls</th>\n");
    out.WriteText("</tr></thead>\n");
}

void TReportHTMLWriter::EndRun(TRun& run) { out.WriteText("</table></div>\n"); }

void TReportHTMLWriter::BeginSample(TSample& sample, int rows) {
    // A sample that does not fit moves to a new page as a whole. With 13 rows used on page 1, a
    // sample of 3 rows makes 16 > 15, so it starts page 2 with 3 rows counted. A sample without
    // targets counts 0 rows.
    const int limit = page_number == 1 ? FirstPageRows : LaterPageRows;
    const char* page_break = "";
    if (rows_on_page + rows > limit) {
        ++page_number;
        rows_on_page = 0;
        page_break = "style=\"page-break-before:always\" ";
    }
    rows_on_page += rows;
    out.WriteText("<tr class=\"sample_name\" ").WriteText(page_break).WriteText(">\n");
    out.WriteText("\t<td class=\"sample_name\"");
    // In the spreadsheet document a name that a spreadsheet program would
    // run as a formula gets the text number format ("@"), in the attribute
    // each program reads, so that it shows as written. The browser page has
    // no such cells.
    if (kind == 1 && SpreadsheetMayEvaluate(WStringToUtf8(sample.name)))
        out.WriteText(" sdnum=\"1033;0;@\" style=\"mso-number-format:'\\@'\"");
    if (rows > 1) out.WriteText("rowspan=\"" + std::to_string(rows) + "\" ");
    out.WriteText(">").WriteText(EscapeHtml(sample.name));
    if (sample.dilution != 1.0) out.WriteText(DilutionNote(sample.dilution));
    out.WriteText("</td>\n");
    // With targets, this row is left open: the first WriteTarget fills and closes it.
    if (rows != 0) return;
    out.WriteText("\t<td class=\"bact_finding\">Negative</td>\n");
    out.WriteText("\t<td class=\"quantity\">-</td>\n");
    out.WriteText("\t<td class=\"proportion\">-</td>\n");
    if (WithCt()) out.WriteText("\t<td class=\"ct\">-</td>\n");
    if (WithQuality()) {
        out.WriteText("\t<td class=\"quality\">");
        out.WriteText(sample.GetStatus() == ssIacFailure ? "Warning: IAC failure" : "&nbsp");
        out.WriteText("</td>");
    }
    out.WriteText("</tr>\n");
}

// Nothing to close, because every row is ended by WriteTarget or by the Negative row in
// BeginSample.
void TReportHTMLWriter::EndSample(TSample& sample) {}

void TReportHTMLWriter::WriteTarget(TTarget& target, bool first) {
    // The first target shares the row that BeginSample opened; each later one opens its own row
    // under the rowspan.
    if (!first) out.WriteText("<tr>\n");
    out.WriteText("\t<td class=\"bact_finding\">").WriteWide(target.GetStdTarget().name).WriteText("</td>\n");
    out.WriteText("\t<td class=\"quantity\">").WriteWide(target.GetLevelSymbol()).WriteText("</td>\n");
    out.WriteText("\t<td class=\"proportion\">").WriteText(ReportProportionText(*this, target)).WriteText("</td>\n");
    if (WithCt()) out.WriteText("\t<td class=\"ct\">").WriteText(ReportCtText(*this, target)).WriteText("</td>\n");
    if (WithQuality())
        out.WriteText("\t<td class=\"quality\">").WriteText(ReportQualityText(*this, target, first)).WriteText("</td>\n");
    out.WriteText("</tr>\n");
}

// BeginSample already wrote the Negative row when the row count is 0.
void TReportHTMLWriter::WriteNoTargets(TSample& sample) {}

// The spreadsheet variant differs only by kind 1, which turns on the text format for names that a
// spreadsheet program would run as formulas.
TReportExcelWriter::TReportExcelWriter(const TReport& report) : TReportHTMLWriter(report, 1) {}

TReportExcelWriter::~TReportExcelWriter() = default;
