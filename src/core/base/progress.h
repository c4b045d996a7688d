#pragma once
// The progress interface that long engine operations report to. Operations
// take it as a nullable pointer that they do not own and skip every call
// when it is null.
#include <string>

// A position finer than a percent, in hundredths of a percent: 0 to 10000.
constexpr int FinePositionSteps = 10000;

class TXProgressIndicator {
public:
    virtual ~TXProgressIndicator() = default;
    virtual void StartTask(const std::wstring& name) = 0;
    virtual void EndTask(const std::wstring& name) = 0;
    virtual void SetPosition(int percent) = 0;
    // A position between 0 and FinePositionSteps, for operations whose
    // percent moves too rarely on a slow disk. An indicator that shows no
    // more than percents is given the percent.
    virtual void SetFinePosition(int fine) { SetPosition(fine * 100 / FinePositionSteps); }
    virtual void SetStep(const std::wstring& text, int step, int count) = 0;
    virtual void StartBusy() = 0;
    virtual void EndBusy() = 0;
    virtual void BusyTick() = 0;
};
