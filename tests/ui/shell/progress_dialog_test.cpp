// The progress dialog and its indicator: the task/step state machine, the
// shared dialog, and that user input made while the engine reports progress
// never acts.
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/shell/progress_dialog.h"
#include "ui/support/queued_input.h"

namespace {

// A window with one button whose click runs `work` (a stand-in for a
// wizard's Finish that saves through the engine).
class TWorkWindow : public QWidget {
public:
    TWorkWindow()
    {
        button = new QPushButton(QStringLiteral("Finish"), this);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(button);
        resize(200, 80);
        QObject::connect(button, &QPushButton::clicked, this, [this] {
            ++clicks;
            if (work)
                work();
        });
    }
    QPushButton* button;
    int clicks = 0;
    std::function<void()> work;
};

// Counts the paint events of a widget.
class TPaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

class ProgressDialogTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { delete frmProgressDlg.data(); }

    void theFactoryBindsEveryIndicatorToTheOneDialog()
    {
        QMainWindow main_window;
        std::unique_ptr<TProgressDlgIndicator> first(CreateProgressDialogIndicator());
        QVERIFY(frmProgressDlg);
        QCOMPARE(first->Dialog(), frmProgressDlg.data());
        QCOMPARE(frmProgressDlg->parentWidget(), &main_window);
        QVERIFY(!first->OwnsDialog);
        QCOMPARE(first->TaskName(), std::wstring());
        QCOMPARE(first->StepNumber(), 0);
        QVERIFY(!frmProgressDlg->isVisible());

        std::unique_ptr<TProgressDlgIndicator> second(CreateProgressDialogIndicator());
        QCOMPARE(second->Dialog(), first->Dialog());
        first.reset();
        second.reset();
        QVERIFY(frmProgressDlg);  // the dialog outlives its indicators
    }

