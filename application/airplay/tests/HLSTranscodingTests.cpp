// The transcoding parts over real codecs: the compression session (libx264, libx265), the video encoder's timing,
// properties and conversions, the video decoder's back-end fallback with a software hardware-codec stand-in, and the
// AAC encoder's FIFO, anchor and resampler.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "application/airplay/hls/HLSAudioCoding.h"
#include "application/airplay/hls/HLSVideoDecoder.h"
#include "application/airplay/hls/HLSVideoEncoder.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/airplay/tests/LogTap.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/input/FFVTCodec.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/videotoolbox/VTCompressionSession.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;

// Runs a command through the shell with its error output folded into the standard output. The
// first value is true when the command exits with status 0, the second is all it printed. Callers
// quote the file paths themselves.
std::pair<bool, std::string> transcodingTestCapture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {false, ""};
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The output was read to its end before this, so the child cannot block on a full pipe while
    // pclose waits for it.
    return {::pclose(pipe) == 0, out};
}

// An NV12 picture of the given size whose luma encodes the frame number (so pictures differ).
platform::CVPixelBufferRef nv12Picture(const platform::CVPixelBufferPoolRef& pool, int number) {
    platform::CVPixelBufferRef buffer;
    EXPECT_EQ(pool->createPixelBuffer(&buffer), platform::kCVReturnSuccess);
    // Rows are addressed through bytesPerRow because they may be padded beyond the width. The top
    // left pixel is 0 for picture 0, 7 for picture 1 and 14 for picture 2; the pattern repeats
    // only after 256 pictures.
    for (int row = 0; row < buffer->height(); ++row)
        for (int x = 0; x < buffer->width(); ++x)
            buffer->baseAddressOfPlane(0)[row * buffer->bytesPerRowOfPlane(0) + x] = uint8_t((x + row + number * 7) & 0xFF);
    // The chroma plane has half the rows, and its interleaved Cb and Cr samples take width bytes a
    // row. 128 is neutral, so the pictures are gray.
    for (int row = 0; row < buffer->height() / 2; ++row)
        std::memset(buffer->baseAddressOfPlane(1) + row * buffer->bytesPerRowOfPlane(1), 128, size_t(buffer->width()));
    return buffer;
}

// The NAL unit types of a length-prefixed sample.
std::vector<int> nalTypes(const platform::CMSampleBuffer& sample, bool hevc) {
    std::vector<int> types;
    const uint8_t* p = sample.dataBuffer()->dataPointer();
    size_t size = sample.dataBuffer()->dataLength(), at = 0;
    // Each NAL unit follows a four-byte big-endian length. The bytes 00 00 00 05 announce five
    // bytes, so the next length is read nine bytes further on.
    while (at + 4 <= size) {
        uint32_t length = uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
        // Checked before the header byte is read, so neither an empty unit nor a length past the
        // end leads to a read outside the sample. The masks below give 0 or more, so -1 cannot be
        // mistaken for a type.
        if (length == 0 || at + 4 + length > size) {
            types.push_back(-1);  // a broken length
            break;
        }
        // H.264 keeps the type in the low five bits of the first byte, so 0x65 gives 5. HEVC keeps
        // it in the six bits after the top one, so 0x26 gives 19.
        types.push_back(hevc ? (p[at + 4] >> 1) & 0x3F : p[at + 4] & 0x1F);
        at += 4 + length;
    }
    return types;
}

// Type 5 is the IDR slice in H.264; 19 and 20 are the two IDR types in HEVC. Other HEVC random
// access pictures, such as CRA (21), do not count.
bool hasIDR(const std::vector<int>& types, bool hevc) {
    for (int t : types)
        if (hevc ? (t == 19 || t == 20) : t == 5) return true;
    return false;
}

// One codec to run the session test with. atom is the key under which the format description holds
// that codec's configuration record.
struct CodecCase {
    const char* name;
    platform::CMVideoCodecType type;
    bool hevc;
    const char* atom;
};
const CodecCase kCodecCases[] = {{"h264", platform::kCMVideoCodecType_H264, false, "avcC"},
                                 {"hevc", platform::kCMVideoCodecType_HEVC, true, "hvcC"}};

