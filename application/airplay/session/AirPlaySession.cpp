/*
 * Carries a source's playback over to an external route and keeps the host informed. start() gets
 * a plan, startPlan() turns it into a direct item or an HLS stream, activate() puts the item into
 * the route, and evaluateActive() declares the session active once the route plays externally and
 * the item is ready. Failures go through restart(), which tries another plan, or fail(), which
 * reports the end to the delegate. Two counters sort out late results: preparationToken_ for
 * preparations, generation_ for items. The controller at the end owns session and route and takes
 * both down in endSession().
 */
#include "application/airplay/session/AirPlaySession.h"

#include <mutex>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/media/TrackImpl.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {
namespace {

// The route's time-control status as the log writes it, and its reason for waiting without the words around it
// ("AVPlayerWaiting…Reason").
std::string timeControlText(const AirPlayRoute& route) {
    // Paused is tested first, so a reason for waiting matters only on a route that is meant to
    // play.
    if (route.isPaused()) return "paused";
    return route.reasonForWaitingToPlay() ? "waiting" : "playing";
}

std::optional<AirPlayLogValue> waitingText(const AirPlayRoute& route) {
    if (route.isPaused()) return std::nullopt;
    auto reason = route.reasonForWaitingToPlay();
    if (!reason) return std::nullopt;
    std::string_view text = *reason;
    // Prefix and suffix are cut independently: "AVPlayerWaitingToMinimizeStallsReason" becomes
    // "ToMinimizeStalls", and a text with neither passes through unchanged.
    if (text.starts_with("AVPlayerWaiting")) text.remove_prefix(std::string_view("AVPlayerWaiting").size());
    if (text.ends_with("Reason")) text.remove_suffix(std::string_view("Reason").size());
    return AirPlayLogValue(std::string(text));
}


std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
AirPlayHLSStreamFactory& factorySlot() {
    static AirPlayHLSStreamFactory f;
    return f;
}

std::optional<AirPlayLogValue> opt(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    return AirPlayLogValue(*text);
}

// Session state is changed from blocks posted here. The blocks capture the session weakly, so a
// pending one neither keeps it alive nor touches it after it is gone.
void mainAsync(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

}  // namespace

void setAirPlayHLSStreamFactory(AirPlayHLSStreamFactory factory) {
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

// Hands out a copy under the lock, so startPlan() calls the factory with the lock free, however
// long making a stream takes.
AirPlayHLSStreamFactory airPlayHLSStreamFactory() {
    std::lock_guard lock(factoryMutex());
    return factorySlot();
}

std::string_view airPlaySessionPhaseName(AirPlaySessionPhase phase) {
    switch (phase) {
    case AirPlaySessionPhase::preparing: return "preparing";
    case AirPlaySessionPhase::connecting: return "connecting";
    case AirPlaySessionPhase::active: return "active";
    case AirPlaySessionPhase::stopping: return "stopping";
    }
    // Reached only by a value outside the enumeration, as the switch returns for each named phase.
    return "preparing";
}

// Gives, for example, "route(externalPlaybackInactive)" or "host(cleanup)". A failure uses the
// error's description in place of caseName, and one without an error reads "failed()".
std::string AirPlaySessionEndReason::text() const {
    switch (kind) {
    case Kind::host: return "host(" + caseName + ")";
    case Kind::route: return "route(" + caseName + ")";
    case Kind::failed: return "failed(" + (error ? error->errorDescription() : std::string()) + ")";
    }
    return "";
}

// Writes the plan to the log and changes nothing. Codec, size and bitrates appear only for a track
// that is transcoded, since the settings they come from have no effect on a copied one.
void describeAirPlayPlan(const AirPlayPlaybackPlan& plan) {
    const auto& s = plan.snapshot;
    auto video = videoAction(plan.mode), audio = audioAction(plan.mode);
    bool transcodeVideo = video == HLSTrackAction::transcode, transcodeAudio = audio == HLSTrackAction::transcode;
    platform::Size size = fittedSize(plan.settings.transcodeResolution,
                                     s.videoTrack ? s.videoTrack->impl()->encodedSize() : platform::Size{0, 0});
    // Overrides whatever fittedSize() made of an empty size, so that a plan without video does not
    // appear to have a picture size.
    if (!s.videoTrack) size = {0, 0};
    std::string extension = s.url.pathExtension();
    // Lower-cases ASCII letters only and independently of the locale: "MKV" is logged as "mkv",
    // other bytes stay as they are.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    AirPlayLogFields fields{
        {"mode", std::string(airPlayModeName(plan.mode))},
        {"video", video ? opt(std::string(hlsTrackActionName(*video))) : std::nullopt},
        {"audio", audio ? opt(std::string(hlsTrackActionName(*audio))) : std::nullopt},
        {"subtitle", s.subtitleTrack ? opt("webvtt") : std::nullopt},
        {"startTime", s.startTime},
        {"isPlaying", s.isPlaying},
        {"container", extension.empty() ? std::nullopt : opt(extension)},
        {"demuxer", s.formatType.empty() ? std::nullopt : opt(s.formatType)},
        {"videoCodec", transcodeVideo ? opt(plan.settings.transcodeVideoCodec == HLSVideoCodec::hevc ? "hevc" : "h264")
                                      : std::nullopt},
        {"videoSize", transcodeVideo ? std::optional<AirPlayLogValue>(
                                           AirPlayLogDebugText{airPlayLogSizeText(size.width, size.height)})
                                     : std::nullopt},
        {"videoBitrate", transcodeVideo ? std::optional<AirPlayLogValue>(
                                              plan.settings.resolvedVideoBitrate(size.width, size.height))
                                        : std::nullopt},
        {"audioBitrate", transcodeAudio ? std::optional<AirPlayLogValue>(plan.settings.audioBitrate) : std::nullopt},
        {"source", s.url},
    };
    airPlayLog("session prepare plan", fields, std::nullopt, true);
    for (const auto& track : {s.videoTrack, s.audioTrack, s.subtitleTrack}) {
        if (!track) continue;
        AirPlayLogFields trackFields = airPlayTrackFields(*track);
        airPlayLog("session selected track", trackFields, std::nullopt, false);
    }
}

// ---- session ----

std::shared_ptr<AirPlaySession> AirPlaySession::make(std::shared_ptr<AirPlaySourcePlayback> source,
                                                     std::shared_ptr<AirPlayRoute> route, AirPlaySettings settings,
                                                     std::weak_ptr<AirPlayHost> host,
                                                     std::weak_ptr<AirPlaySessionDelegate> delegate) {
    auto session = std::shared_ptr<AirPlaySession>(
        new AirPlaySession(std::move(source), std::move(route), std::move(settings), std::move(host),
                           std::move(delegate)));
    // Done after construction because the route needs a shared pointer to its delegate, which does
    // not exist while the constructor runs. The seeker has to be in place before activate() or
    // stop(), since both use it unchecked.
    session->route_->setDelegate(session);
    session->seeker_ = AirPlayRouteSeeker::make(session->route_);
    return session;
}

AirPlaySession::AirPlaySession(std::shared_ptr<AirPlaySourcePlayback> source, std::shared_ptr<AirPlayRoute> route,
                               AirPlaySettings settings, std::weak_ptr<AirPlayHost> host,
                               std::weak_ptr<AirPlaySessionDelegate> delegate)
    : source_(std::move(source)),
      route_(std::move(route)),
      planner_(std::move(settings), source_),
      host_(std::move(host)),
      delegate_(std::move(delegate)) {
    // Starts from the source's state, so the host and the controller can read a sensible time and
    // playing state before any plan exists. Without a source the session counts as paused at an
    // invalid time.
    isPlaying_ = source_ ? source_->isPlaying() : false;
    currentTime_ = source_ ? source_->currentTime() : Time::invalid();
}

// Setting the phase already held does nothing, so the host hears only of real changes. The new
// phase is stored before the host is told, so a host that asks back sees the new one.
void AirPlaySession::setPhase(AirPlaySessionPhase phase) {
    if (phase == phase_) return;
    airPlayLog("state phase changed " + std::string(airPlaySessionPhaseName(phase_)) + " -> " +
               std::string(airPlaySessionPhaseName(phase)));
    phase_ = phase;
    if (auto host = host_.lock()) host->airPlayActiveStateDidChange();
}

// Unlike the time, this is passed on even when the value is unchanged. While stopping, the value
// is still stored but the host is no longer told.
void AirPlaySession::setPlayingState(bool playing) {
    isPlaying_ = playing;
    if (phase_ == AirPlaySessionPhase::stopping) return;
    if (auto host = host_.lock()) host->airPlayPlayingDidChange(playing);
}

void AirPlaySession::setCurrentTimeState(Time time) {
    bool differs = !(time == currentTime_);
    currentTime_ = time;
    if (!differs || phase_ == AirPlaySessionPhase::stopping) return;
    if (auto host = host_.lock()) host->airPlayCurrentTimeDidChange(time);
}

// The plan is made before the source is paused, so a playing state read while planning is not
// falsified by that pause. Without a plan the source is left playing, and fail() runs inside this
// call, which may cost the caller its session before start() returns.
void AirPlaySession::start() {
    auto plan = planner_.makePlan();
    if (!plan) {
        fail(AirPlayError(AirPlayError::Code::unsupportedMedia, "Session.start.noPlaybackPlan"));
        return;
    }
    if (source_) source_->pause();
    std::weak_ptr<AirPlaySession> weak = weak_from_this().lock();
    mainAsync([weak, plan = std::move(*plan)]() mutable {
        if (auto self = weak.lock()) self->startPlan(std::move(plan));
    });
}

// Used for the first plan and for each restart. A stream still being prepared is stopped at once,
// but the one in use only stops generating and stays in activeHLS_, so the route's present item
// keeps its stream until activate() swaps in the new one.
void AirPlaySession::startPlan(AirPlayPlaybackPlan plan) {
    if (phase_ == AirPlaySessionPhase::stopping) return;
    std::shared_ptr<AirPlayHLSStream> replaced = activeHLS_;
    std::shared_ptr<AirPlayHLSStream> stale = std::move(preparingHLS_);
    preparingHLS_.reset();
    activePlan_ = plan;
    setPlayingState(plan.snapshot.isPlaying);
    setCurrentTimeState(plan.snapshot.startTime);
    // Identifies this preparation. A newer startPlan() or stop() raises the counter, and results
    // that carry the older number are then discarded.
    uint64_t token = ++preparationToken_;
    setPhase(AirPlaySessionPhase::preparing);
    if (stale) stale->stop(false);
    describeAirPlayPlan(plan);
    if (replaced) replaced->stopGenerationForReplacement();

    std::weak_ptr<AirPlaySession> weak = weak_from_this().lock();
    // The common end of the direct and the HLS path, run on the main queue. It retires the
    // replaced stream only after the new item is in the route, and leaves it alone when this
    // preparation has been overtaken.
    auto finish = [weak, token, replaced](std::shared_ptr<AirPlayRouteItem> item, AirPlayPlaybackPlan plan,
                                          std::shared_ptr<AirPlayHLSStream> stream) {
        auto self = weak.lock();
        if (!self || self->preparationToken_ != token) {
            if (stream) stream->stop(false);  // a newer preparation or a stop came in between
            return;
        }
        self->activate(std::move(item), std::move(plan), std::move(stream));
        if (replaced && replaced != self->activeHLS_) {
            // Held by the session, not by the timer: a timer still pending when the program ends owns nothing.
            self->retiringHLS_.push_back(replaced);
            std::weak_ptr<AirPlayHLSStream> weakReplaced = replaced;
            // The replaced stream gets a grace period before it is stopped. If the session stops
            // in the meantime, stop() empties retiringHLS_ and stops the stream itself, so the
            // timer is not needed for that.
            platform::DispatchQueue::global()->asyncAfter(1.0, [weak, weakReplaced] {
                mainAsync([weak, weakReplaced] {
                    auto self = weak.lock();
                    auto stream = weakReplaced.lock();
                    if (!self || !stream) return;
                    std::erase(self->retiringHLS_, stream);
                    stream->stop(false);
                });
            });
        }
    };

    if (plan.mode == AirPlayMode::direct) {
        // The snapshot's separate remote address is preferred when there is one, else the source's
        // own address is given to the route.
        platform::URL url = plan.snapshot.remotePlaybackURL.value_or(plan.snapshot.url);
        auto item = std::make_shared<AirPlayRouteItem>(url);
        // Posted even though nothing has to be prepared, so that activation comes in a later turn
        // as on the HLS path, and a stop or restart before then is caught by the token.
        mainAsync([finish, item, plan]() mutable { finish(item, std::move(plan), nullptr); });
        return;
    }
    auto factory = airPlayHLSStreamFactory();
    std::shared_ptr<AirPlayHLSStream> stream;
    try {
        // A missing factory and a factory that returns no stream are both turned into an
        // AirPlayError, so they take the same way through preparationFailed() as an error the
        // factory throws itself.
        if (!factory) throw AirPlayError(AirPlayError::Code::failedToCreateDirectory, "AirPlayHLSStream.unavailable");
        stream = factory(plan, weak);
        if (!stream) throw AirPlayError(AirPlayError::Code::failedToCreateDirectory, "HLSOutputDirectory.create.url");
    } catch (const AirPlayError& error) {
        preparationFailed(error);
        return;
    }
    // Stored before the stream is started in the background, so that stop() or a newer plan can
    // reach it and stop it while start() is still running.
    preparingHLS_ = stream;
    if (auto host = host_.lock()) host->airPlayActiveStateDidChange();
    // Starting runs off the main queue so that it cannot hold up the interface. The block owns the
    // stream but only a weak session, and it leaves session state alone until it is back on the
    // main queue.
    platform::DispatchQueue::global(platform::QoS::userInitiated)->async([weak, token, stream, plan, finish]() mutable {
        std::optional<platform::URL> url;
        std::optional<AirPlayError> error;
        try {
            url = stream->start();
        } catch (const AirPlayError& e) {
            error = e;
        } catch (const std::exception& e) {
            error = AirPlayError(AirPlayError::Code::pipelineTimeout,
                                 std::string("Session.fail.unexpectedError=") + e.what());
        }
        mainAsync([weak, token, stream, plan = std::move(plan), finish, url, error]() mutable {
            if (url) return finish(std::make_shared<AirPlayRouteItem>(*url), std::move(plan), stream);
            // The stream is stopped before the token is looked at, so even a stale preparation
            // that failed leaves no stream running.
            stream->stop(false);
            auto self = weak.lock();
            if (!self || self->preparationToken_ != token) return;  // a stale preparation's failure is dropped
            self->preparingHLS_.reset();
            self->preparationFailed(*error);
        });
    });
}

// Puts a prepared item into the route. The order matters: the stream, the plan and the item's
// generation are recorded before the route receives the item, because the route's reports about it
// are judged by isCurrent() and by the plan's mode.
void AirPlaySession::activate(std::shared_ptr<AirPlayRouteItem> item, AirPlayPlaybackPlan plan,
                              std::shared_ptr<AirPlayHLSStream> stream) {
    if (source_)
        if (auto duration = source_->mediaDuration()) item->forwardPlaybackEndTime = *duration;
    // A direct plan brings no stream, so this also clears the one from an earlier HLS plan; the
    // caller still holds it and retires it.
    activeHLS_ = std::move(stream);
    preparingHLS_.reset();
    activePlan_ = plan;
    setCurrentTimeState(plan.snapshot.startTime);
    ++generation_;
    setPhase(AirPlaySessionPhase::connecting);
    itemGenerations_[item.get()] = generation_;
    // Read once, before the route is paused and its item exchanged, so that the log line and the
    // decision to play rest on the same answer.
    bool external = route_->isExternalPlaybackActive();
    // The item before it goes first, as at the end: pending seeks end unanswered and the route pauses.
    seeker_->cancelAll();
    logRouteCommand("pause", "clearCurrentItem()");
    route_->pause();
    logRouteCommand("replaceCurrentItem", "clearCurrentItem()");
    airPlayLog("route player command",
               AirPlayLogFields{{"command", std::string("replaceCurrentItem")},
                                {"from", std::string("setPlayerItem(_:playWhenRouteReady:)")},
                                {"timeControl", timeControlText(*route_)},
                                {"rate", route_->isPaused() ? 0.0f : 1.0f},
                                {"waiting", waitingText(*route_)}},
               AirPlayLogFields{{"playWhenRouteReady", external}}, false);
    route_->replaceCurrentItem(item, false);
    // Put in while the route already plays on the receiver, the item plays at once; the command is logged as it goes.
    if (external) {
        logRouteCommand("play", "setPlayerItem(_:playWhenRouteReady:)");
        route_->play();
    }
    evaluateActive();
    chooseSubtitleRendition(item);
}

// Direct items are left alone, as are plans without a subtitle track. The options arrive later,
// when a restart may have put in another item, hence the weak pointers and the isCurrent() test.
void AirPlaySession::chooseSubtitleRendition(const std::shared_ptr<AirPlayRouteItem>& item) {
    if (!activePlan_ || activePlan_->mode == AirPlayMode::direct || !activePlan_->snapshot.subtitleTrack) return;
    std::weak_ptr<AirPlaySession> weak = weak_from_this().lock();
    std::weak_ptr<AirPlayRouteItem> weakItem = item;
    route_->loadLegibleGroup(item, [weak, weakItem](std::optional<std::vector<AirPlayRouteItem::LegibleOption>> options) {
        auto self = weak.lock();
        auto item = weakItem.lock();
        if (!self || !item || !self->isCurrent(item)) return;
        if (!options || options->empty()) {
            airPlayLog("hls subtitle selection skipped", AirPlayLogFields{{"reason", std::string("no legible group")}}, std::nullopt, false);
            return;
        }
        // Takes the first option marked as default, or simply the first when none is. The list is
        // known not to be empty here, so falling back to begin() is valid.
        auto chosen = std::find_if(options->begin(), options->end(), [](const auto& o) { return o.isDefault; });
        if (chosen == options->end()) chosen = options->begin();
        item->selectLegibleOption(chosen->displayName);
        airPlayLog("hls subtitle option selected", AirPlayLogFields{{"option", chosen->displayName}}, std::nullopt, false);
    });
}

// Three things must agree: the item was activated by this session, no restart or stop has raised
// generation_ since, and the route still holds it. An item put in at generation 3 stops being
// current as soon as restart() makes it 4, even though the route keeps it until the next
// activate().
bool AirPlaySession::isCurrent(const std::shared_ptr<AirPlayRouteItem>& item) const {
    if (!item) return false;
    auto it = itemGenerations_.find(item.get());
    return it != itemGenerations_.end() && it->second == generation_ && route_->currentItem() == item;
}

// Called whenever one of its conditions may have become true, in whatever order they do. The phase
// test lets it take effect once per connection: after the change to active, further calls return
// at the top.
void AirPlaySession::evaluateActive() {
    // Connecting becomes active once the route plays externally and its current item is ready.
    if (phase_ != AirPlaySessionPhase::connecting || !route_->isExternalPlaybackActive()) return;
    auto item = route_->currentItem();
    if (!isCurrent(item) || !readyItems_.count(item.get())) return;
    setPhase(AirPlaySessionPhase::active);
    // A direct plan starting later than 10 s is first sought to its start; every other plan starts where it is.
    const bool direct = activePlan_ && activePlan_->mode == AirPlayMode::direct;
    // With a direct plan, a start at 10 plays from where the item is, while 10.5 is sought first
    // and playback waits for that seek.
    const Time start = direct ? activePlan_->snapshot.startTime : Time::invalid();
    if (!direct || !start.isValid() || start.seconds <= 10) {
        startRoutePlayback();
        return;
    }
    std::weak_ptr<AirPlayRouteItem> weakItem = item;
    seekRoute(start, "syncDirectPlayStartTime()", [weakItem](AirPlaySession& self) {
        // Started only while the session is still active with the same item.
        if (self.phase_ == AirPlaySessionPhase::active && self.isCurrent(weakItem.lock())) self.startRoutePlayback();
    });
}

// Sends a seek through the seeker and returns at once. The seeker answers on its own queue, so the
// result hops to the main queue before session state is touched. The optional follow-up runs even
// when the seek was cancelled or failed, so it has to check for itself whether it still applies.
void AirPlaySession::seekRoute(Time time, const std::string& from, std::function<void(AirPlaySession&)> then) {
    std::weak_ptr<AirPlaySession> weak = weak_from_this().lock();
    logRouteCommand("seek", from, AirPlayLogFields{{"target", time}});
    // Only the latest seek's result sets the time: an earlier one that lands later is not where the user asked.
    const uint64_t request = ++seekRequests_;
    seeker_->seek(time, [weak, request, from, then = std::move(then)](std::optional<Time> reached) {
        mainAsync([weak, reached, request, from, then] {
            auto self = weak.lock();
            if (!self) return;
            self->logRouteCommand("seek", from,
                                  reached ? std::optional(AirPlayLogFields{{"result", *reached}}) : std::nullopt);
            if (reached && request == self->seekRequests_ && self->phase_ != AirPlaySessionPhase::stopping)
                self->setCurrentTimeState(*reached);
            if (then) then(*self);
        });
    });
}

void AirPlaySession::startRoutePlayback() {
    // The route follows the session's state: a paused session stays paused on the receiver.
    if (isPlaying_) {
        logRouteCommand("play", "startRoutePlayback()");
        route_->play();
    } else {
        logRouteCommand("pause", "startRoutePlayback()");
        route_->pause();
    }
    airPlayLog("external playback activated");
    if (auto item = route_->currentItem())
        airPlayLog("item.accessLog", AirPlayLogFields{{"log", opt(item->accessLogText())}}, std::nullopt, true);
}

void AirPlaySession::routeItemBecameReady(const std::shared_ptr<AirPlayRouteItem>& item) {
    // Every item's readiness is recorded, an item of an earlier plan's too; only the current one can make the
    // session active.
    auto [fields, hasError] = routeItemFields(item, item.get());
    airPlayLog("currentItem ready observer", fields, std::nullopt, hasError);
    if (!isCurrent(item)) return;
    readyItems_.insert(item.get());
    evaluateActive();
}

void AirPlaySession::routeExternalPlaybackChanged(bool active) {
    airPlayLog("external playback changed",
               AirPlayLogFields{{"active", active},
                                {"phase", std::string(airPlaySessionPhaseName(phase_))},
                                {"mode", activePlan_ ? opt(std::string(airPlayModeName(activePlan_->mode)))
                                                     : std::nullopt}}, std::nullopt, false);
    if (phase_ == AirPlaySessionPhase::stopping) return;
    // Losing external playback ends the session in any phase but stopping, so also while it still
    // prepares or connects. That exception keeps the session's own stop from being reported as a
    // second end.
    if (!active) {
        if (auto delegate = delegate_.lock())
            delegate->sessionDidEnd(*this, {AirPlaySessionEndReason::Kind::route, "externalPlaybackInactive", {}});
        return;
    }
    evaluateActive();
}

// Brings a play or pause made at the receiver back into the session. It goes through
// setPlayingState(), not setPlaying(), so no command is sent back to a route that has already
// changed.
void AirPlaySession::routeTimeControlChanged() {
    bool playing = !route_->isPaused();
    airPlayLog("time control changed", AirPlayLogFields{{"status", timeControlText(*route_)},
                                                         {"waiting", waitingText(*route_)},
                                                         {"phase", std::string(airPlaySessionPhaseName(phase_))}}, std::nullopt, false);
    if (!route_->isExternalPlaybackActive()) return;
    if (phase_ == AirPlaySessionPhase::connecting) {
        // A ready item on a route that plays externally may be told of by its time control first.
        if (!route_->currentItem()) return;
        std::weak_ptr<AirPlaySession> weak = weak_from_this().lock();
        mainAsync([weak] {
            if (auto self = weak.lock()) self->evaluateActive();
        });
        return;
    }
    if (phase_ != AirPlaySessionPhase::active) return;
    // A pause caused by buffering is not the user's: the session goes on playing.
    if (!playing && (!route_->currentItem() || !route_->isPlaybackLikelyToKeepUp())) return;
    if (playing != isPlaying_) setPlayingState(playing);
}

// Takes over the route's clock while the session is active. A paused HLS route is skipped and the
// last time kept, whereas a paused direct route is still read.
void AirPlaySession::routeTimeTick() {
    if (phase_ != AirPlaySessionPhase::active) return;
    if (seeker_->isSeeking()) return;  // the route's time is not trusted while a seek runs
    if (activePlan_ && activePlan_->mode != AirPlayMode::direct && route_->isPaused()) return;
    if (route_->currentItem()) setCurrentTimeState(route_->currentTime());
}

void AirPlaySession::routeItemPlaybackDidStall(const std::shared_ptr<AirPlayRouteItem>& item) {
    // Only recorded: the receiver resumes by itself or fails the item, which its failure event reports. The route's
    // item is described as the route has it now, with its error when it has one.
    auto [fields, hasError] = routeItemFields(item);
    airPlayLog("currentItem playback stalled observer", fields, std::nullopt, hasError);
}

// Describes the route's item for the log and says whether it has an error. The route's present
// item is preferred and the observed one is the substitute; with neither, only the time is
// returned. An error outranks readiness, so a ready item that failed later reads "failed".
std::pair<AirPlayLogFields, bool> AirPlaySession::routeItemFields(const std::shared_ptr<AirPlayRouteItem>& observed,
                                                                  const AirPlayRouteItem* knownReady) const {
    const Time current =
        phase_ == AirPlaySessionPhase::active && route_->currentItem() ? route_->currentTime() : currentTime_;
    auto routeItem = route_->currentItem();
    if (!routeItem) routeItem = observed;
    AirPlayLogFields fields{{"current", current}};
    if (!routeItem) return {fields, false};
    const auto error = routeItem->error();
    const bool ready = routeItem.get() == knownReady || readyItems_.count(routeItem.get());
    fields.push_back({"item.status", std::string(error ? "failed" : ready ? "readyToPlay" : "unknown")});
    if (error) fields.push_back({"item.error", opt(airPlayErrorDescription(error))});
    return {fields, error.has_value()};
}

void AirPlaySession::routeItemTimeDidJump(const std::shared_ptr<AirPlayRouteItem>& item) {
    // Jumps of the seeker's own seeks are not news: their result sets the time.
    if (phase_ != AirPlaySessionPhase::active || !isCurrent(item) || seeker_->isSeeking()) return;
    // Both times are taken before the state is updated, as the difference would otherwise be zero:
    // from 30 to 95 the log shows a delta of 65.
    const Time now = route_->currentTime();
    const Time previous = currentTime_;
    airPlayLog("route item timeJump", AirPlayLogFields{{"time", now},
                                                       {"previous", previous},
                                                       {"delta", now.seconds - previous.seconds},
                                                       {"paused", route_->isPaused()}}, std::nullopt, false);
    setCurrentTimeState(now);
}

void AirPlaySession::routeItemDidReceiveAccessLogEntry(const std::shared_ptr<AirPlayRouteItem>& item) {
    if (!isCurrent(item)) return;
    airPlayLog("item.accessLog", AirPlayLogFields{{"log", opt(item->accessLogText())}}, std::nullopt, true);
}

void AirPlaySession::routeItemDidReceiveErrorLogEntry(const std::shared_ptr<AirPlayRouteItem>& item) {
    if (!isCurrent(item)) return;
    airPlayLog("item.errorLog", AirPlayLogFields{{"log", opt(item->errorLogText())}}, std::nullopt, true);
    // A receiver that gets no answer for the presentation while it connects never will: the connection failed.
    if (phase_ != AirPlaySessionPhase::connecting || route_->isExternalPlaybackActive()) return;
    // Domain, status code and comment must all match, because a receiver may log other errors and
    // still connect. The scan ends at the first match, since fail() ends the session and must not
    // be called again for the next event.
    for (const auto& event : item->errorLogEvents())
        if (event.domain == "CoreMediaErrorDomain" && event.statusCode == -12889 &&
            event.comment.find("No response for media file") != std::string::npos) {
            fail(AirPlayError(AirPlayError::Code::routeConnectionFailed, event.text()));
            return;
        }
}

// Reaching the end is logged and passed to the host; the session itself keeps its phase and its
// item.
void AirPlaySession::routeItemDidPlayToEnd(const std::shared_ptr<AirPlayRouteItem>& item) {
    if (!isCurrent(item)) return;
    auto [fields, hasError] = routeItemFields(item);
    airPlayLog("currentItem didPlayToEnd", fields, std::nullopt, hasError);
    if (auto host = host_.lock()) host->playerDidPlayToEndTime();
}

// Tries another plan first and ends the session only when restart() finds none. Failures of an
// item that is no longer current are dropped, so an item already being replaced cannot set off a
// second restart.
void AirPlaySession::routeItemFailed(const std::shared_ptr<AirPlayRouteItem>& item,
                                     std::optional<AirPlayRouteError> error) {
    if (!isCurrent(item)) return;
    // The error that came with the report counts; the item's own is asked for only when none did.
    // If that is missing too, the cause is recorded as "nil".
    if (!error) error = item->error();
    auto description = airPlayErrorDescription(error);
    if (error)
        airPlayLog("handleItemFailed", AirPlayLogFields{{"error", error->printed()}, {"description", opt(description)}},
                   std::nullopt, true);
    // The receiver's error log says which request failed; its addresses are redacted.
    if (auto log = item->errorLogText())
        airPlayLog("handleItemFailed errorLog", AirPlayLogFields{{"log", *log}}, std::nullopt, true);
    // The receiver's words for the failure: the table's sentence for its AVFoundation code, else its own.
    AirPlayError cause(AirPlayError::Code::routeItemFailed, description.value_or(error ? error->printed() : "nil"));
    bool direct = activePlan_ && activePlan_->mode == AirPlayMode::direct;
    AirPlayRestartReason reason{direct ? AirPlayRestartReason::Kind::directPlayFallback
                                       : AirPlayRestartReason::Kind::remuxFailureFallback,
                                "", cause};
    if (restart(reason)) return;
    fail(cause);
}

// Accepts only the stream now in use. One still being prepared reports through an exception from
// its start(), and a replaced or retiring one has no say over the session any more. Errors other
// than remux failures end the session without trying another plan.
void AirPlaySession::hlsStreamDidFail(const std::shared_ptr<AirPlayHLSStream>& stream, const AirPlayError& error) {
    if (!stream || stream != activeHLS_ || !activePlan_ || activePlan_->mode != stream->mode()) return;
    if (error.isRemuxFailure() &&
        restart({AirPlayRestartReason::Kind::remuxFailureFallback, "", error}))
        return;
    fail(error);
}

void AirPlaySession::preparationFailed(const AirPlayError& error) {
    if (error.isRemuxFailure() && restart({AirPlayRestartReason::Kind::remuxFailureFallback, "", error})) return;
    fail(error);
}

void AirPlaySession::fail(const AirPlayError& error) {
    // sessionDidEnd() makes the controller let go of its pointer; without this one, the session
    // could be destroyed while one of its own methods is still on the stack.
    auto keepAlive = shared_from_this();  // the delegate may drop its session while ending it
    if (auto delegate = delegate_.lock())
        delegate->sessionDidEnd(*this, {AirPlaySessionEndReason::Kind::failed, "", error});
}

// An active route knows the position best. In the other phases the route may still hold an earlier
// item or none, so the session's last known time is used.
Time AirPlaySession::restartTime() const {
    if (phase_ == AirPlaySessionPhase::active && route_->currentItem()) return route_->currentTime();
    return currentTime_;
}

// Returns true once a new plan is on its way and false when there is none, which leaves the caller
// to report the failure. A reload is the exception: it reports its own failure before returning
// false, so a caller must not fail again for it.
bool AirPlaySession::restart(const AirPlayRestartReason& reason) {
    if (phase_ == AirPlaySessionPhase::stopping) return false;
    auto plan = planner_.replan(reason, isPlaying_, activePlan_, restartTime());
    if (!plan) {
        if (reason.kind == AirPlayRestartReason::Kind::reload)
            fail(AirPlayError(AirPlayError::Code::unsupportedMedia, "Session.restart.reload.noPlaybackPlan"));
        return false;
    }
    airPlayLog("restart route item",
               AirPlayLogFields{{"reason", reason.printed()},
                                {"from", activePlan_ ? opt(std::string(airPlayModeName(activePlan_->mode)))
                                                     : std::nullopt},
                                {"to", std::string(airPlayModeName(plan->mode))}},
               std::nullopt, true);
    // Raised now, although the new plan starts in a later turn, so that reports about the present
    // item no longer count in between.
    ++generation_;
    std::weak_ptr<AirPlaySession> weak = weak_from_this().lock();
    mainAsync([weak, plan = std::move(*plan)]() mutable {
        if (auto self = weak.lock()) self->startPlan(std::move(plan));
    });
    return true;
}

void AirPlaySession::pause() {
    if (phase_ == AirPlaySessionPhase::active) return setPlaying(false);
    airPlayLog("pause ignored", AirPlayLogFields{{"phase", std::string(airPlaySessionPhaseName(phase_))}}, std::nullopt, false);
}

// Records the wish first, then sends a command only if the route has an item and is not already in
// that state. While connecting, a wish to play is just kept, because startRoutePlayback() acts on
// isPlaying_ when the session becomes active; a pause is sent at once.
void AirPlaySession::setPlaying(bool playing) {
    setPlayingState(playing);
    if (!route_->currentItem()) return;
    if (playing && phase_ == AirPlaySessionPhase::connecting) return;
    if (playing == !route_->isPaused()) return;
    logRouteCommand(playing ? "play" : "pause", "setPlaying(_:)");
    if (playing)
        route_->play();
    else
        route_->pause();
}

void AirPlaySession::seek(Time time) {
    if (phase_ == AirPlaySessionPhase::connecting || !route_->currentItem()) return;
    // The host sees the target straight away. The route's ticks are ignored while the seek runs,
    // so the shown time does not jump back to the old position.
    setCurrentTimeState(time);
    seekRoute(time, "seek(to:)", nullptr);
}

// Called just before a command is carried out, so the status and rate in the line are those the
// command found. The rate is derived from the paused state alone, 0 or 1, and is not the route's
// actual speed.
void AirPlaySession::logRouteCommand(const std::string& command, const std::string& from,
                                     std::optional<AirPlayLogFields> additional) const {
    AirPlayLogFields fields{{"command", command},
                            {"from", from},
                            {"timeControl", timeControlText(*route_)}};
    // The item's time as a media time ("01:5.25"), not the clock text of the session's item fields.
    if (route_->currentItem()) {
        const Time current = route_->currentTime();
        fields.push_back({"current", AirPlayLogDebugText{airPlayLogMediaTimeText(current.seconds, current.isValid())}});
    }
    fields.push_back({"rate", route_->isPaused() ? 0.0f : 1.0f});
    fields.push_back({"waiting", waitingText(*route_)});
    airPlayLog("route player command", fields, std::move(additional), false);
}

// Ends the session for good; a second call returns false and does nothing. The phase changes
// first, so that reports the route makes during the teardown are ignored, and the host learns of
// the end through setPhase().
bool AirPlaySession::stop() {
    if (phase_ == AirPlaySessionPhase::stopping) return false;
    setPhase(AirPlaySessionPhase::stopping);
    airPlayLog("session cleanup");
    // Moved into locals so the members are empty during the teardown. The streams themselves are
    // stopped last, after the route has let go of the item that may still read from them.
    auto active = std::move(activeHLS_);
    auto preparing = std::move(preparingHLS_);
    auto retiring = std::move(retiringHLS_);
    retiringHLS_.clear();
    activeHLS_.reset();
    preparingHLS_.reset();
    ++generation_;
    activePlan_.reset();
    isPlaying_ = false;
    // A preparation still under way in the background now carries an old number, so its result is
    // dropped and its stream stopped when it arrives.
    ++preparationToken_;
    itemGenerations_.clear();
    readyItems_.clear();
    // The route lets go of its item: pending seeks end unanswered, the receiver pauses, then the item goes.
    seeker_->cancelAll();
    logRouteCommand("pause", "clearCurrentItem()");
    route_->pause();
    logRouteCommand("replaceCurrentItem", "clearCurrentItem()");
    route_->stop();
    if (active) active->stop(false);
    if (preparing) preparing->stop(false);
    for (const auto& stream : retiring) stream->stop(false);
    return true;
}

// ---- controller ----


void AirPlayController::routeSelected(std::shared_ptr<AirPlayRoute> route, AirPlaySettings settings) {
    // Must come before the new route is stored, because endSession() clears route_ and would
    // otherwise throw away the route just selected.
    if (session_) endSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
    route_ = route;
    session_ = AirPlaySession::make(source_, std::move(route), std::move(settings), host_, weak_from_this());
    auto session = session_;  // a start that fails at once ends the session inside start()
    // The host hears of the new session before it starts: a start that fails at once then ends with the session's end.
    if (auto host = host_.lock()) host->airPlayActiveStateDidChange();
    session->start();
}

void AirPlayController::sessionDidEnd(AirPlaySession& session, const AirPlaySessionEndReason& reason) {
    if (session_.get() != &session) return;  // an older session fails silently
    endSession(reason);
}

// The one way a session ends while the controller lives. The session is taken out of session_
// first, so a call that comes in while it stops finds none and returns, and the end is reported
// once.
void AirPlayController::endSession(const AirPlaySessionEndReason& reason) {
    auto session = std::move(session_);
    session_.reset();
    if (!session) return;
    // The route's time while it plays, else the session's own idea of it.
    Time time = session->phase() == AirPlaySessionPhase::active && route_ && route_->currentItem()
                    ? route_->currentTime()
                    : session->currentTime();
    bool wasPlaying = session->isPlaying();
    // Told before the session stops, so that the stop's own lines follow the reason for it.
    airPlayLog("cleanupSession",
               AirPlayLogFields{{"playbackTime", time}, {"wasPlaying", wasPlaying}, {"reason", reason.text()}},
               std::nullopt, reason.isFailure());
    session->stop();
    route_.reset();
    if (reason.isFailure()) resetRoutePicker();  // a fresh button, so the route state starts anew
    if (auto host = host_.lock()) host->airPlayActiveStateDidChange();
    // Comes last, when session and route are already released and, after a failure, the picker is
    // new, so a handler that starts another session does not meet the old one.
    if (onEnd_) onEnd_(AirPlaySessionEndContext{time, wasPlaying, reason});
}

}  // namespace tavren
