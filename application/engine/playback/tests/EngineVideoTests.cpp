// The engine with a video track: key-frame and frame-exact seeks on a file with a key frame every 2 s, stepping both
// ways, and the end of the media that a newer command or a close cuts short.
#include <gtest/gtest.h>

#include <algorithm>

#include "application/engine/playback/tests/EngineTestSupport.h"

using namespace tavren;
using namespace testaudio;
using namespace testengine;

namespace {

constexpr double kFrame = 0.04;  // 25 fps

class EngineVideo : public EngineFixture {
protected:
    // Runs the seek command and waits until it has finished.
    bool seekTo(double time, FFSeekInfo::Precision precision, std::optional<bool> forward = std::nullopt) {
        std::atomic<bool> done{false};
        player->seek(time, precision, forward, [&](bool) { done = true; });
        return runUntil([&] { return done.load() && player->context->commandCount.load() == 0; }, 2, 10);
    }
    std::optional<double> lastShown() const {
        auto shown = sink->shown();
        if (shown.empty()) return std::nullopt;
        return shown.back().time;
    }
    bool step(bool forward) {
        size_t before = sink->shown().size();
        if (forward) player->requestStepForward();
        else player->requestStepBackward();
        return runUntil([&] { return player->context->commandCount.load() == 0 && sink->shown().size() > before; }, 1,
                        10);
    }
};

TEST_F(EngineVideo, AFrameExactSeekDecodesFromTheKeyFrameAndShowsTheTarget) {
    if (!open("gop2s_12s.mp4")) GTEST_FAIL() << "fixture missing";
    EXPECT_EQ(player->context->mainPlay(), player->video);
    ASSERT_TRUE(seekTo(10.0, FFSeekInfo::Precision::frame));
    auto received = sink->received();
    ASSERT_FALSE(received.empty());
    // Decoding starts at the key frame before the target (8.52 s) ...
    EXPECT_NEAR(received.front().time, 8.52, 0.001);
    EXPECT_TRUE(received.front().keyFrame);
    // ... every picture before the target is decoded but not shown ...
    for (auto& picture : received) {
        if (picture.time < 10.0 - 1e-6) {
            EXPECT_FALSE(picture.display) << picture.time;
        }
    }
    EXPECT_GE(std::count_if(received.begin(), received.end(), [](auto& p) { return p.time < 9.99; }), 36);
    // ... and the picture at 10.0 s is the one shown.
    ASSERT_TRUE(lastShown());
    EXPECT_NEAR(*lastShown(), 10.0, 0.001);
    EXPECT_NEAR(player->currentTime(), 10.0, 0.001);
    EXPECT_EQ(sink->shown().size(), 1u);
}

// Reading reaches the end of the file while the decoder still holds the last pictures back (for reordering, and one
// per decoding thread): frame-exact seeks to them and steps forward to the last one show them all the same, and
// playing on from there reaches the end.
TEST_F(EngineVideo, SeeksAndStepsReachTheLastPictures) {
    if (!open("gop2s_video_12s.mp4")) GTEST_FAIL() << "fixture missing";
    for (double target : {11.96, 11.88, 11.72}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(seekTo(target, FFSeekInfo::Precision::frame));
        ASSERT_TRUE(lastShown());
        EXPECT_NEAR(*lastShown(), target, 0.001);
        EXPECT_NEAR(player->currentTime(), target, 0.001);
    }
    for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(step(true)) << i;
        EXPECT_NEAR(*lastShown(), 11.72 + i * kFrame, 0.001);
    }
    player->setRate(1);
    ASSERT_TRUE(runUntil([&] { return ends.load() > 0; }, 3, 10));
    EXPECT_NEAR(*lastShown(), 11.96, 0.001);
}

TEST_F(EngineVideo, AKeyFrameSeekForwardShowsTheKeyFrameAtOrAfterTheTarget) {
    if (!open("gop2s_12s.mp4")) GTEST_FAIL() << "fixture missing";
    ASSERT_TRUE(seekTo(10.0, FFSeekInfo::Precision::keyframe));
    ASSERT_TRUE(lastShown());
    EXPECT_NEAR(*lastShown(), 10.52, 0.001);
    EXPECT_TRUE(sink->shown().back().keyFrame);
    // Backward, it lands on the key frame before.
    ASSERT_TRUE(seekTo(7.0, FFSeekInfo::Precision::keyframe, false));
    EXPECT_NEAR(*lastShown(), 6.52, 0.001);
    // And playing on resumes from there, with sound.
    player->setRate(1);
    ASSERT_TRUE(runUntil([&] { return lastShown() && *lastShown() > 7.5; }, 2, 5));
    EXPECT_GT(peak(hardware->capturedChannel(0)), 0.01);
}

