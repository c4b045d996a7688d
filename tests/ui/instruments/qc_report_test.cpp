// The instrument quality report: the whole HTML part against its expected
// text, the MIME structure and line ends, the chart as a 1024 x 768 PNG in
// Base64 lines of 76 characters (twice: under the relative and the absolute
// location), escaping, warnings one a line, a zero reference, and the report
// command's file name, cancel, unwritable file, full disk and viewer failure.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <cerrno>

#include "core/platform/file_size_limited_child.h"
#include "core/reports/chart_export.h"
#include "core/support/sync_gate.h"
#include "ui/shell/file_dialog.h"
#include "ui/instruments/qc_report.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/instruments/qc_view_form.h"
#include "ui/support/paint_counter.h"
#include "ui/support/qc_ui_fixture.h"
#include "ui/support/queued_input.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/ui_text.h"

namespace {

// Draws nothing: the image part gets the Base64 of three fixed bytes.
class TFixedRenderer : public TChartRenderer {
public:
    std::string RenderPng(int, int) const override { return "PNG"; }
};

// Answers the load and save file window with `name` (cancels for an empty
// one) and keeps the window's title and initial file name.
void AnswerFile(TScriptedDialogHook& hook, const QString& name, QString* initial = nullptr, QString* title = nullptr)
{
    hook.modal_scripts.push_back([=](QDialog* form) {
        auto* dialog = qobject_cast<TfrmLoadFileDlg*>(form);
        if (dialog == nullptr) return int(mrCancel);
        if (initial) *initial = dialog->edFile->FileName();
        if (title) *title = dialog->windowTitle();
        if (name.isEmpty()) return int(mrCancel);
        dialog->edFile->SetFileName(name);
        return int(mrOk);
    });
}

QString Between(const QString& text, const QString& from, const QString& to)
{
    const int start = text.indexOf(from);
    if (start < 0) return QString();
    const int end = text.indexOf(to, start + from.size());
    return end < 0 ? QString() : text.mid(start + from.size(), end - start - from.size());
}

}  // namespace

class QcReportTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TQcDatabase> db;
    PTInstrument instrument;

    QString ReportWithFixedImage()
    {
        const std::string bytes = InstrumentQualityReportText(*instrument, TFixedRenderer());
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }

