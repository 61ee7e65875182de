// The format converter: how many units run at once, which strategy a unit takes, delivery in submission order when
// conversions finish out of order (also under load, without tying up the shared worker pool), failures that drop the
// picture, conversions matching ffmpeg's own, HDR10 tone-mapped through zimg, and the yadif deinterlacer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <set>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "application/engine/video/FFFilter.h"
#include "application/engine/video/FFFormatConverter.h"
#include "application/engine/video/ZImg.h"
#include "application/engine/video/tests/VideoTestSupport.h"

#include <zimg.h>

using namespace tavren;
using namespace platform;
using namespace videotest;
using P = PixelFormatConvertInfo;
using Strategy = FFFormatConvertUnit::Strategy;

namespace {

PixelFormatDescription describe(PixelFormat format, int trc = AVCOL_TRC_BT709, int range = AVCOL_RANGE_MPEG) {
    PixelFormatDescription d;
    d.pixelFormat = format;
    d.width = 64;
    d.height = 48;
    d.colorspace = trc == AVCOL_TRC_SMPTE2084 ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
    d.colorprims = trc == AVCOL_TRC_SMPTE2084 ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
    d.colortrans = trc;
    d.colorrange = range;
    return d;
}

TEST(FormatConverter, UnitCountFollowsTheProcessors) {
    EXPECT_EQ(FFFormatConverter::unitCount(1), 2);
    EXPECT_EQ(FFFormatConverter::unitCount(2), 2);
    EXPECT_EQ(FFFormatConverter::unitCount(6), 3);
    EXPECT_EQ(FFFormatConverter::unitCount(8), 4);
    EXPECT_EQ(FFFormatConverter::unitCount(16), 4);
}

TEST(FormatConverter, StrategySelectionTable) {
    struct Row {
        PixelFormat source;
        int trc;
        uint32_t purpose;
        std::optional<Strategy> strategy;
    };
    const Row rows[] = {
        {AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084, P::eightBit | P::toneMap, Strategy::zimg},
        {AV_PIX_FMT_P010LE, AVCOL_TRC_SMPTE2084, P::toneMap, Strategy::sws_zimg_sws},
        {AV_PIX_FMT_P010LE, AVCOL_TRC_SMPTE2084, P::eightBit | P::toneMap, Strategy::sws_zimg},
        // 8-bit packed 4:2:2 is no zimg format: swscale alone, the tone map goes.
        {AV_PIX_FMT_YUV422P10LE, AVCOL_TRC_SMPTE2084, P::eightBit | P::toneMap, Strategy::sws},
        {AV_PIX_FMT_NV12, AVCOL_TRC_BT709, 0, Strategy::sws},
        {AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_BT709, P::eightBit, Strategy::zimg},
        {AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709, 0, std::nullopt},  // identity
    };
    for (const auto& row : rows) {
        FFFormatConvertUnit unit(P(describe(row.source, row.trc), row.purpose, false));
        EXPECT_EQ(unit.strategy(), row.strategy) << av_get_pix_fmt_name(AVPixelFormat(row.source)) << " " << row.purpose;
    }
    EXPECT_EQ(FFFormatConvertUnit::zimgFormat(AV_PIX_FMT_NV20LE), AV_PIX_FMT_YUV420P10LE);
    EXPECT_EQ(FFFormatConvertUnit::zimgFormat(AV_PIX_FMT_UYVY422), kPixelFormatNone);
}

TEST(ZImg, FormatsItTakesAndHowItMapsColour) {
    EXPECT_TRUE(ZImg::canConvert(AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P));
    EXPECT_TRUE(ZImg::canConvert(AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P));
    EXPECT_FALSE(ZImg::canConvert(AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P));
    EXPECT_FALSE(ZImg::canConvert(AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P));
    EXPECT_FALSE(ZImg::canConvert(AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV420P));
    EXPECT_EQ(ZImg::chromaLocationOf(AVCHROMA_LOC_LEFT), ZIMG_CHROMA_LEFT);
    EXPECT_EQ(ZImg::chromaLocationOf(AVCHROMA_LOC_UNSPECIFIED), ZIMG_CHROMA_LEFT);
    EXPECT_EQ(ZImg::chromaLocationOf(AVCHROMA_LOC_CENTER), ZIMG_CHROMA_CENTER);
    EXPECT_EQ(ZImg::primariesOf(22), 22);
    EXPECT_EQ(ZImg::primariesOf(21), ZIMG_PRIMARIES_UNSPECIFIED);
    EXPECT_EQ(ZImg::matrixOf(11), ZIMG_MATRIX_UNSPECIFIED);
    EXPECT_EQ(ZImg::transferOf(12), ZIMG_TRANSFER_UNSPECIFIED);
    // The source's reference luminance becomes the graph's nominal peak; without one zimg's default stays.
    auto hdr = describe(AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084);
    hdr.luminance = 500;
    auto with = ZImg::make(P(hdr, P::eightBit | P::toneMap, false));
    ASSERT_TRUE(with);
    EXPECT_EQ(with->nominalPeakLuminance(), 500);
    hdr.luminance.reset();
    auto without = ZImg::make(P(hdr, P::eightBit | P::toneMap, false));
    ASSERT_TRUE(without);
    EXPECT_TRUE(std::isnan(without->nominalPeakLuminance()));
}

// ---- ordered completion ------------------------------------------------------------------------------------------

struct Delivery {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> failures{0};
};

std::shared_ptr<FFFormatConverter> identityConverter() {
    PixelFormatDescription d = describe(AV_PIX_FMT_YUV420P);
    return FFFormatConverter::makeForFrames(AV_PIX_FMT_YUV420P, P(d, 0, false));
}

// Conversions that run until the test lets each one finish.
struct Gates {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> started, opened, finished;
    bool waitUntil(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), condition);
    }
    void open(int i) {
        std::lock_guard<std::mutex> lock(mutex);
        opened.insert(i);
        changed.notify_all();
    }
    FFFormatConverter::Action action(int i) {
        return [this, i](FFFormatConvertUnit&, CVPixelBuffer&) {
            std::unique_lock<std::mutex> lock(mutex);
            started.insert(i);
            changed.notify_all();
            changed.wait(lock, [&] { return opened.count(i) > 0; });
            finished.insert(i);
            changed.notify_all();
            return true;
        };
    }
};

