/*
 * Turns demuxed frames into the files of one segment, either by copying packets or through a
 * transcoding packetizer. HLSStreamSegmentTask reads frames from HLSStreamSource and offers them
 * to its segmenters until each has its segment, the read limit is met or the input ends.
 * HLSMediaSegmenter sends a frame through its packetizer and routes each resulting packet to the
 * writer, to the next segment or away. Packets past the segment's end wait in deferred_ and the
 * frame at the read limit goes back to the source, so consecutive segments can go on without a
 * seek. A seek or the end of generation must clear this carried-over state.
 */
#include "application/airplay/hls/HLSSegmenter.h"

#include "application/airplay/hls/HLSTranscoders.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "application/airplay/session/AirPlayError.h"
#include "application/airplay/session/AirPlayHTTPServer.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/playback/FFFrameTracker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace tavren {

namespace fs = std::filesystem;

namespace {
AirPlayError segmenterMuxerError(std::string context) { return AirPlayError(AirPlayError::Code::muxerSetupFailed, std::move(context)); }
AirPlayError segmenterSegmentError(std::string context) {
    return AirPlayError(AirPlayError::Code::segmentGenerationFailed, std::move(context));
}

// The start time is 0 because packetize has already subtracted the source's start from the
// timestamps; a second offset here would shift them twice.
FFFramePtr frameFor(AVPacket* packet, AVStream* stream, AVRational timeBase) {
    auto frame = FFFrame::make(packet, stream);
    frame->ptsToTime = std::make_shared<PtsToTime>(timeBase, 0.0);
    return frame;
}

// A key that is already there gets the new value in its old place, so the later source wins and
// the order of the fields stays.
void mergeFields(AirPlayLogFields& into, const AirPlayLogFields& more) {
    for (const auto& field : more) {
        const std::string& key = field.first;
        auto it = std::find_if(into.begin(), into.end(), [&](const auto& f) { return f.first == key; });
        if (it != into.end()) it->second = field.second;
        else into.push_back(field);
    }
}

std::optional<AirPlayLogValue> optionalDouble(std::optional<double> v) {
    if (!v) return std::nullopt;
    return AirPlayLogValue(*v);
}
}  // namespace

HLSTrackPacketizerFactory defaultHLSTrackPacketizerFactory() {
    return makeHLSTrackPacketizerFactory(makeHLSTranscoderComponents());
}

HLSTrackRemuxer::HLSTrackRemuxer(std::shared_ptr<FFTrack> track) : track_(std::move(track)), mediaType_(track_->mediaType()) {}

HLSTrackRemuxer::~HLSTrackRemuxer() { close(); }

// Builds the filter at most once, and only for HEVC whose extradata byte 22 is zero; the size test
// comes first so that this byte can be read. Other streams keep filter_ null and their packets
// pass unfiltered.
void HLSTrackRemuxer::prepareFilter() {
    if (filter_) return;
    AVStream* stream = track_->stream();
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_id != AV_CODEC_ID_HEVC || !par->extradata || par->extradata_size < 23 || par->extradata[22] != 0)
        return;
    AVBSFContext* context = nullptr;
    int result = av_bsf_list_parse_str("hevc_mp4toannexb", &context);
    if (result < 0 || !context)
        throw segmenterMuxerError("HLSTrackRemuxer.prepareFilter.bsfParse result=" + std::to_string(result));
    // The input parameters and time base must be set before av_bsf_init, which derives par_out and
    // time_base_out from them.
    if (avcodec_parameters_copy(context->par_in, par) < 0) {
        av_bsf_free(&context);
        throw segmenterMuxerError("HLSTrackRemuxer.prepareFilter.codecparCopy");
    }
    context->time_base_in = stream->time_base;
    result = av_bsf_init(context);
    if (result < 0) {
        av_bsf_free(&context);
        throw segmenterMuxerError("HLSTrackRemuxer.prepareFilter.bsfInit result=" + std::to_string(result));
    }
    // Stored only after a successful init, so a failed attempt leaves filter_ null and owns
    // nothing.
    filter_ = context;
}

// Parameters and time base must describe the packets that packetize returns, so both come from the
// filter when there is one. For a stream that needs the filter, prepareFilter therefore has to run
// first.
HLSMuxerOutputTrack HLSTrackRemuxer::outputTrack() {
    AVStream* stream = track_->stream();
    HLSMuxerOutputTrack out;
    if (filter_ && filter_->par_out) {
        out.codecInfo = static_cast<const AVCodecParameters*>(filter_->par_out);
        out.timeBase = filter_->time_base_out;
    } else {
        out.codecInfo = static_cast<const AVCodecParameters*>(stream->codecpar);
        out.timeBase = stream->time_base;
    }
    out.sourceStream = stream;
    out.remuxed = true;
    return out;
}

