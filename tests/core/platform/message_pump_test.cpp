#include "core/platform/message_pump.h"

#include <gtest/gtest.h>

namespace {

int hook_calls = 0;

TEST(MessagePump, HookIsCalledWhenSet)
{
    ProcessApplicationMessages();  // no hook: nothing happens
    SetProcessMessagesHook([] { ++hook_calls; });
    ProcessApplicationMessages();
    ProcessApplicationMessages();
    SetProcessMessagesHook(nullptr);
    ProcessApplicationMessages();
    EXPECT_EQ(hook_calls, 2);
}

}  // namespace