TEST(FormatConverter, CompletionsComeInSubmissionOrderWhenConversionsFinishOutOfOrder) {
    auto converter = identityConverter();
    Delivery delivery;
    Gates gates;
    // Submitted from their own thread: the submitter waits while both units are busy.
    std::thread submitter([&] {
        for (int i = 0; i < 3; ++i)
            converter->convert(
                [&delivery, i](CVPixelBufferRef result) {
                    std::lock_guard<std::mutex> lock(delivery.mutex);
                    delivery.order.push_back(result ? i : -1);
                },
                gates.action(i));
    });
    // The second finishes first, then the third on the unit it freed; the first is still at work.
    ASSERT_TRUE(gates.waitUntil([&] { return gates.started.count(0) && gates.started.count(1); }));
    gates.open(1);
    ASSERT_TRUE(gates.waitUntil([&] { return gates.finished.count(1) && gates.started.count(2); }));
    gates.open(2);
    ASSERT_TRUE(gates.waitUntil([&] { return gates.finished.count(2) > 0; }));
    {
        std::lock_guard<std::mutex> lock(delivery.mutex);
        EXPECT_TRUE(delivery.order.empty()) << "a result was delivered before the first conversion finished";
    }
    gates.open(0);
    submitter.join();
    converter->waitForPendingConversions();
    EXPECT_EQ(delivery.order, (std::vector<int>{0, 1, 2}));
    EXPECT_LE(converter->unitsMade(), size_t(FFFormatConverter::unitCount(activeProcessorCount())));
}

TEST(FormatConverter, FailedConversionsCompleteWithoutAPictureAndKeepTheOrder) {
    auto converter = identityConverter();
    Delivery delivery;
    for (int i = 0; i < 6; ++i) {
        converter->convert(
            [&delivery, i](CVPixelBufferRef result) {
                std::lock_guard<std::mutex> lock(delivery.mutex);
                delivery.order.push_back(result ? i : -i);
            },
            [i](FFFormatConvertUnit&, CVPixelBuffer&) { return i % 2 == 0; });  // odd pictures cannot be filled
    }
    converter->waitForPendingConversions();
    EXPECT_EQ(delivery.order, (std::vector<int>{0, -1, 2, -3, 4, -5}));
}

