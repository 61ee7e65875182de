/*
 * Encodes pixel buffers to H.264 or HEVC with libx264 and libx265 behind a VideoToolbox-style
 * session. Creating a session only checks its arguments and makes a buffer pool; the encoder is
 * opened by the prepare call or the first frame, from the properties stored by then. Each picture
 * becomes an AVFrame numbered by a running index, and finished packets are rewritten from start
 * codes to length prefixes and given to the output handler before the call returns. Completing the
 * frames drains and closes the encoder, and a later frame opens another. Calls on a session hold
 * its mutex, also while the handler runs.
 */
#include "platform/videotoolbox/VTCompressionSession.h"

#include <cmath>
#include <map>
#include <mutex>

#include "platform/videotoolbox/VTPixelTransferSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace platform {

namespace {
constexpr OSStatus kVTSessionNoErr = 0;

// Ties a property key to the shape its value must have. The key is a pointer to the global string,
// so the table copies no text.
struct CompressionPropertySpec {
    const std::string* key;
    enum Kind { boolean, number, numberArray, text } kind;
};

// Finds a key by comparing it with each entry of the table. Null means that the session doesn't
// support the property; otherwise the pointer stays good, as the table is static.
const CompressionPropertySpec* compressionPropertySpec(const std::string& key) {
    static const CompressionPropertySpec specs[] = {
        {&kVTCompressionPropertyKey_RealTime, CompressionPropertySpec::boolean},
        {&kVTCompressionPropertyKey_AverageBitRate, CompressionPropertySpec::number},
        {&kVTCompressionPropertyKey_DataRateLimits, CompressionPropertySpec::numberArray},
        {&kVTCompressionPropertyKey_MaxKeyFrameInterval, CompressionPropertySpec::number},
        {&kVTCompressionPropertyKey_ExpectedFrameRate, CompressionPropertySpec::number},
        {&kVTCompressionPropertyKey_AllowFrameReordering, CompressionPropertySpec::boolean},
        {&kVTCompressionPropertyKey_ProfileLevel, CompressionPropertySpec::text},
    };
    for (const auto& spec : specs)
        if (*spec.key == key) return &spec;
    return nullptr;
}

// Accepts a number stored as an integer or as a floating-point value, so callers may set a bit
// rate either way. Anything else gives no value.
std::optional<double> compressionNumber(const CFValue& value) {
    if (auto i = value.get<int64_t>()) return double(*i);
    if (auto d = value.get<double>()) return *d;
    return std::nullopt;
}

// Checks a value before it is stored. openEncoder relies on this and reads stored values, the rate
// limits above all, without testing their type again.
bool compressionValueFits(const CompressionPropertySpec& spec, const CFValue& value) {
    switch (spec.kind) {
        case CompressionPropertySpec::boolean: return value.is<bool>();
        case CompressionPropertySpec::number: {
            auto n = compressionNumber(value);
            // Zero passes. For the bit rate and the key frame interval openEncoder takes it as not
            // set and leaves the codec's default.
            return n && std::isfinite(*n) && *n >= 0;
        }
        case CompressionPropertySpec::numberArray: {
            const CFArray* array = value.get<CFArray>();
            // The limits come as pairs, so an odd count is turned down. An empty array passes and
            // sets no limit.
            if (!array || array->size() % 2 != 0) return false;
            for (const CFValue& v : *array) {
                auto n = compressionNumber(v);
                // Stricter than for a single number: zero is refused too, because openEncoder
                // divides by the seconds of each pair.
                if (!n || !std::isfinite(*n) || *n <= 0) return false;
            }
            return true;
        }
        case CompressionPropertySpec::text: return value.is<std::string>();
    }
    return false;
}

// The formats fillFrame can hand to an encoder. It treats whatever is not the three-plane format
// as NV12, so a format with another layout needs its own branch there before it is let in here.
bool isPlanar420Format(OSType format) {
    return format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
           format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange || format == kCVPixelFormatType_420YpCbCr8Planar;
}

// Keeps a pixel buffer alive while libavcodec holds the frame that points into it.
void releaseHeldPixelBuffer(void* opaque, uint8_t*) { delete static_cast<CVPixelBufferRef*>(opaque); }

}  // namespace

