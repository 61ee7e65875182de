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
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/input/FFVideoDecoder.h"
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
        if (!c.type) { EXPECT_EQ(device->sessionsCreated() + device->sessionsRefused(), 0); }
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

// Decode failures: ordinary errors are silent up to sixteen, the seventeenth tells the delegate; a malfunction or a
// picture without an image tells it at once; reference-missing statuses never count.
TEST(FFVTDecompressionCodec, FailuresAreCountedAndReportedByKind) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    struct Case {
        const char* name;
        platform::VTDecoderDevice::Outcome outcome;
        size_t frames;
        std::vector<int> reportedAt;  // failCount at each report
        int finalCount;
    };
    const Case cases[] = {
        {"sixteen bad pictures stay silent", {platform::kVTVideoDecoderBadDataErr, false}, 16, {}, 16},
        {"the seventeenth reports", {platform::kVTVideoDecoderBadDataErr, false}, 17, {17}, 17},
        {"every later one reports too", {platform::kVTVideoDecoderBadDataErr, false}, 19, {17, 18, 19}, 19},
        {"a malfunction reports at once", {platform::kVTVideoDecoderMalfunctionErr, false}, 1, {1}, 1},
        {"no image reports at once", {0, false}, 1, {1}, 1},
        {"missing references never count", {platform::kVTVideoDecoderReferenceMissingErr, false}, 20, {}, 0},
    };
    VTTestMedia media("h264_aac.mp4");
    ASSERT_GE(media.frames.size(), 20u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<StandInDecoderDevice>();
        device->setOutcomeFrom(0, c.outcome);
        auto delegate = std::make_shared<VTRecordingDelegate>();
        auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
        ASSERT_TRUE(codec->open());  // no probe frame: nothing decoded while opening
        for (size_t i = 0; i < c.frames; ++i) codec->decode(media.frames[i], false);
        codec->drain();
        std::lock_guard<std::mutex> guard(delegate->mutex);
        EXPECT_EQ(delegate->failures, c.reportedAt);
        EXPECT_EQ(codec->failCount(), c.finalCount);
        EXPECT_TRUE(delegate->pictures.empty());
    }
    // Each delivered picture lowers the count by one; flush sets it to 0.
    auto device = std::make_shared<StandInDecoderDevice>();
    for (int i = 0; i < 5; ++i) device->setOutcome(i, {platform::kVTVideoDecoderBadDataErr, false});
    auto delegate = std::make_shared<VTRecordingDelegate>();
    auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
    ASSERT_TRUE(codec->open());
    for (size_t i = 0; i < 8; ++i) codec->decode(media.frames[i], false);
    codec->drain();
    EXPECT_EQ(codec->failCount(), 2);  // five failures, then three pictures
    codec->flush();
    EXPECT_EQ(codec->failCount(), 0);
}

// Frames before the first key frame after a flush, and frames timed before that key frame, are never decoded.
TEST(FFVTDecompressionCodec, NothingIsDecodedBeforeTheFirstKeyFrameOrBeforeItsTime) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    VTTestMedia media("h264_aac.mp4");
    auto device = std::make_shared<StandInDecoderDevice>();
    auto delegate = std::make_shared<VTRecordingDelegate>();
    auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
    ASSERT_TRUE(codec->open());
    size_t secondKey = 0;
    for (size_t i = 1; i < media.frames.size() && !secondKey; ++i)
        if (media.frames[i]->isKeyFrame()) secondKey = i;
    ASSERT_GT(secondKey, 2u);
    for (size_t i = 1; i < secondKey; ++i) codec->decode(media.frames[i], false);  // no key frame yet
    codec->drain();
    EXPECT_EQ(delegate->pictureCount(), 0u);
    EXPECT_TRUE(delegate->failures.empty());
    // From the second key frame on: a frame timed before it (a leading picture) is dropped too.
    const double keyTime = media.frames[secondKey]->ptsToTime->getTimeWithPts(media.frames[secondKey]->packet()->pts);
    codec->decode(media.frames[secondKey], false);
    codec->decode(media.frames[1], false);  // non-key, earlier
    codec->drain();
    std::lock_guard<std::mutex> guard(delegate->mutex);
    ASSERT_EQ(delegate->pictures.size(), 1u);
    EXPECT_NEAR(media.frames[secondKey]->ptsToTime->getTimeWithPts(delegate->pictures[0].first), keyTime, 1e-9);
}

