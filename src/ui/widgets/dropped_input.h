#pragma once
// User input made while an operation runs on the windows' thread.
//
// An operation that reports progress, or waits for the disk or another
// program, lets the windows repaint and run their timers meanwhile. Input
// made then must not act: not now, since a second operation would start in
// the middle of the first one, and not later either, since the row, link or
// menu under the pointer then may be another than the one the user saw. So
// while such a pump runs (PumpDroppingInput), one application-wide filter
// takes mouse, keyboard, wheel, touch and shortcut input from the queue and
// drops it, and ignores the window system's requests to close a window; and
// when the operation ends, what is still queued is dropped too
// (TDropInputAtEnd).
//
// Boxes and modal windows opened meanwhile run an event loop of their own:
// input in them acts as usual.
#include <QObject>

class QEvent;
class QWidget;

// Sees the input dropped while it lives, so that a wait can notice its
// Cancel among it. The innermost (last made) watcher alive sees it.
class TDroppedInputWatcher {
public:
    TDroppedInputWatcher();
    virtual ~TDroppedInputWatcher();
    TDroppedInputWatcher(const TDroppedInputWatcher&) = delete;
    TDroppedInputWatcher& operator=(const TDroppedInputWatcher&) = delete;

    // `event` for `widget` is dropped; the watcher may note it.
    virtual void InputDropped(QWidget* widget, QEvent* event) = 0;
    // Whether every close of `widget`, the program's own included, is kept
    // from it during a pump (else only the window system's requests are).
    virtual bool KeepsClose(const QWidget* widget) const = 0;
};

// Processes the waiting events once, with user input dropped.
void PumpDroppingInput();

// How many pumps that drop input ran so far.
unsigned long long InputDroppingPumps();

// Whether input delivered now is dropped: a pump that drops input runs on
// this thread and the events come from its own loop (not from a box opened
// meanwhile). Application-wide filters of the program's own that may see
// an event before the dropping filter does (a filter installed on the
// application earlier sees it first) ask this and leave the event alone,
// so that no key, shortcut or click acts in the middle of an operation.
bool DroppingInputNow();

// Drops, as it goes, the input still queued when an operation ends, if a
// pump that dropped input ran while it lived: a click made in the last
// moment of the operation does not act afterwards either.
class TDropInputAtEnd {
public:
    TDropInputAtEnd() : pumps_before(InputDroppingPumps()) {}
    ~TDropInputAtEnd();
    TDropInputAtEnd(const TDropInputAtEnd&) = delete;
    TDropInputAtEnd& operator=(const TDropInputAtEnd&) = delete;

private:
    unsigned long long pumps_before;
};
