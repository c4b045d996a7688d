// The calibration wizard on generated calibration exports (a calibration
// with warnings that is stored, a late calibration that shows the error page
// and stores nothing, an import that fails, no instrument), and the
// calibration threshold table's rows and headings.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QLabel>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/readers/zkt_export_fixture.cpp"
#include "core/readers/text_file.h"
#include "core/runs/run.h"
#include "core/support/unix_socket.h"
#include "core/scripts/database_utils.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/instruments/calibration_table_frame.h"
#include "ui/instruments/calibration_wizard.h"
#include "ui/support/busy_finish.h"
#include "ui/support/calibration_export.h"
#include "ui/support/database_sync_gate.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/silent_read.h"
#include "ui/support/typed_answers.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/wizard.h"

namespace {

// "ZKT4100 v1.4" of the standard data: samples of four wells, text export.
constexpr int ZktStdInstrument = 1;

// A click on `widget`, given to its window as the window system gives it.
void ClickThroughWindow(QWidget* widget)
{
    QWindow* window = widget->window()->windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, window->mapFromGlobal(widget->mapToGlobal(widget->rect().center())));
}

}  // namespace

class CalibrationWizardTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    // The database's syncs pass through a gate a test may hold.
    std::unique_ptr<TDatabaseSyncGate> database_syncs;
    PTInstrument instrument;
    QString failure;  // the first check that failed inside a modal script

    bool Fail(bool bad, const char* what)
    {
        if (bad && failure.isEmpty()) failure = QString::fromUtf8(what);
        return bad;
    }

    PTInstrument AddInstrument(const std::wstring& name)
    {
        auto created = std::make_shared<TInstrument>(name, TXDatabase::Instance()->GetStdInstrumentByRowid(ZktStdInstrument));
        created->Save();
        TXDatabase::Instance()->instruments.push_back(created);
        return created;
    }

    // A calibration export of three samples; `cycle` gives the crossing
    // cycle of (sample 1..3, mapping).
    QString WriteExport(const QString& name, const std::function<int(int, std::size_t)>& cycle, int samples = 3)
    {
        const TStdInstrument& std_instrument = *TXDatabase::Instance()->GetStdInstrumentByRowid(ZktStdInstrument);
        const QString path = settings->Folder() + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        std::ofstream(path.toStdString(), std::ios::binary) << CalibrationExportBytes(std_instrument, cycle, samples);
        return path;
    }

    static TfrmCalibrationWizard* Wizard(QDialog* form)
    {
        auto* wizard = qobject_cast<TfrmCalibrationWizard*>(form);
        if (wizard == nullptr) qWarning("not the calibration wizard");
        return wizard;
    }

    // The data file chosen, Next clicked through the window: true on the
    // last page.
    bool ClickedToTheLastPage(TfrmCalibrationWizard* wizard, const QString& file)
    {
        if (Fail(!QTest::qWaitForWindowActive(wizard), "the wizard is not active")) return false;
        wizard->edDataFile->SetFileName(file);
        ClickThroughWindow(wizard->wizard->Button(wbNext));
        return !Fail(wizard->wizard->ActivePage() != wizard->pgLast, "last page");
    }

    static int StoredCalibrationRows()
    {
        int stored = 0;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM CALIBRATION", soci::into(stored);
        return stored;
    }

