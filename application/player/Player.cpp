/*
 * Connects an opened media to a playback back end and a renderer, and reports their state to
 * observers, outlets and the notification center. Opening picks the back end by whether the media
 * is FFmpeg based, prepares it, builds the renderer and then announces the media; closing stops
 * the back end first and lets go of it last. Commands go down as rates and seeks, while the
 * playing state comes back through the back-end callbacks and moves on to the renderer.
 * stateMutex_ is held just long enough to copy or swap the shared pointers, because the getters
 * lock it too and it is not recursive.
 */
#include "application/player/Player.h"

#include <cmath>
#include <limits>
#include <map>

#include "application/engine/qtplayer/QTPlayer.h"
#include "application/engine/video/FFPlayer.h"
#include "application/engine/video/RendererFactory.h"
#include "application/engine/video/RendererTiming.h"
#include "application/values/OmbrelError.h"
#include "application/player/Media.h"
#include "application/subtitles/loaders/SubtitleLoader.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

namespace tavren {

namespace {

// Guards the back-end table and the renderer slot below. Being a function-local static, it exists
// from its first use, so a factory can be installed even during static initialisation.
std::mutex& factoriesMutex() {
    static std::mutex mutex;
    return mutex;
}

// Types other than ff and qt get an empty function, which tells setImplFactory that there is
// nothing to fall back on.
Player::ImplFactory builtInImplFactory(ImplType type) {
    if (type == ImplType::qt)
        return [](std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<MediaImpl> media) -> std::shared_ptr<PlayerImpl> {
            return QTPlayer::make(std::move(owner), std::move(media));
        };
    if (type != ImplType::ff) return nullptr;
    return [](std::weak_ptr<PlayerImplOwner> owner, std::shared_ptr<MediaImpl> media) -> std::shared_ptr<PlayerImpl> {
        return FFPlayer::make(std::move(owner), std::move(media));
    };
}

// Hands out the table itself, so a caller must hold factoriesMutex() for as long as it uses the
// reference.
std::map<ImplType, Player::ImplFactory>& implFactories() {
    static std::map<ImplType, Player::ImplFactory> table{{ImplType::ff, builtInImplFactory(ImplType::ff)},
                                                         {ImplType::qt, builtInImplFactory(ImplType::qt)}};
    return table;
}

// Empty until a factory is installed, in which case makeRenderer turns to makePlayerRenderer.
// Needs the same lock as implFactories().
Player::RendererFactory& rendererFactory() {
    static Player::RendererFactory factory;
    return factory;
}

// Returns a copy, so the caller runs the factory after the lock is gone. A type without an entry
// gives an empty function.
Player::ImplFactory implFactory(ImplType type) {
    std::lock_guard<std::mutex> lock(factoriesMutex());
    auto it = implFactories().find(type);
    return it == implFactories().end() ? nullptr : it->second;
}

std::shared_ptr<PlayerRenderer> makeRenderer(RendererMode mode, const std::shared_ptr<PlayerRendererDelegate>& delegate) {
    Player::RendererFactory factory;
    {
        // The factory is copied out and called unlocked: one that itself calls setRendererFactory
        // would otherwise deadlock on this mutex.
        std::lock_guard<std::mutex> lock(factoriesMutex());
        factory = rendererFactory();
    }
    auto renderer = factory ? factory(mode, delegate) : makePlayerRenderer(mode, delegate);
    // A null renderer becomes an exception, so open handles a factory that returns nothing and one
    // that throws in the same catch.
    if (!renderer) throw OmbrelError(OmbrelError::displayLinkFailed);
    return renderer;
}

}  // namespace

// An empty factory brings back the built-in one: setImplFactory(ImplType::qt, nullptr) makes the
// table build a QTPlayer again. A type with no built-in loses its entry, and makeImpl then fails
// for it. A back end that already exists is unaffected.
void Player::setImplFactory(ImplType type, ImplFactory factory) {
    std::lock_guard<std::mutex> lock(factoriesMutex());
    if (!factory) factory = builtInImplFactory(type);
    if (factory) implFactories()[type] = std::move(factory);
    else implFactories().erase(type);
}

void Player::setRendererFactory(RendererFactory factory) {
    std::lock_guard<std::mutex> lock(factoriesMutex());
    rendererFactory() = std::move(factory);
}

Player::ImplFactory Player::installedImplFactory(ImplType type) { return implFactory(type); }

Player::RendererFactory Player::installedRendererFactory() {
    std::lock_guard<std::mutex> lock(factoriesMutex());
    return rendererFactory();
}

// Opening and seeking hand out shared or weak pointers to the player itself, so it has to be owned
// by a shared_ptr, as it is here.
std::shared_ptr<Player> Player::make() { return std::make_shared<Player>(); }

Player::Player() = default;

// Closes without announcing the change, so observers are not called with a player that is being
// destroyed.
Player::~Player() { closeMedia(false); }

// --- Opening and closing --------------------------------------------------------------------------------------------

void Player::open(const std::shared_ptr<Media>& media, const Options& options) {
    if (!media) throw OmbrelError(OmbrelError::mediaNotPlayable);
    {
        // Opening the current media again does nothing, even with different options. Another media
        // is refused while a back end is stored, so the caller has to close() first.
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (media_ == media) return;
        if (impl_) throw OmbrelError(OmbrelError::playerInUse);
    }
    auto mediaImpl = media->impl();
    if (!mediaImpl) throw OmbrelError(OmbrelError::mediaNotPlayable);
    const RendererMode mode = resolvedRendererMode(*mediaImpl, options.rendererMode);
    {
        // Stored before the back end is made, so code running during prepare already reads the new
        // mode. It stays stored if a later step throws.
        std::lock_guard<std::mutex> lock(stateMutex_);
        rendererMode_ = mode;
    }
    // makeImpl leaves impl_ empty when it fails, so the player can be used for another open after
    // this exception.
    if (!makeImpl(mediaImpl, options)) throw OmbrelError(OmbrelError::mediaNotPlayable);
    auto backEnd = impl();

    std::shared_ptr<PlayerRenderer> newRenderer;
    try {
        newRenderer = makeRenderer(mode, std::static_pointer_cast<PlayerRendererDelegate>(sharedAs<Player>()));
    } catch (...) {
        // The back end is already stored at this point. Left there, it would make the next open
        // throw playerInUse, and close() could not remove it, since closeMedia returns early while
        // media_ is null.
        std::lock_guard<std::mutex> lock(stateMutex_);
        impl_.reset();
        throw;
    }
    std::shared_ptr<RendererTimingSource> source;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        renderer_ = newRenderer;
        source = timingSource_;
    }
    newRenderer->setTimingSource(source);
    if (source) source->scheduleSync();
    // A rate callback made during prepare found no renderer to tell, so the current state is
    // handed over here.
    newRenderer->setRate(isPlaying(), backEnd->rate());
    // A back end may have its first picture before the renderer exists (one opened by prerolling a pipeline has it
    // before it returns): the renderer looks for it once, as it does when told of new data.
    newRenderer->outputMediaDataWillChange(std::string("open"));

