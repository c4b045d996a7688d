// The application error box and the task dialogs, answered through the
// scripted hook.
#include <QWidget>
#include <QtTest>

#include <functional>

#include "ui/support/scripted_dialog_hook.h"
#include "ui/widgets/message_dialogs.h"

// Each test builds a TScriptedDialogHook, queues the answers it should give, calls a helper that
// is never handed the hook, then checks the requests the hook recorded and what the helper
// returned.
class MessageDialogsTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a message with the whole box text: the message goes between "Application
    // error " and "(General Error)\nNo file information:-1", and an empty one becomes "no
    // description".
    void errorBoxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("message") << "Disk full" << "Application error Disk full(General Error)\nNo file information:-1";
        QTest::newRow("empty") << "" << "Application error no description(General Error)\nNo file information:-1";
        // The %s and %1 come out as written, so the message is never used as a format string.
        QTest::newRow("percent") << "100% %s %1" << "Application error 100% %s %1(General Error)\nNo file information:-1";
        QTest::newRow("lines") << "a\nb" << "Application error a\nb(General Error)\nNo file information:-1";
    }

    void errorBoxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(ApplicationErrorText(message), text);
    }

    void errorBoxShownThroughHook()
    {
        TScriptedDialogHook hook;
        // The answer is queued before the call, because the hook replies from this queue as the
        // box is asked.
        hook.message_answers.push_back(mrOk);
        ShowApplicationError("");
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].caption, QString("Application Error"));
        QCOMPARE(hook.message_boxes[0].text, QString("Application error no description(General Error)\nNo file information:-1"));
        QCOMPARE(hook.message_boxes[0].icon, TDialogIcon::None);
        QCOMPARE(hook.message_boxes[0].buttons, TDialogButtons(dbOk));
    }

    void taskDialogs_data()
    {
        // The function index picks an entry of the functions array below, so the array's order
        // must stay as listed here.
        QTest::addColumn<int>("function");  // 0 warning, 1 question, 2 info, 3 error, 4 question discarding work
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<unsigned>("buttons");
        QTest::addColumn<int>("icon");
        const unsigned yes_no = dbYes | dbNo;
        QTest::newRow("warning yes") << 0 << int(mrYes) << true << yes_no << int(TDialogIcon::Warning);
        QTest::newRow("warning no") << 0 << int(mrNo) << false << yes_no << int(TDialogIcon::Warning);
        // Closing a yes/no dialog (mrCancel) counts as No, so the helper returns false.
        QTest::newRow("warning closed") << 0 << int(mrCancel) << false << yes_no << int(TDialogIcon::Warning);
        QTest::newRow("question yes") << 1 << int(mrYes) << true << yes_no << int(TDialogIcon::Question);
        QTest::newRow("question closed") << 1 << int(mrCancel) << false << yes_no << int(TDialogIcon::Question);
        QTest::newRow("discarding question yes") << 4 << int(mrYes) << true << yes_no << int(TDialogIcon::Question);
        QTest::newRow("discarding question no") << 4 << int(mrNo) << false << yes_no << int(TDialogIcon::Question);
        QTest::newRow("info") << 2 << int(mrOk) << true << unsigned(dbOk) << int(TDialogIcon::Information);
        // The info dialog returns true even when closed, so its result does not depend on the
        // answer.
        QTest::newRow("info closed") << 2 << int(mrCancel) << true << unsigned(dbOk) << int(TDialogIcon::Information);
        QTest::newRow("error") << 3 << int(mrOk) << true << unsigned(dbOk) << int(TDialogIcon::Error);
    }

    void taskDialogs()
    {
        QFETCH(int, function);
        QFETCH(int, answer);
        QFETCH(bool, result);
        QFETCH(unsigned, buttons);
        QFETCH(int, icon);
        TScriptedDialogHook hook;
        hook.task_answers.push_back(answer);
        QWidget owner;
        // AskQuestionYesNo is called with four and with five arguments, so it is wrapped in
        // lambdas instead of being stored directly.
        const std::function<bool(QWidget*, const QString&, const QString&, const QString&)> functions[] = {
            AskWarningYesNo,
            [](QWidget* o, const QString& t, const QString& i, const QString& c) { return AskQuestionYesNo(o, t, i, c); },
            ShowInfoMessage,
            ShowErrorMessage,
            [](QWidget* o, const QString& t, const QString& i, const QString& c) {
                return AskQuestionYesNo(o, t, i, c, TQuestion::DiscardsWork);
            }};
        // With row "warning no", the queued mrNo makes AskWarningYesNo return false.
        QCOMPARE(functions[function](&owner, "Title", "Instruction", "Content"), result);
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        const TTaskDialogRequest& asked = hook.task_dialogs[0];
        // The recorded parent must be the very owner widget passed in, not a copy or a top-level
        // window.
        QCOMPARE(asked.parent, &owner);
        QCOMPARE(asked.title, QString("Title"));
        QCOMPARE(asked.instruction, QString("Instruction"));
        QCOMPARE(asked.content, QString("Content"));
        QCOMPARE(asked.buttons, buttons);
        QCOMPARE(int(asked.icon), icon);
        // Only a question that throws work away keeps No at hand and takes
        // no plain letter for an answer.
        const bool discards = function == 4;
        // A defaultButton of 0 means no button was set as the default.
        QCOMPARE(asked.defaultButton, discards ? TDialogButtons(dbNo) : TDialogButtons(0));
        QCOMPARE(asked.plainLettersAnswer, !discards);
    }
};

QTEST_MAIN(MessageDialogsTest)
#include "message_dialogs_test.moc"
