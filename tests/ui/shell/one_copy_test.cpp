// The built program as a user's desktop starts it: two copies started at
// the same moment on one database (one settings file or two, the file named
// the same way, through a hard link or a symbolic link, and before the file
// exists) never both open it; SIGTERM, SIGHUP and SIGINT end it as Exit
// does; a start that fails ends with a non-zero status.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/config_registry_reader.h"
#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "core/db/xdatabase.h"
#include "core/platform/file_lock.h"
#include "core/scripts/database_utils.h"
#include "ui/support/ui_test_support.h"

namespace {

// Bounds for a program that starts on a busy machine.
constexpr int StartMs = 60000;

// Whether a log shows that its copy opened the database (an existing file
// or a new one).
bool OpenedTheDatabase(const QString& log)
{
    return log.contains("Verifying existing database") || log.contains("Creating database");
}

// How many descriptors of process `pid` are open on the file `file` names
// (under any of its names).
int DescriptorsOn(qint64 pid, const QString& file)
{
    struct stat wanted {};
    if (::stat(file.toUtf8().constData(), &wanted) != 0) return 0;
    int count = 0;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat info {};
        if (::stat((folder + "/" + entry).toUtf8().constData(), &info) == 0 && info.st_dev == wanted.st_dev &&
            info.st_ino == wanted.st_ino)
            ++count;
    }
    return count;
}

// Waits until the running `copy` holds the database open: its lock and
// SQLite's own descriptor. A start opens and closes the file more than once
// on its way (verifying, then the session it keeps), so the state counts
// only once it held for a while. False when the copy ended or the time ran
// out first.
bool WaitUntilHeldOpen(QProcess& copy, const QString& database, int timeout_ms)
{
    constexpr int StepMs = 50;
    constexpr int StableSteps = 20;
    int stable = 0;
    for (int waited = 0; waited < timeout_ms; waited += StepMs) {
        if (copy.state() == QProcess::NotRunning) return false;
        stable = DescriptorsOn(copy.processId(), database) >= 2 ? stable + 1 : 0;
        if (stable >= StableSteps) return true;
        QTest::qWait(StepMs);
    }
    return false;
}

