/*
 * Test doubles for both ends of an AirPlay session, so that a test decides what the player and the
 * receiver report and when. The track and the source answer from plain fields, while the route
 * applies each command to its own state and logs it as text that a test can compare in order.
 * Receiver events are queued on the main queue rather than delivered in place, so a test has to
 * run that queue, for example with runMainUntil, before the delegate sees them. The delegate must
 * be set before an event is posted, because the event goes to the one held at that moment.
 */
#pragma once
// Synthetic tracks, a scriptable local player and a scriptable route for the AirPlay tests.
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/airplay/session/AirPlayPlan.h"
#include "application/airplay/session/AirPlaySession.h"
#include "application/media/TrackImpl.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren::testing {

// Only the enabled flag can change after construction; the other answers are constants or
// constructor arguments.
class FakeTrackImpl : public TrackImpl {
public:
    FakeTrackImpl(MediaType type, std::string codec, std::optional<std::string> tag = std::nullopt,
                  platform::Size size = {1920, 1080})
        : type_(type), codec_(std::move(codec), std::move(tag)), size_(size) {}
    MediaType mediaType() const override { return type_; }
    Codec codec() const override { return codec_; }
    std::optional<std::string> title() const override { return std::nullopt; }
    std::optional<std::string> languageCode() const override { return std::nullopt; }
    bool isEmbedded() const override { return true; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool e) override { enabled_ = e; }
    int audioChannels() const override { return 2; }
    float audioSampleRate() const override { return 48000; }
    float preferredVolume() const override { return 1; }
    bool isAttachedPicture() const override { return false; }
    std::shared_ptr<const platform::Image> attachedPicture() const override { return nullptr; }
    platform::Size encodedSize() const override { return size_; }
    platform::Size naturalSize() const override { return size_; }
    platform::AffineTransform preferredTransform() const override { return {}; }
    bool isInterlaced() const override { return false; }
    float fps() const override { return 25; }

private:
    MediaType type_;
    Codec codec_;
    platform::Size size_;
    bool enabled_ = true;
};

// Wraps the fake in a real Track. The size stays at the default 1920 x 1080, for audio as well, so
// a test that needs another one builds FakeTrackImpl itself.
inline std::shared_ptr<Track> track(MediaType type, std::string codec, std::optional<std::string> tag = std::nullopt) {
    return Track::make(std::make_shared<FakeTrackImpl>(type, std::move(codec), std::move(tag)));
}

class FakeSource : public AirPlaySourcePlayback {
public:
    bool isPlaying() const override { return playing; }
    Time currentTime() const override { return time; }
    // Only counts the call: playing keeps its value until the test changes it.
    void pause() override { ++pauses; }
    std::optional<AirPlaySourceSnapshot> makeAirPlaySourceSnapshot(bool isPlaying, Time startTime) override {
        if (!snapshot) return std::nullopt;
        // Works on a copy, so the stored snapshot stays a reusable template. With startTime 0
        // stored and Time(12) passed in, the result says 12 and the template still says 0.
        auto s = *snapshot;
        s.isPlaying = isPlaying;
        s.startTime = startTime;
        return s;
    }
    std::optional<Time> mediaDuration() const override { return duration; }

    bool playing = false;
    Time time = Time(12);
    int pauses = 0;
    std::optional<Time> duration = Time(60);
    std::optional<AirPlaySourceSnapshot> snapshot;
};