    void theDialogLooksAsDesigned()
    {
        TfrmProgressDlg* dialog = CreateProgressDialog(nullptr);
        QCOMPARE(dialog->size(), QSize(317, 88));
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(dialog->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(dialog->findChild<QFrame*>(QStringLiteral("pnlBackground")), dialog->pnlBackground);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lblStep")), dialog->lblStep);
        QCOMPARE(dialog->localProgress->objectName(), QStringLiteral("localProgress"));
        QCOMPARE(dialog->lblAction->objectName(), QStringLiteral("lblAction"));
        QCOMPARE(dialog->localProgress->minimum(), 0);
        QCOMPARE(dialog->localProgress->maximum(), FinePositionSteps);
        QVERIFY(!dialog->localProgress->isTextVisible());
        QCOMPARE(dialog->localProgress->height(), 16);
        QCOMPARE(dialog->lblAction->height(), 33);
        QVERIFY(dialog->lblAction->font().bold());
        QCOMPARE(dialog->lblAction->font().pixelSize(), 16);
    }

    // Each row is a list of calls on one indicator: "start:NAME", "end:NAME",
    // "pos:PERCENT", "fine:POSITION", "step:TEXT:NUMBER"; the bar's value is
    // in hundredths of a percent.
    void followsTheTaskAndStepRules_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("bar");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("task");

        QTest::newRow("a task shows the dialog")
            << QStringList{"start:Saving"} << "Saving" << "" << 0 << true << "Saving";
        QTest::newRow("a nested task is ignored")
            << QStringList{"start:Saving", "step:Preparing run data:2", "pos:40", "start:Loading run"}
            << "Saving" << "Preparing run data" << 4000 << true << "Saving";
        QTest::newRow("a nested end is ignored")
            << QStringList{"start:Saving", "start:Loading run", "end:Loading run"}
            << "Saving" << "" << 0 << true << "Saving";
        QTest::newRow("the outer end hides")
            << QStringList{"start:Saving", "start:Loading run", "end:Loading run", "end:Saving"}
            << "Saving" << "" << 0 << false << "";
        QTest::newRow("an end differing in case is ignored")
            << QStringList{"start:Saving", "end:saving"} << "Saving" << "" << 0 << true << "Saving";
        QTest::newRow("a first step 0 keeps the bar")
            << QStringList{"start:Running script", "pos:30", "step:Executing add_run:0"}
            << "Running script" << "Executing add_run" << 3000 << true << "Running script";
        QTest::newRow("a first step 1 resets the bar")
            << QStringList{"start:Saving", "pos:30", "step:Saving run to database:1"}
            << "Saving" << "Saving run to database" << 0 << true << "Saving";
        QTest::newRow("a repeated step changes only the text")
            << QStringList{"start:Saving", "step:A:1", "pos:60", "step:B:1"}
            << "Saving" << "B" << 6000 << true << "Saving";
        QTest::newRow("a position while idle moves the hidden bar")
            << QStringList{"pos:70"} << "Step 2/2: Enter details and save run " << "lblStep" << 7000 << false << "";
        QTest::newRow("the next task resets the bar and the step")
            << QStringList{"pos:70", "step:Old:3", "start:Saving"} << "Saving" << "" << 0 << true << "Saving";
        QTest::newRow("a step after the end keeps the labels")
            << QStringList{"start:Saving", "end:Saving", "step:Late:2", "pos:20"}
            << "Saving" << "Late" << 2000 << false << "";
        QTest::newRow("an empty task name leaves the indicator idle")
            << QStringList{"start:"} << "" << "" << 0 << true << "";
        QTest::newRow("a task after an empty name is accepted")
            << QStringList{"start:", "start:Loading database"} << "Loading database" << "" << 0 << true
            << "Loading database";
        QTest::newRow("a report over runs not in memory")
            << QStringList{"start:Creating report", "step:Preparing report:1", "start:Loading sample data",
                           "step:Loading data:1", "pos:50", "end:Loading sample data"}
            << "Creating report" << "Loading data" << 5000 << true << "Creating report";
        QTest::newRow("a fine position shows as it is")
            << QStringList{"start:Creating archive", "step:Copying:1", "fine:4537"} << "Creating archive"
            << "Copying" << 4537 << true << "Creating archive";
        QTest::newRow("a percent after a fine position")
            << QStringList{"start:Creating archive", "fine:4537", "pos:46"} << "Creating archive" << "" << 4600
            << true << "Creating archive";
        QTest::newRow("a new step sets a fine position back")
            << QStringList{"start:Creating archive", "step:Copying:1", "fine:120", "step:Checking:2"}
            << "Creating archive" << "Checking" << 0 << true << "Creating archive";
    }

    void followsTheTaskAndStepRules()
    {
        QFETCH(QStringList, calls);
        std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
        for (const QString& call : calls) {
            const QString kind = call.section(QLatin1Char(':'), 0, 0);
            const std::wstring text = call.section(QLatin1Char(':'), 1, 1).toStdWString();
            if (kind == QLatin1String("start"))
                indicator->StartTask(text);
            else if (kind == QLatin1String("end"))
                indicator->EndTask(text);
            else if (kind == QLatin1String("pos"))
                indicator->SetPosition(call.section(QLatin1Char(':'), 1, 1).toInt());
            else if (kind == QLatin1String("fine"))
                indicator->SetFinePosition(call.section(QLatin1Char(':'), 1, 1).toInt());
            else
                indicator->SetStep(text, call.section(QLatin1Char(':'), 2, 2).toInt(), 1);
        }
        TfrmProgressDlg* dialog = indicator->Dialog();
        QTEST(dialog->lblAction->text(), "action");
        QTEST(dialog->lblStep->text(), "step");
        QTEST(dialog->localProgress->value(), "bar");
        QTEST(dialog->isVisible(), "visible");
        QTEST(QString::fromStdWString(indicator->TaskName()), "task");
    }

