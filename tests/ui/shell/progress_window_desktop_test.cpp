// The progress window under real window managers (openbox, fluxbox, icewm
// on an X server of their own, at the desktop's font and at QT_FONT_DPI=120):
// while an operation waits for another program, the window is named after
// the program, stays out of the taskbar (_NET_WM_STATE_SKIP_TASKBAR, as the
// window manager keeps it once it manages the window), never takes the
// focus (on a quiet machine it stays with the main window), and shows the
// whole step with its seconds.
//
// The test runs itself as a child on the xcb platform; the child prints one
// line per problem. Where Xvfb or a row's window manager is not installed,
// the row is skipped.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QStandardPaths>
#include <QWindow>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ui/shell/progress_dialog.h"
#include "ui/support/x_desktop.h"

namespace {

const char* const ChildOption = "--progress-window-child";
const wchar_t* const WaitingStep = L"Waiting for another program to release the database... (60 s)";

// The child's progress, for a parent that has to give up on it.
void Stage(const char* text)
{
    std::printf("stage %s\n", text);
    std::fflush(stdout);
}

void Problem(const QString& text)
{
    std::printf("problem %s\n", qPrintable(text));
    std::fflush(stdout);
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The 32-bit values of `property` of `window`.
std::vector<uint32_t> Values(xcb_connection_t* connection, xcb_window_t window, const char* property, xcb_atom_t type)
{
    std::vector<uint32_t> values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, Atom(connection, property), type, 0, 1024), nullptr);
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

QString Name(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, Atom(connection, "_NET_WM_NAME"), Atom(connection, "UTF8_STRING"), 0, 256),
        nullptr);
    QString name;
    if (reply != nullptr)
        name = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
    std::free(reply);
    return name;
}

// Whether `window` is `top` or lies inside it.
bool Within(xcb_connection_t* connection, xcb_window_t window, xcb_window_t top)
{
    for (int depth = 0; depth < 16 && window != XCB_WINDOW_NONE; ++depth) {
        if (window == top) return true;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (tree == nullptr) return false;
        window = tree->parent == tree->root ? xcb_window_t(XCB_WINDOW_NONE) : tree->parent;
        std::free(tree);
    }
    return false;
}

int RunChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        Problem(QStringLiteral("the child runs on %1, not xcb").arg(QGuiApplication::platformName()));
        return 1;
    }
    QMainWindow main_window;
    main_window.setWindowTitle(QStringLiteral("Main"));
    main_window.resize(700, 500);
    main_window.show();
    main_window.activateWindow();
    Stage("main window shown");
    if (!QTest::qWaitForWindowActive(&main_window, 15000)) Problem(QStringLiteral("the main window never became active"));
    QTest::qWait(300);

    // As after the archive's question: a box over the main window closes,
    // and the progress window shows at once, before the window manager
    // has chosen the window that takes the box's focus.
    QDialog box(&main_window);
    box.setWindowTitle(QStringLiteral("Create database archive"));
    box.resize(300, 120);
    box.show();
    box.activateWindow();
    Stage("box shown");
    if (!QTest::qWaitForWindowActive(&box, 15000)) Problem(QStringLiteral("the box never became active"));
    box.hide();
    Stage("box hidden, progress shown");
    std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
    indicator->StartTask(L"Creating archive");
    indicator->SetStep(WaitingStep, 1, 2);
    // A second and a half of the wait, the bar moving.
    for (int fine = 0; fine < 75; ++fine) {
        indicator->SetFinePosition(fine * 10);
        QTest::qWait(20);
    }
    TfrmProgressDlg* dialog = frmProgressDlg;
    if (!QTest::qWaitForWindowExposed(dialog, 10000)) Problem(QStringLiteral("the progress window never showed"));

    xcb_connection_t* connection = app.nativeInterface<QNativeInterface::QX11Application>()->connection();
    const auto client = xcb_window_t(dialog->winId());
    const auto main_client = xcb_window_t(main_window.winId());
    const QString name = Name(connection, client);
    if (name != QLatin1String("Sorbelbench")) Problem(QStringLiteral("the progress window is named \"%1\"").arg(name));
    const std::vector<uint32_t> states = Values(connection, client, "_NET_WM_STATE", XCB_ATOM_ATOM);
    const xcb_atom_t skip = Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (std::find(states.begin(), states.end(), skip) == states.end())
        Problem(QStringLiteral("the progress window is not kept out of the taskbar"));

    // The focus stays where it was: the X server's input focus in the main
    // window, which the window manager names the active one. (Qt's own
    // record of the focus window may lag behind after the box.) A window
    // manager on a busy machine may take a while to give the focus back
    // after the box: it is looked at until it is there, but the progress
    // window must never have it meanwhile.
    Stage("looking at the focus");
    QElapsedTimer focus_clock;
    focus_clock.start();
    for (;;) {
        xcb_get_input_focus_reply_t* focus =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const xcb_window_t focused = focus != nullptr ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(focus);
        if (Within(connection, focused, main_client)) break;
        if (Within(connection, focused, client)) {
            Problem(QStringLiteral("the X server's input focus is in the progress window"));
            break;
        }
        if (focus_clock.elapsed() > 15000) {
            // On a loaded machine a window manager may take a long while
            // to give the closed box's focus back, or give it to a window
            // of its own or none: the fault looked for is the progress
            // window taking it, which the loop above catches whenever it
            // has it.
            std::printf("note the focus is in 0x%x, not yet in the main window\n", unsigned(focused));
            break;
        }
        QTest::qWait(50);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::vector<uint32_t> active = Values(connection, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    if (!active.empty() && active.front() == client)
        Problem(QStringLiteral("the window manager made the progress window active"));

    // The whole step with its seconds.
    QLabel* step = dialog->lblStep;
    const int needed = step->fontMetrics().horizontalAdvance(step->text());
    if (step->text() != QString::fromWCharArray(WaitingStep) || needed > step->contentsRect().width())
        Problem(QStringLiteral("the step \"%1\" needs %2 px and has %3").arg(step->text()).arg(needed).arg(step->contentsRect().width()));

    indicator->EndTask(L"Creating archive");
    indicator.reset();
    delete frmProgressDlg.data();
    std::printf("looked\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

class ProgressWindowDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void outOfTheTaskbarAndTheFocus_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<int>("font_dpi");
        for (const QString& manager : {QStringLiteral("openbox"), QStringLiteral("fluxbox"), QStringLiteral("icewm")})
            for (const int dpi : {0, 120})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(manager, dpi == 0 ? QStringLiteral("default font")
                                                                                         : QStringLiteral("QT_FONT_DPI=120"))))
                    << manager << dpi;
    }
    void outOfTheTaskbarAndTheFocus()
    {
        QFETCH(QString, manager);
        QFETCH(int, font_dpi);
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed: no X server to open the windows on");
        if (QStandardPaths::findExecutable(manager).isEmpty())
            QSKIP(qPrintable(manager + QStringLiteral(" is not installed")));
        std::vector<std::unique_ptr<TDesktop>> tried;
        QString display;
        QString error;
        for (int attempt = 0; attempt < 4 && display.isEmpty(); ++attempt) {
            tried.push_back(std::make_unique<TDesktop>());
            display = tried.back()->Start(QSize(1366, 768), manager, error);
        }
        QVERIFY2(!display.isEmpty(), qPrintable(error));

        QProcess child;
        QVERIFY2(tried.back()->StartChild(child, display, font_dpi, ChildOption), "the child did not start");
        if (!child.waitForFinished(240000)) {
            child.kill();
            child.waitForFinished(5000);
            QFAIL(qPrintable(QStringLiteral("the child did not finish within 240 s; it told:\n") +
                             QString::fromUtf8(child.readAllStandardOutput())));
        }
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        QStringList problems;
        for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.startsWith(QLatin1String("problem "))) problems << line.mid(8);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            problems << QStringLiteral("the child ended with status %1: %2")
                            .arg(child.exitCode())
                            .arg(QString::fromUtf8(child.readAllStandardError()));
        if (!problems.isEmpty()) QFAIL(qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(output.contains(QLatin1String("looked")));
    }
};

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], ChildOption) == 0) return RunChild(argc, argv);
    QApplication app(argc, argv);
    ProgressWindowDesktopTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "progress_window_desktop_test.moc"
