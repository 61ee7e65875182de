/*
 * Picks out which of a device's output streams can carry digital audio, runs pass-through on it,
 * and keeps the shared list of devices in step with the audio layer. Hardware callbacks are moved
 * to the main queue through weak pointers, so neither a device nor the manager is kept alive by
 * its own listener. Pass-through state is shared between the engine's threads and the main queue
 * under digitalMutex_, and the methods ending in Locked expect it to be held. The manager guards
 * its lists with a mutex of its own and calls observers only after releasing it. A manager must be
 * owned by a shared_ptr before it starts observing, and a device before it starts listening.
 */
#include "application/engine/playback/AudioDevice.h"

#include <algorithm>
#include <cstdio>

#include "application/engine/playback/EngineLog.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

namespace {
// Cuts white space from both ends. For "  USB \n" first is 2 and last is 4, so three characters
// remain: "USB". Empty or all-blank text has no first position and gives an empty string; past
// that check last surely exists.
std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}
}  // namespace

// The match is exact and case-sensitive; an unknown name gives nullopt, so the caller can tell it
// from ac3, whose value is 0.
std::optional<DigitalAudioCodec> makeDigitalAudioCodec(const std::string& name) {
    if (name == "ac3") return DigitalAudioCodec::ac3;
    if (name == "dts") return DigitalAudioCodec::dts;
    if (name == "truehd") return DigitalAudioCodec::truehd;
    if (name == "dtshd") return DigitalAudioCodec::dtshd;
    if (name == "aac") return DigitalAudioCodec::aac;
    if (name == "eac3") return DigitalAudioCodec::eac3;
    return std::nullopt;
}

namespace {
// Each device object takes the next number (1, then 2, and so on) and passes it with every hog
// request. Two objects for the same device ID therefore still make distinct claims.
std::atomic<uint64_t> nextHogClaim{1};

bool isAC3FormatID(platform::FourCharCode id) {
    using platform::fourCharCode;
    return id == fourCharCode("IAC3") || id == fourCharCode("ac-3") || id == fourCharCode("iac3") ||
           id == platform::kAudioFormat60958AC3;
}

// AAC has no burst payload here, so it gives the same nullopt as a stream started without a codec.
std::optional<platform::AudioBurstPayload> payloadOf(DigitalAudioCodec codec) {
    switch (codec) {
        case DigitalAudioCodec::ac3: return platform::AudioBurstPayload::ac3;
        case DigitalAudioCodec::eac3: return platform::AudioBurstPayload::eac3;
        case DigitalAudioCodec::dts: return platform::AudioBurstPayload::dts;
        case DigitalAudioCodec::truehd: return platform::AudioBurstPayload::truehd;
        case DigitalAudioCodec::dtshd: return platform::AudioBurstPayload::dtshd;
        case DigitalAudioCodec::aac: return std::nullopt;
    }
    return std::nullopt;
}
}  // namespace

// The order matters in two places. identifier_ copies name_, which works because name_ is declared
// earlier in the class. In the body the stream ID must be stored before the format is read, as
// getDigitalStreamFormat looks that ID up. A device without a digital stream keeps a zeroed
// original format, and its sample rate of 0 later means that there is nothing to restore.
AudioDevice::AudioDevice(const platform::AudioDeviceDescription& d)
    : deviceID_(d.deviceID), name_(trimmed(d.name)), manufacturer_(trimmed(d.manufacturer)), identifier_(name_),
      airPlay_(d.name == "AirPlay"), hardwareChannelCount_(d.channelCount), hardware_(platform::AudioHardware::shared()),
      hogClaim_(nextHogClaim.fetch_add(1)) {
    if (airPlay_) audioDelay_.store(2.0);
    digitalStreamID_.store(findDigitalStreamID());
    announcedStreamID_ = digitalStreamID_.load();
    getDigitalStreamFormat(&digitalStreamFormatOriginal_);
    digitalStreamFormatCurrent_ = digitalStreamFormatOriginal_;
}

