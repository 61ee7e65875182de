// Opening the current media again without leaving it: with the other back end ("reopenMedia:"), or, for a media of a
// web page, with another of the page's formats ("changeRemoteFormat:"), which keeps the media and opens the player
// again on a global queue.
#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "application/document/Document.h"
#include "application/document/OpenFailureText.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/media/MediaImpl.h"
#include "application/media/PlayerImpl.h"
#include "application/values/OmbrelError.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/player/RemoteWebMedia.h"
#include "platform/appkit/Menu.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

using namespace platform;
using defaults::Key;

namespace {

bool reopeningFlag(Key key) { return UserDefaults::standard()->boolValue(defaults::storedName(key)); }

// Two formats count as the same only when all four fields match, so entries that share a URL but
// differ in description stay distinct. validateRemoteFormatItem relies on this to find the entry
// already in use.
bool sameRemoteFormat(const RemoteWebMediaFormat& a, const RemoteWebMediaFormat& b) {
    return a.resolvedURL == b.resolvedURL && a.additionalAudioURL == b.additionalAudioURL && a.ext == b.ext &&
           a.desc == b.desc;
}

}  // namespace

void Document::reopenMedia() {
    auto media = player_->media();
    if (!media) return;
    auto impl = media->impl();
    if (!impl) return;
    // The back end is read from the open media and flipped before closeMedia runs: an FFmpeg-based
    // media reopens as ImplType::qt, anything else as ImplType::ff.
    const ImplType other = impl->isFFmpegBased() ? ImplType::qt : ImplType::ff;
    closeMedia();
    openCurrentItem(other, MediaOpenType::reopen);
}

// Runs the first half of a format switch: it checks the index, saves the position, closes the
// player and hands the slow part to reloadRemoteFormat. With three formats, indexes 0 to 2 pass; 3
// or a negative one returns before any state has changed.
void Document::changeRemoteFormat(long index) {
    auto media = player_->media();
    if (!media || index < 0) return;
    auto page = media->remoteInfo();
    if (!page || static_cast<size_t>(index) >= page->formats.size()) return;
    const std::string quality = page->formats[static_cast<size_t>(index)].qualityTitle();
    // The position has to be read before the player is closed below. A NaN or infinite time is not
    // saved.
    const double time = routedCurrentTime();
    if (std::isfinite(time)) saveLastPlayTime(Time(time));
    setMediaState(MediaState::opening);
    showStatusMessage(localizedFormat("State > Changing video quality to %@…", {quality}), "", false, {}, false);
    player_->close();

    // The job works from what is read here; a newer open or a close makes its endings do nothing.
    Player::Options options = makePlayerOptions();
    // Each request takes its own number. If this one gets 5 and a later one raises the counter to
    // 6, the endings that carry 5 no longer match and are dropped in onMain.
    const uint64_t generation = ++openGeneration_;
    // The job holds the document only weakly, so a running open does not keep it alive, while the
    // shared player and media stay valid until the job is done with them.
    std::weak_ptr<Document> weak = weakSelf();
    std::shared_ptr<Player> player = player_;
    DispatchQueue::global()->async([weak, media, index, quality, options, player, generation] {
        reloadRemoteFormat(weak, media, index, quality, options, player, generation);
    });
}

