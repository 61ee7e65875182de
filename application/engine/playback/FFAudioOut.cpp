/*
 * Keeps one output unit per playing stream and passes settings, buffer commands and deliveries on
 * to them. Settings are stored here as well as sent to the units, so addAudioTrack can set up a
 * new unit from the stored values. analog() tells the two kinds of unit apart by a cast, and
 * settings that only analog units have skip the others. mutex_ is recursive because the methods
 * call one another while holding it. The process-wide factory and sink have their own
 * factoryMutex, taken after mutex_ where both are needed.
 */
#include "application/engine/playback/FFAudioOut.h"

#include <algorithm>

namespace tavren {

namespace {
// Guards the two hooks below, which all outputs share, so the mutex_ of one output could not
// protect them.
std::mutex factoryMutex;
FFAudioOut::DigitalUnitFactory& digitalUnitFactory() {
    // Allocated once and never freed, so the hook still exists if it is used while static objects
    // are being destroyed.
    static auto* factory = new FFAudioOut::DigitalUnitFactory();
    return *factory;
}
FFAudioOut::DigitalDataSink& digitalDataSink() {
    static auto* sink = new FFAudioOut::DigitalDataSink();
    return *sink;
}
FFAudioOutUnit* analog(const std::shared_ptr<FFAudioOutputUnit>& unit) {
    // Null means a pass-through unit to the callers in this class.
    return dynamic_cast<FFAudioOutUnit*>(unit.get());
}
}  // namespace

void FFAudioOut::setDigitalUnitFactory(DigitalUnitFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    digitalUnitFactory() = std::move(factory);
}

FFAudioOut::DigitalUnitFactory FFAudioOut::installedDigitalUnitFactory() {
    std::lock_guard<std::mutex> lock(factoryMutex);
    // Returns a copy, which the caller can invoke without holding factoryMutex.
    return digitalUnitFactory();
}

void FFAudioOut::setDigitalDataSink(DigitalDataSink sink) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    digitalDataSink() = std::move(sink);
}

FFAudioOut::DigitalDataSink FFAudioOut::installedDigitalDataSink() {
    std::lock_guard<std::mutex> lock(factoryMutex);
    return digitalDataSink();
}

FFAudioOut::FFAudioOut() = default;

FFAudioOut::~FFAudioOut() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Cleaned up explicitly because units() and audioOutUnitWithStream() hand out shared pointers:
    // dropping the list's reference need not destroy a unit, and it could go on playing.
    for (auto& unit : audioOutUnits_) unit->cleanup();
    audioOutUnits_.clear();
}

double FFAudioOut::currentTime() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The front unit can change: reloadAudioTrack removes a unit and adds its successor at the end
    // of the list.
    return audioOutUnits_.empty() ? 0 : audioOutUnits_.front()->currentTime();
}

bool FFAudioOut::isBufferFull() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::any_of(audioOutUnits_.begin(), audioOutUnits_.end(), [](auto& u) { return u->isBufferFull(); });
}

bool FFAudioOut::isBufferEmpty() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& unit : audioOutUnits_)
        if (!unit->isBufferEmpty()) return false;
    // Without units the output is empty, and isBufferFull() is false.
    return true;
}

void FFAudioOut::flushBuffer() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& unit : audioOutUnits_)
        if (auto* a = analog(unit)) a->flushBuffer();
}

void FFAudioOut::clearBuffer() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& unit : audioOutUnits_) unit->clearAudioBuffer();
}

size_t FFAudioOut::unitCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return audioOutUnits_.size();
}

bool FFAudioOut::isDigitalOut() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The unit added last decides when both kinds are present; an empty list gives false.
    return !audioOutUnits_.empty() && !analog(audioOutUnits_.back());
}

FFMovieState FFAudioOut::mode() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return mode_;
}

void FFAudioOut::setMode(FFMovieState mode) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mode == mode_) return;
    mode_ = mode;
    for (auto& unit : audioOutUnits_) unit->setMode(mode);
}

float FFAudioOut::rate() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return rate_;
}

void FFAudioOut::setRate(float rate) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Written as !(rate > 0) so that NaN is refused too.
    if (!(rate > 0) || rate == rate_) return;
    rate_ = rate;
    for (auto& unit : audioOutUnits_) unit->setRate(rate);
}

float FFAudioOut::slowMotionRate() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return slowMotionRate_;
}

void FFAudioOut::setSlowMotionRate(float rate) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!(rate > 0) || rate == slowMotionRate_) return;
    slowMotionRate_ = rate;
    for (auto& unit : audioOutUnits_)
        if (auto* a = analog(unit)) a->setSlowMotionRate(rate);
}

float FFAudioOut::volume() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return volume_;
}

void FFAudioOut::setVolume(float volume) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    volume_ = volume;
    // While muted the units get 0, yet volume_ keeps the new value: 0.5 set during a mute reaches
    // the units when setMuted(false) runs.
    for (auto& unit : audioOutUnits_) unit->setVolume(unitVolume());
}

bool FFAudioOut::isMuted() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return muted_;
}

void FFAudioOut::setMuted(bool muted) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    muted_ = muted;
    for (auto& unit : audioOutUnits_) unit->setVolume(unitVolume());
}

bool FFAudioOut::isEqEnabled() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return eqEnabled_;
}

void FFAudioOut::setEqEnabled(bool enabled) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (enabled == eqEnabled_) return;
    eqEnabled_ = enabled;
    for (auto& unit : audioOutUnits_)
        if (auto* a = analog(unit)) a->setEqEnabled(enabled);
}

