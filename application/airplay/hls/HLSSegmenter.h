#pragma once
// From source packets to segments: the packetizer of one track (the remuxer copies packets, rebased to the media's
// start, with decoding stamps filled in; transcoders come through the same interface), the media segmenter of one
// kind (which packets belong to the segment in hand, which start the next), the stream source (a generator's
// demultiplexer, seeking to key frames) and the segment task (one segment of every active kind from one read).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/airplay/hls/HLSMuxer.h"
#include "application/airplay/hls/HLSSegmentMap.h"
#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayPlan.h"
#include "application/values/MediaValues.h"

struct AVBSFContext;

namespace tavren {

class FFFrameTracker;
class FFMovieAsset;
class FFTrack;

class HLSTrackPacketizer {
public:
    virtual ~HLSTrackPacketizer() = default;
    virtual MediaType mediaType() const = 0;
    virtual HLSTrackAction action() const = 0;
    virtual const std::shared_ptr<FFTrack>& sourceTrack() const = 0;
    virtual AirPlayLogFields diagnosticFields() const { return {}; }
    virtual void prepareSegment(const HLSSegmentDescriptor& descriptor) = 0;
    virtual HLSMuxerOutputTrack outputTrack() = 0;
    virtual std::vector<FFFramePtr> packetize(const FFFrame& frame) = 0;
    virtual std::vector<FFFramePtr> collectPendingPackets() = 0;
    virtual std::vector<FFFramePtr> flushPackets() = 0;
    virtual void reset() = 0;
    virtual void close() = 0;
    // Output may still come without new input (an encoder at work elsewhere); a copying packetizer has none.
    virtual bool hasPendingOutput() const { return false; }
};

// Makes the packetizer of a track for an action; none leaves that kind out. The product's maker gives the remuxer
// for `remux` and no transcoder yet.
using HLSTrackPacketizerFactory = std::function<std::unique_ptr<HLSTrackPacketizer>(
    const std::shared_ptr<FFTrack>& track, HLSTrackAction action, const AirPlaySettings& settings)>;
HLSTrackPacketizerFactory defaultHLSTrackPacketizerFactory();

class HLSTrackRemuxer : public HLSTrackPacketizer {
public:
    explicit HLSTrackRemuxer(std::shared_ptr<FFTrack> track);
    ~HLSTrackRemuxer() override;
    MediaType mediaType() const override { return mediaType_; }
    HLSTrackAction action() const override { return HLSTrackAction::remux; }
    const std::shared_ptr<FFTrack>& sourceTrack() const override { return track_; }
    void prepareSegment(const HLSSegmentDescriptor&) override { prepareFilter(); }
    HLSMuxerOutputTrack outputTrack() override;
    std::vector<FFFramePtr> packetize(const FFFrame& frame) override;
    std::vector<FFFramePtr> collectPendingPackets() override { return {}; }
    std::vector<FFFramePtr> flushPackets() override { return {}; }
    void reset() override;
    void close() override;
    bool usesFilter() const { return filter_ != nullptr; }

private:
    void prepareFilter();
    std::shared_ptr<FFTrack> track_;
    MediaType mediaType_;
    AVBSFContext* filter_ = nullptr;
    std::optional<int64_t> lastDTS_;
};

class HLSSegmenter {
public:
    virtual ~HLSSegmenter() = default;
    virtual MediaType mediaType() const = 0;
    virtual HLSFileKind kind() const = 0;
    virtual AVStream* sourceStream() const = 0;
    virtual bool isSegmentComplete() const = 0;
    virtual AirPlayLogFields diagnosticFields() const = 0;
    virtual void beginSegment(const HLSSegmentDescriptor& descriptor, const std::filesystem::path& tempDir,
                              const std::filesystem::path& outputDir) = 0;
    virtual bool accepts(const FFFrame& frame) const { return frame.stream && frame.stream == sourceStream(); }
    virtual void append(const FFFramePtr& frame) = 0;
    virtual void readLimitReached() = 0;
    virtual void endOfFileReached() = 0;
    virtual void finishSegment() = 0;
    virtual void prepareForSeek() = 0;
    virtual void didSeek() = 0;
    virtual void finishGeneration() = 0;
    // Completion may still come without new input (work running elsewhere). A segmenter that is incomplete after
    // the read limit and awaits nothing never completes: the task then ends the segment with what it has.
    virtual bool awaitsOutput() const { return false; }
};

class HLSMediaSegmenter : public HLSSegmenter {
public:
    HLSMediaSegmenter(std::unique_ptr<HLSTrackPacketizer> packetizer, HLSFileKind kind);
    MediaType mediaType() const override { return mediaType_; }
    HLSFileKind kind() const override { return kind_; }
    AVStream* sourceStream() const override;
    bool isSegmentComplete() const override { return isSegmentComplete_; }
    AirPlayLogFields diagnosticFields() const override;
    void beginSegment(const HLSSegmentDescriptor& descriptor, const std::filesystem::path& tempDir,
                      const std::filesystem::path& outputDir) override;
    void append(const FFFramePtr& frame) override;
    void readLimitReached() override;
    void endOfFileReached() override;
    void finishSegment() override;
    void prepareForSeek() override;
    void didSeek() override {}
    void finishGeneration() override;
    bool awaitsOutput() const override { return packetizer_->hasPendingOutput(); }

