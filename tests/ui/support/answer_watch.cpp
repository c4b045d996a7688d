/*
 * Measures the windows' thread's longest gap between turns of a 5 ms timer, with and without the
 * time that thread waited in the run queue, which is read from schedstat. Each tick calls `Turn`
 * and then the optional `on_turn`. The public readers call `Turn` first, so the gap still open is
 * counted. `TDatabaseWaitWatch` uses `on_turn` to note the lock-wait text in the progress dialog.
 */
#include "ui/support/answer_watch.h"

#include <QLabel>

#include <algorithm>
#include <fstream>

#include "ui/shell/progress_dialog.h"

namespace {

// How long the calling thread has waited in the run queue, runnable but
// not running, in nanoseconds; 0 where the system does not count it.
long long RunQueueWaitNs()
{
    std::ifstream stats("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    // If the file cannot be read, the result is 0. Then `Turn` subtracts nothing and each gap
    // counts in full.
    if (!(stats >> running >> waiting)) return 0;
    return waiting;
}

}  // namespace

TAnswerWatch::TAnswerWatch()
{
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        Turn();
        if (on_turn)
            on_turn();
    });
    // The baseline is taken at construction, so the first gap's wait is measured from here.
    queued_ns = RunQueueWaitNs();
    clock.start();
    timer.start();
}

TAnswerWatch::~TAnswerWatch() = default;

void TAnswerWatch::Turn()
{
    // Called on the windows' thread: its own run-queue wait is read.
    const qint64 gap = clock.restart();
    const long long queued_now = RunQueueWaitNs();
    // Example: a 30 ms gap during which the wait grew by 12,000,000 ns gives 12 ms queued and 18
    // ms own. `std::min` keeps the own gap from going negative.
    const qint64 queued_ms = qint64(std::max(0LL, queued_now - queued_ns) / 1000000);
    queued_ns = queued_now;
    longest = std::max(longest, gap);
    longest_own = std::max(longest_own, gap - std::min(gap, queued_ms));
}

qint64 TAnswerWatch::LongestMs()
{
    Turn();
    return longest;
}

qint64 TAnswerWatch::LongestOwnMs()
{
    Turn();
    return longest_own;
}

bool TAnswerWatch::AnsweredWithin(qint64 bound_ms, QString& why)
{
    const qint64 window = LongestMs();
    const qint64 own = longest_own;
    const qint64 machine = MachineStallMs();
    // With a bound of 200 and a stall of 50, an own gap of up to 250 ms passes.
    if (own <= bound_ms + machine)
        return true;
    why = QString("the window did not answer for %1 ms, %2 ms of it not waiting for a core (allowed %3 ms beyond the "
                  "machine's own longest stall of %4 ms)")
              .arg(window)
              .arg(own)
              .arg(bound_ms)
              .arg(machine);
    return false;
}

TDatabaseWaitWatch::TDatabaseWaitWatch()
{
    on_turn = [this] {
        if (frmProgressDlg != nullptr && frmProgressDlg->isVisible() &&
            frmProgressDlg->lblStep->text().startsWith(
                QStringLiteral("Waiting for another program to release the database... (")))
            waiting_seen = true;
    };
}