// After a reserve reset, decode calls and late callbacks do nothing until flush; then decoding starts again.
TEST(FFVTDecompressionCodec, ReserveResetStopsDecodingAndOutputUntilFlush) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    VTTestMedia media("h264_aac.mp4");
    auto device = std::make_shared<StandInDecoderDevice>();
    auto delegate = std::make_shared<VTRecordingDelegate>();
    auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
    ASSERT_TRUE(codec->open());
    for (size_t i = 0; i < 10; ++i) codec->decode(media.frames[i], false);
    codec->reserveReset();  // pictures still held by the session come back late and are dropped
    for (size_t i = 10; i < 20; ++i) codec->decode(media.frames[i], false);
    codec->waitForAsynchronousFrames();  // does not wait while a reset is reserved
    codec->flush();
    const size_t before = delegate->pictureCount();
    EXPECT_LT(before, 10u);
    for (size_t i = 0; i < 10; ++i) codec->decode(media.frames[i], false);
    codec->drain();
    EXPECT_EQ(delegate->pictureCount(), before + 10);
}

// Invalidation waits for a running callback, and no callback arrives after close returns.
TEST(FFVTDecompressionCodec, NoCallbackRunsOrArrivesAfterClose) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    VTTestMedia media("h264_aac.mp4");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto device = std::make_shared<StandInDecoderDevice>();
        auto delegate = std::make_shared<VTRecordingDelegate>();
        delegate->callbackPause = std::chrono::milliseconds(5);
        auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
        ASSERT_TRUE(codec->open());
        for (const auto& frame : media.frames) codec->decode(frame, false);
        // Let some pictures come out, then close while the session is still busy.
        for (int i = 0; i < 2000 && delegate->pictureCount() < size_t(2 + round); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        codec->close();
        EXPECT_FALSE(delegate->inCallback.load());
        const size_t atClose = delegate->pictureCount();
        EXPECT_LT(atClose, media.frames.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(delegate->pictureCount(), atClose);
        codec.reset();  // releasing the codec after close is safe
    }
}

// A delay queue of depth 2: pictures timed 3, 1, 2, 5, 4 leave as 1, 2, 3 at the third, fourth and fifth insert;
// taking all gives 4 and 5. A picture without a time is a barrier later pictures are not sorted across.
TEST(FFVideoDelayQueue, OrdersByTimeBehindBarriers) {
    auto frameAt = [](std::optional<int64_t> pts) {
        AVPacket* packet = av_packet_alloc();
        packet->pts = pts ? *pts : AV_NOPTS_VALUE;
        auto frame = FFFrame::make(packet, nullptr);
        av_packet_free(&packet);
        return frame;
    };
    auto times = [](const std::vector<DecodedVideoFrame>& out) {
        std::vector<int64_t> t;
        for (const auto& p : out) t.push_back(p.frame->packet()->pts);
        return t;
    };
    FFVideoDelayQueue queue(2);
    std::vector<std::vector<int64_t>> left;
    for (int64_t pts : {3, 1, 2, 5, 4}) left.push_back(times(queue.insert({frameAt(pts), nullptr, false})));
    EXPECT_EQ(left, (std::vector<std::vector<int64_t>>{{}, {}, {1}, {2}, {3}}));
    EXPECT_EQ(times(queue.takeAll()), (std::vector<int64_t>{4, 5}));

    FFVideoDelayQueue barrier(10);
    barrier.insert({frameAt(5), nullptr, false});
    barrier.insert({frameAt(std::nullopt), nullptr, false});
    barrier.insert({frameAt(3), nullptr, false});
    barrier.insert({frameAt(4), nullptr, false});
    barrier.insert({frameAt(3), nullptr, false});
    const auto all = barrier.takeAll();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].frame->packet()->pts, 5);
    EXPECT_EQ(all[1].frame->packet()->pts, AV_NOPTS_VALUE);
    EXPECT_EQ(all[2].frame->packet()->pts, 3);
    EXPECT_EQ(all[3].frame->packet()->pts, 3);
    EXPECT_EQ(all[4].frame->packet()->pts, 4);
}

