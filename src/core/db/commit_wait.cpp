#include "core/db/commit_wait.h"

#include <exception>

#include "core/platform/atomic_file.h"
#include "core/platform/message_pump.h"

void RunWaitingStatement(const std::function<void()>& statement)
{
    TSyncWait* const wait = CurrentSyncWait();
    if (wait == nullptr || !OnPumpingThread()) {
        statement();
        return;
    }
    std::exception_ptr thrown;
    {
        // A file committed from within the wait (a window's timer) syncs by
        // itself rather than wait with the same wait again.
        TSyncWaitScope inner(nullptr);
        RunPumping(statement, [&] {
            if (thrown)
                return;
            try {
                wait->Waiting();
            } catch (...) {
                thrown = std::current_exception();
            }
        });
    }
    if (thrown)
        std::rethrow_exception(thrown);
}
