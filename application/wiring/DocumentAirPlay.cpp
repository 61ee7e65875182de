/*
 * Joins each document to AirPlay: a host turns session events into document state, and a set of
 * document hooks turns play, pause, seek, restart and close requests into calls on the live
 * session. Two maps keyed by document address hold the controllers and the playback routers; they
 * have no lock, so they are used on the main thread. A request goes from a hook through the
 * document's router to the live controller, and the hook's false result says that no live session
 * took it. Events come back through the host, and when a session ends the host hands its position
 * and play state to the local player. A controller is first made when a route picker is asked for,
 * while most other paths just look one up.
 */
#include "application/wiring/DocumentAirPlay.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/airplay/session/AirPlaySession.h"
#include "application/airplay/session/PlaybackRouter.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/PlayerWindow.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/SettingsKey.h"
#include "application/player/Player.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/view/PlayerView.h"
#include "platform/avfoundation/RoutePicker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {
namespace {

using platform::DispatchQueue;

// Runs on the main thread: at once when called there, else later on the main queue.
void onMainForAirPlay(std::function<void()> work) {
    // On the main thread the effect is complete when this returns. From another thread the work
    // runs later, which is why the callers capture the document weakly and lock it inside the
    // work.
    if (DispatchQueue::isMainThread()) work();
    else DispatchQueue::main()->async(std::move(work));
}

// Receives the controller's callbacks for one document. The reference is weak because the entry
// that owns this host must not keep the document alive, so each callback first checks that the
// document still exists.
class DocumentAirPlayHost : public AirPlayHost {
public:
    explicit DocumentAirPlayHost(std::weak_ptr<Document> document) : document_(std::move(document)) {}

    void airPlayActiveStateDidChange() override {
        // Queued even when called on the main thread, unlike the callbacks below, so the caller
        // finishes first and the phase read here is the one in force when the block runs.
        DispatchQueue::main()->async([weak = document_] {
            auto document = weak.lock();
            if (!document) return;
            // A live session ends picture in picture: the picture plays on the route now.
            auto controller = documentAirPlayController(*document, false);
            // The lookup passes false for create, so a state change does not make a controller.
            // Without a controller or session, live is false, and the views and menus are still
            // refreshed.
            auto session = controller ? controller->session() : nullptr;
            const bool live = session && session->phase() != AirPlaySessionPhase::stopping;
            for (const auto& window : document->playerWindows()) {
                auto impl = std::dynamic_pointer_cast<PlayerWindowImpl>(window);
                if (!impl || !impl->playerView()) continue;
                if (auto view = std::dynamic_pointer_cast<PlayerView>(impl->playerView()->view())) {
                    view->updateAirPlayRoutePicker();
                    if (live && view->pip()) view->exitPIP();
                }
            }
            if (controller) controller->updateRoutePickerAppearance();
            // One copy of the hooks serves the whole block. Hooks may be unset, and calling an
            // empty std::function throws, so each one is tested before its call.
            const auto hooks = documentHooks();
            if (hooks.updateSleepAssertions) hooks.updateSleepAssertions();
            // The controls that depend on where the film plays, the track menus and Now Playing follow the route.
            document->updateUI(UISource::mediaState);
            document->updateUI(UISource::tracks);
            document->updateUI(UISource::playSpeed);
            if (hooks.menuNeedsUpdate) {
                hooks.menuNeedsUpdate("audio", 1);
                hooks.menuNeedsUpdate("subtitle", ~uint64_t(0));
            }
            if (hooks.updateNowPlayingInfo) hooks.updateNowPlayingInfo();
        });
    }
    void airPlayCurrentTimeDidChange(Time time) override {
        onMainForAirPlay([weak = document_, time] {
            // An invalid time is dropped, so the document keeps the last play time it was given.
            if (auto document = weak.lock(); document && time.isValid()) document->setPlayTime(time);
        });
    }
    void airPlayPlayingDidChange(bool playing) override {
        onMainForAirPlay([weak = document_, playing] {
            if (auto document = weak.lock()) document->setIsPlaying(playing);
        });
    }
    void playerDidPlayToEndTime() override {
        onMainForAirPlay([weak = document_] {
            if (auto document = weak.lock()) document->airPlayDidPlayToEndTime();
        });
    }