private slots:
    void init()
    {
        failure.clear();
        settings = std::make_unique<TTestSettings>();
        database_syncs = std::make_unique<TDatabaseSyncGate>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
        // Levels of 1/16, so that every threshold is exactly 1.0.
        UseSixteenthLevels(*TXDatabase::Instance()->GetStdInstrumentByRowid(ZktStdInstrument));
        instrument = AddInstrument(L"Bench \"A\"");
    }

    void cleanup()
    {
        instrument.reset();
        TXDatabase::Release();
        database_syncs.reset();
        settings.reset();
        TXLog::Release();
    }

    // Finish on a busy disk: while the commit's sync of the database file,
    // and then the settings file's, is held, the wizard paints; a click on
    // Finish or Back, Escape and the close box made meanwhile never act.
    // The commit syncs on a thread of its own; the calibration is stored
    // whole, the data file's folder remembered in one write of the
    // settings, and the wizard closes.
    void finishWaitsForTheDiskWithTheWindowPainting()
    {
        const QString file = WriteExport(QStringLiteral("runs/calibration run.csv"), [](int, std::size_t) { return 25; });
        const std::string ini = QString::fromStdWString(settings->Reader().GetFilePath()).toStdString();
        TScriptedDialogHook hook;
        TBusyFinish seen;
        QString folder;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            wizard->edDataFile->SetFileName(file);
            wizard->wizard->Next();
            if (Fail(wizard->wizard->ActivePage() != wizard->pgLast, "last page")) return 0;
            seen = FinishWizardOnBusyDisk(wizard->wizard, wizard->btPrev, *database_syncs, ini);
            folder = LoadLastFolder(wizard->edDataFile);
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QCOMPARE(BusyFinishFailure(seen), QString());
        QCOMPARE(hook.message_boxes.size() + hook.task_dialogs.size(), size_t(0));
        QCOMPARE(folder, settings->Folder() + QStringLiteral("/runs/"));
        QVERIFY(!instrument->calibration.empty());
        const int stored = StoredCalibrationRows();
        QCOMPARE(stored, static_cast<int>(instrument->calibration.size()));
    }

    // Sample 1 crosses four cycles early: its targets deviate from the
    // averaged Ct, which the last page lists as warnings; Finish stores the
    // thresholds with the comment.
    void calibrationWithWarningsIsStored()
    {
        // In a folder deeper than 1024 characters: the whole path is imported.
        const QString deep = QString(250, QLatin1Char('d')) + QLatin1Char('/');
        const QString file = WriteExport(deep + deep + deep + deep + deep + QStringLiteral("calibration run.csv"),
                                         [](int s, std::size_t) { return s == 1 ? 21 : 25; });
        QVERIFY(file.size() > 1024);
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            // One instrument: the wizard opens on the data-file page, Back disabled.
            if (Fail(wizard->wizard->ActivePage() != wizard->pgDataFile, "opens on the data-file page")) return 0;
            if (Fail(wizard->btPrev->isEnabled(), "wizard->btPrev->isEnabled()")) return 0;
            if (Fail(wizard->pgDataFile->EnabledButtons() & wbNext, "wizard->pgDataFile->EnabledButtons() & wbNext")) return 0;
            if (Fail(!wizard->lblDataFile->Html().contains(QStringLiteral("<B>ZKT4100 v1.4 (Bench \"A\")</B>")), "!wizard->lblDataFile->Html().contains(QStringLiteral(\"<B>ZKT4100 v1.4 (Bench \\\"A\\\")</B>\"))")) return 0;
            wizard->edDataFile->SetFileName(file);
            if (Fail(!(wizard->pgDataFile->EnabledButtons() & wbNext), "!(wizard->pgDataFile->EnabledButtons() & wbNext)")) return 0;
            wizard->wizard->Next();
            if (Fail(wizard->wizard->ActivePage() != wizard->pgLast, "wizard->wizard->ActivePage() != wizard->pgLast")) return 0;
            if (Fail(!wizard->btPrev->isEnabled(), "!wizard->btPrev->isEnabled()")) return 0;
            SaveShot(wizard, QStringLiteral("calibration_wizard_last"));
            if (Fail(wizard->edCalibrationName->text() != QStringLiteral("Calibrated from calibration run.csv"), "wizard->edCalibrationName->text() != QStringLiteral(\"Calibrated from calibration run.csv\")")) return 0;
            if (Fail(!wizard->lblFinalWarning->Html().startsWith(QStringLiteral("<IMG SRC=\"idx:2\"")), "!wizard->lblFinalWarning->Html().startsWith(QStringLiteral(\"<IMG SRC=\\\"idx:2\\\"\"))")) return 0;
            if (Fail(!wizard->lblFinalWarningDetails->Html().contains(QStringLiteral("<LI>The Second calibration sample")), "!wizard->lblFinalWarningDetails->Html().contains(QStringLiteral(\"<LI>The Second calibration sample\"))")) return 0;
            // The links: the run viewer in calibration mode, then the table
            // of the computed thresholds titled with the instrument's name.
            wizard->lblShowRunAnchorClick(QStringLiteral("Show"));
            wizard->lblShowRunAnchorClick(QStringLiteral("Thresholds"));
            wizard->lblShowRunAnchorClick(QStringLiteral("Other"));
            wizard->edCalibrationName->setText(QStringLiteral("Lot 7"));
            wizard->wizard->Finish();
            return 0;
        });
        hook.modal_scripts.push_back([](QDialog*) { return int(mrOk); });  // the run viewer
        QString table_title, table_notes;
        int table_rows = 0;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* table = qobject_cast<TfrmInstrumentTable*>(dialog);
            if (table == nullptr) return 0;
            table_title = table->lblFormTitle->toolTip();
            table_notes = table->lblTitle->Html();
            table_rows = table->grid->rowCount();
            return int(mrOk);
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QCOMPARE(hook.modal_forms.size(), size_t(3));
        QCOMPARE(hook.modal_forms[0], QStringLiteral("frmCalibrationWizard"));
        QCOMPARE(hook.modal_forms[1], QStringLiteral("frmRunViewer"));
        QCOMPARE(hook.modal_forms[2], QStringLiteral("frmInstrumentTable"));
        QCOMPARE(table_title, QStringLiteral("Calibration thresholds for: Bench \"A\""));
        QCOMPARE(table_notes, QStringLiteral("<B>Calibrated:</B>: Never<BR><B>Notes</B>: Current calibration"));
        QCOMPARE(table_rows, static_cast<int>(instrument->calibration.size()));
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QVERIFY(!instrument->calibration.empty());
        QCOMPARE(instrument->cal_comments, std::wstring(L"Lot 7"));
        QVERIFY(instrument->cal_date > 0);
        for (const auto& [target, threshold] : instrument->calibration) QCOMPARE(threshold, 1.0);
        const int stored = StoredCalibrationRows();
        QCOMPARE(stored, static_cast<int>(instrument->calibration.size()));
    }

    // Through the window as a user goes: Next clicked to the last page,
    // a comment typed without a click into its field, Return and Enter
    // among the keys. Every key goes into the comment; none reaches Cancel
    // (no exit question, the wizard stays); Finish stores the comment.
    void typingOnTheLastPageGoesIntoTheComment()
    {
        const QString file = WriteExport(QStringLiteral("calibration run.csv"), [](int, std::size_t) { return 25; });
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            if (!ClickedToTheLastPage(wizard, file)) return 0;
            if (Fail(form->focusWidget() != wizard->edCalibrationName, "the focus is not on the comment")) return 0;
            for (const Qt::Key key : {Qt::Key_Space, Qt::Key_L, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_7})
                QTest::keyClick(form->windowHandle(), key);
            if (Fail(!form->isVisible() || !hook.task_dialogs.empty(), "a key pressed Cancel")) return 0;
            if (Fail(wizard->edCalibrationName->text() != QStringLiteral("Calibrated from calibration run.csv l 7"),
                     "the comment did not get the keys"))
                return 0;
            ClickThroughWindow(wizard->wizard->Button(wbFinish));
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QCOMPARE(instrument->cal_comments, std::wstring(L"Calibrated from calibration run.csv l 7"));
        const int stored = StoredCalibrationRows();
        QCOMPARE(stored, static_cast<int>(instrument->calibration.size()));
    }

    // On the last page, whose Back and Next are hidden, Alt+B and Alt+N
    // (and Alt with a letter no button has) type nothing into the comment:
    // the letters typed alone go in, and Finish stores the comment.
    void altWithALetterTypesNothingIntoTheComment()
    {
        const QString file = WriteExport(QStringLiteral("calibration run.csv"), [](int, std::size_t) { return 25; });
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            if (!ClickedToTheLastPage(wizard, file)) return 0;
            if (Fail(form->focusWidget() != wizard->edCalibrationName, "the focus is not on the comment")) return 0;
            for (const Qt::Key key : {Qt::Key_B, Qt::Key_N, Qt::Key_K})
                QTest::keyClick(form->windowHandle(), key, Qt::AltModifier);
            if (Fail(wizard->edCalibrationName->text() != QStringLiteral("Calibrated from calibration run.csv"),
                     "Alt typed into the comment"))
                return 0;
            if (Fail(!form->isVisible() || wizard->wizard->ActivePage() != wizard->pgLast, "Alt left the last page"))
                return 0;
            for (const Qt::Key key : {Qt::Key_Space, Qt::Key_B, Qt::Key_N}) QTest::keyClick(form->windowHandle(), key);
            ClickThroughWindow(wizard->wizard->Button(wbFinish));
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QCOMPARE(instrument->cal_comments, std::wstring(L"Calibrated from calibration run.csv bn"));
    }

    // Escape on the last page asks whether to throw the calibration away.
    // Someone typing on into the question (a space, Return, Enter, a "y", a
    // word with a "y") keeps it: the wizard stays with the comment typed and
    // Finish stores it. Only Alt with Yes's access key answers Yes.
    void keysTypedOnKeepTheCalibration_data() { AddTypedKeysRows(); }
    void keysTypedOnKeepTheCalibration()
    {
        QFETCH(int, keys);
        const TTypedKeys& typed = TypedKeysTable()[std::size_t(keys)];
        const QString file = WriteExport(QStringLiteral("calibration run.csv"), [](int, std::size_t) { return 25; });
        TTypedAnswersHook hook(typed);
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            if (!ClickedToTheLastPage(wizard, file)) return 0;
            for (const Qt::Key key : {Qt::Key_Space, Qt::Key_L, Qt::Key_7})
                QTest::keyClick(form->windowHandle(), key);
            QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
            if (typed.answers_yes) {
                Fail(form->isVisible(), "Yes left the wizard open");
                return 0;
            }
            if (Fail(!form->isVisible() || wizard->wizard->ActivePage() != wizard->pgLast,
                     "the calibration was thrown away"))
                return 0;
            ClickThroughWindow(wizard->wizard->Button(wbFinish));
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QVERIFY2(hook.failure.isEmpty(), qPrintable(hook.failure));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Exit calibration?"));
        QCOMPARE(hook.answers, std::vector<int>{typed.answers_yes ? int(mrYes) : int(mrNo)});
        QCOMPARE(hook.focused_buttons, std::vector<QString>{QStringLiteral("&No")});
        const int stored = StoredCalibrationRows();
        if (typed.answers_yes) {
            QVERIFY(instrument->calibration.empty());
            QCOMPARE(stored, 0);
        } else {
            QCOMPARE(instrument->cal_comments, std::wstring(L"Calibrated from calibration run.csv l7"));
            QVERIFY(!instrument->calibration.empty());
            QCOMPARE(stored, static_cast<int>(instrument->calibration.size()));
        }
    }

    // Thresholds of more than six digits: once Finish stored them, the
    // instrument holds them as stored, as the next start loads them.
    void finishedCalibrationIsHeldAsStored()
    {
        for (const PTStdInstrumentTarget& mapping : instrument->std_instrument->targets)
            mapping->cal_threshold_lvl = 0.0625 * 1.2345678;
        const QString file = WriteExport(QStringLiteral("calibration run.csv"), [](int, std::size_t) { return 25; });
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            wizard->edDataFile->SetFileName(file);
            wizard->wizard->Next();
            if (Fail(wizard->wizard->ActivePage() != wizard->pgLast, "last page")) return 0;
            wizard->wizard->Finish();
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QVERIFY(!instrument->calibration.empty());
        std::map<int, double> held;
        for (const auto& [target, threshold] : instrument->calibration) {
            QCOMPARE(threshold, 1.23457);
            held[target->id] = threshold;
        }
        LoadInstruments(nullptr);
        std::map<int, double> loaded;
        for (const auto& [target, threshold] : TXDatabase::Instance()->instruments.at(0)->calibration)
            loaded[target->id] = threshold;
        QVERIFY(held == loaded);
    }

    // Every curve crosses at cycle 34: the engine reports a failed
    // calibration; the error page shows its text, Finish is out of reach,
    // and closing asks before the imported run is dropped.
    void lateCalibrationShowsTheErrorPage()
    {
        const QString file = WriteExport(QStringLiteral("late.csv"), [](int, std::size_t) { return 34; });
        TScriptedDialogHook hook;
        hook.task_answers = {mrNo, mrYes};
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            wizard->edDataFile->SetFileName(file);
            wizard->wizard->Next();
            if (Fail(wizard->wizard->ActivePage() != wizard->pgError, "wizard->wizard->ActivePage() != wizard->pgError")) return 0;
            SaveShot(wizard, QStringLiteral("calibration_wizard_error"));
            if (Fail(!wizard->lblShowRun->isVisibleTo(wizard), "!wizard->lblShowRun->isVisibleTo(wizard)")) return 0;
            if (Fail(!wizard->lblErrorText->Html().startsWith(QStringLiteral("<IMG SRC=\"idx:3\"")), "!wizard->lblErrorText->Html().startsWith(QStringLiteral(\"<IMG SRC=\\\"idx:3\\\"\"))")) return 0;
            if (Fail(!wizard->lblErrorText->Html().contains(QStringLiteral("<LI>Calibration has failed due to late Ct")), "!wizard->lblErrorText->Html().contains(QStringLiteral(\"<LI>Calibration has failed due to late Ct\"))")) return 0;
            if (Fail(!wizard->Thresholds().empty(), "!wizard->Thresholds().empty()")) return 0;
            wizard->wizard->Finish();  // not offered on this page
            wizard->wizard->Cancel();  // No: stays
            if (Fail(!wizard->isVisible(), "!wizard->isVisible()")) return 0;
            wizard->btPrev->click();
            if (Fail(wizard->wizard->ActivePage() != wizard->pgDataFile, "wizard->wizard->ActivePage() != wizard->pgDataFile")) return 0;
            wizard->wizard->Cancel();  // Yes: closes
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Exit calibration?"));
        QCOMPARE(hook.task_dialogs[0].instruction, QStringLiteral("Exit the Instrument Calibration?"));
        QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("If you exit the calibration it will not be saved"));
        QVERIFY(instrument->calibration.empty());
        QCOMPARE(instrument->cal_date, -1);
    }

    // A run of four samples is refused by the engine: the error page shows
    // its message without the run link; with two instruments the wizard
    // opens on the instrument page and Cancel before an import asks nothing.
    void failedImportAndTwoInstruments()
    {
        AddInstrument(L"Second");
        const QString file = WriteExport(QStringLiteral("four.csv"), [](int, std::size_t) { return 25; }, 4);
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            if (Fail(wizard->wizard->ActivePage() != wizard->pgInstrument, "wizard->wizard->ActivePage() != wizard->pgInstrument")) return 0;
            if (Fail(wizard->btPrev->isEnabled(), "wizard->btPrev->isEnabled()")) return 0;
            if (Fail(wizard->Instrument() != TXDatabase::Instance()->instruments[0], "wizard->Instrument() != TXDatabase::Instance()->instruments[0]")) return 0;
            wizard->wizard->Next();
            if (Fail(wizard->wizard->ActivePage() != wizard->pgDataFile, "wizard->wizard->ActivePage() != wizard->pgDataFile")) return 0;
            if (Fail(wizard->pgDataFile->EnabledButtons() != (wbBack | wbCancel), "wizard->pgDataFile->EnabledButtons() != (wbBack | wbCancel)")) return 0;
            wizard->edDataFile->SetFileName(file + QStringLiteral(".missing"));
            if (Fail(wizard->pgDataFile->EnabledButtons() != (wbBack | wbCancel), "wizard->pgDataFile->EnabledButtons() != (wbBack | wbCancel)")) return 0;
            wizard->edDataFile->SetFileName(file);
            wizard->wizard->Next();
            if (Fail(wizard->wizard->ActivePage() != wizard->pgError, "wizard->wizard->ActivePage() != wizard->pgError")) return 0;
            if (Fail(wizard->lblShowRun->isVisibleTo(wizard), "wizard->lblShowRun->isVisibleTo(wizard)")) return 0;
            if (Fail(!wizard->lblErrorText->Html().contains(QStringLiteral(
                    "Error importing data from file:<BR><UL>Calibration run must contain exactly 3 samples!</UL>")), "!wizard->lblErrorText->Html().contains(QStringLiteral(                     \"Error importing data from file:<BR><UL>Calibration run must contain exactly 3 samples!</UL>\"))")) return 0;
            wizard->btPrev->click();
            wizard->btPrev->click();
            if (Fail(wizard->wizard->ActivePage() != wizard->pgInstrument, "wizard->wizard->ActivePage() != wizard->pgInstrument")) return 0;
            wizard->wizard->Cancel();
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QCOMPARE(hook.modal_forms.size(), size_t(1));
    }

    // A refusal of several lines (a channel the kit does not know, then what
    // the kit expects) shows each line apart on the error page, the file's
    // channel name literal.
    void refusalLinesShowApart()
    {
        const TStdInstrument& std_instrument = *TXDatabase::Instance()->GetStdInstrumentByRowid(ZktStdInstrument);
        std::vector<TZktCurve> curves =
            ZktPlateCurves(std_instrument, [](int, std::size_t) { return StepCurve(25); }, 3);
        curves.front().detector = "<b>DS</b>";
        const QString file = settings->Folder() + QStringLiteral("/channel.csv");
        std::ofstream(file.toStdString(), std::ios::binary) << ZktDataFile(curves);
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            wizard->edDataFile->SetFileName(file);
            wizard->wizard->Next();
            if (Fail(wizard->wizard->ActivePage() != wizard->pgError, "the error page")) return 0;
            const QString html = wizard->lblErrorText->Html();
            if (Fail(!html.contains(QStringLiteral("Cannot find match for channel \"&lt;b&gt;DS&lt;/b&gt;\"")),
                     "the channel's name escaped"))
                return 0;
            if (Fail(!html.contains(QStringLiteral("<BR>Instrument model: ZKT4100 v1.4")),
                     "the second line on a line of its own"))
                return 0;
            wizard->wizard->Cancel();
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
    }

    // What is no data file to read (a socket, a device) is offered and
    // refused on the error page with the reason under the engine's text.
    void socketAndDeviceAreRefusedWithTheReason()
    {
        const TBoundSocket socket((settings->Folder() + QStringLiteral("/socket.csv")).toStdString());
        const QList<std::pair<QString, QString>> cases = {
            {QString::fromStdString(socket.Path()), ToQString(SocketFileText)},
            {QStringLiteral("/dev/zero"), ToQString(DeviceFileText)},
        };
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            for (const auto& [path, reason] : cases) {
                wizard->edDataFile->SetFileName(path);
                if (Fail(!(wizard->pgDataFile->EnabledButtons() & wbNext), "Next offered")) return 0;
                wizard->wizard->Next();
                if (Fail(wizard->wizard->ActivePage() != wizard->pgError, "the error page")) return 0;
                const QString html = wizard->lblErrorText->Html();
                if (Fail(!html.contains(QStringLiteral("<UL>Cannot open data file<BR>Reason: ") + reason + QStringLiteral("</UL>")),
                         "the reason under the engine's text"))
                    return 0;
                SaveShot(wizard, QStringLiteral("calibration_wizard_socket"));
                wizard->btPrev->click();
            }
            wizard->wizard->Cancel();
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QVERIFY(instrument->calibration.empty());
    }

    // A silent named pipe as the data file: the wizard paints while it
    // waits, input made meanwhile comes to nothing, Cancel ends the read at
    // once and closes the wizard; nothing is stored.
    void silentPipeWaitsWithCancelAtHand()
    {
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            TfrmCalibrationWizard* wizard = Wizard(form);
            failure = CheckWizardPipeWaits(
                wizard->wizard, wizard->btPrev, settings->Folder(),
                [&](const QString& path) { wizard->edDataFile->SetFileName(path); }, wizard->pgError);
            return 0;
        });
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QVERIFY(instrument->calibration.empty());
        QCOMPARE(StoredCalibrationRows(), 0);
    }

    // No instrument: the error dialog and no wizard.
    void noInstrumentShowsTheError()
    {
        TXDatabase::Instance()->instruments.clear();
        TScriptedDialogHook hook;
        RunCalibrationWizard(nullptr, -1);
        QCOMPARE(failure, QString());
        QCOMPARE(hook.modal_forms.size(), size_t(0));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Error: No instruments configured"));
        QCOMPARE(hook.task_dialogs[0].instruction, QStringLiteral("Before starting calibration, please configure an instrument"));
        QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("Use \"Instruments\" to add and edit your intstruments"));
        QCOMPARE(hook.task_dialogs[0].icon, TDialogIcon::Error);
    }

    // The table: short names and "%.2f" thresholds in the targets' order,
    // headings with their placeholders; Escape closes it.
    void thresholdTableTexts()
    {
        const auto& targets = TXDatabase::Instance()->GetStdInstrumentByRowid(ZktStdInstrument)->targets;
        TStdTargetValueMap table = {{targets[0]->std_target.get(), 1234.5678}, {targets[1]->std_target.get(), 0.125}};
        TfrmInstrumentTable form;
        form.Fill(table, QString(), -1, QString());
        QCOMPARE(form.grid->rowCount(), 2);
        QCOMPARE(form.grid->horizontalHeaderItem(0)->text(), QStringLiteral("Target"));
        QCOMPARE(form.grid->horizontalHeaderItem(1)->text(), QStringLiteral("Threshold"));
        // Listed by target, the lower row id first, wherever they lie.
        std::vector<const TStdTarget*> listed = {targets[0]->std_target.get(), targets[1]->std_target.get()};
        if (listed[1]->id < listed[0]->id) std::swap(listed[0], listed[1]);
        for (int row = 0; row < 2; ++row) {
            const TStdTarget* target = listed[row];
            QCOMPARE(form.grid->item(row, 0)->text(), ToQString(target->short_name));
            QCOMPARE(form.grid->item(row, 1)->text(), table.at(target) > 1000 ? QStringLiteral("1234.57") : QStringLiteral("0.13"));
        }
        QCOMPARE(form.lblFormTitle->toolTip(), QStringLiteral("Calibration thresholds for: Unnamed instrument"));
        QCOMPARE(form.lblTitle->Html(), QStringLiteral("<B>Calibrated:</B>: Never<BR><B>Notes</B>: None"));
        QCOMPARE(TfrmInstrumentTable::DateLineHtml(1700000000, QStringLiteral("Lot")),
                 QStringLiteral("<B>Calibrated:</B>: %1<BR><B>Notes</B>: Lot").arg(DateTimeText(1700000000, QString())));

        // A never calibrated instrument: no rows, "Never", "Not calibrated".
        TScriptedDialogHook hook;
        QString title, html;
        int rows = -1;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* table_form = qobject_cast<TfrmInstrumentTable*>(dialog);
            title = table_form->lblFormTitle->toolTip();
            html = table_form->lblTitle->Html();
            rows = table_form->grid->rowCount();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(table_form, &escape);
            return table_form->isVisible() ? -1 : 0;
        });
        ShowInstrumentThresholdsForListItem(nullptr, *instrument);
        QCOMPARE(title, QStringLiteral("Calibration thresholds for: ZKT4100 v1.4 (Bench \"A\")"));
        QCOMPARE(html, QStringLiteral("<B>Calibrated:</B>: Never<BR><B>Notes</B>: Not calibrated"));
        QCOMPARE(rows, 0);
        QCOMPARE(hook.message_boxes.size(), size_t(0));

        form.Fill(table, QStringLiteral("ZKT4100 v1.4 (Bench A)"), 1700000000, QStringLiteral("Calibrated from cal.csv"));
        form.resize(532, 300);
        SaveShot(&form, QStringLiteral("calibration_table"));
    }

    // The rows are listed in the catalogue's order (the targets' row ids),
    // the same at every start, whatever the order of the targets in memory.
    void thresholdTableRowsFollowTheCatalogue()
    {
        // The array's second target lies after the first in memory, but
        // comes first in the catalogue.
        TStdTarget targets[3];
        const int ids[3] = {30, 10, 20};
        const wchar_t* names[3] = {L"HSV-2", L"CMV", L"EBV"};
        TStdTargetValueMap table;
        for (int i = 0; i < 3; ++i) {
            targets[i].id = ids[i];
            targets[i].short_name = names[i];
            table[&targets[i]] = 20.0 + i;
        }
        TfrmInstrumentTable form;
        form.Fill(table, QString(), -1, QString());
        QCOMPARE(form.grid->rowCount(), 3);
        const QStringList expected = {QStringLiteral("CMV"), QStringLiteral("EBV"), QStringLiteral("HSV-2")};
        const QStringList thresholds = {QStringLiteral("21.00"), QStringLiteral("22.00"), QStringLiteral("20.00")};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(form.grid->item(row, 0)->text(), expected[row]);
            QCOMPARE(form.grid->item(row, 1)->text(), thresholds[row]);
        }
    }

    // A heading with a long instrument name is shown whole: it wraps onto
    // more lines, at the default font and at a 25% larger one.
    void thresholdTableLongHeading()
    {
        const QString title =
            QStringLiteral("ZKT4100 v1.4 (Bench cycler of the microbiology laboratory, room 2.14, by the north window)");
        const QString heading = QStringLiteral("Calibration thresholds for: ") + title;
        const QFont default_font = QApplication::font();
        for (const double scale : {1.0, 1.25}) {
            QFont font = default_font;
            font.setPointSizeF(default_font.pointSizeF() * scale);
            QApplication::setFont(font);
            TfrmInstrumentTable form;
            form.Fill(TStdTargetValueMap(), title, -1, QString());
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QLabel* label = form.lblFormTitle;
            QCOMPARE(label->text(), heading);
            QCOMPARE(label->toolTip(), heading);
            QVERIFY(label->wordWrap());
            // More than one line, and as high as its lines at its width.
            const QRect needed =
                label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 10000), Qt::TextWordWrap, heading);
            QVERIFY2(needed.height() > label->fontMetrics().lineSpacing(), qPrintable(QString::number(needed.height())));
            QVERIFY2(label->contentsRect().height() >= needed.height(),
                     qPrintable(QStringLiteral("%1 < %2").arg(label->contentsRect().height()).arg(needed.height())));
            QVERIFY(label->width() <= form.width());
            SaveShot(&form, QStringLiteral("calibration_table_long_%1").arg(scale > 1.0 ? "large" : "default"));
        }
        QApplication::setFont(default_font);
    }
};

QTEST_MAIN(CalibrationWizardTest)
#include "calibration_wizard_test.moc"
