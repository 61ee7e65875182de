// The video output's units: which picture a display refresh gets against the playback clock (drained while the
// clock is free, held while early, taken at once when seeking, re-anchored when far late, nothing while paused),
// stepping one picture at a time, the buffer state while conversions are on their way, deinterlacing chosen by the
// first picture, and when a converter is kept or remade.
#include <gtest/gtest.h>

#include "application/engine/video/FFVideoOutput.h"
#include "application/engine/video/tests/VideoTestSupport.h"

using namespace tavren;
using namespace platform;
using namespace videotest;

namespace {

// A video stream made by hand, as a track.
class VideoStream {
public:
    VideoStream(int width = 16, int height = 16) : context_(avformat_alloc_context()) {
        stream = avformat_new_stream(context_, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_H264;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
        stream->codecpar->format = AV_PIX_FMT_YUV420P;
        stream->time_base = {1, 25};
        track = FFTrack::make(stream, context_);
    }
    ~VideoStream() {
        track.reset();
        avformat_free_context(context_);
    }
    AVStream* stream;
    std::shared_ptr<FFTrack> track;

private:
    AVFormatContext* context_;
};

CVTimeStamp at(double seconds, bool withRefresh = false) {
    CVTimeStamp stamp;
    stamp.hostTime = secondsToHostTime(seconds);
    stamp.flags = kCVTimeStampHostTimeValid;
    if (withRefresh) {
        stamp.videoTimeScale = 24'000'000;
        stamp.videoRefreshPeriod = 400'000;  // 60 Hz
        stamp.flags |= kCVTimeStampVideoRefreshPeriodValid;
    }
    return stamp;
}

class VideoOutUnit : public ::testing::Test {
protected:
    void SetUp() override {
        syncer = std::make_shared<FFAVSyncer>();
        syncer->mainStreamId = video.stream->index;
        unit = std::make_shared<FFVideoOutUnit>(video.track);
        unit->setAVSyncer(syncer);
        unit->setMode(FFMovieState::playing);
    }
    void put(double time, FFMovieState mode = FFMovieState::playing, bool display = true) {
        unit->enqueueImage(image(time, mode, display));
    }
    std::optional<double> next(double hostSeconds, bool withRefresh = false) {
        auto picture = unit->nextImage(at(hostSeconds, withRefresh));
        if (!picture) return std::nullopt;
        return picture->time;
    }

