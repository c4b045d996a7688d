// Start-up and shut-down: a new database in an empty data folder, a stored
// one filling the run list, the database an earlier version left beside the
// program, the two fatal ends without an event loop (an empty database path
// among them) and their status, the whole life with the exit question, the
// end by a signal without it, and one running copy per settings file and per
// database file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/scripts/database_utils.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/run_list_frame.h"
#include "ui/shell/start_application.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/html_label.h"
#include "core/base/config_registry_reader.h"
#include "core/platform/file_lock.h"

namespace {

const QByteArray Garbage = "This is no database of the program, nor any SQLite file at all.\n";

// Mx3000P / Cardo-3 of the standard data.
constexpr int PlainStdInstrument = 10;

std::vector<std::wstring> Args(const QStringList& args)
{
    std::vector<std::wstring> result;
    for (const QString& arg : args) result.push_back(arg.toStdWString());
    return result;
}

// Notes whether an event loop ran while it is armed (start-up processes
// timers itself; only a running loop counts).
class TLoopWatch : public QObject {
public:
    TLoopWatch()
    {
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [this] {
            if (QThread::currentThread()->loopLevel() > 0) {
                loop_ran = true;
                QCoreApplication::exit(1);
            }
        });
        timer.start();
    }
    bool loop_ran = false;

private:
    QTimer timer;
};

}  // namespace

class StartApplicationTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;        // the settings file and, unless a test says, the program
    QString data_folder;   // XDG_DATA_HOME/Sorbelbench
    QString log_path;
    QByteArray saved_xdg;
    bool had_xdg = false;

    std::shared_ptr<TRegistryReader> Reader(const QString& program_folder = QString())
    {
        return std::make_shared<TFolderReader>(folder, program_folder.isEmpty() ? folder : program_folder);
    }

    // Stores `count` runs in the database file that `args` name (by default
    // the data folder's), with the process-wide objects released again
    // afterwards.
    void StoreRuns(int count, const std::vector<std::wstring>& args = {})
    {
        QVERIFY(QDir().mkpath(data_folder));
        TXConfiguration::Init(Reader(), args);
        QCOMPARE(open_database(nullptr), DatabaseReady);
        PTInstrument instrument = TestInstrument(PlainStdInstrument);
        instrument->Save();
        instrument->SaveCalibration();
        for (int i = 1; i <= count; ++i) {
            PTRun run = TestRun(instrument, PlateSamples(4), L"Stored " + std::to_wstring(i));
            run->SetRunDate(1700000000 + i * 86400);
            run->Calculate(nullptr);
            run->SaveToDb(nullptr);
        }
        instrument.reset();
        TXDatabase::Release();
        TXConfiguration::Release();
        TXLog::Release();
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        folder = dir->path();
        log_path = folder + QStringLiteral("/start.log");
        // The data folder inside the test's folder; the copies of the program
        // that tests start inherit it.
        had_xdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        saved_xdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (folder + "/data").toLocal8Bit());
        data_folder = folder + "/data/Sorbelbench";
    }

    void cleanup()
    {
        ShutDownApplication();
        if (had_xdg)
            qputenv("XDG_DATA_HOME", saved_xdg);
        else
            qunsetenv("XDG_DATA_HOME");
        dir.reset();
    }

    // A first start: the data folder is made (for the user alone), the
    // database is created there and not in the program's folder, the log
    // holds the start-up lines, and the main window shows the no-runs
    // message.
    void emptyFolderCreatesTheDatabase()
    {
        TScriptedDialogHook hook;
        QVERIFY(StartApplication(Args({"/logfile:" + log_path, "/MaxLoadedRuns:many"}), Reader()));
        QVERIFY(QFileInfo::exists(data_folder + "/sorbeldb.bin"));
        QVERIFY(!QFileInfo::exists(folder + "/sorbeldb.bin"));
        QCOMPARE(QFileInfo(data_folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                         QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                 QFileDevice::Permissions());
        QVERIFY(!HandedOverToRunningCopy());
        QVERIFY(ApplicationInstance() != nullptr);
        QVERIFY(frmProgressDlg != nullptr);
        QCOMPARE(QCoreApplication::applicationName(), QString("Sentiva Tavlen Lab Studio Orlane Edition"));

        TCorvoMainForm* form = TCorvoMainForm::Instance();
        QVERIFY(form != nullptr);
        QTRY_VERIFY(form->isVisible());
        QCOMPARE(form->windowTitle(), QString("Sentiva Tavlen Lab Studio"));
        QVERIFY(!form->runList->grid->isVisible());
        QVERIFY(form->runList->runPanel->isVisible());
        QCOMPARE(form->runList->runPanel->Html(), TframeRunList::NoRunsText);
        QCOMPARE(hook.message_boxes.size(), size_t(0));

        ShutDownApplication();
        const QString log = ReadLog(log_path);
        const QStringList expected = {
            "Logging started\n",
            "Log started: ",
            "Application starting with command line :/logfile:" + log_path + " /MaxLoadedRuns:many\n",
            "*** Main configuration parameters ****\n",
            "Logfile:" + log_path + "\n",
            "Log_sql:NOT SET\n",
            "Database path:" + data_folder + "/sorbeldb.bin\n",
            "Startup load runs:0\n",
            "Max inmem runs:0\n",
            "Testing if we can write to app directory (" + data_folder + "/",
            " - Yes\n",
            "Splash: (+) Counter increased. New value = 1\n",
        };
        qsizetype at = 0;
        for (const QString& line : expected) {
            const qsizetype found = log.indexOf(line, at);
            QVERIFY2(found >= 0, qPrintable("missing in order: " + line + "\nlog:\n" + log));
            at = found + line.size();
        }
        QVERIFY(log.startsWith("New log destination: ") || log.startsWith("Logging started"));
        QVERIFY(!log.contains("beside the program"));
    }

    // A program folder that cannot be written (installed the usual way)
    // does not stop the start: only the data folder is written.
    void readOnlyProgramFolderStarts()
    {
        QFile blocker(folder + "/program");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TScriptedDialogHook hook;
        QVERIFY(StartApplication({}, Reader(folder + "/program")));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QVERIFY(QFileInfo::exists(data_folder + "/sorbeldb.bin"));
    }

    // The database an earlier version made beside the program is used while
    // the data folder holds none, and the log says so; nothing is moved or
    // copied. Once the data folder has one, that one is used.
    void databaseBesideTheProgramIsStillFound()
    {
        const QString program_folder = folder + "/program";
        QVERIFY(QDir().mkpath(program_folder));
        StoreRuns(2, Args({"/Database:" + program_folder + "/sorbeldb.bin"}));

        TScriptedDialogHook hook;
        QVERIFY(StartApplication(Args({"/logfile:" + log_path}), Reader(program_folder)));
        QCOMPARE(TXDatabase::Instance()->runs.size(), size_t(2));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        ShutDownApplication();
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains("Database path:" + program_folder + "/sorbeldb.bin\n"), qPrintable(log));
        QCOMPARE(log.count("beside the program"), 1);
        QVERIFY2(log.contains("Using the database beside the program: the data folder " + data_folder + " holds none\n"),
                 qPrintable(log));
        QVERIFY(QFileInfo(data_folder).isDir());
        QVERIFY(!QFileInfo::exists(data_folder + "/sorbeldb.bin"));
        QVERIFY(QFileInfo::exists(program_folder + "/sorbeldb.bin"));

        // A database in the data folder wins.
        StoreRuns(1);
        QVERIFY(StartApplication(Args({"/logfile:" + log_path}), Reader(program_folder)));
        QCOMPARE(TXDatabase::Instance()->runs.size(), size_t(1));
        ShutDownApplication();
        QVERIFY(!ReadLog(log_path).contains("beside the program"));
    }

    // Stored runs fill the run list when the main window shows.
    void storedDatabaseFillsTheRunList()
    {
        StoreRuns(3);
        TScriptedDialogHook hook;
        QVERIFY(StartApplication({}, Reader()));
        QCOMPARE(TXDatabase::Instance()->runs.size(), size_t(3));
        TCorvoMainForm* form = TCorvoMainForm::Instance();
        QTRY_VERIFY(form->isVisible());
        QVERIFY(form->runList->grid->isVisible());
        QVERIFY(!form->runList->runPanel->isVisible());
        QCOMPARE(form->runList->RowCount(), 4);
        // Newest first: the keys are the row ids.
        QCOMPARE(form->runList->CellValue(1, rcName), QString("Stored 3"));
        QCOMPARE(form->runList->CellValue(3, rcName), QString("Stored 1"));
        QCOMPARE(form->runList->CellValue(1, rcSamples), QString("3"));
    }

    // Both fatal ends: the message box (the read-only one with the folder and
    // the reason under its text), no event loop, exit code 1, nothing
    // loaded. An empty database path (given or stored) is refused like a
    // file that cannot be opened, and no database is made anywhere, the
    // working folder included.
    void fatalStartEndsWithoutEventLoop_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("log_line");
        const QString read_only = "Fatal error: The Application installation directory is read-only!\n"
                                  "Please reinstall application to another directory and try again";
        const QString cannot_open = "Fatal error: Cannot open database.";
        // The data folder of the test (made in init) stands for %DATA%.
        const QString folder_line = "\n\nFolder: %DATA%\nReason: ";
        QTest::newRow("data folder cannot be made")
            << "data folder" << read_only + folder_line + "not a folder" << "  - No\n";
        QTest::newRow("data folder read-only")
            << "read-only data folder" << read_only + folder_line + "permission denied" << "  - No\n";
        const QString no_file = cannot_open + "\n\nFile: (none)\nReason: no database file is set";
        QTest::newRow("database cannot open")
            << "garbage" << cannot_open + "\n\nFile: %DATA%/sorbeldb.bin\nReason: not a database of this program"
            << "FATAL ERROR: Cannot open database\n";
        QTest::newRow("empty /Database:") << "empty option" << no_file << "The database path is empty\n";
        // Chosen in the settings file (%SETTINGS%): where, and how to start
        // once with another.
        QTest::newRow("empty stored Database")
            << "empty setting"
            << no_file + "\n\nThe database file is set in the settings file (key Database):\n%SETTINGS%\nTo start "
                         "once with another database file, add this option to the command line:\n/Database:<file>\n"
                         "Database settings can then store another place."
            << "The database path is empty\n";
    }

    void fatalStartEndsWithoutEventLoop()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(QString, log_line);

        QString database = data_folder + "/sorbeldb.bin";
        if (fault == "data folder") {
            // A file where the data folder's parent should be.
            QFile blocker(folder + "/data");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (fault == "read-only data folder") {
            if (::geteuid() == 0) QSKIP("root writes into read-only folders");
            QVERIFY(QDir().mkpath(data_folder));
            QVERIFY(QFile::setPermissions(data_folder, QFile::ReadOwner | QFile::ExeOwner));
        } else if (fault == "garbage") {
            QVERIFY(QDir().mkpath(data_folder));
            QFile garbage(database);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(Garbage);
        } else {
            database.clear();
        }
        std::shared_ptr<TRegistryReader> reader = Reader();
        if (fault == "empty setting") reader->SetValue(L"Database", L"");
        // A database beside the program must not stand in for an empty path.
        QFile beside(folder + "/sorbeldb.bin");
        QVERIFY(beside.open(QIODevice::WriteOnly));
        beside.write(Garbage);
        beside.close();
        QTemporaryDir working;
        const QString previous_folder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));

        TScriptedDialogHook hook;
        TLoopWatch watch;
        QStringList args = {"/logfile:" + log_path};
        if (fault != "empty setting") args << "/Database:" + database;
        const int result = RunApplication(Args(args), reader);
        QDir::setCurrent(previous_folder);
        if (fault == "read-only data folder")
            QFile::setPermissions(data_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(result, 1);
        QVERIFY(!watch.loop_ran);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].caption, QString("Application"));
        QCOMPARE(hook.message_boxes[0].text, QString(text)
                                                 .replace("%DATA%", data_folder)
                                                 .replace("%SETTINGS%", QString::fromStdWString(reader->GetFilePath())));
        QVERIFY(hook.message_boxes[0].icon == TDialogIcon::Error);
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        // Released: the main window, the database, the configuration, the log.
        QVERIFY(TCorvoMainForm::Instance() == nullptr);
        QVERIFY(frmProgressDlg == nullptr);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, TXConfiguration::Instance());
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains(log_line), qPrintable(log));
        QVERIFY(!log.contains("Loading database"));
        QCOMPARE(QDir(working.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QCOMPARE(ReadFile(folder + "/sorbeldb.bin"), Garbage);
        if (fault == "garbage") {
            QCOMPARE(ReadFile(database), Garbage);
        } else {
            QVERIFY(!QFileInfo::exists(data_folder + "/sorbeldb.bin"));
        }
        if (fault.startsWith("empty")) {
            QVERIFY2(log.contains("FATAL ERROR: Cannot open database\n"), qPrintable(log));
            QVERIFY2(log.contains("Database path:\n"), qPrintable(log));
        }
        if (fault.contains("data folder")) QVERIFY(!log.contains("Splash:"));
    }

    // The database that cannot open: no data are loaded and no progress
    // dialog is made.
    void databaseThatCannotOpenLoadsNothing()
    {
        QVERIFY(QDir().mkpath(data_folder));
        QFile garbage(data_folder + "/sorbeldb.bin");
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a database");
        garbage.close();
        TScriptedDialogHook hook;
        QVERIFY(!StartApplication({}, Reader()));
        QVERIFY(frmProgressDlg == nullptr);
        QVERIFY(TXDatabase::Instance()->runs.empty());
        QVERIFY(TXDatabase::Instance()->std_kits.empty());
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QVERIFY(!TCorvoMainForm::Instance()->isVisible());
    }

    // The whole life: start, the event loop, the exit question answered No
    // (the program goes on) and then Yes (the loop ends with 0), shut-down.
    void exitQuestionEndsTheEventLoop()
    {
        StoreRuns(1);
        TScriptedDialogHook hook;
        hook.task_answers = {mrNo, mrYes};
        int closes = 0;
        bool visible_after_no = false;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, this, [&] {
            TCorvoMainForm* form = TCorvoMainForm::Instance();
            if (form == nullptr || !form->isVisible()) return;
            if (closes == 1) visible_after_no = form->isVisible();
            ++closes;
            form->close();
        });
        closer.start();
        QTimer guard;  // ends a loop that would not end

        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(20000);

        const int result = RunApplication(Args({"/logfile:" + log_path}), Reader());
        closer.stop();
        QCOMPARE(result, 0);
        QVERIFY(guard.isActive());
        QCOMPARE(closes, 2);
        QVERIFY(visible_after_no);
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[0].title, QString("Exit"));
        QCOMPARE(hook.task_dialogs[0].instruction, QString("Exit Sentiva Tavlen Lab Studio ?"));
        QCOMPARE(hook.task_dialogs[0].content, QString("Select No to continue. Yes to exit."));
        QVERIFY(hook.task_dialogs[0].icon == TDialogIcon::Question);
        QVERIFY(TCorvoMainForm::Instance() == nullptr);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, TXConfiguration::Instance());
        const QString log = ReadLog(log_path);
        QVERIFY(log.contains("Logging started"));
        // Nothing holds the configuration's reader on the way out.
        QVERIFY2(!log.contains("wrong use count"), qPrintable(log));
    }

    // A second copy with the same settings hands its command line to the
    // running one, which comes to the front, and ends with 0 before it opens
    // (and so empties) the log.
    void secondCopyHandsOverAndEnds()
    {
        const QString program = QCoreApplication::applicationDirPath() + "/../src/Sorbelbench";
        if (!QFileInfo(program).isExecutable()) QSKIP("the program is not built");

        TScriptedDialogHook hook;
        QVERIFY(StartApplication(Args({"/logfile:" + log_path}), Reader()));
        TCorvoMainForm* form = TCorvoMainForm::Instance();
        QTRY_VERIFY(form->isVisible());
        form->showMinimized();
        TXLog::Instance()->Stream() << L"First copy still logging\n";
        TXLog::Instance()->Stream().flush();
        QSignalSpy handed(ApplicationInstance(), &TSingleInstance::handedOver);

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", folder);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        second.setProcessEnvironment(environment);
        const QString other_database = folder + "/second.bin";
        second.start(program, {"/logfile:" + log_path, "/Database:" + other_database, "/from:second"});
        QVERIFY(second.waitForStarted(5000));
        // The running copy answers from its event loop.
        QTRY_COMPARE_WITH_TIMEOUT(handed.size(), 1, 10000);
        if (second.state() != QProcess::NotRunning && !second.waitForFinished(10000)) {
            second.kill();
            QFAIL("the second copy did not end");
        }
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(handed[0][0].toString(),
                 "/logfile:" + log_path + " /Database:" + other_database + " /from:second");
        QVERIFY(!form->isMinimized());
        QVERIFY(!QFileInfo::exists(other_database));
        // The running copy's log was not emptied, nor written by the second.
        const QString log = ReadLog(log_path);
        QVERIFY(log.contains("Application starting with command line :/logfile:" + log_path + "\n"));
        QVERIFY(log.contains("First copy still logging"));
        QVERIFY(!log.contains("/from:second"));
    }

    // A second copy with settings of its own but the database file of a
    // running copy (written another way) hands over and ends before it opens
    // its log; both are the real program.
    void secondCopyOnTheSameDatabaseHandsOver()
    {
        const QString program = QCoreApplication::applicationDirPath() + "/../src/Sorbelbench";
        if (!QFileInfo(program).isExecutable()) QSKIP("the program is not built");
        QTemporaryDir first_settings, second_settings;
        const QString database = folder + "/shared.bin";
        const QString first_log = folder + "/first.log";
        const QString second_log = folder + "/second.log";
        auto start = [&](QProcess& copy, const QString& settings, const QStringList& args) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("XDG_CONFIG_HOME", settings);
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            copy.setProcessEnvironment(environment);
            copy.start(program, args);
        };
        QProcess first;
        start(first, first_settings.path(), {"/logfile:" + first_log, "/Database:" + database});
        QVERIFY(first.waitForStarted(5000));
        // It holds the file's lock (and listens) once the file has its name.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(database), 30000);

        QProcess second;
        start(second, second_settings.path(), {"/logfile:" + second_log, "/Database:" + folder + "//./shared.bin"});
        QVERIFY(second.waitForStarted(5000));
        const bool ended = second.waitForFinished(20000);
        if (!ended) second.kill();
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished(10000);
        QVERIFY2(ended, "the second copy did not end");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(second_log));
    }

    // The program itself with an empty /Database: on a fresh home: it ends
    // in the fatal message (the test ends it there: nobody can answer the
    // box from outside), and no database exists anywhere, neither in the
    // working folder nor in the data folder, which is not made.
    void emptyDatabaseOptionInTheProgram()
    {
        const QString program = QCoreApplication::applicationDirPath() + "/../src/Sorbelbench";
        if (!QFileInfo(program).isExecutable()) QSKIP("the program is not built");
        QTemporaryDir working;
        QProcess copy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", folder + "/home");
        environment.insert("XDG_CONFIG_HOME", folder + "/config");
        environment.insert("XDG_DATA_HOME", folder + "/data");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        copy.setProcessEnvironment(environment);
        copy.setWorkingDirectory(working.path());
        copy.start(program, {"/logfile:" + log_path, "/Database:"});
        QVERIFY(copy.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(ReadLog(log_path).contains("FATAL ERROR: Cannot open database\n") ||
                                     copy.state() == QProcess::NotRunning,
                                 30000);
        const bool still_running = copy.state() == QProcess::Running;
        copy.kill();
        copy.waitForFinished(10000);
        QVERIFY2(still_running, "the program ended without its fatal message");
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains("Database path:\n"), qPrintable(log));
        QVERIFY2(log.contains("The database path is empty\n"), qPrintable(log));
        QVERIFY(!log.contains("Loading database"));
        QCOMPARE(QDir(working.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        // Nothing is written there: the data folder is not even made.
        QVERIFY(!QFileInfo::exists(data_folder));
    }

    // Database keys: one file however its path is written or linked (a
    // symbolic link or a hard link), another key for another file, and never
    // the key of a settings file.
    void databaseKeys()
    {
        const std::wstring base = folder.toStdWString();
        // A file that does not exist yet: its path.
        QCOMPARE(TSingleInstance::KeyForDatabase(base + L"//./sorbeldb.bin"),
                 TSingleInstance::KeyForDatabase(base + L"/sorbeldb.bin"));
        QFile database(folder + "/sorbeldb.bin");
        QVERIFY(database.open(QIODevice::WriteOnly));
        database.close();
        const QString key = TSingleInstance::KeyForDatabase(base + L"/sorbeldb.bin");
        QVERIFY(QDir().mkpath(folder + "/other"));
        QVERIFY(QFile::link(folder + "/sorbeldb.bin", folder + "/other/linked.bin"));
        QCOMPARE(::link((folder + "/sorbeldb.bin").toUtf8().constData(), (folder + "/other/hard.bin").toUtf8().constData()),
                 0);
        QCOMPARE(TSingleInstance::KeyForDatabase(base + L"//./sorbeldb.bin"), key);
        QCOMPARE(TSingleInstance::KeyForDatabase(base + L"/other/linked.bin"), key);
        QCOMPARE(TSingleInstance::KeyForDatabase(base + L"/other/hard.bin"), key);
        QVERIFY(TSingleInstance::KeyForDatabase(base + L"/other.bin") != key);
        QVERIFY(TSingleInstance::KeyFor(base + L"/sorbeldb.bin") != key);
    }

    // A copy that finds the database file locked hands over to the copy that
    // holds it and ends with 0, before it opens its log; the file is not
    // touched. (This test stands in for the running copy.)
    void lockedDatabaseHandsOverBeforeTheLog()
    {
        StoreRuns(1);
        const QString database = data_folder + "/sorbeldb.bin";
        TFileLock running_lock;
        QCOMPARE(running_lock.Lock(database.toStdString()), TFileLock::TOutcome::Locked);
        TSingleInstance running(TSingleInstance::KeyForDatabase(database.toStdWString()));
        QVERIFY(running.Listen());
        const QByteArray before = ReadFile(database);

        TScriptedDialogHook hook;
        QCOMPARE(RunApplication(Args({"/logfile:" + log_path, "/from:second"}), Reader()), 0);
        QVERIFY(HandedOverToRunningCopy());
        QTRY_COMPARE(running.LastMessage(), "/logfile:" + log_path + " /from:second");
        QVERIFY(!QFileInfo::exists(log_path));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(ReadFile(database), before);
    }

    // Two copies that start at once on a database that does not exist yet:
    // the other copy makes it and holds it while this one shows its splash.
    // This copy then neither reads nor makes the file; it hands over (with
    // the reason in its log) and ends with 0.
    void databaseMadeMeanwhileByAnotherCopyIsNotOpened()
    {
        StoreRuns(1);
        const QString made = folder + "/made.bin";
        QVERIFY(QFile::rename(data_folder + "/sorbeldb.bin", made));
        const QString database = data_folder + "/sorbeldb.bin";
        TFileLock running_lock;
        std::unique_ptr<TSingleInstance> running;
        // The first pass of the events during start-up (the splash): the
        // other copy puts its new file in place and holds it.
        QTimer::singleShot(0, this, [&] {
            QVERIFY(QFile::rename(made, database));
            QCOMPARE(running_lock.Lock(database.toStdString()), TFileLock::TOutcome::Locked);
            running = std::make_unique<TSingleInstance>(TSingleInstance::KeyForDatabase(database.toStdWString()));
            QVERIFY(running->Listen());
        });
        TScriptedDialogHook hook;
        TLoopWatch watch;
        QCOMPARE(RunApplication(Args({"/logfile:" + log_path}), Reader()), 0);
        QVERIFY(!watch.loop_ran);
        QVERIFY(HandedOverToRunningCopy());
        QVERIFY(running != nullptr);
        QTRY_COMPARE(running->HandOvers(), 1);
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains("The database file " + database + " is open in another copy of the program\n"),
                 qPrintable(log));
        QVERIFY2(log.contains("Handed over to the running copy\n"), qPrintable(log));
        QVERIFY2(!log.contains("Verifying existing database") && !log.contains("Creating database") &&
                     !log.contains("FATAL"),
                 qPrintable(log));
        QVERIFY(!QFileInfo::exists(database + "-creating"));
    }

    // SIGTERM in the event loop ends the program as Exit does, without the
    // exit question: the loop ends with 0, the database, configuration and
    // log are released, the log holds the reason to its last line, and the
    // former handler is back afterwards.
    void terminationSignalEndsWithoutQuestion()
    {
        StoreRuns(1);
        struct sigaction before {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &before), 0);
        TScriptedDialogHook hook;
        QTimer signaller;
        signaller.setInterval(20);
        connect(&signaller, &QTimer::timeout, this, [&] {
            TCorvoMainForm* form = TCorvoMainForm::Instance();
            if (form == nullptr || !form->isVisible()) return;
            signaller.stop();
            ::raise(SIGTERM);
        });
        signaller.start();
        QTimer guard;  // ends a loop that would not end
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(20000);

        const int result = RunApplication(Args({"/logfile:" + log_path}), Reader());
        QCOMPARE(result, 0);
        QVERIFY(guard.isActive());
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QVERIFY(TCorvoMainForm::Instance() == nullptr);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, TXConfiguration::Instance());
        const QString log = ReadLog(log_path);
        const qsizetype reason = log.lastIndexOf("Ending on signal SIGTERM\n");
        QVERIFY2(reason >= 0 && log.indexOf("Cleaning up...\n", reason) > reason, qPrintable(log));
        QVERIFY2(log.endsWith("Cleaning up...\n"), qPrintable(log));
        struct sigaction after {};
        QCOMPARE(::sigaction(SIGTERM, nullptr, &after), 0);
        QVERIFY(after.sa_handler == before.sa_handler);
        // The database file can be taken by the next copy.
        TFileLock next;
        QCOMPARE(next.Lock((data_folder + "/sorbeldb.bin").toStdString()), TFileLock::TOutcome::Locked);
    }

    // Copies with other settings files run side by side; a socket left by a
    // copy that ended without shutting down is taken over.
    void otherSettingsRunSideBySide()
    {
        QTemporaryDir other;
        TSingleInstance first(TSingleInstance::KeyFor(folder.toStdWString() + L"/Sorbelbench.ini"));
        TSingleInstance elsewhere(TSingleInstance::KeyFor(other.path().toStdWString() + L"/Sorbelbench.ini"));
        QVERIFY(first.Key() != elsewhere.Key());
        // The same file however its path is written.
        QCOMPARE(TSingleInstance::KeyFor(folder.toStdWString() + L"//./Sorbelbench.ini"), first.Key());
        QVERIFY(!first.HandOver("x"));
        QVERIFY(first.Listen());
        QVERIFY(!elsewhere.HandOver("x"));
        QVERIFY(elsewhere.Listen());

        TSingleInstance second(first.Key());
        // In one thread the first copy answers only after the wait.
        QVERIFY(second.HandOver("/a:1", 100));
        QTRY_COMPARE(first.LastMessage(), QString("/a:1"));
        QCOMPARE(elsewhere.HandOvers(), 0);

        // A socket file that nobody answers on any more.
        QTemporaryDir third_settings;
        TSingleInstance stale(TSingleInstance::KeyFor(third_settings.path().toStdWString() + L"/Sorbelbench.ini"));
        {
            QFile leftover(QDir::tempPath() + "/" + stale.Key());
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }
        QVERIFY(!stale.HandOver("x"));
        QVERIFY(stale.Listen());
        TSingleInstance later(stale.Key());
        QVERIFY(later.HandOver("/b:2", 100));
        QTRY_COMPARE(stale.LastMessage(), QString("/b:2"));
    }

    // An exception that escapes start-up is shown with its message and the
    // caption "Application error"; the objects are not released.
    void exceptionFromStartUpIsShown()
    {
        TXConfiguration::Init(Reader(), std::vector<std::wstring>{});
        TScriptedDialogHook hook;
        TLoopWatch watch;
        QCOMPARE(RunApplication({}, Reader()), 1);
        QVERIFY(!watch.loop_ran);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].caption, QString("Application error"));
        QCOMPARE(hook.message_boxes[0].text, QString("Configuration already initialized!"));
        QVERIFY(hook.message_boxes[0].icon == TDialogIcon::Error);
        QVERIFY(TXConfiguration::Instance() != nullptr);
    }
};

QTEST_MAIN(StartApplicationTest)
#include "start_application_test.moc"
