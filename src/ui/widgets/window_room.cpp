#include "ui/widgets/window_room.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMargins>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The height a desktop's panel and a window's title bar take together on a
// laptop's screen, in the screen's own pixels.
constexpr int PanelAndTitleBar = 60;
// A title bar alone, where the window's frame is not known yet.
constexpr int TitleBar = 30;

// The screen a window lies on most where it was put somewhere (or shows),
// else the one it belongs to.
const QScreen* ScreenOf(const QWidget* top)
{
    if (top->isVisible() || top->testAttribute(Qt::WA_Moved)) {
        const QRect outer(top->pos(), top->size());
        const QScreen* most = nullptr;
        qint64 most_area = 0;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect common = screen->geometry().intersected(outer);
            const qint64 area = qint64(common.width()) * common.height();
            if (area > most_area) {
                most = screen;
                most_area = area;
            }
        }
        if (most != nullptr) return most;
    }
    const QScreen* screen = top->screen();
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// Device pixels in logical ones (a scaled screen has fewer of them).
int Logical(const QScreen* screen, int device)
{
    return int(std::lround(device / std::max(1.0, screen->devicePixelRatio())));
}

bool Framed(const QWidget* top)
{
    return !(top->windowFlags() & Qt::FramelessWindowHint) && top->windowType() != Qt::SplashScreen;
}

// The frame the platform tells, if any.
QMargins KnownFrame(const QWidget* top)
{
    const QWindow* handle = top->windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

bool FrameKnown(const QWidget* top)
{
    const QMargins frame = KnownFrame(top);
    return !Framed(top) || frame.top() + frame.bottom() > 0;
}

// The frames the desktop drew around earlier windows, by kind of window
// (a desktop may draw a tool window's frame smaller) and whether it was
// maximised (a desktop may draw a maximised window without its borders),
// in logical pixels.
struct TFrameKind {
    int type;
    bool maximised;
    auto operator<=>(const TFrameKind&) const = default;
};
std::map<TFrameKind, QMargins>& FramesSeen()
{
    static std::map<TFrameKind, QMargins> frames;
    return frames;
}

bool Maximised(const QWidget* top)
{
    return (top->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

// Remembers the frame of a window whose frame the desktop told.
void RememberFrame(const QWidget* top)
{
    if (Framed(top) && FrameKnown(top)) FramesSeen()[TFrameKind{int(top->windowType()), Maximised(top)}] = KnownFrame(top);
}

// Remembers the frames of the shown windows that the desktop framed (a
// maximised main window among them).
void RememberShownFrames()
{
    for (const QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowHandle() != nullptr && top->windowHandle()->isExposed()) RememberFrame(top);
}

// The frame a new window of this kind will have, as the desktop drew it
// around an earlier one: of the same kind, else of a plain window, else of
// any window in the same state, else of any window at all.
std::optional<QMargins> FrameExpected(const QWidget* top)
{
    const std::map<TFrameKind, QMargins>& frames = FramesSeen();
    if (frames.empty()) return std::nullopt;
    const bool maximised = Maximised(top);
    for (const TFrameKind kind : {TFrameKind{int(top->windowType()), maximised}, TFrameKind{int(Qt::Window), maximised}})
        if (const auto found = frames.find(kind); found != frames.end()) return found->second;
    for (const auto& [kind, frame] : frames)
        if (kind.maximised == maximised) return frame;
    return frames.begin()->second;
}

// The frames the desktop said it will draw around windows that it has not
// framed yet (asked as they open), in logical pixels.
std::map<const QWidget*, QMargins>& FramesAsked()
{
    static std::map<const QWidget*, QMargins> frames;
    return frames;
}

// The frame a window that the desktop has not framed yet will have: the
// one the desktop said, else as it drew it around an earlier window.
std::optional<QMargins> FrameToCome(const QWidget* top)
{
    const auto asked = FramesAsked().find(top);
    if (asked != FramesAsked().end()) return asked->second;
    return FrameExpected(top);
}

// The window's frame: where it is not known yet, the one to come, else
// that of a title bar.
QMargins FrameOf(const QWidget* top, const QScreen* screen)
{
    if (FrameKnown(top)) return KnownFrame(top);
    if (const std::optional<QMargins> expected = FrameToCome(top)) return *expected;
    return QMargins(0, Logical(screen, TitleBar), 0, 0);
}

// An atom of the X server, looked up once.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    static std::map<std::string, xcb_atom_t> atoms;
    const auto known = atoms.find(name);
    if (known != atoms.end()) return known->second;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    if (atom != XCB_ATOM_NONE) atoms[name] = atom;
    return atom;
}

// The frame extents the X window manager set on `window` (left, right,
// top, bottom, in the server's pixels), if it has.
std::optional<QMargins> FrameExtents(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::optional<QMargins> margins;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        margins = QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3]));
    }
    std::free(reply);
    return margins;
}

