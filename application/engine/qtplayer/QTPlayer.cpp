/*
 * Drives the engine player of a media for an owner, with two side paths: AC-3 or DTS sound sent
 * undecoded to a digital unit, and a separate read of a local file for its embedded subtitles.
 * Engine events reach the owner through callbacks registered in prepare. A change of the digital
 * setting or the device only posts an event to the audio control centre, whose verdict comes back
 * through setPassThrough. Rate, seek, volume and mute go to the engine and to the digital unit if
 * there is one. Separate mutexes guard the audio settings, the pass-through state and the subtitle
 * reader.
 */
#include "application/engine/qtplayer/QTPlayer.h"

#include <cmath>
#include <thread>

#include "application/engine/input/FFAudioDecoder.h"
#include "application/engine/playback/FFAVSyncer.h"
#include "application/engine/playback/FFAudioDigitalOutUnit.h"
#include "application/engine/playback/FFAudioOut.h"
#include "application/engine/playback/FFAudioOutUnit.h"
#include "application/engine/qtplayer/QTMedia.h"
#include "application/media/PlayerOptions.h"
#include "application/values/OmbrelError.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

// Pass-through in progress: a stream description for the packer and the unit (the FFmpeg back end's own), the
// packer, the digital unit and the clock that paces it. Frames come on the engine's streaming thread.
struct QTPassThrough {
    // Opens no file; it exists to own stream, which avformat_free_context frees along with it.
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    std::unique_ptr<FFAudioDigitalOutCodec> packer;
    std::shared_ptr<FFAVSyncer> syncer = std::make_shared<FFAVSyncer>();
    FFAudioOut::DigitalDataSink sink;

    // The order matters: the unit is cleaned up, then the packer built on the stream goes, and
    // last the context that owns the stream. A state abandoned half built ends here too, hence the
    // null check.
    ~QTPassThrough() {
        release();
        packer.reset();
        if (context) avformat_free_context(context);
    }
    // The unit comes once the engine's old audio path has let the device go; frames before it are dropped.
    std::shared_ptr<FFAudioOutputUnit> currentUnit() const {
        std::lock_guard<std::mutex> lock(unitMutex);
        return unit;
    }
    void setUnit(std::shared_ptr<FFAudioOutputUnit> made) {
        std::lock_guard<std::mutex> lock(unitMutex);
        unit = std::move(made);
    }
    void frame(const uint8_t* bytes, size_t size, double time) {
        // The copied pointer keeps the unit object alive through the sink call even if release
        // drops the member meanwhile.
        auto current = currentUnit();
        if (!current) return;
        // A size of 0 means there is no burst to send for this frame.
        const size_t burst = packer->makeBurst(bytes, size);
        if (burst > 0) sink(*current, packer->buffer().data(), time, int32_t(burst));
    }
    // Stops the unit and lets the device go; frames that still come are dropped.
    void release() {
        std::shared_ptr<FFAudioOutputUnit> current;
        {
            // Only the pointer is taken under the lock; cleanup runs after it, so a frame arriving
            // meanwhile finds no unit and returns instead of waiting. A second release finds null
            // and does nothing.
            std::lock_guard<std::mutex> lock(unitMutex);
            current = std::move(unit);
        }
        if (current) current->cleanup();
    }
    void setPlaying(bool playing) {
        // The old anchor belongs to the position or rate before the change, so it is dropped even
        // when no unit exists yet.
        syncer->resetAnchor();
        if (auto current = currentUnit()) current->setMode(playing ? FFMovieState::playing : FFMovieState::paused);
    }

private:
    mutable std::mutex unitMutex;
    std::shared_ptr<FFAudioOutputUnit> unit;
};

// The reader of a local film's subtitle streams, for the loaders of its embedded subtitle tracks.
struct QTSubtitleFeed {
    std::atomic<bool> stop{false};
    std::thread thread;

    ~QTSubtitleFeed() {
        // The flag ends the read loop and, through the interrupt callback, a blocking FFmpeg call,
        // so the join does not wait for the rest of the file. The thread uses this object by raw
        // pointer and must end before the members go.
        stop.store(true);
        if (thread.joinable()) thread.join();
    }

    // FFmpeg polls this during blocking input; 1 makes the call give up with an error. opaque is
    // the feed's stop flag.
    static int interrupted(void* opaque) { return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0; }