TEST_F(EngineVideo, StepsForwardAndBackOnePictureAtATime) {
    if (!open("gop2s_video_12s.mp4")) GTEST_FAIL() << "fixture missing";
    ASSERT_TRUE(seekTo(10.0, FFSeekInfo::Precision::frame));
    ASSERT_NEAR(*lastShown(), 10.0, 0.001);
    ASSERT_TRUE(step(true));
    EXPECT_NEAR(*lastShown(), 10.04, 0.001);
    ASSERT_TRUE(step(true));
    EXPECT_NEAR(*lastShown(), 10.08, 0.001);
    ASSERT_TRUE(step(false));  // kept from the last steps
    EXPECT_NEAR(*lastShown(), 10.04, 0.001);
    ASSERT_TRUE(step(false));
    EXPECT_NEAR(*lastShown(), 10.0, 0.001);
    ASSERT_TRUE(step(false));  // not kept: found by frame-exact seeks behind it
    EXPECT_NEAR(*lastShown(), 9.96, 0.001);
    EXPECT_FALSE(player->context->playing.load());
}

TEST_F(EngineVideo, StepBackAtTheFirstPictureEndsAfterItsAttempts) {
    if (!open("gop2s_video_12s.mp4")) GTEST_FAIL() << "fixture missing";
    ASSERT_TRUE(seekTo(0.0, FFSeekInfo::Precision::frame));
    ASSERT_NEAR(*lastShown(), 0.0, 0.001);
    player->requestStepBackward();
    ASSERT_TRUE(runUntil([&] { return player->context->commandCount.load() == 0; }, 1, 20));
    EXPECT_NEAR(*lastShown(), 0.0, 0.001);  // nothing before the first picture
}

TEST_F(EngineVideo, PlaysToTheEndAndReportsItOnce) {
    if (!open("gop2s_12s.mp4")) GTEST_FAIL() << "fixture missing";
    ASSERT_TRUE(seekTo(10.0, FFSeekInfo::Precision::keyframe, false));
    player->setRate(1);
    // (The virtual clock runs far ahead of real time: the budget covers the time the engine takes to start.)
    ASSERT_TRUE(runUntil([&] { return ends.load() > 0; }, 10, 5));
    EXPECT_NEAR(*lastShown(), 11.96, 0.001);  // the last picture was shown
    runUntil([] { return false; }, 0.5, 0.3);
    EXPECT_EQ(ends.load(), 1);
}

// The end of the media waits for the last pictures (held in the decoder until it is drained) to be shown. A seek or
// a close arriving meanwhile is no end of the media.
class FalseEnd : public EngineVideo {
protected:
    // Plays from 11 s until the last picture, which comes out of the decoder only when the end of the media drains
    // it, waits in the output; the output holds it back so the wait goes on.
    bool reachSecondWait() {
        if (!seekTo(11.0, FFSeekInfo::Precision::keyframe, false)) return false;
        sink->setHoldFrom(11.95);
        player->setRate(1);
        return runUntil([&] {
            auto received = sink->received();
            return !received.empty() && received.back().time > 11.95;
        }, 3, 10);
    }
};

TEST_F(FalseEnd, ASeekDuringTheLastWaitIsNoEnd) {
    if (!open("gop2s_video_12s.mp4")) GTEST_FAIL() << "fixture missing";
    ASSERT_TRUE(reachSecondWait());
    EXPECT_FALSE(sink->isBufferEmpty());
    player->setRate(0);  // the seek should not resume playing
    ASSERT_TRUE(seekTo(5.0, FFSeekInfo::Precision::keyframe, false));
    EXPECT_EQ(ends.load(), 0);
    EXPECT_NEAR(*lastShown(), 4.52, 0.001);
}

TEST_F(FalseEnd, ACloseDuringTheLastWaitIsNoEnd) {
    if (!open("gop2s_video_12s.mp4")) GTEST_FAIL() << "fixture missing";
    ASSERT_TRUE(reachSecondWait());
    EXPECT_FALSE(sink->isBufferEmpty());
    player->close();
    waitFor([] { return false; }, 0.3);  // the handler would run on a global queue
    EXPECT_EQ(ends.load(), 0);
}

TEST_F(EngineVideo, SeeksQueuedBehindEachOtherRunOnlyTheLast) {
    if (!open("gop2s_video_12s.mp4")) GTEST_FAIL() << "fixture missing";
    player->setRate(1);
    settlePlaying();
    std::atomic<int> completions{0};
    for (double t : {2.0, 4.0, 6.0}) player->seek(t, FFSeekInfo::Precision::keyframe, false, [&](bool) { ++completions; });
    ASSERT_TRUE(runUntil([&] { return completions.load() == 3 && lastShown() && *lastShown() >= 4.52; }, 1, 10));
    auto received = sink->received();
    // The second seek (its key frame at 2.52 s) waited behind the first and was skipped for the third. The first
    // (0.52 s) is skipped too when it is still queued as the others arrive, but on a loaded machine the engine may
    // have started it already: that one is not checked.
    bool sawSecond = std::any_of(received.begin(), received.end(), [](auto& p) {
        return p.mode == FFMovieState::seeking && p.time > 2.5 && p.time < 4.0;
    });
    EXPECT_FALSE(sawSecond);
    // The last seek may still be finishing when its picture is out (late on a slow machine).
    runUntil([&] { return player->context->state() != FFMovieState::seeking; }, 1, 10);
    EXPECT_TRUE(player->context->playing.load());
    EXPECT_EQ(player->context->state(), FFMovieState::playing);  // and play was queued once more after the last
}

}  // namespace
