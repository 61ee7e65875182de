#include "application/engine/playback/FFMovieAudio.h"

#include "application/engine/playback/FFMoviePlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tavren {

FFMovieAudio::FFMovieAudio(std::shared_ptr<FFMovieContext> ctx)
    : FFMovieTrackUser(std::move(ctx)), audioOut(std::make_shared<FFAudioOut>()) {}

FFMovieAudio::~FFMovieAudio() {
    // The arbiter holds users weakly; one that was not closed leaves it here.
    bool registered;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        registered = registered_;
    }
    if (registered) AudioOutControlCenter::shared()->removeUser(this);
}

std::optional<AudioEQ> FFMovieAudio::audioEQ() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return audioEQ_;
}

void FFMovieAudio::setAudioEQ(std::optional<AudioEQ> eq) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        audioEQ_ = eq;
    }
    if (!eq) {
        audioOut->setEqEnabled(false);
        return;
    }
    audioOut->setEqEnabled(true);
    float values[FFAudioOutUnit::kBands] = {};
    for (size_t band = 0; band < FFAudioOutUnit::kBands && band < eq->values.size(); ++band)
        values[band] = eq->values[band];
    audioOut->setEqValues(values);
}

AudioDevicePtr FFMovieAudio::audioDevice() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return audioDevice_;
}

void FFMovieAudio::setAudioDevice(AudioDevicePtr device) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (device == audioDevice_) return;
        audioDevice_ = std::move(device);
    }
    AudioOutControlCenter::shared()->postEvent(AudioOutControlCenter::Event::deviceUpdated);
}

AudioDevicePtr FFMovieAudio::usingAudioDevice() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return usingAudioDevice_;
}

std::shared_ptr<FFAudioDecoder> FFMovieAudio::mainAudioDecoder() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return mainAudioDecoder_.lock();
}

void FFMovieAudio::prepare(std::shared_ptr<FFAVSyncer> syncer, std::shared_ptr<FFFrameTracker> frameTracker) {
    FFMovieTrackUser::prepare(syncer, std::move(frameTracker));
    AudioDevicePtr device;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        usingAudioDevice_ = audioDevice_ ? audioDevice_ : AudioDeviceManager::sharedManager()->systemDefaultDevice();
        device = usingAudioDevice_;
        registered_ = true;
    }
    if (syncer) syncer->audioDeviceDelay = device ? device->audioDelay() : 0;
    audioOut->setAVSyncer(syncer);
    AudioOutControlCenter::shared()->addUser(std::dynamic_pointer_cast<FFMovieAudio>(shared_from_this()));
}

void FFMovieAudio::close() {
    FFMovieTrackUser::close();
    bool registered;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        registered = registered_;
        registered_ = false;
        usingAudioDevice_.reset();
    }
    if (registered) AudioOutControlCenter::shared()->removeUser(this);
}

void FFMovieAudio::addTrack(const std::shared_ptr<FFTrack>& track) {
    if (!track || !track->stream()) return;
    auto self = std::dynamic_pointer_cast<FFMovieAudio>(shared_from_this());
    auto decoder = FFAudioDecoder::make(track, std::static_pointer_cast<FFAudioDecoderDelegate>(self));
    if (!decoder || !decoder->openCodec()) return;
    appendDecoder(decoder);
    audioOut->addAudioTrack(track);
    AudioOutControlCenter::shared()->postEvent(AudioOutControlCenter::Event::userUpdated);
    updateMainDecoder();
}

void FFMovieAudio::removeTrack(const std::shared_ptr<FFTrack>& track) {
    FFMovieTrackUser::removeTrack(track);
    if (!track) return;
    track->setUsesDigitalOut(false);
    audioOut->removeAudioTrack(track);
    AudioOutControlCenter::shared()->postEvent(AudioOutControlCenter::Event::userUpdated);
}

void FFMovieAudio::updateMainDecoder() {
    FFMovieTrackUser::updateMainDecoder();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    mainAudioDecoder_ = std::dynamic_pointer_cast<FFAudioDecoder>(mainDecoder_.lock());
}