// The state of one session. Its methods take no lock themselves: the functions below lock the
// mutex and check `invalid` before calling them.
class VTCompressionSession {
public:
    int32_t width = 0, height = 0;
    CMVideoCodecType codecType = 0;
    // Called from within the encode and complete calls, on the caller's thread.
    VTCompressionOutputHandler output;
    CVPixelBufferPoolRef pool;
    CFDictionary properties;
    // Set by VTCompressionSessionInvalidate and never cleared: the session can't be used again,
    // unlike one whose encoder was merely closed.
    bool invalid = false;

    // Null while no encoder is open, which is how openEncoder and
    // VTCompressionSessionCompleteFrames tell.
    AVCodecContext* context = nullptr;
    AVFrame* planarFrame = nullptr;  // libx265 takes three planes: NV12 is split into it
    CMFormatDescriptionRef format;
    // Not reset when the encoder closes, so an index isn't used twice within a session.
    int64_t nextIndex = 0;
    std::map<int64_t, std::pair<CMTime, CMTime>> submitted;  // frame index → presentation time, duration
    std::mutex mutex;  // one caller at a time; guards against a caller that breaks that rule

    ~VTCompressionSession() { closeEncoder(); }

    // Drops the encoder with whatever it still holds. Pictures not yet received as packets are
    // lost, so a caller that wants them must drain first. The session stays usable, as openEncoder
    // can build a new context.
    void closeEncoder() {
        if (context) avcodec_free_context(&context);
        if (planarFrame) av_frame_free(&planarFrame);
        submitted.clear();
    }

    // The rate as a whole number of frames per second: 29.97 becomes 30, an unset rate is 30, and
    // 0 becomes 1. The lower bound keeps a zero out of the time base's denominator.
    int expectedFrameRate() const {
        auto fps = properties.number(kVTCompressionPropertyKey_ExpectedFrameRate).value_or(30);
        return std::clamp(int(std::lround(fps)), 1, 1000);
    }