TEST(FormatConverter, OrderedDeliveryUnderLoadDoesNotTieUpTheWorkerPool) {
    // Many converters at once, each with conversions finishing in random order, while other blocks wait on the
    // shared concurrent queues: every converter delivers everything, in order, and the other work still runs.
    constexpr int kConverters = 6, kPictures = 60;
    std::vector<std::shared_ptr<FFFormatConverter>> converters;
    std::vector<std::unique_ptr<Delivery>> deliveries;
    for (int c = 0; c < kConverters; ++c) {
        converters.push_back(identityConverter());
        deliveries.push_back(std::make_unique<Delivery>());
    }
    auto busy = DispatchQueue::makeConcurrent("test.busy");
    auto release = std::make_shared<DispatchSemaphore>(0);
    for (int i = 0; i < 8; ++i) busy->async([release] { release->wait(); });  // workers held by unrelated waits
    std::vector<std::thread> feeders;
    for (int c = 0; c < kConverters; ++c) {
        feeders.emplace_back([&, c] {
            for (int i = 0; i < kPictures; ++i) {
                converters[c]->convert(
                    [d = deliveries[c].get(), i](CVPixelBufferRef result) {
                        std::lock_guard<std::mutex> lock(d->mutex);
                        d->order.push_back(result ? i : -1);
                    },
                    [i, c](FFFormatConvertUnit&, CVPixelBuffer&) {
                        std::this_thread::sleep_for(std::chrono::microseconds(((i * 7 + c * 13) % 5) * 400));
                        return true;
                    });
            }
        });
    }
    for (auto& t : feeders) t.join();
    std::atomic<bool> otherWorkRan{false};
    DispatchQueue::global()->async([&] { otherWorkRan = true; });
    for (auto& c : converters) c->waitForPendingConversions();
    for (int i = 0; i < 8; ++i) release->signal();
    busy->barrierSync([] {});
    std::vector<int> expected(kPictures);
    for (int i = 0; i < kPictures; ++i) expected[size_t(i)] = i;
    for (auto& d : deliveries) EXPECT_EQ(d->order, expected);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return otherWorkRan.load(); }, 5));
}

// ---- conversions against ffmpeg ---------------------------------------------------------------------------------

// Converts the first picture of a source fixture the way the video output does (8-bit output unless deep) and
// compares it with ffmpeg's conversion of the same picture.
void expectMatchesFFmpeg(const std::string& source, const std::string& reference, uint32_t purpose,
                         PixelFormat expectedTarget, double minimumPSNR, bool words = false) {
    REQUIRE_VIDEO_FIXTURE(source);
    REQUIRE_VIDEO_FIXTURE(reference);
    DecodedFile file(fixture(source), 1);
    ASSERT_EQ(file.frames.size(), 1u);
    const AVFrame* frame = file.frames[0].get();
    P info(PixelFormatDescription::fromFrame(frame, file.stream, 25.0f), purpose, false);
    ASSERT_EQ(info.to.pixelFormat, expectedTarget) << source;
    auto converter = FFFormatConverter::makeForFrames(frame->format, info);
    CVPixelBufferRef output;
    converter->convert([&](CVPixelBufferRef result) { output = result; },
                       [frame](FFFormatConvertUnit& unit, CVPixelBuffer& into) { return unit.convert(frame, into); });
    converter->waitForPendingConversions();
    ASSERT_TRUE(output) << source;
    EXPECT_EQ(output->pixelFormatType(), cvPixelFormat(info.to.pixelFormat, info.to.isFullRange()));
    auto ours = packedPlanes(*output);
    auto theirs = readBytes(fixture(reference));
    ASSERT_EQ(ours.size(), theirs.size()) << source;

    EXPECT_GE(psnr(ours, theirs, words), minimumPSNR) << source << " → " << reference;
}

