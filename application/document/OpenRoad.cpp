// The road of a media into a document: the playlist's current item is opened on a global queue (the media built,
// the player opened), its tracks chosen and presented back on the main queue, its last position restored, and
// playback started; the media's close; and the transport commands: play and pause, what happens at the end of a
// media, and the playlist-ended countdown.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "application/document/Addresses.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/MediaStates.h"
#include "application/document/OpenFailureText.h"
#include "application/engine/input/FFFormatContext.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/FileNameSimilarity.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/TextScanning.h"
#include "application/media/EQPresets.h"
#include "application/media/MediaImpl.h"
#include "application/media/PlayerImpl.h"
#include "application/media/Track.h"
#include "application/values/OmbrelError.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Event.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringEncoding.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {

std::shared_ptr<UserDefaults> openRoadStore() { return UserDefaults::standard(); }
bool openRoadFlag(Key key) { return openRoadStore()->boolValue(defaults::storedName(key)); }
double openRoadNumber(Key key) { return openRoadStore()->doubleValue(defaults::storedName(key)); }
std::string openRoadText(Key key) {
    PlistValue v = openRoadStore()->object(defaults::storedName(key)).value_or(PlistValue());
    const std::string* s = v.asString();
    return s ? *s : std::string();
}

// The name an item shows while it opens: never with a password.
std::string itemName(const URL& url) {
    if (url.isFileURL()) return url.lastPathComponent();
    URL shown = urlWithoutPassword(url);
    return shown.scheme() == "tavren-internal" ? shown.lastPathComponent() : mediaKey(shown);
}

}  // namespace

// Everything the background job needs, read on the main thread before it starts.
struct Document::OpenSnapshot {
    URL url;
    MediaItemPtr item;
    Media::OpenOptions loadOptions;
    Player::Options playerOptions;
    std::optional<ImplType> requestedImplType;
    MediaOpenType openType = MediaOpenType::normal;
    uint64_t generation = 0;
    // Set when a newer request abandons this open: the job then hands nothing to the player.
    std::shared_ptr<FFCancellation> cancellation;
    // The item's external files to load after the open, each with its saved text encoding, and what the loading
    // reads of the settings.
    std::vector<std::pair<URL, std::optional<StringEncoding>>> externalFiles;
    std::optional<LanguageCode> subtitleLanguage;
    std::vector<std::string> keywordsToIgnore;
};

Media::OpenOptions Document::mediaLoadOptions() const {
    Media::OpenOptions options;
    const auto& item = playlist_->currentItem();
    if (!item) return options;
    std::string ext = item->url().pathExtension();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    options.implType = ext == "m3u8" ? std::optional<ImplType>(ImplType::qt) : item->implType();
    options.codecBindings = defaults::codecBindings(*openRoadStore());
    options.preferredVideoQuality =
        item->preferredVideoQuality().value_or(defaults::enumValue<VideoQuality>(*openRoadStore(), Key::preferredVideoQuality));
    using K = MediaItem::CodingKey;
    options.loadsEmbeddedFonts = item->option<bool>(K::loadsEmbeddedFonts).value_or(openRoadFlag(Key::usesEmbeddedFonts));
    options.loadsEmbeddedSubtitles =
        item->option<bool>(K::loadsEmbeddedSubtitles).value_or(openRoadFlag(Key::usesEmbeddedSubtitles));
    options.loadsRemoteSubtitles = item->option<bool>(K::loadsRemoteSubtitles).value_or(openRoadFlag(Key::usesRemoteSubtitles));
    options.disablesNetworkVolumeIOCache = openRoadFlag(Key::disableNetworkVolumeIOCache);
    options.networkCacheSizeLimit = defaults::networkCacheSizeLimit(*openRoadStore());
    return options;
}

Player::Options Document::makePlayerOptions() const {
    Player::Options options;
    options.rendererMode = customRendererMode_ ? *customRendererMode_
                                               : defaults::enumValue<RendererMode>(*openRoadStore(), Key::rendererMode);
    options.videoDecodeMode = defaults::enumValue<VideoDecodeMode>(*openRoadStore(), Key::videoDecodeMode);
    options.digitalAudioOut = openRoadFlag(Key::usesDigitalAudioOut);
    options.deepColorMode = defaults::enumValue<DeepColorMode>(*openRoadStore(), Key::deepColorMode);
    options.hdrToneMapping = defaults::enumValue<HDRToneMapping>(*openRoadStore(), Key::hdrToneMapping);
    options.mjpegDecodeType = defaults::enumValue<MJPEGDecodeType>(*openRoadStore(), Key::mjpegDecodeType);
    options.thumbnails = openRoadFlag(Key::showsThumbnailInTimeToolTip) ||
                         (openRoadFlag(Key::supportsTouchBar) && openRoadFlag(Key::showsThumbnailsInTouchBar));
    return options;
}