    // Builds the encoder from the stored properties. With one already open it returns at once, so
    // properties set meanwhile have no effect until VTCompressionSessionCompleteFrames has closed
    // it and another is opened.
    OSStatus openEncoder() {
        if (context) return kVTSessionNoErr;
        const bool hevc = codecType == kCMVideoCodecType_HEVC;
        const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
        if (!codec) return kVTCouldNotFindVideoEncoderErr;
        context = avcodec_alloc_context3(codec);
        if (!context) return kVTAllocationFailedErr;
        const int fps = expectedFrameRate();
        context->width = width;
        context->height = height;
        context->pix_fmt = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
        // One tick is one frame, so a picture's pts is simply its index: at 30 frames per second,
        // index 90 stands for second 3. The caller's own times never reach the encoder; they wait
        // in `submitted`.
        context->time_base = {1, fps};
        context->framerate = {fps, 1};
        context->color_range = AVCOL_RANGE_MPEG;
        context->color_primaries = AVCOL_PRI_BT709;
        context->color_trc = AVCOL_TRC_BT709;
        context->colorspace = AVCOL_SPC_BT709;
        // Makes the encoder put its parameter sets into extradata, where makeFormat reads them.
        // Without the flag that would be empty and the session would fail to open.
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (auto rate = properties.number(kVTCompressionPropertyKey_AverageBitRate); rate && *rate > 0)
            context->bit_rate = int64_t(*rate);
        if (const CFValue* limits = properties.find(kVTCompressionPropertyKey_DataRateLimits)) {
            // Pairs of (bytes, seconds): the tightest pair sets the peak rate and the buffer.
            const CFArray& array = *limits->get<CFArray>();
            // `best` at 0 means that no pair was seen yet, which can't be mistaken for a rate
            // since the stored numbers are above zero.
            double best = 0, bufferSeconds = 1;
            for (size_t i = 0; i + 1 < array.size(); i += 2) {
                double bytes = *compressionNumber(array[i]), seconds = *compressionNumber(array[i + 1]);
                // Bytes become bits per second. With the pairs (250000, 1) and (1000000, 2) the
                // rates are 2000000 and 4000000, so the first pair wins: the peak is 2000000 and
                // the buffer holds one second of it, 2000000 bits.
                double rate = bytes * 8 / seconds;
                if (best == 0 || rate < best) best = rate, bufferSeconds = seconds;
            }
            if (best > 0) {
                context->rc_max_rate = int64_t(best);
                // The buffer size is an int, so the product is capped just below what one can
                // hold.
                context->rc_buffer_size = int(std::min(best * bufferSeconds, 2.0e9));
            }
        }
        if (auto interval = properties.number(kVTCompressionPropertyKey_MaxKeyFrameInterval); interval && *interval > 0)
            context->gop_size = int(*interval);
        const bool reorder = properties.boolean(kVTCompressionPropertyKey_AllowFrameReordering).value_or(true);
        if (!reorder) context->max_b_frames = 0;
        const bool realTime = properties.boolean(kVTCompressionPropertyKey_RealTime).value_or(false);
        // Real-time sessions trade compression for speed. The presets differ because x265 needs
        // more time per picture than x264 at a like preset.
        av_opt_set(context->priv_data, "preset", realTime ? (hevc ? "ultrafast" : "veryfast") : "medium", 0);
        // A forced key frame must be an IDR picture so that every segment decodes on its own.
        av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
        std::string profile = properties.string(kVTCompressionPropertyKey_ProfileLevel).value_or("");
        if (hevc) {
            // Open GOPs are off in each variant, so pictures after a key frame don't refer to ones
            // before it. The real-time variant also turns off the lookahead and B-frames, which
            // would hold pictures back.
            av_opt_set(context->priv_data, "x265-params",
                       realTime ? "log-level=error:rc-lookahead=0:bframes=0:b-adapt=0:open-gop=0"
                                : (reorder ? "log-level=error:open-gop=0" : "log-level=error:bframes=0:open-gop=0"),
                       0);
            av_opt_set(context->priv_data, "profile", "main", 0);
        } else {
            // Without a lookahead x264 doesn't gather later pictures before it decides on this
            // one, which lowers the delay.
            if (realTime) av_opt_set_int(context->priv_data, "rc-lookahead", 0, 0);
            av_opt_set(context->priv_data, "profile", profile.find("Main") != std::string::npos ? "main" : "high", 0);
        }
        int result = avcodec_open2(context, codec, nullptr);
        if (result < 0) {
            // Also sets the pointer to null, so the next call tries again instead of taking the
            // failed context for an open one.
            avcodec_free_context(&context);
            return kVTVideoEncoderMalfunctionErr;
        }
        if (!format) {
            // Needs the opened context, because the encoder fills extradata in avcodec_open2.
            OSStatus status = makeFormat();
            if (status != kVTSessionNoErr) {
                avcodec_free_context(&context);
                return status;
            }
        }
        if (hevc) {
            planarFrame = av_frame_alloc();
            if (!planarFrame) return kVTAllocationFailedErr;
            planarFrame->format = AV_PIX_FMT_YUV420P;
            planarFrame->width = width;
            planarFrame->height = height;
            if (av_frame_get_buffer(planarFrame, 0) < 0) return kVTAllocationFailedErr;
        }
        return kVTSessionNoErr;
    }

