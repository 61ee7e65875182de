#pragma once
// The audio hardware: the output devices the system offers, the default output device, change listeners, and output
// streams that pull rendered audio from the graph.
//
// Three backends:
// - PulseAudio (the product): one device per sink, the server's default sink as default device; streams are played
//   through libpulse's threaded main loop, whose thread is the render thread.
// - The null device, used when no sound server answers: one device that plays nothing, paced by Clock::current().
//   Under a VirtualClock it renders synchronously inside VirtualClock::advance, so tests are deterministic.
// - The capture device (tests): clock-paced like the null device, it keeps every rendered frame, and its device list
//   and default device are set by the test.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace platform {

struct AudioDeviceDescription {
    AudioDeviceID deviceID = 0;
    std::string name;          // what the user sees
    std::string manufacturer;  // may be empty
    uint32_t channelCount = 2; // the channels of the device's output stream
    double sampleRate = 48000;
    bool operator==(const AudioDeviceDescription&) const = default;
};

enum class AudioHardwareEvent { devicesChanged, defaultOutputDeviceChanged };

// Interleaved 32-bit float audio at the stream's rate and channel count.
struct AudioOutputFormat {
    double sampleRate = 48000;
    uint32_t channels = 2;
    bool operator==(const AudioOutputFormat&) const = default;
};

// What a stream pulls from. Called on the render thread: no blocking, no allocation, no exceptions.
class AudioRenderSource {
public:
    virtual ~AudioRenderSource() = default;
    // Fills `frames` interleaved frames; `timeStamp.mHostTime` is when the first of them reaches the device.
    virtual void renderOutput(const AudioTimeStamp& timeStamp, uint32_t frames, float* interleaved) = 0;
};

class AudioOutputStream {
public:
    virtual ~AudioOutputStream() = default;
    // Starts or resumes pulling; false when the device refuses.
    virtual bool start() = 0;
    // Stops pulling and returns once no render is running. Must not be called on the render thread.
    virtual void stop() = 0;
    // Asks for a stop from the render thread itself: takes effect after the current render.
    virtual void requestStop() = 0;
    virtual bool isRunning() const = 0;
    // True when the calling thread is this stream's render thread.
    virtual bool isRenderThread() const = 0;
};

class AudioHardware : public std::enable_shared_from_this<AudioHardware> {
public:
    virtual ~AudioHardware();

    // The hardware the player uses: the one a test installed, else PulseAudio when a server answers (within about two
    // seconds), else the null device. TAVREN_AUDIO_OUTPUT=null picks the null device without asking.
    static std::shared_ptr<AudioHardware> shared();
    // Installs hardware for the process (tests, benchmarks); nullptr goes back to choosing on next use.
    static void setShared(std::shared_ptr<AudioHardware> hardware);

    static std::shared_ptr<AudioHardware> makeNull();
    // A PulseAudio connection to `server` ("" for the default server); nullptr when it does not answer in time.
    static std::shared_ptr<AudioHardware> makePulseAudio(const std::string& server = "", double timeoutSeconds = 2.0);

    virtual std::string backendName() const = 0;
    virtual std::vector<AudioDeviceDescription> devices() = 0;
    // 0 when there is no output device.
    virtual AudioDeviceID defaultOutputDevice() = 0;
    bool device(AudioDeviceID deviceID, AudioDeviceDescription* out);

    // A stream on the device (0: the default device, following it when the default changes, where the backend can).
    // nullptr when the device does not exist or refuses the format.
    virtual std::unique_ptr<AudioOutputStream> openOutputStream(AudioDeviceID deviceID, const AudioOutputFormat& format,
                                                                AudioRenderSource* source) = 0;

    // Listeners are called on a thread of the backend; they must only schedule work.
    using Listener = std::function<void(AudioHardwareEvent)>;
    uint64_t addListener(Listener listener);
    void removeListener(uint64_t token);

protected:
    void notify(AudioHardwareEvent event);

private:
    std::mutex listenerMutex_;
    std::vector<std::pair<uint64_t, Listener>> listeners_;
    uint64_t nextToken_ = 1;
};

// The null and capture devices: streams paced by Clock::current().
class ClockedAudioHardware : public AudioHardware {
public:
    // `capture` keeps what each stream renders.
    ClockedAudioHardware(std::vector<AudioDeviceDescription> devices, AudioDeviceID defaultDevice, bool capture,
                         uint32_t framesPerBuffer = 1024);
    ~ClockedAudioHardware() override;

    std::string backendName() const override { return capture_ ? "capture" : "null"; }
    std::vector<AudioDeviceDescription> devices() override;
    AudioDeviceID defaultOutputDevice() override;
    std::unique_ptr<AudioOutputStream> openOutputStream(AudioDeviceID deviceID, const AudioOutputFormat& format,
                                                        AudioRenderSource* source) override;

    // Test controls: the device list and the default device (listeners are told).
    void setDevices(std::vector<AudioDeviceDescription> devices);
    void setDefaultOutputDevice(AudioDeviceID deviceID);
    uint32_t framesPerBuffer() const { return framesPerBuffer_; }

    // What the streams rendered, in order, across every stream opened so far (capture only).
    struct Capture {
        AudioOutputFormat format;
        AudioDeviceID deviceID = 0;
        std::vector<float> samples;        // interleaved
        std::vector<uint64_t> cycleHostTimes;  // one per render cycle
    };
    // A copy of the captures, one per stream opened (a stream reopened with a new format makes a new entry).
    std::vector<Capture> captures();
    // All rendered frames of the last capture, de-interleaved into channel `channel`.
    std::vector<float> capturedChannel(uint32_t channel);
    void clearCaptures();
    // Number of render cycles run by every stream so far.
    uint64_t renderCycles() const { return renderCycles_.load(); }

private:
    friend class ClockedOutputStream;
    void record(size_t captureIndex, const float* data, size_t count, uint64_t hostTime);
    size_t beginCapture(AudioDeviceID deviceID, const AudioOutputFormat& format);

    mutable std::mutex mutex_;
    std::vector<AudioDeviceDescription> devices_;
    AudioDeviceID defaultDevice_;
    bool capture_;
    uint32_t framesPerBuffer_;
    std::vector<Capture> captures_;
    std::atomic<uint64_t> renderCycles_{0};
};

}  // namespace platform