void Document::rememberPlayerOptions() {
    Player::Options options = makePlayerOptions();
    options.playSpeed = player_->playSpeed();
    options.hdrBrightnessLevel = player_->hdrBrightnessLevel();
    if (auto impl = player_->impl()) options.audioEQ = impl->audioEQ();
    options.audioDevice = player_->audioDevice();
    if (auto window = currentWindow()) options.videoEQ = window->currentVideoEQ();
    playlistPlayerOptions_ = options;
}

void Document::openMedia(Object*) { openMedia(MediaOpenType::normal); }

void Document::openMedia(MediaOpenType type) {
    if ((mediaState_ != MediaState::none && mediaState_ != MediaState::readyToPlay) || hasMedia()) return;
    if (!playlist_->arrangedItems().empty()) {
        if (!playlist_->currentItem()) {
            auto sequencer = playlist_->sequencer();
            if (auto first = sequencer ? sequencer->firstItem() : playlist_->arrangedItems().front()) {
                if (sequencer) {
                    sequencer->setCurrentItem(first);
                } else {
                    playlist_->setCurrentItem(first);
                }
            }
        }
        openCurrentItem(std::nullopt, type);
        return;
    }
    showStatusMessage(playlist_->items().empty() ? std::string() : localized("State > No filtered item"), "", false, {},
                      false);
    // Every window shows its empty look and its controls.
    for (const auto& w : playerWindows()) {
        w->setDrawsBackground(true);
        w->refreshTitleBarButtons(true);
        w->showUI();
    }
}

void Document::openCurrentItem(MediaOpenType type) { openCurrentItem(std::nullopt, type); }

void Document::openCurrentItem(std::optional<ImplType> implType, MediaOpenType type) {
    auto item = playlist_->currentItem();
    if (!item) return;
    ++openRequestCount_;
    lastSeekTarget_ = std::nan("");
    cancelPlaylistEndedCountdown();
    setMediaState(MediaState::opening);
    URL url = item->url();
    // Each window stands for the item from now on: its represented address (and with it its title) is the item's.
    // A name that says the film is stereoscopic (side by side, top and bottom) lays the overlays out for its halves.
    const auto stereo = stereoLayoutFromName(toUtf16(url.lastPathComponent()));
    const OSDType osdType = stereo ? static_cast<OSDType>(static_cast<int64_t>(*stereo)) : OSDType::_2D;
    for (const auto& w : playerWindows()) {
        if (auto pw = w->window()) pw->setRepresentedURL(url.absoluteString());
        w->setDrawsBackground(false);
        if (auto layer = std::dynamic_pointer_cast<PlayerLayer>(w->playerOutlet())) {
            layer->setOsdType(osdType);
            if (layer->layer()) layer->layer()->setNeedsLayout();
        }
    }
    if (url.isFileURL()) {
        setFileURL(url.absoluteString());
    } else {
        for (const auto& w : playerWindows()) {
            if (auto pw = w->window(); pw && !pw->isVisible()) pw->makeKeyAndOrderFront(this);
        }
    }
    showStatusMessage(itemName(url), "", false, {}, false);
    // A named pipe opens only once something writes into it: the window says so at once instead of staying blank.
    if (url.isFileURL()) {
        std::error_code kind;
        if (std::filesystem::is_fifo(url.filePath(), kind))
            showStatusMessage(itemName(url), "Waiting for a program to write into this named pipe…", false, {}, false);
    }

    // The job reads nothing of the document: what it needs is copied here, on the main thread.
    auto snapshot = std::make_shared<OpenSnapshot>();
    snapshot->url = url;
    snapshot->item = item;
    snapshot->loadOptions = mediaLoadOptions();
    if (implType) snapshot->loadOptions.implType = implType;
    snapshot->requestedImplType = implType;
    snapshot->playerOptions = makePlayerOptions();
    if (type == MediaOpenType::nextItem && openRoadFlag(Key::keepsMovieSettingsInPlaylist) && playlistPlayerOptions_) {
        snapshot->playerOptions = *playlistPlayerOptions_;
        if (customRendererMode_) snapshot->playerOptions.rendererMode = *customRendererMode_;
    }
    snapshot->openType = type;
    snapshot->generation = ++openGeneration_;
    const bool audios = openRoadFlag(Key::usesExternalAudios), subtitles = openRoadFlag(Key::usesExternalSubtitles);
    if (audios || subtitles) {
        for (const auto& external : item->externalURLs()) {
            std::error_code ec;
            if (external.isFileURL() && std::filesystem::is_directory(external.path(), ec)) continue;
            auto kind = mediaType(external);
            if (!kind || !((*kind == MediaType::audio && audios) || (*kind == MediaType::subtitle && subtitles))) continue;
            snapshot->externalFiles.emplace_back(external, item->stringEncoding(external));
        }
        if (auto language = openRoadText(Key::subtitleLanguage); language.size() == 3)
            snapshot->subtitleLanguage = LanguageCode(language);
        snapshot->keywordsToIgnore =
            openRoadStore()->stringArray(defaults::storedName(Key::keywordsToIgnore)).value_or(std::vector<std::string>{});
    }
    // A new open abandons the one before it, if it still waits on a peer.
    if (cancelOpen_) cancelOpen_();
    auto cancellation = std::make_shared<FFCancellation>();
    cancelOpen_ = [cancellation] { cancellation->cancel(); };
    snapshot->loadOptions.backEndOptions[FFFormatContext::cancellationKey] = cancellation;
    snapshot->cancellation = cancellation;
    std::weak_ptr<Document> weak = weakSelf();
    std::shared_ptr<Player> player = player_;
    DispatchQueue::global()->async([weak, snapshot, player] { loadCurrentItem(weak, snapshot, player); });
}