    // The avcC or hvcC record, written from the parameter sets of the encoder's global header.
    OSStatus makeFormat() {
        if (!context->extradata || context->extradata_size <= 0) return kVTVideoEncoderMalfunctionErr;
        const bool hevc = codecType == kCMVideoCodecType_HEVC;
        std::vector<CFData> sets;
        for (CFData& nal : annexBNALUnits(context->extradata, size_t(context->extradata_size))) {
            if (nal.empty()) continue;
            // The unit's type is in its first byte, at different bits: an HEVC byte 0x40 gives
            // (0x40 >> 1) & 0x3F = 32, a video parameter set, and an H.264 byte 0x67 gives 0x67 &
            // 0x1F = 7, a sequence parameter set.
            const int type = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
            // Keeps the parameter sets only. Extradata can also carry other units, such as the
            // encoder's SEI text, which don't belong among the sets.
            const bool parameterSet = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8 || type == 13);
            if (parameterSet) sets.push_back(std::move(nal));
        }
        // The 4 is the size of the length field before each unit and must agree with what
        // annexBToLengthPrefixed writes, or a decoder would split the samples at the wrong places.
        OSStatus status = hevc ? CMVideoFormatDescriptionCreateFromHEVCParameterSets(sets, 4, nullptr, &format)
                               : CMVideoFormatDescriptionCreateFromH264ParameterSets(sets, 4, &format);
        return status == kVTSessionNoErr && format ? kVTSessionNoErr : kVTVideoEncoderMalfunctionErr;
    }

    // Fills an empty frame from a buffer the caller has checked for size and format. HEVC copies
    // into planarFrame, splitting the chroma if needed; three-plane input for H.264 is copied with
    // its chroma interleaved; NV12 for H.264 is passed without a copy.
    OSStatus fillFrame(const CVPixelBufferRef& buffer, AVFrame* frame) {
        const OSType pixelFormat = buffer->pixelFormatType();
        if (codecType == kCMVideoCodecType_HEVC) {
            // The encoder may still hold references to the planes of an earlier picture. This
            // gives planarFrame memory of its own in that case; writing without it would change a
            // picture that is waiting to be encoded.
            if (av_frame_make_writable(planarFrame) < 0) return kVTAllocationFailedErr;
            const uint8_t* y = buffer->baseAddressOfPlane(0);
            const size_t yStride = buffer->bytesPerRowOfPlane(0);
            // Copied row by row because the two strides may differ; only the visible width is
            // taken.
            for (int row = 0; row < height; ++row)
                std::memcpy(planarFrame->data[0] + row * planarFrame->linesize[0], y + row * yStride, size_t(width));
            // Rounded up, so an odd last column or row keeps its chroma: a width of 5 has 3 chroma
            // samples.
            const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
            if (pixelFormat == kCVPixelFormatType_420YpCbCr8Planar) {
                for (int plane = 1; plane <= 2; ++plane)
                    for (int row = 0; row < chromaHeight; ++row)
                        std::memcpy(planarFrame->data[plane] + row * planarFrame->linesize[plane],
                                    buffer->baseAddressOfPlane(plane) + row * buffer->bytesPerRowOfPlane(plane),
                                    size_t(chromaWidth));
            } else {
                const uint8_t* uv = buffer->baseAddressOfPlane(1);
                const size_t uvStride = buffer->bytesPerRowOfPlane(1);
                for (int row = 0; row < chromaHeight; ++row) {
                    const uint8_t* in = uv + row * uvStride;
                    uint8_t* u = planarFrame->data[1] + row * planarFrame->linesize[1];
                    uint8_t* v = planarFrame->data[2] + row * planarFrame->linesize[2];
                    for (int x = 0; x < chromaWidth; ++x) {
                        // Chroma bytes 10 20 11 21 come apart as U 10 11 and V 20 21.
                        u[x] = in[2 * x];
                        v[x] = in[2 * x + 1];
                    }
                }
            }
            // Shares planarFrame's memory instead of copying it again; the reference also carries
            // over the format and the size.
            return av_frame_ref(frame, planarFrame) < 0 ? kVTAllocationFailedErr : kVTSessionNoErr;
        }
        if (pixelFormat == kCVPixelFormatType_420YpCbCr8Planar) {
            // libx264 is opened for NV12: interleave the chroma planes.
            frame->format = AV_PIX_FMT_NV12;
            frame->width = width;
            frame->height = height;
            if (av_frame_get_buffer(frame, 0) < 0) return kVTAllocationFailedErr;
            for (int row = 0; row < height; ++row)
                std::memcpy(frame->data[0] + row * frame->linesize[0],
                            buffer->baseAddressOfPlane(0) + row * buffer->bytesPerRowOfPlane(0), size_t(width));
            const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
            for (int row = 0; row < chromaHeight; ++row) {
                const uint8_t* u = buffer->baseAddressOfPlane(1) + row * buffer->bytesPerRowOfPlane(1);
                const uint8_t* v = buffer->baseAddressOfPlane(2) + row * buffer->bytesPerRowOfPlane(2);
                uint8_t* out = frame->data[1] + row * frame->linesize[1];
                for (int x = 0; x < chromaWidth; ++x) {
                    // The reverse of the split above: U goes to the even bytes and V to the odd
                    // ones.
                    out[2 * x] = u[x];
                    out[2 * x + 1] = v[x];
                }
            }
            return kVTSessionNoErr;
        }
        // NV12 as it is: the frame points into the pixel buffer, which it keeps alive.
        auto* holder = new CVPixelBufferRef(buffer);
        // The holder is a counted reference of its own, deleted by the callback when the last user
        // lets go of the buffer. The read-only flag makes code that wants to change the frame copy
        // it first, so the caller's pixels stay as they are.
        AVBufferRef* ref = av_buffer_create(buffer->baseAddressOfPlane(0), buffer->dataSize(), releaseHeldPixelBuffer,
                                            holder, AV_BUFFER_FLAG_READONLY);
        if (!ref) {
            // No buffer was made, so the callback will never run and the holder has to be deleted
            // here.
            delete holder;
            return kVTAllocationFailedErr;
        }
        frame->buf[0] = ref;
        frame->format = AV_PIX_FMT_NV12;
        frame->width = width;
        frame->height = height;
        for (int plane = 0; plane < 2; ++plane) {
            frame->data[plane] = buffer->baseAddressOfPlane(size_t(plane));
            frame->linesize[plane] = int(buffer->bytesPerRowOfPlane(size_t(plane)));
        }
        return kVTSessionNoErr;
    }

    // Hands every packet the encoder has ready to the output handler.
    OSStatus receivePackets() {
        AVPacket* packet = av_packet_alloc();
        if (!packet) return kVTAllocationFailedErr;
        OSStatus status = kVTSessionNoErr;
        for (;;) {
            int result = avcodec_receive_packet(context, packet);
            // EAGAIN means that the encoder wants more pictures before the next packet, and EOF
            // that a drain is complete. Both are normal ends of the loop.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
            if (result < 0) {
                status = kVTVideoEncoderMalfunctionErr;
                break;
            }
            deliver(packet);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        return status;
    }

    void deliver(const AVPacket* packet) {
        CMTime pts = kCMTimeInvalid, duration = kCMTimeInvalid;
        if (auto it = submitted.find(packet->pts); it != submitted.end()) {
            pts = it->second.first;
            duration = it->second.second;
            submitted.erase(submitted.begin(), std::next(it));
        }
        // The encoder separates units with start codes, while the sample must use the length
        // prefixes that the format description announces. A packet in which no unit is found gives
        // empty bytes and is reported to the handler as a malfunction.
        CFData bytes = annexBToLengthPrefixed(packet->data, size_t(packet->size));
        CMSampleBufferRef sample;
        CMSampleTimingInfo timing{duration, pts, pts};
        OSStatus status = bytes.empty() ? kVTVideoEncoderMalfunctionErr
                                        : CMSampleBuffer::create(CMBlockBuffer::makeCopy(std::move(bytes)), format, 1,
                                                                 {timing}, {}, &sample);
        // Only pictures other than key frames are marked. A key frame is known by the absence of
        // these attachments.
        if (status == kVTSessionNoErr && !(packet->flags & AV_PKT_FLAG_KEY)) {
            sample->setSampleAttachment(0, kCMSampleAttachmentKey_NotSync, true);
            sample->setSampleAttachment(0, kCMSampleAttachmentKey_DependsOnOthers, true);
        }
        // Runs with the session's mutex held, so a handler that calls back into the same session
        // would deadlock. On failure it gets the status and a null sample, and receivePackets goes
        // on to the next packet.
        if (output) output(status, 0, status == kVTSessionNoErr ? sample : nullptr);
    }
};