// Works on its own reference to the packet, so the timestamp changes below leave the caller's
// frame untouched. Returns no, one or several frames, since the filter decides how many packets
// come out.
std::vector<FFFramePtr> HLSTrackRemuxer::packetize(const FFFrame& frame) {
    AVStream* stream = track_->stream();
    AVPacket* packet = av_packet_alloc();
    if (!packet || !frame.packet() || av_packet_ref(packet, frame.packet()) < 0) {
        av_packet_free(&packet);
        throw segmenterMuxerError("HLSTrackRemuxer.packetize.av_packet_ref");
    }
    // Moves the timestamps so that they count from the start time. With a start of 1.5 s and a
    // 1/90000 time base the offset is 135000, so pts 225000 becomes 90000.
    if (frame.ptsToTime && std::isfinite(frame.ptsToTime->startTime) && frame.ptsToTime->startTime != 0) {
        double us = frame.ptsToTime->startTime * 1'000'000.0;
        // Converting a double outside the 64-bit range is undefined, so such a start time is not
        // applied.
        if (us < 9.2e18 && us > -9.2e18) {
            int64_t offset = av_rescale_q(int64_t(us), AVRational{1, 1'000'000}, stream->time_base);
            // A timestamp that would overflow becomes "no value" and is then handled like one the
            // container did not give.
            if (packet->pts != AV_NOPTS_VALUE && __builtin_sub_overflow(packet->pts, offset, &packet->pts))
                packet->pts = AV_NOPTS_VALUE;
            if (packet->dts != AV_NOPTS_VALUE && __builtin_sub_overflow(packet->dts, offset, &packet->dts))
                packet->dts = AV_NOPTS_VALUE;
        }
    }
    if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) {
        av_packet_free(&packet);
        return {};
    }
    if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
    // Makes up a missing decode time for video. At 25 fps in 1/90000 units a frame lasts 3600:
    // with a video_delay of 2, a first pts of 7200 gives dts 0, and the next packet gets 3600 as
    // long as its pts is not smaller. The min keeps dts from passing pts.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && packet->dts == AV_NOPTS_VALUE) {
        AVRational rate = stream->avg_frame_rate;
        int64_t frameDuration = rate.num >= 1 && rate.den >= 1 ? av_rescale_q(1, av_inv_q(rate), stream->time_base)
                                                               : packet->duration;
        // At least one tick, so that a zero duration does not stop the made-up decode times from
        // advancing.
        frameDuration = std::max<int64_t>(frameDuration, 1);
        if (!lastDTS_) {
            packet->dts = packet->pts - frameDuration * std::max(0, stream->codecpar->video_delay);
        } else {
            packet->dts = std::min(packet->pts, *lastDTS_ + frameDuration);
        }
    }
    // Real decode times are remembered too, so a made-up one continues from the last packet
    // whatever its origin.
    if (packet->dts != AV_NOPTS_VALUE) lastDTS_ = packet->dts;
    std::vector<FFFramePtr> out;
    if (!filter_) {
        out.push_back(frameFor(packet, stream, stream->time_base));
        av_packet_free(&packet);
        return out;
    }
    // On success the filter takes over the packet's reference, and only the empty shell is freed
    // afterwards.
    if (av_bsf_send_packet(filter_, packet) < 0) {
        av_packet_free(&packet);
        throw segmenterMuxerError("HLSTrackRemuxer.filter.bsfSendPacket");
    }
    av_packet_free(&packet);
    AVPacket* received = av_packet_alloc();
    for (;;) {
        int result = av_bsf_receive_packet(filter_, received);
        // EAGAIN means that the filter wants more input; like the end of stream, it ends this
        // round and is no failure.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        if (result < 0) {
            av_packet_free(&received);
            throw segmenterMuxerError("HLSTrackRemuxer.filter.bsfReceivePacket");
        }
        if (received->pts == AV_NOPTS_VALUE) received->pts = received->dts;
        if (received->pts != AV_NOPTS_VALUE) out.push_back(frameFor(received, stream, filter_->time_base_out));
        av_packet_unref(received);
    }
    av_packet_free(&received);
    return out;
}