    // The session ended: the local player takes over where the route stopped.
    void sessionDidEnd(const AirPlaySessionEndContext& context) {
        // The steps are ordered so that each early return leaves a consistent state: first the
        // play flag goes back to what the local player is doing, then a failure is reported, and
        // only then are position and play state carried over.
        auto document = document_.lock();
        if (!document) return;
        auto player = document->player();
        document->setIsPlaying(player && player->isPlaying());
        const auto& reason = context.reason;
        // A failed connection to the route raises no alert; other failures do, with an empty text
        // when the reason carries no error.
        if (reason.isFailure() &&
            !(reason.error && reason.error->code() == AirPlayError::Code::routeConnectionFailed))
            if (auto alert = documentHooks().showAlert) {
                // A sheet on the document's current window (brought up first when it is hidden).
                auto current = document->currentWindow();
                alert("AirPlay", reason.error ? reason.error->errorDescription() : std::string(),
                      current ? current->window() : nullptr);
            }
        // Ends asked for by the host stop here, such as the "cleanup" and "closeMedia" reasons
        // used below, because the local player should not seek or start while its media or
        // document is closing. The case "probeWindowClosed" is the exception and goes on to the
        // handover.
        if (reason.kind == AirPlaySessionEndReason::Kind::host && reason.caseName != "probeWindowClosed") return;
        if (!player || !player->media() || !context.playbackTime.isValid()) return;
        // The position is set before the seek, so the document already holds the route's time
        // while the local player is still on its way there.
        document->setPlayTime(context.playbackTime);
        // Play or pause waits for the seek's completion, so the local player does not run on from
        // its old position first. For example, a route that was playing at 42 s gives a seek to 42
        // s, then play, then a play flag of true. The completion locks the document again, since
        // it may be gone by then.
        bool play = context.wasPlaying;
        std::weak_ptr<Document> weak = document;
        document->seekUnclamped(context.playbackTime.seconds, SeekPrecision::msec, [weak, play](bool) {
            auto d = weak.lock();
            if (!d || !d->player()) return;
            if (play) d->player()->play();
            else d->player()->pause();
            d->setIsPlaying(play);
        });
    }

private:
    std::weak_ptr<Document> document_;
};

// One document's AirPlay objects. The map key is a bare address, so the weak pointer is what tells
// whether that address still belongs to the same living document.
struct DocumentAirPlayEntry {
    std::weak_ptr<Document> document;
    std::shared_ptr<DocumentAirPlayHost> host;
    std::shared_ptr<AirPlayController> controller;
};

// Main thread only.
std::map<const Document*, DocumentAirPlayEntry>& documentAirPlayEntries() {
    // Allocated once and not destroyed at exit, so code that runs during static destruction can
    // still reach the map.
    static auto* entries = new std::map<const Document*, DocumentAirPlayEntry>();
    return *entries;
}

// Runs before each lookup in documentAirPlayController. A new document can be allocated at the
// address of a dead one, and without this step it would be given the dead document's controller.
void pruneDocumentAirPlayEntries() {
    auto& entries = documentAirPlayEntries();
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.document.expired()) {
            // The controller is moved out so that it outlives its entry, and the entry is gone
            // from the map before the cleanup runs.
            auto controller = std::move(it->second.controller);
            it = entries.erase(it);
            if (controller) controller->cleanupSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
        } else {
            ++it;
        }
    }
}

// Finds the controller only while its session exists and is not stopping. The result is a borrowed
// pointer, good only as long as the map entry, so use it at once and do not store it. It does not
// prune, which lets isAnyDocumentAirPlayLive call it while looping over the same map.
const AirPlayController* liveDocumentAirPlayController(const Document& document) {
    auto& entries = documentAirPlayEntries();
    auto it = entries.find(&document);
    if (it == entries.end() || it->second.document.expired() || !it->second.controller) return nullptr;
    const auto& session = it->second.controller->session();
    if (!session || session->phase() == AirPlaySessionPhase::stopping) return nullptr;
    return it->second.controller.get();
}

// The user's choice on the AirPlay page, read at each call; a store without the key offers no AirPlay.
bool airPlayIsOffered() {
    return platform::UserDefaults::standard()->boolValue(defaults::storedName(defaults::Key::usesAirPlay));
}

bool canDocumentUseAirPlay(const Document& document) {
    // The player is tested before its media is read, so a document without a player gives false.
    return airPlayIsOffered() && document.player() && mediaSupportsAirPlay(document.player()->media());
}

// The player views of every document show the AirPlay button and its picker as the setting now says. A live
// session keeps both until it ends, so the user can still bring the picture back to this computer.
void refreshDocumentsForAirPlaySetting() {
    auto controller = DocumentController::shared();
    if (!controller) return;
    for (const auto& document : controller->documents()) {
        if (!document) continue;
        for (const auto& window : document->playerWindows()) {
            auto impl = std::dynamic_pointer_cast<PlayerWindowImpl>(window);
            if (!impl || !impl->playerView()) continue;
            if (auto view = std::dynamic_pointer_cast<PlayerView>(impl->playerView()->view()))
                view->updateAirPlayRoutePicker();
        }
        document->updateUI(UISource::windowState);
    }
}

