#pragma once
// One audio or video stream of an FFmpeg format context as a TrackImpl: its description is computed once at creation
// (codec, title, language, sizes, rotation, frame rate, HDR and Dolby Vision flags); the engine and the façade flip
// `isEnabled` and `usesDigitalOut`. Thread-safe: the façade reads on the main thread while the engine writes.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "application/media/TrackImpl.h"
#include "application/values/LanguageCode.h"

struct AVFormatContext;
struct AVStream;

namespace tavren {

class FFTrack : public TrackImpl {
public:
    // None unless the stream is audio or video. `owner` is what keeps the stream alive (the format context that
    // holds it): the track keeps it, so a track that outlives its asset (retired by a change of format, held by a
    // decoder or the façade) never points at a freed stream.
    static std::shared_ptr<FFTrack> make(AVStream* stream, AVFormatContext* formatContext,
                                         std::shared_ptr<const void> owner = nullptr);

    AVStream* stream() const { return stream_; }

    // TrackImpl
    MediaType mediaType() const override { return mediaType_; }
    Codec codec() const override { return codec_; }
    std::optional<std::string> title() const override { return title_; }
    std::optional<std::string> languageCode() const override;
    bool isEmbedded() const override { return isEmbedded_.load(); }
    bool isEnabled() const override { return isEnabled_.load(); }
    // A change calls the enabled observer afterwards, on the caller's thread.
    void setEnabled(bool enabled) override;
    // What the engine does when the track is enabled or disabled (one observer; none removes it).
    using EnabledObserver = std::function<void()>;
    void setEnabledObserver(EnabledObserver observer);
    int audioChannels() const override { return audioChannelsAttribute().value_or(0); }
    float audioSampleRate() const override { return audioSampleRate_.value_or(0); }
    float preferredVolume() const override { return preferredVolume_.value_or(0); }
    bool isAttachedPicture() const override;
    // A new image from the stream's attached picture packet, none for a moving picture or undecodable bytes.
    std::shared_ptr<const platform::Image> attachedPicture() const override;
    platform::Size encodedSize() const override { return encodedSize_.value_or(platform::Size{}); }
    platform::Size naturalSize() const override { return naturalSize_.value_or(platform::Size{}); }
    platform::AffineTransform preferredTransform() const override {
        return preferredTransform_.value_or(platform::AffineTransform::identity());
    }
    bool isInterlaced() const override { return isInterlaced_.load(); }
    float fps() const override { return fps_.value_or(0); }

    // Description attributes ("audioChannels" may be corrected by the audio decoder after its first frame).
    std::optional<int> audioChannelsAttribute() const;
    void setAudioChannelsAttribute(int channels);
    std::optional<float> fpsAttribute() const { return fps_; }
    std::optional<platform::Size> encodedSizeAttribute() const { return encodedSize_; }
    std::optional<platform::Size> naturalSizeAttribute() const { return naturalSize_; }
    std::optional<platform::AffineTransform> preferredTransformAttribute() const { return preferredTransform_; }

    std::optional<LanguageCode> language() const;
    void setLanguage(std::optional<LanguageCode> language);
    void setEmbedded(bool embedded) { isEmbedded_.store(embedded); }
    void setInterlaced(bool interlaced) { isInterlaced_.store(interlaced); }
    bool usesDigitalOut() const { return usesDigitalOut_.load(); }
    void setUsesDigitalOut(bool on) { usesDigitalOut_.store(on); }
    bool isHDR() const { return isHDR_; }
    bool isDolbyVision() const { return isDolbyVision_.load(); }
    void setIsDolbyVision(bool on) { isDolbyVision_.store(on); }
    bool isHDRCompatableDolbyVision() const { return isHDRCompatableDolbyVision_; }
    const std::string& formatExts() const { return formatExts_; }

private:
    FFTrack() = default;

    AVStream* stream_ = nullptr;
    std::shared_ptr<const void> owner_;
    std::mutex observerMutex_;
    EnabledObserver enabledObserver_;
    MediaType mediaType_ = MediaType::audio;
    Codec codec_;
    std::string title_;
    std::optional<LanguageCode> language_;
    std::string formatExts_;
    std::atomic<bool> usesDigitalOut_{false};
    std::atomic<bool> isEmbedded_{true};
    std::atomic<bool> isEnabled_{false};
    std::atomic<bool> isInterlaced_{false};
    bool isHDR_ = false;
    std::atomic<bool> isDolbyVision_{false};
    bool isHDRCompatableDolbyVision_ = false;

    mutable std::mutex attributeMutex_;
    std::optional<int> audioChannels_;
    std::optional<float> audioSampleRate_, preferredVolume_, fps_;
    std::optional<platform::Size> encodedSize_, naturalSize_;
    std::optional<platform::AffineTransform> preferredTransform_;
};

}  // namespace tavren
