// Windows placed under a real window manager: on an X server of its own
// (Xvfb, 1366 x 768 and 1280 x 800) with openbox framing the windows, the
// report wizard, an information box, a box too tall for the screen and the
// import wizard's exit question open five times each, at the desktop's font
// and with QT_FONT_DPI=120; every time each one's frame, as the window
// manager placed it, lies within the screen with its title bar on it, and
// the exit question lies over its wizard. The window manager frames and
// places a window in its own time, so the order in which its word reaches
// the program differs from one opening to the next; the offscreen platform
// of the other window tests has no window manager.
//
// The test runs itself as a child on the xcb platform (ctest sets
// QT_QPA_PLATFORM=offscreen); the child opens the windows and prints one
// line per window looked at and one per problem. Where Xvfb or openbox is
// not installed, the test is skipped.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/readers/zkt_export_fixture.h"
#include "core/support/curve_fixture.h"
#include "core/base/xlog.h"
#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "core/scripts/database_utils.h"
#include "ui/reports/report_wizard.h"
#include "ui/runs/import_wizard.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/wizard.h"

namespace {

const char* const ChildOption = "--placement-child";

// "x,y wxh", for the problems the child prints.
QString Where(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}
constexpr int Openings = 5;
// "ZKT4100 v1.4".
constexpr int ZktStdInstrument = 1;

// ----- the child: opens the windows on the X server it is given -----------------

// Where a shown window lies once the window manager has framed and placed
// it: its frame, once that is known and has not changed for a while.
struct TPlaced {
    QRect frame;
    QMargins margins;
    bool settled = false;
};

TPlaced WaitUntilPlaced(QWidget* window)
{
    constexpr int StillMs = 500;
    constexpr int TimeoutMs = 5000;
    TPlaced placed;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer still;
    still.start();
    while (clock.elapsed() < TimeoutMs) {
        QTest::qWait(25);
        const QWindow* handle = window->windowHandle();
        if (handle == nullptr || !handle->isExposed()) continue;
        const QMargins margins = handle->frameMargins();
        const QRect frame = handle->frameGeometry();
        if (frame != placed.frame || margins != placed.margins) {
            placed.frame = frame;
            placed.margins = margins;
            still.restart();
        } else if (margins.top() > 0 && still.elapsed() >= StillMs) {
            placed.settled = true;
            break;
        }
    }
    return placed;
}

class TChild {
public:
    // Looks at `window` where the window manager put it: the problems are
    // printed under `what`.
    TPlaced Look(QWidget* window, const QString& what)
    {
        const TPlaced placed = WaitUntilPlaced(window);
        const QRect screen = window->screen()->geometry();
        const auto problem = [&](const QString& text) {
            Print(QStringLiteral("problem %1: %2 (frame %3, margins %4 %5 %6 %7, screen %8x%9)")
                      .arg(what, text, Where(placed.frame))
                      .arg(placed.margins.left())
                      .arg(placed.margins.top())
                      .arg(placed.margins.right())
                      .arg(placed.margins.bottom())
                      .arg(screen.width())
                      .arg(screen.height()));
        };
        Print(QStringLiteral("looked %1").arg(what));
        // SORBEL_PLACEMENT_HOLD names a window to keep on screen for a while
        // (to look at it, or take a picture of the screen).
        if (qEnvironmentVariable("SORBEL_PLACEMENT_HOLD") == what) QTest::qWait(15000);
        if (!placed.settled)
            problem(QStringLiteral("no frame known, or the window manager did not leave it in place"));
        else if (!screen.contains(placed.frame))
            problem(placed.frame.top() < screen.top() ? QStringLiteral("title bar above the screen")
                                                      : QStringLiteral("frame not within the screen"));
        return placed;
    }

    // One line to the file named by SORBEL_PLACEMENT_REPORT (the engine's
    // log may write to the standard output too), else to the standard output.
    static void Print(const QString& line)
    {
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        QFile report(qEnvironmentVariable("SORBEL_PLACEMENT_REPORT"));
        if (!report.fileName().isEmpty() && report.open(QIODevice::WriteOnly | QIODevice::Append)) {
            report.write(bytes);
            return;
        }
        std::fputs(bytes.constData(), stdout);
        std::fflush(stdout);
    }
};

// Closes the next message box that opens, once `look` has looked at it:
// with No where it has that button, else with its first one.
void AnswerNextBox(const std::function<void(QMessageBox*)>& look)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, look] {
        QMessageBox* box = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QMessageBox*>(window); found != nullptr && found->isVisible()) box = found;
        if (box == nullptr) return;
        poll->stop();
        poll->deleteLater();
        look(box);
        QAbstractButton* button = box->button(QMessageBox::No);
        if (button == nullptr && !box->buttons().isEmpty()) button = box->buttons().front();
        if (button != nullptr)
            button->click();
        else
            box->reject();
    });
    poll->start();
}

