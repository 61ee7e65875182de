#include "application/engine/playback/AudioDevice.h"

#include <algorithm>
#include <cstdio>

#include "application/engine/playback/EngineLog.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

namespace {
std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}
}  // namespace

std::optional<DigitalAudioCodec> makeDigitalAudioCodec(const std::string& name) {
    if (name == "ac3") return DigitalAudioCodec::ac3;
    if (name == "dts") return DigitalAudioCodec::dts;
    if (name == "truehd") return DigitalAudioCodec::truehd;
    if (name == "dtshd") return DigitalAudioCodec::dtshd;
    if (name == "aac") return DigitalAudioCodec::aac;
    if (name == "eac3") return DigitalAudioCodec::eac3;
    return std::nullopt;
}

AudioDevice::AudioDevice(const platform::AudioDeviceDescription& d)
    : deviceID_(d.deviceID), name_(trimmed(d.name)), manufacturer_(trimmed(d.manufacturer)), identifier_(name_),
      airPlay_(d.name == "AirPlay"), hardwareChannelCount_(d.channelCount) {
    if (airPlay_) audioDelay_.store(2.0);
}

std::vector<DigitalAudioCodec> AudioDevice::supportedDAOCodecs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return supportedDAOCodecs_;
}

void AudioDevice::setSupportedDAOCodecs(std::vector<DigitalAudioCodec> codecs) {
    std::lock_guard<std::mutex> lock(mutex_);
    supportedDAOCodecs_ = std::move(codecs);
}

std::string AudioDevice::description() const {
    char text[512];
    std::snprintf(text, sizeof text, "[%d:%d] %s %s", static_cast<int>(deviceID_), 0, name_.c_str(),
                  supportsDAO() ? "DAO" : "");
    return text;
}

// ---- manager ---------------------------------------------------------------------------------------------------

namespace {
std::mutex sharedManagerMutex;
std::shared_ptr<AudioDeviceManager>& sharedManagerStorage() {
    static auto* manager = new std::shared_ptr<AudioDeviceManager>();
    return *manager;
}
}  // namespace

std::shared_ptr<AudioDeviceManager> AudioDeviceManager::sharedManager() {
    std::lock_guard<std::mutex> lock(sharedManagerMutex);
    auto& manager = sharedManagerStorage();
    if (!manager) {
        manager.reset(new AudioDeviceManager());
        manager->updateDeviceList();
        manager->startObserving();
    }
    return manager;
}

void AudioDeviceManager::resetSharedManager() {
    std::lock_guard<std::mutex> lock(sharedManagerMutex);
    sharedManagerStorage().reset();
}

AudioDeviceManager::~AudioDeviceManager() {
    if (hardware_ && listenerToken_) hardware_->removeListener(listenerToken_);
}

void AudioDeviceManager::startObserving() {
    hardware_ = platform::AudioHardware::shared();
    std::weak_ptr<AudioDeviceManager> weak = shared_from_this();
    listenerToken_ = hardware_->addListener([weak](platform::AudioHardwareEvent event) {
        // The layer calls on its own thread; the lists are updated on the main queue.
        platform::DispatchQueue::main()->async([weak, event] {
            auto self = weak.lock();
            if (!self) return;
            if (event == platform::AudioHardwareEvent::devicesChanged) self->updateDeviceList();
            else self->updateDefaultDevice();
        });
    });
}

std::vector<AudioDevicePtr> AudioDeviceManager::devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_;
}

AudioDevicePtr AudioDeviceManager::systemDefaultDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return systemDefaultDevice_;
}

void AudioDeviceManager::setSystemDefaultDevice(AudioDevicePtr device) {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        systemDefaultDevice_ = std::move(device);
        for (auto& entry : observers_) observers.push_back(entry.second);
    }
    for (auto& observer : observers) observer();
}

AudioDevicePtr AudioDeviceManager::audioDeviceForIdentifier(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& device : devices_)
        if (device->identifier() == identifier) return device;
    return nullptr;
}

void AudioDeviceManager::updateDeviceList() {
    auto hardware = hardware_ ? hardware_ : platform::AudioHardware::shared();
    auto descriptions = hardware->devices();
    if (descriptions.empty()) engineLog("No audio device");
    std::sort(descriptions.begin(), descriptions.end(), [](auto& a, auto& b) { return a.deviceID < b.deviceID; });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<AudioDevicePtr> kept;
        for (auto& device : devices_) {
            auto it = std::find_if(descriptions.begin(), descriptions.end(),
                                   [&](auto& d) { return d.deviceID == device->deviceID(); });
            if (it == descriptions.end()) continue;
            kept.push_back(device);
            descriptions.erase(it);
        }
        for (auto& d : descriptions) kept.push_back(std::make_shared<AudioDevice>(d));
        devices_ = std::move(kept);
    }
    updateDefaultDevice();
}

void AudioDeviceManager::updateDefaultDevice() {
    auto current = systemDefaultDevice();
    if (current && current->isDAO()) return;
    auto hardware = hardware_ ? hardware_ : platform::AudioHardware::shared();
    platform::AudioDeviceID id = hardware->defaultOutputDevice();
    if (id == 0) {
        engineLog("AudioObject failed to get default output device");
        return;
    }
    AudioDevicePtr found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& device : devices_)
            if (device->deviceID() == id) found = device;
    }
    if (found) setSystemDefaultDevice(found);
}

uint64_t AudioDeviceManager::addDefaultDeviceObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void AudioDeviceManager::removeDefaultDeviceObserver(uint64_t token) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(observers_, [&](auto& entry) { return entry.first == token; });
}

}  // namespace tavren