// Forced key frames come out as IDR pictures (and only they and the first are sync samples); the samples are
// length-prefixed; the description carries the codec's record; a movie written from them is read and decoded by
// ffprobe and ffmpeg without an error.
TEST(CompressionSession, ForcedKeyFramesAreIDRAndTheRecordIsReadByFFprobe) {
    for (const CodecCase& c : kCodecCases) {
        SCOPED_TRACE(c.name);
        // Declared before the session, whose callback appends to it by reference, so that it is
        // destroyed after the session.
        std::vector<platform::CMSampleBufferRef> samples;
        platform::VTCompressionSessionRef session;
        ASSERT_EQ(platform::VTCompressionSessionCreate(
                      320, 240, c.type, nullptr, nullptr,
                      [&](platform::OSStatus status, uint32_t, const platform::CMSampleBufferRef& s) {
                          EXPECT_EQ(status, 0);
                          // A callback without a sample adds nothing, so the count checked later
                          // is of real samples.
                          if (s) samples.push_back(s);
                      },
                      &session),
                  0);
        HLSVideoFrameTiming timing;
        timing.frameRate = {25, 1};
        ASSERT_EQ(platform::VTSessionSetProperties(
                      session, HLSVideoVTEncoder::compressionProperties(c.hevc ? HLSVideoCodec::hevc : HLSVideoCodec::h264,
                                                                        400000, timing)),
                  0);
        ASSERT_EQ(platform::VTCompressionSessionPrepareToEncodeFrames(session), 0);
        // Pictures taken from the session's own pool have the size and format the session takes,
        // so none is refused for its shape.
        auto pool = platform::VTCompressionSessionGetPixelBufferPool(session);
        ASSERT_TRUE(pool);
        // 13 and 37 follow no regular interval, so key frames there show that the request was
        // honored.
        const std::set<int> forced{0, 13, 37};
        // Built once outside the loop, because the session is given a pointer to it. The other
        // pictures pass null and leave the choice to the encoder.
        platform::CFDictionary force{{platform::kVTEncodeFrameOptionKey_ForceKeyFrame, platform::CFValue(true)}};
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(platform::VTCompressionSessionEncodeFrame(session, nv12Picture(pool, i), platform::CMTimeMake(i, 25),
                                                                platform::CMTimeMake(1, 25),
                                                                forced.count(i) ? &force : nullptr),
                      0);
        // The encoder may still hold pictures. An infinite time asks for all of them, and the
        // samples can be counted only after that.
        ASSERT_EQ(platform::VTCompressionSessionCompleteFrames(session, platform::kCMTimePositiveInfinity), 0);
        // An ASSERT, since the code below indexes samples by picture number and reads samples[0].
        ASSERT_EQ(samples.size(), 50u);
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(samples[i]->presentationTimeStamp(), platform::CMTimeMake(int64_t(i), 25));
            // Equal times mean that no picture was reordered, so the file written below can use
            // one number for both pts and dts.
            EXPECT_EQ(samples[i]->decodeTimeStamp(), samples[i]->presentationTimeStamp());
            auto types = nalTypes(*samples[i], c.hevc);
            EXPECT_EQ(std::count(types.begin(), types.end(), -1), 0);
            // A missing attachment means a sync sample; only a NotSync that is present and true
            // marks a dependent one.
            auto notSync = samples[i]->sampleAttachment(0, platform::kCMSampleAttachmentKey_NotSync);
            const bool sync = !(notSync && *notSync->get<bool>());
            if (forced.count(int(i))) {
                EXPECT_TRUE(sync);
                EXPECT_TRUE(hasIDR(types, c.hevc));
            }
            // Holds for the pictures that were not forced too: one the encoder makes a key frame
            // by itself has to be marked as sync, and an ordinary one must not be.
            EXPECT_EQ(sync, hasIDR(types, c.hevc));
        }
        const platform::CFDictionary* atoms = samples[0]->formatDescription()->extensions().dictionary(
            platform::kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms);
        ASSERT_TRUE(atoms && atoms->data(c.atom));
        // Refers into the description of samples[0], so the samples have to stay alive until the
        // record is copied into the extradata.
        const platform::CFData& record = *atoms->data(c.atom);

        // Written as an MP4 with the record as extradata and the samples as they are.
        fs::path file = fs::temp_directory_path() / ("tavren-session-" + std::string(c.name) + "-" +
                                                     std::to_string(::getpid()) + ".mp4");
        AVFormatContext* out = nullptr;
        ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mp4", file.c_str()), 0);
        AVStream* stream = avformat_new_stream(out, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = c.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        // hvc1 says that the parameter sets are in the hvcC record and not in the samples.
        // FFmpeg's muxer would otherwise write hev1. For H.264 a tag of 0 leaves the choice to the
        // muxer.
        stream->codecpar->codec_tag = c.hevc ? MKTAG('h', 'v', 'c', '1') : 0;
        stream->codecpar->width = 320;
        stream->codecpar->height = 240;
        // Allocated with FFmpeg's allocator because freeing the format context frees it as well.
        // The zeroed padding is required, as FFmpeg's bit readers may read past the end.
        stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(stream->codecpar->extradata, record.data(), record.size());
        stream->codecpar->extradata_size = int(record.size());
        // Just a wish: avformat_write_header may replace it, which is why the packets below are
        // rescaled to the value the stream has by then.
        stream->time_base = {1, 25};
        ASSERT_GE(avio_open(&out->pb, file.c_str(), AVIO_FLAG_WRITE), 0);
        ASSERT_GE(avformat_write_header(out, nullptr), 0);
        for (size_t i = 0; i < samples.size(); ++i) {
            AVPacket* packet = av_packet_alloc();
            const auto& bytes = *samples[i]->dataBuffer();
            av_new_packet(packet, int(bytes.dataLength()));
            std::memcpy(packet->data, bytes.dataPointer(), bytes.dataLength());
            // If the muxer picked 1/12800, picture 1 is stamped 512 and picture 37 is stamped
            // 18944.
            packet->pts = packet->dts = av_rescale_q(int64_t(i), {1, 25}, stream->time_base);
            packet->duration = av_rescale_q(1, {1, 25}, stream->time_base);
            packet->stream_index = 0;
            auto notSync = samples[i]->sampleAttachment(0, platform::kCMSampleAttachmentKey_NotSync);
            // The muxer builds its table of sync samples from this flag, and the seek below relies
            // on that table.
            if (!(notSync && *notSync->get<bool>())) packet->flags |= AV_PKT_FLAG_KEY;
            // The muxer takes over the packet's data here, so the free that follows releases just
            // the emptied packet.
            ASSERT_GE(av_interleaved_write_frame(out, packet), 0);
            av_packet_free(&packet);
        }
        // The trailer writes the movie's index, without which the file cannot be read, so it has
        // to come before the output is closed.
        av_write_trailer(out);
        avio_closep(&out->pb);
        avformat_free_context(out);
        // With count_frames ffprobe decodes the stream, so the 50 in its answer is the number of
        // pictures decoded, not a number taken from the index.
        auto [probed, streams] = transcodingTestCapture("ffprobe -v error -count_frames -show_entries "
                                                        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                                                        file.string() + "'");
        EXPECT_TRUE(probed) << streams;
        EXPECT_EQ(streams, std::string(c.hevc ? "hevc" : "h264") + ",320,240,50\n");
        // The null output decodes everything and writes nothing. At this log level any output is
        // an error, so the log has to be empty even when the exit status is 0.
        auto [decoded, log] = transcodingTestCapture("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null -");
        EXPECT_TRUE(decoded) << log;
        EXPECT_EQ(log, "");
        // Decoding from a forced key frame on needs nothing before it.
        auto [seeked, seekLog] = transcodingTestCapture("ffmpeg -nostdin -v error -ss 1.48 -i '" + file.string() +
                                                        "' -f null -");
        // 1.48 s is picture 37 at 25 a second, the last of the forced ones. Had it not been an IDR
        // picture, pictures after it could refer to earlier ones.
        EXPECT_TRUE(seeked) << seekLog;
        EXPECT_EQ(seekLog, "");
        fs::remove(file);
    }
}

