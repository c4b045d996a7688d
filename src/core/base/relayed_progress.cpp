/*
 * Relays progress reports to a target indicator that is only ever called on the thread that built
 * the relay. On that thread, Report first flushes queued calls through Deliver and then hands its
 * own call on. Calls from other threads are queued under the mutex, with consecutive positions and
 * busy ticks merged, until the owner calls Deliver. Hand maps each call kind to the matching
 * target method.
 */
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
    std::vector<TCall> calls;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Swapping the queue out under the lock and handing calls on after releasing it lets other
        // threads keep queuing while the target runs.
        calls.swap(waiting);
    }
    for (const TCall& call : calls)
        Hand(call);
}

void TRelayedProgress::Report(TCall call)
{
    if (target == nullptr)
        return;
    if (std::this_thread::get_id() == owner) {
        // Flushing first keeps the order: reports queued earlier by other threads reach the target
        // before this one.
        Deliver();
        Hand(call);
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    const auto is_position = [](const TCall& c) {
        return c.kind == TCall::Position || c.kind == TCall::FinePosition;
    };
    // A Position and a FinePosition replace each other as well. For example, fine 5000 queued and
    // then percent 60 leaves only percent 60.
    if (is_position(call) && !waiting.empty() && is_position(waiting.back())) {
        waiting.back() = std::move(call);
        return;
    }
    if (call.kind == TCall::BusyTick && !waiting.empty() && waiting.back().kind == TCall::BusyTick)
        return;
    waiting.push_back(std::move(call));
}

void TRelayedProgress::Hand(const TCall& call)
{
    switch (call.kind) {
    case TCall::StartTask:
        target->StartTask(call.text);
        break;
    case TCall::EndTask:
        target->EndTask(call.text);
        break;
    case TCall::Position:
        target->SetPosition(call.a);
        break;
    case TCall::FinePosition:
        target->SetFinePosition(call.a);
        break;
    case TCall::Step:
        target->SetStep(call.text, call.a, call.b);
        break;
    case TCall::StartBusy:
        target->StartBusy();
        break;
    case TCall::EndBusy:
        target->EndBusy();
        break;
    case TCall::BusyTick:
        target->BusyTick();
        break;
    }
}
