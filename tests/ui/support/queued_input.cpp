/*
 * Puts mouse clicks, key presses and close requests into Qt's window-system event queue, addressed
 * to the native window of the widget's top-level window, so they reach widgets only when the event
 * loop dispatches that queue. Each function takes that native window from windowHandle(), so the
 * top-level window must already exist as a platform window (shown). QueueClickAt turns the point
 * into the window's local and global positions in device pixels, and QueueClick aims at the
 * widget's centre.
 */
#include "ui/support/queued_input.h"

#include <QPointF>
#include <QString>
#include <QWidget>
#include <QWindow>

// Qt's queue of window-system events (QtGui exports it; Debian ships its
// header only in the private development package).
class QWindowSystemInterface {
public:
    // Tag type that selects queued rather than immediate delivery in the templates below.
    struct AsynchronousDelivery {};
    template <typename Delivery>
    static bool handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                 Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                 Qt::KeyboardModifiers mods, Qt::MouseEventSource source);
    template <typename Delivery>
    static bool handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers mods,
                               const QString& text, bool autorepeat, ushort count);
    template <typename Delivery>
    static bool handleCloseEvent(QWindow* window);
};

namespace {

using Queue = QWindowSystemInterface::AsynchronousDelivery;

}  // namespace

void QueueClick(QWidget* widget) { QueueClickAt(widget, widget->rect().center()); }

void QueueClickAt(QWidget* widget, QPoint at, bool twice)
{
    QWindow* window = widget->window()->windowHandle();
    // The queue takes the platform's own pixels, which a scaled screen
    // (QT_FONT_DPI=120) makes more than Qt's.
    const qreal scale = window->devicePixelRatio();
    // The local position is taken from the top-level window, since the event goes to its native
    // window; for example, a point (10,5) in a widget lying at (100,40) in a window with ratio
    // 1.25 becomes (137.5,56.25).
    const QPointF local = QPointF(widget->mapTo(widget->window(), at)) * scale;
    const QPointF global = QPointF(widget->mapToGlobal(at)) * scale;
    // A second press soon after the first one at the same place is a
    // double-click.
    for (int click = 0; click < (twice ? 2 : 1); ++click) {
        // The press holds the left button in its button state, while the release has no button
        // held but names the left button as the one that changed.
        QWindowSystemInterface::handleMouseEvent<Queue>(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                        QEvent::MouseButtonPress, Qt::NoModifier,
                                                        Qt::MouseEventNotSynthesized);
        QWindowSystemInterface::handleMouseEvent<Queue>(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                        QEvent::MouseButtonRelease, Qt::NoModifier,
                                                        Qt::MouseEventNotSynthesized);
    }
}

void QueueKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWindow* handle = window->window()->windowHandle();
    // Only the space bar and Escape carry text; every other key is queued with empty text.
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : key == Qt::Key_Escape ? QStringLiteral("\x1b") : QString();
    QWindowSystemInterface::handleKeyEvent<Queue>(handle, QEvent::KeyPress, key, modifiers, text, false, 1);
    QWindowSystemInterface::handleKeyEvent<Queue>(handle, QEvent::KeyRelease, key, modifiers, text, false, 1);
}

void QueueClose(QWidget* window)
{
    // Queued like any window-system event, so the close reaches the window only when the loop
    // dispatches it.
    QWindowSystemInterface::handleCloseEvent<Queue>(window->window()->windowHandle());
}
