// Input made while the run list removes many runs: a Delete link clicked,
// the Delete key and a double-click, made as the first runs go and as the
// last one went, and the main window's own keys, reach the windows through
// the window system's queue as a user's do. None of it acts, then or later:
// exactly the selected runs go, after one question, no run is opened and
// no window opens.
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <soci/soci.h>

#include <memory>

#include "core/base/xlog.h"
#include "core/db/xdatabase.h"
#include "core/platform/message_pump.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/support/curve_fixture.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/run_list_frame.h"
#include "ui/support/queued_input.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/dropped_input.h"

Q_DECLARE_METATYPE(TRun*)

namespace {

// Mx3000P / Cardo-3 of the standard data: single-well samples.
constexpr int PlainStdInstrument = 10;

// Calls `act` once, when the watched widget is hidden.
class THideWatch : public QObject {
public:
    std::function<void()> act;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && act) std::exchange(act, nullptr)();
        return false;
    }
};

}  // namespace

class RemovalInputTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    PTInstrument instrument;

    void StoreRun(const std::wstring& name, int run_date)
    {
        PTRun run = TestRun(instrument, PlateSamples(2), name);
        run->SetRunDate(run_date);
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        TXDatabase::Instance()->runs.push_back(run);
    }

    static int StoredRuns()
    {
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM RUN", soci::into(count);
        return count;
    }

    static QStringList Names(const TframeRunList& list)
    {
        QStringList names;
        for (int row = 1; row < list.RowCount(); ++row) names << list.CellValue(row, rcName);
        names.sort();
        return names;
    }

    // Where the word `anchor` of the links cell of grid row `row` lies in
    // the grid's viewport.
    static QPoint LinkAt(TframeRunList& list, int row, const QString& anchor)
    {
        auto* delegate = qobject_cast<TRunLinksDelegate*>(list.grid->itemDelegate());
        const QRect cell = list.grid->visualRect(list.grid->model()->index(row - 1, rcLinks));
        for (int x = 0; x < cell.width(); ++x)
            if (delegate->AnchorAt(QPoint(x, cell.height() / 2), cell.height()) == anchor)
                return cell.topLeft() + QPoint(x + 2, cell.height() / 2);
        return QPoint(-1, -1);
    }

    // The first grid row shown whose name starts with `prefix`, after `after`.
    static int VisibleRow(const TframeRunList& list, const QString& prefix, int after = 0)
    {
        for (int row = after + 1; row < list.RowCount(); ++row) {
            const QRect cell = list.grid->visualRect(list.grid->model()->index(row - 1, rcName));
            if (list.CellValue(row, rcName).startsWith(prefix) && list.grid->viewport()->rect().contains(cell))
                return row;
        }
        return 0;
    }

    // `gone` runs that go and as many that stay ("Gone N", "Kept N"),
    // alternating in the list, loaded; the names of those that stay, sorted.
    QStringList StoreGoneAndKeptRuns(int gone)
    {
        QStringList kept;
        for (int i = 0; i < gone; ++i) {
            StoreRun(L"Gone " + std::to_wstring(i), 1700000000 + 2 * i);
            StoreRun(L"Kept " + std::to_wstring(i), 1700000000 + 2 * i + 1);
            kept << QStringLiteral("Kept %1").arg(i);
        }
        kept.sort();
        TXDatabase::Instance()->LoadDatabase(nullptr);
        return kept;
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
        delete frmProgressDlg.data();
        settings.reset();
        TXLog::Release();
    }

    void inputDuringARemovalNeverActs()
    {
        // Runs that go and runs that stay, alternating in the list, so that
        // the row under a click made meanwhile is soon another run's.
        constexpr int gone = 60;
        const QStringList kept = StoreGoneAndKeptRuns(gone);
        TPumpHook pump;

        TframeRunList list;
        list.resize(900, 600);
        list.show();
        list.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&list));
        list.RefreshRunList();
        QVector<int> selection;
        for (int row = 1; row < list.RowCount(); ++row)
            if (list.CellValue(row, rcName).startsWith("Gone")) selection << row;
        list.SelectRows(selection);
        list.grid->setFocus();
        QSignalSpy shown(&list, &TframeRunList::showRun);

        // Links and cells of rows that go, and of one that stays.
        const int first_gone = VisibleRow(list, "Gone");
        const int second_gone = VisibleRow(list, "Gone", first_gone);
        const int a_kept = VisibleRow(list, "Kept");
        QVERIFY(first_gone > 0 && second_gone > 0 && a_kept > 0);
        const QPoint delete_gone = LinkAt(list, first_gone, "Delete");
        const QPoint delete_kept = LinkAt(list, a_kept, "Delete");
        const QPoint cell_gone = list.grid->visualRect(list.grid->model()->index(second_gone - 1, rcName)).center();
        QVERIFY(delete_gone.x() >= 0 && delete_kept.x() >= 0);

        TfrmProgressDlg* dialog = CreateProgressDialog(nullptr);
        bool queued_early = false;
        connect(dialog->localProgress, &QProgressBar::valueChanged, this, [&] {
            if (queued_early) return;
            queued_early = true;
            QueueClickAt(list.grid->viewport(), delete_gone);
            QueueKey(&list, Qt::Key_Delete);
            QueueClickAt(list.grid->viewport(), cell_gone, true);
        });
        // As the last run went: the Delete link of a run that stays.
        THideWatch hidden;
        hidden.act = [&] {
            QueueClickAt(list.grid->viewport(), delete_kept);
            QueueKey(&list, Qt::Key_Delete);
        };
        dialog->installEventFilter(&hidden);

        // The removal starts from the Delete key, as a user's does; every
        // further question would be answered Yes.
        TScriptedDialogHook hook;
        hook.task_answers = {mrYes, mrYes, mrYes, mrYes, mrYes};
        QueueKey(&list, Qt::Key_Delete);
        QTRY_VERIFY_WITH_TIMEOUT(!hook.task_dialogs.empty() && !dialog->isVisible() && !hidden.act, 60000);
        QVERIFY(queued_early);
        // Time for whatever was left to act.
        QTest::qWait(300);

        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(StoredRuns(), gone);
        QCOMPARE(Names(list), kept);
        QCOMPARE(shown.size(), 0);

        // Input after the removal acts again: the Delete link asks.
        const int row = VisibleRow(list, "Kept");
        QueueClickAt(list.grid->viewport(), LinkAt(list, row, "Delete"));
        hook.task_answers = {mrNo};
        QTRY_COMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(StoredRuns(), gone);
    }

    // The main window's own keys made as the runs go: Alt+F11 (the script
    // console) and then Escape, pressed as a user does while the bar moves.
    // The console does not open, so nothing refills the list meanwhile, and
    // exactly the runs chosen go.
    void mainWindowKeysDuringARemovalNeverAct()
    {
        constexpr int gone = 40;
        const QStringList kept = StoreGoneAndKeptRuns(gone);
        TPumpHook pump;
        // As at the program's start, input has been dropped before the main
        // window is made: its filter on the application comes first.
        PumpDroppingInput();
        // Groups of a few runs: the removal turns the event loop many times.
        const int group_runs = RunRemovalGroupRuns;
        RunRemovalGroupRuns = 3;

        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.resize(1000, 700);
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        TframeRunList& list = *form.runList;
        QVector<int> selection;
        for (int row = 1; row < list.RowCount(); ++row)
            if (list.CellValue(row, rcName).startsWith("Gone")) selection << row;
        QCOMPARE(selection.size(), gone);
        list.SelectRows(selection);
        list.grid->setFocus();

        TfrmProgressDlg* dialog = CreateProgressDialog(&form);
        int keys_at = -1;
        connect(dialog->localProgress, &QProgressBar::valueChanged, this, [&](int value) {
            if (keys_at >= 0 || value <= 0) return;
            keys_at = value;
            QueueKey(&form, Qt::Key_F11, Qt::AltModifier);
            QueueKey(&form, Qt::Key_Escape);
        });
        hook.task_answers = {mrYes, mrYes};
        QueueKey(&list, Qt::Key_Delete);
        QTRY_VERIFY_WITH_TIMEOUT(!hook.task_dialogs.empty() && keys_at >= 0 && !dialog->isVisible(), 60000);
        QTest::qWait(300);
        RunRemovalGroupRuns = group_runs;

        QVERIFY2(keys_at < FinePositionSteps * 3 / 4, qPrintable(QString::number(keys_at)));
        QCOMPARE(hook.modal_forms.size(), size_t(0));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(StoredRuns(), gone);
        QCOMPARE(Names(list), kept);

        // Once the removal has ended, Alt+F11 opens the console again.
        QueueKey(&form, Qt::Key_F11, Qt::AltModifier);
        QTRY_COMPARE(hook.modal_forms.size(), size_t(1));
        QCOMPARE(hook.modal_forms[0], QStringLiteral("frmScripter"));
    }
};

QTEST_MAIN(RemovalInputTest)
#include "removal_input_test.moc"
