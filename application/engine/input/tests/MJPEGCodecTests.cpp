// Motion JPEG through TurboJPEG: pictures equal FFmpeg's decoder's, batches of four, and packets that do not match
// the stream are dropped (run under the AddressSanitizer).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "application/engine/input/FFMJPEGCodec.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/tests/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

using namespace tavren;

namespace {

struct Picture {
    double time = 0;
    int64_t pts = 0;
    int format = -1;
    int range = 0;
    std::vector<std::vector<uint8_t>> planes;  // tightly packed Y, U, V
};

std::vector<std::vector<uint8_t>> packedPlanes(const AVFrame* frame) {
    const auto* description = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    std::vector<std::vector<uint8_t>> planes;
    for (int i = 0; i < 3; ++i) {
        const int width = i == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, description->log2_chroma_w);
        const int height = i == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, description->log2_chroma_h);
        std::vector<uint8_t> plane;
        for (int y = 0; y < height; ++y)
            plane.insert(plane.end(), frame->data[i] + y * frame->linesize[i], frame->data[i] + y * frame->linesize[i] + width);
        planes.push_back(std::move(plane));
    }
    return planes;
}

class Collector : public FFVideoCodecDelegate {
public:
    void codecDidFail(FFCodec&) override { ++failures; }
    void didDecodeFrame(FFCodec&, AVFrame* frame, double time) override {
        pictures.push_back({time, frame->pts, frame->format, frame->color_range, packedPlanes(frame)});
    }
    void didDecodePixelBuffer(FFCodec&, const platform::CVPixelBufferRef&, double) override {}
    std::vector<Picture> pictures;
    int failures = 0;
};

// The fixture's stream and its packets.
struct Clip {
    std::shared_ptr<FFFormatContext> context;
    AVStream* stream = nullptr;
    std::vector<FFFramePtr> packets;
};

Clip openClip() {
    Clip clip;
    clip.context = FFFormatContext::make(fileURL(mediatest::fixture("mjpeg.avi").string()), nullptr);
    if (!clip.context) return clip;
    for (AVStream* stream : clip.context->streams())
        if (stream && stream->codecpar->codec_id == AV_CODEC_ID_MJPEG) clip.stream = stream;
    mediatest::readAll(*clip.context, [&](const FFFramePtr& frame) {
        if (clip.stream && frame->packet() && frame->packet()->stream_index == clip.stream->index)
            clip.packets.push_back(frame);
    });
    return clip;
}

// A JPEG of a grey ramp with the given size and subsampling.
std::vector<uint8_t> makeJPEG(int width, int height, int subsampling) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(compressor, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, subsampling, 90, 0);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

FFFramePtr packetOf(const std::vector<uint8_t>& bytes, AVStream* stream, int64_t pts) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, int(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet->data);
    packet->pts = packet->dts = pts;
    packet->stream_index = stream->index;
    auto frame = FFFrame::make(packet, stream);
    av_packet_free(&packet);
    frame->ptsToTime = std::make_shared<PtsToTime>(stream->time_base, 0.0);
    return frame;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    if (sum == 0) return 1000;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

}  // namespace

TEST(FFMJPEGCodec, OpensOnlyFullRangeMJPEGOfAKnownLayout) {
    REQUIRE_FIXTURE("mjpeg.avi");
    Clip clip = openClip();
    ASSERT_TRUE(clip.stream);
    struct Case {
        const char* name;
        AVCodecID codec;
        int format;
        AVColorRange range;
        int width;
        std::optional<int> output;
    };
    const Case cases[] = {
        {"4:2:0", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, 320, AV_PIX_FMT_YUV420P},
        {"4:2:2", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_JPEG, 320, AV_PIX_FMT_YUV422P},
        {"4:4:4", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_JPEG, 320, AV_PIX_FMT_YUV444P},
        {"limited range", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_MPEG, 320, std::nullopt},
        {"another codec", AV_CODEC_ID_H264, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, 320, std::nullopt},
        {"RGB", AV_CODEC_ID_MJPEG, AV_PIX_FMT_RGB24, AVCOL_RANGE_JPEG, 320, std::nullopt},
        {"no width", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, 0, std::nullopt},
    };
    AVCodecParameters* saved = avcodec_parameters_alloc();
    avcodec_parameters_copy(saved, clip.stream->codecpar);
    for (const auto& c : cases) {
        clip.stream->codecpar->codec_id = c.codec;
        clip.stream->codecpar->format = c.format;
        clip.stream->codecpar->color_range = c.range;
        clip.stream->codecpar->width = c.width;
        auto collector = std::make_shared<Collector>();
        FFMJPEGCodec codec(clip.stream, collector);
        EXPECT_EQ(codec.open(), c.output.has_value()) << c.name;
        if (c.output) {
            EXPECT_EQ(codec.pixelFormat(), c.output) << c.name;
        }
    }
    avcodec_parameters_copy(clip.stream->codecpar, saved);
    avcodec_parameters_free(&saved);
}

