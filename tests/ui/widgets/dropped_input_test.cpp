// Input made while an operation pumps the windows' events: dropped, never
// acting later; a box opened meanwhile still takes its own; a wait still
// sees its Cancel among the dropped input; the program's own closing of a
// window is no input.
#include <QAction>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

#include "ui/support/queued_input.h"
#include "ui/widgets/cancellable_wait.h"
#include "ui/widgets/dropped_input.h"

namespace {

// A window with a button, an action on Ctrl+D and a count of what acted.
class TInputWindow : public QWidget {
public:
    TInputWindow()
    {
        button = new QPushButton(QStringLiteral("Remove"), this);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(button);
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
        addAction(action);
        connect(button, &QPushButton::clicked, this, [this] { ++acted; });
        connect(action, &QAction::triggered, this, [this] { ++acted; });
        resize(240, 80);
    }
    QPushButton* button;
    int acted = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++acted;
        QWidget::closeEvent(event);
    }
};

void QueueShortcut(QWidget* window)
{
    // Ctrl+D as the window system sends it.
    QTest::keyClick(window, Qt::Key_D, Qt::ControlModifier);
}

}  // namespace

class DroppedInputTest : public QObject {
    Q_OBJECT

private:
    static void ShowActive(TInputWindow& window)
    {
        window.show();
        window.activateWindow();
        window.button->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

private slots:
    // Each kind of input, queued before a pump: the pump drops it, and
    // nothing acts later; queued again without a pump, it acts.
    void inputQueuedBeforeAPumpNeverActs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("a click") << 0;
        QTest::newRow("a double-click") << 1;
        QTest::newRow("the space bar on the focused button") << 2;
        QTest::newRow("a window system's request to close") << 3;
    }
    void inputQueuedBeforeAPumpNeverActs()
    {
        QFETCH(int, kind);
        TInputWindow window;
        ShowActive(window);
        const auto queue = [&] {
            switch (kind) {
            case 0: QueueClick(window.button); break;
            case 1: QueueClickAt(window.button, window.button->rect().center(), true); break;
            case 2: QueueKey(&window, Qt::Key_Space); break;
            default: QueueClose(&window); break;
            }
        };
        queue();
        PumpDroppingInput();
        QCOMPARE(window.acted, 0);
        QTest::qWait(100);
        QCOMPARE(window.acted, 0);
        QVERIFY(window.isVisible());

        queue();
        QTRY_VERIFY(window.acted > 0);
    }

    // A shortcut sent while a pump runs (here from a timer inside it) does
    // not reach its action, which is no widget.
    void aShortcutDuringAPumpDoesNotTrigger()
    {
        TInputWindow window;
        ShowActive(window);
        QTimer::singleShot(0, &window, [&] { QueueShortcut(&window); });
        for (int i = 0; i < 5; ++i) PumpDroppingInput();
        QCOMPARE(window.acted, 0);
        QueueShortcut(&window);
        QCOMPARE(window.acted, 1);
    }

    // The program's own close of a window during a pump is no input: the
    // window closes.
    void theProgramsOwnCloseActs()
    {
        TInputWindow window;
        ShowActive(window);
        QTimer::singleShot(0, &window, [&] { window.close(); });
        PumpDroppingInput();
        QVERIFY(!window.isVisible());
    }

    // A box opened during a pump runs its own event loop: a click on its
    // button closes it; input for the window under it stays dropped.
    void aBoxOpenedDuringAPumpTakesInput()
    {
        TInputWindow window;
        ShowActive(window);
        int result = -1;
        QTimer::singleShot(0, &window, [&] {
            QDialog box(&window);
            auto* ok = new QPushButton(QStringLiteral("OK"), &box);
            connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
            box.resize(120, 60);
            QTimer::singleShot(50, &box, [&] { QueueClick(ok); });
            QTimer::singleShot(5000, &box, &QDialog::reject);
            result = box.exec();
        });
        QueueClick(window.button);
        PumpDroppingInput();
        QCOMPARE(result, int(QDialog::Accepted));
        QTest::qWait(100);
        QCOMPARE(window.acted, 0);
    }

    // A wait alive while another pump drops the input (the progress
    // display's) still sees its Cancel: a click on the button, Escape or
    // the close box; the button's own handler never runs.
    void aWaitSeesItsCancelInAnyPump_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("Cancel clicked") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("the close box") << 2;
    }
    void aWaitSeesItsCancelInAnyPump()
    {
        QFETCH(int, kind);
        TInputWindow window;
        ShowActive(window);
        TCancellableWait wait(&window, window.button);
        if (kind == 0) QueueClick(window.button);
        if (kind == 1) QueueKey(&window, Qt::Key_Escape);
        if (kind == 2) QueueClose(&window);
        PumpDroppingInput();
        QVERIFY(wait.Cancelled());
        QVERIFY(window.isVisible());
        QCOMPARE(window.acted, 0);
    }
};

QTEST_MAIN(DroppedInputTest)
#include "dropped_input_test.moc"
