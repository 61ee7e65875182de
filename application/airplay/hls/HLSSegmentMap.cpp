/*
 * Cuts a video's timeline into the segments that playlists are written from, in one of three ways:
 * at keyframes for remuxing, at frame boundaries near two-second marks for transcoding, or at
 * plain two-second steps. Keyframe times are read from libavformat's stream index and shifted so
 * that zero is the asset's start. When that index is missing or too short, the builder seeks in
 * the container to make the demuxer load it, then reads again. The remux paths return none when
 * the index does not suit them, while the transcode map still works from the frame rate with no
 * keyframes at all.
 */
#include "application/airplay/hls/HLSSegmentMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFTrack.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace tavren {

namespace {
constexpr AVRational kMicroseconds{1, 1'000'000};

// A rate must have a numerator above zero too, because make() turns it upside down to get the
// length of one frame as a time base.
bool positive(AVRational r) { return r.num > 0 && r.den > 0; }

// Seconds as whole microseconds, or none when the value is not finite or does not fit.
std::optional<int64_t> toMicroseconds(double seconds) {
    double us = seconds * 1'000'000.0;
    // The bound sits just under the int64_t maximum of about 9.223e18, since casting a double
    // beyond that range is undefined.
    if (!std::isfinite(us) || us >= 9.2e18 || us <= -9.2e18) return std::nullopt;
    // The cast truncates toward zero, so 1.9999999 seconds becomes 1999999 microseconds.
    return static_cast<int64_t>(us);
}

// Rounds half away from zero; none when the result does not fit.
std::optional<int64_t> roundedInt(double value) {
    double r = std::round(value);
    if (!std::isfinite(r) || r >= 9.2e18 || r <= -9.2e18) return std::nullopt;
    return static_cast<int64_t>(r);
}
}  // namespace

// The frame rate is the first usable one of the stream's average rate, its r_frame_rate, the
// caller's fps and finally 24. A null stream is accepted and leaves the default time base in
// place.
HLSVideoFrameTiming HLSVideoFrameTiming::make(const AVStream* stream, std::optional<float> fps) {
    HLSVideoFrameTiming t;
    if (stream && positive(stream->time_base)) t.timeBase = stream->time_base;
    if (stream && positive(stream->avg_frame_rate)) {
        t.frameRate = stream->avg_frame_rate;
    } else if (stream && positive(stream->r_frame_rate)) {
        t.frameRate = stream->r_frame_rate;
    } else if (fps && *fps > 0 && std::isfinite(*fps)) {
        // Keeps three decimals, so 23.976 becomes 23976/1000. The clamp holds the numerator
        // between 1 and what an int can store.
        double n = std::round(double(*fps) * 1000.0);
        t.frameRate = AVRational{int(std::clamp(n, 1.0, 2.0e9)), 1000};
    } else {
        t.frameRate = AVRational{24, 1};
    }
    t.frameTimeBase = AVRational{t.frameRate.den, t.frameRate.num};
    // With a time base of 1/90000 and 24 fps a frame lasts 3750 ticks. A coarse time base can
    // round a frame down to 0 ticks, hence the minimum of 1.
    t.frameDurationPTS = std::max<int64_t>(1, av_rescale_q(1, t.frameTimeBase, t.timeBase));
    return t;
}

HLSVideoFrameTiming HLSVideoFrameTiming::make(const FFTrack& track) {
    return make(track.stream(), track.fpsAttribute());
}

// Exact ticks win over the seconds fields when present: 0 to 180000 at 1/90000 gives 2.0. The
// result lies between 0.001 and maxSegmentDuration.
double HLSSegmentDescriptor::duration() const {
    double d = endTime - startTime;
    if (videoTiming && videoTiming->timeBase.den != 0)
        d = (double(videoTiming->endPTS) - double(videoTiming->startPTS)) * double(videoTiming->timeBase.num) /
            double(videoTiming->timeBase.den);
    // Times that are not numbers, or absurd ones from a damaged index, never reach a playlist as such.
    if (!std::isfinite(d) || d < 0.001) return 0.001;
    return std::min(d, maxSegmentDuration);
}

