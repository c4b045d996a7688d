#include "core/db/commit_wait.h"

#include <exception>

#include "core/platform/atomic_file.h"
#include "core/platform/message_pump.h"

void RunWaitingStatement(const std::function<void()>& statement)
{
    if (CurrentSyncWait() == nullptr || !OnPumpingThread()) {
        statement();
        return;
    }
    RunWaitingWork(statement, {});
}

void RunWaitingWork(const std::function<void()>& work, const std::function<void()>& tick)
{
    TSyncWait* const wait = CurrentSyncWait();
    std::exception_ptr thrown;
    {
        // A file committed from within the wait (a window's timer) syncs by
        // itself rather than wait with the same wait again.
        TSyncWaitScope inner(nullptr);
        RunPumping(work, [&] {
            if (thrown)
                return;
            try {
                if (wait != nullptr)
                    wait->Waiting();
                if (tick)
                    tick();
            } catch (...) {
                thrown = std::current_exception();
            }
        });
    }
    if (thrown)
        std::rethrow_exception(thrown);
}
