// The progress window under real window managers (openbox, fluxbox, icewm
// on an X server of their own, at the desktop's font and at QT_FONT_DPI=120):
// while an operation waits for another program, the window is named after
// the program, stays out of the taskbar (_NET_WM_STATE_SKIP_TASKBAR, as the
// window manager keeps it once it manages the window), never takes the
// focus (on a quiet machine it stays with the main window), and shows the
// whole step with its seconds. A main window minimised by the user before or
// during the wait stays minimised as the seconds pass 9 and 10, the progress
// window is not mapped meanwhile and keeps its size, and it shows again when
// the main window is brought back.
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/shell/progress_dialog.h"
#include "ui/support/x_desktop.h"

namespace {

const char* const ChildOption = "--progress-window-child";
const char* const MinimisedChildOption = "--progress-window-minimised-child";
const wchar_t* const WaitingStep = L"Waiting for another program to release the database... (60 s)";

// A window's WM_STATE when the window manager keeps it minimised.
constexpr uint32_t IconicState = 3;
// The actions of a _NET_WM_STATE request.
constexpr uint32_t NetWmStateRemove = 0;
constexpr uint32_t NetWmStateAdd = 1;
// A state a window manager adds on request and that changes nothing the
// test looks at.
const char* const AttentionState = "_NET_WM_STATE_DEMANDS_ATTENTION";

std::wstring WaitingFor(int seconds)
{
    return L"Waiting for another program to release the database... (" + std::to_wstring(seconds) + L" s)";
}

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

// Whether the window manager keeps `window` iconic (its WM_STATE).
bool Iconic(xcb_connection_t* connection, xcb_window_t window)
{
    const std::vector<uint32_t> state = Values(connection, window, "WM_STATE", Atom(connection, "WM_STATE"));
    return !state.empty() && state.front() == IconicState;
}

bool HasState(xcb_connection_t* connection, xcb_window_t window, const char* name)
{
    const std::vector<uint32_t> states = Values(connection, window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    return std::find(states.begin(), states.end(), Atom(connection, name)) != states.end();
}

// Whether `window` is on the screen: mapped, with its frame.
bool Viewable(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

QSize XSize(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const QSize size = geometry != nullptr ? QSize(geometry->width, geometry->height) : QSize();
    std::free(geometry);
    return size;
}

// A client message to the root window, as a taskbar or a window's title
// buttons send it for the user.
void AskWindowManager(xcb_connection_t* connection, xcb_window_t window, const char* type, uint32_t first,
                      uint32_t second = 0)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(connection, type);
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// The user minimises the main window (its title's button, the taskbar):
// the window manager is asked; the program learns it from the window
// manager only.
void UserMinimises(xcb_connection_t* connection, xcb_window_t window)
{
    AskWindowManager(connection, window, "WM_CHANGE_STATE", IconicState);
}

// The user brings it back from the taskbar.
void UserRestores(xcb_connection_t* connection, xcb_window_t window)
{
    AskWindowManager(connection, window, "_NET_ACTIVE_WINDOW", 2, XCB_CURRENT_TIME);
}

// The states a window manager keeps for a window, as it told them.
struct KeptStates {
    bool told = false;
    bool skip_taskbar = false;
    bool above = false;
};

// Tells whether the _NET_WM_STATE of a window has been written since it
// last forgot, as its own connection to the display sees it.
class TStateWrites {
public:
    explicit TStateWrites(xcb_window_t window) : connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection)) return;
        state = Atom(connection, "_NET_WM_STATE");
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }
    ~TStateWrites() { xcb_disconnect(connection); }
    TStateWrites(const TStateWrites&) = delete;
    TStateWrites& operator=(const TStateWrites&) = delete;

    // The writes so far are forgotten: a round trip brings in every one
    // made before it.
    void Forget()
    {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        Read();
        written = false;
    }

    bool Written()
    {
        Read();
        return written;
    }

private:
    void Read()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                if (notify->atom == state && notify->state == XCB_PROPERTY_NEW_VALUE) written = true;
            }
            std::free(event);
        }
    }

    xcb_connection_t* connection;
    xcb_atom_t state = XCB_ATOM_NONE;
    bool written = false;
};

