#pragma once
// One playback of a document's media on the AirPlay route the user picked: plan (direct, remux, transcode), prepare
// (an HLS presentation served by the local HTTP server for every plan but direct), hand the item to the route,
// follow it until it plays, fall back to a heavier plan when the route or the presentation fails, and hand the time
// and play state back when it ends. Everything runs on the main queue; late results are recognised by a
// preparation token and a generation number.
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/airplay/session/AirPlayPlan.h"
#include "application/airplay/session/AirPlayRouteSeeker.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {
class RoutePickerView;
struct Notification;
}  // namespace platform

namespace tavren {

enum class AirPlaySessionPhase { preparing, connecting, active, stopping };
std::string_view airPlaySessionPhaseName(AirPlaySessionPhase phase);

// An item the route plays: a URL (the media's own, or the master playlist on the local server).
class AirPlayRouteItem {
public:
    explicit AirPlayRouteItem(platform::URL url) : url_(std::move(url)) {}
    virtual ~AirPlayRouteItem() = default;
    const platform::URL& url() const { return url_; }
    std::optional<Time> forwardPlaybackEndTime;
    // The error the route failed it with, when it did (set on the route's thread before the route reports the
    // failure; read on the main thread, also by events that the route posted before it failed the item).
    std::optional<AirPlayRouteError> error() const {
        std::lock_guard lock(errorMutex_);
        return error_;
    }
    void setError(AirPlayRouteError error) {
        std::lock_guard lock(errorMutex_);
        error_ = std::move(error);
    }

    // The item's access and error logs, as the receiver fills them (any thread; read on the main thread).
    struct ErrorLogEvent {
        std::string uri;
        std::string domain;
        int64_t statusCode = 0;
        std::string comment;
        std::string text() const {
            return "uri=" + uri + " domain=" + domain + " status=" + std::to_string(statusCode) + " comment=" + comment;
        }
    };
    void addAccessLogEntry(std::string text) {
        std::lock_guard lock(errorMutex_);
        accessLog_.push_back(std::move(text));
    }
    void addErrorLogEvent(ErrorLogEvent event) {
        std::lock_guard lock(errorMutex_);
        errorLog_.push_back(std::move(event));
    }
    // The newest entry's text; nothing without one.
    std::optional<std::string> accessLogText() const {
        std::lock_guard lock(errorMutex_);
        return accessLog_.empty() ? std::nullopt : std::optional(accessLog_.back());
    }
    std::optional<std::string> errorLogText() const {
        std::lock_guard lock(errorMutex_);
        return errorLog_.empty() ? std::nullopt : std::optional(errorLog_.back().text());
    }
    std::vector<ErrorLogEvent> errorLogEvents() const {
        std::lock_guard lock(errorMutex_);
        return errorLog_;
    }

