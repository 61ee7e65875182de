#pragma once
// The player back end of media opened by QTMedia: rate, seeks with tolerance windows, steps, volume and mute on the
// engine's player; pictures pulled for the renderers; rate, range, end and output changes reported to the owner,
// which it holds weakly (callbacks come on the engine's threads). Its audio-device user tells the arbiter that it
// plays through the system's default output.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "application/engine/playback/AudioOutControlCenter.h"
#include "application/engine/playback/FFMoviePlayback.h"
#include "application/media/PlayerImpl.h"
#include "application/media/PlayerImplOwner.h"
#include "platform/avfoundation/AVPlayer.h"

namespace tavren {

class QTMedia;

class AnalogAudioUser : public AudioDeviceUser {
public:
    // What the player behind the user answers: the codec it could pass through now, and the arbiter's verdict on
    // pass-through (true: start it, false: stop it), given on the arbiter's queue.
    struct Handlers {
        std::function<std::optional<DigitalAudioCodec>()> digitalCodec;
        std::function<void(bool available)> digitalOut;
        // The device, or its settings, changed.
        std::function<void()> deviceUpdated;
    };
    void setHandlers(Handlers handlers) {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_ = std::move(handlers);
    }

    AudioDevicePtr selectedDevice() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_;
    }
    void setSelectedDevice(AudioDevicePtr device) {
        std::lock_guard<std::mutex> lock(mutex_);
        device_ = std::move(device);
    }
    int audioUnitCount() const override { return 1; }
    bool usingDAO() const override { return usingDAO_.load(); }
    void setUsingDAO(bool using_) { usingDAO_.store(using_); }
    std::optional<DigitalAudioCodec> digitalCodec() const override {
        auto handler = handlers().digitalCodec;
        return handler ? handler() : std::nullopt;
    }
    void audioDeviceDidUpdate() override {
        if (auto handler = handlers().deviceUpdated) handler();
    }
    void digitalAudioOutDidBecomeAvailable() override {
        if (auto handler = handlers().digitalOut) handler(true);
    }
    void digitalAudioOutDidBecomeUnavailable() override {
        if (auto handler = handlers().digitalOut) handler(false);
    }

private:
    Handlers handlers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return handlers_;
    }
    mutable std::mutex mutex_;
    AudioDevicePtr device_;
    Handlers handlers_;
    std::atomic<bool> usingDAO_{false};
};

struct QTPassThrough;
struct QTSubtitleFeed;

class QTPlayer : public PlayerImpl, public std::enable_shared_from_this<QTPlayer> {
public:
    // Throws OmbrelError::mediaNotPlayable when the media is not a QTMedia.
    static std::shared_ptr<QTPlayer> make(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<MediaImpl> media);
    ~QTPlayer() override;

    // What turns an embedded subtitle loader into the consumer of its stream's packets (the composition root
    // installs it; without one the embedded tracks of a film playing here stay empty).
    using SubtitleConsumerMaker =
        std::function<std::shared_ptr<FFSubtitlePacketConsumer>(const std::shared_ptr<SubtitleLoader>&)>;
    static void setSubtitleConsumerMaker(SubtitleConsumerMaker maker);
    static SubtitleConsumerMaker installedSubtitleConsumerMaker();

    bool prepare(const PlayerOptions& options) override;
    std::vector<TimeRange> loadedTimeRanges() const override;
    std::vector<TimeRange> seekableTimeRanges() const override;
    std::optional<std::vector<Thumbnail>> thumbnails(const TrackImpl&) const override { return std::nullopt; }
    void loadThumbnails() override {}
    void cancelThumbnails() override {}
    double currentTime() const override;
    float rate() const override;
    void setRate(float rate) override;
    void seekToBeginning(Completion completion) override;
    void seekToEnd(Completion completion) override;
    void seek(double time, SeekPrecision precision, SeekDirection direction, Completion completion) override;
    void stepBackward() override;
    void stepForward() override;
    // Pass-through: with the user's setting on, an AC-3 or DTS track playing alone goes to the device in IEC 61937
    // bursts once the arbiter allows it (the same packer and digital unit as the FFmpeg back end); otherwise, or when
    // the device will not take it, the sound is decoded.
    bool isDigitalAudioOut(const TrackImpl& track) const override;
    void setDigitalAudioOut(bool enabled, const TrackImpl& track) override;
    float volume() const override;
    void setVolume(float volume) override;
    bool isMuted() const override;
    void setMuted(bool muted) override;
    std::optional<AudioEQ> audioEQ() const override;
    // The equaliser of the output graph plays the preset's ten band gains; none takes it out.
    void setAudioEQ(std::optional<AudioEQ> eq) override;
    double audioDelay() const override;
    // The user's delay; the engine delays the sound by it plus the device's own latency setting.
    void setAudioDelay(double seconds) override;
    // What the engine delays the sound by: the user's delay plus the device's own latency setting.
    double soundDelay() const;
    std::shared_ptr<AudioDevice> audioDevice() const override;
    // Plays on the device (none: the system default) with its channel count (3 or more as given, else 2).
    void setAudioDevice(std::shared_ptr<AudioDevice> device) override;
    std::optional<PixelBufferResult> copyPixelBuffer(const TrackImpl& track,
                                                     const platform::CVTimeStamp& displayTime) override;
    std::optional<VideoDecodeStatus> videoDecodeStatus(const TrackImpl&) const override { return std::nullopt; }
    void setVideoDecodeMode(VideoDecodeMode, const TrackImpl&) override {}
    void setVideoOutOption(std::optional<Deinterlacer>, const TrackImpl&) override {}
    // The engine plays no subtitle streams: the packets of the loaders' streams of a local file are read once, in
    // file order, by a reader of its own on its own thread, and handed to the loaders (their tracks fill with every
    // text at once, whatever the playing position). Detaching stops the reader and waits for it.
    void attachEmbeddedSubtitleLoaders(std::map<int, std::shared_ptr<SubtitleLoader>> loaders) override;
    void detachEmbeddedSubtitleLoaders() override;
    void requestOutputMediaDataChange() override;

    const std::shared_ptr<AnalogAudioUser>& analogAudio() const { return analogAudio_; }

    QTPlayer(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<QTMedia> media);  // use make()

private:
    std::weak_ptr<PlayerImplOwner> owner_;
    std::shared_ptr<QTMedia> media_;
    std::shared_ptr<platform::AVPlayer> player_;
    std::shared_ptr<AnalogAudioUser> analogAudio_ = std::make_shared<AnalogAudioUser>();
    std::shared_ptr<AudioOutControlCenter> center_;  // where analogAudio_ is registered, once prepared
    void applyAudioOutput();
    void applyAudioDelay();  // the user's delay and the delay of the device in use, to the engine
    std::optional<DigitalAudioCodec> digitalCodec() const;
    void setPassThrough(bool on);  // on the arbiter's queue
    void applyPassThroughVolume();  // the mute and volume 0 reach the digital unit

    std::atomic<bool> wantsDAO_{false};
    std::atomic<float> volume_{1};  // as set; the engine plays at its gain (the FFmpeg back end's curve)
    std::mutex passThroughMutex_;  // one switch at a time; guards passThrough_
    std::shared_ptr<QTPassThrough> passThrough_;
    std::mutex subtitleFeedMutex_;  // guards subtitleFeed_
    std::unique_ptr<QTSubtitleFeed> subtitleFeed_;

    mutable std::mutex mutex_;  // center_ and the audio settings below
    std::optional<AudioEQ> audioEQ_;
    double audioDelay_ = 0;
    AudioDevicePtr audioDevice_;
};

}  // namespace tavren
