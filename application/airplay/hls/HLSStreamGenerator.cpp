/*
 * Turns the segments of a map into files, one work item at a time on a serial queue, while other
 * threads wait for those files. commonInit must run first, since it builds the segment queue, the
 * generation queue and the stream source that the rest relies on. start queues runGenerationLoop,
 * which takes work from the segment queue, seeks the source when it is not already in place and
 * runs a segment task. Requests for the media generator queue a window of segments, evict old ones
 * and then block in waitForFile. The segment queue links the two sides: it carries work one way,
 * and readiness, the terminal error and the stop the other.
 */
#include "application/airplay/hls/HLSStreamGenerator.h"

#include <algorithm>
#include <cmath>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFTrack.h"
#include "application/media/Track.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

namespace fs = std::filesystem;

namespace {
AirPlayError segmentError(std::string context) {
    return AirPlayError(AirPlayError::Code::segmentGenerationFailed, std::move(context));
}

// Turns a stored exception back into a typed error by rethrowing it: an AirPlayError keeps its own
// code, while other exceptions become segmentGenerationFailed with their text where they have one.
// The pointer must not be null, as rethrowing a null exception_ptr is undefined.
AirPlayError terminalAirPlayError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AirPlayError& e) {
        return e;
    } catch (const std::exception& e) {
        return segmentError(std::string("HLSStreamGenerator.generation.unexpected error=") + e.what());
    } catch (...) {
        return segmentError("HLSStreamGenerator.generation.unexpected");
    }
}
}  // namespace

HLSStreamGenerator::~HLSStreamGenerator() = default;

// Opens the media anew by its URL, so the seeks and the stream discards set in commonInit act on
// this asset and not on the one behind the snapshot's tracks.
std::shared_ptr<FFMovieAsset> HLSStreamGenerator::makeSourceAsset(const AirPlaySourceSnapshot& snapshot, const std::string& label) {
    auto asset = FFMovieAsset::make(snapshot.url, nullptr, false);
    if (!asset) throw segmentError("HLSStreamGenerator.makeSourceAsset." + label);
    return asset;
}

// Finds the counterpart of a track in another opening of the same media. Stream pointers differ
// between two openings, so the match is by media type and stream index: a video track on stream 0
// binds to the video track on stream 0 of the asset. No match throws, so the result is not null.
std::shared_ptr<FFTrack> HLSStreamGenerator::trackBinding(const FFTrack& track, const FFMovieAsset& asset,
                                                          const std::string& label) {
    for (const auto& t : asset.tracks())
        if (t && t->stream() && track.stream() && t->mediaType() == track.mediaType() &&
            t->stream()->index == track.stream()->index)
            return t;
    throw segmentError("HLSStreamGenerator.trackBinding." + label);
}

