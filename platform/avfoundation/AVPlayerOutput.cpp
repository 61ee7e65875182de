// A player's outputs: the video sink's pictures, the audio sink's samples, and compressed audio passed through.
#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>

#include "platform/avfoundation/AVPlayer.h"
#include "platform/avfoundation/AVPlayerInternal.h"

namespace platform {

namespace avplayer_detail {

// One colour attachment: the GStreamer value and the attachment it becomes.
template <typename Value>
struct ColourAttachmentName {
    Value value;
    std::string name;
};

// Scans the table in order and stops at the first match. A value with no entry sets no attachment
// at all, so a reader sees the key missing rather than a guessed colour space.
template <typename Value, size_t N>
void attachColourValue(CVPixelBuffer& buffer, const std::string& key, Value value,
                       const ColourAttachmentName<Value> (&names)[N]) {
    for (const auto& entry : names)
        if (entry.value == value) {
            buffer.setAttachment(key, entry.name, kCVAttachmentMode_ShouldPropagate);
            return;
        }
}

// The three properties are looked up independently, so a picture may end up with some keys and not
// others. BT.2020 primaries with an SMPTE 2084 transfer and a BT.709 matrix, for instance, get the
// 2020, PQ and 709 names.
void setColourAttachments(CVPixelBuffer& buffer, const GstVideoColorimetry& colour) {
    static const ColourAttachmentName<GstVideoColorPrimaries> primaries[] = {
        {GST_VIDEO_COLOR_PRIMARIES_BT709, kCVImageBufferColorPrimaries_ITU_R_709_2},
        {GST_VIDEO_COLOR_PRIMARIES_BT2020, kCVImageBufferColorPrimaries_ITU_R_2020},
        {GST_VIDEO_COLOR_PRIMARIES_SMPTE170M, kCVImageBufferColorPrimaries_SMPTE_C},
        {GST_VIDEO_COLOR_PRIMARIES_BT470BG, kCVImageBufferColorPrimaries_EBU_3213},
    };
    // BT.601 and BT.709 define the same transfer curve, so both map to the 709 name.
    static const ColourAttachmentName<GstVideoTransferFunction> transfers[] = {
        {GST_VIDEO_TRANSFER_BT709, kCVImageBufferTransferFunction_ITU_R_709_2},
        {GST_VIDEO_TRANSFER_BT601, kCVImageBufferTransferFunction_ITU_R_709_2},
        {GST_VIDEO_TRANSFER_SMPTE2084, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ},
        {GST_VIDEO_TRANSFER_ARIB_STD_B67, kCVImageBufferTransferFunction_ITU_R_2100_HLG},
    };
    static const ColourAttachmentName<GstVideoColorMatrix> matrices[] = {
        {GST_VIDEO_COLOR_MATRIX_BT709, kCVImageBufferYCbCrMatrix_ITU_R_709_2},
        {GST_VIDEO_COLOR_MATRIX_BT601, kCVImageBufferYCbCrMatrix_ITU_R_601_4},
        {GST_VIDEO_COLOR_MATRIX_BT2020, kCVImageBufferYCbCrMatrix_ITU_R_2020},
    };
    attachColourValue(buffer, kCVImageBufferColorPrimariesKey, colour.primaries, primaries);
    attachColourValue(buffer, kCVImageBufferTransferFunctionKey, colour.transfer, transfers);
    attachColourValue(buffer, kCVImageBufferYCbCrMatrixKey, colour.matrix, matrices);
}

// A picture that began before the segment and overlaps its start by less than half a frame: the decoder clips it to
// the start, so it would stand as the picture of a seek's target time while the picture that belongs there comes
// next. Dropped before the sink, so the sink prerolls on the next one.
GstPadProbeReturn dropSlivers(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // Without a timestamp and a duration the overlap cannot be measured, so the buffer passes.
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || !GST_BUFFER_DURATION_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event) return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    // A clipped buffer's timestamp equals the segment start exactly. A start of 0 is exempt, since
    // nothing can have been cut off before the beginning of the media. The segment belongs to the
    // event, so it has to be read before the unref below.
    const bool atStart = segment && segment->format == GST_FORMAT_TIME && GST_BUFFER_PTS(buffer) == segment->start &&
                         segment->start > 0;
    gst_event_unref(event);
    if (!atStart) return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) return GST_PAD_PROBE_OK;
    gint num = 0, den = 0;
    // A stream of variable rate gives 0/1 here; there is then no frame length to compare with and
    // the picture passes.
    const bool rated = gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den) &&
                       num > 0 && den > 0;
    gst_caps_unref(caps);
    if (!rated) return GST_PAD_PROBE_OK;
    // The nominal frame length in nanoseconds: 25/1 gives 40,000,000 and 30000/1001 gives
    // 33,366,666.
    const GstClockTime frame = gst_util_uint64_scale(GST_SECOND, guint64(den), guint64(num));
    // At 25 fps a remainder of 15 ms is dropped (30 < 40), while one of exactly 20 ms stays (40 is
    // not less than 40).
    return GST_BUFFER_DURATION(buffer) * 2 < frame ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

}  // namespace avplayer_detail

