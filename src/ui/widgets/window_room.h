#pragma once
// The room a window has on its screen, so that a window that grows with its
// contents (long names, a larger font) stays where the user can reach all
// of it: its buttons included, and its title bar, by which it is moved.
#include <QRect>
#include <QSize>

class QWidget;

// The part of the window's screen that a window may take with its frame
// (title bar and borders), in logical pixels: the screen's area for windows
// (without the desktop's panels), as an X window manager tells it (its
// work area); where the screen reports no panel and no window manager
// tells a work area, less the height of a panel and a title bar (60 of the
// screen's own pixels) at its bottom, as a desktop may keep a panel to
// itself.
QRect ScreenRoom(const QWidget* window);

// The size a window may have in ScreenRoom: that room less the window's
// frame where the platform tells it, else less a title bar (before the
// window shows).
QSize WindowRoom(const QWidget* window);

// Makes `window` no larger than WindowRoom; it keeps its size where that fits.
void KeepWithinScreen(QWidget* window);

// Puts the top-level `window` whole within ScreenRoom with its frame, its
// title bar on the screen: no larger than WindowRoom (where its least size
// allows), then moved by as little as that takes (a shown window whose
// frame the desktop told is judged by that frame; a new one whose place the
// desktop is still telling is placed by KeepWindowsOnScreen's watch once
// the desktop is quiet). A window that lies within keeps its place and
// size; with `centre_height` it is centred in the room's height besides (a
// box just made shorter). Maximised, full-screen and minimised windows,
// menus and tooltips are left to the desktop.
void PlaceWithinScreen(QWidget* window, bool centre_height = false);

// Marks the dialog `dialog` to open in its screen's centre (as near as the
// room allows), whoever its owner: KeepWindowsOnScreen puts it there before
// it first shows.
void CentreOnScreen(QWidget* dialog);

// Keeps every window of the application within its screen: each one is put
// there with PlaceWithinScreen as it opens, before it is mapped, at the size
// its layouts settle to and with the frame the desktop will draw (asked of
// an X window manager where it tells, else as it drew earlier windows): a
// dialog that the program did not place itself with its frame centred on
// its owner's frame (or the screen's area where it has none), as near as
// the room allows, other windows where they were put; the desktop is asked
// to put the frame there, so that the window first shows where it stays.
// Again whenever the program makes it larger or moves it, and, while the
// desktop frames and places a new window, at every change the desktop
// makes and as its frame becomes known, in whatever order they come, until
// it lies within with its frame known (for a few seconds at most); Qt's
// record of its place, which may be wrong for a moment while the desktop
// frames it, is acted on only once the desktop is quiet or it matches the
// place asked (on X11 the place is read from the X server, and Qt is told
// it where the window manager told another). An X window manager that
// left a frame request unanswered once is not asked again (nor waited
// for): its frames are learnt from the windows it framed, the maximised
// main window's among them, whose request also tells, without a wait,
// whether the manager answers. A window shown maximised is given the room
// it will fill before it is mapped (a window manager may map it first and
// maximise it a moment later), and the size the program gave it when the
// user restores it. The user may still move it anywhere. For the
// application object (and window tests); a second call does nothing.
void KeepWindowsOnScreen();
