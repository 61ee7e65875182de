#pragma once
// The façade a document plays its media through. One Player per document, at most one media at a time: open picks
// the back end by the media (FFmpeg-based media play on the FFmpeg back end, others on the AVFoundation back end),
// creates the video renderer and applies the document's options; close tears it down so the same Player opens the
// next media. Volume, mute and play speed survive a change of back end.
//
// The FFmpeg back end (FFPlayer), the GStreamer back end (QTPlayer) and the renderers of the video output are built
// in; tests put fakes in place of either (setImplFactory, setRendererFactory).
//
// Threads: open runs on the document's opening queue; everything else is called on the main queue, except the
// renderer callbacks (the display-link thread) and the back-end callbacks (the back end's queues). The routing
// tables, frame-rate meters and time-observer lists are shared between those threads and guarded by one lock; no
// outlet, handler, renderer or back end is ever called while it is held.
//
// Observable keys: "media", "playSpeed", "isPlaying", "volume", "isMuted", "audioDelay", "audioDevice"; back ends
// announce "loadedRanges" and "seekableRanges" (no value: read loadedTimeRanges / seekableTimeRanges of impl()).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/foundation/AppEnums.h"
#include "application/foundation/TimesTracker.h"
#include "application/media/AudioEQ.h"
#include "application/media/PlayerImpl.h"
#include "application/media/PlayerImplOwner.h"
#include "application/media/PlayerOptions.h"
#include "application/media/PlayerOutlet.h"
#include "application/media/PlayerRenderer.h"
#include "application/media/VideoEQ.h"
#include "application/values/MediaValues.h"
#include "application/values/Time.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Observable.h"

namespace tavren {

class AudioDevice;
class Media;
class RendererTimingSource;
class SubtitleSpeaker;
class SubtitleTracker;


class Player : public platform::Observable, public PlayerRendererDelegate, public PlayerImplOwner {
public:
    using Options = PlayerOptions;
    using Completion = std::function<void(bool finished)>;

    static constexpr const char* didSeekNotification = "Player.didSeekNotification";
    static constexpr const char* didPlayToEndTimeNotification = "Player.didPlayToEndTimeNotification";
    static constexpr const char* didLoadThumbnailsNotification = "Player.didLoadThumbnailsNotification";
    static constexpr const char* didChangeSubtitleDelayNotification = "Player.didChangeSubtitleDelayNotification";

    // The frame-rate meter of one routed video track.
    struct Fps {
        float fps = 0;
        uint64_t frameCount = 0;
        float elapsedTime = 0;
        float lastCheckTime = 0;
    };

    // The token of a time observer.
    class TimeObserver : public std::enable_shared_from_this<TimeObserver> {
    public:
        virtual ~TimeObserver() = default;
    };
    class PeriodicTimeObserver;
    class BoundaryTimeObserver;

    // Makes (and does not prepare) the back end of one kind for an owner and a media.
    using ImplFactory = std::function<std::shared_ptr<PlayerImpl>(std::weak_ptr<PlayerImplOwner> owner,
                                                                  std::shared_ptr<MediaImpl> media)>;
    // None puts the built-in factory of the kind back (FFmpeg: FFPlayer; the second back end: QTPlayer).
    static void setImplFactory(ImplType type, ImplFactory factory);
    // Makes the renderer of a resolved mode for the player; throws (OmbrelError::displayLinkFailed) when it cannot.
    using RendererFactory = std::function<std::shared_ptr<PlayerRenderer>(
        RendererMode mode, const std::shared_ptr<PlayerRendererDelegate>& delegate)>;
    // None puts the video output's renderers back.
    static void setRendererFactory(RendererFactory factory);
    // What open uses now (the composition root's test reads them back).
    static ImplFactory installedImplFactory(ImplType type);
    static RendererFactory installedRendererFactory();

    static std::shared_ptr<Player> make();
    ~Player() override;
    Player();  // use make(); public only for std::make_shared

    // --- Opening and closing -------------------------------------------------------------------------------------

    // Throws OmbrelError::playerInUse while another media is open, OmbrelError::mediaNotPlayable when the back end
    // rejects the media, or the renderer factory's error; the player is then closed with no back end.
    void open(const std::shared_ptr<Media>& media, const Options& options);
    void close();

