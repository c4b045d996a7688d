#pragma once
// Report writers: the abstract writer that the report builder drives, the
// report file it writes to, and the factory that picks the writer for a
// template's output type.
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "core/platform/atomic_file.h"
#include "core/reports/report.h"

class TRun;
class TSample;
class TTarget;

// The file buffer under a report stream: every LF that reaches it is stored
// as CR LF, no other byte is changed. The bytes go to a temporary file beside
// the report (TAtomicFile), which takes the report's name only when Close
// finds everything written.
class TReportFileBuf : public std::streambuf {
public:
    TReportFileBuf();
    ~TReportFileBuf() override;

    // Starts the file that replaces `path` (UTF-8); the file of that name
    // stays as it is until Close. False, with errno set, when it cannot be
    // started.
    bool Open(const std::string& path);
    // Writes what is buffered and puts the file in place; false, with errno
    // set, when any write, the sync or the rename failed, and then the
    // earlier file is as it was. False without effect for a buffer that is
    // not open.
    bool Close();
    // Drops what was written; the earlier file stays as it was.
    void Discard();
    bool IsOpen() const { return file.IsOpen(); }
    // The errno of the first failed write, 0 when none failed.
    int Error() const { return file.Error(); }

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool FlushBuffer();

    TAtomicFile file;
    bool failed = false;
    char buffer[16384];
};

// A report file that was dropped before it took its name because the
// thread's sync wait asked so (the user cancelled while it was synced): the
// earlier file of that name is as it was. what() is "Writing the report was
// cancelled: " + path.
class TReportCancelled : public std::runtime_error {
public:
    explicit TReportCancelled(const std::string& message) : std::runtime_error(message) {}
};

// The report file: UTF-8 without byte-order mark, each LF written to it is
// stored as CR LF. It is written whole or not at all: a file of the same name
// is replaced only when Close succeeds, and a stream that is destroyed
// unclosed (a report that failed half-way) or whose writes failed leaves it
// exactly as it was and no temporary file behind.
class TReportStream : public std::ostream {
public:
    TReportStream();
    ~TReportStream() override;

    // Starts the file. std::runtime_error "Cannot write report file " + path
    // when it cannot be made (no folder, a folder of that name, no right to
    // write there), with "\nReason: " and why in words for a person
    // (NewFileErrorText; for a missing folder "the folder <folder> does not
    // exist", naming the first folder missing on the way, also on a link's)
    // under it; every failure of the stream says so.
    void Open(const std::wstring& path);
    // Flushes the file and puts it in place; std::runtime_error "Cannot write
    // report file " + path when anything written to it was lost, and then the
    // earlier file stays; TReportCancelled when the thread's sync wait
    // dropped it before it took its name. Once closed, later calls do
    // nothing.
    void Close();
    // Drops the file unwritten; the earlier file stays. Once closed, later
    // calls do nothing.
    void Discard();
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
// when the report could not be written). Until then the report's file of
// that name is untouched; destroying a writer whose document was not ended
// drops what it wrote and leaves that file as it was.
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
// with its file started (TReportStream::Open). std::logic_error "Invalid report type"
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

// Whether a spreadsheet program could take a cell that begins with `text`
// (UTF-8) for something other than the text itself: a formula or a signed
// number ("=", "+", "-", "@" first, also after leading white space, which
// spreadsheet programs drop from HTML cells), a value that starts with a tab
// or a line break, or a quoted field of a delimited file ("\"" first, also
// after leading blanks, which a spreadsheet program passes over to find the
// opening quote; the field's content, a formula included, becomes the cell).
bool SpreadsheetMayEvaluate(const std::string& text);
// `text` for the start of a cell of a delimited report: with a leading
// apostrophe when SpreadsheetMayEvaluate, so that a spreadsheet program shows
// it as text; otherwise unchanged. Only user text (names) goes through here,
// never the report's own texts (level symbols, numbers, proportions).
std::string SpreadsheetText(const std::string& text);
// `text` (UTF-8 user text) inside a cell of a delimited report: an
// apostrophe goes after every ",", ";" or tab that a formula or a quote
// follows (after blanks), since a spreadsheet program that splits such a file
// at those characters (a semicolon-separated locale, an import that splits at
// several) starts a cell there, and a quote there opens a quoted field.
std::string SpreadsheetPieces(const std::string& text);