// Without a render node the system's VA-API device is absent: every session on it fails with
// kVTCouldNotFindVideoDecoderErr, hardware required or not, and the product's codec does not open.
TEST(VTDecompressionSession, TheSystemDeviceIsAbsentWithoutARenderNodeAndSessionsFailCleanly) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    const bool renderNode = std::filesystem::exists("/dev/dri");
    platform::VTDecoderDeviceRef system;
    const platform::OSStatus probed = platform::VTCopySystemDecoderDevice(&system);
    if (renderNode) {
        // A machine with a render node: the probe either gives a hardware device or fails with the same status.
        EXPECT_TRUE(probed == 0 ? system && system->isHardware() : probed == platform::kVTCouldNotFindVideoDecoderErr);
        return;
    }
    EXPECT_EQ(probed, platform::kVTCouldNotFindVideoDecoderErr);
    EXPECT_FALSE(system);
    VTTestMedia media("h264_aac.mp4");
    auto delegate = std::make_shared<VTRecordingDelegate>();
    auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate);
    auto description = codec->makeFormatDescription(nullptr);
    ASSERT_TRUE(description);
    platform::VTDecompressionOutputCallbackRecord record;
    record.decompressionOutputCallback = [](void*, void*, platform::OSStatus, uint32_t, platform::CVImageBufferRef,
                                            platform::CMTime, platform::CMTime) {};
    for (bool required : {true, false}) {
        platform::CFDictionary specification{
            {platform::kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder, platform::CFValue(required)}};
        platform::VTDecompressionSessionRef session;
        EXPECT_EQ(platform::VTDecompressionSessionCreate(description, &specification, nullptr, &record, &session),
                  platform::kVTCouldNotFindVideoDecoderErr);
        EXPECT_FALSE(session);
    }
    // The product's factory makes this codec; it fails to open, also with the retry allowed.
    delegate->probe = vtFirstKey(media);
    auto product = FFVTCodec::sessionFactory()(media.stream, delegate);
    ASSERT_TRUE(std::dynamic_pointer_cast<FFVTDecompressionCodec>(product));
    EXPECT_FALSE(product->open());
    EXPECT_EQ(delegate->retries.load(), 1);
    EXPECT_FALSE(product->usingHardware());
    product->close();
}

