/*
 * Maps remote buttons and media keys to action names and keeps a held button firing. A press sends
 * its action at once and, for a repeating button, starts a chain of delayed calls on the main
 * queue, each of which sends again and schedules the next. The chain is tied to a generation
 * number, so a release or stopListening ends it by setting the number to 0, with no timer to
 * cancel.
 */
#include "application/shell/AppleRemoteController.h"

#include "platform/appkit/Application.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

std::string AppleRemoteController::actionOf(int32_t button) {
    switch (button) {
    case plus: return "appleRemotePlusAction:";
    case minus: return "appleRemoteMinusAction:";
    case rightRepeating: case right: return "appleRemoteRightAction:";
    case leftRepeating: case left: return "appleRemoteLeftAction:";
    case menu: return "appleRemoteMenuAction:";
    case play: return "appleRemotePlayAction:";
    case menuHold: return "appleRemoteMenuHoldAction:";
    case playHold: return "appleRemotePlayHoldAction:";
    default: return {};
    }
}

namespace {
// The plain right and left identifiers share their actions with the repeating ones but fire once
// per press.
bool repeats(int32_t button) {
    return button == AppleRemoteController::plus || button == AppleRemoteController::minus ||
           button == AppleRemoteController::rightRepeating || button == AppleRemoteController::leftRepeating;
}
}  // namespace

void AppleRemoteController::send(int32_t button) {
    const std::string action = actionOf(button);
    if (action.empty()) return;
    platform::Application::shared()->sendAction(action, nullptr, this);
}

void AppleRemoteController::buttonEvent(int32_t button, bool pressed) {
    if (repeats(button)) {
        if (pressed) {
            repeatButtonID_ = button;
            send(button);
            restartRepeat(0.5);
        } else {
            std::lock_guard lock(repeatLock_);
            repeatGeneration_ = 0;
        }
        return;
    }
    if (pressed) send(button);
}

void AppleRemoteController::stopListening() {
    listening_ = false;
    std::lock_guard lock(repeatLock_);
    repeatGeneration_ = 0;
}

bool AppleRemoteController::isRepeating() const {
    std::lock_guard lock(repeatLock_);
    return repeatGeneration_ != 0;
}

void AppleRemoteController::restartRepeat(double interval) {
    uint64_t generation;
    {
        std::lock_guard lock(repeatLock_);
        // A new generation makes calls still queued from an earlier press lapse. Numbers start at
        // 1, so 0 never matches a scheduled call.
        generation = repeatGeneration_ = nextGeneration_++;
    }
    std::weak_ptr<AppleRemoteController> weak = std::static_pointer_cast<AppleRemoteController>(weak_from_this().lock());
    platform::DispatchQueue::main()->asyncAfter(interval, [weak, generation, interval] {
        if (auto self = weak.lock()) self->repeatElapsed(generation, interval);
    });
}

void AppleRemoteController::repeatElapsed(uint64_t generation, double interval) {
    {
        // The lock ends with this block because restartRepeat takes the same non-recursive mutex.
        std::lock_guard lock(repeatLock_);
        if (generation != repeatGeneration_) return;  // released, or replaced by another press
    }
    // The next tick is scheduled before the action is sent, so an action that stops the remote
    // also cancels that tick; in the other order the restart would revive the repeat. A first
    // press takes generation 1; at 0.5 s the restart takes generation 2, and from 0.51 s on the
    // ticks keep 2 with the interval 0.01.
    if (interval > 0.01) {
        restartRepeat(0.01);
    } else {
        std::weak_ptr<AppleRemoteController> weak = std::static_pointer_cast<AppleRemoteController>(weak_from_this().lock());
        platform::DispatchQueue::main()->asyncAfter(interval, [weak, generation, interval] {
            if (auto self = weak.lock()) self->repeatElapsed(generation, interval);
        });
    }
    if (repeatButtonID_ && repeats(*repeatButtonID_)) send(*repeatButtonID_);
}

std::optional<int32_t> remoteButtonOf(MediaKey key) {
    switch (key) {
    case MediaKey::volumeUp: return AppleRemoteController::plus;
    case MediaKey::volumeDown: return AppleRemoteController::minus;
    case MediaKey::next: return AppleRemoteController::rightRepeating;
    case MediaKey::previous: return AppleRemoteController::leftRepeating;
    case MediaKey::play: case MediaKey::pause: case MediaKey::playPause: return AppleRemoteController::play;
    case MediaKey::menu: return AppleRemoteController::menu;
    case MediaKey::mute: case MediaKey::stop: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tavren
