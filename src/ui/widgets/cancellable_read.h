#pragma once
// Engine reads that may wait for a pipe's bytes (a named pipe whose writer
// sends nothing yet), made from a window: while such a read waits, the
// window keeps painting and its Cancel (or Close) ends the wait at once.
//
// The progress display's pump leaves user input in the queue, so that no
// second engine operation can start in the middle of one; but then a click
// on Cancel would not be seen before the read ends, and every click made
// meanwhile would act once it has ended. While a read waits, the wait hook
// of TCancellableRead therefore takes user input from the queue too, and an
// application-wide filter keeps every bit of it from every widget: no
// button, edit, list or shortcut acts, now or later. The filter only notes
// a click on the window's cancel button, Escape in the window and the
// window's close box; the next slice of the wait then ends the read with
// TTextReadCancelled, and the window acts on the Cancel once the step that
// read has unwound. Outside the waits (the engine's own work, its progress)
// nothing is filtered, and no input is delivered.
#include <QObject>
#include <QPointer>

#include "core/readers/text_file.h"

class QAbstractButton;
class QString;
class QWidget;

class TCancellableRead : public QObject, public TTextReadWait {
public:
    // For the reads of the calling thread while it lives: `form` is the
    // window whose Escape and close box cancel, `cancel` the button whose
    // click does (null: none).
    TCancellableRead(QWidget* form, QAbstractButton* cancel);
    ~TCancellableRead() override;
    TCancellableRead(const TCancellableRead&) = delete;
    TCancellableRead& operator=(const TCancellableRead&) = delete;

    bool Waiting() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> form;
    QPointer<QAbstractButton> cancel;
    bool pumping = false;
    bool cancelled = false;
    TTextReadWaitScope scope;
};

// Whether `path` names something a data file's read may be tried on: a
// file, or a pipe or a named pipe (`<(...)`, /dev/fd/N, /dev/stdin), which
// exist without being files on a disk; not a folder. A device or a socket
// counts too: the read refuses it with its reason.
bool NamesSomethingToRead(const QString& path);