    // One option of the item's legible (subtitle) group; the selected one, once chosen.
    struct LegibleOption {
        std::string displayName;
        bool isDefault = false;
    };
    void selectLegibleOption(std::string displayName) {
        std::lock_guard lock(errorMutex_);
        selectedLegible_ = std::move(displayName);
    }
    std::optional<std::string> selectedLegibleOption() const {
        std::lock_guard lock(errorMutex_);
        return selectedLegible_;
    }

private:
    platform::URL url_;
    mutable std::mutex errorMutex_;
    std::optional<AirPlayRouteError> error_;
    std::vector<std::string> accessLog_;
    std::vector<ErrorLogEvent> errorLog_;
    std::optional<std::string> selectedLegible_;
};

class AirPlayRouteDelegate;

// The route's player. Its events reach the delegate on the main queue.
class AirPlayRoute {
public:
    virtual ~AirPlayRoute() = default;
    virtual void setDelegate(std::weak_ptr<AirPlayRouteDelegate> delegate) = 0;
    virtual void replaceCurrentItem(std::shared_ptr<AirPlayRouteItem> item, bool playWhenRouteReady) = 0;
    virtual std::shared_ptr<AirPlayRouteItem> currentItem() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPaused() const = 0;  // the time-control status is paused
    // While not paused, why the route waits to play (its time-control status is then "waiting"), in the route
    // player's own words ("AVPlayerWaitingToMinimizeStallsReason"); nothing while it plays.
    virtual std::optional<std::string> reasonForWaitingToPlay() const { return std::nullopt; }
    virtual bool isExternalPlaybackActive() const = 0;
    // Whether the current item is likely to play on without stalling: an item still buffering (before its first
    // frames, or while the receiver waits for data) is not.
    virtual bool isPlaybackLikelyToKeepUp() const { return true; }
    virtual Time currentTime() const = 0;  // of the current item
    virtual void seek(Time time, std::function<void(std::optional<Time>)> completion) = 0;
    // The current item gives up its pending seeks: each one still waiting or under way reports it did not finish.
    virtual void cancelPendingSeeks() {}
    virtual void stop() = 0;  // the route is handed back: drop the item, release the receiver
    // Loads the item's legible group: its options, or nothing when it has none or it cannot be loaded. The
    // completion runs on the main queue.
    virtual void loadLegibleGroup(const std::shared_ptr<AirPlayRouteItem>& item,
                                  std::function<void(std::optional<std::vector<AirPlayRouteItem::LegibleOption>>)> done) {
        (void)item;
        done(std::nullopt);
    }
};

class AirPlayRouteDelegate {
public:
    virtual ~AirPlayRouteDelegate() = default;
    virtual void routeItemBecameReady(const std::shared_ptr<AirPlayRouteItem>& item) = 0;
    // The error, when the report has none, is the item's own.
    virtual void routeItemFailed(const std::shared_ptr<AirPlayRouteItem>& item,
                                 std::optional<AirPlayRouteError> error) = 0;
    virtual void routeItemDidPlayToEnd(const std::shared_ptr<AirPlayRouteItem>& item) = 0;
    virtual void routeExternalPlaybackChanged(bool active) = 0;
    virtual void routeTimeControlChanged() = 0;
    virtual void routeTimeTick() = 0;
    // The item's playback stalled (the receiver waits for data); its time jumped (a seek or a discontinuity).
    virtual void routeItemPlaybackDidStall(const std::shared_ptr<AirPlayRouteItem>& item) {}
    virtual void routeItemTimeDidJump(const std::shared_ptr<AirPlayRouteItem>& item) {}
    // The item's access log or error log has a new entry.
    virtual void routeItemDidReceiveAccessLogEntry(const std::shared_ptr<AirPlayRouteItem>& item) {}
    virtual void routeItemDidReceiveErrorLogEntry(const std::shared_ptr<AirPlayRouteItem>& item) {}
};

class AirPlayHLSStream;
class AirPlayHLSStreamDelegate {
public:
    virtual ~AirPlayHLSStreamDelegate() = default;
    // On the main queue, once per stream.
    virtual void hlsStreamDidFail(const std::shared_ptr<AirPlayHLSStream>& stream, const AirPlayError& error) = 0;
};

// The HLS presentation of one plan, served by its own AirPlayHTTPServer.
class AirPlayHLSStream {
public:
    virtual ~AirPlayHLSStream() = default;
    virtual AirPlayMode mode() const = 0;
    // Blocks (off the main queue) until the presentation is served; the master playlist's URL. Throws.
    virtual platform::URL start() = 0;
    virtual void stop(bool waitForRemoval) = 0;
    virtual void stopGenerationForReplacement() = 0;
};

using AirPlayHLSStreamFactory = std::function<std::shared_ptr<AirPlayHLSStream>(
    const AirPlayPlaybackPlan& plan, std::weak_ptr<AirPlayHLSStreamDelegate> delegate)>;
// The maker of HLS presentations (the HLS generation installs it; without one, every HLS plan fails to prepare).
void setAirPlayHLSStreamFactory(AirPlayHLSStreamFactory factory);
AirPlayHLSStreamFactory airPlayHLSStreamFactory();

// The document's side.
class AirPlayHost {
public:
    virtual ~AirPlayHost() = default;
    virtual void airPlayActiveStateDidChange() = 0;
    virtual void airPlayCurrentTimeDidChange(Time time) = 0;
    virtual void airPlayPlayingDidChange(bool playing) = 0;
    virtual void playerDidPlayToEndTime() = 0;
};

struct AirPlaySessionEndReason {
    enum class Kind { host, route, failed };
    Kind kind = Kind::host;
    std::string caseName;  // host: cleanup / probeWindowClosed / closeMedia; route: externalPlaybackInactive / ...
    std::optional<AirPlayError> error;
    std::string text() const;
    bool isFailure() const { return kind == Kind::failed; }
};

struct AirPlaySessionEndContext {
    Time playbackTime;
    bool wasPlaying = false;
    AirPlaySessionEndReason reason;
};

// The route each output device of the pickers plays on (by device ID); installed with the devices
// (installLoopbackReceiverDevice). Without one, or for an unknown device, a pick starts nothing.
using AirPlayRouteMaker = std::function<std::shared_ptr<AirPlayRoute>(const std::string& deviceID)>;
void setAirPlayRouteMaker(AirPlayRouteMaker maker);
AirPlayRouteMaker airPlayRouteMaker();

class AirPlaySession;
class AirPlaySessionDelegate {
public:
    virtual ~AirPlaySessionDelegate() = default;
    virtual void sessionDidEnd(AirPlaySession& session, const AirPlaySessionEndReason& reason) = 0;
};

class AirPlaySession : public AirPlayRouteDelegate,
                       public AirPlayHLSStreamDelegate,
                       public std::enable_shared_from_this<AirPlaySession> {
public:
    static std::shared_ptr<AirPlaySession> make(std::shared_ptr<AirPlaySourcePlayback> source,
                                                std::shared_ptr<AirPlayRoute> route, AirPlaySettings settings,
                                                std::weak_ptr<AirPlayHost> host,
                                                std::weak_ptr<AirPlaySessionDelegate> delegate);

    void start();
    void pause();
    void setPlaying(bool playing);
    void seek(Time time);
    bool restart(const AirPlayRestartReason& reason);
    bool stop();

    AirPlaySessionPhase phase() const { return phase_; }
    bool isPlaying() const { return isPlaying_; }
    Time currentTime() const { return currentTime_; }
    int64_t generation() const { return generation_; }
    const std::optional<AirPlayPlaybackPlan>& activePlan() const { return activePlan_; }

    // Route and stream events (main queue).
    void routeItemBecameReady(const std::shared_ptr<AirPlayRouteItem>& item) override;
    void routeItemFailed(const std::shared_ptr<AirPlayRouteItem>& item,
                         std::optional<AirPlayRouteError> error) override;
    void routeItemDidPlayToEnd(const std::shared_ptr<AirPlayRouteItem>& item) override;
    void routeExternalPlaybackChanged(bool active) override;
    void routeTimeControlChanged() override;
    void routeTimeTick() override;
    void routeItemPlaybackDidStall(const std::shared_ptr<AirPlayRouteItem>& item) override;
    void routeItemTimeDidJump(const std::shared_ptr<AirPlayRouteItem>& item) override;
    void routeItemDidReceiveAccessLogEntry(const std::shared_ptr<AirPlayRouteItem>& item) override;
    // Chooses the presentation's subtitle rendition on the route's item (the group's default, else its first).
    void chooseSubtitleRendition(const std::shared_ptr<AirPlayRouteItem>& item);
    void routeItemDidReceiveErrorLogEntry(const std::shared_ptr<AirPlayRouteItem>& item) override;
    void hlsStreamDidFail(const std::shared_ptr<AirPlayHLSStream>& stream, const AirPlayError& error) override;

private:
    AirPlaySession(std::shared_ptr<AirPlaySourcePlayback> source, std::shared_ptr<AirPlayRoute> route,
                   AirPlaySettings settings, std::weak_ptr<AirPlayHost> host,
                   std::weak_ptr<AirPlaySessionDelegate> delegate);
    void startPlan(AirPlayPlaybackPlan plan);
    void activate(std::shared_ptr<AirPlayRouteItem> item, AirPlayPlaybackPlan plan,
                  std::shared_ptr<AirPlayHLSStream> stream);
    void preparationFailed(const AirPlayError& error);
    void fail(const AirPlayError& error);
    bool isCurrent(const std::shared_ptr<AirPlayRouteItem>& item) const;
    // Records a command sent to the route ("route player command") with the route's state as it is sent.
    // The item fields of the route's item (its current one, else `observed`): its time, status and error; the line
    // that carries them is sanitized when there is an error, whose text may name the receiver's addresses.
    std::pair<AirPlayLogFields, bool> routeItemFields(const std::shared_ptr<AirPlayRouteItem>& observed,
                                                      const AirPlayRouteItem* knownReady = nullptr) const;
    void logRouteCommand(const std::string& command, const std::string& from,
                         std::optional<AirPlayLogFields> additional = std::nullopt) const;
    void startRoutePlayback();
    // Seeks the route, logging the command and its result; `then` runs on the main queue after the answer.
    void seekRoute(Time time, const std::string& from, std::function<void(AirPlaySession&)> then);
    void setPhase(AirPlaySessionPhase phase);
    void setPlayingState(bool playing);
    void setCurrentTimeState(Time time);
    void evaluateActive();
    Time restartTime() const;

    std::shared_ptr<AirPlaySourcePlayback> source_;
    std::shared_ptr<AirPlayRoute> route_;
    AirPlayPlaybackPlanner planner_;
    std::weak_ptr<AirPlayHost> host_;
    std::weak_ptr<AirPlaySessionDelegate> delegate_;

    AirPlaySessionPhase phase_ = AirPlaySessionPhase::preparing;
    int64_t generation_ = 0;
    uint64_t seekRequests_ = 0;  // the number of the latest seek asked of the seeker (main queue)
    std::optional<AirPlayPlaybackPlan> activePlan_;
    bool isPlaying_ = false;
    Time currentTime_ = Time::invalid();
    uint64_t preparationToken_ = 0;
    std::map<const AirPlayRouteItem*, int64_t> itemGenerations_;
    std::set<const AirPlayRouteItem*> readyItems_;
    std::shared_ptr<AirPlayHLSStream> preparingHLS_;
    std::shared_ptr<AirPlayHLSStream> activeHLS_;
    // Streams a restart replaced, kept for a second so the receiver can finish reading them; a stop ends them at once.
    std::vector<std::shared_ptr<AirPlayHLSStream>> retiringHLS_;
    std::shared_ptr<AirPlayRouteSeeker> seeker_;
};

// Owns the document's session: makes it when the user picks a route in its route picker, ends it, and hands the end
// context back. Main queue only.
class AirPlayController : public AirPlaySessionDelegate, public std::enable_shared_from_this<AirPlayController> {
public:
    using EndHandler = std::function<void(const AirPlaySessionEndContext&)>;
    AirPlayController(std::shared_ptr<AirPlaySourcePlayback> source, std::weak_ptr<AirPlayHost> host,
                      EndHandler onEnd);
    ~AirPlayController() override;
    // A controller with its route picker made and the picker's output context observed.
    static std::shared_ptr<AirPlayController> make(std::shared_ptr<AirPlaySourcePlayback> source,
                                                   std::weak_ptr<AirPlayHost> host, EndHandler onEnd);
    // The user picked a route: a new session starts on it (ending any earlier one).
    void routeSelected(std::shared_ptr<AirPlayRoute> route, AirPlaySettings settings);
    void endSession(const AirPlaySessionEndReason& reason);
    void cleanupSession(const AirPlaySessionEndReason& reason) { endSession(reason); }
    const std::shared_ptr<AirPlaySession>& session() const { return session_; }
    const std::shared_ptr<AirPlayRoute>& route() const { return route_; }
    void sessionDidEnd(AirPlaySession& session, const AirPlaySessionEndReason& reason) override;
    // Seconds: the route's time while a session plays there, the session's while it prepares, else the local
    // player's (NaN without a back end).
    double currentTime() const;

