#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/testsupport/AudioFaultInjectionTestAccess.h"
#include "platform/coreaudio/AudioToolbox.h"
#include "platform/dispatch/Clock.h"
#include "platform/system/ProcessMemory.h"

using namespace platform;

namespace {

constexpr double kRate = 48000;

// A sine source for the head of a chain; counts the frames it was asked for.
struct SineSource {
    double frequency = 1000;
    float amplitude = 0.5f;
    double phase = 0;
    std::atomic<uint64_t> pulled{0};
    std::atomic<bool> stopInside{false};
    AUGraph graph = nullptr;

    static OSStatus render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                           uint32_t frames, AudioBufferList* io) {
        auto* self = static_cast<SineSource*>(refCon);
        for (uint32_t i = 0; i < frames; ++i) {
            float v = self->amplitude * static_cast<float>(std::sin(self->phase));
            self->phase += 2 * M_PI * self->frequency / kRate;
            for (uint32_t c = 0; c < io->mNumberBuffers; ++c) static_cast<float*>(io->mBuffers[c].mData)[i] = v;
        }
        self->pulled += frames;
        if (self->stopInside.load()) AUGraphStop(self->graph);
        return noErr;
    }
};

// Frequency from upward zero crossings (interpolated), skipping `skip` samples at the start.
double measureFrequency(const std::vector<float>& x, size_t skip) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = skip + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            double at = static_cast<double>(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
            if (first < 0) first = at;
            else ++crossings;
            last = at;
        }
    }
    return crossings > 0 ? crossings * kRate / (last - first) : 0;
}

double peak(const std::vector<float>& x, size_t skip) {
    double p = 0;
    for (size_t i = skip; i < x.size(); ++i) p = std::max(p, std::abs(static_cast<double>(x[i])));
    return p;
}

// A graph: callback → [effects...] → output, on a capture device paced by a virtual clock.
class GraphFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AudioDeviceDescription stereo{1, "Capture Stereo", "Tavren", 2, kRate, {}};
        AudioDeviceDescription six{2, "Capture 5.1", "Tavren", 6, kRate, {}};
        hardware = std::make_shared<ClockedAudioHardware>(std::vector{stereo, six}, 1, true, 512);
        AudioHardware::setShared(hardware);
        ASSERT_EQ(NewAUGraph(&graph), noErr);
        source.graph = graph;
    }
    void TearDown() override {
        if (graph) DisposeAUGraph(graph);
        AudioHardware::setShared(nullptr);
        AudioFaultInjectionTestAccess::setInjector(nullptr);
    }

    AUNode add(FourCharCode type, FourCharCode subtype) {
        AudioComponentDescription d{type, subtype, kAudioUnitManufacturer_Apple, 0, 0};
        AUNode node = 0;
        EXPECT_EQ(AUGraphAddNode(graph, &d, &node), noErr);
        return node;
    }

    AudioUnit unit(AUNode node) {
        AudioUnit u = nullptr;
        EXPECT_EQ(AUGraphNodeInfo(graph, node, nullptr, &u), noErr);
        return u;
    }

    // Builds callback → chain... → output (the last node), every node at `channels` channels.
    void build(std::vector<AUNode> chain, uint32_t channels = 2) {
        ASSERT_EQ(AUGraphOpen(graph), noErr);
        wire(chain, channels);
        ASSERT_EQ(AUGraphInitialize(graph), noErr);
    }

    void wire(const std::vector<AUNode>& chain, uint32_t channels = 2) {
        ASSERT_EQ(AUGraphClearConnections(graph), noErr);
        AURenderCallbackStruct callback{SineSource::render, &source};
        auto format = makeNonInterleavedFloatFormat(kRate, channels);
        for (size_t i = 0; i < chain.size(); ++i) {
            if (i == 0) {
                ASSERT_EQ(AUGraphSetNodeInputCallback(graph, chain[i], 0, &callback), noErr);
            } else {
                ASSERT_EQ(AUGraphConnectNodeInput(graph, chain[i - 1], 0, chain[i], 0), noErr);
            }
            AudioUnit u = unit(chain[i]);
            ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                           sizeof format),
                      noErr);
            if (i + 1 < chain.size()) {
                ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                                               &format, sizeof format),
                          noErr);
            }
        }
        ASSERT_EQ(AUGraphUpdate(graph, nullptr), noErr);
    }

    std::vector<float> play(double seconds) {
        hardware->clearCaptures();
        for (int i = 0; i < static_cast<int>(seconds * 100); ++i) clock->advanceSeconds(0.01);
        return hardware->capturedChannel(0);
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    ScopedClock scopedClock{clock};
    std::shared_ptr<ClockedAudioHardware> hardware;
    AUGraph graph = nullptr;
    SineSource source;
};