private slots:
    void init()
    {
        db = std::make_unique<TQcDatabase>();
        QVERIFY(db->ok);
        instrument = db->AddInstrument(L"Lab <&> \"2\"");
    }

    void cleanup()
    {
        instrument.reset();
        db.reset();
    }

    // Five runs at the reference, one exactly at the limits and one outside:
    // the page as a whole, escaped name and file, rows with date and time.
    void htmlPartAndStructure()
    {
        for (int i = 0; i < 5; ++i) TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay * i, TQcDatabase::Same(100));
        TQcDatabase::AddRun(*instrument, QcFirstDay + 5 * QcDay, {60, 150, 60, 150}, false, std::wstring(),
                            L"C:\\qc\\<b>.txt");
        TQcDatabase::AddRun(*instrument, QcFirstDay + 6 * QcDay, {100, 100, 200, 20}, false, L"QC A1 late\n");
        const QString text = ReportWithFixedImage();
        // Every line end is CR LF.
        QVERIFY(!QString(text).replace(QStringLiteral("\r\n"), QString()).contains(QLatin1Char('\n')));
        QVERIFY(text.startsWith(QStringLiteral(
            "MIME-Version: 1.0\r\nContent-Type: multipart/related; type=\"text/html\"; boundary=\"sample-boundary\"\r\n"
            "\r\n--sample-boundary\r\nContent-Type: text/html;\r\n"
            "Content-Location: http://report.invalid/index.html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html><head><meta "
            "http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\r\n<style type=\"text/css\">")));
        const QString body = text.mid(text.indexOf(QStringLiteral("</style>")));
        const QString expected = QStringLiteral(
            "</style>\r\n<title> Instrument Quality Report For Lab &lt;&amp;&gt; &quot;2&quot;</title></head><body>"
            "<div class=\"iq_description\">\r\n"
            "<p class=\"instrument_name\">Instrument:  Lab &lt;&amp;&gt; &quot;2&quot; ( %1 )</p>\r\n"
            "<p class=\"run_date\">Calibration: NOT SET</p>\r\n"
            "<p class=\"iq_status\">Instrument quality status:<E>Warning</E></p>"
            "<p class=\"iq_status\">Last measured:%2</p>"
            "<p class=\"iq_status\">Measurements started since:beginning</p>"
            "</div>\r\n"
            "<table summary=\"Instrument Quality Runs\"\r\n class=\"run_table\" border=\"0\" cellspacing=\"0\" "
            "cellpadding=\"0\">\r\n<thead><tr>\r\n"
            "\t<th scope=\"col\" class=\"iq_date\">Date</th>\r\n"
            "\t<th scope=\"col\" class=\"iq_finding\">Status</th>\r\n"
            "\t<th scope=\"col\" class=\"iq_warnings\">Warnings</th>\r\n"
            "\t<th scope=\"col\" class=\"iq_file\">File</th>\r\n"
            "\t<th scope=\"col\" class=\"iq_numbers\">Q1</th>\r\n"
            "\t<th scope=\"col\" class=\"iq_numbers\">Q2</th>\r\n"
            "\t<th scope=\"col\" class=\"iq_numbers\">Q3</th>\r\n"
            "\t<th scope=\"col\" class=\"iq_numbers\">Q4</th>\r\n"
            "</tr></thead>\r\n");
        const QString model = ToQString(instrument->std_instrument->model->desc).toHtmlEscaped();
        QVERIFY2(body.startsWith(expected.arg(model, QStringLiteral("03/07/24 12:00:00"))), qPrintable(body.left(900)));
        QVERIFY(body.contains(QStringLiteral(
            "<tr><td>03/01/24 12:00:00</td><td>OK</td><td></td><td>C:\\qc\\plate.txt</td><td>100.00%</td>"
            "<td>100.00%</td><td>100.00%</td><td>100.00%</td></tr><tr><td>03/02/24")));
        QVERIFY(body.contains(QStringLiteral(
            "<tr><td>03/06/24 12:00:00</td><td>OK</td><td></td><td>C:\\qc\\&lt;b&gt;.txt</td><td>60.00%</td>"
            "<td>150.00%</td><td>60.00%</td><td>150.00%</td></tr>")));
        QVERIFY(body.contains(QStringLiteral(
            "<tr><td>03/07/24 12:00:00</td><td>Warning</td><td>QC A1 late</td><td>C:\\qc\\plate.txt</td>"
            "<td>100.00%</td><td>100.00%</td><td>200.00%</td><td>20.00%</td></tr></table>")));
        QVERIFY(body.endsWith(QStringLiteral(
            "</table><img src=\"localdocument/image.png\">\r\n</body></html>\r\n\r\n\r\n--sample-boundary\r\n"
            "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-Location: "
            "localdocument/image.png\r\n\r\nUE5H\r\n\r\n--sample-boundary\r\n"
            "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-Location: "
            "http://report.invalid/localdocument/image.png\r\n\r\nUE5H\r\n\r\n--sample-boundary--\r\n")));
        // The page's image source, resolved against the page's location,
        // names the second image part.
        const QUrl page(Between(text, QStringLiteral("text/html;\r\nContent-Location: "), QStringLiteral("\r\n")));
        QVERIFY(page.isValid() && !page.isRelative());
        QCOMPARE(page.resolved(QUrl(QStringLiteral("localdocument/image.png"))),
                 QUrl(QStringLiteral("http://report.invalid/localdocument/image.png")));
    }

    // Each warning line of a run reads on its own line: the lines are parted
    // by a line break element (their line ends alone read as blanks in a
    // page), each escaped; a stored CR LF or a last line end adds no empty
    // line.
    void warningsOnLinesOfTheirOwn()
    {
        for (int i = 0; i < 5; ++i) TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay * i, TQcDatabase::Same(100));
        TQcDatabase::AddRun(*instrument, QcFirstDay + 5 * QcDay, {100, 100, 200, 20}, false,
                            L"Sample A1-A1 did not amplify correctly\n"
                            L"Sample <b>&amp; D1 did not amplify correctly\r\n"
                            L"Sample H12-H12 did not amplify correctly\n");
        const QString text = ReportWithFixedImage();
        QVERIFY2(text.contains(QStringLiteral(
                     "<td>Warning</td><td>Sample A1-A1 did not amplify correctly<br>\r\n"
                     "Sample &lt;b&gt;&amp;amp; D1 did not amplify correctly<br>\r\n"
                     "Sample H12-H12 did not amplify correctly</td>")),
                 qPrintable(text.mid(text.indexOf(QStringLiteral("Warning</td>")), 300)));
        QVERIFY(!text.contains(QStringLiteral("<b>&amp;")));
        // For people: the report to open in a browser.
        const QString shots = qEnvironmentVariable("SORBEL_SHOTS_DIR");
        if (!shots.isEmpty() && QDir(shots).exists()) {
            QFile file(QDir(shots).filePath(QStringLiteral("qc_report_warnings.mht")));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
        }
    }

    // A disk that fills up while the report is written (a child process whose
    // files may not pass 1 KB, so that the write fails with EFBIG): the
    // error is shown, nothing is opened, and an earlier report of that name
    // stays byte for byte with no temporary file beside it.
    void fullDiskLeavesTheEarlierReport()
    {
        for (int i = 0; i < 6; ++i) TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay * i, TQcDatabase::Same(100));
        const QString folder = db->Folder() + QStringLiteral("/reports");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/qc.mht");
        const QByteArray earlier("an earlier, good report\r\n");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(earlier);
        }
        const std::string result = InFileSizeLimitedChild(1024, [&] {
            TScriptedDialogHook hook;
            AnswerFile(hook, path);
            RunInstrumentQualityReport(nullptr, *instrument, nullptr);
            std::string seen = "opened " + std::to_string(hook.opened.size());
            for (const auto& dialog : hook.task_dialogs)
                seen += "; " + dialog.title.toStdString() + ": " + dialog.content.toStdString();
            return seen;
        });
        QCOMPARE(QString::fromStdString(result),
                 QStringLiteral("opened 0; Cannot save the report: the file is too large for the disk"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("qc.mht")});

        // With room enough the same report replaces it whole.
        TScriptedDialogHook hook;
        AnswerFile(hook, path);
        RunInstrumentQualityReport(nullptr, *instrument, nullptr);
        QCOMPARE(hook.opened.size(), std::size_t(1));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith("--sample-boundary--\r\n"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("qc.mht")});
    }

    // A zero reference value prints 0.00 %, never inf or nan.
    void zeroReference()
    {
        for (int i = 0; i < 6; ++i)
            TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay * i, {0.0, 100.0, 100.0, 100.0});
        instrument->SetQcDateRef(QcFirstDay);
        const QString text = ReportWithFixedImage();
        QVERIFY(!text.contains(QStringLiteral("inf"), Qt::CaseInsensitive));
        QVERIFY(!text.contains(QStringLiteral("nan"), Qt::CaseInsensitive));
        QVERIFY(text.contains(QStringLiteral("<td>0.00%</td><td>100.00%</td>")));
        QVERIFY(text.contains(QStringLiteral("Measurements started since:03/01/24 12:00:00</p>")));
    }

    // Through the view's Report button: file name, the written file with the
    // chart as a 1024 x 768 PNG in lines of 76 characters, and the shell.
    void reportCommandWritesAndOpens()
    {
        for (int i = 0; i < 6; ++i) TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay * i, TQcDatabase::Same(100 + i));
        TScriptedDialogHook hook;
        TfrmIQView view;
        view.instrument_index = 0;
        view.UpdateQualityView();
        const QString base = db->Folder() + QStringLiteral("/qc report");
        QString initial, title;
        AnswerFile(hook, base, &initial, &title);
        // Nothing stored yet: proposed with its whole path in the documents
        // (or home) folder, never relative to the working folder.
        const QString proposed_folder = QualityReportFolder(view.btReport);
        QVERIFY(QFileInfo(proposed_folder).isAbsolute() && QFileInfo(proposed_folder).isDir());
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QCOMPARE(proposed_folder, QFileInfo(documents).isDir() ? documents : QDir::homePath());
        RunInstrumentQualityReport(&view, *instrument, view.chart, QDateTime(QDate(2019, 3, 5), QTime(14, 7)),
                                   view.btReport);
        QCOMPARE(initial, QDir(proposed_folder).filePath(QStringLiteral("IQA_report_05-03-19-14-07.mht")));
        // The next report is proposed where this one was written.
        QCOMPARE(QualityReportFolder(view.btReport), db->Folder());
        AnswerFile(hook, QString(), &initial);
        RunInstrumentQualityReport(&view, *instrument, view.chart, QDateTime(QDate(2019, 3, 5), QTime(14, 8)),
                                   view.btReport);
        QCOMPARE(initial, db->Folder() + QStringLiteral("/IQA_report_05-03-19-14-08.mht"));
        // A folder that is gone is not proposed.
        SaveLastFolder(db->Folder() + QStringLiteral("/gone/x.mht"), view.btReport);
        QCOMPARE(QualityReportFolder(view.btReport), proposed_folder);
        QCOMPARE(title, QStringLiteral("Instrument Quality Report"));
        QCOMPARE(hook.opened.size(), std::size_t(1));
        QCOMPARE(hook.opened[0].toLocalFile(), base + QStringLiteral(".mht"));
        QFile file(base + QStringLiteral(".mht"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        const QString image = Between(text, QStringLiteral("Content-Location: localdocument/image.png\r\n\r\n"),
                                      QStringLiteral("\r\n\r\n--sample-boundary"));
        // The same image under its absolute location.
        QCOMPARE(Between(text, QStringLiteral("http://report.invalid/localdocument/image.png\r\n\r\n"),
                         QStringLiteral("\r\n\r\n--sample-boundary--")),
                 image);
        const QStringList lines = image.split(QStringLiteral("\r\n"));
        QVERIFY(lines.size() > 2);
        for (int i = 0; i + 1 < lines.size(); ++i) QCOMPARE(lines[i].size(), 76);
        const QByteArray png = QByteArray::fromBase64(image.toLatin1().replace("\r\n", ""));
        QImage decoded;
        QVERIFY(decoded.loadFromData(png, "PNG"));
        QCOMPARE(decoded.size(), QSize(1024, 768));
        // For people: the chart and the whole report, to open in a browser.
        const QString shots = qEnvironmentVariable("SORBEL_SHOTS_DIR");
        if (!shots.isEmpty() && QDir(shots).exists()) {
            decoded.save(QDir(shots).filePath(QStringLiteral("qc_report_chart.png")));
            QFile::remove(QDir(shots).filePath(QStringLiteral("qc_report.mht")));
            QFile::copy(base + QStringLiteral(".mht"), QDir(shots).filePath(QStringLiteral("qc_report.mht")));
        }
    }

    // The extension rule: .mht in any case is kept, anything else gets it.
    void extensionRule_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("none") << "a" << "a.mht";
        QTest::newRow("upper") << "b.MHT" << "b.MHT";
        QTest::newRow("htm") << "c.htm" << "c.htm.mht";
    }
    void extensionRule()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        TScriptedDialogHook hook;
        AnswerFile(hook, db->Folder() + QLatin1Char('/') + chosen);
        RunInstrumentQualityReport(nullptr, *instrument, nullptr);
        QVERIFY(QFile::exists(db->Folder() + QLatin1Char('/') + written));
        QCOMPARE(hook.opened.size(), std::size_t(1));
    }

    // Cancel writes and opens nothing; a file that cannot be written is an
    // error and nothing is opened (not an older file of that name); a viewer
    // that cannot start is reported.
    void cancelUnwritableAndViewerFailure()
    {
        TScriptedDialogHook hook;
        AnswerFile(hook, QString());
        RunInstrumentQualityReport(nullptr, *instrument, nullptr);
        QVERIFY(hook.opened.empty());
        QVERIFY(hook.task_dialogs.empty());

        const QString folder_as_file = db->Folder() + QStringLiteral("/taken.mht");
        QVERIFY(QDir().mkpath(folder_as_file));
        AnswerFile(hook, folder_as_file);
        RunInstrumentQualityReport(nullptr, *instrument, nullptr);
        QVERIFY(hook.opened.empty());
        QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Cannot save the report"));

        hook.open_result = false;
        AnswerFile(hook, db->Folder() + QStringLiteral("/ok.mht"));
        RunInstrumentQualityReport(nullptr, *instrument, nullptr);
        QCOMPARE(hook.task_dialogs.size(), std::size_t(2));
        QCOMPARE(hook.task_dialogs[1].title, QStringLiteral("Cannot start the application"));
        QCOMPARE(hook.task_dialogs[1].content, QStringLiteral("Error starting report viewer"));
    }

    // A report saved while the disk holds its sync: the view paints, and a
    // click on its Report button made meanwhile comes to nothing, then or
    // later. Let go, the report is whole in its place, opened, and its
    // folder kept; a sync that finds the disk full is the error it is, and
    // the earlier file stays as it was.
    void reportSavedWhileTheDiskIsBusy()
    {
        TScriptedDialogHook hook;
        TfrmIQView view;
        view.instrument_index = 0;
        view.UpdateQualityView();
        view.show();
        const QString folder = QFileInfo(db->Folder()).canonicalFilePath();
        const QString path = folder + QStringLiteral("/busy.mht");
        const QByteArray earlier = "the earlier report\r\n";
        for (const int fail : {ENOSPC, 0}) {
            {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(earlier);
            }
            hook.opened.clear();
            hook.task_dialogs.clear();
            hook.modal_forms.clear();
            AnswerFile(hook, path);
            TSyncGate gate;
            gate.Hold("/busy.mht");
            if (fail != 0) gate.Fail("/busy.mht", fail);
            TPaintCounter paints(&view);
            int held_ticks = 0;
            int paints_at_hold = 0;
            int painted_while_held = -1;
            QTimer ticker;
            ticker.setInterval(10);
            connect(&ticker, &QTimer::timeout, [&] {
                view.update();
                if (!gate.Holding()) return;
                if (++held_ticks == 1) {
                    paints_at_hold = paints.count;
                    QueueClick(view.btReport);
                    return;
                }
                if (held_ticks < 5 || (paints.count == paints_at_hold && held_ticks < 1000)) return;
                painted_while_held = paints.count - paints_at_hold;
                gate.Release();
            });
            ticker.start();
            RunInstrumentQualityReport(&view, *instrument, view.chart, QDateTime::currentDateTime(), view.btReport);
            ticker.stop();
            gate.Release();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            QVERIFY2(painted_while_held > 0, qPrintable(QString::number(painted_while_held)));
            // The click on Report would have asked for a file once more.
            QCOMPARE(hook.modal_forms.size(), std::size_t(1));
            const QByteArray written = ReadFile(path);
            if (fail != 0) {
                QCOMPARE(written, earlier);
                QVERIFY(hook.opened.empty());
                QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
                QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Cannot save the report"));
                QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("no space left on the disk"));
                QVERIFY(LoadLastFolder(view.btReport).isEmpty());
            } else {
                QVERIFY(written.endsWith("--sample-boundary--\r\n"));
                QCOMPARE(hook.opened.size(), std::size_t(1));
                QVERIFY(hook.task_dialogs.empty());
                QCOMPARE(LoadLastFolder(view.btReport), folder + QStringLiteral("/"));
            }
            QCOMPARE(QDir(folder).entryList({QStringLiteral("*sorbelbench-*")}, QDir::Files | QDir::Hidden),
                     QStringList());
        }
        view.hide();
    }

    // A report saved when the settings cannot be written after it: the
    // report is in place and opened, with no error box; the folder is not
    // remembered, and the log says why.
    void reportSavedWhenTheSettingsCannotBeWritten()
    {
        const QString log_path = db->Folder() + QStringLiteral("/qc.log");
        TXLog::Instance()->SetDestination(log_path.toStdWString());
        TScriptedDialogHook hook;
        TfrmIQView view;
        view.instrument_index = 0;
        view.UpdateQualityView();
        const QString path = QFileInfo(db->Folder()).canonicalFilePath() + QStringLiteral("/saved.mht");
        AnswerFile(hook, path);
        TSyncGate gate;
        gate.Fail(QString::fromStdWString(db->settings->Reader().GetFilePath()).toStdString(), EIO);
        RunInstrumentQualityReport(&view, *instrument, view.chart, QDateTime::currentDateTime(), view.btReport);
        QVERIFY(ReadFile(path).endsWith("--sample-boundary--\r\n"));
        QCOMPARE(hook.opened.size(), std::size_t(1));
        QVERIFY(hook.task_dialogs.empty());
        QVERIFY(LoadLastFolder(view.btReport).isEmpty());
        TXLog::Instance()->Stream().flush();
        QVERIFY(ReadLog(log_path).contains(
            QStringLiteral("The last folders are not remembered: Cannot write the settings file")));
    }
};

QTEST_MAIN(QcReportTest)
#include "qc_report_test.moc"
