#include "ui/widgets/window_room.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

QSize WindowRoom(const QWidget* window)
{
    const QWidget* top = window->window();
    const QScreen* screen = top->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize room = screen->availableGeometry().size();
    if (const QWindow* handle = top->windowHandle()) {
        const QMargins frame = handle->frameMargins();
        room -= QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    }
    return room.expandedTo(QSize(1, 1));
}

void KeepWithinScreen(QWidget* window)
{
    const QSize size = window->size();
    const QSize within = size.boundedTo(WindowRoom(window));
    if (within != size) window->resize(within);
}