void Document::loadCurrentItem(std::weak_ptr<Document> weak, std::shared_ptr<OpenSnapshot> snapshot,
                               std::shared_ptr<Player> player) {
    if (weak.expired()) return;
    uint64_t generation = snapshot->generation;
    auto onMain = [weak, generation](std::function<void(Document&)> block) {
        DispatchQueue::main()->async([weak, generation, block = std::move(block)] {
            auto self = weak.lock();
            // A closed document, or one that started another open since, runs nothing more of this one.
            if (!self || self->closed_ || self->openGeneration_ != generation) return;
            block(*self);
        });
    };
    std::shared_ptr<Media> media;
    try {
        media = Media::make(snapshot->url, snapshot->loadOptions, [onMain](const Media::Status& status) {
            onMain([status](Document& d) { d.showMediaStatus(status); });
        });
        if (!snapshot->url.isFileURL()) appendInetHistory(snapshot->url);
        // An open abandoned while its media loaded leaves the player to the request that replaced it.
        if (weak.expired() || snapshot->cancellation->isCancelled()) return;
        player->open(media, snapshot->playerOptions);
    } catch (...) {
        auto error = std::current_exception();
        auto item = snapshot->item;
        onMain([error, item](Document& d) { d.mediaOpenDidFail(error, item); });
        return;
    }
    auto type = snapshot->openType;
    auto requested = snapshot->requestedImplType;
    auto item = snapshot->item;
    onMain([type, requested, item](Document& d) {
        if (requested) {
            item->setImplType(requested);
            d.setNeedsSavePlaylist(true);
        }
        d.mediaDidOpen(type);
    });
    // The item's external files load here, one after the other, while the main thread shows the picture.
    for (const auto& [external, encoding] : snapshot->externalFiles) {
        if (weak.expired()) return;
        std::optional<std::vector<StringEncoding>> encodings;
        if (encoding) encodings = std::vector<StringEncoding>{*encoding};
        media->addURL(external, encodings, snapshot->subtitleLanguage, snapshot->keywordsToIgnore,
                      [onMain](const Media::Status& status) {
                          onMain([status](Document& d) { d.showMediaStatus(status); });
                      });
    }
    std::vector<Chapter> bookmarks = MediaBookmarks::mediaBookmarks(snapshot->url).value_or(std::vector<Chapter>{});
    onMain([type, item, bookmarks](Document& d) {
        d.bookmarks_ = bookmarks;
        d.bookmarksDidChange();
        d.completeOpen(type, item);
    });
    // A document closed while the player opened, or an open the user abandoned that still ended in a film: the
    // player it opened is closed again.
    DispatchQueue::main()->async([weak, player, generation] {
        auto self = weak.lock();
        if ((!self || self->closed_ || self->openGeneration_ != generation) && player->media()) {
            if (!self || self->closed_ || self->mediaState_ == MediaState::none) player->close();
        }
    });
}

void Document::showMediaStatus(const Media::Status& status) {
    using Kind = Media::Status::Kind;
    std::string submessage;
    switch (status.kind) {
        case Kind::initializing:
            submessage = localizedFormat("State > Opening with %@…",
                                         {std::string(status.implType == ImplType::qt ? "QuickTime" : "FFmpeg")});
            break;
        case Kind::fetchingURL:
            // Finding the film behind an address may take a while: the windows show that something is under way.
            setLoadingIndicatorsShown(true);
            submessage = localized("State > Fetching URL…");
            break;
        case Kind::updatingRemoteURLResolver: submessage = localized("State > Updating yt-dlp…"); break;
        case Kind::loadingEmbeddedFonts: submessage = localized("State > Loading embedded fonts…"); break;
        case Kind::loadingEmbeddedSubtitles: submessage = localized("State > Loading embedded subtitles…"); break;
        case Kind::loadingRemoteSubtitles: submessage = localized("State > Loading remote subtitles…"); break;
        case Kind::unarchivingURL:
            if (status.url) showURLMessage(*status.url, std::nullopt, "(" + localized("State > Unarchiving…") + ")");
            return;
        case Kind::unarchivedURL:
            if (status.url) {
                std::string names;
                for (const auto& u : status.urls) names += (names.empty() ? "" : ", ") + u.lastPathComponent();
                showURLMessage(*status.url, std::nullopt, " ➜ " + names);
            }
            return;
        case Kind::loadingURL:
        case Kind::loadedURL:
        case Kind::failedURL: {
            if (!status.url) return;
            setLoadingIndicatorsShown(false);
            auto media = player_->media();
            auto counterpart = media ? media->counterpartURL(*status.url) : std::nullopt;
            std::string suffix;
            if (status.kind == Kind::loadingURL) suffix = "(" + localized("State > Loading…") + ")";
            if (status.kind == Kind::failedURL) suffix = "(" + openFailureText(status.error, *status.url) + ")";
            showURLMessage(*status.url, counterpart, suffix);
            return;
        }
        default: break;
    }
    if (submessage.empty()) return;
    bool shows = openRoadFlag(Key::showsStatusMessage);
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        if (!shows) {
            osd->clear();
            continue;
        }
        osd->submessages = {submessage};
        osd->updateContents();
    }
    openProgress_.push_back(submessage);
}

