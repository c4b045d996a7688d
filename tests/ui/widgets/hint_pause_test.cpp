// The application's hint hide pause: a tooltip hides by itself once the pause
// has passed since it was shown, long before Qt's own ten seconds.
#include <QLabel>
#include <QToolTip>
#include <QtTest>

#include "ui/widgets/hint_pause.h"

class HintPauseTest : public QObject {
    Q_OBJECT
private slots:
    void tooltipHidesAfterThePause()
    {
        QCOMPARE(HintHidePause(), 0);
        SetHintHidePause(3000);
        QCOMPARE(HintHidePause(), 3000);

        QLabel label("Hover me");
        label.setToolTip("A hint");
        label.resize(200, 40);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), label.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(&label, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QString("A hint"));
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 8000);
        // Hidden by the pause, not by Qt's own ten seconds.
        QVERIFY2(clock.elapsed() >= 2500, qPrintable(QString::number(clock.elapsed())));

        // A pause of 0 gives Qt's own times back.
        SetHintHidePause(0);
        QCOMPARE(HintHidePause(), 0);
    }
};

QTEST_MAIN(HintPauseTest)
#include "hint_pause_test.moc"
