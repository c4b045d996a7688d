// A start that cannot use its database file says which file and why under
// "Fatal error: Cannot open database." (in the box and in the log), ends
// with status 1 and leaves the file as it was: a folder, a file of another
// kind, a damaged file, a file another program keeps locked, a file this
// user cannot write (refused at start-up, not at the first save), a full
// disk on the first start. A database reached through a link is judged by
// the file it leads to. The folder the database lives in (after links) is
// the one tested for writing: one this user cannot write, or on a read-only
// file system, gives the read-only box; the data folder counts only when
// the database is in it. A path through a folder this user may not search
// names that folder. The last cases run the built program in a mount of
// their own or as another user.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/config_registry_reader.h"
#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/platform/dates.h"
#include "core/scripts/database_utils.h"
#include "core/support/curve_fixture.h"
#include "core/support/unprivileged_child.h"
#include "ui/shell/start_application.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"

namespace {

const QString CannotOpen = QStringLiteral("Fatal error: Cannot open database.");
// Mx3000P / Cardo-3 of the standard data.
constexpr int PlainStdInstrument = 10;
constexpr int StartMs = 60000;

QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

void Exec(sqlite3* db, const char* sql)
{
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
}

// A file or folder this user cannot write while the object lives: write
// permission taken away and, since root ignores permissions, the immutable
// attribute set where the file system allows it. `Effective` tells whether
// writes are really refused.
class TWriteProtected {
public:
    explicit TWriteProtected(const QString& path) : path(path.toStdString())
    {
        struct stat info {};
        folder = ::stat(this->path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        ::chmod(this->path.c_str(), folder ? 0555 : 0444);
        SetImmutable(true);
        if (folder) {
            const std::string probe = this->path + "/.probe";
            const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
            effective = fd < 0;
            if (fd >= 0) {
                ::close(fd);
                ::unlink(probe.c_str());
            }
        } else {
            const int fd = ::open(this->path.c_str(), O_WRONLY);
            effective = fd < 0;
            if (fd >= 0) ::close(fd);
        }
    }
    ~TWriteProtected()
    {
        SetImmutable(false);
        ::chmod(path.c_str(), folder ? 0755 : 0644);
    }
    bool Effective() const { return effective; }

private:
    void SetImmutable(bool on)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | (folder ? O_DIRECTORY : 0));
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }

    std::string path;
    bool folder = false;
    bool effective = false;
};

// Whether this process may make mounts of its own (a new mount namespace,
// as root or through a user namespace).
bool CanMount(const QString& folder)
{
    QProcess probe;
    probe.start("unshare", {"-m", "--", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", folder});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

}  // namespace

class FatalStartTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;
    QString data_folder;
    QString log_path;
    QString whole_database;  // made once by the engine, copied where a case needs one
    QTemporaryDir template_dir;
    QByteArray saved_xdg;
    bool had_xdg = false;
    int saved_busy_timeout = 0;

    // The box and the log name the file and the reason; status 1.
    void ExpectFatal(int result, const TScriptedDialogHook& hook, const QString& file, const QString& reason)
    {
        QCOMPARE(result, 1);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].caption, QString("Application"));
        QVERIFY(hook.message_boxes[0].icon == TDialogIcon::Error);
        QCOMPARE(hook.message_boxes[0].text, CannotOpen + "\n\nFile: " + file + "\nReason: " + reason);
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains("FATAL ERROR: Cannot open database\nFile: " + file + "\nReason: " + reason + "\n"),
                 qPrintable(log));
        QVERIFY(!log.contains("Loading database"));
    }

    // The read-only box names the folder and the reason, and so does the
    // log; no database is opened or made; status 1.
    void ExpectReadOnlyFolder(int result, const TScriptedDialogHook& hook, const QString& where, const QString& reason)
    {
        QCOMPARE(result, 1);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].caption, QString("Application"));
        QVERIFY(hook.message_boxes[0].icon == TDialogIcon::Error);
        QCOMPARE(hook.message_boxes[0].text, ReadOnlyFolderText + "\n\nFolder: " + where + "\nReason: " + reason);
        const QString log = ReadLog(log_path);
        QVERIFY2(log.contains("  - No\nFATAL ERROR: Cannot write in the folder\nFolder: " + where + "\nReason: " +
                              reason + "\n"),
                 qPrintable(log));
        QVERIFY(!log.contains("Verifying existing database"));
        QVERIFY(!log.contains("Loading database"));
    }

