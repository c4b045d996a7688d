// Windows placed under a real window manager: on an X server of its own
// (Xvfb, 1366 x 768 and 1280 x 800) with openbox, fluxbox, icewm, xfwm4 or
// metacity framing the windows, the main window opens maximised, as the
// program starts, and over it the report wizard, an information box, a box
// too tall for the screen, the import wizard with its exit question, the
// Instruments window with the instrument editor over it, the About box, the
// archive question and the main window's exit question open several times
// each, at the desktop's font and with QT_FONT_DPI=120. Every time each
// one's frame first appears where it then stays (as the X server mapped it:
// not a moment elsewhere, at another size or with its title bar above the
// screen), lies within the screen with its title bar on it, and is centred
// on its owner's frame (the About box, like the splash, on the screen; as
// near as the room its screen leaves allows); Qt has it where the X server
// has it, so that a combo's list opens by the combo where Qt means it to
// (the instrument editor's is opened); and it opened without waiting the time the program
// gives a window manager to tell a frame. Before them, the main window is
// first shown maximised where it stays (a window manager that maximises it
// only after mapping it may show it a little shorter for a moment), and the
// archive question is the first window over it, whose frame a window
// manager that does not tell frames before mapping has not shown yet;
// after them, the main window restored has the size the program gave it. The
// window manager frames and places a window in its own time, so the order
// in which its word reaches the program differs from one opening to the
// next; the offscreen platform of the other window tests has no window
// manager.
//
// The test runs itself as a child on the xcb platform (ctest sets
// QT_QPA_PLATFORM=offscreen); the child opens the windows and prints one
// line per window looked at and one per problem. Where Xvfb or a row's
// window manager is not installed, the row is skipped.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <sys/prctl.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/readers/zkt_export_fixture.h"
#include "core/support/curve_fixture.h"
#include "core/support/machine_stall.h"
#include "core/base/xlog.h"
#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "core/scripts/database_utils.h"
#include "ui/instruments/instrument_browser_form.h"
#include "ui/instruments/instrument_editor_form.h"
#include "ui/reports/report_wizard.h"
#include "ui/runs/import_wizard.h"
#include "ui/shell/main_form.h"
#include "ui/shell/splash_form.h"
#include "ui/shell/window_launchers.h"
#include "ui/support/ui_test_support.h"
#include "ui/support/x_desktop.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/window_room.h"
#include "ui/widgets/wizard.h"

