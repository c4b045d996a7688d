#pragma once
// Engine waits made from a window (a pipe's bytes, a disk's sync): while
// such a wait runs, the window keeps painting and its Cancel (or Close) is
// seen at once.
//
// While a wait pumps (Pump), as while the progress display's pump runs,
// user input is taken from the queue and dropped (dropped_input.h): no
// button, edit, list or shortcut acts, now or later. The wait only notes,
// among that input, a click on the window's cancel button, Escape in the
// window and the window's close box (while cancelling is on); Pump then
// answers true.
#include <QObject>
#include <QPointer>

#include <atomic>

#include "core/platform/atomic_file.h"
#include "ui/widgets/dropped_input.h"

class QAbstractButton;
class QWidget;

class TCancellableWait : public QObject, public TDroppedInputWatcher {
public:
    // `form` is the window whose Escape and close box cancel, `cancel` the
    // button whose click does (null: none).
    TCancellableWait(QWidget* form, QAbstractButton* cancel);
    ~TCancellableWait() override;
    TCancellableWait(const TCancellableWait&) = delete;
    TCancellableWait& operator=(const TCancellableWait&) = delete;

    // Processes the waiting events once, user input kept from the widgets;
    // true once the user cancelled.
    bool Pump();
    // Whether the user cancelled: noted by this wait's Pump or by any other
    // pump that drops input on the windows' thread while the wait lives (the
    // progress dialog's, while work runs off that thread). May be asked from
    // the thread of such work.
    bool Cancelled() const { return cancelled.load(); }
    // Off: Cancel, Escape and the close box no longer cancel; they are
    // still kept from the widgets while the wait pumps. On at the start.
    void SetCancelling(bool on) { cancelling = on; }
    bool Cancelling() const { return cancelling; }

protected:
    void InputDropped(QWidget* widget, QEvent* event) override;
    bool KeepsClose(const QWidget* widget) const override;

private:
    QPointer<QWidget> form;
    QPointer<QAbstractButton> cancel;
    bool cancelling = true;
    std::atomic<bool> cancelled{false};
};

// The sync wait of the calling thread while it lives (TSyncWaitScope): the
// files committed meanwhile are synced and named on a thread of their own
// while the window keeps painting; a Cancel noted before a file took its
// name drops it (the commit fails with ECANCELED), one noted later leaves
// it in place.
//
// A Cancel asks to drop files only while cancelling is on: the caller turns
// it off once what a Cancel may still drop is in place, and a Cancel noted
// earlier (too late for that file) then drops no later write, such as the
// settings' that follows.
class TCancellableSync : public TCancellableWait, public TSyncWait {
public:
    TCancellableSync(QWidget* form, QAbstractButton* cancel);

    // Pumps; true while cancelling is on and the user cancelled.
    bool Waiting() override;

private:
    TSyncWaitScope scope;
};