// "ok" when SQLite finds the file whole.
QString IntegrityCheck(const QString& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    QString result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

bool SignalIgnored(int signal_number)
{
    struct sigaction action {};
    return ::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

class OneCopyTest : public QObject {
    Q_OBJECT

private:
    QString program;
    QTemporaryDir template_dir;
    QString template_database;  // a whole database, copied where a test needs one
    std::unique_ptr<QTemporaryDir> dir;
    QString root;

    // Starts the program with settings in `settings` and its own home, data
    // folder and working folder under the test's folder.
    void Start(QProcess& copy, const QString& settings, const QStringList& args)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", root + "/home");
        environment.insert("XDG_CONFIG_HOME", settings);
        environment.insert("XDG_DATA_HOME", root + "/data");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        copy.setProcessEnvironment(environment);
        copy.setWorkingDirectory(root + "/work");
        copy.start(program, args);
    }

    // Ends a copy that still runs with `signal_number`; true when it ended
    // by itself with status 0.
    static bool EndWith(QProcess& copy, int signal_number)
    {
        if (copy.state() == QProcess::NotRunning) return false;
        ::kill(static_cast<pid_t>(copy.processId()), signal_number);
        if (!copy.waitForFinished(StartMs)) {
            copy.kill();
            copy.waitForFinished(StartMs);
            return false;
        }
        return copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        program = QCoreApplication::applicationDirPath() + "/../src/Sorbelbench";
        if (!QFileInfo(program).isExecutable()) QSKIP("the program is not built");
        // One database made by the engine, copied for every start that needs one.
        template_database = template_dir.path() + "/sorbeldb.bin";
        TXConfiguration::Init(std::make_shared<TRegistryReader>(L"", template_dir.path().toStdWString() + L"/"),
                              std::vector<std::wstring>{});
        QCOMPARE(open_database(nullptr, template_database.toStdWString()), DatabaseReady);
        TXDatabase::Release();
        TXConfiguration::Release();
        TXLog::Release();
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        root = dir->path();
        for (const char* folder : {"home", "config1", "config2", "data", "work", "db", "other"})
            QVERIFY(QDir().mkpath(root + "/" + folder));
    }

    void cleanup() { dir.reset(); }

    // Pairs of copies started at once. In each pair exactly one opens the
    // database and runs; the other hands over to it and ends with 0, without
    // having read or made the file (most before they even open their log).
    // However the second copy names the file, it is one database. The file
    // stays whole. 4 pairs of each kind: 20 in all.
    void simultaneousStartsOpenTheDatabaseOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("one settings file") << "one settings file";
        QTest::newRow("two settings files") << "two settings files";
        QTest::newRow("hard link") << "hard link";
        QTest::newRow("symbolic link") << "symbolic link";
        QTest::newRow("first start") << "first start";
    }

    void simultaneousStartsOpenTheDatabaseOnce()
    {
        QFETCH(QString, kind);
        constexpr int Pairs = 4;
        for (int pair = 0; pair < Pairs; ++pair) {
            const QString folder = root + QStringLiteral("/pair%1").arg(pair);
            QVERIFY(QDir().mkpath(folder + "/other"));
            const QString database = folder + "/sorbeldb.bin";
            QString second_name = database;
            if (kind != "first start") QVERIFY(QFile::copy(template_database, database));
            if (kind == "hard link") {
                second_name = folder + "/other/linked.bin";
                QCOMPARE(::link(database.toUtf8().constData(), second_name.toUtf8().constData()), 0);
            } else if (kind == "symbolic link") {
                second_name = folder + "/other/linked.bin";
                QVERIFY(QFile::link(database, second_name));
            }
            const QString second_settings = kind == "one settings file" ? root + "/config1" : root + "/config2";
            const QString logs[2] = {folder + "/first.log", folder + "/second.log"};

            QProcess copies[2];
            Start(copies[0], root + "/config1", {"/logfile:" + logs[0], "/Database:" + database});
            Start(copies[1], second_settings, {"/logfile:" + logs[1], "/Database:" + second_name});
            QVERIFY(copies[0].waitForStarted(StartMs));
            QVERIFY(copies[1].waitForStarted(StartMs));
            // One of them ends by itself; the other runs.
            QTRY_VERIFY_WITH_TIMEOUT(
                copies[0].state() == QProcess::NotRunning || copies[1].state() == QProcess::NotRunning, 2 * StartMs);
            const int loser = copies[0].state() == QProcess::NotRunning ? 0 : 1;
            const int winner = 1 - loser;
            const bool winner_ran = copies[winner].state() == QProcess::Running;
            // The running copy's database is open (its lock and SQLite).
            if (winner_ran)
                QVERIFY(WaitUntilHeldOpen(copies[winner], database, StartMs));
            const bool winner_ended_cleanly = EndWith(copies[winner], SIGTERM);
            const QString context = QStringLiteral("%1, pair %2, copy %3 ended first:\n").arg(kind).arg(pair).arg(loser);
            QVERIFY2(winner_ran, qPrintable(context + "both copies ended\n" + ReadLog(logs[winner])));
            QVERIFY2(winner_ended_cleanly, qPrintable(context + ReadLog(logs[winner])));
            QCOMPARE(copies[loser].exitStatus(), QProcess::NormalExit);
            QCOMPARE(copies[loser].exitCode(), 0);

            const QString winner_log = ReadLog(logs[winner]);
            const QString loser_log = ReadLog(logs[loser]);
            QVERIFY2(OpenedTheDatabase(winner_log), qPrintable(context + winner_log));
            QVERIFY2(!OpenedTheDatabase(loser_log), qPrintable(context + "both opened it:\n" + loser_log));
            // A copy that got as far as its log says where it went.
            if (QFileInfo::exists(logs[loser]))
                QVERIFY2(loser_log.contains("Handed over to the running copy\n"), qPrintable(context + loser_log));
            QVERIFY(!QFileInfo::exists(database + "-journal"));
            QCOMPARE(IntegrityCheck(database), QString("ok"));
            // Nothing of the program's is left beside the database.
            QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
            entries.removeAll("first.log");
            entries.removeAll("second.log");
            QCOMPARE(entries, QStringList({"sorbeldb.bin"}));
        }
    }

    // Ended by a signal, the program ends as its Exit does, without a
    // question: status 0, the log written out to its last line, the
    // database closed (no journal left, the file whole).
    void signalEndsLikeExit_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
    }

    void signalEndsLikeExit()
    {
        QFETCH(int, signal_number);
        QFETCH(QString, name);
        if (SignalIgnored(signal_number)) QSKIP("the test runs with this signal ignored, as the program would");
        const QString database = root + "/db/sorbeldb.bin";
        QVERIFY(QFile::copy(template_database, database));
        const QString log = root + "/program.log";
        QProcess copy;
        Start(copy, root + "/config1", {"/logfile:" + log, "/Database:" + database});
        QVERIFY(copy.waitForStarted(StartMs));
        QVERIFY2(WaitUntilHeldOpen(copy, database, StartMs), qPrintable(ReadLog(log)));
        ::kill(static_cast<pid_t>(copy.processId()), signal_number);
        const bool ended = copy.waitForFinished(StartMs);
        if (!ended) copy.kill();
        QVERIFY2(ended, "the program did not end");
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 0);
        const QString text = ReadLog(log);
        QVERIFY2(text.contains("Database path:" + database + "\n"), qPrintable(text));
        QVERIFY2(text.contains("Database verified: ok"), qPrintable(text));
        // The reason, then shut-down's lines to the last one (the database's
        // release).
        const qsizetype reason = text.lastIndexOf("Ending on signal " + name + "\n");
        QVERIFY2(reason >= 0 && text.indexOf("Cleaning up...\n", reason) > reason, qPrintable(text));
        QVERIFY2(text.endsWith("Cleaning up...\n"), qPrintable(text));
        QVERIFY(!QFileInfo::exists(database + "-journal"));
        QCOMPARE(IntegrityCheck(database), QString("ok"));
    }

    // A start that fails ends with status 1 once its fatal box is closed (a
    // signal closes it here; nobody can press its button from outside): a
    // database that cannot be opened, a data folder that cannot be written
    // or is no folder, a database file that another program holds locked
    // and that this copy never opens.
    void fatalStartEndsWithNonZeroStatus_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("log_line");
        QTest::newRow("database cannot open") << "garbage" << "FATAL ERROR: Cannot open database\n";
        QTest::newRow("data folder read-only") << "read-only" << "  - No\n";
        QTest::newRow("data folder is a file") << "file" << "  - No\n";
        QTest::newRow("database locked by another program") << "locked" << "FATAL ERROR: Cannot open database\n";
    }

    void fatalStartEndsWithNonZeroStatus()
    {
        QFETCH(QString, fault);
        QFETCH(QString, log_line);
        QString database = root + "/db/sorbeldb.bin";
        // The data folder is tested only where the database lives in it.
        if (fault == "read-only" || fault == "file") database = root + "/data/Sorbelbench/sorbeldb.bin";
        TFileLock other_program;
        if (fault == "garbage") {
            QFile file(database);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("no database\n");
        } else if (fault == "read-only") {
            if (::geteuid() == 0) QSKIP("root writes into read-only folders");
            QVERIFY(QDir().mkpath(root + "/data/Sorbelbench"));
            QVERIFY(QFile::setPermissions(root + "/data/Sorbelbench", QFile::ReadOwner | QFile::ExeOwner));
        } else if (fault == "file") {
            QFile file(root + "/data/Sorbelbench");
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QFile::copy(template_database, database));
            QCOMPARE(other_program.Lock(database.toStdString()), TFileLock::TOutcome::Locked);
        }
        const QString log = root + "/program.log";
        QProcess copy;
        Start(copy, root + "/config1", {"/logfile:" + log, "/Database:" + database});
        QVERIFY(copy.waitForStarted(StartMs));
        // The box is up once the log holds the reason (written out before it).
        QTRY_VERIFY_WITH_TIMEOUT(ReadLog(log).contains(log_line) || copy.state() == QProcess::NotRunning, 2 * StartMs);
        if (fault == "locked") QCOMPARE(DescriptorsOn(copy.processId(), database), 0);
        const bool was_running = copy.state() == QProcess::Running;
        if (was_running) ::kill(static_cast<pid_t>(copy.processId()), SIGTERM);
        const bool ended = copy.waitForFinished(StartMs);
        if (!ended) copy.kill();
        if (fault == "read-only")
            QFile::setPermissions(root + "/data/Sorbelbench", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString text = ReadLog(log);
        QVERIFY2(was_running, qPrintable("the program ended without its box\n" + text));
        QVERIFY(ended);
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 1);
        QVERIFY2(text.contains(log_line), qPrintable(text));
        if (fault == "locked") {
            QVERIFY2(!OpenedTheDatabase(text), qPrintable(text));
            QVERIFY2(text.contains("is locked by another program that does not answer\n"), qPrintable(text));
            QVERIFY2(text.contains("File: " + database + "\nReason: in use by another program that does not answer\n"),
                     qPrintable(text));
            QCOMPARE(IntegrityCheck(database), QString("ok"));
        }
    }
};

QTEST_MAIN(OneCopyTest)
#include "one_copy_test.moc"
