// The file-name edit: the conversion of the windows' filters for Qt and the
// browse button, answered through the scripted dialog hook.
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "ui/support/scripted_dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/last_folder.h"

class FileNameEditTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a filter in the "description|patterns" form and the Qt form
    // ConvertDialogFilter must return. Pairs are joined with ";;", patterns split by semicolons
    // are put in parentheses with blanks between them, and blanks around each part are trimmed.
    void filters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qt");
        QTest::newRow("one pair") << "Text file|*.txt" << "Text file (*.txt)";
        QTest::newRow("two pairs") << "Text file|*.txt|Any file|*.*" << "Text file (*.txt);;Any file (*.*)";
        QTest::newRow("several patterns") << "Data|*.a;*.b" << "Data (*.a *.b)";
        QTest::newRow("blanks") << " Data | *.a ; *.b |Any|*.*" << "Data (*.a *.b);;Any (*.*)";
        // Text after a semicolon that follows the last pattern starts the next description, so
        // "*.txt; Any file|*.*" splits into two pairs.
        QTest::newRow("description after a semicolon") << "Text file|*.txt; Any file|*.*"
                                                        << "Text file (*.txt);;Any file (*.*)";
        // Parentheses inside the description are kept as written, and the patterns are still
        // appended after it.
        QTest::newRow("patterns in the description") << "Sentiva Database files(*.bin)|*.bin"
                                                     << "Sentiva Database files(*.bin) (*.bin)";
        QTest::newRow("model mask") << "Microsoft Excel file|*.xls" << "Microsoft Excel file (*.xls)";
        QTest::newRow("empty") << "" << "";
        // A description with no patterns, or with an empty pattern, yields nothing. A lone pattern
        // or an empty description uses the patterns as the description, and a trailing bar adds no
        // pair.
        QTest::newRow("description only") << "Text file" << "";
        QTest::newRow("pattern only") << "*.txt" << "*.txt (*.txt)";
        QTest::newRow("empty pattern") << "Text file|" << "";
        QTest::newRow("trailing bar") << "Text file|*.txt|" << "Text file (*.txt)";
        QTest::newRow("empty description") << "|*.csv" << "*.csv (*.csv)";
    }
    void filters()
    {
        QFETCH(QString, filter);
        QFETCH(QString, qt);
        QCOMPARE(ConvertDialogFilter(filter), qt);
    }

    // One edit opens three dialogs through the scripted hook. The hook records each request in
    // file_dialogs and answers from file_answers in order. A request with no answer queued counts
    // as unanswered, and Browse then returns false.
    void browseAsksWithTheEditsSettings()
    {
        QTemporaryDir dir;
        const QString runs = dir.path() + "/data/runs";
        const QString out = dir.path() + "/out";
        QVERIFY(QDir().mkpath(runs) && QDir().mkpath(out));
        TScriptedDialogHook hook;
        TFileNameEdit edit;
        edit.setObjectName("edDataFile");
        edit.SetFilter("Comma-separated file|*.csv");
        edit.SetDialogTitle("Open run data file for Mx3005P (Lab 1)");
        // The folder is set with a trailing slash, but the request below expects it without one.
        edit.SetInitialDir(runs + "/");
        edit.SetFileMustExist(true);
        edit.SetPathMustExist(true);
        QSignalSpy changed(&edit, &TFileNameEdit::changed);

        hook.file_answers.push_back(runs + "/run 1.csv");
        // A click on the browse button asks in open mode, with the edit's title, the converted
        // filter, both existence flags and no overwrite prompt.
        edit.BrowseButton()->click();
        QCOMPARE(hook.file_dialogs.size(), size_t(1));
        const TFileDialogRequest& asked = hook.file_dialogs[0];
        QVERIFY(!asked.save);
        QCOMPARE(asked.title, QString("Open run data file for Mx3005P (Lab 1)"));
        QCOMPARE(asked.folder, runs);
        QCOMPARE(asked.filter, QString("Comma-separated file (*.csv)"));
        QVERIFY(asked.fileMustExist);
        QVERIFY(asked.pathMustExist);
        QVERIFY(!asked.overwritePrompt);
        QCOMPARE(edit.FileName(), runs + "/run 1.csv");
        QCOMPARE(changed.size(), 1);

        // Cancelled: the field keeps its file; the next dialog starts there.
        QVERIFY(!edit.Browse());
        QCOMPARE(edit.FileName(), runs + "/run 1.csv");
        // The next request starts at the file the field already holds, passed as its fileName.
        QCOMPARE(hook.file_dialogs[1].fileName, runs + "/run 1.csv");
        QCOMPARE(changed.size(), 1);

        // Save mode without a folder starts in the folder of the file.
        edit.SetDialogKind(TFileNameEdit::TDialogKind::Save);
        // With the initial folder cleared, the dialog's folder comes from the current file
        // "runs/run 1.csv", which gives runs even in save mode.
        edit.SetInitialDir("");
        edit.SetOverwritePrompt(true);
        hook.file_answers.push_back(out + "/report.html");
        QVERIFY(edit.Browse());
        QVERIFY(hook.file_dialogs[2].save);
        QVERIFY(hook.file_dialogs[2].overwritePrompt);
        QCOMPARE(hook.file_dialogs[2].folder, runs);
        QCOMPARE(edit.FileName(), out + "/report.html");
        // Only the cancelled second dialog had no answer queued.
        QCOMPARE(hook.unanswered, 1);
    }

    // Where the dialog starts when the edit names no usable folder: never
    // the process's working folder, but the documents folder.
    void browseNeverStartsInTheWorkingFolder_data()
    {
        // "@" in the data is replaced by the temporary folder before use. The documents column
        // tells whether DocumentsFolder() is expected, or otherwise the temporary runs folder.
        QTest::addColumn<QString>("initial_dir");
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<bool>("documents");
        QTest::newRow("nothing") << "" << "" << true;
        // Relative names are never resolved against the working folder, even though it holds a
        // matching "runs" folder, so they fall back to the documents folder.
        QTest::newRow("relative folder") << "runs" << "" << true;
        QTest::newRow("folder that is gone") << "@/gone" << "" << true;
        QTest::newRow("bare file name") << "" << "run 1.csv" << true;
        QTest::newRow("relative file name") << "" << "runs/run 1.csv" << true;
        QTest::newRow("file in a folder that is gone") << "" << "@/gone/run 1.csv" << true;
        // Only an absolute file name whose folder exists gives that folder.
        QTest::newRow("file with its folder") << "" << "@/runs/run 1.csv" << false;
    }
    void browseNeverStartsInTheWorkingFolder()
    {
        QFETCH(QString, initial_dir);
        QFETCH(QString, file_name);
        QFETCH(bool, documents);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + "/runs"));
        // The working folder holds a "runs" folder too.
        const QString working = QDir::currentPath();
        // The working folder is put back before any check, so a failing comparison cannot leave
        // later tests in the temporary folder.
        QVERIFY(QDir::setCurrent(dir.path()));
        TScriptedDialogHook hook;
        TFileNameEdit edit;
        edit.SetInitialDir(initial_dir.replace("@", dir.path()));
        edit.SetFileName(file_name.replace("@", dir.path()));
        edit.Browse();
        QDir::setCurrent(working);
        QCOMPARE(hook.file_dialogs.size(), size_t(1));
        const QString folder = hook.file_dialogs[0].folder;
        QCOMPARE(folder, documents ? DocumentsFolder() : dir.path() + "/runs");
        QVERIFY(QFileInfo(folder).isAbsolute());
        // The working folder itself must never be offered as the dialog's folder.
        QVERIFY(folder != dir.path());
    }

    // With the editor switched off, typing leaves the file name empty. Switched on, each typed
    // character emits changed, so "ab" gives two signals. An empty label text hides the label.
    void typingCanBeSwitchedOff()
    {
        TFileNameEdit edit;
        edit.SetEditorEnabled(false);
        edit.show();
        QTest::keyClicks(edit.Editor(), "abc");
        QCOMPARE(edit.FileName(), QString());
        edit.SetEditorEnabled(true);
        QSignalSpy changed(&edit, &TFileNameEdit::changed);
        QTest::keyClicks(edit.Editor(), "ab");
        QCOMPARE(edit.FileName(), QString("ab"));
        QCOMPARE(changed.size(), 2);
        edit.SetFileName("ab");  // unchanged text: no signal
        QCOMPARE(changed.size(), 2);
        edit.SetLabelText("Select file");
        QVERIFY(!edit.Label()->isHidden());
        edit.SetLabelText("");
        QVERIFY(edit.Label()->isHidden());
    }
};

QTEST_MAIN(FileNameEditTest)
#include "file_name_edit_test.moc"