void followAirPlaySetting() {
    static std::once_flag once;
    // The hooks may be installed more than once; the once flag keeps that from adding a second
    // observer and refreshing the players twice for each change.
    std::call_once(once, [] {
        // Only the address matters: it identifies the observer, and being static it stays valid
        // and unique for the life of the process.
        static const char anchor = 0;
        auto store = platform::UserDefaults::standard();
        // The players are refreshed when the choice itself changes, not at every announcement of the key.
        static std::atomic<bool> offered{airPlayIsOffered()};
        ObservationCenter::shared().addObserver(
            ObserverRef(static_cast<const void*>(&anchor)),
            [](const KVNotification&) {
                const bool now = airPlayIsOffered();
                // The exchange stores the new value and returns the old one in a single step, so
                // two notifications on different threads cannot both act on the same change. With
                // true stored, another announcement of true gives true against true and does
                // nothing; false gives true against false and refreshes once.
                if (offered.exchange(now) != now) onMainForAirPlay(refreshDocumentsForAirPlaySetting);
            },
            std::static_pointer_cast<Observable>(store), defaults::storedName(defaults::Key::usesAirPlay));
    });
}

// Keeps one router for each document. The router's callbacks hold the document weakly too, so this
// entry does not prolong its life.
struct DocumentRouterEntry {
    std::weak_ptr<Document> document;
    std::shared_ptr<PlaybackRouter> router;
};

// Main thread only.
std::map<const Document*, DocumentRouterEntry>& documentRouterEntries() {
    static auto* entries = new std::map<const Document*, DocumentRouterEntry>();
    return *entries;
}

}  // namespace

std::shared_ptr<PlaybackRouter> documentPlaybackRouter(Document& document) {
    auto& entries = documentRouterEntries();
    // Expired entries go before the lookup, again because a dead document's address can be reused.
    // Taking the iterator that erase returns keeps the loop valid.
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.document.expired() ? entries.erase(it) : std::next(it);
    if (auto it = entries.find(&document); it != entries.end()) return it->second.router;
    std::weak_ptr<Document> weak = document.sharedAs<Document>();
    PlaybackRouter::LocalPlayback local;
    // The player source is made once, from the player the document has at this first call; later
    // calls return the stored router.
    if (document.player()) local.player = makePlayerAirPlaySource(document.player());
    local.seekToBeginning = [weak](PlaybackRouter::Completion completion) {
        // Does nothing, completion included, unless the document still exists and its player has
        // an impl.
        if (auto d = weak.lock(); d && d->player() && d->player()->impl()) d->player()->seekToBeginning(std::move(completion));
    };
    local.seekToEnd = [weak](PlaybackRouter::Completion completion) {
        if (auto d = weak.lock(); d && d->player() && d->player()->impl()) d->player()->seekToEnd(std::move(completion));
    };
    // The router gets a lookup rather than a controller, so it can exist before the document has
    // one and finds it once it is made.
    auto router = std::make_shared<PlaybackRouter>(
        [weak]() -> std::shared_ptr<AirPlayController> {
            auto d = weak.lock();
            return d ? documentAirPlayController(*d, false) : nullptr;
        },
        std::move(local));
    entries.emplace(&document, DocumentRouterEntry{weak, router});
    return router;
}

// Returns the document's controller. If there is none, one is made only when create is true and
// the document has a player; otherwise the result is null, which callers must expect.
std::shared_ptr<AirPlayController> documentAirPlayController(Document& document, bool create) {
    pruneDocumentAirPlayEntries();
    auto& entries = documentAirPlayEntries();
    if (auto it = entries.find(&document); it != entries.end()) return it->second.controller;
    if (!create || !document.player()) return nullptr;
    DocumentAirPlayEntry entry;
    entry.document = document.sharedAs<Document>();
    entry.host = std::make_shared<DocumentAirPlayHost>(entry.document);
    // The end callback holds the host weakly, so it does not keep the host alive by itself, and a
    // session that ends after the host is gone changes nothing.
    std::weak_ptr<DocumentAirPlayHost> weakHost = entry.host;
    entry.controller = AirPlayController::make(makePlayerAirPlaySource(document.player()), entry.host,
                                               [weakHost](const AirPlaySessionEndContext& context) {
                                                   if (auto host = weakHost.lock()) host->sessionDidEnd(context);
                                               });
    // Copied before the entry is moved into the map, because the entry's own pointer is empty
    // after the move.
    auto controller = entry.controller;
    entries.emplace(&document, std::move(entry));
    return controller;
}