namespace {

const char* const ChildOption = "--placement-child";

// "x,y wxh", for the problems the child prints.
QString Where(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}
// How often each window opens: SORBEL_PLACEMENT_OPENINGS in the child.
int Openings()
{
    bool ok = false;
    const int openings = qEnvironmentVariableIntValue("SORBEL_PLACEMENT_OPENINGS", &ok);
    return ok && openings > 0 ? openings : 5;
}
// The windows looked at in each opening (the instrument editor's combo's
// list among them); and before them, the main window and the archive
// question as the first window that opens over it.
constexpr int WindowsPerOpening = 11;
constexpr int WindowsFirst = 2;
// The longest a window may take to open (to show, its layouts settled and
// its place asked), in ms: less than the program waits for a window
// manager's word on the frame. The machine's own longest stall meanwhile
// (a loaded machine keeps any thread from running for a while) is allowed
// on top.
constexpr int OpeningMs = 250;

// How long the X server and its window manager took to answer while the
// object lived, measured beside the program on a connection of the test's
// own: a window that is never mapped has its frame asked of the manager
// (_NET_REQUEST_FRAME_EXTENTS) over and over, and the time to each answer
// is measured; where the manager does not answer such a request within a
// second (it answers only once it mapped a window), a round trip to the X
// server is measured instead. A window's opening waits on both: on a
// loaded machine they are kept from running as the program is.
class TDesktopAnswers {
public:
    TDesktopAnswers() : connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection)) return;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        extents = Atom("_NET_FRAME_EXTENTS");
        request = Atom("_NET_REQUEST_FRAME_EXTENTS");
        window = xcb_generate_id(connection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        clock.start();
        measuring = std::thread([this] { Measure(); });
    }
    ~TDesktopAnswers()
    {
        stopping.store(true);
        if (measuring.joinable()) measuring.join();
        xcb_disconnect(connection);
    }
    TDesktopAnswers(const TDesktopAnswers&) = delete;
    TDesktopAnswers& operator=(const TDesktopAnswers&) = delete;

    // The longest answer so far, an answer awaited now counted as far as
    // it has waited.
    qint64 LongestMs() const
    {
        const qint64 asked = asked_at.load();
        return std::max(longest.load(), asked < 0 ? 0 : clock.elapsed() - asked);
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    void RoundTrip() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    // Asks the manager for the window's frame; whether it answered within
    // a second.
    bool AskFrame()
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = request;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
        QElapsedTimer waited;
        waited.start();
        while (!stopping.load() && waited.elapsed() < 1000) {
            bool answered = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                    const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    answered = answered || (notify->atom == extents && notify->state == XCB_PROPERTY_NEW_VALUE);
                }
                std::free(event);
            }
            if (answered) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void Measure()
    {
        const bool can_ask = extents != XCB_ATOM_NONE && request != XCB_ATOM_NONE;
        while (!stopping.load()) {
            const bool ask = can_ask && manager_answers.load() != 0;
            if (ask) {
                // The answer is told as a new value of the property.
                xcb_delete_property(connection, window, extents);
                RoundTrip();
                for (; xcb_generic_event_t* event = xcb_poll_for_event(connection);) std::free(event);
            }
            const qint64 asked = clock.elapsed();
            // An answer awaited from a manager not known to answer is not
            // counted while it is awaited.
            asked_at.store(ask && manager_answers.load() != 1 ? -1 : asked);
            if (!ask) {
                RoundTrip();
            } else if (AskFrame()) {
                manager_answers.store(1);
            } else if (stopping.load()) {
                break;
            } else if (manager_answers.load() != 1) {
                manager_answers.store(0);
                asked_at.store(-1);
                continue;
            }
            longest.store(std::max(longest.load(), clock.elapsed() - asked));
            asked_at.store(-1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Whether the manager answers a frame request for a window it has not
    // mapped, learnt once for the child (-1: not yet).
    static inline std::atomic<int> manager_answers{-1};

    xcb_connection_t* connection;
    xcb_window_t root = 0;
    xcb_window_t window = 0;
    xcb_atom_t extents = XCB_ATOM_NONE;
    xcb_atom_t request = XCB_ATOM_NONE;
    QElapsedTimer clock;
    std::atomic<qint64> longest{0};
    std::atomic<qint64> asked_at{-1};
    std::atomic<bool> stopping{false};
    std::thread measuring;
};

// What an opening waits on beside the program's own work: the machine's
// scheduling of the program and of the X server and its window manager.
struct TOpeningWatch {
    TMachineStall machine;
    TDesktopAnswers desktop;
};

// Nothing where an opening that took `took_ms` stayed within OpeningMs more
// than the longer of the machine's longest stall and the desktop's longest
// answer meanwhile (`watch`); else the problem's text.
QString SlowOpening(qint64 took_ms, const TOpeningWatch& watch)
{
    const qint64 machine = watch.machine.LongestMs();
    const qint64 desktop = watch.desktop.LongestMs();
    if (took_ms < OpeningMs + std::max(machine, desktop)) return QString();
    return QStringLiteral("opening took %1 ms (meanwhile the machine's own longest stall %2 ms, the desktop's longest "
                          "answer %3 ms)")
        .arg(took_ms)
        .arg(machine)
        .arg(desktop);
}
// "ZKT4100 v1.4".
constexpr int ZktStdInstrument = 1;

// ----- the child: opens the windows on the X server it is given -----------------

// Where the window manager showed its frames (the root window's children)
// as they were mapped: the X server's own word on a connection of the
// child's own, read in the order the server sent it, so that a frame mapped
// at one place and moved a moment later is seen where it first appeared.
class TMapWatch {
public:
    TMapWatch() : connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection)) return;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }
    ~TMapWatch() { xcb_disconnect(connection); }
    TMapWatch(const TMapWatch&) = delete;
    TMapWatch& operator=(const TMapWatch&) = delete;

    bool Ok() const { return root != 0 && !xcb_connection_has_error(connection); }

    // Reads what the server has sent so far.
    void Pump()
    {
        if (!Ok()) return;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (e->parent == root) now[e->window] = Outer(e->x, e->y, e->width, e->height, e->border_width);
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (e->event == root) now[e->window] = Outer(e->x, e->y, e->width, e->height, e->border_width);
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
                if (e->event != root) break;
                if (e->parent == root) {
                    now[e->window].moveTo(e->x, e->y);
                } else {
                    now.erase(e->window);
                    mapped.erase(e->window);
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (e->event == root) mapped[e->window] = now[e->window];
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
                if (e->event == root) {
                    now.erase(e->window);
                    mapped.erase(e->window);
                }
                break;
            }
            default:
                break;
            }
            std::free(event);
        }
    }

    // Where the frame of the platform window `client` was as it was mapped
    // (the client itself where the window manager draws no frame), and
    // where it is now.
    struct TFrameWindow {
        QRect mapped, now;
    };
    std::optional<TFrameWindow> Frame(WId client)
    {
        Pump();
        xcb_window_t window = xcb_window_t(client);
        for (int depth = 0; Ok() && depth < 16; ++depth) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
            if (tree == nullptr) return std::nullopt;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == root) {
                Pump();
                const auto found = mapped.find(window);
                if (found == mapped.end()) return std::nullopt;
                return TFrameWindow{found->second, now[window]};
            }
            window = parent;
        }
        return std::nullopt;
    }

    // Where the X server has the top left corner of `client` on the screen
    // (Qt's record of it is what the window manager last told the client,
    // which may not be where it put it).
    std::optional<QPoint> ClientAt(WId client)
    {
        if (!Ok()) return std::nullopt;
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, xcb_window_t(client), root, 0, 0), nullptr);
        if (at == nullptr) return std::nullopt;
        const QPoint corner(at->dst_x, at->dst_y);
        std::free(at);
        return corner;
    }

    // Asks the window manager to restore the maximised `client`, as its
    // button does.
    void AskRestore(WId client)
    {
        if (!Ok()) return;
        const auto atom = [this](const char* name) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
            const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            return found;
        };
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xcb_window_t(client);
        message.type = atom("_NET_WM_STATE");
        message.data.data32[0] = 0;  // remove
        message.data.data32[1] = atom("_NET_WM_STATE_MAXIMIZED_VERT");
        message.data.data32[2] = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        message.data.data32[3] = 1;  // from an application
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
    }

