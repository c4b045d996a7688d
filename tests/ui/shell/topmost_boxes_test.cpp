// Windows kept on top (the progress dialog, the start-up splash) never cover
// a dialog: every box, task dialog, file dialog and modal form finds them
// hidden, whoever opens it (a wizard's error, the slot guard, a launcher,
// start-up's fatal box). A window hidden for a box comes back only when its
// work goes on (the next progress of a running task, the next step of
// start-up), never while a box is open, and stays closed when its task
// ended with the box.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/config_registry_reader.h"
#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "core/db/xdatabase.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/support/curve_fixture.h"
#include "ui/reports/report_wizard.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/splash_form.h"
#include "ui/shell/start_application.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/wizard.h"

namespace {

constexpr int PlainStdInstrument = 10;  // Mx3000P / Cardo-3

// The object names of the visible windows that stay on top of the others.
QStringList VisibleOnTop()
{
    QStringList names;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            names << window->objectName();
    names.sort();
    return names;
}

// The object names of the windows that make way for dialogs, shown or not.
QStringList MakingWay()
{
    QStringList names;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (MakesWayForDialogs(window)) names << window->objectName();
    names.sort();
    return names;
}

// A scripted hook that notes, for every dialog as it opens, which windows
// stay on top in sight, and runs `during` while the dialog is open.
class TOnTopWatch : public TScriptedDialogHook {
public:
    int MessageBox(const TMessageBoxRequest& request) override
    {
        Note();
        return TScriptedDialogHook::MessageBox(request);
    }
    int TaskDialog(const TTaskDialogRequest& request) override
    {
        Note();
        return TScriptedDialogHook::TaskDialog(request);
    }
    QString FileDialog(const TFileDialogRequest& request) override
    {
        Note();
        return TScriptedDialogHook::FileDialog(request);
    }
    bool PrintDialog(QWidget* parent) override
    {
        Note();
        return TScriptedDialogHook::PrintDialog(parent);
    }
    int ExecModal(QDialog* dialog) override
    {
        Note();
        return TScriptedDialogHook::ExecModal(dialog);
    }

    std::vector<QStringList> on_top;     // per dialog, in order
    std::vector<QStringList> making_way;  // per dialog: those that exist
    std::function<void()> during;

private:
    void Note()
    {
        on_top.push_back(VisibleOnTop());
        making_way.push_back(MakingWay());
        if (during) during();
    }
};

// Counts the times a window was shown.
class TShowCounter : public QObject {
public:
    explicit TShowCounter(QWidget* window) { window->installEventFilter(this); }
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show) ++shows;
        return false;
    }
};

// Runs `action` on the modal widget as soon as it is open.
void WhenOpen(std::function<void(QWidget*)> action)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

}  // namespace

class TopMostBoxesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        delete frmProgressDlg.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A report that cannot be written: its error box finds the progress
    // dialog, which showed while the report was made, hidden, and the dialog
    // does not come back after the box.
    void failedReportBoxOverNoProgress_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("folder missing") << "missing/folder/r.csv";
        QTest::newRow("path is a folder") << "taken.csv";
    }
    void failedReportBoxOverNoProgress()
    {
        QFETCH(QString, target);
        auto settings = std::make_unique<TTestSettings>();
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
        QVERIFY(QDir(settings->Folder()).mkdir(QStringLiteral("taken.csv")));
        {
            PTInstrument instrument = TestInstrument(PlainStdInstrument);
            instrument->Save();
            instrument->SaveCalibration();
            TXDatabase::Instance()->instruments.push_back(instrument);
            PTRun run = TestRun(instrument, PlateSamples(4), L"Alpha");
            for (auto& sample : run->samples) SetIacCurves(*sample);
            run->SetPcrNegativeControl(run->samples[0].get());
            run->Calculate(nullptr);
            run->SaveToDb(nullptr);
            TXDatabase::Instance()->runs.push_back(run);
            auto report = std::make_shared<TReport>(InvalidRowId, L"Mastitis", rtCsv, 0x3fff);
            report->SaveToDb();
            TXDatabase::Instance()->reports.push_back(report);
        }
        TShowCounter progress_shows(CreateProgressDialog(nullptr));

        TOnTopWatch hook;
        {
            TfrmReportWizard form;
            TfrmReportWizard::AddRunToTree(form.dstSamples, TXDatabase::Instance()->runs[0].get(), nullptr);
            form.show();
            form.wizard->Next();
            QCOMPARE(form.wizard->ActivePage(), form.pgReportParameters);
            hook.file_answers = {settings->Folder() + QLatin1Char('/') + target};
            form.wizard->Finish();
            QVERIFY(form.isVisible());
        }
        QCOMPARE(hook.task_dialogs.size(), std::size_t(1));
        QCOMPARE(hook.task_dialogs[0].title, QStringLiteral("Error creating report"));
        QVERIFY(progress_shows.shows > 0);
        QCOMPARE(hook.on_top.size(), std::size_t(2));  // the save dialog, the error box
        QCOMPARE(hook.on_top[1], QStringList());
        QVERIFY(!frmProgressDlg->isVisible());
        ReleaseTestDatabase(settings);
    }

    // Every way a dialog opens while a task runs: the dialog finds the
    // progress dialog hidden; progress reported while it is open (by a timer,
    // another indicator) does not bring it back; after it, the task's next
    // step or position does, and after the task's end nothing does.
    void dialogsWhileATaskRuns_data()
    {
        QTest::addColumn<QString>("way");
        for (const char* way : {"error message", "question", "application error", "slot guard", "launcher",
                                "file dialog", "print dialog", "modal form"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }
    void dialogsWhileATaskRuns()
    {
        QFETCH(QString, way);
        QWidget owner;
        owner.setObjectName(QStringLiteral("owner"));
        owner.show();
        TfrmProgressDlg* dialog = CreateProgressDialog(&owner);
        std::unique_ptr<TProgressDlgIndicator> progress(CreateProgressDialogIndicator());
        std::unique_ptr<TProgressDlgIndicator> other(CreateProgressDialogIndicator());
        progress->StartTask(L"Importing data file");
        QVERIFY(dialog->isVisible());

        TOnTopWatch hook;
        hook.modal_scripts.push_back([](QDialog*) { return int(mrCancel); });
        bool shown_during = true;
        hook.during = [&] {
            progress->SetPosition(40);
            progress->SetStep(L"Validating", 2, 3);
            other->StartTask(L"Saving");
            shown_during = dialog->isVisible();
        };
        QDialog form(&owner);
        form.setObjectName(QStringLiteral("form"));
        if (way == "error message") {
            ShowErrorMessage(&owner, "Error", "Something failed", "Disk full");
        } else if (way == "question") {
            AskWarningYesNo(nullptr, "Warning", "Go on?", "");
        } else if (way == "application error") {
            ShowApplicationError("Disk full");
        } else if (way == "slot guard") {
            QVERIFY(!GuardSlot(&owner, [] { throw std::runtime_error("Disk full"); }));
        } else if (way == "launcher") {
            QCOMPARE(GuardLauncher(0, []() -> int { throw std::runtime_error("Disk full"); }), 0);
        } else if (way == "file dialog") {
            TFileDialogRequest request;
            request.parent = &owner;
            DialogHook().FileDialog(request);
        } else if (way == "print dialog") {
            DialogHook().PrintDialog(&owner);
        } else {
            ExecModal(&form);
        }
        QCOMPARE(hook.on_top.size(), std::size_t(1));
        QCOMPARE(hook.on_top[0], QStringList());
        QCOMPARE(hook.making_way[0], QStringList{"frmProgressDlg"});
        // Operations run inside a modal form: their progress shows over it.
        // Over a box nothing comes back while it is open.
        const bool modal_form = way == "modal form";
        QCOMPARE(shown_during, modal_form);
        QCOMPARE(dialog->isVisible(), modal_form);
        // The task still runs: its next report brings the dialog back.
        progress->SetPosition(80);
        QVERIFY(dialog->isVisible());
        QCOMPARE(VisibleOnTop(), QStringList{"frmProgressDlg"});

        // A task that ended after its box (the box told of its failure)
        // leaves the dialog hidden, whoever reports next.
        other->EndTask(L"Saving");
        other->StartTask(L"Creating report");
        QVERIFY(dialog->isVisible());
        hook.during = nullptr;
        ShowErrorMessage(&owner, "Error creating report", "There was an error creating report.", "Disk full");
        other->EndTask(L"Creating report");
        progress->SetPosition(100);
        progress->SetStep(L"Done", 3, 3);
        QVERIFY(!dialog->isVisible());
        // A later task shows it as ever.
        other->StartTask(L"Saving");
        QVERIFY(dialog->isVisible());
    }

    // A fatal start: the one box finds the splash, which start-up showed,
    // hidden, and the program ends without it coming back.
    void fatalStartBoxOverNoSplash_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("database is a folder") << "folder";
    }
    void fatalStartBoxOverNoSplash()
    {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QByteArray saved_xdg = qgetenv("XDG_DATA_HOME");
        const bool had_xdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (folder + "/data").toLocal8Bit());
        const QString database = folder + "/data/Sorbelbench/sorbeldb.bin";
        QVERIFY(QDir().mkpath(folder + "/data/Sorbelbench"));
        if (fault == "folder") {
            QVERIFY(QDir().mkpath(database));
        } else {
            QFile garbage(database);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write("This is no database at all.\n");
        }
        int result = 0;
        TOnTopWatch hook;
        QPointer<QWidget> splash;
        hook.during = [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == "SplashForm") splash = window;
        };
        result = RunApplication({L"/Database:" + database.toStdWString()}, std::make_shared<TFolderReader>(folder));
        // The fatal end told the application to quit, which every later
        // modal loop of this process would obey at once; a loop of the
        // application's own clears that.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        if (had_xdg)
            qputenv("XDG_DATA_HOME", saved_xdg);
        else
            qunsetenv("XDG_DATA_HOME");
        QCOMPARE(result, 1);
        QCOMPARE(hook.message_boxes.size(), std::size_t(1));
        // The design's line first; the file and the reason follow it.
        QCOMPARE(hook.message_boxes[0].text.section('\n', 0, 0), QStringLiteral("Fatal error: Cannot open database."));
        QVERIFY(hook.message_boxes[0].text.contains("\nReason: "));
        QCOMPARE(hook.on_top[0], QStringList());
        QVERIFY(hook.making_way[0].contains("SplashForm"));
        QVERIFY(splash == nullptr);  // released at the end
    }

    // A box while start-up goes on: the splash makes way and comes back at
    // start-up's next report; when its counter runs out while it is hidden
    // it closes for good, and its indicator goes on safely.
    void splashMakesWayWhileStartUpGoesOn()
    {
        QPointer<TSplashForm> splash = new TSplashForm(nullptr, false);
        splash->show();
        splash->IncrementCounter();
        std::unique_ptr<TSplashFormProgressIndicator> progress(CreateSplashProgressIndicator(splash));
        progress->StartTask(L"Loading database");
        QCOMPARE(VisibleOnTop(), QStringList{"SplashForm"});

        TOnTopWatch hook;
        bool shown_during = true;
        hook.during = [&] {
            progress->SetStep(L"Loading runs...", 2, 3);
            progress->BusyTick();
            shown_during = splash->isVisible();
        };
        ShowInfoMessage(nullptr, "Note", "A note of start-up", "");
        QCOMPARE(hook.on_top[0], QStringList());
        QVERIFY(!shown_during);
        QVERIFY(!splash->isVisible());
        progress->SetPosition(50);
        QVERIFY(splash->isVisible());

        // An about box opened meanwhile: the splash makes way, the about box
        // (kept on top as well) does not.
        bool about_shown = false;
        hook.during = nullptr;
        hook.modal_scripts.push_back([&](QDialog* about) {
            about_shown = about->isVisible();
            return int(mrOk);
        });
        ShowAbout(nullptr);
        QCOMPARE(hook.on_top[1], QStringList());
        QVERIFY(about_shown);
        QVERIFY(!splash->isVisible());
        progress->SetStep(L"Loading reports...", 3, 3);
        QVERIFY(splash->isVisible());

        // Its counter runs out while a box hides it: it closes and goes.
        hook.during = [&] {
            while (splash && splash->Counter() > 0) splash->DecrementCounter();
        };
        ShowErrorMessage(nullptr, "Error", "Something failed", "");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(splash == nullptr);
        progress->SetPosition(80);
        progress->EndTask(L"Loading database");
        QCOMPARE(VisibleOnTop(), QStringList());
    }

    // A real box asked with the splash as its parent hides it all the same
    // and does not hang on it: the splash closes and goes while the box
    // waits, and the box lives on until it is answered.
    void realBoxOutlivesTheSplash()
    {
        QPointer<TSplashForm> splash = new TSplashForm(nullptr, false);
        splash->show();
        QPointer<QWidget> box;
        QWidget* box_parent = splash;
        bool splash_gone = false;
        bool splash_shown = true;
        WhenOpen([&](QWidget* modal) {
            box = modal;
            box_parent = modal->parentWidget();
            splash_shown = splash->isVisible();
            splash->DecrementCounter();  // its timer's share: it closes
            QTimer::singleShot(50, [&] {
                splash_gone = splash == nullptr;
                if (auto* message = qobject_cast<QMessageBox*>(box.data()))
                    message->button(QMessageBox::Ok)->click();
            });
        });
        TMessageBoxRequest request;
        request.parent = splash;
        request.caption = "Application";
        request.text = "Fatal error: Cannot open database.";
        request.icon = TDialogIcon::Error;
        QCOMPARE(DialogHook().MessageBox(request), int(mrOk));
        QVERIFY(box_parent == nullptr);
        QVERIFY(!splash_shown);
        QVERIFY(splash_gone);
    }
};

QTEST_MAIN(TopMostBoxesTest)
#include "topmost_boxes_test.moc"
