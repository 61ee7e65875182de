/*
 * Feeds packets of media fixtures through the video and audio decoders and checks what arrives at
 * recording sinks. An asset is opened, a decoder is made for a track with a sink as its delegate,
 * its codec is opened, and packets read from the asset's format context are handed to decode.
 * Pictures and samples come back through the sink's callbacks; what a codec still holds comes out
 * on drain, so full picture counts are compared after it. A fake hardware codec, installed through
 * a process-wide factory, lets the fallback, retry and failure rules be tested without such
 * hardware.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "MediaFixtures.h"
#include "application/engine/input/FFAudioDecoder.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFVideoDecoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {

// Records what a video decoder delivers. The frame callback and count() share the mutex, so the
// count can be read while pictures are still arriving; the other recorded fields are read without
// it, which is why the tests look at them only after a drain.
class VideoSink : public FFVideoDecoderDelegate {
public:
    bool quitRequested() const override { return false; }
    // Answering false leaves packets waiting in the decoder's queue. The flag is atomic because a
    // test flips it while the decoder may be asking.
    bool canDecode(FFDecoder&, const FFFramePtr&) override { return open.load(); }
    void didDecodeFrame(FFVideoDecoder&, AVFrame* frame, FFMovieState, const std::shared_ptr<const PtsToTime>&,
                        AVStream*, double time) override {
        std::lock_guard<std::mutex> guard(mutex);
        ++pictures;
        times.push_back(time);
        width = frame->width;
        // One interlaced picture is enough to keep this true for the rest of the stream, while
        // width holds just the value of the latest picture.
        interlaced = interlaced || frame->interlaced_frame;
    }
    void decoderHardwareDidFail(FFVideoDecoder&) override { ++hardwareFailures; }
    void decoderDidFindDiscord(FFVideoDecoder&) override { ++discords; }
    int count() {
        std::lock_guard<std::mutex> guard(mutex);
        return pictures;
    }

    std::atomic<bool> open{true};
    std::mutex mutex;
    int pictures = 0;
    int width = 0;
    bool interlaced = false;
    std::vector<double> times;
    // Atomic because these callbacks do not take the mutex and the tests read the counters
    // directly.
    std::atomic<int> hardwareFailures{0}, discords{0};
};

// Counts decoded frames apart from undecoded digital bursts, so a test can tell which of the two
// paths the packets took. The counters are plain numbers without a lock and must be read when no
// callback can be running.
class AudioSink : public FFAudioDecoderDelegate {
public:
    bool canDecode(FFDecoder&, const FFFramePtr&) override { return true; }
    void decoderDidDecodeAudioFrame(AVFrame* frame, double time, AVStream*) override {
        ++frames;
        samples += frame->nb_samples;
        lastTime = time;
    }
    void decoderDidOutputDigitalAudio(const uint8_t*, double, int32_t size, AVStream*) override {
        ++bursts;
        burstBytes += size;
    }
    void decoderCodecDidFail(FFDecoder&) override { ++failures; }
    int frames = 0, bursts = 0, failures = 0;
    int64_t samples = 0, burstBytes = 0;
    double lastTime = 0;
};

std::shared_ptr<FFMovieAsset> openDecoderAsset(const std::string& name) {
    return FFMovieAsset::make(fileURL(mediatest::fixture(name).string()), nullptr, false);
}

// Polls up to 2000 times with 5 ms between, so it gives up after roughly ten seconds. It returns
// without a word in that case, and a stuck decoder shows up in the checks that follow instead of
// hanging the run.
void waitEmpty(FFDecoder& decoder) {
    for (int i = 0; i < 2000 && !decoder.isEmpty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A hardware codec stand-in: opens or fails as told, decodes nothing.
class FakeVTCodec : public FFVTCodec {
public:
    // The outcome of open() is fixed here: changing a test's own flag later affects the next codec
    // made, not this one. The delegate is held weakly, so the codec does not keep its owner alive.
    FakeVTCodec(AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate, bool opens, platform::OSType type)
        : stream_(stream), delegate_(std::move(delegate)), opens_(opens), type_(type) {}
    bool open() override { return opens_; }
    // Only notes the call, which lets a test prove that a codec whose open() failed was closed all
    // the same.
    void close() override { closed = true; }
    void drain() override {}
    void reserveReset() override {}
    void flush() override {}
    void decode(const FFFramePtr&, bool) override { ++decoded; }
    void setSkipFrame(AVDiscard) override {}
    AVStream* stream() const override { return stream_; }
    bool usingHardware() const override { return true; }
    bool hasPacketProcessor() const override { return true; }
    bool hasRemuxer() const override { return false; }
    std::optional<platform::OSType> codecType() const override { return type_; }
    // Gives null once the delegate has been destroyed, because only a weak reference is kept.
    std::shared_ptr<FFVTCodecDelegate> delegate() { return delegate_.lock(); }
    bool closed = false;
    int decoded = 0;

private:
    AVStream* stream_;
    std::weak_ptr<FFVTCodecDelegate> delegate_;
    bool opens_;
    platform::OSType type_;
};

// The factory is static state shared by every test in the process. Clearing it in the destructor
// also covers an ASSERT that leaves the test early; otherwise later tests would get a factory
// whose captured locals are gone.
struct ScopedVTFactory {
    explicit ScopedVTFactory(FFVTCodec::Factory f) { FFVTCodec::setFactory(std::move(f)); }
    ~ScopedVTFactory() { FFVTCodec::setFactory(nullptr); }
};

}  // namespace

// Every audio and video stream of every fixture decodes to pictures or samples.
TEST(Decoders, EveryStreamOfEveryFixtureDecodes) {
    const char* files[] = {"h264_aac.mp4", "multi.mkv",   "cover.mp3",           "h264_10bit.mkv", "hevc_hdr10.mp4",
                           "vp9_opus.webm", "ac3.ac3",    "eac3.eac3",           "dts.dts",        "aac_51.m4a",
                           "mjpeg.avi",     "rotated.mp4", "mpeg2_interlaced.ts", "anamorphic.mp4", "start_offset.mkv",
                           "hfr_240.mp4"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        // A missing fixture is a failure, not a skip, and it returns from the whole test, so the
        // files after it are not tried.
        if (!mediatest::haveFixture(file)) GTEST_FAIL() << "fixture missing: " << file;
        auto asset = openDecoderAsset(file);
        ASSERT_TRUE(asset);
        // Keyed by stream index, the same number a packet carries, so the reading loop can route
        // each packet by a lookup. The sinks are kept in maps of their own for the checks after
        // the decoders are closed.
        std::map<int, std::shared_ptr<FFDecoder>> decoders;
        std::map<int, std::shared_ptr<VideoSink>> videoSinks;
        std::map<int, std::shared_ptr<AudioSink>> audioSinks;
        for (const auto& track : asset->tracks()) {
            const int index = track->stream()->index;
            if (track->mediaType() == MediaType::video) {
                auto sink = std::make_shared<VideoSink>();
                auto decoder = FFVideoDecoder::make(track, sink);
                ASSERT_TRUE(decoder->openCodec());
                // No hardware factory is set in this test, so the default mode has to end up at
                // FFmpeg's software decoder.
                EXPECT_EQ(decoder->videoDecodeStatus()->description(), "FFmpeg (software)");
                videoSinks[index] = sink;
                decoders[index] = decoder;
            } else {
                // Whatever is not video lands here, so the test relies on tracks() holding only
                // video and audio; a track of another kind would be given an audio decoder.
                auto sink = std::make_shared<AudioSink>();
                auto decoder = FFAudioDecoder::make(track, sink);
                ASSERT_TRUE(decoder->openCodec());
                audioSinks[index] = sink;
                decoders[index] = decoder;
            }
        }
        ASSERT_FALSE(decoders.empty());
        // Attached pictures travel outside the packet stream: decode the cover once.
        for (const auto& track : asset->tracks())
            if (track->isAttachedPicture()) {
                auto frame = FFFrame::make(&track->stream()->attached_pic, track->stream());
                // Packets from the reader arrive with their time conversion attached. This one is
                // built by hand from the stream's picture, so it needs its own, with the stream's
                // time base and a start of 0.
                frame->ptsToTime = std::make_shared<PtsToTime>(track->stream()->time_base, 0);
                decoders[track->stream()->index]->decode(frame, true);
            }
        // Reading is faster than decoding, so the callback sleeps in 1 ms steps while the target
        // queue is full instead of letting it grow. Packets of streams that have no decoder are
        // passed over.
        mediatest::readAll(*asset->formatContext(), [&](const FFFramePtr& frame) {
            auto it = decoders.find(*frame->streamIndex());
            if (it == decoders.end()) return;
            while (it->second->isFull()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            it->second->decode(frame, false);
        });
        // The order matters. Packets still queued must reach the codec first, then drain brings
        // out the pictures it holds back for reordering, and only then may it be closed. Draining
        // earlier could lose the tail of the stream.
        for (auto& [index, decoder] : decoders) {
            waitEmpty(*decoder);
            decoder->drain();
            decoder->close();
        }
        for (auto& [index, sink] : videoSinks) {
            EXPECT_GT(sink->count(), 0) << "video stream " << index;
            EXPECT_EQ(sink->hardwareFailures.load(), 0);
        }
        for (auto& [index, sink] : audioSinks) {
            EXPECT_GT(sink->samples, 0) << "audio stream " << index;
            EXPECT_EQ(sink->failures, 0);
        }
        if (std::string(file) == "h264_aac.mp4") {
            // Every one of the 50 pictures arrives, in presentation order, timed from 0.
            auto& sink = *videoSinks[0];
            EXPECT_EQ(sink.pictures, 50);
            // Fifty pictures in sorted order could still be shifted as a whole, so the first time
            // is pinned to zero as well.
            EXPECT_NEAR(sink.times.front(), 0, 1e-9);
            EXPECT_TRUE(std::is_sorted(sink.times.begin(), sink.times.end()));
        }
        if (std::string(file) == "mpeg2_interlaced.ts") {
            EXPECT_TRUE(videoSinks.begin()->second->interlaced);
        }
    }
}

// The decoder must hide a failed hardware attempt: openCodec() still succeeds, and only the status
// and the codec object tell which path was taken.
TEST(FFVideoDecoder, EveryHardwareModeFallsBackToSoftwareHere) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    auto asset = openDecoderAsset("h264_aac.mp4");
    for (auto mode : {FFVideoDecoder::DecodeMode::hardware, FFVideoDecoder::DecodeMode::hardwareRetry,
                      FFVideoDecoder::DecodeMode::ffmpegHardware, FFVideoDecoder::DecodeMode::software}) {
        auto sink = std::make_shared<VideoSink>();
        auto decoder = FFVideoDecoder::make(asset->mainVideoTrack(), sink);
        // Set before openCodec(), because the mode is what decides which codec the open tries.
        decoder->decodeMode = mode;
        ASSERT_TRUE(decoder->openCodec());
        ASSERT_TRUE(decoder->videoDecodeStatus());
        EXPECT_EQ(decoder->videoDecodeStatus()->description(), "FFmpeg (software)");
        EXPECT_FALSE(decoder->isHardwareAccelerated());
        EXPECT_FALSE(decoder->inspector());
        // The cast shows that the codec really is FFmpeg's, not just that the status text says so.
        // Its useHWAccel must be off even after ffmpegHardware was asked for, since that attempt
        // failed.
        auto ff = std::dynamic_pointer_cast<FFVideoCodec>(decoder->codec());
        ASSERT_TRUE(ff);
        EXPECT_FALSE(ff->useHWAccel);
        decoder->closeCodec();
        // Closing clears the codec and the status together, so no description of a closed codec
        // remains.
        EXPECT_FALSE(decoder->codec());
        EXPECT_FALSE(decoder->videoDecodeStatus());
    }
    // FFmpeg's own hardware path finds no device of the platform.
    auto codec = std::make_shared<FFVideoCodec>(asset->mainVideoTrack()->stream());
    // Here the codec is used without a decoder around it, because the decoder's fallback would
    // turn this failure into a success.
    codec->useHWAccel = true;
    EXPECT_FALSE(codec->open());
    // Closing after a failed open is allowed and leaves no codec context behind.
    codec->close();
    EXPECT_FALSE(codec->codec());
    // The number 3 maps to a mode, while 4 has none and gives an empty result instead of some
    // default.
    EXPECT_EQ(FFVideoDecoder::makeDecodeMode(3), FFVideoDecoder::DecodeMode::ffmpegHardware);
    EXPECT_FALSE(FFVideoDecoder::makeDecodeMode(4));
}

// FFmpeg's hardware path is VA-API: H.264's decoder offers a VA-API device configuration among its first four, so a
// failed open here comes from the missing device (no render node), and the context is left without a device.
TEST(FFVideoCodec, TheHardwarePathAsksForAVAAPIDeviceAndFailsCleanlyWithoutOne) {
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_TRUE(h264);
    bool offered = false;
    for (int i = 0; i < 4; ++i) {
        // FFmpeg returns null for an index past the last configuration, so a decoder with fewer
        // than four is handled by the null check.
        const AVCodecHWConfig* config = avcodec_get_hw_config(h264, i);
        if (config && config->device_type == AV_HWDEVICE_TYPE_VAAPI && config->pix_fmt == AV_PIX_FMT_VAAPI) offered = true;
    }
    EXPECT_TRUE(offered);
    // The expected result follows the machine: with the device folder present the configuration
    // must succeed, without it it must fail. The test is therefore meaningful in both places.
    const bool device = std::filesystem::exists("/dev/dri");
    REQUIRE_FIXTURE("h264_aac.mp4");
    auto asset = openDecoderAsset("h264_aac.mp4");
    ASSERT_TRUE(asset);
    FFVideoCodec codec(asset->mainVideoTrack()->stream());
    codec.useHWAccel = true;
    // This context is never opened; it only gives configureHWAccel somewhere to store a device.
    // The test owns it and frees it below, which also releases a device reference if one was set.
    AVCodecContext* context = avcodec_alloc_context3(h264);
    ASSERT_TRUE(context);
    EXPECT_EQ(codec.configureHWAccel(context, h264), device);
    if (!device) {
        EXPECT_EQ(context->hw_device_ctx, nullptr);
        EXPECT_FALSE(codec.isHardwareAccelerated());
    }
    avcodec_free_context(&context);

    // Each list is in the form FFmpeg passes to a get_format callback: pixel formats in order of
    // preference, normally ended by AV_PIX_FMT_NONE.
    struct Case {
        std::vector<AVPixelFormat> offered;
        AVPixelFormat chosen;
    } cases[] = {
        {{AV_PIX_FMT_VAAPI, AV_PIX_FMT_NONE}, AV_PIX_FMT_VAAPI},
        {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_VAAPI, AV_PIX_FMT_NONE}, AV_PIX_FMT_VAAPI},
        {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE}, AV_PIX_FMT_NONE},
        {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, AV_PIX_FMT_VAAPI}, AV_PIX_FMT_NONE},
        {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_P010, AV_PIX_FMT_GRAY8, AV_PIX_FMT_VAAPI}, AV_PIX_FMT_NONE},
        {{AV_PIX_FMT_VIDEOTOOLBOX, AV_PIX_FMT_NONE}, AV_PIX_FMT_NONE},
    };
    // VA-API wins even when a software format stands before it, but not when it stands behind the
    // terminator. In the five-entry list it is fifth and no terminator follows: the answer is NONE
    // because the search ends after four entries, which also keeps it inside the array.
    // VideoToolbox, a hardware format of another platform, is not accepted.
    for (const auto& c : cases) EXPECT_EQ(FFVideoCodec::getFormat(nullptr, c.offered.data()), c.chosen);
}

TEST(FFVideoDecoder, ModesTryTheHardwareCodecFirst) {
    REQUIRE_FIXTURE("hevc_hdr10.mp4");
    auto asset = openDecoderAsset("hevc_hdr10.mp4");
    int attempts = 0;
    bool opens = false;
    std::shared_ptr<FakeVTCodec> last;
    // The lambda captures the locals by reference, so setting opens later changes the next codec
    // made. The guard is declared after those locals and is thus destroyed before them.
    ScopedVTFactory factory([&](AVStream* stream, std::weak_ptr<FFVTCodecDelegate> delegate) {
        ++attempts;
        last = std::make_shared<FakeVTCodec>(stream, delegate, opens, platform::kCMVideoCodecType_DolbyVisionHEVC);
        return last;
    });
    auto sink = std::make_shared<VideoSink>();
    auto decoder = FFVideoDecoder::make(asset->mainVideoTrack(), sink);

    decoder->decodeMode = FFVideoDecoder::DecodeMode::software;
    ASSERT_TRUE(decoder->openCodec());
    // Software mode must not even ask the factory, so the counter is still 0 after a successful
    // open.
    EXPECT_EQ(attempts, 0);
    decoder->closeCodec();

    decoder->decodeMode = FFVideoDecoder::DecodeMode::hardware;  // the hardware codec fails to open
    ASSERT_TRUE(decoder->openCodec());
    // The factory was asked exactly once. Its codec failed and was closed, and openCodec() went on
    // to the software codec and still returned true.
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(last->closed);
    EXPECT_EQ(decoder->videoDecodeStatus()->description(), "FFmpeg (software)");
    decoder->closeCodec();

    opens = true;  // now it opens: hardware status, an inspector, Dolby Vision from the codec type
    decoder->decodeMode = FFVideoDecoder::DecodeMode::hardwareRetry;
    // Set while no codec is open, so the value has to be remembered and handed to the hardware
    // codec by the next openCodec().
    decoder->setHdrToneMapping(HDRToneMapping::bt709);
    ASSERT_TRUE(decoder->openCodec());
    EXPECT_EQ(decoder->videoDecodeStatus()->description(), "VideoToolbox (hardware with packet processor)");
    EXPECT_TRUE(decoder->isHardwareAccelerated());
    EXPECT_TRUE(decoder->inspector());
    EXPECT_TRUE(asset->mainVideoTrack()->isDolbyVision());
    EXPECT_TRUE(last->needsCompatablePixelFormat);  // HDR track with BT.709 tone mapping
    // One retry per hardware codec, and only in the retry mode.
    EXPECT_TRUE(decoder->shouldRetry(*last));
    // Asking is not free of effect: the first call uses up the one retry, so the same question now
    // gets a different answer. Code that needs the result twice must keep it.
    EXPECT_FALSE(decoder->shouldRetry(*last));
    decoder->decodeMode = FFVideoDecoder::DecodeMode::hardware;
    // Clearing the used-up retry makes sure that the refusal below comes from the mode alone.
    decoder->retried = false;
    EXPECT_FALSE(decoder->shouldRetry(*last));

    // A failing hardware codec is reset and reported; a failing software codec is ignored.
    decoder->codecDidFail(*last);
    EXPECT_EQ(sink->hardwareFailures.load(), 1);
    FFVideoCodec software(asset->mainVideoTrack()->stream());
    decoder->codecDidFail(software);
    // Still 1: the decoder tells the two failures apart by the codec it is given, and only the
    // hardware one reaches the sink.
    EXPECT_EQ(sink->hardwareFailures.load(), 1);
    decoder->closeCodec();
}

TEST(FFVideoDecoder, FlushWhileFullDecodesNothingAndWaitsForTheQueue) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    auto asset = openDecoderAsset("h264_aac.mp4");
    auto sink = std::make_shared<VideoSink>();
    sink->open = false;  // the output takes nothing
    auto decoder = FFVideoDecoder::make(asset->mainVideoTrack(), sink);
    ASSERT_TRUE(decoder->openCodec());
    // The packets are kept so that the same ones can be sent again after the flush.
    std::vector<FFFramePtr> video;
    mediatest::readAll(*asset->formatContext(), [&](const FFFramePtr& frame) {
        if (*frame->streamIndex() == 0) video.push_back(frame);
    });
    ASSERT_EQ(video.size(), 50u);
    for (int round = 0; round < 3; ++round)
        for (const auto& frame : video) decoder->decode(frame, false);
    // Nothing here waits on isFull(), unlike a normal reader. The closed sink holds back 3 x 50 =
    // 150 packets, none of them is dropped, and that is enough to count as full.
    EXPECT_EQ(decoder->queuedCount(), 150);
    EXPECT_TRUE(decoder->isFull());
    // The sink still refuses pictures, so a flush that waited for them to be delivered would not
    // return. It must throw the queue away and come back with it empty.
    decoder->flush();
    EXPECT_TRUE(decoder->isEmpty());
    EXPECT_EQ(sink->count(), 0);
    // After the flush the decoder works again.
    sink->open = true;
    // Starts again from the first packet of the file, so the decoder has the pictures that later
    // ones refer to, and 50 packets give 50 pictures.
    for (const auto& frame : video) decoder->decode(frame, true);
    decoder->drain();
    EXPECT_EQ(sink->count(), 50);
    decoder->closeCodec();
}

TEST(FFVideoDecoder, HookSkipLevelAndToneMappingChanges) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    auto asset = openDecoderAsset("h264_aac.mp4");
    auto sink = std::make_shared<VideoSink>();
    auto decoder = FFVideoDecoder::make(asset->mainVideoTrack(), sink);
    ASSERT_TRUE(decoder->openCodec());
    std::vector<double> hooked;
    auto hook = std::make_shared<FFVideoDecoderHook>([&](double t) { hooked.push_back(t); });
    decoder->frameHook = hook;

    decoder->setIgnoreSlowMotion(true);
    // Repeating the call must change nothing; one call with false below is enough to undo both.
    decoder->setIgnoreSlowMotion(true);
    // The setting works in two places: the stream's discard tells the demuxer to leave out
    // packets, and the codec's skip_frame tells the decoder to skip pictures that no other depends
    // on. Both must go back to default before decoding, or fewer than ten pictures would arrive
    // below.
    EXPECT_EQ(asset->mainVideoTrack()->stream()->discard, AVDISCARD_NONREF);
    auto ff = std::dynamic_pointer_cast<FFVideoCodec>(decoder->codec());
    EXPECT_EQ(ff->codec()->skip_frame, AVDISCARD_NONREF);
    decoder->setIgnoreSlowMotion(false);
    EXPECT_EQ(ff->codec()->skip_frame, AVDISCARD_DEFAULT);
    EXPECT_EQ(asset->mainVideoTrack()->stream()->discard, AVDISCARD_DEFAULT);

    int decoded = 0;
    mediatest::readAll(*asset->formatContext(), [&](const FFFramePtr& frame) {
        // The counter goes up only for stream 0, because the second condition is not evaluated for
        // other streams. The first ten video packets are decoded and the rest are read and
        // dropped.
        if (*frame->streamIndex() == 0 && decoded++ < 10) decoder->decode(frame, true);
    });
    decoder->drain();
    // Hook and sink must get the same times in the same order, not just the same number of them.
    EXPECT_EQ(hooked, sink->times);
    EXPECT_EQ(hooked.size(), 10u);

    // Packets after reserveReset and before flush reach nothing, not even through a drain; after the flush the
    // same packets decode again.
    std::vector<FFFramePtr> again;
    // The first asset has been read to its end, so fresh packets come from a second one.
    auto second = openDecoderAsset("h264_aac.mp4");
    mediatest::readAll(*second->formatContext(), [&](const FFFramePtr& frame) {
        if (*frame->streamIndex() == 0 && again.size() < 10) again.push_back(frame);
    });
    ASSERT_EQ(again.size(), 10u);
    const int shown = sink->count();
    // From here the codec is called directly, past the decoder's queue, while its pictures still
    // reach the sink through the decoder.
    ff->reserveReset();
    EXPECT_TRUE(ff->isResetReserved());
    for (const auto& frame : again) ff->decode(frame, true);
    ff->drain();
    EXPECT_EQ(sink->count(), shown);
    ff->flush();
    EXPECT_FALSE(ff->isResetReserved());
    for (const auto& frame : again) ff->decode(frame, true);
    ff->drain();
    // The count goes from 10 to 20: the ten packets sent during the reserved reset left nothing
    // behind that could come out now.
    EXPECT_EQ(sink->count(), shown + 10);

    // Holding the old codec keeps it alive, so the new one cannot be given the same address and
    // the comparison really means a new object.
    const auto before = decoder->codec();
    decoder->setHdrToneMapping(HDRToneMapping::bt709);
    EXPECT_NE(decoder->codec(), before);  // closed and opened again
    EXPECT_TRUE(decoder->codec());
    decoder->closeCodec();
}

TEST(FFVideoCodec, DrainTwiceAndUndecodableStreams) {
    REQUIRE_FIXTURE("h264_aac.mp4");
    auto asset = openDecoderAsset("h264_aac.mp4");
    // Listens to the codec itself, with no decoder or queue between, so frames can be compared
    // exactly after each drain.
    class CodecSink : public FFVideoCodecDelegate {
    public:
        void codecDidFail(FFCodec&) override {}
        void didDecodeFrame(FFCodec&, AVFrame*, double) override { ++frames; }
        void didDecodePixelBuffer(FFCodec&, const platform::CVPixelBufferRef&, double) override {}
        int frames = 0;
    };
    auto sink = std::make_shared<CodecSink>();
    auto codec = std::make_shared<FFVideoCodec>(asset->mainVideoTrack()->stream());
    codec->delegate = sink;
    ASSERT_TRUE(codec->open());
    std::vector<FFFramePtr> packets;
    mediatest::readAll(*asset->formatContext(), [&](const FFFramePtr& frame) {
        if (*frame->streamIndex() == 0 && packets.size() < 8) packets.push_back(frame);
    });
    ASSERT_EQ(packets.size(), 8u);
    // A drain gives out every picture still held; a second finds none; without hardware the decoder takes
    // packets again after each drain and the next drain gives their pictures.
    for (int round = 1; round <= 2; ++round) {
        for (const auto& frame : packets) codec->decode(frame, true);
        codec->drain();
        EXPECT_TRUE(codec->isFlushed());
        // With eight packets a round the total is 8 after the first and 16 after the second. A
        // picture lost or given out twice by a drain would break the sum.
        EXPECT_EQ(sink->frames, 8 * round);
        codec->drain();
        EXPECT_TRUE(codec->isFlushed());
        EXPECT_EQ(sink->frames, 8 * round);
    }
    codec->close();
    codec->close();  // a second close finds nothing to free

    // A stream FFmpeg cannot decode.
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    // FFmpeg has no decoder for this id, so open() has to fail before there is a codec context.
    // The stream belongs to the hand-made format context and is freed with it.
    stream->codecpar->codec_id = AV_CODEC_ID_NONE;
    FFVideoCodec none(stream);
    EXPECT_FALSE(none.open());
    EXPECT_FALSE(none.codec());
    avformat_free_context(context);
}

TEST(FFAudioDecoder, PassThroughOnlyForAC3AndDTS) {
    for (auto [file, dao] : {std::pair{"ac3.ac3", true}, {"dts.dts", true}, {"eac3.eac3", false}, {"aac_51.m4a", false}}) {
        SCOPED_TRACE(file);
        if (!mediatest::haveFixture(file)) GTEST_FAIL();
        auto asset = openDecoderAsset(file);
        auto sink = std::make_shared<AudioSink>();
        auto decoder = FFAudioDecoder::make(asset->mainAudioTrack(), sink);
        ASSERT_TRUE(decoder->openCodec());
        // Opening the codec does not turn pass-through on; it has to be asked for.
        EXPECT_FALSE(decoder->useDAO());
        decoder->setWantsDAO(true);
        // Asking is only a wish: for E-AC-3 and AAC useDAO() stays false and the packets are
        // decoded as usual.
        EXPECT_EQ(decoder->useDAO(), dao);
        mediatest::readAll(*asset->formatContext(), [&](const FFFramePtr& f) { decoder->decode(f, false); });
        // Exactly one path may be taken. An AC-3 file gives bursts and no frames, an AAC file
        // frames and no bursts; a mix would mean that the same audio went out in both forms.
        EXPECT_EQ(sink->bursts > 0, dao);
        EXPECT_EQ(sink->frames > 0, !dao);
        decoder->setWantsDAO(false);
        EXPECT_FALSE(decoder->useDAO());
        decoder->close();
        EXPECT_FALSE(decoder->codec());
        decoder->decode(FFFrame::flushFrame(), false);  // without a codec: nothing
    }
}

TEST(FFAudioDecoder, ChannelCountAndMissingSampleRateAreCorrectedOnce) {
    REQUIRE_FIXTURE("aac_51.m4a");
    auto asset = openDecoderAsset("aac_51.m4a");
    auto track = asset->mainAudioTrack();
    // A deliberately wrong count, set before the decoder is made, so that the correction to 6 can
    // only come from the decoded audio.
    track->setAudioChannelsAttribute(2);
    track->stream()->codecpar->sample_rate = 0;  // a header without the format
    auto sink = std::make_shared<AudioSink>();
    auto decoder = FFAudioDecoder::make(track, sink);
    ASSERT_TRUE(decoder->openCodec());
    EXPECT_TRUE(decoder->shouldAudioChannelCheck());
    mediatest::readAll(*asset->formatContext(), [&](const FFFramePtr& f) { decoder->decode(f, false); });
    EXPECT_EQ(track->audioChannels(), 6);
    // The check switches itself off after the correction, so later frames do not repeat it.
    EXPECT_FALSE(decoder->shouldAudioChannelCheck());
    // The rate is written back into the stream's own parameters, where the zero stood, not just
    // kept inside the decoder.
    EXPECT_EQ(track->stream()->codecpar->sample_rate, 48000);
    EXPECT_GT(sink->frames, 10);
    EXPECT_NEAR(sink->lastTime, 1.0, 0.1);
    decoder->close();
}
