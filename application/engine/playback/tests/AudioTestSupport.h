#pragma once
// Shared by the playback tests: a capture device on a virtual clock, streams and decoded frames made by hand, and
// measurements of captured audio.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "application/engine/playback/AudioDevice.h"
#include "application/engine/playback/AudioOutControlCenter.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/testsupport/RunUntil.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace testaudio {

constexpr double kRate = 48000;

// Frequency from upward zero crossings (interpolated), from sample `from` to `to` (0: the end).
inline double frequency(const std::vector<float>& x, size_t from, size_t to = 0, double rate = kRate) {
    if (to == 0 || to > x.size()) to = x.size();
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            double at = static_cast<double>(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
            if (first < 0) first = at;
            else ++crossings;
            last = at;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0;
}

inline double peak(const std::vector<float>& x, size_t from = 0, size_t to = 0) {
    if (to == 0 || to > x.size()) to = x.size();
    double p = 0;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::abs(static_cast<double>(x[i])));
    return p;
}

// Index of the first sample louder than `threshold`, or x.size().
inline size_t firstSound(const std::vector<float>& x, float threshold = 0.01f) {
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > threshold) return i;
    return x.size();
}

// A stream description of a format context made by hand.
class StreamHolder {
public:
    StreamHolder(int sampleRate, int channels) : context_(avformat_alloc_context()) {
        stream = avformat_new_stream(context_, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->sample_rate = sampleRate;
        av_channel_layout_default(&stream->codecpar->ch_layout, channels);
        stream->time_base = {1, sampleRate};
    }
    ~StreamHolder() { avformat_free_context(context_); }
    AVStream* stream;

private:
    AVFormatContext* context_;
};

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// `samples` frames of a sine in planar float, every channel alike, continuing from *phase.
inline FramePtr sineFrame(int sampleRate, int channels, int samples, double frequency, double* phase,
                          float amplitude = 0.5f, bool timestamped = true) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = sampleRate;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, channels);
    av_frame_get_buffer(frame.get(), 0);
    for (int i = 0; i < samples; ++i) {
        float v = amplitude * static_cast<float>(std::sin(*phase));
        *phase += 2 * M_PI * frequency / sampleRate;
        for (int c = 0; c < channels; ++c) reinterpret_cast<float*>(frame->extended_data[c])[i] = v;
    }
    frame->best_effort_timestamp = timestamped ? 0 : AV_NOPTS_VALUE;
    return frame;
}

// Moves the virtual clock on by one output buffer (512 frames at kRate).
inline void advanceOneBuffer(platform::VirtualClock& clock) { clock.advance(static_cast<uint64_t>(1e9 * 512 / kRate)); }
// That move as the step of a wait (testsupport::runUntil, runEventsUntil).
inline std::function<void()> oneBufferStep(platform::VirtualClock& clock) {
    return [&clock] { advanceOneBuffer(clock); };
}

// Runs the main queue and moves the virtual clock on one output buffer at a time, with a short real pause between
// steps for the engine's threads, until `predicate` holds or `seconds` of real time have passed (a generous bound, not
// a measurement); the predicate is checked once more after a last pass of the main queue.
inline bool runClockUntil(platform::VirtualClock& clock, const std::function<bool()>& predicate, double seconds,
                          std::chrono::microseconds pause = std::chrono::microseconds(500)) {
    return testsupport::runUntil(predicate, seconds, oneBufferStep(clock), pause);
}

// A capture device (two devices: stereo and six channels, the stereo one the default) on a virtual clock, with the
// device manager and the arbiter rebuilt over it.
class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::AudioDeviceDescription stereo{1, "Capture Stereo", "Tavren", 2, kRate, {}};
        platform::AudioDeviceDescription six{2, "Capture Six", "Tavren", 6, kRate, {}};
        hardware = std::make_shared<platform::ClockedAudioHardware>(
            std::vector<platform::AudioDeviceDescription>{stereo, six}, 1, true, 512);
        platform::AudioHardware::setShared(hardware);
        tavren::AudioOutControlCenter::resetShared();
        tavren::AudioDeviceManager::resetSharedManager();
        manager = tavren::AudioDeviceManager::sharedManager();
    }
    void TearDown() override {
        tavren::AudioOutControlCenter::resetShared();
        tavren::AudioDeviceManager::resetSharedManager();
        platform::AudioHardware::setShared(nullptr);
    }

    // Moves the clock on in steps of one buffer.
    void run(double seconds) {
        int steps = static_cast<int>(std::lround(seconds * kRate / 512));
        for (int i = 0; i < steps; ++i) clock->advance(static_cast<uint64_t>(1e9 * 512 / kRate));
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scopedClock{clock};
    std::shared_ptr<platform::ClockedAudioHardware> hardware;
    std::shared_ptr<tavren::AudioDeviceManager> manager;
};

}  // namespace testaudio