    // Where one packet goes: dropped, written into the segment in hand, or kept as the first of the next (which
    // completes this one). A remuxed video segment whose first key frame comes at or after its end throws.
    enum class Route { drop, write, defer };
    struct PacketFacts {
        std::optional<double> time;
        std::optional<double> decodeTime;
        bool isKeyFrame = false;
    };
    static Route routeRule(MediaType mediaType, HLSTrackAction action, HLSFileKind kind,
                           const HLSSegmentDescriptor& descriptor, bool hasStarted,
                           std::optional<double> remuxStartDtsTime, const PacketFacts& packet);

    size_t deferredCount() const { return deferred_.size(); }
    int64_t appendedFrameCount() const { return appended_; }

private:
    void route(const FFFramePtr& packet);
    void write(const FFFramePtr& packet);
    void resetSegment();
    std::unique_ptr<HLSTrackPacketizer> packetizer_;
    MediaType mediaType_;
    HLSTrackAction action_;
    HLSFileKind kind_;
    std::optional<HLSSegmentDescriptor> descriptor_;
    std::unique_ptr<HLSMediaSegmentWriter> writer_;
    int64_t appended_ = 0;
    bool hasStarted_ = false;
    bool isSegmentComplete_ = false;
    std::optional<double> remuxStartDtsTime_;
    std::vector<FFFramePtr> deferred_;
    std::optional<double> lastInputTime_, lastOutputTime_;
};

// Reads the wanted streams of a generator's private asset; seeks land on a key frame of the base stream.
class HLSStreamSource {
public:
    HLSStreamSource(std::shared_ptr<FFMovieAsset> asset, std::vector<AVStream*> streams, AVStream* baseStream);
    ~HLSStreamSource();
    bool seek(double time);
    FFFramePtr nextFrame();
    std::vector<FFFramePtr> reservedFrames;
    // For tests: how many seeks reached the demuxer.
    int seekCount() const { return seekCount_; }

private:
    bool keyFrameSeek(double time);
    std::shared_ptr<FFMovieAsset> asset_;
    std::unique_ptr<FFFrameTracker> tracker_;
    std::vector<AVStream*> streams_;
    AVStream* baseStream_;
    bool needsKeyFrame_;
    int seekCount_ = 0;
};

class HLSStreamSegmentTask {
public:
    enum class Outcome { completed, cancelled };
    HLSStreamSegmentTask(HLSStreamSource* source, std::filesystem::path outputDir,
                         std::vector<HLSSegmenter*> segmenters, std::function<bool()> shouldCancel,
                         HLSSegmentDescriptor descriptor, std::optional<double> readLimit,
                         std::optional<std::filesystem::path>* spareFolder = nullptr);
    // Makes the segment in its own ".segment-<index>-<UUID>" folder. With a spare-folder slot, an empty folder left
    // by the previous task is renamed into place and this one's is left there when it completes empty: freeing a
    // folder's block can cost a synchronous discard on the disk, once per segment otherwise. A cancelled or failed
    // task removes its folder.
    Outcome run();
    const std::filesystem::path& tempDir() const { return tempDir_; }

private:
    void readOneFrame();
    void emitPendingIfDue();
    Outcome finish();
    HLSStreamSource* source_;
    std::filesystem::path outputDir_;
    std::vector<HLSSegmenter*> segmenters_;
    std::function<bool()> shouldCancel_;
    HLSSegmentDescriptor descriptor_;
    std::optional<double> readLimit_;
    std::filesystem::path tempDir_;
    std::optional<std::filesystem::path>* spareFolder_;
    bool isEndOfFile_ = false;
    bool didReachReadLimit_ = false;
    std::optional<std::chrono::steady_clock::time_point> pendingStartedAt_, nextPendingLogAt_;
};

}  // namespace tavren
