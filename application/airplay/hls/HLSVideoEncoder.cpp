/*
 * Compresses decoded pictures into packets through a VideoToolbox session. A picture held as an
 * FFmpeg frame goes through AVFrameToCVPixelBuffer and then the transformer, while one that is
 * already a pixel buffer is transformed only when its size, format or colour requires it. The
 * session's output callback places samples in a locked list shared with the encoder, and encode or
 * takePendingPackets later turns them into packets on the caller's side. A packet can therefore
 * come out of a later call than the one that submitted its picture, and completeFrames has to run
 * before the last ones are taken. FFEncodeCodec is a separate, smaller path that sends frames to
 * an FFmpeg encoder and collects its packets directly.
 */
#include "application/airplay/hls/HLSVideoEncoder.h"

#include <cmath>
#include <limits>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/engine/input/FFTrack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

namespace tavren {

namespace {

// Each failure in this code ends here, so callers see one error code and tell the steps apart by
// the context string. Being noreturn, it lets the checks below go on without an else branch.
[[noreturn]] void failVideoEncoding(const std::string& context) {
    throw AirPlayError(AirPlayError::Code::segmentGenerationFailed, context);
}

int64_t roundHalfAwayFromZero(double v) { return int64_t(std::round(v)); }

// Compares values, not fields, so 1/25 and 2/50 count as equal and no needless rescale is done.
bool equalRationals(AVRational a, AVRational b) { return av_cmp_q(a, b) == 0; }

}  // namespace

// MARK: - AVFrameToCVPixelBuffer

AVFrameToCVPixelBuffer::~AVFrameToCVPixelBuffer() {
    if (swsContext_) sws_freeContext(swsContext_);
}

// Rebuilds everything that depends on the picture's description: the swscale context, the buffer
// pool and the colour tags. Source and destination have the same size here, so only the pixel
// format changes; scaling to the output size is left to the transformer.
void AVFrameToCVPixelBuffer::reset(const PixelFormatDescription& description) {
    if (description.pixelFormat == kPixelFormatNone || description.pixelFormat < 0 || description.width < 1 ||
        description.height < 1)
        failVideoEncoding("AVFrameToCVPixelBuffer.reset.invalidDescription");
    outputPixelFormat_ = description.outputPixelFormat(true);
    // sws_getCachedContext keeps the old context when the parameters match and otherwise frees it,
    // so the result must replace the member at once. On failure the member becomes null and the
    // destructor has no stale pointer to free.
    swsContext_ = sws_getCachedContext(swsContext_, description.width, description.height,
                                       AVPixelFormat(description.pixelFormat), description.width, description.height,
                                       AVPixelFormat(outputPixelFormat_), SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!swsContext_) failVideoEncoding("AVFrameToCVPixelBuffer.reset.swsContext");
    // The Core Video format depends on the range as well as the layout: a JPEG-range source asks
    // for the full-range variant.
    const platform::OSType format = cvPixelFormat(outputPixelFormat_, description.colorrange == AVCOL_RANGE_JPEG);
    platform::CFDictionary poolAttributes{{platform::kCVPixelBufferPoolMinimumBufferCountKey, platform::CFValue(3)}};
    platform::CFDictionary bufferAttributes{{platform::kCVPixelBufferPixelFormatTypeKey, platform::CFValue(int64_t(format))},
                                            {platform::kCVPixelBufferWidthKey, platform::CFValue(description.width)},
                                            {platform::kCVPixelBufferHeightKey, platform::CFValue(description.height)}};
    platform::CVPixelBufferPoolRef pool;
    platform::CVReturn status = platform::CVPixelBufferPool::create(&poolAttributes, bufferAttributes, &pool);
    if (status != platform::kCVReturnSuccess || !pool)
        failVideoEncoding("AVFrameToCVPixelBuffer.reset.createPool status=" + std::to_string(status));
    // Stored only after the context and the pool exist. If a step above throws, the next picture
    // with this description still differs from the stored one and reset runs again.
    sourceDescription_ = description;
    pixelBufferPool_ = pool;
    // The FFmpeg values are kept beside their Core Video counterparts; convert uses only the
    // latter, to tag each buffer.
    VideoColorMetadata colour;
    colour.avPrimaries = description.colorprims;
    colour.avTransfer = description.colortrans;
    colour.avSpace = description.colorspace;
    colour.avRange = description.colorrange;
    colour.cvPrimaries = VideoColorMetadata::cvPrimariesValue(description.colorprims);
    colour.cvTransfer = VideoColorMetadata::cvTransferValue(description.colortrans);
    colour.cvMatrix = VideoColorMetadata::cvMatrixValue(description.colorspace);
    outputColorMetadata_ = colour;
}

// Returns a new buffer from the pool for each picture. The first picture has no stored description
// to match, so it always goes through reset, as does the first one after a change of format, size
// or colour in mid-stream.
platform::CVPixelBufferRef AVFrameToCVPixelBuffer::convert(const AVFrame* frame) {
    // A frame rate of 0 stands for unknown and is passed on as an absent value, not as a real rate
    // of zero.
    const PixelFormatDescription description =
        PixelFormatDescription::fromFrame(frame, stream_, fps_ > 0 ? std::optional<float>(fps_) : std::nullopt);
    if (!sourceDescription_ || *sourceDescription_ != description) reset(description);
    if (!pixelBufferPool_) failVideoEncoding("AVFrameToCVPixelBuffer.convert.missingPool");
    platform::CVPixelBufferRef buffer;
    platform::CVReturn status = pixelBufferPool_->createPixelBuffer(&buffer);
    if (status != platform::kCVReturnSuccess || !buffer)
        failVideoEncoding("AVFrameToCVPixelBuffer.convert.createPixelBuffer status=" + std::to_string(status));
    // Pixel values alone don't tell which primaries, transfer curve and matrix they use. The
    // propagating mode lets these tags be carried over to buffers derived from this one.
    if (outputColorMetadata_)
        buffer->setAttachments(VideoColorMetadata::pixelBufferAttachments(outputColorMetadata_->cvPrimaries,
                                                                          outputColorMetadata_->cvTransfer,
                                                                          outputColorMetadata_->cvMatrix),
                               platform::kCVAttachmentMode_ShouldPropagate);
    // The context is tested first, so a missing one throws before the buffer is locked. The plane
    // addresses below may be read only while the lock is held.
    if (!swsContext_ || buffer->lockBaseAddress(0) != platform::kCVReturnSuccess)
        failVideoEncoding("AVFrameToCVPixelBuffer.convert.lockOrMissingSWS");
    // swscale takes arrays of plane pointers and strides; entries the format doesn't use stay null
    // and zero. An NV12-like buffer fills two of them, a packed one only the first.
    uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    if (buffer->isPlanar()) {
        for (size_t i = 0; i < std::min<size_t>(4, buffer->planeCount()); ++i) {
            planes[i] = buffer->baseAddressOfPlane(i);
            strides[i] = int(buffer->bytesPerRowOfPlane(i));
        }
    } else {
        planes[0] = buffer->baseAddress();
        strides[0] = int(buffer->bytesPerRow());
    }
    const int rows = sws_scale(swsContext_, frame->data, frame->linesize, 0, frame->height, planes, strides);
    // Unlocked before the result is checked, so that a failed conversion doesn't throw with the
    // buffer still locked.
    buffer->unlockBaseAddress(0);
    if (rows <= 0) failVideoEncoding("AVFrameToCVPixelBuffer.convert.swsScale");
    return buffer;
}

// MARK: - FFEncodeCodec

std::vector<FFFramePtr> FFEncodeCodec::encode(const AVFrame* frame) {
    if (avcodec_send_frame(context, frame) < 0) failVideoEncoding("FFEncodeCodec.encode.sendFrame");
    return receiveFrame();
}

std::vector<FFFramePtr> FFEncodeCodec::receiveFrame() {
    std::vector<FFFramePtr> out;
    AVPacket* packet = av_packet_alloc();
    if (!packet) failVideoEncoding("FFEncodeCodec.receiveFrame.receivePacket");
    // One converter, built from the encoder's time base, is shared by all frames of this call.
    auto converter = std::make_shared<const PtsToTime>(context->time_base, 0.0);
    for (;;) {
        int result = avcodec_receive_packet(context, packet);
        // Neither result is an error: EAGAIN means the encoder wants more input, EOF that it has
        // been flushed completely.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        if (result != 0) {
            // The packet is a raw pointer that unwinding would not release, so it is freed before
            // the throw.
            av_packet_free(&packet);
            failVideoEncoding("FFEncodeCodec.receiveFrame.receivePacket");
        }
        if (packet->pts == AV_NOPTS_VALUE) {
            airPlayLog("hls media encoder dropped encoded packet without pts", std::nullopt, std::nullopt, false);
            av_packet_unref(packet);
            break;
        }
        auto frame = FFFrame::make(packet, nullptr);
        frame->ptsToTime = converter;
        frame->pts = packet->pts;
        out.push_back(std::move(frame));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return out;
}

// MARK: - HLSVideoVTEncoder

platform::CFDictionary HLSVideoVTEncoder::compressionProperties(HLSVideoCodec codec, int64_t bitrate,
                                                                const HLSVideoFrameTiming& timing) {
    // A zero denominator means no known rate. The rate then counts as 0 and the lower bounds below
    // apply: a key frame interval of 24 and an expected rate of 1.
    const double fps = timing.frameRate.den != 0 ? double(timing.frameRate.num) / double(timing.frameRate.den) : 0;
    // Key frames come at most about two seconds apart, but the interval is never below 24 frames:
    // 29.97 fps gives 60, while 10 fps gives 20 and is raised to 24.
    const int64_t doubled = roundHalfAwayFromZero(2 * fps);
    const int64_t rounded = roundHalfAwayFromZero(fps);
    // The hard limit is a quarter above the average and is given in bytes per one second:
    // 8,000,000 bits per second become 10,000,000 bits, so 1,250,000 bytes.
    const int64_t limitBytes = int64_t(double(bitrate) * 1.25) / 8;
    using platform::CFValue;
    return platform::CFDictionary{
        {platform::kVTCompressionPropertyKey_RealTime, CFValue(true)},
        {platform::kVTCompressionPropertyKey_AverageBitRate, CFValue(int64_t(bitrate))},
        {platform::kVTCompressionPropertyKey_DataRateLimits,
         CFValue(platform::CFArray{CFValue(int64_t(limitBytes)), CFValue(int64_t(1))})},
        {platform::kVTCompressionPropertyKey_MaxKeyFrameInterval, CFValue(int64_t(doubled >= 25 ? doubled : 24))},
        {platform::kVTCompressionPropertyKey_ExpectedFrameRate, CFValue(int64_t(rounded >= 2 ? rounded : 1))},
        {platform::kVTCompressionPropertyKey_AllowFrameReordering, CFValue(false)},
        {platform::kVTCompressionPropertyKey_ProfileLevel,
         CFValue(codec == HLSVideoCodec::hevc ? platform::kVTProfileLevel_HEVC_Main_AutoLevel
                                              : platform::kVTProfileLevel_H264_High_AutoLevel)},
    };
}

// The steps depend on each other: the source size gives the fitted size, its even form gives the
// bit rate, and the transformer and the session are then built for exactly that size. Properties
// are set before the session is told to prepare for encoding.
HLSVideoVTEncoder::HLSVideoVTEncoder(const std::shared_ptr<FFTrack>& track, const AirPlaySettings& settings)
    : codec_(settings.transcodeVideoCodec) {
    AVStream* stream = track->stream();
    avFrameToPixelBuffer_ = std::make_unique<AVFrameToCVPixelBuffer>(stream, track->fpsAttribute().value_or(0));
    // For an HDR source every picture goes through the transformer, even one that already has the
    // right size and format.
    needsTransform_ = track->isHDR();
    sourceSize_ = track->encodedSizeAttribute().value_or(platform::Size{0, 0});
    // Falls back to the size in the stream's codec parameters when the track gives none or one
    // below a pixel.
    if ((sourceSize_.width < 1 || sourceSize_.height < 1) && stream && stream->codecpar)
        sourceSize_ = platform::Size{double(stream->codecpar->width), double(stream->codecpar->height)};
    outputSize_ = fittedSize(settings.transcodeResolution, sourceSize_);
    // Even dimensions: 4:2:0 pictures have whole chroma rows and columns.
    outputSize_.width = std::max(2.0, double(int64_t(outputSize_.width) & ~int64_t(1)));
    // Clearing the lowest bit rounds down, so 853 becomes 852; a result of 0 is raised to 2, the
    // smallest even size.
    outputSize_.height = std::max(2.0, double(int64_t(outputSize_.height) & ~int64_t(1)));
    bitrate_ = settings.resolvedVideoBitrate(outputSize_.width, outputSize_.height);
    timing_ = HLSVideoFrameTiming::make(*track);
    const int width = int(outputSize_.width), height = int(outputSize_.height);
    try {
        // The tone-mapping method from the settings counts only for HDR sources; for others it is
        // switched off and the transformer only scales and converts the format.
        transformer_ = std::make_unique<PixelBufferTransformer>(
            platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
            needsTransform_ ? settings.tonemapMethod : ToneMapMethod::off, int(sourceSize_.width),
            int(sourceSize_.height), width, height);
    } catch (const PixelBufferConversionError& error) {
        failVideoEncoding(std::string("HLSVideoVTEncoder.init.transformer ") + error.what());
    }
    platform::CFDictionary attributes{
        {platform::kCVPixelBufferPixelFormatTypeKey,
         platform::CFValue(int64_t(platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange))},
        {platform::kCVPixelBufferWidthKey, platform::CFValue(width)},
        {platform::kCVPixelBufferHeightKey, platform::CFValue(height)}};
    // The callback holds the list weakly and copies the time base, so it never touches the encoder
    // object itself. Output that arrives after the encoder is gone finds no list and is dropped.
    std::weak_ptr<PendingSamples> pending = pending_;
    const AVRational timeBase = timing_.timeBase;
    auto output = [pending, timeBase](platform::OSStatus status, uint32_t, const platform::CMSampleBufferRef& sample) {
        auto samples = pending.lock();
        // A failed or empty output adds nothing to the list; encode reports only errors returned
        // by the submission itself.
        if (!samples || status != 0 || !sample) return;
        EncodedSampleBuffer encoded;
        encoded.sampleBuffer = sample;
        encoded.timeBase = timeBase;
        const platform::CMTime time = sample->presentationTimeStamp();
        // Undoes the conversion made in encode. With a time base of 1001/24000, a sample time of
        // 5005/24000 becomes pts 5 again. A time that isn't numeric can't be rescaled and is
        // marked as having no pts.
        encoded.pts = time.isNumeric() && time.timescale > 0
                          ? av_rescale_q(time.value, AVRational{1, int(time.timescale)}, timeBase)
                          : AV_NOPTS_VALUE;
        // The attachment marks samples that are not sync points, so a missing one means a key
        // frame, as does one set to false.
        auto notSync = sample->sampleAttachment(0, platform::kCMSampleAttachmentKey_NotSync);
        encoded.isKeyFrame = !(notSync && notSync->is<bool>() && *notSync->get<bool>());
        std::lock_guard<std::mutex> guard(samples->lock);
        samples->samples.push_back(std::move(encoded));
    };
    platform::OSStatus status = platform::VTCompressionSessionCreate(
        width, height,
        codec_ == HLSVideoCodec::hevc ? platform::kCMVideoCodecType_HEVC : platform::kCMVideoCodecType_H264, nullptr,
        &attributes, output, &session_);
    if (status != 0 || !session_) failVideoEncoding("HLSVideoVTEncoder.init.createSession status=" + std::to_string(status));
    status = platform::VTSessionSetProperties(session_, compressionProperties(codec_, bitrate_, timing_));
    if (status != 0) failVideoEncoding("HLSVideoVTEncoder.setProperties status=" + std::to_string(status));
    status = platform::VTCompressionSessionPrepareToEncodeFrames(session_);
    if (status != 0) failVideoEncoding("HLSVideoVTEncoder.init.prepareToEncodeFrames status=" + std::to_string(status));
}

HLSVideoVTEncoder::~HLSVideoVTEncoder() {
    if (session_) platform::VTCompressionSessionInvalidate(session_);
    if (codecParameters_) avcodec_parameters_free(&codecParameters_);
}

// The pool belongs to the session and is fetched at the first need, then kept. Its buffers already
// have the size and format the session was created for.
platform::CVPixelBufferRef HLSVideoVTEncoder::makePixelBuffer() {
    if (!pixelBufferPool_) pixelBufferPool_ = platform::VTCompressionSessionGetPixelBufferPool(session_);
    if (!pixelBufferPool_) failVideoEncoding("HLSVideoVTEncoder.encode.missingPixelBufferPool");
    platform::CVPixelBufferRef buffer;
    platform::CVReturn status = pixelBufferPool_->createPixelBuffer(&buffer);
    if (status != platform::kCVReturnSuccess || !buffer)
        failVideoEncoding("HLSVideoVTEncoder.encode.createPixelBuffer status=" + std::to_string(status));
    return buffer;
}

// The destination comes from the session's pool, so the result can be submitted as it is.
// Conversion errors are rethrown as AirPlayError, and the counter moves only after a successful
// transfer.
platform::CVPixelBufferRef HLSVideoVTEncoder::transferredBuffer(const platform::CVPixelBufferRef& source) {
    platform::CVPixelBufferRef destination = makePixelBuffer();
    try {
        transformer_->transfer(source, *destination);
    } catch (const PixelBufferConversionError& error) {
        failVideoEncoding(std::string("HLSVideoVTEncoder.encode.transfer ") + error.what());
    }
    ++transformedCount_;
    return destination;
}

// Submits one picture and returns the packets finished so far, which may belong to earlier
// pictures or be none at all. An empty result is therefore not a failure; failures throw.
std::vector<FFFramePtr> HLSVideoVTEncoder::encode(const HLSDecodedVideoFrame& picture, bool forceKeyFrame) {
    const double t = double(picture.pts) * av_q2d(picture.timeBase);
    // Pictures before the segment start are skipped, with a millisecond of tolerance for rounding
    // in the time conversion: with a start of 6.0, a picture at 5.9995 is encoded and one at 5.99
    // is not. A time that isn't finite, as from a zero denominator, is skipped too.
    if (!std::isfinite(t) || t < segmentStart_ - 0.001) return {};
    platform::CVPixelBufferRef buffer;
    if (picture.image) {
        // Two steps: the first makes a pixel buffer of the source's own size, the second brings it
        // to the session's size and format.
        buffer = transferredBuffer(avFrameToPixelBuffer_->convert(picture.image.get()));
    } else if (picture.pixelBuffer) {
        // A picture of another size or format than the session's is never submitted as it is: the encoder would
        // refuse it or write a broken stream.
        const bool fits = picture.pixelBuffer->width() == int(outputSize_.width) &&
                          picture.pixelBuffer->height() == int(outputSize_.height) &&
                          picture.pixelBuffer->pixelFormatType() == platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
        buffer = needsTransform_ || !fits ? transferredBuffer(picture.pixelBuffer) : picture.pixelBuffer;
    } else {
        return {};
    }
    int64_t pts = picture.pts;
    // The encoder counts in the track's frame timing, whatever time base the decoder used: pts
    // 3003 in 1/90000 becomes 1 in 1001/30000.
    if (!equalRationals(picture.timeBase, timing_.timeBase)) pts = av_rescale_q(pts, picture.timeBase, timing_.timeBase);
    // CMTime has only a value and a timescale, so the numerator is multiplied into the value: pts
    // 5 in 1001/24000 becomes 5005 over 24000.
    const platform::CMTime presentation = platform::CMTimeMake(pts * timing_.timeBase.num, timing_.timeBase.den);
    // Handed over only when a key frame is forced; otherwise the session places key frames itself
    // within the interval set at creation.
    platform::CFDictionary properties{{platform::kVTEncodeFrameOptionKey_ForceKeyFrame, platform::CFValue(true)}};
    platform::OSStatus status = platform::VTCompressionSessionEncodeFrame(session_, buffer, presentation,
                                                                          platform::kCMTimeInvalid,
                                                                          forceKeyFrame ? &properties : nullptr);
    if (status != 0) failVideoEncoding("HLSVideoVTEncoder.encode.encodeFrame status=" + std::to_string(status));
    return makeFrames(takePendingSamples());
}

// Blocks until every submitted picture has been encoded, but returns no packets. They wait in the
// pending list for takePendingPackets.
void HLSVideoVTEncoder::completeFrames() {
    platform::OSStatus status = platform::VTCompressionSessionCompleteFrames(session_, platform::kCMTimePositiveInfinity);
    if (status != 0) failVideoEncoding("HLSVideoVTEncoder.completeFrames status=" + std::to_string(status));
}

// Empties the list by a swap, so the lock is held only briefly and the packets are built without
// blocking the output callback.
std::vector<HLSVideoVTEncoder::EncodedSampleBuffer> HLSVideoVTEncoder::takePendingSamples() {
    std::vector<EncodedSampleBuffer> taken;
    std::lock_guard<std::mutex> guard(pending_->lock);
    taken.swap(pending_->samples);
    // Gives the new list the room of the old one, so that the callback seldom has to grow it while
    // holding the lock.
    pending_->samples.reserve(taken.capacity());
    return taken;
}

std::vector<FFFramePtr> HLSVideoVTEncoder::makeFrames(const std::vector<EncodedSampleBuffer>& samples) {
    std::vector<FFFramePtr> frames;
    frames.reserve(samples.size());
    for (const auto& sample : samples) frames.push_back(makeFrame(sample));
    return frames;
}

// Fills the output track's parameters from the first sample, because the decoder configuration
// record exists only once the session has produced output. Until then codecParameters() returns
// null.
void HLSVideoVTEncoder::initCodecParameters(const EncodedSampleBuffer& sample) {
    const char* missing = "HLSVideoVTEncoder._initCodecParameters.missingFormatDescription";
    platform::CMFormatDescriptionRef format = sample.sampleBuffer ? sample.sampleBuffer->formatDescription() : nullptr;
    if (!format) failVideoEncoding(missing);
    const platform::CFDictionary* atoms =
        format->extensions().dictionary(platform::kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms);
    // The atom's name follows the codec, and its bytes go into the extradata unchanged.
    const platform::CFData* atom = atoms ? atoms->data(codec_ == HLSVideoCodec::hevc ? "hvcC" : "avcC") : nullptr;
    if (!atom) failVideoEncoding(missing);
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par) failVideoEncoding(missing);
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec_ == HLSVideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    par->width = int(outputSize_.width);
    par->height = int(outputSize_.height);
    par->format = AV_PIX_FMT_NV12;
    par->bit_rate = bitrate_;
    par->color_range = AVCOL_RANGE_MPEG;
    par->color_primaries = AVCOL_PRI_BT709;
    par->color_trc = AVCOL_TRC_BT709;
    par->color_space = AVCOL_SPC_BT709;
    // An empty record or one above 1 MiB is refused. FFmpeg requires zeroed padding behind
    // extradata, because its bit readers may read past the end; av_mallocz provides it.
    uint8_t* extradata = atom->empty() || atom->size() > (1u << 20)
                             ? nullptr
                             : static_cast<uint8_t*>(av_mallocz(atom->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) {
        avcodec_parameters_free(&par);
        failVideoEncoding("HLSVideoVTEncoder._initCodecParameters.copyExtradata");
    }
    std::memcpy(extradata, atom->data(), atom->size());
    par->extradata = extradata;
    par->extradata_size = int(atom->size());
    // Set last, when the parameters are complete. A throw above leaves the member null, so the
    // next sample tries again. From here the destructor frees the structure together with its
    // extradata.
    codecParameters_ = par;
}

// Builds one packet from one compressed sample. The codec parameters are set up first, so they
// exist by the time the first packet reaches the caller.
FFFramePtr HLSVideoVTEncoder::makeFrame(const EncodedSampleBuffer& sample) {
    if (!codecParameters_) initCodecParameters(sample);
    platform::CMBlockBufferRef data = sample.sampleBuffer ? sample.sampleBuffer->dataBuffer() : nullptr;
    if (!data) failVideoEncoding("HLSVideoVTEncoder.makeFrame.missingDataBuffer");
    const size_t length = data->dataLength();
    // av_new_packet takes the size as an int, so a larger length must be refused before the cast.
    if (length == 0 || length > size_t(std::numeric_limits<int32_t>::max()))
        failVideoEncoding("HLSVideoVTEncoder.makeFrame.invalidDataSize");
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, int(length)) < 0 || !packet->data) {
        av_packet_free(&packet);
        failVideoEncoding("HLSVideoVTEncoder.makeFrame.avNewPacket");
    }
    std::memcpy(packet->data, data->dataPointer(), length);
    // Decoding and presentation order are the same because the session doesn't reorder frames, so
    // one value serves as both.
    packet->pts = packet->dts = sample.pts;
    // Every packet gets the nominal frame duration of the track's timing, not the measured
    // distance to the next picture.
    packet->duration = timing_.frameDurationPTS;
    if (sample.isKeyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    auto frame = FFFrame::make(packet, nullptr);
    frame->ptsToTime = std::make_shared<const PtsToTime>(sample.timeBase, 0.0);
    frame->pts = sample.pts;
    av_packet_free(&packet);
    return frame;
}

}  // namespace tavren
