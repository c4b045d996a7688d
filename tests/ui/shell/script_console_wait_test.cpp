// The script console beside another program that holds the database file:
// its lines wait for the lock as long as the session waits, with the
// windows answering and the wait shown as a step of the progress dialog
// (the busy-wait guard linked into every window test fails any statement
// that waits on the windows' thread). A line whose wait ends in a refusal
// is logged and nothing is shown; a termination signal ends the wait at
// once.
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <memory>
#include <string>

#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/support/other_program_lock.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/script_console.h"
#include "ui/support/answer_watch.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"

namespace {

constexpr int ZktStdInstrument = 1;  // text export, 24 samples of four wells
constexpr double Threshold = 0.1;

// How long the window may go unanswered: the window tests' common bound.
constexpr qint64 AnswerBoundMs = 300;

// What a run of the console showed.
struct TRunSeen {
    bool answered = false;  // the window answered within AnswerBoundMs
    QString why;            // else how long it did not
    bool waiting_seen = false;
    qint64 took_ms = 0;
    qint64 machine_stall_ms = 0;
};

}  // namespace

class ScriptConsoleWaitTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    std::string path;
    QString log_path;
    long long run_id = -1;
    int busy_timeout = SessionBusyTimeoutMs;
    std::unique_ptr<TScriptedDialogHook> hook;
    std::unique_ptr<TfrmScripter> console;

    // The session's wait for another program, here and for the sessions
    // opened later.
    void SetSessionWait(int ms)
    {
        SessionBusyTimeoutMs = ms;
        SetBusyWait(GetNativeHandle(TXDatabase::Instance()->GetSession()), ms);
    }

    // What another connection reads in the file.
    std::string StoredRunName()
    {
        soci::session other(soci::sqlite3, path);
        std::string name;
        other << "SELECT name FROM RUN WHERE id=:id", soci::use(run_id), soci::into(name);
        return name;
    }
    int StoredRuns()
    {
        soci::session other(soci::sqlite3, path);
        int count = -1;
        other << "SELECT COUNT(*) FROM RUN", soci::into(count);
        return count;
    }

    QString Log()
    {
        TXLog::Instance()->Stream().flush();
        return ReadLog(log_path);
    }

    // An export of a plate of the instrument's model.
    QString ZktExport(const PTInstrument& instrument)
    {
        const std::string bytes = ZktDataFile(ZktPlateCurves(*instrument->std_instrument));
        const QString file_path = settings->Folder() + QStringLiteral("/plate.csv");
        QFile file(file_path);
        if (!file.open(QIODevice::WriteOnly)) return QString();
        file.write(bytes.data(), qint64(bytes.size()));
        return file_path;
    }

    QString UpdateLine() const
    {
        return QStringLiteral("sql: sql=UPDATE RUN SET name='x' WHERE id=") + QString::number(run_id);
    }

    // Runs `script` in the console with the program's message pump (as
    // the program sets it), watching the window meanwhile.
    TRunSeen RunScript(const QString& script)
    {
        TPumpHook pump;
        TDatabaseWaitWatch watch;
        QElapsedTimer clock;
        clock.start();
        console->cmdmemo->setPlainText(script);
        console->btRunScript->click();
        TRunSeen seen;
        seen.took_ms = clock.elapsed();
        seen.answered = watch.AnsweredWithin(AnswerBoundMs, seen.why);
        seen.waiting_seen = watch.waiting_seen;
        seen.machine_stall_ms = watch.MachineStallMs();
        return seen;
    }

    // Nothing shown: no box, no refused line; the console stays open.
    void CheckNothingShown()
    {
        QCOMPARE(hook->message_boxes.size(), size_t(0));
        QCOMPARE(hook->task_dialogs.size(), size_t(0));
        QVERIFY(console->lblRefused->isHidden());
        QVERIFY(console->isVisible());
    }

