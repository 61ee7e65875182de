#pragma once
// The player back-end protocol: the engine that plays one MediaImpl for one Player (the FFmpeg back end and the
// AVFoundation back end implement it), and the seek precision and direction it takes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/media/VideoDecodeStatus.h"
#include "application/media/AudioEQ.h"
#include "application/values/MediaValues.h"
#include "application/values/Time.h"
#include "platform/corevideo/CVPixelBuffer.h"

namespace tavren {

class AudioDevice;
class MediaImpl;
class Player;
class SubtitleLoader;
class TrackImpl;
struct PlayerOptions;

// The precision of a seek; the order of the values is fixed.
enum class SeekPrecision : uint8_t { keyframe = 0, second = 1, msec = 2, frame = 3 };
std::optional<SeekPrecision> makeSeekPrecision(int64_t raw);

// From which side the back end approaches the seek target.
enum class SeekDirection : uint8_t { none = 0, forward = 1, backward = 2 };
std::optional<SeekDirection> makeSeekDirection(int64_t raw);

// The seek tolerance (seconds before, after) a back end without exact seeking uses for a precision: unlimited for
// key frames, the enclosing second, the enclosing tenth of a second, zero for frames. Negative values become 0.
struct SeekTolerance {
    double before;
    double after;
};
SeekTolerance seekTolerance(double time, SeekPrecision precision);

class PlayerImpl {
public:
    using Completion = std::function<void(bool finished)>;
    struct PixelBufferResult {
        platform::CVPixelBufferRef pixelBuffer;  // retained for the caller
        double time = 0;                         // media time of the picture in seconds
        bool flag = false;
    };

    virtual ~PlayerImpl() = default;

    // Binds the callbacks to the owner, applies the options; false when the media cannot be played.
    virtual bool prepare(const PlayerOptions& options) = 0;
    virtual std::vector<TimeRange> loadedTimeRanges() const = 0;
    virtual std::vector<TimeRange> seekableTimeRanges() const = 0;
    virtual std::optional<std::vector<Thumbnail>> thumbnails(const TrackImpl& track) const = 0;
    virtual void loadThumbnails() = 0;
    // Returns only when the thumbnail maker has stopped.
    virtual void cancelThumbnails() = 0;
    virtual double currentTime() const = 0;
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    virtual void seekToBeginning(Completion completion) = 0;
    virtual void seekToEnd(Completion completion) = 0;
    virtual void seek(double time, SeekPrecision precision, SeekDirection direction, Completion completion) = 0;
    virtual void stepBackward() = 0;
    virtual void stepForward() = 0;
    virtual bool isDigitalAudioOut(const TrackImpl& track) const = 0;
    virtual void setDigitalAudioOut(bool enabled, const TrackImpl& track) = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual bool isMuted() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual std::optional<AudioEQ> audioEQ() const = 0;
    virtual void setAudioEQ(std::optional<AudioEQ> eq) = 0;
    virtual double audioDelay() const = 0;
    virtual void setAudioDelay(double seconds) = 0;
    virtual std::shared_ptr<AudioDevice> audioDevice() const = 0;
    virtual void setAudioDevice(std::shared_ptr<AudioDevice> device) = 0;
    // The picture of a video track due at the display time, or none; safe to call from any thread.
    virtual std::optional<PixelBufferResult> copyPixelBuffer(const TrackImpl& track,
                                                             const platform::CVTimeStamp& displayTime) = 0;
    virtual std::optional<VideoDecodeStatus> videoDecodeStatus(const TrackImpl& track) const = 0;
    virtual void setVideoDecodeMode(VideoDecodeMode mode, const TrackImpl& track) = 0;
    virtual void setVideoOutOption(std::optional<Deinterlacer> deinterlacer, const TrackImpl& track) = 0;
    virtual void attachEmbeddedSubtitleLoaders(std::map<int, std::shared_ptr<SubtitleLoader>> loaders) = 0;
    virtual void detachEmbeddedSubtitleLoaders() = 0;
    virtual void requestOutputMediaDataChange() = 0;
};

}  // namespace tavren
