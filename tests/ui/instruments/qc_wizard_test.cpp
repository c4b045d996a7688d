// The quality-control wizard on generated quality-control plate exports: a
// run added for a given instrument, the instrument page with several
// instruments, the replicate warning and a second import, the first run after
// service, an import that fails, and the launcher's refusals.
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineSeries>
#include <QPushButton>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

#include <fstream>
#include <memory>

#include "core/readers/mxpro_export_fixture.cpp"
#include "core/readers/text_file.h"
#include "core/support/unix_socket.h"
#include "ui/shell/html_list_frame.h"
#include "ui/shell/file_dialog.h"
#include "ui/instruments/qc_report.h"
#include "ui/instruments/qc_view_form.h"
#include "ui/instruments/qc_wizard.h"
#include "ui/support/busy_finish.h"
#include "ui/support/database_sync_gate.h"
#include "ui/support/date_typing.h"
#include "ui/support/qc_ui_fixture.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/silent_read.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/date_edit.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/wizard.h"
#include "core/platform/dates.h"

namespace {

// A 40-cycle curve ending at 250 that crosses 7 % of it at cycle `ct`.
std::vector<double> QcCurve(int ct)
{
    const double end = 250.0;
    const double threshold = end * 0.07;
    std::vector<double> curve(40, 0.5);
    curve[ct - 2] = threshold - 1.0;
    for (int k = ct - 1; k < 40; ++k) curve[k] = threshold + (end - threshold) * (k - ct + 1) / (40 - ct + 1);
    curve[39] = end;
    return curve;
}

}  // namespace

class QcWizardTest : public QObject {
    Q_OBJECT

private:
    // The database's syncs pass through a gate a test may hold.
    std::unique_ptr<TDatabaseSyncGate> database_syncs;
    std::unique_ptr<TQcDatabase> db;
    PTInstrument instrument;
    QString failure;

    bool Check(bool good, const char* what)
    {
        if (!good && failure.isEmpty()) failure = QString::fromUtf8(what);
        return good;
    }

    // A quality-control plate; the well of index `late` (if any) crosses at
    // cycle 35, the others at 30.
    QString WritePlate(const QString& name, int late = -1)
    {
        const QString path = db->Folder() + QLatin1Char('/') + name;
        std::ofstream(path.toStdString(), std::ios::binary)
            << MxExportFile(MxQcPlateBlocks([=](int w) { return QcCurve(w == late ? 35 : 30); }));
        return path;
    }

    static TfrmIQWizard* Wizard(QDialog* form) { return qobject_cast<TfrmIQWizard*>(form); }

private slots:
    void init()
    {
        failure.clear();
        database_syncs = std::make_unique<TDatabaseSyncGate>();
        db = std::make_unique<TQcDatabase>();
        QVERIFY(db->ok);
        instrument = db->AddInstrument(L"Mx one");
    }

    void cleanup()
    {
        instrument.reset();
        db.reset();
        database_syncs.reset();
    }

    // Finish on a busy disk: while the commit's sync of the database file,
    // and then the settings file's, is held, the wizard paints; a click on
    // Finish or Back, Escape and the close box made meanwhile never act. The commit syncs
    // on a thread of its own; the run is stored, the data file's folder
    // remembered in one write of the settings, and the wizard closes.
    void finishWaitsForTheDiskWithTheWindowPainting()
    {
        const QString plate = WritePlate(QStringLiteral("qc plate.txt"));
        const std::string ini = (db->Folder() + QStringLiteral("/Sorbelbench.ini")).toStdString();
        TScriptedDialogHook hook;
        TBusyFinish seen;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmIQWizard* wizard = Wizard(form);
            if (!Check(wizard != nullptr, "not the wizard")) return int(mrCancel);
            wizard->edDataFile->SetFileName(plate);
            wizard->wizard->Next();
            if (!Check(wizard->wizard->ActivePage() == wizard->pgLast, "last page")) return int(mrCancel);
            seen = FinishWizardOnBusyDisk(wizard->wizard, wizard->btPrev, *database_syncs, ini);
            Check(LoadLastFolder(wizard->edDataFile) == db->Folder() + QStringLiteral("/"), "folder remembered");
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(BusyFinishFailure(seen), QString());
        QVERIFY(hook.message_boxes.empty() && hook.task_dialogs.empty());
        QCOMPARE(instrument->quality.GetRuns(false).size(), std::size_t(1));
        int runs = 0, values = 0;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM QC_RUN", soci::into(runs);
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM QC_DATA", soci::into(values);
        QCOMPARE(runs, 1);
        QCOMPARE(values, 4);
    }