void Document::mediaOpenDidFail(std::exception_ptr error, const MediaItemPtr& item) {
    setLoadingIndicatorsShown(false);
    const OpenFailure failure = openFailure(item->url(), error);
    std::string message = failure.message;
    lastOpenError_ = message;
    // The back end's own words go to the log; the user reads ours.
    std::fprintf(stderr, "tavren: the open of \"%s\" failed: %s\n", itemName(item->url()).c_str(),
                 failure.logText.empty() ? message.c_str() : failure.logText.c_str());
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        osd->hidePerformer.setStartingDate(std::nullopt);
        if (osd->message.empty()) osd->message = itemName(item->url());
        osd->submessages = message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message};
        osd->updateContents();
    }
    // The windows return to their empty look and let go of the item's address, so none goes on showing the title of
    // what was open before.
    resetPlayerWindows(restoreIdleLook);
    setFileURL("");
    for (const auto& w : playerWindows()) w->setDrawsBackground(true);
    setMediaState(MediaState::none);
    // The open ends with an alert that says what the user asked for and why it cannot be had.
    if (!failure.cancelled)
        if (auto alert = documentHooks().showAlert) alert(failure.message, failure.information, nullptr);
}

void Document::clearOpenSubmessages() {
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd || osd->submessages.empty()) continue;
        osd->submessages.clear();
        osd->updateContents();
    }
}

void Document::mediaDidOpen(MediaOpenType type) {
    clearOpenSubmessages();
    setMediaState(MediaState::loaded);
    chooseVideoTracks(type);
}

void Document::chooseVideoTracks(MediaOpenType type) {
    if (!hasMedia()) return;
    updateWindowTitle();
    // Video: the saved selection on a restore, else the language choice or the tracks the media enabled.
    if (!(type == MediaOpenType::restore && restoreTrackStates({MediaType::video}))) {
        if (openRoadText(Key::audiovisualLanguage).size() == 3) {
            selectPreferredTracks(MediaType::video, type);
        } else {
            for (const auto& track : mediaTracks())
                if (track->impl()->mediaType() == MediaType::video && track->isEnabled())
                    applyTrackState(track, type, false);
        }
        // The next item of a playlist that keeps its movie settings keeps the windows' filters too.
        if (!(type == MediaOpenType::nextItem && openRoadFlag(Key::keepsMovieSettingsInPlaylist))) applyDefaultVideoEQ();
    }
    for (const auto& w : playerWindows()) showPlayerWindow(w);
    restoreVolume();
}

void Document::applyDefaultVideoEQ() {
    // The video filter preset chosen on the media-open page, on every window of the document; none with that
    // identifier (0 among them): the windows keep what they have.
    const int64_t id = openRoadStore()->integer(defaults::storedName(Key::defaultVideoEQPresetId));
    if (id <= 0) return;
    for (const auto& preset : VideoEQPresetStore::shared().presets()) {
        if (preset.id != id) continue;
        for (const auto& window : playerWindows())
            if (window) window->applyVideoEQ(preset);
        return;
    }
}

void Document::completeOpen(MediaOpenType type, const MediaItemPtr& item) {
    clearOpenSubmessages();
    chooseAudioAndSubtitleTracks(type);
    setMediaState(MediaState::readyToPlay);
    startPlaybackAfterOpen(type, item);
    networkSourceWatch_.reset();
    if (!item->url().isFileURL() && FFFormatContext::opensOverNetwork(item->url())) {
        networkSourceWatch_ = std::make_shared<int>(0);
        watchNetworkSource(networkSourceWatch_, std::nan(""), 0);
    }
    int64_t mode = openRoadStore()->integer(defaults::storedName(Key::recentDocumentsMode));
    if (mode == 2) {
        DocumentController::shared()->noteNewRecentDocumentURL(item->url());
    } else if (mode == 1 && recentDocumentURL_) {
        DocumentController::shared()->noteNewRecentDocumentURL(*recentDocumentURL_);
    }
    recentDocumentURL_.reset();
}

