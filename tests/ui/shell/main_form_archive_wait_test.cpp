// Archive Database while another program holds the database: the main
// window answers throughout (its timers run every few milliseconds, as the
// program's event processing runs them), the progress dialog says what the
// archive waits for, and the boxes say how it ended: refused with nothing
// moved, or made, with the compaction it could not do, or the reload that
// another program held past the wait, told in words. Open
// Archive of an archive that another program holds locked says it is in use.
// The database opened again after a refused archive, or an archive that
// could not be loaded, and by the next action waits for another program as
// a step too, and never past the wait before the box.
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <soci/soci.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/archives/archives.h"
#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/platform/message_pump.h"
#include "core/scripts/database_utils.h"
#include "core/support/curve_fixture.h"
#include "core/support/other_program_lock.h"
#include "ui/shell/file_dialog.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/run_list_frame.h"
#include "ui/support/answer_watch.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/ui_text.h"

namespace {

// How long after the wait for another program the box may come: the one
// try without a second wait and the box itself, on a loaded machine. Far
// below what a second wait, or a try that waits for the lock to go, adds.
constexpr int BoxAfterWaitMs = 2500;

constexpr int PlainStdInstrument = 10;

// Whether the progress dialog was seen waiting for another program, looked
// at each turn of the windows' timer, beside how long the window went
// without answering.
class TArchiveWatch : public TAnswerWatch {
public:
    TArchiveWatch()
    {
        on_turn = [this] {
            if (frmProgressDlg == nullptr || !frmProgressDlg->isVisible())
                return;
            const QString step = frmProgressDlg->lblStep->text();
            if (step.startsWith("Waiting for another program to release the database")) {
                waiting_seen = true;
                if (now) waiting_last_at = now();
            }
            if (step.startsWith("Waiting for another program to finish reading the database"))
                reading_wait_seen = true;
        };
    }

    bool waiting_seen = false;
    bool reading_wait_seen = false;
    // The clock of the sightings below, where set.
    std::function<qint64()> now;
    // When the wait for another program was last seen under way, by `now`.
    qint64 waiting_last_at = -1;
};

TOtherProgram* reader = nullptr;
std::string reader_path;

void TakeReadLockAfterTheEmptying(const char* stage)
{
    if (std::string(stage) == "empty" && reader != nullptr)
        reader->Take(reader_path, TOtherProgram::Read);
}

int reader_hold_ms = -1;

void TakeReadLockBeforeTheCommit(const char* stage)
{
    if (std::string(stage) == "read_back" && reader != nullptr)
        reader->Take(reader_path, TOtherProgram::Read, reader_hold_ms);
}

const char* exclusive_after = nullptr;
TOtherProgram::TLock stage_lock = TOtherProgram::Exclusive;

void TakeExclusiveLockAfterTheStage(const char* stage)
{
    if (exclusive_after != nullptr && std::string(stage) == exclusive_after && reader != nullptr)
        reader->Take(reader_path, stage_lock, reader_hold_ms);
}

// Open Archive's file window, answered with `archive`.
void ChooseArchive(TScriptedDialogHook& hook, const QString& archive)
{
    hook.modal_scripts.push_back([archive](QDialog* dialog) {
        auto* chooser = qobject_cast<TfrmLoadFileDlg*>(dialog);
        if (chooser == nullptr) return int(mrAbort);
        chooser->edFile->SetFileName(archive);
        chooser->btOk->click();
        return int(mrNone);
    });
}

// The dialog hook that notes when each task dialog came, in milliseconds
// of its clock.
class TTimedDialogHook : public TScriptedDialogHook {
public:
    TTimedDialogHook() { clock.start(); }
    int TaskDialog(const TTaskDialogRequest& request) override
    {
        at.push_back(clock.elapsed());
        return TScriptedDialogHook::TaskDialog(request);
    }
    QElapsedTimer clock;
    std::vector<qint64> at;
};

}  // namespace

class MainFormArchiveWaitTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    QString log_path;
    PTInstrument instrument;
    int lock_wait = ArchiveLockWaitMs;
    int busy_timeout = SessionBusyTimeoutMs;

    void Start()
    {
        settings = std::make_unique<TTestSettings>(QString());
        log_path = settings->Folder() + "/main.log";
        TXLog::Instance()->SetDestination(log_path.toStdWString());
        QCOMPARE(open_database(nullptr, Database().toStdWString()), DatabaseReady);
        instrument = TestInstrument(PlainStdInstrument);
        instrument->Save();
        instrument->SaveCalibration();
        TXDatabase::Instance()->instruments.push_back(instrument);
        for (int day = 1; day <= 2; ++day) {
            PTRun run = TestRun(instrument, PlateSamples(3), L"Run " + std::to_wstring(day));
            run->SetRunDate(1700000000 + day * 86400);
            run->Calculate(nullptr);
            run->SaveToDb(nullptr);
            TXDatabase::Instance()->runs.push_back(run);
        }
    }
    QString Database() const { return settings->Folder() + "/sorbeldb.bin"; }
    int Count(const char* table)
    {
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM " << table, soci::into(count);
        return count;
    }
    QString Log()
    {
        TXLog::Instance()->Stream().flush();
        return ReadLog(log_path);
    }
    QStringList Archives() const { return QDir(settings->Folder()).entryList({"sorbeldb-archive-*"}); }
    // `other` takes the database's exclusive lock as the archive's stage
    // `stage` ends ("start": as the journal's check is to read it first;
    // "compact": before the emptied database is loaded again), for
    // `hold_ms` (-1: until it is released); or the lock `lock`.
    void TakeExclusiveLockAfter(TOtherProgram& other, const char* stage, int hold_ms,
                                TOtherProgram::TLock lock = TOtherProgram::Exclusive)
    {
        stage_lock = lock;
        reader = &other;
        reader_path = Database().toStdString();
        reader_hold_ms = hold_ms;
        exclusive_after = stage;
        ArchiveStageEnded = &TakeExclusiveLockAfterTheStage;
    }