std::vector<float> FFAudioOut::eqValues() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return {std::begin(eqValues_), std::end(eqValues_)};
}

void FFAudioOut::setEqValues(const float* values) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!values) return;
    // The copy is skipped when the caller passes this object's own array, since std::copy does not
    // allow the destination to start inside the source range.
    if (values != eqValues_) std::copy(values, values + FFAudioOutUnit::kBands, eqValues_);
    for (auto& unit : audioOutUnits_)
        if (auto* a = analog(unit)) a->setEqValues(eqValues_);
}

AudioDevicePtr FFAudioOut::audioDevice() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return audioDevice_;
}

AudioDevicePtr FFAudioOut::targetAudioDevice() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return audioDevice_ ? audioDevice_ : AudioDeviceManager::sharedManager()->systemDefaultDevice();
}

void FFAudioOut::setAudioDevice(AudioDevicePtr device) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    audioDevice_ = device;
    for (auto& unit : audioOutUnits_) {
        // An analog unit takes null as well and then plays on the default output. A pass-through
        // unit needs an actual device, and it is left alone if it already has the target, because
        // setting a device stops and restarts its digital stream.
        if (analog(unit)) {
            unit->setAudioDevice(device);
        } else if (auto target = targetAudioDevice(); target && target != unit->audioDevice()) {
            unit->setAudioDevice(target);  // a pass-through unit cannot follow the default device on its own
        }
    }
}

std::shared_ptr<FFAVSyncer> FFAudioOut::AVSyncer() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return syncer_.lock();
}

void FFAudioOut::setAVSyncer(std::shared_ptr<FFAVSyncer> syncer) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    syncer_ = syncer;
}

void FFAudioOut::addAudioTrack(const std::shared_ptr<FFTrack>& track) {
    if (!track) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::shared_ptr<FFAudioOutputUnit> unit;
    if (track->usesDigitalOut()) {
        // Copied under factoryMutex and called after its release, so a factory that uses the
        // static setters or getters does not deadlock on it.
        DigitalUnitFactory factory;
        {
            std::lock_guard<std::mutex> factoryLock(factoryMutex);
            factory = digitalUnitFactory();
        }
        if (factory) unit = factory(track->stream(), targetAudioDevice());
        if (unit) unit->setVolume(unitVolume());  // a muted output silences pass-through too
    }
    // No unit exists here if the track does not use digital output, no factory is installed, or
    // the factory returned null.
    if (!unit) {
        // Given audioDevice_ and not targetAudioDevice(): a null device lets the unit use the
        // default output and follow it.
        auto made = std::make_shared<FFAudioOutUnit>(track->stream(), audioDevice_);
        made->setVolume(unitVolume());
        made->setRate(rate_);
        made->setSlowMotionRate(slowMotionRate_);
        made->setEqEnabled(eqEnabled_);
        made->setEqValues(eqValues_);
        unit = made;
    }
    // The clock goes in before the mode, because setMode(playing) starts an analog unit's graph,
    // and its render gives silence as long as it has no syncer.
    unit->setAVSyncer(syncer_.lock());
    unit->setMode(mode_);
    audioOutUnits_.push_back(std::move(unit));
}

void FFAudioOut::removeAudioTrack(const std::shared_ptr<FFTrack>& track) {
    if (!track) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Units are matched by stream pointer, as they are for deliveries; a track without a unit
    // changes nothing.
    auto it = std::find_if(audioOutUnits_.begin(), audioOutUnits_.end(),
                           [&](auto& u) { return u->stream() == track->stream(); });
    if (it == audioOutUnits_.end()) return;
    (*it)->cleanup();
    audioOutUnits_.erase(it);
}

void FFAudioOut::reloadAudioTrack(const std::shared_ptr<FFTrack>& track) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // usesDigitalOut() is read only when a track is added, so a change of it takes effect through
    // this removal and addition. The outer lock keeps deliveries from arriving between the two
    // steps.
    removeAudioTrack(track);
    addAudioTrack(track);
}

std::shared_ptr<FFAudioOutputUnit> FFAudioOut::audioOutUnitWithStream(const AVStream* stream) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& unit : audioOutUnits_)
        if (unit->stream() == stream) return unit;
    return nullptr;
}

std::vector<std::shared_ptr<FFAudioOutputUnit>> FFAudioOut::units() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A copy of the list, so the caller can walk it without the lock while tracks come and go.
    return audioOutUnits_;
}

void FFAudioOut::addAudioFrame(AVFrame* frame, double time, const AVStream* stream) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& unit : audioOutUnits_) {
        if (unit->stream() != stream) continue;
        // A pass-through unit takes no decoded frames, so a frame for its stream is dropped.
        if (auto* a = analog(unit)) a->addAudioFrame(frame, time);
        return;
    }
}

void FFAudioOut::addAudioData(const uint8_t* bytes, double time, int32_t size, const AVStream* stream) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& unit : audioOutUnits_) {
        if (unit->stream() != stream) continue;
        // An analog unit cannot play encoded bytes, so the burst is dropped.
        if (analog(unit)) return;
        // Copied out and called without factoryMutex, as with the factory; mutex_ stays held, so
        // the unit cannot be removed during the call.
        DigitalDataSink sink;
        {
            std::lock_guard<std::mutex> factoryLock(factoryMutex);
            sink = digitalDataSink();
        }
        if (sink) sink(*unit, bytes, time, size);
        return;
    }
}

}  // namespace tavren