// The session takes only what hardware takes: a configuration atom that is present, well-formed and of a decoded
// profile, and samples of length-prefixed NAL units; anything else is refused with a status, never decoded.
TEST(VTDecompressionSession, InputIsCheckedAsStrictlyAsHardware) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    VTTestMedia media("h264_aac.mp4");
    auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, std::weak_ptr<FFVTCodecDelegate>());
    auto good = codec->makeFormatDescription(nullptr);
    ASSERT_TRUE(good);
    const platform::CFData avcC = *good->extensionAtom("avcC");
    auto describe = [&](std::optional<platform::CFData> atom) {
        platform::CFDictionary extensions;
        if (atom) {
            platform::CFDictionary atoms;
            atoms.set("avcC", *atom);
            extensions.set(platform::kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, atoms);
        }
        platform::CMFormatDescriptionRef d;
        platform::CMVideoFormatDescriptionCreate(platform::kCMVideoCodecType_H264, 320, 240, &extensions, &d);
        return d;
    };
    platform::CFData truncated(avcC.begin(), avcC.begin() + 9);
    platform::CFData high10 = avcC;
    high10[1] = 110;
    platform::CFData threeByteLengths = avcC;
    threeByteLengths[4] = uint8_t((threeByteLengths[4] & ~3) | 2);
    struct Case {
        const char* name;
        std::optional<platform::CFData> atom;
        platform::OSStatus status;
    } cases[] = {
        {"no avcC", std::nullopt, platform::kVTVideoDecoderBadDataErr},
        {"a truncated avcC", truncated, platform::kVTVideoDecoderBadDataErr},
        {"three-byte lengths", threeByteLengths, platform::kVTVideoDecoderBadDataErr},
        {"High 10", high10, platform::kVTVideoDecoderUnsupportedDataFormatErr},
        {"the stream's own avcC", avcC, 0},
    };
    auto device = std::make_shared<StandInDecoderDevice>();
    platform::VTDecompressionOutputCallbackRecord record;
    std::atomic<int> callbacks{0};
    record.decompressionOutputRefCon = &callbacks;
    record.decompressionOutputCallback = [](void* counter, void*, platform::OSStatus, uint32_t,
                                            platform::CVImageBufferRef, platform::CMTime, platform::CMTime) {
        ++*static_cast<std::atomic<int>*>(counter);
    };
    platform::VTDecompressionSessionRef session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::VTDecompressionSessionRef made;
        EXPECT_EQ(platform::VTDecompressionSessionCreateWithDevice(describe(c.atom), nullptr, nullptr, &record, device,
                                                                   &made),
                  c.status);
        EXPECT_EQ(made != nullptr, c.status == 0);
        if (made) session = made;
    }
    ASSERT_TRUE(session);
    // Samples: the key frame as stored decodes; in Annex B form, cut short, or with a forbidden bit it is refused.
    const FFFramePtr key = vtFirstKey(media);
    const AVPacket* packet = key->packet();
    const platform::CFData stored(packet->data, packet->data + packet->size);
    platform::CFData annexB;
    for (size_t pos = 0; pos + 4 <= stored.size();) {
        const size_t length = (size_t(stored[pos]) << 24) | (size_t(stored[pos + 1]) << 16) |
                              (size_t(stored[pos + 2]) << 8) | stored[pos + 3];
        annexB.insert(annexB.end(), {0, 0, 0, 1});
        annexB.insert(annexB.end(), stored.begin() + long(pos + 4), stored.begin() + long(pos + 4 + length));
        pos += 4 + length;
    }
    platform::CFData cut(stored.begin(), stored.end() - 1);
    platform::CFData forbidden = stored;
    forbidden[4] |= 0x80;
    struct Sample {
        const char* name;
        platform::CFData bytes;
        platform::OSStatus status;
    } samples[] = {
        {"Annex B", annexB, platform::kVTVideoDecoderBadDataErr},
        {"cut short", cut, platform::kVTVideoDecoderBadDataErr},
        {"forbidden bit", forbidden, platform::kVTVideoDecoderBadDataErr},
        {"empty", {}, platform::kVTVideoDecoderBadDataErr},
        {"as stored", stored, 0},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        platform::CMSampleBufferRef sample;
        ASSERT_EQ(platform::CMSampleBuffer::create(platform::CMBlockBuffer::makeCopy(s.bytes),
                                                   describe(avcC), 1, {}, {}, &sample),
                  0);
        EXPECT_EQ(platform::VTDecompressionSessionDecodeFrame(session, sample, 0, nullptr, nullptr), s.status);
    }
    EXPECT_EQ(platform::VTDecompressionSessionFinishDelayedFrames(session), 0);
    EXPECT_EQ(platform::VTDecompressionSessionWaitForAsynchronousFrames(session), 0);
    EXPECT_EQ(callbacks.load(), 1);  // only the stored sample reached the decoder
    platform::VTDecompressionSessionInvalidate(session);
    platform::CMSampleBufferRef sample;
    platform::CMSampleBuffer::create(platform::CMBlockBuffer::makeCopy(stored), describe(avcC), 1, {}, {}, &sample);
    EXPECT_EQ(platform::VTDecompressionSessionDecodeFrame(session, sample, 0, nullptr, nullptr),
              platform::kVTInvalidSessionErr);
}

