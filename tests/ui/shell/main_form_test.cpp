// The main window: its actions, menu and buttons, the windows they open,
// the exit question, Alt+F11 and the script console, archiving the database
// and opening archives with the actions of archive mode and where its file
// dialog starts, the database switch without the exit question, and run
// deletion.
#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/support/sync_gate.h"
#include "core/platform/message_pump.h"
#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/base/resource_files.h"
#include "core/db/db_session.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/database_location_form.h"
#include "ui/shell/file_dialog.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/run_list_frame.h"
#include "ui/runs/sample_viewer_form.h"
#include "ui/shell/script_console.h"
#include "ui/shell/splash_form.h"
#include "ui/support/paint_counter.h"
#include "ui/support/queued_input.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/hint_pause.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/ui_text.h"

namespace {

constexpr int PlainStdInstrument = 10;

// A modal script for the load file window: chooses `path` and presses Ok
// (or Cancel for an empty path).
std::function<int(QDialog*)> ChooseFile(const QString& path, QString* caption = nullptr)
{
    return [path, caption](QDialog* dialog) {
        auto* form = qobject_cast<TfrmLoadFileDlg*>(dialog);
        if (form == nullptr) return int(mrAbort);
        if (caption != nullptr) *caption = form->windowTitle() + "|" + form->edFile->LabelText();
        if (path.isEmpty()) {
            form->btCancel->click();
        } else {
            form->edFile->SetFileName(path);
            form->btOk->click();
        }
        return int(mrNone);
    };
}

// Another program (a child process) that holds the database file's
// pending lock, which keeps SQLite from taking the file's exclusive lock or
// a new read lock, as soon as an archive takes its name in `folder`, at the
// latest just before the archive's emptying begins (the archive holds the
// database's write lock from its copy until the emptying commits, so that
// no program commits meanwhile; this one keeps the commit from happening),
// and holds it until LetGo; meanwhile sessions wait only 100 ms for a lock,
// and the archive's commit 300 ms.
class TDatabaseTaker {
public:
    TDatabaseTaker(const QString& folder, const QString& database)
        : folder(folder), database(database), busy_timeout(SessionBusyTimeoutMs), lock_wait(ArchiveLockWaitMs)
    {
        SessionBusyTimeoutMs = 100;
        ArchiveLockWaitMs = 300;
        taker.setInterval(0);
        QObject::connect(&taker, &QTimer::timeout, [this] { Take(); });
        taker.start();
        current = this;
        ArchiveBeforeEmptying = [] {
            if (current->taker.isActive()) current->Take();
        };
    }
    ~TDatabaseTaker()
    {
        ArchiveBeforeEmptying = nullptr;
        current = nullptr;
        LetGo();
        SessionBusyTimeoutMs = busy_timeout;
        ArchiveLockWaitMs = lock_wait;
    }
    TDatabaseTaker(const TDatabaseTaker&) = delete;
    TDatabaseTaker& operator=(const TDatabaseTaker&) = delete;

