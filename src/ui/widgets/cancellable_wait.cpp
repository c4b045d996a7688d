/*
 * Pumps the waiting events with user input dropped, and watches that dropped input for a cancel
 * gesture, which sets an atomic flag that other threads may read. TCancellableSync's wait turns
 * that flag into a request to drop files only while cancelling is on.
 */
#include "ui/widgets/cancellable_wait.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

TCancellableWait::TCancellableWait(QWidget* form, QAbstractButton* cancel) : form(form), cancel(cancel) {}

TCancellableWait::~TCancellableWait() = default;

bool TCancellableWait::Pump()
{
    PumpDroppingInput();
    return cancelled;
}

bool TCancellableWait::KeepsClose(const QWidget* widget) const { return form && widget == form.data(); }

void TCancellableWait::InputDropped(QWidget* widget, QEvent* event)
{
    // With cancelling off, dropped input is ignored, so the flag keeps whatever value it already
    // had.
    if (!cancelling) return;
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Counts only a left-button release inside an enabled, visible cancel button, the same
        // release that would make the button itself click.
        if (cancel && widget == cancel && cancel->isEnabled() && cancel->isVisible() &&
            mouse->button() == Qt::LeftButton && cancel->rect().contains(mouse->position().toPoint()))
            cancelled = true;
        break;
    }
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && form && widget->window() == form)
            cancelled = true;
        break;
    case QEvent::Close:
        if (widget == form) cancelled = true;
        break;
    default:
        break;
    }
}

TCancellableSync::TCancellableSync(QWidget* form, QAbstractButton* cancel)
    : TCancellableWait(form, cancel), scope(this)
{
}

bool TCancellableSync::Waiting()
{
    const bool cancelled_now = Pump();
    // A Cancel noted earlier stays in the flag, so turning cancelling off is what stops it from
    // dropping later files.
    return cancelled_now && Cancelling();
}
