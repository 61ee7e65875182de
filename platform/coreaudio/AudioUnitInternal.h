#pragma once
// Internal to the audio layer: the unit base class, the five unit kinds and the exclusion between the render thread
// and changes of the graph.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/AudioToolbox.h"

namespace platform {

// Keeps graph changes and renders apart without ever making the render thread wait: a render that finds a change
// in progress gives up for that buffer; a change waits (yielding) for the render in progress to finish.
class RenderGuard {
public:
    bool tryEnterRender() { return !busy_.exchange(true, std::memory_order_acquire); }
    void leaveRender() { busy_.store(false, std::memory_order_release); }
    void lockForChange() {
        while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlockForChange() { busy_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> busy_{false};
};

class ChangeScope {
public:
    explicit ChangeScope(RenderGuard& guard) : guard_(guard) { guard_.lockForChange(); }
    ~ChangeScope() { guard_.unlockForChange(); }
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

private:
    RenderGuard& guard_;
};

class OutputAudioUnit;
// The graph whose render is running on this thread, and its output unit (set by the output unit around a render).
struct RenderingContext {
    OpaqueAUGraph* graph = nullptr;
    OutputAudioUnit* output = nullptr;
};
RenderingContext& renderingContext();

// The playback rate of a unit that changes speed: its one parameter, global scope, finite values held to the unit's
// range. Set from any thread, read on the render thread.
class PlaybackRateParameter {
public:
    PlaybackRateParameter(AudioUnitParameterID id, float minimum, float maximum)
        : id_(id), minimum_(minimum), maximum_(maximum) {}

    OSStatus set(AudioUnitParameterID id, AudioUnitScope scope, float value) {
        if (id != id_) return kAudioUnitErr_InvalidParameter;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (!std::isfinite(value)) return kAudio_ParamError;
        rate_.store(std::clamp(value, minimum_, maximum_));
        return noErr;
    }
    OSStatus get(AudioUnitParameterID id, AudioUnitScope scope, float* out) const {
        if (id != id_) return kAudioUnitErr_InvalidParameter;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        *out = rate_.load();
        return noErr;
    }
    float load(std::memory_order order = std::memory_order_seq_cst) const { return rate_.load(order); }

private:
    const AudioUnitParameterID id_;
    const float minimum_, maximum_;
    std::atomic<float> rate_{1.0f};
};

}  // namespace platform

class platform::OpaqueAudioUnit {
public:
    OpaqueAudioUnit(const AudioComponentDescription& description, OpaqueAUGraph* graph, RenderGuard* guard);
    virtual ~OpaqueAudioUnit();

    const AudioComponentDescription& description() const { return description_; }
    OpaqueAUGraph* graph() const { return graph_; }

    virtual OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float value);
    virtual OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, float* out);
    virtual OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, uint32_t size);
    virtual OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                 uint32_t* size);

    OSStatus initialize();
    void uninitialize();
    bool isInitialized() const { return initialized_; }

    // Graph wiring (the caller holds the render guard).
    struct Input {
        OpaqueAudioUnit* upstream = nullptr;
        AURenderCallbackStruct callback{};
        bool operator==(const Input& o) const {
            return upstream == o.upstream && callback.inputProc == o.callback.inputProc &&
                   callback.inputProcRefCon == o.callback.inputProcRefCon;
        }
    };
    void setInput(const Input& input);
    const Input& input() const { return input_; }

    // Render thread. `io` holds one buffer per channel of the output format, each with room for `frames` floats.
    virtual OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp& timeStamp, uint32_t frames,
                            AudioBufferList& io) = 0;

protected:
    // Render thread: fills `io` from the input (callback or upstream unit); zeros and an error without one.
    OSStatus pullInput(AudioUnitRenderActionFlags* flags, const AudioTimeStamp& timeStamp, uint32_t frames,
                       AudioBufferList& io);
    // Makes the render state for the current formats (caller holds the render guard; may allocate).
    virtual OSStatus prepare() { return noErr; }
    // Drops what the unit holds of earlier audio (caller holds the render guard).
    virtual void reset() {}

    const AudioStreamBasicDescription& inputFormat() const { return inputFormat_; }
    const AudioStreamBasicDescription& outputFormat() const { return outputFormat_; }
    uint32_t channels() const { return inputFormat_.mChannelsPerFrame; }
    double sampleRate() const { return inputFormat_.mSampleRate; }
    RenderGuard& guard() { return *guard_; }

    static void zero(AudioBufferList& io, uint32_t frames, uint32_t offset = 0);

private:
    AudioComponentDescription description_;
    OpaqueAUGraph* graph_;
    RenderGuard* guard_;
    AudioStreamBasicDescription inputFormat_;
    AudioStreamBasicDescription outputFormat_;
    Input input_;
    bool initialized_ = false;
};

namespace platform {
// Makes the unit for a description, or nullptr for a kind this layer does not offer.
std::unique_ptr<OpaqueAudioUnit> makeAudioUnit(const AudioComponentDescription& description, OpaqueAUGraph* graph,
                                               RenderGuard* guard);
// The output kinds are started and stopped by the graph.
class OutputAudioUnit;
OutputAudioUnit* asOutputUnit(OpaqueAudioUnit* unit);
OSStatus outputUnitStart(OutputAudioUnit* unit);
void outputUnitStop(OutputAudioUnit* unit);
bool outputUnitIsRunning(OutputAudioUnit* unit);
}  // namespace platform
