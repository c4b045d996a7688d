// The file-name edit: the conversion of the windows' filters for Qt and the
// browse button, answered through the scripted dialog hook.
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "ui/support/scripted_dialog_hook.h"
#include "ui/widgets/file_name_edit.h"

class FileNameEditTest : public QObject {
    Q_OBJECT
private slots:
    void filters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qt");
        QTest::newRow("one pair") << "Text file|*.txt" << "Text file (*.txt)";
        QTest::newRow("two pairs") << "Text file|*.txt|Any file|*.*" << "Text file (*.txt);;Any file (*.*)";
        QTest::newRow("several patterns") << "Data|*.a;*.b" << "Data (*.a *.b)";
        QTest::newRow("blanks") << " Data | *.a ; *.b |Any|*.*" << "Data (*.a *.b);;Any (*.*)";
        QTest::newRow("description after a semicolon") << "Text file|*.txt; Any file|*.*"
                                                        << "Text file (*.txt);;Any file (*.*)";
        QTest::newRow("patterns in the description") << "Sentiva Database files(*.bin)|*.bin"
                                                     << "Sentiva Database files(*.bin) (*.bin)";
        QTest::newRow("model mask") << "Microsoft Excel file|*.xls" << "Microsoft Excel file (*.xls)";
        QTest::newRow("empty") << "" << "";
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

    void browseAsksWithTheEditsSettings()
    {
        TScriptedDialogHook hook;
        TFileNameEdit edit;
        edit.setObjectName("edDataFile");
        edit.SetFilter("Comma-separated file|*.csv");
        edit.SetDialogTitle("Open run data file for Mx3005P (Lab 1)");
        edit.SetInitialDir("/data/runs/");
        edit.SetFileMustExist(true);
        edit.SetPathMustExist(true);
        QSignalSpy changed(&edit, &TFileNameEdit::changed);

        hook.file_answers.push_back("/data/runs/run 1.csv");
        edit.BrowseButton()->click();
        QCOMPARE(hook.file_dialogs.size(), size_t(1));
        const TFileDialogRequest& asked = hook.file_dialogs[0];
        QVERIFY(!asked.save);
        QCOMPARE(asked.title, QString("Open run data file for Mx3005P (Lab 1)"));
        QCOMPARE(asked.folder, QString("/data/runs/"));
        QCOMPARE(asked.filter, QString("Comma-separated file (*.csv)"));
        QVERIFY(asked.fileMustExist);
        QVERIFY(asked.pathMustExist);
        QVERIFY(!asked.overwritePrompt);
        QCOMPARE(edit.FileName(), QString("/data/runs/run 1.csv"));
        QCOMPARE(changed.size(), 1);

        // Cancelled: the field keeps its file; the next dialog starts there.
        QVERIFY(!edit.Browse());
        QCOMPARE(edit.FileName(), QString("/data/runs/run 1.csv"));
        QCOMPARE(hook.file_dialogs[1].fileName, QString("/data/runs/run 1.csv"));
        QCOMPARE(changed.size(), 1);

        // Save mode without a folder starts in the folder of the file.
        edit.SetDialogKind(TFileNameEdit::TDialogKind::Save);
        edit.SetInitialDir("");
        edit.SetOverwritePrompt(true);
        hook.file_answers.push_back("/out/report.html");
        QVERIFY(edit.Browse());
        QVERIFY(hook.file_dialogs[2].save);
        QVERIFY(hook.file_dialogs[2].overwritePrompt);
        QCOMPARE(hook.file_dialogs[2].folder, QString("/data/runs"));
        QCOMPARE(edit.FileName(), QString("/out/report.html"));
        QCOMPARE(hook.unanswered, 1);
    }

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