// Takes over the parts and derives the queues and the stream source from them. Call it once the
// segmenters are complete: the wanted streams and the seek base are worked out here and not
// updated later.
void HLSStreamGenerator::commonInit(std::string typeName, std::string kind, HLSSegmentMap map,
                                    std::vector<std::unique_ptr<HLSSegmenter>> segmenters,
                                    std::shared_ptr<HLSOutputDirectory> output,
                                    std::weak_ptr<HLSStreamGeneratorDelegate> delegate, std::shared_ptr<FFMovieAsset> asset) {
    delegate_ = std::move(delegate);
    segmentMap_ = std::move(map);
    segmenters_ = std::move(segmenters);
    outputDirectory_ = std::move(output);
    // Reads the descriptors from the member, because the map parameter was moved from a few lines
    // above.
    segmentQueue_ = std::make_unique<HLSSegmentQueue>(segmentMap_.descriptors);
    kind_ = std::move(kind);
    generationQueue_ = platform::DispatchQueue::makeSerial("Tavren." + typeName + "." + AirPlayHTTPServer::makeToken());
    asset_ = std::move(asset);
    // The stream source: the segmenters' streams, seeking on the first video one (else the first).
    std::vector<AVStream*> wanted;
    for (const auto& s : segmenters_)
        if (AVStream* stream = s->sourceStream()) wanted.push_back(stream);
    HLSSegmenter* base = nullptr;
    for (const auto& s : segmenters_)
        if (s->mediaType() == MediaType::video) {
            base = s.get();
            break;
        }
    // With no video segmenter the first one of any kind gives the stream to seek on.
    if (!base && !segmenters_.empty()) base = segmenters_.front().get();
    // Without a base stream or an asset streamSource_ stays null; prepareSource then skips seeking
    // and sourceSeekCount gives 0.
    if (!base || !base->sourceStream() || !asset_) return;
    AVFormatContext* context = asset_->avFormatContext();
    for (unsigned i = 0; context && i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        // AVDISCARD_ALL lets the demuxer drop packets of streams that no segmenter reads. The flag
        // sits on the stream itself, which is why the asset must not be shared with another
        // reader.
        stream->discard = std::find(wanted.begin(), wanted.end(), stream) != wanted.end() ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    streamSource_ = std::make_unique<HLSStreamSource>(asset_, wanted, base->sourceStream());
}

HLSKinds HLSStreamGenerator::allKinds() const {
    HLSKinds kinds;
    for (const auto& s : segmenters_) kinds.insert(s->kind());
    return kinds;
}

// Keeps the segmenters' order, unlike the set from allKinds. For the media generator that is
// video, then SDR video, then audio, as far as they exist.
std::vector<HLSFileKind> HLSStreamGenerator::segmenterKinds() const {
    std::vector<HLSFileKind> kinds;
    for (const auto& s : segmenters_) kinds.push_back(s->kind());
    return kinds;
}

int HLSStreamGenerator::sourceSeekCount() const { return streamSource_ ? streamSource_->seekCount() : 0; }

void HLSStreamGenerator::start(double startTime) {
    {
        // Under the lock, a stop either comes first (nothing starts) or waits below for the loop queued here.
        std::lock_guard lock(startStopLock_);
        if (stopRequested_) throw segmentError("HLSStreamGenerator.start." + kind_ + ".stopped");
        outputDirectory_->writePlaylists(segmentMap_.descriptors, segmenterKinds());
        // The queued block holds only a weak reference, so a generator released before the loop
        // begins is not kept alive by it. Once running, the loop holds a strong one until it ends.
        std::weak_ptr<HLSStreamGenerator> weak = weak_from_this().lock();
        generationQueue_->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->runGenerationLoop();
            // The generator must not end on its own queue (its queue would be destroyed by its own thread).
            platform::DispatchQueue::global()->async([last = std::move(self)] {});
        });
    }
    // Waits after the lock is released. Holding it here would keep stopAndWait from setting its
    // flag and stopping the queue until the wait was over.
    waitForInitialReadiness(startTime);
}

void HLSStreamGenerator::stopAndWait() {
    {
        std::lock_guard lock(startStopLock_);
        stopRequested_ = true;
    }
    segmentQueue_->stop();
    // An empty synchronous block on a serial queue returns only after the blocks queued before it,
    // so the loop has ended by then. On the generation queue itself this would wait for its own
    // caller and deadlock, hence the check.
    if (!generationQueue_->isCurrent()) generationQueue_->sync([] {});
}

void HLSStreamGenerator::enqueueReadAhead(const std::vector<int64_t>& indexes, const HLSKinds& kinds) {
    std::vector<HLSSegmentQueue::Work> works;
    for (int64_t i : indexes) works.push_back({i, kinds, HLSSegmentQueue::Work::Origin::readAhead});
    segmentQueue_->enqueue(works);
}