    // Whether it held the database.
    bool Took() const { return took; }
    void LetGo()
    {
        taker.stop();
        if (child <= 0) return;
        ::close(hold);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        child = 0;
    }

private:
    void Take()
    {
        if (child > 0 || QDir(folder).entryList({"sorbeldb-archive-*.bin"}).isEmpty()) return;
        taker.stop();
        const QByteArray path = database.toUtf8();
        int told[2];
        int held[2];
        if (::pipe(told) != 0 || ::pipe(held) != 0) return;
        child = ::fork();
        if (child == 0) {
            // SQLite's pending lock: a write lock on the byte at 1 GiB.
            ::close(told[0]);
            ::close(held[1]);
            const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            struct flock pending {};
            pending.l_type = F_WRLCK;
            pending.l_whence = SEEK_SET;
            pending.l_start = 0x40000000;
            pending.l_len = 1;
            const char took_it = fd >= 0 && ::fcntl(fd, F_SETLK, &pending) == 0 ? 1 : 0;
            if (::write(told[1], &took_it, 1) != 1) ::_exit(1);
            char ignored;
            while (::read(held[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(held[0]);
        hold = held[1];
        char took_it = 0;
        took = child > 0 && ::read(told[0], &took_it, 1) == 1 && took_it == 1;
        ::close(told[0]);
    }

    static inline TDatabaseTaker* current = nullptr;
    QString folder;
    QString database;
    int busy_timeout;
    int lock_wait;
    QTimer taker;
    pid_t child = 0;
    int hold = -1;
    bool took = false;
};

// A dialog hook that runs `on_error` once, as the first error box shows.
class TErrorBoxHook : public TScriptedDialogHook {
public:
    int TaskDialog(const TTaskDialogRequest& request) override
    {
        if (request.icon == TDialogIcon::Error && on_error) {
            const std::function<void()> action = std::move(on_error);
            on_error = nullptr;
            action();
        }
        return TScriptedDialogHook::TaskDialog(request);
    }
    std::function<void()> on_error;
};

// A dialog hook that runs `on_box` with every task dialog as it shows.
class TBoxWatchHook : public TScriptedDialogHook {
public:
    int TaskDialog(const TTaskDialogRequest& request) override
    {
        if (on_box) on_box(request);
        return TScriptedDialogHook::TaskDialog(request);
    }
    std::function<void(const TTaskDialogRequest&)> on_box;
};

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    QString log_path;
    PTInstrument instrument;

    void Start(const QString& command_line = QString())
    {
        settings = std::make_unique<TTestSettings>(command_line);
        log_path = settings->Folder() + "/main.log";
        TXLog::Instance()->SetDestination(log_path.toStdWString());
        QCOMPARE(open_database(nullptr, (settings->Folder() + "/sorbeldb.bin").toStdWString()), DatabaseReady);
        instrument = TestInstrument(PlainStdInstrument);
        instrument->Save();
        instrument->SaveCalibration();
        TXDatabase::Instance()->instruments.push_back(instrument);
    }

    PTRun StoreRun(const std::wstring& name, int day, TSample* blank = nullptr, bool own_blank = false)
    {
        PTRun run = TestRun(instrument, PlateSamples(3), name);
        run->SetRunDate(1700000000 + day * 86400);
        if (own_blank) run->SetExtractionBlank(run->samples.front().get());
        if (blank != nullptr) run->SetExtractionBlank(blank);
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        TXDatabase::Instance()->runs.push_back(run);
        return run;
    }

    int Count(const char* table)
    {
        int count = -1;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM " << table, soci::into(count);
        return count;
    }

    static QStringList Names(const TframeRunList& list)
    {
        QStringList names;
        for (int row = 1; row < list.RowCount(); ++row) names << list.CellValue(row, rcName);
        names.sort();
        return names;
    }

    QString Log()
    {
        TXLog::Instance()->Stream().flush();
        return ReadLog(log_path);
    }

private slots:
    void cleanup()
    {
        instrument.reset();
        TXDatabase::Release();
        TXLog::Release();
        settings.reset();
    }

    // Captions, hints and pictures of the actions; the menu and the buttons
    // in their order; Import Quality Data only with EnableQC=1.
    void actionsMenuAndButtons_data()
    {
        QTest::addColumn<QString>("command_line");
        QTest::addColumn<bool>("quality");
        QTest::newRow("quality control off") << QString() << false;
        QTest::newRow("quality control on") << QString("/EnableQC:1") << true;
    }

    void actionsMenuAndButtons()
    {
        QFETCH(QString, command_line);
        QFETCH(bool, quality);
        Start(command_line);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        QCOMPARE(TCorvoMainForm::Instance(), &form);
        QCOMPARE(&ApplicationImageLists(), form.images);
        form.show();
        QCOMPARE(form.windowTitle(), QString("Sentiva Tavlen Lab Studio"));
        // The design's size is where the window starts, not a limit: the
        // layout gives a smaller least size (it fits small and scaled screens).
        QVERIFY2(form.minimumSize().width() < 885 && form.minimumSize().height() < 671,
                 qPrintable(QStringLiteral("least size %1x%2").arg(form.minimumSize().width()).arg(form.minimumSize().height())));

        struct Expected {
            QAction* action;
            const char* name;
            const char* caption;
            const char* hint;
            bool picture;
        };
        const Expected actions[] = {
            {form.import, "import", "Import Run", "Import Data Run Wizard", true},
            {form.calibrate, "calibrate", "Calibrate", "Starts calibration Wizard", true},
            {form.instruments, "instruments", "Instruments", "Instrument editor", true},
            {form.show_legend, "show_legend", "Legend", "Show the legend for status icons", true},
            {form.report, "report", "Reports", "Starts Report Wizard", true},
            {form.report_templates, "report_templates", "Report Templates", "", true},
            {form.import_iqc_run, "import_iqc_run", "Import Quality Data",
             "Imports Instrument Quality reading for instrument", true},
            {form.create_archive, "create_archive", "Archive Database", "Archives runs in the current database",
             false},
            {form.open_archive, "open_archive", "Open Archive", "Opens the archive for browsing", false},
            {form.help_about, "help_about", "About", "", false},
            {form.db_settings, "db_settings", "Database settings", "Application configuration", true},
        };
        for (const Expected& e : actions) {
            QCOMPARE(e.action->objectName(), QString(e.name));
            QCOMPARE(e.action->text(), QString(e.caption));
            if (*e.hint != '\0') QCOMPARE(e.action->toolTip(), QString(e.hint));
            QCOMPARE(!e.action->icon().isNull(), e.picture);
            QCOMPARE(e.action->isEnabled(), e.action != form.import_iqc_run || quality);
        }

        QStringList menu;
        for (QAction* action : form.bigCircleMenu->actions())
            menu << (action->isSeparator() ? QString("-") : action->text());
        QCOMPARE(menu, QStringList({"Software Updates", "-", "Archive Database", "Open Archive", "Database settings",
                                    "-", "About", "-", "Exit"}));
        // The Exit button's hint: a title line, then its text; hints hide
        // after three seconds.
        QCOMPARE(form.exitAction->toolTip(), QString("<b>Exit application</b><br>Exits application"));
        QCOMPARE(HintHidePause(), 3000);

        // Left to right, with Report Templates and Legend at the right edge.
        const QList<QToolButton*> buttons = {form.btMenu,     form.btImport,       form.btInstruments,
                                             form.btCalibrate, form.btReports,     form.btImportQuality,
                                             form.btReportTemplates, form.btLegend};
        QStringList order;
        int x = -1;
        for (QToolButton* button : buttons) {
            if (!button->isVisible()) continue;
            QVERIFY(button->x() > x);
            x = button->x();
            order << (button == form.btMenu ? QString("menu") : button->text());
        }
        QStringList expected = {"menu", "Import Run", "Instruments", "Calibrate", "Reports"};
        if (quality) expected << "Import Quality Data";
        expected << "Report Templates" << "Legend";
        QCOMPARE(order, expected);
        QCOMPARE(form.import_iqc_run->isVisible(), quality);
        QVERIFY(form.btImport->width() >= 100);
        QCOMPARE(form.btImport->height(), 38);
        QVERIFY(form.btReportTemplates->width() >= 107);
        QCOMPARE(form.btLegend->geometry().right() + 1 + 8, form.pnlTop->width());
        QCOMPARE(form.pnlTop->height(), 77);
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
    }

    // Each button opens its window. Software Updates opens the page; About
    // shows the about box, database settings the database location.
    void buttonsOpenTheirWindows()
    {
        Start("/EnableQC:1");
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        const std::vector<std::pair<QToolButton*, QString>> windows = {
            {form.btImport, "frmImportWizard"},     {form.btInstruments, "frmInstrumentBrowser"},
            {form.btCalibrate, "frmCalibrationWizard"}, {form.btReports, "frmReportWizard"},
            {form.btReportTemplates, "frmReportBrowser"}, {form.btLegend, "frmStatusIcons"}};
        for (const auto& [button, window] : windows) {
            hook.modal_scripts.push_back([](QDialog*) { return int(mrCancel); });
            button->click();
            QVERIFY2(!hook.modal_forms.empty() && hook.modal_forms.back() == window, qPrintable(button->objectName()));
        }
        QCOMPARE(hook.modal_forms.size(), windows.size());
        QCOMPARE(hook.task_dialogs.size(), size_t(0));

        // Import Quality Data starts the quality-control wizard, which says
        // so when no instrument supports quality control (the test
        // instrument's model does not).
        hook.task_answers.push_back(mrOk);
        form.btImportQuality->click();
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs.back().title, QStringLiteral("Error: No instruments configured"));
        QCOMPARE(hook.task_dialogs.back().instruction,
                 QStringLiteral("None of the instruments supports instrument quality control"));
        QVERIFY(hook.task_dialogs.back().icon == TDialogIcon::Error);
        QCOMPARE(hook.unanswered, 0);

        form.check_updates->trigger();
        QCOMPARE(hook.opened.size(), size_t(1));
        QCOMPARE(hook.opened[0], QUrl(TCorvoMainForm::UpdatesAddress));

        // The about box's Legal button shows the agreement.
        hook.modal_scripts.push_back([](QDialog* dialog) {
            if (auto* about = qobject_cast<TSplashForm*>(dialog)) about->btLegal->click();
            return int(mrCancel);
        });
        hook.modal_scripts.push_back([](QDialog*) { return int(mrCancel); });
        form.help_about->trigger();
        QCOMPARE(hook.modal_forms.size(), windows.size() + 2);
        QCOMPARE(hook.modal_forms.back(), QString("EULAForm"));
        hook.modal_scripts.push_back([](QDialog*) { return int(mrCancel); });
        form.db_settings->trigger();
        QCOMPARE(hook.modal_forms.back(), QString("frmDatabasePath"));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(hook.unanswered, 0);
    }

    // The run list's Show link opens the run viewer and the list is filled
    // anew when it closes; Report opens the report wizard for the run.
    void runListLinksOpenTheirWindows()
    {
        Start();
        PTRun run = StoreRun(L"Shown", 1);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        QCOMPARE(form.runList->RowCount(), 2);
        QString viewer_title;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            viewer_title = dialog->windowTitle();
            // A run stored meanwhile shows once the viewer has closed.
            StoreRun(L"Meanwhile", 2);
            return int(mrOk);
        });
        QVERIFY(form.runList->gridAnchorClick(1, "Show"));
        QCOMPARE(hook.modal_forms, std::vector<QString>({"frmRunViewer"}));
        QVERIFY2(viewer_title.contains("Shown"), qPrintable(viewer_title));
        QCOMPARE(Names(*form.runList), QStringList({"Meanwhile", "Shown"}));

        // A double click on a row, through the grid's own events: the list is
        // filled anew while the grid is still in its mouse handler.
        hook.modal_scripts.push_back([](QDialog*) { return int(mrOk); });
        QTableView* grid = form.runList->grid;
        const QPoint cell = grid->visualRect(grid->model()->index(0, 1)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
        QCOMPARE(hook.modal_forms.size(), size_t(2));
        QCOMPARE(hook.modal_forms.back(), QString("frmRunViewer"));
        QCOMPARE(Names(*form.runList), QStringList({"Meanwhile", "Shown"}));

        hook.modal_scripts.push_back([](QDialog*) { return int(mrCancel); });
        QVERIFY(form.runList->gridAnchorClick(1, "Report"));
        QCOMPARE(hook.modal_forms.back(), QString("frmReportWizard"));

        // The sample viewer's Report button opens the wizard too.
        QVERIFY(SampleReportLauncher != nullptr);
        hook.modal_scripts.push_back([](QDialog*) { return int(mrCancel); });
        SampleReportLauncher(&form, run->samples.front().get());
        QCOMPARE(hook.modal_forms.back(), QString("frmReportWizard"));
        QCOMPARE(hook.unanswered, 0);
    }

    // The exit question: No keeps the window; Yes ends the event loop with 0.
    void exitQuestion()
    {
        Start();
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        hook.task_answers = {mrNo};
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QString("Exit"));
        QCOMPARE(hook.task_dialogs[0].instruction, QString("Exit Sentiva Tavlen Lab Studio ?"));
        QCOMPARE(hook.task_dialogs[0].content, QString("Select No to continue. Yes to exit."));

        // The menu's Exit button asks the same question.
        hook.task_answers = {mrYes};
        QTimer::singleShot(0, &form, [&form] { form.exitAction->trigger(); });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!form.isVisible());
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[1].title, QString("Exit"));
    }

    // Database settings, Apply: No leaves the settings and the program as
    // they were; Yes stores the new path and ends the event loop at once,
    // without the exit question (whose No would keep the program on the old
    // database while the settings name the new one).
    void databaseSwitchIsFinishedOrNotStarted()
    {
        Start();
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        const QString moved = settings->Folder() + "/other/moved.bin";
        QVERIFY(QDir().mkpath(settings->Folder() + "/other"));
        const auto apply = [moved](QDialog* dialog) {
            auto* editor = qobject_cast<TfrmDatabasePath*>(dialog);
            if (editor == nullptr) return int(mrAbort);
            editor->edDBPath->Editor()->setText(moved);
            editor->btOk->click();
            return int(mrNone);
        };
        const auto stored = [] { return ToQString(TXConfiguration::Instance()->GetStoredValue(L"Database", L"")); };
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });

        hook.modal_scripts.push_back(apply);
        hook.task_answers = {mrNo};
        QTimer::singleShot(0, &form, [&form] { form.db_settings->trigger(); });
        guard.start(300);
        QCOMPARE(QCoreApplication::exec(), 99);  // the program runs on
        QCOMPARE(hook.modal_forms, std::vector<QString>({"frmDatabasePath"}));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QString("Database path changed!"));
        QCOMPARE(stored(), QString());
        QVERIFY(form.isVisible());

        hook.modal_scripts.push_back(apply);
        hook.task_answers = {mrYes};
        QTimer::singleShot(0, &form, [&form] { form.db_settings->trigger(); });
        guard.start(10000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[1].title, QString("Database path changed!"));
        QCOMPARE(stored(), moved);
        // Not closed through the exit question: the shut-down destroys it.
        QVERIFY(form.isVisible());
        QCOMPARE(hook.unanswered, 0);
    }

    // Open Archive's file dialog starts where archives are written (the
    // configured database's folder), then in the folder of the archive last
    // chosen while that folder exists.
    void openArchiveStartsWhereArchivesAre()
    {
        Start();
        const QString data = settings->Folder() + "/data";
        const QString elsewhere = settings->Folder() + "/elsewhere";
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(elsewhere));
        TXConfiguration::Instance()->SetDatabasePath((data + "/sorbeldb.bin").toStdWString());
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        // Browses, then presses Ok when a file was chosen, else Cancel.
        const auto browse = [](QDialog* dialog) {
            auto* chooser = qobject_cast<TfrmLoadFileDlg*>(dialog);
            if (chooser == nullptr) return int(mrAbort);
            chooser->edFile->BrowseButton()->click();
            (chooser->edFile->FileName().isEmpty() ? chooser->btCancel : chooser->btOk)->click();
            return int(mrNone);
        };
        const QString working = QDir::currentPath();
        QVERIFY(QDir::setCurrent(settings->Folder()));

        hook.modal_scripts.push_back(browse);
        hook.file_answers.push_back(QString());
        form.open_archive->trigger();
        QCOMPARE(hook.file_dialogs.size(), size_t(1));
        QCOMPARE(hook.file_dialogs[0].folder, data);
        QVERIFY(hook.file_dialogs[0].fileMustExist);

        // An archive chosen elsewhere (not one: the error is shown).
        hook.modal_scripts.push_back(browse);
        hook.file_answers.push_back(elsewhere + "/not an archive.bin");
        hook.task_answers = {mrOk};
        form.open_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QString("Load Database Archive"));
        hook.modal_scripts.push_back(browse);
        hook.file_answers.push_back(QString());
        form.open_archive->trigger();
        QCOMPARE(hook.file_dialogs.size(), size_t(3));
        QCOMPARE(hook.file_dialogs[2].folder, elsewhere);

        // That folder gone: the database's folder again.
        QVERIFY(QDir(elsewhere).removeRecursively());
        hook.modal_scripts.push_back(browse);
        hook.file_answers.push_back(QString());
        form.open_archive->trigger();
        QDir::setCurrent(working);
        QCOMPARE(hook.file_dialogs.size(), size_t(4));
        QCOMPARE(hook.file_dialogs[3].folder, data);
        QCOMPARE(hook.unanswered, 0);
    }

    // A database path that is a link: the dialog starts beside the file the
    // link leads to, where archives are written.
    void openArchiveStartsBesideALinkedDatabase()
    {
        Start();
        const QString data = settings->Folder() + "/linked-data";
        const QString links = settings->Folder() + "/links";
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(links));
        QFile database(data + "/sorbeldb.bin");
        QVERIFY(database.open(QIODevice::WriteOnly));
        database.close();
        QVERIFY(QFile::link(data + "/sorbeldb.bin", links + "/sorbeldb.bin"));
        TXConfiguration::Instance()->SetDatabasePath((links + "/sorbeldb.bin").toStdWString());
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* chooser = qobject_cast<TfrmLoadFileDlg*>(dialog);
            if (chooser == nullptr) return int(mrAbort);
            chooser->edFile->BrowseButton()->click();
            chooser->btCancel->click();
            return int(mrNone);
        });
        hook.file_answers.push_back(QString());
        form.open_archive->trigger();
        QCOMPARE(hook.file_dialogs.size(), size_t(1));
        QCOMPARE(hook.file_dialogs[0].folder, data);
        QCOMPARE(hook.unanswered, 0);
    }

    // Alt+F11 opens the console from any control of the window; a script
    // typed there runs, and the run list shows its effect once it closes.
    void altF11RunsAScriptFromTheConsole()
    {
        Start();
        StoreRun(L"Run A", 1);
        StoreRun(L"Run B", 2);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        QCOMPARE(Names(*form.runList), QStringList({"Run A", "Run B"}));

        // F11 alone does nothing.
        QTest::keyClick(form.runList->grid, Qt::Key_F11);
        QCOMPARE(hook.modal_forms.size(), size_t(0));

        hook.modal_scripts.push_back([](QDialog* dialog) {
            auto* console = qobject_cast<TfrmScripter*>(dialog);
            if (console == nullptr) return int(mrAbort);
            console->cmdmemo->setPlainText(
                "# from the console\n"
                "del_run: name=Run B\n"
                "sql: sql=CREATE TABLE console_made (x)");
            console->btRunScript->click();
            console->btCancel->click();
            return int(mrNone);
        });
        QTest::keyClick(form.runList->grid, Qt::Key_F11, Qt::AltModifier);
        QCOMPARE(hook.modal_forms, std::vector<QString>({"frmScripter"}));
        QCOMPARE(hook.message_boxes.size(), size_t(0));
        QCOMPARE(Names(*form.runList), QStringList({"Run A"}));
        QCOMPARE(Count("sqlite_master WHERE name='console_made'"), 1);
        QVERIFY(Log().contains("Executing CREATE TABLE console_made (x)"));
    }

    // Archive Database: No changes nothing; Yes moves the runs into an
    // archive file and the list shows the no-runs message.
    void archiveDatabase()
    {
        Start();
        StoreRun(L"Run A", 1);
        StoreRun(L"Run B", 2);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();

        hook.task_answers = {mrNo};
        form.create_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QString("Create database archive "));
        QCOMPARE(hook.task_dialogs[0].instruction, QString("Archive current database?"));
        QCOMPARE(hook.task_dialogs[0].content,
                 QString("Archiving moves all runs of the current database to an archive that can be later accessed "
                         "via \"Open Archive\" command"));
        QVERIFY(!Log().contains("Archiving"));
        QCOMPARE(Count("RUN"), 2);

        hook.task_answers = {mrYes, mrOk};
        form.create_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(3));
        const TTaskDialogRequest& done = hook.task_dialogs[2];
        QCOMPARE(done.title, QString("Database Archive"));
        QCOMPARE(done.instruction, QString("The database archive has been successfully created"));
        QVERIFY(done.icon == TDialogIcon::Information);
        QVERIFY(done.content.startsWith("Archive is created in the file \"" + settings->Folder() + "/"));
        const QString archive = done.content.section('"', 1, 1);
        QVERIFY(QFileInfo::exists(archive));
        QCOMPARE(Count("RUN"), 0);
        QVERIFY(!form.runList->grid->isVisible());
        QCOMPARE(form.runList->runPanel->Html(), TframeRunList::NoRunsText);
        const QString log = Log();
        QVERIFY2(log.indexOf("Archiving\n") >= 0 && log.indexOf("Archiving\n") < log.indexOf("Archiving done\n"),
                 qPrintable(log));
        // Still the live database: archiving stays available.
        QVERIFY(form.create_archive->isEnabled());
        QVERIFY(form.import->isEnabled());
    }

    // A failed archive says why under the design's text; the runs stay in
    // the database and no archive is left.
    void archiveFailureSaysWhy()
    {
        Start();
        StoreRun(L"Run A", 1);
        TXDatabase::Instance()->GetSession()
            << "CREATE TRIGGER keep_runs BEFORE DELETE ON RUN BEGIN SELECT RAISE(ABORT, 'kept'); END";
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        hook.task_answers = {mrYes, mrOk};
        form.create_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        const TTaskDialogRequest& failed = hook.task_dialogs[1];
        QCOMPARE(failed.title, QString("Database Archive"));
        QCOMPARE(failed.instruction, QString("Error creating database archive"));
        QVERIFY(failed.icon == TDialogIcon::Error);
        QCOMPARE(failed.content, QString("Please contact application support\nReason: the runs could not be removed "
                                         "from the database: constraint failed"));
        QCOMPARE(Count("RUN"), 1);
        QCOMPARE(Names(*form.runList), QStringList({"Run A"}));
        QVERIFY(QDir(settings->Folder()).entryList({"sorbeldb-archive-*"}).isEmpty());
        QVERIFY(Log().contains("Archiving Failed\n"));
        QVERIFY(!Log().contains("Archiving done\n"));
    }

    // Another program takes the database for itself once the archive has
    // its name and holds it while the runs' removal fails: the database
    // cannot be read again to tell where they are. The box says just that:
    // the archive is kept, and the runs are in one of the two files (here:
    // still in the database), never that they are in the archive, and that
    // the database is read again once that program lets it go. The next
    // start finds the runs in the database as they were copied, and removes
    // that second copy.
    void archiveWhoseDatabaseCannotBeReadAgainKeepsTheArchive()
    {
        Start();
        StoreRun(L"Run A", 1);
        // A commit that the other program keeps out is known to have written
        // nothing (the archive goes then); a removal that fails is not.
        TXDatabase::Instance()->GetSession()
            << "CREATE TRIGGER keep_runs BEFORE DELETE ON RUN BEGIN SELECT RAISE(ABORT, 'kept'); END";
        const QString database = settings->Folder() + "/sorbeldb.bin";
        TDatabaseTaker other(settings->Folder(), database);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        hook.task_answers = {mrYes, mrOk};
        form.create_archive->trigger();
        QVERIFY(other.Took());
        other.LetGo();

        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        const QStringList archives = QDir(settings->Folder()).entryList({"sorbeldb-archive-*.bin"});
        QCOMPARE(archives.size(), 1);
        const QString archive = settings->Folder() + "/" + archives.front();
        QCOMPARE(hook.task_dialogs[1].content,
                 QString("Please contact application support\nReason: the runs could not be removed from the "
                         "database: constraint failed\nThe archive \"%1\" is kept: "
                         "the database could not be read again to tell whether it still holds the runs, which are "
                         "in one of the two files\nThe database could not be read again yet: another program holds "
                         "it. It is read again once that program lets it go: the actions that need the database "
                         "open it again.")
                     .arg(archive));
        // The runs are still in the database, and in the archive.
        TXDatabase::Release();
        {
            std::unique_ptr<soci::session> copy(CreateReadOnlySession(archive.toStdWString()));
            int archived = -1;
            *copy << "SELECT COUNT(*) FROM RUN", soci::into(archived);
            QCOMPARE(archived, 1);
        }
        QCOMPARE(open_database(nullptr, database.toStdWString()), DatabaseReady);
        QCOMPARE(Count("RUN"), 1);
        QVERIFY(!QFileInfo::exists(archive));
        QVERIFY(QDir(settings->Folder()).entryList({".*sorbelbench*"}, QDir::Hidden | QDir::Files).isEmpty());
        QVERIFY(Log().contains("of an archive that was cut off: its 1 RUN rows are those of the database"));
    }

    // The same archive, failed with the database closed: once the other
    // program lets go (here while the box shows), the window opens the
    // database again and lists its runs; while it holds on, the list says
    // that the database is not open and why (never that it has no runs),
    // and the actions that need the database refuse with that reason until
    // it can be opened again.
    void archiveFailureLeavesTheDatabaseOpenOrSaysWhyNot_data()
    {
        QTest::addColumn<bool>("let_go_at_box");
        QTest::newRow("lock released while the box shows") << true;
        QTest::newRow("lock held on") << false;
    }

    void archiveFailureLeavesTheDatabaseOpenOrSaysWhyNot()
    {
        QFETCH(bool, let_go_at_box);
        Start();
        StoreRun(L"Run A", 1);
        const QString database = settings->Folder() + "/sorbeldb.bin";
        TDatabaseTaker other(settings->Folder(), database);
        TErrorBoxHook hook;
        if (let_go_at_box) hook.on_error = [&] { other.LetGo(); };
        TCorvoMainForm form;
        form.show();
        hook.task_answers = {mrYes, mrOk};
        form.create_archive->trigger();
        QVERIFY(other.Took());
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[1].instruction, QString("Error creating database archive"));

        const auto opened_again = [&] {
            QVERIFY(TXDatabase::Instance()->session);
            QCOMPARE(QString::fromStdWString(TXDatabase::Instance()->path), database);
            QCOMPARE(Names(*form.runList), QStringList({"Run A"}));
            QCOMPARE(TXDatabase::Instance()->instruments.size(), size_t(1));
            QVERIFY(form.runList->grid->isVisible());
            QVERIFY(!form.runList->runPanel->isVisible());
            QVERIFY(form.create_archive->isEnabled());
            QVERIFY(Log().contains("Opening the database file " + database + " again\n"));
        };
        if (let_go_at_box) {
            opened_again();
            QCOMPARE(hook.task_dialogs.size(), size_t(2));
            return;
        }

        QVERIFY(!TXDatabase::Instance()->session);
        const QString why = "The database file \"" + database +
                            "\" could not be opened again: another program holds it\n"
                            "The actions that need the database open it again as soon as it can be read.";
        QVERIFY(form.runList->runPanel->isVisible());
        QVERIFY(!form.runList->grid->isVisible());
        QCOMPARE(form.runList->runPanel->Html(), TframeRunList::NotOpenText + "<BR><BR>" + HtmlEscaped(why));
        QVERIFY(Log().contains("The database file " + database +
                               " cannot be opened again: another program holds it\n"));
        // Each action that needs the database tries it again and refuses:
        // no wizard that finds no instrument, no archive question.
        for (QAction* action : {form.import, form.instruments, form.calibrate, form.report, form.report_templates,
                                form.create_archive}) {
            hook.task_answers.push_back(mrOk);
            action->trigger();
            const TTaskDialogRequest& refused = hook.task_dialogs.back();
            QCOMPARE(refused.title, action->text());
            QCOMPARE(refused.instruction, QString("The database is not open"));
            QCOMPARE(refused.content, why);
            QVERIFY(refused.icon == TDialogIcon::Error);
        }
        QCOMPARE(hook.task_dialogs.size(), size_t(8));
        QVERIFY(hook.modal_forms.empty());
        QCOMPARE(form.runList->runPanel->Html(), TframeRunList::NotOpenText + "<BR><BR>" + HtmlEscaped(why));

        // Once the file can be read, the next action opens it and goes on.
        other.LetGo();
        hook.modal_scripts.push_back([](QDialog*) { return int(mrCancel); });
        form.instruments->trigger();
        QCOMPARE(hook.modal_forms, std::vector<QString>{"frmInstrumentBrowser"});
        QCOMPARE(hook.task_dialogs.size(), size_t(8));
        opened_again();
        QCOMPARE(hook.unanswered, 0);
    }

    // While the box that tells how an archive went shows, the list behind
    // it already shows the database now open: the runs it holds, each with
    // its date, never the runs loaded before the archive.
    void archiveBoxesShowTheListReloaded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("instruction");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("archive made") << QString("made") << QString("The database archive has been successfully created")
                                      << QStringList();
        QTest::newRow("archive failed") << QString("failed") << QString("Error creating database archive")
                                        << QStringList({"Run A", "Run B"});
        QTest::newRow("archive opened") << QString("opened") << QString("The database archive has been loaded")
                                        << QStringList({"Run A", "Run B"});
    }

    void archiveBoxesShowTheListReloaded()
    {
        QFETCH(QString, kind);
        QFETCH(QString, instruction);
        QFETCH(QStringList, names);
        Start();
        StoreRun(L"Run A", 1);
        StoreRun(L"Run B", 2);
        std::wstring archive;
        if (kind == "opened") {
            QVERIFY(CreateArchive(archive, nullptr));
            StoreRun(L"Live C", 3);
        }
        if (kind == "failed")
            TXDatabase::Instance()->GetSession()
                << "CREATE TRIGGER keep_runs BEFORE DELETE ON RUN BEGIN SELECT RAISE(ABORT, 'kept'); END";
        TBoxWatchHook hook;
        TCorvoMainForm form;
        form.show();

        bool seen = false;
        hook.on_box = [&](const TTaskDialogRequest& box) {
            if (box.instruction != instruction) return;
            seen = true;
            const TframeRunList& list = *form.runList;
            QCOMPARE(Names(list), names);
            QCOMPARE(list.grid->isVisible(), !names.isEmpty());
            if (names.isEmpty()) QCOMPARE(list.runPanel->Html(), TframeRunList::NoRunsText);
            const std::vector<PTRun>& runs = TXDatabase::Instance()->runs;
            for (int row = 1; row < list.RowCount(); ++row) {
                const PTRun run = list.RunOfRow(row);
                QVERIFY2(run && std::find(runs.begin(), runs.end(), run) != runs.end(),
                         qPrintable(list.CellValue(row, rcName)));
                QVERIFY2(!list.CellText(row, rcDate).isEmpty(), qPrintable(list.CellValue(row, rcName)));
            }
        };
        if (kind == "opened") {
            hook.modal_scripts.push_back(ChooseFile(QString::fromStdWString(archive)));
            hook.task_answers = {mrOk};
            form.open_archive->trigger();
        } else {
            hook.task_answers = {mrYes, mrOk};
            form.create_archive->trigger();
        }
        QVERIFY(seen);
        QCOMPARE(Names(*form.runList), names);
        QCOMPARE(hook.unanswered, 0);
    }

    // Show on a run of an archive that another program changed while it was
    // browsed: rewritten in place with its header as it was (its rows
    // compacted), or changed through SQLite (rows deleted, a Ct changed, rows
    // deleted and the file compacted). No viewer opens with what the changed
    // file holds; the box says in words that the archive was changed and
    // should be opened again, with neither the database library's text nor
    // a code location after it.
    void showingARunOfAnArchiveAnotherProgramChangedSaysSo_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("rewritten in place, header kept") << "rewritten";
        QTest::newRow("rows deleted") << "DELETE FROM TARGET WHERE rowid % 2 = 0";
        QTest::newRow("a Ct changed") << "UPDATE TARGET SET ct = 12.5 WHERE rowid = 1";
        QTest::newRow("rows deleted, file compacted")
            << "DELETE FROM TARGET_DATA WHERE rowid % 3 = 0;DELETE FROM TARGET WHERE rowid % 2 = 0;VACUUM";
    }

    void showingARunOfAnArchiveAnotherProgramChangedSaysSo()
    {
        QFETCH(QString, change);
        Start();
        StoreRun(L"Run A", 1);
        StoreRun(L"Run B", 2);
        std::wstring archive_path;
        QVERIFY(CreateArchive(archive_path, nullptr));
        const QString archive = QString::fromStdWString(archive_path);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        hook.modal_scripts.push_back(ChooseFile(archive));
        hook.task_answers = {mrOk};
        form.open_archive->trigger();
        QVERIFY(TXDatabase::Instance()->archive_mode);
        QCOMPARE(Names(*form.runList), QStringList({"Run A", "Run B"}));

        const QByteArray before = ReadFile(archive);
        if (change == "rewritten") {
            const QString other = settings->Folder() + "/other.bin";
            QVERIFY(QFile::copy(archive, other));
            {
                std::unique_ptr<soci::session> rewriter(CreateSession(other.toStdWString()));
                *rewriter << "DELETE FROM TARGET_DATA WHERE rowid % 3 = 0";
                *rewriter << "VACUUM";
            }
            QByteArray after = ReadFile(other);
            QVERIFY(after != before);
            after.replace(24, 16, before.mid(24, 16));
            after.replace(92, 8, before.mid(92, 8));
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(0));
            QCOMPARE(file.write(after), qint64(after.size()));
            file.close();
        } else {
            std::unique_ptr<soci::session> other(CreateSession(archive_path));
            for (const QString& statement : change.split(';'))
                *other << statement.toStdString();
        }
        QVERIFY(ReadFile(archive) != before);

        const size_t forms = hook.modal_forms.size();
        QVERIFY(form.runList->gridAnchorClick(1, "Show"));
        QCOMPARE(hook.modal_forms.size(), forms);
        QCOMPARE(hook.message_boxes.size(), size_t(1));
        const QString shown = hook.message_boxes[0].text;
        QVERIFY2(shown.contains(QString::fromUtf8(ArchiveChangedText)), qPrintable(shown));
        QVERIFY2(shown.endsWith(QString::fromUtf8(ArchiveChangedText)), qPrintable(shown));
        for (const char* raw : {"malformed", "(General Error)", "No file information"})
            QVERIFY2(!shown.contains(raw), qPrintable(shown));
        QVERIFY(!form.runList->RunOfRow(1)->samples_loaded);
    }

    // Open Archive: the archive's runs without Delete links, the editing
    // actions off (Import Quality Data shown but off), Delete removes
    // nothing, and another archive may still be opened.
    void openArchiveEntersArchiveMode()
    {
        Start("/EnableQC:1");
        StoreRun(L"Old A", 1);
        StoreRun(L"Old B", 2);
        std::wstring archive;
        QVERIFY(CreateArchive(archive, nullptr));
        StoreRun(L"Older C", 3);
        std::wstring second_archive = (settings->Folder() + "/second archive.bin").toStdWString();
        QVERIFY(CreateArchive(second_archive, nullptr));
        StoreRun(L"Live C", 3);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        QCOMPARE(Names(*form.runList), QStringList({"Live C"}));

        QString asked;
        hook.modal_scripts.push_back(ChooseFile(QString::fromStdWString(archive), &asked));
        hook.task_answers = {mrOk};
        form.open_archive->trigger();
        QCOMPARE(asked, QString("Sentiva Database Archive|Please select an archive to open"));
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QString("Database Archive"));
        QCOMPARE(hook.task_dialogs[0].instruction, QString("The database archive has been loaded"));
        QCOMPARE(hook.task_dialogs[0].content,
                 QString("In archive mode, some database functions are inaccessible. To leave archive mode, please "
                         "restart an application"));
        QVERIFY(Log().contains("Loading done\n"));
        QVERIFY(TXDatabase::Instance()->archive_mode);

        for (QAction* action : {form.import, form.create_archive, form.calibrate, form.report_templates,
                                form.import_iqc_run})
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
        QVERIFY(form.import_iqc_run->isVisible());
        QVERIFY(form.btImportQuality->isVisible());
        QVERIFY(!form.btImport->isEnabled());
        for (QAction* action : {form.report, form.instruments, form.show_legend, form.open_archive,
                                form.help_about, form.check_updates})
            QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));

        QCOMPARE(Names(*form.runList), QStringList({"Old A", "Old B"}));
        QCOMPARE(form.runList->LinksMarkup(), TframeRunList::ArchiveLinksText);
        QVERIFY(!form.runList->LinksMarkup().contains("Delete"));
        // The Delete key deletes nothing in an archive, and asks nothing.
        form.runList->SelectRows({1});
        QTest::keyClick(form.runList->grid, Qt::Key_Delete);
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(Count("RUN"), 2);
        QCOMPARE(form.runList->RowCount(), 3);

        // The shown state is kept when the window shows again.
        form.hide();
        form.show();
        QVERIFY(!form.import->isEnabled());

        // Another archive may be opened.
        hook.modal_scripts.push_back(ChooseFile(QString::fromStdWString(second_archive)));
        hook.task_answers.push_back(mrOk);
        form.open_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[1].title, QString("Database Archive"));
        QCOMPARE(Names(*form.runList), QStringList({"Older C"}));
        QVERIFY(!form.import->isEnabled());
    }

    // Open Archive while another program holds the archive locked: its
    // checks wait for the lock on a thread of their own while the window
    // paints and the progress dialog shows the check; a click made
    // meanwhile never acts. Let go, the archive is loaded, and its folder
    // is remembered in one write of the settings.
    void openArchiveWaitsForALockWithTheWindowPainting()
    {
        Start();
        StoreRun(L"Old A", 1);
        std::wstring archive;
        QVERIFY(CreateArchive(archive, nullptr));
        StoreRun(L"Live B", 2);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        QCOMPARE(Names(*form.runList), QStringList({"Live B"}));
        sqlite_api::sqlite3* other = nullptr;
        QCOMPARE(sqlite_api::sqlite3_open(QString::fromStdWString(archive).toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite_api::sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

        SetProcessMessagesHook(&ProcessPaintAndTimerEvents);
        const std::string ini = QString::fromStdWString(settings->Reader().GetFilePath()).toStdString();
        TSyncGate file_syncs;
        TPaintCounter paints(&form);
        QSignalSpy imports(form.btImport, &QAbstractButton::clicked);
        bool locked = true;
        int ticks = 0;
        int paints_at_start = 0;
        QString shown;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, [&] {
            form.update();
            for (QWidget* widget : form.findChildren<QWidget*>()) widget->update();
            if (!locked || !frmProgressDlg || !frmProgressDlg->isVisible()) return;
            if (++ticks == 1) {
                paints_at_start = paints.count;
                QueueClick(form.btImport);
                return;
            }
            if (ticks < 10 || paints.count == paints_at_start) return;
            shown = frmProgressDlg->lblAction->text() + "|" + frmProgressDlg->lblStep->text();
            sqlite_api::sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            locked = false;
        });
        ticker.start();
        hook.modal_scripts.push_back(ChooseFile(QString::fromStdWString(archive)));
        hook.task_answers = {mrOk};
        form.open_archive->trigger();
        ticker.stop();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        SetProcessMessagesHook(nullptr);
        sqlite_api::sqlite3_close(other);

        QVERIFY(!locked);
        QCOMPARE(shown, QString("Opening archive|Checking archive..."));
        QCOMPARE(imports.count(), 0);
        QCOMPARE(hook.modal_forms.size(), size_t(1));  // the file dialog alone
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].instruction, QString("The database archive has been loaded"));
        QCOMPARE(Names(*form.runList), QStringList({"Old A"}));
        const std::vector<std::string> synced = file_syncs.Synced();
        QCOMPARE(std::count(synced.begin(), synced.end(), ini), std::ptrdiff_t(1));
    }

    // Archive Database and Open Archive show the progress dialog while they
    // work, with the step under way, and hide it before their message box:
    // what a timer of the main window sees while the engine reports.
    void archivesShowTheProgressDialog()
    {
        Start();
        StoreRun(L"Run A", 1);
        StoreRun(L"Run B", 2);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();

        QStringList seen;
        QTimer watcher;
        watcher.setInterval(0);
        connect(&watcher, &QTimer::timeout, [&seen] {
            if (!frmProgressDlg || !frmProgressDlg->isVisible()) return;
            const QString shown = frmProgressDlg->lblAction->text() + "|" + frmProgressDlg->lblStep->text();
            if (!seen.contains(shown)) seen << shown;
        });
        watcher.start();

        hook.task_answers = {mrYes, mrOk};
        form.create_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[1].instruction, QString("The database archive has been successfully created"));
        for (const char* shown : {"Creating archive|Copying database to archive...",
                                  "Creating archive|Removing runs from database...",
                                  "Creating archive|Loading runs..."})
            QVERIFY2(seen.contains(shown), qPrintable(seen.join('\n')));
        QVERIFY(!frmProgressDlg->isVisible());

        const QString archive = hook.task_dialogs[1].content.section('"', 1, 1);
        seen.clear();
        hook.modal_scripts.push_back(ChooseFile(archive));
        hook.task_answers = {mrOk};
        form.open_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(3));
        QCOMPARE(hook.task_dialogs[2].instruction, QString("The database archive has been loaded"));
        for (const char* shown : {"Opening archive|Checking archive...", "Opening archive|Loading runs..."})
            QVERIFY2(seen.contains(shown), qPrintable(seen.join('\n')));
        QVERIFY(!frmProgressDlg->isVisible());
        QCOMPARE(Names(*form.runList), QStringList({"Run A", "Run B"}));
    }

    // Open Archive that fails: the error dialog with the engine's text and,
    // under it, why (the reason is logged too), the log line of how it
    // ended, the list refreshed and the file left as it was; Cancel does
    // nothing.
    void openArchiveFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << QString("missing.bin") << QString("missing")
                                      << QString("Error:File does not exist or is not accessible")
                                      << QString("No such file or directory");
        QTest::newRow("text file") << QString("text.bin") << QString("text")
                                   << QString("Error: Invalid database file") << QString("The file is not a database");
        QTest::newRow("folder") << QString("folder.bin") << QString("folder")
                                << QString("Error:File does not exist or is not accessible")
                                << QString("The name is a folder, not a file");
        QTest::newRow("cut database") << QString("cut.bin") << QString("cut")
                                      << QString("Error: Invalid database file") << QString("The file is damaged");
        QTest::newRow("newer version")
            << QString("newer.bin") << QString("newer") << QString("Error: Incompatible database version")
            << QString("The archive was written by a newer version of the program (database version 9.99, this "
                       "program's version %1)")
                   .arg(QString::fromStdString(GetExpectedDatabaseVersion()));
        QTest::newRow("log beside") << QString("held.bin") << QString("log") << QString("Error: Invalid database file")
                                    << QString("Another program's write-ahead log lies beside it");
        QTest::newRow("damaged stamp")
            << QString("stamp.bin") << QString("stamp") << QString("Error: Invalid archive signature")
            << QString("The archive's stamp is damaged: the date on which the archive was made cannot be read");
    }

    void openArchiveFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QFETCH(QString, reason);
        Start();
        StoreRun(L"Live", 1);
        const QString path = settings->Folder() + "/" + file;
        if (kind == "text") {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("plain text, no database\n");
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "cut" || kind == "newer" || kind == "stamp" || kind == "log") {
            // A whole archive of the live database, then cut short, marked
            // as written by a newer version, or with a stamp without date.
            QVERIFY(QFile::copy(settings->Folder() + "/sorbeldb.bin", path));
            {
                std::unique_ptr<soci::session> archive(CreateSession(path.toStdWString()));
                *archive << "CREATE TABLE SBENCH_ARCHIVE(date INTEGER, comment TEXT)";
                if (kind == "stamp") *archive << "INSERT INTO SBENCH_ARCHIVE(comment) VALUES('x')";
                else *archive << "INSERT INTO SBENCH_ARCHIVE(date) VALUES(1700000000)";
                if (kind == "newer") *archive << "UPDATE SBENCH_VERSION SET version='9.99'";
            }
            if (kind == "cut") QVERIFY(QFile::resize(path, QFileInfo(path).size() / 2));
            if (kind == "log") {
                // Another program's log, as it lies beside an archive that
                // program holds open.
                QFile log(path + "-wal");
                QVERIFY(log.open(QIODevice::WriteOnly));
                log.write("changes");
            }
        }
        const QByteArray bytes = ReadFile(path);
        // The settings file keeps the last folder chosen; nothing else comes.
        const QStringList listing = QDir(settings->Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) << "Sorbelbench.ini";
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();

        hook.modal_scripts.push_back(ChooseFile(QString()));
        form.open_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QVERIFY(!Log().contains("Loading done") && !Log().contains("Loading Failed"));

        hook.modal_scripts.push_back(ChooseFile(path));
        hook.task_answers = {mrOk};
        form.open_archive->trigger();
        QCOMPARE(hook.task_dialogs.size(), size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QString("Load Database Archive"));
        QCOMPARE(hook.task_dialogs[0].instruction,
                 QString("Error loading database archive. Please restart an application"));
        QVERIFY(hook.task_dialogs[0].icon == TDialogIcon::Error);
        const QString content = hook.task_dialogs[0].content;
        QCOMPARE(content.section('\n', 0, 0), error);
        QVERIFY2(content.section('\n', 1).startsWith(reason), qPrintable(content));
        const QString log = Log();
        QVERIFY2(log.contains("Cannot open the archive " + path + ": " + content.section('\n', 1) + "\n"),
                 qPrintable(log));
        if (kind == "stamp") {
            // The database library's own text is kept for the log alone.
            QCOMPARE(content.section('\n', 1), reason);
            QVERIFY2(log.contains("Archive stamp of " + path + ": Null value fetched"), qPrintable(log));
        }
        QVERIFY(log.contains("Loading done\n"));
        QVERIFY(!TXDatabase::Instance()->archive_mode);
        QVERIFY(form.import->isEnabled());
        QCOMPARE(Names(*form.runList), QStringList({"Live"}));
        QCOMPARE(ReadFile(path), bytes);
        QStringList after = QDir(settings->Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (!after.contains("Sorbelbench.ini")) after << "Sorbelbench.ini";
        QStringList expected = listing;
        expected.removeDuplicates();
        expected.sort();
        after.sort();
        QCOMPARE(after, expected);
    }

    // Deleting from the main window's list: a run whose sample another run
    // uses as extraction negative control stays; the other one goes.
    void deletionRefusesASharedExtractionBlank()
    {
        Start();
        PTRun holder = StoreRun(L"Holder", 1, nullptr, true);
        StoreRun(L"User", 2, holder->samples.front().get());
        StoreRun(L"Plain", 3);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.show();
        QVector<int> rows;
        for (int row = 1; row < form.runList->RowCount(); ++row)
            if (form.runList->CellValue(row, rcName) != "User") rows << row;
        form.runList->SelectRows(rows);
        hook.task_answers = {mrYes, mrOk};
        QTest::keyClick(form.runList->grid, Qt::Key_Delete);
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[0].title, QString("Remove selected run(s)?"));
        QCOMPARE(hook.task_dialogs[0].defaultButton, TDialogButtons(0));  // confirms the Delete: Yes at hand
        QCOMPARE(hook.task_dialogs[1].title, QString("Error deleting runs"));
        QVERIFY(hook.task_dialogs[1].content.contains("Cannot delete run \"Holder\" containing extraction negative for:\nUser\n"));
        QCOMPARE(Names(*form.runList), QStringList({"Holder", "User"}));
        QCOMPARE(Count("RUN"), 2);
    }

    // Pictures for people: the main window with runs, empty, and with its
    // database not open.
    void shots()
    {
        if (qEnvironmentVariableIsEmpty("SORBEL_SHOTS_DIR")) QSKIP("SORBEL_SHOTS_DIR not set");
        Start("/EnableQC:1");
        for (int i = 1; i <= 6; ++i) StoreRun(L"Run 2024-0" + std::to_wstring(i), i);
        TScriptedDialogHook hook;
        TCorvoMainForm form;
        form.resize(1100, 700);
        form.show();
        SaveShot(&form, "main_form_runs");
        std::wstring archive;
        QVERIFY(CreateArchive(archive, nullptr));
        form.RefreshRunList();
        SaveShot(&form, "main_form_empty");
        form.bigCircleMenu->popup(form.mapToGlobal(QPoint(8, 70)));
        SaveShot(form.bigCircleMenu, "main_form_menu");
        form.bigCircleMenu->hide();
        // An archive that failed while another program held the database:
        // the list says that the database is not open, and why. On a real
        // display SORBEL_SHOTS_HOLD_MS keeps it up for a screen capture.
        StoreRun(L"Run 2024-07 of the second extraction series, kit lot 4711-B, plate 3", 7);
        // The archive's default name counts seconds.
        QTest::qWait(1100);
        TDatabaseTaker other(settings->Folder(), settings->Folder() + "/sorbeldb.bin");
        hook.task_answers = {mrYes, mrOk};
        form.create_archive->trigger();
        QVERIFY(!TXDatabase::Instance()->session);
        SaveShot(&form, "main_form_not_open");
        if (const int hold = qEnvironmentVariableIntValue("SORBEL_SHOTS_HOLD_MS"); hold > 0) {
            form.showMaximized();
            QTest::qWait(hold);
        }
    }
};

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