// True where the X window manager says it answers `request`.
bool ManagerSupports(xcb_connection_t* connection, xcb_window_t root, const char* request)
{
    const xcb_atom_t supported = Atom(connection, "_NET_SUPPORTED");
    const xcb_atom_t wanted = Atom(connection, request);
    if (supported == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE) return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    if (reply != nullptr && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        found = std::find(atoms, atoms + count, wanted) != atoms + count;
    }
    std::free(reply);
    return found;
}

// The work area an X window manager tells it gives windows (_NET_WORKAREA
// of its first desktop on the root window), in the X server's pixels;
// nothing where none is told (no X server, no window manager, or one that
// does not tell), asked again at most once a second until one is.
std::optional<QRect> ToldWorkArea()
{
    static bool told = false;
    static QElapsedTimer asked;
    if (!told && asked.isValid() && asked.elapsed() < 1000) return std::nullopt;
    asked.start();
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr || xcb_connection_has_error(connection)) return std::nullopt;
    const xcb_atom_t work_area = Atom(connection, "_NET_WORKAREA");
    if (work_area == XCB_ATOM_NONE) return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, work_area, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    std::optional<QRect> area;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
        const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        area = QRect(int(value[0]), int(value[1]), int(value[2]), int(value[3]));
    }
    std::free(reply);
    told = area.has_value();
    return area;
}

// The screen's part of the work area `device` (in the X server's pixels)
// in logical pixels, rounded inwards: on a screen scaled by a fraction a
// window that fills it stays off the panels and within the screen.
QRect LogicalWorkArea(const QScreen* screen, const QRect& device)
{
    const qreal ratio = std::max<qreal>(1.0, screen->devicePixelRatio());
    // Qt keeps a screen's corner in the server's pixels and scales its size.
    const QRect whole = screen->geometry();
    const QRect device_screen(whole.topLeft(), QSize(int(std::ceil(whole.width() * ratio)),
                                                     int(std::ceil(whole.height() * ratio))));
    const QRect part = device.intersected(device_screen);
    if (part.isEmpty()) return screen->availableGeometry();
    const auto inwards = [&](int origin, int from, int to, int& first, int& end) {
        first = origin + int(std::ceil((from - origin) / ratio - 1e-9));
        end = origin + int(std::floor((to - origin) / ratio + 1e-9));
    };
    int left = 0, right = 0, top = 0, bottom = 0;
    inwards(whole.x(), part.left(), part.left() + part.width(), left, right);
    inwards(whole.y(), part.top(), part.top() + part.height(), top, bottom);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The X connection, the platform window of `handle` and its screen's root
// window; nothing on another platform or for a window not made yet.
struct TX11Window {
    xcb_connection_t* connection;
    xcb_window_t client;
    xcb_window_t root;
};
std::optional<TX11Window> X11WindowOf(const QWindow* handle)
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || handle == nullptr || handle->handle() == nullptr) return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr || xcb_connection_has_error(connection)) return std::nullopt;
    const xcb_window_t client = xcb_window_t(handle->winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, client), nullptr);
    if (tree == nullptr) return std::nullopt;
    const xcb_window_t root = tree->root;
    std::free(tree);
    return TX11Window{connection, client, root};
}

// Where the X server has the client window of `x11`: its top left corner
// on the screen, in the server's pixels.
std::optional<QPoint> ServerCorner(const TX11Window& x11)
{
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        x11.connection, xcb_translate_coordinates(x11.connection, x11.client, x11.root, 0, 0), nullptr);
    if (at == nullptr) return std::nullopt;
    const QPoint corner(at->dst_x, at->dst_y);
    std::free(at);
    return corner;
}

// Where the X server has the platform window of the shown `handle` (its
// top left corner on the screen, in logical pixels). Qt's record may lag:
// a window manager may tell the client a place it then does not put it at.
std::optional<QPoint> ServerPosition(const QWindow* handle)
{
    const std::optional<TX11Window> x11 = X11WindowOf(handle);
    if (!x11) return std::nullopt;
    const std::optional<QPoint> at = ServerCorner(*x11);
    if (!at) return std::nullopt;
    const qreal ratio = std::max<qreal>(1.0, handle->devicePixelRatio());
    return QPoint(int(std::lround(at->x() / ratio)), int(std::lround(at->y() / ratio)));
}