// Queues the segments around the start time and blocks until the first few have all their kinds.
// enqueueReadAhead is virtual, so for the media generator these indexes also enter the requested
// set and can be evicted later.
void HLSStreamGenerator::waitForInitialReadiness(double startTime) {
    const auto& descriptors = segmentQueue_->descriptors();
    int64_t startIndex = HLSSegmentQueue::segmentIndex(descriptors, startTime);
    int64_t first = std::max<int64_t>(0, startIndex - 1);
    // Asks for one segment before the start and eight from it on. A start in segment 10 gives
    // first = 9 and a count of 10 - 9 + 8 = 9, so 9 to 17; a start in segment 0 has none before it
    // and gives 0 to 7.
    auto window = segmentQueue_->segmentIndexes(first, startIndex - first + 8);
    if (window.empty()) throw segmentError("HLSStreamGenerator.initialReadiness." + kind_ + ".emptyIndexes");
    HLSKinds kinds = allKinds();
    enqueueReadAhead(window, kinds);
    // Only the first four hold up the start; in the example above 9 to 12, while the rest are made
    // behind it.
    size_t waited = std::min<size_t>(4, window.size());
    for (size_t i = 0; i < waited; ++i) {
        int64_t index = window[i];
        if (outputDirectory_->allFilesExist(index, kinds)) continue;
        // The deadline is set anew for each segment, so the whole wait can last up to four times
        // 30 seconds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto result = segmentQueue_->waitFor(index, [&] { return outputDirectory_->allFilesExist(index, kinds); }, deadline);
        if (result == HLSSegmentQueue::WaitResult::failed) throw terminalAirPlayError(segmentQueue_->terminalError());
        if (result != HLSSegmentQueue::WaitResult::ready)
            throw segmentError("HLSStreamGenerator.initialReadiness." + kind_ + ".timeout");
    }
}

// Blocks a request until its file exists, generation fails or the time is up. A failure goes to
// the delegate, yet the caller gets timedOut for it as well, so that result alone does not tell
// the two apart.
HLSFileReadiness HLSStreamGenerator::waitForFile(const std::string& filename, int64_t index, double timeout) {
    fs::path file = outputDirectory_->url() / filename;
    std::error_code ignored;
    if (fs::exists(file, ignored) || fs::exists(file, ignored)) return HLSFileReadiness::ready;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(std::clamp(timeout, 0.0, 86400.0)));
    // The clamp on the timeout above keeps a negative or huge value from giving a deadline in the
    // past or overflowing the clock's integer duration. The condition looks for this one file, not
    // for all kinds of the segment.
    auto result = segmentQueue_->waitFor(index, [&] {
        std::error_code e;
        return fs::exists(file, e);
    }, deadline);
    if (result == HLSSegmentQueue::WaitResult::ready) return HLSFileReadiness::ready;
    if (result == HLSSegmentQueue::WaitResult::failed)
        if (auto delegate = delegate_.lock()) delegate->generatorDidFail(terminalAirPlayError(segmentQueue_->terminalError()));
    return HLSFileReadiness::timedOut;
}