// The listener goes first, then any running pass-through is ended so that the device is given
// back. The hardware is held weakly and may already be gone, in which case there is no listener to
// remove.
AudioDevice::~AudioDevice() {
    if (auto hardware = hardware_.lock(); hardware && listenerToken_) hardware->removeDeviceListener(listenerToken_);
    std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
    stopDigitalOutLocked();
}

void AudioDevice::startListening() {
    auto hardware = hardware_.lock();
    // A second call does nothing once a token is held, so a device has one listener at most.
    if (!hardware || listenerToken_) return;
    std::weak_ptr<AudioDevice> weak = sharedAs<AudioDevice>();
    listenerToken_ = hardware->addDeviceListener(deviceID_, [weak] {
        // The layer calls on its own thread; the device follows on the main queue.
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->deviceDidChange();
        });
    });
    if (!listenerToken_) engineLog("fail to add property listener: device has changed");
}

std::shared_ptr<platform::AudioHardware> AudioDevice::hardware() const { return hardware_.lock(); }

platform::AudioStreamID AudioDevice::digitalStreamID() const { return digitalStreamID_.load(); }

bool AudioDevice::isDAO() const {
    std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
    return digitalStream_ != nullptr;
}

platform::AudioStreamBasicDescription AudioDevice::digitalStreamFormatOriginal() const {
    std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
    return digitalStreamFormatOriginal_;
}

platform::AudioStreamBasicDescription AudioDevice::digitalStreamFormatCurrent() const {
    std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
    return digitalStreamFormatCurrent_;
}

// Works on a fresh description from the hardware, so a stream ID that has vanished simply yields
// no calls. The index passed to the block is the format's place in the stream's whole list, not a
// count of matches. When the block sets stop in the first pass, the PCM pass is skipped too.
void AudioDevice::enumerateDigitalStreamFormats(
    platform::AudioStreamID streamID,
    const std::function<void(const platform::AudioStreamBasicDescription&, size_t, bool*)>& block) const {
    auto hardware = this->hardware();
    platform::AudioDeviceDescription device;
    if (!hardware || !hardware->device(deviceID_, &device)) return;
    const platform::AudioStreamDescription* stream = nullptr;
    for (auto& s : device.outputStreams)
        if (s.streamID == streamID) stream = &s;
    if (!stream) return;
    const auto& formats = stream->availablePhysicalFormats;
    bool stop = false;
    for (size_t i = 0; i < formats.size() && !stop; ++i)
        if (isAC3FormatID(formats[i].mFormatID)) block(formats[i], i, &stop);
    if (stop || manufacturer_.find("Apple") != std::string::npos || formats.empty()) return;
    constexpr uint32_t wanted = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsNonMixable;
    for (size_t i = 0; i < formats.size() && !stop; ++i) {
        const auto& f = formats[i];
        // Both flags must be set, and the sizes must agree with 16-bit stereo: 2 channels of 2
        // bytes make 4 bytes per frame, and one frame per packet makes 4 bytes per packet.
        if ((f.mFormatFlags & wanted) == wanted && f.mBytesPerPacket == 4 && f.mFramesPerPacket == 1 &&
            f.mBytesPerFrame == 4 && f.mChannelsPerFrame == 2 && f.mBitsPerChannel == 16)
            block(f, i, &stop);
    }
}

// Answers the first output stream with at least one digital format, stopping the enumeration at
// the first hit. 0 stands for "none" here and wherever a digital stream ID is tested.
platform::AudioStreamID AudioDevice::findDigitalStreamID() const {
    auto hardware = this->hardware();
    platform::AudioDeviceDescription device;
    if (!hardware || !hardware->device(deviceID_, &device)) return 0;
    for (auto& stream : device.outputStreams) {
        bool found = false;
        enumerateDigitalStreamFormats(stream.streamID, [&](auto&, size_t, bool* stop) {
            found = true;
            *stop = true;
        });
        if (found) return stream.streamID;
    }
    return 0;
}