    // Reads the file from its start to its end (or until stopped), keeping only the packets of the given streams.
    void read(const std::string& path, const std::map<int, std::shared_ptr<FFSubtitlePacketConsumer>>& consumers) {
        AVFormatContext* context = avformat_alloc_context();
        if (!context) return;
        // Set before the open, so that a slow open can be interrupted too.
        context->interrupt_callback = {&QTSubtitleFeed::interrupted, &stop};
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return;  // frees the context
        // Lets the demuxer skip unwanted streams. One that appears only while reading is not
        // marked here, so the loop still looks up each packet's stream.
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (!consumers.count(int(i))) context->streams[i]->discard = AVDISCARD_ALL;
        AVPacket* packet = av_packet_alloc();
        // End of file, a read error and a stop all leave the loop the same way; the consumers are
        // not told which it was.
        while (packet && !stop.load() && av_read_frame(context, packet) >= 0) {
            auto it = consumers.find(packet->stream_index);
            // The consumer gets its own reference, freed by the deleter, because the loop's packet
            // is unreferenced and reused in the next round. If the clone fails, that packet is
            // skipped.
            if (it != consumers.end())
                if (AVPacket* copy = av_packet_clone(packet))
                    it->second->packetTime(FFFrame::PacketRef(copy, [](AVPacket* p) { av_packet_free(&p); }));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&context);
    }
};

namespace {
// Function-local statics are built on first use, so a maker can be installed during static
// initialisation whatever the link order.
std::mutex& consumerMakerMutex() {
    static std::mutex mutex;
    return mutex;
}
QTPlayer::SubtitleConsumerMaker& consumerMaker() {
    static QTPlayer::SubtitleConsumerMaker maker;
    return maker;
}
}  // namespace

void QTPlayer::setSubtitleConsumerMaker(SubtitleConsumerMaker maker) {
    std::lock_guard<std::mutex> lock(consumerMakerMutex());
    consumerMaker() = std::move(maker);
}

QTPlayer::SubtitleConsumerMaker QTPlayer::installedSubtitleConsumerMaker() {
    // Returns a copy, so callers run the maker without holding this lock.
    std::lock_guard<std::mutex> lock(consumerMakerMutex());
    return consumerMaker();
}

// The keys are FFmpeg stream indexes, which the reader compares with each packet's stream_index.
// The previous reader is stopped first, even when there turns out to be nothing new to read.
void QTPlayer::attachEmbeddedSubtitleLoaders(std::map<int, std::shared_ptr<SubtitleLoader>> loaders) {
    detachEmbeddedSubtitleLoaders();
    const auto& url = media_->url();
    auto maker = installedSubtitleConsumerMaker();
    if (!maker || loaders.empty() || !url.isFileURL()) return;
    std::map<int, std::shared_ptr<FFSubtitlePacketConsumer>> consumers;
    // A loader for which the maker returns null is left out, and the reader then discards its
    // stream.
    for (const auto& [index, loader] : loaders)
        if (auto consumer = maker(loader)) consumers[index] = std::move(consumer);
    if (consumers.empty()) return;
    auto feed = std::make_unique<QTSubtitleFeed>();
    // The bare pointer stays valid when the unique_ptr moves into subtitleFeed_, as the object
    // itself does not move. The thread holds the path and consumers itself and touches nothing of
    // the player.
    QTSubtitleFeed* reader = feed.get();
    feed->thread = std::thread([reader, path = url.path(), consumers = std::move(consumers)] {
        reader->read(path, consumers);
    });
    std::lock_guard<std::mutex> lock(subtitleFeedMutex_);
    subtitleFeed_ = std::move(feed);
}

void QTPlayer::detachEmbeddedSubtitleLoaders() {
    std::unique_ptr<QTSubtitleFeed> feed;
    {
        std::lock_guard<std::mutex> lock(subtitleFeedMutex_);
        feed = std::move(subtitleFeed_);
    }
    // Stopped and waited for outside the lock.
}

std::shared_ptr<QTPlayer> QTPlayer::make(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<MediaImpl> media) {
    auto qt = std::dynamic_pointer_cast<QTMedia>(media);
    // A QTMedia without an engine player is refused as well: the constructor copies that pointer
    // and the other methods use it unchecked.
    if (!qt || !qt->player()) throw OmbrelError(OmbrelError::mediaNotPlayable);
    return std::make_shared<QTPlayer>(std::move(owner), std::move(qt));
}

