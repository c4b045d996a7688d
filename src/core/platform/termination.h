#pragma once
// The request to end the program that a termination signal (SIGTERM, SIGHUP,
// SIGINT) makes. The handler only sets it; every wait of the engine that can
// last (a lock another program holds, a pipe's writer, a long step) looks at
// it and ends as it would when its limit ran out, so that the program ends
// within about a second of the signal with nothing half-done.
#include <stdexcept>

// Sets the request. Safe in a signal handler (one lock-free atomic store).
void RequestTermination() noexcept;
// Whether the program has been asked to end.
bool TerminationRequested() noexcept;
// Takes the request back (a new life of the program in the same process:
// tests).
void ClearTerminationRequest() noexcept;

// Sleeps `ms` milliseconds, or less when the program is asked to end
// meanwhile (looked at every 50 ms). False when it was asked to end.
bool SleepUnlessTerminated(int ms);

// What a long step throws when it ends because the program was asked to end.
class TTerminationRequested : public std::runtime_error {
public:
    TTerminationRequested() : std::runtime_error("The program is ending") {}
};

// Throws TTerminationRequested when the program has been asked to end.
void ThrowIfTerminationRequested();
