#include "ui/support/answer_watch.h"

#include <algorithm>

TAnswerWatch::TAnswerWatch()
{
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        longest = std::max(longest, clock.restart());
        if (on_turn)
            on_turn();
    });
    clock.start();
    timer.start();
}

TAnswerWatch::~TAnswerWatch() = default;

qint64 TAnswerWatch::LongestMs()
{
    longest = std::max(longest, clock.restart());
    return longest;
}

bool TAnswerWatch::AnsweredWithin(qint64 bound_ms, QString& why)
{
    const qint64 window = LongestMs();
    const qint64 machine = MachineStallMs();
    if (window <= bound_ms + machine)
        return true;
    why = QString("the window did not answer for %1 ms (allowed %2 ms beyond the machine's own longest stall of %3 ms)")
              .arg(window)
              .arg(bound_ms)
              .arg(machine);
    return false;
}
