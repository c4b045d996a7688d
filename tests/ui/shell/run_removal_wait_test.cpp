// Removing runs from the run list while another program holds the
// database's write lock: the window answers throughout (its timers run every
// few milliseconds, as the program's event processing runs them). A lock let
// go within the session's wait delays the removal only; one taken between
// two groups of runs and held past the wait ends it: the "in use" box says
// how many runs went, and the list shows exactly the runs the database
// holds. At the removal's end the list is filled again once, quickly enough
// for the window to answer within 0.3 s with years of runs in the list.
#include <QAbstractItemModel>
#include <QTableView>
#include <QtTest>

#include <soci/soci.h>

#include <memory>
#include <set>
#include <string>

#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/platform/message_pump.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/scripts/database_utils.h"
#include "core/support/curve_fixture.h"
#include "core/support/other_program_lock.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/run_list_frame.h"
#include "ui/support/answer_watch.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"

namespace {

constexpr int PlainStdInstrument = 10;

// Another program that takes the write lock once the first group of runs
// has gone, and holds it.
TOtherProgram* late_writer = nullptr;
std::string late_path;
bool late_taken = false;

void TakeWriteLockAfterTheFirstGroup(std::size_t)
{
    if (late_writer != nullptr && !late_taken) late_taken = late_writer->Take(late_path, TOtherProgram::Write);
}

}  // namespace

class RunRemovalWaitTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    PTInstrument instrument;
    int busy_timeout = SessionBusyTimeoutMs;
    int group_runs = RunRemovalGroupRuns;

    QString Database() const { return settings->Folder() + "/sorbeldb.bin"; }

    static std::set<QString> Stored()
    {
        std::set<QString> names;
        soci::rowset<std::string> rows = TXDatabase::Instance()->GetSession().prepare << "SELECT name FROM RUN";
        for (const std::string& name : rows) names.insert(QString::fromStdString(name));
        return names;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        QCOMPARE(open_database(nullptr, Database().toStdWString()), DatabaseReady);
        instrument = StoreNumberedRuns(PlainStdInstrument, 30);
    }

    void cleanup()
    {
        SessionBusyTimeoutMs = busy_timeout;
        RunRemovalGroupRuns = group_runs;
        RunRemovalGroupCommitted = nullptr;
        late_writer = nullptr;
        late_taken = false;
        instrument.reset();
        TXDatabase::Release();
        delete frmProgressDlg.data();
        settings.reset();
        TXLog::Release();
    }

    void windowAnswersWhileAnotherProgramHoldsTheDatabase_data()
    {
        QTest::addColumn<bool>("let_go");
        QTest::newRow("write lock let go within the wait") << true;
        QTest::newRow("write lock taken part way, held past the wait") << false;
    }
    void windowAnswersWhileAnotherProgramHoldsTheDatabase()
    {
        QFETCH(bool, let_go);
        constexpr int chosen = 20;
        constexpr int group = 4;
        RunRemovalGroupRuns = group;
        TframeRunList list;
        list.resize(900, 600);
        list.show();
        list.RefreshRunList();
        QVector<int> rows;
        for (int row = 1; row <= chosen; ++row) rows << row;
        list.SelectRows(rows);
        std::set<QString> kept = Stored();
        for (int row : rows) kept.erase(list.CellValue(row, rcName));

        TOtherProgram other;
        if (let_go) {
            // Held from before the removal for less than the session waits.
            QVERIFY(other.Take(Database().toStdString(), TOtherProgram::Write, 1500));
        } else {
            SessionBusyTimeoutMs = 1000;
            late_writer = &other;
            late_path = Database().toStdString();
            RunRemovalGroupCommitted = &TakeWriteLockAfterTheFirstGroup;
        }
        TScriptedDialogHook hook;
        hook.task_answers = {mrYes};
        TPumpHook pumping;
        TAnswerWatch watch;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(list.gridCanDeleteRow());
        const qint64 took = clock.elapsed();
        QString slow;
        const bool answered = watch.AnsweredWithin(300, slow);
        RunRemovalGroupCommitted = nullptr;
        other.Release();

        QVERIFY2(answered, qPrintable(slow));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        if (let_go) {
            QVERIFY2(took >= 1000, qPrintable(QString::number(took)));
            QCOMPARE(hook.message_boxes.size(), size_t(0));
            QCOMPARE(Stored(), kept);
        } else {
            QVERIFY(late_taken);
            QCOMPARE(hook.message_boxes.size(), size_t(1));
            QCOMPARE(hook.message_boxes[0].text,
                     QString::fromUtf8(DatabaseInUseText) +
                         QStringLiteral("\n\n%1 of the %2 runs to remove were removed before; the others are kept.")
                             .arg(group)
                             .arg(chosen));
            QCOMPARE(int(Stored().size()), 30 - group);
        }
        // The list shows the runs the database holds, each with its date
        // and a run behind its row, as the memory does.
        std::set<QString> shown;
        for (int row = 1; row < list.RowCount(); ++row) {
            shown.insert(list.CellValue(row, rcName));
            QVERIFY(!list.CellText(row, rcDate).isEmpty());
            QVERIFY(list.RunOfRow(row) != nullptr);
        }
        QCOMPARE(shown, Stored());
        QCOMPARE(int(TXDatabase::Instance()->runs.size()), int(shown.size()));
    }

    // Two runs removed by their Delete link from a list of years of runs
    // (thousands held in memory beside the stored ones): the list is filled
    // again once, and the window answers within 0.3 s at the removal's end
    // as throughout it.
    void theListIsFilledOnceAtTheRemovalsEnd()
    {
        constexpr int years = 10000;
        std::vector<PTRun>& runs = TXDatabase::Instance()->runs;
        for (int i = 0; i < years; ++i) {
            auto run = std::make_shared<TRun>(1000000 + i, L"Year run " + std::to_wstring(i), 1600000000 + i * 60,
                                              instrument->cal_date, 0x01u, instrument);
            run->samples.push_back(std::make_shared<TSample>(1000000 + i, L"Sample", 1, 0x01u, 1.0, run.get()));
            runs.push_back(run);
        }
        TframeRunList list;
        list.resize(900, 600);
        list.show();
        list.RefreshRunList();
        QCoreApplication::processEvents();
        QVector<int> chosen;
        for (int row = 1; row < list.RowCount(); ++row)
            if (list.CellValue(row, rcName) == "Run 3" || list.CellValue(row, rcName) == "Run 7") chosen << row;
        QCOMPARE(chosen.size(), 2);
        list.SelectRows(chosen);
        std::set<QString> kept = Stored();
        kept.erase("Run 3");
        kept.erase("Run 7");
        int fills = 0;
        connect(list.grid->model(), &QAbstractItemModel::modelReset, this, [&fills] { ++fills; });

        TScriptedDialogHook hook;
        hook.task_answers = {mrYes};
        TPumpHook pumping;
        TAnswerWatch watch;
        QVERIFY(list.gridAnchorClick(chosen.first(), QStringLiteral("Delete")));
        // The list painted as filled again.
        QCoreApplication::processEvents();
        QString slow;
        QVERIFY2(watch.AnsweredWithin(300, slow), qPrintable(slow));
        QCOMPARE(fills, 1);
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(Stored(), kept);
        QCOMPARE(list.RowCount(), 1 + 28 + years);
        QCOMPARE(int(runs.size()), 28 + years);
    }
};

QTEST_MAIN(RunRemovalWaitTest)
#include "run_removal_wait_test.moc"
