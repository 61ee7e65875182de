#pragma once
// How a presentation is cut into numbered segments: the descriptors (index, start, end in seconds from the media's
// start) and the strategy that made them. Remuxed video starts every segment at a source key frame read from the
// container's own index; transcoded video cuts about every 2 s on the frame grid; subtitles cut every 2 s.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVStream;

namespace tavren {

class FFMovieAsset;
class FFTrack;

// The time base, frame rate and frame duration of a presentation's video.
struct HLSVideoFrameTiming {
    AVRational fallbackTimeBase{1, 90000};
    AVRational timeBase{1, 90000};
    AVRational frameRate{24, 1};
    AVRational frameTimeBase{1, 24};
    int64_t frameDurationPTS = 3750;

    // From the stream's time base and rates, then the track's "fps", then 24 frames per second.
    static HLSVideoFrameTiming make(const AVStream* stream, std::optional<float> fps);
    static HLSVideoFrameTiming make(const FFTrack& track);
};

struct HLSVideoSegmentTiming {
    int64_t startPTS = 0;
    int64_t endPTS = 0;
    AVRational timeBase{1, 1};
};

struct HLSSegmentDescriptor {
    int64_t index = 0;
    double startTime = 0;
    double endTime = 0;
    std::optional<HLSVideoSegmentTiming> videoTiming;

    // As the playlists state it: end − start (or the exact video timing), at least 0.001 s and at most
    // maxSegmentDuration; 0.001 s when the times give no number.
    double duration() const;
    static constexpr double maxSegmentDuration = 86400;
};

struct HLSSegmentMap {
    enum class Strategy { remuxFastPath, transcodeFrameCadence, fixedCadence };
    std::vector<HLSSegmentDescriptor> descriptors;
    Strategy strategy = Strategy::fixedCadence;
    std::optional<std::string> reason;
};

struct HLSKeyframeEntry {
    double time = 0;
    std::optional<int64_t> position;
    std::optional<int64_t> pts;
};

// Sorted by time (entries closer than 0.001 s by byte position, a missing position last).
void sortKeyframeEntries(std::vector<HLSKeyframeEntry>& entries);

// Reads the key frames of one video stream from its container's index. Times are counted from the asset's start.
class HLSIndexBuilder {
public:
    // Throws AirPlayError (indexingFailed) when the asset's start time or duration is not a finite time that fits
    // 64-bit microseconds.
    HLSIndexBuilder(const FFMovieAsset& asset, const FFTrack& videoTrack);
    // For tests and callers without an asset.
    HLSIndexBuilder(AVFormatContext* formatContext, AVStream* stream, double startTime, double duration);

    std::optional<std::pair<std::vector<HLSKeyframeEntry>, int>> readNativeIndex() const;
    // 0 no index, 1 index present, 2 the index grew (seeks to the end and back to 0).
    int loadContainerIndex() const;
    std::pair<std::vector<HLSKeyframeEntry>, std::optional<std::string>> keyframeHint() const;
    std::optional<std::vector<HLSSegmentDescriptor>> makeRemuxDescriptors(std::vector<HLSKeyframeEntry> entries) const;
    std::optional<std::vector<HLSSegmentDescriptor>> remuxFastPathFromNativeIndex() const;
    std::optional<std::pair<std::vector<HLSSegmentDescriptor>, std::optional<std::string>>> remuxFastPathAfterIndexLoad() const;

    double duration() const { return duration_; }
    int64_t startOffsetPTS() const { return startOffsetPTS_; }

private:
    void init(double startTime, double duration);
    AVFormatContext* formatContext_;
    AVStream* stream_;
    int streamIndex_ = -1;
    AVRational timeBase_{1, 1};
    double duration_ = 0;
    double validDuration_ = 0;
    int64_t startOffsetPTS_ = 0;
};

// The nearest timestamp to `target` within `tolerance` (the earlier one on a tie); none without one.
std::optional<int64_t> nearestKeyframePTS(int64_t target, const std::vector<int64_t>& sortedPTS, int64_t tolerance);

std::optional<HLSSegmentMap> makeTranscodeSegmentMap(const HLSVideoFrameTiming& timing,
                                                     const std::vector<HLSKeyframeEntry>& hint,
                                                     const std::optional<std::string>& hintReason, double duration);
HLSSegmentMap makeFixedCadenceSegmentMap(double duration);

}  // namespace tavren
