// The report file, the abstract writer, the writer factory and the cell texts
// that every writer shares.
#include "core/reports/report_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/reports/report_html_writer.h"
#include "core/reports/report_text_writer.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/platform/text_encoding.h"
#include "core/platform/value_format.h"

// ---- TReportFileBuf ---------------------------------------------------------

TReportFileBuf::TReportFileBuf() { setp(buffer, buffer + sizeof(buffer)); }

TReportFileBuf::~TReportFileBuf() { Close(); }

bool TReportFileBuf::Open(const std::string& file_path) {
    Close();
    failed = false;
    do {
        fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    setp(buffer, buffer + sizeof(buffer));
    return fd >= 0;
}

bool TReportFileBuf::FlushBuffer() {
    // Each LF goes out as CR LF; the rest byte for byte.
    const char* begin = pbase();
    const char* end = pptr();
    setp(buffer, buffer + sizeof(buffer));
    if (fd < 0) {
        if (begin != end) failed = true;
        return !failed;
    }
    std::string chunk;
    chunk.reserve(static_cast<std::size_t>(end - begin) + 64);
    for (const char* p = begin; p != end; ++p) {
        if (*p == '\n') chunk += '\r';
        chunk += *p;
    }
    const char* data = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0 && !failed) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            failed = true;
        } else {
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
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
    if (fd < 0) return !failed;
    FlushBuffer();
    if (::close(fd) != 0 && errno != EINTR) failed = true;
    fd = -1;
    return !failed;
}

// ---- TReportStream ------------------------------------------------------------

namespace {

std::runtime_error CannotWrite(const std::wstring& path) {
    return std::runtime_error("Cannot write report file " + WStringToUtf8(path));
}

}  // namespace

TReportStream::TReportStream() : std::ostream(nullptr) { rdbuf(&file); }

TReportStream::~TReportStream() { file.Close(); }

void TReportStream::Open(const std::wstring& file_path) {
    path = file_path;
    closed = false;
    clear();
    std::string narrow;
    if (!PathToUtf8(file_path, narrow) || narrow.empty() || !file.Open(narrow)) {
        setstate(std::ios::badbit);
        throw CannotWrite(path);
    }
}

void TReportStream::Close() {
    if (closed) return;
    closed = true;
    flush();
    const bool written = file.Close() && !bad() && !fail();
    if (!written) throw CannotWrite(path);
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
