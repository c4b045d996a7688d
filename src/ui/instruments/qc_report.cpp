#include "ui/instruments/qc_report.h"

#include <QChart>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <cerrno>
#include <sstream>
#include <vector>

#include "core/base/app_folder.h"
#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/instruments/instrument_quality_run.h"
#include "core/platform/atomic_file.h"
#include "core/reports/chart_export.h"
#include "core/platform/dates.h"
#include "core/platform/resources.h"
#include "core/platform/text_encoding.h"
#include "ui/shell/file_dialog.h"
#include "ui/widgets/cancellable_wait.h"
#include "ui/widgets/chart_renderer.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"

namespace {

const wchar_t* const Boundary = L"sample-boundary";
// The page's own address, which its relative image source resolves
// against. The host is a reserved name that never resolves, so a reader
// that looks outside the file finds nothing there.
const wchar_t* const PageLocation = L"http://report.invalid/index.html";
const wchar_t* const ImageLocation = L"http://report.invalid/localdocument/image.png";

std::wstring Escaped(const std::wstring& text)
{
    return ToWString(ToQString(text).toHtmlEscaped());
}

// A run's warnings, one a line as the engine stores them, for a table cell:
// each line escaped, the lines parted by a line break element, since the
// line ends of the text alone read as blanks in a page.
std::wstring WarningsCell(const std::wstring& warnings)
{
    std::wstring cell;
    std::size_t start = 0;
    while (start < warnings.size()) {
        std::size_t end = warnings.find(L'\n', start);
        if (end == std::wstring::npos) end = warnings.size();
        std::wstring line = warnings.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (!line.empty()) {
            if (!cell.empty()) cell += L"<br>\n";
            cell += Escaped(line);
        }
        start = end + 1;
    }
    return cell;
}

std::wstring Percent(double value)
{
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed);
    out.precision(2);
    out << value;
    return out.str();
}

}  // namespace

