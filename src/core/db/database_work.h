#pragma once
// Work on the database file that another program's lock can hold up (a
// read of a run's results, a save), run off the windows' thread so that the
// windows answer while it waits, with the wait shown as a step of its own.
#include <functional>
#include <string>

class TXProgressIndicator;

// The step a wait for another program's lock shows, after `seconds` of it:
// "Waiting for another program to release the database... (N s)".
std::wstring OtherProgramWaitStep(long long seconds);

// Runs `work` to its end and throws on what it threw. On the windows'
// thread (OnPumpingThread) it runs through RunPumping, on a thread of its
// own, and what it reports to the indicator it is given reaches `progress`
// (may be null) on the calling thread; while a statement of it waits for
// another program's lock (the session's busy wait, SessionBusyTimeoutMs),
// `progress` shows the step OtherProgramWaitStep, counting, in place of the
// step it showed, which comes back once the wait has ended. Elsewhere
// `work` runs on the calling thread with `progress` itself.
// As for RunPumping: the calling thread must not use what `work` uses
// meanwhile; the windows paint and their timers run, user input is dropped.
void RunDatabaseWork(const std::function<void(TXProgressIndicator* progress)>& work,
                     TXProgressIndicator* progress);
