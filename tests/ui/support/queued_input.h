#pragma once
// Input queued as a platform plug-in queues a real mouse's, keyboard's or
// window manager's: it reaches the widgets only when the event loop
// dispatches window-system events (which the progress display's pump
// leaves in the queue).
#include <QPoint>
#include <Qt>

class QWidget;

// A click of the left button in the middle of `widget`.
void QueueClick(QWidget* widget);
// A click (or a double-click) of the left button at `at` in `widget`.
void QueueClickAt(QWidget* widget, QPoint at, bool twice = false);
// `key` pressed and released in `window` (the space bar clicks the focused
// button, Escape closes a dialog), with `modifiers` held.
void QueueKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// The window manager's request to close `window` (its close box).
void QueueClose(QWidget* window);
