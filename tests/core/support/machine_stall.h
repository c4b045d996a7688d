#pragma once
// How long the machine's own scheduling kept a thread of this process from
// running while the object lived.
//
// A plain thread sleeps 5 ms at a time and measures by how much it woke
// late. On a loaded machine (other processes, a busy disk) that thread is
// kept from running as any other is: a test that bounds how long the
// program took to answer allows this longest stall on top of its bound, so
// that the bound judges the program's own work, not the machine's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

class TMachineStall {
public:
    TMachineStall() : plain([this] { Measure(); }) {}
    ~TMachineStall()
    {
        stopping.store(true);
        plain.join();
    }
    TMachineStall(const TMachineStall&) = delete;
    TMachineStall& operator=(const TMachineStall&) = delete;

    // The longest time the plain thread woke past its 5 ms sleep so far.
    long long LongestMs() const { return longest_ms.load(); }

    // Whether `took_ms` lies within `bound_ms` more than the longest stall
    // so far.
    bool Within(long long took_ms, long long bound_ms) const { return took_ms <= bound_ms + LongestMs(); }

private:
    void Measure()
    {
        using Clock = std::chrono::steady_clock;
        constexpr auto nap = std::chrono::milliseconds(5);
        while (!stopping.load()) {
            const Clock::time_point before = Clock::now();
            std::this_thread::sleep_for(nap);
            const long long late =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before - nap).count();
            if (late > longest_ms.load()) longest_ms.store(late);
        }
    }

    std::atomic<long long> longest_ms{0};
    std::atomic<bool> stopping{false};
    // Started last, once the members it uses are made.
    std::thread plain;
};