    // Started for one instrument: the data-file page at once, no way back,
    // the check box hidden for an instrument without runs; Finish stores the
    // run with the chosen day and the file's time of day.
    void runAddedForGivenInstrument()
    {
        db->AddInstrument(L"Mx two");
        const QString plate = WritePlate(QStringLiteral("qc plate.txt"));
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmIQWizard* wizard = Wizard(form);
            if (!Check(wizard != nullptr, "not the wizard")) return int(mrCancel);
            Check(wizard->listFrame->listbox->count() == 1, "one instrument listed");
            Check(wizard->wizard->ActivePage() == wizard->pgDataFile, "opens on the data-file page");
            Check(!wizard->btPrev->isEnabled(), "no way back");
            Check(wizard->cbSetRefDate->isHidden(), "check box hidden without runs");
            Check(wizard->lblDataFile->Html() == QStringLiteral("Select quality control data file for <B>Mx3005P (Mx one)</B>"),
                  "data file label");
            Check(!(wizard->pgDataFile->EnabledButtons() & wbNext), "no Next without a file");
            wizard->edDataFile->SetFileName(plate);
            Check((wizard->pgDataFile->EnabledButtons() & wbNext) != 0, "Next with a file");
            const QDateTime file_time = UnixTimeToQDateTime(FileTimeToUnixTime(plate.toStdWString()));
            Check(wizard->edImportDate->dateTime() == file_time, "date picker at the file's time");
            // The user types another day over the selected date; the time of
            // day stays.
            wizard->activateWindow();
            Check(QTest::qWaitForWindowActive(wizard), "wizard active");
            Check(TypeOverDate(wizard->edImportDate, QLocale::c().toString(QDate(2024, 3, 1), DateEditFormat())),
                  "date typed");
            SaveShot(wizard, QStringLiteral("qc_wizard_data_file"));
            wizard->wizard->Next();
            Check(wizard->wizard->ActivePage() == wizard->pgLast, "last page");
            Check(wizard->lblWarnings->Html().isEmpty(), "no warnings");
            Check(instrument->quality.GetRuns(false).empty(), "nothing stored before Finish");
            SaveShot(wizard, QStringLiteral("qc_wizard_last"));
            wizard->wizard->Finish();
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto runs = instrument->quality.GetRuns(false);
        QCOMPARE(runs.size(), std::size_t(1));
        QVERIFY(runs[0]->id > 0);
        const QDateTime date = UnixTimeToQDateTime(runs[0]->qc_date);
        QCOMPARE(date.date(), QDate(2024, 3, 1));
        QCOMPARE(date.time(), UnixTimeToQDateTime(FileTimeToUnixTime(plate.toStdWString())).time());
        QCOMPARE(runs[0]->qc_warnings, std::wstring());
        QCOMPARE(instrument->qc_date_ref, -1);
    }

