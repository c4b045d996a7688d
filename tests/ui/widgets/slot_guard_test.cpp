// The slot guard, the launcher guard, the modal form's close rules and the
// scripted dialog hook that the window tests answer dialogs with.
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <stdexcept>

#include "core/db/xdatabase.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/widgets/modal_form.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/message_dialogs.h"

namespace {

// A form whose close query is answered by a flag, with an OK button.
class TClosingForm : public TModalForm {
public:
    // Creates the OK button and ties it to mrOk, so a click asks CanClose before the form closes
    // with that result.
    TClosingForm()
    {
        setObjectName("frmClosing");
        auto* layout = new QVBoxLayout(this);
        btOk = new QPushButton("Ok", this);
        layout->addWidget(btOk);
        SetButtonResult(btOk, mrOk);
    }
    QPushButton* btOk;
    // The answer CanClose gives; modalFormCloseRules sets it to false to check that a refused
    // close keeps the form open, then sets it back.
    bool allow = true;
    // Counts close queries; one OK click in modalFormCloseRules raises it to exactly 1.
    int asked = 0;

protected:
    // The int argument, the result the close would have, is ignored; only the flag decides.
    bool CanClose(int) override
    {
        ++asked;
        return allow;
    }
};

}  // namespace

class SlotGuardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QGuiApplication::setApplicationDisplayName("Sorbel test"); }

    // Guarded turns the throw into an error box: the exception text gains a full stop, the caption
    // is the display name set in initTestCase, the parent is the window, and the window stays
    // shown.
    void exceptionInSlotShowsMessageAndWindowStays()
    {
        TScriptedDialogHook hook;
        // One scripted OK answers the single box, so hook.unanswered stays 0.
        hook.message_answers.push_back(mrOk);
        QWidget window;
        window.setObjectName("frmWindow");
        auto* button = new QPushButton("Go", &window);
        int after = 0;
        QObject::connect(button, &QPushButton::clicked, &window, Guarded(&window, [&] {
            throw std::runtime_error("Cannot open data file");
        }));
        // Connected after the guarded slot, so Qt runs it after the throw has been caught; after
        // == 1 shows the throw stopped nothing else.
        QObject::connect(button, &QPushButton::clicked, &window, [&] { ++after; });
        window.show();
        button->click();

        QCOMPARE(hook.message_boxes.size(), size_t(1));
        const TMessageBoxRequest& box = hook.message_boxes[0];
        QCOMPARE(box.text, QString("Cannot open data file."));
        QCOMPARE(box.caption, QString("Sorbel test"));
        QCOMPARE(box.icon, TDialogIcon::Error);
        QCOMPARE(box.buttons, TDialogButtons(dbOk));
        QCOMPARE(box.parent, &window);
        QVERIFY(window.isVisible());
        QCOMPARE(after, 1);  // the event loop and the other slots go on
        QCOMPARE(hook.unanswered, 0);
    }

    // The wrapper returned by Guarded forwards its arguments to the body, and shows no box when
    // nothing throws.
    void slotArgumentsReachTheBody()
    {
        TScriptedDialogHook hook;
        QWidget window;
        QString seen;
        auto slot = Guarded(&window, [&](const QString& text, int n) { seen = text + QString::number(n); });
        slot(QString("a"), 7);
        QCOMPARE(seen, QString("a7"));
        QVERIFY(hook.message_boxes.empty());
    }

    // GuardSlot returns false when the body throws and accepts a null parent; a thrown int, which
    // is not a std exception, is reported as "Unknown.".
    void anythingElseIsUnknown()
    {
        TScriptedDialogHook hook;
        QVERIFY(!GuardSlot(nullptr, [] { throw 42; }));
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].text, QString("Unknown."));
    }

    // A full stop is added unless the text already ends in '.', '!' or a closing quote; an empty
    // text stays empty, and a text ending in a non-ASCII letter still gets one.
    void messageText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Invalid well" << "Invalid well.";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("exclamation") << "Target not found!" << "Target not found!";
        QTest::newRow("closing quote") << "Cannot find target \"IAC\"" << "Cannot find target \"IAC\"";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("non-ASCII") << "Échec" << "Échec.";
    }
    void messageText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(SlotExceptionText(message), shown);
    }

    // GuardLauncher returns its first argument (0 here) when the body throws and the body's own
    // value otherwise; the box has the caption "Application Error", no icon, and the message
    // wrapped in "(General Error)" and "No file information:-1".
    void launcherShowsApplicationErrorAndReturnsNeutral()
    {
        TScriptedDialogHook hook;
        const int result = GuardLauncher(0, []() -> int { throw std::logic_error("Disk full"); });
        QCOMPARE(result, 0);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].caption, QString("Application Error"));
        QCOMPARE(hook.message_boxes[0].text, QString("Application error Disk full(General Error)\nNo file information:-1"));
        QCOMPARE(hook.message_boxes[0].icon, TDialogIcon::None);

        QCOMPARE(GuardLauncher(0, [] { return 2; }), 2);
        // The one-argument form takes a body without a result; a thrown string literal also reads
        // "Unknown".
        GuardLauncher([] { throw "text"; });
        QCOMPARE(hook.message_boxes.back().text, QString("Application error Unknown(General Error)\nNo file information:-1"));
    }

    // TDatabaseMovedWhileOpen is not wrapped as an application error: its box has another caption
    // and a sentence naming the path.
    void launcherShowsADatabaseGoneWhileOpenInItsOwnWords()
    {
        TScriptedDialogHook hook;
        const int result = GuardLauncher(0, []() -> int { throw TDatabaseMovedWhileOpen(L"/data/sorbeldb.bin"); });
        QCOMPARE(result, 0);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QVERIFY(hook.message_boxes[0].caption != QString("Application Error"));
        QCOMPARE(hook.message_boxes[0].text,
                 QString("The database file \"/data/sorbeldb.bin\" was moved or deleted, or the share that holds it "
                         "went away, while the program had it open: nothing was stored."));
    }

    void guardedApplicationStopsWhatEscapesAnEventHandler()
    {
        // notify() is the last stop for an exception thrown by a handler
        // that is not guarded (here a slot reached from the event).
        TScriptedDialogHook hook;
        // Only works because main builds a TGuardedApplication; with a plain application the cast
        // gives null and the test fails.
        auto* app = qobject_cast<TGuardedApplication*>(QCoreApplication::instance());
        QVERIFY(app);
        QWidget window;
        window.setObjectName("frmWindow");
        auto* button = new QPushButton("Go", &window);
        // Not guarded and connected without a context object, so the exception leaves the slot and
        // only the application's notify() can catch it.
        QObject::connect(button, &QPushButton::clicked, [] { throw std::runtime_error("Oops"); });
        window.show();
        // A mouse click is delivered as events through notify(), unlike button->click() in the
        // first test.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].text, QString("Oops."));
        QVERIFY(window.isVisible());
    }

    // Each modal script runs while ExecModal shows the dialog, one per call, in order; the
    // dialog's own close result is what ExecModal returns.
    void modalFormCloseRules()
    {
        TScriptedDialogHook hook;
        TClosingForm form;
        // OK button: closes with 1 through the close query.
        hook.modal_scripts.push_back([&](QDialog*) {
            form.btOk->click();
            return int(mrNone);
        });
        // ExecModal records the form's object name in modal_forms.
        QCOMPARE(ExecModal(&form), int(mrOk));
        QCOMPARE(form.asked, 1);
        QCOMPARE(hook.modal_forms, std::vector<QString>{"frmClosing"});

        // Escape and the close box give Cancel (2).
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return int(mrNone);
        });
        QCOMPARE(ExecModal(&form), int(mrCancel));
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            dialog->close();
            return int(mrNone);
        });
        QCOMPARE(ExecModal(&form), int(mrCancel));

        // A refused close keeps the form open.
        bool stayed_open = false, refused = false, closed = false;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            // With the flag false, the OK click, close() and CloseWithResult are all refused; once
            // it is true, CloseWithResult closes. ExecModal then gives mrOk, not the script's
            // mrIgnore.
            form.allow = false;
            form.btOk->click();
            dialog->close();
            stayed_open = dialog->isVisible();
            refused = !form.CloseWithResult(mrOk);
            form.allow = true;
            closed = form.CloseWithResult(mrOk);
            return int(mrIgnore);
        });
        QCOMPARE(ExecModal(&form), int(mrOk));
        QVERIFY(stayed_open);
        QVERIFY(refused);
        QVERIFY(closed);
        QCOMPARE(hook.unanswered, 0);
    }

    // With no scripted answer, a question gives false and a modal dialog gives mrCancel, and each
    // one counts once in unanswered.
    void unansweredQuestionsAreCountedAndClosed()
    {
        TScriptedDialogHook hook;
        QVERIFY(!AskQuestionYesNo(nullptr, "Exit", "Exit?", ""));
        QDialog dialog;
        QCOMPARE(ExecModal(&dialog), int(mrCancel));
        QCOMPARE(hook.unanswered, 2);
    }

    // A newer hook takes every dialog while it lives; once it is destroyed, the outer hook gets
    // them again.
    void hooksNestAndRestore()
    {
        TScriptedDialogHook outer;
        {
            TScriptedDialogHook inner;
            ShowInfoMessage(nullptr, "t", "i", "c");
            QCOMPARE(inner.task_dialogs.size(), size_t(1));
        }
        ShowInfoMessage(nullptr, "t", "i", "c");
        QCOMPARE(outer.task_dialogs.size(), size_t(1));
        // A local path is recorded as a file URL and a web address as it is; both calls return
        // true.
        QVERIFY(OpenDocument("/tmp/report.html"));
        QCOMPARE(outer.opened.back(), QUrl::fromLocalFile("/tmp/report.html"));
        QVERIFY(OpenDocument("https://example.org/updates"));
        QCOMPARE(outer.opened.back(), QUrl("https://example.org/updates"));
    }
};

int main(int argc, char** argv)
{
    // Needed by guardedApplicationStopsWhatEscapesAnEventHandler, which casts the application
    // instance to this type.
    TGuardedApplication app(argc, argv);
    SlotGuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "slot_guard_test.moc"