bool AudioDevice::findDigitalStreamFormat(platform::AudioStreamBasicDescription* out, float sampleRate) const {
    std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
    return findDigitalStreamFormatLocked(out, sampleRate);
}

// Chooses by preference: the wanted rate, else the rate the stream had at first, else the highest
// on offer. With 48000 and 96000 offered and 48000 as the original rate, a request for 44100 gets
// 48000; had the original been 32000, it would get 96000. Since the enumeration gives IEC 61937
// formats first and an exact match stops it, such a format wins over PCM at the same rate. The
// caller holds digitalMutex_ because the original format is read.
bool AudioDevice::findDigitalStreamFormatLocked(platform::AudioStreamBasicDescription* out, float rate) const {
    const auto streamID = digitalStreamID();
    if (streamID == 0) return false;
    std::optional<platform::AudioStreamBasicDescription> exact, initial, highest;
    const double initialRate = digitalStreamFormatOriginal_.mSampleRate;
    enumerateDigitalStreamFormats(streamID, [&](const platform::AudioStreamBasicDescription& f, size_t, bool* stop) {
        if (f.mSampleRate == rate) {
            exact = f;
            *stop = true;
            return;
        }
        if (f.mSampleRate == initialRate) initial = f;
        if (!highest || f.mSampleRate > highest->mSampleRate) highest = f;
    });
    auto chosen = exact ? exact : initial ? initial : highest;
    if (!chosen) return false;
    if (out) *out = *chosen;
    return true;
}

bool AudioDevice::getDigitalStreamFormat(platform::AudioStreamBasicDescription* out) const {
    // Cleared before anything can fail, so a device without a digital stream leaves zeros and no
    // stale values.
    if (out) *out = {};
    auto hardware = this->hardware();
    const auto streamID = digitalStreamID();
    if (!hardware || streamID == 0) return false;
    return hardware->physicalFormat(streamID, out);
}

bool AudioDevice::setDigitalStreamFormat(const platform::AudioStreamBasicDescription& format) {
    std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
    return setDigitalStreamFormatLocked(format);
}

// The remembered format and the byte order change only after the hardware has accepted the format,
// so a refusal leaves both describing the earlier one. A format equal to the current one counts as
// success without a call to the hardware.
bool AudioDevice::setDigitalStreamFormatLocked(const platform::AudioStreamBasicDescription& format) {
    auto hardware = this->hardware();
    const auto streamID = digitalStreamID();
    if (!hardware || streamID == 0) return false;
    if (format == digitalStreamFormatCurrent_) return true;
    if (!hardware->setPhysicalFormat(streamID, format)) return false;
    digitalStreamFormatCurrent_ = format;
    bigEndian_.store((format.mFormatFlags & platform::kAudioFormatFlagIsBigEndian) != 0);
    return true;
}

void AudioDevice::restoreDigitalStreamOriginal() {
    // startDigitalOut calls this while it already holds the mutex, which is one reason that the
    // mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
    if (digitalStreamFormatOriginal_.mSampleRate != 0) setDigitalStreamFormatLocked(digitalStreamFormatOriginal_);
}

bool AudioDevice::setHogMode(bool hog) {
    auto hardware = this->hardware();
    return hardware && hardware->setHogMode(deviceID_, hogClaim_, hog);
}

bool AudioDevice::isMixing() const {
    auto hardware = this->hardware();
    return hardware && hardware->supportsMixing(deviceID_);
}

bool AudioDevice::isSettableMixing() const {
    auto hardware = this->hardware();
    return hardware && hardware->isMixingSettable(deviceID_);
}

bool AudioDevice::setMixing(bool) {
    return false;  // no backend here lets a client switch mixing
}

