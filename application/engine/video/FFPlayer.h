#pragma once
// The FFmpeg back end behind PlayerImpl: it owns the engine (FFMoviePlayer) with the real video output, turns the
// protocol's requirements into engine commands and state, and turns the engine's events back into calls on its
// owner (wake tags for the renderer, decode-status changes, the end of the media, rate changes, range changes).
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "application/engine/input/FFMedia.h"
#include "application/engine/playback/FFAVIIndexer.h"
#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/video/FFThumbnailMaker.h"
#include "application/engine/video/FFVideoOutput.h"
#include "application/media/PlayerImpl.h"
#include "application/media/PlayerImplOwner.h"
#include "application/media/PlayerOptions.h"

namespace tavren {

class FFPlayer : public PlayerImpl, public std::enable_shared_from_this<FFPlayer> {
public:
    // Turns the media's embedded-subtitle loaders into the engine's packet consumers; installed by the subtitle
    // loaders (a loader without a consumer gets no packets).
    using SubtitleConsumerMaker =
        std::function<std::shared_ptr<FFSubtitlePacketConsumer>(const std::shared_ptr<SubtitleLoader>&)>;
    static void setSubtitleConsumerMaker(SubtitleConsumerMaker maker);
    static SubtitleConsumerMaker installedSubtitleConsumerMaker();

    // The media must be an FFMedia (std::invalid_argument otherwise): the façade chooses the back end by it.
    static std::shared_ptr<FFPlayer> make(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<MediaImpl> media);
    ~FFPlayer() override;

    const std::shared_ptr<FFMedia>& media() const { return media_; }
    const std::shared_ptr<FFMoviePlayer>& player() const { return player_; }
    const std::shared_ptr<FFAVIIndexer>& indexer() const { return indexer_; }
    const std::shared_ptr<FFVideoOutput>& videoOut() const { return videoOut_; }

    // PlayerImpl
    bool prepare(const PlayerOptions& options) override;
    std::vector<TimeRange> loadedTimeRanges() const override;
    std::vector<TimeRange> seekableTimeRanges() const override;
    std::optional<std::vector<Thumbnail>> thumbnails(const TrackImpl& track) const override;
    void loadThumbnails() override;
    void cancelThumbnails() override;
    double currentTime() const override;
    float rate() const override;
    void setRate(float rate) override;
    void seekToBeginning(Completion completion) override;
    // Seeks to the duration less 0.1 s at second precision, and completes.
    void seekToEnd(Completion completion) override;
    void seek(double time, SeekPrecision precision, SeekDirection direction, Completion completion) override;
    void stepBackward() override;
    void stepForward() override;
    bool isDigitalAudioOut(const TrackImpl& track) const override;
    void setDigitalAudioOut(bool enabled, const TrackImpl& track) override;
    float volume() const override;
    void setVolume(float volume) override;
    bool isMuted() const override;
    void setMuted(bool muted) override;
    std::optional<AudioEQ> audioEQ() const override;
    void setAudioEQ(std::optional<AudioEQ> eq) override;
    double audioDelay() const override;
    void setAudioDelay(double seconds) override;
    std::shared_ptr<AudioDevice> audioDevice() const override;
    void setAudioDevice(std::shared_ptr<AudioDevice> device) override;
    std::optional<PixelBufferResult> copyPixelBuffer(const TrackImpl& track,
                                                     const platform::CVTimeStamp& displayTime) override;
    std::optional<VideoDecodeStatus> videoDecodeStatus(const TrackImpl& track) const override;
    void setVideoDecodeMode(VideoDecodeMode mode, const TrackImpl& track) override;
    void setVideoOutOption(std::optional<Deinterlacer> deinterlacer, const TrackImpl& track) override;
    void attachEmbeddedSubtitleLoaders(std::map<int, std::shared_ptr<SubtitleLoader>> loaders) override;
    void detachEmbeddedSubtitleLoaders() override;
    void requestOutputMediaDataChange() override {}

private:
    FFPlayer(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<FFMedia> media);
    const FFTrack* ffTrack(const TrackImpl& track, MediaType type) const;
    std::shared_ptr<FFTrack> sharedTrack(const FFTrack* track) const;

    std::weak_ptr<PlayerImplOwner> owner_;
    std::shared_ptr<FFMedia> media_;
    std::shared_ptr<FFVideoOutput> videoOut_;
    std::shared_ptr<FFMoviePlayer> player_;
    mutable std::mutex mutex_;
    std::map<const FFTrack*, std::vector<Thumbnail>> thumbnails_;
    std::shared_ptr<FFThumbnailMaker> thumbnailMaker_;
    uint64_t thumbnailGeneration_ = 0;  // moved on by each load and cancel of the thumbnails
    std::shared_ptr<FFAVIIndexer> indexer_;  // made by prepare; stopped first on destruction  // made by the first loadThumbnails
    float volume_ = 1;
    bool muted_ = false;
};

}  // namespace tavren