private:
    static QRect Outer(int x, int y, int width, int height, int border)
    {
        return QRect(x, y, width + 2 * border, height + 2 * border);
    }

    xcb_connection_t* connection;
    xcb_window_t root = 0;
    std::map<xcb_window_t, QRect> now;     // each frame's place and size
    std::map<xcb_window_t, QRect> mapped;  // ... as it was last mapped
};

// Where a shown window lies once the window manager has framed and placed
// it: its frame, once that is known and has not changed for a while.
struct TPlaced {
    QRect frame;
    QMargins margins;
    bool settled = false;
};

TPlaced WaitUntilPlaced(QWidget* window, TMapWatch& watch)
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
        watch.Pump();
        const QWindow* handle = window->windowHandle();
        if (handle == nullptr || !handle->isExposed()) continue;
        const QMargins margins = handle->frameMargins();
        QRect frame = handle->frameGeometry();
        if (const std::optional<QPoint> at = watch.ClientAt(window->winId())) {
            const qreal ratio = window->devicePixelRatio();
            frame.moveTopLeft(QPoint(qRound(at->x() / ratio), qRound(at->y() / ratio)) -
                              QPoint(margins.left(), margins.top()));
        }
        const bool framed = !(window->windowFlags() & Qt::FramelessWindowHint);
        if (frame != placed.frame || margins != placed.margins) {
            placed.frame = frame;
            placed.margins = margins;
            still.restart();
        } else if ((margins.top() > 0 || !framed) && still.elapsed() >= StillMs) {
            placed.settled = true;
            break;
        }
    }
    return placed;
}

// The X server's pixels (`rect`) in Qt's logical ones, on a screen of
// `ratio` device pixels to a logical one.
std::optional<QRect> Logical(const std::optional<QRect>& rect, qreal ratio)
{
    if (!rect) return std::nullopt;
    const auto logical = [ratio](int device) { return qRound(device / ratio); };
    return QRect(logical(rect->x()), logical(rect->y()), logical(rect->width()), logical(rect->height()));
}

// The same place and size but for the rounding of a scaled screen.
bool Near(const QRect& a, const QRect& b)
{
    return std::abs(a.left() - b.left()) <= 1 && std::abs(a.top() - b.top()) <= 1 &&
           std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1;
}

