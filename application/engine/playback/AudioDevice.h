#pragma once
// Output devices as the player sees them, and the shared list of them with the system default device. Devices come
// from the audio layer (PulseAudio sinks, or the null device). A device object keeps the user's per-device settings
// (channel count, delay, pass-through codecs) while its device exists. Digital pass-through streams do not exist on
// this platform's devices: supportsDAO answers false.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"

namespace tavren {

// Codecs a receiver may decode from a pass-through stream.
enum class DigitalAudioCodec : int32_t { ac3 = 0, dts = 1, truehd = 2, dtshd = 3, aac = 4, eac3 = 5 };
std::optional<DigitalAudioCodec> makeDigitalAudioCodec(const std::string& ffmpegCodecName);

class AudioDevice {
public:
    explicit AudioDevice(const platform::AudioDeviceDescription& description);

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

    bool supportsDAO() const { return false; }
    bool isDAO() const { return false; }
    bool supportsSystemVolume() const { return false; }
    // "[id:digital stream id] name DAO-or-nothing".
    std::string description() const;

private:
    platform::AudioDeviceID deviceID_;
    std::string name_, manufacturer_, identifier_;
    bool airPlay_;
    uint32_t hardwareChannelCount_;
    std::atomic<int32_t> channelCount_{2};
    std::atomic<double> audioDelay_{0};
    mutable std::mutex mutex_;
    std::vector<DigitalAudioCodec> supportedDAOCodecs_;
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

private:
    AudioDeviceManager() = default;
    void startObserving();

    std::shared_ptr<platform::AudioHardware> hardware_;
    uint64_t listenerToken_ = 0;
    mutable std::mutex mutex_;
    std::vector<AudioDevicePtr> devices_;
    AudioDevicePtr systemDefaultDevice_;
    std::vector<std::pair<uint64_t, std::function<void()>>> observers_;
    uint64_t nextToken_ = 1;
};

}  // namespace tavren