TEST_F(GraphFixture, OutputPlaysTheCallbackOnTheDeviceClock) {
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({output});
    uint64_t started = clock->now();
    ASSERT_EQ(AUGraphStart(graph), noErr);
    bool running = false;
    ASSERT_EQ(AUGraphIsRunning(graph, &running), noErr);
    EXPECT_TRUE(running);
    for (int i = 0; i < 10; ++i) clock->advanceSeconds(0.1);
    auto captures = hardware->captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].deviceID, 1u);
    EXPECT_EQ(captures[0].format, (AudioOutputFormat{kRate, 2}));
    // One buffer of 512 frames per period, each stamped with the time it is due, from the start on.
    const double period = 512 / kRate;
    ASSERT_EQ(captures[0].cycleHostTimes.size(), static_cast<size_t>(1.0 / period) + 1);
    for (size_t k = 0; k < captures[0].cycleHostTimes.size(); ++k)
        EXPECT_NEAR(hostTimeToSeconds(captures[0].cycleHostTimes[k] - started), k * period, 1e-6);
    auto left = hardware->capturedChannel(0);
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_NEAR(left[i], 0.5 * std::sin(2 * M_PI * 1000 * i / kRate), 1e-6) << i;
    EXPECT_NEAR(measureFrequency(left, 0), 1000, 0.5);
    ASSERT_EQ(AUGraphStop(graph), noErr);
    ASSERT_EQ(AUGraphIsRunning(graph, &running), noErr);
    EXPECT_FALSE(running);
    uint64_t cycles = hardware->renderCycles();
    clock->advanceSeconds(1);
    EXPECT_EQ(hardware->renderCycles(), cycles);  // a stopped graph renders nothing
}

