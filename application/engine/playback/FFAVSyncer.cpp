#include "application/engine/playback/FFAVSyncer.h"

#include <algorithm>
#include <cmath>

namespace tavren {

FFAVSyncer::FFAVSyncer() : hostTimeFreq(1e9) {}

void FFAVSyncer::updateRateValue() {
    rateValue_.store(rate_.load() * slowMotionRate_.load());
    resetAnchor();
}

void FFAVSyncer::setRate(double rate) {
    if (rate_.exchange(rate) == rate) return;
    updateRateValue();
}

void FFAVSyncer::setSlowMotionRate(double rate) {
    if (slowMotionRate_.exchange(rate) == rate) return;
    updateRateValue();
}

void FFAVSyncer::resetAnchor() {
    hostTime0.store(0);
    lastImageTime.store(0);
    clearAudioReport();
}

void FFAVSyncer::clearAudioReport() {
    audioReported_.store(false);
    lastAudioTime_.store(0);
}

double FFAVSyncer::hostTimeWithRawValue(uint64_t raw) const {
    return (static_cast<double>(raw) / hostTimeFreq - hostTime0.load()) * rateValue_.load();
}

bool FFAVSyncer::shouldOutAudioAt(double audioTime, uint64_t raw, double* startTime, int streamId) {
    double anchor = hostTime0.load();
    if (anchor == 0) {
        if (streamId != mainStreamId.load()) return false;
        if (startTime) *startTime = audioTime;
        return true;
    }
    double delay = audioDeviceDelay.load() + audioDelay.load();
    double now = (static_cast<double>(raw) / hostTimeFreq - anchor - delay) * rateValue_.load();
    double diff = now - audioTime;
    if (audioReported_.load()) {
        if (diff < -0.2) return false;  // more than 0.2 s early: hold it
        if (startTime) *startTime = diff < 0.2 ? audioTime : now;  // 0.2 s late or more: jump to the clock
        return true;
    }
    if (diff < 0) return false;
    if (startTime) *startTime = now;
    return true;
}

void FFAVSyncer::audioDidOutWithAudioTime(double audioTime, uint64_t raw, int streamId) {
    lastAudioTime_.store(audioTime);
    audioReported_.store(true);
    const double host = static_cast<double>(raw) / hostTimeFreq;
    const double delay = audioDeviceDelay.load() + audioDelay.load();
    const double rateValue = rateValue_.load();
    double anchor = hostTime0.load();
    if (anchor == 0 && streamId == mainStreamId.load()) {
        anchor = host - delay - audioTime / rateValue;
        hostTime0.store(anchor);
    }
    if (anchor == 0) return;
    double drift = (host - anchor - delay) * rateValue - audioTime;
    if (std::abs(drift) > 0.005) hostTime0.store(anchor + std::clamp(drift, -0.001, 0.001));
}

}  // namespace tavren