// Each refusal is returned by the call itself and has its own code, so a caller can tell an
// unknown key from a known key with a value of the wrong type.
TEST(CompressionSession, RefusesPicturesOfAnotherSizeAndUnknownProperties) {
    platform::VTCompressionSessionRef session;
    int delivered = 0;
    ASSERT_EQ(platform::VTCompressionSessionCreate(320, 240, platform::kCMVideoCodecType_H264, nullptr, nullptr,
                                                   [&](platform::OSStatus, uint32_t, const platform::CMSampleBufferRef&) {
                                                       ++delivered;
                                                   },
                                                   &session),
              0);
    platform::CVPixelBufferRef other;
    ASSERT_EQ(platform::CVPixelBuffer::create(640, 480, platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                              nullptr, &other),
              platform::kCVReturnSuccess);
    // 640x480 does not fit a 320x240 session. The session reports this instead of scaling, so
    // scaling is up to the caller.
    EXPECT_EQ(platform::VTCompressionSessionEncodeFrame(session, other, platform::CMTimeMake(0, 25), platform::kCMTimeInvalid,
                                                        nullptr),
              platform::kVTParameterErr);
    EXPECT_EQ(platform::VTSessionSetProperty(session, "Quality", platform::CFValue(0.5)),
              platform::kVTPropertyNotSupportedErr);
    // The key is one the session knows, but a string is not a bit rate; hence a parameter error
    // here and not the one for an unsupported property.
    EXPECT_EQ(platform::VTSessionSetProperty(session, platform::kVTCompressionPropertyKey_AverageBitRate,
                                             platform::CFValue("fast")),
              platform::kVTParameterErr);
    // A refused picture does not reach the callback either, so a caller has to look at the
    // returned status.
    EXPECT_EQ(delivered, 0);
    platform::CMVideoCodecType vp9 = platform::kCMVideoCodecType_VP9;
    platform::VTCompressionSessionRef none;
    EXPECT_EQ(platform::VTCompressionSessionCreate(320, 240, vp9, nullptr, nullptr, nullptr, &none),
              platform::kVTCouldNotFindVideoEncoderErr);
}

TEST(HLSVideoVTEncoder, PropertiesFollowTheFrameRateAndBitRate) {
    struct Case {
        AVRational rate;
        int64_t bitrate;
        int64_t keyInterval, expectedRate, limitBytes;
    };
    // The byte limit is the bit rate times 1.25 over 8: 8000000 gives 1250000, and 1000 gives
    // 156.25, cut to 156. The key interval matches two seconds of pictures but is not below 24: 60
    // a second gives 120, while 10 a second would give 20 and gets 24. Half a picture a second is
    // reported as 1.
    const Case cases[] = {{{24000, 1001}, 8000000, 48, 24, 1250000},
                          {{10, 1}, 2000000, 24, 10, 312500},
                          {{1, 2}, 1000, 24, 1, 156},
                          {{60, 1}, 3000001, 120, 60, 468750}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyInterval);
        HLSVideoFrameTiming timing;
        timing.frameRate = c.rate;
        auto p = HLSVideoVTEncoder::compressionProperties(HLSVideoCodec::h264, c.bitrate, timing);
        EXPECT_EQ(p.integer(platform::kVTCompressionPropertyKey_MaxKeyFrameInterval), c.keyInterval);
        EXPECT_EQ(p.integer(platform::kVTCompressionPropertyKey_ExpectedFrameRate), c.expectedRate);
        EXPECT_EQ(p.integer(platform::kVTCompressionPropertyKey_AverageBitRate), c.bitrate);
        // The limit is a pair, bytes and then the seconds they apply to, here one second.
        EXPECT_EQ(*p.find(platform::kVTCompressionPropertyKey_DataRateLimits),
                  platform::CFValue(platform::CFArray{platform::CFValue(c.limitBytes), platform::CFValue(int64_t(1))}));
        EXPECT_EQ(p.boolean(platform::kVTCompressionPropertyKey_RealTime), true);
        EXPECT_EQ(p.boolean(platform::kVTCompressionPropertyKey_AllowFrameReordering), false);
        EXPECT_EQ(p.string(platform::kVTCompressionPropertyKey_ProfileLevel), platform::kVTProfileLevel_H264_High_AutoLevel);
    }
    // The codec decides the profile: High for H.264 above, Main for HEVC here. The timing keeps
    // its defaults because the profile does not depend on it.
    HLSVideoFrameTiming timing;
    EXPECT_EQ(HLSVideoVTEncoder::compressionProperties(HLSVideoCodec::hevc, 1, timing)
                  .string(platform::kVTCompressionPropertyKey_ProfileLevel),
              platform::kVTProfileLevel_HEVC_Main_AutoLevel);
}

