// The quality-control view on stored quality-control histories: chart points,
// value axis range and labels, grid rows, the two display states, archive
// mode, a zero reference value and the removal of a run; the plate window
// shown from it and a modal window opened after it.
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QWindow>
#include <QtTest>

#include <cmath>

#include "ui/shell/html_list_frame.h"
#include "ui/instruments/qc_view_form.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/support/qc_ui_fixture.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"

namespace {

// The scripted hook with its forms shown modal, as their modal loop shows
// them: a modal window takes the input of the windows it was not opened
// from (their close boxes included).
class TModalScriptedHook : public TScriptedDialogHook {
public:
    int ExecModal(QDialog* dialog) override
    {
        dialog->setWindowModality(Qt::ApplicationModal);
        return TScriptedDialogHook::ExecModal(dialog);
    }
};

// Whether a window takes input or a modal window blocks it, as Qt tells the
// window when that changes.
class TBlockWatch : public QObject {
public:
    bool blocked = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowBlocked) blocked = true;
        if (event->type() == QEvent::WindowUnblocked) blocked = false;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

class QcViewFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TQcDatabase> db;
    PTInstrument instrument;

    std::unique_ptr<TfrmIQView> View()
    {
        auto view = std::make_unique<TfrmIQView>();
        view->instrument_index = 0;
        view->UpdateQualityView();
        return view;
    }

    // Five runs at 100 (the reference), then the given ones, a day apart.
    void History(const std::vector<std::array<double, 4>>& later)
    {
        int day = 0;
        for (int i = 0; i < 5; ++i) TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay * day++, TQcDatabase::Same(100));
        for (const auto& values : later) TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay * day++, values);
    }

