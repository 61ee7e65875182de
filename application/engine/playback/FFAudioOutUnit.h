#pragma once
// The output units of a player's audio output, one per audio stream that plays.
//
// FFAudioOutUnit plays one decoded stream: frames from the decoder (on the engine's command queue) are converted with
// libswresample to 32-bit float planes at the stream's rate and the output's channel count and queued with their
// media time in an FFAudioQueue; an audio graph pulls them on its render thread through a render callback that asks
// the playback clock before each buffer whether and from where to play, and reports afterwards what it played. The
// time-pitch (speed without pitch change), varispeed (slow motion, pitch follows), graphic equaliser and compressor
// nodes are spliced into the chain only while they are needed, always in the order pitch → equaliser → compressor →
// speed → output.
//
// Threads: the command queue and the main thread call the methods (serialised by the unit's own lock); the render
// thread runs only the callback, which touches the sample queue, the clock and three atomic flags.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "application/engine/playback/AudioDevice.h"
#include "application/engine/playback/FFAVSyncer.h"
#include "application/engine/playback/FFAudioQueue.h"
#include "application/values/MediaValues.h"
#include "platform/coreaudio/AudioToolbox.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFrame;
struct AVStream;
struct SwrContext;

namespace tavren {

// What every unit of the audio output offers (analog units and pass-through units alike).
class FFAudioOutputUnit {
public:
    virtual ~FFAudioOutputUnit() = default;
    virtual AVStream* stream() const = 0;
    virtual FFMovieState mode() const = 0;
    virtual void setMode(FFMovieState mode) = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    virtual AudioDevicePtr audioDevice() const = 0;
    virtual void setAudioDevice(AudioDevicePtr device) = 0;
    virtual std::shared_ptr<FFAVSyncer> AVSyncer() const = 0;
    virtual void setAVSyncer(std::shared_ptr<FFAVSyncer> syncer) = 0;
    virtual double currentTime() const = 0;
    virtual bool isBufferFull() const = 0;
    // Nothing left to play.
    virtual bool isBufferEmpty() const = 0;
    virtual void clearAudioBuffer() = 0;
    virtual void cleanup() = 0;
};

class FFAudioOutUnit final : public FFAudioOutputUnit {
public:
    static constexpr int64_t kQueueCapacity = 19'968'000;
    static constexpr int64_t kMinimumFreeSize = 1'536'000;  // one second of 8-channel 48 kHz float audio
    static constexpr int kBands = 10;

    // The graph's nodes, in chain order.
    enum class Slot { pitch, equaliser, compressor, speed, output };

    // Takes its channel count from the system default device (3 or more as given, else 2) and builds its queue and
    // graph; a graph that cannot be built leaves a unit that plays nothing.
    FFAudioOutUnit(AVStream* stream, AudioDevicePtr device);
    ~FFAudioOutUnit() override;
    FFAudioOutUnit(const FFAudioOutUnit&) = delete;
    FFAudioOutUnit& operator=(const FFAudioOutUnit&) = delete;

    // FFAudioOutputUnit
    AVStream* stream() const override { return stream_; }
    FFMovieState mode() const override { return mode_.load(); }
    // Playing starts the graph; any other mode lets the next render stop it.
    void setMode(FFMovieState mode) override;
    float volume() const override;
    // The output gain is volume², at most 4.
    void setVolume(float volume) override;
    // The output gain of a volume (a volume that is not a number, or below 0, is silence); any other output of the
    // player's sound takes the same curve, so that a volume sounds as loud everywhere.
    static float gainForVolume(float volume);
    float rate() const override;
    // Speed with the pitch kept: the pitch node is in the chain exactly while the rate is not 1.
    void setRate(float rate) override;
    AudioDevicePtr audioDevice() const override;
    // Another device rebuilds the graph for its channel count and binds the output to it (none: the default output).
    void setAudioDevice(AudioDevicePtr device) override;
    std::shared_ptr<FFAVSyncer> AVSyncer() const override;
    void setAVSyncer(std::shared_ptr<FFAVSyncer> syncer) override;
    double currentTime() const override;
    bool isBufferFull() const override;
    void clearAudioBuffer() override;
    void cleanup() override;