    // The measurement date typed key by key in the program's date form, as
    // the user does: the whole date over the selected text (the month that
    // was lost), then each part after a click into it. What is typed is the
    // stored run's date; the time of day stays the file's.
    void typedDateIsStored_data()
    {
        QTest::addColumn<QDate>("whole");
        QTest::addColumn<QString>("month");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("whole date") << QDate(2026, 11, 1) << QString() << QString() << QString() << QDate(2026, 11, 1);
        QTest::newRow("month") << QDate(2025, 3, 10) << "11" << QString() << QString() << QDate(2025, 11, 10);
        QTest::newRow("day") << QDate(2025, 3, 10) << QString() << "01" << QString() << QDate(2025, 3, 1);
        QTest::newRow("year") << QDate(2025, 3, 10) << QString() << QString() << "2024" << QDate(2024, 3, 10);
        // A day that the month shown cuts, put back by the month typed after it.
        QTest::newRow("day 31, then its month") << QDate(2025, 11, 10) << "12" << "31" << QString() << QDate(2025, 12, 31);
    }
    void typedDateIsStored()
    {
        QFETCH(QDate, whole);
        QFETCH(QString, month);
        QFETCH(QString, day);
        QFETCH(QString, year);
        QFETCH(QDate, expected);
        const QString plate = WritePlate(QStringLiteral("typed date.txt"));
        const QTime file_time = UnixTimeToQDateTime(FileTimeToUnixTime(plate.toStdWString())).time();
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmIQWizard* wizard = Wizard(form);
            if (!Check(wizard != nullptr, "not the wizard")) return int(mrCancel);
            wizard->activateWindow();
            Check(QTest::qWaitForWindowActive(wizard), "wizard active");
            wizard->edDataFile->SetFileName(plate);
            TDateEdit* edit = wizard->edImportDate;
            Check(edit->displayFormat() == DateEditFormat(), "the program's date form");
            Check(TypeOverDate(edit, QLocale::c().toString(whole, edit->displayFormat())), "whole date typed");
            // The day first, so that the month typed after it must put it back.
            if (!day.isEmpty()) Check(TypeDatePart(edit, QDateTimeEdit::DaySection, day), "day typed");
            if (!month.isEmpty()) Check(TypeDatePart(edit, QDateTimeEdit::MonthSection, month), "month typed");
            if (!year.isEmpty()) {
                // Typed in the display format's own year form.
                const bool two_digits = !edit->displayFormat().contains(QStringLiteral("yyyy"));
                Check(TypeDatePart(edit, QDateTimeEdit::YearSection, two_digits ? year.right(2) : year), "year typed");
            }
            SaveShot(wizard, QStringLiteral("qc_wizard_typed_date_") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
            // Next, as the user clicks it: the field loses its focus first.
            wizard->wizard->Button(wbNext)->setFocus(Qt::TabFocusReason);
            Check(edit->date() == expected, qPrintable("shown " + edit->text()));
            wizard->wizard->Next();
            Check(wizard->wizard->ActivePage() == wizard->pgLast, "last page");
            wizard->wizard->Finish();
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto runs = instrument->quality.GetRuns(false);
        QCOMPARE(runs.size(), std::size_t(1));
        const QDateTime stored = UnixTimeToQDateTime(runs[0]->qc_date);
        QCOMPARE(stored.date(), expected);
        QCOMPARE(stored.time(), file_time);
    }

    // With -1 and two instruments with quality control (and one without) the
    // instrument page comes first; a missing file allows Cancel and Back only.
    // A late replicate gives the warning; going back and on imports again.
    void instrumentPageAndReplicateWarning()
    {
        db->AddInstrument(L"Zkt", 1);
        PTInstrument second = db->AddInstrument(L"Mx two");
        const QString plate = WritePlate(QStringLiteral("late.txt"), 5);
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmIQWizard* wizard = Wizard(form);
            if (!Check(wizard != nullptr, "not the wizard")) return int(mrCancel);
            Check(wizard->listFrame->listbox->count() == 2, "two instruments with quality control");
            Check(wizard->wizard->ActivePage() == wizard->pgInstrument, "instrument page first");
            Check((wizard->pgInstrument->EnabledButtons() & wbNext) != 0, "Next enabled");
            SaveShot(wizard, QStringLiteral("qc_wizard_instrument"));
            wizard->listFrame->listbox->setCurrentRow(1);
            wizard->listFrame->listboxClick();
            Check(wizard->Instrument() == second, "second instrument chosen");
            wizard->wizard->Next();
            Check(wizard->wizard->ActivePage() == wizard->pgDataFile, "data-file page");
            Check(wizard->btPrev->isEnabled(), "back to the instruments");
            wizard->edDataFile->SetFileName(db->Folder() + QStringLiteral("/missing.txt"));
            Check(wizard->pgDataFile->EnabledButtons() == (wbCancel | wbBack), "only Cancel and Back");
            Check(qAbs(wizard->edImportDate->dateTime().secsTo(QDateTime::currentDateTime())) < 60, "now");
            wizard->edDataFile->SetFileName(plate);
            wizard->wizard->Next();
            Check(wizard->wizard->ActivePage() == wizard->pgLast, "last page");
            Check(wizard->lblWarnings->Html().contains(QStringLiteral("failed to amplify correctly")), "warning");
            Check(wizard->lblWarnings->Html().contains(ToQString(wizard->ImportedRun()->qc_warnings).left(10).toHtmlEscaped()),
                  "warning lines");
            SaveShot(wizard, QStringLiteral("qc_wizard_warning"));
            const PTInstrumentQualityRun first = wizard->ImportedRun();
            wizard->btPrevClick();
            Check(wizard->wizard->ActivePage() == wizard->pgDataFile, "back on the data-file page");
            Check(wizard->edDataFile->FileName() == plate, "file kept");
            wizard->wizard->Next();
            Check(wizard->ImportedRun() && wizard->ImportedRun() != first, "imported again");
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, -1);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Cancelled: nothing stored.
        QVERIFY(second->quality.GetRuns(false).empty());
        QVERIFY(instrument->quality.GetRuns(false).empty());
    }