// Runs on the generation queue until nextWork gives nothing, a stop is seen or a segment fails.
// Work taken from the queue is handed back with finishWork on each of these paths, and a recorded
// start is paired with a recorded finish. A new exit from the loop body must keep both pairs.
void HLSStreamGenerator::runGenerationLoop() {
    using Outcome = HLSOutputMetrics::Outcome;
    while (auto work = segmentQueue_->nextWork()) {
        // The files may have been made since this work was queued, for instance by an overlapping
        // window. Such work is finished without touching the source or the metrics.
        if (outputDirectory_->allFilesExist(work->index, work->kinds)) {
            segmentQueue_->finishWork();
            continue;
        }
        auto descriptor = segmentQueue_->descriptor(work->index);
        if (!descriptor) {
            segmentQueue_->finishWork();
            continue;
        }
        std::vector<HLSSegmenter*> active;
        std::vector<HLSFileKind> kinds;
        // Only segmenters whose kind the work asks for take part, so a segment can be made for one
        // video rendition and audio alone.
        for (const auto& s : segmenters_)
            if (work->kinds.count(s->kind())) {
                active.push_back(s.get());
                kinds.push_back(s->kind());
            }
        auto startedAt = HLSOutputMetrics::Clock::now();
        outputDirectory_->metrics().recordStart(*descriptor, startedAt, kinds);
        std::optional<AirPlayError> failure;
        try {
            if (!prepareSource(work->index, active)) {
                outputDirectory_->metrics().recordFinish(*descriptor, startedAt, kinds, Outcome::cancelled);
                segmentQueue_->finishWork();
                break;
            }
            auto outcome = runSegmentTask(*descriptor, active);
            if (outcome == HLSStreamSegmentTask::Outcome::completed) {
                HLSKinds activeKinds(kinds.begin(), kinds.end());
                // After segment 7 with video and audio the source stands ready for 8 with the same
                // two kinds, so work for 8 needs no seek. A cancelled task does not move the
                // position on.
                sourcePosition_ = SourcePosition{work->index + 1, activeKinds};
            }
            outputDirectory_->metrics().recordFinish(
                *descriptor, startedAt, kinds,
                outcome == HLSStreamSegmentTask::Outcome::completed ? Outcome::completed : Outcome::cancelled);
            segmentQueue_->finishWork();
            continue;
        } catch (const AirPlayError& e) {
            failure = e;
        } catch (const std::exception& e) {
            failure = segmentError(std::string("HLSStreamGenerator.runSegmentTask.failed error=") + e.what());
        }
        handleGenerationFailure(*failure, work->index);
        outputDirectory_->metrics().recordFinish(*descriptor, startedAt, kinds, Outcome::failed);
        segmentQueue_->finishWork();
        break;
    }
    finishGeneration();
}

// Puts the source at the start of a segment, or leaves it alone when it already stands there.
// False means only that the queue is stopping; a failed seek throws and so ends generation.
bool HLSStreamGenerator::prepareSource(int64_t index, const std::vector<HLSSegmenter*>& active) {
    if (segmentQueue_->isStopping()) {
        airPlayLog("hls segment generation cancelled", AirPlayLogFields{{"kind", kind_}, {"index", index}}, std::nullopt, false);
        return false;
    }
    HLSKinds kinds;
    for (auto* s : active) kinds.insert(s->kind());
    // The kinds must match too. Going on from segment 7 made with video and audio to segment 8
    // with SDR video and audio needs a seek, as the SDR segmenter took no part in reading 7.
    bool kept = sourcePosition_ && sourcePosition_->segmentIndex == index && sourcePosition_->kinds == kinds;
    // Cleared before the seek, so that a seek that throws leaves no stale position behind.
    if (!kept) sourcePosition_.reset();
    if (!streamSource_ || kept) return true;
    auto descriptor = segmentQueue_->descriptor(index);
    // Goes to all segmenters and not just the active ones, because they share one source and the
    // seek moves it for them all.
    for (const auto& s : segmenters_) s->prepareForSeek();
    bool ok = streamSource_->seek(descriptor->startTime);
    for (auto* s : active) s->didSeek();
    if (!ok) throw segmentError("HLSStreamGenerator.prepareSource.seekFailed kind=" + kind_);
    sourcePosition_ = SourcePosition{index, kinds};
    return true;
}

HLSStreamSegmentTask::Outcome HLSStreamGenerator::runSegmentTask(const HLSSegmentDescriptor& descriptor,
                                                                 const std::vector<HLSSegmenter*>& active) {
    auto next = segmentQueue_->descriptor(descriptor.index + 1);
    auto afterNext = segmentQueue_->descriptor(descriptor.index + 2);
    std::optional<double> readLimit;
    // The limit lies just before the start of the segment after next, which leaves nearly a whole
    // segment of extra reading for late packets. With segments of 6 seconds, segment 3 covers 18
    // to 24, segment 5 starts at 30 and the limit is 29.9. The last two segments have no limit and
    // may read to the end of the file.
    if (next && afterNext) readLimit = afterNext->startTime - 0.1;
    HLSSegmentQueue* queue = segmentQueue_.get();
    // The bare queue pointer is sound because the task is local and runs to its end here. The
    // spare folder slot outlives it, passing an empty folder from one task to the next.
    HLSStreamSegmentTask task(streamSource_.get(), outputDirectory_->url(), active, [queue] { return queue->isStopping(); },
                              descriptor, readLimit, &spareSegmentFolder_);
    return task.run();
}