TEST_F(GraphFixture, VolumeIsALinearGainUpToFour) {
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({output});
    AudioUnit out = unit(output);
    struct Case {
        float set, stored;
    };
    for (Case c : {Case{0.25f, 0.25f}, Case{4.0f, 4.0f}, Case{9.0f, 4.0f}, Case{0.0f, 0.0f}}) {
        ASSERT_EQ(AudioUnitSetParameter(out, kHALOutputParam_Volume, kAudioUnitScope_Global, 0, c.set, 0), noErr);
        float value = -1;
        ASSERT_EQ(AudioUnitGetParameter(out, kHALOutputParam_Volume, kAudioUnitScope_Global, 0, &value), noErr);
        EXPECT_EQ(value, c.stored);
        ASSERT_EQ(AUGraphStart(graph), noErr);
        auto left = play(0.2);
        AUGraphStop(graph);
        EXPECT_NEAR(peak(left, 1024), 0.5 * c.stored, 1e-3) << c.set;
    }
    EXPECT_EQ(AudioUnitSetParameter(out, 3, kAudioUnitScope_Global, 0, 1, 0), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(AudioUnitSetParameter(out, kHALOutputParam_Volume, kAudioUnitScope_Input, 0, 1, 0),
              kAudioUnitErr_InvalidScope);
}

TEST_F(GraphFixture, TimePitchChangesTempoAndKeepsPitch) {
    AUNode pitch = add(kAudioUnitType_FormatConverter, kAudioUnitSubType_TimePitch);
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({pitch, output});
    ASSERT_EQ(AudioUnitSetParameter(unit(pitch), kTimePitchParam_Rate, kAudioUnitScope_Global, 0, 1.5f, 0), noErr);
    ASSERT_EQ(AUGraphStart(graph), noErr);
    auto left = play(3);
    double seconds = left.size() / kRate;
    // 1.5 s of input for every second played, the stretcher's lead aside.
    EXPECT_NEAR(source.pulled.load() / kRate / seconds, 1.5, 0.05);
    EXPECT_NEAR(measureFrequency(left, static_cast<size_t>(kRate)), 1000, 10);  // within 1%
}

// The stretcher's buffers (megabytes) are held only while the time-pitch unit is in the chain: a graph that keeps the
// unit aside at normal speed, as the player does, holds next to nothing for it, and taking it out gives them back.
TEST_F(GraphFixture, TimePitchHoldsItsBuffersOnlyWhileInTheChain) {
    AUNode pitch = add(kAudioUnitType_FormatConverter, kAudioUnitSubType_TimePitch);
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    const int64_t before = allocatedBytes();
    ASSERT_GE(before, 0) << "the allocator does not tell what it handed out";
    build({output});
    EXPECT_LT(allocatedBytes() - before, 1'000'000) << "held by a unit outside the chain";
    wire({pitch, output});
    EXPECT_GT(allocatedBytes() - before, 2'000'000) << "the stretcher was not made";
    ASSERT_EQ(AudioUnitSetParameter(unit(pitch), kTimePitchParam_Rate, kAudioUnitScope_Global, 0, 1.5f, 0), noErr);
    ASSERT_EQ(AUGraphStart(graph), noErr);
    auto left = play(1);
    AUGraphStop(graph);
    EXPECT_NEAR(measureFrequency(left, static_cast<size_t>(kRate / 2)), 1000, 10);
    wire({output});
    EXPECT_LT(allocatedBytes() - before, 1'000'000) << "kept once out of the chain";
}

TEST_F(GraphFixture, VarispeedChangesTempoAndPitchTogether) {
    AUNode speed = add(kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed);
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({speed, output});
    for (float rate : {0.5f, 2.0f}) {
        ASSERT_EQ(AudioUnitSetParameter(unit(speed), kVarispeedParam_PlaybackRate, kAudioUnitScope_Global, 0, rate, 0),
                  noErr);
        source.pulled = 0;
        ASSERT_EQ(AUGraphStart(graph), noErr);
        auto left = play(1);
        AUGraphStop(graph);
        EXPECT_NEAR(source.pulled.load() / static_cast<double>(left.size()), rate, 0.02);
        EXPECT_NEAR(measureFrequency(left, 4800), 1000 * rate, 1000 * rate * 0.005);
        EXPECT_NEAR(peak(left, 4800), 0.5, 0.02);  // no loss in the pass band
    }
}

TEST_F(GraphFixture, GraphicEqualiserBoostsAndCutsOneBand) {
    AUNode eq = add(kAudioUnitType_Effect, kAudioUnitSubType_GraphicEQ);
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({eq, output});
    AudioUnit u = unit(eq);
    ASSERT_EQ(AudioUnitSetParameter(u, kAUGraphicEQParam_NumberOfBands, kAudioUnitScope_Global, 0, 0, 0), noErr);
    EXPECT_NE(AudioUnitSetParameter(u, kAUGraphicEQParam_NumberOfBands, kAudioUnitScope_Global, 0, 1, 0), noErr);
    EXPECT_EQ(AudioUnitSetParameter(u, 10, kAudioUnitScope_Global, 0, 1, 0), kAudioUnitErr_InvalidParameter);
    struct Case {
        int band;
        float gain;
        double frequency;
        double expectedDb;
    };
    const Case cases[] = {
        {5, 12, 1000, 12},   // the band itself
        {5, 12, 125, 0},     // three octaves away: untouched
        {0, -12, 32, -12},   // the lowest band cuts
        {8, 6, 8000, 6},
    };
    for (const Case& c : cases) {
        for (int b = 0; b < 10; ++b)
            ASSERT_EQ(AudioUnitSetParameter(u, b, kAudioUnitScope_Global, 0, b == c.band ? c.gain : 0, 0), noErr);
        source.frequency = c.frequency;
        ASSERT_EQ(AUGraphStart(graph), noErr);
        auto left = play(1);
        AUGraphStop(graph);
        double db = 20 * std::log10(peak(left, 24000) / 0.5);
        EXPECT_NEAR(db, c.expectedDb, 0.5) << "band " << c.band << " at " << c.frequency << " Hz";
    }
}

TEST_F(GraphFixture, CompressorReducesOnlyWhatIsAboveTheThreshold) {
    AUNode compressor = add(kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor);
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({compressor, output});
    source.amplitude = 1.0f;  // 0 dBFS: 20 dB over, 15 dB of reduction
    ASSERT_EQ(AUGraphStart(graph), noErr);
    double loud = 20 * std::log10(peak(play(1), 24000));
    AUGraphStop(graph);
    EXPECT_NEAR(loud, -15, 1.0);
    source.amplitude = 0.03f;  // about -30 dBFS: under the threshold
    ASSERT_EQ(AUGraphStart(graph), noErr);
    EXPECT_NEAR(peak(play(1), 24000), 0.03, 0.001);
}

TEST_F(GraphFixture, FullChainRunsInOrderAndNodesComeAndGoWhilePlaying) {
    AUNode pitch = add(kAudioUnitType_FormatConverter, kAudioUnitSubType_TimePitch);
    AUNode eq = add(kAudioUnitType_Effect, kAudioUnitSubType_GraphicEQ);
    AUNode compressor = add(kAudioUnitType_Effect, kAudioUnitSubType_DynamicsProcessor);
    AUNode speed = add(kAudioUnitType_FormatConverter, kAudioUnitSubType_Varispeed);
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({pitch, eq, compressor, speed, output});
    ASSERT_EQ(AUGraphStart(graph), noErr);
    // The clock runs on another thread while the chain is rewired here.
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            clock->advanceSeconds(512 / kRate);
            std::this_thread::yield();
        }
    });
    std::vector<std::vector<AUNode>> chains = {
        {output}, {pitch, output}, {eq, speed, output}, {pitch, eq, compressor, speed, output}, {compressor, output}};
    for (int round = 0; round < 40; ++round) {
        uint64_t cycles = hardware->renderCycles();
        while (hardware->renderCycles() < cycles + 2) std::this_thread::yield();
        wire(chains[round % chains.size()]);
        AudioUnitSetParameter(unit(eq), round % 10, kAudioUnitScope_Global, 0, static_cast<float>(round % 7), 0);
        AudioUnitSetParameter(unit(pitch), kTimePitchParam_Rate, kAudioUnitScope_Global, 0, 1 + (round % 3) * 0.25f,
                              0);
    }
    done = true;
    ticker.join();
    EXPECT_GT(hardware->renderCycles(), 0u);
    auto left = hardware->capturedChannel(0);
    for (float v : left) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(GraphFixture, RemovingAndReplacingTheOutputNodeWhileRunning) {
    AUNode eq = add(kAudioUnitType_Effect, kAudioUnitSubType_GraphicEQ);
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({eq, output});
    ASSERT_EQ(AUGraphStart(graph), noErr);
    play(0.1);
    ASSERT_EQ(AUGraphStop(graph), noErr);
    ASSERT_EQ(AUGraphRemoveNode(graph, output), noErr);
    EXPECT_EQ(AUGraphNodeInfo(graph, output, nullptr, nullptr), kAUGraphErr_NodeNotFound);
    AUNode hal = add(kAudioUnitType_Output, kAudioUnitSubType_HALOutput);
    AudioUnit halUnit = unit(hal);
    ASSERT_NE(halUnit, nullptr);  // made at once: the graph is open
    AudioDeviceID six = 2, missing = 77;
    EXPECT_EQ(AudioUnitSetProperty(halUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                   &missing, sizeof missing),
              kAudioHardwareBadDeviceError);
    ASSERT_EQ(AudioUnitSetProperty(halUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &six,
                                   sizeof six),
              noErr);
    wire({eq, hal});  // the update initialises the new node, as the graph is initialised
    ASSERT_EQ(AUGraphStart(graph), noErr);
    auto left = play(0.2);
    auto captures = hardware->captures();
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[1].deviceID, 2u);
    EXPECT_NEAR(peak(left, 0), 0.5, 1e-3);
}

