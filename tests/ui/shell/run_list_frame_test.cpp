// The run list: rows and columns from stored runs, links, sorting, deletion
// with its refusal of runs whose samples other runs use as extraction
// negative control, and archive mode.
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <soci/soci.h>

#include <memory>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/run_list_frame.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"

Q_DECLARE_METATYPE(TRun*)

namespace {

// Mx3000P / Cardo-3 of the standard data: single-well samples, no quality
// control (the engine tests' PlainStdInstrument).
constexpr int PlainStdInstrument = 10;

const QString RemoveTitle = QStringLiteral("Remove selected run(s)?");

// Counts the shows of the widget it filters.
class TShowCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) ++count;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

class RunListFrameTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    PTInstrument instrument;

    // A run of `samples` samples on the test instrument, calculated and
    // stored; `blank` becomes its extraction negative control (a sample of
    // its own when `own_blank`).
    PTRun StoreRun(const std::wstring& name, int samples, int run_date, TSample* blank = nullptr,
                   bool own_blank = false)
    {
        PTRun run = TestRun(instrument, PlateSamples(samples), name);
        run->SetRunDate(run_date);
        if (own_blank) run->SetExtractionBlank(run->samples.front().get());
        if (blank != nullptr) run->SetExtractionBlank(blank);
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        TXDatabase::Instance()->runs.push_back(run);
        return run;
    }

    // The database object loads its runs again from the file.
    void Reload() { TXDatabase::Instance()->LoadDatabase(nullptr); }

    int StoredRuns()
    {
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM RUN", soci::into(count);
        return count;
    }

    // The grid row that shows the run named `name`; 0 when none.
    static int RowOf(const TframeRunList& list, const QString& name)
    {
        for (int row = 1; row < list.RowCount(); ++row)
            if (list.CellValue(row, rcName) == name) return row;
        return 0;
    }

    static QStringList Names(const TframeRunList& list)
    {
        QStringList names;
        for (int row = 1; row < list.RowCount(); ++row) names << list.CellValue(row, rcName);
        return names;
    }

    static void SelectNamed(TframeRunList& list, const QStringList& names)
    {
        QVector<int> rows;
        for (const QString& name : names) rows << RowOf(list, name);
        list.SelectRows(rows);
    }