// Whether the X window manager has the shown `handle` maximised, as its
// _NET_WM_STATE says; nothing on another platform.
std::optional<bool> ServerMaximised(const QWindow* handle)
{
    const std::optional<TX11Window> x11 = X11WindowOf(handle);
    if (!x11) return std::nullopt;
    const xcb_atom_t state = Atom(x11->connection, "_NET_WM_STATE");
    const xcb_atom_t vertical = Atom(x11->connection, "_NET_WM_STATE_MAXIMIZED_VERT");
    if (state == XCB_ATOM_NONE || vertical == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x11->connection, xcb_get_property(x11->connection, 0, x11->client, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (reply == nullptr) return std::nullopt;
    bool maximised = false;
    if (reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        maximised = std::find(atoms, atoms + count, vertical) != atoms + count;
    }
    std::free(reply);
    return maximised;
}

// Tells Qt where the X server has the shown `window` where Qt's record of
// it differs: a window manager may tell a client a place it did not put it
// at (icewm tells a box of a fixed size 19 px lower than it is), and Qt
// opens popups (a combo's list) by its record. The X server's word is sent
// to the window as the window manager's would be, to the program alone.
void MatchServerPosition(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    if (handle == nullptr || !handle->isExposed()) return;
    const std::optional<TX11Window> x11 = X11WindowOf(handle);
    if (!x11) return;
    const std::optional<QPoint> at = ServerCorner(*x11);
    if (!at) return;
    const QPoint server = *at;
    // Qt's record, in the server's pixels.
    const qreal ratio = std::max<qreal>(1.0, handle->devicePixelRatio());
    const QRect recorded(QPoint(int(std::lround(handle->x() * ratio)), int(std::lround(handle->y() * ratio))),
                         QSize(int(std::lround(handle->width() * ratio)), int(std::lround(handle->height() * ratio))));
    if ((recorded.topLeft() - server).manhattanLength() <= 1) return;
    xcb_configure_notify_event_t told{};
    told.response_type = XCB_CONFIGURE_NOTIFY;
    told.event = x11->client;
    told.window = x11->client;
    told.above_sibling = XCB_WINDOW_NONE;
    told.x = int16_t(server.x());
    told.y = int16_t(server.y());
    told.width = uint16_t(recorded.width());
    told.height = uint16_t(recorded.height());
    // No event mask: the event goes to the client that made the window.
    xcb_send_event(x11->connection, 0, x11->client, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&told));
    xcb_flush(x11->connection);
}

// How long the window manager may take to say which frame it will draw.
constexpr int FrameAnswerMs = 300;

// Whether the X window manager answers a frame request for a window it has
// not mapped yet, as it did: one that stayed silent once is not asked
// again (a manager may list the request as supported and answer it only
// once it mapped the window), and new windows take the frame it drew
// around earlier ones.
enum class TFrameAnswers { Unknown, Yes, No };
TFrameAnswers frame_answers = TFrameAnswers::Unknown;

// Asks the X window manager which frame it will draw around the client
// window of `x11`, where it says it answers such a request; false where it
// does not.
bool SendFrameRequest(const TX11Window& x11)
{
    if (!ManagerSupports(x11.connection, x11.root, "_NET_REQUEST_FRAME_EXTENTS")) return false;
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = x11.client;
    request.type = Atom(x11.connection, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(x11.connection, 0, x11.root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(x11.connection);
    return true;
}

// The frame the X window manager will draw around the framed, not yet
// mapped `window`, asked of it (_NET_REQUEST_FRAME_EXTENTS), in logical
// pixels; nothing on another platform, or where the manager does not say
// (without a wait where it stayed silent before).
std::optional<QMargins> RequestFrame(const QWidget* window)
{
    if (!Framed(window) || frame_answers == TFrameAnswers::No) return std::nullopt;
    const QWindow* handle = window->windowHandle();
    const std::optional<TX11Window> x11 = X11WindowOf(handle);
    if (!x11 || !SendFrameRequest(*x11)) return std::nullopt;
    std::optional<QMargins> extents;
    QElapsedTimer clock;
    clock.start();
    while (!(extents = FrameExtents(x11->connection, x11->client)) && clock.elapsed() < FrameAnswerMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    frame_answers = extents ? TFrameAnswers::Yes : TFrameAnswers::No;
    if (!extents || extents->top() + extents->bottom() <= 0) return std::nullopt;
    const qreal ratio = std::max<qreal>(1.0, handle->devicePixelRatio());
    const auto logical = [ratio](int device) { return int(std::lround(device / ratio)); };
    return QMargins(logical(extents->left()), logical(extents->top()), logical(extents->right()),
                    logical(extents->bottom()));
}

// Learns whether the X window manager answers frame requests without
// waiting on it: the frame of a window that opens without being placed
// (the main window, maximised) is asked for, and the manager's word is
// read in the order the X server sends it. A manager that answers sets the
// frame before it maps the window (the request came before the window
// asked to be mapped); one that is mapped first stayed silent.
class TFrameAnswerWatch final : public QAbstractNativeEventFilter {
public:
    void Ask(const QWidget* window)
    {
        if (!Framed(window) || frame_answers != TFrameAnswers::Unknown) return;
        const std::optional<TX11Window> x11 = X11WindowOf(window->windowHandle());
        if (!x11) return;
        extents_atom = Atom(x11->connection, "_NET_FRAME_EXTENTS");
        if (extents_atom != XCB_ATOM_NONE && SendFrameRequest(*x11)) awaited.push_back(x11->client);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (awaited.empty() || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        xcb_window_t window = XCB_WINDOW_NONE;
        std::optional<TFrameAnswers> answer;
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (notify->atom == extents_atom) {
                window = notify->window;
                answer = TFrameAnswers::Yes;
            }
            break;
        }
        case XCB_MAP_NOTIFY:
            window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
            answer = TFrameAnswers::No;
            break;
        default:
            break;
        }
        const auto found = std::find(awaited.begin(), awaited.end(), window);
        if (!answer || found == awaited.end()) return false;
        awaited.erase(found);
        if (frame_answers == TFrameAnswers::Unknown) frame_answers = *answer;
        return false;
    }

private:
    std::vector<xcb_window_t> awaited;
    xcb_atom_t extents_atom = XCB_ATOM_NONE;
};

// Tells `changed` (after the event) of each change that the X window
// manager makes to the state (_NET_WM_STATE) of a window it was told of
// with Watch, whether or not Qt takes it for a change of its own.
class TStateWatch final : public QAbstractNativeEventFilter {
public:
    explicit TStateWatch(std::function<void(xcb_window_t)> changed) : changed(std::move(changed)) {}

    void Watch(const QWidget* window)
    {
        if (const std::optional<TX11Window> x11 = X11WindowOf(window->windowHandle()))
            state_atom = Atom(x11->connection, "_NET_WM_STATE");
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (state_atom == XCB_ATOM_NONE || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->atom == state_atom) changed(notify->window);
        return false;
    }

private:
    std::function<void(xcb_window_t)> changed;
    xcb_atom_t state_atom = XCB_ATOM_NONE;
};

// Lets a window that is about to be mapped take its size first: the layout
// requests its widgets posted as they were polished for showing (at a
// larger font they ask for more room) are delivered now, children before
// their parents, so that a window that grows to its contents (a wizard to
// its page) is mapped at the size it keeps rather than grown a moment after
// it appeared.
void SettleLayouts(QWidget* window)
{
    for (int pass = 0; pass < 4; ++pass) {
        const QSize before = window->size();
        const QList<QWidget*> widgets = window->findChildren<QWidget*>();
        for (auto it = widgets.rbegin(); it != widgets.rend(); ++it)
            QCoreApplication::sendPostedEvents(*it, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(window, QEvent::LayoutRequest);
        if (window->size() == before) break;
    }
}

// Windows that the desktop shows as windows of their own (not menus,
// tooltips or embedded ones) in their normal state.
bool Placeable(const QWidget* window)
{
    if (window == nullptr || !window->isWindow() || window->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    switch (window->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
    case Qt::SplashScreen:
        break;
    default:
        return false;
    }
    return !(window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

// A window of its own that shows maximised (not full-screen or minimised).
bool ShownMaximised(const QWidget* window)
{
    return window->isWindow() && !window->testAttribute(Qt::WA_DontShowOnScreen) &&
           (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog) &&
           (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) ==
               Qt::WindowMaximized;
}

QWidget* WidgetOf(const QWindow* handle)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == handle) return widget;
    return nullptr;
}

// How a new window is watched while the desktop frames and places it: a
// look every SettleTickMs; it is placed once its frame is known, it shows
// within the room and the desktop changed nothing for QuietMs; at most
// SettleMs after it opened (a desktop that draws no frames). A move asked
// of the desktop counts as answered with its next change, or after
// AnswerMs. At most MostCorrections moves, so that a desktop that insists
// is not fought.
//
// While the desktop frames a window, Qt's record of where it lies may be
// wrong for a moment (read as the desktop takes the window into its frame,
// it can say the screen's corner), and a move or a resize made by that
// record really puts the window there. So a record the desktop changed
// within QuietMs that differs from the place last asked for is not acted
// on until the desktop is quiet, or its word matches the place asked.
constexpr int SettleTickMs = 40;
constexpr int QuietMs = 250;
constexpr int AnswerMs = 300;
constexpr int SettleMs = 3000;
constexpr int MostCorrections = 6;

// The window's frame as the desktop has it: its platform window's place
// and size grown by its frame, where the frame is known.
std::optional<QRect> KnownOuter(const QWidget* top)
{
    const QWindow* handle = top->windowHandle();
    if (handle == nullptr || handle->handle() == nullptr || !top->isVisible() || !FrameKnown(top)) return std::nullopt;
    QRect outer = handle->frameGeometry();
    if (const std::optional<QPoint> at = ServerPosition(handle))
        outer.moveTopLeft(*at - QPoint(KnownFrame(top).left(), KnownFrame(top).top()));
    return outer;
}

// `outer` (a window with its frame) moved by as little as puts it within
// `room`; one larger than the room keeps its top left corner, and so its
// title bar, on the screen.
QRect WithinRoom(QRect outer, const QRect& room, bool centre_height)
{
    if (centre_height) outer.moveTop(room.top() + (room.height() - outer.height()) / 2);
    if (outer.right() > room.right()) outer.moveRight(room.right());
    if (outer.bottom() > room.bottom()) outer.moveBottom(room.bottom());
    if (outer.left() < room.left()) outer.moveLeft(room.left());
    if (outer.top() < room.top()) outer.moveTop(room.top());
    return outer;
}

// Asks the desktop to put the frame of the shown (or showing) `window` with
// its corner at `corner`. Where the frame is known, or expected as the
// desktop drew it around an earlier window, the window itself is put inside
// it, which every desktop does alike; otherwise the frame's corner is asked
// for, which the desktop honours whatever the frame's size (some put it a
// border's width off, and a window moved by its own corner would have its
// title bar above it, off the screen at the screen's top).
void AskCorner(QWidget* window, QPoint corner)
{
    QWindow* handle = window->windowHandle();
    if (handle == nullptr) return;
    // A window without a frame is asked for by its corner too: a desktop
    // may judge where it lies with a title bar above it that it then does
    // not draw (and put it elsewhere, where that title bar leaves the
    // screen).
    if (!Framed(window))
        handle->setFramePosition(corner);
    else if (FrameKnown(window))
        handle->setPosition(corner + QPoint(KnownFrame(window).left(), KnownFrame(window).top()));
    else if (const std::optional<QMargins> expected = FrameToCome(window); expected && Framed(window))
        handle->setPosition(corner + QPoint(expected->left(), expected->top()));
    else
        handle->setFramePosition(corner);
}

// The window's frame where it lies now: as the desktop has it where its
// frame is known, else as the widget records it.
QRect OuterNow(const QWidget* top)
{
    if (const std::optional<QRect> outer = KnownOuter(top)) return *outer;
    return top->frameGeometry();
}

// The property that marks a dialog to stand in its screen's centre.
const char* const CentredOnScreenProperty = "sorbelCentredOnScreen";

}  // namespace

void CentreOnScreen(QWidget* dialog)
{
    dialog->setProperty(CentredOnScreenProperty, true);
}

namespace {

// Where the centre of a dialog that opens is to be: on the centre of its
// owner's frame (the window it belongs to, or for one without, the window
// the platform keeps it over), else of the screen's area; of the screen for
// one marked with CentreOnScreen. Nothing for
// other windows, for a dialog whose owner is not shown, and for a dialog
// that the program put somewhere itself. (Qt centres a dialog that was not
// moved, but its window without the frame, and with a frame's size taken
// from other windows.)
std::optional<QPoint> CentreFor(const QWidget* window)
{
    if (qobject_cast<const QDialog*>(window) == nullptr || window->testAttribute(Qt::WA_Moved)) return std::nullopt;
    if (window->property(CentredOnScreenProperty).toBool()) {
        const QScreen* screen = ScreenOf(window);
        if (screen == nullptr) return std::nullopt;
        return screen->geometry().center();
    }
    const QWidget* owner = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
    if (owner == nullptr && window->windowHandle() != nullptr) {
        if (const QWindow* over = window->windowHandle()->transientParent()) {
            if (const QWidget* widget = WidgetOf(over)) owner = widget;
            else if (over->isVisible()) return over->frameGeometry().center();
        }
    }
    if (owner == nullptr) {
        const QScreen* screen = ScreenOf(window);
        if (screen == nullptr) return std::nullopt;
        return screen->availableGeometry().center();
    }
    if (!owner->isVisible() || owner->isMinimized()) return std::nullopt;
    return OuterNow(owner).center();
}

// Places windows as they open, grow or are moved by the program, and
// watches each new one until the desktop has framed and placed it.
class TWindowPlacer final : public QObject {
public:
    explicit TWindowPlacer(QObject* parent) : QObject(parent)
    {
        if (auto* application = qobject_cast<QCoreApplication*>(parent)) {
            application->installNativeEventFilter(&answers);
            application->installNativeEventFilter(&states);
        }
        ticker.setInterval(SettleTickMs);
        connect(&ticker, &QTimer::timeout, this, [this] { LookAtSettling(); });
    }

    // True where `window` is a new one whose frame `outer`, as Qt records
    // it, may be half told (see above): the watch places it once the
    // desktop is quiet, centring it in the room's height with
    // `centre_height`.
    bool HalfTold(const QWidget* window, const QRect& outer, bool centre_height)
    {
        TSettling* state = Find(window);
        if (state == nullptr || !HalfTold(*state, outer)) return false;
        state->place_again = true;
        state->centre_height = state->centre_height || centre_height;
        return true;
    }

    // The frame's corner `corner` was asked of the desktop for `window`.
    void Asked(const QWidget* window, QPoint corner)
    {
        if (TSettling* state = Find(window)) state->asked_corner = corner;
    }

    // The frame's corner last asked for a new window that the desktop has
    // not framed yet (where Qt's own idea of its place is that of the
    // window inside the frame).
    std::optional<QPoint> AskedCorner(const QWidget* window)
    {
        const TSettling* state = Find(window);
        return state != nullptr ? state->asked_corner : std::nullopt;
    }

    // The size the program gave a new window (the desktop's first word may
    // still tell the size its platform window was made at).
    QSize GivenSize(const QWidget* window)
    {
        const TSettling* state = Find(window);
        return state != nullptr && state->size.isValid() ? state->size : window->size();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            // The platform's window is about to show: its widget has had its
            // own show handling (a dialog centres itself on its owner).
            if (auto* handle = qobject_cast<QWindow*>(watched)) Open(WidgetOf(handle));
            break;
        case QEvent::Expose:
            if (auto* handle = qobject_cast<QWindow*>(watched); handle != nullptr && !settling.empty())
                if (TSettling* state = Find(WidgetOf(handle))) Look(*state);
            break;
        case QEvent::Resize:
        case QEvent::Move: {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget == nullptr || !widget->isWindow() || !widget->isVisible()) break;
            TSettling* state = Find(widget);
            if (event->spontaneous()) {
                if (!restored.empty()) Restored(widget);
                // The desktop framed, placed or sized the window (or the
                // user moves it: only a new window is looked at again).
                if (state != nullptr) {
                    state->last_change = state->clock.elapsed();
                    state->asked_at = -1;
                    Look(*state);
                } else if (event->type() == QEvent::Move) {
                    MatchServerPosition(widget);
                }
            } else if (event->type() == QEvent::Move) {
                // The program moved it: its frame's corner where it asked.
                if (state != nullptr) state->asked_corner = widget->pos();
                Place(widget);
            } else {
                const auto* resize = static_cast<const QResizeEvent*>(event);
                if (state != nullptr) state->size = resize->size();
                if (resize->size().width() > resize->oldSize().width() ||
                    resize->size().height() > resize->oldSize().height())
                    Place(widget);
            }
            break;
        }
        case QEvent::WindowStateChange:
            if (auto* handle = qobject_cast<QWindow*>(watched); handle != nullptr && !restored.empty())
                if (QWidget* widget = WidgetOf(handle)) Restored(widget);
            break;
        case QEvent::Hide:
            if (auto* handle = qobject_cast<QWindow*>(watched); handle != nullptr && !settling.empty())
                Forget(WidgetOf(handle));
            break;
        default:
            break;
        }
        return false;
    }

private:
    // A new window while the desktop frames and places it.
    struct TSettling {
        QPointer<QWidget> window;
        const QWidget* key = nullptr;  // the window, for its frame asked
        QElapsedTimer clock;     // since it opened
        qint64 last_change = 0;  // the desktop's last change, on `clock`
        qint64 asked_at = -1;    // the last move asked of the desktop, unanswered
        QSize size;              // the size the program gave it
        std::optional<QPoint> asked_corner;  // the frame's corner last asked for
        bool place_again = false;            // a placing was left to the watch
        bool centre_height = false;          // to be centred in the room's height
        std::optional<QRect> outer_seen;     // its frame at the last look
        int corrections = 0;
    };

    bool HalfTold(const TSettling& state, const QRect& outer) const
    {
        return state.clock.elapsed() - state.last_change < QuietMs && state.asked_corner &&
               outer.topLeft() != *state.asked_corner;
    }

    TSettling* Find(const QWidget* window)
    {
        if (window == nullptr) return nullptr;
        for (TSettling& state : settling)
            if (state.window == window) return &state;
        return nullptr;
    }

    void Forget(const QWidget* window)
    {
        std::erase_if(settling, [&](const TSettling& state) {
            const bool ends = !state.window || state.window == window;
            if (ends) FramesAsked().erase(state.key);
            return ends;
        });
        if (settling.empty()) ticker.stop();
    }

    void Open(QWidget* window)
    {
        if (placing || window == nullptr) return;
        if (!Placeable(window)) {
            if (ShownMaximised(window)) OpenMaximised(window);
            return;
        }
        Forget(window);
        // Watched from here on: a placing while its layouts settle (a box
        // fits its screen) asks for a corner that the watch keeps.
        TSettling opening;
        opening.window = window;
        opening.key = window;
        opening.asked_corner = window->pos();
        opening.clock.start();
        settling.push_back(opening);
        placing = true;
        // The frame the desktop will draw, where it says so before the
        // window is mapped: the window is then put where it is to stay
        // before it first shows.
        if (!FrameKnown(window)) {
            RememberShownFrames();
            if (const std::optional<QMargins> frame = RequestFrame(window)) FramesAsked()[window] = *frame;
        }
        // A window without a base size of its own is told to the desktop
        // with a base size of -1 x -1, which a desktop may take for a
        // size to add (a window sized 65535 x 65535): none is told.
        if (QWindow* handle = window->windowHandle(); handle != nullptr && !handle->baseSize().isValid())
            handle->setBaseSize(QSize(0, 0));
        // Its size is settled before it is mapped, then its place within
        // the room with the frame it will have: a dialog centred on its
        // owner with the size it opens at.
        SettleLayouts(window);
        KeepWithinScreen(window);
        TSettling* state = Find(window);
        if (state == nullptr) {
            placing = false;
            return;
        }
        const QScreen* screen = ScreenOf(window);
        QRect outer(state->asked_corner.value_or(window->pos()), window->size().grownBy(FrameOf(window, screen)));
        if (const std::optional<QPoint> centre = CentreFor(window)) outer.moveCenter(*centre);
        // The place is asked of the desktop whatever the window's own idea of
        // it (a dialog's centring leaves the desktop to place it), so that
        // the desktop places no window of its own accord (a box at the
        // screen's corner instead of over its owner).
        const QPoint asked = WithinRoom(outer, ScreenRoom(window), false).topLeft();
        AskCorner(window, asked);
        placing = false;
        state = Find(window);
        if (state == nullptr) return;
        state->asked_corner = asked;
        state->clock.start();
        state->size = window->size();
        ticker.start();
    }

    // A window shown maximised (the main window): the manager is asked for
    // its frame without a wait (to learn whether it answers before it
    // maps), and its platform window is given the room it will fill before
    // it is mapped, so that a manager that maps it at the size it was made
    // and maximises it a moment later first shows it where it stays. The
    // manager gives it that size back when the user restores it: the size
    // the program gave it is restored then.
    void OpenMaximised(QWidget* window)
    {
        answers.Ask(window);
        QWindow* handle = window->windowHandle();
        const QScreen* screen = ScreenOf(window);
        if (handle == nullptr || screen == nullptr || !Framed(window) || window->isFullScreen() || FrameKnown(window))
            return;
        RememberShownFrames();
        std::erase_if(restored, [&](const TRestored& entry) { return !entry.window || entry.window == window; });
        TRestored entry;
        entry.window = window;
        entry.size = window->size();
        restored.push_back(entry);
        states.Watch(window);
        // Its frame's corner at the room's, which a manager honours whatever
        // the frame it then draws (one not told yet is guessed).
        const QRect room = screen->availableGeometry();
        handle->resize(room.size().shrunkBy(FrameOf(window, screen)));
        handle->setFramePosition(room.topLeft());
    }

    // A window that OpenMaximised gave its room and that the user restored
    // has the size the program gave it. Told by the manager's own word, read
    // as the window's state or place changes (where the manager removes the
    // window's state rather than change it, Qt keeps it maximised).
    void Restored(QWidget* window)
    {
        const auto found = std::find_if(restored.begin(), restored.end(),
                                        [&](const TRestored& entry) { return entry.window == window; });
        if (found == restored.end()) return;
        // A manager may map the window before it maximises it: only a
        // window it had maximised is restored.
        const std::optional<bool> maximised = ServerMaximised(window->windowHandle());
        if (!maximised) return;
        if (*maximised || !found->seen_maximised) {
            found->seen_maximised = found->seen_maximised || *maximised;
            return;
        }
        // The manager may give the window its earlier size after it told
        // the state: a size it gives within RestoringMs is answered again.
        if (!found->restoring.isValid()) found->restoring.start();
        if (found->restoring.elapsed() > RestoringMs) {
            restored.erase(found);
            return;
        }
        if (window->windowState() & Qt::WindowMaximized) window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
        const QSize size = found->size;
        if (window->size() == size.boundedTo(WindowRoom(window))) return;
        window->resize(size);
        Place(window);
    }

    void Place(QWidget* window)
    {
        if (placing || !Placeable(window)) return;
        placing = true;
        PlaceWithinScreen(window);
        placing = false;
    }

    void LookAtSettling()
    {
        // A look may end a window's watch: the list is walked on a copy.
        std::vector<QPointer<QWidget>> windows;
        for (const TSettling& state : settling) windows.push_back(state.window);
        for (const QPointer<QWidget>& window : windows)
            if (TSettling* state = Find(window)) Look(*state);
        Forget(nullptr);
    }

    // Puts a new window within its room once the desktop has given it its
    // frame, whatever the order in which the desktop's word arrives; ends
    // the watch when it is placed.
    void Look(TSettling& state)
    {
        QWidget* window = state.window;
        const qint64 now = state.clock.elapsed();
        if (window == nullptr || !window->isVisible() || !Placeable(window) || now > SettleMs ||
            state.corrections >= MostCorrections) {
            Forget(window);
            return;
        }
        if (placing || (state.asked_at >= 0 && now - state.asked_at < AnswerMs)) return;
        state.asked_at = -1;
        const QWindow* handle = window->windowHandle();
        std::optional<QRect> outer = KnownOuter(window);
        // A frame that lies elsewhere than at the last look is a change of
        // the desktop's too, whether or not Qt told it (while the desktop
        // takes the window into its frame, the X server may have it at the
        // screen's corner for a moment).
        if (outer && outer != state.outer_seen) {
            state.outer_seen = outer;
            state.last_change = now;
        }
        if (handle == nullptr || !handle->isExposed() || !outer || HalfTold(state, *outer)) return;
        RememberFrame(window);
        placing = true;
        if (state.place_again) {
            state.place_again = false;
            KeepWithinScreen(window);
            outer = KnownOuter(window);
            if (!outer) {
                placing = false;
                return;
            }
        }
        // The desktop's first word on a new window may still give it the
        // size it was mapped at, before the program made it larger.
        if (window->size() != state.size && state.size.isValid()) {
            window->resize(state.size);
            ++state.corrections;
            state.asked_at = now;
        }
        const QMargins frame = KnownFrame(window);
        const QRect room = ScreenRoom(window);
        const QRect within = WithinRoom(*outer, room, state.centre_height);
        state.centre_height = false;
        if (within.topLeft() != outer->topLeft()) {
            window->windowHandle()->setPosition(within.topLeft() + QPoint(frame.left(), frame.top()));
            state.asked_corner = within.topLeft();
            ++state.corrections;
            state.asked_at = now;
        }
        placing = false;
        if (state.asked_at < 0 && now - state.last_change >= QuietMs) {
            MatchServerPosition(window);
            Forget(window);
        }
    }

    // A window given its room before it was first mapped maximised.
    struct TRestored {
        QPointer<QWidget> window;
        QSize size;                   // the size the program gave it
        bool seen_maximised = false;  // as the manager had it
        QElapsedTimer restoring;      // since the manager restored it
    };
    static constexpr int RestoringMs = 1000;

    std::vector<TSettling> settling;
    std::vector<TRestored> restored;
    TFrameAnswerWatch answers;
    // The state of a window given its room is looked at once Qt has
    // handled the event that changed it.
    TStateWatch states{[this](xcb_window_t client) {
        if (restored.empty()) return;
        QMetaObject::invokeMethod(
            this,
            [this, client] {
                for (const TRestored& entry : restored)
                    if (entry.window && entry.window->internalWinId() == WId(client)) {
                        Restored(entry.window);
                        return;
                    }
            },
            Qt::QueuedConnection);
    }};
    QTimer ticker;
    bool placing = false;
};

QPointer<TWindowPlacer> placer;

}  // namespace

QRect ScreenRoom(const QWidget* window)
{
    const QScreen* screen = ScreenOf(window->window());
    if (screen == nullptr) return QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // An X window manager that tells its work area (a whole screen where it
    // keeps no panel) gives that room whole.
    if (const std::optional<QRect> work = ToldWorkArea()) return LogicalWorkArea(screen, *work);
    QRect room = screen->availableGeometry();
    // Where the screen reports no panel (a desktop may keep it to itself),
    // room for one and a title bar.
    if (room.height() == screen->geometry().height()) room.setBottom(room.bottom() - Logical(screen, PanelAndTitleBar));
    return room;
}

QSize WindowRoom(const QWidget* window)
{
    const QWidget* top = window->window();
    const QScreen* screen = ScreenOf(top);
    if (screen == nullptr) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize room = ScreenRoom(top).size().shrunkBy(FrameOf(top, screen));
    // On a screen scaled by a fraction the frame's sides are rounded to
    // logical pixels: a pixel more for them, so that the frame stays within.
    const qreal ratio = screen->devicePixelRatio();
    if (ratio != std::floor(ratio)) room -= QSize(1, 1);
    return room.expandedTo(QSize(1, 1));
}

void KeepWithinScreen(QWidget* window)
{
    const QSize size = window->size();
    const QSize within = size.boundedTo(WindowRoom(window));
    if (within != size) window->resize(within);
}

void PlaceWithinScreen(QWidget* window, bool centre_height)
{
    if (!Placeable(window)) return;
    const QScreen* screen = ScreenOf(window);
    if (screen == nullptr) return;
    // A new window whose recorded place may be half told is left to the
    // watch (a resize, too, would put it at its recorded place).
    if (const std::optional<QRect> outer = KnownOuter(window);
        outer && placer && placer->HalfTold(window, *outer, centre_height))
        return;
    KeepWithinScreen(window);
    const QRect room = ScreenRoom(window);
    // A shown window whose frame the desktop told: where the desktop has it,
    // and moved by its platform window (the widget's own idea of its frame
    // may be older than the frame).
    if (const std::optional<QRect> outer = KnownOuter(window)) {
        RememberFrame(window);
        const QRect within = WithinRoom(*outer, room, centre_height);
        const QMargins frame = KnownFrame(window);
        if (within.topLeft() != outer->topLeft()) {
            window->windowHandle()->setPosition(within.topLeft() + QPoint(frame.left(), frame.top()));
            if (placer) placer->Asked(window, within.topLeft());
        }
        return;
    }
    // A new window that the desktop has not framed yet: from the corner last
    // asked for it, and asked for again.
    if (const QWindow* handle = window->windowHandle(); handle != nullptr && handle->handle() != nullptr && placer) {
        if (const std::optional<QPoint> corner = placer->AskedCorner(window)) {
            const QRect outer(*corner, placer->GivenSize(window).grownBy(FrameOf(window, screen)));
            const QRect within = WithinRoom(outer, room, centre_height);
            if (within.topLeft() != *corner) {
                AskCorner(window, within.topLeft());
                placer->Asked(window, within.topLeft());
            }
            return;
        }
    }
    // The window with its frame; pos() is where its frame begins.
    const QRect outer(window->pos(), window->size().grownBy(FrameOf(window, screen)));
    const QRect within = WithinRoom(outer, room, centre_height);
    if (within.topLeft() != window->pos()) {
        // Kept within the room, not put somewhere by the program: a dialog
        // that is not shown yet is still centred as it opens.
        const bool moved = window->testAttribute(Qt::WA_Moved);
        window->move(within.topLeft());
        window->setAttribute(Qt::WA_Moved, moved);
    }
}

void KeepWindowsOnScreen()
{
    if (placer || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    placer = new TWindowPlacer(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(placer);
}