TEST_F(GraphFixture, ACallbackMayStopItsOwnGraph) {
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({output});
    source.stopInside = true;
    ASSERT_EQ(AUGraphStart(graph), noErr);
    clock->advanceSeconds(0.5);
    bool running = true;
    ASSERT_EQ(AUGraphIsRunning(graph, &running), noErr);
    EXPECT_FALSE(running);
    EXPECT_EQ(hardware->renderCycles(), 1u);  // the stop took effect after the buffer that asked for it
    source.stopInside = false;
    ASSERT_EQ(AUGraphStart(graph), noErr);  // and it starts again
    clock->advanceSeconds(0.5);
    EXPECT_GT(hardware->renderCycles(), 40u);
}

TEST_F(GraphFixture, RefusesWhatItCannotDo) {
    AudioComponentDescription unknown{kAudioUnitType_Effect, fourCharCode("xxxx"), kAudioUnitManufacturer_Apple, 0, 0};
    AUNode node = 0;
    EXPECT_EQ(AUGraphAddNode(graph, &unknown, &node), kAudio_ParamError);
    AUNode eq = add(kAudioUnitType_Effect, kAudioUnitSubType_GraphicEQ);
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    EXPECT_EQ(AUGraphStart(graph), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(AUGraphOpen(graph), noErr);
    EXPECT_EQ(AUGraphConnectNodeInput(graph, eq, 0, 99, 0), kAUGraphErr_NodeNotFound);
    EXPECT_EQ(AUGraphConnectNodeInput(graph, eq, 0, eq, 0), kAUGraphErr_InvalidConnection);
    EXPECT_EQ(AUGraphConnectNodeInput(graph, output, 0, eq, 0), kAUGraphErr_InvalidConnection);
    EXPECT_EQ(AUGraphRemoveNode(graph, 99), kAUGraphErr_NodeNotFound);
    AudioUnit u = unit(eq);
    auto interleaved = makeNonInterleavedFloatFormat(kRate, 2);
    interleaved.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
    auto tooMany = makeNonInterleavedFloatFormat(kRate, kMaxAudioChannels + 1);
    auto good = makeNonInterleavedFloatFormat(kRate, 2);
    EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &interleaved,
                                   sizeof interleaved),
              kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &tooMany,
                                   sizeof tooMany),
              kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, &good, sizeof good),
              kAudioUnitErr_InvalidScope);
    EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &good, sizeof good),
              kAudioUnitErr_InvalidElement);
    AudioDeviceID device = 1;
    EXPECT_EQ(AudioUnitSetProperty(unit(output), kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                   &device, sizeof device),
              kAudioUnitErr_InvalidProperty);  // the default output follows the default device
    EXPECT_EQ(AudioUnitSetParameter(nullptr, 0, 0, 0, 0, 0), kAudio_ParamError);
    EXPECT_EQ(AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, NAN, 0), kAudio_ParamError);
}

