#include "application/engine/video/FFPlayer.h"

#include <cmath>

#include <algorithm>
#include <stdexcept>

#include "application/engine/input/FFAudioDecoder.h"
#include "application/engine/input/FFVideoDecoder.h"
#include "application/engine/playback/AudioOutControlCenter.h"
#include "platform/dispatch/Dispatch.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

using namespace platform;

namespace {
std::mutex& makerMutex() {
    static std::mutex m;
    return m;
}
FFPlayer::SubtitleConsumerMaker& consumerMaker() {
    static FFPlayer::SubtitleConsumerMaker maker;
    return maker;
}
}  // namespace

void FFPlayer::setSubtitleConsumerMaker(SubtitleConsumerMaker maker) {
    std::lock_guard<std::mutex> lock(makerMutex());
    consumerMaker() = std::move(maker);
}

FFPlayer::SubtitleConsumerMaker FFPlayer::installedSubtitleConsumerMaker() {
    std::lock_guard<std::mutex> lock(makerMutex());
    return consumerMaker();
}

FFPlayer::FFPlayer(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<FFMedia> media)
    : owner_(std::move(owner)), media_(std::move(media)), videoOut_(FFVideoOutput::make()),
      player_(FFMoviePlayer::make(media_->asset(), videoOut_)) {}

std::shared_ptr<FFPlayer> FFPlayer::make(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<MediaImpl> media) {
    auto ff = std::dynamic_pointer_cast<FFMedia>(media);
    if (!ff || !ff->asset()) throw std::invalid_argument("FFPlayer plays FFmpeg media only");
    return std::shared_ptr<FFPlayer>(new FFPlayer(std::move(owner), std::move(ff)));
}

FFPlayer::~FFPlayer() {
    if (indexer_) indexer_->stop();
    if (player_) player_->close();
    cancelThumbnails();
}

const FFTrack* FFPlayer::ffTrack(const TrackImpl& track, MediaType type) const {
    const auto* ff = dynamic_cast<const FFTrack*>(&track);
    if (!ff || ff->mediaType() != type || !ff->stream()) return nullptr;
    return ff;
}

std::shared_ptr<FFTrack> FFPlayer::sharedTrack(const FFTrack* track) const {
    if (!track) return nullptr;
    for (auto& t : media_->asset()->tracks())
        if (t.get() == track) return t;
    return nullptr;
}

bool FFPlayer::prepare(const PlayerOptions& options) {
    auto asset = media_->asset();
    // An AVI file with a missing or broken index is indexed while it plays (nothing happens for other media).
    indexer_ = FFAVIIndexer::make(asset);
    player_->indexer = indexer_;
    std::weak_ptr<PlayerImplOwner> owner = owner_;
    player_->setOutputDataChangeHandler([owner](const std::optional<std::string>& tag) {
        if (auto o = owner.lock()) o->implOutputMediaDataWillChange(tag);
    });
    player_->video->decodeStatusChangeHandler = [owner](const std::shared_ptr<FFTrack>& track) {
        if (auto o = owner.lock(); o && track) o->videoDecodeStatusDidChange(*track);
    };
    player_->playback->setPlayToEndHandler([owner] {
        if (auto o = owner.lock()) o->didPlayToEndTime();
    });
    player_->setRateHandler([owner] {
        if (auto o = owner.lock()) o->implRateDidChange();
    });
    asset->setLoadedRangeHandler([owner] {
        if (auto o = owner.lock()) {
            o->implRangesWillChange("loadedRanges");
            o->implRangesDidChange("loadedRanges");
        }
    });
    asset->setSeekableRangeHandler([owner] {
        if (auto o = owner.lock()) {
            o->implRangesWillChange("seekableRanges");
            o->implRangesDidChange("seekableRanges");
        }
    });
    // Pictures of hardware decoders keep their depth.
    std::weak_ptr<FFMoviePlayer> weakPlayer = player_;
    videoOut_->setHardwareDecodingQuery([weakPlayer](const AVStream* stream) {
        auto player = weakPlayer.lock();
        if (!player) return false;
        auto decoder = std::dynamic_pointer_cast<FFVideoDecoder>(player->video->decoder(stream));
        return decoder && decoder->isHardwareAccelerated();
    });

    auto& video = *player_->video;
    video.decodeMode.store(options.videoDecodeMode);
    player_->audio->wantsDAO.store(options.digitalAudioOut);
    video.deepColor.store(options.deepColorMode);
    auto applyColours = [&] {
        if (!video.controller.lock()) return;
        std::weak_ptr<FFMovieVideo> weakVideo = player_->video;
        player_->performWhilePaused([weakVideo] {
            if (auto v = weakVideo.lock()) v->applyColorSettings(false);
        });
    };
    applyColours();
    auto main = asset->mainVideoTrack();
    if (main && main->isDolbyVision() && !main->isHDRCompatableDolbyVision())
        video.setHdrToneMapping(HDRToneMapping::bypass);
    else
        video.setHdrToneMapping(options.hdrToneMapping);
    video.setHdrBrightnessRequested(options.hdrBrightnessLevel);
    applyColours();
    video.allowLIBJPEG.store(options.mjpegDecodeType == MJPEGDecodeType::libjpegturbo);
    player_->audio->setAudioEQ(options.audioEQ);

    const bool ok = player_->prepare();
    if (ok && indexer_) indexer_->start();
    if (ok) {
        if (auto o = owner_.lock()) {
            o->implRangesWillChange("seekableRanges");
            o->implRangesDidChange("seekableRanges");
        }
    }
    return ok;
}