bool isAnyDocumentAirPlayLive() {
    for (const auto& [document, entry] : documentAirPlayEntries())
        if (auto d = entry.document.lock(); d && liveDocumentAirPlayController(*d)) return true;
    return false;
}

void installDocumentAirPlayHooks(DocumentHooks& hooks) {
    followAirPlaySetting();
    hooks.canUseAirPlay = [](const Document& document) { return canDocumentUseAirPlay(document); };
    hooks.isAirPlayActive = [](const Document& document) { return liveDocumentAirPlayController(document) != nullptr; };
    hooks.airPlayPhase = [](const Document& document) {
        auto& entries = documentAirPlayEntries();
        auto it = entries.find(&document);
        // Gives 4 when there is no entry, controller or session, else the phase's numeric value.
        // Reordering the phase enum would therefore change what readers of this hook see.
        if (it == entries.end() || !it->second.controller || !it->second.controller->session()) return 4;
        return static_cast<int>(it->second.controller->session()->phase());
    };
    // The live session takes play, pause and seeks (its host calls bring the document's state along).
    // The document's playback router decides: play goes to the live session's setPlaying, a pause through the
    // router to the session's pause (which a session not yet active only logs).
    hooks.airPlaySetPlaying = [](Document& document, bool playing) {
        auto router = documentPlaybackRouter(document);
        auto live = router->liveAirPlayController();
        if (!live) return false;
        if (playing) live->session()->setPlaying(true);
        else router->pause();
        return true;
    };
    hooks.airPlayCurrentTime = [](const Document& document) -> std::optional<double> {
        const auto* controller = liveDocumentAirPlayController(document);
        // No value means that no session is live, which differs from 0, the time of a live session
        // at the start of its film.
        if (!controller) return std::nullopt;
        return controller->currentTime();
    };
    hooks.airPlaySeek = [](Document& document, double seconds) {
        auto live = documentPlaybackRouter(document)->liveAirPlayController();
        if (!live) return false;
        live->session()->seek(Time(seconds));
        return true;
    };
    hooks.airPlaySeekToEdge = [](Document& document, bool end) {
        auto router = documentPlaybackRouter(document);
        // The router also holds the local player's seeks, so the live session is checked first;
        // otherwise a call without one could move the local player and still report that the route
        // took it.
        if (!router->liveAirPlayController()) return false;
        if (end) router->seekToEnd();
        else router->seekToBeginning();
        return true;
    };
    // Closing the media ends the session (then a fresh picker); closing the document ends its controller.
    hooks.airPlayMediaWillClose = [](Document& document, bool documentCloses) {
        auto& entries = documentAirPlayEntries();
        auto it = entries.find(&document);
        if (it == entries.end() || !it->second.controller) return;
        // This copy keeps the controller alive once the entry is erased. When the document closes,
        // the entry goes first, so nothing that runs during the cleanup can find the controller
        // through the map.
        auto controller = it->second.controller;
        if (documentCloses) {
            entries.erase(it);
            controller->cleanupSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
            return;
        }
        // The entry stays here, so the next media in this document uses the same controller. The
        // session ends before the picker is reset.
        controller->cleanupSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
        controller->resetRoutePicker();
    };
    hooks.airPlayRestart = [](Document& document, const std::string& reason) {
        auto controller = documentAirPlayController(document, false);
        // Only a live session restarts; one that is already stopping is left to finish.
        if (!controller || !liveDocumentAirPlayController(document)) return;
        controller->session()->restart({AirPlayRestartReason::Kind::reload, reason, std::nullopt});
    };
    // Without a controller no picker is shown, so there is nothing to draw.
    hooks.airPlayUpdateRoutePickerAppearance = [](Document& document) {
        if (auto controller = documentAirPlayController(document, false)) controller->updateRoutePickerAppearance();
    };
    // No picker while AirPlay is not offered, unless a session is live (its picker ends it).
    hooks.airPlayRoutePicker = [](Document& document) -> std::shared_ptr<platform::View> {
        // Tested before the lookup below, so a document gets no controller while the setting is
        // off. With the setting off and a session live, the picker is still returned.
        if (!airPlayIsOffered() && !liveDocumentAirPlayController(document)) return nullptr;
        // The one hook that passes true for create: the first request for a picker makes the
        // controller, provided the document has a player.
        auto controller = documentAirPlayController(document, true);
        if (!controller) return nullptr;
        controller->updateRoutePickerAppearance();
        return controller->routePicker();
    };
}

}  // namespace tavren