bool AudioDevice::setExclusive(bool exclusive) {
    if (!setHogMode(exclusive)) return false;
    if (isSettableMixing()) return setMixing(!exclusive);
    return true;
}

// Claims the device, picks and sets a format, then opens and starts the stream. Failures after the
// claim must undo it: without a usable format only the claim is given back, and when the stream
// cannot be opened the first format is restored as well.
bool AudioDevice::startDigitalOut(float sampleRate, platform::AudioDeviceIOBlock block,
                                  std::optional<DigitalAudioCodec> codec) {
    std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
    auto hardware = this->hardware();
    if (!hardware || !block) return false;
    if (digitalStream_) return false;  // another unit of this process holds the device
    // The engine's queues start pass-through while the device's own follow-up of a change of its streams may still
    // wait on the main queue: the stream is the one the hardware has now (the follow-up still announces the change).
    digitalStreamID_.store(findDigitalStreamID());
    if (digitalStreamID() == 0) return false;
    if (!setExclusive(true)) return false;
    platform::AudioStreamBasicDescription format;
    if (!findDigitalStreamFormatLocked(&format, sampleRate)) {
        setExclusive(false);
        return false;
    }
    // The result is not needed here: the stream is opened with digitalStreamFormatCurrent_, which
    // holds the new format on success and the earlier one after a refusal.
    setDigitalStreamFormatLocked(format);
    std::optional<platform::AudioBurstPayload> payload;
    if (codec) payload = payloadOf(*codec);
    auto stream = hardware->openDigitalStream(deviceID_, digitalStreamFormatCurrent_, payload, std::move(block));
    if (!stream) {
        setExclusive(false);
        restoreDigitalStreamOriginal();
        return false;
    }
    digitalStream_ = std::move(stream);
    // Remembered only when bursts are really sent in the IEC 61937 format. For other formats it
    // stays empty, and deviceDidChange then compares the format alone.
    digitalPayload_ = digitalStreamFormatCurrent_.mFormatID == platform::kAudioFormat60958AC3 ? payload : std::nullopt;
    digitalStream_->start();
    return true;
}

void AudioDevice::stopDigitalOut() {
    std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
    stopDigitalOutLocked();
}

// Does nothing when no pass-through runs, so callers need not check first. The I/O is stopped and
// the stream destroyed before the claim is released and the format set back, so the block is not
// run on a device already given up.
void AudioDevice::stopDigitalOutLocked() {
    if (!digitalStream_) return;
    digitalStream_->stop();
    digitalStream_.reset();
    setExclusive(false);
    if (digitalStreamFormatOriginal_.mSampleRate != 0) setDigitalStreamFormatLocked(digitalStreamFormatOriginal_);
}

void AudioDevice::deviceDidChange() {
    const auto found = findDigitalStreamID();
    // Compared with the announced ID and not with digitalStreamID_, because startDigitalOut may
    // have stored the new one already. If the stream went from 5 to 7 and pass-through began
    // meanwhile, digitalStreamID_ is 7 but the announced ID is still 5, so the change is still
    // posted.
    if (found == announcedStreamID_) return;
    announcedStreamID_ = found;
    {
        std::lock_guard<std::recursive_mutex> lock(digitalMutex_);
        digitalStreamID_.store(found);
        // Pass-through stops with the stream, and when the new one no longer offers what plays.
        bool offered = false;
        if (found != 0 && digitalStream_) {
            enumerateDigitalStreamFormats(found, [&](const platform::AudioStreamBasicDescription& f, size_t, bool* stop) {
                if (f == digitalStreamFormatCurrent_) offered = *stop = true;
            });
            // A matching format is not enough for bursts: the new stream must also list the
            // payload being sent. If the device cannot be read now, the format match stands.
            if (offered && digitalPayload_) {
                platform::AudioDeviceDescription device;
                if (auto hardware = this->hardware(); hardware && hardware->device(deviceID_, &device))
                    for (auto& stream : device.outputStreams)
                        if (stream.streamID == found)
                            offered = std::find(stream.burstPayloads.begin(), stream.burstPayloads.end(),
                                                *digitalPayload_) != stream.burstPayloads.end();
            }
        }
        if (!offered) stopDigitalOutLocked();
    }
    // Posted after the block above has released digitalMutex_, so observers do not run with it
    // held.
    platform::NotificationCenter::defaultCenter().post(AudioDeviceDidChangeNotification, sharedAs<AudioDevice>());
}

