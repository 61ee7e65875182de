// The engine playing audio: the end of an audio-only file, pause, rate, slow motion, equaliser, volume and mute, and
// a device change that rebuilds the output.
#include <gtest/gtest.h>

#include "application/engine/playback/tests/EngineTestSupport.h"

using namespace tavren;
using namespace testaudio;
using namespace testengine;
using Slot = FFAudioOutUnit::Slot;

namespace {

class EngineAudio : public EngineFixture {
protected:
    std::shared_ptr<FFAudioOutUnit> unit() {
        auto units = player->audio->audioOut->units();
        return units.empty() ? nullptr : std::dynamic_pointer_cast<FFAudioOutUnit>(units.front());
    }
    float parameter(Slot slot, platform::AudioUnitParameterID id) {
        float value = -1;
        platform::AudioUnitGetParameter(unit()->unitForSlot(slot), id, platform::kAudioUnitScope_Global, 0, &value);
        return value;
    }
    // Plays the opened file half a second and pauses it: the paused place once the next render has stopped the
    // graph, with nothing captured yet.
    double playThenPause() {
        player->setRate(1);
        settlePlaying();
        runUntil([] { return false; }, 0.5);
        player->setRate(0);
        settle();
        runUntil([] { return false; }, 0.1);  // the next render stops the graph
        hardware->clearCaptures();
        return player->currentTime();
    }
    // Resumes from a pause and lets it play 0.6 s, captured afresh.
    void resumeAfterPause() {
        hardware->clearCaptures();
        player->setRate(1);
        settlePlaying();
        runUntil([] { return false; }, 0.6);
    }
    // Media seconds played per second of clock over a stretch of playing.
    double tempo(double seconds) {
        double before = player->currentTime();
        runUntil([] { return false; }, seconds);
        return (player->currentTime() - before) / seconds;
    }
};

TEST_F(EngineAudio, AnAudioFilePlaysToItsEndOnTheNullDeviceAndTheEndIsReportedOnce) {
    platform::AudioHardware::setShared(platform::AudioHardware::makeNull());
    AudioOutControlCenter::resetShared();
    AudioDeviceManager::resetSharedManager();
    if (!open("sine_1k_3s.flac")) GTEST_FAIL() << "fixture missing";
    EXPECT_TRUE(player->asset->isAudioFile());
    EXPECT_EQ(player->context->mainPlay(), player->audio);
    player->setRate(1);
    ASSERT_TRUE(runUntil([&] { return ends.load() > 0; }, 3.5, 5));
    EXPECT_NEAR(player->currentTime(), 3.0, 0.05);
    runUntil([] { return false; }, 1.0);
    settle();
    EXPECT_EQ(ends.load(), 1);
    EXPECT_TRUE(player->audio->audioOut->isBufferEmpty());
}

TEST_F(EngineAudio, PausesAndResumesWhereItStopped) {
    if (!open("sine_1k_3s.flac")) GTEST_FAIL() << "fixture missing";
    player->setRate(1);
    settlePlaying();
    runUntil([] { return false; }, 1.0);
    player->setRate(0);
    settle();
    EXPECT_EQ(player->context->state(), FFMovieState::paused);
    EXPECT_EQ(player->avSyncer->rate(), 1.0);  // a pause keeps the clock's rate
    runUntil([] { return false; }, 0.1);  // the next render stops the graph
    double paused = player->currentTime();
    EXPECT_NEAR(paused, 1.0, 0.1);
    uint64_t cycles = hardware->renderCycles();
    runUntil([] { return false; }, 1.0);
    EXPECT_EQ(player->currentTime(), paused);
    EXPECT_EQ(hardware->renderCycles(), cycles);  // a paused output renders nothing
    EXPECT_EQ(ends.load(), 0);
    player->setRate(1);
    settlePlaying();  // the clock moves once the resume has run (a slow machine may start it late)
    ASSERT_TRUE(runUntil([&] { return ends.load() > 0; }, 2.5, 5));
    auto left = hardware->capturedChannel(0);
    // Everything was heard once: about 3 s of the 1 kHz tone.
    size_t sound = 0;
    for (float v : left) sound += std::abs(v) > 0.05f;
    EXPECT_NEAR(sound / kRate, 3.0 * 0.95, 0.2);  // (the samples near zero crossings are not counted)
    EXPECT_NEAR(frequency(left, firstSound(left)), 1000, 2);
}

TEST_F(EngineAudio, RateOneAndAHalfChangesTempoAndKeepsThePitch) {
    if (!open("sine_1k_3s.flac")) GTEST_FAIL() << "fixture missing";
    player->setRate(1.5);
    settlePlaying();
    runUntil([] { return false; }, 0.3);
    ASSERT_TRUE(unit());
    EXPECT_EQ(unit()->connections(), (std::vector<Slot>{Slot::pitch, Slot::output}));
    EXPECT_EQ(player->avSyncer->rate(), 1.5);
    EXPECT_NEAR(tempo(1.0), 1.5, 0.05);
    auto left = hardware->capturedChannel(0);
    EXPECT_NEAR(frequency(left, firstSound(left) + 4800), 1000, 10);  // within 1%
    player->setRate(1);
    EXPECT_EQ(unit()->connections(), (std::vector<Slot>{Slot::output}));
}

TEST_F(EngineAudio, SlowMotionLowersThePitchWithTheTempo) {
    if (!open("sine_1k_3s.flac")) GTEST_FAIL() << "fixture missing";
    player->setRate(1);
    settlePlaying();
    // What the video output does inside a slow-motion section of an asset.
    player->avSyncer->setSlowMotionRate(0.5);
    player->audio->audioOut->setSlowMotionRate(0.5);
    EXPECT_EQ(unit()->connections(), (std::vector<Slot>{Slot::speed, Slot::output}));
    hardware->clearCaptures();
    runUntil([] { return false; }, 0.2);
    EXPECT_NEAR(tempo(1.0), 0.5, 0.05);
    auto left = hardware->capturedChannel(0);
    EXPECT_NEAR(frequency(left, firstSound(left) + 2400), 500, 5);
}

TEST_F(EngineAudio, EqualiserGainAtOneBandIsHeard) {
    if (!open("sine_1k_3s.flac")) GTEST_FAIL() << "fixture missing";
    AudioEQ eq;
    eq.values = {0, 0, 0, 0, 0, 9, 0, 0, 0, 0};  // +9 dB at 1 kHz
    player->audio->setAudioEQ(eq);
    EXPECT_EQ(unit()->connections(), (std::vector<Slot>{Slot::equaliser, Slot::output}));
    player->setRate(1);
    settlePlaying();
    runUntil([] { return false; }, 1.0);
    auto left = hardware->capturedChannel(0);
    double db = 20 * std::log10(peak(left, firstSound(left) + 4800) / 0.5);  // the file is a sine at −6 dB
    EXPECT_NEAR(db, 9, 0.6);
    player->audio->setAudioEQ(std::nullopt);
    EXPECT_EQ(unit()->connections(), (std::vector<Slot>{Slot::output}));
}

TEST_F(EngineAudio, AnEqualiserTurnedOnWhilePausedIsHeardOnResuming) {
    if (!open("sine_1k_3s.flac")) GTEST_FAIL() << "fixture missing";
    const double paused = playThenPause();
    // A flat equaliser, then one band lowered, as the panel's pop-up and slider apply them while paused.
    AudioEQ eq;
    eq.values = std::vector<float>(10, 0.0f);
    player->audio->setAudioEQ(eq);
    eq.values[5] = -12;
    player->audio->setAudioEQ(eq);
    settle();
    runUntil([] { return false; }, 0.2);
    // The graph the change started plays nothing of the paused film and leaves its place alone.
    EXPECT_EQ(peak(hardware->capturedChannel(0), 0), 0.0);
    EXPECT_EQ(player->currentTime(), paused);
    resumeAfterPause();
    auto left = hardware->capturedChannel(0);
    ASSERT_GT(left.size(), 4800u);
    // The 1 kHz tone (−6 dB in the file), 12 dB lower.
    double db = 20 * std::log10(peak(left, firstSound(left) + 4800) / 0.5);
    EXPECT_NEAR(db, -12, 1.0);
}

TEST_F(EngineAudio, ADeviceChosenWhilePausedStaysSilentUntilPlay) {
    if (!open("sine_1k_3s.flac")) GTEST_FAIL() << "fixture missing";
    const double paused = playThenPause();
    // Another device, as the audio panel's pop-up chooses it while paused.
    auto six = manager->devices().at(1);
    six->setChannelCount(6);
    player->audio->setAudioDevice(six);
    ASSERT_TRUE(runUntil([&] { return unit() && unit()->channels() == 6; }, 0.5, 5));
    settle();
    runUntil([] { return false; }, 0.2);
    // The rebuilt graph plays nothing of the paused film, which stays where it was (the output is filled again from
    // the key frame at or before the paused place, as after any change made while paused).
    EXPECT_EQ(peak(hardware->capturedChannel(0), 0), 0.0);
    EXPECT_LE(player->currentTime(), paused);
    EXPECT_GT(player->currentTime(), paused - 0.1) << "paused at " << paused;
    resumeAfterPause();
    auto captures = hardware->captures();
    ASSERT_FALSE(captures.empty());
    EXPECT_EQ(captures.back().deviceID, 2u);
    auto left = hardware->capturedChannel(0);
    const size_t from = firstSound(left);
    ASSERT_LT(from + 9600, left.size()) << "the tone is heard on resuming";
    EXPECT_NEAR(frequency(left, from + 4800), 1000, 10);
}

TEST_F(EngineAudio, VolumeIsSquaredAndCappedAndMutedStaysSilent) {
    if (!open("sine_1k_3s.flac")) GTEST_FAIL() << "fixture missing";
    auto out = player->audio->audioOut;
    player->setRate(1);
    settlePlaying();
    struct Case {
        float volume;
        double gain;
    };
    for (Case c : {Case{0.5f, 0.25}, Case{1.0f, 1.0}, Case{1.5f, 2.25}, Case{3.0f, 4.0}}) {
        out->setVolume(c.volume);
        EXPECT_FLOAT_EQ(parameter(Slot::output, platform::kHALOutputParam_Volume), static_cast<float>(c.gain));
        hardware->clearCaptures();
        runUntil([] { return false; }, 0.15);
        EXPECT_NEAR(peak(hardware->capturedChannel(0), 1024), 0.5 * c.gain, 0.01 + 0.01 * c.gain) << c.volume;
    }
    out->setMuted(true);
    out->setVolume(0.8f);  // a volume change while muted
    hardware->clearCaptures();
    runUntil([] { return false; }, 0.2);
    EXPECT_EQ(peak(hardware->capturedChannel(0), 1024), 0.0);
    out->setMuted(false);
    hardware->clearCaptures();
    runUntil([] { return false; }, 0.2);
    EXPECT_NEAR(peak(hardware->capturedChannel(0), 1024), 0.5 * 0.64, 0.01);
}

TEST_F(EngineAudio, ADeviceChangeRebuildsTheOutputAndKeepsRateAndEqualiser) {
    if (!open("sine_1k_3s.flac")) GTEST_FAIL() << "fixture missing";
    AudioEQ eq;
    eq.values = {0, 0, 0, 0, 0, 6, 0, 0, 0, 0};
    player->audio->setAudioEQ(eq);
    player->setRate(1.5);
    settlePlaying();
    runUntil([] { return false; }, 0.5);
    auto six = manager->devices().at(1);
    six->setChannelCount(6);
    player->audio->setAudioDevice(six);
    // The arbiter tells the users 0.15 s (of the clock) later; the player switches while paused and resumes.
    ASSERT_TRUE(runUntil([&] { return unit() && unit()->channels() == 6; }, 0.5, 5));
    settlePlaying();
    EXPECT_EQ(player->audio->usingAudioDevice(), six);
    EXPECT_EQ(unit()->connections(), (std::vector<Slot>{Slot::pitch, Slot::equaliser, Slot::output}));
    EXPECT_EQ(parameter(Slot::pitch, platform::kTimePitchParam_Rate), 1.5f);
    EXPECT_EQ(parameter(Slot::equaliser, 5), 6.0f);
    hardware->clearCaptures();
    runUntil([] { return false; }, 0.6);
    auto captures = hardware->captures();
    ASSERT_FALSE(captures.empty());
    EXPECT_EQ(captures.back().deviceID, 2u);
    EXPECT_EQ(captures.back().format.channels, 6u);
    auto left = hardware->capturedChannel(0);
    size_t from = firstSound(left);
    ASSERT_LT(from + 9600, left.size());
    EXPECT_NEAR(frequency(left, from + 4800), 1000, 10);
    EXPECT_NEAR(20 * std::log10(peak(left, from + 4800) / 0.5), 6, 0.8);
}

}  // namespace