// `outer` (a window with its frame) moved by as little as puts it within
// `room`, its top left corner (and so its title bar) kept on it.
QRect WithinRoom(QRect outer, const QRect& room)
{
    if (outer.right() > room.right()) outer.moveRight(room.right());
    if (outer.bottom() > room.bottom()) outer.moveBottom(room.bottom());
    if (outer.left() < room.left()) outer.moveLeft(room.left());
    if (outer.top() < room.top()) outer.moveTop(room.top());
    return outer;
}

// A maximised window that a window manager mapped before it maximised it
// (and before it told its frame) lies with its frame's top left corner and
// width where it stays (but for its borders), its height short by at most
// the guess of a title bar's height that the program made of the frame.
bool MaximisedAsFirstShown(const QRect& first, const QRect& placed)
{
    constexpr int TitleBarGuess = 30;
    constexpr int Borders = 2;
    return std::abs(first.left() - placed.left()) <= 1 && std::abs(first.top() - placed.top()) <= 1 &&
           std::abs(first.width() - placed.width()) <= Borders &&
           std::abs(first.height() - placed.height()) <= TitleBarGuess;
}

// How far (in logical pixels) a frame's centre may lie from its owner's.
constexpr int CentreSlack = 3;

class TChild {
public:
    // Looks at `window` where the window manager put it: the problems are
    // printed under `what`. With `owner` (the frame of the window it belongs
    // to, as placed), it is to lie centred on it, as near as the room its
    // screen leaves a window allows.
    TPlaced Look(QWidget* window, const QString& what, const std::optional<QRect>& owner = std::nullopt)
    {
        ++looked;
        const TPlaced placed = WaitUntilPlaced(window, watch);
        // The window manager's frame window may be larger than the frame
        // one sees (borders to take with the mouse, drawn as nothing): the
        // place where the frame first appeared is told by that window, less
        // the part of it that lies around the frame now.
        const qreal ratio = window->devicePixelRatio();
        const std::optional<TMapWatch::TFrameWindow> frame_window = watch.Frame(window->winId());
        std::optional<QRect> first;
        bool moved = false;
        if (frame_window) {
            const QRect mapped = *Logical(frame_window->mapped, ratio);
            const QRect now = *Logical(frame_window->now, ratio);
            moved = !Near(mapped, now);
            first = placed.settled && now.contains(placed.frame)
                        ? mapped.adjusted(placed.frame.left() - now.left(), placed.frame.top() - now.top(),
                                          placed.frame.right() - now.right(), placed.frame.bottom() - now.bottom())
                        : mapped;
        }
        const QRect screen = window->screen()->geometry();
        int problems = 0;
        const auto problem = [&](const QString& text) {
            ++problems;
            Print(QStringLiteral("problem %1: %2 (frame %3, margins %4 %5 %6 %7, screen %8x%9)")
                      .arg(what, text, Where(placed.frame))
                      .arg(placed.margins.left())
                      .arg(placed.margins.top())
                      .arg(placed.margins.right())
                      .arg(placed.margins.bottom())
                      .arg(screen.width())
                      .arg(screen.height()));
        };
        Print(QStringLiteral("looked %1: first shown at %2, placed at %3%4")
                  .arg(what, first ? Where(*first) : QStringLiteral("?"), Where(placed.frame),
                       owner ? QStringLiteral(", owner at %1").arg(Where(*owner)) : QString()));
        // SORBEL_PLACEMENT_HOLD names a window to keep on screen for a while
        // (to look at it, or take a picture of the screen).
        if (qEnvironmentVariable("SORBEL_PLACEMENT_HOLD") == what) QTest::qWait(15000);
        // A maximised window's borders may lie off the screen: its client
        // area is judged (but for the rounding of a scaled screen).
        const bool maximised = window->isMaximized();
        if (!placed.settled)
            problem(QStringLiteral("no frame known, or the window manager did not leave it in place"));
        else if (maximised && !screen.adjusted(-1, -1, 1, 1).contains(placed.frame - placed.margins))
            problem(QStringLiteral("maximised, not within the screen"));
        else if (!maximised && !screen.contains(placed.frame))
            problem(placed.frame.top() < screen.top() ? QStringLiteral("title bar above the screen")
                                                      : QStringLiteral("frame not within the screen"));
        // Where it first appeared: there already, whole on the screen (a
        // window that appears elsewhere and jumps takes a click aimed at it).
        if (!first)
            problem(QStringLiteral("its mapping was not seen"));
        else if (maximised) {
            if (placed.settled && moved && !MaximisedAsFirstShown(*first, placed.frame))
                problem(QStringLiteral("maximised, first shown at %1").arg(Where(*first)));
        } else if (!screen.contains(*first))
            problem(QStringLiteral("first shown at %1, %2")
                        .arg(Where(*first), first->top() < screen.top() ? QStringLiteral("its title bar above the screen")
                                                                        : QStringLiteral("not within the screen")));
        else if (placed.settled && moved)
            problem(QStringLiteral("first shown at %1, then moved or resized").arg(Where(*first)));
        // Centred on its owner: the frame's centre on the owner frame's
        // centre, unless the room keeps it in.
        if (owner && placed.settled) {
            QRect centred(QPoint(), placed.frame.size());
            centred.moveCenter(owner->center());
            const QRect expected = WithinRoom(centred, ScreenRoom(window));
            const QPoint off = placed.frame.center() - expected.center();
            if (std::abs(off.x()) > CentreSlack || std::abs(off.y()) > CentreSlack)
                problem(QStringLiteral("not centred on its owner (at %1, the owner at %2: %3, %4 px off)")
                            .arg(Where(placed.frame), Where(*owner))
                            .arg(off.x())
                            .arg(off.y()));
        }
        // Where Qt has the window is where the X server has it: popups
        // (a combo's list) open where Qt has their owner.
        if (placed.settled) {
            if (const std::optional<QPoint> at = watch.ClientAt(window->winId())) {
                const QPoint server(qRound(at->x() / ratio), qRound(at->y() / ratio));
                const QPoint qt = window->mapToGlobal(QPoint(0, 0));
                if ((qt - server).manhattanLength() > 1)
                    problem(QStringLiteral("Qt has it at %1,%2, the X server at %3,%4")
                                .arg(qt.x())
                                .arg(qt.y())
                                .arg(server.x())
                                .arg(server.y()));
            }
        }
        if (problems == 0) ++good;
        return placed;
    }

