#pragma once
// The generators of a presentation. Each owns a private copy of the media, its segmenters, the segment map and a
// segment queue, and produces one segment at a time on its own serial queue ("Tavren.<type>.<UUID>"). The start
// waits until the first segments around the start time exist; each HTTP request waits (at most its timeout) until
// its segment exists. A failure ends generation for good and goes once to the delegate.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/airplay/hls/HLSOutputDirectory.h"
#include "application/airplay/hls/HLSPlaylists.h"
#include "application/airplay/hls/HLSSegmentQueue.h"
#include "application/airplay/hls/HLSSegmenter.h"
#include "application/airplay/session/AirPlayHTTPServer.h"
#include "application/airplay/session/AirPlayPlan.h"
#include "application/foundation/Atomics.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

class FFMovieAsset;
class FFTrack;

class HLSStreamGeneratorDelegate {
public:
    virtual ~HLSStreamGeneratorDelegate() = default;
    virtual void generatorDidFail(const AirPlayError& error) = 0;
};

using HLSFileReadiness = AirPlayHTTPFileReadiness;

class HLSStreamGenerator : public std::enable_shared_from_this<HLSStreamGenerator> {
public:
    virtual ~HLSStreamGenerator();

    // Writes the playlists, starts the loop and blocks until the first segments exist. Throws.
    void start(double startTime);
    virtual HLSFileReadiness waitUntilFileReady(const std::string& filename, int64_t index, HLSFileKind kind,
                                                AirPlayHTTPRequestSource source, double timeout) = 0;
    HLSFileReadiness waitForFile(const std::string& filename, int64_t index, double timeout);
    virtual void enqueueReadAhead(const std::vector<int64_t>& indexes, const HLSKinds& kinds);

    const std::string& kind() const { return kind_; }
    HLSSegmentQueue& segmentQueue() { return *segmentQueue_; }
    const HLSSegmentMap& segmentMap() const { return segmentMap_; }
    const platform::DispatchQueuePtr& generationQueue() const { return generationQueue_; }
    HLSKinds allKinds() const;
    std::vector<HLSFileKind> segmenterKinds() const;
    // Marks the queue stopping and returns once the loop has ended. Not on the generation queue.
    void stopAndWait();
    // For tests: the stream source's seek count.
    int sourceSeekCount() const;

    static std::shared_ptr<FFMovieAsset> makeSourceAsset(const AirPlaySourceSnapshot& snapshot, const std::string& label);
    static std::shared_ptr<FFTrack> trackBinding(const FFTrack& track, const FFMovieAsset& asset, const std::string& label);

protected:
    HLSStreamGenerator() = default;
    void commonInit(std::string typeName, std::string kind, HLSSegmentMap map,
                    std::vector<std::unique_ptr<HLSSegmenter>> segmenters, std::shared_ptr<HLSOutputDirectory> output,
                    std::weak_ptr<HLSStreamGeneratorDelegate> delegate, std::shared_ptr<FFMovieAsset> asset);
    void reportFailure(const AirPlayError& error);

    std::string kind_;
    HLSSegmentMap segmentMap_;
    std::vector<std::unique_ptr<HLSSegmenter>> segmenters_;
    std::shared_ptr<HLSOutputDirectory> outputDirectory_;
    std::weak_ptr<HLSStreamGeneratorDelegate> delegate_;
    std::unique_ptr<HLSSegmentQueue> segmentQueue_;
    platform::DispatchQueuePtr generationQueue_;
    std::shared_ptr<FFMovieAsset> asset_;
    std::unique_ptr<HLSStreamSource> streamSource_;

private:
    // A stop that comes before the start keeps the generation from ever starting (the output folder may be gone).
    std::mutex startStopLock_;
    bool stopRequested_ = false;

    struct SourcePosition {
        int64_t segmentIndex;
        HLSKinds kinds;
    };
    void waitForInitialReadiness(double startTime);
    void runGenerationLoop();
    bool prepareSource(int64_t index, const std::vector<HLSSegmenter*>& active);
    HLSStreamSegmentTask::Outcome runSegmentTask(const HLSSegmentDescriptor& descriptor,
                                                 const std::vector<HLSSegmenter*>& active);
    void handleGenerationFailure(const AirPlayError& error, int64_t index);
    void finishGeneration();
    std::optional<SourcePosition> sourcePosition_;  // generation queue only
    std::optional<std::filesystem::path> spareSegmentFolder_;  // generation queue only: an empty segment folder to reuse
};

class HLSMediaStreamGenerator : public HLSStreamGenerator {
public:
    // Throws AirPlayError (unsupportedMedia, segmentGenerationFailed, indexingFailed).
    static std::shared_ptr<HLSMediaStreamGenerator> make(const AirPlaySourceSnapshot& snapshot, AirPlayMode mode,
                                                          const AirPlaySettings& settings,
                                                          std::shared_ptr<HLSOutputDirectory> output,
                                                          std::weak_ptr<HLSStreamGeneratorDelegate> delegate,
                                                          HLSTrackPacketizerFactory packetizers = defaultHLSTrackPacketizerFactory());

    HLSFileReadiness waitUntilFileReady(const std::string& filename, int64_t index, HLSFileKind kind,
                                        AirPlayHTTPRequestSource source, double timeout) override;
    void enqueueReadAhead(const std::vector<int64_t>& indexes, const HLSKinds& kinds) override;

    const std::vector<HLSVariantInfo>& variantInfos() const { return variantInfos_; }
    const std::optional<HLSMediaTrackInfo>& audioTrackInfo() const { return audioTrackInfo_; }
    double cacheDuration() const { return cacheDuration_; }
    size_t keepCount() const;
    std::vector<int64_t> requestedSegmentIndexes() const;
    std::optional<HLSVideoRendition> activeVideoRendition() const;
    bool hasSegmenter(HLSFileKind kind) const;

private:
    HLSMediaStreamGenerator() = default;
    void enqueueWindow(const std::vector<int64_t>& window, HLSFileKind kind, AirPlayHTTPRequestSource source);
    void appendRequested(const std::vector<int64_t>& indexes);
    void evict(size_t keepCount, const std::vector<int64_t>& protectedIndexes);

    std::vector<HLSVariantInfo> variantInfos_;
    std::optional<HLSMediaTrackInfo> audioTrackInfo_;
    double cacheDuration_ = 0;
    size_t videoRenditionCount_ = 0;
    AtomicOrderedSet<int64_t> requested_;  // least recently requested first
    mutable std::mutex activeVideoRenditionLock_;
    std::optional<HLSVideoRendition> activeVideoRendition_;
};

}  // namespace tavren
