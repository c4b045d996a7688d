#include "ui/widgets/cancellable_wait.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

TCancellableWait::TCancellableWait(QWidget* form, QAbstractButton* cancel) : form(form), cancel(cancel)
{
    QCoreApplication::instance()->installEventFilter(this);
}

TCancellableWait::~TCancellableWait() { QCoreApplication::instance()->removeEventFilter(this); }

bool TCancellableWait::Pump()
{
    const bool outer = pumping;
    pumping = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    pumping = outer;
    return cancelled;
}

bool TCancellableWait::eventFilter(QObject* watched, QEvent* event)
{
    // Events for a window go on to its widgets, where they are judged.
    if (!pumping || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (cancelling && cancel && widget == cancel && cancel->isEnabled() && cancel->isVisible() &&
            mouse->button() == Qt::LeftButton && cancel->rect().contains(mouse->position().toPoint()))
            cancelled = true;
        return true;
    }
    case QEvent::KeyPress:
        if (cancelling && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && form && widget->window() == form)
            cancelled = true;
        return true;
    case QEvent::Close:
        if (widget != form) return false;
        if (cancelling) cancelled = true;
        event->ignore();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        return true;
    default:
        return false;
    }
}

TCancellableSync::TCancellableSync(QWidget* form, QAbstractButton* cancel)
    : TCancellableWait(form, cancel), scope(this)
{
}

bool TCancellableSync::Waiting()
{
    const bool cancelled_now = Pump();
    return cancelled_now && Cancelling();
}
