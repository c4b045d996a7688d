// The splash (counter, 3-second timer, progress indicator) and the about box.
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "core/base/xlog.h"
#include "ui/shell/splash_form.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"

namespace {

// Fires the splash's 3-second timer now.
void FireTimer(TSplashForm* splash)
{
    QVERIFY(splash->Timer1->isActive());
    QVERIFY(QMetaObject::invokeMethod(splash->Timer1, "timeout"));
}

// Lets the deferred deletion of a closed splash happen.
void DeleteClosed()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class SplashFormTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        log_path = log_dir.filePath(QStringLiteral("splash.log"));
        TXLog::Instance()->SetDestination(log_path.toStdWString());
    }
    void cleanup()
    {
        DeleteClosed();
        TXLog::Release();
    }

    // Start-up as it drives the splash: the timer's share, start-up's own,
    // and one per engine operation through an indicator. A quick start-up
    // keeps the splash until the timer; a slow one closes it at its end.
    void closesAtTheLaterOfTimerAndStartUp_data()
    {
        QTest::addColumn<bool>("timer_first");
        QTest::newRow("quick start-up: the timer closes it") << false;
        QTest::newRow("slow start-up: its end closes it") << true;
    }
    void closesAtTheLaterOfTimerAndStartUp()
    {
        QFETCH(bool, timer_first);
        QPointer<TSplashForm> splash = new TSplashForm(nullptr, false);
        splash->show();
        QCOMPARE(splash->Counter(), 1);
        QVERIFY(splash->Timer1->isActive());
        QCOMPARE(splash->Timer1->interval(), 3000);
        splash->IncrementCounter();
        {
            std::unique_ptr<TSplashFormProgressIndicator> open(CreateSplashProgressIndicator(splash));
            open->StartTask(L"Loading configuration");
            QCOMPARE(splash->Counter(), 3);
            open->EndTask(L"Loading configuration");
        }
        std::unique_ptr<TSplashFormProgressIndicator> load(CreateSplashProgressIndicator(splash));
        load->StartTask(L"Loading database");
        if (timer_first) {
            FireTimer(splash);
            QVERIFY(!splash->Timer1->isActive());
        }
        load->EndTask(L"Loading database");
        splash->DecrementCounter();  // start-up's end
        DeleteClosed();
        if (timer_first) {
            QVERIFY(splash.isNull());
        } else {
            QVERIFY(!splash.isNull());
            QVERIFY(splash->isVisible());
            QCOMPARE(splash->Counter(), 1);
            FireTimer(splash);
            DeleteClosed();
            QVERIFY(splash.isNull());
        }
        // The indicator outlives the splash: its calls reach nothing.
        QVERIFY(load->Form() == nullptr);
        load->SetStep(L"Loading reports...", 3, 3);
        load->SetPosition(50);
        load->StartBusy();
        load->BusyTick();
        load->EndBusy();
        load->EndTask(L"Loading database");

        TXLog::Release();  // closes the file, writing it out
        const QString log = ReadLog(log_path);
        QVERIFY(log.contains(QStringLiteral("Splash: Starting Timer\n")));
        QVERIFY(log.contains(QStringLiteral("Splash: (+) Counter increased. New value = 1\n")));
        QVERIFY(log.contains(QStringLiteral("Splash: (-) Counter decreased. New value = 0\n")));
        QVERIFY(log.contains(QStringLiteral("Splash: Timer event\n")));
        QCOMPARE(log.count(QStringLiteral("Splash: Closing form \n")), 1);
    }

    // The real timer: a start-up that ends at once keeps the splash for the
    // three seconds.
    void realTimerKeepsTheSplashThreeSeconds()
    {
        QPointer<TSplashForm> splash = new TSplashForm(nullptr, false);
        QElapsedTimer clock;
        clock.start();
        splash->show();
        splash->IncrementCounter();
        splash->DecrementCounter();
        QTest::qWait(200);
        QVERIFY(!splash.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 8000);
        // A coarse Qt timer may fire up to 5% early.
        QVERIFY(clock.elapsed() >= 2850);
    }

    // Ending the same task again must not take a second share of the
    // counter: the splash would close before start-up or the timer ended.
    void repeatedEndTaskReleasesItsShareOnce()
    {
        QPointer<TSplashForm> splash = new TSplashForm(nullptr, false);
        splash->show();
        splash->IncrementCounter();
        std::unique_ptr<TSplashFormProgressIndicator> indicator(CreateSplashProgressIndicator(splash));
        indicator->StartTask(L"Loading database");
        QCOMPARE(splash->Counter(), 3);
        indicator->EndTask(L"Loading database");
        indicator->EndTask(L"Loading database");
        indicator->EndTask(L"Loading database");
        QCOMPARE(splash->Counter(), 2);
        splash->DecrementCounter();
        DeleteClosed();
        QVERIFY(!splash.isNull());
        QVERIFY(splash->isVisible());
        // A later task is recorded in its turn: it takes its share until it
        // ends, once.
        indicator->StartTask(L"Loading run");
        QCOMPARE(splash->Counter(), 2);
        QVERIFY(!indicator->Suppressed());
        indicator->EndTask(L"Loading run");
        indicator->EndTask(L"Loading run");
        QCOMPARE(splash->Counter(), 1);
        delete splash.data();
    }

    // A nested task hides its positions until it ends; steps always show.
    void nestedTaskSuppressesPositions()
    {
        TSplashForm splash(nullptr, false);
        splash.setAttribute(Qt::WA_DeleteOnClose, false);
        std::unique_ptr<TSplashFormProgressIndicator> indicator(CreateSplashProgressIndicator(&splash));
        indicator->StartTask(L"Loading database");
        QVERIFY(splash.lblProgressMainOp->isVisibleTo(&splash));
        QVERIFY(!splash.pbarMainOp->isVisibleTo(&splash));
        indicator->SetPosition(0);
        QVERIFY(!splash.pbarMainOp->isVisibleTo(&splash));
        indicator->SetPosition(40);
        QVERIFY(splash.pbarMainOp->isVisibleTo(&splash));
        QCOMPARE(splash.pbarMainOp->value(), 40);

        indicator->StartTask(L"Loading run");
        QVERIFY(indicator->Suppressed());
        QVERIFY(indicator->TaskName() == L"Loading database");
        indicator->SetPosition(70);
        QCOMPARE(splash.pbarMainOp->value(), 40);
        indicator->SetStep(L"Loading samples", 1, 2);
        QCOMPARE(splash.lblProgressMainOp->toolTip(), QStringLiteral("Loading samples"));
        indicator->EndTask(L"Loading run");
        QVERIFY(!indicator->Suppressed());
        indicator->SetPosition(80);
        QCOMPARE(splash.pbarMainOp->value(), 80);
        QCOMPARE(splash.Counter(), 1);
    }

    // Start-up's tasks follow one another (the configuration, then the
    // room given back past the database's last page): each later one shows
    // its steps and its bar, which shows only once a step reports how far
    // it is. Before the first step the splash names no step that does not
    // run, and shows no bar.
    void laterTasksShowTheirStepsAndBars()
    {
        TSplashForm splash(nullptr, false);
        splash.setAttribute(Qt::WA_DeleteOnClose, false);
        QVERIFY(splash.lblProgressMainOp->isVisibleTo(&splash));
        QCOMPARE(splash.lblProgressMainOp->text(), QStringLiteral("Starting..."));
        QVERIFY(!splash.pbarMainOp->isVisibleTo(&splash));
        std::unique_ptr<TSplashFormProgressIndicator> indicator(CreateSplashProgressIndicator(&splash));
        indicator->StartTask(L"Loading configuration");
        indicator->SetStep(L"Loading instrument types...", 4, 4);
        QVERIFY(!splash.pbarMainOp->isVisibleTo(&splash));
        indicator->EndTask(L"Loading configuration");

        indicator->StartTask(L"Giving back unused room");
        indicator->SetStep(L"Giving back unused room in database file...", 2, 2);
        QCOMPARE(splash.lblProgressMainOp->text(), QStringLiteral("Giving back unused room in database file..."));
        QVERIFY(!splash.pbarMainOp->isVisibleTo(&splash));
        for (const int fine : {1200, 4800, 9900}) {
            indicator->SetFinePosition(fine);
            QVERIFY(splash.pbarMainOp->isVisibleTo(&splash));
            QCOMPARE(splash.pbarMainOp->value(), fine / 100);
        }
        // A task inside it still only hides its positions.
        indicator->StartTask(L"Loading run");
        indicator->SetPosition(20);
        QCOMPARE(splash.pbarMainOp->value(), 99);
        indicator->EndTask(L"Loading run");
        indicator->EndTask(L"Giving back unused room");
        QCOMPARE(splash.Counter(), 0);
    }

    void busyIndicatorTurnsRound()
    {
        TSplashForm splash(nullptr, false);
        splash.setAttribute(Qt::WA_DeleteOnClose, false);
        std::unique_ptr<TSplashFormProgressIndicator> indicator(CreateSplashProgressIndicator(&splash));
        QVERIFY(!splash.prbAsync->isVisibleTo(&splash));
        indicator->StartBusy();
        QVERIFY(splash.prbAsync->isVisibleTo(&splash));
        QVERIFY(!splash.pbarMainOp->isVisibleTo(&splash));
        for (int i = 1; i <= 11; ++i) {
            indicator->BusyTick();
            QCOMPARE(splash.prbAsync->Position(), i);
        }
        indicator->BusyTick();
        QCOMPARE(splash.prbAsync->Position(), 0);
        indicator->EndBusy();
        QVERIFY(!splash.prbAsync->isVisibleTo(&splash));
        QVERIFY(splash.pbarMainOp->isVisibleTo(&splash));
    }

    // The splash's texts as shown, and its picture.
    void splashShowsReleaseAndProgress()
    {
        QPointer<TSplashForm> splash = new TSplashForm(nullptr, false);
        splash->show();
        QCOMPARE(splash->size(), QSize(600, 600));
        QCOMPARE(splash->lblRelease->text(), QStringLiteral("Release 1.8.7"));
        QVERIFY(!splash->lblEdition->isVisible());
        QVERIFY(!splash->btLegal->isVisible());
        QVERIFY(!splash->btClose->isVisible());
        std::unique_ptr<TSplashFormProgressIndicator> indicator(CreateSplashProgressIndicator(splash));
        indicator->StartTask(L"Loading database");
        indicator->SetStep(L"Loading runs...", 2, 3);
        indicator->SetPosition(60);
        SaveShot(splash, QStringLiteral("splash"));
        // Keys do not close the splash; only its counter does.
        QTest::keyClick(splash, Qt::Key_Escape);
        QTest::keyClick(splash, Qt::Key_Return);
        QVERIFY(!splash.isNull() && splash->isVisible());
        delete splash.data();
    }

    // The about box: Legal and Close, no progress, Escape closes it.
    void aboutBoxClosesWithEscape()
    {
        TScriptedDialogHook hook;
        bool checked = false;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* about = qobject_cast<TSplashForm*>(dialog);
            if (about == nullptr) return int(mrNone);
            checked = about->AboutMode() && about->btLegal->isVisible() && about->btClose->isVisible() &&
                      !about->lblProgressMainOp->isVisible() && !about->pbarMainOp->isVisible() &&
                      !about->prbAsync->isVisible() && !about->Timer1->isActive() && about->Counter() == 0 &&
                      about->lblRelease->text() == QStringLiteral("Release 1.8.7") &&
                      about->btLegal->text() == QStringLiteral("Legal...") &&
                      about->btClose->text() == QStringLiteral("Close");
            SaveShot(about, QStringLiteral("about_box"));
            QTest::keyClick(about, Qt::Key_Escape);
            return int(mrNone);
        });
        ShowAbout(nullptr);
        QVERIFY(checked);
        QCOMPARE(hook.modal_forms.size(), size_t(1));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(hook.unanswered, 0);
    }

private:
    QTemporaryDir log_dir;
    QString log_path;
};

QTEST_MAIN(SplashFormTest)
#include "splash_form_test.moc"