    // Positions a tenth of a percent apart, less than a pixel of the bar,
    // are drawn apart: on a slow disk the bar moves long before the percent
    // does. A percent is drawn as before.
    void theBarDrawsPositionsFinerThanAPercent()
    {
        std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
        indicator->StartTask(L"Creating archive");
        TLevelProgressBar* bar = frmProgressDlg->localProgress;
        QVERIFY(bar->width() < 1000);
        std::vector<QImage> drawn;
        for (const int fine : {5000, 5010, 5020}) {
            indicator->SetFinePosition(fine);
            QCOMPARE(bar->value(), fine);
            drawn.push_back(bar->grab().toImage());
        }
        QVERIFY(drawn[0] != drawn[1]);
        QVERIFY(drawn[1] != drawn[2]);
        indicator->SetPosition(50);
        QCOMPARE(bar->value(), 5000);
        QCOMPARE(bar->grab().toImage(), drawn[0]);
        indicator->EndTask(L"Creating archive");
    }

    // A step and bar that stand still while the windows' events turn (the
    // work waits on the disk off the windows' thread) get a marker that
    // runs along the bar, drawn, at least every second; a new position or
    // step takes it off until they stand still again, and so does the
    // task's end. The step's text stays as reported.
    void aStillBarGetsAMovingMarker()
    {
        std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
        indicator->StartTask(L"Removing run");
        indicator->SetStep(L"Finalizing", 1, 1);
        indicator->SetPosition(40);
        TLevelProgressBar* bar = frmProgressDlg->localProgress;
        QCOMPARE(bar->MarkerStep(), -1);
        const QImage still = bar->grab().toImage();
        // Standing still, the marker comes and moves on.
        QTRY_VERIFY_WITH_TIMEOUT(bar->MarkerStep() >= 0, 5000);
        QVERIFY(bar->grab().toImage() != still);
        const int first = bar->MarkerStep();
        QTRY_VERIFY_WITH_TIMEOUT(bar->MarkerStep() != first, 5000);
        QCOMPARE(frmProgressDlg->lblStep->text(), QStringLiteral("Finalizing"));
        QCOMPARE(bar->value(), 4000);
        // Every position in turn, back to the left end.
        QSet<int> seen;
        QElapsedTimer clock;
        clock.start();
        while (seen.size() < TLevelProgressBar::MarkerSteps && clock.elapsed() < 30000) {
            QTest::qWait(10);
            seen.insert(bar->MarkerStep());
        }
        QVERIFY(seen.contains(0) && seen.contains(TLevelProgressBar::MarkerSteps - 1));
        // The bar moves: the marker goes.
        indicator->SetPosition(50);
        QTRY_COMPARE_WITH_TIMEOUT(bar->MarkerStep(), -1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(bar->MarkerStep() >= 0, 5000);
        // So does a new step.
        indicator->SetStep(L"Deleting data..", 1, 1);
        QTRY_COMPARE_WITH_TIMEOUT(bar->MarkerStep(), -1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(bar->MarkerStep() >= 0, 5000);
        indicator->EndTask(L"Removing run");
        QCOMPARE(bar->MarkerStep(), -1);
        // A bar that keeps moving shows none.
        indicator->StartTask(L"Removing run");
        clock.restart();
        for (int fine = 0; clock.elapsed() < 1500; fine += 10) {
            indicator->SetFinePosition(fine);
            QTest::qWait(50);
            QCOMPARE(bar->MarkerStep(), -1);
        }
        indicator->EndTask(L"Removing run");
    }

    void releasingAnIndicatorHidesTheDialog()
    {
        std::unique_ptr<TProgressDlgIndicator> running(CreateProgressDialogIndicator());
        running->StartTask(L"Loading sample data");
        running->SetStep(L"Loading data", 1, 1);
        QVERIFY(frmProgressDlg->isVisible());
        running.reset();  // as after an engine failure that skipped EndTask
        QVERIFY(frmProgressDlg);
        QVERIFY(!frmProgressDlg->isVisible());

        std::unique_ptr<TProgressDlgIndicator> next(CreateProgressDialogIndicator());
        QCOMPARE(next->TaskName(), std::wstring());
        QCOMPARE(next->StepNumber(), 0);
        next->StartTask(L"Saving");
        QCOMPARE(frmProgressDlg->lblAction->text(), QStringLiteral("Saving"));
    }

    void twoIndicatorsDriveTheSameDialog()
    {
        std::unique_ptr<TProgressDlgIndicator> first(CreateProgressDialogIndicator());
        std::unique_ptr<TProgressDlgIndicator> second(CreateProgressDialogIndicator());
        first->StartTask(L"Removing run");
        first->SetStep(L"Deleting data..", 1, 2);
        first->SetPosition(50);
        second->StartTask(L"Loading sample data");
        QCOMPARE(frmProgressDlg->lblAction->text(), QStringLiteral("Loading sample data"));
        QCOMPARE(frmProgressDlg->lblStep->text(), QString());
        QCOMPARE(frmProgressDlg->localProgress->value(), 0);
        first->EndTask(L"Removing run");
        QVERIFY(!frmProgressDlg->isVisible());
        QCOMPARE(second->TaskName(), std::wstring(L"Loading sample data"));
    }

    void anOwningIndicatorDestroysItsDialog()
    {
        QPointer<TfrmProgressDlg> own = new TfrmProgressDlg;
        auto indicator = std::make_unique<TProgressDlgIndicator>(own.data());
        QVERIFY(indicator->OwnsDialog);
        indicator->StartTask(L"Saving");
        indicator.reset();
        QVERIFY(own.isNull());
    }

    // While the engine works inside a click handler, its progress calls let
    // the dialog repaint and timers run, but a second click, a key press and
    // a request to close the window made meanwhile never act, not even once
    // the handler has returned.
    void userInputWaitsWhileTheEngineReportsProgress()
    {
        TWorkWindow window;
        window.show();
        window.activateWindow();
        window.button->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // The queued input does reach the button through the event loop.
        QueueClick(window.button);
        QueueKey(&window, Qt::Key_Space);
        QTRY_COMPARE(window.clicks, 2);
        window.clicks = 0;

        TPaintCounter paints;
        int timer_shots = 0;
        int clicks_during_work = -1;
        bool visible_during_work = false;
        window.work = [&] {
            if (window.clicks > 1)
                return;  // a click that got through while the first one worked
            std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
            indicator->StartTask(L"Saving");
            frmProgressDlg->lblStep->installEventFilter(&paints);
            QTimer::singleShot(0, &window, [&] { ++timer_shots; });
            QueueClick(window.button);
            QueueKey(&window, Qt::Key_Space);
            QueueClose(&window);
            const wchar_t* steps[] = {L"Saving run to database", L"Preparing run data", L"Saving run data",
                                      L"Committing changes"};
            for (int step = 1; step <= 4; ++step) {
                indicator->SetStep(steps[step - 1], step, 4);
                for (int percent = 0; percent <= 100; percent += 25)
                    indicator->SetPosition(percent);
            }
            clicks_during_work = window.clicks;
            visible_during_work = window.isVisible();
            indicator->EndTask(L"Saving");
        };
        window.button->click();

        QCOMPARE(clicks_during_work, 1);  // the click that started the work
        QVERIFY(visible_during_work);
        QCOMPARE(window.clicks, 1);
        QVERIFY(window.isVisible());
        QCOMPARE(timer_shots, 1);
        QVERIFY(paints.paints > 0);
        QTest::qWait(100);
        QCOMPARE(window.clicks, 1);
        QVERIFY(window.isVisible());

        // A request to close the window is refused only while the engine works.
        window.work = nullptr;
        QueueClose(&window);
        QTRY_VERIFY(!window.isVisible());
    }
};

QTEST_MAIN(ProgressDialogTest)
#include "progress_dialog_test.moc"
