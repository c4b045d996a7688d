// The report wizard offscreen.
// BM_OpenReportWizard: opening it from the main window with 1,000 to 100,000
// stored runs (24 samples each): the wizard built, every run put into the
// source tree, the window shown with its template list and painted once,
// then closed.
// BM_ReportWizardMove: one move of the samples page (">" or "<" on a run or
// a sample node) in a wizard over a generated database of years of runs with
// full curves, with none or thousands of runs already selected: the click
// and the repaint that shows it. Each move is undone untimed, so every
// iteration starts from the same selection.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <map>
#include <string>

#include "bench_support.h"
#include "ui_bench_support.h"
#include "core/reports/report.h"
#include "core/db/xdatabase.h"
#include "ui/reports/report_wizard.h"
#include "ui/widgets/dialog_hook.h"

namespace {

using namespace bench_support;

constexpr int SamplesPerRun = 24;

// Shows the wizard instead of running its modal loop, lets it paint, and
// answers Cancel; a question or message would be a fault of the set-up, and
// is answered at once rather than waited on.
class TShowOnceHook : public TDialogHook {
public:
    int MessageBox(const TMessageBoxRequest&) override { return ++unexpected, 2; }
    int TaskDialog(const TTaskDialogRequest&) override { return ++unexpected, 2; }
    int unexpected = 0;