    bool isBufferEmpty() const override;
    float slowMotionRate() const;
    // Speed with the pitch following: the speed node is in the chain exactly while the factor is not 1.
    void setSlowMotionRate(float rate);
    bool isEqEnabled() const;
    void setEqEnabled(bool enabled);
    std::vector<float> eqValues() const;
    // Ten band gains in dB, 32 Hz ... 16 kHz; set on the equaliser node whether or not it is in the chain.
    void setEqValues(const float* values);
    bool isCompressorEnabled() const;
    void setCompressorEnabled(bool enabled);
    int32_t channels() const;
    // Another channel count rebuilds queue and graph (queued audio is dropped) and puts rate, slow motion, equaliser,
    // compressor and volume back as they were.
    void setChannels(int32_t channels);
    // The last partial buffer of the stream plays instead of waiting for a full one.
    void flushBuffer();
    // Converts and queues one decoded frame whose first sample is at `time` seconds.
    void addAudioFrame(AVFrame* frame, double time);

    // Inspection (tests and diagnostics).
    std::vector<Slot> connections() const;
    bool isStarted() const;
    // The node of a slot (null when the graph could not be built).
    platform::AudioUnit unitForSlot(Slot slot) const;
    FFAudioQueue* audioQueue() const { return audioQueue_.load(); }

    // Start and stop attempts before the unit gives up and logs (each 0.05 s, resp. 0.1 s apart).
    static constexpr int kStartAttempts = 20;
    static constexpr int kStopAttempts = 20;

private:
    static platform::OSStatus renderCallback(void* refCon, platform::AudioUnitRenderActionFlags* flags,
                                   const platform::AudioTimeStamp* timeStamp, uint32_t bus, uint32_t frames,
                                   platform::AudioBufferList* data);
    platform::OSStatus nextAudio(const platform::AudioTimeStamp* timeStamp, uint32_t bus, uint32_t frames,
                       platform::AudioBufferList* data);

    bool initAudioBuffer();
    void cleanupAudioBuffer();
    bool initSwrContext(AVFrame* frame);
    void cleanupSwrContext();
    bool initAudioUnit();
    void cleanupAudioUnit();
    bool startAudio();
    bool stopAudio();
    void checkAudioisRunning();
    bool updateAUConnections();
    bool addNode(Slot slot);
    bool removeNode(Slot slot);
    void setPitch(float rate);
    void setSpeed(float rate);
    void updateAudioOut();
    void applyEqValues();
    platform::AUNode nodeForSlot(Slot slot) const;
    int32_t channelsFor(const AudioDevicePtr& device) const;

    mutable std::recursive_mutex mutex_;
    AVStream* const stream_;
    const int streamIndex_;
    std::atomic<FFAudioQueue*> audioQueue_{nullptr};
    std::vector<std::unique_ptr<FFAudioQueue>> queues_;  // freed only once no graph can render from them

    SwrContext* swrContext_ = nullptr;
    AVChannelLayout channelLayout_{};
    int swrInputRate_ = 0;
    uint8_t* dataBuffer_ = nullptr;
    unsigned int dataBufferSize_ = 0;

    float eqValues_[kBands] = {};
    std::atomic<bool> updating_{false};
    // The graph was started while not playing, only so that its nodes could change: it sounds nothing until played.
    std::atomic<bool> startedIdle_{false};
    std::atomic<bool> shouldFlush_{false};
    std::vector<Slot> AUNodes_;
    std::vector<Slot> AUConnnections_;
    platform::AUNode outputNode_ = 0, pitchNode_ = 0, speedNode_ = 0, eqNode_ = 0, compressorNode_ = 0;
    platform::AudioUnit outputUnit_ = nullptr, pitchUnit_ = nullptr, speedUnit_ = nullptr, eqUnit_ = nullptr,
                        compressorUnit_ = nullptr;
    platform::AUGraph audioGraph_ = nullptr;
    platform::AURenderCallbackStruct audioCallback_{};
    platform::AudioStreamBasicDescription inputFormat_{};
    bool eqEnabled_ = false;
    bool compressorEnabled_ = false;
    int32_t channels_ = 2;
    float volume_ = 0;
    float rate_ = 1;
    float slowMotionRate_ = 1;
    std::atomic<FFMovieState> mode_{FFMovieState::initial};
    AudioDevicePtr audioDevice_;
    AudioDevicePtr target_;
    std::atomic<FFAVSyncer*> syncer_{nullptr};
    std::vector<std::shared_ptr<FFAVSyncer>> syncers_;  // every clock given, kept while the render may read one
    bool cleanedUp_ = false;
};

}  // namespace tavren
