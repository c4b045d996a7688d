// The progress window as it shows a step: the whole step with its seconds
// at the desktop's font and at one a quarter larger, a step too long for
// the screen wrapped within it; its size and place kept as a wait counts
// its seconds up to the limit; the bar drawn at every position the engine
// sends; the window named after the program, kept from the focus; off the
// screen while its owner is minimised.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QtTest>

#include <memory>

#include "core/archives/archives.h"
#include "core/base/progress.h"
#include "ui/shell/progress_dialog.h"
#include "ui/widgets/dialog_hook.h"

namespace {

const QString WaitingStep = QStringLiteral("Waiting for another program to release the database... (60 s)");

class TPaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

class ProgressWindowTest : public QObject {
    Q_OBJECT

private:
    QFont font_before;

private slots:
    void initTestCase() { font_before = QApplication::font(); }
    void cleanup()
    {
        delete frmProgressDlg.data();
        QApplication::setFont(font_before);
    }

    void theWholeStepShows_data()
    {
        QTest::addColumn<qreal>("font_scale");
        QTest::addColumn<QString>("step");
        QTest::newRow("the waiting step") << 1.0 << WaitingStep;
        QTest::newRow("the waiting step, font a quarter larger") << 1.25 << WaitingStep;
        QTest::newRow("a step longer than the screen") << 1.25
                                                       << QStringLiteral("Reading the archive of the laboratory's "
                                                                         "runs of the year ").repeated(6);
    }
    void theWholeStepShows()
    {
        QFETCH(qreal, font_scale);
        QFETCH(QString, step);
        QFont font = font_before;
        font.setPointSizeF(font.pointSizeF() * font_scale);
        QApplication::setFont(font);

        std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
        indicator->StartTask(L"Creating archive");
        indicator->SetStep(step.toStdWString(), 1, 2);
        indicator->SetFinePosition(10);
        TfrmProgressDlg* dialog = frmProgressDlg;
        QVERIFY(dialog->isVisible());
        QLabel* label = dialog->lblStep;
        QCOMPARE(label->text(), step);

        // Within the screen, the label within the dialog, above the bar.
        const QRect screen = dialog->screen()->availableGeometry();
        QVERIFY(screen.contains(dialog->frameGeometry()));
        QVERIFY(dialog->rect().contains(QRect(label->mapTo(dialog, QPoint(0, 0)), label->size())));
        QVERIFY(label->mapTo(dialog, QPoint(0, label->height())).y() <= dialog->localProgress->mapTo(dialog, QPoint(0, 0)).y());
        // Every word of the text in the label's room: on one line, or
        // wrapped into lines that its height holds.
        const QFontMetrics metrics = label->fontMetrics();
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, label->contentsRect().width(), 100000),
                                 Qt::TextWordWrap, step);
        QVERIFY2(needed.height() <= label->contentsRect().height(),
                 qPrintable(QStringLiteral("%1 px of text in %2 px").arg(needed.height()).arg(label->contentsRect().height())));
        if (metrics.horizontalAdvance(step) < screen.width() / 2)
            QVERIFY(metrics.horizontalAdvance(step) <= label->contentsRect().width());

