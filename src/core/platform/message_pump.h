#pragma once
// The hook through which the engine lets the windows process waiting paint
// and timer events during long operations.

// Set by the windows: processes waiting paint and timer events.
void SetProcessMessagesHook(void (*hook)());
// Calls the hook; does nothing while none is set.
void ProcessApplicationMessages();
