// Seek requests (the display filter, coalescing, the reported time) and the demux front end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>

#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/playback/tests/FFVideoSink.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "platform/testsupport/TestSupport.h"

extern "C" {
#include <libavcodec/packet.h>
}

using namespace tavren;
using P = FFSeekInfo::Precision;

namespace {

std::shared_ptr<FFMovieAsset> openFixture(const std::string& name) {
    auto path = testsupport::fixture("playback/" + name);
    if (!std::filesystem::exists(path)) return nullptr;
    return FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
}

class SeekRequests : public ::testing::Test {
protected:
    void SetUp() override {
        auto asset = openFixture("gop2s_video_12s.mp4");
        if (!asset) GTEST_FAIL() << "fixture missing";
        player = FFMoviePlayer::make(asset, std::make_shared<FFVideoSink>());
    }
    void pending(FFSeekInfo info, int queued = 1) {
        player->context->setSeekInfo(info);
        player->context->seekCommandCount = queued;
    }
    std::shared_ptr<FFMoviePlayer> player;
};

TEST_F(SeekRequests, TheDisplayFilterFollowsThePrecision) {
    struct Case {
        std::optional<FFSeekInfo> request;
        std::optional<double> playStart;
        double time;
        bool shown;
    };
    auto frame = FFSeekInfo::make(10.0, P::frame, false);
    auto limited = frame;
    limited.stepLimit = 10.5;
    const Case cases[] = {
        {limited, {}, 9.96, false},  {limited, {}, 10.0, true},   {limited, {}, 10.46, true},
        {limited, {}, 10.5, false},  {frame, {}, 9.96, false},    {frame, {}, 11.0, true},
        {FFSeekInfo::make(12.7, P::second, false), {}, 12.0, true},
        {FFSeekInfo::make(12.7, P::second, false), {}, 11.96, false},
        {FFSeekInfo::make(12.7005, P::msec, false), {}, 12.7, true},
        {FFSeekInfo::make(12.7005, P::msec, false), {}, 12.699, false},
        {FFSeekInfo::make(50, P::keyframe, true), {}, 1.0, true},
        {std::nullopt, 5.0, 4.96, false},  {std::nullopt, 5.0, 5.0, true},  {std::nullopt, {}, 0.0, true},
    };
    for (const Case& c : cases) {
        player->context->setSeekInfo(c.request);
        player->context->setPlayStartTime(c.playStart);
        EXPECT_EQ(player->shouldDisplay(c.time), c.shown) << c.time;
    }
}

TEST_F(SeekRequests, QueuedSeeksCoalesce) {
    auto& seeker = *player->seeker;
    player->context->seekCommandCount = 2;
    EXPECT_FALSE(seeker.shouldSeek(FFSeekInfo::make(5, P::keyframe, false)));  // a newer one is queued
    player->context->seekCommandCount = 1;
    EXPECT_TRUE(seeker.shouldSeek(FFSeekInfo::make(5, P::keyframe, false)));
    // Paused after a key-frame seek to 100 s that landed at 98 s: a direction-free seek inside [98, 100] is skipped.
    auto previous = FFSeekInfo::make(100, P::keyframe, false);
    previous.resultTime = 98;
    player->context->setSeekInfo(previous);
    EXPECT_FALSE(seeker.shouldSeek(FFSeekInfo::make(99, P::keyframe, std::nullopt)));
    EXPECT_TRUE(seeker.shouldSeek(FFSeekInfo::make(97, P::keyframe, std::nullopt)));
    EXPECT_TRUE(seeker.shouldSeek(FFSeekInfo::make(99, P::keyframe, true)));
}

// While an index is built, seeks reach only as far as it: a seek to 40 s that could reach 10 s then landed at 0. Once
// more of the file can be sought, a seek to 30 s must run, not be taken for one that lands at 0 again.
TEST_F(SeekRequests, ASeekThatRanBeforeTheIndexGrewDoesNotSwallowTheNext) {
    auto& seeker = *player->seeker;
    auto& format = *player->asset->formatContext();
    player->context->seekCommandCount = 1;
    format.setSeekableUntil(10);
    auto clamped = FFSeekInfo::make(40, P::keyframe, false);
    clamped.resultTime = 0;
    clamped.seekableUntil = 10;
    player->context->setSeekInfo(clamped);
    EXPECT_FALSE(seeker.shouldSeek(FFSeekInfo::make(30.2, P::frame, std::nullopt)));  // nothing more known yet
    format.setSeekableUntil(25);
    EXPECT_TRUE(seeker.shouldSeek(FFSeekInfo::make(30.2, P::frame, std::nullopt)));
    format.setSeekableUntil(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(seeker.shouldSeek(FFSeekInfo::make(30.2, P::frame, std::nullopt)));
    // A seek that ran over the whole file coalesces as before.
    auto whole = FFSeekInfo::make(40, P::keyframe, false);
    whole.resultTime = 36;
    player->context->setSeekInfo(whole);
    EXPECT_FALSE(seeker.shouldSeek(FFSeekInfo::make(38, P::keyframe, std::nullopt)));
    EXPECT_TRUE(seeker.shouldSeek(FFSeekInfo::make(30.2, P::frame, std::nullopt)));
}

TEST_F(SeekRequests, ThePendingSeekIsTheReportedTime) {
    auto info = FFSeekInfo::make(42, P::frame, false);
    pending(info, 1);
    EXPECT_EQ(player->seeker->pendingSeekTime(), 42.0);
    EXPECT_EQ(player->currentTime(), 42.0);
    info.resultTime = 41.96;
    pending(info, 1);
    EXPECT_EQ(player->seeker->pendingSeekTime(), 41.96);
    pending(info, 0);
    EXPECT_FALSE(player->seeker->pendingSeekTime());
    EXPECT_EQ(FFSeekInfo::precisionFromOption(0), P::keyframe);
    EXPECT_EQ(FFSeekInfo::precisionFromOption(1), P::second);
    EXPECT_EQ(FFSeekInfo::precisionFromOption(2), P::msec);
    EXPECT_EQ(FFSeekInfo::precisionFromOption(3), P::frame);
}

TEST(FrameTracker, PacketsOfAnExternalFileComeOutInTimeOrder) {
    auto asset = openFixture("gop2s_video_12s.mp4");
    if (!asset) GTEST_FAIL() << "fixture missing";
    ASSERT_TRUE(asset->addExternalFile(platform::URL::fileURL(testsupport::fixture("playback/sine_1k_3s.flac"))));
    FFFrameTracker tracker(asset);
    ASSERT_EQ(tracker.readers().size(), 2u);
    double last = -1;
    int fromExternal = 0, total = 0;
    bool ordered = true;
    while (auto frame = tracker.readFrame()) {
        double time = frame->ptsToTime->getTimeWithPts(frame->packet()->dts);
        if (frame->stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++fromExternal;
        if (time + 0.1 < last) ordered = false;  // within one packet's duration
        last = std::max(last, time);
        ++total;
        if (total > 2000) break;
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(fromExternal, 32);  // the whole sound file, merged in while the video runs past it
    // Seeking far before the start brings every reader back to the beginning.
    ASSERT_TRUE(tracker.seek(false, -9999));
    auto first = tracker.readFrame();
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->ptsToTime->getTimeWithPts(first->packet()->dts), 0, 0.1);
}

// A format context that answers "again" a given number of times before each packet.
class FlakyContext : public FFFormatContextProtocol {
public:
    FlakyContext(int failures, int packets) : holder_(48000, 2), failures_(failures), packets_(packets) {
        streams_.push_back(holder_.stream);
    }
    AVFormatContext* avFormatContext() const override { return nullptr; }
    const std::vector<AVStream*>& streams() const override { return streams_; }
    double startTime() const override { return 0; }
    void setStartTime(double) override {}
    std::shared_ptr<FFFrame> readFrame(FFReadStatus& status) override {
        ++calls;
        if (pendingFailures_ > 0) {
            --pendingFailures_;
            status = FFReadStatus::again;
            return nullptr;
        }
        pendingFailures_ = failures_;
        if (packets_ == 0) {
            status = FFReadStatus::endOfFile;
            return nullptr;
        }
        --packets_;
        AVPacket* packet = av_packet_alloc();
        packet->dts = packet->pts = 480;
        auto frame = FFFrame::make(packet, holder_.stream);
        av_packet_free(&packet);
        frame->ptsToTime = std::make_shared<PtsToTime>(holder_.stream->time_base, 0);
        return frame;
    }
    int calls = 0;

private:
    testaudio::StreamHolder holder_;
    std::vector<AVStream*> streams_;
    int failures_, packets_;
    int pendingFailures_ = 0;
};

TEST(FrameTracker, ADemuxerThatSaysAgainIsAskedAgainUpToThirtyTwoTimes) {
    auto slow = std::make_shared<FlakyContext>(3, 1);
    FFFormatContextReader reader(slow);
    auto start = std::chrono::steady_clock::now();
    // First read: no failures pending, a packet at once. Second: three "again", then the end of the file.
    ASSERT_TRUE(reader.readFrame());
    EXPECT_NEAR(reader.currentTime, 0.01, 1e-9);
    EXPECT_FALSE(reader.readFrame());
    EXPECT_TRUE(reader.isEndOfFile);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

    auto broken = std::make_shared<FlakyContext>(1000, 1);
    FFFormatContextReader stuck(broken);
    ASSERT_TRUE(stuck.readFrame());
    EXPECT_FALSE(stuck.readFrame());  // 32 retries, then it gives up
    EXPECT_EQ(stuck.retryCount, 32);
    EXPECT_EQ(broken->calls, 1 + 33);
    int before = broken->calls;
    EXPECT_FALSE(stuck.readFrame());  // later calls read once and give up
    EXPECT_EQ(broken->calls, before + 1);
}

}  // namespace
