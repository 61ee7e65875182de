#pragma once
// Whether a document's transport command goes to its live AirPlay session or to the local player. AirPlay is live
// while the document's controller exists, has a session and that session is not stopping (preparing and connecting
// count). The router carries pause and the seeks to the ends; play and other seeks go to the session through
// liveAirPlayController().
#include <functional>
#include <memory>

#include "application/airplay/session/AirPlaySession.h"

namespace tavren {

class PlaybackRouter {
public:
    using Completion = std::function<void(bool)>;
    struct LocalPlayback {
        std::shared_ptr<AirPlaySourcePlayback> player;      // pause (rate 0) and the media's duration
        std::function<void(Completion)> seekToBeginning;   // the player's seeks (nothing without a back end)
        std::function<void(Completion)> seekToEnd;
    };
    // `controller` answers the document's controller if it exists, never making one.
    PlaybackRouter(std::function<std::shared_ptr<AirPlayController>()> controller, LocalPlayback local);

    std::shared_ptr<AirPlayController> liveAirPlayController() const;
    void pause();
    void seekToBeginning(Completion completion = nullptr);
    void seekToEnd(Completion completion = nullptr);

private:
    std::function<std::shared_ptr<AirPlayController>()> controller_;
    LocalPlayback local_;
};

}  // namespace tavren
