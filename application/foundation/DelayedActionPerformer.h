#pragma once
// A trailing-edge debouncer: perform() asks for an action after a delay unless another request follows; of a burst
// of requests the last one's action runs once, its delay counted from the last request. An earlier request's action
// runs instead only if, when its own delay ends, the time since the latest request has already reached that delay.
//
// - The action runs on the given queue, else the main queue.
// - startingDate is the wall-clock date of the pending request; setting it to nothing cancels the pending action.
//   Elapsed time is measured on the monotonic host clock, so a change of the wall clock never loses or hurries an
//   action.
// - Destroying the performer cancels what is pending. Safe to use from any thread.
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Date.h"

namespace tavren {
using namespace platform;

class DelayedActionPerformer {
public:
    using Action = std::function<void()>;

    DelayedActionPerformer();
    ~DelayedActionPerformer();
    DelayedActionPerformer(const DelayedActionPerformer&) = delete;
    DelayedActionPerformer& operator=(const DelayedActionPerformer&) = delete;

    void perform(const DispatchQueuePtr& queue, double delay, Action action);
    void perform(double delay, Action action) { perform(nullptr, delay, std::move(action)); }

    bool isPending() const;
    std::optional<Date> startingDate() const;
    // Nothing cancels the pending action; a date moves the start of the pending request to it.
    void setStartingDate(std::optional<Date> date);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavren
