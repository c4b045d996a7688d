// The report file, the abstract writer, the writer factory and the cell texts
// that every writer shares.
#include "core/reports/report_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/base/app_folder.h"
#include "core/base/xlog.h"
#include "core/reports/report_html_writer.h"
#include "core/reports/report_text_writer.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/platform/files.h"
#include "core/platform/text_encoding.h"
#include "core/platform/value_format.h"

// ---- TReportFileBuf ---------------------------------------------------------

TReportFileBuf::TReportFileBuf() { setp(buffer, buffer + sizeof(buffer)); }

TReportFileBuf::~TReportFileBuf() { Discard(); }

bool TReportFileBuf::Open(const std::string& file_path) {
    file.Discard();
    failed = false;
    setp(buffer, buffer + sizeof(buffer));
    return file.Open(file_path);
}

bool TReportFileBuf::FlushBuffer() {
    // Each LF goes out as CR LF; the rest byte for byte.
    const char* begin = pbase();
    const char* end = pptr();
    setp(buffer, buffer + sizeof(buffer));
    if (!file.IsOpen()) {
        if (begin != end) failed = true;
        return !failed;
    }
    if (begin == end || failed) return !failed;
    std::string chunk;
    chunk.reserve(static_cast<std::size_t>(end - begin) + 64);
    for (const char* p = begin; p != end; ++p) {
        if (*p == '\n') chunk += '\r';
        chunk += *p;
    }
    if (!file.Write(chunk.data(), chunk.size())) failed = true;
    return !failed;
}