// Forms run by the scripts queued here (shown, not modal); the message
// boxes are the program's own.
class TFormsHook : public TDialogHook {
public:
    TFormsHook() : previous(SetDialogHook(this)) {}
    ~TFormsHook() override { SetDialogHook(previous); }
    TFormsHook(const TFormsHook&) = delete;
    TFormsHook& operator=(const TFormsHook&) = delete;

    int ExecModal(QDialog* dialog) override
    {
        if (!script) return mrCancel;
        dialog->show();
        const int answer = script(dialog);
        dialog->hide();
        return answer;
    }

    std::function<int(QDialog*)> script;

private:
    TDialogHook* previous;
};

int RunChild(int argc, char** argv)
{
    TGuardedApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        TChild::Print(QStringLiteral("problem the child runs on %1, not xcb").arg(QGuiApplication::platformName()));
        return 1;
    }
    auto settings = std::make_unique<TTestSettings>();
    TXLog::Instance()->SetDestination((settings->Folder() + QStringLiteral("/placement.log")).toStdWString());
    if (OpenTestDatabase(*settings) != DatabaseReady) {
        TChild::Print(QStringLiteral("problem the database did not open"));
        return 1;
    }
    // A calibrated instrument and an export of its plate, for a run in the
    // import wizard (its exit question asks only then).
    PTInstrument zkt = TestInstrument(ZktStdInstrument);
    zkt->name = L"Bench cycler of the microbiology laboratory";
    zkt->Save();
    zkt->SaveCalibration();
    TXDatabase::Instance()->instruments.push_back(zkt);
    const QString data = settings->Folder() + QStringLiteral("/plate.run.csv");
    {
        const std::string bytes = ZktDataFile(ZktPlateCurves(*zkt->std_instrument));
        QFile file(data);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
            TChild::Print(QStringLiteral("problem the export was not written"));
            return 1;
        }
    }

    TChild child;
    TFormsHook hook;
    for (int i = 1; i <= Openings; ++i) {
        hook.script = [&](QDialog* form) {
            child.Look(form, QStringLiteral("report wizard %1").arg(i));
            return int(mrCancel);
        };
        StartReportWizard(nullptr);

        AnswerNextBox([&](QMessageBox* box) { child.Look(box, QStringLiteral("information box %1").arg(i)); });
        ShowInfoMessage(nullptr, QStringLiteral("Report"), QStringLiteral("The report was written."),
                        QStringLiteral("It lies in the folder of the last report."));

        // A box whose text is taller than the screen (it scrolls its text).
        QStringList lines;
        for (int line = 1; line <= 80; ++line)
            lines << QStringLiteral("Sample %1 of the run could not be read from the export file").arg(line);
        AnswerNextBox([&](QMessageBox* box) { child.Look(box, QStringLiteral("tall box %1").arg(i)); });
        ShowErrorMessage(nullptr, QStringLiteral("Import"), QStringLiteral("The export could not be read."),
                         lines.join(QLatin1Char('\n')));

        hook.script = [&](QDialog* dialog) {
            auto* form = qobject_cast<TfrmImportWizard*>(dialog);
            if (form == nullptr) return int(mrAbort);
            form->wizard->Next();
            form->edDataFile->SetFileName(data);
            form->wizard->Next();
            if (!form->ImportedRun()) {
                TChild::Print(QStringLiteral("problem import wizard %1: the run was not imported").arg(i));
                return int(mrCancel);
            }
            const TPlaced wizard = child.Look(form, QStringLiteral("import wizard %1").arg(i));
            bool asked = false;
            AnswerNextBox([&](QMessageBox* box) {
                asked = true;
                const QString what = QStringLiteral("exit question %1").arg(i);
                const TPlaced question = child.Look(box, what);
                if (!wizard.frame.contains(question.frame.center()))
                    TChild::Print(QStringLiteral("problem %1: not over its wizard (at %2, the wizard at %3)")
                                      .arg(what, Where(question.frame), Where(wizard.frame)));
            });
            // Cancel asks whether to leave the run; No keeps the wizard.
            form->reject();
            if (!asked) TChild::Print(QStringLiteral("problem import wizard %1: no exit question").arg(i));
            return int(mrCancel);
        };
        RunImportWizard(nullptr);
    }
    ReleaseTestDatabase(settings);
    return 0;
}