bool AudioDevice::supportsSystemVolume() const {
    auto hardware = this->hardware();
    return hardware && hardware->hasSystemVolume(deviceID_);
}

float AudioDevice::systemVolume() const {
    auto hardware = this->hardware();
    // 0 is also the answer for a device without a system volume; supportsSystemVolume tells the
    // two apart.
    return hardware && hardware->hasSystemVolume(deviceID_) ? hardware->systemVolume(deviceID_) : 0.0f;
}

void AudioDevice::setSystemVolume(float volume) {
    // Written as a negated range test so that NaN, which fails both comparisons, is turned away
    // too.
    if (!(volume >= 0 && volume <= 1)) return;
    auto hardware = this->hardware();
    if (!hardware || !hardware->hasSystemVolume(deviceID_)) return;
    hardware->setSystemVolume(deviceID_, volume);
    // Mute follows every accepted volume: 0 mutes, while 0.5 also lifts an earlier mute.
    setSystemMuted(volume < 0.001f);
}

bool AudioDevice::isSystemMuted() const {
    auto hardware = this->hardware();
    return hardware && hardware->hasMute(deviceID_) && hardware->isMuted(deviceID_);
}

void AudioDevice::setSystemMuted(bool muted) {
    auto hardware = this->hardware();
    if (hardware && hardware->hasMute(deviceID_)) hardware->setMuted(deviceID_, muted);
}

std::vector<DigitalAudioCodec> AudioDevice::supportedDAOCodecs() const {
    // The codec list has its own mutex, so reading the settings does not wait for a pass-through
    // start or stop that holds digitalMutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    return supportedDAOCodecs_;
}

void AudioDevice::setSupportedDAOCodecs(std::vector<DigitalAudioCodec> codecs) {
    std::lock_guard<std::mutex> lock(mutex_);
    supportedDAOCodecs_ = std::move(codecs);
}

std::string AudioDevice::description() const {
    char text[512];
    // Text beyond 511 characters is cut off, and the result is still terminated.
    std::snprintf(text, sizeof text, "[%d:%d] %s %s", static_cast<int>(deviceID_), static_cast<int>(digitalStreamID()),
                  name_.c_str(),
                  supportsDAO() ? "DAO" : "");
    return text;
}

// ---- manager ---------------------------------------------------------------------------------------------------

namespace {
std::mutex sharedManagerMutex;
// Allocated once and not destroyed at exit, so the manager is not torn down amid other static
// objects. Callers hold sharedManagerMutex while they use the reference.
std::shared_ptr<AudioDeviceManager>& sharedManagerStorage() {
    static auto* manager = new std::shared_ptr<AudioDeviceManager>();
    return *manager;
}
}  // namespace

std::shared_ptr<AudioDeviceManager> AudioDeviceManager::sharedManager() {
    std::lock_guard<std::mutex> lock(sharedManagerMutex);
    auto& manager = sharedManagerStorage();
    if (!manager) {
        // The manager has to belong to a shared_ptr before startObserving, which takes a weak
        // pointer to itself. The first reading of the list runs before hardware_ is set and so
        // goes to the shared hardware directly. No observer can be registered yet, so none is
        // called under sharedManagerMutex.
        manager.reset(new AudioDeviceManager());
        manager->updateDeviceList();
        manager->startObserving();
    }
    return manager;
}