        // A shorter step (the seconds counting down) keeps the width: the
        // window does not jump about.
        const int width = dialog->width();
        indicator->SetStep(L"Waiting for another program to release the database... (9 s)", 1, 2);
        QCOMPARE(dialog->width(), width);
        indicator->EndTask(L"Creating archive");
        // The next task starts from its own content.
        indicator->StartTask(L"Loading runs...");
        QCOMPARE(dialog->size(), QSize(317, 88));
        indicator->EndTask(L"Loading runs...");
    }

    // From its first second to the last one the wait shows, the step keeps
    // the size and the place it was given as the wait began, and every
    // count shows whole, also where the step needs more than the designed
    // width from the start and where the limit has three digits.
    void theWaitKeepsItsSizeAsItCounts_data()
    {
        QTest::addColumn<qreal>("font_scale");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("limit_ms");
        const QString writer = QStringLiteral("Waiting for another program to release the database... (%1 s)");
        const QString reader = QStringLiteral("Waiting for another program to finish reading the database... (%1 s)");
        QTest::newRow("writer") << 1.0 << writer << 60000;
        QTest::newRow("reader") << 1.0 << reader << 60000;
        QTest::newRow("writer, font a quarter larger") << 1.25 << writer << 60000;
        QTest::newRow("reader, font a quarter larger") << 1.25 << reader << 60000;
        QTest::newRow("reader, 120 s limit") << 1.0 << reader << 120000;
    }
    void theWaitKeepsItsSizeAsItCounts()
    {
        QFETCH(qreal, font_scale);
        QFETCH(QString, step);
        QFETCH(int, limit_ms);
        QFont font = font_before;
        font.setPointSizeF(font.pointSizeF() * font_scale);
        QApplication::setFont(font);
        const int limit_before = ArchiveLockWaitMs;
        ArchiveLockWaitMs = limit_ms;
        struct TRestore {
            int limit;
            ~TRestore() { ArchiveLockWaitMs = limit; }
        } restore{limit_before};

        std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
        indicator->StartTask(L"Creating archive");
        indicator->SetStep(L"Checking database...", 1, 3);
        indicator->SetStep(step.arg(0).toStdWString(), 2, 3);
        TfrmProgressDlg* dialog = frmProgressDlg;
        QVERIFY(dialog->isVisible());
        const QRect place = dialog->geometry();
        QLabel* label = dialog->lblStep;
        for (int seconds = 1; seconds < limit_ms / 1000; ++seconds) {
            indicator->SetStep(step.arg(seconds).toStdWString(), 2, 3);
            indicator->SetFinePosition(seconds * FinePositionSteps / (limit_ms / 1000));
            QCOMPARE(dialog->geometry(), place);
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                     qPrintable(QStringLiteral("\"%1\" does not show whole in %2 px")
                                    .arg(label->text())
                                    .arg(label->contentsRect().width())));
        }
        indicator->EndTask(L"Creating archive");
    }

    // While the window that started the operation is minimised the
    // progress window stays off the screen; it shows again once the owner
    // is restored while the task still runs, and after a box only when the
    // task goes on. Each step of a row: an action and whether the progress
    // window is to be on the screen after it.
    void offTheScreenWhileTheOwnerIsMinimised_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("minimised before the task")
            << QStringList{"start 1", "minimise 0", "end 0", "restore 0", "start 1", "minimise 0", "step 0",
                           "restore 1", "end 0"};
        QTest::newRow("started while minimised")
            << QStringList{"minimise 0", "start 0", "step 0", "restore 1", "step 1", "end 0"};
        QTest::newRow("the task ends while minimised")
            << QStringList{"start 1", "minimise 0", "step 0", "end 0", "restore 0", "step 0"};
        QTest::newRow("minimised behind a box")
            << QStringList{"start 1", "box 0", "minimise 0", "box ends 0", "step 0", "restore 1", "end 0"};
        QTest::newRow("restored behind a box")
            << QStringList{"start 1", "minimise 0", "box 0", "restore 0", "box ends 0", "step 1", "end 0"};
        QTest::newRow("the task ends behind a box")
            << QStringList{"start 1", "minimise 0", "box 0", "end 0", "box ends 0", "restore 0", "step 0"};
    }
    void offTheScreenWhileTheOwnerIsMinimised()
    {
        QFETCH(QStringList, steps);
        QMainWindow owner;
        owner.resize(600, 400);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
        TfrmProgressDlg* dialog = frmProgressDlg;
        QCOMPARE(dialog->parentWidget(), &owner);
        std::unique_ptr<TDialogPause> box;
        QSize size;
        int seconds = 0;
        for (const QString& entry : steps) {
            const QString action = entry.section(QLatin1Char(' '), 0, -2);
            const bool shown = entry.section(QLatin1Char(' '), -1) == QLatin1String("1");
            if (action == QLatin1String("start")) {
                indicator->StartTask(L"Creating archive");
                indicator->SetStep(L"Waiting for another program to release the database... (0 s)", 1, 2);
                size = dialog->size();
            } else if (action == QLatin1String("step")) {
                indicator->SetStep(L"Waiting for another program to release the database... (" +
                                       std::to_wstring(++seconds % 60) + L" s)",
                                   1, 2);
            } else if (action == QLatin1String("end")) {
                indicator->EndTask(L"Creating archive");
            } else if (action == QLatin1String("minimise")) {
                owner.showMinimized();
            } else if (action == QLatin1String("restore")) {
                owner.showNormal();
            } else if (action == QLatin1String("box")) {
                box = std::make_unique<TDialogPause>(true);
            } else if (action == QLatin1String("box ends")) {
                box.reset();
            } else {
                QFAIL(qPrintable(QStringLiteral("no such action: ") + action));
            }
            QVERIFY2(dialog->isVisible() == shown,
                     qPrintable(QStringLiteral("after \"%1\" the progress window is %2")
                                    .arg(action, dialog->isVisible() ? QStringLiteral("on the screen")
                                                                     : QStringLiteral("off the screen"))));
            if (shown) QCOMPARE(dialog->size(), size);
        }
    }

    // Each fine position the engine sends is drawn, a ten-thousandth of the
    // bar included: the style would wait for a whole chunk.
    void theBarIsDrawnAtEveryPosition()
    {
        std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
        indicator->StartTask(L"Creating archive");
        indicator->SetFinePosition(0);
        TPaintCounter paints;
        frmProgressDlg->localProgress->installEventFilter(&paints);
        for (int fine = 1; fine <= 5; ++fine) {
            const int before = paints.paints;
            indicator->SetFinePosition(fine);
            QVERIFY2(paints.paints > before, qPrintable(QStringLiteral("position %1 not drawn").arg(fine)));
        }
        indicator->EndTask(L"Creating archive");
    }

    // Named after the program wherever a window manager lists it, a tool
    // window (out of the taskbar) that takes no focus.
    void theWindowIsNamedAndTakesNoFocus()
    {
        TfrmProgressDlg* dialog = CreateProgressDialog(nullptr);
        QCOMPARE(dialog->objectName(), QStringLiteral("frmProgressDlg"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Sorbelbench"));
        QCOMPARE(dialog->windowType(), Qt::Tool);
        QVERIFY(dialog->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(dialog->testAttribute(Qt::WA_ShowWithoutActivating));
    }
};

QTEST_MAIN(ProgressWindowTest)
#include "progress_window_test.moc"