// A real file's video track, read packet by packet.
struct TranscodingSource {
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    std::shared_ptr<FFTrack> track;
    // On failure it returns early and leaves track null, and a constructor cannot use ASSERT. Each
    // test therefore asserts track or stream before it uses the source.
    explicit TranscodingSource(const fs::path& file, AVMediaType type = AVMEDIA_TYPE_VIDEO) {
        EXPECT_TRUE(fs::exists(file)) << "missing fixture " << file;
        if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) return;
        avformat_find_stream_info(context, nullptr);
        int index = av_find_best_stream(context, type, -1, -1, nullptr, 0);
        if (index < 0) return;
        // Borrowed from the context, which owns it; it is valid until the context is closed.
        stream = context->streams[index];
        track = FFTrack::make(stream, context);
    }
    ~TranscodingSource() {
        // The track goes first, because closing the input frees the stream it was made from.
        track.reset();
        if (context) avformat_close_input(&context);
    }
    // Returns up to count packets of the chosen stream in file order, which is decode order, and
    // fewer at the end of the file. A second call goes on where the first one stopped.
    std::vector<FFFramePtr> packets(size_t count) {
        std::vector<FFFramePtr> out;
        AVPacket* packet = av_packet_alloc();
        auto converter = std::make_shared<const PtsToTime>(stream->time_base, 0.0);
        // The size is tested before the read, so no packet is taken from the file and lost once
        // there are enough.
        while (out.size() < count && av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == stream->index) {
                auto frame = FFFrame::make(packet, stream);
                frame->ptsToTime = converter;
                out.push_back(frame);
            }
            // Runs for packets of other streams too, because av_read_frame hands over a new
            // reference each time.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        return out;
    }
};

std::shared_ptr<AVFrame> grayFrame(int width, int height, AVPixelFormat format, AVColorRange range, int64_t pts,
                                   AVRational timeBase) {
    AVFrame* f = av_frame_alloc();
    f->width = width;
    f->height = height;
    f->format = format;
    f->color_range = range;
    f->pts = pts;
    f->time_base = timeBase;
    // The size and the format have to be set before this call, which works out the planes from
    // them. A timeout of the format or size after it would not change the buffers.
    EXPECT_GE(av_frame_get_buffer(f, 0), 0);
    // Stops at the first plane that is absent, so NV12 fills two planes and YUV420P three. Chroma
    // rows are rounded up: a height of 48 gives 24 and one of 47 also gives 24.
    for (int plane = 0; plane < 3 && f->data[plane]; ++plane)
        std::memset(f->data[plane], 128, size_t(f->linesize[plane]) * size_t(plane ? (height + 1) / 2 : height));
    return std::shared_ptr<AVFrame>(f, [](AVFrame* x) { av_frame_free(&x); });
}

TEST(HLSVideoVTEncoder, APictureTwoMillisecondsBeforeTheSegmentIsDroppedAndHalfAMillisecondIsKept) {
    TranscodingSource source(testsupport::fixture("airplay/gop2.mp4"));
    ASSERT_TRUE(source.track);
    AirPlaySettings settings;
    HLSVideoVTEncoder encoder(source.track, settings);
    EXPECT_EQ(encoder.outputSize().width, 320);
    // Pictures before 2.0 s belong to an earlier segment, but a small tolerance allows for
    // rounding: 1998 ms is 2 ms early and is dropped, while 3999/2000 s is 1.9995 s, half a
    // millisecond early, and is kept.
    encoder.setSegmentStart(2.0);
    const AVRational ms{1, 1000};
    EXPECT_TRUE(encoder.encode({1998, ms, grayFrame(320, 240, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 1998, ms), nullptr}, true).empty());
    std::vector<FFFramePtr> packets = encoder.encode(
        {3999, {1, 2000}, grayFrame(320, 240, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 3999, {1, 2000}), nullptr}, true);
    // A packet may come back from encode itself or later, so the encoder is finished first and
    // both sources are joined before counting.
    encoder.completeFrames();
    auto rest = encoder.takePendingPackets();
    packets.insert(packets.end(), rest.begin(), rest.end());
    ASSERT_EQ(packets.size(), 1u);  // only the picture at 1.9995 s
    EXPECT_TRUE(packets[0]->isKeyFrame());
    // The packet keeps the picture's own time, converted to the encoder's time base, and is not
    // moved to the segment start at 2.0 s.
    EXPECT_EQ(packets[0]->packet()->pts,
              av_rescale_q(3999, {1, 2000}, encoder.timeBase()));
    ASSERT_TRUE(encoder.codecParameters());
    EXPECT_EQ(encoder.codecParameters()->codec_id, AV_CODEC_ID_H264);
    // An avcC record starts with its version, 1, while Annex B data starts with the zero byte of a
    // start code.
    EXPECT_EQ(encoder.codecParameters()->extradata[0], 1);  // an avcC record, not Annex B
}

// A decoded buffer of another size than the session's is scaled first, never submitted as it is.
TEST(HLSVideoVTEncoder, PixelBuffersOfAnotherSizeGoThroughTheTransformer) {
    TranscodingSource source(testsupport::fixture("airplay/gop2.mp4"));
    ASSERT_TRUE(source.track);
    HLSVideoVTEncoder encoder(source.track, AirPlaySettings{});
    platform::CVPixelBufferRef big, fitting;
    ASSERT_EQ(platform::CVPixelBuffer::create(640, 480, platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                              nullptr, &big),
              platform::kCVReturnSuccess);
    ASSERT_EQ(platform::CVPixelBuffer::create(320, 240, platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                              nullptr, &fitting),
              platform::kCVReturnSuccess);
    // The picture comes as a pixel buffer with no image, the form in which the hardware codec
    // delivers it. At 640x480 it has to be scaled to the 320x240 session.
    encoder.encode({0, {1, 25}, nullptr, big}, true);
    EXPECT_EQ(encoder.transformedCount(), 1);
    encoder.encode({1, {1, 25}, nullptr, fitting}, false);
    EXPECT_EQ(encoder.transformedCount(), 1);  // the session's own size and format pass unchanged
    encoder.completeFrames();
    // The results of both encode calls were dropped above, so two packets here mean that neither
    // was handed out before completeFrames.
    EXPECT_EQ(encoder.takePendingPackets().size() + 0u, 2u);
}

