/*
 * Sends pause and the seeks to either end to the AirPlay session or to the local player. Each call
 * looks up the live controller again and keeps nothing from the last one, so once a session starts
 * stopping the next command goes to local playback.
 */
#include "application/airplay/session/PlaybackRouter.h"

namespace tavren {

PlaybackRouter::PlaybackRouter(std::function<std::shared_ptr<AirPlayController>()> controller, LocalPlayback local)
    : controller_(std::move(controller)), local_(std::move(local)) {}

std::shared_ptr<AirPlayController> PlaybackRouter::liveAirPlayController() const {
    auto controller = controller_ ? controller_() : nullptr;
    if (!controller || !controller->session() || controller->session()->phase() == AirPlaySessionPhase::stopping)
        return nullptr;
    return controller;
}

void PlaybackRouter::pause() {
    if (auto live = liveAirPlayController()) return live->session()->pause();
    if (local_.player) local_.player->pause();
}

void PlaybackRouter::seekToBeginning(Completion completion) {
    if (auto live = liveAirPlayController()) {
        live->session()->seek(Time(0));
        // Completes with true as soon as seek() has returned; it does not wait for the receiver to
        // reach the position.
        if (completion) completion(true);
        return;
    }
    if (local_.seekToBeginning) local_.seekToBeginning(std::move(completion));
}

void PlaybackRouter::seekToEnd(Completion completion) {
    if (auto live = liveAirPlayController()) {
        // The end comes from the local player's media duration even while AirPlay is live. Without
        // a duration no seek is sent and the completion gets false.
        auto duration = local_.player ? local_.player->mediaDuration() : std::nullopt;
        if (!duration) {
            if (completion) completion(false);
            return;
        }
        live->session()->seek(*duration);
        if (completion) completion(true);
        return;
    }
    if (local_.seekToEnd) local_.seekToEnd(std::move(completion));
}

}  // namespace tavren