void Document::chooseAudioAndSubtitleTracks(MediaOpenType type) {
    if (!hasMedia()) return;
    applyOpenAudioDefaults(type);
    // The saved records of a restored window bring the tracks back as they were: no language choice, no default
    // equaliser, no fitting and nothing recorded anew.
    const bool restored =
        type == MediaOpenType::restore && restoreTrackStates({MediaType::audio, MediaType::subtitle});
    if (!restored) {
        if (openRoadText(Key::audiovisualLanguage).size() == 3) {
            selectPreferredTracks(MediaType::audio, type);
        } else {
            for (const auto& track : mediaTracks())
                if (track->impl()->mediaType() == MediaType::audio && track->isEnabled())
                    applyTrackState(track, type, false);
        }
        const std::string subtitleLanguage = openRoadText(Key::subtitleLanguage);
        if (subtitleLanguage.size() == 3) {
            std::shared_ptr<Track> firstAudio;
            for (const auto& t : mediaTracks()) {
                if (t->impl()->mediaType() == MediaType::audio && t->isEnabled()) {
                    firstAudio = t;
                    break;
                }
            }
            auto code = firstAudio ? firstAudio->impl()->languageCode() : std::nullopt;
            const bool sameLanguage =
                openRoadFlag(Key::dontUseSubtitleIfSameLanguageAudioSelected) && code && *code == subtitleLanguage;
            if (!sameLanguage) selectPreferredTracks(MediaType::subtitle, type);
        } else {
            for (const auto& track : mediaTracks())
                if (track->impl()->mediaType() == MediaType::subtitle && track->isEnabled())
                    applyTrackState(track, std::nullopt, false);
        }
    }
    if (!restored) {
        applyDefaultAudioEQ(type);
        // An audio-only media sizes the window now (a movie did with its picture).
        const auto tracks = mediaTracks();
        const bool hasVideo = std::any_of(tracks.begin(), tracks.end(), [](const std::shared_ptr<Track>& t) {
            return t->impl()->mediaType() == MediaType::video && t->isEnabled();
        });
        if (!hasVideo)
            if (auto w = currentWindow()) w->adjustForLoadedMedia();
        for (const auto& track : tracks)
            if (track->isEnabled()) updateTrackState(track, false);
    }
    // What plays, under the media's name; the loading indicators go away with it.
    showTrackSummary(nullptr);
    setLoadingIndicatorsShown(false);
}

void Document::setLoadingIndicatorsShown(bool shown) {
    for (const auto& w : playerWindows()) w->setLoadingIndicatorShown(shown);
}

void Document::startPlaybackAfterOpen(MediaOpenType type, const MediaItemPtr& item) {
    updateUI(UISource::tracks);
    bool sought = false, started = false;
    if (type == MediaOpenType::restore) {
        sought = restoreLastPlayTime(item);
    } else {
        if (openRoadFlag(Key::restoresLastPlayTime)) sought = restoreLastPlayTime(item);
        if (openRoadFlag(Key::autoPlay)) {
            player_->play();
            started = true;
        }
    }
    // A film that opens paused shows its first picture at once: the engine decodes nothing before it plays or seeks,
    // so it is asked for the picture of the place it stands (a restored place already asked for its own).
    if (!started && !sought) showPictureWhileOpenedPaused();
    double interval = openRoadNumber(Key::autohideMessageInterval);
    for (const auto& w : playerWindows()) {
        if (auto osd = w->messageOSD()) {
            std::weak_ptr<MessageOSD> weakOSD = osd;
            osd->hidePerformer.perform(DispatchQueue::main(), interval, [weakOSD] {
                if (auto o = weakOSD.lock()) o->clear();
            });
        }
    }
    // The film plays on its own: the bars go out of its way without waiting for the pointer.
    scheduleHidingControls();
}

void Document::scheduleHidingControls() {
    const double interval = openRoadNumber(Key::autohideUIInterval);
    for (const auto& w : playerWindows()) w->scheduleHideUI(interval);
}

void Document::showPlayerWindow(const std::shared_ptr<PlayerWindow>& window) {
    auto pw = window ? window->window() : nullptr;
    if (!pw || pw->isVisible()) return;
    const auto controllers = windowControllers();
    auto first = controllers.empty() ? nullptr : std::dynamic_pointer_cast<PlayerWindowController>(controllers.front());
    if (first && first->playerWindow() == window) pw->makeKeyAndOrderFront(this);
    else pw->orderFront(this);
}

bool Document::restoreLastPlayTime(const MediaItemPtr& item) {
    auto t = item ? item->option<Time>(MediaItem::CodingKey::playTime) : std::nullopt;
    if (!t || !std::isfinite(t->seconds) || t->seconds <= 0 || !player_->impl() || !hasMedia()) return false;
    // A film left within its last 2 seconds starts again from the beginning.
    if (const double duration = mediaDuration(); !(t->seconds < duration - 2)) return false;
    player_->seek(t->seconds, SeekPrecision::msec, SeekDirection::none);
    setPlayTime(*t);
    return true;
}