    // The AirPlay button the player view shows (made with the controller by make()).
    const std::shared_ptr<platform::RoutePickerView>& routePicker() const { return routePicker_; }
    // A fresh picker in the old one's place (after a failed session, or when the media closes).
    void resetRoutePicker();
    // Full white while the picker's host control is active, else half transparent.
    void updateRoutePickerAppearance();
    void removeNotificationObservers();

private:
    void configureRoutePicker();
    void observeOutputContext();
    bool isOwnOutputContext(const platform::Notification& notification) const;
    void destinationChangeInitiated(const platform::Notification& notification);
    void outputDeviceDidChange(const platform::Notification& notification);
    void evaluateDestinationChange();
    void logDestinationChange(const platform::Notification& notification);
    void startSession(const std::string& deviceID);

    std::shared_ptr<AirPlaySourcePlayback> source_;
    std::weak_ptr<AirPlayHost> host_;
    EndHandler onEnd_;
    std::shared_ptr<AirPlaySession> session_;
    std::shared_ptr<AirPlayRoute> route_;
    std::shared_ptr<platform::RoutePickerView> routePicker_;
    std::shared_ptr<platform::Object> destinationChange_;
    std::vector<platform::NotificationToken> notificationObservers_;
};

// The events "session prepare plan" and one "session selected track" per track.
void describeAirPlayPlan(const AirPlayPlaybackPlan& plan);

}  // namespace tavren
