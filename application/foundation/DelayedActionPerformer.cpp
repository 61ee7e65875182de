#include "application/foundation/DelayedActionPerformer.h"

#include <mutex>

namespace tavren {

struct DelayedActionPerformer::State {
    std::mutex mutex;
    std::optional<Date> startingDate;
    uint64_t startingHostTime = 0;  // the same instant on the monotonic clock
};

DelayedActionPerformer::DelayedActionPerformer() : state_(std::make_shared<State>()) {}
DelayedActionPerformer::~DelayedActionPerformer() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->startingDate.reset();
}

void DelayedActionPerformer::perform(const DispatchQueuePtr& queue, double delay, Action action) {
    uint64_t delayNs = secondsToHostTime(delay);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->startingDate = Date::now();
        state_->startingHostTime = hostTimeNow();
    }
    DispatchQueuePtr target = queue ? queue : DispatchQueue::main();
    std::weak_ptr<State> weak = state_;
    target->asyncAfter(DispatchTime{hostTimeNow()} + delay, [weak, delayNs, action = std::move(action)] {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!state->startingDate) return;
            uint64_t now = hostTimeNow();
            uint64_t elapsed = now > state->startingHostTime ? now - state->startingHostTime : 0;
            if (elapsed < delayNs) return;  // a later request moved the start; its own block decides
            state->startingDate.reset();
        }
        if (action) action();
    });
}

bool DelayedActionPerformer::isPending() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->startingDate.has_value();
}

std::optional<Date> DelayedActionPerformer::startingDate() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->startingDate;
}

void DelayedActionPerformer::setStartingDate(std::optional<Date> date) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->startingDate = date;
    if (date) {
        // Carry the date over to the monotonic clock.
        double offset = Date::now().timeIntervalSince(*date);
        uint64_t now = hostTimeNow();
        if (offset >= 0) {
            uint64_t back = secondsToHostTime(offset);
            state_->startingHostTime = back < now ? now - back : 0;
        } else {
            state_->startingHostTime = now + secondsToHostTime(-offset);
        }
    }
}

}  // namespace tavren