// After a seek the timestamps may jump back, and an old lastDTS_ would distort the decode times
// made up next. The flushed filter stays usable.
void HLSTrackRemuxer::reset() {
    if (filter_) av_bsf_flush(filter_);
    lastDTS_.reset();
}

// av_bsf_free accepts null and sets the pointer to null, so closing twice, as with an explicit
// close before the destructor, does nothing more.
void HLSTrackRemuxer::close() {
    av_bsf_free(&filter_);
    lastDTS_.reset();
}

// mediaType_ and action_ read the member packetizer_, not the moved-from parameter, so packetizer_
// has to be initialized before them.
HLSMediaSegmenter::HLSMediaSegmenter(std::unique_ptr<HLSTrackPacketizer> packetizer, HLSFileKind kind)
    : packetizer_(std::move(packetizer)), mediaType_(packetizer_->mediaType()), action_(packetizer_->action()), kind_(kind) {}

AVStream* HLSMediaSegmenter::sourceStream() const {
    return packetizer_->sourceTrack() ? packetizer_->sourceTrack()->stream() : nullptr;
}

AirPlayLogFields HLSMediaSegmenter::diagnosticFields() const {
    AirPlayLogFields fields{{"complete", isSegmentComplete_},
                            {"inputTime", optionalDouble(lastInputTime_)},
                            {"outputTime", optionalDouble(lastOutputTime_)},
                            {"appended", appended_}};
    mergeFields(fields, packetizer_->diagnosticFields());
    return fields;
}

void HLSMediaSegmenter::beginSegment(const HLSSegmentDescriptor& descriptor, const fs::path& tempDir,
                                     const fs::path& outputDir) {
    descriptor_ = descriptor;
    HLSTrackPacketizer* packetizer = packetizer_.get();
    // The writer gets a callback and can ask for the output track when it needs it. The callback
    // holds a raw pointer, so the packetizer must outlive the writer.
    writer_ = std::make_unique<HLSMediaSegmentWriter>(tempDir, outputDir, std::string(HLSFileCatalog::kindName(kind_)),
                                                      [packetizer] { return packetizer->outputTrack(); });
    packetizer_->prepareSegment(descriptor);
    // Moved out before the replay because route may put packets into deferred_ again, for example
    // when one lies beyond this segment too.
    std::vector<FFFramePtr> replay = std::move(deferred_);
    deferred_.clear();
    for (const auto& p : replay) route(p);
}

// Needs a preceding beginSegment, since routing uses the descriptor and the writer.
void HLSMediaSegmenter::append(const FFFramePtr& frame) {
    lastInputTime_ = hlsFrameTime(*frame);
    for (const auto& p : packetizer_->packetize(*frame)) route(p);
}

// Collects what the packetizer has ready without ending it. The task calls this repeatedly while
// output is awaited, whereas endOfFileReached flushes the rest.
void HLSMediaSegmenter::readLimitReached() {
    for (const auto& p : packetizer_->collectPendingPackets()) route(p);
}

void HLSMediaSegmenter::endOfFileReached() {
    for (const auto& p : packetizer_->flushPackets()) route(p);
}

void HLSMediaSegmenter::write(const FFFramePtr& packet) {
    writer_->append(*packet);
    ++appended_;
}

// Decides from its arguments alone, without changing any state. Remuxed video follows key frames;
// other audio and video is cut purely by time. Packets without a time and subtitles are dropped.
HLSMediaSegmenter::Route HLSMediaSegmenter::routeRule(MediaType mediaType, HLSTrackAction action, HLSFileKind kind,
                                                     const HLSSegmentDescriptor& d, bool hasStarted,
                                                     std::optional<double> remuxStartDtsTime, const PacketFacts& p) {
    if (!p.time || mediaType == MediaType::subtitle) return Route::drop;
    double time = *p.time;
    if (mediaType == MediaType::video && action == HLSTrackAction::remux) {
        if (!hasStarted) {
            // A remuxed segment must open with a key frame. For a start of 4.0, one at 3.9995 is
            // accepted within the 1 ms slack and one at 3.99 is dropped.
            if (!p.isKeyFrame || time + 0.001 < d.startTime) return Route::drop;
            // The first usable key frame already belongs to a later segment, so this one has
            // nothing to start with; failing here avoids content that doesn't match the playlist's
            // times.
            if (time >= d.endTime - 0.001)
                throw segmenterSegmentError("HLSMediaSegmenter.remux.lateSegmentStart kind=" + std::string(HLSFileCatalog::kindName(kind)) +
                                   " index=" + std::to_string(d.index) + " expectedStart=" + airPlayLogDoubleText(d.startTime) +
                                   " expectedEnd=" + airPlayLogDoubleText(d.endTime) + " actualStart=" + airPlayLogDoubleText(time));
            return Route::write;
        }
        // Packets decoded before the opening key frame are left out, since that key frame is where
        // this segment's decoding starts.
        if (p.decodeTime && remuxStartDtsTime && *p.decodeTime + 0.001 < *remuxStartDtsTime) return Route::drop;
        // Only a key frame ends the segment. With an end of 6.0, a non-key packet shown at 6.02 is
        // still written, while a key frame at 6.0 is kept to open the next segment.
        if (p.isKeyFrame && time + 0.001 >= d.endTime) return Route::defer;
        return Route::write;
    }
    // Both bounds shift by the same 1 ms, so a packet near a cut falls into exactly one segment:
    // for 2 to 4, 1.9995 is written and 3.9995 goes to the next.
    double t = time + 0.001;
    if (t < d.startTime) return Route::drop;
    if (t >= d.endTime) return Route::defer;
    return Route::write;
}