    // Comes after the back end and renderer are stored, so an observer of "media" finds both. It
    // also comes before thumbnails are requested, because trackForImpl finds no track until media_
    // is set.
    setMediaAnnounced(media);

    // The FFmpeg back end feeds the loaders the packets it plays; the other back end reads a local film's subtitle
    // streams once, beside its engine.
    if (auto loaders = media->embeddedSubtitleLoaders(); loaders && !loaders->empty())
        backEnd->attachEmbeddedSubtitleLoaders(*loaders);
    auto resources = media->resources();
    // The first resource alone decides whether the media counts as a local file for thumbnails.
    if (options.thumbnails && !resources->empty() && resources->front().url.isFileURL()) backEnd->loadThumbnails();
    if (options.audioDevice) setAudioDevice(options.audioDevice);
    // The option wins, then the media's preferred rate, then 1.0: with no option and a preferred
    // rate of 1.25 the speed becomes 1.25. This does not start playback, as setPlaySpeed passes
    // the speed on only while playing.
    setPlaySpeed(options.playSpeed ? *options.playSpeed : mediaImpl->preferredRate().value_or(1.0f));
}

// Returns false when there is no factory, when it throws a std::exception or returns null, and
// when prepare fails or throws; open turns each of these into mediaNotPlayable.
bool Player::makeImpl(const std::shared_ptr<MediaImpl>& media, const Options& options) {
    const ImplType type = media->isFFmpegBased() ? ImplType::ff : ImplType::qt;
    auto factory = implFactory(type);
    if (!factory) return false;
    std::shared_ptr<PlayerImpl> backEnd;
    try {
        backEnd = factory(std::static_pointer_cast<PlayerImplOwner>(sharedAs<Player>()), media);
    } catch (const std::exception&) {
        return false;
    }
    if (!backEnd) return false;
    {
        // Stored before prepare: callbacks made during prepare already reach it.
        std::lock_guard<std::mutex> lock(stateMutex_);
        impl_ = backEnd;
    }
    bool prepared = false;
    try {
        prepared = backEnd->prepare(options);
    } catch (...) {
        prepared = false;
    }
    if (!prepared) {
        // The local backEnd still holds a reference, so this reset does not destroy the back end
        // under the lock.
        std::lock_guard<std::mutex> lock(stateMutex_);
        impl_.reset();
        return false;
    }
    // Volume and mute belong to the player and outlast a media. Values set while nothing was open
    // reached no back end, so they are applied now.
    backEnd->setVolume(volume());
    backEnd->setMuted(isMuted());
    return true;
}

