#pragma once
// Output devices as the player sees them, and the shared list of them with the system default device. Devices come
// from the audio layer (PulseAudio sinks, or the null device). A device object keeps the user's per-device settings
// (channel count, delay, pass-through codecs) while its device exists, follows changes of its streams, reads and sets
// the system volume and mute, and runs digital pass-through: it takes the device for itself (hog mode), sets the
// digital stream's physical format for the stream's rate and runs an I/O block until stopped, then gives the device
// back with its first format.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/foundation/Object.h"

namespace tavren {

// Posted on the default notification centre, with the device as object, when a device's digital stream changed.
inline constexpr const char* AudioDeviceDidChangeNotification = "AudioDeviceDidChangeNotification";

// Codecs a receiver may decode from a pass-through stream.
enum class DigitalAudioCodec : int32_t { ac3 = 0, dts = 1, truehd = 2, dtshd = 3, aac = 4, eac3 = 5 };
std::optional<DigitalAudioCodec> makeDigitalAudioCodec(const std::string& ffmpegCodecName);

class AudioDevice : public platform::Object {
public:
    explicit AudioDevice(const platform::AudioDeviceDescription& description);
    ~AudioDevice() override;
    // Starts following the device's changes (on the main queue). The manager calls it once the object is shared.
    void startListening();

    platform::AudioDeviceID deviceID() const { return deviceID_; }
    const std::string& name() const { return name_; }
    const std::string& manufacturer() const { return manufacturer_; }
    // The key of the per-device settings: the name.
    const std::string& identifier() const { return identifier_; }
    bool isAirPlay() const { return airPlay_; }
    // The channels of the device's own stream, as the audio layer reports them.
    uint32_t hardwareChannelCount() const { return hardwareChannelCount_; }

    // The user's channel count for the device; 2 until the settings say otherwise.
    int32_t channelCount() const { return channelCount_.load(); }
    void setChannelCount(int32_t count) { channelCount_.store(count); }
    // Seconds of latency the user gives the device (2 s for an AirPlay device until set).
    double audioDelay() const { return audioDelay_.load(); }
    void setAudioDelay(double seconds) { audioDelay_.store(seconds); }
    std::vector<DigitalAudioCodec> supportedDAOCodecs() const;
    void setSupportedDAOCodecs(std::vector<DigitalAudioCodec> codecs);

    // Digital pass-through.
    platform::AudioStreamID digitalStreamID() const;
    bool supportsDAO() const { return digitalStreamID() != 0; }
    bool isDAO() const;
    bool isBigEndian() const { return bigEndian_.load(); }
    platform::AudioStreamBasicDescription digitalStreamFormatOriginal() const;
    platform::AudioStreamBasicDescription digitalStreamFormatCurrent() const;
    // Takes the device, sets the digital format nearest the rate and runs the block for every I/O cycle; false when
    // the device has no digital stream, is held by another user, offers no format or refuses the stream. The codec
    // names the payload of IEC 61937 bursts.
    bool startDigitalOut(float sampleRate, platform::AudioDeviceIOBlock block,
                         std::optional<DigitalAudioCodec> codec = std::nullopt);
    // Returns once no cycle runs; gives the device back and restores its first format.
    void stopDigitalOut();
    // The device's streams changed (main thread): a lost digital stream stops pass-through; a change is announced.
    void deviceDidChange();

    // Calls the block with every digital format of a stream and its index until it sets *stop: first the IEC 61937
    // formats, then (unless the manufacturer contains "Apple") 16-bit stereo non-mixable integer PCM.
    void enumerateDigitalStreamFormats(
        platform::AudioStreamID streamID,
        const std::function<void(const platform::AudioStreamBasicDescription&, size_t, bool*)>& block) const;
    platform::AudioStreamID findDigitalStreamID() const;
    bool findDigitalStreamFormat(platform::AudioStreamBasicDescription* out, float sampleRate) const;
    bool getDigitalStreamFormat(platform::AudioStreamBasicDescription* out) const;
    bool setDigitalStreamFormat(const platform::AudioStreamBasicDescription& format);
    void restoreDigitalStreamOriginal();