// Writes each unit after its size as four bytes, highest first: a unit of 300 bytes is preceded by
// 00 00 01 2C. Input without a start code gives an empty result.
CFData annexBToLengthPrefixed(const uint8_t* bytes, size_t size) {
    CFData out;
    // A three-byte start code grows by one byte when it becomes a length; the extra 16 leave room
    // for that in a packet of a few units.
    out.reserve(size + 16);
    for (const CFData& nal : annexBNALUnits(bytes, size)) {
        const uint32_t length = uint32_t(nal.size());
        out.push_back(uint8_t(length >> 24));
        out.push_back(uint8_t(length >> 16));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(length));
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

// Splits a stream at its 00 00 01 start codes and returns copies of the units between them. For 00
// 00 00 01 67 42 00 00 01 68 the code is found at 1 and at 6, which gives the units 67 42 and 68.
// Bytes before the first start code are dropped, and empty units are left out.
std::vector<CFData> annexBNALUnits(const uint8_t* bytes, size_t size) {
    std::vector<CFData> units;
    if (!bytes) return units;
    // Positions just after each start code.
    size_t i = 0, start = SIZE_MAX;
    // Closes the unit that began at `start`, if there is one; SIZE_MAX stands for no start code
    // seen yet.
    auto finish = [&](size_t end) {
        if (start == SIZE_MAX) return;
        // Trailing zero bytes belong to the next start code (00 00 00 01).
        while (end > start && bytes[end - 1] == 0) --end;
        if (end > start) units.emplace_back(bytes + start, bytes + end);
    };
    // Written as i + 2 < size so that inputs shorter than three bytes don't wrap around, as size -
    // 2 would.
    while (i + 2 < size) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            finish(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit has no start code after it, so it runs to the end of the input.
    finish(size);
    return units;
}

// Checks the arguments and makes the session and its pool, without opening an encoder, so a
// missing libx264 or libx265 only shows at the prepare call or the first frame. `*out` is null
// after each failure, as it is filled only at the end.
OSStatus VTCompressionSessionCreate(int32_t width, int32_t height, CMVideoCodecType codecType,
                                    const CFDictionary*, const CFDictionary* sourceImageBufferAttributes,
                                    VTCompressionOutputHandler output, VTCompressionSessionRef* out) {
    if (!out) return kVTParameterErr;
    *out = nullptr;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return kVTParameterErr;
    if (codecType != kCMVideoCodecType_H264 && codecType != kCMVideoCodecType_HEVC)
        return kVTCouldNotFindVideoEncoderErr;
    auto session = std::make_shared<VTCompressionSession>();
    session->width = width;
    session->height = height;
    session->codecType = codecType;
    session->output = std::move(output);
    // The pool's format when the caller names none: video-range NV12, which fillFrame can pass to
    // x264 without a copy.
    int64_t format = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    if (sourceImageBufferAttributes)
        format = sourceImageBufferAttributes->integer(kCVPixelBufferPixelFormatTypeKey).value_or(format);
    // Refused at creation, since buffers drawn from a pool of another format would all be turned
    // down by the encode call.
    if (!isPlanar420Format(OSType(format))) return kVTParameterErr;
    CFDictionary bufferAttributes{{kCVPixelBufferPixelFormatTypeKey, CFValue(format)},
                                  {kCVPixelBufferWidthKey, CFValue(width)},
                                  {kCVPixelBufferHeightKey, CFValue(height)}};
    CFDictionary poolAttributes{{kCVPixelBufferPoolMinimumBufferCountKey, CFValue(3)}};
    if (CVPixelBufferPool::create(&poolAttributes, bufferAttributes, &session->pool) != kCVReturnSuccess ||
        !session->pool)
        return kVTAllocationFailedErr;
    *out = session;
    return kVTSessionNoErr;
}

// Checks all entries before it stores the first, so a call with one unknown key or unfit value
// changes nothing.
OSStatus VTSessionSetProperties(const VTCompressionSessionRef& session, const CFDictionary& properties) {
    if (!session) return kVTParameterErr;
    std::lock_guard<std::mutex> guard(session->mutex);
    if (session->invalid) return kVTInvalidSessionErr;
    for (const auto& entry : properties) {
        const CompressionPropertySpec* spec = compressionPropertySpec(entry.first);
        if (!spec) return kVTPropertyNotSupportedErr;
        if (!compressionValueFits(*spec, entry.second)) return kVTParameterErr;
    }
    for (const auto& entry : properties) session->properties.set(entry.first, entry.second);
    return kVTSessionNoErr;
}

OSStatus VTSessionSetProperty(const VTCompressionSessionRef& session, const std::string& key, const CFValue& value) {
    return VTSessionSetProperties(session, CFDictionary{{key, value}});
}

// A supported property that was never set succeeds with an empty value; the defaults openEncoder
// would use are not reported.
OSStatus VTSessionCopyProperty(const VTCompressionSessionRef& session, const std::string& key, CFValue* out) {
    if (!session || !out) return kVTParameterErr;
    std::lock_guard<std::mutex> guard(session->mutex);
    if (session->invalid) return kVTInvalidSessionErr;
    if (!compressionPropertySpec(key)) return kVTPropertyNotSupportedErr;
    const CFValue* value = session->properties.find(key);
    *out = value ? *value : CFValue();
    return kVTSessionNoErr;
}

// Optional: it moves the cost of opening the encoder, and its possible failure, ahead of the first
// frame.
OSStatus VTCompressionSessionPrepareToEncodeFrames(const VTCompressionSessionRef& session) {
    if (!session) return kVTParameterErr;
    std::lock_guard<std::mutex> guard(session->mutex);
    if (session->invalid) return kVTInvalidSessionErr;
    return session->openEncoder();
}

CVPixelBufferPoolRef VTCompressionSessionGetPixelBufferPool(const VTCompressionSessionRef& session) {
    if (!session) return nullptr;
    std::lock_guard<std::mutex> guard(session->mutex);
    return session->invalid ? nullptr : session->pool;
}

// Takes one picture and delivers whatever packets are ready. Because the encoder may hold pictures
// back, the handler can run not at all, or for earlier pictures; the rest come with later calls or
// with VTCompressionSessionCompleteFrames.
OSStatus VTCompressionSessionEncodeFrame(const VTCompressionSessionRef& session, const CVPixelBufferRef& imageBuffer,
                                         CMTime presentationTimeStamp, CMTime duration,
                                         const CFDictionary* frameProperties) {
    if (!session || !imageBuffer) return kVTParameterErr;
    std::lock_guard<std::mutex> guard(session->mutex);
    if (session->invalid) return kVTInvalidSessionErr;
    // fillFrame copies the session's width and height without looking at the buffer's, so a
    // smaller buffer would be read past its end.
    if (imageBuffer->width() != session->width || imageBuffer->height() != session->height ||
        !isPlanar420Format(imageBuffer->pixelFormatType()))
        return kVTParameterErr;
    if (OSStatus status = session->openEncoder(); status != kVTSessionNoErr) return status;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return kVTAllocationFailedErr;
    OSStatus status = session->fillFrame(imageBuffer, frame);
    if (status != kVTSessionNoErr) {
        av_frame_free(&frame);
        return status;
    }
    const int64_t index = session->nextIndex++;
    frame->pts = index;
    const bool forceKey = frameProperties && frameProperties->boolean(kVTEncodeFrameOptionKey_ForceKeyFrame).value_or(false);
    frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // Recorded before the picture is sent, because deliver looks up the times by index once
    // packets come out. If sending fails, the entry is taken out again.
    session->submitted[index] = {presentationTimeStamp, duration};
    int result = avcodec_send_frame(session->context, frame);
    // Drops this function's reference only; the encoder keeps its own for as long as it needs the
    // pixels.
    av_frame_free(&frame);
    if (result < 0) {
        session->submitted.erase(index);
        return kVTVideoEncoderMalfunctionErr;
    }
    return session->receivePackets();
}

// Delivers everything still held back. The time argument is ignored, so there is no completing up
// to a given moment.
OSStatus VTCompressionSessionCompleteFrames(const VTCompressionSessionRef& session, CMTime) {
    if (!session) return kVTParameterErr;
    std::lock_guard<std::mutex> guard(session->mutex);
    if (session->invalid) return kVTInvalidSessionErr;
    if (!session->context) return kVTSessionNoErr;
    // A null frame starts the drain: the encoder then gives out its remaining packets until it
    // reports the end.
    if (avcodec_send_frame(session->context, nullptr) < 0) return kVTVideoEncoderMalfunctionErr;
    OSStatus status = session->receivePackets();
    // A drained encoder takes no more pictures, so it is closed here and the next encode call
    // opens a new one.
    session->closeEncoder();
    return status;
}

// Ends the session without draining, so pictures still in the encoder never reach the handler;
// complete the frames first to get them. Calling it again does no more.
void VTCompressionSessionInvalidate(const VTCompressionSessionRef& session) {
    if (!session) return;
    std::lock_guard<std::mutex> guard(session->mutex);
    session->invalid = true;
    session->closeEncoder();
    // Releases what the handler captured now, even if other references to the session live on.
    session->output = nullptr;
    session->pool.reset();
}

}  // namespace platform