void Player::close() { closeMedia(true); }

void Player::closeMedia(bool announce) {
    std::shared_ptr<PlayerImpl> backEnd;
    std::shared_ptr<PlayerRenderer> oldRenderer;
    {
        // media_ is null once closed, so a second close(), or the destructor after close(), ends
        // here.
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!media_) return;
        backEnd = impl_;
        oldRenderer = renderer_;
    }
    // The back end is stopped while impl_ still holds it, so a rate callback arriving now can read
    // the zero rate and clear isPlaying.
    if (backEnd) {
        if (isPlaying()) backEnd->setRate(0);
        backEnd->detachEmbeddedSubtitleLoaders();
        backEnd->cancelThumbnails();
    }
    // Outlets are removed while the renderer and the media are still in place; the renderer is
    // invalidated next and dropped after that.
    for (const auto& track : routedTracks()) removeOutlets(track);
    if (oldRenderer) oldRenderer->invalidate();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        renderer_.reset();
    }
    if (announce) {
        setMediaAnnounced(nullptr);
    } else {
        std::lock_guard<std::mutex> lock(stateMutex_);
        media_.reset();
    }
    // impl_ goes last, so observers of the "media" change can still reach the back end. The local
    // backEnd keeps it alive past this lock, which is released first because it was declared
    // later.
    std::lock_guard<std::mutex> lock(stateMutex_);
    impl_.reset();
}

void Player::setMediaAnnounced(std::shared_ptr<Media> media) {
    willChangeValueForKey("media");
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        media_ = std::move(media);
    }
    didChangeValueForKey("media");
}

// --- State ----------------------------------------------------------------------------------------------------------

std::shared_ptr<Media> Player::media() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return media_;
}

std::shared_ptr<PlayerImpl> Player::impl() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return impl_;
}

std::shared_ptr<MediaImpl> Player::mediaImpl() const {
    auto current = media();
    return current ? current->impl() : nullptr;
}

std::shared_ptr<PlayerRenderer> Player::renderer() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return renderer_;
}

RendererMode Player::rendererMode() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return rendererMode_;
}

std::shared_ptr<RendererTimingSource> Player::rendererTimingSource() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return timingSource_;
}

void Player::setRendererTimingSource(const std::shared_ptr<RendererTimingSource>& source) {
    // The renderer lets go of the old source before the swap and gets the new one before that
    // source starts. A null source leaves the renderer without one; with no renderer yet, open
    // attaches the stored source later.
    std::shared_ptr<PlayerRenderer> current = renderer();
    if (current) current->setTimingSource(nullptr);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        timingSource_ = source;
    }
    if (current) current->setTimingSource(source);
    if (source) source->start();
}

void Player::updateRendererTiming() {
    if (auto source = rendererTimingSource()) source->scheduleSync();
}

void Player::setPlaySpeed(float speed) {
    willChangeValueForKey("playSpeed");
    playSpeed_.store(speed);
    didChangeValueForKey("playSpeed");
    // While paused the speed is just remembered, and play() uses it as its rate. Sending it now
    // would start playback.
    if (isPlaying())
        if (auto backEnd = impl()) backEnd->setRate(speed);
}

void Player::setIsPlaying(bool playing) {
    // Observers hear only of real changes: going from rate 1.0 to 1.5 keeps isPlaying true and
    // sends nothing.
    if (isPlaying_.load() == playing) {
        isPlaying_.store(playing);
        return;
    }
    willChangeValueForKey("isPlaying");
    isPlaying_.store(playing);
    didChangeValueForKey("isPlaying");
}

void Player::setVolume(float value) {
    willChangeValueForKey("volume");
    volume_.store(value);
    didChangeValueForKey("volume");
    if (auto backEnd = impl()) backEnd->setVolume(value);
}

void Player::setMuted(bool muted) {
    willChangeValueForKey("isMuted");
    isMuted_.store(muted);
    didChangeValueForKey("isMuted");
    if (auto backEnd = impl()) backEnd->setMuted(muted);
}