bool AVPlayer::hasNewPixelBuffer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictureIsNew_;
}

// Clearing the flag makes each picture come out once, until handleSample stores another. There is
// no queue: a picture not fetched before the next one arrives is replaced by it.
std::optional<std::pair<CVPixelBuffer::Ref, double>> AVPlayer::copyPixelBuffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pictureIsNew_ || !picture_) return std::nullopt;
    pictureIsNew_ = false;
    return std::make_pair(picture_, pictureTime_);
}

// Wraps the sample's memory as a pixel buffer without copying the pixels, works out its stream and
// running times, then publishes it under mutex_ for copyPixelBuffer. A sample that cannot be
// described or mapped is skipped and the previous picture stays.
void AVPlayer::handleSample(GstSample* sample, bool preroll) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps)) return;
    // On the heap because the mapping must outlive this call; the release callback below unmaps
    // and deletes it.
    auto* frame = new GstVideoFrame;
    if (!gst_video_frame_map(frame, &info, buffer, GST_MAP_READ)) {
        delete frame;
        return;
    }
    std::vector<uint8_t*> planes;
    std::vector<size_t> strides;
    for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(frame); ++i) {
        planes.push_back(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, i)));
        strides.push_back(size_t(GST_VIDEO_FRAME_PLANE_STRIDE(frame, i)));
    }
    // The picture borrows the mapped memory; the mapping (and the buffer's reference) goes with the last user.
    CVPixelBuffer::Ref picture;
    // The pixel format is fixed here and not taken from the caps, so the video sink must be set up
    // to deliver planar 8-bit 4:2:0.
    const CVReturn made = CVPixelBuffer::createWithPlanarBytes(
        info.width, info.height, kCVPixelFormatType_420YpCbCr8Planar, planes, strides,
        [frame] {
            gst_video_frame_unmap(frame);
            delete frame;
        },
        &picture);
    // With no picture made, nothing else owns the mapping, so it is released here; this relies on
    // the callback not having run. If a picture exists despite the error, its own release does the
    // work, and doing it here too would unmap twice.
    if (made != kCVReturnSuccess || !picture) {
        if (!picture) {
            gst_video_frame_unmap(frame);
            delete frame;
        }
        return;
    }
    // Done before the picture is published, while no other thread can reach it.
    setColourAttachments(*picture, info.colorimetry);
    // Stays 0 when the buffer has no timestamp or lies outside its segment.
    double time = 0;
    std::optional<double> runningTime;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        const GstSegment* segment = gst_sample_get_segment(sample);
        // Stream time is the position in the media; running time, below, is the position on the
        // pipeline's clock. For a segment with start 60 s, time 60 s, base 0 and rate 1, a
        // timestamp of 61 s gives stream time 61 and running time 1.
        guint64 streamTime = segment ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                     : GST_BUFFER_PTS(buffer);
        if (streamTime != GST_CLOCK_TIME_NONE) time = double(streamTime) / GST_SECOND;
        if (segment) {
            // Made signed before the offset is added, because the offset can be negative: 1 s with
            // an offset of -1.5 s must give -0.5 s and not wrap round.
            const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            // The sink presents it later by its offset (a negative audio delay).
            if (running != GST_CLOCK_TIME_NONE)
                runningTime = double(GstClockTimeDiff(running) + gst_base_sink_get_ts_offset(GST_BASE_SINK(videoSink_))) /
                              GST_SECOND;
        }
    }
    // Prerolled pictures are left out because they are not presented at their running time, and
    // the sink delivers the same buffer again as a sample once it plays. This has to come before
    // the move below, which empties `picture`.
    if (!preroll && videoPresented_ && runningTime) videoPresented_(*runningTime, time, *picture);
    // Copied under the lock but called after it is released: a callback that goes straight to
    // copyPixelBuffer would otherwise deadlock on mutex_.
    std::function<void()> announce;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        picture_ = std::move(picture);
        pictureTime_ = time;
        pictureIsNew_ = true;
        // One announcement for each time the flag is set; later pictures arrive silently.
        if (announceNext_) {
            announceNext_ = false;
            announce = callbacks_.outputMediaDataWillChange;
        }
    }
    if (announce) announce();
}

