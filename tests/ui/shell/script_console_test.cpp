// The script console: its controls, the script text built from the editor,
// running a script against the open database, loading a script file.
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <soci/soci.h>

#include <memory>
#include <string>

#include "core/support/curve_fixture.h"
#include "core/support/named_pipe.h"
#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/runs/run_viewer_form.h"
#include "ui/shell/file_dialog.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/script_console.h"
#include "ui/support/queued_input.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/silent_read.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"

namespace {

}  // namespace

class ScriptConsoleTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    QString log_path;

    int Tables(const char* name)
    {
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM sqlite_master WHERE name=:n",
            soci::use(std::string(name)), soci::into(count);
        return count;
    }

    QString Log()
    {
        TXLog::Instance()->Stream().flush();
        return ReadLog(log_path);
    }

    // An instrument, then a run read from `pipe`, then a line that leaves a
    // mark (the table after_pipe) when it runs.
    static QString SilentPipeScript(const TSilentPipe& pipe)
    {
        return QString("add_instrument: name=ZKT, type=ZKT4100 v1.4\nadd_run: instrument=ZKT, data_file=") +
               QString::fromStdString(pipe.Path()) + "\nsql: sql=CREATE TABLE after_pipe(x)";
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        log_path = settings->Folder() + "/console.log";
        TXLog::Instance()->SetDestination(log_path.toStdWString());
        QCOMPARE(open_database(nullptr, (settings->Folder() + "/sorbeldb.bin").toStdWString()), DatabaseReady);
        delete frmProgressDlg.data();
    }

    void cleanup()
    {
        delete frmProgressDlg.data();
        TXDatabase::Release();
        TXLog::Release();
        settings.reset();
    }

    // The window as designed: texts, the editor, the button column.
    void controls()
    {
        TfrmScripter console(nullptr);
        console.show();
        QCOMPARE(console.objectName(), QString("frmScripter"));
        QCOMPARE(console.size(), QSize(599, 250));
        QCOMPARE(console.minimumSize(), QSize(400, 250));
        QCOMPARE(console.lblTitle->Html(), QString("  <FONT SIZE=\"12\"><B>Run script</B></FONT>"));
        QCOMPARE(console.Label1->text(), QString("Enter database commands and press \"Run\""));
        QCOMPARE(console.btClearMemo->text(), QString("Clear"));
        QCOMPARE(console.btLoadMemo->text(), QString("Load from file"));
        QCOMPARE(console.btRunScript->text(), QString("Run"));
        QCOMPARE(console.btCancel->text(), QString("Close"));
        QCOMPARE(console.btClearMemo->y(), 56);
        QCOMPARE(console.btLoadMemo->y(), 94);
        QCOMPARE(console.btRunScript->y(), 133);
        QCOMPARE(console.btRunScript->geometry().right() + 1 + 8, console.width());
        QCOMPARE(console.btCancel->geometry().bottom() + 1 + 8, console.height());
        QCOMPARE(console.cmdmemo->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(QFontInfo(console.cmdmemo->font()).fixedPitch());
        // The memo ends 8 pixels before the buttons, which are as wide as
        // their widest caption needs (80 at the least).
        QVERIFY(console.btRunScript->width() >= 80);
        QCOMPARE(console.cmdmemo->geometry().right() + 1 + 16 + console.btRunScript->width(), console.width());
        // Anchored at the right when the window grows.
        console.resize(800, 400);
        QCOMPARE(console.btRunScript->geometry().right() + 1 + 8, 800);
        QCOMPARE(console.btCancel->geometry().bottom() + 1 + 8, 400);
        QCOMPARE(console.btRunScript->y(), 133);
        console.cmdmemo->setPlainText("# a script\nset: EnableQC=1\nsql: sql=DELETE FROM REPORT WHERE name='Old'\n");
        SaveShot(&console, "script_console");
    }

    // The script text: each line and a line feed, trailing blanks trimmed;
    // the untouched editor is one empty line; after Clear there are none.
    void scriptText_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<bool>("clear_first");
        QTest::addColumn<QString>("script");
        QTest::newRow("untouched") << QString() << false << QString("\n");
        QTest::newRow("cleared") << QString() << true << QString();
        QTest::newRow("lines") << QString("a: x=1\n\nb: y=2") << false << QString("a: x=1\n\nb: y=2\n");
        QTest::newRow("trailing blanks") << QString("set: k=v  \t \n  # c  ") << false
                                         << QString("set: k=v\n  # c\n");
        QTest::newRow("typed after clear") << QString("x") << true << QString("x\n");
    }

    void scriptText()
    {
        QFETCH(QString, editor);
        QFETCH(bool, clear_first);
        QFETCH(QString, script);
        TfrmScripter console(nullptr);
        if (clear_first) console.btClearMemo->click();
        if (!editor.isEmpty()) console.cmdmemo->setPlainText(editor);
        QCOMPARE(QString::fromStdWString(console.ScriptText()), script);
    }

    // Run: the script runs against the open database with the progress
    // dialog, which is hidden again; comments, lines without a colon and a
    // command without arguments (a warning) do not stop it; the editor keeps
    // its text.
    void runRunsTheScript()
    {
        TScriptedDialogHook hook;
        TfrmScripter console(nullptr);
        console.show();
        const QString text =
            "# a comment: sql=DELETE FROM REPORT\n"
            "no colon on this line\n"
            "sql:\n"
            "set: console_key=from the console\n"
            "sql: sql=CREATE TABLE console_made (x)";
        console.cmdmemo->setPlainText(text);
        console.btRunScript->click();
        QCOMPARE(Tables("console_made"), 1);
        QCOMPARE(TXConfiguration::Instance()->GetValue(L"console_key"), std::wstring(L"from the console"));
        QVERIFY(frmProgressDlg != nullptr);
        QVERIFY(!frmProgressDlg->isVisible());
        QCOMPARE(console.cmdmemo->toPlainText(), text);
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        const QString log = Log();
        QVERIFY2(log.contains("Warning! Line "), qPrintable(log));
        QVERIFY(log.contains("*** Command: set"));
        QVERIFY(!log.contains("DELETE FROM REPORT"));
    }

    // An opened archive is read-only: the lines that would change it are
    // refused, each with a line under the editor (and in the log); the file
    // keeps every byte; a run still opens with its samples loaded on demand.
    // A later run that changes nothing hides the lines again.
    void archiveRefusesChanges()
    {
        PTInstrument instrument = TestInstrument(10);
        instrument->Save();
        instrument->SaveCalibration();
        TXDatabase::Instance()->instruments.push_back(instrument);
        for (const wchar_t* name : {L"Kept A", L"Kept B"}) {
            PTRun run = TestRun(instrument, PlateSamples(3), name);
            run->SetRunDate(1700000000);
            run->Calculate(nullptr);
            run->SaveToDb(nullptr);
            TXDatabase::Instance()->runs.push_back(run);
        }
        instrument.reset();
        const QString archive = settings->Folder() + "/archive.bin";
        std::wstring archive_path = archive.toStdWString();
        QVERIFY(CreateArchive(archive_path, nullptr));
        std::wstring error;
        QVERIFY2(OpenArchive(archive_path, error, nullptr), qPrintable(QString::fromStdWString(error)));
        const QByteArray before = ReadFile(archive);

        TScriptedDialogHook hook;
        TfrmScripter console(nullptr);
        console.show();
        QVERIFY(console.lblRefused->isHidden());
        console.cmdmemo->setPlainText("del_run: name=Kept A\n"
                                      "add_run: instrument=" + QString::fromStdWString(TXDatabase::Instance()->instruments.at(0)->name) +
                                      ", data_file=" + settings->Folder() + "/run.csv\n"
                                      "sql: sql=DELETE FROM RUN\n"
                                      "sql: sql=SELECT COUNT(*) FROM RUN");
        console.btRunScript->click();
        const QStringList refused = {"The opened archive is read-only: line 1 (del_run) was refused",
                                     "The opened archive is read-only: line 2 (add_run) was refused",
                                     "The opened archive is read-only: line 3 (sql) was refused"};
        QVERIFY(console.lblRefused->isVisible());
        QCOMPARE(console.lblRefused->text(), refused.join('\n'));
        QVERIFY(console.lblRefused->geometry().top() > console.cmdmemo->geometry().bottom());
        QVERIFY(console.lblRefused->height() >= console.lblRefused->heightForWidth(console.lblRefused->width()));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        const QString log = Log();
        for (const QString& line : refused) QVERIFY2(log.contains(line + "\n"), qPrintable(log));
        SaveShot(&console, "script_console_archive");

        QCOMPARE(ReadFile(archive), before);
        QCOMPARE(TXDatabase::Instance()->runs.size(), size_t(2));
        TRun& run = *TXDatabase::Instance()->runs.at(0);
        QVERIFY(!run.samples_loaded);
        bool viewed = false;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* viewer = qobject_cast<TfrmRunViewer*>(dialog);
            viewed = viewer != nullptr && viewer->Filled() && run.samples_loaded &&
                     !run.samples.at(0)->targets.empty();
            return int(mrCancel);
        });
        ShowRun(run, nullptr);
        QVERIFY(viewed);
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(ReadFile(archive), before);

        console.cmdmemo->setPlainText("sql: sql=SELECT 1");
        console.btRunScript->click();
        QVERIFY(console.lblRefused->isHidden());
        QCOMPARE(console.cmdmemo->geometry().bottom() + 1 + 8, console.height());
    }

    // Clear and Run does nothing at all: no progress dialog.
    void clearThenRunDoesNothing()
    {
        TfrmScripter console(nullptr);
        console.cmdmemo->setPlainText("sql: sql=CREATE TABLE never_made (x)");
        console.btClearMemo->click();
        console.btRunScript->click();
        QVERIFY(frmProgressDlg == nullptr);
        QCOMPARE(Tables("never_made"), 0);
    }

    // Load from file: the file's lines (CR LF or LF) replace the editor's;
    // cancelling keeps them; a file that cannot be read is reported with the
    // editor already cleared.
    void loadFromFile()
    {
        const QString path = settings->Folder() + "/script.txt";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("set: a=1\r\n# two\r\n\r\nsql: sql=SELECT 1\n");
        }
        TScriptedDialogHook hook;
        TfrmScripter console(nullptr);
        console.cmdmemo->setPlainText("old text");

        QString filter;
        QString caption;
        QString label;
        auto choose = [&](const QString& file) {
            return [&, file](QDialog* dialog) {
                auto* form = qobject_cast<TfrmLoadFileDlg*>(dialog);
                filter = form->edFile->Filter();
                caption = form->windowTitle();
                label = form->edFile->LabelText();
                if (file.isEmpty()) {
                    form->btCancel->click();
                } else {
                    form->edFile->SetFileName(file);
                    form->btOk->click();
                }
                return int(mrNone);
            };
        };

        hook.modal_scripts.push_back(choose(QString()));
        console.btLoadMemo->click();
        QCOMPARE(console.cmdmemo->toPlainText(), QString("old text"));
        QCOMPARE(filter, QString("Text file|*.txt; Any file|*.*"));
        QCOMPARE(caption, QString("  Load file"));
        QCOMPARE(label, QString("  Please select the file to load and press OK"));

        hook.modal_scripts.push_back(choose(path));
        console.btLoadMemo->click();
        QCOMPARE(console.Lines(), QStringList({"set: a=1", "# two", "", "sql: sql=SELECT 1"}));
        QCOMPARE(QString::fromStdWString(console.ScriptText()), QString("set: a=1\n# two\n\nsql: sql=SELECT 1\n"));

        hook.modal_scripts.push_back(choose(settings->Folder() + "/missing.txt"));
        console.btLoadMemo->click();
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QVERIFY(hook.message_boxes[0].text.startsWith("Cannot open file \""));
        QVERIFY(hook.message_boxes[0].icon == TDialogIcon::Error);
        QVERIFY(console.Lines().isEmpty());
    }

    // A script whose add_run reads a silent named pipe: the console paints
    // while it waits; a click on Clear and one on another window, queued
    // meanwhile, come to nothing, then or after the writer has gone; the
    // read then fails and the run goes on with the next line.
    void silentPipeDropsInputMeanwhile()
    {
        TSilentPipe pipe((settings->Folder() + "/silent data").toStdString());
        TfrmScripter console(nullptr);
        const QString script = SilentPipeScript(pipe);
        console.cmdmemo->setPlainText(script);
        console.show();
        QPushButton other("Instruments");
        int other_clicks = 0;
        connect(&other, &QPushButton::clicked, [&] { ++other_clicks; });
        other.show();
        const TSilentRead seen = RunSilentRead(
            &console, pipe, [&] { console.btRunScriptClick(); },
            [&] {
                QueueClick(console.btClearMemo);
                QueueClick(&other);
            },
            [&] { pipe.Close(); });
        QVERIFY(seen.ended_at >= 0);
        QVERIFY2(seen.ticks >= 10, qPrintable(QString::number(seen.ticks)));
        QVERIFY2(seen.paints >= 5, qPrintable(QString::number(seen.paints)));
        QTest::qWait(100);
        QCOMPARE(console.cmdmemo->toPlainText(), script);
        QCOMPARE(other_clicks, 0);
        QVERIFY(console.isVisible());
        QVERIFY(Log().contains("STD Exception: No valid samples read from the data file"));
        QCOMPARE(Tables("after_pipe"), 1);
        QVERIFY(TXDatabase::Instance()->runs.empty());
    }

    // Close, Escape or the close box while a script's read (or the loading
    // of a script) waits for a silent named pipe: the read ends at once, no
    // later line runs, nothing is stored, and the console closes.
    void silentPipeEndsOnClose_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("load");
        for (const bool load : {false, true})
            for (const char* way : {"Close", "Escape", "close box"})
                QTest::addRow("%s, %s", load ? "load" : "run", way) << QString(way) << load;
    }

    void silentPipeEndsOnClose()
    {
        QFETCH(QString, way);
        QFETCH(bool, load);
        TSilentPipe pipe((settings->Folder() + "/silent data").toStdString());
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = qobject_cast<TfrmLoadFileDlg*>(dialog);
            form->edFile->SetFileName(QString::fromStdString(pipe.Path()));
            form->btOk->click();
            return int(mrNone);
        });
        TfrmScripter console(nullptr);
        console.cmdmemo->setPlainText(SilentPipeScript(pipe));
        console.show();
        const TSilentRead seen = RunSilentRead(
            &console, pipe, [&] { load ? console.btLoadMemo->click() : console.btRunScript->click(); }, nullptr,
            [&] {
                if (way == "Close") QueueClick(console.btCancel);
                else if (way == "Escape") QueueKey(&console, Qt::Key_Escape);
                else QueueClose(&console);
            });
        QString slow;
        QVERIFY2(seen.EndedWithin(300, slow), qPrintable(slow));
        for (int i = 0; i < 25 && console.isVisible(); ++i) QTest::qWait(20);
        QVERIFY(!console.isVisible());
        QCOMPARE(console.ModalResult(), int(mrCancel));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(Tables("after_pipe"), 0);
        QVERIFY(TXDatabase::Instance()->runs.empty());
        if (!load) QVERIFY(Log().contains(QString("STD Exception: Reading was cancelled: ") + settings->Folder()));
    }

    // The launcher runs the console through the dialog hook.
    void showScriptConsole()
    {
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* console = qobject_cast<TfrmScripter*>(dialog);
            console->cmdmemo->setPlainText("set: launcher_key=1");
            console->btRunScript->click();
            console->btCancel->click();
            return int(mrNone);
        });
        ShowScriptConsole(nullptr);
        QCOMPARE(hook.modal_forms, std::vector<QString>({"frmScripter"}));
        QCOMPARE(TXConfiguration::Instance()->GetValue(L"launcher_key"), std::wstring(L"1"));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
    }
};

QTEST_MAIN(ScriptConsoleTest)
#include "script_console_test.moc"