private slots:
    void init()
    {
        db = std::make_unique<TQcDatabase>();
        QVERIFY(db->ok);
        instrument = db->AddInstrument(L"Lab <1>");
    }

    void cleanup()
    {
        delete PlateToolWindow();
        instrument.reset();
        db.reset();
    }

    // Values exactly at 60 % and 150 % are within the limits; 200 % and 20 %
    // are not and widen the axis to 5 .. 215.
    void chartGridAndAxis()
    {
        History({{60, 150, 60, 150}, {100, 100, 200, 20}});
        TScriptedDialogHook hook;
        auto view = View();
        QCOMPARE(view->quadrant_series[0]->count(), 7);
        QCOMPARE(view->quadrant_series[0]->at(5), QPointF(5, 60));
        QCOMPARE(view->quadrant_series[1]->at(5), QPointF(5, 150));
        QCOMPARE(view->quadrant_series[2]->at(6), QPointF(6, 200));
        QCOMPARE(view->quadrant_series[3]->at(6), QPointF(6, 20));
        QCOMPARE(view->value_axis->min(), 5.0);
        QCOMPARE(view->value_axis->max(), 215.0);
        QCOMPARE(view->value_axis->categoriesLabels(),
                 QStringList({QStringLiteral("60%"), QStringLiteral("100%"), QStringLiteral("150%")}));
        QCOMPARE(view->value_axis->endValue(QStringLiteral("150%")), 150.0);
        QCOMPARE(view->date_axis->categoriesLabels().size(), 7);
        QCOMPARE(view->date_axis->categoriesLabels().first(), DateTimeText(QcFirstDay, QStringLiteral("none"), true));
        QCOMPARE(view->date_axis->labelsAngle(), -90);
        // The limit lines and the selection line (on the first run).
        QCOMPARE(view->ChartTool1->at(0).y(), 150.0);
        QCOMPARE(view->ChartTool2->at(0).y(), 60.0);
        QCOMPARE(view->ChartTool3->count(), 2);  // the axis reaches down to 30
        QCOMPARE(view->vline->at(0).x(), 0.0);
        QCOMPARE(view->vline->pen().color(), QColor(255, 128, 0));
        QCOMPARE(view->quadrant_series[0]->pen().color(), QColor(0xFF, 0x99, 0x00));
        QCOMPARE(view->chart->series().size(), 10);
        // Grid: date and time, status, Remove link, warnings, file, hidden identity.
        QCOMPARE(view->grid->rowCount(), 7);
        QCOMPARE(view->grid->item(0, 0)->text(), DateTimeText(QcFirstDay, QStringLiteral("none")));
        QCOMPARE(view->grid->item(5, 1)->text(), QStringLiteral("OK"));
        QCOMPARE(view->grid->item(6, 1)->text(), QStringLiteral("WARNING"));
        QCOMPARE(view->grid->item(6, 2)->text(), QStringLiteral("Remove"));
        QCOMPARE(view->grid->item(6, 4)->text(), QStringLiteral("C:\\qc\\plate.txt"));
        QVERIFY(view->grid->isColumnHidden(5));
        QVERIFY(view->lblIQStatus->isHidden() == (instrument->quality.GetStatus() != iqsWarning));
        QCOMPARE(view->windowTitle(), QStringLiteral("Instrument Quality View for Mx3005P(Lab <1>)"));
        QVERIFY(view->btReport->isEnabled());
        QVERIFY(view->btSetReference->isEnabled());
        // Selecting the last row moves the selection line there.
        view->grid->setCurrentCell(6, 0);
        QCOMPARE(view->vline->at(0).x(), 6.0);
        view->resize(900, 640);
        view->show();
        SaveShot(view.get(), QStringLiteral("qc_view"));
    }

    // Date labels stay distinct (a repeated date gets one more invisible
    // character each time) and follow the runs through refreshes: the same
    // runs, a run added at the end, a run removed; category i ends at i.
    void dateLabelsAcrossRefreshes()
    {
        const QString first = DateTimeText(QcFirstDay, QStringLiteral("none"), true);
        const QString second = DateTimeText(QcFirstDay + QcDay, QStringLiteral("none"), true);
        const QChar pad(0x200B);
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100));
        const PTInstrumentQualityRun removed =
            TQcDatabase::AddRun(*instrument, QcFirstDay + 3600, TQcDatabase::Same(100));
        TQcDatabase::AddRun(*instrument, QcFirstDay + 7200, TQcDatabase::Same(100));
        TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay, TQcDatabase::Same(100));
        auto view = View();
        const auto check = [&view](const QStringList& expected) {
            QCOMPARE(view->date_axis->categoriesLabels(), expected);
            for (int i = 0; i < expected.size(); ++i) QCOMPARE(view->date_axis->endValue(expected[i]), double(i));
        };
        const QStringList four = {first, first + pad, first + pad + pad, second};
        check(four);
        view->UpdateQualityView();
        check(four);
        TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay + 3600, TQcDatabase::Same(100));
        view->UpdateQualityView();
        check(four + QStringList{second + pad});
        instrument->quality.RemoveRun(removed);
        view->UpdateQualityView();
        check({first, first + pad, second, second + pad});
    }

    // Every value between the limits: the axis runs from 45 to 165 and the
    // line at 30 stays hidden.
    void axisAtLeastLimits()
    {
        History({{90, 110, 95, 105}});
        auto view = View();
        QCOMPARE(view->value_axis->min(), 45.0);
        QCOMPARE(view->value_axis->max(), 165.0);
        QCOMPARE(view->ChartTool3->count(), 0);
    }

    // A zero reference value never gives an infinite or undefined point.
    void zeroReference()
    {
        for (int i = 0; i < 6; ++i)
            TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay * i, {0.0, 100.0, 100.0, 100.0});
        auto view = View();
        for (int q = 0; q < 4; ++q)
            for (const QPointF& point : view->quadrant_series[q]->points()) QVERIFY(std::isfinite(point.y()));
        QVERIFY(std::isfinite(view->value_axis->min()));
        QVERIFY(std::isfinite(view->value_axis->max()));
        QCOMPARE(view->value_axis->min(), -15.0);
    }

    void noRunsAtAll()
    {
        auto view = View();
        view->show();
        QVERIFY(!view->chartView->isVisible());
        QVERIFY(!view->grid->isEnabled());
        QVERIFY(!view->btReport->isEnabled());
        QVERIFY(!view->btSetReference->isEnabled());
        QVERIFY(view->btAdd->isEnabled());
        QVERIFY(view->pnlBorder->Html().contains(QStringLiteral("import new runs to see the graph results")));
        SaveShot(view.get(), QStringLiteral("qc_view_empty"));
    }

    // Runs exist but all before the reference date.
    void runsBeforeReferenceDate()
    {
        History({});
        instrument->SetQcDateRef(QcFirstDay + 30 * QcDay);
        auto view = View();
        QVERIFY(view->pnlBorder->Html().contains(
            QStringLiteral("import new runs or set another the reference date to see")));
        QVERIFY(view->btSetReference->isEnabled());
        QVERIFY(!view->btReport->isEnabled());
    }

    void archiveModeOffersNoChange()
    {
        History({});
        TXDatabase::Instance()->archive_mode = true;
        auto view = View();
        QCOMPARE(view->grid->item(0, 2)->text(), QString());
        QVERIFY(!view->btAdd->isEnabled());
        QVERIFY(!view->btSetReference->isEnabled());
        view->gridRowUpdate(1, 2);
        QVERIFY(!view->btAdd->isEnabled());
        TXDatabase::Instance()->archive_mode = false;
    }

    // No keeps the run; Yes removes it from the list and the database.
    void removeRun()
    {
        History({{100, 100, 100, 100}});
        TScriptedDialogHook hook;
        auto view = View();
        hook.task_answers.push_back(mrNo);
        view->gridAnchorClick(6, 2, QStringLiteral("REMOVE_ME"));
        QCOMPARE(view->grid->rowCount(), 6);
        QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Remove selected quality run?"));
        hook.task_answers.push_back(mrYes);
        view->gridAnchorClick(6, 2, QStringLiteral("REMOVE_ME"));
        QCOMPARE(view->grid->rowCount(), 5);
        QCOMPARE(instrument->quality.GetRuns(false).size(), std::size_t(5));
        // The header row and other anchors do nothing.
        view->gridAnchorClick(0, 2, QStringLiteral("REMOVE_ME"));
        QCOMPARE(hook.task_dialogs.size(), std::size_t(2));
    }

    // A refresh reuses the grid's cells: each row shows only what its own
    // run gives it, whatever the row showed before.
    void cellsAfterARefresh()
    {
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100), false, L"QC A1: Ct 35\n");
        TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay, TQcDatabase::Same(100));
        TQcDatabase::AddRun(*instrument, QcFirstDay + 2 * QcDay, TQcDatabase::Same(100), false, L"QC B2: Ct 36\n");
        TScriptedDialogHook hook;
        auto view = View();
        QVERIFY(!view->grid->item(0, 3)->toolTip().isEmpty());
        hook.task_answers.push_back(mrYes);
        view->gridAnchorClick(1, 2, QStringLiteral("REMOVE_ME"));
        QCOMPARE(view->grid->rowCount(), 2);
        QCOMPARE(view->grid->item(0, 0)->text(), DateTimeText(QcFirstDay + QcDay, QStringLiteral("none")));
        QCOMPARE(view->grid->item(0, 3)->text(), QString());
        QCOMPARE(view->grid->item(0, 3)->toolTip(), QString());
        QVERIFY(view->grid->item(1, 3)->toolTip().contains(QStringLiteral("QC B2: Ct 36")));
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 5; ++column)
                QCOMPARE(view->grid->item(row, column)->font().underline(), column == 2);
    }

    // Long file paths and warnings: a cut cell shows the start of its text
    // (elided at its end, on one line) and its hint holds the whole text; the
    // file column keeps room for a short path, at the default font and at a
    // 25% larger one.
    void longTextsShowTheirStart()
    {
        const std::wstring deep =
            L"/home/lab.technician/Documents/Quality control/2024/Mx3005P night shift/plate 10 of the service week.txt";
        const std::wstring warnings = L"QC A1: Ct 35, replicate did not amplify in time\nQC B2: Ct 36\n";
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100), true, warnings, deep);
        TQcDatabase::AddRun(*instrument, QcFirstDay + QcDay, TQcDatabase::Same(100), false, L"",
                            L"C:\\qc\\plate 10.txt");
        const QFont default_font = QApplication::font();
        for (const double scale : {1.0, 1.25}) {
            QFont font = default_font;
            font.setPointSizeF(default_font.pointSizeF() * scale);
            QApplication::setFont(font);
            auto view = View();
            view->show();
            QVERIFY(QTest::qWaitForWindowExposed(view.get()));
            QTableWidget* grid = view->grid;
            QCOMPARE(grid->textElideMode(), Qt::ElideRight);
            QVERIFY(!grid->wordWrap());
            QCOMPARE(grid->item(0, 4)->text(), QString::fromStdWString(deep));
            QCOMPARE(grid->item(0, 4)->toolTip(), QString::fromStdWString(deep));
            QVERIFY(grid->item(0, 3)->toolTip().contains(QStringLiteral("QC A1: Ct 35, replicate did not amplify in time<br>QC B2: Ct 36")));
            // The short path is shown whole.
            const int needed = grid->fontMetrics().horizontalAdvance(QStringLiteral("C:\\qc\\plate 10.txt")) +
                               2 * grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 2;
            QVERIFY2(grid->columnWidth(4) >= needed,
                     qPrintable(QStringLiteral("file column %1 px, needs %2 at %3%")
                                    .arg(grid->columnWidth(4))
                                    .arg(needed)
                                    .arg(scale * 100)));
            SaveShot(view.get(), QStringLiteral("qc_view_long_paths_%1").arg(scale > 1.0 ? "large" : "default"));
        }
        QApplication::setFont(default_font);
    }

    void warningsBalloon()
    {
        TQcDatabase::AddRun(*instrument, QcFirstDay, TQcDatabase::Same(100), false, L"QC A1: Ct 35\n");
        auto view = View();
        QString title;
        QCOMPARE(view->gridCellBalloon(3, 1, &title), QStringLiteral("QC A1: Ct 35\n"));
        QCOMPARE(title, QStringLiteral("Import warnings!"));
        QCOMPARE(view->gridCellBalloon(4, 1, &title), QString());
    }

    // The plate window shown from the view takes input (its close box) while
    // the view is open, and steps aside for the quality-control wizard
    // opened after it, which it would cover: hidden while the wizard is
    // open, back when it closes. Shown, hidden or loaded anew meanwhile, it
    // does not come back by itself.
    void plateWindowAndALaterModalWindow()
    {
        History({});
        TModalScriptedHook hook;
        TBlockWatch watch;
        TFirstFailure check;
        int wizards = 0;
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* view = qobject_cast<TfrmIQView*>(form);
            // The view loaded the plate as it opened.
            TfrmPlateTool* plate = PlateToolWindow();
            if (!check(plate != nullptr, QStringLiteral("no plate window"))) return int(mrOk);
            plate->installEventFilter(&watch);
            view->btShowPlate->click();
            if (!check(plate->isVisible(), QStringLiteral("the plate does not show"))) return int(mrOk);
            QCoreApplication::processEvents();
            check(!watch.blocked, QStringLiteral("the view blocks the plate"));
            hook.modal_scripts.push_back([&](QDialog* wizard) {
                ++wizards;
                check(wizard->isModal() && wizard->isVisible(), QStringLiteral("the wizard is not open"));
                check(!plate->isVisible(), QStringLiteral("the plate covers the wizard"));
                return int(mrCancel);
            });
            view->btAdd->click();
            check(plate->isVisible(), QStringLiteral("the plate is not back after the wizard"));
            QCoreApplication::processEvents();
            check(!watch.blocked, QStringLiteral("the view blocks the plate after the wizard"));
            // Its close box only hides it, at any time.
            plate->windowHandle()->close();
            check(!plate->isVisible(), QStringLiteral("the plate stays after its close"));
            // Closed, it stays closed after a later modal window.
            hook.modal_scripts.push_back([&](QDialog*) { return int(mrCancel); });
            view->btAdd->click();
            check(!plate->isVisible(), QStringLiteral("a closed plate came back after the wizard"));
            // Hidden by its owner meanwhile, it stays hidden.
            view->btShowPlate->click();
            hook.modal_scripts.push_back([&](QDialog*) {
                HidePlateTool();
                return int(mrCancel);
            });
            view->btAdd->click();
            check(!plate->isVisible(), QStringLiteral("a plate hidden meanwhile came back after the wizard"));
            return int(mrOk);
        });
        ShowInstrumentQualityView(nullptr, 0);
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(wizards, 1);
        QCOMPARE(hook.unanswered, 0);
    }

    // The launcher shows the view modally; the list frame's link opens it.
    void launcherAndLink()
    {
        History({});
        TScriptedDialogHook hook;
        QString caption;
        hook.modal_scripts.push_back([&](QDialog* form) {
            caption = form->windowTitle();
            return int(mrOk);
        });
        InstallQualityLinkWindows();
        QVERIFY(HtmlListLinkWindows().ShowInstrumentQualityView);
        HtmlListLinkWindows().ShowInstrumentQualityView(nullptr, 0);
        QCOMPARE(caption, QStringLiteral("Instrument Quality View for Mx3005P(Lab <1>)"));
    }
};

QTEST_MAIN(QcViewFormTest)
#include "qc_view_form_test.moc"