private slots:
    void initTestCase() { qRegisterMetaType<TRun*>(); }

    void init()
    {
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
        instrument = TestInstrument(PlainStdInstrument);
        instrument->Save();
        instrument->SaveCalibration();
        TXDatabase::Instance()->instruments.push_back(instrument);
    }

    void cleanup()
    {
        instrument.reset();
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // No runs: the message instead of the grid; the first run shows the grid.
    void emptyDatabaseShowsTheMessage()
    {
        TframeRunList list;
        list.RefreshRunList();
        QVERIFY(!list.grid->isVisibleTo(&list));
        QVERIFY(list.runPanel->isVisibleTo(&list));
        QCOMPARE(list.runPanel->Html(), TframeRunList::NoRunsText);
        QCOMPARE(list.RowCount(), 1);

        StoreRun(L"First", 2, 1700000000);
        list.RefreshRunList();
        QVERIFY(list.grid->isVisibleTo(&list));
        QVERIFY(!list.runPanel->isVisibleTo(&list));
        QCOMPARE(list.RowCount(), 2);
    }

    // Every column of stored runs as shown, in the refresh's order (newest
    // stored run first), with the hints; a run without samples shows 0.
    void rowsShowTheStoredRuns()
    {
        StoreRun(L"Older run", 4, 1700000000);
        StoreRun(L"Newer run", 1, 1700003600);
        {
            // A stored run without samples, as an older program may leave one.
            int instrument_id = instrument->id;
            TXDatabase::Instance()->GetSession()
                << "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) "
                   "VALUES (:instr, 'No samples', -1, -1, 0)",
                soci::use(instrument_id);
        }
        Reload();
        for (const PTRun& run : TXDatabase::Instance()->runs)
            if (run->samples.empty()) run->run_date = -1;  // a date never set

        TframeRunList list;
        list.resize(900, 300);
        list.RefreshRunList();
        QCOMPARE(list.RowCount(), 4);
        QCOMPARE(Names(list), QStringList({"No samples", "Newer run", "Older run"}));

        const QStringList headers = {"Name", "Date", "Instrument ", "Instrument name", "Calibration", "Samples", ""};
        for (int column = 0; column < RunListColumnCount; ++column)
            QCOMPARE(list.CellValue(0, column), headers[column]);

        const QString model = ToQString(instrument->std_instrument->model->name);
        const QString calibration = DateTimeText(instrument->cal_date, QStringLiteral("NOT SET"));
        struct Expected {
            QString name;
            QString date;
            QString calibration;
            QString samples;
        };
        const std::vector<Expected> expected = {
            {"No samples", "NOT SET", "NOT SET", "0"},
            {"Newer run", DateTimeText(1700003600, "NOT SET"), calibration, "0"},
            {"Older run", DateTimeText(1700000000, "NOT SET"), calibration, "3"},
        };
        for (int i = 0; i < int(expected.size()); ++i) {
            const int row = i + 1;
            const PTRun run = list.RunOfRow(row);
            QVERIFY(run != nullptr);
            QCOMPARE(list.CellValue(row, rcName), expected[i].name);
            QCOMPARE(list.CellValue(row, rcDate), QString::number(run->id));
            QCOMPARE(list.CellText(row, rcDate), expected[i].date);
            QCOMPARE(list.CellValue(row, rcModel), model);
            QCOMPARE(list.CellValue(row, rcInstrument), QStringLiteral("Test instrument"));
            QCOMPARE(list.CellValue(row, rcCalibration), expected[i].calibration);
            QCOMPARE(list.CellValue(row, rcSamples), expected[i].samples);
            QCOMPARE(list.CellValue(row, rcLinks), TframeRunList::LinksText);
            const QString status = ToQString(run->GetStatusText(rsOwnStatus));
            QVERIFY(!status.isEmpty());
            for (int column = rcDate; column <= rcSamples; ++column) QCOMPARE(list.CellHint(row, column), status);
            QCOMPARE(list.CellHint(row, rcName), QString());
            QCOMPARE(list.CellHint(row, rcLinks), QString());
        }
        // Local time taken as UTC, shown as stored: no zone, no shift.
        const QString date = list.CellText(3, rcDate);
        QVERIFY2(date.contains("14") && (date.contains("22:13:20") || date.contains("10:13:20")), qPrintable(date));
        QVERIFY2(!date.contains("UTC") && !date.contains("GMT") && !date.contains("+0"), qPrintable(date));
        // The header row leads to no run.
        QVERIFY(list.RunOfRow(0) == nullptr);
        // At least 140 px, and wide enough for the last link.
        auto* delegate = qobject_cast<TRunLinksDelegate*>(list.grid->itemDelegate());
        const QRect cell = list.grid->visualRect(list.grid->model()->index(0, rcLinks));
        QVERIFY(list.grid->horizontalHeader()->sectionSize(rcLinks) >= 140);
        QCOMPARE(delegate->AnchorAt(QPoint(cell.width() - 12, cell.height() / 2), cell.height()),
                 QStringLiteral("Delete"));
        SaveShot(&list, QStringLiteral("run_list"));
    }

    // A header click sorts on the stored values, descending first; numbers
    // compare as numbers.
    void headerClickSorts()
    {
        StoreRun(L"b four", 4, 1700000000);
        StoreRun(L"C eleven", 11, 1700000000);
        StoreRun(L"a ten", 10, 1700000000);
        TframeRunList list;
        list.resize(900, 300);
        list.show();
        list.RefreshRunList();
        QCOMPARE(Names(list), QStringList({"a ten", "C eleven", "b four"}));

        QHeaderView* header = list.grid->horizontalHeader();
        auto click = [&](int column) {
            const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        };
        click(rcSamples);
        QCOMPARE(Names(list), QStringList({"C eleven", "a ten", "b four"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        click(rcSamples);
        QCOMPARE(Names(list), QStringList({"b four", "a ten", "C eleven"}));
        click(rcName);
        QCOMPARE(Names(list), QStringList({"C eleven", "b four", "a ten"}));
        QCOMPARE(header->sortIndicatorSection(), int(rcName));
        click(rcDate);
        QCOMPARE(Names(list), QStringList({"a ten", "C eleven", "b four"}));
    }

    // Show and Report reach the main window; a click finds the link under
    // the mouse; double click and Enter act as Show; the header row nothing.
    void linksAndKeys()
    {
        const PTRun run = StoreRun(L"Only run", 3, 1700000000);
        TframeRunList list;
        list.resize(900, 300);
        list.show();
        list.RefreshRunList();
        QSignalSpy shown(&list, &TframeRunList::showRun);
        QSignalSpy reported(&list, &TframeRunList::reportForRun);

        QVERIFY(list.gridAnchorClick(1, QStringLiteral("Report")));
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.at(0).at(0).value<TRun*>(), run.get());
        QVERIFY(!list.gridAnchorClick(0, QStringLiteral("Show")));
        QVERIFY(!list.gridAnchorClick(1, QStringLiteral("Elsewhere")));
        QCOMPARE(shown.size(), 0);

        // The mouse on the word "Show" of the links cell.
        auto* delegate = qobject_cast<TRunLinksDelegate*>(list.grid->itemDelegate());
        QVERIFY(delegate != nullptr);
        const QModelIndex cell_index = list.grid->model()->index(0, rcLinks);
        const QRect cell = list.grid->visualRect(cell_index);
        QPoint on_show(-1, -1);
        QString title;
        for (int x = 0; x < cell.width() && on_show.x() < 0; ++x)
            if (delegate->AnchorAt(QPoint(x, cell.height() / 2), cell.height(), &title) == "Show")
                on_show = cell.topLeft() + QPoint(x + 2, cell.height() / 2);
        QVERIFY(on_show.x() >= 0);
        QCOMPARE(title, QStringLiteral("Show the run"));
        QTest::mouseClick(list.grid->viewport(), Qt::LeftButton, {}, on_show);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).at(0).value<TRun*>(), run.get());

        const QPoint on_model = list.grid->visualRect(list.grid->model()->index(0, rcModel)).center();
        QTest::mouseClick(list.grid->viewport(), Qt::LeftButton, {}, on_model);
        QTest::mouseDClick(list.grid->viewport(), Qt::LeftButton, {}, on_model);
        QCOMPARE(shown.size(), 2);
        list.gridDblClickCell(0, rcModel);
        QCOMPARE(shown.size(), 2);
        const int before = shown.size();
        list.SelectRows({1});
        QTest::keyClick(list.grid, Qt::Key_Return);
        QCOMPARE(shown.size(), before + 1);
        QTest::keyClick(list.grid, Qt::Key_Space);
        QCOMPARE(shown.size(), before + 2);
    }

    // Deletion of the selected rows in selection order; a run whose sample
    // another run uses as extraction negative control stays, named in one
    // error dialog; No changes nothing.
    void deletionRefusesExtractionNegativeHolders_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("refusal");
        const QStringList all = {"Plain", "Other plain", "User", "Holder", "Borrower", "Lender"};
        QTest::newRow("No keeps everything") << QStringList({"Plain", "Other plain"}) << int(mrNo) << all << QString();
        QTest::newRow("holder of a control used by an unselected run")
            << QStringList({"Plain", "Holder", "Other plain"}) << int(mrYes)
            << QStringList({"User", "Holder", "Borrower", "Lender"})
            << QStringLiteral("Cannot delete run \"Holder\" containing extraction negative for:\nUser\n\n");
        QTest::newRow("user first, then its holder") << QStringList({"User", "Holder"}) << int(mrYes)
                                                     << QStringList({"Plain", "Other plain", "Borrower", "Lender"})
                                                     << QString();
        QTest::newRow("holder first is refused") << QStringList({"Holder", "User"}) << int(mrYes)
                                                 << QStringList({"Plain", "Other plain", "Holder", "Borrower", "Lender"})
                                                 << QStringLiteral(
                                                        "Cannot delete run \"Holder\" containing extraction "
                                                        "negative for:\nUser\n\n");
        // The borrowed sample is not the lender's own control, yet another
        // run's results lean on it.
        QTest::newRow("a sample used although not its own control")
            << QStringList({"Lender"}) << int(mrYes) << all
            << QStringLiteral("Cannot delete run \"Lender\" containing extraction negative for:\nBorrower\n\n");
    }
    void deletionRefusesExtractionNegativeHolders()
    {
        QFETCH(QStringList, selected);
        QFETCH(int, answer);
        QFETCH(QStringList, remaining);
        QFETCH(QString, refusal);

        StoreRun(L"Plain", 2, 1700000000);
        StoreRun(L"Other plain", 2, 1700000000);
        const PTRun holder = StoreRun(L"Holder", 3, 1700000000, nullptr, true);
        StoreRun(L"User", 2, 1700000000, holder->samples.front().get());
        const PTRun lender = StoreRun(L"Lender", 3, 1700000000, nullptr, true);
        StoreRun(L"Borrower", 2, 1700000000, lender->samples.back().get());
        Reload();
        const int stored = StoredRuns();
        QCOMPARE(stored, 6);

        TframeRunList list;
        list.RefreshRunList();
        SelectNamed(list, selected);
        TScriptedDialogHook hook;
        hook.task_answers.push_back(answer);
        const bool allowed = list.gridCanDeleteRow();
        QCOMPARE(allowed, answer == mrYes);
        if (allowed) list.gridAutoDeleteRow();

        QVERIFY(hook.task_dialogs.size() >= 1);
        QCOMPARE(hook.task_dialogs[0].title, RemoveTitle);
        QCOMPARE(hook.task_dialogs[0].instruction,
                 QStringLiteral("Note: Once removed, run data \nwill no longer be available"));
        QCOMPARE(hook.task_dialogs[0].content, QString());
        QCOMPARE(hook.task_dialogs[0].icon, TDialogIcon::Warning);
        if (refusal.isEmpty()) {
            QCOMPARE(hook.task_dialogs.size(), size_t(1));
        } else {
            QCOMPARE(hook.task_dialogs.size(), size_t(2));
            QCOMPARE(hook.task_dialogs[1].title, QStringLiteral("Error deleting runs"));
            QCOMPARE(hook.task_dialogs[1].instruction,
                     QStringLiteral("Cannot delete runs containing extraction negative. Please delete runs that "
                                    "are using this extraction negative first."));
            QCOMPARE(hook.task_dialogs[1].content, refusal);
            QCOMPARE(hook.task_dialogs[1].icon, TDialogIcon::Error);
        }

        QStringList shown = Names(list);
        QStringList expected = remaining;
        shown.sort();
        expected.sort();
        QCOMPARE(shown, expected);
        QCOMPARE(int(TXDatabase::Instance()->runs.size()), int(remaining.size()));
        QCOMPARE(StoredRuns(), int(remaining.size()));
    }

    // Deleting many runs at once is one task: the progress window shows
    // once for the whole deletion (not once a run) and its bar only moves
    // on, also past a refused run; it is gone after.
    void deletingManyRunsShowsTheProgressWindowOnce()
    {
        const int count = 40;
        const PTRun holder = StoreRun(L"Holder", 3, 1700000000, nullptr, true);
        StoreRun(L"User", 2, 1700000000, holder->samples.front().get());
        QStringList selected;
        for (int i = 0; i < count; ++i) {
            const std::wstring name = L"Run " + std::to_wstring(i);
            StoreRun(name, 2, 1700000000 + i);
            selected << QString::fromStdWString(name);
            if (i == count / 2) selected << QStringLiteral("Holder");
        }
        Reload();
        TframeRunList list;
        list.resize(900, 300);
        list.show();
        list.RefreshRunList();
        SelectNamed(list, selected);

        TfrmProgressDlg* dialog = CreateProgressDialog(nullptr);
        QList<int> bar;
        connect(dialog->localProgress, &QProgressBar::valueChanged, this, [&bar](int value) { bar << value; });
        TShowCounter shows;
        dialog->installEventFilter(&shows);
        TScriptedDialogHook hook;
        hook.task_answers = {mrYes, mrOk};
        QVERIFY(list.gridCanDeleteRow());
        list.gridAutoDeleteRow();

        QCOMPARE(shows.count, 1);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(StoredRuns(), 2);
        QStringList left = Names(list);
        left.sort();
        QCOMPARE(left, QStringList({"Holder", "User"}));
        QVERIFY(!bar.isEmpty());
        for (int i = 1; i < bar.size(); ++i) QVERIFY2(bar[i] >= bar[i - 1], qPrintable(QStringLiteral("bar %1 after %2").arg(bar[i]).arg(bar[i - 1])));
        QVERIFY(bar.last() >= FinePositionSteps * (count - 1) / (count + 1));
        delete dialog;
    }

    // The selected rows are those Qt's selection model gives, in its order
    // and each once, however the selection was made: rows chosen one by
    // one, ranges that meet or overlap, a row taken out of a range, and a
    // lone cell that is no whole row.
    void selectedRowsFollowTheSelection_data()
    {
        QTest::addColumn<QString>("steps");
        // Each step: +a-b selects rows a..b (grid rows), -a-b deselects,
        // c<row> selects only the first cell of that row.
        QTest::newRow("one by one") << QStringLiteral("+7-7 +2-2 +5-5");
        QTest::newRow("ranges that overlap") << QStringLiteral("+2-5 +4-8 +1-1");
        QTest::newRow("a row taken out") << QStringLiteral("+1-8 -4-4");
        QTest::newRow("a lone cell") << QStringLiteral("+3-3 c6");
        QTest::newRow("nothing") << QString();
    }
    void selectedRowsFollowTheSelection()
    {
        QFETCH(QString, steps);
        for (int i = 0; i < 8; ++i) StoreRun(L"Run " + std::to_wstring(i), 1, 1700000000 + i);
        TframeRunList list;
        list.RefreshRunList();
        QCOMPARE(list.RowCount(), 9);
        QItemSelectionModel* selection = list.grid->selectionModel();
        QAbstractItemModel* rows = list.grid->model();
        for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step.startsWith(QLatin1Char('c'))) {
                selection->select(rows->index(step.mid(1).toInt() - 1, 0), QItemSelectionModel::Select);
                continue;
            }
            const QStringList ends = step.mid(1).split(QLatin1Char('-'));
            const QItemSelection range(rows->index(ends[0].toInt() - 1, 0),
                                       rows->index(ends[1].toInt() - 1, rows->columnCount() - 1));
            selection->select(range, step.startsWith(QLatin1Char('+')) ? QItemSelectionModel::Select
                                                                        : QItemSelectionModel::Deselect);
        }
        QVector<int> expected;
        for (const QModelIndex& index : selection->selectedRows()) expected << index.row() + 1;
        QCOMPARE(list.SelectedRows(), expected);
    }

    // The Delete key deletes the selection as the link does, but not in an
    // opened archive, whose rows carry no Delete link either.
    void deleteKeyAndArchiveMode_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("live database") << false;
        QTest::newRow("archive") << true;
    }
    void deleteKeyAndArchiveMode()
    {
        QFETCH(bool, archive);
        StoreRun(L"First", 2, 1700000000);
        StoreRun(L"Second", 2, 1700000000);
        TXDatabase::Instance()->archive_mode = archive;
        TframeRunList list;
        list.resize(900, 300);
        list.show();
        list.RefreshRunList();
        QCOMPARE(list.LinksMarkup(), archive ? TframeRunList::ArchiveLinksText : TframeRunList::LinksText);
        QCOMPARE(list.CellValue(1, rcLinks).contains("Delete"), !archive);

        TScriptedDialogHook hook;
        hook.task_answers.push_back(mrYes);
        SelectNamed(list, {"First"});
        list.grid->setFocus();
        QTest::keyClick(list.grid, Qt::Key_Delete);
        if (archive) {
            QCOMPARE(hook.task_dialogs.size(), size_t(0));
            QCOMPARE(Names(list).size(), 2);
            QCOMPARE(StoredRuns(), 2);
            SaveShot(&list, QStringLiteral("run_list_archive"));
        } else {
            QCOMPARE(hook.task_dialogs.size(), size_t(1));
            QCOMPARE(hook.task_dialogs[0].title, RemoveTitle);
            QCOMPARE(Names(list), QStringList({"Second"}));
            QCOMPARE(StoredRuns(), 1);
        }
    }
};

QTEST_MAIN(RunListFrameTest)
#include "run_list_frame_test.moc"