std::vector<TimeRange> FFPlayer::loadedTimeRanges() const { return media_->asset()->loadedRanges(); }
std::vector<TimeRange> FFPlayer::seekableTimeRanges() const { return media_->asset()->seekableRanges(); }

std::optional<std::vector<Thumbnail>> FFPlayer::thumbnails(const TrackImpl& track) const {
    const auto* ff = dynamic_cast<const FFTrack*>(&track);
    if (!ff) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = thumbnails_.find(ff);
    if (it == thumbnails_.end()) return std::nullopt;
    return it->second;
}

void FFPlayer::loadThumbnails() {
    auto main = media_->asset()->mainVideoTrack();
    if (!main) return;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = ++thumbnailGeneration_;
    }
    // The maker opens the media a second time: that probe runs on a background queue, never on the open's way to
    // the first picture. A cancel before it is done (the media closes) leaves the pictures unmade and unannounced.
    std::weak_ptr<FFPlayer> weakSelf = weak_from_this();
    std::weak_ptr<PlayerImplOwner> owner = owner_;
    auto asset = media_->asset();
    platform::DispatchQueue::global(platform::QoS::background)->async([weakSelf, owner, main, asset, generation] {
        // The player is held only while its lock is, not through the probe.
        std::shared_ptr<FFThumbnailMaker> maker;
        if (auto self = weakSelf.lock()) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->thumbnailGeneration_ != generation) return;
            maker = self->thumbnailMaker_;
        } else {
            return;
        }
        if (!maker) {
            maker = FFThumbnailMaker::make(asset);  // outside the lock
            if (!maker) return;
            auto self = weakSelf.lock();
            if (!self) return;
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->thumbnailGeneration_ != generation) return;
            if (self->thumbnailMaker_) maker = self->thumbnailMaker_;
            else self->thumbnailMaker_ = maker;
        }
        maker->start([weakSelf, owner, main, generation](std::vector<Thumbnail> made) {
            auto player = weakSelf.lock();
            if (!player) return;
            {
                std::lock_guard<std::mutex> lock(player->mutex_);
                if (player->thumbnailGeneration_ != generation) return;
                player->thumbnails_[main.get()] = std::move(made);
            }
            if (auto o = owner.lock()) o->thumbnailsDidLoad(*main);
        });
    });
}

void FFPlayer::cancelThumbnails() {
    std::shared_ptr<FFThumbnailMaker> maker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++thumbnailGeneration_;
        maker = thumbnailMaker_;
    }
    if (maker) maker->cancel();  // waits for the run, which takes the lock to store its pictures
}

double FFPlayer::currentTime() const { return player_->currentTime(); }
float FFPlayer::rate() const { return player_->context->rate(); }
void FFPlayer::setRate(float rate) { player_->setRate(rate); }

void FFPlayer::seekToBeginning(Completion completion) {
    player_->seek(0, FFSeekInfo::Precision::keyframe, true, [completion](bool done) {
        if (completion) completion(done);
    });
}

void FFPlayer::seekToEnd(Completion completion) {
    double end = media_->asset()->duration();
    if (!std::isfinite(end)) {
        if (completion) completion(false);
        return;
    }
    // Paused, the picture the seek lands on is what the window keeps showing: the last one, found frame-exactly (a
    // seek to within the last second would show the first picture of that second). Its start is a picture's
    // length before the end of the video stream (which may end before the sound); half a picture more of room
    // takes the last one whatever the rounding of its time.
    double picture = 1.0 / 25;
    if (auto track = media_->asset()->mainVideoTrack()) {
        if (auto fps = track->fpsAttribute(); fps && *fps >= 1 && *fps <= 1000) picture = 1.0 / double(*fps);
        if (const AVStream* stream = track->stream(); stream && stream->duration > 0 && stream->time_base.den > 0) {
            double start = stream->start_time == AV_NOPTS_VALUE ? 0 : double(stream->start_time) * av_q2d(stream->time_base);
            double streamEnd = start + double(stream->duration) * av_q2d(stream->time_base);
            if (std::isfinite(streamEnd) && streamEnd > 0 && streamEnd < end) end = streamEnd;
        }
    }
    const double target = std::max(0.0, end - 1.5 * picture);
    player_->seek(target, FFSeekInfo::Precision::frame, std::nullopt, [completion](bool done) {
        if (completion) completion(done);
    });
}

void FFPlayer::seek(double time, SeekPrecision precision, SeekDirection direction, Completion completion) {
    std::optional<bool> forward;
    if (direction == SeekDirection::forward) forward = true;
    else if (direction == SeekDirection::backward) forward = false;
    player_->seek(time, FFSeekInfo::precisionFromOption(static_cast<int>(precision)), forward,
                  [completion](bool done) {
                      if (completion) completion(done);
                  });
}

