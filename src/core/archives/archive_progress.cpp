#include "core/archives/archive_progress.h"

namespace archive {

std::uint64_t ReportInterval(std::uint64_t size)
{
    return std::clamp<std::uint64_t>(size / 100, 64 * 1024, 1024 * 1024);
}

void TProgressRelay::Forward()
{
    if (target_ == nullptr || std::this_thread::get_id() != owner_)
        return;
    std::vector<TCall> calls;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        calls.swap(waiting_);
    }
    for (const TCall& call : calls)
        Hand(call);
}

void TProgressRelay::Put(TCall call)
{
    if (target_ == nullptr)
        return;
    if (std::this_thread::get_id() == owner_) {
        Forward();
        Hand(call);
        return;
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    const bool position = call.kind == TCall::Position || call.kind == TCall::FinePosition;
    if (position && !waiting_.empty() &&
        (waiting_.back().kind == TCall::Position || waiting_.back().kind == TCall::FinePosition)) {
        waiting_.back() = std::move(call);
        return;
    }
    if (call.kind == TCall::BusyTick && !waiting_.empty() && waiting_.back().kind == TCall::BusyTick)
        return;
    waiting_.push_back(std::move(call));
}

void TProgressRelay::Hand(const TCall& call)
{
    switch (call.kind) {
    case TCall::StartTask:
        target_->StartTask(call.text);
        break;
    case TCall::EndTask:
        target_->EndTask(call.text);
        break;
    case TCall::Position:
        target_->SetPosition(call.a);
        break;
    case TCall::FinePosition:
        target_->SetFinePosition(call.a);
        break;
    case TCall::Step:
        target_->SetStep(call.text, call.a, call.b);
        break;
    case TCall::StartBusy:
        target_->StartBusy();
        break;
    case TCall::EndBusy:
        target_->EndBusy();
        break;
    case TCall::BusyTick:
        target_->BusyTick();
        break;
    }
}
}  // namespace archive
