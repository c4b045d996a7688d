#pragma once
// The HTML report (output type 0) and the same document for a spreadsheet
// program (output type 1): one self-contained page with the built-in style
// sheet, one table per run, printed pages of 15 sample rows on the first page
// and 22 on every later one.
#include <string>

#include "core/reports/report_writer.h"

class TReportHTMLWriter : public TReportWriter {
public:
    explicit TReportHTMLWriter(const TReport& report, int kind = 0);
    ~TReportHTMLWriter() override;

    void BeginDocument(const std::wstring& title) override;
    void EndDocument() override;
    void BeginRun(TRun& run) override;
    void EndRun(TRun& run) override;
    void BeginSample(TSample& sample, int rows) override;
    void EndSample(TSample& sample) override;
    void WriteTarget(TTarget& target, bool first) override;
    void WriteNoTargets(TSample& sample) override;

    int rows_on_page = 0;  // table rows counted on the current printed page
    int page_number = 1;   // current printed page, from 1
};

// Writes the same document as the HTML writer; only the cells whose text
// depends on the kind differ (">" for "&gt;", " " for "&nbsp;"), and a sample
// cell whose name a spreadsheet program would run as a formula carries the
// text number format (SpreadsheetMayEvaluate).
class TReportExcelWriter : public TReportHTMLWriter {
public:
    explicit TReportExcelWriter(const TReport& report);
    ~TReportExcelWriter() override;
};

// User text for an HTML page: UTF-8 with "&", "<", ">" and "\"" written as
// character references.
std::string EscapeHtml(const std::wstring& text);