    VideoStream video;
    std::shared_ptr<FFAVSyncer> syncer;
    std::shared_ptr<FFVideoOutUnit> unit;
};

TEST_F(VideoOutUnit, AFreeClockAnchorsOnTheFirstMainPictureAndDrainsOtherStreams) {
    for (double t : {0.0, 0.04, 0.08}) put(t);
    // The main stream's first playing picture anchors the clock at itself; the later ones then wait their turn.
    EXPECT_EQ(next(10), 0.0);
    EXPECT_NEAR(syncer->hostTime0.load(), 10.0, 1e-9);
    EXPECT_FALSE(next(10.01));
    EXPECT_EQ(next(10.05), 0.04);
    // Another stream with the clock free: every picture is due, the newest is shown.
    syncer->mainStreamId = video.stream->index + 1;
    syncer->hostTime0 = 0;
    for (double t : {0.12, 0.16, 0.2}) put(t);
    EXPECT_EQ(next(20), 0.2);
    EXPECT_EQ(syncer->hostTime0.load(), 0.0);
    EXPECT_EQ(syncer->lastImageTime.load(), 0.2);
    EXPECT_EQ(unit->lastImageTime(), 0.2);
}

TEST_F(VideoOutUnit, EarlyPicturesWaitAndDuePicturesAreTaken) {
    put(0.1);
    EXPECT_EQ(next(100), 0.1);   // the first picture anchors: media time = host − 99.9
    EXPECT_NEAR(syncer->hostTime0.load(), 99.9, 1e-9);
    put(0.2);
    put(0.24);
    EXPECT_FALSE(next(100.0));               // 0.1 s early
    EXPECT_EQ(next(100.1001), 0.2);          // due
    EXPECT_FALSE(next(100.135));             // the next one is 5 ms early
    EXPECT_EQ(next(100.135, true), 0.24);     // within the first half of a 60 Hz refresh: due
    EXPECT_NEAR(syncer->hostTime0.load(), 99.9, 1e-9);  // an anchored clock stays
}

TEST_F(VideoOutUnit, APictureFarLateReanchorsTheClockOnItself) {
    syncer->hostTime0 = 100.0;
    put(1.0);
    EXPECT_EQ(next(102.0), 1.0);  // 1 s late
    EXPECT_NEAR(syncer->hostTime0.load(), 101.0, 1e-9);
    // Not on the main stream: taken, but the clock is left alone.
    syncer->mainStreamId = video.stream->index + 1;
    syncer->hostTime0 = 100.0;
    put(1.0);
    EXPECT_EQ(next(102.0), 1.0);
    EXPECT_EQ(syncer->hostTime0.load(), 100.0);
}

TEST_F(VideoOutUnit, NothingWhilePausedSeekingPicturesAtOnce) {
    syncer->hostTime0 = 100.0;
    put(50.0, FFMovieState::seeking);  // far ahead of the clock
    unit->setMode(FFMovieState::paused);
    EXPECT_FALSE(next(100.1));
    unit->setMode(FFMovieState::playing);
    EXPECT_EQ(next(100.1), 50.0);
    // A picture stamped paused stays.
    put(0.1, FFMovieState::paused);
    EXPECT_FALSE(next(200));
    // A change of the pictures' mode frees the clock for re-anchoring.
    EXPECT_EQ(syncer->hostTime0.load(), 0.0);
}

// A frame seek while paused shows the target's picture and stays there: a later picture the decoder let out for the
// same seek (its conversion finished after the target was shown) waits for play, where it comes at once.
TEST_F(VideoOutUnit, APausedSeekShowsOnePictureAndTheNextWaitsForPlay) {
    unit->setMode(FFMovieState::seeking);
    unit->setNeedsDisplay(true);
    put(10.0, FFMovieState::seeking);
    put(10.033, FFMovieState::seeking);
    EXPECT_EQ(next(5), 10.0);
    EXPECT_EQ(unit->lastImageTime(), 10.0);
    put(10.066, FFMovieState::seeking);
    EXPECT_FALSE(next(5.1));
    EXPECT_EQ(unit->lastImageTime(), 10.0);
    // The next seek asks for a picture again.
    unit->setNeedsDisplay(true);
    EXPECT_EQ(next(5.2), 10.033);
    unit->setMode(FFMovieState::playing);
    EXPECT_EQ(next(5.3), 10.066);
}

TEST_F(VideoOutUnit, SteppingHandsOutOnePicturePerRequestAndPlaysOnFromTheCache) {
    unit->setMode(FFMovieState::stepping);
    for (double t : {1.0, 1.04, 1.08}) put(t, FFMovieState::stepping);
    EXPECT_FALSE(next(5));  // no request
    unit->setNeedsDisplay(true);
    EXPECT_EQ(next(5), 1.0);
    EXPECT_FALSE(next(5));  // one per request
    unit->setNeedsDisplay(true);
    EXPECT_EQ(next(5), 1.04);
    // Back to playing: the cached pictures after the last shown come back as playing pictures.
    unit->setMode(FFMovieState::playing);
    auto queued = unit->queuedImages();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]->time, 1.08);
    EXPECT_EQ(queued[0]->mode, FFMovieState::playing);
}