void sortKeyframeEntries(std::vector<HLSKeyframeEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const HLSKeyframeEntry& a, const HLSKeyframeEntry& b) {
        if (std::fabs(a.time - b.time) >= 0.001) return a.time < b.time;
        int64_t pa = a.position.value_or(std::numeric_limits<int64_t>::max());
        int64_t pb = b.position.value_or(std::numeric_limits<int64_t>::max());
        return pa < pb;
    });
}

HLSIndexBuilder::HLSIndexBuilder(const FFMovieAsset& asset, const FFTrack& videoTrack)
    : formatContext_(asset.avFormatContext()), stream_(videoTrack.stream()) {
    init(asset.startTime(), asset.duration());
}

HLSIndexBuilder::HLSIndexBuilder(AVFormatContext* formatContext, AVStream* stream, double startTime, double duration)
    : formatContext_(formatContext), stream_(stream) {
    init(startTime, duration);
}

// Both constructors end here, after the stream pointer is set, because the start offset is
// computed in that stream's time base. A start or duration that cannot be expressed in
// microseconds throws, while a zero or negative duration is accepted and later makes
// makeRemuxDescriptors return none.
void HLSIndexBuilder::init(double startTime, double duration) {
    if (stream_) {
        streamIndex_ = stream_->index;
        timeBase_ = stream_->time_base;
    }
    auto start = toMicroseconds(startTime);
    if (!start || !toMicroseconds(duration))
        throw AirPlayError(AirPlayError::Code::indexingFailed, "HLSIndexBuilder.init.invalidTiming");
    duration_ = duration;
    validDuration_ = duration > 0 ? duration : 0;
    // Index timestamps have this value subtracted. A start of 1.5 seconds at 1/90000 gives 135000.
    startOffsetPTS_ = timeBase_.num > 0 && timeBase_.den > 0 ? av_rescale_q(*start, kMicroseconds, timeBase_) : 0;
}

// Returns the usable entries together with the raw index count, which is larger when entries were
// dropped. Unflagged entries count as keyframes until the first flagged one appears, so an index
// without any flags is still usable; after that, unflagged ones are dropped.
std::optional<std::pair<std::vector<HLSKeyframeEntry>, int>> HLSIndexBuilder::readNativeIndex() const {
    if (!stream_ || timeBase_.den == 0) return std::nullopt;
    int n = avformat_index_get_entries_count(stream_);
    if (n < 2) return std::nullopt;
    const double tb = av_q2d(timeBase_);
    std::vector<HLSKeyframeEntry> entries;
    bool sawFlagged = false;
    bool skipping = false;
    for (int i = 0; i < n; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(stream_, i);
        bool valid = e && e->timestamp != AV_NOPTS_VALUE;
        int64_t pts = 0;
        double time = 0;
        if (valid) {
            if (__builtin_sub_overflow(e->timestamp, startOffsetPTS_, &pts)) valid = false;
        }
        if (valid) {
            // Entries before the asset's start are pulled up to 0. With an offset of 135000,
            // timestamps 90000 and 120000 both become 0, and the 1 ms check below then keeps just
            // the first.
            pts = std::max<int64_t>(pts, 0);
            time = std::max(tb * double(pts), 0.0);
            if (!std::isfinite(time)) valid = false;
        }
        bool flagged = e && (e->flags & AVINDEX_KEYFRAME);
        if (skipping) {
            if (!valid) {  // an invalid entry ends the skip
                skipping = false;
                continue;
            }
            if (!flagged) continue;
            skipping = false;
        }
        if (!valid) continue;
        if (sawFlagged && !flagged) continue;
        if (flagged) {
            sawFlagged = true;
            skipping = true;
        }
        if (!entries.empty() && std::fabs(entries.back().time - time) < 0.001) continue;
        HLSKeyframeEntry entry;
        entry.time = time;
        if (e->pos >= 0) entry.position = e->pos;
        entry.pts = pts;
        entries.push_back(entry);
    }
    if (entries.empty()) return std::nullopt;
    return std::make_pair(std::move(entries), n);
}