void HLSMediaSegmenter::route(const FFFramePtr& packet) {
    std::optional<double> time = hlsFrameTime(*packet);
    lastOutputTime_ = time;
    // Once complete, the segment takes nothing more, whatever the packet's time; the next
    // beginSegment routes these packets again by its own bounds.
    if (isSegmentComplete_) {
        deferred_.push_back(packet);
        return;
    }
    PacketFacts facts{time, hlsDecodeOrPresentationTime(*packet), packet->isKeyFrame()};
    switch (routeRule(mediaType_, action_, kind_, *descriptor_, hasStarted_, remuxStartDtsTime_, facts)) {
    case Route::drop:
        return;
    case Route::defer:
        deferred_.push_back(packet);
        isSegmentComplete_ = true;
        return;
    case Route::write:
        if (mediaType_ == MediaType::video && action_ == HLSTrackAction::remux && !hasStarted_) {
            hasStarted_ = true;
            remuxStartDtsTime_ = facts.decodeTime;
        }
        write(packet);
        return;
    }
}

// A segment without a written packet is an error, not an empty file. The writer finishes before
// the reset, which discards both the writer and the descriptor.
void HLSMediaSegmenter::finishSegment() {
    bool canFinish = mediaType_ != MediaType::subtitle && appended_ >= 1 &&
                     (mediaType_ != MediaType::video || action_ != HLSTrackAction::remux || hasStarted_);
    int64_t index = descriptor_ ? descriptor_->index : -1;
    if (!canFinish) {
        airPlayLog("hls " + HLSFileCatalog::segmentName(kind_, index) + " cannot finish", diagnosticFields(), std::nullopt, false);
        throw segmenterSegmentError("HLSMediaSegmenter.finishSegment.cannotFinish kind=" + std::string(HLSFileCatalog::kindName(kind_)) +
                           " index=" + std::to_string(index) + " appended=" + std::to_string(appended_) +
                           " started=" + (hasStarted_ ? "true" : "false"));
    }
    writer_->finish(*descriptor_);
    resetSegment();
}

// Leaves deferred_ alone, because those packets open the next segment.
void HLSMediaSegmenter::resetSegment() {
    writer_.reset();
    descriptor_.reset();
    appended_ = 0;
    hasStarted_ = false;
    isSegmentComplete_ = false;
    remuxStartDtsTime_.reset();
    lastInputTime_.reset();
    lastOutputTime_.reset();
}

// Deferred packets and the packetizer's state belong to the old read position and would mix with
// frames read after the seek.
void HLSMediaSegmenter::prepareForSeek() {
    resetSegment();
    deferred_.clear();
    packetizer_->reset();
}

void HLSMediaSegmenter::finishGeneration() {
    resetSegment();
    deferred_.clear();
    packetizer_->close();
}

// The tracker is built from the member asset_, as the parameter has been moved from. Without a
// base stream, or with one that isn't video, seeks need no key frame.
HLSStreamSource::HLSStreamSource(std::shared_ptr<FFMovieAsset> asset, std::vector<AVStream*> streams, AVStream* baseStream)
    : asset_(std::move(asset)), tracker_(std::make_unique<FFFrameTracker>(asset_)), streams_(std::move(streams)),
      baseStream_(baseStream), needsKeyFrame_(baseStream && baseStream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    tracker_->baseStream = baseStream_;
    tracker_->updateMainReader();
}

