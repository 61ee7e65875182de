// The hardware codec over decompression sessions, on the software stand-in device (the same strict session, with
// injected failures): which streams open and through which repair, pictures equal to FFmpeg's software decoder,
// failure counting, reserve reset, the delay queue, and no callback after invalidation. Also: the system's VA-API
// device is absent on a machine without a render node and every session then fails cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "application/engine/input/FFCodecPacketProcessor.h"
#include "application/engine/input/FFVTCodec.h"
#include "application/engine/input/tests/MediaFixtures.h"
#include "application/media/VideoDecodeStatus.h"
#include "platform/videotoolbox/VTDecompressionSession.h"
#include "platform/videotoolbox/standin/StandInDecoderDevice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace tavren;
using platform::StandInDecoderDevice;

namespace {

// A demuxed file: its video stream and every video packet as engine frames.
struct VTTestMedia {
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    std::vector<FFFramePtr> frames;

    explicit VTTestMedia(const std::string& name) {
        const std::string path = mediatest::fixture(name).string();
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return;
        if (avformat_find_stream_info(context, nullptr) < 0) return;
        const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) return;
        stream = context->streams[index];
        auto toTime = std::make_shared<PtsToTime>(stream->time_base, 0.0);
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == index) {
                auto frame = FFFrame::make(packet, stream);
                frame->ptsToTime = toTime;
                frames.push_back(frame);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    ~VTTestMedia() {
        frames.clear();
        avformat_close_input(&context);
    }
};

// What the codec hands its delegate, recorded from any thread.
class VTRecordingDelegate : public FFVTCodecDelegate, public FFCodecDelegate {
public:
    bool canOutput(FFVTCodec&, const FFFramePtr&) override { return true; }
    void didDecode(FFVTCodec&, const FFFramePtr& frame, const platform::CVPixelBufferRef& buffer, bool) override {
        inCallback.store(true);
        if (callbackPause.count() > 0) std::this_thread::sleep_for(callbackPause);
        {
            std::lock_guard<std::mutex> guard(mutex);
            pictures.push_back({frame->packet() ? frame->packet()->pts : frame->pts, buffer});
        }
        inCallback.store(false);
    }
    FFFramePtr probeFrame() override { return probe; }
    bool shouldRetry(FFVTCodec&) override {
        ++retries;
        return allowRetry;
    }
    void codecDidFail(FFCodec& codec) override {
        std::lock_guard<std::mutex> guard(mutex);
        failures.push_back(static_cast<FFVTDecompressionCodec&>(codec).failCount());
    }
    size_t pictureCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return pictures.size();
    }

    FFFramePtr probe;
    bool allowRetry = true;
    std::atomic<int> retries{0};
    std::atomic<bool> inCallback{false};
    std::chrono::milliseconds callbackPause{0};
    std::mutex mutex;
    std::vector<std::pair<int64_t, platform::CVPixelBufferRef>> pictures;
    std::vector<int> failures;
};

// FFmpeg's software decoder over the same packets: every picture by packet pts.
std::map<int64_t, AVFrame*> vtSoftwarePictures(const VTTestMedia& media) {
    std::map<int64_t, AVFrame*> out;
    const AVCodec* decoder = avcodec_find_decoder(media.stream->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(context, media.stream->codecpar);
    context->thread_count = 1;
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        avcodec_free_context(&context);
        return out;
    }
    auto collect = [&] {
        for (;;) {
            AVFrame* frame = av_frame_alloc();
            if (avcodec_receive_frame(context, frame) < 0) {
                av_frame_free(&frame);
                return;
            }
            out[frame->pts] = frame;
        }
    };
    for (const auto& f : media.frames) {
        avcodec_send_packet(context, f->packet());
        collect();
    }
    avcodec_send_packet(context, nullptr);
    collect();
    avcodec_free_context(&context);
    return out;
}

// Whether a bi-planar 4:2:0 buffer holds exactly the planar picture (8-bit, or 10-bit in the high bits).
bool vtSamePicture(const platform::CVPixelBuffer& buffer, const AVFrame* frame) {
    if (buffer.width() != frame->width || buffer.height() != frame->height) return false;
    const bool deep = frame->format == AV_PIX_FMT_YUV420P10LE;
    const int w = frame->width, h = frame->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = buffer.baseAddressOfPlane(0) + size_t(y) * buffer.bytesPerRowOfPlane(0);
        const uint8_t* src = frame->data[0] + size_t(y) * frame->linesize[0];
        for (int x = 0; x < w; ++x) {
            const int got = deep ? reinterpret_cast<const uint16_t*>(row)[x] >> 6 : row[x];
            const int want = deep ? reinterpret_cast<const uint16_t*>(src)[x] : src[x];
            if (got != want) return false;
        }
    }
    for (int y = 0; y < ch; ++y) {
        const uint8_t* row = buffer.baseAddressOfPlane(1) + size_t(y) * buffer.bytesPerRowOfPlane(1);
        const uint8_t* u = frame->data[1] + size_t(y) * frame->linesize[1];
        const uint8_t* v = frame->data[2] + size_t(y) * frame->linesize[2];
        for (int x = 0; x < cw; ++x) {
            int gu, gv, wu, wv;
            if (deep) {
                gu = reinterpret_cast<const uint16_t*>(row)[2 * x] >> 6;
                gv = reinterpret_cast<const uint16_t*>(row)[2 * x + 1] >> 6;
                wu = reinterpret_cast<const uint16_t*>(u)[x];
                wv = reinterpret_cast<const uint16_t*>(v)[x];
            } else {
                gu = row[2 * x], gv = row[2 * x + 1], wu = u[x], wv = v[x];
            }
            if (gu != wu || gv != wv) return false;
        }
    }
    return true;
}