namespace avplayer_detail {
// Pulling hands over a reference, which is dropped once the player is done. A null sample (end of
// stream, or a stopped sink) still returns OK so that it does not become a stream error. `data` is
// a bare pointer, so the player must outlive the sink's callbacks.
GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    static_cast<AVPlayer*>(data)->receiveSample(sample, false);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
GstFlowReturn onNewCompressedSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    static_cast<AVPlayer*>(data)->receiveCompressedSample(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
GstFlowReturn onNewAudioSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    static_cast<AVPlayer*>(data)->receiveAudioSample(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
// The picture a paused pipeline (after a seek or a step) shows.
GstFlowReturn onNewPreroll(GstAppSink* sink, gpointer data) {
    // The preroll has a pull call of its own; the `true` passed on keeps this picture from the
    // videoPresented_ probe.
    GstSample* sample = gst_app_sink_pull_preroll(sink);
    if (!sample) return GST_FLOW_OK;
    static_cast<AVPlayer*>(data)->receiveSample(sample, true);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
}  // namespace avplayer_detail

void AVPlayer::receiveSample(GstSample* sample, bool preroll) { handleSample(sample, preroll); }

// Hands the mapped samples straight to the probe, so the pointer is valid only during that call.
// The data is read as interleaved 32-bit floats without checking the format, which the sink's caps
// must guarantee.
void AVPlayer::receiveAudioSample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!buffer || !caps || !segment || !GST_BUFFER_PTS_IS_VALID(buffer) || !audioPresented_) return;
    GstStructure* format = gst_caps_get_structure(caps, 0);
    gint channels = 0, sampleRate = 0;
    if (!gst_structure_get_int(format, "channels", &channels) || !gst_structure_get_int(format, "rate", &sampleRate) ||
        channels <= 0 || sampleRate <= 0)
        return;
    const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (running == GST_CLOCK_TIME_NONE || streamTime == GST_CLOCK_TIME_NONE) return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    // One frame is a sample for every channel: 4096 bytes of stereo make 4096 / (4 * 2) = 512
    // frames.
    const size_t frames = map.size / (sizeof(float) * size_t(channels));
    GstElement* audioSink = audioSink_;
    const GstClockTimeDiff offset = audioSink ? gst_base_sink_get_ts_offset(GST_BASE_SINK(audioSink)) : 0;
    audioPresented_(double(GstClockTimeDiff(running) + offset) / GST_SECOND, double(streamTime) / GST_SECOND, reinterpret_cast<const float*>(map.data), frames, channels,
                    sampleRate);
    gst_buffer_unmap(buffer, &map);
}

// Turns true as soon as a switch begins, since the receiver is stored before the pipeline is
// rebuilt.
bool AVPlayer::isPassingCompressedAudio() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bool(compressedReceiver_);
}