    // Opens the list of `combo` (in a window that Look placed) and looks at
    // where it opens: placed by Qt from where Qt has the combo's window, it
    // lies by the combo as the X server shows them (the window manager may
    // have told Qt another place).
    void LookAtPopup(QComboBox* combo, const QString& what)
    {
        if (combo == nullptr) {
            Print(QStringLiteral("problem %1: no combo").arg(what));
            return;
        }
        combo->showPopup();
        QWidget* popup = combo->view()->window();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000 && !(popup->isVisible() && popup->windowHandle() != nullptr &&
                                            popup->windowHandle()->isExposed()))
            QTest::qWait(20);
        QTest::qWait(100);
        const qreal ratio = combo->devicePixelRatio();
        const std::optional<QPoint> window_at = watch.ClientAt(combo->window()->winId());
        const std::optional<QPoint> popup_at = watch.ClientAt(popup->winId());
        if (!popup->isVisible() || !window_at || !popup_at) {
            Print(QStringLiteral("problem %1: the combo's list did not open").arg(what));
        } else {
            // Where the X server shows them, and how far Qt meant the list
            // to lie from the combo.
            const QPoint combo_server =
                QPoint(qRound(window_at->x() / ratio), qRound(window_at->y() / ratio)) + combo->mapTo(combo->window(), QPoint());
            const QPoint popup_server(qRound(popup_at->x() / ratio), qRound(popup_at->y() / ratio));
            const QPoint meant = popup->mapToGlobal(QPoint()) - combo->mapToGlobal(QPoint());
            const QPoint off = popup_server - combo_server - meant;
            Print(QStringLiteral("looked %1's list: at %2,%3, the combo at %4,%5")
                      .arg(what)
                      .arg(popup_server.x())
                      .arg(popup_server.y())
                      .arg(combo_server.x())
                      .arg(combo_server.y()));
            if (off.manhattanLength() > 1)
                Print(QStringLiteral("problem %1: the combo's list opens %2, %3 px off (at %4,%5, the combo at %6,%7)")
                          .arg(what)
                          .arg(off.x())
                          .arg(off.y())
                          .arg(popup_server.x())
                          .arg(popup_server.y())
                          .arg(combo_server.x())
                          .arg(combo_server.y()));
        }
        combo->hidePopup();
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