// The codec keeps its own deep copy of the stream's parameters; ProRes takes its type from the fourcc, also written
// backwards, and its description carries the colour extensions and no atoms.
TEST(FFVTDecompressionCodec, KeepsItsOwnParametersAndChoosesTheCodecType) {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_PRORES;
    stream->codecpar->codec_tag = MKTAG('h', 'c', 'p', 'a');  // "apch" backwards
    stream->codecpar->width = 64;
    stream->codecpar->height = 48;
    stream->codecpar->color_primaries = AVCOL_PRI_BT709;
    stream->codecpar->color_trc = AVCOL_TRC_BT709;
    stream->codecpar->color_space = AVCOL_SPC_BT709;
    const uint8_t bytes[] = {1, 2, 3, 4};
    stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(sizeof bytes + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(stream->codecpar->extradata, bytes, sizeof bytes);
    stream->codecpar->extradata_size = sizeof bytes;
    auto codec = std::make_shared<FFVTDecompressionCodec>(stream, std::weak_ptr<FFVTCodecDelegate>());
    ASSERT_TRUE(codec->codecType());
    EXPECT_EQ(platform::fourCCString(*codec->codecType()), "apch");
    EXPECT_FALSE(codec->hasBitstreamRepair());
    ASSERT_TRUE(codec->codecpar());
    EXPECT_NE(codec->codecpar()->extradata, stream->codecpar->extradata);
    stream->codecpar->extradata[0] = 9;  // the stream's buffer changes (or goes): the copy does not
    EXPECT_EQ(codec->codecpar()->extradata[0], 1);
    auto description = codec->makeFormatDescription(nullptr);
    ASSERT_TRUE(description);
    EXPECT_TRUE(description->extension(platform::kCMFormatDescriptionExtension_ColorPrimaries));
    EXPECT_TRUE(description->extension(platform::kCMFormatDescriptionExtension_YCbCrMatrix));
    EXPECT_FALSE(description->extension(platform::kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms));
    EXPECT_FALSE(codec->open());  // no hardware ProRes decoder
    codec.reset();
    avformat_free_context(context);
}

namespace {

// The video decoder's owner: takes every picture, counts those of the hardware codec.
class VTDecoderOwner : public FFVideoDecoderDelegate {
public:
    bool quitRequested() const override { return false; }
    bool canDecode(FFDecoder&, const FFFramePtr&) override { return true; }
    void didDecodeFrame(FFVideoDecoder&, AVFrame*, FFMovieState, const std::shared_ptr<const PtsToTime>&, AVStream*,
                        double) override {
        ++softwarePictures;
    }
    void didDecodeVTFrame(FFVideoDecoder&, const FFFramePtr&, const platform::CVPixelBufferRef& buffer,
                          bool) override {
        if (buffer) ++sessionPictures;
    }
    void decoderHardwareDidFail(FFVideoDecoder&) override { ++hardwareFailures; }
    std::atomic<int> softwarePictures{0}, sessionPictures{0}, hardwareFailures{0};
};

struct VTScopedFactory {
    explicit VTScopedFactory(FFVTCodec::Factory factory) : previous(FFVTCodec::installedFactory()) {
        FFVTCodec::setFactory(std::move(factory));
    }
    ~VTScopedFactory() { FFVTCodec::setFactory(previous); }
    FFVTCodec::Factory previous;
};

}  // namespace

// The video decoder's hardware modes through the session codec on the stand-in: the status names the codec, its
// (honest) software acceleration and the repair in use, and the pictures reach the owner as pixel buffers. With the
// system device (the product's factory) on a machine without a render node the same modes end on FFmpeg software.
TEST(FFVTDecompressionCodec, TheVideoDecoderDecodesThroughItAndReportsItsStatus) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    struct Case {
        const char* name;
        bool standIn;
        platform::OSStatus refuseHardware;
        FFVideoDecoder::DecodeMode mode;
        const char* status;
    } cases[] = {
        {"hardware mode", true, 0, FFVideoDecoder::DecodeMode::hardware, "VideoToolbox (software)"},
        {"refused, retry mode", true, platform::kVTCouldNotFindVideoDecoderErr,
         FFVideoDecoder::DecodeMode::hardwareRetry, "VideoToolbox (software with packet processor)"},
        {"refused, no retry", true, platform::kVTCouldNotFindVideoDecoderErr, FFVideoDecoder::DecodeMode::hardware,
         "FFmpeg (software)"},
        {"system device, retry mode", false, 0, FFVideoDecoder::DecodeMode::hardwareRetry, "FFmpeg (software)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.standIn && std::filesystem::exists("/dev/dri")) continue;  // the hardware path is not under test
        auto asset = FFMovieAsset::make(fileURL(mediatest::fixture("h264_aac.mp4").string()), nullptr, false);
        ASSERT_TRUE(asset && asset->mainVideoTrack());
        auto device = std::make_shared<StandInDecoderDevice>();
        if (c.refuseHardware) device->failCreate(c.refuseHardware, true);
        VTScopedFactory factory(FFVTCodec::sessionFactory(c.standIn ? device : nullptr));
        auto owner = std::make_shared<VTDecoderOwner>();
        auto decoder = FFVideoDecoder::make(asset->mainVideoTrack(), owner);
        decoder->decodeMode = c.mode;
        ASSERT_TRUE(decoder->openCodec());
        ASSERT_TRUE(decoder->videoDecodeStatus());
        EXPECT_EQ(decoder->videoDecodeStatus()->description(), c.status);
        EXPECT_FALSE(decoder->isHardwareAccelerated());
        const bool session = std::string(c.status).rfind("VideoToolbox", 0) == 0;
        int packets = 0;
        mediatest::readAll(*asset->formatContext(), [&](const FFFramePtr& frame) {
            if (frame->stream != asset->mainVideoTrack()->stream()) return;
            ++packets;
            while (decoder->isFull()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            decoder->decode(frame, false);
        });
        for (int i = 0; i < 4000 && !decoder->isEmpty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        decoder->drain();
        decoder->closeCodec();
        EXPECT_EQ(packets, 50);
        EXPECT_EQ(session ? owner->sessionPictures.load() : owner->softwarePictures.load(), 50);
        EXPECT_EQ(session ? owner->softwarePictures.load() : owner->sessionPictures.load(), 0);
        EXPECT_EQ(owner->hardwareFailures.load(), 0);
    }
}

// Reserve reset, status reads and close from other threads while the session thread delivers: run under the
// ThreadSanitizer, no access races; after close nothing more arrives.
TEST(FFVTDecompressionCodec, ResetAndStatusFromOtherThreadsWhileTheSessionDelivers) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    VTTestMedia media("h264_aac.mp4");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto device = std::make_shared<StandInDecoderDevice>();
        device->setOutcome(3, {platform::kVTVideoDecoderBadDataErr, false});
        auto delegate = std::make_shared<VTRecordingDelegate>();
        auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
        ASSERT_TRUE(codec->open());
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (!stop.load()) {
                (void)codec->usingHardware();
                (void)codec->hasPacketProcessor();
                (void)codec->failCount();
                std::this_thread::yield();
            }
        });
        std::thread resetter([&] {
            while (delegate->pictureCount() < size_t(round * 5)) std::this_thread::yield();
            codec->reserveReset();
        });
        for (const auto& frame : media.frames) codec->decode(frame, false);
        resetter.join();
        codec->close();
        const size_t atClose = delegate->pictureCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.store(true);
        reader.join();
        EXPECT_EQ(delegate->pictureCount(), atClose);
        EXPECT_LE(atClose, media.frames.size());
        EXPECT_TRUE(codec->isResetReserved());
    }
}

