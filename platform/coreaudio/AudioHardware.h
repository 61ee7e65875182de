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
//
// Besides the mixed float streams, a device may have a digital stream that carries encoded audio unchanged to a
// receiver (pass-through): on PulseAudio a sink that takes IEC 61937 encodings (played as passthrough streams), or a
// sink whose profile is iec958-* (16-bit stereo PCM that reaches the receiver as it is written). Its I/O block runs
// in fixed cycles of bytes, each stamped with the host time it reaches the device. A device can be claimed for one
// user of this process at a time (hog mode), and has a system volume and mute where the backend offers them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace platform {

// Encoded payloads an IEC 61937 stream can carry.
enum class AudioBurstPayload { ac3, eac3, dts, truehd, dtshd };

// One output stream of a device, with the physical formats it offers (for digital output: kAudioFormat60958AC3
// formats for IEC 61937 bursts of `burstPayloads`, and 16-bit stereo non-mixable integer PCM for an IEC 958 link).
struct AudioStreamDescription {
    AudioStreamID streamID = 0;
    std::vector<AudioStreamBasicDescription> availablePhysicalFormats;
    std::vector<AudioBurstPayload> burstPayloads;
    bool operator==(const AudioStreamDescription&) const = default;
};

struct AudioDeviceDescription {
    AudioDeviceID deviceID = 0;
    std::string name;          // what the user sees
    std::string manufacturer;  // may be empty
    uint32_t channelCount = 2; // the channels of the device's output stream
    double sampleRate = 48000;
    std::vector<AudioStreamDescription> outputStreams;  // only streams with physical formats worth listing
    bool operator==(const AudioDeviceDescription&) const = default;
};

enum class AudioHardwareEvent { devicesChanged, defaultOutputDeviceChanged };

// The I/O block of a digital stream: fills output.mBuffers[0] (mDataByteSize bytes, one cycle) for the cycle that
// reaches the device at outputTime.mHostTime. Called on the stream's I/O thread: no blocking, no exceptions.
using AudioDeviceIOBlock = std::function<void(const AudioTimeStamp& outputTime, AudioBufferList& output)>;

class AudioDigitalStream {
public:
    virtual ~AudioDigitalStream() = default;  // stops first
    virtual bool start() = 0;
    // Returns once no cycle runs (from the I/O thread itself it only asks for the stop).
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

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
    // Called when this device changed in place (its streams or formats), on a thread of the backend.
    uint64_t addDeviceListener(AudioDeviceID deviceID, std::function<void()> listener);
    void removeDeviceListener(uint64_t token);

    // System volume (0...1) and mute of a device; false where the device has none.
    virtual bool hasSystemVolume(AudioDeviceID) { return false; }
    virtual float systemVolume(AudioDeviceID) { return 0; }
    virtual bool setSystemVolume(AudioDeviceID, float) { return false; }
    virtual bool hasMute(AudioDeviceID) { return false; }
    virtual bool isMuted(AudioDeviceID) { return false; }
    virtual bool setMuted(AudioDeviceID, bool) { return false; }
    // Whether the device mixes streams, and whether that can be changed (it cannot on these backends).
    virtual bool supportsMixing(AudioDeviceID) { return true; }
    virtual bool isMixingSettable(AudioDeviceID) { return false; }

    // Hog mode: the owner of a device (-1: none). Taking a device held by another claim fails; each claim in this
    // process is its own (`claimant`), so two users of the same device never both hold it.
    bool setHogMode(AudioDeviceID deviceID, uint64_t claimant, bool take);
    int64_t hogModeOwner(AudioDeviceID deviceID);

    // The physical format of a stream: the one set last, else the device's own mixed format.
    bool physicalFormat(AudioStreamID streamID, AudioStreamBasicDescription* out);
    // One of the stream's available formats (or its own mixed format); what the next digital stream plays.
    bool setPhysicalFormat(AudioStreamID streamID, const AudioStreamBasicDescription& format);

