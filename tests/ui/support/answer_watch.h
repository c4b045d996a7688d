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
//
// A thread that works keeps its place in the run queue less well than one
// that sleeps: on a machine whose cores are all kept busy the windows'
// thread may wait there longer than the plain thread ever does. What the
// windows' thread itself waited in the run queue between two turns (as the
// system counts it for each thread) is not held against the program
// either: the gap that counts is the time it ran or waited on something.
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
    // The longest such time less what the windows' thread waited in the
    // run queue meanwhile.
    qint64 LongestOwnMs();
    // The longest time the plain thread woke past its 5 ms sleep so far.
    qint64 MachineStallMs() const { return machine.LongestMs(); }
    // Whether the windows' longest gap lies within `bound_ms` more than the
    // machine's longest stall; else `why` says by how much it did not.
    bool AnsweredWithin(qint64 bound_ms, QString& why);

    // Called at each turn of the windows' timer, for a test's own looks
    // (the progress window's step, say).
    std::function<void()> on_turn;

private:
    // A gap between two turns ends now.
    void Turn();

    QTimer timer;
    QElapsedTimer clock;
    qint64 longest = 0;
    qint64 longest_own = 0;
    // The windows' thread's run-queue wait so far, in nanoseconds.
    long long queued_ns = 0;
    TMachineStall machine;
};

// A watch that also notes whether the progress dialog was seen showing the
// wait for another program's lock ("Waiting for another program to release
// the database... (N s)"), looked at each turn of the windows' timer.
class TDatabaseWaitWatch : public TAnswerWatch {
public:
    TDatabaseWaitWatch();
    bool waiting_seen = false;
};