void HLSStreamGenerator::handleGenerationFailure(const AirPlayError& error, int64_t index) {
    airPlayLog("hls segment generation failed",
               AirPlayLogFields{{"kind", kind_}, {"index", index}, {"error", error.printed()}}, std::nullopt, true);
    // The delegate hears of the error only if fail reports true. The error stays in the queue,
    // where waiting requests pick it up through terminalError.
    if (segmentQueue_->fail(std::make_exception_ptr(error)))
        if (auto delegate = delegate_.lock()) delegate->generatorDidFail(error);
}

// Last step of the loop, after a stop as well as after a failure. It removes the spare folder that
// the last task may have left, ignoring errors, and lets the segmenters finish on the generation
// queue, where they were used.
void HLSStreamGenerator::finishGeneration() {
    sourcePosition_.reset();
    if (spareSegmentFolder_) {
        std::error_code ignored;
        fs::remove_all(*spareSegmentFolder_, ignored);
        spareSegmentFolder_.reset();
    }
    for (const auto& s : segmenters_) s->finishGeneration();
}

// Goes straight to the delegate and leaves the segment queue unchanged, so it does not end
// generation by itself.
void HLSStreamGenerator::reportFailure(const AirPlayError& error) {
    if (auto delegate = delegate_.lock()) delegate->generatorDidFail(error);
}

// MARK: media