QTPlayer::QTPlayer(std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<QTMedia> media)
    : owner_(std::move(owner)), media_(std::move(media)), player_(media_->player()) {}

QTPlayer::~QTPlayer() {
    detachEmbeddedSubtitleLoaders();
    // No callback reaches the owner once the back end goes; the engine's threads stop before the registrations do.
    analogAudio_->setHandlers({});
    player_->setCallbacks({});
    player_->setRate(0);
    std::shared_ptr<AudioOutControlCenter> center;
    {
        // The centre is called only after mutex_ is released, here and in the other methods, so a
        // call back into the player cannot block on it.
        std::lock_guard<std::mutex> lock(mutex_);
        center = std::move(center_);
    }
    if (center) center->removeUser(analogAudio_.get());
    // The media's engine goes back to decoding and the device is let go.
    std::lock_guard<std::mutex> lock(passThroughMutex_);
    if (passThrough_) {
        passThrough_->release();
        player_->setCompressedAudioReceiver(nullptr);
        passThrough_.reset();
    }
}

// Gives a codec only when pass-through is wanted and exactly one audio track is enabled, since
// encoded sound cannot be mixed. With an AC-3 and an AAC track both on, enabled is 2 and the
// answer is none.
std::optional<DigitalAudioCodec> QTPlayer::digitalCodec() const {
    if (!wantsDAO_.load()) return std::nullopt;
    const QTTrack* only = nullptr;
    int enabled = 0;
    for (const auto& track : media_->tracks()) {
        const auto* qt = dynamic_cast<const QTTrack*>(track.get());
        if (!qt || qt->mediaType() != MediaType::audio || !qt->isEnabled()) continue;
        ++enabled;
        only = qt;
    }
    if (enabled != 1) return std::nullopt;
    // The packer makes AC-3 and DTS bursts.
    const auto& codec = only->playerItemTrack().codec;
    if (codec != "ac3" && codec != "dts") return std::nullopt;
    return makeDigitalAudioCodec(codec);
}

// Tells what is happening, not what was asked: usingDAO turns true only after the engine has
// accepted the receiver in setPassThrough.
bool QTPlayer::isDigitalAudioOut(const TrackImpl& track) const {
    return track.mediaType() == MediaType::audio && track.isEnabled() && analogAudio_->usingDAO();
}

// The wish holds for the whole player; the track is only checked to be audio. Before prepare there
// is no centre to notify, and prepare then replaces the wish with its option.
void QTPlayer::setDigitalAudioOut(bool enabled, const TrackImpl& track) {
    if (track.mediaType() != MediaType::audio) return;
    wantsDAO_.store(enabled);
    std::shared_ptr<AudioOutControlCenter> center;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        center = center_;
    }
    if (center) center->postEvent(AudioOutControlCenter::Event::userUpdated);
}