void FFPlayer::stepBackward() { player_->requestStepBackward(); }
void FFPlayer::stepForward() { player_->requestStepForward(); }

bool FFPlayer::isDigitalAudioOut(const TrackImpl& track) const {
    const auto* ff = ffTrack(track, MediaType::audio);
    if (!ff) return false;
    auto decoder = std::dynamic_pointer_cast<FFAudioDecoder>(player_->audio->decoder(ff->stream()));
    return decoder && decoder->useDAO();
}

void FFPlayer::setDigitalAudioOut(bool enabled, const TrackImpl& track) {
    if (!ffTrack(track, MediaType::audio)) return;
    if (player_->audio->wantsDAO.exchange(enabled) == enabled) return;
    // The arbiter decides again now: pass-through starts or stops at once, not at the next audio event.
    AudioOutControlCenter::shared()->postEvent(AudioOutControlCenter::Event::userUpdated);
}

float FFPlayer::volume() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_;
}

void FFPlayer::setVolume(float volume) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        volume_ = volume;
    }
    player_->audio->audioOut->setVolume(volume);
}

bool FFPlayer::isMuted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return muted_;
}

void FFPlayer::setMuted(bool muted) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        muted_ = muted;
    }
    player_->audio->audioOut->setMuted(muted);
}

std::optional<AudioEQ> FFPlayer::audioEQ() const { return player_->audio->audioEQ(); }
void FFPlayer::setAudioEQ(std::optional<AudioEQ> eq) { player_->audio->setAudioEQ(std::move(eq)); }
double FFPlayer::audioDelay() const { return player_->avSyncer->audioDelay.load(); }
void FFPlayer::setAudioDelay(double seconds) { player_->avSyncer->audioDelay.store(seconds); }
std::shared_ptr<AudioDevice> FFPlayer::audioDevice() const { return player_->audio->audioDevice(); }
void FFPlayer::setAudioDevice(std::shared_ptr<AudioDevice> device) { player_->audio->setAudioDevice(std::move(device)); }

std::optional<PlayerImpl::PixelBufferResult> FFPlayer::copyPixelBuffer(const TrackImpl& track,
                                                                       const CVTimeStamp& displayTime) {
    const auto* ff = ffTrack(track, MediaType::video);
    if (!ff) return std::nullopt;
    auto unit = videoOut_->unit(ff->stream());
    if (!unit) return std::nullopt;
    auto image = unit->nextImage(displayTime);
    if (!image) return std::nullopt;
    videoOut_->setNeedsDisplay(false);  // the output and every unit
    PixelBufferResult result;
    result.pixelBuffer = image->pixelBuffer;
    result.time = image->time;
    result.flag = videoOut_->mode() != FFMovieState::playing;
    return result;
}

std::optional<VideoDecodeStatus> FFPlayer::videoDecodeStatus(const TrackImpl& track) const {
    const auto* ff = ffTrack(track, MediaType::video);
    if (!ff) return std::nullopt;
    auto decoder = std::dynamic_pointer_cast<FFVideoDecoder>(player_->video->decoder(ff->stream()));
    if (!decoder) return std::nullopt;
    return decoder->videoDecodeStatus();
}

void FFPlayer::setVideoDecodeMode(VideoDecodeMode mode, const TrackImpl& track) {
    const auto* ff = ffTrack(track, MediaType::video);
    if (!ff) return;
    auto decoder = std::dynamic_pointer_cast<FFVideoDecoder>(player_->video->decoder(ff->stream()));
    if (!decoder || !player_->video->controller.lock()) return;
    player_->context->shouldDecorderReset.store(true);
    std::weak_ptr<FFMovieVideo> video = player_->video;
    auto shared = sharedTrack(ff);
    player_->performWhilePaused([video, decoder, mode, shared] {
        if (auto v = video.lock()) v->changeDecodeMode(decoder, mode, shared);
    });
}

void FFPlayer::setVideoOutOption(std::optional<Deinterlacer> deinterlacer, const TrackImpl& track) {
    const auto* ff = ffTrack(track, MediaType::video);
    if (!ff) return;
    if (auto unit = videoOut_->unit(ff->stream())) unit->setDeinterlacer(deinterlacer);
}

void FFPlayer::attachEmbeddedSubtitleLoaders(std::map<int, std::shared_ptr<SubtitleLoader>> loaders) {
    SubtitleConsumerMaker maker;
    {
        std::lock_guard<std::mutex> lock(makerMutex());
        maker = consumerMaker();
    }
    std::map<int, std::shared_ptr<FFSubtitlePacketConsumer>> handlers;
    if (maker)
        for (auto& [index, loader] : loaders)
            if (auto consumer = maker(loader)) handlers[index] = consumer;
    player_->playback->setSubtitlePacketHandlers(std::move(handlers));
}

void FFPlayer::detachEmbeddedSubtitleLoaders() { player_->playback->setSubtitlePacketHandlers({}); }

}  // namespace tavren