HLSStreamSource::~HLSStreamSource() = default;

bool HLSStreamSource::seek(double time) {
    reservedFrames.clear();
    if (!needsKeyFrame_) {
        ++seekCount_;
        return tracker_->seek(false, time);
    }
    return keyFrameSeek(time);
}

// Finds the last key frame at or before t + 0.1 s and reserves the wanted frames from there on. If
// no key frame turns up, it seeks 2 s earlier and tries again. With t = 10, a landing on a non-key
// frame at 9 and a key frame at 8, the second attempt seeks to 8 and reserves everything up to the
// first base frame past 10.1.
bool HLSStreamSource::keyFrameSeek(double t) {
    ++seekCount_;
    if (!tracker_->seek(false, t)) return false;
    const double threshold = t + 0.1;
    double s = t;
    for (;;) {
        std::optional<std::vector<FFFramePtr>> collection;
        bool first = true;
        for (;;) {
            FFFramePtr frame = tracker_->readFrame();
            if (!frame) break;
            if (frame->stream != baseStream_) {
                if (collection && std::find(streams_.begin(), streams_.end(), frame->stream) != streams_.end())
                    collection->push_back(frame);
                continue;
            }
            std::optional<double> time = hlsFrameTime(*frame);
            bool past = time && *time > threshold;
            bool wasFirst = first;
            first = false;
            // Each later key frame within the threshold restarts the collection, so no more than
            // needed is kept. A first base frame that is a key frame counts even past the
            // threshold.
            if (frame->isKeyFrame() && (!past || wasFirst)) {
                collection = std::vector<FFFramePtr>{frame};
            } else if (collection) {
                collection->push_back(frame);
            }
            // On the first attempt, a key frame as the first base frame is taken at once. After
            // stepping back, reading goes on, as a later key frame may lie closer to t.
            if (past || (wasFirst && frame->isKeyFrame() && s == t)) break;
        }
        if (collection) {
            reservedFrames = std::move(*collection);
            return true;
        }
        // Goes below zero before giving up: for t = 3 the attempts are 3, 1, -1 and -3.
        if (s <= -2) return false;
        s -= 2;
        ++seekCount_;
        if (!tracker_->seek(false, s)) return false;
    }
}

// Reserved frames come first, as they were read before the tracker's current position. Null means
// that the tracker has no more frames.
FFFramePtr HLSStreamSource::nextFrame() {
    if (!reservedFrames.empty()) {
        FFFramePtr f = reservedFrames.front();
        reservedFrames.erase(reservedFrames.begin());
        return f;
    }
    for (;;) {
        FFFramePtr frame = tracker_->readFrame();
        if (!frame) return nullptr;
        if (std::find(streams_.begin(), streams_.end(), frame->stream) != streams_.end()) return frame;
    }
}

HLSStreamSegmentTask::HLSStreamSegmentTask(HLSStreamSource* source, fs::path outputDir, std::vector<HLSSegmenter*> segmenters,
                                           std::function<bool()> shouldCancel, HLSSegmentDescriptor descriptor,
                                           std::optional<double> readLimit,
                                           std::optional<std::filesystem::path>* spareFolder)
    : source_(source), outputDir_(std::move(outputDir)), segmenters_(std::move(segmenters)),
      shouldCancel_(std::move(shouldCancel)), descriptor_(descriptor), readLimit_(readLimit),
      tempDir_(outputDir_ / (".segment-" + std::to_string(descriptor.index) + "-" + AirPlayHTTPServer::makeToken())),
      spareFolder_(spareFolder) {}