private slots:
    void initTestCase()
    {
        whole_database = template_dir.path() + "/sorbeldb.bin";
        TXConfiguration::Init(std::make_shared<TFolderReader>(template_dir.path()), std::vector<std::wstring>{});
        QCOMPARE(open_database(nullptr, whole_database.toStdWString()), DatabaseReady);
        TXDatabase::Release();
        TXConfiguration::Release();
        TXLog::Release();
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        folder = dir->path();
        log_path = folder + "/start.log";
        had_xdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        saved_xdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (folder + "/data").toLocal8Bit());
        data_folder = folder + "/data/Sorbelbench";
        QVERIFY(QDir().mkpath(folder + "/db"));
        saved_busy_timeout = SessionBusyTimeoutMs;
        SessionBusyTimeoutMs = 200;
    }

    void cleanup()
    {
        ShutDownApplication();
        TXDatabase::Release();
        SessionBusyTimeoutMs = saved_busy_timeout;
        if (had_xdg)
            qputenv("XDG_DATA_HOME", saved_xdg);
        else
            qunsetenv("XDG_DATA_HOME");
        dir.reset();
    }

    // The real start-up with a database file it cannot use: the reason
    // under the design's text; the file keeps every byte and its folder gets
    // no new name (no journal, no new database).
    void reasonUnderTheMessage_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder") << "folder" << "a folder, not a file";
        QTest::newRow("no SQLite file") << "garbage" << "not a database of this program";
        QTest::newRow("another program's SQLite file") << "other" << "not a database of this program";
        QTest::newRow("cut short") << "cut" << "damaged (cut short or overwritten)";
        QTest::newRow("overwritten") << "overwritten" << "damaged (cut short or overwritten)";
        QTest::newRow("locked by another program")
            << "locked" << "in use by another program that does not answer";
        QTest::newRow("read-only file") << "read-only file" << "the program cannot write the file (permission denied)";
    }

    void reasonUnderTheMessage()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QString db_folder = folder + "/db";
        QString database = db_folder + "/sorbeldb.bin";
        sqlite3* other = nullptr;
        std::unique_ptr<TWriteProtected> protect;
        if (fault == "folder") {
            QVERIFY(QDir().mkpath(database));
        } else if (fault == "garbage") {
            QFile file(database);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("This is no database of the program, nor any SQLite file at all.\n");
        } else if (fault == "other") {
            QCOMPARE(sqlite3_open(database.toUtf8().constData(), &other), SQLITE_OK);
            Exec(other, "CREATE TABLE T(x); INSERT INTO T VALUES(1)");
            sqlite3_close(other);
            other = nullptr;
        } else {
            QVERIFY(QFile::copy(whole_database, database));
            QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner));
        }
        if (fault == "cut") {
            QVERIFY(QFile::resize(database, QFileInfo(database).size() / 2));
        } else if (fault == "overwritten") {
            // The schema's pages after the header: the tables cannot be found.
            QFile file(database);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(100));
            file.write(QByteArray(3000, '\x5a'));
        } else if (fault == "read-only file") {
            protect = std::make_unique<TWriteProtected>(database);
        }
        if (protect && !protect->Effective()) QSKIP("this user writes whatever the permissions say");
        const QByteArray bytes = ReadFile(database);
        const QStringList listing = Listing(db_folder);
        if (fault == "locked") {
            // Another program writing to the file and never finishing.
            QCOMPARE(sqlite3_open(database.toUtf8().constData(), &other), SQLITE_OK);
            Exec(other, "BEGIN EXCLUSIVE; CREATE TABLE lock_holder(x)");
        }

        TScriptedDialogHook hook;
        const int result = RunApplication({L"/logfile:" + log_path.toStdWString(), L"/Database:" + database.toStdWString()},
                                          std::make_shared<TFolderReader>(folder));
        if (other != nullptr) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        ExpectFatal(result, hook, database, QString(reason).replace("%DIR%", db_folder));
        QCOMPARE(ReadFile(database), bytes);
        QCOMPARE(Listing(db_folder), listing);
        protect.reset();
    }

    // The real start-up with a database reached through a symbolic link: it
    // is judged by the file the links lead to. A link in a folder this user
    // cannot write starts and saves (the journal goes beside the file); a
    // link to a file whose folder refuses writes, or to nothing, ends the
    // start with the link and the file it leads to in the box, and leaves
    // both folders and the file as they were.
    void linkedDatabase_data()
    {
        QTest::addColumn<QString>("links");      // link -> target, in order, "|" between links
        QTest::addColumn<QString>("read_only");  // the folder that refuses writes, or empty
        QTest::addColumn<QString>("reason");     // empty: the start succeeds
        QTest::newRow("a plain link") << "db/sorbeldb.bin" << "" << "";
        QTest::newRow("a link in a folder this user cannot write") << "../db/sorbeldb.bin" << "links" << "";
        QTest::newRow("a chain of two links") << "middle.bin|../db/sorbeldb.bin" << "" << "";
        QTest::newRow("a link through a missing folder and back")
            << "../db/2023/../sorbeldb.bin" << "" << "it is a link through the folder %DB%/2023, which does not exist";
        QTest::newRow("a link through a file as if it were a folder")
            << "../db/sorbeldb.bin/x.bin" << ""
            << "it is a link that leads to no file (a name on its way is a file, not a folder)";
        QTest::newRow("a link to nothing") << "../db/missing.bin" << "" << "it is a link to a file that does not exist";
    }

    // A start that cannot use the database file chosen in the settings
    // (where Database settings stores it) says where it is set and how to
    // start once with another, in the box and the log; the same file given
    // on the command line adds nothing. A missing folder and one this user
    // cannot write.
    void chosenPlaceSaysWhereItIsSet_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("on_command_line");
        QTest::newRow("missing folder, in the settings") << "missing" << false;
        QTest::newRow("missing folder, on the command line") << "missing" << true;
        QTest::newRow("read-only folder, in the settings") << "read-only" << false;
    }
    void chosenPlaceSaysWhereItIsSet()
    {
        QFETCH(QString, fault);
        QFETCH(bool, on_command_line);
        const QString place = folder + (fault == "missing" ? "/gone" : "/db");
        const QString database = place + "/sorbeldb.bin";
        std::unique_ptr<TWriteProtected> protect;
        if (fault == "read-only") {
            protect = std::make_unique<TWriteProtected>(place);
            if (!protect->Effective()) QSKIP("this user writes whatever the permissions say");
        }
        auto reader = std::make_shared<TFolderReader>(folder);
        std::vector<std::wstring> args = {L"/logfile:" + log_path.toStdWString()};
        if (on_command_line)
            args.push_back(L"/Database:" + database.toStdWString());
        else
            reader->SetValue(L"Database", database.toStdWString());
        const QString note = on_command_line
                                 ? QString()
                                 : "\n\nThe database file is set in the settings file (key Database):\n" +
                                       folder +
                                       "/Sorbelbench.ini\nTo start once with another database file, add this option "
                                       "to the command line:\n/Database:<file>\nDatabase settings can then store "
                                       "another place.";
        TScriptedDialogHook hook;
        const int result = RunApplication(args, reader);
        QCOMPARE(result, 1);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        const QString box = fault == "missing"
                                ? CannotOpen + "\n\nFile: " + database + "\nReason: its folder " + place +
                                      " does not exist"
                                : ReadOnlyFolderText + "\n\nFolder: " + place + "\nReason: permission denied";
        QCOMPARE(hook.message_boxes[0].text, box + note);
        const QString log = ReadLog(log_path);
        if (on_command_line)
            QVERIFY2(!log.contains("The database file is set"), qPrintable(log));
        else
            QVERIFY2(log.contains(note.mid(2) + "\n"), qPrintable(log));
        QVERIFY(!QFileInfo::exists(folder + "/gone"));
    }

    void linkedDatabase()
    {
        QFETCH(QString, links);
        QFETCH(QString, read_only);
        QFETCH(QString, reason);
        const QString db_folder = folder + "/db";
        const QString link_folder = folder + "/links";
        const QString database = db_folder + "/sorbeldb.bin";
        const QString link = link_folder + "/sorbeldb.bin";
        QVERIFY(QDir().mkpath(link_folder));
        QVERIFY(QFile::copy(whole_database, database));
        QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner));
        // Each link names the next; the first is the database path given.
        QString from = link;
        for (const QString& to : links.split('|')) {
            const QString text = to.startsWith("db/") ? folder + "/" + to : to;
            QVERIFY(::symlink(text.toUtf8().constData(), from.toUtf8().constData()) == 0);
            from = link_folder + "/" + to;
        }
        QString target = database;
        if (links.endsWith("missing.bin") || links.contains("2023") || links.endsWith("x.bin"))
            target = folder + "/" + links.mid(3);
        std::unique_ptr<TWriteProtected> protect;
        if (!read_only.isEmpty()) {
            protect = std::make_unique<TWriteProtected>(folder + "/" + read_only);
            if (!protect->Effective()) QSKIP("this user writes whatever the permissions say");
        }
        const QByteArray bytes = ReadFile(database);
        const QStringList link_listing = Listing(link_folder);
        const QStringList db_listing = Listing(db_folder);
        const std::vector<std::wstring> args = {L"/logfile:" + log_path.toStdWString(),
                                                L"/Database:" + link.toStdWString()};

        TScriptedDialogHook hook;
        if (reason.isEmpty()) {
            QVERIFY(StartApplication(args, std::make_shared<TFolderReader>(folder)));
            QCOMPARE(hook.message_boxes.size(), size_t(0));
            QCOMPARE(QString::fromStdWString(TXDatabase::Instance()->path), database);
            // A save writes the file the link leads to.
            PTInstrument instrument = TestInstrument(PlainStdInstrument);
            instrument->Save();
            instrument.reset();
            ShutDownApplication();
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            sqlite3_stmt* statement = nullptr;
            QCOMPARE(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM INSTRUMENT", -1, &statement, nullptr), SQLITE_OK);
            QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
            QCOMPARE(sqlite3_column_int(statement, 0), 1);
            sqlite3_finalize(statement);
            sqlite3_close(db);
            const QString log = ReadLog(log_path);
            QVERIFY2(log.contains("The database file " + link + " is a link to " + database + "\n"), qPrintable(log));
        } else {
            const int result = RunApplication(args, std::make_shared<TFolderReader>(folder));
            ExpectFatal(result, hook, link + "\nLeads to: " + target, QString(reason).replace("%DB%", db_folder));
            QCOMPARE(ReadFile(database), bytes);
            QCOMPARE(Listing(db_folder), db_listing);
        }
        // Nothing beside the links, which stay links.
        QCOMPARE(Listing(link_folder), link_listing);
        QVERIFY(QFileInfo(link).isSymLink());
        protect.reset();
    }

    // The real start-up tests for writing the folder it writes: that of the
    // file the database path leads to. With the database elsewhere (named by
    // /Database:, or the data folder's sorbeldb.bin a link to another
    // folder) a data folder this user cannot write does not stop the start,
    // and one that does not exist is not made; a database folder this user
    // cannot write stops it with the read-only box naming that folder, before
    // the database is read or made. A file of the test's name in a database
    // folder elsewhere is someone else's and stays.
    void testedFolderIsTheOneWritten_data()
    {
        QTest::addColumn<QString>("database");   // "/Database:" under the test folder, "" for none
        QTest::addColumn<QString>("link");       // the data folder's sorbeldb.bin leads there, or ""
        QTest::addColumn<bool>("file");          // a database file is there before the start
        QTest::addColumn<QString>("read_only");  // the folder this user cannot write, or ""
        QTest::addColumn<QString>("box");        // the read-only box's folder, "" when the start succeeds
        QTest::newRow("database named elsewhere, data folder read-only")
            << "db/sorbeldb.bin" << "" << true << "data" << "";
        QTest::newRow("database named elsewhere, first start, no data folder")
            << "db/sorbeldb.bin" << "" << false << "" << "";
        QTest::newRow("data folder's database a link elsewhere, data folder read-only")
            << "" << "../../db/sorbeldb.bin" << true << "data" << "";
        QTest::newRow("database named elsewhere, its folder read-only")
            << "db/sorbeldb.bin" << "" << true << "db" << "db";
        QTest::newRow("database named elsewhere, first start, its folder read-only")
            << "db/sorbeldb.bin" << "" << false << "db" << "db";
        QTest::newRow("data folder's database a link to a read-only folder")
            << "" << "../../db/sorbeldb.bin" << true << "db" << "db";
        QTest::newRow("data folder read-only, database in it") << "" << "" << true << "data" << "data";
        QTest::newRow("a user's file of the test's name beside the database")
            << "db/sorbeldb.bin" << "" << true << "" << "";
    }

    void testedFolderIsTheOneWritten()
    {
        QFETCH(QString, database);
        QFETCH(QString, link);
        QFETCH(bool, file);
        QFETCH(QString, read_only);
        QFETCH(QString, box);
        const QString db_folder = folder + "/db";
        const QString real = database.isEmpty() && link.isEmpty() ? data_folder + "/sorbeldb.bin"
                                                                  : db_folder + "/sorbeldb.bin";
        const bool data_folder_used = database.isEmpty();
        if (data_folder_used || read_only == "data") QVERIFY(QDir().mkpath(data_folder));
        if (!link.isEmpty())
            QVERIFY(::symlink(link.toUtf8().constData(), (data_folder + "/sorbeldb.bin").toUtf8().constData()) == 0);
        if (file) {
            QVERIFY(QFile::copy(whole_database, real));
            QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
        }
        // What the folder test would name its file today; a user's file here.
        const QString day = QString::number(UnixTimeToDayNumber(NowAsUnixTime()));
        const QString users_file = db_folder + "/" + day + ".tmp";
        if (QTest::currentDataTag() == QString("a user's file of the test's name beside the database")) {
            QFile users(users_file);
            QVERIFY(users.open(QIODevice::WriteOnly));
            users.write("the user's own");
        }
        const QString protected_folder = read_only == "data" ? data_folder : read_only == "db" ? db_folder : QString();
        std::unique_ptr<TWriteProtected> protect;
        if (!protected_folder.isEmpty()) {
            protect = std::make_unique<TWriteProtected>(protected_folder);
            if (!protect->Effective()) QSKIP("this user writes whatever the permissions say");
        }
        const QStringList db_listing = Listing(db_folder);
        const QByteArray bytes = file ? ReadFile(real) : QByteArray();
        std::vector<std::wstring> args = {L"/logfile:" + log_path.toStdWString()};
        if (!database.isEmpty()) args.push_back(L"/Database:" + (folder + "/" + database).toStdWString());

        TScriptedDialogHook hook;
        if (box.isEmpty()) {
            QVERIFY(StartApplication(args, std::make_shared<TFolderReader>(folder)));
            QCOMPARE(hook.message_boxes.size(), size_t(0));
            QCOMPARE(QString::fromStdWString(TXDatabase::Instance()->path), real);
            // A save writes the database (its journal beside it).
            PTInstrument instrument = TestInstrument(PlainStdInstrument);
            instrument->Save();
            instrument.reset();
            ShutDownApplication();
            QVERIFY(QFileInfo::exists(real));
            const QString log = ReadLog(log_path);
            QVERIFY2(log.contains("Testing if we can write to app directory (" + db_folder + "/"), qPrintable(log));
            QVERIFY2(!log.contains("app directory (" + data_folder), qPrintable(log));
        } else {
            const int result = RunApplication(args, std::make_shared<TFolderReader>(folder));
            ExpectReadOnlyFolder(result, hook, box == "db" ? db_folder : data_folder, "permission denied");
            if (file) QCOMPARE(ReadFile(real), bytes);
            QCOMPARE(Listing(db_folder), db_listing);
        }
        if (!data_folder_used && read_only != "data") QVERIFY(!QFileInfo::exists(folder + "/data"));
        if (read_only == "data")
            QCOMPARE(Listing(data_folder), data_folder_used ? QStringList{"sorbeldb.bin"} : QStringList());
        if (QTest::currentDataTag() == QString("a user's file of the test's name beside the database"))
            QCOMPARE(ReadFile(users_file), QByteArray("the user's own"));
        protect.reset();
    }

    // A database whose runs cannot be read (its pages overwritten where the
    // opening does not look) ends the start the same way, not with SQLite's
    // own text in an error box.
    void damagedRunsEndTheStart()
    {
        const QString database = folder + "/db/sorbeldb.bin";
        QVERIFY(QFile::copy(whole_database, database));
        QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner));
        // The root page of the run table, overwritten.
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name='RUN'", -1, &statement, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
        const int page = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(qint64(page - 1) * 4096));
        file.write(QByteArray(4096, '\x5a'));
        file.close();

        TScriptedDialogHook hook;
        const int result = RunApplication({L"/logfile:" + log_path.toStdWString(), L"/Database:" + database.toStdWString()},
                                          std::make_shared<TFolderReader>(folder));
        QCOMPARE(result, 1);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].caption, QString("Application"));
        QCOMPARE(hook.message_boxes[0].text,
                 CannotOpen + "\n\nFile: " + database + "\nReason: damaged (cut short or overwritten)");
    }

    // The built program where only a mount of its own (or another user)
    // makes the fault: it writes the file and the reason to its log, ends
    // with 1 once its box is closed (a signal closes it here), and leaves the
    // database file as it was.
    void builtProgram_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        // The folder test finds the database's folder on a read-only file
        // system: the read-only box.
        QTest::newRow("read-only file system")
            << "read-only file system" << "folder: read-only file system";
        QTest::newRow("full disk, first start") << "full disk" << "no space left on the disk";
        QTest::newRow("read-only file of another user")
            << "read-only file" << "the program cannot write the file (permission denied)";
        // A user who may not search the folder "locked" (mode 0600): a path
        // back out of it is refused naming that folder, and the folder given
        // as the file is one, as the kernel says.
        QTest::newRow("a way through a folder that may not be searched")
            << "unsearchable way"
            << "its path runs through the folder %DIR%/locked, which the program may not search (permission denied)";
        QTest::newRow("a folder that may not be searched given as the file")
            << "unsearchable folder" << "a folder, not a file";
    }

    void builtProgram()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QString program = QCoreApplication::applicationDirPath() + "/../src/Sorbelbench";
        if (!QFileInfo(program).isExecutable()) QSKIP("the program is not built");
        const QString db_folder = folder + "/db";
        const QString database = db_folder + "/sorbeldb.bin";
        if (fault != "full disk") QVERIFY(QFile::copy(whole_database, database));
        QStringList command;
        QString database_arg = database;
        const bool unsearchable = fault.startsWith("unsearchable");
        if (unsearchable) {
            QVERIFY(MakeUnsearchableFolder((db_folder + "/locked").toStdString()));
            database_arg = fault == "unsearchable way" ? db_folder + "/locked/../sorbeldb.bin" : db_folder + "/locked/";
        }
        if (fault == "read-only file" || unsearchable) {
            if (fault == "read-only file")
                QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            if (::geteuid() == 0) {
                // Root writes whatever the permissions say: the program runs
                // as another user, who owns the test's folders but not the
                // right to write the file.
                if (QStandardPaths::findExecutable("setpriv").isEmpty()) QSKIP("no setpriv to run as another user");
                QProcess chown;
                chown.start("chown", {"-R", "65534:65534", folder});
                QVERIFY(chown.waitForFinished(10000) && chown.exitCode() == 0);
                command << "setpriv" << "--reuid=65534" << "--regid=65534" << "--clear-groups" << "--";
            }
        } else {
            if (!CanMount(db_folder)) QSKIP("no mounts of our own here");
            const QString mount = fault == "full disk"
                                      ? "mount -t tmpfs -o size=64k tmpfs \"$DB_FOLDER\""
                                      : "mount --bind \"$DB_FOLDER\" \"$DB_FOLDER\" && "
                                        "mount -o remount,bind,ro \"$DB_FOLDER\"";
            command << "unshare" << "-m" << "--" << "sh" << "-c" << mount + " && exec \"$0\" \"$@\"";
        }
        command << program << "/logfile:" + log_path << "/Database:" + database_arg;
        const QByteArray bytes = ReadFile(database);

        QProcess copy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", folder + "/home");
        environment.insert("XDG_CONFIG_HOME", folder + "/config");
        environment.insert("XDG_DATA_HOME", folder + "/data");
        environment.insert("XDG_RUNTIME_DIR", folder + "/run");
        environment.insert("DB_FOLDER", db_folder);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        copy.setProcessEnvironment(environment);
        copy.setWorkingDirectory(folder);
        copy.start(command.takeFirst(), command);
        QVERIFY(copy.waitForStarted(StartMs));
        // The box is up once the log holds the reason (written out before it).
        QTRY_VERIFY_WITH_TIMEOUT(ReadLog(log_path).contains("FATAL ERROR: Cannot open database\n") ||
                                     ReadLog(log_path).contains("FATAL ERROR: Cannot write in the folder\n") ||
                                     copy.state() == QProcess::NotRunning,
                                 StartMs);
        const bool was_running = copy.state() == QProcess::Running;
        if (was_running) ::kill(static_cast<pid_t>(copy.processId()), SIGTERM);
        const bool ended = copy.waitForFinished(StartMs);
        if (!ended) copy.kill();
        const QString log = ReadLog(log_path);
        QVERIFY2(was_running, qPrintable("the program ended without its box\n" + log + copy.readAllStandardError()));
        QVERIFY(ended);
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 1);
        const QString expected =
            reason.startsWith("folder: ")
                ? "FATAL ERROR: Cannot write in the folder\nFolder: " + db_folder + "\nReason: " + reason.mid(8) + "\n"
                : "FATAL ERROR: Cannot open database\nFile: " + database_arg + "\nReason: " +
                      QString(reason).replace("%DIR%", db_folder) + "\n";
        QVERIFY2(log.contains(expected), qPrintable(log));
        QCOMPARE(ReadFile(database), bytes);
        if (unsearchable) {
            QVERIFY(QFile::setPermissions(db_folder + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QCOMPARE(Listing(db_folder + "/locked"), QStringList());
            QCOMPARE(Listing(db_folder), QStringList({"locked", "sorbeldb.bin"}));
        } else if (fault != "full disk") {
            QCOMPARE(Listing(db_folder), QStringList{"sorbeldb.bin"});
        }
    }
};

QTEST_MAIN(FatalStartTest)
#include "fatal_start_test.moc"