double Player::audioDelay() const {
    auto backEnd = impl();
    return backEnd ? backEnd->audioDelay() : 0;
}

// The delay is kept by the back end, not the player: with nothing open the call has no effect,
// sends no change, and audioDelay() reads 0. The audio device works the same way, with null in
// place of 0.
void Player::setAudioDelay(double seconds) {
    auto backEnd = impl();
    if (!backEnd) return;
    willChangeValueForKey("audioDelay");
    backEnd->setAudioDelay(seconds);
    didChangeValueForKey("audioDelay");
}

std::shared_ptr<AudioDevice> Player::audioDevice() const {
    auto backEnd = impl();
    return backEnd ? backEnd->audioDevice() : nullptr;
}

void Player::setAudioDevice(std::shared_ptr<AudioDevice> device) {
    auto backEnd = impl();
    if (!backEnd) return;
    willChangeValueForKey("audioDevice");
    backEnd->setAudioDevice(std::move(device));
    didChangeValueForKey("audioDevice");
}

std::any Player::valueForKey(const std::string& key) const {
    if (key == "media") {
        // The media is wrapped as a shared_ptr<Observable>, and any_cast must name exactly that
        // type. No media gives an empty any, whereas a missing audio device gives a filled any
        // holding a null pointer.
        auto current = media();
        return current ? std::any(std::static_pointer_cast<Observable>(current)) : std::any();
    }
    if (key == "playSpeed") return playSpeed();
    if (key == "isPlaying") return isPlaying();
    if (key == "volume") return volume();
    if (key == "isMuted") return isMuted();
    if (key == "audioDelay") return audioDelay();
    if (key == "audioDevice") return audioDevice();
    return Observable::valueForKey(key);
}

// --- Playback control -----------------------------------------------------------------------------------------------

void Player::play() {
    // isPlaying is not touched here; it changes when the back end reports its rate through
    // implRateDidChange.
    if (auto backEnd = impl()) backEnd->setRate(playSpeed());
}

void Player::pause() {
    if (auto backEnd = impl()) backEnd->setRate(0);
}

double Player::currentTime() const {
    auto backEnd = impl();
    // NaN marks "nothing open" apart from a real position of 0. Test for it with std::isnan, since
    // comparing NaN with == is false even against itself.
    return backEnd ? backEnd->currentTime() : std::numeric_limits<double>::quiet_NaN();
}

namespace {
// Holds the player weakly, so a pending seek does not keep it alive. didSeek runs before the
// caller's completion, and also when finished is false, so that it balances willSeek. The caller's
// completion runs even if the player is gone.
PlayerImpl::Completion seekCompletion(std::weak_ptr<Player> player, Player::Completion completion) {
    return [player, completion](bool finished) {
        if (auto strong = player.lock()) strong->didSeek();
        if (completion) completion(finished);
    };
}
}  // namespace

// With no back end the completion is dropped without being called; the other seeks do the same.
// willSeek must come first, because the back end may complete the seek at any moment after the
// call.
void Player::seekToBeginning(Completion completion) {
    auto backEnd = impl();
    if (!backEnd) return;
    willSeek();
    backEnd->seekToBeginning(seekCompletion(sharedAs<Player>(), std::move(completion)));
}

void Player::seekToEnd(Completion completion) {
    auto backEnd = impl();
    if (!backEnd) return;
    willSeek();
    backEnd->seekToEnd(seekCompletion(sharedAs<Player>(), std::move(completion)));
}

void Player::seek(double time, SeekPrecision precision, SeekDirection direction, Completion completion) {
    auto backEnd = impl();
    if (!backEnd) return;
    willSeek();
    backEnd->seek(time, precision, direction, seekCompletion(sharedAs<Player>(), std::move(completion)));
}

void Player::willSeek() {
    if (!media()) return;
    if (auto current = renderer()) current->willSeek();
    for (const auto& outlet : distinctOutlets()) outlet->playerWillSeek(*this);
}

void Player::didSeek() {
    // If the media was closed while the seek was pending, nobody is told of its end here, though
    // the caller's completion still runs.
    auto current = media();
    if (!current) return;
    if (auto r = renderer()) r->didSeek();
    for (const auto& outlet : distinctOutlets()) outlet->playerDidSeek(*this);
    NotificationCenter::defaultCenter().post(didSeekNotification, sharedAs<Player>());
    // Only the FFmpeg back end's packets follow the playing position: its loaders start afresh after a seek. (The
    // other back end's reader goes through the file once, whatever the position.)
    auto mediaImpl = current->impl();
    if (auto loaders = current->embeddedSubtitleLoaders(); loaders && mediaImpl && mediaImpl->isFFmpegBased())
        for (const auto& [index, loader] : *loaders)
            if (loader) loader->reset();
}