// With a delay queue (the stream's reordering delay), the open's test picture is dropped, pictures leave in
// presentation order, and a drain delivers those still held.
TEST(FFVTDecompressionCodec, ADelayQueueDropsTheTestPictureAndDeliversInOrder) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    VTTestMedia media("h264_aac.mp4");
    ASSERT_GT(media.stream->codecpar->video_delay, 0);  // B-frames
    auto device = std::make_shared<StandInDecoderDevice>();
    auto delegate = std::make_shared<VTRecordingDelegate>();
    delegate->probe = vtFirstKey(media);
    auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
    codec->setupDelayQueue(true);
    ASSERT_TRUE(codec->open());
    EXPECT_EQ(delegate->pictureCount(), 0u);
    codec->flush();
    for (const auto& frame : media.frames) codec->decode(frame, false);
    codec->waitForAsynchronousFrames();
    const size_t beforeDrain = delegate->pictureCount();
    EXPECT_LT(beforeDrain, media.frames.size());
    codec->drain();
    std::lock_guard<std::mutex> guard(delegate->mutex);
    ASSERT_EQ(delegate->pictures.size(), media.frames.size());
    for (size_t i = 1; i < delegate->pictures.size(); ++i)
        EXPECT_LT(delegate->pictures[i - 1].first, delegate->pictures[i].first) << i;
}

