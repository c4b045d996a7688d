#pragma once
// Engine reads that may wait for a pipe's bytes (a named pipe whose writer
// sends nothing yet), made from a window: while such a read waits, the
// window keeps painting and its Cancel (or Close) ends the wait at once
// (TCancellableWait: user input is kept from every widget meanwhile). The
// next slice of the wait then ends the read with TTextReadCancelled, and
// the window acts on the Cancel once the step that read has unwound.
#include "core/readers/text_file.h"
#include "ui/widgets/cancellable_wait.h"

class QAbstractButton;
class QString;
class QWidget;

class TCancellableRead : public TCancellableWait, public TTextReadWait {
public:
    // For the reads of the calling thread while it lives: `form` is the
    // window whose Escape and close box cancel, `cancel` the button whose
    // click does (null: none).
    TCancellableRead(QWidget* form, QAbstractButton* cancel);

    bool Waiting() override;

private:
    TTextReadWaitScope scope;
};

// The reads of work that the windows' thread runs off its own while it
// pumps (RunWindowDatabaseWork), made from a window whose TCancellableWait
// `wait` lives on the windows' thread meanwhile: made on the thread of that
// work, for that thread's reads while it lives. The windows' pump drops the
// user's input and tells `wait` of a Cancel, Escape or close box; a read's
// wait then ends with TTextReadCancelled at its next slice. Where the work
// runs on the windows' thread itself (no message pump set), a read's wait
// pumps with `wait`, as TCancellableRead's does.
class TCancellableWorkRead : public TTextReadWait {
public:
    explicit TCancellableWorkRead(TCancellableWait& wait);

    bool Waiting() override;
    // Whether the work runs on the thread of `wait` (the windows' thread).
    bool OnWaitThread() const { return on_wait_thread; }

private:
    TCancellableWait& wait;
    bool on_wait_thread;
    TTextReadWaitScope scope;
};

// Whether `path` names something a data file's read may be tried on: a
// file, or a pipe or a named pipe (`<(...)`, /dev/fd/N, /dev/stdin), which
// exist without being files on a disk; not a folder. A device or a socket
// counts too: the read refuses it with its reason.
bool NamesSomethingToRead(const QString& path);