TEST_F(VideoOutUnit, AFrameOnItsWayKeepsTheBufferFromLookingEmpty) {
    REQUIRE_VIDEO_FIXTURE("src_yuv420p.nut");
    DecodedFile file(fixture("src_yuv420p.nut"), 3);
    ASSERT_EQ(file.frames.size(), 3u);
    auto track = FFTrack::make(file.stream, file.format());
    ASSERT_TRUE(track);
    auto u = std::make_shared<FFVideoOutUnit>(track);
    u->setAVSyncer(syncer);
    u->setMode(FFMovieState::playing);
    EXPECT_TRUE(u->isBufferEmpty());
    FramePtr frame(av_frame_clone(file.frames[0].get()));
    u->putFrame(frame.get(), nullptr, FFMovieState::playing, true, 0.0);
    EXPECT_FALSE(u->isBufferEmpty());  // converting or queued, never neither
    u->waitForConverter();
    EXPECT_FALSE(u->isBufferEmpty());
    // The picture reaches the queue, and leaves the count, in one step on the unit's queue.
    EXPECT_EQ(u->queuedImages().size(), 1u);
    EXPECT_EQ(u->imageCountOnFiltering(), 0);
    // A picture below a seek target is dropped, unless the output steps.
    FramePtr hidden(av_frame_clone(file.frames[1].get()));
    u->putFrame(hidden.get(), nullptr, FFMovieState::playing, false, 0.04);
    u->waitForConverter();
    EXPECT_EQ(u->queuedImages().size(), 1u);
    // A progressive first picture chose no deinterlacing.
    EXPECT_FALSE(u->deinterlacer());
    EXPECT_FALSE(track->isInterlaced());
    EXPECT_FALSE(u->filterUsesDeinterlacer());
    // The converted picture is the target format, with colour attachments.
    auto shown = u->nextImage(at(10));
    ASSERT_TRUE(shown);
    EXPECT_EQ(fourCCString(shown->pixelBuffer->pixelFormatType()), "y420");
}

TEST_F(VideoOutUnit, AnInterlacedFirstPictureTurnsYadifOn) {
    REQUIRE_VIDEO_FIXTURE("interlaced.mkv");
    DecodedFile file(fixture("interlaced.mkv"), 4);
    ASSERT_EQ(file.frames.size(), 4u);
    auto track = FFTrack::make(file.stream, file.format());
    auto u = std::make_shared<FFVideoOutUnit>(track);
    u->setAVSyncer(syncer);
    u->setMode(FFMovieState::playing);
    for (auto& f : file.frames) {
        FramePtr copy(av_frame_clone(f.get()));
        u->putFrame(copy.get(), nullptr, FFMovieState::playing, true, 0);
    }
    u->waitForConverter();
    EXPECT_TRUE(track->isInterlaced());
    EXPECT_EQ(u->deinterlacer(), Deinterlacer::yadif);
    EXPECT_TRUE(u->filterUsesDeinterlacer());
    EXPECT_EQ(u->queuedImages().size(), 3u);  // yadif holds one picture back
    // Switching the deinterlacer off reaches the filter with the next picture.
    u->setDeinterlacer(std::nullopt);
    FramePtr more(av_frame_clone(file.frames[0].get()));
    u->putFrame(more.get(), nullptr, FFMovieState::playing, true, 0);
    EXPECT_FALSE(u->filterUsesDeinterlacer());
}

TEST_F(VideoOutUnit, ConvertersAreKeptOrRemadeAsTheSettingsSay) {
    REQUIRE_VIDEO_FIXTURE("src_yuv420p.nut");
    DecodedFile file(fixture("src_yuv420p.nut"), 1);
    auto track = FFTrack::make(file.stream, file.format());
    auto u = std::make_shared<FFVideoOutUnit>(track);
    u->makeConverter(file.frames[0].get(), nullptr);
    auto first = u->converter();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->info().isIdentity);  // SDR 8-bit 4:2:0
    u->setHdrToneMapping(HDRToneMapping::bypass);  // the same value
    EXPECT_EQ(u->converter(), first);
    u->setHdrBrightnessLevel(std::nullopt);  // none keeps it
    EXPECT_EQ(u->converter(), first);
    u->setHdrBrightnessLevel(400);  // not what it was made for
    EXPECT_FALSE(u->converter());
    u->makeConverter(file.frames[0].get(), nullptr);
    EXPECT_EQ(u->converter()->sourceLuminance(), 400);  // the level the unit holds
    u->setHdrBrightnessLevel(400);
    EXPECT_TRUE(u->converter());
    u->setHdrToneMapping(HDRToneMapping::bt709);
    EXPECT_FALSE(u->converter());
}