void FFMovieAudio::applyAudioDevice() {
    AudioDevicePtr wanted, chosen;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        chosen = audioDevice_;
        wanted = audioDevice_ ? audioDevice_ : AudioDeviceManager::sharedManager()->systemDefaultDevice();
        if (wanted == usingAudioDevice_) {
            // The same device: its own delay may have changed (the user's per-device setting); the clock follows it
            // at once, nothing else needs to change.
            if (!registered_) return;
            if (auto syncer = avSyncer()) syncer->audioDeviceDelay = wanted ? wanted->audioDelay() : 0;
            return;
        }
        usingAudioDevice_ = wanted;
    }
    auto player = controller.lock();
    if (!player) return;
    std::weak_ptr<FFMovieAudio> weak = std::dynamic_pointer_cast<FFMovieAudio>(weak_from_this().lock());
    player->performWhilePaused([weak, chosen, wanted] {
        auto self = weak.lock();
        if (!self) return;
        self->audioOut->setAudioDevice(chosen);
        if (auto syncer = self->avSyncer()) syncer->audioDeviceDelay = wanted ? wanted->audioDelay() : 0;
    });
}

void FFMovieAudio::audioDeviceDidUpdate() {
    applyAudioDevice();
    if (!audioOut->isDigitalOut()) return;
    auto device = audioOut->targetAudioDevice();
    if (!device || device->isDAO()) return;
    auto player = controller.lock();
    if (!player) return;
    std::weak_ptr<FFMovieAudio> weak = std::dynamic_pointer_cast<FFMovieAudio>(weak_from_this().lock());
    player->performWhilePaused([weak] {
        auto self = weak.lock();
        if (!self) return;
        for (auto& track : self->asset->tracks())
            if (track->mediaType() == MediaType::audio && track->isEnabled() && track->usesDigitalOut())
                self->audioOut->reloadAudioTrack(track);
    });
}

void FFMovieAudio::setUseDAO(bool use) {
    for (auto& track : asset->tracks()) {
        if (track->mediaType() != MediaType::audio || !track->isEnabled() || track->usesDigitalOut() == use) continue;
        auto decoder = std::dynamic_pointer_cast<FFAudioDecoder>(this->decoder(track->stream()));
        if (!decoder) continue;
        decoder->setWantsDAO(use);
        track->setUsesDigitalOut(decoder->useDAO());
        audioOut->reloadAudioTrack(track);
    }
}

bool FFMovieAudio::canDecode(FFDecoder&, const FFFramePtr&) { return !context->quitRequested.load(); }

void FFMovieAudio::decoderDidDecodeAudioFrame(AVFrame* frame, double time, AVStream* stream) {
    audioOut->addAudioFrame(frame, time, stream);
}

void FFMovieAudio::decoderDidOutputDigitalAudio(const uint8_t* bytes, double time, int32_t size, AVStream* stream) {
    audioOut->addAudioData(bytes, time, size, stream);
}

int FFMovieAudio::audioUnitCount() const {
    int count = 0;
    for (auto& track : asset->tracks())
        if (track->mediaType() == MediaType::audio && track->isEnabled()) ++count;
    return count;
}

std::optional<DigitalAudioCodec> FFMovieAudio::digitalCodec() const {
    if (!wantsDAO.load()) return std::nullopt;
    std::shared_ptr<FFTrack> only;
    int enabled = 0;
    for (auto& track : asset->tracks()) {
        if (track->mediaType() != MediaType::audio || !track->isEnabled()) continue;
        ++enabled;
        only = track;
    }
    if (enabled != 1) return std::nullopt;
    return makeDigitalAudioCodec(only->codec().id);
}

void FFMovieAudio::digitalAudioOutDidBecomeAvailable() {
    auto player = controller.lock();
    if (!player) return;
    std::weak_ptr<FFMovieAudio> weak = std::dynamic_pointer_cast<FFMovieAudio>(weak_from_this().lock());
    player->performWhilePaused([weak] {
        if (auto self = weak.lock()) self->setUseDAO(true);
    });
}

void FFMovieAudio::digitalAudioOutDidBecomeUnavailable() {
    auto player = controller.lock();
    if (!player) return;
    std::weak_ptr<FFMovieAudio> weak = std::dynamic_pointer_cast<FFMovieAudio>(weak_from_this().lock());
    player->performWhilePaused([weak] {
        if (auto self = weak.lock()) self->setUseDAO(false);
    });
}

}  // namespace tavren
