#include "core/platform/message_pump.h"

#include <atomic>

namespace {

std::atomic<void (*)()> process_messages_hook{nullptr};

}  // namespace

void SetProcessMessagesHook(void (*hook)()) { process_messages_hook.store(hook); }

void ProcessApplicationMessages()
{
    void (*hook)() = process_messages_hook.load();
    if (hook != nullptr)
        hook();
}