TEST(Conversion, NV12ToPlanar) {
    expectMatchesFFmpeg("src_nv12.nut", "ref_nv12_yuv420p.raw", P::eightBit, AV_PIX_FMT_YUV420P, 60);
}
TEST(Conversion, VideoRange422ToUYVY) {
    expectMatchesFFmpeg("src_yuv422p.nut", "ref_yuv422p_uyvy422.raw", P::eightBit, AV_PIX_FMT_UYVY422, 60);
}
TEST(Conversion, FullRange422ToYUYV) {
    expectMatchesFFmpeg("src_yuv422p_full.mkv", "ref_yuv422p_full_yuyv422.raw", P::eightBit, AV_PIX_FMT_YUYV422, 60);
}
TEST(Conversion, TenBitToEightBitThroughZimg) {
    expectMatchesFFmpeg("src_yuv420p10le.nut", "ref_yuv420p10le_yuv420p.raw", P::eightBit, AV_PIX_FMT_YUV420P, 40);
}
TEST(Conversion, TenBitKeptDeepAsP010) {
    expectMatchesFFmpeg("src_yuv420p10le.nut", "ref_yuv420p10le_p010le.raw", 0, AV_PIX_FMT_P010LE, 60, true);
}
TEST(Conversion, HDR10ToneMappedToBT709ThroughZimg) {
    REQUIRE_VIDEO_FIXTURE("hdr10.mp4");
    DecodedFile file(fixture("hdr10.mp4"), 1);
    ASSERT_EQ(file.frames.size(), 1u);
    FFFormatConvertUnit unit(P(PixelFormatDescription::fromFrame(file.frames[0].get(), file.stream, 25.0f),
                               P::eightBit | P::toneMap, false));
    EXPECT_EQ(unit.strategy(), Strategy::zimg);
    EXPECT_EQ(unit.info().to.colortrans, AVCOL_TRC_BT709);
    EXPECT_FALSE(unit.info().from.luminance);  // 4:3 HEVC: zimg's default nominal peak, as zscale's
    expectMatchesFFmpeg("hdr10.mp4", "ref_hdr10_bt709_hable.raw", P::eightBit | P::toneMap, AV_PIX_FMT_YUV420P, 45);
}

// A decoded picture the window can draw as it is goes on over the frame's own planes: no copy, the frame kept alive
// by the buffer, the target's colour attachments set. Anything else (another target, a bottom-up picture, another
// size) goes through the conversion.
TEST(FormatConverter, IdentityFramesAreHandedThroughWithoutACopy) {
    auto makeFrame = [](PixelFormat format, int w, int h) {
        std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
        frame->format = format;
        frame->width = w;
        frame->height = h;
        EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
        return frame;
    };
    auto converter = identityConverter();
    ASSERT_TRUE(converter->info().isIdentity);
    {
        auto frame = makeFrame(AV_PIX_FMT_YUV420P, 64, 48);
        std::weak_ptr<AVFrame> weak = frame;
        auto buffer = converter->wrapFrame(frame);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->pixelFormatType(), cvPixelFormat(AV_PIX_FMT_YUV420P, false));
        ASSERT_EQ(buffer->planeCount(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(buffer->baseAddressOfPlane(i), frame->data[i]) << i;
            EXPECT_EQ(buffer->bytesPerRowOfPlane(i), size_t(frame->linesize[i])) << i;
        }
        EXPECT_TRUE(buffer->attachment(kCVImageBufferYCbCrMatrixKey));
        frame.reset();
        EXPECT_FALSE(weak.expired());  // the buffer holds the picture
        buffer.reset();
        EXPECT_TRUE(weak.expired());
    }
    // Another size than the converter's.
    EXPECT_FALSE(converter->wrapFrame(makeFrame(AV_PIX_FMT_YUV420P, 32, 48)));
    // Stored bottom up.
    auto flipped = makeFrame(AV_PIX_FMT_YUV420P, 64, 48);
    for (int i = 0; i < 3; ++i) {
        const int rows = i == 0 ? 48 : 24;
        flipped->data[i] += flipped->linesize[i] * (rows - 1);
        flipped->linesize[i] = -flipped->linesize[i];
    }
    EXPECT_FALSE(converter->wrapFrame(flipped));
    // A conversion that changes the picture (4:2:2 to UYVY) is never skipped.
    PixelFormatDescription d = describe(AV_PIX_FMT_YUV422P);
    auto converting = FFFormatConverter::makeForFrames(AV_PIX_FMT_YUV422P, P(d, P::eightBit, false));
    ASSERT_FALSE(converting->info().isIdentity);
    EXPECT_FALSE(converting->wrapFrame(makeFrame(AV_PIX_FMT_YUV422P, 64, 48)));
}