TReportFileBuf::int_type TReportFileBuf::overflow(int_type c) {
    if (!FlushBuffer()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int TReportFileBuf::sync() { return FlushBuffer() ? 0 : -1; }

bool TReportFileBuf::Close() {
    if (!file.IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (!FlushBuffer()) {
        const int code = file.Error() != 0 ? file.Error() : EIO;
        file.Discard();
        errno = code;
        return false;
    }
    return file.Commit();
}

void TReportFileBuf::Discard() {
    setp(buffer, buffer + sizeof(buffer));
    file.Discard();
}

// ---- TReportStream ------------------------------------------------------------

namespace {

// Why the report could not be written, for a person: a missing folder is
// named, also one on the way of a link (the report's own folder may exist).
std::wstring ReasonText(const std::wstring& path, int code) {
    std::string narrow;
    if (code == ENOENT && PathToUtf8(path, narrow)) {
        const std::string missing = MissingFolderOnPath(narrow);
        if (!missing.empty()) return L"the folder " + FromUtf8(missing.c_str()) + L" does not exist";
    }
    return NewFileErrorText(code);
}

// The design's text with the reason under it, in words for a person; the
// system's own text goes to the log.
std::runtime_error CannotWrite(const std::wstring& path, int code) {
    if (code == 0) code = EIO;
    TXLog::Instance()->Stream() << L"Cannot write report file " << path << L": " << FromUtf8(std::strerror(code))
                                << L"\n";
    return std::runtime_error("Cannot write report file " + WStringToUtf8(path) +
                              "\nReason: " + WStringToUtf8(ReasonText(path, code)));
}

}  // namespace

TReportStream::TReportStream() : std::ostream(nullptr) { rdbuf(&file); }

TReportStream::~TReportStream() { file.Discard(); }

void TReportStream::Open(const std::wstring& file_path) {
    file.Discard();
    path = file_path;
    closed = false;
    clear();
    std::string narrow;
    int code = EINVAL;
    if (PathToUtf8(file_path, narrow) && !narrow.empty()) {
        if (file.Open(narrow)) return;
        code = errno;
    }
    setstate(std::ios::badbit);
    throw CannotWrite(path, code);
}

void TReportStream::Close() {
    if (closed) return;
    closed = true;
    flush();
    if (bad() || fail()) {
        const int code = file.Error() != 0 ? file.Error() : EIO;
        file.Discard();
        throw CannotWrite(path, code);
    }
    if (file.Close()) return;
    const int code = errno;
    if (code == ECANCELED) {
        TXLog::Instance()->Stream() << L"Report file " << path << L" dropped unwritten at the user's request\n";
        throw TReportCancelled("Writing the report was cancelled: " + WStringToUtf8(path));
    }
    throw CannotWrite(path, code);
}

void TReportStream::Discard() {
    if (closed) return;
    closed = true;
    file.Discard();
}

TReportStream& TReportStream::WriteText(const char* text) {
    *this << text;
    return *this;
}

TReportStream& TReportStream::WriteText(const std::string& text) {
    write(text.data(), static_cast<std::streamsize>(text.size()));
    return *this;
}

TReportStream& TReportStream::WriteWide(const std::wstring& text) {
    return WriteText(WStringToUtf8(text));
}

// ---- TReportWriter ------------------------------------------------------------

TReportWriter::TReportWriter(const TReport& report, int kind)
    : TReport(InvalidRowId, std::wstring(), report.type, report.flags.to_ulong()), kind(kind) {
    // The writer never changes its parent; the pointer only names where its
    // settings came from.
    parent = const_cast<TReport*>(&report);
}

TReportWriter::~TReportWriter() = default;

std::unique_ptr<TReportWriter> CreateReportWriter(const TReport& report, const std::wstring& path) {
    int type = report.type;
    if (type == 4 && report.parent != nullptr) type = report.parent->type;
    std::unique_ptr<TReportWriter> writer;
    switch (type) {
    case 0:
        writer = std::make_unique<TReportHTMLWriter>(report);
        break;
    case 1:
        writer = std::make_unique<TReportExcelWriter>(report);
        break;
    case 2:
        writer = std::make_unique<TReportTextWriter>(report);
        break;
    case 3:
        writer = std::make_unique<TReportCSVWriter>(report);
        break;
    default:
        throw std::logic_error("Invalid report type");
    }
    writer->out.Open(path);
    return writer;
}

const char* ReportBlank(int kind) { return kind == 0 ? "&nbsp;" : " "; }

std::string ReportProportionText(const TReportWriter& writer, const TTarget& target) {
    const double p = target.proportion;
    if (target.sample != nullptr && target.sample->GetPositiveCount() > 1 && p > 90.0 && p < 100.0) {
        std::string text = writer.kind == 0 ? "&gt;" : ">";
        text += p > 99.0 ? "99%" : "90%";
        return text;
    }
    return ReportBlank(writer.kind);
}

std::string ReportCtText(const TReportWriter& writer, const TTarget& target) {
    if (target.GetLevel() == rlNegative) return ReportBlank(writer.kind);
    return WStringToUtf8(FormatValueOrNA(target.ct, L"%2.1f"));
}

std::string ReportQualityText(const TReportWriter& writer, const TTarget& target, bool first) {
    std::string text;
    if (first && target.sample != nullptr && target.sample->GetStatus() == ssIacFailure)
        text = "Warning: IAC failure<BR/>";
    if (target.GetLevel() != rlNegative) {
        // The result description's warning is the sentence after its first
        // ". ", which GetHint marks with the separator.
        const std::string hint = WStringToUtf8(target.GetHint(L"~"));
        const std::size_t mark = hint.find('~');
        if (mark != std::string::npos &&
            static_cast<long long>(mark) < static_cast<long long>(hint.size()) - 2)
            text += hint.substr(mark + 1);
    }
    if (text.empty()) return ReportBlank(writer.kind);
    return text;
}

namespace {

// Whether a cell whose first non-blank character is `c` could be taken for
// something other than its text: a formula or a signed number, or the quote
// that opens a quoted field of a delimited file, whose content (a formula
// included) a spreadsheet program then takes as the cell. Spreadsheet
// programs pass over leading blanks before either.
bool StartsFormula(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '"'; }

}  // namespace

bool SpreadsheetMayEvaluate(const std::string& text) {
    if (text.empty()) return false;
    const char first = text[0];
    if (first == '\t' || first == '\r' || first == '\n') return true;
    const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos) return false;
    return StartsFormula(text[start]);
}

std::string SpreadsheetText(const std::string& text) {
    return SpreadsheetMayEvaluate(text) ? "'" + text : text;
}

std::string SpreadsheetPieces(const std::string& text) {
    std::string pieces;
    pieces.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        pieces += c;
        if (c != ',' && c != ';' && c != '\t') continue;
        // A formula or a quote after the split point (and its blanks) is
        // marked, the apostrophe right after the split point, so that the
        // piece a spreadsheet program splits off there starts with it.
        const std::size_t start = text.find_first_not_of(" ", i + 1);
        if (start == std::string::npos) continue;
        if (StartsFormula(text[start])) pieces += '\'';
    }
    return pieces;
}
