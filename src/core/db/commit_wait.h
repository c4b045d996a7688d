#pragma once
// The statements of a transaction that wait for the disk or for another
// program: its begin (BEGIN IMMEDIATE waits for another program's write
// lock) and its commit (the journal's and the file's syncs, and the wait for
// readers to let go). Made from a window that waits for its files' syncs
// (a sync wait set on the windows' thread: TSyncWaitScope, atomic_file.h),
// they wait with that wait too, so that the window goes on painting and no
// input acts meanwhile.
#include <functional>

// Runs `statement` to its end and throws on what it threw. With a sync wait
// set on the windows' thread, `statement` runs on a thread of its own
// (RunPumping, message_pump.h) while the windows' thread waits with the
// wait; the session that `statement` uses must be used by nothing else
// meanwhile. A drop the wait asks for is not heeded: a statement under way
// goes on to its end. Elsewhere, or without a sync wait, it runs on the
// calling thread.
void RunWaitingStatement(const std::function<void()>& statement);

// Runs `work` through RunPumping (message_pump.h): on the windows' thread,
// on a thread of its own while that thread, every slice, waits with its
// sync wait where one is set (the window paints, input reaches no control;
// a drop it asks for is not heeded) and then calls `tick` (may be empty).
// Elsewhere `work` runs on the calling thread and `tick` is not called.
void RunWaitingWork(const std::function<void()>& work, const std::function<void()>& tick);
