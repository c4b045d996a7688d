// The progress window as it shows a step: the whole step with its seconds
// at the desktop's font and at one a quarter larger, a step too long for
// the screen wrapped within it; the bar drawn at every position the engine
// sends; the window named after the program, kept from the focus.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QtTest>

#include <memory>

#include "core/base/progress.h"
#include "ui/shell/progress_dialog.h"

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
