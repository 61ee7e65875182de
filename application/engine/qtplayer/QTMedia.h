#pragma once
// A media opened by the second playback engine: its audio and video tracks (no subtitles, chapters, file size or
// bit rate), its title, artist and album tags, and the engine's player, which QTPlayer later drives.
#include <memory>

#include "application/media/MediaImpl.h"
#include "application/values/BackEndError.h"
#include "application/media/TrackImpl.h"
#include "platform/avfoundation/AVPlayer.h"

namespace tavren {

class QTTrack : public TrackImpl {
public:
    // None when the track is neither audio nor video.
    static std::shared_ptr<QTTrack> make(std::shared_ptr<platform::AVPlayer> player,
                                         const platform::AVPlayerItemTrack& track);

    MediaType mediaType() const override;
    Codec codec() const override { return Codec{}; }
    std::optional<std::string> title() const override { return std::string(); }
    std::optional<std::string> extraInfo() const override { return std::string(); }
    std::optional<std::string> languageCode() const override { return languageCode_; }
    bool isEmbedded() const override { return true; }
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;
    int audioChannels() const override { return track_.channels; }
    float audioSampleRate() const override { return float(track_.sampleRate); }
    float preferredVolume() const override { return track_.preferredVolume; }
    bool isAttachedPicture() const override { return false; }
    std::shared_ptr<const platform::Image> attachedPicture() const override { return nullptr; }
    platform::Size encodedSize() const override { return track_.encodedSize; }
    platform::Size naturalSize() const override { return track_.naturalSize; }
    platform::AffineTransform preferredTransform() const override { return track_.preferredTransform; }
    bool isInterlaced() const override { return false; }
    float fps() const override { return 0; }

    const platform::AVPlayerItemTrack& playerItemTrack() const { return track_; }

    QTTrack(std::weak_ptr<platform::AVPlayer> player, platform::AVPlayerItemTrack track,
            std::optional<std::string> languageCode);  // use make()

private:
    std::weak_ptr<platform::AVPlayer> player_;  // the media owns the player; a track outliving it reads defaults
    platform::AVPlayerItemTrack track_;
    std::optional<std::string> languageCode_;
};

class QTMedia : public MediaImpl {
public:
    // How long an opening waits for the engine's verdict: the network I/O time-out.
    static constexpr double networkIOTimeout = 30;

    // Opens the URL ("http_headers" in the options, a text-to-text map, go with every HTTP request; a field whose
    // name is not a token or whose value holds CR, LF or NUL is left out). Throws BackEndError (the engine's text as
    // its what()) when it fails, times out, is cancelled or prerolls nothing, std::invalid_argument for a scheme
    // other than file, http or https, OmbrelError::mediaInitFailed when the media holds no audio or video track.
    static std::shared_ptr<QTMedia> make(const platform::URL& url, const MediaOptions* options,
                                         std::shared_ptr<platform::AVCancellation> cancellation = nullptr,
                                         double timeout = networkIOTimeout, const std::string& audioSink = {});
    // The same with the engine's options given whole (its time-out and cancellation are the ones given here).
    static std::shared_ptr<QTMedia> make(const platform::URL& url, const MediaOptions* options,
                                         std::shared_ptr<platform::AVCancellation> cancellation, double timeout,
                                         platform::AVPlayer::OpenOptions engineOptions);

    // The kind of failure an engine's error stands for (for a local file or a network address).
    static BackEndError::Kind errorKind(platform::AVError::Reason reason, bool local);
    // Why the server of a web address cannot be reached (asked of it, for at most `timeout` seconds and never more
    // than 15); none when it answers, or for a file.
    static std::optional<BackEndError::Kind> serverFailureKind(
        const platform::URL& url, double timeout, const std::shared_ptr<platform::AVCancellation>& cancellation);

    bool isFFmpegBased() const override { return false; }
    const platform::URL& url() const override { return url_; }
    int64_t fileSize() const override { return 0; }
    int64_t bitRate() const override { return 0; }
    // The container's tags as the engine read them while opening ("" when none; see platform::AVItemMetadata).
    std::string title() const override { return metadata_.title; }
    std::string artist() const override { return metadata_.artist; }
    std::string album() const override { return metadata_.album; }
    std::vector<std::shared_ptr<TrackImpl>> tracks() const override { return tracks_; }
    std::vector<Chapter> chapters() const override { return {}; }
    double duration() const override { return player_->duration(); }
    std::optional<float> preferredRate() const override { return std::nullopt; }
    bool isAudioFile() const override { return false; }
    std::optional<std::vector<std::shared_ptr<TrackImpl>>> tracksOfURL(const platform::URL&) override {
        return std::nullopt;
    }
    void close(const platform::URL&) override {}

    const std::shared_ptr<platform::AVPlayer>& player() const { return player_; }

    QTMedia(platform::URL url, std::shared_ptr<platform::AVPlayer> player);  // use make()

private:
    platform::URL url_;
    std::shared_ptr<platform::AVPlayer> player_;
    std::vector<std::shared_ptr<TrackImpl>> tracks_;
    platform::AVItemMetadata metadata_;
};

}  // namespace tavren