// passThrough_ is assigned only after the engine accepts the receiver, so an earlier return while
// switching on leaves it null and the sound decoded.
void QTPlayer::setPassThrough(bool on) {
    std::lock_guard<std::mutex> lock(passThroughMutex_);
    // A repeated verdict changes nothing: a second true does not rebuild the running unit.
    if (on == bool(passThrough_)) return;
    if (!on) {
        // The device is let go first: the decoded path opens it again.
        passThrough_->release();
        player_->setCompressedAudioReceiver(nullptr);
        passThrough_.reset();
        analogAudio_->setUsingDAO(false);
        return;
    }
    // Asked again, because the tracks or the setting may have changed since the centre last asked.
    const auto codec = digitalCodec();
    if (!codec) return;
    const QTTrack* playing = nullptr;
    for (const auto& track : media_->tracks())
        if (const auto* qt = dynamic_cast<const QTTrack*>(track.get()))
            if (qt->mediaType() == MediaType::audio && qt->isEnabled()) playing = qt;
    AudioDevicePtr device = analogAudio_->selectedDevice();
    if (!device)
        if (auto manager = AudioDeviceManager::sharedManager()) device = manager->systemDefaultDevice();
    auto factory = FFAudioOut::installedDigitalUnitFactory();
    auto sink = FFAudioOut::installedDigitalDataSink();
    // The decoded path can do without a known device, but the digital unit cannot. A missing piece
    // or a sample rate of 0 ends the attempt before anything is built.
    if (!playing || !device || !factory || !sink || playing->playerItemTrack().sampleRate <= 0) return;

    auto state = std::make_shared<QTPassThrough>();
    state->context = avformat_alloc_context();
    if (!state->context) return;
    state->stream = avformat_new_stream(state->context, nullptr);
    if (!state->stream) return;
    // No demuxer made this stream, so its format is filled in from the track before the packer and
    // the unit are given it.
    state->stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    // Two cases are enough, as digitalCodec lets only AC-3 and DTS through.
    state->stream->codecpar->codec_id = *codec == DigitalAudioCodec::ac3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_DTS;
    state->stream->codecpar->sample_rate = playing->playerItemTrack().sampleRate;
    av_channel_layout_default(&state->stream->codecpar->ch_layout, std::max(1, playing->playerItemTrack().channels));
    state->packer = std::make_unique<FFAudioDigitalOutCodec>(state->stream);
    state->sink = std::move(sink);
    state->syncer->mainStreamId.store(state->stream->index);
    // The receiver holds the state weakly, so the engine's copy of it cannot keep the unit and its
    // device alive.
    std::weak_ptr<QTPassThrough> weak = state;
    // The unit takes the device once the decoded path has let it go, before play resumes.
    auto makeUnit = [&]() -> bool {
        // This lambda captures locals by reference, so it must not run after setPassThrough has
        // returned.
        auto unit = factory(state->stream, device);
        if (!unit) return false;
        if (auto* digital = dynamic_cast<FFAudioDigitalOutUnit*>(unit.get()); digital && !digital->isRunning()) {
            unit->cleanup();
            return false;  // the device would not take the stream
        }
        unit->setAVSyncer(state->syncer);
        unit->setVolume(player_->isMuted() ? 0 : volume_.load());  // encoded sound can only be muted
        // Stored before setPlaying, which passes the mode to the stored unit; the other way round
        // the new unit would not learn whether play is on.
        state->setUnit(std::move(unit));
        state->setPlaying(player_->rate() > 0);
        return true;
    };
    const bool passing = player_->setCompressedAudioReceiver(
        [weak](const uint8_t* bytes, size_t size, double time) {
            if (auto self = weak.lock()) self->frame(bytes, size, time);
        },
        makeUnit);
    if (!passing) return;  // the unit goes with the state; the sound stays decoded
    passThrough_ = std::move(state);
    analogAudio_->setUsingDAO(true);
}

// Callbacks, the digital setting and the handlers are in place before the user joins the centre,
// because its event can lead straight to digitalCodec and setPassThrough.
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
        // Unlike the other callbacks, this one leaves the engine's thread. The owner is locked
        // inside the block, as it may go while the block is queued.
        DispatchQueue::global()->async([owner] {
            if (auto o = owner.lock()) o->didPlayToEndTime();
        });
    };
    callbacks.outputMediaDataWillChange = [owner] {
        if (auto o = owner.lock()) o->implOutputMediaDataWillChange(std::nullopt);
    };
    player_->setCallbacks(std::move(callbacks));
    wantsDAO_.store(options.digitalAudioOut);
    // The player owns analogAudio_, which stores these handlers, so a strong capture would form a
    // cycle and keep the player alive.
    std::weak_ptr<QTPlayer> weak = weak_from_this().lock();
    AnalogAudioUser::Handlers handlers;
    handlers.digitalCodec = [weak]() -> std::optional<DigitalAudioCodec> {
        auto self = weak.lock();
        return self ? self->digitalCodec() : std::nullopt;
    };
    handlers.digitalOut = [weak](bool available) {
        if (auto self = weak.lock()) self->setPassThrough(available);
    };
    handlers.deviceUpdated = [weak] {
        if (auto self = weak.lock()) self->applyAudioDelay();
    };
    analogAudio_->setHandlers(std::move(handlers));
    setAudioEQ(options.audioEQ);
    applyAudioOutput();
    auto center = AudioOutControlCenter::shared();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        center_ = center;
    }
    if (center) {
        center->addUser(analogAudio_);
        // The arbiter weighs pass-through again with this user among the others.
        center->postEvent(AudioOutControlCenter::Event::userUpdated);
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
// The unit follows the rate the engine reports back, not the argument: 0.5 and 2 both count as
// playing, 0 as paused.
void QTPlayer::setRate(float rate) {
    player_->setRate(rate);
    std::lock_guard<std::mutex> lock(passThroughMutex_);
    if (passThrough_) passThrough_->setPlaying(player_->rate() > 0);
}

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
    // Aims 0.1 s short of the end: a duration of 100 gives 99.9, and one of 0.05 gives 0 rather
    // than a negative time.
    seek(std::max(0.0, duration - 0.1), SeekPrecision::second, SeekDirection::none, std::move(completion));
}

