// A termination signal that comes while the program waits for another
// program's lock (an archive's first wait, its wait at the journal's check,
// the reload of the emptied database, the opening again after a refused
// archive) ends the program within a second or two, as a signal ends it
// elsewhere: exit status 0, no box, every run still in the database or in a
// whole archive, nothing half-made beside them. So does one that comes in
// an archive's long steps (its copy, its read-back, its wait for a reader
// before the runs leave), which leaves what the archive made as a kill
// there would, for the next start to settle; and one that comes while a
// first start waits for another copy that holds the folder, which then
// makes nothing.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <soci/soci.h>

#include <memory>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/platform/termination.h"
#include "core/scripts/database_utils.h"
#include "core/support/other_program_lock.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/start_application.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"

namespace {

constexpr int PlainStdInstrument = 10;
constexpr int StoredRuns = 3;
// How long after the signal the program may take to end: the bound the
// program keeps, with room for a loaded machine's shut-down.
constexpr qint64 EndWithinMs = 2000;

std::vector<std::wstring> Args(const QStringList& args)
{
    std::vector<std::wstring> result;
    for (const QString& arg : args) result.push_back(arg.toStdWString());
    return result;
}

TOtherProgram* other_program = nullptr;
std::string locked_path;
const char* lock_after = nullptr;

void TakeExclusiveLockAfterTheStage(const char* stage)
{
    if (lock_after != nullptr && std::string(stage) == lock_after && other_program != nullptr)
        other_program->Take(locked_path, TOtherProgram::Exclusive);
}

// Another program that begins to read the database as the archive has read
// itself back, before its runs leave: the commit waits for it.
void TakeReadLockAfterTheReadBack(const char* stage)
{
    if (std::string(stage) == "read_back" && other_program != nullptr)
        other_program->Take(locked_path, TOtherProgram::Read);
}

// The signal, sent from inside a step of the archive (on the thread the
// step runs on) the first time the step is reached; its clock starts then.
int step_signal = SIGTERM;
std::atomic<bool> step_signalled{false};
QElapsedTimer step_since_signal;
// How long each later pass through the slowed step takes: a slow disk.
constexpr int SlowStepMs = 300;

void SignalOnce()
{
    if (step_signalled.exchange(true)) return;
    step_since_signal.start();
    ::raise(step_signal);
}

// In the copy: the signal as the first part goes to the disk.
int SignalAsTheCopyIsSent(unsigned long long)
{
    SignalOnce();
    return 0;
}

// In the read-back: the signal at its first part, each part slow.
void SignalInTheReadBack()
{
    if (step_signalled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(SlowStepMs));
        return;
    }
    SignalOnce();
}

// Once the runs have left (the emptying committed), before the compaction.
void SignalBeforeTheCompaction(const char* stage)
{
    if (std::string(stage) == "empty") SignalOnce();
}

// The deletion of the runs' rows, which runs beside the copy, on a slow
// disk: each further part of the database it reads takes a while.
void SlowDeletion() { std::this_thread::sleep_for(std::chrono::milliseconds(SlowStepMs)); }

// Whether the program ended once the archive had: after the archive's last
// line the log tells only the signal and the release of the database,
// nothing loaded again.
bool EndedWithTheArchive(const QString& log)
{
    const qsizetype end = std::max(log.lastIndexOf("\nArchiving done\n"), log.lastIndexOf("\nArchiving Failed\n"));
    if (end < 0) return false;
    const QStringList after = log.mid(end + 1).split('\n', Qt::SkipEmptyParts).mid(1);
    for (const QString& line : after) {
        if (!line.startsWith("Ending on signal ") && line != "Cleaning up...") return false;
    }
    return true;
}

// Answers every box and counts them; once the signal has come none may be
// shown (the front of the dialogs answers them itself).
class TCountingHook : public TScriptedDialogHook {
public:
    int TaskDialog(const TTaskDialogRequest& request) override
    {
        if (signalled || step_signalled) ++after_signal;
        return TScriptedDialogHook::TaskDialog(request);
    }
    int MessageBox(const TMessageBoxRequest& request) override
    {
        if (signalled || step_signalled) ++after_signal;
        return TScriptedDialogHook::MessageBox(request);
    }
    bool signalled = false;
    int after_signal = 0;
};

}  // namespace

class TerminationWaitTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;
    QString data_folder;
    QString log_path;
    QByteArray saved_xdg;
    bool had_xdg = false;
    int lock_wait = ArchiveLockWaitMs;

    std::shared_ptr<TRegistryReader> Reader() { return std::make_shared<TFolderReader>(folder, folder); }
    QString Database() const { return data_folder + "/sorbeldb.bin"; }

    void StoreRuns()
    {
        QVERIFY(QDir().mkpath(data_folder));
        TXConfiguration::Init(Reader(), std::vector<std::wstring>());
        QCOMPARE(open_database(nullptr), DatabaseReady);
        StoreNumberedRuns(PlainStdInstrument, StoredRuns);
        TXDatabase::Release();
        TXConfiguration::Release();
        TXLog::Release();
    }

    // The next start: it opens the main window, shows no box and ends with
    // status 0 once the window shows.
    void ExpectCleanStart()
    {
        TScriptedDialogHook next_hook;
        QTimer leave;
        leave.setInterval(20);
        connect(&leave, &QTimer::timeout, this, [] {
            TCorvoMainForm* form = TCorvoMainForm::Instance();
            if (form != nullptr && form->isVisible()) QCoreApplication::exit(0);
        });
        leave.start();
        QCOMPARE(RunApplication(Args({"/logfile:" + log_path}), Reader()), 0);
        leave.stop();
        QCOMPARE(next_hook.message_boxes.size(), size_t(0));
        QCOMPARE(next_hook.task_dialogs.size(), size_t(0));
    }

    // The runs a database file holds, read by a session of its own.
    static int RunsIn(const QString& path)
    {
        std::unique_ptr<soci::session> session(CreateReadOnlySession(path.toStdWString()));
        int count = -1;
        *session << "SELECT COUNT(*) FROM RUN", soci::into(count);
        return count;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        folder = dir->path();
        log_path = folder + "/end.log";
        had_xdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        saved_xdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (folder + "/data").toLocal8Bit());
        data_folder = folder + "/data/Sorbelbench";
    }

    void cleanup()
    {
        ArchiveLockWaitMs = lock_wait;
        ArchiveStageEnded = nullptr;
        ArchiveBeforeDiskSend = nullptr;
        ArchiveReadBackPart = nullptr;
        ArchiveDeletionRead = nullptr;
        step_signalled = false;
        other_program = nullptr;
        lock_after = nullptr;
        ShutDownApplication();
        ClearTerminationRequest();
        if (had_xdg)
            qputenv("XDG_DATA_HOME", saved_xdg);
        else
            qunsetenv("XDG_DATA_HOME");
        dir.reset();
    }

    void signalEndsTheWaitForAnotherProgram_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("signal_number");
        // Held as the archive begins: its first wait.
        QTest::newRow("the archive's first wait, SIGTERM") << QString() << int(SIGTERM);
        // Taken as the journal's check is to read the database.
        QTest::newRow("the wait at the journal's check, SIGTERM") << QString("start") << int(SIGTERM);
        // Taken once the runs have left: the reload of the emptied database.
        QTest::newRow("the reload's wait, SIGTERM") << QString("compact") << int(SIGTERM);
        QTest::newRow("the reload's wait, SIGHUP") << QString("compact") << int(SIGHUP);
        // A refused archive closes the database; the next action opens it
        // again, waiting.
        QTest::newRow("the opening again after a refusal, SIGINT") << QString("refused") << int(SIGINT);
    }
    void signalEndsTheWaitForAnotherProgram()
    {
        QFETCH(QString, stage);
        QFETCH(int, signal_number);
        StoreRuns();
        const QByteArray stage_name = stage.toUtf8();
        const bool reopen = stage == "refused";
        TOtherProgram other;
        other_program = &other;
        locked_path = Database().toStdString();
        if (!stage.isEmpty()) {
            // Taken as the stage ends (a refused archive's: as the journal's
            // check is to read the database, which the archive has closed).
            lock_after = reopen ? "start" : stage_name.constData();
            ArchiveStageEnded = &TakeExclusiveLockAfterTheStage;
        }
        // A refused archive waits a short while; every other wait would last
        // a minute.
        ArchiveLockWaitMs = reopen ? 1000 : 60000;

        TCountingHook hook;
        hook.task_answers = {mrYes, mrOk};
        QElapsedTimer since_signal;
        bool archive_started = false;
        bool refused_seen = false;
        bool second_started = false;
        QTimer driver;
        driver.setInterval(20);
        connect(&driver, &QTimer::timeout, this, [&] {
            TCorvoMainForm* form = TCorvoMainForm::Instance();
            if (form == nullptr || !form->isVisible()) return;
            if (!archive_started) {
                archive_started = true;
                driver.stop();
                // Held as the archive begins, let go only once the program has ended.
                if (stage.isEmpty()) QVERIFY(other.Take(locked_path, TOtherProgram::Exclusive));
                // Runs inside this timer's call until the archive ends.
                form->create_archive->trigger();
                if (reopen && !second_started) {
                    // Refused, the database closed: the next action opens
                    // it again, waiting for the holder for a minute.
                    refused_seen = hook.task_dialogs.size() == 2 && !TXDatabase::Instance()->session;
                    ArchiveStageEnded = nullptr;
                    ArchiveLockWaitMs = 60000;
                    second_started = true;
                    hook.task_answers = {mrYes, mrOk};
                    form->create_archive->trigger();
                }
            }
        });
        // A timer is not called again while its call runs: the signal comes
        // from a timer of its own, called by the progress window's pump.
        QTimer signaller;
        signaller.setInterval(20);
        connect(&signaller, &QTimer::timeout, this, [&] {
            if (hook.signalled || reopen != second_started) return;
            if (frmProgressDlg == nullptr || !frmProgressDlg->isVisible()) return;
            if (!frmProgressDlg->lblStep->text().startsWith("Waiting for another program to release the database"))
                return;
            hook.signalled = true;
            since_signal.start();
            ::raise(signal_number);
        });
        driver.start();
        signaller.start();
        QTimer guard;  // ends a loop that would not end
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(30000);

        const int result = RunApplication(Args({"/logfile:" + log_path}), Reader());
        const qint64 ended_after = since_signal.isValid() ? since_signal.elapsed() : -1;
        driver.stop();
        signaller.stop();
        ArchiveStageEnded = nullptr;
        other.Release();

        QVERIFY(hook.signalled);
        QCOMPARE(result, 0);
        QVERIFY2(ended_after >= 0 && ended_after <= EndWithinMs,
                 qPrintable(QString("the program ended %1 ms after the signal").arg(ended_after)));
        if (reopen) QVERIFY(refused_seen);
        QCOMPARE(hook.after_signal, 0);
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains("Ending on signal "), qPrintable(log));
        QVERIFY2(log.endsWith("Cleaning up...\n") || EndedWithTheArchive(log), qPrintable(log.right(700)));

        // Nothing lost: every run is in the database or in one whole archive,
        // and nothing but those lies in the folder.
        const QStringList archives = QDir(data_folder).entryList({"sorbeldb-archive-*"}, QDir::Files);
        int archived = 0;
        for (const QString& archive : archives) archived += RunsIn(data_folder + "/" + archive);
        QCOMPARE(RunsIn(Database()) + archived, StoredRuns);
        QCOMPARE(archives.size(), stage == "compact" ? 1 : 0);
        for (const QString& name : QDir(data_folder).entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY2(name == "sorbeldb.bin" || archives.contains(name) || name.startsWith(".sorbeldb.bin.lock"),
                     qPrintable("left in the data folder: " + name));
        }

        // The next start is clean: it opens the database with what it holds.
        ExpectCleanStart();
    }

    // A signal in an archive's long steps: the program ends within the
    // bound, status 0, no box; nothing is loaded again or removed after it.
    // No run left the database; what the archive made (an unfinished copy,
    // or a whole archive with its markers) lies as a kill there leaves it,
    // and the next start settles it: it opens without a box, the database
    // holding every run, nothing else left in its folder. The steps are
    // slowed (a test hook) so that work run on after the signal would show.
    void signalEndsTheArchiveWhereItIs_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("signal_number");
        // The deletion that runs beside the copy is slow: the old way
        // waited for it to clear the runs' tables before the end.
        QTest::newRow("the copy, SIGTERM") << QString("copy") << int(SIGTERM);
        QTest::newRow("the read-back, SIGHUP") << QString("read-back") << int(SIGHUP);
        // Another program reads the database: the commit waits for it.
        QTest::newRow("the wait for a reader, SIGINT") << QString("reader") << int(SIGINT);
        // The runs have left: they are in the archive, the compaction and
        // the reload are left to the next start.
        QTest::newRow("the compaction, SIGTERM") << QString("compaction") << int(SIGTERM);
    }
    void signalEndsTheArchiveWhereItIs()
    {
        QFETCH(QString, step);
        QFETCH(int, signal_number);
        StoreRuns();
        TOtherProgram other;
        other_program = &other;
        locked_path = Database().toStdString();
        step_signal = signal_number;
        step_signalled = false;
        if (step == "copy") {
            ArchiveBeforeDiskSend = &SignalAsTheCopyIsSent;
            ArchiveDeletionRead = &SlowDeletion;
        } else if (step == "read-back") {
            ArchiveReadBackPart = &SignalInTheReadBack;
        } else if (step == "compaction") {
            ArchiveStageEnded = &SignalBeforeTheCompaction;
        } else {
            ArchiveStageEnded = &TakeReadLockAfterTheReadBack;
        }
        ArchiveLockWaitMs = 60000;

        TCountingHook hook;
        hook.task_answers = {mrYes, mrOk};
        bool archive_started = false;
        QTimer driver;
        driver.setInterval(20);
        connect(&driver, &QTimer::timeout, this, [&] {
            TCorvoMainForm* form = TCorvoMainForm::Instance();
            if (form == nullptr || !form->isVisible() || archive_started) return;
            archive_started = true;
            driver.stop();
            form->create_archive->trigger();
        });
        // The wait for a reader is told by the progress window; the signal
        // comes from a timer that its pump calls.
        QTimer signaller;
        signaller.setInterval(20);
        connect(&signaller, &QTimer::timeout, this, [&] {
            if (step != "reader" || step_signalled) return;
            if (frmProgressDlg == nullptr || !frmProgressDlg->isVisible()) return;
            if (!frmProgressDlg->lblStep->text().startsWith(
                    "Waiting for another program to finish reading the database"))
                return;
            SignalOnce();
        });
        driver.start();
        signaller.start();
        QTimer guard;  // ends a loop that would not end
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(60000);

        const int result = RunApplication(Args({"/logfile:" + log_path}), Reader());
        const qint64 ended_after = step_signalled ? step_since_signal.elapsed() : -1;
        driver.stop();
        signaller.stop();
        ArchiveStageEnded = nullptr;
        ArchiveBeforeDiskSend = nullptr;
        ArchiveReadBackPart = nullptr;
        ArchiveDeletionRead = nullptr;
        other.Release();

        QVERIFY(step_signalled);
        QCOMPARE(result, 0);
        QVERIFY2(ended_after >= 0 && ended_after <= EndWithinMs,
                 qPrintable(QString("the program ended %1 ms after the signal").arg(ended_after)));
        QCOMPARE(hook.after_signal, 0);
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains("Ending on signal "), qPrintable(log));
        QVERIFY2(EndedWithTheArchive(log), qPrintable(log.right(700)));
        // Nothing left the database but into the archive once it was read
        // back whole; the archive's file, when it took its name, is whole.
        const bool moved = step == "compaction";
        QCOMPARE(RunsIn(Database()), moved ? 0 : StoredRuns);
        const QStringList archives = QDir(data_folder).entryList({"sorbeldb-archive-*.bin"}, QDir::Files);
        for (const QString& archive : archives) QCOMPARE(RunsIn(data_folder + "/" + archive), StoredRuns);
        if (step != "copy") QCOMPARE(archives.size(), 1);

        // The next start settles what the archive left, and is clean.
        ExpectCleanStart();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(RunsIn(Database()), moved ? 0 : StoredRuns);
        for (const QString& name : QDir(data_folder).entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY2(name == "sorbeldb.bin" || name.startsWith(".sorbeldb.bin.lock") || (moved && archives.contains(name)),
                     qPrintable("left in the data folder after the next start: " + name));
        }
        if (moved) QCOMPARE(RunsIn(data_folder + "/" + archives.front()), StoredRuns);
    }

    // A first start finds no database while another copy of the program
    // holds the folder (it is making the database there): the start waits
    // for it. A signal then ends the program within the bound, status 0, no
    // box, and nothing is made in the folder. Once that copy has let go, the
    // next start makes the database and opens.
    void signalEndsTheFirstStartsWaitForTheFolder()
    {
        QVERIFY(QDir().mkpath(data_folder));
        const int folder_fd = ::open(data_folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder_fd >= 0);
        QCOMPARE(::flock(folder_fd, LOCK_EX | LOCK_NB), 0);

        // The start waits on the windows' thread: the signal comes from a
        // thread of its own, to the process, as `kill` sends it.
        QElapsedTimer since_signal;
        std::atomic<bool> sent{false};
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            since_signal.start();
            sent = true;
            ::kill(::getpid(), SIGTERM);
        });
        TScriptedDialogHook hook;
        QTimer guard;  // ends a loop that would not end
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(30000);
        const int result = RunApplication(Args({"/logfile:" + log_path}), Reader());
        sender.join();
        const qint64 ended_after = since_signal.isValid() ? since_signal.elapsed() : -1;
        guard.stop();
        // What the start made while the other copy still held the folder.
        const QStringList made = QDir(data_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        ::close(folder_fd);

        QVERIFY(sent);
        QCOMPARE(result, 0);
        QVERIFY2(ended_after >= 0 && ended_after <= EndWithinMs,
                 qPrintable(QString("the program ended %1 ms after the signal").arg(ended_after)));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QVERIFY2(made.isEmpty(), qPrintable("made while another copy held the folder: " + made.join(", ")));
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains("the program is asked to end"), qPrintable(log));

        // The other copy has let go: the next start makes the database.
        ExpectCleanStart();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(RunsIn(Database()), 0);
    }
};

QTEST_MAIN(TerminationWaitTest)
#include "termination_wait_test.moc"
