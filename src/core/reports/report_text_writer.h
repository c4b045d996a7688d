#pragma once
// The delimited-text reports: comma-separated (output type 3) and
// tab-separated (output type 2). A record is collected in six column buffers
// and written as one line; values are never quoted, the separator inside a
// value is replaced, and so is a line break, so that a record stays one line.
// A cell that begins with a name starts with an apostrophe where a
// spreadsheet program would otherwise run the name as a formula
// (SpreadsheetText).
#include <sstream>
#include <string>

#include "core/reports/report_writer.h"

class TReportCSVWriter : public TReportWriter {
public:
    explicit TReportCSVWriter(const TReport& report, int kind = 3, const char* separator = ",",
                              const char* replacement = ";");
    ~TReportCSVWriter() override;

    void BeginDocument(const std::wstring& title) override;
    void EndDocument() override;
    void BeginRun(TRun& run) override;
    void EndRun(TRun& run) override;
    void BeginSample(TSample& sample, int rows) override;
    void EndSample(TSample& sample) override;
    void WriteTarget(TTarget& target, bool first) override;
    void WriteNoTargets(TSample& sample) override;

    // Writes columns 0 to 5 as one line (column 4 only with option bit 3,
    // column 5 only with option bit 4), then empties them.
    void WriteRecord();
    void ResetRecord();
    // The value in UTF-8, through EscapeField.
    std::string ToField(const std::wstring& value) const;
    // A copy of `value` with every separator replaced by the replacement and
    // every CR or LF by a blank.
    std::string EscapeField(const std::string& value) const;

    // 0 sample, 1 bacterial finding, 2 quantity, 3 proportion, 4 Ct,
    // 5 quality controls.
    std::ostringstream columns[6];
    std::string separator;
    std::string replacement;
};

class TReportTextWriter : public TReportCSVWriter {
public:
    explicit TReportTextWriter(const TReport& report);
    ~TReportTextWriter() override;
};