// The direction is ignored, and the precision only sets the tolerance around the time.
// passThroughMutex_ is released before the engine is called.
void QTPlayer::seek(double time, SeekPrecision precision, SeekDirection, Completion completion) {
    const SeekTolerance tolerance = seekTolerance(time, precision);
    {
        // Bursts queued for the old time are dropped; the clock anchors again on the first new one.
        std::lock_guard<std::mutex> lock(passThroughMutex_);
        if (passThrough_) {
            if (auto unit = passThrough_->currentUnit()) unit->clearAudioBuffer();
            passThrough_->setPlaying(player_->rate() > 0);
        }
    }
    player_->seek(time, tolerance.before, tolerance.after, [completion = std::move(completion)](bool finished) {
        if (completion) completion(finished);
    });
}

void QTPlayer::stepBackward() { player_->step(-1); }
void QTPlayer::stepForward() { player_->step(1); }
float QTPlayer::volume() const { return volume_.load(); }
// The engine gets the volume mapped to a gain, while volume() and the digital unit use the value
// as set. It is stored first because applyPassThroughVolume reads it back.
void QTPlayer::setVolume(float volume) {
    volume_.store(volume);
    player_->setVolume(FFAudioOutUnit::gainForVolume(volume));
    applyPassThroughVolume();
}
bool QTPlayer::isMuted() const { return player_->isMuted(); }
void QTPlayer::setMuted(bool muted) {
    player_->setMuted(muted);
    applyPassThroughVolume();
}

// Encoded sound bypasses the engine's own volume: the digital unit is told, and it sends silence while muted or at
// volume 0, as on the FFmpeg back end.
void QTPlayer::applyPassThroughVolume() {
    // Reaches only a unit that exists now; one made later gets the same value in setPassThrough.
    std::lock_guard<std::mutex> lock(passThroughMutex_);
    if (!passThrough_) return;
    if (auto unit = passThrough_->currentUnit()) unit->setVolume(player_->isMuted() ? 0 : volume_.load());
}

// Neither the track nor the display time affects which picture is returned.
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

// Keeps the preset as given for audioEQ() but sends the engine exactly bandCount gains. With ten
// bands, a preset of 6 values leaves the last 4 at 0, and values past the tenth are ignored.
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
    // NaN or infinity would spread into the sum sent to the engine, so the old delay stays.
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
    // The user gets the device before the event is posted, because setPassThrough takes its device
    // from there.
    analogAudio_->setSelectedDevice(std::move(device));
    applyAudioOutput();
    std::shared_ptr<AudioOutControlCenter> center;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        center = center_;
    }
    if (center) center->postEvent(AudioOutControlCenter::Event::userUpdated);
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
    // One channel or no device gives 2, 6 stays 6, and 12 is cut to 8 in the call below.
    int32_t channels = target ? target->channelCount() : 2;
    if (channels < 3) channels = 2;
    // The ID is 0 when no device was chosen, even though the channel count then comes from the
    // system default.
    player_->setAudioOutput(chosen ? chosen->deviceID() : 0, uint32_t(std::min<int32_t>(channels, 8)));
    player_->setAudioDelay(delay + (target ? target->audioDelay() : 0));
}

// Runs when the device's settings change: only the delay is sent again, say 0.2 from the user plus
// 0.05 from the device, 0.25 in all. The output and its channel count stay as they are.
void QTPlayer::applyAudioDelay() {
    AudioDevicePtr target;
    double delay = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target = audioDevice_;
        delay = audioDelay_;
    }
    if (!target)
        if (auto manager = AudioDeviceManager::sharedManager()) target = manager->systemDefaultDevice();
    player_->setAudioDelay(delay + (target ? target->audioDelay() : 0));
}

double QTPlayer::soundDelay() const { return player_->audioDelay(); }

void QTPlayer::requestOutputMediaDataChange() {
    if (auto o = owner_.lock()) o->implOutputMediaDataWillChange(std::nullopt);
}

}  // namespace tavren