// Returns 2 when seeking added index entries, 1 when there were entries before or the seek to the
// end worked, and 0 when there is nothing to gain. Although const, it moves the read position of
// the context, so nothing else may be reading packets from it meanwhile.
int HLSIndexBuilder::loadContainerIndex() const {
    if (!formatContext_ || streamIndex_ < 0 || unsigned(streamIndex_) >= formatContext_->nb_streams) return 0;
    if (!formatContext_->iformat || !formatContext_->iformat->name) return 0;
    std::string name = formatContext_->iformat->name;
    bool known = false;
    // Demuxer names can be comma-separated lists such as "matroska,webm", so a substring match is
    // used.
    for (const char* n : {"mov", "mp4", "matroska", "webm", "avi"})
        if (name.find(n) != std::string::npos) known = true;
    if (!known) return 0;
    AVStream* stream = formatContext_->streams[streamIndex_];
    if (!stream) return 0;
    int before = avformat_index_get_entries_count(stream);
    int64_t end = 0;
    if (stream->time_base.den != 0) {
        if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
            end = stream->duration;
        } else if (formatContext_->duration > 0 && formatContext_->duration != AV_NOPTS_VALUE) {
            end = av_rescale_q(formatContext_->duration, kMicroseconds, stream->time_base);
        }
    }
    bool seeked = false;
    if (end > 0) {
        // Some demuxers read their index only when asked to seek, so the target is the last tick
        // of the stream. The wide limits accept any landing point.
        seeked = avformat_seek_file(formatContext_, streamIndex_, INT64_MIN, end - 1, INT64_MAX, AVSEEK_FLAG_BACKWARD) == 0 ||
                 av_seek_frame(formatContext_, streamIndex_, end - 1, AVSEEK_FLAG_BACKWARD) >= 0;
    }
    // Flushing drops data buffered around the old position; it is done after the jump to the end
    // and again after the rewind, so the next reader starts from the beginning.
    avformat_flush(formatContext_);
    if (avformat_seek_file(formatContext_, streamIndex_, INT64_MIN, 0, 0, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(formatContext_, streamIndex_, 0, AVSEEK_FLAG_BACKWARD);
    avformat_flush(formatContext_);
    int after = avformat_index_get_entries_count(stream);
    if (after > before) return 2;
    return seeked || before > 0 ? 1 : 0;
}

// Looks at the index already in memory first, so the costly seek happens only if that yields
// nothing. An empty list with no reason is a valid answer and leads makeTranscodeSegmentMap to its
// frame-rate fallback.
std::pair<std::vector<HLSKeyframeEntry>, std::optional<std::string>> HLSIndexBuilder::keyframeHint() const {
    if (auto native = readNativeIndex()) return {std::move(native->first), std::string("native index hint")};
    int r = loadContainerIndex();
    if (r != 0)
        if (auto native = readNativeIndex())
            return {std::move(native->first),
                    std::string(r == 2 ? "container-native index hint" : "native index hint")};
    return {{}, std::nullopt};
}

// Segments start at keyframes at least 2 seconds apart. Keyframes at 0, 1, 2.5, 4 and 5 in a
// 6-second video give starts 0, 2.5 and 5; the last leaves just 1 second and is removed, so the
// result is 0–2.5 and 2.5–6.
std::optional<std::vector<HLSSegmentDescriptor>> HLSIndexBuilder::makeRemuxDescriptors(
    std::vector<HLSKeyframeEntry> entries) const {
    if (validDuration_ <= 0) return std::nullopt;
    std::erase_if(entries, [&](const HLSKeyframeEntry& e) {
        return !std::isfinite(e.time) || e.time < 0 || e.time >= validDuration_;
    });
    sortKeyframeEntries(entries);
    if (entries.empty()) return std::nullopt;
    std::vector<double> starts{entries.front().time};
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].time >= starts.back() + 2.0) starts.push_back(entries[i].time);
    // One removal is enough, because the start before it is at least 2 seconds earlier.
    if (starts.size() > 1 && validDuration_ - starts.back() < 2.0) starts.pop_back();
    std::vector<HLSSegmentDescriptor> out;
    for (size_t i = 0; i < starts.size(); ++i) {
        double end = i + 1 < starts.size() ? starts[i + 1] : validDuration_;
        if (starts[i] < end) out.push_back(HLSSegmentDescriptor{int64_t(i), starts[i], end, std::nullopt});
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::vector<HLSSegmentDescriptor>> HLSIndexBuilder::remuxFastPathFromNativeIndex() const {
    auto native = readNativeIndex();
    if (!native) return std::nullopt;
    auto descriptors = makeRemuxDescriptors(native->first);
    if (!descriptors) return std::nullopt;
    // The first segment begins at the first keyframe, not at 0, so a late one would leave the
    // opening of the video out of the playlist.
    if (descriptors->front().startTime > 1.0) return std::nullopt;
    if (descriptors->back().endTime < std::max(0.85 * duration_, duration_ - 4.0)) return std::nullopt;
    for (const auto& d : *descriptors)
        if (d.duration() > 30.0) return std::nullopt;
    airPlayLog("hls index fast-path index",
               AirPlayLogFields{{"entries", int64_t(native->second)}, {"segments", int64_t(descriptors->size())}}, std::nullopt, false);
    return descriptors;
}

std::optional<std::pair<std::vector<HLSSegmentDescriptor>, std::optional<std::string>>>
HLSIndexBuilder::remuxFastPathAfterIndexLoad() const {
    // The load has to come first, since the fast path reads whatever index the stream holds at
    // that moment.
    int r = loadContainerIndex();
    if (r == 0) return std::nullopt;
    auto descriptors = remuxFastPathFromNativeIndex();
    if (!descriptors) return std::nullopt;
    airPlayLog("hls index native-index load",
               AirPlayLogFields{{"result", int64_t(r)}, {"segments", int64_t(descriptors->size())}}, std::nullopt, false);
    std::optional<std::string> reason;
    if (r == 2) reason = "container-native index";
    return std::make_pair(std::move(*descriptors), reason);
}

// The list must be sorted ascending, so only the two neighbours of the target can be nearest. On a
// tie the earlier one wins: target 180000 between 90000 and 270000 gives 90000.
std::optional<int64_t> nearestKeyframePTS(int64_t target, const std::vector<int64_t>& sorted, int64_t tolerance) {
    if (sorted.empty()) return std::nullopt;
    auto it = std::lower_bound(sorted.begin(), sorted.end(), target);
    std::optional<int64_t> best;
    __int128 bestDistance = 0;
    auto consider = [&](int64_t candidate) {
        // The difference of two int64_t values can overflow 64 bits, so it is taken in 128.
        __int128 d = __int128(candidate) - __int128(target);
        if (d < 0) d = -d;
        if (d > tolerance) return;
        if (!best || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    };
    if (it != sorted.begin()) consider(*(it - 1));
    if (it != sorted.end()) consider(*it);
    return best;
}

std::optional<HLSSegmentMap> makeTranscodeSegmentMap(const HLSVideoFrameTiming& timing,
                                                     const std::vector<HLSKeyframeEntry>& hint,
                                                     const std::optional<std::string>& hintReason, double duration) {
    // Written as a negated comparison so that NaN is refused as well.
    if (!(duration > 0) || !std::isfinite(duration)) return std::nullopt;
    const AVRational tb = timing.timeBase;
    const double tbSeconds = av_q2d(tb);
    const double frameRate = av_q2d(timing.frameRate);
    if (!(tbSeconds > 0) || !(frameRate > 0)) return std::nullopt;
    auto secondsToTB = [&](double seconds) -> std::optional<int64_t> {
        auto us = toMicroseconds(seconds);
        if (!us) return std::nullopt;
        return av_rescale_q(*us, kMicroseconds, tb);
    };
    auto frameToTB = [&](int64_t frame) { return av_rescale_q(frame, timing.frameTimeBase, tb); };
    std::vector<int64_t> keyPTS;
    for (const auto& e : hint) {
        if (!std::isfinite(e.time) || e.time < 0) continue;
        // The stored timestamp is preferred because converting from seconds would round it.
        if (e.pts) {
            keyPTS.push_back(*e.pts);
        } else if (auto p = secondsToTB(e.time)) {
            keyPTS.push_back(*p);
        }
    }
    std::sort(keyPTS.begin(), keyPTS.end());
    const int64_t tolerance = av_rescale_q(10'000'000, kMicroseconds, tb);
    auto totalEndOpt = secondsToTB(duration);
    if (!totalEndOpt) return std::nullopt;
    // At least one tick, so that a tiny duration still gives the first segment a non-empty range.
    const int64_t totalEnd = std::max<int64_t>(*totalEndOpt, 1);
    std::vector<int64_t> boundaries{0};
    if (duration >= 4.0) {
        for (int64_t k = 1;; ++k) {
            double target = 2.0 * double(k);
            auto targetPTS = secondsToTB(target);
            if (!targetPTS) break;
            auto near = nearestKeyframePTS(*targetPTS, keyPTS, tolerance);
            int64_t candidate;
            if (!near) {
                // Without a keyframe within 10 seconds, the mark moves to the nearest frame
                // counted from 0. At 24000/1001 fps, 2 seconds is frame 48, or tick 180180 at
                // 1/90000.
                auto f = roundedInt(target * frameRate);
                if (!f) break;
                candidate = frameToTB(*f);
            } else {
                // Counts whole frames from the keyframe to the mark, so the boundary falls on that
                // keyframe's frame grid. At 24 fps and 1/90000, mark 180000 and keyframe 178000
                // are 0.53 frames apart, which rounds to 1 and gives 181750. The count is negative
                // when the keyframe lies after the mark.
                auto f = roundedInt(double(*targetPTS - *near) * tbSeconds * frameRate);
                if (!f) break;
                candidate = *near + frameToTB(*f);
            }
            int64_t previous = boundaries.back();
            auto f0 = roundedInt(frameRate * double(previous) * tbSeconds);
            if (!f0) break;
            int64_t f = *f0;
            int64_t next;
            // Finds the first frame whose tick is past the previous boundary, which keeps
            // boundaries strictly rising. Several frames can share a tick: at 24 fps and 1/10,
            // frame 1 rounds to tick 0 and frame 2 to tick 1.
            do {
                ++f;
                next = frameToTB(f);
            } while (next <= previous);
            candidate = std::max(candidate, next);
            // A boundary must leave at least 2 seconds after it. For 7 seconds at 24 fps without
            // keyframes the boundaries are 0, 2 and 4, and the last segment runs from 4 to 7.
            if (duration < double(candidate) * tbSeconds + 2.0) break;
            boundaries.push_back(candidate);
            if (!(2.0 * double(k + 1) + 2.0 <= duration)) break;
        }
    }
    HLSSegmentMap map;
    map.strategy = HLSSegmentMap::Strategy::transcodeFrameCadence;
    for (size_t i = 0; i < boundaries.size(); ++i) {
        int64_t startPTS = boundaries[i];
        int64_t endPTS = i + 1 < boundaries.size() ? boundaries[i + 1] : totalEnd;
        if (startPTS >= endPTS) continue;
        double startTime = double(startPTS) * tbSeconds;
        // The last segment ends at the given duration itself, not at its tick-rounded value.
        double endTime = i + 1 < boundaries.size() ? double(boundaries[i + 1]) * tbSeconds : duration;
        if (startTime >= endTime) continue;
        map.descriptors.push_back(
            HLSSegmentDescriptor{int64_t(i), startTime, endTime, HLSVideoSegmentTiming{startPTS, endPTS, tb}});
    }
    if (map.descriptors.empty()) return std::nullopt;
    // Depends on the keyframes that survived filtering, so a hint with no usable entry is reported
    // as the fallback whatever its own reason was.
    map.reason = keyPTS.empty() ? std::optional<std::string>("fps fallback") : hintReason;
    return map;
}

// The remainder goes to the last segment: 7 seconds gives 0–2, 2–4 and 4–7, and 1.5 seconds gives
// a single short one. An unusable duration returns a map with no descriptors, which the caller has
// to check for.
HLSSegmentMap makeFixedCadenceSegmentMap(double duration) {
    HLSSegmentMap map;
    map.strategy = HLSSegmentMap::Strategy::fixedCadence;
    if (!(duration > 0) || !std::isfinite(duration)) return map;
    // The cap of 1e9 is applied before the cast, so a huge duration cannot overflow the count.
    int64_t n = std::max<int64_t>(1, int64_t(std::min(std::floor(duration / 2.0), 1e9)));
    for (int64_t i = 0; i < n; ++i)
        map.descriptors.push_back(
            HLSSegmentDescriptor{i, 2.0 * double(i), i + 1 < n ? 2.0 * double(i + 1) : duration, std::nullopt});
    return map;
}

}  // namespace tavren