    // An instrument with runs shows the check box; checked, the new run
    // becomes the reference.
    void firstRunAfterService()
    {
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100));
        const QString plate = WritePlate(QStringLiteral("service.txt"));
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmIQWizard* wizard = Wizard(form);
            if (!Check(wizard != nullptr, "not the wizard")) return int(mrCancel);
            Check(!wizard->cbSetRefDate->isHidden(), "check box shown");
            wizard->edDataFile->SetFileName(plate);
            wizard->cbSetRefDate->setChecked(true);
            wizard->wizard->Next();
            wizard->wizard->Finish();
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto runs = instrument->quality.GetRuns(false);
        QCOMPARE(runs.size(), std::size_t(2));
        QCOMPARE(runs[1]->is_reference, 1);
        QCOMPARE(instrument->qc_date_ref, runs[1]->qc_date);
    }

    // A file that is no quality-control plate, or no file to read: the error
    // page with the refusal's text and, under it, why, line by line, texts
    // from the file literal; nothing stored.
    void importFails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("reason");
        // An empty `bytes` stands for a socket bound under the name.
        QTest::newRow("socket") << QStringLiteral("socket.txt") << QByteArray()
                                << QStringList({QStringLiteral("Cannot open data file"),
                                                QStringLiteral("Reason: ") + ToQString(SocketFileText)});
        const QString export_line = QStringLiteral(
            "Runs of the Mx3005P are read from its \"Amplification Plots\" text export: a text file whose first line "
            "is \"Amplification Plots\", followed by a header line for each well and dye and a line for each cycle.");
        QTest::newRow("not an export")
            << QStringLiteral("bad.txt") << QByteArray("not an <b>export</b>\r\n")
            << QStringList({QStringLiteral("Invalid file format (1)"),
                            QStringLiteral("Its first line is \"not an <b>export</b>\"."), export_line});
        QTest::newRow("instrument data export")
            << QStringLiteral("raw.txt")
            << QByteArray("G:\\qc.mxp\r\nSegment, Ramp/Plateau, Well, Dye, Cycle #, Fluorescence\r\n")
            << QStringList({QStringLiteral("Invalid file format (1)"),
                            QStringLiteral("The file is the instrument data text export (one line per well and cycle, "
                                           "under the heading \"Segment, Ramp/Plateau, Well, Dye, Cycle #, "
                                           "Fluorescence\"), not the amplification plots."),
                            export_line});
        // The plate read in another dye from its second well on.
        std::vector<TMxBlock> blocks = MxQcPlateBlocks([](int) { return QcCurve(30); });
        for (std::size_t i = 1; i < blocks.size(); ++i) blocks[i].dye = "<FAM>";
        const std::string plate = MxExportFile(blocks);
        QTest::newRow("another dye")
            << QStringLiteral("other dye.txt") << QByteArray(plate.data(), qsizetype(plate.size()))
            << QStringList({QStringLiteral("Cannot find match for channel \"<FAM>\" and well 1"),
                            QStringLiteral("Line 44 of the file: \"A6 QC A6 <FAM>\""),
                            QStringLiteral("A quality-control export holds the 16 replicates (wells A1, A6, D1, D6, "
                                           "A7, A12, D7, D12, E1, E6, H1, H6, E7, E12, H7, H12) read in the internal "
                                           "control's dye IAC: every header line names IAC as its dye.")});
    }

    void importFails()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, reason);
        const QString path = db->Folder() + QLatin1Char('/') + name;
        std::unique_ptr<TBoundSocket> socket;
        if (bytes.isEmpty()) {
            socket = std::make_unique<TBoundSocket>(path.toStdString());
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        // The label's text as shown, one entry a line, blanks and tabs as one.
        auto shown_lines = [](THtmlLabel* label) {
            QTextDocument document;
            document.setHtml(label->text());
            QString text = document.toPlainText();
            text.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
            QStringList lines;
            for (const QString& line : text.split(QLatin1Char('\n')))
                if (!line.simplified().isEmpty()) lines << line.simplified();
            return lines;
        };
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmIQWizard* wizard = Wizard(form);
            if (!Check(wizard != nullptr, "not the wizard")) return int(mrCancel);
            wizard->edDataFile->SetFileName(path);
            wizard->wizard->Next();
            Check(wizard->wizard->ActivePage() == wizard->pgError, "error page");
            const QStringList expected =
                QStringList({QStringLiteral("Error importing instrument quality control data"),
                             QStringLiteral("from file ") + path +
                                 QStringLiteral(" for instrument Mx one. Please select a different file and try again")}) +
                reason;
            const QStringList shown = shown_lines(wizard->lblErrorText);
            if (!Check(shown == expected, "error text")) qWarning() << shown;
            Check(wizard->btPrev->isEnabled(), "back from the error page");
            SaveShot(wizard, QStringLiteral("qc_wizard_error_") + QString(name).replace(QLatin1Char(' '), QLatin1Char('_')));
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(instrument->quality.GetRuns(false).empty());
    }

    // A silent named pipe as the data file: the wizard paints while it
    // waits, input made meanwhile comes to nothing, Cancel ends the read at
    // once and closes the wizard; nothing is stored.
    void silentPipeWaitsWithCancelAtHand()
    {
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmIQWizard* wizard = Wizard(form);
            if (!Check(wizard != nullptr, "not the wizard")) return int(mrCancel);
            failure = CheckWizardPipeWaits(
                wizard->wizard, wizard->btPrev, db->Folder(),
                [&](const QString& path) { wizard->edDataFile->SetFileName(path); }, wizard->pgError);
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, 0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(instrument->quality.GetRuns(false).empty());
    }

    // End to end: the view's Add imports a plate through the wizard, the run
    // shows on the chart and in the grid, and the report lists it.
    void runFromViewToReport()
    {
        const QString plate = WritePlate(QStringLiteral("from view.txt"), 3);
        const QString report = db->Folder() + QStringLiteral("/view report.mht");
        TScriptedDialogHook hook;
        TfrmIQView view;
        view.instrument_index = 0;
        view.UpdateQualityView();
        QCOMPARE(view.grid->rowCount(), 0);
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmIQWizard* wizard = Wizard(form);
            if (!Check(wizard != nullptr, "not the wizard")) return int(mrCancel);
            wizard->edDataFile->SetFileName(plate);
            wizard->wizard->Next();
            wizard->wizard->Finish();
            return int(mrCancel);
        });
        view.btAdd->click();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(view.grid->rowCount(), 1);
        QCOMPARE(view.quadrant_series[0]->count(), 1);
        QCOMPARE(view.quadrant_series[0]->at(0).y(), 100.0);
        QCOMPARE(view.grid->item(0, 4)->text(), plate);
        QVERIFY(!view.grid->item(0, 3)->text().isEmpty());
        QVERIFY(view.btReport->isEnabled());
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* dialog = qobject_cast<TfrmLoadFileDlg*>(form);
            if (dialog == nullptr) return int(mrCancel);
            dialog->edFile->SetFileName(report);
            return int(mrOk);
        });
        view.btReport->click();
        QCOMPARE(hook.opened.size(), std::size_t(1));
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains(QStringLiteral("</td><td>") + plate.toHtmlEscaped() +
                              QStringLiteral("</td><td>100.00%</td><td>100.00%</td><td>100.00%</td><td>100.00%</td></tr>")));
        QVERIFY(text.contains(QStringLiteral("Content-Type: image/png")));
    }

    // No instrument at all, or none with quality control: an error box and
    // no wizard, so no null instrument reaches the import.
    void launcherRefuses()
    {
        TScriptedDialogHook hook;
        TXDatabase::Instance()->instruments.clear();
        StartInstrumentQualityWizard(nullptr, -1);
        QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Error: No instruments configured"));
        db->AddInstrument(L"Zkt", 1);
        StartInstrumentQualityWizard(nullptr, -1);
        QCOMPARE(hook.task_dialogs.size(), std::size_t(2));
        QVERIFY(hook.modal_forms.empty());
    }
};

QTEST_MAIN(QcWizardTest)
#include "qc_wizard_test.moc"
