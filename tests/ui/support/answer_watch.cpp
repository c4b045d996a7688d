#include "ui/support/answer_watch.h"

#include <algorithm>
#include <chrono>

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
    plain = std::thread([this] {
        using clock_type = std::chrono::steady_clock;
        constexpr auto nap = std::chrono::milliseconds(5);
        while (!stopping.load()) {
            const auto before = clock_type::now();
            std::this_thread::sleep_for(nap);
            const auto late =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - before - nap).count();
            if (late > machine_stall_ms.load())
                machine_stall_ms.store(late);
        }
    });
}

TAnswerWatch::~TAnswerWatch()
{
    stopping.store(true);
    plain.join();
}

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