// Runs on the global queue without a document of its own, so it works on its arguments and reaches
// document state only through blocks sent to the main queue.
void Document::reloadRemoteFormat(std::weak_ptr<Document> weak, std::shared_ptr<Media> media, long index,
                                  std::string quality, Player::Options options, std::shared_ptr<Player> player,
                                  uint64_t generation) {
    if (weak.expired()) return;
    // The checks run inside the main-queue block, not when it is queued, because the document may
    // close or start another open in between. The locked pointer keeps the document alive while
    // the block runs.
    auto onMain = [weak, generation](std::function<void(Document&)> block) {
        DispatchQueue::main()->async([weak, generation, block = std::move(block)] {
            auto self = weak.lock();
            if (!self || self->isClosed() || self->openGeneration_ != generation) return;
            block(*self);
        });
    };
    try {
        // The media must switch format before the player opens it. Either step may throw, and both
        // end in the same failure path.
        media->changeRemoteFormat(index);
        if (weak.expired()) return;
        player->open(media, options);
    } catch (...) {
        // The exception is captured inside the handler so that it can outlive it and be turned
        // into text later on the main queue.
        auto error = std::current_exception();
        onMain([error, quality](Document& d) { d.remoteFormatDidFail(error, quality); });
        return;
    }
    onMain([quality](Document& d) { d.remoteFormatDidChange(quality); });
    // A document closed while the player opened: the player it opened is closed again.
    DispatchQueue::main()->async([weak, player] {
        // The main queue runs blocks in order, so this check comes after remoteFormatDidChange has
        // had its turn.
        auto self = weak.lock();
        if ((!self || self->isClosed()) && player->media()) player->close();
    });
}

void Document::remoteFormatDidFail(std::exception_ptr error, const std::string&) {
    const auto item = playlist_->currentItem();
    const std::string message = openFailureText(error, item ? std::optional<URL>(item->url()) : std::nullopt);
    lastOpenError_ = message;
    setLoadingIndicatorsShown(false);
    const bool shows = reopeningFlag(Key::showsStatusMessage);
    for (const auto& w : playerWindows()) {
        auto osd = w->messageOSD();
        if (!osd) continue;
        if (shows) {
            // An empty message gives an empty list rather than a list holding one blank line.
            osd->submessages = message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message};
            osd->updateContents();
        } else {
            osd->clear();
        }
    }
    bookmarks_.clear();
    bookmarksDidChange();
    // As after a failed open: only the current window stays, with its empty look and its controls.
    resetPlayerWindows(restoreIdleLook);
    setMediaState(MediaState::none);
}

// Tracks are chosen between loaded and readyToPlay, and playback starts last. Since
// validateRemoteFormatItem demands readyToPlay, the format items stay disabled until the tracks
// are set.
void Document::remoteFormatDidChange(const std::string&) {
    setMediaState(MediaState::loaded);
    chooseVideoTracks(MediaOpenType::reopen);
    chooseAudioAndSubtitleTracks(MediaOpenType::reopen);
    setMediaState(MediaState::readyToPlay);
    startPlaybackAfterOpen(MediaOpenType::reopen, playlist_->currentItem());
}

void Document::installReopenActions() {
    addAction("reopenMedia:", [this](Object*) { reopenMedia(); });
    addAction("changeRemoteFormat:", [this](Object* sender) {
        // The sender's tag is the index into the page's formats; a sender that yields no tag is
        // ignored.
        if (const auto tag = senderTag(sender)) changeRemoteFormat(*tag);
    });
}

// Gives three answers: nullopt for an item with another action, false to disable a format item,
// true to enable it.
std::optional<bool> Document::validateRemoteFormatItem(const UserInterfaceItem& item) const {
    if (item.action() != "changeRemoteFormat:") return std::nullopt;
    if (mediaState_ != MediaState::readyToPlay || !dynamic_cast<const MenuItem*>(&item)) return false;
    auto hooks = documentHooks();
    if (hooks.isAirPlayActive && hooks.isAirPlayActive(*this)) return false;
    auto media = player_->media();
    auto page = media ? media->remoteInfo() : std::nullopt;
    auto current = media ? media->remoteFormat() : std::nullopt;
    // Applies the same bounds as changeRemoteFormat, so an item left with an outdated tag is
    // disabled instead of reading past the list.
    if (!page || !current || item.tag() < 0 || static_cast<size_t>(item.tag()) >= page->formats.size()) return false;
    return !sameRemoteFormat(page->formats[static_cast<size_t>(item.tag())], *current);
}

}  // namespace tavren
