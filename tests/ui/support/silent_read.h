#pragma once
// Drives a window's step that reads a silent named pipe (its writer holds it
// and sends nothing), as a user would meet it: while the read waits, a timer
// ticks and repaints the window, input is queued into it, and Cancel is
// pressed, or the writer goes.
#include <QString>
#include <QtGlobal>

#include <functional>

class QWidget;
class TSilentPipe;

// What happened while the step ran.
struct TSilentRead {
    int ticks = 0;               // timer ticks up to the end of the wait
    int paints = 0;              // paints of the window up to then
    qint64 ended_at = -1;        // when the wait was ended (ms after the start)
    qint64 returned_at = -1;     // when the step returned
    // The longest time the machine kept a plain thread of the test from
    // running meanwhile (TMachineStall).
    qint64 machine_stall_ms = 0;
    // How long the step ran on after the wait was ended.
    qint64 Lag() const { return ended_at < 0 ? -1 : returned_at - ended_at; }
    // Whether the wait was ended and the step returned less than `bound_ms`
    // after that, on top of the machine's longest stall; else `why` says
    // how long it ran on.
    bool EndedWithin(qint64 bound_ms, QString& why) const;
};

// Runs `step` (it reads `pipe`) on a window `form` that is shown; after
// 200 ms `meanwhile` queues input that must come to nothing, after 500 ms,
// once the step has opened the pipe (its commits before the read may take
// longer on a slow disk), `end` ends the wait (presses Cancel, or closes
// the pipe's writer). The
// writer is closed after 5 s in any case, so that a read that no Cancel
// ends does not wait for ever. Meanwhile the program's message pump
// (ProcessPaintAndTimerEvents) is set, as the program sets it.
TSilentRead RunSilentRead(QWidget* form, TSilentPipe& pipe, const std::function<void()>& step,
                          const std::function<void()>& meanwhile, const std::function<void()>& end);

class TWizard;
class TWizardPage;
class QAbstractButton;

// A wizard's data-file step (its Next, after `use` named the file) on
// silent named pipes made in `folder`, the wizard `wizard` shown on its
// data-file page: while the first read waits, timers tick and the wizard
// paints; a click on `back` and one on a window of its own, queued
// meanwhile, come to nothing, then or after the writer has gone (the
// wizard shows `after_end` and stays there). A second read ends within
// 300 ms of a click on Cancel (and the machine's own longest stall), on the
// data-file page, and the wizard closes. The first check that failed, or an empty text.
QString CheckWizardPipeWaits(TWizard* wizard, QAbstractButton* back, const QString& folder,
                             const std::function<void(const QString&)>& use, TWizardPage* after_end);