TEST(FFMJPEGCodec, PicturesMatchFFmpegsDecoder) {
    REQUIRE_FIXTURE("mjpeg.avi");
    Clip clip = openClip();
    ASSERT_TRUE(clip.stream);
    ASSERT_GE(clip.packets.size(), 8u);
    auto collector = std::make_shared<Collector>();
    FFMJPEGCodec codec(clip.stream, collector);
    ASSERT_TRUE(codec.open());
    for (const auto& packet : clip.packets) codec.decode(packet, false);
    codec.drain();

    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(context, clip.stream->codecpar);
    ASSERT_EQ(avcodec_open2(context, decoder, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<std::vector<uint8_t>>> reference;
    for (const auto& packet : clip.packets) {
        ASSERT_EQ(avcodec_send_packet(context, packet->packet()), 0);
        while (avcodec_receive_frame(context, frame) == 0) reference.push_back(packedPlanes(frame));
    }
    av_frame_free(&frame);
    avcodec_free_context(&context);

    ASSERT_EQ(collector->pictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        const auto& picture = collector->pictures[i];
        EXPECT_EQ(picture.format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(picture.range, AVCOL_RANGE_JPEG);
        EXPECT_EQ(picture.pts, clip.packets[i]->packet()->pts);
        for (size_t p = 0; p < 3; ++p) EXPECT_GE(psnr(picture.planes[p], reference[i][p]), 45.0) << i << " plane " << p;
    }
}

TEST(FFMJPEGCodec, BatchesOfFourDrainFlushAndSynchronousDecodes) {
    REQUIRE_FIXTURE("mjpeg.avi");
    Clip clip = openClip();
    ASSERT_TRUE(clip.stream);
    ASSERT_GE(clip.packets.size(), 8u);
    auto collector = std::make_shared<Collector>();
    FFMJPEGCodec codec(clip.stream, collector);
    ASSERT_TRUE(codec.open());
    auto pts = [&](size_t i) { return clip.packets[i]->packet()->pts; };

    for (size_t i = 0; i < 3; ++i) codec.decode(clip.packets[i], false);
    EXPECT_TRUE(collector->pictures.empty());  // the batch is not complete
    codec.drain();
    ASSERT_EQ(collector->pictures.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(collector->pictures[i].pts, pts(i));

    collector->pictures.clear();
    for (size_t i = 0; i < 3; ++i) codec.decode(clip.packets[i], false);
    codec.flush();
    EXPECT_TRUE(collector->pictures.empty());
    for (size_t i = 4; i < 7; ++i) codec.decode(clip.packets[i], false);
    EXPECT_TRUE(collector->pictures.empty());  // after a flush the next packet starts a new batch
    codec.decode(clip.packets[7], false);
    ASSERT_EQ(collector->pictures.size(), 4u);
    EXPECT_EQ(collector->pictures.front().pts, pts(4));
    EXPECT_EQ(collector->pictures.back().pts, pts(7));

    collector->pictures.clear();
    codec.decode(clip.packets[1], true);
    ASSERT_EQ(collector->pictures.size(), 1u);
    EXPECT_EQ(collector->pictures[0].pts, pts(1));
    EXPECT_NEAR(collector->pictures[0].time, double(pts(1)) * av_q2d(clip.stream->time_base), 1e-9);
}

TEST(FFMJPEGCodec, PacketsThatDoNotMatchTheStreamAreDropped) {
    REQUIRE_FIXTURE("mjpeg.avi");
    Clip clip = openClip();
    ASSERT_TRUE(clip.stream);
    const int width = clip.stream->codecpar->width, height = clip.stream->codecpar->height;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"4:4:4 in a 4:2:0 stream", makeJPEG(width, height, TJSAMP_444)},
        {"4:2:2 in a 4:2:0 stream", makeJPEG(width, height, TJSAMP_422)},
        {"grey in a 4:2:0 stream", makeJPEG(width, height, TJSAMP_GRAY)},
        {"wider", makeJPEG(width * 2, height, TJSAMP_420)},
        {"taller", makeJPEG(width, height + 16, TJSAMP_420)},
        {"not a JPEG", std::vector<uint8_t>(4000, 0x5A)},
        {"a cut JPEG", [&] {
             auto bytes = makeJPEG(width, height, TJSAMP_420);
             bytes.resize(bytes.size() / 3);
             return bytes;
         }()},
    };
    for (const auto& c : cases) {
        auto collector = std::make_shared<Collector>();
        FFMJPEGCodec codec(clip.stream, collector);
        ASSERT_TRUE(codec.open());
        codec.decode(clip.packets[0], false);
        codec.decode(packetOf(c.bytes, clip.stream, 1000), false);
        codec.decode(clip.packets[2], false);
        codec.drain();
        std::vector<int64_t> delivered;
        for (const auto& picture : collector->pictures) delivered.push_back(picture.pts);
        if (std::string(c.name) == "a cut JPEG") {
            // TurboJPEG may fill in a cut picture; whatever it gives stays inside the planes.
            EXPECT_GE(delivered.size(), 2u) << c.name;
        } else {
            EXPECT_EQ(delivered, (std::vector<int64_t>{clip.packets[0]->packet()->pts, clip.packets[2]->packet()->pts}))
                << c.name;
        }
    }
    // A matching JPEG made here decodes, and one without pts is timed by its dts.
    auto collector = std::make_shared<Collector>();
    FFMJPEGCodec codec(clip.stream, collector);
    ASSERT_TRUE(codec.open());
    auto good = packetOf(makeJPEG(width, height, TJSAMP_420), clip.stream, 77);
    good->packet()->pts = AV_NOPTS_VALUE;
    codec.decode(good, true);
    ASSERT_EQ(collector->pictures.size(), 1u);
    EXPECT_EQ(collector->pictures[0].pts, 77);
}

namespace {
class MJPEGSink : public FFVideoDecoderDelegate {
public:
    bool quitRequested() const override { return false; }
    bool canDecode(FFDecoder&, const FFFramePtr&) override { return true; }
    void didDecodeFrame(FFVideoDecoder&, AVFrame* frame, FFMovieState, const std::shared_ptr<const PtsToTime>&,
                        AVStream*, double) override {
        std::lock_guard<std::mutex> guard(mutex);
        pts.push_back(frame->pts);
        formats.push_back(frame->format);
    }
    void decoderHardwareDidFail(FFVideoDecoder&) override {}
    void decoderDidFindDiscord(FFVideoDecoder&) override {}
    std::mutex mutex;
    std::vector<int64_t> pts;
    std::vector<int> formats;
};
}  // namespace

TEST(FFVideoDecoder, MJPEGAllowedForLIBJPEGDecodesThroughTurboJPEGOnceInstalled) {
    REQUIRE_FIXTURE("mjpeg.avi");
    auto asset = FFMovieAsset::make(fileURL(mediatest::fixture("mjpeg.avi").string()), nullptr, false);
    ASSERT_TRUE(asset && asset->mainVideoTrack());
    std::vector<FFFramePtr> packets;
    const int index = asset->mainVideoTrack()->stream()->index;
    mediatest::readAll(*asset->formatContext(), [&](const FFFramePtr& frame) {
        if (frame->packet() && frame->packet()->stream_index == index) packets.push_back(frame);
    });
    ASSERT_GE(packets.size(), 5u);
    for (bool installed : {false, true}) {
        if (installed) FFVideoDecoder::setMJPEGCodecFactory(makeMJPEGCodecFactory());
        auto sink = std::make_shared<MJPEGSink>();
        auto decoder = FFVideoDecoder::make(asset->mainVideoTrack(), sink);
        decoder->allowLIBJPEG = true;
        ASSERT_TRUE(decoder->openCodec());
        EXPECT_EQ(bool(std::dynamic_pointer_cast<FFMJPEGCodec>(decoder->codec())), installed);
        for (const auto& packet : packets) decoder->decode(packet, false);
        decoder->drain();
        for (int i = 0; i < 2000 && !decoder->isEmpty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        decoder->closeCodec();
        FFVideoDecoder::setMJPEGCodecFactory(nullptr);
        std::lock_guard<std::mutex> guard(sink->mutex);
        ASSERT_EQ(sink->pts.size(), packets.size()) << installed;
        for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(sink->pts[i], packets[i]->packet()->pts);
        EXPECT_EQ(sink->formats.front(), installed ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVJ420P);
    }
}
