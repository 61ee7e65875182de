#include <gtest/gtest.h>

#include "application/engine/playback/FFAVSyncer.h"

using namespace tavren;

namespace {

constexpr uint64_t kSecond = 1'000'000'000ULL;

TEST(PlaybackClock, AnchorsOnTheMainStreamAndRunsAtItsRate) {
    FFAVSyncer clock;
    clock.mainStreamId = 1;
    clock.setRate(2);
    double start = 0;
    // Unanchored: only the main stream may start, from its own time.
    EXPECT_FALSE(clock.shouldOutAudioAt(5.0, 10 * kSecond, &start, 0));
    ASSERT_TRUE(clock.shouldOutAudioAt(5.0, 10 * kSecond, &start, 1));
    EXPECT_EQ(start, 5.0);
    clock.audioDidOutWithAudioTime(5.0, 10 * kSecond, 1);
    EXPECT_NEAR(clock.hostTimeWithRawValue(10 * kSecond), 5.0, 1e-9);
    EXPECT_NEAR(clock.hostTimeWithRawValue(11 * kSecond), 7.0, 1e-9);  // one second later at rate 2
    // A rate change un-anchors; an equal one does not.
    clock.setRate(2);
    EXPECT_NE(clock.hostTime0.load(), 0);
    clock.setSlowMotionRate(0.5);
    EXPECT_EQ(clock.hostTime0.load(), 0);
    EXPECT_EQ(clock.rateValue(), 1.0);
    EXPECT_FALSE(clock.shouldOutAudioAt(6.0, 12 * kSecond, &start, 0));  // held until the main stream anchors
}

TEST(PlaybackClock, GateHoldsEarlyAudioAndMovesLateAudioToTheClock) {
    struct Case {
        double audioAhead;  // media seconds the audio lies ahead of the clock (negative: behind)
        bool plays;
        bool fromClock;
    };
    const Case cases[] = {{-0.3, true, true}, {-0.1, true, false}, {0.1, true, false}, {0.25, false, false}};
    for (const Case& c : cases) {
        FFAVSyncer clock;
        clock.audioDidOutWithAudioTime(10.0, 100 * kSecond, 0);  // anchored: the clock reads 10 s at 100 s
        uint64_t now = 101 * kSecond;                             // reads 11 s
        double audio = 11.0 + c.audioAhead, start = -1;
        EXPECT_EQ(clock.shouldOutAudioAt(audio, now, &start, 0), c.plays) << c.audioAhead;
        if (c.plays) EXPECT_NEAR(start, c.fromClock ? 11.0 : audio, 1e-9) << c.audioAhead;
        else EXPECT_EQ(start, -1);  // written only when the answer is yes
    }
}

TEST(PlaybackClock, AudioAtMediaTimeZeroCountsAsReported) {
    FFAVSyncer clock;
    clock.audioDidOutWithAudioTime(0.0, 50 * kSecond, 0);
    EXPECT_TRUE(clock.hasAudioReport());
    // The next buffer is due exactly now; rounding may put it a hair early, which must not hold it.
    double start = -1;
    EXPECT_TRUE(clock.shouldOutAudioAt(512 / 48000.0 + 1e-12, 50 * kSecond + 10'666'667, &start, 0));
    EXPECT_NEAR(start, 512 / 48000.0, 1e-9);
    clock.resetAnchor();
    EXPECT_FALSE(clock.hasAudioReport());
}

TEST(PlaybackClock, DriftIsCorrectedAMillisecondAtATimeBeyondFiveMilliseconds) {
    FFAVSyncer clock;
    clock.audioDidOutWithAudioTime(0.0, 10 * kSecond, 0);
    double anchor = clock.hostTime0;
    clock.audioDidOutWithAudioTime(1.0 - 0.004, 11 * kSecond, 0);  // 4 ms behind: left alone
    EXPECT_DOUBLE_EQ(clock.hostTime0.load(), anchor);
    for (int report = 1; report <= 60; ++report) clock.audioDidOutWithAudioTime(1.0 - 0.05, 11 * kSecond, 0);
    // 50 ms behind: one millisecond per report until the drift is within 5 ms.
    double drift = clock.hostTimeWithRawValue(11 * kSecond) - 0.95;
    EXPECT_NEAR(std::abs(drift), 0.0045, 0.0006);
}

}  // namespace
