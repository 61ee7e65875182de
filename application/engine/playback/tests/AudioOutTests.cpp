/*
 * Drives the analog audio output and the player-wide output above it against a capture device on a
 * virtual clock, then measures what that device received. A typical test queues decoded sine
 * frames on a unit, gives it the syncer, switches it to playing and calls run(), which advances
 * the clock one 512-frame buffer at a time; it then reads captured samples, unit parameters or
 * queue times. No real time is measured, so results depend on the number of buffers stepped. Later
 * tests reach the same units through FFAudioOut, to check that stored settings, mute and the
 * chosen device arrive at units added or rebuilt afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "application/engine/playback/AudioOutControlCenter.h"
#include "platform/testsupport/AudioFaultInjectionTestAccess.h"
#include "application/engine/playback/FFAudioOut.h"
#include "application/engine/playback/tests/AudioTestSupport.h"

using namespace tavren;
using namespace testaudio;
using Slot = FFAudioOutUnit::Slot;

namespace {

class AudioOutUnitTest : public CaptureFixture {
protected:
    // The base set-up has to run because it installs the capture hardware and rebuilds the device
    // manager that the units are constructed against. A new syncer for each test means no clock
    // anchor carries over.
    void SetUp() override {
        CaptureFixture::SetUp();
        syncer = std::make_shared<FFAVSyncer>();
    }

    // Queues `seconds` of a sine starting at media time `start`.
    void queueSine(FFAudioOutUnit& unit, double seconds, double frequency = 1000, double start = 0, int rate = 48000,
                   int channels = 2) {
        // Truncation queues whole 1024-sample frames only, so slightly less than asked: 2.0 s at
        // 48 kHz is 93.75 frames, of which 93 are queued, or 1.984 s. Each frame is also exactly
        // two 512-frame output buffers, so no partial buffer is left at the end when the unit
        // plays at 48 kHz and normal speed.
        int frames = static_cast<int>(seconds * rate / 1024);
        for (int i = 0; i < frames; ++i) {
            // The shared phase makes each frame continue the sine where the last one stopped; a
            // jump at the joins would disturb the frequency and peak measurements.
            auto frame = sineFrame(rate, channels, 1024, frequency, &phase);
            unit.addAudioFrame(frame.get(), start + i * 1024.0 / rate);
        }
    }

    float parameter(FFAudioOutUnit& unit, Slot slot, platform::AudioUnitParameterID id) {
        // Starting at -1 keeps a failed read from passing as a real value such as a gain of 0.
        float value = -1;
        EXPECT_EQ(platform::AudioUnitGetParameter(unit.unitForSlot(slot), id, platform::kAudioUnitScope_Global, 0,
                                                  &value),
                  platform::noErr);
        return value;
    }

    std::shared_ptr<FFAVSyncer> syncer;
    double phase = 0;
};

TEST_F(AudioOutUnitTest, PlaysQueuedAudioOnTheClockAndAnchorsIt) {
    StreamHolder holder(48000, 2);
    FFAudioOutUnit unit(holder.stream, nullptr);
    unit.setVolume(1);
    unit.setAVSyncer(syncer);
    queueSine(unit, 2.0);
    EXPECT_NEAR(unit.currentTime(), 0, 1e-9);
    EXPECT_FALSE(unit.isBufferFull());
    unit.setMode(FFMovieState::playing);
    EXPECT_TRUE(unit.isStarted());
    // 1.0 s rounds to 94 buffers of 512 frames, about 1.003 s, which is why the times below are
    // compared with a tolerance of 0.03.
    run(1.0);
    EXPECT_NE(syncer->hostTime0.load(), 0);  // the first buffer anchored the clock
    EXPECT_NEAR(unit.currentTime(), 1.0, 0.03);
    EXPECT_NEAR(syncer->hostTimeWithRawValue(clock->now()), 1.0, 0.03);
    auto left = hardware->capturedChannel(0);
    EXPECT_NEAR(frequency(left, 0), 1000, 1);
    EXPECT_NEAR(peak(left), 0.5, 0.01);

    // Pausing: the next render stops the graph; the clock position stays.
    unit.setMode(FFMovieState::paused);
    // The pause takes effect inside a render, so the clock must move on before isStarted() can
    // turn false. Only after that is the position frozen, and it is then compared exactly.
    run(0.1);
    EXPECT_FALSE(unit.isStarted());
    double paused = unit.currentTime();
    run(1.0);
    EXPECT_EQ(unit.currentTime(), paused);
    unit.setMode(FFMovieState::playing);
    // About 0.98 s of the queued 1.984 s is left at this point, so 1.5 s is enough to drain the
    // queue.
    run(1.5);  // plays the rest, then silence
    EXPECT_TRUE(unit.isBufferEmpty());
}

TEST_F(AudioOutUnitTest, EffectNodesJoinTheChainOnlyWhileNeededInTheirOrder) {
    StreamHolder holder(48000, 2);
    FFAudioOutUnit unit(holder.stream, nullptr);
    // With default settings the chain is the output node alone; the other nodes appear only when a
    // setting needs them.
    EXPECT_EQ(unit.connections(), (std::vector<Slot>{Slot::output}));
    unit.setRate(1.5);
    EXPECT_EQ(unit.connections(), (std::vector<Slot>{Slot::pitch, Slot::output}));
    EXPECT_EQ(parameter(unit, Slot::pitch, platform::kTimePitchParam_Rate), 1.5f);
    unit.setRate(0);  // ignored
    unit.setRate(-1);
    EXPECT_EQ(unit.rate(), 1.5f);
    // A rate of exactly 1 takes the pitch node out again, rather than leaving it in the chain with
    // a neutral setting.
    unit.setRate(1.0);
    EXPECT_EQ(unit.connections(), (std::vector<Slot>{Slot::output}));
    unit.setEqEnabled(true);
    unit.setSlowMotionRate(0.5);
    EXPECT_EQ(unit.connections(), (std::vector<Slot>{Slot::equaliser, Slot::speed, Slot::output}));
    unit.setCompressorEnabled(true);
    // The rate is set last here and yet pitch comes first in the chain: the position of a node is
    // fixed and does not depend on the order in which the settings were made.
    unit.setRate(2);
    EXPECT_EQ(unit.connections(),
              (std::vector<Slot>{Slot::pitch, Slot::equaliser, Slot::compressor, Slot::speed, Slot::output}));
    unit.setSlowMotionRate(1);
    unit.setEqEnabled(false);
    unit.setCompressorEnabled(false);
    EXPECT_EQ(unit.connections(), (std::vector<Slot>{Slot::pitch, Slot::output}));
}

TEST_F(AudioOutUnitTest, VolumeFollowsASquareLawCappedAtFour) {
    StreamHolder holder(48000, 2);
    FFAudioOutUnit unit(holder.stream, nullptr);
    struct Case {
        float volume, gain;
    };
    // The gain is the volume squared, limited to 4: 0.7 gives 0.49, 2 gives 4 and just meets the
    // limit, and 3 would give 9 but is held at 4.
    for (Case c : {Case{1.0f, 1.0f}, Case{0.5f, 0.25f}, Case{0.7f, 0.49f}, Case{2.0f, 4.0f}, Case{3.0f, 4.0f},
                   Case{0.0f, 0.0f}}) {
        unit.setVolume(c.volume);
        EXPECT_FLOAT_EQ(parameter(unit, Slot::output, platform::kHALOutputParam_Volume), c.gain) << c.volume;
    }
    // And the gain is what the device hears.
    unit.setAVSyncer(syncer);
    unit.setVolume(0.5f);
    queueSine(unit, 1.0, 1000, 0);
    unit.setMode(FFMovieState::playing);
    run(0.5);
    // The first 2048 samples are skipped so that the measurement starts after playback has begun.
    // A sine of amplitude 0.5 at volume 0.5 has gain 0.25 and peaks at 0.125.
    EXPECT_NEAR(peak(hardware->capturedChannel(0), 2048), 0.5 * 0.25, 0.005);
}

TEST_F(AudioOutUnitTest, RateKeepsThePitchAndSlowMotionLowersIt) {
    struct Case {
        float rate, slowMotion;
        double heardFrequency, tempo;
    };
    // Rate 1.5 uses 3 s of media in 2 s and keeps 1000 Hz; slow motion 0.5 uses 1 s of media and
    // drops the tone to 500 Hz. The 8 s queued below cover both cases.
    for (Case c : {Case{1.5f, 1.0f, 1000, 1.5}, Case{1.0f, 0.5f, 500, 0.5}}) {
        StreamHolder holder(48000, 2);
        FFAudioOutUnit unit(holder.stream, nullptr);
        unit.setVolume(1);
        unit.setAVSyncer(syncer);
        // The syncer and the unit each hold their own rate and slow motion, so both are given the
        // same values.
        syncer->setRate(c.rate);
        syncer->setSlowMotionRate(c.slowMotion);
        unit.setRate(c.rate);
        unit.setSlowMotionRate(c.slowMotion);
        queueSine(unit, 8.0);
        hardware->clearCaptures();
        unit.setMode(FFMovieState::playing);
        run(2.0);
        auto left = hardware->capturedChannel(0);
        // Measuring starts 9600 samples, or 0.2 s, after the first audible one, leaving out the
        // silence and the onset of the effect nodes.
        size_t from = firstSound(left) + 9600;
        EXPECT_NEAR(frequency(left, from), c.heardFrequency, c.heardFrequency * 0.01) << c.rate << " " << c.slowMotion;
        // Two seconds of playing used up rate × 2 seconds of media.
        EXPECT_NEAR(unit.currentTime() / 2.0, c.tempo, 0.06);
        unit.cleanup();
        // The next case needs a clock without this one's anchor and rates, and a sine that starts
        // from phase 0 again.
        syncer = std::make_shared<FFAVSyncer>();
        phase = 0;
    }
}

TEST_F(AudioOutUnitTest, EqualiserGainOfOneBandIsHeard) {
    StreamHolder holder(48000, 2);
    FFAudioOutUnit unit(holder.stream, nullptr);
    unit.setVolume(1);
    unit.setAVSyncer(syncer);
    float values[10] = {0, 0, 0, 0, 0, 9, 0, 0, 0, 0};  // +9 dB at 1 kHz
    unit.setEqValues(values);
    unit.setEqEnabled(true);
    queueSine(unit, 2.0, 1000, 0, 48000, 2);
    unit.setMode(FFMovieState::playing);
    run(1.0);
    // The level is taken relative to the input amplitude of 0.5. A boost of 9 dB is a factor of
    // about 2.82, so the captured peak is near 1.41, above full scale, and is still measured as
    // such.
    double db = 20 * std::log10(peak(hardware->capturedChannel(0), 9600) / 0.5);
    EXPECT_NEAR(db, 9, 0.5);
}

TEST_F(AudioOutUnitTest, ChannelsFollowTheDefaultDeviceAndSurroundIsDownmixed) {
    StreamHolder holder(48000, 6);
    {
        // The stream has six channels but the unit takes its count from the device, so the
        // six-channel frames queued below end up in a two-channel queue.
        FFAudioOutUnit unit(holder.stream, nullptr);  // default device: channel count 2
        EXPECT_EQ(unit.channels(), 2);
        EXPECT_EQ(unit.audioQueue()->channels(), 2);
        unit.setAVSyncer(syncer);
        unit.setVolume(1);
        queueSine(unit, 0.5, 1000, 0, 48000, 6);
        EXPECT_GT(unit.audioQueue()->dataSize(), 0);
    }
    // The channel count is changed before the second unit is made, since that unit reads it from
    // the default device during construction.
    manager->systemDefaultDevice()->setChannelCount(6);
    FFAudioOutUnit unit(holder.stream, nullptr);
    EXPECT_EQ(unit.channels(), 6);
    unit.setAVSyncer(syncer);
    unit.setVolume(1);
    queueSine(unit, 0.5, 1000, 0, 48000, 6);
    unit.setMode(FFMovieState::playing);
    run(0.2);
    auto captures = hardware->captures();
    ASSERT_FALSE(captures.empty());
    EXPECT_EQ(captures.back().format.channels, 6u);
    // Channel indexes start at 0, so 5 is the sixth. The test frames carry the same sine in every
    // channel, which gives each plane the same expected peak.
    EXPECT_NEAR(peak(hardware->capturedChannel(5)), 0.5, 0.01);  // the sixth plane carries its channel
}

TEST_F(AudioOutUnitTest, FramesWithoutTimestampsAndAtAnotherRate) {
    StreamHolder holder(48000, 2);
    FFAudioOutUnit unit(holder.stream, nullptr);
    // No timestamp, empty queue, nothing ever queued, a time before −9999: dropped.
    auto lost = sineFrame(48000, 2, 1024, 1000, &phase, 0.5f, false);
    unit.addAudioFrame(lost.get(), -10000);
    EXPECT_TRUE(unit.isBufferEmpty());
    // A timed frame sets the time line; one without a timestamp follows on from it.
    auto timed = sineFrame(48000, 2, 480, 1000, &phase);
    unit.addAudioFrame(timed.get(), 5.0);
    auto untimed = sineFrame(48000, 2, 480, 1000, &phase, 0.5f, false);
    unit.addAudioFrame(untimed.get(), 99.0);
    // Two frames of 480 samples at 48 kHz last 0.01 s each, so the queue ends at 5.0 + 0.02. The
    // 99.0 passed with the untimed frame has no effect.
    EXPECT_NEAR(unit.audioQueue()->lastTime(), 5.02, 1e-9);
    // Frames at 24 kHz in a 48 kHz stream are resampled: twice the samples, the same duration.
    unit.clearAudioBuffer();
    auto half = sineFrame(24000, 2, 2400, 500, &phase);
    unit.addAudioFrame(half.get(), 10.0);
    // 2400 samples at 24 kHz last 0.1 s and become about 4800 at 48 kHz. The tolerance of 0.002 s
    // allows a difference of 96 samples.
    EXPECT_NEAR(unit.audioQueue()->lastTime() - unit.audioQueue()->firstTime(), 0.1, 0.002);
    // A frame the converter cannot take is not queued.
    auto broken = sineFrame(48000, 2, 480, 1000, &phase);
    // The format is overwritten after the buffers were allocated, so the frame is well formed
    // except for a sample format number that does not exist.
    broken->format = 9999;
    double before = unit.audioQueue()->lastTime();
    unit.addAudioFrame(broken.get(), 20.0);
    EXPECT_EQ(unit.audioQueue()->lastTime(), before);
}

TEST_F(AudioOutUnitTest, TheLastPartialBufferPlaysOnceAfterAFlush) {
    StreamHolder holder(48000, 2);
    FFAudioOutUnit unit(holder.stream, nullptr);
    unit.setVolume(1);
    unit.setAVSyncer(syncer);
    auto frame = sineFrame(48000, 2, 300, 1000, &phase);  // less than one 512-frame buffer
    unit.addAudioFrame(frame.get(), 0);
    unit.setMode(FFMovieState::playing);
    run(0.1);
    EXPECT_FALSE(unit.isBufferEmpty());  // held back: not a whole buffer
    unit.flushBuffer();
    run(0.05);
    EXPECT_TRUE(unit.isBufferEmpty());
    auto left = hardware->capturedChannel(0);
    size_t start = firstSound(left);
    ASSERT_LT(start, left.size());
    EXPECT_NEAR(peak(left, start, start + 290), 0.5, 0.02);
    // The sine's first sample is 0, so firstSound finds its second one. The last of the 300
    // samples is therefore at start + 298, and from start + 300 on the flushed buffer must hold
    // exact zeros.
    EXPECT_EQ(peak(left, start + 300), 0.0);  // then zeros
}

TEST_F(AudioOutUnitTest, ARebuildForAnotherDeviceKeepsRateSlowMotionEqualiserAndVolume) {
    StreamHolder holder(48000, 2);
    FFAudioOutUnit unit(holder.stream, nullptr);
    unit.setAVSyncer(syncer);
    unit.setVolume(0.5);
    unit.setRate(1.5);
    unit.setSlowMotionRate(0.8f);
    float values[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    unit.setEqValues(values);
    unit.setEqEnabled(true);
    unit.setCompressorEnabled(true);
    // The second device in the list is the six-channel one with ID 2, which the captures are
    // checked against at the end.
    auto six = manager->devices().at(1);
    six->setChannelCount(6);
    unit.setAudioDevice(six);
    EXPECT_EQ(unit.channels(), 6);
    EXPECT_EQ(unit.connections(),
              (std::vector<Slot>{Slot::pitch, Slot::equaliser, Slot::compressor, Slot::speed, Slot::output}));
    EXPECT_EQ(unit.rate(), 1.5f);
    EXPECT_EQ(parameter(unit, Slot::pitch, platform::kTimePitchParam_Rate), 1.5f);
    EXPECT_FLOAT_EQ(parameter(unit, Slot::speed, platform::kVarispeedParam_PlaybackRate), 0.8f);
    // Equaliser parameter IDs are used as band indexes here: band 7 holds values[7], which is 8.
    EXPECT_EQ(parameter(unit, Slot::equaliser, 7), 8.0f);
    EXPECT_EQ(unit.eqValues(), std::vector<float>(values, values + 10));
    EXPECT_FLOAT_EQ(parameter(unit, Slot::output, platform::kHALOutputParam_Volume), 0.25f);
    // The output is bound to the chosen device now.
    queueSine(unit, 0.5);
    unit.setMode(FFMovieState::playing);
    run(0.2);
    EXPECT_EQ(hardware->captures().back().deviceID, 2u);
    EXPECT_EQ(hardware->captures().back().format.channels, 6u);
}

TEST_F(AudioOutUnitTest, AGraphRefusedWithCannotDoInCurrentContextStillMakesAUnit) {
    StreamHolder holder(48000, 2);
    // This injector fails every call that consults it, whatever the function, so the unit is
    // constructed without a working graph.
    platform::AudioFaultInjectionTestAccess::setInjector([](const char*) { return platform::kAudioUnitErr_CannotDoInCurrentContext; });
    {
        FFAudioOutUnit unit(holder.stream, nullptr);
        unit.setVolume(1);
        unit.setRate(1.5);
        auto frame = sineFrame(48000, 2, 1024, 1000, &phase);
        unit.addAudioFrame(frame.get(), 0);
        EXPECT_FALSE(unit.isBufferEmpty());  // the queue works without a graph
        // The injector is removed before the unit goes out of scope, so its destruction runs
        // without injected errors.
        platform::AudioFaultInjectionTestAccess::setInjector(nullptr);
    }
    // Another failure ends the construction: the unit exists and plays nothing.
    platform::AudioFaultInjectionTestAccess::setInjector([](const char* function) {
        return std::string(function) == "AUGraphInitialize" ? platform::kAudioUnitErr_FormatNotSupported
                                                            : platform::noErr;
    });
    FFAudioOutUnit unit(holder.stream, nullptr);
    // Faults are off again before playing is requested, so a unit that stays stopped does so
    // because of its failed construction and not because of a new error.
    platform::AudioFaultInjectionTestAccess::setInjector(nullptr);
    unit.setAVSyncer(syncer);
    unit.setMode(FFMovieState::playing);
    EXPECT_FALSE(unit.isStarted());
}

TEST_F(AudioOutUnitTest, AGraphThatWillNotStartIsTriedABoundedNumberOfTimes) {
    StreamHolder holder(48000, 2);
    FFAudioOutUnit unit(holder.stream, nullptr);
    std::atomic<int> starts{0};
    // The injector is set after construction, so only the starts requested by setRate are counted.
    // It captures the counter by reference and is removed before the counter goes out of scope.
    platform::AudioFaultInjectionTestAccess::setInjector([&](const char* function) {
        if (std::string(function) != "AUGraphStart") return platform::noErr;
        ++starts;
        return platform::kAudioHardwareNotRunningError;
    });
    unit.setRate(1.5);  // wants the graph running first
    platform::AudioFaultInjectionTestAccess::setInjector(nullptr);
    EXPECT_EQ(starts.load(), FFAudioOutUnit::kStartAttempts);
    EXPECT_EQ(unit.connections(), (std::vector<Slot>{Slot::pitch, Slot::output}));  // and it went on
}

// ---- the player-wide output ------------------------------------------------------------------------------------

class AudioOutTest : public AudioOutUnitTest {
protected:
    std::shared_ptr<FFTrack> track(StreamHolder& holder) {
        auto context = avformat_alloc_context();
        contexts.push_back(context);
        return FFTrack::make(holder.stream, context);
    }
    void TearDown() override {
        // The contexts are freed here and not in the test body, so they outlive the tracks and the
        // output declared there.
        for (auto* c : contexts) avformat_free_context(c);
        AudioOutUnitTest::TearDown();
    }
    std::vector<AVFormatContext*> contexts;
};

TEST_F(AudioOutTest, AMutedOutputStaysSilent) {
    StreamHolder first(48000, 2), second(48000, 2);
    FFAudioOut out;
    out.setAVSyncer(syncer);
    out.addAudioTrack(track(first));
    auto unit = std::dynamic_pointer_cast<FFAudioOutUnit>(out.units().front());
    out.setMuted(true);
    EXPECT_FLOAT_EQ(parameter(*unit, Slot::output, platform::kHALOutputParam_Volume), 0.0f);
    out.setVolume(0.5);  // a volume change while muted
    EXPECT_TRUE(out.isMuted());
    EXPECT_FLOAT_EQ(parameter(*unit, Slot::output, platform::kHALOutputParam_Volume), 0.0f);
    out.addAudioTrack(track(second));  // a unit added while muted
    auto added = std::dynamic_pointer_cast<FFAudioOutUnit>(out.units().back());
    EXPECT_FLOAT_EQ(parameter(*added, Slot::output, platform::kHALOutputParam_Volume), 0.0f);
    // A rebuild for another device while muted keeps the unit silent.
    auto six = manager->devices().at(1);
    six->setChannelCount(6);
    // The unit pointer taken before the device change is still used afterwards: the unit rebuilds
    // itself in place, and the rebuild must apply the muted gain and not the stored volume of 0.5.
    out.setAudioDevice(six);
    EXPECT_FLOAT_EQ(parameter(*unit, Slot::output, platform::kHALOutputParam_Volume), 0.0f);
    // What the device hears: nothing.
    queueSine(*unit, 0.5);
    out.setMode(FFMovieState::playing);
    run(0.3);
    EXPECT_EQ(peak(hardware->capturedChannel(0)), 0.0);
    // Unmuted, the latest volume applies.
    out.setMuted(false);
    // The volume of 0.5 set while muted was kept, and now gives a gain of 0.5 × 0.5 = 0.25.
    EXPECT_FLOAT_EQ(parameter(*unit, Slot::output, platform::kHALOutputParam_Volume), 0.25f);
    EXPECT_EQ(out.volume(), 0.5f);
}

// Units added or reloaded while another device than the default is chosen play on that device, with its channels.
TEST_F(AudioOutTest, UnitsAddedOrReloadedFollowTheChosenDevice) {
    StreamHolder first(48000, 2), second(48000, 2);
    FFAudioOut out;
    out.setAVSyncer(syncer);
    auto six = manager->devices().at(1);
    six->setChannelCount(6);
    out.setAudioDevice(six);
    auto a = track(first), b = track(second);
    // Round 0 adds the track and round 1 reloads it. The unit is looked up by stream in each
    // round, so the checks apply to whichever unit the output holds at that moment.
    for (int round = 0; round < 2; ++round) {
        if (round == 0) out.addAudioTrack(a);
        else out.reloadAudioTrack(a);
        auto unit = std::dynamic_pointer_cast<FFAudioOutUnit>(out.audioOutUnitWithStream(a->stream()));
        ASSERT_TRUE(unit) << round;
        EXPECT_EQ(unit->audioDevice(), six) << round;
        EXPECT_EQ(unit->channels(), 6) << round;
        queueSine(*unit, 0.5);
        out.setMode(FFMovieState::playing);
        run(0.2);
        ASSERT_FALSE(hardware->captures().empty()) << round;
        EXPECT_GT(peak(hardware->capturedChannel(0)), 0.1) << round;
        EXPECT_EQ(hardware->captures().back().deviceID, six->deviceID()) << round;
        EXPECT_EQ(hardware->captures().back().format.channels, 6u) << round;
        out.setMode(FFMovieState::paused);
    }
    out.addAudioTrack(b);
    auto added = std::dynamic_pointer_cast<FFAudioOutUnit>(out.audioOutUnitWithStream(b->stream()));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->channels(), 6);
}

TEST_F(AudioOutTest, SettingsReachEveryUnitAndBufferQuestionsCoverThemAll) {
    StreamHolder first(48000, 2), second(44100, 2);
    FFAudioOut out;
    out.setAVSyncer(syncer);
    out.setRate(0);
    out.setRate(-1);
    EXPECT_EQ(out.rate(), 1.0f);
    // The rate and equaliser are set while there are no units yet, so the output has to store them
    // and hand them to each unit it adds.
    out.setRate(1.25f);
    float values[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    out.setEqValues(values);
    out.setEqEnabled(true);
    auto a = track(first), b = track(second);
    out.addAudioTrack(a);
    out.addAudioTrack(b);  // a unit added later takes the stored settings
    ASSERT_EQ(out.unitCount(), 2u);
    EXPECT_FALSE(out.isDigitalOut());
    for (auto& unit : out.units()) {
        auto* analog = dynamic_cast<FFAudioOutUnit*>(unit.get());
        EXPECT_EQ(analog->rate(), 1.25f);
        EXPECT_TRUE(analog->isEqEnabled());
        EXPECT_EQ(analog->eqValues(), std::vector<float>(10, 1.0f));
    }
    EXPECT_TRUE(out.isBufferEmpty());
    // This raw pointer does not keep the unit alive; it is last used before removeAudioTrack takes
    // the unit out.
    auto* firstUnit = dynamic_cast<FFAudioOutUnit*>(out.audioOutUnitWithStream(first.stream).get());
    double ph = 0;
    auto frame = sineFrame(48000, 2, 1024, 440, &ph);
    out.addAudioFrame(frame.get(), 3.0, first.stream);
    EXPECT_FALSE(out.isBufferEmpty());  // one unit holds audio
    // Nothing has been played, so the position is the start time of the frame just queued. The
    // second unit is empty and does not affect it.
    EXPECT_NEAR(out.currentTime(), 3.0, 1e-9);  // the first unit's
    EXPECT_FALSE(firstUnit->isBufferEmpty());
    out.clearBuffer();
    EXPECT_TRUE(out.isBufferEmpty());
    out.removeAudioTrack(a);
    EXPECT_EQ(out.unitCount(), 1u);
    EXPECT_EQ(out.audioOutUnitWithStream(first.stream), nullptr);
    // The second unit is still present, so an empty buffer afterwards also shows that the frame
    // was not passed to a unit of another stream.
    out.addAudioFrame(frame.get(), 3.0, first.stream);  // no unit: ignored
    EXPECT_TRUE(out.isBufferEmpty());
}

}  // namespace