void Document::showPictureWhileOpenedPaused() {
    if (!player_->impl() || !hasMedia() || player_->isPlaying()) return;
    const auto tracks = mediaTracks();
    const bool showsVideo = std::any_of(tracks.begin(), tracks.end(), [](const std::shared_ptr<Track>& t) {
        return t->impl()->mediaType() == MediaType::video && t->isEnabled();
    });
    // A film moved meanwhile shows the picture of where it went.
    if (!showsVideo || player_->currentTime() > 0) return;
    // The key frame at or after the start is the film's first picture, found with one seek even for a film whose
    // pictures start after 0.
    player_->seek(0, SeekPrecision::keyframe, SeekDirection::forward);
}

void Document::updateWindowTitle() {
    for (const auto& controller : windowControllers()) {
        auto window = controller->windowIfLoaded();
        if (!window) continue;
        window->setTitle(controller->windowTitleForDocumentDisplayName(""));
    }
}

// --- Closing --------------------------------------------------------------------------------------------------------

void Document::closeMedia() { closeMediaResetting(0u); }

bool Document::cancelOpening() {
    if (mediaState_ != MediaState::opening || !cancelOpen_) return false;
    cancelOpen_();
    cancelOpen_ = nullptr;
    // Nothing more of that open runs here (its failure is the user's own doing: no alert), and the windows go back
    // to their empty look at once.
    ++openGeneration_;
    setLoadingIndicatorsShown(false);
    clearOpenSubmessages();
    resetPlayerWindows(restoreIdleLook);
    setFileURL("");
    for (const auto& w : playerWindows()) w->setDrawsBackground(true);
    setMediaState(MediaState::none);
    return true;
}

void Document::abandonOpenInProgress() {
    // A closing document has already let its open go: its job ends and runs nothing more of it.
    if (mediaState_ != MediaState::opening || closed_) return;
    // Nothing of the open still under way runs any more: its wait on a peer ends, and its endings find a newer
    // generation. What it may already have handed to the player goes unsaved: none of its states belong to any item.
    if (cancelOpen_) {
        cancelOpen_();
        cancelOpen_ = nullptr;
    }
    ++openGeneration_;
    if (player_->media()) player_->close();
    setLoadingIndicatorsShown(false);
    clearOpenSubmessages();
    setMediaState(MediaState::none);
}

void Document::closeMediaResetting(std::optional<unsigned> resetOptions) {
    abandonOpenInProgress();
    if (!hasMedia()) return;
    // While AirPlay plays, the film stands at the receiver's time (the local player waits where the session began):
    // that is the time kept, read before the session ends.
    std::optional<Time> time;
    const auto hooks = documentHooks();
    if (hooks.isAirPlayActive && hooks.isAirPlayActive(*this) && playTime_.isValid()) time = playTime_;
    // A live AirPlay session ends first: its route lets go of the media.
    if (hooks.airPlayMediaWillClose) hooks.airPlayMediaWillClose(*this, closed_);
    setMediaState(MediaState::closing);
    // Paused before the time is saved: the time kept is the one the picture stands at.
    if (player_->impl()) player_->pause();
    saveLastPlayTime(time);
    setRepeatRange(std::nullopt, false);
    player_->close();
    bookmarks_.clear();
    bookmarksDidChange();
    subtitleSpeakers_.clear();
    subtitleListTracks_ = platform::IndexSet();
    // The playlist's change is saved with the others a moment later (a closing document saves it at once): an item
    // that ends and the next that opens cost no write of the whole playlist.
    if (needsSavePlaylist_) scheduleDeferredSave();
    // Whoever sees the state become none sees the windows as they stay.
    if (resetOptions) resetPlayerWindows(*resetOptions);
    setMediaState(MediaState::none);
    // The display may sleep again at once when no other document plays.
    if (auto update = documentHooks().updateSleepAssertions) update();
}

// --- Transport ------------------------------------------------------------------------------------------------------

std::string Document::timeInfoText(double t) const {
    if (!std::isfinite(t) || !hasMedia()) return "";
    double d = mediaDuration();
    if (!(d > 0)) return "";
    int percent = static_cast<int>(t / d * 100);
    return Time(t).string(playTimeStringOptions_) + " / " + Time(d).string(playTimeStringOptions_) + " (" +
           std::to_string(percent) + "%)";
}

void Document::askForMedia(Object* sender) {
    auto controller = DocumentController::shared();
    if (!controller) return;
    auto app = Application::shared();
    const Event* event = app ? app->currentEvent() : nullptr;
    const bool option = event && (event->modifierFlags & ModifierFlags::option) != 0;
    if (option && dynamic_cast<Button*>(sender)) controller->openURL(sender);
    else controller->openDocument(sender);
}