    TMapWatch watch;
    int looked = 0;  // windows looked at
    int good = 0;    // ... that showed no problem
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
        // A script may open a form over its own (and set the next script).
        const std::function<int(QDialog*)> run = script;
        const TOpeningWatch opening;
        QElapsedTimer clock;
        clock.start();
        dialog->show();
        // A window opens without waiting on a window manager that does not
        // answer: asked once (or not at all), its frame is learnt.
        if (const QString slow = SlowOpening(clock.elapsed(), opening); !slow.isEmpty())
            TChild::Print(QStringLiteral("problem %1: %2").arg(dialog->metaObject()->className(), slow));
        const int answer = run(dialog);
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
    // The main window, maximised as the program shows it.
    auto main_form = std::make_unique<TCorvoMainForm>();
    const QSize given = main_form->size();
    main_form->showMaximized();
    // Maximised, it lies where the window manager puts it.
    const QRect main_frame = child.Look(main_form.get(), QStringLiteral("main window")).frame;
    // The first window over it, whose frame the window manager may not tell
    // before it maps it.
    QElapsedTimer asked;
    auto opening = std::make_unique<TOpeningWatch>();
    AnswerNextBox([&](QMessageBox* box) {
        if (const QString slow = SlowOpening(asked.elapsed(), *opening); !slow.isEmpty())
            TChild::Print(QStringLiteral("problem first archive question: ") + slow);
        opening.reset();
        child.Look(box, QStringLiteral("first archive question"), main_frame);
    });
    asked.start();
    main_form->create_archive->trigger();
    const int openings = Openings();
    for (int i = 1; i <= openings; ++i) {
        hook.script = [&](QDialog* form) {
            child.Look(form, QStringLiteral("report wizard %1").arg(i), main_frame);
            return int(mrCancel);
        };
        StartReportWizard(main_form.get());

        AnswerNextBox([&](QMessageBox* box) { child.Look(box, QStringLiteral("information box %1").arg(i), main_frame); });
        ShowInfoMessage(main_form.get(), QStringLiteral("Report"), QStringLiteral("The report was written."),
                        QStringLiteral("It lies in the folder of the last report."));

        // A box whose text is taller than the screen (it scrolls its text).
        QStringList lines;
        for (int line = 1; line <= 80; ++line)
            lines << QStringLiteral("Sample %1 of the run could not be read from the export file").arg(line);
        AnswerNextBox([&](QMessageBox* box) { child.Look(box, QStringLiteral("tall box %1").arg(i), main_frame); });
        ShowErrorMessage(main_form.get(), QStringLiteral("Import"), QStringLiteral("The export could not be read."),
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
            const TPlaced wizard = child.Look(form, QStringLiteral("import wizard %1").arg(i), main_frame);
            bool asked = false;
            AnswerNextBox([&](QMessageBox* box) {
                asked = true;
                child.Look(box, QStringLiteral("exit question %1").arg(i), wizard.frame);
            });
            // Cancel asks whether to leave the run; No keeps the wizard.
            form->reject();
            if (!asked) TChild::Print(QStringLiteral("problem import wizard %1: no exit question").arg(i));
            return int(mrCancel);
        };
        RunImportWizard(main_form.get());

        // The Instruments window, and the instrument editor over it.
        hook.script = [&](QDialog* browser) {
            const TPlaced list = child.Look(browser, QStringLiteral("instruments %1").arg(i), main_frame);
            hook.script = [&](QDialog* editor) {
                child.Look(editor, QStringLiteral("instrument editor %1").arg(i), list.frame);
                child.LookAtPopup(editor->findChild<QComboBox*>(), QStringLiteral("instrument editor %1").arg(i));
                return int(mrCancel);
            };
            ShowInstrumentEditor(browser, zkt);
            return int(mrOk);
        };
        ShowInstrumentBrowser(main_form.get());

        // The about box stands in the screen's centre, as the splash does.
        hook.script = [&](QDialog* about) {
            child.Look(about, QStringLiteral("about box %1").arg(i), about->screen()->geometry());
            return int(mrOk);
        };
        ShowAbout(main_form.get());

        // The main window's questions: archiving, and leaving the program.
        AnswerNextBox([&](QMessageBox* box) { child.Look(box, QStringLiteral("archive question %1").arg(i), main_frame); });
        main_form->create_archive->trigger();
        AnswerNextBox([&](QMessageBox* box) { child.Look(box, QStringLiteral("main exit question %1").arg(i), main_frame); });
        main_form->close();
    }
    // Restored by the user (through the window manager), the main window
    // has the size the program gave it (as far as the room allows), not
    // the room it was first shown in.
    child.watch.AskRestore(main_form->winId());
    QElapsedTimer clock;
    clock.start();
    QSize expected;
    const auto restored = [&] {
        expected = given.boundedTo(WindowRoom(main_form.get()));
        return main_form->size() == expected;
    };
    while (clock.elapsed() < 3000 && !restored()) QTest::qWait(50);
    if (!restored())
        TChild::Print(QStringLiteral("problem main window restored: %1x%2, not %3x%4")
                          .arg(main_form->width())
                          .arg(main_form->height())
                          .arg(expected.width())
                          .arg(expected.height()));
    main_form.reset();
    TChild::Print(QStringLiteral("figures %1 %2").arg(child.looked).arg(child.good));
    ReleaseTestDatabase(settings);
    return 0;
}

}  // namespace

class WindowManagerPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void placedOnScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("font_dpi");
        QTest::addColumn<QString>("manager");
        QTest::addColumn<int>("openings");
        const auto row = [](const QString& manager, const QSize& size, int dpi, int openings) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2x%3, %4")
                                         .arg(manager)
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(dpi == 0 ? QStringLiteral("default font")
                                                       : QStringLiteral("QT_FONT_DPI=%1").arg(dpi))))
                << size << dpi << manager << openings;
        };
        // Each manager frames and places a window in an order of its own; a
        // laptop's screen and a slightly taller one, at both fonts.
        for (const QString& manager : {QStringLiteral("openbox"), QStringLiteral("fluxbox"), QStringLiteral("icewm"),
                                       QStringLiteral("xfwm4"), QStringLiteral("metacity")})
            for (const QSize& size : {QSize(1366, 768), QSize(1280, 800)})
                for (const int dpi : {0, 120}) row(manager, size, dpi, manager == QLatin1String("openbox") ? 2 : 1);
    }

    void placedOnScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(int, font_dpi);
        QFETCH(QString, manager);
        QFETCH(int, openings);
        // SORBEL_PLACEMENT_OPENINGS opens each window that often in every row.
        if (const int asked = qEnvironmentVariableIntValue("SORBEL_PLACEMENT_OPENINGS"); asked > 0) openings = asked;
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed: no X server to open the windows on");
        if (QStandardPaths::findExecutable(manager).isEmpty())
            QSKIP(qPrintable(manager + QStringLiteral(" is not installed: no window manager to frame and place the windows")));
        if (manager == QLatin1String("xfwm4") && QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed: no session bus for xfwm4's settings");

        // A display that another X server took as this one started is tried
        // again on a fresh one; the failed ones keep their X servers until
        // the row ends.
        std::vector<std::unique_ptr<TDesktop>> tried;
        QString display;
        QString error;
        for (int attempt = 0; attempt < 4 && display.isEmpty(); ++attempt) {
            tried.push_back(std::make_unique<TDesktop>());
            display = tried.back()->Start(screen, manager, error);
        }
        QVERIFY2(!display.isEmpty(), qPrintable(error));
        TDesktop& desktop = *tried.back();

        const QString report = desktop.Folder() + QStringLiteral("/placement.txt");
        QProcessEnvironment placement;
        placement.insert(QStringLiteral("SORBEL_PLACEMENT_REPORT"), report);
        placement.insert(QStringLiteral("SORBEL_PLACEMENT_OPENINGS"), QString::number(openings));
        QProcess child;
        QVERIFY2(desktop.StartChild(child, display, font_dpi, ChildOption, placement), "the child did not start");
        if (!child.waitForFinished(240000)) {
            child.kill();
            child.waitForFinished(5000);
            QFile report_file(report);
            QFAIL(qPrintable(QStringLiteral("the child did not finish within 240 s; it reported:\n") +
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
            // How many windows opened, and how many of them showed no problem.
            if (line.startsWith(QLatin1String("figures "))) qInfo("%s: %s", QTest::currentDataTag(), qPrintable(line));
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            problems << QStringLiteral("the child ended with status %1; its errors:\n%2").arg(child.exitCode()).arg(errors);
        if (!problems.isEmpty()) QFAIL(qPrintable(problems.join(QLatin1Char('\n'))));
        // Every window of every opening was looked at.
        QCOMPARE(looked.size(), WindowsFirst + WindowsPerOpening * openings);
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