std::shared_ptr<HLSMediaStreamGenerator> HLSMediaStreamGenerator::make(const AirPlaySourceSnapshot& snapshot, AirPlayMode mode,
                                                                       const AirPlaySettings& settings,
                                                                       std::shared_ptr<HLSOutputDirectory> output,
                                                                       std::weak_ptr<HLSStreamGeneratorDelegate> delegate,
                                                                       HLSTrackPacketizerFactory packetizers) {
    std::shared_ptr<FFTrack> playerVideo =
        snapshot.videoTrack ? std::dynamic_pointer_cast<FFTrack>(snapshot.videoTrack->impl()) : nullptr;
    if (!playerVideo || !playerVideo->stream())
        throw AirPlayError(AirPlayError::Code::unsupportedMedia, "HLSMediaStreamGenerator.start.missingVideoTrack");
    auto vAction = videoAction(mode);
    auto aAction = audioAction(mode);
    if (!vAction || !aAction) throw segmentError("HLSMediaStreamGenerator.start.missingHLSActions");
    std::shared_ptr<FFTrack> playerAudio =
        snapshot.audioTrack ? std::dynamic_pointer_cast<FFTrack>(snapshot.audioTrack->impl()) : nullptr;
    // An audio track without a stream counts as no audio, and the presentation is made from video
    // alone.
    if (playerAudio && !playerAudio->stream()) playerAudio.reset();

    std::shared_ptr<HLSMediaStreamGenerator> g(new HLSMediaStreamGenerator());
    auto asset = makeSourceAsset(snapshot, "media");
    // From here on the tracks are those of the private asset, so the packetizers and the index
    // builder work on the streams that the stream source reads.
    auto video = trackBinding(*playerVideo, *asset, "video");
    std::shared_ptr<FFTrack> audio = playerAudio ? trackBinding(*playerAudio, *asset, "audio") : nullptr;
    // A second, SDR rendition is made only when HDR video is copied as it is. If the video is
    // transcoded anyway, the base rendition stands alone.
    bool isHDR = *vAction == HLSTrackAction::remux && playerVideo->isHDR();

    // The segment map.
    HLSSegmentMap map;
    HLSIndexBuilder builder(*asset, *video);
    // Transcoding can set its own segment bounds from the frame timing, with the key frames as a
    // hint. Copied video has to be cut at existing key frames, so that branch needs an index:
    // first the one at hand, then one loaded on demand, whose reason is kept in the map. With
    // neither, indexing fails.
    if (*vAction == HLSTrackAction::transcode) {
        auto [entries, reason] = builder.keyframeHint();
        auto transcodeMap = makeTranscodeSegmentMap(HLSVideoFrameTiming::make(*video), entries, reason, builder.duration());
        if (!transcodeMap)
            throw AirPlayError(AirPlayError::Code::indexingFailed, "HLSMediaStreamGenerator.makeSegmentMap.transcodeMapUnavailable");
        map = std::move(*transcodeMap);
    } else {
        map.strategy = HLSSegmentMap::Strategy::remuxFastPath;
        if (auto d = builder.remuxFastPathFromNativeIndex()) {
            map.descriptors = std::move(*d);
        } else if (auto loaded = builder.remuxFastPathAfterIndexLoad()) {
            map.descriptors = std::move(loaded->first);
            map.reason = loaded->second;
        } else {
            throw AirPlayError(AirPlayError::Code::indexingFailed, "HLSIndexBuilder.buildKeyframeIndex.noFastPath");
        }
    }

    std::optional<HLSVariantInfoBuilder::Input> audioInput;
    if (audio) audioInput = HLSVariantInfoBuilder::Input{audio, *aAction};
    g->variantInfos_.push_back(
        HLSVariantInfoBuilder({video, *vAction}, audioInput, settings).build(HLSVideoRendition::base));
    if (isHDR)
        g->variantInfos_.push_back(
            HLSVariantInfoBuilder({video, HLSTrackAction::transcode}, audioInput, settings).build(HLSVideoRendition::sdr));
    if (audio) g->audioTrackInfo_ = HLSMediaTrackInfo{audio->title().value_or(""), audio->languageCode()};
    g->cacheDuration_ = settings.hlsCacheDuration * 4.5;

    std::vector<std::unique_ptr<HLSSegmenter>> segmenters;
    if (auto p = packetizers(video, *vAction, settings)) {
        segmenters.push_back(std::make_unique<HLSMediaSegmenter>(std::move(p), HLSFileKind::video));
        // Counts renditions that really have a segmenter. The factory may return none for an
        // action, and enqueueWindow narrows work to one rendition only when this count is above
        // one.
        ++g->videoRenditionCount_;
    }
    if (isHDR)
        if (auto p = packetizers(video, HLSTrackAction::transcode, settings)) {
            segmenters.push_back(std::make_unique<HLSMediaSegmenter>(std::move(p), HLSFileKind::videoSDR));
            ++g->videoRenditionCount_;
        }
    if (audio)
        if (auto p = packetizers(audio, *aAction, settings))
            segmenters.push_back(std::make_unique<HLSMediaSegmenter>(std::move(p), HLSFileKind::audio));
    g->commonInit("HLSMediaStreamGenerator", "media", std::move(map), std::move(segmenters), std::move(output),
                  std::move(delegate), std::move(asset));
    return g;
}

bool HLSMediaStreamGenerator::hasSegmenter(HLSFileKind kind) const {
    return std::any_of(segmenters_.begin(), segmenters_.end(), [&](const auto& s) { return s->kind() == kind; });
}

// Half the cache duration rounded up, but at least 12 segments. A setting of 10 gives
// cacheDuration_ 45, half is 22.5 and 23 are kept; a setting of 4 gives 18, then 9, so 12 are
// kept. The finite check and the cap at 1e9 come before the cast, since converting a double out of
// range to size_t is undefined.
size_t HLSMediaStreamGenerator::keepCount() const {
    double half = std::ceil(cacheDuration_ * 0.5);
    return std::max<size_t>(12, std::isfinite(half) && half > 0 ? size_t(std::min(half, 1e9)) : 0);
}

std::vector<int64_t> HLSMediaStreamGenerator::requestedSegmentIndexes() const { return requested_.elements(); }

std::optional<HLSVideoRendition> HLSMediaStreamGenerator::activeVideoRendition() const {
    std::lock_guard lock(activeVideoRenditionLock_);
    return activeVideoRendition_;
}

void HLSMediaStreamGenerator::appendRequested(const std::vector<int64_t>& indexes) { requested_.touch(indexes); }