void Document::togglePlay(Object* sender) {
    if (mediaState_ != MediaState::none && mediaState_ != MediaState::readyToPlay) return;
    if (playlist_->items().empty()) {
        askForMedia(sender);
        return;
    }
    if (!hasMedia()) {
        openMedia(sender);
        return;
    }
    double t = player_->impl() ? player_->impl()->currentTime() : std::nan("");
    if (auto airPlay = documentHooks().airPlaySetPlaying) {
        const bool play = !isPlaying_;
        if (airPlay(*this, play)) {
            showStatusMessage(localized(play ? "Playback > Play" : "Playback > Pause", "MainMenu"),
                              timeInfoText(playTime_.seconds), true);
            return;
        }
    }
    if (player_->isPlaying()) {
        showStatusMessage(localized("Playback > Pause", "MainMenu"), timeInfoText(t), true);
        player_->pause();
    } else {
        showStatusMessage(localized("Playback > Play", "MainMenu"), timeInfoText(t), true);
        player_->play();
        // Playing again (here, not on a receiver), the controls go out of the picture's way.
        scheduleHidingControls();
    }
}

void Document::playerDidPlayToEndTime() {
    onMain([](Document& d) { d.mediaDidEnd(); });
}

void Document::mediaDidEnd() {
    didPlayToEndTime_ = true;
    // A file whose data stops before the length its header gives (a download cut short) ends at its last picture
    // like any film; the user is told that it ended early, and where, once the end's action is done.
    std::string endedEarlyAt;
    const double played = player_->currentTime(), duration = mediaDuration();
    if (std::isfinite(played) && duration > 0 && played < duration - std::max(1.0, duration * 0.02))
        endedEarlyAt = Time(played).string(playTimeStringOptions_) + " / " + Time(duration).string(playTimeStringOptions_);
    saveLastPlayTime();
    // A network source that stopped short (its connection lost, or a length it never sent) ends with an alert that
    // names its server, not as a film that ends.
    const auto item = playlist_->currentItem();
    const bool overNetwork = item && !item->url().isFileURL() && FFFormatContext::opensOverNetwork(item->url());
    if (overNetwork && !endedEarlyAt.empty()) {
        networkSourceFailed(sourceStoppedText(item->url()));
        return;
    }
    // A film shorter than a second (a single picture, say) would be closed before anyone saw it: where its end would
    // close it, it stays paused on its last picture instead (Close Media or another file take it away).
    const bool momentary = std::isfinite(duration) && duration >= 0 && duration < 1.0;
    const bool wouldClose =
        mediaEndedAction_ == MediaEndedAction::close ||
        (mediaEndedAction_ == MediaEndedAction::openNext && playlist_->repeatMode() == Playlist::RepeatMode::off &&
         !playlist_->nextItem());
    if (momentary && wouldClose) {
        player_->pause();
        return;
    }
    // A seek to a place past the data of a file cut short ends there at once: the film stays paused at its last
    // picture and says that it ended early, instead of being taken away before the user saw where it ends.
    if (!endedEarlyAt.empty() && std::isfinite(lastSeekTarget_) && lastSeekTarget_ >= played + 1.0) {
        player_->pause();
        showStatusMessage(localized("State > The file ended early"), endedEarlyAt, true);
        return;
    }
    if (mediaEndedAction_ == MediaEndedAction::openNext || playlist_->repeatMode() != Playlist::RepeatMode::off) {
        continuePlaylistAfterEnd();
    } else if (mediaEndedAction_ == MediaEndedAction::close) {
        // As the user's Close Media: the window leaves full screen and shows its empty look and controls.
        closeMedia(exitFullScreen | restoreIdleLook | clearMessages | resetEqualizers);
    } else {
        // The film stops where it ended: on the receiver when it played there.
        const auto& routePlaying = documentHooks().airPlaySetPlaying;
        if (!(isAirPlayActive() && routePlaying && routePlaying(*this, false))) player_->pause();
    }
    // (Another item that opens now says what it is instead.)
    if (!endedEarlyAt.empty() && mediaState_ != MediaState::opening)
        showStatusMessage(localized("State > The file ended early"), endedEarlyAt, true);
}

void Document::watchNetworkSource(const std::shared_ptr<int>& token, double lastTime, double waited) {
    constexpr double step = 0.5;
    std::weak_ptr<Document> weak = weakSelf();
    std::weak_ptr<int> weakToken = token;
    DispatchQueue::main()->asyncAfter(step, [weak, weakToken, lastTime, waited] {
        auto self = weak.lock();
        auto token = weakToken.lock();
        if (!self || !token || self->networkSourceWatch_ != token) return;
        if (self->closed_ || !self->hasMedia()) {
            self->networkSourceWatch_.reset();
            return;
        }
        const double now = self->player_->currentTime();
        const bool waiting = self->player_->isPlaying() && std::isfinite(now) && now == lastTime;
        const double waitedNow = waiting ? waited + step : 0;
        const auto item = self->playlist_->currentItem();
        if (waiting && item && waitedNow >= FFNetworkTimeouts::connect() + FFNetworkTimeouts::io()) {
            self->networkSourceFailed(sourceTooSlowText(item->url()));
            return;
        }
        // Shown once a wait passes a second, and again every few seconds while it lasts.
        if (waiting && waitedNow >= 1 && std::fmod(waitedNow - 1, 4) < step / 2)
            self->showStatusMessage(localized("State > Loading…"));
        self->watchNetworkSource(token, now, waitedNow);
    });
}