TEST(AVFrameToCVPixelBuffer, ThePoolIsBuiltOnceAndRebuiltOnARangeChange) {
    TranscodingSource source(testsupport::fixture("airplay/gop2.mp4"));
    ASSERT_TRUE(source.stream);
    AVFrameToCVPixelBuffer converter(source.stream, 25);
    auto first = converter.convert(grayFrame(64, 48, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 0, {1, 25}).get());
    // Kept for comparison: the same pool after the second picture means that it was reused.
    auto pool = converter.pixelBufferPool();
    auto second = converter.convert(grayFrame(64, 48, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 1, {1, 25}).get());
    EXPECT_EQ(converter.pixelBufferPool(), pool);
    EXPECT_EQ(first->width(), 64);
    // Size and format are the same as before; the full range alone makes the old pool unfit, since
    // the range is part of what the pool was built for.
    auto full = converter.convert(grayFrame(64, 48, AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, 2, {1, 25}).get());
    EXPECT_NE(converter.pixelBufferPool(), pool);
    EXPECT_EQ(full->width(), 64);
    EXPECT_EQ(converter.sourceDescription()->colorrange, AVCOL_RANGE_JPEG);
    // Just the format is set, so width and height stay 0. The converter has to reject this before
    // it replaces its stored description.
    AVFrame* empty = av_frame_alloc();
    empty->format = AV_PIX_FMT_YUV420P;
    try {
        converter.convert(empty);
        ADD_FAILURE() << "a picture of width 0 was converted";
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.context(), "AVFrameToCVPixelBuffer.reset.invalidDescription");
    }
    av_frame_free(&empty);
    EXPECT_EQ(converter.sourceDescription()->colorrange, AVCOL_RANGE_JPEG);  // nothing stored by the failure
}

// A software stand-in for the hardware codec: FFmpeg decodes into NV12 pixel buffers of a pool, each handed over
// with its packet; open test-decodes the delegate's probe packet.
class SoftwareVTCodec : public FFVTCodec {
public:
    // The delegate is held weakly and locked at each use, so the codec does not keep its user
    // alive and delivers nothing once the user is gone.
    SoftwareVTCodec(AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate)
        : stream_(stream), delegate_(std::move(delegate)) {}
    ~SoftwareVTCodec() override { close(); }
    bool open() override {
        const AVCodec* decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
        context_ = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(context_, stream_->codecpar);
        // With frame threads FFmpeg would hold pictures back for several packets. One thread lets
        // the single probe packet in open() give its picture at once.
        context_->thread_count = 1;
        if (avcodec_open2(context_, decoder, nullptr) < 0) return false;
        // Without a delegate or a probe packet there is nothing to try the codec on, and open
        // fails.
        auto delegate = delegate_.lock();
        FFFramePtr probe = delegate ? delegate->probeFrame() : nullptr;
        if (!probe) return false;
        decode(probe, true);
        // Drops the probe's state, so that the real packets start from a fresh decoder and not
        // after an extra key frame.
        avcodec_flush_buffers(context_);
        // The probe's picture goes through didDecode like any other, which raises the counter, so
        // the delegate has to keep it apart from the pictures it passes on.
        return testDecodes_ > 0;
    }
    // avcodec_free_context also clears the pointer, so closing twice is harmless, and the other
    // methods see a closed codec as null.
    void close() override {
        if (context_) avcodec_free_context(&context_);
    }
    void drain() override {
        if (!context_) return;
        // A null packet makes FFmpeg give out the pictures it still holds. After that it takes no
        // packets until it is flushed, hence the flush at the end.
        avcodec_send_packet(context_, nullptr);
        receive();
        avcodec_flush_buffers(context_);
    }
    void reserveReset() override {}
    void flush() override {
        if (context_) avcodec_flush_buffers(context_);
    }
    void decode(const FFFramePtr& frame, bool) override {
        if (!context_) return;
        // Stored before sending, because the picture may come out during a later call and
        // receive() looks up its packet by pts. A packet sent again with the same pts replaces the
        // earlier entry.
        packets_[frame->packet()->pts] = frame;
        if (avcodec_send_packet(context_, frame->packet()) < 0) return;
        receive();
    }
    void setSkipFrame(AVDiscard) override {}
    AVStream* stream() const override { return stream_; }
    // The pictures are decoded in software, but the decoder under test should meet what a hardware
    // codec would report.
    bool usingHardware() const override { return true; }
    bool hasPacketProcessor() const override { return false; }
    bool hasRemuxer() const override { return false; }
    std::optional<platform::OSType> codecType() const override { return platform::kCMVideoCodecType_H264; }
    int testDecodes_ = 0;

private:
    void receive() {
        AVFrame* picture = av_frame_alloc();
        // One packet may give no picture or several, so it reads until FFmpeg has no more to give.
        while (avcodec_receive_frame(context_, picture) == 0) {
            platform::CVPixelBufferRef buffer;
            // The buffer takes just the picture's size; its content is not copied, as the test
            // looks at times and at whether a pixel buffer came.
            platform::CVPixelBuffer::create(picture->width, picture->height,
                                            platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &buffer);
            auto it = packets_.find(picture->pts);
            auto delegate = delegate_.lock();
            // A picture whose pts matches no stored packet is dropped, because didDecode has to
            // name the packet it came from.
            if (delegate && it != packets_.end()) {
                ++testDecodes_;
                delegate->didDecode(*this, it->second, buffer, false);
            }
            av_frame_unref(picture);
        }
        av_frame_free(&picture);
    }
    AVStream* stream_;
    std::weak_ptr<FFVTCodecDelegate> delegate_;
    AVCodecContext* context_ = nullptr;
    std::map<int64_t, FFFramePtr> packets_;
};

