#pragma once
// How long the windows' thread went without turning its event loop, judged
// against what the machine's own scheduling cost in the same stretch.
//
// A 5 ms timer of the windows' thread measures the longest time between two
// of its turns. Beside it a plain thread of the same process sleeps 5 ms at a
// time and measures by how much it woke late: on a loaded machine (other
// processes, a busy disk) that thread is kept from running too, and the
// windows' thread cannot be asked to answer sooner than the machine lets any
// thread run. The bound a test sets is for the program's own work, added to
// the longest stretch the plain thread went unscheduled.
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>

#include "core/support/machine_stall.h"

class TAnswerWatch {
public:
    TAnswerWatch();
    ~TAnswerWatch();
    TAnswerWatch(const TAnswerWatch&) = delete;
    TAnswerWatch& operator=(const TAnswerWatch&) = delete;

    // The longest time between two turns of the windows' timer so far.
    qint64 LongestMs();
    // The longest time the plain thread woke past its 5 ms sleep so far.
    qint64 MachineStallMs() const { return machine.LongestMs(); }
    // Whether the windows' longest gap lies within `bound_ms` more than the
    // machine's longest stall; else `why` says by how much it did not.
    bool AnsweredWithin(qint64 bound_ms, QString& why);

    // Called at each turn of the windows' timer, for a test's own looks
    // (the progress window's step, say).
    std::function<void()> on_turn;

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 longest = 0;
    TMachineStall machine;
};
