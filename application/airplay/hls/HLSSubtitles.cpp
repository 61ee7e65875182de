/*
 * Drives the subtitle rendition from source frames to segment files. For each segment the
 * segmenter notes the descriptor and lets the decoder prepare, passes accepted frames on to it,
 * and reports completion once the source range is read and no recognition for the segment is
 * pending. Finishing turns the gathered subtitles into cues and gives them to the writer. The
 * generator builds this chain and, when a file is requested, queues the work for it and waits.
 */
#include "application/airplay/hls/HLSSubtitles.h"

#include <thread>

#include "application/engine/input/FFMovieAsset.h"
#include "application/media/Track.h"
#include "application/subtitles/model/Subtitle.h"

namespace tavren {

namespace {
// Only ASCII white space is removed here, at the two ends of the joined text. Inner lines keep
// theirs until the writer trims line by line.
std::string trimmed(const std::string& s) {
    auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t b = 0, e = s.size();
    while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}
}  // namespace

std::vector<HLSSubtitleCue> hlsSubtitleCues(const std::vector<Subtitle>& subtitles) {
    std::vector<HLSSubtitleCue> cues;
    for (const auto& subtitle : subtitles) {
        std::vector<std::string> texts;
        for (const auto& content : subtitle.contents)
            if (auto* text = dynamic_cast<const SubtitleString*>(content.get())) texts.push_back(text->attributedString.utf8());
        // A subtitle made of pictures alone has no text and yields no cue. Several strings in one
        // subtitle become lines of one cue, so "A" and "B" give "A", a line feed and "B".
        if (texts.empty()) continue;
        std::string joined;
        for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
        cues.push_back({subtitle.start(), subtitle.start() + subtitle.duration(), trimmed(joined)});
    }
    return cues;
}

HLSSubtitleSegmenter::HLSSubtitleSegmenter(std::shared_ptr<Track> track, std::shared_ptr<HLSSubtitleDecoder> decoder,
                                           std::shared_ptr<HLSSubtitleSegmentWriter> writer)
    : track_(std::move(track)), decoder_(std::move(decoder)), writer_(std::move(writer)) {}

bool HLSSubtitleSegmenter::isSegmentComplete() const {
    if (!descriptor_ || !decoder_) return true;
    // The decoder can only speak for packets it has been given. Without this check, a segment
    // whose packets are still unread would look ready because nothing is pending.
    if (decoder_->sourceStream() && !didReadSourceRange_) return false;
    return decoder_->isSegmentReady(*descriptor_);
}

void HLSSubtitleSegmenter::beginSegment(const HLSSegmentDescriptor& descriptor, const std::filesystem::path&,
                                        const std::filesystem::path& outputDir) {
    descriptor_ = descriptor;
    outputDir_ = outputDir;
    if (decoder_) decoder_->prepare(descriptor);
}

bool HLSSubtitleSegmenter::accepts(const FFFrame& frame) const {
    AVStream* stream = sourceStream();
    // Without a source stream only frames that carry no stream are taken, so packets of other
    // streams do not reach the decoder.
    if (stream) return frame.stream == stream;
    return frame.stream == nullptr;
}

void HLSSubtitleSegmenter::append(const FFFramePtr& frame) {
    if (decoder_) decoder_->decode(*frame);
}

void HLSSubtitleSegmenter::endOfFileReached() {
    didReadSourceRange_ = true;
    if (!decoder_) return;
    // Recognitions run elsewhere; a stopping generator does not wait for them.
    while (decoder_->hasPendingRecognition()) {
        if (shouldStop_ && shouldStop_()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Needs a preceding beginSegment, since descriptor and directory are used unchecked. The whole
// list goes to the writer, which picks and clips what falls in the segment. Clearing the state
// makes isSegmentComplete answer true until the next segment begins.
void HLSSubtitleSegmenter::finishSegment() {
    std::vector<Subtitle> subtitles;
    if (decoder_) {
        subtitles = decoder_->subtitles();
    } else if (track_ && track_->impl()) {
        if (auto loaded = track_->impl()->subtitles()) subtitles = *loaded;
    }
    writer_->writeSegment(hlsSubtitleCues(subtitles), *descriptor_, *outputDir_);
    descriptor_.reset();
    outputDir_.reset();
    didReadSourceRange_ = false;
}

void HLSSubtitleSegmenter::didSeek() {
    if (decoder_) decoder_->resetAfterSeek();
}

// Drops an open segment without writing it.
void HLSSubtitleSegmenter::finishGeneration() {
    descriptor_.reset();
    outputDir_.reset();
    didReadSourceRange_ = false;
}

std::shared_ptr<HLSSubtitleStreamGenerator> HLSSubtitleStreamGenerator::make(const AirPlaySourceSnapshot& snapshot,
                                                                             std::shared_ptr<HLSOutputDirectory> output,
                                                                             std::weak_ptr<HLSStreamGeneratorDelegate> delegate,
                                                                             const HLSSubtitleServices& services) {
    if (!snapshot.subtitleTrack || !services.writer) return nullptr;
    auto asset = makeSourceAsset(snapshot, "subtitle");
    std::shared_ptr<HLSSubtitleDecoder> decoder;
    // The decoder may be null, either because no factory is set or because the track is of another
    // kind. The segmenter then writes the subtitles already loaded in the track.
    if (services.makeDecoder) decoder = services.makeDecoder(snapshot.subtitleTrack, asset);
    auto segmenter = std::make_unique<HLSSubtitleSegmenter>(snapshot.subtitleTrack, decoder, services.writer);
    // Kept as a plain pointer because ownership moves into the generator below, while the stop
    // check can be set only later.
    HLSSubtitleSegmenter* raw = segmenter.get();
    std::shared_ptr<HLSSubtitleStreamGenerator> g(new HLSSubtitleStreamGenerator());
    const auto& impl = snapshot.subtitleTrack->impl();
    g->trackInfo_ = HLSMediaTrackInfo{impl ? impl->title().value_or("") : "", impl ? impl->languageCode() : std::nullopt};
    std::vector<std::unique_ptr<HLSSegmenter>> segmenters;
    segmenters.push_back(std::move(segmenter));
    // The duration is read before the asset is moved away in the call below.
    HLSSegmentMap map = makeFixedCadenceSegmentMap(asset->duration());
    g->commonInit("HLSSubtitleStreamGenerator", "subtitle", std::move(map), std::move(segmenters), std::move(output),
                  std::move(delegate), std::move(asset));
    HLSSegmentQueue* queue = &g->segmentQueue();
    // The callback holds the queue's plain pointer, not the generator: the generator owns the
    // segmenter, so a shared pointer here would form a cycle and neither would be freed.
    raw->setShouldStop([queue] { return queue->isStopping(); });
    return g;
}

HLSFileReadiness HLSSubtitleStreamGenerator::waitUntilFileReady(const std::string& filename, int64_t index, HLSFileKind kind,
                                                                AirPlayHTTPRequestSource, double timeout) {
    if (kind != HLSFileKind::subtitle) return HLSFileReadiness::missing;
    auto window = segmentQueue_->segmentIndexes(index, 8);
    if (window.empty()) return HLSFileReadiness::missing;
    std::vector<HLSSegmentQueue::Work> works;
    const HLSKinds kinds{HLSFileKind::subtitle};
    for (int64_t i : window) {
        // Segments whose files exist are not made again. Of the rest, only the requested index
        // counts as direct; with 5 requested and 5, 6 and 7 in the window, 6 and 7 are read ahead.
        if (outputDirectory_->allFilesExist(i, kinds)) continue;
        works.push_back({i, kinds, i == index ? HLSSegmentQueue::Work::Origin::direct : HLSSegmentQueue::Work::Origin::readAhead});
    }
    // The work must be queued before the wait, or nothing would have been asked to produce the
    // file.
    segmentQueue_->enqueue(works);
    return waitForFile(filename, index, timeout);
}

}  // namespace tavren