struct ScopedSoftwareVTFactory {
    ScopedSoftwareVTFactory() {
        FFVTCodec::setFactory([](AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate) {
            return std::make_shared<SoftwareVTCodec>(stream, std::move(delegate));
        });
    }
    ~ScopedSoftwareVTFactory() { FFVTCodec::setFactory(nullptr); }
};

// K, P1, P2 decoded by the hardware codec, which fails on P2: the next decode falls back (FFmpeg with hardware
// acceleration finds no device, FFmpeg in software opens), replays K, P1, P2, and delivers only what is newer.
TEST(HLSFFVideoDecoder, FallsBackWithoutAGapOrADuplicatePicture) {
    testing::LogTap log;
    ScopedSoftwareVTFactory factory;
    TranscodingSource source(testsupport::fixture("airplay/gop2.mp4"));
    ASSERT_TRUE(source.track);
    auto packets = source.packets(8);
    ASSERT_EQ(packets.size(), 8u);
    ASSERT_TRUE(packets[0]->isKeyFrame());
    // Packet 2 in file order, the third one sent; packets 0 and 1 are decoded by the hardware
    // codec before it.
    const int64_t failing = packets[2]->packet()->pts;
    std::vector<std::pair<HLSVideoDecoderBackend, int64_t>> injected;
    bool failedOnce = false;
    // The hook decides whether a step fails. It is called with a null packet when a back end is
    // opened, and this one lets those calls pass. It fails a single decode, on videotoolbox only,
    // so the replay of the same packet by FFmpeg succeeds.
    HLSFFVideoDecoder decoder(source.track, HLSVideoDecoderBackend::videotoolbox,
                              [&](HLSVideoDecoderBackend backend, const FFFrame* packet) {
                                  if (packet && backend == HLSVideoDecoderBackend::videotoolbox &&
                                      packet->packet()->pts == failing && !failedOnce) {
                                      failedOnce = true;
                                      return true;
                                  }
                                  return false;
                              });
    std::vector<int64_t> delivered;
    std::vector<bool> fromPixelBuffer;
    auto sink = [&](const HLSDecodedVideoFrame& picture) {
        delivered.push_back(picture.pts);
        fromPixelBuffer.push_back(picture.pixelBuffer != nullptr);
        return std::vector<FFFramePtr>{};
    };
    std::vector<FFFramePtr> out;
    for (int i = 0; i < 3; ++i) decoder.decode(*packets[size_t(i)], out, sink);
    // P2 has failed by now, but the back end changes only when the next packet is decoded.
    EXPECT_EQ(decoder.backend(), HLSVideoDecoderBackend::videotoolbox);
    for (size_t i = 3; i < packets.size(); ++i) decoder.decode(*packets[i], out, sink);
    EXPECT_EQ(decoder.backend(), HLSVideoDecoderBackend::ffmpeg);
    decoder.drain(out, sink);
    std::vector<int64_t> expected;
    for (const auto& p : packets) expected.push_back(p->packet()->pts);
    // The packets are in decode order and the pictures come out in display order, so the expected
    // times are sorted.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(delivered, expected);  // every picture once, in order: the test decode of K is not among them
    EXPECT_TRUE(fromPixelBuffer[0]);
    EXPECT_TRUE(fromPixelBuffer[1]);
    EXPECT_FALSE(fromPixelBuffer.back());
    auto failed = log.linesStartingWith("HLSVideoDecoder.decode.failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].starts_with("HLSVideoDecoder.decode.failed codec=FFVTCodec backend=videotoolbox frame=")) << failed[0];
    EXPECT_EQ(log.linesStartingWith("HLSVideoDecode.openCodec.failed"),
              std::vector<std::string>{"HLSVideoDecode.openCodec.failed codec=FFVideoCodec hwaccel=true backend=ffmpeg_hwaccel"});
    // The replay starts at the key frame at 0.0 and covers three packets, K, P1 and P2. The packet
    // that set off the fallback is not counted.
    EXPECT_EQ(log.linesStartingWith("hls video decoder fallback"),
              std::vector<std::string>{"hls video decoder fallback to=ffmpeg keyframe=0.0 frameCount=3"});
}

TEST(HLSFFVideoDecoder, WithoutAnyBackEndItFailsWithNoAvailableCodec) {
    TranscodingSource source(testsupport::fixture("airplay/gop2.mp4"));
    ASSERT_TRUE(source.track);
    auto packets = source.packets(1);
    // Refuses each call without a packet, which is each attempt to open a back end, so the whole
    // chain from videotoolbox down runs out.
    HLSFFVideoDecoder decoder(source.track, HLSVideoDecoderBackend::videotoolbox,
                              [](HLSVideoDecoderBackend, const FFFrame* packet) { return packet == nullptr; });
    std::vector<FFFramePtr> out;
    auto sink = [](const HLSDecodedVideoFrame&) { return std::vector<FFFramePtr>{}; };
    decoder.collectPendingFrames(out, sink);  // nothing decoded yet: nothing to do
    decoder.drain(out, sink);
    try {
        decoder.decode(*packets[0], out, sink);
        ADD_FAILURE() << "a codec opened";
    } catch (const AirPlayError& e) {
        EXPECT_EQ(e.context(), "HLSVideoDecoder.openCodec.noAvailableCodec");
    }
    // With no back end to report, the transcoder that owns the decoder can tell this case from one
    // that worked.
    EXPECT_FALSE(decoder.backend().has_value());
    EXPECT_TRUE(out.empty());
}

// Without the hardware codec's factory (the product), the decoder goes on to FFmpeg and decodes every picture.
TEST(HLSFFVideoDecoder, TheProductDecodesWithFFmpegWhenNoHardwareCodecOpens) {
    TranscodingSource source(testsupport::fixture("airplay/gop2.mp4"));
    ASSERT_TRUE(source.track);
    auto packets = source.packets(60);
    HLSFFVideoDecoder decoder(source.track, HLSVideoDecoderBackend::videotoolbox);
    std::vector<int64_t> delivered;
    auto sink = [&](const HLSDecodedVideoFrame& p) {
        // FFmpeg's pictures arrive as images here, not as pixel buffers.
        EXPECT_TRUE(p.image);
        delivered.push_back(p.pts);
        return std::vector<FFFramePtr>{};
    };
    std::vector<FFFramePtr> out;
    for (const auto& p : packets) decoder.decode(*p, out, sink);
    // FFmpeg still holds the last pictures when the packets run out; without the drain there would
    // be fewer pictures than packets.
    decoder.drain(out, sink);
    EXPECT_EQ(decoder.backend(), HLSVideoDecoderBackend::ffmpeg);
    EXPECT_EQ(delivered.size(), packets.size());
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
    // The key frame is included in the 10, so 50 of the 60 packets came before it. The count
    // starts again at each key frame, as a replay need not go back further.
    EXPECT_EQ(decoder.inputFrameCount(), 10u);  // packets since the key frame at 2 s
}

// MARK: - Audio

std::shared_ptr<AVFrame> toneFrame(int samples, int rate, AVSampleFormat format, int channels) {
    AVFrame* f = av_frame_alloc();
    f->nb_samples = samples;
    f->sample_rate = rate;
    f->format = format;
    // Sets the default layout for the channel count. It has to be there before the buffer is
    // allocated, because the number of planes or the size of one depends on it.
    av_channel_layout_default(&f->ch_layout, channels);
    EXPECT_GE(av_frame_get_buffer(f, 0), 0);
    // A new buffer is not cleared, so the samples are set to silence; the tests look at counts and
    // times, not at the sound.
    av_samples_set_silence(f->extended_data, 0, samples, channels, format);
    return std::shared_ptr<AVFrame>(f, [](AVFrame* x) { av_frame_free(&x); });
}

// Samples that are already in the encoder's own format, so they can go straight into the FIFO
// without the resampler.
std::shared_ptr<AVFrame> fifoFrame(const HLSAACEncoder& encoder, int samples) {
    return toneFrame(samples, 48000, encoder.codecContext()->sample_fmt, 2);
}

TEST(HLSAACEncoder, AFIFOOf1500GivesOneFrameAndKeeps476UntilTheFlush) {
    HLSAACEncoder encoder(nullptr, 192000);
    encoder.writeToFIFO(fifoFrame(encoder, 1500).get());
    EXPECT_EQ(encoder.fifoSize(), 1500);
    // Without the flush only full frames of 1024 samples leave the FIFO: 1500 - 1024 = 476 stay,
    // and the next pts moves from 0 to 1024.
    encoder.drainFIFO(false);
    EXPECT_EQ(encoder.fifoSize(), 476);
    EXPECT_EQ(encoder.nextPTS(), 1024);
    // The flush sends the 476 samples as a short frame, and the pts moves by what was really sent:
    // 1024 + 476 = 1500.
    encoder.drainFIFO(true);
    EXPECT_EQ(encoder.fifoSize(), 0);
    EXPECT_EQ(encoder.nextPTS(), 1500);
    EXPECT_TRUE(encoder.drainFIFO(true).empty());  // an empty FIFO sends nothing
    EXPECT_EQ(encoder.nextPTS(), 1500);
}

TEST(HLSAACEncoder, TheAnchorMovesOnlyOnAGapWhileTheFIFOIsEmpty) {
    HLSAACEncoder encoder(nullptr, 192000);
    encoder.encode(toneFrame(1024, 48000, AV_SAMPLE_FMT_FLTP, 2).get(), 10.0);
    // The pts counts samples at 48 kHz, so 10 s is 480000.
    EXPECT_EQ(encoder.nextPTS(), 480000 + 1024);  // anchored at 10 s, one frame out
    EXPECT_EQ(encoder.fifoSize(), 0);
    // The first frame ends at 10.0213 s and this one claims to start 0.04 s later, or 1920
    // samples. That is still taken for jitter in the source's times and is not passed on.
    encoder.encode(toneFrame(500, 48000, AV_SAMPLE_FMT_FLTP, 2).get(), 10.0 + 1024 / 48000.0 + 0.04);
    EXPECT_EQ(encoder.nextPTS(), 481024);  // 40 ms of drift: stamping goes on
    EXPECT_EQ(encoder.fifoSize(), 500);
    // Moving the anchor now would also move the 500 samples that wait and belong right after the
    // first frame. The new 100 join them.
    encoder.encode(toneFrame(100, 48000, AV_SAMPLE_FMT_FLTP, 2).get(), 20.0);
    EXPECT_EQ(encoder.nextPTS(), 481024);  // a gap, but samples wait in the FIFO
    encoder.drainFIFO(true);
    // 500 + 100 = 600 samples went out, so 481024 becomes 481624.
    EXPECT_EQ(encoder.nextPTS(), 481624);
    encoder.encode(toneFrame(100, 48000, AV_SAMPLE_FMT_FLTP, 2).get(), 30.0);
    // 30 s at 48 kHz is 1440000. The 100 samples stay in the FIFO, so the pts is still the anchor
    // itself.
    EXPECT_EQ(encoder.nextPTS(), 1440000);  // a gap with an empty FIFO re-anchors
}

TEST(HLSAACEncoder, TheResamplerIsRebuiltOnAFormatRateOrChannelChange) {
    HLSAACEncoder encoder(nullptr, 128000);
    struct Step {
        int rate;
        AVSampleFormat format;
        int channels;
        int builds;
    };
    // builds is the running total. The second step repeats the first and adds none; each later
    // step changes the format, the rate or the channel count and adds one.
    const Step steps[] = {{48000, AV_SAMPLE_FMT_S16, 2, 1}, {48000, AV_SAMPLE_FMT_S16, 2, 1},
                          {48000, AV_SAMPLE_FMT_FLTP, 2, 2}, {44100, AV_SAMPLE_FMT_FLTP, 2, 3},
                          {44100, AV_SAMPLE_FMT_FLTP, 1, 4}, {44100, AV_SAMPLE_FMT_FLTP, 6, 5}};
    double t = 0;
    for (const Step& s : steps) {
        encoder.encode(toneFrame(1024, s.rate, s.format, s.channels).get(), t);
        // Moves on by the frame's real length, about 21.3 ms at 48 kHz and 23.2 ms at 44.1 kHz, so
        // that the times leave no gap.
        t += 1024.0 / s.rate;
        EXPECT_EQ(encoder.resamplerBuilds(), s.builds);
    }
}

TEST(HLSAACEncoder, ASampleRateBelowTwoFailsTheSegmentAndLeavesTheFIFO) {
    HLSAACEncoder encoder(nullptr, 128000);
    // 300 samples are less than a frame of 1024, so they stay in the FIFO and show whether a
    // failed call touched it.
    encoder.encode(toneFrame(300, 48000, AV_SAMPLE_FMT_FLTP, 2).get(), 0);
    for (int rate : {0, 1}) {
        auto broken = toneFrame(1 << 20, 48000, AV_SAMPLE_FMT_FLTP, 2);
        // Changed after the allocation, so the frame is sound in all but its rate.
        broken->sample_rate = rate;
        try {
            encoder.encode(broken.get(), 1.0);
            ADD_FAILURE() << "rate " << rate << " was encoded";
        } catch (const AirPlayError& e) {
            EXPECT_EQ(e.context(), "HLSAudioEncoder.encode.makeConvertedFrame");
        }
        // The failure comes before anything is written, so the samples that waited are neither
        // lost nor mixed with part of the broken frame.
        EXPECT_EQ(encoder.fifoSize(), 300);
    }
    // Frames that end before the segment are left alone; infinite times give nothing.
    encoder.setSegmentStart(5.0);
    // 48 samples last 1 ms, so the frame ends at 4.999 s, before the segment start at 5.0.
    EXPECT_TRUE(encoder.encode(toneFrame(48, 48000, AV_SAMPLE_FMT_FLTP, 2).get(), 4.998).empty());
    EXPECT_TRUE(encoder.encode(toneFrame(48, 48000, AV_SAMPLE_FMT_FLTP, 2).get(), INFINITY).empty());
    EXPECT_EQ(encoder.fifoSize(), 300);
}

// Mono 44.1 kHz, 5.1 AC-3 and DTS decode and come out as 48 kHz stereo AAC packets with sample-exact times.
TEST(HLSAudioTranscoding, SourcesOfAnyLayoutBecomeStereoAACAt48kHz) {
    for (const char* name : {"mono_44k.mkv", "ac3_51.mkv", "dts.mkv"}) {
        SCOPED_TRACE(name);
        TranscodingSource source(testsupport::fixture(std::string("airplay/") + name), AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(source.track);
        HLSFFAudioDecoder decoder(source.track);
        HLSAACEncoder encoder(source.track, AirPlaySettings{});
        std::vector<FFFramePtr> packets;
        // The count is far above what a short file holds, so this reads it to the end.
        for (const auto& packet : source.packets(100000)) {
            // The decoder calls back for each decoded frame with its time, the encoder turns it
            // into packets, and decode returns them. One source packet may give none while the
            // FIFO fills.
            auto got = decoder.decode(*packet, [&](const AVFrame* f, double time) { return encoder.encode(f, time); });
            packets.insert(packets.end(), got.begin(), got.end());
        }
        // Sends the samples left in the FIFO, which would otherwise be missing from the end.
        auto rest = encoder.drainFIFO(true);
        packets.insert(packets.end(), rest.begin(), rest.end());
        EXPECT_EQ(encoder.codecContext()->sample_rate, 48000);
        EXPECT_EQ(encoder.codecContext()->ch_layout.nb_channels, 2);
        ASSERT_GT(packets.size(), 200u);  // 6 s or more at 1,024 samples a packet
        // Steps of exactly 1024 show that the anchor was not moved in the middle of a file,
        // although the source times are rounded. The short last packet fits too, since it starts
        // where the one before it ended.
        for (size_t i = 1; i < packets.size(); ++i)
            ASSERT_EQ(packets[i]->pts - packets[i - 1]->pts, 1024) << i;
        // The next pts is the end of the last sample sent, so over 48000 it gives the end time in
        // seconds.
        const double seconds = double(encoder.nextPTS()) / 48000.0;
        EXPECT_GT(seconds, 5.9);
        EXPECT_LT(seconds, 8.2);
    }
}

}  // namespace
}  // namespace tavren