FFFramePtr vtFirstKey(const VTTestMedia& media) {
    for (const auto& f : media.frames)
        if (f->isKeyFrame()) return f;
    return nullptr;
}

}  // namespace

// Which streams open, through which repair, on the stand-in device; every stream that opens decodes to pictures
// bit-exact with FFmpeg's software decoder (8-bit samples equal; 10-bit samples equal in the high ten bits).
TEST(FFVTDecompressionCodec, OpensDirectlyOrAfterRepairAndDecodesLikeFFmpeg) {
    using P = VideoDecodeStatus::Processing;
    struct Case {
        const char* name;
        const char* fixture;
        platform::OSStatus refuseHardware;  // injected for sessions that require hardware
        platform::VTDecoderDevice::Outcome firstPicture;
        bool allowRetry;
        bool opens;
        P processing;
        const char* type;
    };
    const platform::VTDecoderDevice::Outcome fine{};
    const platform::VTDecoderDevice::Outcome malfunction{platform::kVTVideoDecoderMalfunctionErr, false};
    const platform::VTDecoderDevice::Outcome noImage{0, false};
    const Case cases[] = {
        {"H.264 in MP4 opens at once", "h264_aac.mp4", 0, fine, true, true, P::none, "avc1"},
        {"H.264 refused in hardware: packet processor", "h264_aac.mp4", platform::kVTCouldNotFindVideoDecoderErr,
         fine, true, true, P::packetProcessor, "avc1"},
        {"H.264 refused in hardware, no retry allowed", "h264_aac.mp4", platform::kVTCouldNotFindVideoDecoderErr,
         fine, false, false, P::none, "avc1"},
        {"H.264 test picture malfunctions: packet processor", "h264_aac.mp4", 0, malfunction, true, true,
         P::packetProcessor, "avc1"},
        {"H.264 test picture without image: packet processor", "h264_aac.mp4", 0, noImage, true, true,
         P::packetProcessor, "avc1"},
        {"Annex B H.264 has no avcC: packet processor", "h264_annexb.ts", 0, fine, true, true, P::packetProcessor,
         "avc1"},
        {"Annex B HEVC has no hvcC: packet processor", "hevc_annexb.ts", 0, fine, true, true, P::packetProcessor,
         "hvc1"},
        {"HEVC refused in hardware, no in-band sets: remuxer", "hevc_hdr10.mp4",
         platform::kVTCouldNotFindVideoDecoderErr, fine, true, true, P::remuxer, "hvc1"},
        {"10-bit H.264 is refused even after repair", "h264_10bit.mkv", 0, fine, true, false, P::none, "avc1"},
        {"VP9 opens with a record built from its parameters", "vp9_opus.webm", 0, fine, true, true, P::none, "vp09"},
        {"VP9 refused in hardware has no retry", "vp9_opus.webm", platform::kVTCouldNotFindVideoDecoderErr, fine,
         true, false, P::none, "vp09"},
        {"MPEG-2 has no codec type", "mpeg2_interlaced.ts", 0, fine, true, false, P::none, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        REQUIRE_FIXTURE(c.fixture);
        VTTestMedia media(c.fixture);
        ASSERT_TRUE(media.stream);
        ASSERT_FALSE(media.frames.empty());
        auto device = std::make_shared<StandInDecoderDevice>();
        if (c.refuseHardware) device->failCreate(c.refuseHardware, true);
        device->setOutcome(0, c.firstPicture);
        auto delegate = std::make_shared<VTRecordingDelegate>();
        delegate->allowRetry = c.allowRetry;
        delegate->probe = vtFirstKey(media);
        auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
        if (c.type)
            EXPECT_EQ(platform::fourCCString(codec->codecType().value_or(0)), c.type);
        else
            EXPECT_FALSE(codec->codecType());
        ASSERT_EQ(codec->open(), c.opens);
        if (!c.type) EXPECT_EQ(device->sessionsCreated() + device->sessionsRefused(), 0);
        if (!c.opens) {
            codec->close();
            continue;
        }
        EXPECT_EQ(codec->hasPacketProcessor(), c.processing == P::packetProcessor);
        EXPECT_EQ(codec->hasRemuxer(), c.processing == P::remuxer);
        EXPECT_FALSE(codec->usingHardware());  // the stand-in is software, and says so
        {
            std::lock_guard<std::mutex> guard(delegate->mutex);
            delegate->pictures.clear();
        }
        codec->flush();
        // In remux mode the last group is read back by a synchronous decode of its last packet.
        for (size_t i = 0; i < media.frames.size(); ++i)
            codec->decode(media.frames[i], codec->hasRemuxer() && i + 1 == media.frames.size());
        codec->drain();
        auto reference = vtSoftwarePictures(media);
        ASSERT_FALSE(reference.empty());
        std::lock_guard<std::mutex> guard(delegate->mutex);
        // Every packet gives its picture, in presentation order. Remuxed packets carry the container's times:
        // those pictures are matched by position.
        EXPECT_EQ(delegate->pictures.size(), reference.size());
        auto next = reference.begin();
        for (const auto& [pts, buffer] : delegate->pictures) {
            ASSERT_TRUE(buffer);
            auto it = codec->hasRemuxer() ? next++ : reference.find(pts);
            ASSERT_NE(it, reference.end()) << pts;
            EXPECT_TRUE(vtSamePicture(*buffer, it->second)) << "picture at " << pts;
        }
        EXPECT_TRUE(delegate->failures.empty());
        for (auto& [pts, frame] : reference) av_frame_free(&frame);
        codec->close();
    }
}