// A wait in the middle of a stream returns once the session has taken every sample so far, and decoding goes on
// from there with the decoder's references: every picture still equals FFmpeg's.
TEST(FFVTDecompressionCodec, AWaitMidStreamKeepsDecodingExact) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    VTTestMedia media("h264_aac.mp4");
    auto device = std::make_shared<StandInDecoderDevice>();
    auto delegate = std::make_shared<VTRecordingDelegate>();
    auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
    ASSERT_TRUE(codec->open());
    for (size_t i = 0; i < media.frames.size(); ++i) {
        codec->decode(media.frames[i], false);
        if (i % 7 == 3) codec->waitForAsynchronousFrames();
    }
    codec->drain();
    auto reference = vtSoftwarePictures(media);
    std::lock_guard<std::mutex> guard(delegate->mutex);
    ASSERT_EQ(delegate->pictures.size(), reference.size());
    for (const auto& [pts, buffer] : delegate->pictures) {
        auto it = reference.find(pts);
        ASSERT_NE(it, reference.end()) << pts;
        EXPECT_TRUE(vtSamePicture(*buffer, it->second)) << "picture at " << pts;
    }
    for (auto& [pts, frame] : reference) av_frame_free(&frame);
    EXPECT_TRUE(delegate->failures.empty());
}

// The codec turns on per-picture HDR metadata: pictures of the HDR10 fixture carry its mastering display (1000 cd/m²
// peak, 0.0001 minimum) and content light level (1000, 400) in the SEI layout, and the stream's colour tags.
TEST(FFVTDecompressionCodec, HDRPicturesCarryTheirMetadataAndColourTags) {
    REQUIRE_FIXTURE("hevc_hdr10.mp4");
    VTTestMedia media("hevc_hdr10.mp4");
    auto device = std::make_shared<StandInDecoderDevice>();
    auto delegate = std::make_shared<VTRecordingDelegate>();
    auto codec = std::make_shared<FFVTDecompressionCodec>(media.stream, delegate, device);
    ASSERT_TRUE(codec->open());
    for (size_t i = 0; i < 3; ++i) codec->decode(media.frames[i], false);
    codec->drain();
    std::lock_guard<std::mutex> guard(delegate->mutex);
    ASSERT_FALSE(delegate->pictures.empty());
    const auto& buffer = delegate->pictures.front().second;
    EXPECT_EQ(buffer->pixelFormatType(), platform::kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
    auto text = [&](const std::string& key) {
        auto value = buffer->attachment(key);
        return value && value->get<std::string>() ? *value->get<std::string>() : std::string();
    };
    EXPECT_EQ(text(platform::kCVImageBufferTransferFunctionKey), platform::kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
    EXPECT_EQ(text(platform::kCVImageBufferColorPrimariesKey), platform::kCVImageBufferColorPrimaries_ITU_R_2020);
    auto light = buffer->attachment(platform::kCVImageBufferContentLightLevelInfoKey);
    ASSERT_TRUE(light && light->get<platform::CFData>());
    EXPECT_EQ(*light->get<platform::CFData>(), (platform::CFData{0x03, 0xE8, 0x01, 0x90}));
    auto mastering = buffer->attachment(platform::kCVImageBufferMasteringDisplayColorVolumeKey);
    ASSERT_TRUE(mastering && mastering->get<platform::CFData>());
    const platform::CFData& m = *mastering->get<platform::CFData>();
    ASSERT_EQ(m.size(), 24u);
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | m[at + size_t(i)];
        return v;
    };
    EXPECT_EQ(be(0, 2), 13250u);  // green x
    EXPECT_EQ(be(4, 2), 7500u);   // blue x
    EXPECT_EQ(be(8, 2), 34000u);  // red x
    EXPECT_EQ(be(12, 2), 15635u);  // white x
    EXPECT_EQ(be(16, 4), 10000000u);
    EXPECT_EQ(be(20, 4), 1u);
}