    // A digital stream on the device in the stream's physical format: IEC 61937 bursts of `payload` when the format
    // is kAudioFormat60958AC3, else the 16-bit PCM form. nullptr when the device or the server refuses.
    virtual std::unique_ptr<AudioDigitalStream> openDigitalStream(AudioDeviceID deviceID,
                                                                  const AudioStreamBasicDescription& format,
                                                                  std::optional<AudioBurstPayload> payload,
                                                                  AudioDeviceIOBlock block) = 0;
    // Bytes of one I/O cycle of a digital stream.
    virtual uint32_t digitalCycleBytes() const { return 6144; }

protected:
    void notify(AudioHardwareEvent event);
    void notifyDevice(AudioDeviceID deviceID);
    // The stream, and the device it belongs to, from the current device list.
    bool findStream(AudioStreamID streamID, AudioDeviceDescription* device, AudioStreamDescription* stream);

private:
    std::mutex listenerMutex_;
    std::vector<std::pair<uint64_t, Listener>> listeners_;
    std::vector<std::tuple<uint64_t, AudioDeviceID, std::function<void()>>> deviceListeners_;
    uint64_t nextToken_ = 1;
    std::mutex stateMutex_;
    std::map<AudioDeviceID, uint64_t> hogOwners_;
    std::map<AudioStreamID, AudioStreamBasicDescription> physicalFormats_;
};

// The 16-bit stereo integer PCM format of a device's own mix at a rate (what a stream's physical format is until one
// is set), and the non-mixable form of it that an IEC 958 link carries unchanged.
AudioStreamBasicDescription makeInteger16StereoFormat(double sampleRate, bool nonMixable);
// An IEC 61937 format at a rate.
AudioStreamBasicDescription makeIEC61937Format(double sampleRate);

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
    std::unique_ptr<AudioDigitalStream> openDigitalStream(AudioDeviceID deviceID,
                                                          const AudioStreamBasicDescription& format,
                                                          std::optional<AudioBurstPayload> payload,
                                                          AudioDeviceIOBlock block) override;
    uint32_t digitalCycleBytes() const override { return digitalCycleBytes_.load(); }
    bool hasSystemVolume(AudioDeviceID deviceID) override;
    float systemVolume(AudioDeviceID deviceID) override;
    bool setSystemVolume(AudioDeviceID deviceID, float volume) override;
    bool hasMute(AudioDeviceID deviceID) override { return hasSystemVolume(deviceID); }
    bool isMuted(AudioDeviceID deviceID) override;
    bool setMuted(AudioDeviceID deviceID, bool muted) override;

    // Test controls of the digital side: the bytes of one cycle (a multiple of 4), whether opening a digital stream
    // fails, and what the digital streams wrote, cycle by cycle.
    void setDigitalCycleBytes(uint32_t bytes) { digitalCycleBytes_.store(bytes); }
    void setDigitalOpenFails(bool fails) { digitalOpenFails_.store(fails); }
    struct DigitalCapture {
        AudioDeviceID deviceID = 0;
        AudioStreamBasicDescription format;
        std::optional<AudioBurstPayload> payload;
        std::vector<uint8_t> bytes;
        std::vector<uint64_t> cycleHostTimes;
    };
    std::vector<DigitalCapture> digitalCaptures();
    // Tells the device's listeners that it changed (after setDevices changed its streams).
    void announceDeviceChange(AudioDeviceID deviceID) { notifyDevice(deviceID); }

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
    friend class ClockedDigitalStream;
    void record(size_t captureIndex, const float* data, size_t count, uint64_t hostTime);
    void recordDigital(size_t captureIndex, const uint8_t* data, size_t count, uint64_t hostTime);
    size_t beginDigitalCapture(AudioDeviceID deviceID, const AudioStreamBasicDescription& format,
                               std::optional<AudioBurstPayload> payload);
    std::vector<DigitalCapture> digitalCaptures_;
    std::map<AudioDeviceID, std::pair<float, bool>> volumes_;  // volume, muted
    std::atomic<uint32_t> digitalCycleBytes_{6144};
    std::atomic<bool> digitalOpenFails_{false};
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