// switchMutex_ is held throughout, so switches run one after another. mutex_ is taken only for
// short reads and writes, always inside it.
bool AVPlayer::setCompressedAudioReceiver(CompressedAudioReceiver receiver, const std::function<bool()>& prepared) {
    std::lock_guard<std::mutex> switching(switchMutex_);
    const bool on = bool(receiver);
    float rate = 0, playRate = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The audio probe needs decoded samples, so compressed output is refused while one is set.
        if (stopped_ || (on && audioPresented_)) return false;
        // The path already has the right form: only the receiver is exchanged, the pipeline keeps
        // running and `prepared` is not called.
        if (on == bool(compressedReceiver_)) {
            compressedReceiver_ = std::move(receiver);
            return true;
        }
        rate = rate_;
        playRate = playRate_;
    }
    if (on && !compressedSink_) {
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        if (!sink) return false;
        // Takes a reference of the player's own, so the sink survives being swapped out of the
        // playbin and serves later switches.
        compressedSink_ = GST_ELEMENT(gst_object_ref_sink(sink));
        GstCaps* caps = gst_caps_from_string(
            "audio/x-ac3,framed=(boolean)true,alignment=(string)frame; audio/x-dts,framed=(boolean)true");
        // With `sync` on, frames are handed out at their presentation times instead of as fast as
        // they are parsed.
        g_object_set(sink, "caps", caps, "sync", TRUE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = onNewCompressedSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    }
    // The playbin takes a new sink and filter only on its way up from READY; the stream is then picked up where it
    // was (and at the rate it played at).
    const double position = currentTime();
    // The parser that starts again after the change may not know the duration for a while: keep it known from now.
    (void)duration();
    // Takes the pipeline down, swaps the sink and brings it back to the saved position, returning
    // false at the first step that fails. It must run without mutex_: the state changes wait for
    // streaming threads, which take that lock themselves in handleSample and
    // receiveCompressedSample.
    auto rebuild = [&](bool compressed, const std::function<bool()>& ready) {
        gst_element_set_state(pipeline_, GST_STATE_READY);
        // The tempo filter works on decoded samples, so the compressed path goes without it.
        g_object_set(pipeline_, "audio-sink", compressed ? compressedSink_ : audioSink_, "audio-filter",
                     compressed ? nullptr : audioFilter_, nullptr);
        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        // The pipeline should be prerolled before it is asked to seek. Only an outright failure
        // ends the attempt; one still pending after ten seconds goes on.
        if (gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_FAILURE)
            return false;
        doSeek(position, true, playRate, nullptr);
        if (gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_FAILURE)
            return false;
        if (ready && !ready()) return false;
        // A player that was paused stays paused at the restored position.
        if (rate > 0) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        return true;
    };
    {
        // Stored before the rebuild so that the first frame of the new path finds its receiver.
        // When switching back, the empty receiver makes receiveCompressedSample discard late
        // frames.
        std::lock_guard<std::mutex> lock(mutex_);
        compressedReceiver_ = std::move(receiver);
    }
    if (rebuild(on, prepared)) return true;
    // The stream would not play that way: back to what played before.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        compressedReceiver_ = nullptr;
    }
    // Only a failed switch to compressed audio has a decoded path to return to; when switching
    // back fails, it was that path which failed.
    if (on) rebuild(false, nullptr);
    return false;
}

// Calls a copy of the receiver with mutex_ released, so the receiver may call back into the
// player. A frame already under way can therefore still reach the old receiver just after it was
// replaced.
void AVPlayer::receiveCompressedSample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) return;
    CompressedAudioReceiver receiver;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        receiver = compressedReceiver_;
    }
    if (!receiver) return;
    double streamTime = 0;
    if (GST_BUFFER_PTS_IS_VALID(buffer))
        if (const GstSegment* segment = gst_sample_get_segment(sample)) {
            const guint64 time = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (time != GST_CLOCK_TIME_NONE) streamTime = double(time) / GST_SECOND;
        }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    // The bytes are valid only during this call; a receiver that needs them longer must copy them.
    receiver(map.data, map.size, streamTime);
    gst_buffer_unmap(buffer, &map);
}

}  // namespace platform
