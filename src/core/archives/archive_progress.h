#pragma once
// The progress of one archive operation, as its steps report it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/base/progress.h"

namespace archive {

// How many bytes of work on a file of `size` bytes go between two reports:
// a hundredth of it, at least 64 KiB and at most 1 MiB, so that even a
// slow disk reports several times a second.
std::uint64_t ReportInterval(std::uint64_t size);

// The progress of one archive operation: its task for as long as the object
// lives (also when the operation fails), its steps, and the share of a
// step's work that is done. Every share is reported, so that the windows
// repaint as often as the callers report.
class TArchiveProgress {
public:
    TArchiveProgress(TXProgressIndicator* progress, const wchar_t* task) : progress_(progress), task_(task)
    {
        if (progress_ != nullptr)
            progress_->StartTask(task_);
    }
    ~TArchiveProgress()
    {
        if (progress_ != nullptr)
            progress_->EndTask(task_);
    }
    TArchiveProgress(const TArchiveProgress&) = delete;
    TArchiveProgress& operator=(const TArchiveProgress&) = delete;

    void Step(const std::wstring& text, int step, int count)
    {
        if (progress_ != nullptr)
            progress_->SetStep(text, step, count);
    }
    // `done` of `total`, finer than a percent; a step reads 100 only once it
    // is done.
    void Share(std::uint64_t done, std::uint64_t total)
    {
        if (progress_ == nullptr)
            return;
        Fine(total == 0 ? 0 : done * FinePositionSteps / total);
    }
    // `done` of an estimated `estimate`: as Share up to 95 %; past that, each
    // further percent takes twice the work of the one before (1, 2, 4 and 8 %
    // of the estimate), so that the bar keeps moving where the estimate falls
    // short, by up to a tenth; within a percent the bar moves by the share of
    // that percent's work done.
    void Estimated(std::uint64_t done, std::uint64_t estimate)
    {
        const std::uint64_t knee = estimate / 100 * 95;
        if (progress_ == nullptr || estimate < 100 || done <= knee) {
            Share(done, estimate);
            return;
        }
        std::uint64_t over = done - knee;
        std::uint64_t part = estimate / 100;
        std::uint64_t percent = 95;
        while (percent < 99 && over >= part) {
            over -= part;
            part *= 2;
            ++percent;
        }
        const std::uint64_t hundredths = FinePositionSteps / 100;
        Fine(percent * hundredths + std::min(over * hundredths / part, hundredths - 1));
    }
    void StepDone()
    {
        if (progress_ != nullptr)
            progress_->SetPosition(100);
    }
    // A sequence of `count` steps, each begun by Next, which ends the one
    // before.
    void Plan(int count)
    {
        count_ = count;
        step_ = 0;
    }
    void Next(const std::wstring& text)
    {
        if (step_ > 0)
            StepDone();
        Step(text, ++step_, count_);
    }
    // A step put in before those still planned (a wait): the plan grows by
    // one.
    void Insert(const std::wstring& text)
    {
        ++count_;
        Next(text);
    }
    // The step that runs, told in other words; its bar stays.
    void Retell(const std::wstring& text) { Step(text, step_, count_); }
    TXProgressIndicator* Indicator() const { return progress_; }

private:
    // A fine position, short of the step's end.
    void Fine(std::uint64_t fine)
    {
        progress_->SetFinePosition(static_cast<int>(std::min<std::uint64_t>(fine, FinePositionSteps - 1)));
    }

    TXProgressIndicator* progress_;
    const wchar_t* task_;
    int count_ = 0;
    int step_ = 0;
};

}  // namespace archive