// Serves one request: marks its window as used, queues what is missing, evicts old segments, then
// waits. Eviction comes after the window is touched and queued, and gets the window as protected,
// so it cannot remove what this request is about to wait for.
HLSFileReadiness HLSMediaStreamGenerator::waitUntilFileReady(const std::string& filename, int64_t index, HLSFileKind kind,
                                                             AirPlayHTTPRequestSource source, double timeout) {
    if (kind == HLSFileKind::subtitle || !hasSegmenter(kind)) return HLSFileReadiness::missing;
    auto window = segmentQueue_->segmentIndexes(index, 8);
    if (window.empty()) return HLSFileReadiness::missing;
    appendRequested(window);
    enqueueWindow(window, kind, source);
    evict(keepCount(), window);
    return waitForFile(filename, index, timeout);
}

void HLSMediaStreamGenerator::enqueueWindow(const std::vector<int64_t>& window, HLSFileKind kind,
                                            AirPlayHTTPRequestSource source) {
    auto build = [&](const HLSKinds& kinds) {
        std::vector<HLSSegmentQueue::Work> works;
        for (size_t i = 0; i < window.size(); ++i) {
            if (outputDirectory_->allFilesExist(window[i], kinds)) continue;
            // Only the segment asked for counts as direct; the ones after it are read ahead. If
            // its files already exist, just read-ahead work is queued.
            works.push_back({window[i], kinds, i == 0 ? HLSSegmentQueue::Work::Origin::direct
                                                      : HLSSegmentQueue::Work::Origin::readAhead});
        }
        segmentQueue_->enqueue(works);
    };
    HLSKinds all = allKinds();
    // A remote player shows one rendition at a time, so making both would waste work. A video
    // request sets the active rendition; an audio request follows the one last set, or asks for
    // all kinds if there is none yet. The lock is held through the enqueue, so another request
    // cannot switch the rendition between the choice and the queueing.
    if (source == AirPlayHTTPRequestSource::remote && videoRenditionCount_ > 1) {
        std::lock_guard lock(activeVideoRenditionLock_);
        HLSKinds wanted;
        if (kind == HLSFileKind::video || kind == HLSFileKind::videoSDR) {
            activeVideoRendition_ = kind == HLSFileKind::video ? HLSVideoRendition::base : HLSVideoRendition::sdr;
            wanted = {kind, HLSFileKind::audio};
        } else if (activeVideoRendition_) {
            wanted = {*activeVideoRendition_ == HLSVideoRendition::base ? HLSFileKind::video : HLSFileKind::videoSDR,
                      HLSFileKind::audio};
        } else {
            wanted = all;
        }
        HLSKinds kinds;
        // Drops kinds without a segmenter, such as audio for a silent film. Otherwise
        // allFilesExist would be asked about a kind that is never made here.
        for (HLSFileKind k : wanted)
            if (all.count(k)) kinds.insert(k);
        build(kinds);
        return;
    }
    build(all);
}

void HLSMediaStreamGenerator::enqueueReadAhead(const std::vector<int64_t>& indexes, const HLSKinds& kinds) {
    appendRequested(indexes);
    HLSStreamGenerator::enqueueReadAhead(indexes, kinds);
}

// Trims the requested set towards the given count, oldest request first, and removes the files of
// what was dropped for all kinds of this generator. Segments in the protected window or busy in
// the segment queue are held back, so the set can stay above the count for a while.
void HLSMediaStreamGenerator::evict(size_t keep, const std::vector<int64_t>& protectedIndexes) {
    // The segment queue's lock is taken inside the set's lock (in that order only).
    std::vector<int64_t> removed = requested_.trim(keep, [&](int64_t i) {
        return std::find(protectedIndexes.begin(), protectedIndexes.end(), i) != protectedIndexes.end() ||
               segmentQueue_->isBusy(i);
    });
    if (!removed.empty()) outputDirectory_->evictSegments(removed, segmenterKinds());
}

}  // namespace tavren