// A route whose items become ready, fail or end when the test says so.
class FakeRoute : public AirPlayRoute {
public:
    void setDelegate(std::weak_ptr<AirPlayRouteDelegate> d) override { delegate = std::move(d); }
    // The flag is ignored: paused keeps its value and no "play" is logged. The item must not be
    // null, since its URL goes into the log.
    void replaceCurrentItem(std::shared_ptr<AirPlayRouteItem> item, bool) override {
        current = std::move(item);
        items.push_back(current);
        record("replace " + current->url().absoluteString());
    }
    std::shared_ptr<AirPlayRouteItem> currentItem() const override { return current; }
    void play() override {
        paused = false;
        record("play");
    }
    void pause() override {
        paused = true;
        record("pause");
    }
    bool isPaused() const override { return paused; }
    bool isExternalPlaybackActive() const override { return external; }
    bool isPlaybackLikelyToKeepUp() const override { return likelyToKeepUp; }
    Time currentTime() const override {
        // Seeks write the time from another queue, so reads take the lock too.
        std::lock_guard lock(mutex_);
        return time_;
    }
    void setTime(Time t) {
        std::lock_guard lock(mutex_);
        time_ = t;
    }
    // Seeks come from the seeker's queue. The call is recorded once the time is set, so that a test that waits for
    // the call and then moves the route's time is not overtaken by the seek.
    void seek(Time t, std::function<void(std::optional<Time>)> completion) override {
        setTime(t);
        // The cast drops the fraction: a seek to 6.5 is logged as "seek 6".
        record("seek " + std::to_string(static_cast<int>(t.seconds)));
        // Runs before seek returns and with the mutex released, so the completion may call back
        // into the route. It reports exactly the requested time.
        completion(t);
    }
    void stop() override {
        record("stop");
        // Clears only the current item; items still holds it, and the time and flags stay as they
        // were.
        current.reset();
    }
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Events, as the route sends them: on the main queue.
    void post(std::function<void(AirPlayRouteDelegate&)> event) {
        // The event captures the weak pointer, not the route, so it can outlive the route and is
        // dropped if the delegate has gone by then.
        auto weak = delegate;
        platform::DispatchQueue::main()->async([weak, event] {
            if (auto d = weak.lock()) event(*d);
        });
    }
    void becomeReady() {
        // Taken now, not at delivery: if the item is replaced before the main queue runs, the
        // event still names the old one.
        auto item = current;
        post([item](AirPlayRouteDelegate& d) { d.routeItemBecameReady(item); });
    }
    void activateExternal() {
        // Set at once, so a caller that polls the flag sees the change before the delegate is
        // told.
        external = true;
        post([](AirPlayRouteDelegate& d) { d.routeExternalPlaybackChanged(true); });
    }
    void failItem(AirPlayRouteError error) {
        auto item = current;
        post([item, error](AirPlayRouteDelegate& d) { d.routeItemFailed(item, error); });
    }
    // An error outside AVFoundation's domain, described by its own text.
    void failItem(std::string description) { failItem(AirPlayRouteError{"NSURLErrorDomain", -1, std::move(description)}); }

    std::weak_ptr<AirPlayRouteDelegate> delegate;
    std::shared_ptr<AirPlayRouteItem> current;
    std::vector<std::shared_ptr<AirPlayRouteItem>> items;
    bool paused = true;
    bool external = false;
    bool likelyToKeepUp = true;

private:
    // Guards calls_ and time_ only. It is not recursive, so record and setTime must not be called
    // with it held.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    Time time_ = Time(0);
};

// A route that hands every call to another one (the loopback receiver's, say); tests override what they change.
class ForwardingRoute : public AirPlayRoute {
public:
    explicit ForwardingRoute(std::shared_ptr<AirPlayRoute> to) : inner(std::move(to)) {}
    // The inner route gets the delegate itself, so its events bypass this wrapper and overrides
    // here affect commands and queries only.
    void setDelegate(std::weak_ptr<AirPlayRouteDelegate> d) override { inner->setDelegate(std::move(d)); }
    void replaceCurrentItem(std::shared_ptr<AirPlayRouteItem> item, bool play) override {
        inner->replaceCurrentItem(std::move(item), play);
    }
    std::shared_ptr<AirPlayRouteItem> currentItem() const override { return inner->currentItem(); }
    void play() override { inner->play(); }
    void pause() override { inner->pause(); }
    bool isPaused() const override { return inner->isPaused(); }
    bool isExternalPlaybackActive() const override { return inner->isExternalPlaybackActive(); }
    Time currentTime() const override { return inner->currentTime(); }
    void seek(Time t, std::function<void(std::optional<Time>)> c) override { inner->seek(t, std::move(c)); }
    void cancelPendingSeeks() override { inner->cancelPendingSeeks(); }
    void stop() override { inner->stop(); }

    const std::shared_ptr<AirPlayRoute> inner;
};

// The fixed limit of 30 lets a condition that never comes true end in a result the test can assert
// on.
inline bool runMainUntil(const std::function<bool()>& predicate) {
    return platform::DispatchQueue::runMainUntil(predicate, 30);
}

}  // namespace tavren::testing