    // --- State ---------------------------------------------------------------------------------------------------

    std::shared_ptr<Media> media() const;
    std::shared_ptr<PlayerImpl> impl() const override;
    // The open media's back end, none without a media.
    std::shared_ptr<MediaImpl> mediaImpl() const override;
    std::shared_ptr<PlayerRenderer> renderer() const;
    RendererMode rendererMode() const;
    std::shared_ptr<RendererTimingSource> rendererTimingSource() const;
    void setRendererTimingSource(const std::shared_ptr<RendererTimingSource>& source);
    void updateRendererTiming();

    float playSpeed() const override { return playSpeed_.load(); }
    void setPlaySpeed(float speed);
    bool isPlaying() const override { return isPlaying_.load(); }
    void setIsPlaying(bool playing);
    float volume() const { return volume_.load(); }
    void setVolume(float volume);
    bool isMuted() const { return isMuted_.load(); }
    void setMuted(bool muted);
    double audioDelay() const;
    void setAudioDelay(double seconds);
    std::shared_ptr<AudioDevice> audioDevice() const;
    void setAudioDevice(std::shared_ptr<AudioDevice> device);

    // --- Playback control ----------------------------------------------------------------------------------------

    void play();
    void pause();
    double currentTime() const;
    // Each does nothing (the completion is not called) without a back end.
    void seekToBeginning(Completion completion = nullptr);
    void seekToEnd(Completion completion = nullptr);
    void seek(double time, SeekPrecision precision, SeekDirection direction, Completion completion = nullptr);
    void willSeek();
    void didSeek();

    bool isDigitalAudioOut(const std::shared_ptr<Track>& track) const;
    void setDigitalAudioOut(bool on, const std::shared_ptr<Track>& track);
    std::optional<VideoDecodeStatus> videoDecodeStatus(const std::shared_ptr<Track>& track) const;
    void setVideoDecodeMode(VideoDecodeMode mode, const std::shared_ptr<Track>& track);
    std::optional<double> hdrBrightnessLevel() const;

    // --- Outlets -------------------------------------------------------------------------------------------------

    void addOutlet(const std::shared_ptr<PlayerOutlet>& outlet, const std::shared_ptr<Track>& track);
    void removeOutlets(const std::shared_ptr<Track>& track);
    // Detaches one outlet from one track of the open media: a player layer of a moving picture leaves the renderer
    // first, then the outlet is told, then its entries go (a subtitle track's tracker with its last outlet). Nothing
    // happens, and the outlet is not told, when the outlet is not routed to the track or the track is not the open
    // media's. False then.
    bool removeOutlet(const std::shared_ptr<PlayerOutlet>& outlet, const std::shared_ptr<Track>& track);
    bool isDisplaying(const std::shared_ptr<Track>& track, const PlayerOutlet* outlet = nullptr) const;
    bool isSpeaking(const std::shared_ptr<Track>& track) const;
    std::vector<std::shared_ptr<SubtitleSpeaker>> subtitleSpeakers(const std::shared_ptr<Track>& track) const;
    std::set<int> currentSubtitleIndexes(const std::shared_ptr<Track>& track) const;
    float fps(const std::shared_ptr<Track>& track) const;
    void setSubtitleDelay(const std::shared_ptr<Track>& track, double delay);
    // The delay of the track's subtitle tracker; 0 for a track that is not routed.
    double subtitleDelay(const std::shared_ptr<Track>& track) const;
    // Where the track's subtitle tracker stands (a whole number: that subtitle shows; p - 0.5: the gap before
    // subtitle p) and how many subtitles it tracks; none for a track that is not routed.
    std::optional<std::pair<float, size_t>> subtitlePosition(const std::shared_ptr<Track>& track) const;
    // The outlets routed for a track, in order (empty without an entry).
    std::vector<std::shared_ptr<PlayerOutlet>> outlets(const std::shared_ptr<Track>& track) const;
    // The tracks with a routing entry, in the order they were routed.
    std::vector<std::shared_ptr<Track>> routedTracks() const;

    // --- Time observers ------------------------------------------------------------------------------------------