// The user minimises the main window before a task starts (the next task of
// an operation that goes on, as the runs loaded after an archive) or during
// its wait; the wait counts its seconds past 9 and 10 meanwhile. The main
// window stays minimised, the progress window is not mapped and keeps its
// size, and both come back when the user brings the main window back. Each
// problem is told with `when`.
void CountWhileMinimised(xcb_connection_t* connection, QMainWindow& main_window, bool before)
{
    const QString when = before ? QStringLiteral("minimised before the task: ")
                                : QStringLiteral("minimised during the wait: ");
    const auto problem = [&](const QString& text) { Problem(when + text); };
    const auto main_client = xcb_window_t(main_window.winId());
    std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
    TfrmProgressDlg* dialog = frmProgressDlg;
    const auto client = xcb_window_t(dialog->winId());
    // The wait's bar moving for up to `ms`, until `done`.
    int fine = 0;
    const auto wait = [&](int ms, const std::function<bool()>& done = {}) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && !(done && done())) {
            indicator->SetFinePosition(fine = (fine + 10) % FinePositionSteps);
            QTest::qWait(20);
        }
    };
    const auto minimise = [&] {
        UserMinimises(connection, main_client);
        QElapsedTimer clock;
        clock.start();
        while (!Iconic(connection, main_client) && clock.elapsed() < 15000) QTest::qWait(20);
        if (!Iconic(connection, main_client)) problem(QStringLiteral("the window manager never minimised the main window"));
        // The program learns it from the window manager, on a busy machine
        // a while later.
        while (!main_window.isMinimized() && clock.elapsed() < 15000) QTest::qWait(20);
        if (!main_window.isMinimized()) problem(QStringLiteral("the program never learnt that its main window is minimised"));
    };

    // What the window manager keeps for the window, not only what the
    // program wrote in its property: asked for a state of no consequence
    // here, the window manager writes every state it keeps for the window;
    // the state is taken away again.
    TStateWrites writes(client);
    const auto kept = [&] {
        KeptStates states;
        const xcb_atom_t attention = Atom(connection, AttentionState);
        writes.Forget();
        AskWindowManager(connection, client, "_NET_WM_STATE", NetWmStateAdd, attention);
        const auto told = [&] { return writes.Written() && HasState(connection, client, AttentionState); };
        wait(15000, told);
        states.told = told();
        states.skip_taskbar = HasState(connection, client, "_NET_WM_STATE_SKIP_TASKBAR");
        states.above = HasState(connection, client, "_NET_WM_STATE_ABOVE");
        AskWindowManager(connection, client, "_NET_WM_STATE", NetWmStateRemove, attention);
        return states;
    };

    QSize shown_size;
    KeptStates first;
    if (before) {
        Stage("main window minimised before the task");
        minimise();
        indicator->StartTask(L"Creating archive");
        indicator->SetStep(WaitingFor(8), 1, 2);
    } else {
        Stage("task started");
        indicator->StartTask(L"Creating archive");
        indicator->SetStep(WaitingFor(8), 1, 2);
        wait(15000, [&] { return Viewable(connection, client); });
        if (!Viewable(connection, client)) problem(QStringLiteral("the progress window never showed"));
        wait(300);
        shown_size = XSize(connection, client);
        first = kept();
        if (!first.told) problem(QStringLiteral("the window manager never told the states it keeps for the progress window"));
        Stage("main window minimised during the wait");
        minimise();
    }
    const QSize size = dialog->size();

    // The seconds pass 9 and 10 and the bar moves while the main window is
    // minimised: each fault told once.
    Stage("counting while minimised");
    bool came_back = false, mapped = false, resized = false;
    const auto look = [&](int seconds) {
        if (!came_back && !Iconic(connection, main_client)) {
            came_back = true;
            problem(QStringLiteral("the minimised main window came back at %1 s").arg(seconds));
        }
        if (!mapped && Viewable(connection, client)) {
            mapped = true;
            problem(QStringLiteral("the progress window is on the screen at %1 s while the main window is minimised")
                        .arg(seconds));
        }
        if (!resized && dialog->size() != size) {
            resized = true;
            problem(QStringLiteral("the progress window went from %1x%2 to %3x%4 at %5 s")
                        .arg(size.width()).arg(size.height()).arg(dialog->width()).arg(dialog->height()).arg(seconds));
        }
        return false;
    };
    for (int seconds = 9; seconds <= 12; ++seconds) {
        indicator->SetStep(WaitingFor(seconds), 1, 2);
        wait(250, [&] { return look(seconds); });
    }
    // What the window manager makes of it, a moment later.
    wait(700, [&] { return look(12); });
    if (!HasState(connection, main_client, "_NET_WM_STATE_HIDDEN"))
        problem(QStringLiteral("the main window is not hidden (_NET_WM_STATE_HIDDEN) after the count"));

    // Brought back, the main window has the progress window over it again,
    // at the size it had.
    Stage("main window restored");
    UserRestores(connection, main_client);
    indicator->SetStep(WaitingFor(13), 1, 2);
    wait(15000, [&] { return !Iconic(connection, main_client) && Viewable(connection, client); });
    if (Iconic(connection, main_client))
        problem(QStringLiteral("the window manager never brought the main window back"));
    else if (!Viewable(connection, client))
        problem(QStringLiteral("the progress window did not show again with the main window"));
    if (dialog->size() != size)
        problem(QStringLiteral("the progress window came back at %1x%2, not %3x%4")
                    .arg(dialog->width()).arg(dialog->height()).arg(size.width()).arg(size.height()));
    if (!HasState(connection, client, "_NET_WM_STATE_SKIP_TASKBAR"))
        problem(QStringLiteral("the progress window shown again is not kept out of the taskbar"));
    if (dialog->windowState() & Qt::WindowMinimized)
        problem(QStringLiteral("the progress window shown again counts as minimised"));
    // Shown again, it leaves the focus alone.
    bool focused = false;
    wait(500, [&] {
        xcb_get_input_focus_reply_t* focus =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        if (focus != nullptr && !focused && Within(connection, focus->focus, client)) {
            focused = true;
            problem(QStringLiteral("the progress window took the focus as it showed again"));
        }
        std::free(focus);
        return false;
    });
    // Shown again, the window manager keeps it out of the taskbar, and on
    // top where it kept it so when it first showed.
    const KeptStates back = kept();
    if (!back.told) {
        problem(QStringLiteral("the window manager never told the states it keeps for the progress window shown again"));
    } else {
        if (!back.skip_taskbar)
            problem(QStringLiteral("the window manager puts the progress window shown again in the taskbar"));
        if (first.above && !back.above)
            problem(QStringLiteral("the window manager no longer keeps the progress window shown again on top"));
    }
    const QSize back_size = XSize(connection, client);
    if (shown_size.isValid() && back_size != shown_size)
        problem(QStringLiteral("the progress window's X window came back at %1x%2, not %3x%4")
                    .arg(back_size.width()).arg(back_size.height()).arg(shown_size.width()).arg(shown_size.height()));
    indicator->EndTask(L"Creating archive");
    indicator.reset();
    delete frmProgressDlg.data();
}

int RunMinimisedChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        Problem(QStringLiteral("the child runs on %1, not xcb").arg(QGuiApplication::platformName()));
        return 1;
    }
    xcb_connection_t* connection = app.nativeInterface<QNativeInterface::QX11Application>()->connection();
    QMainWindow main_window;
    main_window.setWindowTitle(QStringLiteral("Main"));
    main_window.resize(700, 500);
    main_window.show();
    main_window.activateWindow();
    Stage("main window shown");
    if (!QTest::qWaitForWindowActive(&main_window, 15000)) Problem(QStringLiteral("the main window never became active"));
    QTest::qWait(300);
    CountWhileMinimised(connection, main_window, false);
    QTest::qWait(300);
    CountWhileMinimised(connection, main_window, true);
    std::printf("looked\n");
    std::fflush(stdout);
    return 0;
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

    // The whole step with its seconds. The window asked for its width as
    // the step began; a window manager on a busy machine may apply it a
    // while later, so the width is looked at until it is there.
    QLabel* step = dialog->lblStep;
    const int needed = step->fontMetrics().horizontalAdvance(step->text());
    QElapsedTimer width_clock;
    width_clock.start();
    while (needed > step->contentsRect().width() && width_clock.elapsed() < 15000) QTest::qWait(50);
    if (step->text() != QString::fromWCharArray(WaitingStep) || needed > step->contentsRect().width())
        Problem(QStringLiteral("the step \"%1\" needs %2 px and has %3").arg(step->text()).arg(needed).arg(step->contentsRect().width()));

    indicator->EndTask(L"Creating archive");
    indicator.reset();
    delete frmProgressDlg.data();
    std::printf("looked\n");
    std::fflush(stdout);
    return 0;
}

// The rows: each window manager at the desktop's font and at QT_FONT_DPI=120.
void AddDesktopRows()
{
    QTest::addColumn<QString>("manager");
    QTest::addColumn<int>("font_dpi");
    for (const QString& manager : {QStringLiteral("openbox"), QStringLiteral("fluxbox"), QStringLiteral("icewm")})
        for (const int dpi : {0, 120})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(manager, dpi == 0 ? QStringLiteral("default font")
                                                                                     : QStringLiteral("QT_FONT_DPI=120"))))
                << manager << dpi;
}

}  // namespace

class ProgressWindowDesktopTest : public QObject {
    Q_OBJECT

private:
    void Run(const char* option)
    {
        QFETCH(QString, manager);
        QFETCH(int, font_dpi);
        QStringList problems;
        if (!RunChildOnDesktop(QSize(1366, 768), manager, font_dpi, option, problems)) QSKIP(qPrintable(problems.join(QLatin1Char('\n'))));
        if (!problems.isEmpty()) QFAIL(qPrintable(problems.join(QLatin1Char('\n'))));
    }

private slots:
    void outOfTheTaskbarAndTheFocus_data() { AddDesktopRows(); }
    void outOfTheTaskbarAndTheFocus() { Run(ChildOption); }

    // The main window minimised before the operation starts, or during its
    // wait, stays minimised as the seconds count.
    void aMinimisedMainWindowStaysMinimised_data() { AddDesktopRows(); }
    void aMinimisedMainWindowStaysMinimised() { Run(MinimisedChildOption); }
};

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], ChildOption) == 0) return RunChild(argc, argv);
        else if (qstrcmp(argv[i], MinimisedChildOption) == 0) return RunMinimisedChild(argc, argv);
    QApplication app(argc, argv);
    ProgressWindowDesktopTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "progress_window_desktop_test.moc"
