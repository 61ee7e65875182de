#include "application/engine/qtplayer/QTPlayer.h"

#include <cmath>

#include "application/engine/qtplayer/QTMedia.h"
#include "application/media/PlayerOptions.h"
#include "application/media/model/OmbrelError.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;

namespace tavren {

std::shared_ptr<QTPlayer> QTPlayer::make(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<MediaImpl> media) {
    auto qt = std::dynamic_pointer_cast<QTMedia>(media);
    if (!qt || !qt->player()) throw OmbrelError(OmbrelError::mediaNotPlayable);
    return std::make_shared<QTPlayer>(std::move(owner), std::move(qt));
}

QTPlayer::QTPlayer(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<QTMedia> media)
    : owner_(std::move(owner)), media_(std::move(media)), player_(media_->player()) {}

QTPlayer::~QTPlayer() {
    // No callback reaches the owner once the back end goes; the engine's threads stop before the registrations do.
    player_->setCallbacks({});
    player_->setRate(0);
    std::shared_ptr<AudioOutControlCenter> center;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        center = std::move(center_);
    }
    if (center) center->removeUser(analogAudio_.get());
}

bool QTPlayer::prepare(const PlayerOptions& options) {
    std::weak_ptr<PlayerImplOwner> owner = owner_;
    AVPlayer::Callbacks callbacks;
    callbacks.rateDidChange = [owner] {
        if (auto o = owner.lock()) o->implRateDidChange();
    };
    callbacks.rangesDidChange = [owner](const std::string& key) {
        if (auto o = owner.lock()) {
            o->implRangesWillChange(key);
            o->implRangesDidChange(key);
        }
    };
    callbacks.didPlayToEnd = [owner] {
        DispatchQueue::global()->async([owner] {
            if (auto o = owner.lock()) o->didPlayToEndTime();
        });
    };
    callbacks.outputMediaDataWillChange = [owner] {
        if (auto o = owner.lock()) o->implOutputMediaDataWillChange(std::nullopt);
    };
    player_->setCallbacks(std::move(callbacks));
    setAudioEQ(options.audioEQ);
    applyAudioOutput();
    auto center = AudioOutControlCenter::shared();
    if (center) center->addUser(analogAudio_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        center_ = std::move(center);
    }
    return true;
}

namespace {
std::vector<TimeRange> timeRanges(const std::vector<AVTimeRange>& ranges) {
    std::vector<TimeRange> result;
    for (const auto& r : ranges) result.emplace_back(Time(r.start), Time(r.duration));
    return result;
}
}  // namespace

std::vector<TimeRange> QTPlayer::loadedTimeRanges() const { return timeRanges(player_->loadedTimeRanges()); }
std::vector<TimeRange> QTPlayer::seekableTimeRanges() const { return timeRanges(player_->seekableTimeRanges()); }
double QTPlayer::currentTime() const { return player_->currentTime(); }
float QTPlayer::rate() const { return player_->rate(); }
void QTPlayer::setRate(float rate) { player_->setRate(rate); }

void QTPlayer::seekToBeginning(Completion completion) {
    seek(0, SeekPrecision::second, SeekDirection::none, std::move(completion));
}

void QTPlayer::seekToEnd(Completion completion) {
    const double duration = media_->duration();
    // A live item has no end to seek to.
    if (!std::isfinite(duration)) {
        if (completion) completion(false);
        return;
    }
    seek(std::max(0.0, duration - 0.1), SeekPrecision::second, SeekDirection::none, std::move(completion));
}

void QTPlayer::seek(double time, SeekPrecision precision, SeekDirection, Completion completion) {
    const SeekTolerance tolerance = seekTolerance(time, precision);
    player_->seek(time, tolerance.before, tolerance.after, [completion = std::move(completion)](bool finished) {
        if (completion) completion(finished);
    });
}

void QTPlayer::stepBackward() { player_->step(-1); }
void QTPlayer::stepForward() { player_->step(1); }
float QTPlayer::volume() const { return player_->volume(); }
void QTPlayer::setVolume(float volume) { player_->setVolume(volume); }
bool QTPlayer::isMuted() const { return player_->isMuted(); }
void QTPlayer::setMuted(bool muted) { player_->setMuted(muted); }

std::optional<PlayerImpl::PixelBufferResult> QTPlayer::copyPixelBuffer(const TrackImpl&, const CVTimeStamp&) {
    // The sink hands pictures over at their presentation time on the pipeline's clock, so the newest one is the one
    // due now.
    auto picture = player_->copyPixelBuffer();
    if (!picture) return std::nullopt;
    return PixelBufferResult{picture->first, picture->second, false};
}

std::optional<AudioEQ> QTPlayer::audioEQ() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioEQ_;
}

void QTPlayer::setAudioEQ(std::optional<AudioEQ> eq) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audioEQ_ = eq;
    }
    if (!eq) {
        player_->setAudioEQ(std::nullopt);
        return;
    }
    std::vector<float> gains(AudioEQ::bandCount, 0.0f);
    for (size_t band = 0; band < gains.size() && band < eq->values.size(); ++band) gains[band] = eq->values[band];
    player_->setAudioEQ(std::move(gains));
}

double QTPlayer::audioDelay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioDelay_;
}

void QTPlayer::setAudioDelay(double seconds) {
    if (!std::isfinite(seconds)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audioDelay_ = seconds;
    }
    applyAudioOutput();
}

std::shared_ptr<AudioDevice> QTPlayer::audioDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioDevice_;
}

void QTPlayer::setAudioDevice(std::shared_ptr<AudioDevice> device) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (device == audioDevice_) return;
        audioDevice_ = device;
    }
    analogAudio_->setSelectedDevice(std::move(device));
    applyAudioOutput();
}

// The device in use (the chosen one, else the system default) gives the channels and its latency setting.
void QTPlayer::applyAudioOutput() {
    AudioDevicePtr chosen;
    double delay = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chosen = audioDevice_;
        delay = audioDelay_;
    }
    AudioDevicePtr target = chosen;
    if (!target)
        if (auto manager = AudioDeviceManager::sharedManager()) target = manager->systemDefaultDevice();
    int32_t channels = target ? target->channelCount() : 2;
    if (channels < 3) channels = 2;
    player_->setAudioOutput(chosen ? chosen->deviceID() : 0, uint32_t(std::min<int32_t>(channels, 8)));
    player_->setAudioDelay(delay + (target ? target->audioDelay() : 0));
}

void QTPlayer::requestOutputMediaDataChange() {
    if (auto o = owner_.lock()) o->implOutputMediaDataWillChange(std::nullopt);
}

}  // namespace tavren