    std::shared_ptr<TimeObserver> addPeriodicTimeObserver(double interval, platform::DispatchQueuePtr queue,
                                                          std::function<void(Time)> handler);
    void removePeriodicTimeObserver(const std::shared_ptr<TimeObserver>& token);
    std::shared_ptr<TimeObserver> addBoundaryTimeObserver(std::vector<Time> times, platform::DispatchQueuePtr queue,
                                                          std::function<void(int64_t index, Time boundary)> handler);
    void removeBoundaryTimeObserver(const std::shared_ptr<TimeObserver>& token);

    // --- Renderer callbacks --------------------------------------------------------------------------------------

    void rendererDidDisplayFrame(const RendererOutput& output) override;
    void rendererTimeDidChange(double time) override;
    void updatePlayTime(double time);

    // --- Back-end callbacks --------------------------------------------------------------------------------------

    void implRateDidChange() override;
    void implOutputMediaDataWillChange(const std::optional<std::string>& reason) override;
    void didPlayToEndTime() override;
    void thumbnailsDidLoad(const TrackImpl& track) override;
    void videoDecodeStatusDidChange(const TrackImpl& track) override;
    // "loadedRanges" or "seekableRanges": announced to the player's observers.
    void implRangesWillChange(const std::string& key) override;
    void implRangesDidChange(const std::string& key) override;

    std::any valueForKey(const std::string& key) const override;

private:
    struct Route;

    bool makeImpl(const std::shared_ptr<MediaImpl>& media, const Options& options);
    void closeMedia(bool announce);
    void setMediaAnnounced(std::shared_ptr<Media> media);
    std::shared_ptr<Track> trackForImpl(const TrackImpl* impl) const;
    bool isOpenMediaTrack(const std::shared_ptr<Track>& track) const;
    // Outlets routed anywhere, each once, in routing order.
    std::vector<std::shared_ptr<PlayerOutlet>> distinctOutlets() const;
    std::vector<std::shared_ptr<PeriodicTimeObserver>> periodicObservers() const;
    std::vector<std::shared_ptr<BoundaryTimeObserver>> boundaryObservers() const;

    mutable std::mutex stateMutex_;  // impl_, renderer_, media_, timingSource_, rendererMode_
    std::shared_ptr<PlayerImpl> impl_;
    std::shared_ptr<PlayerRenderer> renderer_;
    std::shared_ptr<Media> media_;
    std::shared_ptr<RendererTimingSource> timingSource_;
    RendererMode rendererMode_ = RendererMode::automatic;

    std::atomic<float> playSpeed_{1.0f};
    std::atomic<bool> isPlaying_{false};
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> isMuted_{false};

    mutable std::mutex routingMutex_;  // routes_, the meters and trackers in them, and the observer lists
    std::vector<std::shared_ptr<Route>> routes_;
    std::vector<std::shared_ptr<PeriodicTimeObserver>> periodicTimeObservers_;
    std::vector<std::shared_ptr<BoundaryTimeObserver>> boundaryTimeObservers_;
};

class Player::PeriodicTimeObserver : public Player::TimeObserver {
public:
    PeriodicTimeObserver(double interval, platform::DispatchQueuePtr queue, std::function<void(Time)> handler)
        : interval(interval), queue(std::move(queue)), handler(std::move(handler)) {}
    const double interval;
    const platform::DispatchQueuePtr queue;
    const std::function<void(Time)> handler;
    Time lastCheckTime() const;

private:
    friend class Player;
    mutable std::mutex mutex_;
    Time lastCheckTime_{0};
};

class Player::BoundaryTimeObserver : public Player::TimeObserver {
public:
    BoundaryTimeObserver(std::vector<double> times, platform::DispatchQueuePtr queue,
                         std::function<void(int64_t, Time)> handler);
    const platform::DispatchQueuePtr queue;
    const std::function<void(int64_t, Time)> handler;
    // Asks the tracker which boundary t has passed; calls the handler asynchronously when that changed to a
    // boundary.
    void check(double t);

private:
    std::mutex mutex_;
    TimesTracker tracker_;
    std::optional<size_t> lastIndex_;
};

}  // namespace tavren