private slots:
    void init()
    {
        busy_timeout = SessionBusyTimeoutMs;
        settings = std::make_unique<TTestSettings>();
        log_path = settings->Folder() + QStringLiteral("/console.log");
        TXLog::Instance()->SetDestination(log_path.toStdWString());
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
        path = WStringToUtf8(TXDatabase::Instance()->path);
        StoreNumberedRuns(ZktStdInstrument, 1);
        run_id = TXDatabase::Instance()->runs.at(0)->id;
        QVERIFY(run_id > 0);
        delete frmProgressDlg.data();
        hook = std::make_unique<TScriptedDialogHook>();
        console = std::make_unique<TfrmScripter>(nullptr);
        console->show();
    }

    void cleanup()
    {
        console.reset();
        hook.reset();
        ClearTerminationRequest();
        delete frmProgressDlg.data();
        SessionBusyTimeoutMs = busy_timeout;
        ReleaseTestDatabase(settings);
    }

    // A line run while another program reads the file for 1.5 s (a backup,
    // a sync client) waits for it within the session's 5 s and is stored;
    // with an add_run line after it, both are stored. The window answers
    // throughout, the wait a step of the progress dialog; nothing is shown.
    void lineBesideAReaderIsStored_data()
    {
        QTest::addColumn<bool>("with_run");
        QTest::newRow("the line") << false;
        QTest::newRow("the line and add_run") << true;
    }

    void lineBesideAReaderIsStored()
    {
        QFETCH(bool, with_run);
        QCOMPARE(SessionBusyTimeoutMs, 5000);
        QString script = UpdateLine();
        if (with_run) {
            PTInstrument instrument = AddTestInstrument(ZktStdInstrument, L"Bench ZKT", Threshold);
            script += QStringLiteral("\nadd_run: instrument=Bench ZKT, data_file=") + ZktExport(instrument) +
                      QStringLiteral(", name=Scripted");
        }
        TOtherProgram other;
        QVERIFY(other.Take(path, TOtherProgram::Read, 1500));
        const TRunSeen seen = RunScript(script);
        other.Release();
        QVERIFY2(seen.answered, qPrintable(seen.why));
        QVERIFY2(seen.took_ms >= 1000, qPrintable(QString::number(seen.took_ms)));
        QVERIFY(seen.waiting_seen);
        QCOMPARE(StoredRunName(), std::string("x"));
        QCOMPARE(StoredRuns(), with_run ? 2 : 1);
        if (with_run)
            QCOMPARE(QString::fromStdWString(TXDatabase::Instance()->runs.back()->name), QString("Scripted"));
        CheckNothingShown();
        QVERIFY(!frmProgressDlg->isVisible());
        const QString log = Log();
        QVERIFY2(!log.contains("STD Exception"), qPrintable(log));
    }

    // Beside a lock held past the session's wait the line fails as before:
    // the log says why, nothing is shown, nothing is stored, the next line
    // runs, and the window answered throughout.
    void lineBesideALockHeldPastTheWaitFails_data()
    {
        QTest::addColumn<int>("lock");
        QTest::newRow("reader") << int(TOtherProgram::Read);
        QTest::newRow("writer") << int(TOtherProgram::Write);
        QTest::newRow("exclusive") << int(TOtherProgram::Exclusive);
    }

    void lineBesideALockHeldPastTheWaitFails()
    {
        QFETCH(int, lock);
        SetSessionWait(1000);
        TOtherProgram other;
        QVERIFY(other.Take(path, TOtherProgram::TLock(lock)));
        const TRunSeen seen = RunScript(UpdateLine() + QStringLiteral("\nset: after_the_line=1"));
        other.Release();
        QVERIFY2(seen.answered, qPrintable(seen.why));
        QVERIFY2(seen.took_ms >= 900, qPrintable(QString::number(seen.took_ms)));
        QVERIFY(seen.waiting_seen);
        QCOMPARE(StoredRunName(), std::string("Run 0"));
        QCOMPARE(TXConfiguration::Instance()->GetValue(L"after_the_line"), std::wstring(L"1"));
        CheckNothingShown();
        const QString log = Log();
        QVERIFY2(log.contains("STD Exception: ") && log.contains("database is locked"), qPrintable(log));
        QVERIFY(!TXDatabase::Instance()->in_transaction);
    }

    // A termination signal while a line waits ends the wait at once: the
    // line is not stored, no later line runs, and the run returns without
    // waiting out the session's 5 s.
    void signalEndsTheLinesWait()
    {
        QCOMPARE(SessionBusyTimeoutMs, 5000);
        TOtherProgram other;
        QVERIFY(other.Take(path, TOtherProgram::Exclusive));
        QElapsedTimer clock;
        clock.start();
        qint64 signalled = -1;
        QTimer::singleShot(500, [&] {
            signalled = clock.elapsed();
            RequestTermination();
        });
        const TRunSeen seen = RunScript(UpdateLine() + QStringLiteral("\nset: after_the_signal=1"));
        const qint64 returned = clock.elapsed();
        other.Release();
        QVERIFY2(seen.answered, qPrintable(seen.why));
        QVERIFY(signalled >= 0);
        QVERIFY2(returned - signalled < 1000 + seen.machine_stall_ms,
                 qPrintable(QString("returned %1 ms after the signal").arg(returned - signalled)));
        QCOMPARE(StoredRunName(), std::string("Run 0"));
        QCOMPARE(TXConfiguration::Instance()->GetValueOrDefault(L"after_the_signal", L"unset"), std::wstring(L"unset"));
        CheckNothingShown();
        QVERIFY(Log().contains("STD Exception: "));
    }
};

QTEST_MAIN(ScriptConsoleWaitTest)
#include "script_console_wait_test.moc"