HLSStreamSegmentTask::Outcome HLSStreamSegmentTask::run() {
    bool reused = false;
    // The spare folder is taken over by a rename. The slot is cleared even if that fails, so no
    // later task tries the same folder again.
    if (spareFolder_ && *spareFolder_) {
        std::error_code error;
        fs::rename(**spareFolder_, tempDir_, error);
        reused = !error;
        if (error) fs::remove_all(**spareFolder_, error);
        spareFolder_->reset();
    }
    if (!reused) fs::create_directories(tempDir_);
    auto removeTemp = [&] {
        std::error_code ignored;
        fs::remove_all(tempDir_, ignored);
    };
    // A completed task's folder keeps only the muxers' playlists (the publisher took the segments): emptied, it
    // waits for the next task under a name no listing of segment folders takes for one.
    auto emptied = [&] {
        // Deletes only regular files; anything else makes it return false, and the whole folder is
        // then removed.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(tempDir_, error)) {
            if (!entry.is_regular_file(error) || error) return false;
            fs::remove(entry.path(), error);
            if (error) return false;
        }
        return !error;
    };
    auto keepOrRemoveTemp = [&](Outcome outcome) {
        std::error_code error;
        if (spareFolder_ && outcome == Outcome::completed && emptied()) {
            fs::path spare = outputDir_ / (".spare-" + AirPlayHTTPServer::makeToken());
            fs::rename(tempDir_, spare, error);
            if (!error) {
                *spareFolder_ = spare;
                return;
            }
        }
        removeTemp();
    };
    try {
        // Replaying deferred packets can already complete a segment, so the loop below checks for
        // completion before it reads.
        for (auto* s : segmenters_) s->beginSegment(descriptor_, tempDir_, outputDir_);
        if (!shouldCancel_()) {
            while (!isEndOfFile_) {
                if (std::all_of(segmenters_.begin(), segmenters_.end(), [](auto* s) { return s->isSegmentComplete(); })) break;
                if (didReachReadLimit_) {
                    bool awaiting = false;
                    for (auto* s : segmenters_)
                        if (!s->isSegmentComplete()) {
                            s->readLimitReached();
                            awaiting = awaiting || (!s->isSegmentComplete() && s->awaitsOutput());
                        }
                    // A stream that ended early (audio shorter than the video) never completes its segment: what
                    // it has is the segment, rather than a wait that never ends.
                    if (!awaiting) break;
                    emitPendingIfDue();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                } else {
                    readOneFrame();
                }
                // Only leaves the loop; finish asks shouldCancel_ again and reports the
                // cancellation.
                if (shouldCancel_()) break;
            }
        }
        Outcome outcome = finish();
        keepOrRemoveTemp(outcome);
        return outcome;
    } catch (...) {
        removeTemp();
        throw;
    }
}

// A missing source counts as the end of the input.
void HLSStreamSegmentTask::readOneFrame() {
    FFFramePtr frame = source_ ? source_->nextFrame() : nullptr;
    if (!frame) {
        isEndOfFile_ = true;
        return;
    }
    if (readLimit_) {
        std::optional<double> time = hlsFrameTime(*frame);
        if (!time) time = hlsDecodeOrPresentationTime(*frame);
        // A frame from any of the source's streams can trip the limit, not just the base stream.
        // It is kept in reservedFrames for a later read, and a frame without any time is passed
        // on.
        if (time && *readLimit_ <= *time) {
            source_->reservedFrames.push_back(frame);
            didReachReadLimit_ = true;
            pendingStartedAt_ = std::chrono::steady_clock::now();
            nextPendingLogAt_ = *pendingStartedAt_ + std::chrono::seconds(1);
            return;
        }
    }
    for (auto* s : segmenters_)
        if (s->accepts(*frame)) s->append(frame);
}

// Logs the incomplete segmenters at most once per second, the first time one second after the read
// limit was met.
void HLSStreamSegmentTask::emitPendingIfDue() {
    auto now = std::chrono::steady_clock::now();
    if (!nextPendingLogAt_ || *nextPendingLogAt_ > now) return;
    nextPendingLogAt_ = now + std::chrono::seconds(1);
    for (auto* s : segmenters_) {
        if (s->isSegmentComplete()) continue;
        AirPlayLogFields fields{{"segmentStart", descriptor_.startTime},
                                {"segmentEnd", descriptor_.endTime},
                                {"readLimit", optionalDouble(readLimit_)},
                                {"elapsed", pendingStartedAt_ ? std::optional<AirPlayLogValue>(std::chrono::duration<double>(now - *pendingStartedAt_).count())
                                                              : std::nullopt}};
        mergeFields(fields, s->diagnosticFields());
        airPlayLog("hls " + HLSFileCatalog::segmentName(s->kind(), descriptor_.index) + " pending", fields, std::nullopt, false);
    }
}

// At the end of the input all packetizers are flushed first, because the packets they still hold
// belong to this segment. A cancellation between segmenters can leave the earlier ones finished
// and the later ones not.
HLSStreamSegmentTask::Outcome HLSStreamSegmentTask::finish() {
    if (isEndOfFile_) {
        for (auto* s : segmenters_) {
            if (shouldCancel_()) return Outcome::cancelled;
            s->endOfFileReached();
        }
    }
    for (auto* s : segmenters_) {
        if (shouldCancel_()) return Outcome::cancelled;
        s->finishSegment();
    }
    return Outcome::completed;
}

}  // namespace tavren
