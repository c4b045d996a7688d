// The load and save file window, driven through the scripted dialog hook:
// captions and labels of each mode, the browse dialog's options, Ok's state,
// and what the launcher returns.
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "ui/shell/file_dialog.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/last_folder.h"

namespace {

// Every modal script calls this on the dialog the hook hands it and dereferences the result
// unchecked. qobject_cast returns null for any other dialog type, so each script relies on the
// first modal of a run being the load/save form.
TfrmLoadFileDlg* Form(QDialog* dialog)
{
    return qobject_cast<TfrmLoadFileDlg*>(dialog);
}

}  // namespace

// Each test installs a TScriptedDialogHook whose modal_scripts run in order against the form that
// RunLoadSaveFileDialog opens. A script reads and clicks widgets on that form. Browse requests
// land in file_dialogs and take their answers from file_answers.
class FileDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Both runs pass an empty caption and an empty label, so these rows hold the defaults. The
    // leading spaces belong to the expected text: two in load mode, one in save mode.
    void defaultsOfEachMode_data()
    {
        QTest::addColumn<bool>("load");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("label");
        QTest::newRow("load") << true << "  Load file" << "  Please select the file to load and press OK";
        QTest::newRow("save") << false << " Save file" << " Please select the file to save and press OK";
    }
    void defaultsOfEachMode()
    {
        QFETCH(bool, load);
        QFETCH(QString, caption);
        QFETCH(QString, label);
        TScriptedDialogHook hook;
        QString shown_caption, shown_label;
        bool ok_enabled = false, editable = true;
        // The script reads every value before clicking anything, since Browse and Cancel would
        // change what it reads.
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            TfrmLoadFileDlg* form = Form(dialog);
            shown_caption = form->windowTitle();
            shown_label = form->edFile->LabelText();
            ok_enabled = form->btOk->isEnabled();
            editable = !form->edFile->Editor()->isReadOnly();
            // No answer is queued, yet the click still records exactly one request in
            // file_dialogs, which the checks below inspect. Cancel then makes the run return an
            // empty string.
            form->edFile->BrowseButton()->click();
            form->btCancel->click();
            return int(mrNone);
        });
        // The filter arrives as label|pattern pairs joined by semicolons. It must reach the browse
        // dialog in Qt's "label (pattern);;label (pattern)" form, without the space that followed
        // the semicolon.
        QCOMPARE(RunLoadSaveFileDialog(nullptr, "Text file|*.txt; Any file|*.*", load, "", "", ""), QString());
        QCOMPARE(shown_caption, caption);
        QCOMPARE(shown_label, label);
        QVERIFY(ok_enabled);  // enabled until the field first changes
        // The name cannot be typed; the other tests fill the field through Browse, Browse() or
        // SetFileName.
        QVERIFY(!editable);
        QCOMPARE(hook.file_dialogs.size(), size_t(1));
        const TFileDialogRequest& browse = hook.file_dialogs[0];
        // The browse dialog reuses the window caption as its title. Load mode requires an existing
        // file, save mode asks before overwriting, and both require the folder to exist.
        QCOMPARE(browse.title, caption);
        QCOMPARE(browse.save, !load);
        QCOMPARE(browse.fileMustExist, load);
        QVERIFY(browse.pathMustExist);
        QCOMPARE(browse.overwritePrompt, !load);
        QCOMPARE(browse.filter, QString("Text file (*.txt);;Any file (*.*)"));
        // A run opens one modal form, identified here by its object name.
        QCOMPARE(hook.modal_forms, std::vector<QString>{"frmLoadFileDlg"});
    }

    void chosenFileIsReturned()
    {
        TScriptedDialogHook hook;
        // This queued path is what the browse dialog answers; Ok then hands it back unchanged as
        // the result.
        hook.file_answers.push_back("/archives/sorbeldb_1.bin");
        QString caption, label, title;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            TfrmLoadFileDlg* form = Form(dialog);
            caption = form->windowTitle();
            label = form->edFile->LabelText();
            form->edFile->BrowseButton()->click();
            form->btOk->click();
            return int(mrNone);
        });
        // A caller's caption and label replace the defaults, and the caption also becomes the
        // browse title.
        QCOMPARE(RunLoadSaveFileDialog(nullptr, "Sentiva Database files(*.bin)|*.bin", true, "Sentiva Database Archive",
                                       "Please select an archive to open", ""),
                 QString("/archives/sorbeldb_1.bin"));
        QCOMPARE(caption, QString("Sentiva Database Archive"));
        QCOMPARE(label, QString("Please select an archive to open"));
        QCOMPARE(hook.file_dialogs[0].title, QString("Sentiva Database Archive"));
    }

    // In save mode an initial file fills the field and comes back as-is on Ok. No browse happens,
    // and an empty filter is accepted.
    void initialFileInSaveModeIsReturnedUnchanged()
    {
        TScriptedDialogHook hook;
        QString shown;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            shown = Form(dialog)->edFile->FileName();
            Form(dialog)->btOk->click();
            return int(mrNone);
        });
        QCOMPARE(RunLoadSaveFileDialog(nullptr, "", false, "Instrument Quality Report", "", "/out/Lab 1 quality.mht"),
                 QString("/out/Lab 1 quality.mht"));
        QCOMPARE(shown, QString("/out/Lab 1 quality.mht"));
        QVERIFY(hook.file_dialogs.empty());
    }

    void okFollowsTheFieldAndCancelOrCloseGiveNothing()
    {
        TScriptedDialogHook hook;
        bool enabled_with_file = false, enabled_when_emptied = true;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            TfrmLoadFileDlg* form = Form(dialog);
            // Ok tracks the field: enabled once it holds a path, disabled once SetFileName empties
            // it.
            form->edFile->SetFileName("/a/b.txt");
            enabled_with_file = form->btOk->isEnabled();
            form->edFile->SetFileName("");
            enabled_when_emptied = form->btOk->isEnabled();
            // Like Cancel, closing through close() must return an empty string, even though the
            // field started with /a/start.txt.
            form->close();  // the close box
            return int(mrNone);
        });
        QCOMPARE(RunLoadSaveFileDialog(nullptr, "", true, "", "", "/a/start.txt"), QString());
        QVERIFY(enabled_with_file);
        QVERIFY(!enabled_when_emptied);

        // Cancel after a file was chosen still gives nothing.
        hook.file_answers.push_back("/a/chosen.txt");
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            // This calls Browse() directly rather than clicking the button, so it consumes the
            // queued "/a/chosen.txt".
            Form(dialog)->edFile->Browse();
            Form(dialog)->btCancel->click();
            return int(mrNone);
        });
        QCOMPARE(RunLoadSaveFileDialog(nullptr, "", true, "", "", ""), QString());
        // Ok with an empty field (before any change) is the same as cancelling.
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            // With no change since opening, Ok is still enabled, as defaultsOfEachMode shows, but
            // an empty field returns nothing.
            Form(dialog)->btOk->click();
            return int(mrNone);
        });
        QCOMPARE(RunLoadSaveFileDialog(nullptr, "", true, "", "", ""), QString());
        // Across all three runs the hook must count no unanswered request, so the queued answer
        // was used.
        QCOMPARE(hook.unanswered, 0);
    }

    // Where the browse dialog starts: the caller's folder, else the folder
    // of the initial file, else the documents folder; never the working
    // folder, also for a relative or vanished folder.
    void browseStartFolder_data()
    {
        QTest::addColumn<QString>("initial_folder");
        QTest::addColumn<QString>("initial_file");
        QTest::addColumn<QString>("expected");  // "@" is the test's folder, "documents" the documents folder
        QTest::newRow("caller's folder") << "@/archives" << "" << "@/archives";
        QTest::newRow("caller's folder before the file's") << "@/archives" << "@/reports/r.mht" << "@/archives";
        QTest::newRow("folder of the initial file") << "" << "@/reports/r.mht" << "@/reports";
        QTest::newRow("nothing") << "" << "" << "documents";
        // The working folder is the temporary folder, where "archives" really exists. Falling back
        // to documents therefore shows the relative name was not resolved against it.
        QTest::newRow("relative folder") << "archives" << "" << "documents";
        QTest::newRow("vanished folder") << "@/gone" << "" << "documents";
        QTest::newRow("bare initial file") << "" << "r.mht" << "documents";
    }
    void browseStartFolder()
    {
        QFETCH(QString, initial_folder);
        QFETCH(QString, initial_file);
        QFETCH(QString, expected);
        // Only "archives" and "reports" are created, so the "@/gone" row names a folder that does
        // not exist.
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + "/archives") && QDir().mkpath(dir.path() + "/reports"));
        const QString working = QDir::currentPath();
        // Making the temporary folder current means a start in the working folder would show up as
        // dir.path(), which the last check rules out. The old folder is restored before any
        // comparison, so a failing QCOMPARE cannot leave it changed.
        QVERIFY(QDir::setCurrent(dir.path()));
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([](QDialog* dialog) {
            Form(dialog)->edFile->BrowseButton()->click();
            // Returns mrCancel without pressing any button, so each run ends after its single
            // browse.
            return int(mrCancel);
        });
        // QString::replace changes initial_file and initial_folder in place, turning each "@" into
        // the temporary path. The folder is the extra seventh argument.
        RunLoadSaveFileDialog(nullptr, "", true, "", "", initial_file.replace("@", dir.path()),
                              initial_folder.replace("@", dir.path()));
        QDir::setCurrent(working);
        QCOMPARE(hook.file_dialogs.size(), size_t(1));
        QCOMPARE(hook.file_dialogs[0].folder,
                 expected == "documents" ? DocumentsFolder() : expected.replace("@", dir.path()));
        QVERIFY(hook.file_dialogs[0].folder != dir.path());
    }

    void shot()
    {
        // Fills the field with a sample path, saves an image of the form as "file_dialog" and
        // cancels, with no checks.
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            Form(dialog)->edFile->SetFileName("/home/lab/scripts/add_instruments.txt");
            SaveShot(dialog, "file_dialog");
            return int(mrCancel);
        });
        RunLoadSaveFileDialog(nullptr, "Text file|*.txt; Any file|*.*", true, "", "", "");
    }
};

QTEST_MAIN(FileDialogTest)
#include "file_dialog_test.moc"
