#pragma once
// The room a window has on its screen, so that a window that grows with its
// contents (long names, a larger font) stays where the user can reach all
// of it: its buttons included.
#include <QSize>

class QWidget;

// The screen's area for windows (without the desktop's panels) less the
// window's frame (title bar and borders) where the platform tells it. Where
// the screen reports no panel, the height of a panel and a title bar (60 of
// the screen's own pixels) is kept free besides; where the frame is not
// known yet, that of a title bar.
QSize WindowRoom(const QWidget* window);

// Makes `window` no larger than WindowRoom; it keeps its size where that fits.
void KeepWithinScreen(QWidget* window);