namespace {
// Shared gate of the per-track calls below: a null, disabled or wrong-kind track makes getters
// return false or nullopt and setters do nothing.
bool enabledOfKind(const std::shared_ptr<Track>& track, MediaType kind) {
    return track && track->impl()->mediaType() == kind && track->isEnabled();
}
}  // namespace

bool Player::isDigitalAudioOut(const std::shared_ptr<Track>& track) const {
    if (!enabledOfKind(track, MediaType::audio)) return false;
    auto backEnd = impl();
    return backEnd && backEnd->isDigitalAudioOut(*track->impl());
}

void Player::setDigitalAudioOut(bool on, const std::shared_ptr<Track>& track) {
    if (!enabledOfKind(track, MediaType::audio)) return;
    if (auto backEnd = impl()) backEnd->setDigitalAudioOut(on, *track->impl());
}

std::optional<VideoDecodeStatus> Player::videoDecodeStatus(const std::shared_ptr<Track>& track) const {
    if (!enabledOfKind(track, MediaType::video)) return std::nullopt;
    auto backEnd = impl();
    return backEnd ? backEnd->videoDecodeStatus(*track->impl()) : std::nullopt;
}

void Player::setVideoDecodeMode(VideoDecodeMode mode, const std::shared_ptr<Track>& track) {
    if (!enabledOfKind(track, MediaType::video)) return;
    if (auto backEnd = impl()) backEnd->setVideoDecodeMode(mode, *track->impl());
}

std::optional<double> Player::hdrBrightnessLevel() const {
    // Only FFPlayer offers this level. The cast also gives null when nothing is open, so both
    // cases return nullopt, as does a video output without units; otherwise the first unit speaks
    // for them.
    auto ffmpeg = std::dynamic_pointer_cast<FFPlayer>(impl());
    if (!ffmpeg || !ffmpeg->videoOut()) return std::nullopt;
    auto units = ffmpeg->videoOut()->units();
    if (units.empty()) return std::nullopt;
    return units.front()->hdrBrightnessLevel();
}

// --- Back-end callbacks ---------------------------------------------------------------------------------------------

void Player::implRateDidChange() {
    // Playing is derived from the back end's rate: anything but 0 counts. The renderer is told
    // even if isPlaying stays the same, so a change from 1.0 to 2.0 still reaches it.
    auto backEnd = impl();
    if (!backEnd) return;
    const float rate = backEnd->rate();
    setIsPlaying(rate != 0);
    if (auto current = renderer()) current->setRate(isPlaying(), rate);
}

void Player::implOutputMediaDataWillChange(const std::optional<std::string>& reason) {
    if (auto current = renderer()) current->outputMediaDataWillChange(reason);
}

// Re-sends the back end's range changes under the same key as changes of the player, so observers
// need not know the back end.
void Player::implRangesWillChange(const std::string& key) { willChangeValueForKey(key); }
void Player::implRangesDidChange(const std::string& key) { didChangeValueForKey(key); }

// Finds a track by the address of its impl, which is compared but not dereferenced. Returns null
// with no media or no match.
std::shared_ptr<Track> Player::trackForImpl(const TrackImpl* impl) const {
    auto current = media();
    if (!current) return nullptr;
    auto resources = current->resources();
    for (const auto& resource : *resources)
        for (const auto& track : resource.tracks)
            if (track->impl().get() == impl) return track;
    return nullptr;
}

void Player::thumbnailsDidLoad(const TrackImpl& impl) {
    auto track = trackForImpl(&impl);
    if (!track) return;
    NotificationCenter::defaultCenter().post(didLoadThumbnailsNotification, sharedAs<Player>(),
                                             {{"track", track}});
}

void Player::videoDecodeStatusDidChange(const TrackImpl& impl) {
    // The work moves to the main queue, by which time the player may be gone or its media closed.
    // So the player is held weakly, and the impl's address serves just as a lookup key; if no
    // current track matches, nothing is posted.
    std::weak_ptr<Player> weak = sharedAs<Player>();
    const TrackImpl* key = &impl;
    DispatchQueue::main()->async([weak, key] {
        auto player = weak.lock();
        if (!player) return;
        auto track = player->trackForImpl(key);
        if (!track) return;
        NotificationCenter::defaultCenter().post(Track::didChangeVideoDecodeStatusNotification, track);
    });
}

}  // namespace tavren