std::string InstrumentQualityReportText(TInstrument& instrument, const TChartRenderer& chart)
{
    TInstrumentQuality& quality = instrument.quality;
    const std::vector<PTInstrumentQualityRun> runs = quality.GetRuns(true);
    const std::vector<double> reference = quality.GetReferenceValues();
    std::string css;
    if (!GetResourceBytes(L"default_css", css)) css.clear();

    std::wostringstream out;
    out << L"MIME-Version: 1.0\n"
        << L"Content-Type: multipart/related; type=\"text/html\"; boundary=\"" << Boundary << L"\"\n"
        << L"\n--" << Boundary << L"\n"
        << L"Content-Type: text/html;\n"
        << L"Content-Location: " << PageLocation << L"\n"
        << L"Content-Transfer-Encoding: 8bit\n\n"
        << L"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html><head>"
        << L"<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\n"
        << L"<style type=\"text/css\">" << FromUtf8(css.c_str()) << L"</style>\n"
        << L"<title> Instrument Quality Report For " << Escaped(instrument.name) << L"</title></head><body>"
        << L"<div class=\"iq_description\">\n"
        << L"<p class=\"instrument_name\">Instrument:  " << Escaped(instrument.name) << L" ( "
        << Escaped(instrument.std_instrument->model->desc) << L" )</p>\n"
        << L"<p class=\"run_date\">Calibration: " << UnixTimeToText(instrument.cal_date, L"NOT SET", false)
        << L"</p>\n"
        << L"<p class=\"iq_status\">Instrument quality status:" << GetIqStatusText(quality) << L"</p>"
        << L"<p class=\"iq_status\">Last measured:" << UnixTimeToText(quality.GetLastRunDate(), L"NOT SET", false)
        << L"</p>"
        << L"<p class=\"iq_status\">Measurements started since:"
        << UnixTimeToText(quality.GetQcDateRef(), L"beginning", false) << L"</p>"
        << L"</div>\n"
        << L"<table summary=\"Instrument Quality Runs\"\n "
        << L"class=\"run_table\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n"
        << L"<thead><tr>\n"
        << L"\t<th scope=\"col\" class=\"iq_date\">Date</th>\n"
        << L"\t<th scope=\"col\" class=\"iq_finding\">Status</th>\n"
        << L"\t<th scope=\"col\" class=\"iq_warnings\">Warnings</th>\n"
        << L"\t<th scope=\"col\" class=\"iq_file\">File</th>\n";
    for (int q = 1; q <= IqQuadrantCount; ++q)
        out << L"\t<th scope=\"col\" class=\"iq_numbers\">Q" << q << L"</th>\n";
    out << L"</tr></thead>\n";
    for (const PTInstrumentQualityRun& run : runs) {
        const bool ok = run->IsWithinReference(reference, IqMinRatio, IqMaxRatio);
        out << L"<tr><td>" << UnixTimeToText(run->qc_date, L"NOT SET", false) << L"</td><td>"
            << (ok ? L"OK" : L"Warning") << L"</td><td>" << WarningsCell(run->qc_warnings) << L"</td><td>"
            << Escaped(run->qc_filename) << L"</td>";
        for (int q = 0; q < IqQuadrantCount; ++q) {
            const double ref = q < static_cast<int>(reference.size()) ? reference[q] : 0.0;
            out << L"<td>" << Percent(IqPercentOfReference(run->values[q], ref)) << L"%</td>";
        }
        out << L"</tr>";
    }
    out << L"</table>"
        << L"<img src=\"localdocument/image.png\">\n"
        << L"</body></html>\n\n\n--" << Boundary
        << L"\nContent-Type: image/png\nContent-Transfer-Encoding: base64\nContent-Location: "
           L"localdocument/image.png\n\n";
    std::wostringstream image;
    SaveChartBase64(chart, 1024, 768, image);
    out << image.str();
    // The same image once more under the absolute address that the page's
    // relative image source resolves to from PageLocation: readers that take
    // only absolute part locations (current browsers) find it there.
    out << L"\n\n--" << Boundary
        << L"\nContent-Type: image/png\nContent-Transfer-Encoding: base64\nContent-Location: " << ImageLocation
        << L"\n\n"
        << image.str();
    out << L"\n\n--" << Boundary << L"--\n";
    QString text = ToQString(out.str());
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString DefaultQualityReportName(const QDateTime& now)
{
    return QStringLiteral("IQA_report_") + now.toString(QStringLiteral("dd-MM-yy-hh-mm")) + QStringLiteral(".mht");
}

QString QualityReportFolder(const QObject* folder_control)
{
    return LastFolderOr(folder_control, DocumentsFolder());
}

void RunInstrumentQualityReport(QWidget* owner, TInstrument& instrument, const QChart* chart, const QDateTime& now,
                                const QObject* folder_control)
{
    // The file is proposed with its whole path, so that it never lands in
    // whatever folder the program was started from.
    const QDir folder(QualityReportFolder(folder_control));
    QString path = RunLoadSaveFileDialog(owner, QStringLiteral("Web all-in-one files(*.mht)|*.mht"), false,
                                         QStringLiteral("Instrument Quality Report"),
                                         QStringLiteral("Please select a report file to save."),
                                         folder.filePath(DefaultQualityReportName(now)));
    if (path.isEmpty()) return;
    if (QFileInfo(path).isRelative()) path = folder.absoluteFilePath(path);
    if (QFileInfo(path).suffix().compare(QStringLiteral("mht"), Qt::CaseInsensitive) != 0)
        path += QStringLiteral(".mht");
    const TQtChartRenderer renderer(chart);
    const std::string text = InstrumentQualityReportText(instrument, renderer);
    // Written whole under a temporary name and only then given the chosen
    // name: a report that cannot be written leaves an earlier file of that
    // name as it was, and nothing is opened.
    const QByteArray native = QFile::encodeName(path);
    int failure = 0;
    {
        // The report and then the settings are synced on a thread of their
        // own while the windows keep painting; input meanwhile reaches no
        // control (there is nothing to cancel).
        TCancellableSync sync(owner != nullptr ? owner->window() : nullptr, nullptr);
        sync.SetCancelling(false);
        if (!WriteFileAtomically(std::string(native.constData(), static_cast<std::size_t>(native.size())), text)) {
            failure = errno != 0 ? errno : EIO;
        } else {
            // The report is saved whatever the settings do: a folder that
            // cannot be remembered goes to the log.
            TLastFolders folders;
            folders.Add(path, folder_control);
            folders.SaveOrLog();
        }
    }
    if (failure != 0) {
        const QString reason = QString::fromStdWString(NewFileErrorText(failure));
        ShowErrorMessage(owner, QStringLiteral("Cannot save the report"),
                         QStringLiteral("Cannot write the report file\n") + path, reason);
        return;
    }
    if (!OpenDocument(path))
        ShowInfoMessage(owner, QStringLiteral("Cannot start the application"),
                        QStringLiteral("Cannot start application to view the report\nPlease save the file to "
                                       "different location and try again\n"),
                        QStringLiteral("Error starting report viewer"));
}
