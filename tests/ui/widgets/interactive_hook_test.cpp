// The interactive dialog hook, the one a person answers: the buttons and
// results of its message boxes and task dialogs, its file dialog's settings,
// and the modal loop. A timer answers each dialog once it is open.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "ui/widgets/dialog_hook.h"

namespace {

// Runs `answer` on the modal widget as soon as it is open.
void WhenOpen(std::function<void(QWidget*)> answer)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

QMessageBox* Box(QWidget* widget)
{
    return qobject_cast<QMessageBox*>(widget);
}

}  // namespace

class InteractiveHookTest : public QObject {
    Q_OBJECT
    TDialogHook hook;  // the interactive hook itself

private slots:
    void messageBoxButtons_data()
    {
        QTest::addColumn<unsigned>("buttons");
        QTest::addColumn<int>("press");  // a QMessageBox::StandardButton, or 0 for Escape
        QTest::addColumn<int>("result");
        const unsigned yes_no = dbYes | dbNo;
        QTest::newRow("yes") << yes_no << int(QMessageBox::Yes) << int(mrYes);
        QTest::newRow("no") << yes_no << int(QMessageBox::No) << int(mrNo);
        QTest::newRow("yes/no escape") << yes_no << 0 << int(mrNo);
        QTest::newRow("ok") << unsigned(dbOk) << int(QMessageBox::Ok) << int(mrOk);
        QTest::newRow("ok escape") << unsigned(dbOk) << 0 << int(mrOk);
        QTest::newRow("ok/cancel escape") << unsigned(dbOk | dbCancel) << 0 << int(mrCancel);
        QTest::newRow("retry") << unsigned(dbRetry | dbCancel) << int(QMessageBox::Retry) << int(mrRetry);
    }
    void messageBoxButtons()
    {
        QFETCH(unsigned, buttons);
        QFETCH(int, press);
        QFETCH(int, result);
        QString caption, text;
        WhenOpen([&](QWidget* modal) {
            caption = modal->windowTitle();
            text = Box(modal)->text();
            if (press)
                Box(modal)->button(QMessageBox::StandardButton(press))->click();
            else
                QTest::keyClick(modal, Qt::Key_Escape);
        });
        TMessageBoxRequest request;
        request.caption = "Application Error";
        request.text = "Application error <b>x</b>(General Error)\nNo file information:-1";
        request.buttons = buttons;
        QCOMPARE(hook.MessageBox(request), result);
        QCOMPARE(caption, QString("Application Error"));
        QCOMPARE(text, request.text);  // shown as plain text
    }

    void taskDialogTexts()
    {
        QString title, instruction, content;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenOpen([&](QWidget* modal) {
            title = modal->windowTitle();
            instruction = Box(modal)->text();
            content = Box(modal)->informativeText();
            icon = Box(modal)->icon();
            Box(modal)->button(QMessageBox::Yes)->click();
        });
        TTaskDialogRequest request;
        request.title = "Remove selected run(s)?";
        request.instruction = "Note: Once removed, run data \nwill no longer be available";
        request.content = "";
        request.buttons = dbYes | dbNo;
        request.icon = TDialogIcon::Warning;
        QCOMPARE(hook.TaskDialog(request), int(mrYes));
        QCOMPARE(title, request.title);
        QCOMPARE(instruction, request.instruction);
        QCOMPARE(content, QString());
        QCOMPARE(icon, QMessageBox::Warning);
    }

    void fileDialogSettingsAndChoice()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath("run1.txt");
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QString title;
        QStringList filters;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptSave;
        QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
        WhenOpen([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            mode = dialog->acceptMode();
            file_mode = dialog->fileMode();
            dialog->selectFile(existing);
            static_cast<QDialog*>(dialog)->accept();
        });
        TFileDialogRequest request;
        request.title = "Open run data file for Mx3005P (Lab 1)";
        request.folder = dir.path();
        request.filter = "Text file (*.txt);;Any file (*.*)";
        request.fileMustExist = true;
        QCOMPARE(hook.FileDialog(request), existing);
        QCOMPARE(title, request.title);
        QCOMPARE(filters, (QStringList{"Text file (*.txt)", "Any file (*.*)"}));
        QCOMPARE(mode, QFileDialog::AcceptOpen);
        QCOMPARE(file_mode, QFileDialog::ExistingFile);

        WhenOpen([&](QWidget* modal) { qobject_cast<QFileDialog*>(modal)->reject(); });
        request.save = true;
        QCOMPARE(hook.FileDialog(request), QString());
    }

    // Opening a file goes through the desktop's opener (xdg-open), whose exit
    // code says whether a viewer started: a stand-in opener on PATH answers.
    void openDocumentTakesTheOpenersAnswer_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("opened");
        QTest::newRow("viewer started") << "exit 0" << true;
        QTest::newRow("no viewer") << "exit 4" << false;
        QTest::newRow("viewer in the foreground") << "sleep 30" << true;
    }
    void openDocumentTakesTheOpenersAnswer()
    {
        QFETCH(QString, body);
        QFETCH(bool, opened);
        QTemporaryDir dir;
        const QString seen = dir.filePath("seen.txt");
        QFile opener(dir.filePath("xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(("#!/bin/sh\nprintf '%s' \"$1\" > '" + seen + "'\n" + body + "\n").toUtf8());
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path()) + ":" + path);
        const QString report = dir.filePath("IQA report.mht");
        QElapsedTimer clock;
        clock.start();
        const bool result = hook.OpenDocument(QUrl::fromLocalFile(report));
        const qint64 took = clock.elapsed();
        qputenv("PATH", path);
        QCOMPARE(result, opened);
        // A viewer in the foreground is not waited for.
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
        QFile argument(seen);
        QVERIFY(argument.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(argument.readAll()), report);
    }

    void modalLoop()
    {
        QDialog dialog;
        WhenOpen([&](QWidget*) { dialog.done(mrYes); });
        QCOMPARE(hook.ExecModal(&dialog), int(mrYes));
    }
};

QTEST_MAIN(InteractiveHookTest)
#include "interactive_hook_test.moc"