    int ExecModal(QDialog* dialog) override
    {
        dialog->show();
        dialog->repaint();
        dialog->hide();
        return 2;
    }
};

void BM_OpenReportWizard(benchmark::State& state)
{
    EnsureApplication();
    TBenchFolder folder("sorbel_report_wizard_bench");
    OpenStandardDatabase(folder.path);
    FillBenchRunList(static_cast<int>(state.range(0)), SamplesPerRun);
    TXDatabase::Instance()->reports.push_back(std::make_shared<TReport>(1, L"Bench report", 0, 0x0900ul));
    {
        TShowOnceHook hook;
        TScopedDialogHook scoped(&hook);
        for (auto _ : state) {
            StartReportWizard(nullptr);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (hook.unexpected != 0) state.SkipWithError("the wizard asked a question instead of opening");
    }
    CloseAll();
    state.SetLabel("goal: under 200 ms at 20,000 runs, under 1 s at 100,000");
}
BENCHMARK(BM_OpenReportWizard)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A lab's years of runs: 13 samples a run (the last its PCR negative
// control, every tenth run's first its extraction negative control), 16
// targets a sample, each with its result and a 40-value curve: at 20,000
// runs 260,000 samples, 4.2 million targets and 166 million curve values.
constexpr int YearSamplesPerRun = 13;
constexpr int YearTargetsPerSample = 16;
constexpr int YearCurveLength = 40;

struct TYearsDatabase {
    std::string path;
    double generate_s;  // the seconds its generation took
};

// The database file of `runs` such runs, made once per process and count
// (the targets and curves by INSERT ... SELECT, in one transaction; the
// cross joins keep the rows in sample order).
const TYearsDatabase& YearsDatabase(int runs)
{
    static TBenchFolder folder("sorbel_report_wizard_years");
    static std::map<int, TYearsDatabase> made;
    auto found = made.find(runs);
    if (found != made.end()) return found->second;
    const auto start = std::chrono::steady_clock::now();
    const std::string path = folder.path + "/years" + std::to_string(runs) + ".bin";
    sqlite3* db = BeginStandardDatabaseFile(path);
    AddBenchInstrumentsAndReport(db);
    AddBenchRuns(db, runs, YearSamplesPerRun, [](int, int, sqlite3_int64) {});
    ExecOn(db, "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < " +
                   std::to_string(YearTargetsPerSample) +
                   ") INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, proportion, flags) "
                   "SELECT s.id, t.n, 20.0 + (s.id + t.n) % 15, 100.0, 0.0, 1 FROM SAMPLE s CROSS JOIN t");
    ExecOn(db, "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                   std::to_string(YearCurveLength - 1) +
                   ") INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                   "SELECT g.sample_rowid, g.std_tgt_rowid, 50.0 + x * (g.id % 97) FROM TARGET g CROSS JOIN c");
    ExecOn(db, "COMMIT");
    sqlite3_close(db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return made.emplace(runs, TYearsDatabase{path, seconds}).first->second;
}

enum TMove { mvAddRun, mvAddSample, mvRemoveRun, mvRemoveSample };
const char* const MoveNames[] = {"> run", "> sample", "< run", "< sample"};

QTreeWidgetItem* FirstSample(QTreeWidgetItem* run_node)
{
    run_node->setExpanded(true);  // makes its sample nodes
    return run_node->child(0);
}

void Select(QTreeWidget* tree, QTreeWidgetItem* node)
{
    tree->clearSelection();
    tree->setCurrentItem(node);
    node->setSelected(true);
}

// Shows the change as the user sees it: posted events handled, the window
// painted.
void Settle(QWidget* form)
{
    QCoreApplication::processEvents();
    form->repaint();
}

// Args: the database's run count, the runs already selected (the first ones
// of the list, each expanded as a move leaves it), the move.
void BM_ReportWizardMove(benchmark::State& state)
{
    const int runs = static_cast<int>(state.range(0));
    const int selected = static_cast<int>(state.range(1));
    const auto move = static_cast<TMove>(state.range(2));
    EnsureApplication();
    const TYearsDatabase& years = YearsDatabase(runs);
    TBenchFolder folder("sorbel_report_wizard_move");
    InitLogAndSettings(folder.path);
    TXDatabase* db = TXDatabase::Instance();
    db->LoadConfiguration(nullptr, FromUtf8(years.path.c_str()), false, false);
    db->LoadDatabase(nullptr);
    if (db->runs.size() != static_cast<std::size_t>(runs) || selected + 2 > runs) {
        state.SkipWithError("the database holds other runs than asked for");
        CloseAll();
        return;
    }
    {
        TfrmReportWizard form;
        TfrmReportWizard::AddRunsToTree(form.srcSamples, db->runs);  // as StartReportWizard fills it
        form.show();
        Settle(&form);

        // The first `selected` runs go to "Selected runs/samples" as that
        // many ">" leave them, built in one step (taken from the source tree
        // at once, filled in a tree of their own, and moved over at once).
        {
            QList<QTreeWidgetItem*> offered = form.srcSamples->invisibleRootItem()->takeChildren();
            for (int i = 0; i < selected; ++i) delete offered[i];
            form.srcSamples->addTopLevelItems(offered.mid(selected));
            QTreeWidget chosen;
            for (int i = 0; i < selected; ++i) TfrmReportWizard::AddRunToTree(&chosen, db->runs[i].get(), nullptr);
            form.dstSamples->addTopLevelItems(chosen.invisibleRootItem()->takeChildren());
            // Expanded as a move leaves them (each expansion counts the
            // names it shows, the column is fitted once at the end).
            for (int i = 0; i < selected; ++i) form.dstSamples->topLevelItem(i)->setExpanded(true);
        }
        Settle(&form);
        const int before_src = form.srcSamples->topLevelItemCount();
        const int before_dst = form.dstSamples->topLevelItemCount();

        QTreeWidget* from = move == mvAddRun || move == mvAddSample ? form.srcSamples : form.dstSamples;
        QTreeWidget* back = from == form.srcSamples ? form.dstSamples : form.srcSamples;
        QPushButton* press = from == form.srcSamples ? form.btAddSelected : form.btRemSelected;
        QPushButton* undo = from == form.srcSamples ? form.btRemSelected : form.btAddSelected;
        for (auto _ : state) {
            state.PauseTiming();
            // The run after the selected ones, or the last selected run.
            QTreeWidgetItem* run_node =
                from == form.srcSamples ? from->topLevelItem(0) : from->topLevelItem(from->topLevelItemCount() - 1);
            QTreeWidgetItem* node = move == mvAddSample || move == mvRemoveSample ? FirstSample(run_node) : run_node;
            const QString run_name = run_node->text(0);
            Select(from, node);
            Settle(&form);
            state.ResumeTiming();

            press->click();
            Settle(&form);

            state.PauseTiming();
            // Back where it was: the moved node, found by its run, returns.
            QTreeWidgetItem* moved = nullptr;
            for (int i = back->topLevelItemCount() - 1; i >= 0 && moved == nullptr; --i)
                if (back->topLevelItem(i)->text(0) == run_name) moved = back->topLevelItem(i);
            if (moved == nullptr) {
                state.SkipWithError("the moved node is not in the other tree");
                break;
            }
            Select(back, move == mvAddSample || move == mvRemoveSample ? FirstSample(moved) : moved);
            undo->click();
            Settle(&form);
            if (form.srcSamples->topLevelItemCount() != before_src ||
                form.dstSamples->topLevelItemCount() != before_dst) {
                state.SkipWithError("undoing the move left other trees");
                break;
            }
            state.ResumeTiming();
        }
        form.hide();
    }
    state.counters["runs"] = runs;
    state.counters["selected"] = selected;
    state.counters["generate_s"] = years.generate_s;
    state.SetLabel(MoveNames[move]);
    CloseAll();
}

// The database's run count: 20,000, or SORBEL_BENCH_YEARS_RUNS where a
// machine cannot generate that many in reasonable time. A year is about
// 2,900 runs.
int YearsRunCount()
{
    const QByteArray runs = qgetenv("SORBEL_BENCH_YEARS_RUNS");
    bool ok = false;
    const int count = runs.toInt(&ok);
    return ok && count >= 3002 ? count : 20000;
}

void MoveArgs(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"runs", "selected", "move"});
    // A removal needs one run selected at least.
    for (int move : {mvAddRun, mvAddSample, mvRemoveRun, mvRemoveSample})
        for (int selected : {move == mvAddRun || move == mvAddSample ? 0 : 1, 3000})
            bench->Args({YearsRunCount(), selected, move});
}
BENCHMARK(BM_ReportWizardMove)->Apply(MoveArgs)->Unit(benchmark::kMillisecond);

}  // namespace