    bool setExclusive(bool exclusive);
    bool setHogMode(bool hog);
    bool isMixing() const;
    bool isSettableMixing() const;
    bool setMixing(bool mixing);

    bool supportsSystemVolume() const;
    float systemVolume() const;
    // Ignored outside 0...1; below 0.001 also mutes.
    void setSystemVolume(float volume);
    bool isSystemMuted() const;
    void setSystemMuted(bool muted);

    // "[id:digital stream id] name DAO-or-nothing".
    std::string description() const;

private:
    std::shared_ptr<platform::AudioHardware> hardware() const;
    bool findDigitalStreamFormatLocked(platform::AudioStreamBasicDescription* out, float sampleRate) const;
    bool setDigitalStreamFormatLocked(const platform::AudioStreamBasicDescription& format);
    void stopDigitalOutLocked();

    platform::AudioDeviceID deviceID_;
    std::string name_, manufacturer_, identifier_;
    bool airPlay_;
    uint32_t hardwareChannelCount_;
    std::atomic<int32_t> channelCount_{2};
    std::atomic<double> audioDelay_{0};
    mutable std::mutex mutex_;
    std::vector<DigitalAudioCodec> supportedDAOCodecs_;

    // The digital side, under digitalMutex_ (the engine's queues start and stop, the main thread follows changes).
    std::weak_ptr<platform::AudioHardware> hardware_;
    mutable std::recursive_mutex digitalMutex_;
    std::atomic<platform::AudioStreamID> digitalStreamID_{0};
    platform::AudioStreamID announcedStreamID_ = 0;  // the stream the last change notice told of (main thread)
    platform::AudioStreamBasicDescription digitalStreamFormatOriginal_;
    platform::AudioStreamBasicDescription digitalStreamFormatCurrent_;
    std::unique_ptr<platform::AudioDigitalStream> digitalStream_;
    std::optional<platform::AudioBurstPayload> digitalPayload_;
    std::atomic<bool> bigEndian_{false};
    const uint64_t hogClaim_;
    uint64_t listenerToken_ = 0;
};

using AudioDevicePtr = std::shared_ptr<AudioDevice>;

class AudioDeviceManager : public std::enable_shared_from_this<AudioDeviceManager> {
public:
    // Made on first use, over AudioHardware::shared(); follows its device and default changes on the main queue.
    static std::shared_ptr<AudioDeviceManager> sharedManager();
    // Tests: forget the shared manager so the next use builds one over the hardware installed now.
    static void resetSharedManager();
    ~AudioDeviceManager();

    std::vector<AudioDevicePtr> devices() const;
    AudioDevicePtr systemDefaultDevice() const;
    void setSystemDefaultDevice(AudioDevicePtr device);  // tells the observers, also when unchanged
    AudioDevicePtr audioDeviceForIdentifier(const std::string& identifier) const;

    // Reads the device list again: devices that still exist keep their objects (and settings), vanished ones leave
    // the list, new ones are appended in ascending id order; then the default device.
    void updateDeviceList();
    void updateDefaultDevice();

    // Observers of systemDefaultDevice, called on the thread that set it.
    uint64_t addDefaultDeviceObserver(std::function<void()> observer);
    void removeDefaultDeviceObserver(uint64_t token);
    // Observers of the device list, called on the thread that read it again, after every reading: also when the
    // default device stays as it was (it is in digital-out use, or the system names none that is listed).
    uint64_t addDevicesObserver(std::function<void()> observer);
    void removeDevicesObserver(uint64_t token);

private:
    AudioDeviceManager() = default;
    void startObserving();

    std::shared_ptr<platform::AudioHardware> hardware_;
    uint64_t listenerToken_ = 0;
    mutable std::mutex mutex_;
    std::vector<AudioDevicePtr> devices_;
    AudioDevicePtr systemDefaultDevice_;
    std::vector<std::pair<uint64_t, std::function<void()>>> observers_;
    std::vector<std::pair<uint64_t, std::function<void()>>> devicesObservers_;
    uint64_t nextToken_ = 1;
};

}  // namespace tavren