TEST_F(GraphFixture, InjectedFaultsAreReturnedAndTheCallDoesNothing) {
    AUNode eq = add(kAudioUnitType_Effect, kAudioUnitSubType_GraphicEQ);
    AUNode output = add(kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput);
    build({eq, output});
    std::vector<std::string> seen;
    AudioFaultInjectionTestAccess::setInjector([&](const char* function) {
        seen.push_back(function);
        return std::string(function) == "AUGraphRemoveNode" || std::string(function) == "AudioUnitSetParameter"
                   ? kAudioUnitErr_CannotDoInCurrentContext
                   : noErr;
    });
    EXPECT_EQ(AUGraphRemoveNode(graph, eq), kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_EQ(AUGraphNodeInfo(graph, eq, nullptr, nullptr), noErr);  // still there
    EXPECT_EQ(AudioUnitSetParameter(unit(eq), 5, kAudioUnitScope_Global, 0, 12, 0),
              kAudioUnitErr_CannotDoInCurrentContext);
    AudioFaultInjectionTestAccess::setInjector(nullptr);
    float gain = -1;
    ASSERT_EQ(AudioUnitGetParameter(unit(eq), 5, kAudioUnitScope_Global, 0, &gain), noErr);
    EXPECT_EQ(gain, 0);  // the injected call changed nothing
    EXPECT_EQ(seen, (std::vector<std::string>{"AUGraphRemoveNode", "AUGraphNodeInfo", "AUGraphNodeInfo",
                                              "AudioUnitSetParameter"}));
}

TEST(NullDevice, PlaysInRealTimeOnTheSystemClock) {
    auto hardware = AudioHardware::makeNull();
    AudioHardware::setShared(hardware);
    EXPECT_EQ(hardware->backendName(), "null");
    AudioDeviceDescription device;
    ASSERT_TRUE(hardware->device(hardware->defaultOutputDevice(), &device));
    EXPECT_EQ(device.name, "Null Output");
    EXPECT_EQ(device.channelCount, 2u);
    struct Counter : AudioRenderSource {
        std::atomic<uint64_t> frames{0};
        void renderOutput(const AudioTimeStamp&, uint32_t n, float* out) override {
            std::fill(out, out + 2 * n, 0.0f);
            frames += n;
        }
    } counter;
    auto stream = hardware->openOutputStream(0, {48000, 2}, &counter);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stream->stop();
    uint64_t frames = counter.frames.load();
    EXPECT_GT(frames, 48000 * 0.2);
    EXPECT_LT(frames, 48000 * 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(counter.frames.load(), frames);
    EXPECT_FALSE(hardware->openOutputStream(99, {48000, 2}, &counter));
    EXPECT_FALSE(hardware->openOutputStream(0, {48000, 0}, &counter));
    AudioHardware::setShared(nullptr);
}

}  // namespace
