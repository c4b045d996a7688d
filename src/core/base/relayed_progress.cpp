#include "core/base/relayed_progress.h"

#include <utility>

TRelayedProgress::TRelayedProgress(TXProgressIndicator* target)
    : target(target), owner(std::this_thread::get_id())
{
}

void TRelayedProgress::Deliver()
{
    if (target == nullptr || std::this_thread::get_id() != owner)
        return;
    std::vector<std::function<void(TXProgressIndicator&)>> calls;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        calls.swap(waiting);
    }
    for (const auto& call : calls)
        call(*target);
}

void TRelayedProgress::Report(std::function<void(TXProgressIndicator&)> call)
{
    if (target == nullptr)
        return;
    if (std::this_thread::get_id() == owner) {
        Deliver();
        call(*target);
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    waiting.push_back(std::move(call));
}

void TRelayedProgress::StartTask(const std::wstring& name)
{
    Report([name](TXProgressIndicator& to) { to.StartTask(name); });
}

void TRelayedProgress::EndTask(const std::wstring& name)
{
    Report([name](TXProgressIndicator& to) { to.EndTask(name); });
}

void TRelayedProgress::SetPosition(int percent)
{
    Report([percent](TXProgressIndicator& to) { to.SetPosition(percent); });
}

void TRelayedProgress::SetFinePosition(int fine)
{
    Report([fine](TXProgressIndicator& to) { to.SetFinePosition(fine); });
}

void TRelayedProgress::SetStep(const std::wstring& text, int step, int count)
{
    Report([text, step, count](TXProgressIndicator& to) { to.SetStep(text, step, count); });
}

void TRelayedProgress::StartBusy()
{
    Report([](TXProgressIndicator& to) { to.StartBusy(); });
}

void TRelayedProgress::EndBusy()
{
    Report([](TXProgressIndicator& to) { to.EndBusy(); });
}

void TRelayedProgress::BusyTick()
{
    Report([](TXProgressIndicator& to) { to.BusyTick(); });
}