TEST(Conversion, UnconvertiblePicturesFail) {
    // A pixel-buffer source in a packed 10-bit format swscale has no name for: no strategy can fill the output.
    PixelFormatDescription d = describe(kPixelFormatP420);
    FFFormatConvertUnit unit(P(d, P::eightBit, false));
    CVPixelBufferRef out = grayBuffer(64, 48), in = grayBuffer(64, 48);
    EXPECT_FALSE(unit.convertPixelBuffer(*out, *in));
}

// ---- deinterlacing ------------------------------------------------------------------------------------------------

TEST(Deinterlacer, PassesFramesThroughUntouchedWhenOff) {
    REQUIRE_VIDEO_FIXTURE("src_yuv420p.nut");
    DecodedFile file(fixture("src_yuv420p.nut"), 2);
    ASSERT_EQ(file.frames.size(), 2u);
    FFFilter filter;
    filter.setDeinterlacer(0);  // before the source is known: only stored
    EXPECT_TRUE(filter.initFilterGraphWithFrame(file.frames[0].get(), {1, 25}));
    EXPECT_FALSE(filter.hasGraph());
    const int64_t pts = file.frames[0]->pts;
    FramePtr copy(av_frame_clone(file.frames[0].get()));
    filter.addFrame(copy.get());
    AVFrame* out = filter.getFrame();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pts, pts);
    EXPECT_EQ(out->width, 320);
    EXPECT_FALSE(filter.getFrame());  // once
    EXPECT_EQ(filter.sourceArguments(), "video_size=320x240:pix_fmt=0:time_base=1/25");
}

TEST(Deinterlacer, YadifMatchesFFmpegOnAnInterlacedClip) {
    REQUIRE_VIDEO_FIXTURE("interlaced.mkv");
    REQUIRE_VIDEO_FIXTURE("ref_interlaced_yadif.raw");
    DecodedFile file(fixture("interlaced.mkv"), 100);
    ASSERT_GE(file.frames.size(), 8u);
#ifdef AV_FRAME_FLAG_INTERLACED
    EXPECT_TRUE(file.frames[0]->flags & AV_FRAME_FLAG_INTERLACED);
#else
    EXPECT_TRUE(file.frames[0]->interlaced_frame);
#endif
    FFFilter filter;
    filter.setDeinterlacer(1);
    ASSERT_TRUE(filter.initFilterGraphWithFrame(file.frames[0].get(), file.stream->time_base));
    ASSERT_TRUE(filter.hasGraph());
    std::vector<FramePtr> outputs;
    for (auto& frame : file.frames) {
        FramePtr copy(av_frame_clone(frame.get()));
        filter.addFrame(copy.get());
        while (AVFrame* out = filter.getFrame()) outputs.emplace_back(av_frame_clone(out));
    }
    // yadif keeps one picture back: one out per picture in, after the first.
    EXPECT_EQ(outputs.size(), file.frames.size() - 1);
    // The same pictures as ffmpeg's yadif (compared on the pictures both made).
    auto reference = readBytes(fixture("ref_interlaced_yadif.raw"));
    const size_t pictureBytes = 320 * 240 * 3 / 2;
    ASSERT_GE(reference.size(), pictureBytes * outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        std::vector<uint8_t> ours;
        const AVFrame* f = outputs[i].get();
        for (int p = 0; p < 3; ++p) {
            const int w = p ? 160 : 320, h = p ? 120 : 240;
            for (int y = 0; y < h; ++y) ours.insert(ours.end(), f->data[p] + y * f->linesize[p], f->data[p] + y * f->linesize[p] + w);
        }
        std::vector<uint8_t> theirs(reference.begin() + long(i * pictureBytes), reference.begin() + long((i + 1) * pictureBytes));
        EXPECT_GE(psnr(ours, theirs), 50) << "picture " << i;
    }
    // A reset forgets the history: the next picture is held back again.
    filter.reset();
    FramePtr again(av_frame_clone(file.frames[0].get()));
    filter.addFrame(again.get());
    EXPECT_FALSE(filter.getFrame());
}

}  // namespace