// ----- the test: an X server and window manager for each row -------------------

// `process` ends with this test, even where the test is killed.
void EndsWithTest(QProcess& process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// An X server on a display of its own with openbox on it, ended with the
// object.
class TDesktop {
public:
    ~TDesktop()
    {
        for (QProcess* process : {&window_manager, &server}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }

    // Starts both; the display's name (":N"), or an empty one with `error`
    // set.
    QString Start(const QSize& size, QString& error)
    {
        EndsWithTest(server);
        EndsWithTest(window_manager);
        // Xvfb picks a free display and writes its number to the descriptor
        // named (its output here).
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                              QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        QElapsedTimer clock;
        clock.start();
        while (!number.contains('\n') && clock.elapsed() < 15000 && server.state() != QProcess::NotRunning) {
            server.waitForReadyRead(200);
            number += server.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            error = QStringLiteral("Xvfb did not start: %1").arg(QString::fromLocal8Bit(server.readAllStandardError()));
            return QString();
        }
        const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        // openbox runs its start-up command once it manages the screen.
        const QString ready = folder.filePath(QStringLiteral("ready"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
        environment.insert(QStringLiteral("HOME"), folder.path());
        window_manager.setProcessEnvironment(environment);
        window_manager.setProcessChannelMode(QProcess::MergedChannels);
        window_manager.start(QStringLiteral("openbox"),
                             {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                              QStringLiteral("touch ") + ready});
        clock.restart();
        while (!QFileInfo::exists(ready) && clock.elapsed() < 15000 && window_manager.state() != QProcess::NotRunning)
            QTest::qWait(50);
        if (!QFileInfo::exists(ready)) {
            error = QStringLiteral("openbox did not start: %1")
                        .arg(QString::fromLocal8Bit(window_manager.readAllStandardOutput()));
            return QString();
        }
        return display;
    }

    QString Folder() const { return folder.path(); }

private:
    QTemporaryDir folder;
    QProcess server;
    QProcess window_manager;
};

}  // namespace

class WindowManagerPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void placedOnScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("font_dpi");
        for (const QSize& size : {QSize(1366, 768), QSize(1280, 800)})
            for (const int dpi : {0, 120})
                QTest::newRow(qPrintable(QStringLiteral("%1x%2, %3")
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(dpi == 0 ? QStringLiteral("default font")
                                                           : QStringLiteral("QT_FONT_DPI=%1").arg(dpi))))
                    << size << dpi;
    }

    void placedOnScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(int, font_dpi);
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed: no X server to open the windows on");
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            QSKIP("openbox is not installed: no window manager to frame and place the windows");

        TDesktop desktop;
        QString error;
        const QString display = desktop.Start(screen, error);
        QVERIFY2(!display.isEmpty(), qPrintable(error));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
        environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        if (font_dpi > 0)
            environment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(font_dpi));
        else
            environment.remove(QStringLiteral("QT_FONT_DPI"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), desktop.Folder());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), desktop.Folder());
        const QString report = desktop.Folder() + QStringLiteral("/placement.txt");
        environment.insert(QStringLiteral("SORBEL_PLACEMENT_REPORT"), report);
        QProcess child;
        EndsWithTest(child);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(ChildOption), QStringLiteral("-platform"), QStringLiteral("xcb")});
        QVERIFY2(child.waitForStarted(10000), "the child did not start");
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished(5000);
            QFile report_file(report);
            QFAIL(qPrintable(QStringLiteral("the child did not finish within 60 s; it reported:\n") +
                             (report_file.open(QIODevice::ReadOnly) ? QString::fromUtf8(report_file.readAll()) : QString())));
        }
        QFile report_file(report);
        const QString output = report_file.open(QIODevice::ReadOnly) ? QString::fromUtf8(report_file.readAll()) : QString();
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        QStringList looked;
        QStringList problems;
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1String("looked "))) looked << line.mid(7);
            if (line.startsWith(QLatin1String("problem "))) problems << line.mid(8);
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            problems << QStringLiteral("the child ended with status %1; its errors:\n%2").arg(child.exitCode()).arg(errors);
        if (!problems.isEmpty()) QFAIL(qPrintable(problems.join(QLatin1Char('\n'))));
        // Every window of every opening was looked at.
        QCOMPARE(looked.size(), 5 * Openings);
    }
};

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], ChildOption) == 0) return RunChild(argc, argv);
    QApplication app(argc, argv);
    WindowManagerPlacementTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "window_manager_placement_test.moc"