// A colour change drops the converter only once its pictures on their way have landed: the re-seek that follows
// flushes the queue, and an old picture must not arrive after that.
TEST_F(VideoOutUnit, AColourChangeLetsTheOldConvertersPicturesLandFirst) {
    REQUIRE_VIDEO_FIXTURE("src_yuv420p.nut");
    DecodedFile file(fixture("src_yuv420p.nut"), 3);
    ASSERT_EQ(file.frames.size(), 3u);
    auto track = FFTrack::make(file.stream, file.format());
    for (int change = 0; change < 2; ++change) {
        auto u = std::make_shared<FFVideoOutUnit>(track);
        u->setAVSyncer(syncer);
        u->setMode(FFMovieState::playing);
        for (size_t i = 0; i < 3; ++i) {
            FramePtr copy(av_frame_clone(file.frames[i].get()));
            u->putFrame(copy.get(), nullptr, FFMovieState::playing, true, 0.04 * double(i));
        }
        if (change == 0) u->setHdrToneMapping(HDRToneMapping::bt709);
        else u->setHdrBrightnessLevel(400);
        EXPECT_FALSE(u->converter()) << change;
        EXPECT_EQ(u->queuedImages().size(), 3u) << change;  // every picture of the old converter is in
        EXPECT_EQ(u->imageCountOnFiltering(), 0) << change;
    }
}

TEST_F(VideoOutUnit, AStreamThatChangesItsPictureSizeGetsANewConverter) {
    REQUIRE_VIDEO_FIXTURE("src_nv12.nut");
    DecodedFile file(fixture("src_nv12.nut"), 1);
    auto track = FFTrack::make(file.stream, file.format());
    auto u = std::make_shared<FFVideoOutUnit>(track);
    u->setAVSyncer(syncer);
    u->setMode(FFMovieState::playing);
    FramePtr big(av_frame_clone(file.frames[0].get()));
    u->putFrame(big.get(), nullptr, FFMovieState::playing, true, 0);
    // The same stream now sends half-size pictures.
    FramePtr small(av_frame_alloc());
    small->format = AV_PIX_FMT_NV12;
    small->width = 160;
    small->height = 120;
    ASSERT_GE(av_frame_get_buffer(small.get(), 0), 0);
    av_frame_make_writable(small.get());
    std::fill_n(small->data[0], small->linesize[0] * 120, 100);
    std::fill_n(small->data[1], small->linesize[1] * 60, 128);
    u->putFrame(small.get(), nullptr, FFMovieState::playing, true, 0.04);
    u->waitForConverter();
    auto images = u->queuedImages();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->pixelBuffer->width(), 320);
    EXPECT_EQ(images[1]->pixelBuffer->width(), 160);
    // A unit given a picture of another size than its conversion fails rather than reading past the picture.
    FFFormatConvertUnit convert(u->converter()->info());
    CVPixelBufferRef out;
    ASSERT_EQ(CVPixelBuffer::create(160, 120, kCVPixelFormatType_420YpCbCr8Planar, nullptr, &out), 0);
    EXPECT_FALSE(convert.convert(file.frames[0].get(), *out));
}

TEST(VideoOutput, ReleasesHeldPicturesAtTheEndAndFindsCachedOnesForStepping) {
    VideoStream video;
    auto syncer = std::make_shared<FFAVSyncer>();
    auto output = FFVideoOutput::make();
    output->setAVSyncer(syncer);
    output->setRearrange(true);
    output->addUnit(video.track);
    auto unit = output->unit(video.stream);
    ASSERT_TRUE(unit);
    unit->enqueueImage(image(0.5));
    unit->enqueueImage(image(0.6));
    EXPECT_EQ(unit->maxImageCount(), 16);
    // The last picture waits for a later one ...
    auto queued = unit->queuedImages();
    EXPECT_FALSE(queued.back()->available);
    // ... until the end of the stream releases it.
    output->flushBuffer();
    for (auto& i : unit->queuedImages()) EXPECT_TRUE(i->available);
    // Stepping keeps pictures; a neighbouring one is found and wanted on screen.
    output->setMode(FFMovieState::stepping);
    EXPECT_TRUE(output->hasImage(0.61, 0.02));
    EXPECT_TRUE(unit->needsDisplay());
    EXPECT_FALSE(output->hasImage(3.0, 0.02));
    output->removeUnit(video.track);
    EXPECT_FALSE(output->hasUnit(video.stream));
    EXPECT_EQ(output->currentTime(), 0);
}

}  // namespace
