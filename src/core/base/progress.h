#pragma once
// The progress interface that long engine operations report to. Operations
// take it as a nullable pointer that they do not own and skip every call
// when it is null.
#include <string>

class TXProgressIndicator {
public:
    virtual ~TXProgressIndicator() = default;
    virtual void StartTask(const std::wstring& name) = 0;
    virtual void EndTask(const std::wstring& name) = 0;
    virtual void SetPosition(int percent) = 0;
    virtual void SetStep(const std::wstring& text, int step, int count) = 0;
    virtual void StartBusy() = 0;
    virtual void EndBusy() = 0;
    virtual void BusyTick() = 0;
};
