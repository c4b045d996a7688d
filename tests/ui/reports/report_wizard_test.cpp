// The report wizard: the sample trees (run row id and plate number order,
// merging, emptied run nodes), the launchers, the template page's Next rule,
// the working copy, the default file name, filter and suffix, and reports
// written end to end from stored calculated runs, with the failures of the
// save dialog, the writer and the viewer.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest>

#include <unistd.h>

#include <cerrno>

#include <clocale>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/support/sync_gate.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/html_list_frame.h"
#include "ui/reports/report_properties_frame.h"
#include "ui/reports/report_wizard.h"
#include "ui/runs/run_viewer_form.h"
#include "ui/runs/sample_viewer_form.h"
#include "ui/support/paint_counter.h"
#include "ui/support/queued_input.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/wizard.h"

namespace {

constexpr int PlainStdInstrument = 10;  // Mx3000P / Cardo-3

// The runs and samples of a tree, each run expanded as the user does to see
// its samples.
QStringList TreeText(QTreeWidget* tree)
{
    QStringList lines;
    for (int r = 0; r < tree->topLevelItemCount(); ++r) {
        QTreeWidgetItem* run = tree->topLevelItem(r);
        run->setExpanded(true);
        QStringList samples;
        for (int s = 0; s < run->childCount(); ++s) samples << run->child(s)->text(0);
        lines << run->text(0) + QStringLiteral(": ") + samples.join(QLatin1Char(','));
    }
    return lines;
}

QTreeWidgetItem* Node(QTreeWidget* tree, const QString& run, const QString& sample = QString())
{
    for (int r = 0; r < tree->topLevelItemCount(); ++r) {
        QTreeWidgetItem* node = tree->topLevelItem(r);
        if (node->text(0) != run) continue;
        if (sample.isEmpty()) return node;
        node->setExpanded(true);
        for (int s = 0; s < node->childCount(); ++s)
            if (node->child(s)->text(0) == sample) return node->child(s);
    }
    return nullptr;
}

void Select(QTreeWidget* tree, QTreeWidgetItem* node)
{
    tree->clearSelection();
    tree->setCurrentItem(node);
    node->setSelected(true);
}

// The selected node as "run" or "run/sample"; empty for none.
QString SelectedPath(const QTreeWidget* tree)
{
    const QTreeWidgetItem* node = tree->selectedItems().value(0);
    if (node == nullptr) return QString();
    if (node->parent() == nullptr) return node->text(0);
    return node->parent()->text(0) + QLatin1Char('/') + node->text(0);
}

// The shown cells of `tree` whose text is cut: narrower than the text needs
// (measured by a plain delegate of the tree's font, not by the tree's own)
// and without the whole text in their hint. One line each.
QStringList CutCells(QTreeWidget* tree)
{
    QStringList cut;
    QStyledItemDelegate plain;
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.font = tree->font();
    option.fontMetrics = tree->fontMetrics();
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* node) {
        const QModelIndex index = tree->indexFromItem(node);
        const int need = plain.sizeHint(option, index).width();
        const int has = tree->visualRect(index).width();
        if (has < need && !node->toolTip(0).contains(node->text(0)))
            cut << QStringLiteral("%1 \"%2\" needs %3, has %4").arg(tree->objectName(), node->text(0)).arg(need).arg(has);
        if (node->isExpanded())
            for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
    };
    for (int r = 0; r < tree->topLevelItemCount(); ++r) walk(tree->topLevelItem(r));
    return cut;
}

// The dialog hook that also notes what the opened file held when it was
// opened.
class TOpenNotingHook : public TScriptedDialogHook {
public:
    bool OpenDocument(const QUrl& url) override
    {
        at_open << ReadFile(url.toLocalFile());
        return TScriptedDialogHook::OpenDocument(url);
    }
    QList<QByteArray> at_open;
};

enum TBusyInput { biNone, biCancel, biEscape, biCloseBox };

}  // namespace

class ReportWizardTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    PTInstrument instrument;
    PTRun alpha;  // stored first: the lower row id
    PTRun beta;

    PTReport AddTemplate(const std::wstring& name, int type, unsigned long flags)
    {
        auto report = std::make_shared<TReport>(InvalidRowId, name, type, flags);
        report->SaveToDb();
        TXDatabase::Instance()->reports.push_back(report);
        return report;
    }

    // A calculated, stored run of `count` samples "<prefix><n>"; sample 1 is
    // its PCR negative control when `pcr` is set, else the run's default
    // one (the last sample).
    PTRun StoreRun(const std::wstring& name, const std::wstring& prefix, int count, int date, bool pcr)
    {
        PTRun run = TestRun(instrument, PlateSamples(count), name);
        run->SetRunDate(date);
        run->run_date = date;  // -1: no date
        for (int i = 0; i < count; ++i) {
            TSample& sample = *run->samples[i];
            sample.name = prefix + std::to_wstring(i + 1);
            SetIacCurves(sample);
        }
        SetCurve(*run->samples[2], L"Staph. aureus", 24.0);
        if (pcr) run->SetPcrNegativeControl(run->samples[0].get());
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        TXDatabase::Instance()->runs.push_back(run);
        return run;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
        TXDatabase::Instance()->Execute("DELETE FROM REPORT");
        TXDatabase::Instance()->reports.clear();
        instrument = TestInstrument(PlainStdInstrument);
        instrument->name = L"Cycler";
        instrument->Save();
        instrument->SaveCalibration();
        TXDatabase::Instance()->instruments.push_back(instrument);
        alpha = StoreRun(L"Alpha", L"A", 4, 1552385700, true);
        beta = StoreRun(L"Beta", L"B", 4, -1, false);
    }

    void cleanup()
    {
        alpha.reset();
        beta.reset();
        instrument.reset();
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // Moving samples and runs: run nodes in run row id order, samples in
    // plate order, merging, emptied run nodes removed, the selection moving
    // on, and the samples page's buttons.
    void treeOrdering()
    {
        TfrmReportWizard form;
        // Offered in reverse order, to show the destination's own order.
        TfrmReportWizard::AddRunToTree(form.srcSamples, beta.get(), nullptr);
        TfrmReportWizard::AddRunToTree(form.srcSamples, alpha.get(), nullptr);
        QCOMPARE(TreeText(form.srcSamples), QStringList({"Beta: B1,B2,B3", "Alpha: A2,A3,A4"}));
        form.dstSamplesChange();
        QVERIFY(!form.btAddSelected->isEnabled());
        QCOMPARE(form.pgSamples->EnabledButtons(), TWizardButtons(wbCancel));

        form.btAddSelectedClick();  // nothing selected: nothing happens
        QCOMPARE(form.dstSamples->topLevelItemCount(), 0);

        Select(form.srcSamples, Node(form.srcSamples, "Beta", "B2"));
        QVERIFY(form.btAddSelected->isEnabled());
        form.btAddSelectedClick();
        QCOMPARE(form.pgSamples->EnabledButtons(), TWizardButtons(wbNext | wbCancel));
        QCOMPARE(form.srcSamples->selectedItems().value(0), Node(form.srcSamples, "Beta", "B3"));
        Select(form.srcSamples, Node(form.srcSamples, "Alpha", "A4"));
        form.btAddSelectedClick();
        QCOMPARE(form.srcSamples->selectedItems().value(0), Node(form.srcSamples, "Alpha", "A3"));
        Select(form.srcSamples, Node(form.srcSamples, "Beta", "B1"));
        form.srcSamplesDblClick();
        QCOMPARE(TreeText(form.dstSamples), QStringList({"Alpha: A4", "Beta: B1,B2"}));

        // The whole run merges with its selected samples, in plate order.
        Select(form.srcSamples, Node(form.srcSamples, "Alpha"));
        form.btAddSelectedClick();
        QCOMPARE(TreeText(form.srcSamples), QStringList({"Beta: B3"}));
        QCOMPARE(TreeText(form.dstSamples), QStringList({"Alpha: A2,A3,A4", "Beta: B1,B2"}));
        QCOMPARE(form.srcSamples->selectedItems().value(0), Node(form.srcSamples, "Beta"));

        // Moving every sample of a run back removes its run node.
        Select(form.dstSamples, Node(form.dstSamples, "Beta", "B2"));
        form.btRemSelectedClick();
        Select(form.dstSamples, Node(form.dstSamples, "Beta", "B1"));
        form.dstSamplesDblClick();
        QCOMPARE(TreeText(form.dstSamples), QStringList({"Alpha: A2,A3,A4"}));
        QCOMPARE(TreeText(form.srcSamples), QStringList({"Beta: B1,B2,B3"}));
        QCOMPARE(form.dstSamples->selectedItems().value(0), Node(form.dstSamples, "Alpha", "A4"));
        Select(form.dstSamples, Node(form.dstSamples, "Alpha"));
        form.btRemSelectedClick();
        QCOMPARE(TreeText(form.srcSamples), QStringList({"Alpha: A2,A3,A4", "Beta: B1,B2,B3"}));
        QCOMPARE(form.pgSamples->EnabledButtons(), TWizardButtons(wbCancel));
        QVERIFY(!form.btRemSelected->isEnabled());
    }

    // Long run and sample names: each tree's column is as wide as its
    // longest shown name, so the tree scrolls sideways to a name's end
    // (nothing is cut with "..."); the column follows expanding, moving and
    // the font, and is never narrower than the tree.
    void longNamesScrollSideways()
    {
        const std::wstring prefix = L"Hollow Creek Dairy, herd Lindenhof, quarter milk of cow 47";
        PTRun farm = StoreRun(L"Mastitis panel 7, bulk tank and quarter milk, herd Lindenhof-Obersteinbach", prefix, 4,
                              1552385700, false);
        TfrmReportWizard form;
        form.resize(595, 563);
        TfrmReportWizard::AddRunsToTree(form.srcSamples, {alpha, farm});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTreeWidget* tree = form.srcSamples;
        QCOMPARE(tree->textElideMode(), Qt::ElideNone);
        QVERIFY(tree->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);

        // The width a node's text needs in its row, indentation included.
        auto need = [](QTreeWidget* view, QTreeWidgetItem* node) {
            const int depth = node->parent() != nullptr ? 1 : 0;
            return view->fontMetrics().horizontalAdvance(node->text(0)) + view->indentation() * (depth + 1);
        };
        auto column = [](QTreeWidget* view) { return view->header()->sectionSize(0); };
        auto settle = [] {
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        };

        QTreeWidgetItem* run = Node(tree, "Mastitis panel 7, bulk tank and quarter milk, herd Lindenhof-Obersteinbach");
        QVERIFY(run != nullptr);
        settle();
        QVERIFY(column(tree) >= need(tree, run));
        QVERIFY(column(tree) >= tree->viewport()->width());
        QVERIFY(tree->horizontalScrollBar()->maximum() > 0);
        run->setExpanded(true);
        settle();
        QCOMPARE(run->childCount(), 3);  // not its PCR negative control
        for (int i = 0; i < run->childCount(); ++i) QVERIFY(column(tree) >= need(tree, run->child(i)));

        // Moved to the other tree: there the names scroll, here the column
        // shrinks back to the tree's width.
        Select(tree, run);
        form.btAddSelectedClick();
        settle();
        QTreeWidget* chosen = form.dstSamples;
        QTreeWidgetItem* moved = chosen->topLevelItem(0);
        moved->setExpanded(true);
        settle();
        for (int i = 0; i < moved->childCount(); ++i) QVERIFY(column(chosen) >= need(chosen, moved->child(i)));
        QVERIFY(chosen->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(column(tree), tree->viewport()->width());
        QCOMPARE(tree->horizontalScrollBar()->maximum(), 0);

        // A larger font widens the column with the names.
        const int before = column(chosen);
        QFont larger = chosen->font();
        larger.setPointSizeF(larger.pointSizeF() * 1.25);
        chosen->setFont(larger);
        settle();
        QVERIFY(column(chosen) > before);
        QVERIFY(column(chosen) >= need(chosen, moved->child(0)));
    }

    // Sample names of 55 to 70 characters, as the all-runs launcher offers
    // runs (sample nodes made when first needed): after moves of runs never
    // expanded, of runs expanded first, of single samples and back, and with
    // more than a thousand names shown, no shown name in either tree is cut
    // without its whole text in its hint, at the default font and at a 25%
    // larger one.
    void longSampleNamesWholeAfterMoves_data()
    {
        AddFontScaleRows();
    }
    void longSampleNamesWholeAfterMoves()
    {
        QFETCH(double, scale);
        const TScaledApplicationFont font(scale);
        std::vector<PTRun> farms;
        const std::wstring herds[] = {L"Lindenhof", L"Obersteinbach", L"Hollow Creek"};
        for (int f = 0; f < 3; ++f) {
            const std::wstring prefix = L"Quarter milk of herd " + herds[f] + L", sampled on 12 March 2019, cow ";
            farms.push_back(StoreRun(L"Farm run " + std::to_wstring(f + 1), prefix, 8, 1552385700, false));
            for (const PTSample& sample : farms.back()->samples) {
                if (sample.get() == farms.back()->GetPcrNegativeControl()) continue;  // not offered
                QVERIFY(sample->name.size() >= 55);
                QVERIFY(sample->name.size() <= 70);
            }
        }
        TfrmReportWizard form;
        form.resize(595, 563);
        TfrmReportWizard::AddRunsToTree(form.srcSamples, farms);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto settle = [] {
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        };
        auto check = [&](const char* step) {
            settle();
            const QStringList cut = CutCells(form.srcSamples) + CutCells(form.dstSamples);
            QVERIFY2(cut.isEmpty(), qPrintable(QString::fromLatin1(step) + QStringLiteral(": ") + cut.join("; ")));
        };

        // A run never expanded moves whole: its names are made in the
        // destination only.
        Select(form.srcSamples, form.srcSamples->topLevelItem(0));
        form.btAddSelectedClick();
        check("run never expanded moved");
        // A run expanded first, then moved.
        QTreeWidgetItem* second = Node(form.srcSamples, "Farm run 2");
        second->setExpanded(true);
        check("run expanded");
        Select(form.srcSamples, second);
        form.btAddSelectedClick();
        check("expanded run moved");
        // One sample of a run never expanded in the source, then back.
        QTreeWidgetItem* third = Node(form.srcSamples, "Farm run 3");
        third->setExpanded(true);
        Select(form.srcSamples, third->child(1));
        form.btAddSelectedClick();
        check("sample moved");
        Select(form.dstSamples, Node(form.dstSamples, "Farm run 1"));
        form.btRemSelectedClick();
        check("run moved back");
        for (int r = 0; r < form.srcSamples->topLevelItemCount(); ++r) form.srcSamples->topLevelItem(r)->setExpanded(true);
        check("every run expanded");
        // Fifty runs of 24 samples selected one by one: more than a thousand
        // names shown, the longest in the runs selected last, furthest from
        // the top; then all of them back, every run expanded.
        TfrmReportWizard many;
        many.resize(595, 563);
        std::vector<PTRun> lots;
        for (int r = 0; r < 50; ++r) {
            auto run = std::make_shared<TRun>(1000 + r, L"Run " + std::to_wstring(r + 1), 1552385700, -1, 0u,
                                              instrument);
            const std::wstring herd = r < 45 ? L"Lindenhof-Ost" : L"Obersteinbach-Hollow";
            for (int n = 1; n <= 24; ++n) {
                const std::wstring name = L"Quarter milk of herd " + herd + L", 12 March 2019, cow " +
                                          std::to_wstring(100 + n);
                QVERIFY(name.size() >= 55 && name.size() <= 70);
                run->samples.push_back(std::make_shared<TSample>(InvalidRowId, name, n, 0u, 1.0, run.get()));
            }
            run->samples_loaded = true;
            lots.push_back(run);
        }
        TfrmReportWizard::AddRunsToTree(many.srcSamples, lots);
        many.show();
        QVERIFY(QTest::qWaitForWindowExposed(&many));
        for (std::size_t r = 0; r < lots.size(); ++r) {
            Select(many.srcSamples, many.srcSamples->topLevelItem(0));
            many.btAddSelected->click();
        }
        settle();
        QStringList cut = CutCells(many.dstSamples);
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("fifty runs selected: ") + cut.join("; ")));
        for (std::size_t r = 0; r < lots.size(); ++r) {
            Select(many.dstSamples, many.dstSamples->topLevelItem(0));
            many.btRemSelected->click();
        }
        for (int r = 0; r < many.srcSamples->topLevelItemCount(); ++r) many.srcSamples->topLevelItem(r)->setExpanded(true);
        settle();
        cut = CutCells(many.srcSamples);
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("fifty runs offered and expanded: ") + cut.join("; ")));
        SaveShot(&form, QStringLiteral("report_wizard_long_sample_names_%1").arg(scale > 1.0 ? "larger" : "default"));
    }

    // Runs offered by the all-runs launcher get their sample nodes only when
    // needed and behave as runs filled at once: a run never expanded moves
    // whole, the node selected after a move may be the last sample of a run
    // never expanded, and the trees end as with runs filled at once.
    void sampleNodesMadeWhenNeeded()
    {
        const struct {
            bool add;
            const char* run;
            const char* sample;
            const char* selected;  // in the source tree afterwards
            const char* chosen;    // "Selected runs/samples" afterwards
        } moves[] = {
            {true, "Beta", "", "Alpha", "Beta: B1,B2,B3"},
            {false, "Beta", "B2", "Beta/B3", "Beta: B1,B3"},
            {true, "Beta", "B2", "Alpha/A4", "Beta: B1,B2,B3"},
            {false, "Beta", "", "", ""},
        };
        TfrmReportWizard eager;
        TfrmReportWizard::AddRunToTree(eager.srcSamples, alpha.get(), nullptr);
        TfrmReportWizard::AddRunToTree(eager.srcSamples, beta.get(), nullptr);
        TfrmReportWizard lazy;
        TfrmReportWizard::AddRunsToTree(lazy.srcSamples, {alpha, beta});
        for (QTreeWidgetItem* run : {lazy.srcSamples->topLevelItem(0), lazy.srcSamples->topLevelItem(1)}) {
            QCOMPARE(run->childCount(), 0);
            QCOMPARE(run->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        }
        for (TfrmReportWizard* form : {&eager, &lazy}) {
            for (const auto& move : moves) {
                QTreeWidget* source = move.add ? form->srcSamples : form->dstSamples;
                Select(source, Node(source, move.run, move.sample));
                if (move.add) form->btAddSelectedClick();
                else form->btRemSelectedClick();
                QCOMPARE(SelectedPath(source), QString::fromLatin1(move.selected));
                QCOMPARE(TreeText(form->dstSamples).join(QLatin1Char('|')), QString::fromLatin1(move.chosen));
            }
            QCOMPARE(TreeText(form->srcSamples), QStringList({"Alpha: A2,A3,A4", "Beta: B1,B2,B3"}));
        }

        // Expanding makes the nodes once; a run with nothing to offer shows
        // no expander.
        TfrmReportWizard again;
        auto empty = std::make_shared<TRun>(beta->id + 1, L"Empty", 1552385700, 0, 0x01u, instrument);
        TfrmReportWizard::AddRunsToTree(again.srcSamples, {alpha, empty});
        QTreeWidgetItem* run = again.srcSamples->topLevelItem(0);
        run->setExpanded(true);
        run->setExpanded(false);
        run->setExpanded(true);
        QCOMPARE(run->childCount(), 3);
        QCOMPARE(run->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        QCOMPARE(again.srcSamples->topLevelItem(1)->childIndicatorPolicy(),
                 QTreeWidgetItem::DontShowIndicatorWhenChildless);
        QCOMPARE(TreeText(again.srcSamples), QStringList({"Alpha: A2,A3,A4", "Empty: "}));
    }

    // The launchers: no templates refuses; the run and sample launchers
    // open on the template page with nothing offered; the sample launcher
    // offers exactly its sample, even the PCR negative control.
    void launchers()
    {
        TScriptedDialogHook hook;
        StartReportWizard(nullptr);
        QVERIFY(hook.modal_forms.empty());
        QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Error: No reports configured"));
        QCOMPARE(hook.task_dialogs[0].instruction,
                 QStringLiteral("Before starting the wizard, please configure at least one report"));
        QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("Use \"Reports\" to add and edit your reports"));

        AddTemplate(L"Full", rtHtml, 0x3fff);
        QStringList seen;
        auto look = [&seen](QDialog* dialog) {
            auto* form = qobject_cast<TfrmReportWizard*>(dialog);
            seen << QString::number(form->wizard->PageIndex(form->wizard->ActivePage()))
                 << TreeText(form->srcSamples).join(QLatin1Char('|'))
                 << TreeText(form->dstSamples).join(QLatin1Char('|'));
            return int(mrCancel);
        };
        hook.modal_scripts = {look, look, look};
        InstallReportWizardLaunchers();
        StartReportWizard(nullptr);
        RunViewerWindows().StartReportWizardForRun(nullptr, alpha.get());
        SampleReportLauncher(nullptr, alpha->samples[0].get());
        RunViewerWindows().StartReportWizardForRun = nullptr;
        SampleReportLauncher = nullptr;
        QCOMPARE(seen, QStringList({"0", "Alpha: A2,A3,A4|Beta: B1,B2,B3", "",  //
                                    "1", "", "Alpha: A2,A3,A4",                      //
                                    "1", "", "Alpha: PCR Negative Control"}));
    }

    // The keys go to the shown page's first field as the wizard opens: from
    // Reports to the samples page's available runs (Down selects a run, Tab
    // and space then add it, the wizard stays), from a run's or a sample's
    // Report link to the template page's list (Down chooses the next
    // template).
    void shownPageTakesTheKeys_data()
    {
        QTest::addColumn<int>("from");  // 0 Reports, 1 a run's Report link, 2 a sample's
        QTest::newRow("from Reports") << 0;
        QTest::newRow("from a run's Report link") << 1;
        QTest::newRow("from a sample's Report link") << 2;
    }
    void shownPageTakesTheKeys()
    {
        QFETCH(int, from);
        AddTemplate(L"Full", rtHtml, 0x3fff);
        AddTemplate(L"Short", rtHtml, 0x3fff);
        TScriptedDialogHook hook;
        TFirstFailure check;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = qobject_cast<TfrmReportWizard*>(dialog);
            if (!check(QTest::qWaitForWindowActive(form), "the wizard is not active")) return int(mrCancel);
            QWidget* focused = form->focusWidget();
            const QString focused_name = focused != nullptr ? focused->objectName() : QStringLiteral("none");
            QWindow* window = form->windowHandle();
            if (from == 0) {
                check(form->wizard->ActivePage() == form->pgSamples, "not on the samples page");
                check(focused == form->srcSamples, "focus on " + focused_name);
                QTest::keyClick(window, Qt::Key_Down);
                const QList<QTreeWidgetItem*> selected = form->srcSamples->selectedItems();
                if (!check(selected.size() == 1, "Down selected no run")) return int(mrCancel);
                const QString run = selected[0]->text(0);
                QTest::keyClick(window, Qt::Key_Tab);
                QTest::keyClick(window, Qt::Key_Space);
                check(form->isVisible(), "Tab and space closed the wizard");
                check(form->dstSamples->topLevelItemCount() == 1 && form->dstSamples->topLevelItem(0)->text(0) == run,
                      "Tab and space did not add " + run);
            } else {
                check(form->wizard->ActivePage() == form->pgReportTemplate, "not on the template page");
                check(focused == form->listFrame->listbox, "focus on " + focused_name);
                const int row = form->listFrame->listbox->currentRow();
                QTest::keyClick(window, row + 1 < form->listFrame->listbox->count() ? Qt::Key_Down : Qt::Key_Up);
                check(form->listFrame->listbox->currentRow() != row, "Down chose no other template");
            }
            return int(mrCancel);
        });
        InstallReportWizardLaunchers();
        if (from == 0)
            StartReportWizard(nullptr);
        else if (from == 1)
            RunViewerWindows().StartReportWizardForRun(nullptr, alpha.get());
        else
            SampleReportLauncher(nullptr, alpha->samples[1].get());
        RunViewerWindows().StartReportWizardForRun = nullptr;
        SampleReportLauncher = nullptr;
        QVERIFY2(check.text.isEmpty(), qPrintable(check.text));
        QCOMPARE(hook.modal_forms.size(), std::size_t(1));
    }

    // The template page's Next needs a chosen template: no Next, Ctrl+Enter
    // or double click after every template is gone.
    void noTemplateSelected()
    {
        AddTemplate(L"Full", rtHtml, 0x3fff);
        TScriptedDialogHook hook;
        TfrmReportWizard form;
        TfrmReportWizard::AddRunToTree(form.dstSamples, alpha.get(), nullptr);
        form.show();
        QCOMPARE(form.wizard->ActivePage(), form.pgReportTemplate);
        QVERIFY(form.pgReportTemplate->EnabledButtons() & wbNext);
        QVERIFY(form.btPrev->isEnabled());

        TXDatabase::Instance()->reports.clear();
        form.listFrame->ShowReportTemplates();
        QVERIFY(!(form.pgReportTemplate->EnabledButtons() & wbNext));
        form.wizard->Next();
        QKeyEvent ctrl_enter(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
        QApplication::sendEvent(&form, &ctrl_enter);
        form.ListDoubleClick(0);
        QCOMPARE(form.wizard->ActivePage(), form.pgReportTemplate);
        QVERIFY(!form.WorkingCopy());
        form.btPrevClick();
        QCOMPARE(form.wizard->ActivePage(), form.pgSamples);
        form.hide();
    }

    // The working copy: kept for the same template (with what an earlier
    // Finish applied, also one whose save dialog was cancelled), made anew
    // for another; the stored template never changes. Cancelling the save
    // dialog stays on the page and writes nothing.
    void workingCopy()
    {
        PTReport html = AddTemplate(L"Html", rtHtml, 1u << roSortSamplesByName | 1u << roSortTargetsByName);
        PTReport csv = AddTemplate(L"Csv", rtCsv, 1u << roCtValues | 1u << roSortSamplesByName |
                                                      1u << roSortTargetsByName);
        TScriptedDialogHook hook;
        TfrmReportWizard form;
        TfrmReportWizard::AddRunToTree(form.dstSamples, beta.get(), nullptr);
        form.show();
        form.listFrame->listbox->setCurrentRow(0);
        form.wizard->Next();
        QCOMPARE(form.wizard->ActivePage(), form.pgReportParameters);
        const PTReport first = form.WorkingCopy();
        QCOMPARE(first->parent, html.get());
        QCOMPARE(first->GetName(), std::wstring(L"Html"));
        QCOMPARE(form.saveFileName, QStringLiteral("SorbelPCR_NOT-SET"));

        form.frmReportProperties->AdvOfficeRadioButton[2]->click();  // Text file
        form.frmReportProperties->AdvOfficeCheckBox[3]->click();     // Ct values
        form.wizard->Finish();                                       // the dialog is cancelled
        QCOMPARE(hook.file_dialogs.size(), std::size_t(1));
        QCOMPARE(hook.file_dialogs[0].title, QStringLiteral("Save report as"));
        QCOMPARE(hook.file_dialogs[0].filter, QStringLiteral("Text file (*.txt)"));
        QCOMPARE(form.saveFilter, QStringLiteral("Text file (*.txt)|*.txt"));
        QVERIFY(hook.file_dialogs[0].overwritePrompt);
        QVERIFY(form.isVisible());
        QCOMPARE(form.wizard->ActivePage(), form.pgReportParameters);
        QVERIFY(QDir(settings->Folder()).entryList({"*.txt"}).isEmpty());

        form.frmReportProperties->AdvOfficeCheckBox[0]->click();  // never applied
        form.btPrevClick();
        form.wizard->Next();
        QCOMPARE(form.WorkingCopy(), first);
        QVERIFY(form.frmReportProperties->AdvOfficeRadioButton[2]->isChecked());
        QVERIFY(form.frmReportProperties->AdvOfficeCheckBox[3]->isChecked());
        QVERIFY(!form.frmReportProperties->AdvOfficeCheckBox[0]->isChecked());

        form.btPrevClick();
        form.listFrame->listbox->setCurrentRow(1);
        form.wizard->Next();
        QVERIFY(form.WorkingCopy() != first);
        QCOMPARE(form.WorkingCopy()->parent, csv.get());
        QVERIFY(form.frmReportProperties->AdvOfficeRadioButton[3]->isChecked());
        QVERIFY(form.frmReportProperties->AdvOfficeCheckBox[3]->isChecked());
        QCOMPARE(html->type, int(rtHtml));
        QVERIFY(!html->flags.test(roCtValues));
        form.hide();
    }

    // The save dialog starts in the folder of the last report while it
    // exists, else in the documents folder; never in the working folder.
    void saveDialogStartFolder()
    {
        AddTemplate(L"Html", rtHtml, 0);
        const QString reports = settings->Folder() + QStringLiteral("/reports");
        QVERIFY(QDir().mkpath(reports));
        const QString working = QDir::currentPath();
        QVERIFY(QDir::setCurrent(settings->Folder()));
        TScriptedDialogHook hook;
        const auto finish_cancelled = [&] {
            TfrmReportWizard form;
            TfrmReportWizard::AddRunToTree(form.dstSamples, beta.get(), nullptr);
            form.show();
            form.listFrame->listbox->setCurrentRow(0);
            form.wizard->Next();
            form.wizard->Finish();  // the dialog is cancelled
            form.hide();
            return hook.file_dialogs.back().folder;
        };
        const QString first = finish_cancelled();
        {
            TfrmReportWizard earlier;
            SaveLastFolder(reports + QStringLiteral("/r.html"), earlier.dlgSaveReport);
        }
        const QString remembered = finish_cancelled();
        QVERIFY(QDir(reports).removeRecursively());
        const QString vanished = finish_cancelled();
        QDir::setCurrent(working);
        QCOMPARE(first, DocumentsFolder());
        QCOMPARE(remembered, reports);
        QCOMPARE(vanished, DocumentsFolder());
        QCOMPARE(hook.file_dialogs.size(), std::size_t(3));
    }

    // From samples of two runs through every page: "Text file" on an HTML
    // template writes a .txt report (the suffix added to a bare name), opens
    // it through the hook, remembers the folder and leaves the template as
    // stored.
    void reportWrittenEndToEnd()
    {
        PTReport html = AddTemplate(L"Mastitis", rtHtml, 0x3fff);
        const QString bare = settings->Folder() + QStringLiteral("/chosen");
        TScriptedDialogHook hook;
        hook.file_answers = {bare};
        hook.modal_scripts.push_back([this](QDialog* dialog) {
            auto* form = qobject_cast<TfrmReportWizard*>(dialog);
            Select(form->srcSamples, Node(form->srcSamples, "Beta", "B3"));
            form->btAddSelected->click();
            Select(form->srcSamples, Node(form->srcSamples, "Alpha"));
            form->btAddSelected->click();
            form->resize(595, 563);
            SaveShot(form, QStringLiteral("report_wizard_samples"));
            form->wizard->Next();
            SaveShot(form, QStringLiteral("report_wizard_template"));
            QKeyEvent ctrl_enter(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
            QApplication::sendEvent(form, &ctrl_enter);
            SaveShot(form, QStringLiteral("report_wizard_parameters"));
            form->frmReportProperties->AdvOfficeRadioButton[2]->click();
            form->wizard->Finish();
            return int(mrNone);
        });
        StartReportWizard(nullptr);
        QCOMPARE(hook.unanswered, 0);
        QVERIFY(hook.task_dialogs.empty());
        QCOMPARE(hook.file_dialogs.size(), std::size_t(1));
        QVERIFY(hook.file_dialogs[0].fileName.startsWith(QStringLiteral("SorbelPCR_")));
        QVERIFY(!hook.file_dialogs[0].fileName.contains(QRegularExpression(QStringLiteral("[ :/\\\\.]"))));
        const QString written = bare + QStringLiteral(".txt");
        QCOMPARE(hook.opened.size(), std::size_t(1));
        QCOMPARE(hook.opened[0].toLocalFile(), written);
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("Alpha"));
        QVERIFY(text.contains("Beta"));
        QVERIFY(text.contains("B3"));
        QVERIFY(text.contains("A2"));
        QVERIFY(!text.contains("B2"));
        QCOMPARE(html->type, int(rtHtml));
        QCOMPARE(html->flags.to_ulong(), 0x3ffful);
        TfrmReportWizard again;
        QCOMPARE(QDir(again.saveFolder).canonicalPath(), QDir(settings->Folder()).canonicalPath());
    }

    // The proposed name: the run date of the first selected sample with
    // blanks, colons, slashes and full stops made hyphens (C locale: %x %X);
    // midnight gives the date alone, no date "NOT SET"; a run node without
    // samples gives its own run's date.
    void defaultFileName()
    {
        std::setlocale(LC_TIME, "C");
        const struct {
            int date;
            const char* expected;
        } cases[] = {
            {1552385700, "SorbelPCR_03-12-19-10-15-00"},
            {1552348800, "SorbelPCR_03-12-19"},
            {-1, "SorbelPCR_NOT-SET"},
        };
        for (const auto& c : cases) {
            alpha->run_date = c.date;
            TfrmReportWizard form;
            TfrmReportWizard::AddRunToTree(form.dstSamples, alpha.get(), nullptr);
            TfrmReportWizard::AddRunToTree(form.dstSamples, beta.get(), nullptr);
            QCOMPARE(form.DefaultFileName(), QString::fromLatin1(c.expected));
            delete form.dstSamples->topLevelItem(0)->takeChild(0);
            QCOMPARE(form.DefaultFileName(), QString::fromLatin1(c.expected));
        }
        TfrmReportWizard empty_run;
        TfrmReportWizard::AddRunToTree(empty_run.dstSamples, alpha.get(), nullptr);
        qDeleteAll(empty_run.dstSamples->topLevelItem(0)->takeChildren());
        QCOMPARE(empty_run.DefaultFileName(), QStringLiteral("SorbelPCR_NOT-SET"));
    }

    // The "templates" link opens the template browser and refills the list:
    // after every template was deleted there, Next stays off.
    void templatesLink()
    {
        AddTemplate(L"Only", rtHtml, 0x3fff);
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([](QDialog*) {
            for (const PTReport& report : std::vector<PTReport>(TXDatabase::Instance()->reports))
                TXDatabase::Instance()->RemoveReport(report.get());
            return int(mrOk);
        });
        TfrmReportWizard form;
        TfrmReportWizard::AddRunToTree(form.dstSamples, alpha.get(), nullptr);
        form.show();
        QVERIFY(form.pgReportTemplate->EnabledButtons() & wbNext);
        form.lblTemplatesLinkAnchorClick(QStringLiteral("templates"));
        QCOMPARE(hook.modal_forms, std::vector<QString>({"frmReportBrowser"}));
        QCOMPARE(form.listFrame->listbox->count(), 0);
        QVERIFY(!(form.pgReportTemplate->EnabledButtons() & wbNext));
        form.wizard->Next();
        QCOMPARE(form.wizard->ActivePage(), form.pgReportTemplate);
        form.hide();
    }

    // A report that cannot be written is shown with the file and the reason
    // under it and keeps the wizard open; a report that is written takes
    // away what a killed report left in its folder, of another name too; a
    // viewer that cannot start is said, the file stays; unchecking "Open
    // report in application" writes and closes without opening anything.
    void finishFailures()
    {
        AddTemplate(L"Mastitis", rtCsv, 0x3fff);
        TScriptedDialogHook hook;
        TfrmReportWizard form;
        TfrmReportWizard::AddRunToTree(form.dstSamples, alpha.get(), nullptr);
        form.show();
        form.wizard->Next();
        QCOMPARE(form.wizard->ActivePage(), form.pgReportParameters);

        const QString folder = settings->Folder();
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/taken.csv")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/locked")));
        QVERIFY(QFile(folder + QStringLiteral("/locked")).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        struct Failure {
            QString path;
            QString reason;
        };
        std::vector<Failure> failures = {
            {folder + QStringLiteral("/missing/folder/r.csv"),
             QStringLiteral("the folder %1/missing does not exist").arg(folder)},
            {folder + QStringLiteral("/taken.csv"), QStringLiteral("a folder has that name")},
        };
        // A disk that is full: a link to the device that takes nothing.
        if (QFile::link(QStringLiteral("/dev/full"), folder + QStringLiteral("/full.csv")))
            failures.push_back({folder + QStringLiteral("/full.csv"), QStringLiteral("no space left on the disk")});
        // Root writes in any folder.
        if (::geteuid() != 0)
            failures.push_back({folder + QStringLiteral("/locked/r.csv"), QStringLiteral("permission denied")});
        for (const Failure& failure : failures) {
            hook.task_dialogs.clear();
            hook.file_answers = {failure.path};
            form.wizard->Finish();
            QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
            QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Error creating report"));
            QCOMPARE(hook.task_dialogs[0].instruction,
                     QStringLiteral("There was an error creating report.\nPlease change the paremeters and try again"));
            QCOMPARE(hook.task_dialogs[0].content,
                     QStringLiteral("Cannot write report file ") + failure.path + QStringLiteral("\nReason: ") +
                         failure.reason);
            QVERIFY(form.isVisible());
            QVERIFY(hook.opened.empty());
        }
        QFile(folder + QStringLiteral("/locked")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // What a report killed while written left, under another name, a
        // day ago or more; and a user's file of the pattern earlier versions
        // gave, which is not ours to take.
        const QString stale = folder + QStringLiteral("/.SorbelPCR_NOT-SET.csv.sorbelbench-0123abcd.tmp");
        const QString users = folder + QStringLiteral("/.budget.12345678.tmp");
        for (const QString& name : {stale, users}) {
            QFile left(name);
            QVERIFY(left.open(QIODevice::WriteOnly));
            left.write("half a report");
            QVERIFY(left.flush());
            QVERIFY(left.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
        }
        hook.task_dialogs.clear();
        const QString path = folder + QStringLiteral("/r.csv");
        hook.file_answers = {path};
        hook.open_result = false;
        form.wizard->Finish();
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(users));
        QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Cannot start the application"));
        QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("Error starting report viewer"));
        QVERIFY(QFile::exists(path));
        QVERIFY(form.isVisible());
        QVERIFY(LoadLastFolder(form.dlgSaveReport).isEmpty());

        QFile::remove(path);
        hook.file_answers = {path};
        form.cbOpenBrowser->setChecked(false);
        form.wizard->Finish();
        QCOMPARE(hook.opened.size(), std::size_t(1));  // only the failed attempt
        QVERIFY(QFile::exists(path));
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(mrOk));
    }

    // A report saved while the disk is busy: while the report's sync, and
    // then the settings', is held, the wizard paints and timers run; input
    // made meanwhile (a click on Finish, on the check box) reaches no
    // control, then or later. Let go, the report is whole in its place
    // before it is opened, the settings hold its folder and the wizard
    // closes. Cancel, Escape or the close box while the report is synced
    // drop it: the earlier file stays as it was and the wizard closes as
    // Cancel closes it. Once the report has its name (its folder's sync
    // held), Cancel comes too late: the wizard finishes, and the settings'
    // write that follows is not dropped, however long its sync is held. A
    // full disk in the sync is shown as the error it is, and the wizard
    // stays. A settings' write that fails after the report was saved is
    // logged: the wizard finishes without its folder.
    void reportSavedWhileTheDiskIsBusy_data()
    {
        QTest::addColumn<bool>("hold_folder");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("fail");
        QTest::addColumn<int>("settings_fail");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("held_syncs");
        QTest::newRow("let go") << false << int(biNone) << 0 << 0 << int(mrOk) << 2;
        QTest::newRow("Cancel") << false << int(biCancel) << 0 << 0 << int(mrCancel) << 1;
        QTest::newRow("Escape") << false << int(biEscape) << 0 << 0 << int(mrCancel) << 1;
        QTest::newRow("close box") << false << int(biCloseBox) << 0 << 0 << int(mrCancel) << 1;
        QTest::newRow("Cancel once named") << true << int(biCancel) << 0 << 0 << int(mrOk) << 1;
        QTest::newRow("Cancel once named, settings held") << true << int(biCancel) << 0 << 0 << int(mrOk) << 2;
        QTest::newRow("Escape once named, settings held") << true << int(biEscape) << 0 << 0 << int(mrOk) << 2;
        QTest::newRow("close box once named, settings held") << true << int(biCloseBox) << 0 << 0 << int(mrOk) << 2;
        QTest::newRow("full disk") << false << int(biNone) << ENOSPC << 0 << int(mrNone) << 1;
        QTest::newRow("settings fail") << false << int(biNone) << 0 << EIO << int(mrOk) << 2;
        QTest::newRow("Cancel once named, settings fail") << true << int(biCancel) << 0 << EIO << int(mrOk) << 2;
    }

    void reportSavedWhileTheDiskIsBusy()
    {
        QFETCH(bool, hold_folder);
        QFETCH(int, input);
        QFETCH(int, fail);
        QFETCH(int, settings_fail);
        QFETCH(int, result);
        QFETCH(int, held_syncs);
        // The settings' sync is held too once the report is in place, but
        // for the row that lets it run as the disk has it.
        const bool hold_settings = result == mrOk && !(hold_folder && held_syncs == 1);
        const QString log_path = settings->Folder() + QStringLiteral("/wizard.log");
        TXLog::Instance()->SetDestination(log_path.toStdWString());
        AddTemplate(L"Mastitis", rtHtml, 0x3fff);
        const QString folder = QFileInfo(settings->Folder()).canonicalFilePath();
        const QString path = folder + QStringLiteral("/busy.html");
        const QByteArray earlier = "the earlier report\r\n";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(earlier);
        }
        const std::string ini = QString::fromStdWString(settings->Reader().GetFilePath()).toStdString();
        TOpenNotingHook hook;
        hook.file_answers = {path};
        TfrmReportWizard form;
        TfrmReportWizard::AddRunToTree(form.dstSamples, alpha.get(), nullptr);
        form.show();
        form.wizard->Next();
        QCOMPARE(form.wizard->ActivePage(), form.pgReportParameters);

        TSyncGate gate;
        gate.Hold(hold_folder ? folder.toStdString() : "/busy.html");
        if (fail != 0) gate.Fail("/busy.html", fail);
        if (settings_fail != 0) gate.Fail(ini, settings_fail);
        TPaintCounter paints(&form);
        int held_ticks = 0;
        int paints_at_hold = 0;
        QStringList held;  // each sync held: what it was of, and whether the window painted
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, [&] {
            form.update();
            std::string holding;
            if (!gate.Holding(&holding)) return;
            if (++held_ticks == 1) {
                paints_at_hold = paints.count;
                if (input == biNone && fail == 0 && held.isEmpty()) SaveShot(&form, QStringLiteral("report_wizard_saving"));
                QueueClick(form.wizard->Button(wbFinish));
                QueueClick(form.cbOpenBrowser);
                if (input == biCancel) QueueClick(form.wizard->Button(wbCancel));
                if (input == biEscape) QueueKey(&form, Qt::Key_Escape);
                if (input == biCloseBox) QueueClose(&form);
                return;
            }
            // Let go a few ticks on, once the window painted (or never).
            if (held_ticks < 5 || (paints.count == paints_at_hold && held_ticks < 1000)) return;
            const bool painted = paints.count > paints_at_hold;
            held << QString::fromStdString(holding).section(QLatin1Char('/'), -1) +
                        (painted ? QStringLiteral(" painted") : QStringLiteral(" not painted"));
            held_ticks = 0;
            gate.Release();
            // Then the settings' sync, once the report is in place.
            if (hold_settings && !QString::fromStdString(holding).endsWith(QStringLiteral("/Sorbelbench.ini")))
                gate.Hold(ini);
        });
        ticker.start();
        form.wizard->Finish();
        ticker.stop();
        gate.Release();
        // What input was taken meanwhile never acts.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

        QCOMPARE(held.size(), held_syncs);
        for (const QString& sync : held) QVERIFY2(sync.endsWith(QStringLiteral(" painted")), qPrintable(sync));
        if (hold_settings) QCOMPARE(held.last(), QStringLiteral("Sorbelbench.ini painted"));
        QCOMPARE(hook.file_dialogs.size(), std::size_t(1));
        QVERIFY(form.cbOpenBrowser->isChecked());
        QCOMPARE(form.isVisible(), result == mrNone);
        if (result != mrNone) QCOMPARE(form.result(), result);
        const QByteArray written = ReadFile(path);
        if (result == mrOk) {
            QVERIFY(written.contains("Alpha"));
            QVERIFY(written.endsWith("</body></html>"));
            QCOMPARE(hook.at_open, QList<QByteArray>({written}));
            QCOMPARE(LoadLastFolder(form.dlgSaveReport),
                     settings_fail != 0 ? QString() : folder + QStringLiteral("/"));
        } else {
            QCOMPARE(written, earlier);
            QVERIFY(hook.opened.empty());
            QCOMPARE(LoadLastFolder(form.dlgSaveReport), QString());
        }
        if (fail != 0) {
            QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
            QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Error creating report"));
            QCOMPARE(hook.task_dialogs[0].content, QStringLiteral("Cannot write report file ") + path +
                                                       QStringLiteral("\nReason: no space left on the disk"));
        } else {
            QVERIFY(hook.task_dialogs.empty());
        }
        TXLog::Instance()->Stream().flush();
        const QString log = ReadLog(log_path);
        QCOMPARE(log.contains(QStringLiteral("The last folders are not remembered: Cannot write the settings file")),
                 settings_fail != 0);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*sorbelbench-*")}, QDir::Files | QDir::Hidden),
                 QStringList());
        form.hide();
    }
};

QTEST_MAIN(ReportWizardTest)
#include "report_wizard_test.moc"
