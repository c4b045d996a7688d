#include "ui/widgets/window_room.h"

#include <QApplication>
#include <QMargins>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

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

// The window's frame, where it is not known yet that of a title bar.
QMargins FrameOf(const QWidget* top, const QScreen* screen)
{
    if (FrameKnown(top)) return KnownFrame(top);
    return QMargins(0, Logical(screen, TitleBar), 0, 0);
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

QWidget* WidgetOf(const QWindow* handle)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == handle) return widget;
    return nullptr;
}

// Set on a window placed before the desktop gave it its frame: the size the
// program gave it.
const char* const PlaceWhenFramedProperty = "placeWhenFramedAtSize";

// Places windows as they open, grow or are moved by the program.
class TWindowPlacer final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            // The platform's window is about to show: its widget has had its
            // own show handling (a dialog centres itself on its owner).
            if (auto* handle = qobject_cast<QWindow*>(watched)) Place(WidgetOf(handle), Opening);
            break;
        case QEvent::Resize:
        case QEvent::Move: {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget == nullptr || !widget->isWindow() || !widget->isVisible()) break;
            if (event->spontaneous()) {
                // The desktop moves a window as it frames it, and then as
                // the user drags it: only the first counts.
                if (widget->property(PlaceWhenFramedProperty).isValid() && FrameKnown(widget)) Place(widget, Framed);
            } else if (event->type() == QEvent::Move) {
                Place(widget, ByProgram);
            } else {
                const auto* resize = static_cast<const QResizeEvent*>(event);
                if (resize->size().width() > resize->oldSize().width() ||
                    resize->size().height() > resize->oldSize().height())
                    Place(widget, ByProgram);
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    enum TReason { Opening, ByProgram, Framed };

    void Place(QWidget* window, TReason reason)
    {
        if (placing || !Placeable(window)) return;
        placing = true;
        const QVariant framing = window->property(PlaceWhenFramedProperty);
        // The desktop's first word on a new window may still give it the
        // size it was mapped at, before the program made it larger.
        if (reason == Framed && framing.toSize().isValid() && framing.toSize() != window->size())
            window->resize(framing.toSize());
        PlaceWithinScreen(window);
        // Placed before the desktop framed it, it is placed once more when
        // it has its frame (the desktop may put the frame around the window
        // where it is, the title bar above it).
        if (!FrameKnown(window) && (reason == Opening || framing.isValid()))
            window->setProperty(PlaceWhenFramedProperty, window->size());
        else
            window->setProperty(PlaceWhenFramedProperty, QVariant());
        placing = false;
    }

    bool placing = false;
};

QPointer<TWindowPlacer> placer;

}  // namespace

QRect ScreenRoom(const QWidget* window)
{
    const QScreen* screen = ScreenOf(window->window());
    if (screen == nullptr) return QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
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
    return ScreenRoom(top).size().shrunkBy(FrameOf(top, screen)).expandedTo(QSize(1, 1));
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
    KeepWithinScreen(window);
    const QRect room = ScreenRoom(window);
    // The window with its frame; pos() is where its frame begins.
    QRect outer(window->pos(), window->size().grownBy(FrameOf(window, screen)));
    if (centre_height) outer.moveTop(room.top() + (room.height() - outer.height()) / 2);
    if (outer.right() > room.right()) outer.moveRight(room.right());
    if (outer.bottom() > room.bottom()) outer.moveBottom(room.bottom());
    // A window larger than the room (its least size) keeps its top left
    // corner, and so its title bar, on the screen.
    if (outer.left() < room.left()) outer.moveLeft(room.left());
    if (outer.top() < room.top()) outer.moveTop(room.top());
    if (outer.topLeft() != window->pos()) window->move(outer.topLeft());
}

void KeepWindowsOnScreen()
{
    if (placer || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    placer = new TWindowPlacer(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(placer);
}