void Document::networkSourceFailed(const std::string& message) {
    networkSourceWatch_.reset();
    lastOpenError_ = message;
    std::fprintf(stderr, "tavren: %s\n", message.c_str());
    closeMedia(exitFullScreen | restoreIdleLook | clearMessages | resetEqualizers);
    if (auto alert = documentHooks().showAlert) alert(message, "", nullptr);
}

void Document::continuePlaylistAfterEnd() {
    auto mode = playlist_->repeatMode();
    if (mode == Playlist::RepeatMode::one ||
        (mode == Playlist::RepeatMode::all && playlist_->arrangedItems().size() == 1)) {
        // The player stopped at the end: it goes back to the beginning and plays again.
        restartFromBeginning();
        return;
    }
    if (playlist_->nextItem()) {
        if (perform("openNext:", this)) return;
        // Without the playlist commands the next item opens here.
        auto next = playlist_->nextItem();
        closeMedia();
        if (auto sequencer = playlist_->sequencer()) {
            sequencer->setCurrentItem(next);
        } else {
            playlist_->setCurrentItem(next);
        }
        openMedia(MediaOpenType::nextItem);
        return;
    }
    // The playlist has ended: closed as the user's Close Media closes it.
    closeMedia(exitFullScreen | restoreIdleLook | clearMessages | resetEqualizers);
    if (auto sequencer = playlist_->sequencer()) sequencer->reset();
    if (playlist_->currentItem()) playlist_->setCurrentItem(nullptr);
    if (playlistEndedAction_ == PlaylistEndedAction::none) return;
    showStatusMessage(localized("Playlist > When playlist ended") + ":",
                      playlistEndedAction_ == PlaylistEndedAction::quitTavren ? localized("Quit Tavren")
                                                                              : localized("Close Window"),
                      false, {}, false);
    playlistEndedActionTimerSeconds_ = 3;
    playlistEndedActionTimerElapsed();
    // The countdown holds the document weakly and is cancelled by a new open, a close or the action turning none.
    auto token = std::make_shared<int>(0);
    playlistEndedCountdown_ = token;
    scheduleCountdownTick(token);
}

void Document::scheduleCountdownTick(const std::shared_ptr<int>& token) {
    std::weak_ptr<Document> weak = weakSelf();
    std::weak_ptr<int> weakToken = token;
    DispatchQueue::main()->asyncAfter(1.0, [weak, weakToken] {
        auto self = weak.lock();
        auto token = weakToken.lock();
        if (!self || !token || self->playlistEndedCountdown_ != token) return;
        if (self->playlistEndedAction_ == PlaylistEndedAction::none) {
            self->cancelPlaylistEndedCountdown();
            return;
        }
        self->playlistEndedActionTimerElapsed();
        if (self->playlistEndedCountdown_ == token) self->scheduleCountdownTick(token);
    });
}

void Document::cancelPlaylistEndedCountdown() {
    if (!playlistEndedCountdown_) return;
    playlistEndedCountdown_.reset();
    playlistEndedActionTimerSeconds_ = 0;
}

void Document::playlistEndedActionTimerElapsed() {
    if (playlistEndedActionTimerSeconds_ < 1) {
        auto action = playlistEndedAction_;
        cancelPlaylistEndedCountdown();
        if (action == PlaylistEndedAction::quitTavren) {
            Application::shared()->terminate(nullptr);
        } else if (action == PlaylistEndedAction::closeWindow) {
            close();
        }
        return;
    }
    if (playlistEndedAction_ == PlaylistEndedAction::none) return;
    std::string line = localizedFormat(playlistEndedAction_ == PlaylistEndedAction::quitTavren
                                           ? "State > Tavren will quit after %d sec."
                                           : "State > Window will close after %d sec.",
                                       {static_cast<int64_t>(playlistEndedActionTimerSeconds_)});
    bool shows = openRoadFlag(Key::showsStatusMessage);
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        osd->submessages = shows && !line.empty() ? std::vector<std::string>{line} : std::vector<std::string>{};
        osd->updateContents();
    }
    countdownLines_.push_back(line);
    --playlistEndedActionTimerSeconds_;
}

void Document::restartFromBeginning() {
    // On the receiver: it goes back to the beginning and plays on.
    if (isAirPlayActive()) {
        localSeek(0, SeekPrecision::msec, SeekDirection::none);
        if (const auto& play = documentHooks().airPlaySetPlaying) play(*this, true);
        return;
    }
    if (!player_->impl()) return;
    std::weak_ptr<Document> weak = weakSelf();
    player_->seekToBeginning([weak](bool) {
        DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self || !self->hasMedia()) return;
            self->setPlayTime(Time(0));
            self->player_->play();
        });
    });
}

}  // namespace tavren
