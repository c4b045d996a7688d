#pragma once
// Report writers: the abstract writer that the report builder drives, the
// report file it writes to, and the factory that picks the writer for a
// template's output type.
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "core/reports/report.h"

class TRun;
class TSample;
class TTarget;

// The file buffer under a report stream: every LF that reaches it is stored
// as CR LF, no other byte is changed.
class TReportFileBuf : public std::streambuf {
public:
    TReportFileBuf();
    ~TReportFileBuf() override;

    // Opens `path` (UTF-8) for writing, emptying an existing file.
    bool Open(const std::string& path);
    // Writes what is buffered and closes the file; false when any write, the
    // flush or the close failed. Does nothing for a buffer that is not open.
    bool Close();
    bool IsOpen() const { return fd >= 0; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool FlushBuffer();

    int fd = -1;
    bool failed = false;
    char buffer[16384];
};

// The report file: UTF-8 without byte-order mark, each LF written to it is
// stored as CR LF. Closing it flushes, closes and checks the file.
class TReportStream : public std::ostream {
public:
    TReportStream();
    ~TReportStream() override;

    // Creates or empties the file. std::runtime_error "Cannot write report
    // file " + path when it cannot be opened.
    void Open(const std::wstring& path);
    // Flushes and closes the file; std::runtime_error "Cannot write report
    // file " + path when anything written to it was lost. Once closed, later
    // calls do nothing.
    void Close();
    // A text of the program's own, already UTF-8.
    TReportStream& WriteText(const char* text);
    TReportStream& WriteText(const std::string& text);
    // A wide text, written as UTF-8.
    TReportStream& WriteWide(const std::wstring& text);

    const std::wstring& GetPath() const { return path; }

private:
    TReportFileBuf file;
    std::wstring path;
    bool closed = false;
};

// The abstract writer: a copy of the template made for one report (row id
// InvalidRowId, parent the given template, empty name, the template's type
// and option bits). The writers read option bit 3 (Ct column) and 4
// (quality-control column).
//
// The builder calls BeginDocument once; for each run BeginRun, for each of
// its samples BeginSample with the number of target rows, WriteTarget per
// row (first true for the first only) or WriteNoTargets when there is none,
// EndSample; EndRun; after the last run EndDocument, which finishes, closes
// and checks the file (std::runtime_error "Cannot write report file " + path
// when the report could not be written). Destroying a writer whose document
// was not ended closes the file without a check.
class TReportWriter : public TReport {
public:
    TReportWriter(const TReport& report, int kind);
    virtual ~TReportWriter();

    virtual void BeginDocument(const std::wstring& title) = 0;
    virtual void EndDocument() = 0;
    virtual void BeginRun(TRun& run) = 0;
    virtual void EndRun(TRun& run) = 0;
    virtual void BeginSample(TSample& sample, int rows) = 0;
    virtual void EndSample(TSample& sample) = 0;
    virtual void WriteTarget(TTarget& target, bool first) = 0;
    virtual void WriteNoTargets(TSample& sample) = 0;

    bool WithCt() const { return flags.test(3); }
    bool WithQuality() const { return flags.test(4); }

    TReportStream out;
    int kind;  // 0 HTML, 1 HTML for a spreadsheet, 2 tab-separated, 3 comma-separated
};
typedef std::shared_ptr<TReportWriter> PTReportWriter;

// The writer for the template's output type (for type 4 its parent's type),
// with its file created or emptied. std::logic_error "Invalid report type"
// for any other effective type, before anything is created;
// std::runtime_error "Cannot write report file " + path when the file cannot
// be created.
std::unique_ptr<TReportWriter> CreateReportWriter(const TReport& report, const std::wstring& path);

// The blank cell: "&nbsp;" for kind 0, " " for every other kind.
const char* ReportBlank(int kind);
// The proportion cell: ">99%" or ">90%" (with "&gt;" for kind 0) for a target
// between 90 and 100 % of a sample with more than one positive target, else
// the blank.
std::string ReportProportionText(const TReportWriter& writer, const TTarget& target);
// The Ct cell: the blank for a negative target, else the Ct with one decimal.
std::string ReportCtText(const TReportWriter& writer, const TTarget& target);
// The quality-control cell: the IAC-failure warning (first row only) and the
// warning sentence of the target's result description, or the blank.
std::string ReportQualityText(const TReportWriter& writer, const TTarget& target, bool first);
