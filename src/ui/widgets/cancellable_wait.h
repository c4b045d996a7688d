#pragma once
// Engine waits made from a window (a pipe's bytes, a disk's sync): while
// such a wait runs, the window keeps painting and its Cancel (or Close) is
// seen at once.
//
// The progress display's pump leaves user input in the queue, so that no
// second engine operation can start in the middle of one; but then a click
// on Cancel would not be seen before the wait ends, and every click made
// meanwhile would act once it has ended. While a wait pumps (Pump), user
// input is therefore taken from the queue too, and an application-wide
// filter keeps every bit of it from every widget: no button, edit, list or
// shortcut acts, now or later. The filter only notes a click on the
// window's cancel button, Escape in the window and the window's close box
// (while cancelling is on); Pump then answers true. Outside the pumps (the
// engine's own work, its progress) nothing is filtered, and no input is
// delivered.
#include <QObject>
#include <QPointer>

#include "core/platform/atomic_file.h"

class QAbstractButton;
class QWidget;

class TCancellableWait : public QObject {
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
    bool Cancelled() const { return cancelled; }
    // Off: Cancel, Escape and the close box no longer cancel; they are
    // still kept from the widgets while the wait pumps. On at the start.
    void SetCancelling(bool on) { cancelling = on; }
    bool Cancelling() const { return cancelling; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> form;
    QPointer<QAbstractButton> cancel;
    bool pumping = false;
    bool cancelling = true;
    bool cancelled = false;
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