private slots:
    void cleanup()
    {
        ArchiveLockWaitMs = lock_wait;
        SessionBusyTimeoutMs = busy_timeout;
        ArchiveStageEnded = nullptr;
        ArchiveAfterSync = nullptr;
        reader = nullptr;
        exclusive_after = nullptr;
        stage_lock = TOtherProgram::Exclusive;
        instrument.reset();
        TXDatabase::Release();
        TXLog::Release();
        settings.reset();
    }

    // Another program keeps the archive waiting: it holds the database's
    // write lock as the archive begins, or its exclusive lock (which keeps
    // out even the archive's first read), or it reads the database in one
    // long transaction from the archive's read-back on (the emptying's commit
    // waits for it). Each is waited for as a step of its own, the window
    // answering; let go within the wait, the archive is made; held past it,
    // the box says the database is in use and nothing was moved, and the
    // runs are all in the database.
    void windowAnswersWhileAnotherProgramKeepsTheArchiveWaiting_data()
    {
        QTest::addColumn<int>("lock");
        QTest::addColumn<int>("hold_ms");
        QTest::addColumn<int>("wait_ms");
        const struct {
            const char* name;
            TOtherProgram::TLock lock;
        } programs[] = {{"write lock", TOtherProgram::Write},
                        {"exclusive lock", TOtherProgram::Exclusive},
                        {"reader at the emptying", TOtherProgram::Read}};
        for (const auto& program : programs) {
            QTest::addRow("%s let go within the wait", program.name) << int(program.lock) << 1500 << 10000;
            QTest::addRow("%s held past the wait", program.name) << int(program.lock) << -1 << 1500;
        }
    }
    void windowAnswersWhileAnotherProgramKeepsTheArchiveWaiting()
    {
        QFETCH(int, lock);
        QFETCH(int, hold_ms);
        QFETCH(int, wait_ms);
        const bool reading = lock == TOtherProgram::Read;
        Start();
        ArchiveLockWaitMs = wait_ms;
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        TOtherProgram other;
        if (reading) {
            // The read lock is taken as the read-back has ended.
            reader = &other;
            reader_path = Database().toStdString();
            reader_hold_ms = hold_ms;
            ArchiveStageEnded = &TakeReadLockBeforeTheCommit;
        } else {
            QVERIFY(other.Take(Database().toStdString(), TOtherProgram::TLock(lock), hold_ms));
        }
        hook.task_answers = {mrYes, mrOk};
        TPumpHook pumping;
        TArchiveWatch watch;
        form.create_archive->trigger();
        QString slow;
        const bool answered = watch.AnsweredWithin(300, slow);
        ArchiveStageEnded = nullptr;
        reader = nullptr;
        other.Release();

        QVERIFY2(answered, qPrintable(slow));
        QVERIFY(reading ? watch.reading_wait_seen : watch.waiting_seen);
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        const TTaskDialogRequest& box = hook.task_dialogs[1];
        if (hold_ms >= 0) {
            QCOMPARE(box.instruction, QString("The database archive has been successfully created"));
            QVERIFY(box.content.startsWith("Archive is created in the file \"" + settings->Folder() + "/"));
            QVERIFY(!box.content.contains('\n'));
            QCOMPARE(Count("RUN"), 0);
            QCOMPARE(Archives().size(), 1);
            QVERIFY(Log().contains("Archiving done\n"));
        } else {
            QCOMPARE(box.instruction, QString("Error creating database archive"));
            QCOMPARE(box.content, QString("Please contact application support\nReason: the database is in use by "
                                          "another program: nothing was copied or moved"));
            QCOMPARE(Count("RUN"), 2);
            QVERIFY(Archives().isEmpty());
            QVERIFY(Log().contains("Archiving Failed\n"));
            QVERIFY(!Log().contains("Archiving done\n"));
            // Refused before the copy, no archive file is ever named.
            if (!reading)
                QVERIFY(!Log().contains("sorbeldb-archive-"));
        }
    }

    // Open Archive of an archive that another program holds locked
    // (exclusively) past the session's wait for a lock: the window answers
    // while the opening waits, and the box says that the archive is in use
    // by another program; the database stays open with its runs.
    void openArchiveHeldLockedSaysItIsInUse()
    {
        Start();
        const QString archive = settings->Folder() + "/locked-archive.bin";
        {
            std::wstring path = archive.toStdWString();
            QVERIFY(CreateArchive(path, nullptr));
        }
        SessionBusyTimeoutMs = 1000;
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        TOtherProgram other;
        QVERIFY(other.Take(archive.toStdString(), TOtherProgram::Exclusive));
        ChooseArchive(hook, archive);
        hook.task_answers = {mrOk};
        TPumpHook pumping;
        TArchiveWatch watch;
        form.open_archive->trigger();
        QString slow;
        const bool answered = watch.AnsweredWithin(300, slow);
        other.Release();

        QVERIFY2(answered, qPrintable(slow));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        const TTaskDialogRequest& box = hook.task_dialogs[0];
        QCOMPARE(box.instruction, QString("Error loading database archive. Please restart an application"));
        QCOMPARE(box.content, QString("Error: The archive is in use by another program\nAnother program holds it "
                                      "locked: it can be opened once that program has let it go"));
        QVERIFY(!TXDatabase::Instance()->archive_mode);
        QCOMPARE(QString::fromStdWString(TXDatabase::Instance()->path), Database());
        QCOMPARE(Count("RUN"), 0);
    }

    // Another program takes the database's exclusive lock as the archive
    // lets the file go after its compaction: the reload waits for it as a
    // step, the window answering, and the archive is told as made. Let go
    // within the wait, the emptied database is loaded; held past it, the
    // box says the archive was made and that the database is read again once
    // it can be, the list says why it is not open, and the first action that
    // needs the database, once the other program has let go, opens it.
    void archiveMadeIsToldAsMadeWhenAnotherProgramHoldsTheReload_data()
    {
        QTest::addColumn<int>("hold_ms");
        QTest::addColumn<int>("wait_ms");
        QTest::newRow("let go within the wait") << 1500 << 10000;
        QTest::newRow("held past the wait") << -1 << 1500;
    }
    void archiveMadeIsToldAsMadeWhenAnotherProgramHoldsTheReload()
    {
        QFETCH(int, hold_ms);
        QFETCH(int, wait_ms);
        Start();
        ArchiveLockWaitMs = wait_ms;
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        TOtherProgram other;
        TakeExclusiveLockAfter(other, "compact", hold_ms);
        hook.task_answers = {mrYes, mrOk};
        TPumpHook pumping;
        TArchiveWatch watch;
        form.create_archive->trigger();
        QString slow;
        const bool answered = watch.AnsweredWithin(300, slow);
        ArchiveStageEnded = nullptr;
        reader = nullptr;
        const bool loaded = static_cast<bool>(TXDatabase::Instance()->session);
        other.Release();

        QVERIFY2(answered, qPrintable(slow));
        QVERIFY(watch.waiting_seen);
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        const TTaskDialogRequest& box = hook.task_dialogs[1];
        QCOMPARE(box.instruction, QString("The database archive has been successfully created"));
        QCOMPARE(Archives().size(), 1);
        const QString made = QString("Archive is created in the file \"%1/%2\"").arg(settings->Folder(),
                                                                                    Archives().front());
        QVERIFY(Log().contains("Archiving done\n"));
        QVERIFY(!Log().contains("Archiving Failed\n"));
        if (hold_ms >= 0) {
            QVERIFY(loaded);
            QCOMPARE(box.content, made);
            QCOMPARE(Count("RUN"), 0);
            return;
        }
        QVERIFY(!loaded);
        QCOMPARE(box.content, made + "\nThe database could not be read again yet: another program holds it. It "
                                     "is read again once that program lets it go: the actions that need the "
                                     "database open it again.");
        QVERIFY(!TXDatabase::Instance()->session);
        // The list says why the database is not open, never that it holds
        // no runs.
        QVERIFY(form.runList->runPanel->isVisible());
        QCOMPARE(form.runList->runPanel->Html(),
                 TframeRunList::NotOpenText + "<BR><BR>" +
                     HtmlEscaped("The database file \"" + Database() +
                                 "\" could not be opened again: another program holds it\nThe actions that need "
                                 "the database open it again as soon as it can be read."));
        // The first action that needs the database opens it, emptied.
        hook.task_answers = {mrNo};
        form.create_archive->trigger();
        QVERIFY(TXDatabase::Instance()->session);
        QCOMPARE(QString::fromStdWString(TXDatabase::Instance()->path), Database());
        QCOMPARE(Count("RUN"), 0);
        QCOMPARE(Archives().size(), 1);
    }

    // Open Archive of an archive whose runs cannot be loaded (a value out of
    // range) leaves no database loaded: the database open before is opened
    // again, off the window's thread, while another program holds it
    // exclusively; it is waited for as a step, the window answering. Let go
    // within the wait, the database is open again; held past it, the box
    // comes at once after the wait and the list says that the database is
    // not open and why.
    void failedOpenArchiveOpensTheDatabaseAgainWithTheWindowAnswering_data()
    {
        QTest::addColumn<int>("hold_ms");
        QTest::newRow("let go within the wait") << 1500;
        QTest::newRow("held past the wait") << -1;
    }
    void failedOpenArchiveOpensTheDatabaseAgainWithTheWindowAnswering()
    {
        QFETCH(int, hold_ms);
        constexpr int Wait = 3000;
        Start();
        const QString archive = settings->Folder() + "/unloadable-archive.bin";
        {
            std::wstring path = archive.toStdWString();
            QVERIFY(CreateArchive(path, nullptr));
            std::unique_ptr<soci::session> copy(CreateSession(path));
            *copy << "UPDATE RUN SET flags = -1";
        }
        ArchiveLockWaitMs = Wait;
        TTimedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        TOtherProgram other;
        QVERIFY(other.Take(Database().toStdString(), TOtherProgram::Exclusive, hold_ms));
        ChooseArchive(hook, archive);
        hook.task_answers = {mrOk};
        TPumpHook pumping;
        TArchiveWatch watch;
        form.open_archive->trigger();
        QString slow;
        const bool answered = watch.AnsweredWithin(300, slow);
        const bool loaded = static_cast<bool>(TXDatabase::Instance()->session);
        const QString list = form.runList->runPanel->Html();
        other.Release();

        QVERIFY2(answered, qPrintable(slow));
        QVERIFY(watch.waiting_seen);
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].instruction,
                 QString("Error loading database archive. Please restart an application"));
        QVERIFY(Log().contains("Opening the database file " + Database() + " again\n"));
        if (hold_ms >= 0) {
            QVERIFY(loaded);
            QCOMPARE(QString::fromStdWString(TXDatabase::Instance()->path), Database());
            QVERIFY(!TXDatabase::Instance()->archive_mode);
            return;
        }
        QVERIFY2(hook.at[0] <= Wait + BoxAfterWaitMs + watch.MachineStallMs(),
                 qPrintable(QString("the box came after %1 ms (the wait is %2 ms)").arg(hook.at[0]).arg(Wait)));
        QVERIFY(!loaded);
        QCOMPARE(list, TframeRunList::NotOpenText + "<BR><BR>" +
                           HtmlEscaped("The database file \"" + Database() +
                                       "\" could not be opened again: another program holds it\nThe actions that "
                                       "need the database open it again as soon as it can be read."));
    }

    // Another program takes the database's exclusive lock as the archive
    // opens it for its journal's check, and holds it past the archive's wait
    // and on after the refusal (110 s against a wait of 60 s, here scaled
    // down). The box comes at once after the wait: the database is tried
    // once more off the window's thread, not waited for again; the window
    // answers throughout and after OK while the lock lasts, the box and the
    // list say that the database is not open and why. The next action opens
    // it with its step and goes on: after the other program has let go, or
    // while it still holds it (waited for as a step until it lets go).
    void refusedArchiveOpensTheDatabaseAgainWithTheWindowAnswering_data()
    {
        QTest::addColumn<bool>("next_while_held");
        QTest::newRow("next action after the lock is let go") << false;
        QTest::newRow("next action while the lock lasts") << true;
    }
    void refusedArchiveOpensTheDatabaseAgainWithTheWindowAnswering()
    {
        QFETCH(bool, next_while_held);
        constexpr int Wait = 4000;
        constexpr int Held = Wait * 110 / 60;
        Start();
        ArchiveLockWaitMs = Wait;
        TTimedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        TOtherProgram other;
        TakeExclusiveLockAfter(other, "start", Held);
        hook.task_answers = {mrYes, mrOk};
        TPumpHook pumping;
        TArchiveWatch watch;
        QElapsedTimer lock_clock;
        lock_clock.start();
        form.create_archive->trigger();
        ArchiveStageEnded = nullptr;
        reader = nullptr;
        const bool loaded = static_cast<bool>(TXDatabase::Instance()->session);
        const QString list = form.runList->runPanel->Html();

        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QVERIFY(watch.waiting_seen);
        const qint64 box_after = hook.at[1] - hook.at[0];
        QVERIFY2(box_after <= Wait + BoxAfterWaitMs + watch.MachineStallMs(),
                 qPrintable(QString("the box came %1 ms after Yes (the wait is %2 ms)").arg(box_after).arg(Wait)));
        const TTaskDialogRequest& box = hook.task_dialogs[1];
        QCOMPARE(box.instruction, QString("Error creating database archive"));
        QCOMPARE(box.content, QString("Please contact application support\nReason: the database is in use by "
                                      "another program: nothing was copied or moved\nThe database could not be "
                                      "read again yet: another program holds it. It is read again once that "
                                      "program lets it go: the actions that need the database open it again."));
        QVERIFY(Archives().isEmpty());
        QVERIFY(!loaded);
        QCOMPARE(list, TframeRunList::NotOpenText + "<BR><BR>" +
                           HtmlEscaped("The database file \"" + Database() +
                                       "\" could not be opened again: another program holds it\nThe actions that "
                                       "need the database open it again as soon as it can be read."));

        // After OK, while the lock lasts: the window answers.
        const qint64 next_at = next_while_held ? Wait + 1500 : Held + 200;
        while (lock_clock.elapsed() < next_at) QTest::qWait(20);
        if (!next_while_held) other.Release();
        QVERIFY(!TXDatabase::Instance()->session);
        // The next action opens the database, waiting for the other program
        // as a step while it holds on, and makes the archive.
        watch.waiting_seen = false;
        hook.task_answers = {mrYes, mrOk};
        form.create_archive->trigger();
        QString slow;
        const bool answered = watch.AnsweredWithin(300, slow);
        other.Release();

        QVERIFY2(answered, qPrintable(slow));
        QCOMPARE(watch.waiting_seen, next_while_held);
        QVERIFY(Log().contains("Opening the database file " + Database() + " again\n"));
        QCOMPARE(hook.task_dialogs.size(), size_t(4));
        QCOMPARE(hook.task_dialogs[3].instruction, QString("The database archive has been successfully created"));
        QVERIFY(TXDatabase::Instance()->session);
        QCOMPARE(Count("RUN"), 0);
        QCOMPARE(Archives().size(), 1);
        std::unique_ptr<soci::session> archive(
            CreateSession((settings->Folder() + "/" + Archives().front()).toStdWString()));
        int archived = -1;
        *archive << "SELECT COUNT(*) FROM RUN", soci::into(archived);
        QCOMPARE(archived, 2);
    }

    // A reload of the emptied database that fails after the runs have left
    // it never puts the failure heading over the archive made: the box says
    // it was made, and the window opens the database again.
    void archiveWhoseReloadFailsIsToldAsMade()
    {
        Start();
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        ArchiveStageEnded = [](const char* stage) {
            if (std::string(stage) == "reload") throw std::runtime_error("the reload failed");
        };
        hook.task_answers = {mrYes, mrOk};
        form.create_archive->trigger();
        ArchiveStageEnded = nullptr;

        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        const TTaskDialogRequest& box = hook.task_dialogs[1];
        QCOMPARE(box.instruction, QString("The database archive has been successfully created"));
        QCOMPARE(Archives().size(), 1);
        QCOMPARE(box.content,
                 QString("Archive is created in the file \"%1/%2\"").arg(settings->Folder(), Archives().front()));
        QVERIFY(TXDatabase::Instance()->session);
        QCOMPARE(Count("RUN"), 0);
    }

    // Another program reads the database from the emptying's commit on and
    // keeps the compaction out past the wait: the archive is made, and the
    // success box says in words that the database could not be compacted.
    void successBoxSaysTheCompactionCouldNotRun()
    {
        Start();
        ArchiveLockWaitMs = 600;
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        TOtherProgram other;
        reader = &other;
        reader_path = Database().toStdString();
        ArchiveStageEnded = &TakeReadLockAfterTheEmptying;
        hook.task_answers = {mrYes, mrOk};
        TPumpHook pumping;
        TArchiveWatch watch;
        form.create_archive->trigger();
        QString slow;
        const bool answered = watch.AnsweredWithin(300, slow);
        ArchiveStageEnded = nullptr;
        reader = nullptr;
        other.Release();

        QVERIFY2(answered, qPrintable(slow));
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        const TTaskDialogRequest& box = hook.task_dialogs[1];
        QCOMPARE(box.instruction, QString("The database archive has been successfully created"));
        QCOMPARE(Archives().size(), 1);
        QCOMPARE(box.content, QString("Archive is created in the file \"%1/%2\"\nThe database could not be compacted: "
                                      "another program held it. Its file keeps the room the runs took until the "
                                      "program compacts it at its next start.")
                                  .arg(settings->Folder(), Archives().front()));
        QCOMPARE(Count("RUN"), 0);
    }

    // Another program on its way to the exclusive lock (a reader with the
    // pending lock, which keeps new readers out) takes the database once the
    // runs have left it: the compaction waits for it, and once that wait has
    // run out the emptied database is tried once, not waited for again. The
    // box comes soon after the one wait, whether the other program lets go a
    // while after it (110 s against a wait of 60 s, here scaled down) or
    // holds on past the box, and says that the archive was made, that the
    // database could not be compacted and is read again once it is let go.
    void compactionRefusedAfterItsWaitTellsTheBoxAtOnce_data()
    {
        QTest::addColumn<int>("hold_ms");
        QTest::addColumn<bool>("slow_disk");
        QTest::newRow("let go after the wait") << 5000 * 110 / 60 << false;
        QTest::newRow("held past the box") << -1 << false;
        // Each sync of the archive's file takes 800 ms: the archive's own
        // writes before the wait take seconds longer, the box after it
        // does not.
        QTest::newRow("held past the box, slow disk") << -1 << true;
    }
    void compactionRefusedAfterItsWaitTellsTheBoxAtOnce()
    {
        QFETCH(int, hold_ms);
        QFETCH(bool, slow_disk);
        constexpr int Wait = 5000;
        Start();
        ArchiveLockWaitMs = Wait;
        if (slow_disk)
            ArchiveAfterSync = [](const char*) { std::this_thread::sleep_for(std::chrono::milliseconds(800)); };
        TTimedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        TOtherProgram other;
        TakeExclusiveLockAfter(other, "empty", hold_ms, TOtherProgram::Pending);
        hook.task_answers = {mrYes, mrOk};
        TPumpHook pumping;
        TArchiveWatch watch;
        watch.now = [&hook] { return hook.clock.elapsed(); };
        form.create_archive->trigger();
        QString slow;
        const bool answered = watch.AnsweredWithin(300, slow);
        ArchiveStageEnded = nullptr;
        ArchiveAfterSync = nullptr;
        reader = nullptr;
        const bool loaded = static_cast<bool>(TXDatabase::Instance()->session);
        other.Release();

        QVERIFY2(answered, qPrintable(slow));
        QVERIFY(watch.waiting_seen);
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        // From the end of the one wait (the last moment it was seen under
        // way) to the box: the archive's own writes before the wait, which
        // a slow disk makes long, are not what this is about.
        const qint64 box_after = hook.at[1] - watch.waiting_last_at;
        QVERIFY2(box_after <= BoxAfterWaitMs + watch.MachineStallMs(),
                 qPrintable(QString("the box came %1 ms after the wait (of %2 ms) was last seen")
                                .arg(box_after)
                                .arg(Wait)));
        const TTaskDialogRequest& box = hook.task_dialogs[1];
        QCOMPARE(box.instruction, QString("The database archive has been successfully created"));
        QCOMPARE(Archives().size(), 1);
        QCOMPARE(box.content,
                 QString("Archive is created in the file \"%1/%2\"\nThe database could not be compacted: another "
                         "program held it. Its file keeps the room the runs took until the program compacts it at "
                         "its next start.\nThe database could not be read again yet: another program holds it. It "
                         "is read again once that program lets it go: the actions that need the database open it "
                         "again.")
                     .arg(settings->Folder(), Archives().front()));
        QVERIFY(!loaded);
        // Once the other program has let go, the next action opens the
        // emptied database.
        hook.task_answers = {mrNo};
        form.create_archive->trigger();
        QVERIFY(TXDatabase::Instance()->session);
        QCOMPARE(Count("RUN"), 0);
    }

    // The database renamed or deleted (a user tidying the folder, a sync
    // client) while the program has it closed after a refused archive, and
    // then let go by the other program that held it: the next action that
    // needs it says that its file no longer exists, and the list says so
    // too; nothing is made at its path, not even a journal, and the next
    // start starts with a new, empty database.
    void databaseGoneWhileClosedIsToldAndNeverMadeAgain_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::newRow("renamed") << true;
        QTest::newRow("deleted") << false;
    }
    void databaseGoneWhileClosedIsToldAndNeverMadeAgain()
    {
        QFETCH(bool, rename);
        Start();
        ArchiveLockWaitMs = 1500;
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        TOtherProgram other;
        TakeExclusiveLockAfter(other, "start", -1);
        hook.task_answers = {mrYes, mrOk};
        form.create_archive->trigger();
        ArchiveStageEnded = nullptr;
        reader = nullptr;
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[1].instruction, QString("Error creating database archive"));
        QVERIFY(!TXDatabase::Instance()->session);

        const QString tidied = settings->Folder() + "/tidied.bin";
        if (rename)
            QVERIFY(QFile::rename(Database(), tidied));
        else
            QVERIFY(QFile::remove(Database()));
        other.Release();
        const QString gone =
            "The database file \"" + Database() +
            "\" no longer exists: it was renamed, moved or deleted while the program had it closed. Nothing was "
            "made in its place.\nThe actions that need the database open it again once it is back there; a start "
            "without it makes a new, empty database.";
        // Reports, then Import: each says so, and neither makes a file.
        hook.task_answers = {mrOk, mrOk};
        form.report->trigger();
        form.import->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(4));
        for (std::size_t i : {2, 3}) {
            const TTaskDialogRequest& box = hook.task_dialogs[i];
            QCOMPARE(box.title, QString(i == 2 ? "Reports" : "Import Run"));
            QCOMPARE(box.instruction, QString("The database is not open"));
            QCOMPARE(box.content, gone);
        }
        QVERIFY(!TXDatabase::Instance()->session);
        QCOMPARE(form.runList->runPanel->Html(), TframeRunList::NotOpenText + "<BR><BR>" + HtmlEscaped(gone));
        for (const char* ending : {"", "-journal", "-wal", "-shm"})
            QVERIFY2(!QFileInfo::exists(Database() + ending), ending);
        QVERIFY(Log().contains("no longer exists"));

        // The next start makes a new, empty database in its place.
        TXDatabase::Release();
        QCOMPARE(open_database(nullptr, Database().toStdWString()), DatabaseReady);
        QCOMPARE(Count("RUN"), 0);
        if (rename) {
            std::unique_ptr<soci::session> kept(CreateSession(tidied.toStdWString()));
            int runs = -1;
            *kept << "SELECT COUNT(*) FROM RUN", soci::into(runs);
            QCOMPARE(runs, 2);
        }
    }
};

QTEST_MAIN(MainFormArchiveWaitTest)
#include "main_form_archive_wait_test.moc"