void AudioDeviceManager::resetSharedManager() {
    std::lock_guard<std::mutex> lock(sharedManagerMutex);
    // Drops only this reference; a manager still held elsewhere lives on and keeps listening until
    // its last holder lets go.
    sharedManagerStorage().reset();
}

AudioDeviceManager::~AudioDeviceManager() {
    if (hardware_ && listenerToken_) hardware_->removeListener(listenerToken_);
}

void AudioDeviceManager::startObserving() {
    hardware_ = platform::AudioHardware::shared();
    std::weak_ptr<AudioDeviceManager> weak = weak_from_this().lock();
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
        // Observers are copied under the lock and called after it. The mutex is not recursive, so
        // an observer that asked for the default device or removed itself would otherwise
        // deadlock. The price is that an observer removed on another thread in between may still
        // be called once.
        for (auto& entry : observers_) observers.push_back(entry.second);
    }
    for (auto& observer : observers) observer();
}

// Identifiers are trimmed device names and need not be unique: the first match in list order wins,
// and nullptr means none is listed.
AudioDevicePtr AudioDeviceManager::audioDeviceForIdentifier(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& device : devices_)
        if (device->identifier() == identifier) return device;
    return nullptr;
}

void AudioDeviceManager::updateDeviceList() {
    auto hardware = hardware_ ? hardware_ : platform::AudioHardware::shared();
    auto descriptions = hardware->devices();
    if (descriptions.empty()) {
        // A momentary empty list (a sound server restarting) keeps the devices and their settings as they are.
        engineLog("No audio device");
        return;
    }
    std::sort(descriptions.begin(), descriptions.end(), [](auto& a, auto& b) { return a.deviceID < b.deviceID; });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<AudioDevicePtr> kept;
        // Devices are matched by ID alone, and each match is erased from the descriptions, so what
        // remains is new. With 3 and 7 listed and 3, 5 and 9 reported, 3 keeps its object, 7 is
        // dropped, and 5 and 9 are added. A kept object does not take over its new description,
        // and a dropped one lives on while someone else holds it.
        for (auto& device : devices_) {
            auto it = std::find_if(descriptions.begin(), descriptions.end(),
                                   [&](auto& d) { return d.deviceID == device->deviceID(); });
            if (it == descriptions.end()) continue;
            kept.push_back(device);
            descriptions.erase(it);
        }
        for (auto& d : descriptions) {
            auto device = std::make_shared<AudioDevice>(d);
            device->startListening();
            kept.push_back(std::move(device));
        }
        devices_ = std::move(kept);
    }
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : devicesObservers_) observers.push_back(entry.second);
    }
    for (auto& observer : observers) observer();
    // Comes after the list is stored, since the default is looked up in it. The list observers
    // have already run by now and may still have seen the previous default device.
    updateDefaultDevice();
}

void AudioDeviceManager::updateDefaultDevice() {
    auto current = systemDefaultDevice();
    // While the current default runs pass-through it stays the default, whatever the system now
    // names.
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
    // An ID that is not in the list leaves the previous default in place. The lock is released
    // first because setSystemDefaultDevice takes it again.
    if (found) setSystemDefaultDevice(found);
}

uint64_t AudioDeviceManager::addDefaultDeviceObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both observer lists draw from one counter that starts at 1, so a token belongs to one list
    // only and 0 can serve as "no observer".
    uint64_t token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void AudioDeviceManager::removeDefaultDeviceObserver(uint64_t token) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown or already removed token changes nothing.
    std::erase_if(observers_, [&](auto& entry) { return entry.first == token; });
}

uint64_t AudioDeviceManager::addDevicesObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t token = nextToken_++;
    devicesObservers_.emplace_back(token, std::move(observer));
    return token;
}

void AudioDeviceManager::removeDevicesObserver(uint64_t token) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(devicesObservers_, [&](auto& entry) { return entry.first == token; });
}

}  // namespace tavren
