#pragma once
// The subtitle rendition: one WebVTT segment per 2 s of the media, made by the subtitle generator through one
// segmenter. The segmenter gathers the track's text subtitles (from the decoder of an embedded stream, else from the
// subtitles loaded into the track), turns them into cues and hands them to the WebVTT segment writer. Decoder and
// writer are interfaces; a presentation has a subtitle rendition only when its services provide a writer.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/airplay/hls/HLSStreamGenerator.h"

namespace tavren {

class Subtitle;
class Track;

struct HLSSubtitleCue {
    double startTime = 0;
    double endTime = 0;
    std::string text;
    friend bool operator==(const HLSSubtitleCue&, const HLSSubtitleCue&) = default;
};

// Writes one segment's WebVTT file (the cues falling in the segment, clipped to it) into the folder.
class HLSSubtitleSegmentWriter {
public:
    virtual ~HLSSubtitleSegmentWriter() = default;
    virtual void writeSegment(const std::vector<HLSSubtitleCue>& cues, const HLSSegmentDescriptor& descriptor,
                              const std::filesystem::path& outputDir) = 0;
};

// Collects a track's subtitles as text (bitmap subtitles through text recognition).
class HLSSubtitleDecoder {
public:
    virtual ~HLSSubtitleDecoder() = default;
    virtual AVStream* sourceStream() const = 0;  // the embedded stream; none for a subtitle file
    virtual void prepare(const HLSSegmentDescriptor& descriptor) = 0;
    virtual void decode(const FFFrame& frame) = 0;
    // No subtitle overlapping the segment is still being recognised.
    virtual bool isSegmentReady(const HLSSegmentDescriptor& descriptor) const = 0;
    virtual bool hasPendingRecognition() const = 0;
    // The finished text subtitles, ordered by start.
    virtual std::vector<Subtitle> subtitles() const = 0;
    virtual void resetAfterSeek() = 0;
};

struct HLSSubtitleServices {
    std::function<std::shared_ptr<HLSSubtitleDecoder>(const std::shared_ptr<Track>& track,
                                                      const std::shared_ptr<FFMovieAsset>& asset)>
        makeDecoder;
    std::shared_ptr<HLSSubtitleSegmentWriter> writer;
};

// The cues of subtitles: one per subtitle with text contents, its strings joined by line feeds and trimmed.
std::vector<HLSSubtitleCue> hlsSubtitleCues(const std::vector<Subtitle>& subtitles);

class HLSSubtitleSegmenter : public HLSSegmenter {
public:
    HLSSubtitleSegmenter(std::shared_ptr<Track> track, std::shared_ptr<HLSSubtitleDecoder> decoder,
                         std::shared_ptr<HLSSubtitleSegmentWriter> writer);
    // Ends the wait for recognitions at the end of the file (the generator's queue is stopping).
    void setShouldStop(std::function<bool()> shouldStop) { shouldStop_ = std::move(shouldStop); }

    MediaType mediaType() const override { return MediaType::subtitle; }
    HLSFileKind kind() const override { return HLSFileKind::subtitle; }
    AVStream* sourceStream() const override { return decoder_ ? decoder_->sourceStream() : nullptr; }
    bool isSegmentComplete() const override;
    AirPlayLogFields diagnosticFields() const override { return {}; }
    void beginSegment(const HLSSegmentDescriptor& descriptor, const std::filesystem::path& tempDir,
                      const std::filesystem::path& outputDir) override;
    bool accepts(const FFFrame& frame) const override;
    void append(const FFFramePtr& frame) override;
    void readLimitReached() override { didReadSourceRange_ = true; }
    void endOfFileReached() override;
    void finishSegment() override;
    void prepareForSeek() override {}
    void didSeek() override;
    void finishGeneration() override;
    bool awaitsOutput() const override { return decoder_ && decoder_->hasPendingRecognition(); }

private:
    std::shared_ptr<Track> track_;
    std::shared_ptr<HLSSubtitleDecoder> decoder_;
    std::shared_ptr<HLSSubtitleSegmentWriter> writer_;
    std::function<bool()> shouldStop_;
    std::optional<HLSSegmentDescriptor> descriptor_;
    std::optional<std::filesystem::path> outputDir_;
    bool didReadSourceRange_ = false;
};

class HLSSubtitleStreamGenerator : public HLSStreamGenerator {
public:
    // None when the snapshot has no subtitle track or the services have no writer. Throws when the private asset
    // cannot be opened.
    static std::shared_ptr<HLSSubtitleStreamGenerator> make(const AirPlaySourceSnapshot& snapshot,
                                                             std::shared_ptr<HLSOutputDirectory> output,
                                                             std::weak_ptr<HLSStreamGeneratorDelegate> delegate,
                                                             const HLSSubtitleServices& services);
    HLSFileReadiness waitUntilFileReady(const std::string& filename, int64_t index, HLSFileKind kind,
                                        AirPlayHTTPRequestSource source, double timeout) override;
    const HLSMediaTrackInfo& trackInfo() const { return trackInfo_; }

private:
    HLSSubtitleStreamGenerator() = default;
    HLSMediaTrackInfo trackInfo_;
};

}  // namespace tavren
