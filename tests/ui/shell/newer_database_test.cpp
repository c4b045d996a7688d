// A database file that a newer version of the program wrote is never copied
// down: the start-up (with the stored Database setting or /Database:) ends
// with "Fatal error: Cannot open database." with the file and both versions
// under it and in the log, and
// Open Archive refuses such an archive with its reason; the file keeps every
// byte and its folder gets no new name.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <soci/soci.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/config_registry_reader.h"
#include "core/base/resource_files.h"
#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/scripts/database_utils.h"
#include "ui/shell/file_dialog.h"
#include "ui/shell/main_form.h"
#include "ui/shell/start_application.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"

namespace {

QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QString ExpectedVersion() { return QString::fromStdString(GetExpectedDatabaseVersion()); }

}  // namespace

class NewerDatabaseTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString folder;
    QString data_folder;
    QByteArray saved_xdg;
    bool had_xdg = false;

    // A database of the program at `path` (with its standard data and
    // report templates), marked as written by version `version`; the
    // process-wide objects released again.
    void WriteDatabase(const QString& path, const QString& version, bool archive = false)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        TXConfiguration::Init(std::make_shared<TFolderReader>(folder), std::vector<std::wstring>());
        QCOMPARE(open_database(nullptr, path.toStdWString()), DatabaseReady);
        TXDatabase::Release();
        {
            std::unique_ptr<soci::session> session(CreateSession(path.toStdWString()));
            *session << "UPDATE SBENCH_VERSION SET version='" + version.toStdString() + "'";
            if (archive) {
                *session << "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT)";
                *session << "INSERT INTO SBENCH_ARCHIVE(date) VALUES(1700000000)";
            }
        }
        TXConfiguration::Release();
        TXLog::Release();
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        folder = dir->path();
        had_xdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        saved_xdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (folder + "/data").toLocal8Bit());
        data_folder = folder + "/data/Sorbelbench";
    }

    void cleanup()
    {
        ShutDownApplication();
        TXDatabase::Release();
        if (had_xdg)
            qputenv("XDG_DATA_HOME", saved_xdg);
        else
            qunsetenv("XDG_DATA_HOME");
        dir.reset();
    }

    // Start-up: the stored database and one named by /Database:; a newer
    // version is refused, an older one still migrates.
    void startUp_data()
    {
        QTest::addColumn<bool>("option");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("refused");
        QTest::newRow("stored Database, 9.99") << false << QString("9.99") << true;
        QTest::newRow("/Database:, 9.99") << true << QString("9.99") << true;
        QTest::newRow("/Database:, 1.61") << true << QString("1.61") << true;
        QTest::newRow("stored Database, 1.6 (older)") << false << QString("1.6") << false;
    }

    void startUp()
    {
        QFETCH(bool, option);
        QFETCH(QString, version);
        QFETCH(bool, refused);
        const QString database = option ? folder + "/elsewhere/lab.bin" : data_folder + "/sorbeldb.bin";
        WriteDatabase(database, version);
        const QString log_path = folder + "/start.log";
        const QByteArray bytes = ReadFile(database);
        const QStringList listing = Listing(QFileInfo(database).absolutePath());

        TScriptedDialogHook hook;
        QStringList args = {"/logfile:" + log_path};
        if (option) args << "/Database:" + database;
        std::vector<std::wstring> wide;
        for (const QString& arg : args) wide.push_back(arg.toStdWString());
        const bool started = StartApplication(wide, std::make_shared<TFolderReader>(folder));
        const QString log = ReadLog(log_path);
        if (!refused) {
            // Migrated as before: the old file set aside beside the new one.
            QVERIFY2(started, qPrintable(log));
            QCOMPARE(hook.message_boxes.size(), size_t(0));
            QVERIFY(Listing(QFileInfo(database).absolutePath()).contains("sorbeldb.bin-removed-1"));
            return;
        }
        QVERIFY(!started);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        QCOMPARE(hook.message_boxes[0].text,
                 "Fatal error: Cannot open database.\n\nFile: " + database +
                     "\nReason: written by a newer version of the program (database version " + version +
                     ", this program's version " + ExpectedVersion() + ")");
        QVERIFY2(log.contains("The database file " + database + " was written by a newer version of the program "
                              "(database version " + version + ", this program's version " + ExpectedVersion() +
                              ")\n"),
                 qPrintable(log));
        QVERIFY(log.contains("FATAL ERROR: Cannot open database\n"));
        QCOMPARE(ReadFile(database), bytes);
        QCOMPARE(Listing(QFileInfo(database).absolutePath()), listing);
    }

    // Open Archive: an archive of a newer version is refused with the
    // design's texts and the reason; the live database stays open.
    void openArchive()
    {
        const QString archive = folder + "/archives/newer.bin";
        WriteDatabase(archive, "9.99", true);
        TTestSettings settings;
        QCOMPARE(OpenTestDatabase(settings), DatabaseReady);
        const QByteArray bytes = ReadFile(archive);
        const QStringList listing = Listing(folder + "/archives");

        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        hook.modal_scripts.push_back([archive](QDialog* dialog) {
            auto* chooser = qobject_cast<TfrmLoadFileDlg*>(dialog);
            if (chooser == nullptr) return int(mrAbort);
            chooser->edFile->SetFileName(archive);
            chooser->btOk->click();
            return int(mrNone);
        });
        hook.task_answers = {mrOk};
        form.open_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QString("Load Database Archive"));
        QCOMPARE(hook.task_dialogs[0].instruction,
                 QString("Error loading database archive. Please restart an application"));
        QCOMPARE(hook.task_dialogs[0].content,
                 QString("Error: Incompatible database version\nThe archive was written by a newer version of the "
                         "program (database version 9.99, this program's version %1)")
                     .arg(ExpectedVersion()));
        QVERIFY(!TXDatabase::Instance()->archive_mode);
        QVERIFY(TXDatabase::Instance()->session);
        QCOMPARE(ReadFile(archive), bytes);
        QCOMPARE(Listing(folder + "/archives"), listing);
        TXDatabase::Release();
    }
};

QTEST_MAIN(NewerDatabaseTest)
#include "newer_database_test.moc"
