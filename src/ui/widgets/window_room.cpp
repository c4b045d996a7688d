#include "ui/widgets/window_room.h"

#include <QGuiApplication>
#include <QMargins>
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

}  // namespace

QSize WindowRoom(const QWidget* window)
{
    const QWidget* top = window->window();
    const QScreen* screen = top->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QRect available = screen->availableGeometry();
    QSize room = available.size();
    QMargins frame;
    if (const QWindow* handle = top->windowHandle()) frame = handle->frameMargins();
    // Device pixels in logical ones (a scaled screen has fewer of them).
    const double ratio = std::max(1.0, screen->devicePixelRatio());
    const auto logical = [ratio](int device) { return int(std::lround(device / ratio)); };
    // Where the screen reports no panel (a desktop may keep it to itself),
    // room for one and a title bar besides the frame; otherwise for the
    // title bar where the frame is not known yet (before the window shows).
    const bool framed = !(top->windowFlags() & Qt::FramelessWindowHint);
    const bool frame_known = frame.top() + frame.bottom() > 0;
    const int panel = available.height() == screen->geometry().height() ? logical(PanelAndTitleBar) : 0;
    const int title = framed && !frame_known ? logical(TitleBar) : 0;
    const int reserved = panel + title;
    room -= QSize(frame.left() + frame.right(), frame.top() + frame.bottom() + reserved);
    return room.expandedTo(QSize(1, 1));
}

void KeepWithinScreen(QWidget* window)
{
    const QSize size = window->size();
    const QSize within = size.boundedTo(WindowRoom(window));
    if (within != size) window->resize(within);
}
