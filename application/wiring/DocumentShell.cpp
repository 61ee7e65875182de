#include "application/wiring/DocumentShell.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "application/airplay/hls/HLSOutputDirectory.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/MediaStates.h"
#include "application/document/DocumentUI.h"
#include "application/document/PlayerWindow.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/FileNameSimilarity.h"
#include "application/foundation/MD5.h"
#include "application/foundation/SupportFolders.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/playlist/MediaItem.h"
#include "application/playlist/Playlist.h"
#include "application/foundation/Localization.h"
#include "platform/foundation/SaveFailures.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/wiring/DocumentAirPlay.h"
#include "platform/appkit/Event.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"

using namespace platform;

namespace tavren {

DocumentShell::DocumentShell(std::shared_ptr<DocumentController> controller) : controller_(std::move(controller)) {}

void DocumentShell::restoreAtLaunch() {
    std::weak_ptr<DocumentController> weak = controller_;
    DispatchQueue::global(QoS::background)->async([weak] {
        if (auto controller = weak.lock()) controller->removeUnusedInetURLFiles();
    });
    // Control, Option and Command held as the player starts bring the windows back without their films.
    constexpr uint64_t withoutFilms = ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;
    controller_->restoreDocuments((Event::currentModifierFlags() & withoutFilms) == withoutFilms);
}

void DocumentShell::openUntitledDocument() { controller_->perform("newDocument:", nullptr); }

std::shared_ptr<Document> DocumentShell::documentOf(const Window& window) const {
    for (const auto& document : controller_->documents()) {
        for (const auto& playerWindow : document->playerWindows()) {
            if (playerWindow && playerWindow->window().get() == &window) return document;
        }
    }
    return nullptr;
}

bool DocumentShell::isPlayerWindow(const Window& window) const { return documentOf(window) != nullptr; }

size_t DocumentShell::documentCount() const { return controller_->documents().size(); }

bool DocumentShell::hasMedia(const Window& playerWindow) const {
    auto document = documentOf(playerWindow);
    return document && document->hasMedia();
}

void DocumentShell::hideControlsAfter(const Window& playerWindow, double seconds) {
    auto document = documentOf(playerWindow);
    if (!document) return;
    for (const auto& window : document->playerWindows()) {
        auto player = std::dynamic_pointer_cast<PlayerWindowImpl>(window);
        auto bridge = player ? std::dynamic_pointer_cast<PlayerViewBridge>(player->playerView()) : nullptr;
        if (bridge) bridge->playerView()->scheduleHideUI(seconds);
    }
}

std::shared_ptr<TableView> DocumentShell::playlistTableView(const Window& window) const {
    // The inspector's playlist panel, while it shows one of the documents.
    if (const auto& inspectorWindow = documentHooks().inspectorWindow; inspectorWindow) {
        auto inspector = inspectorWindow();
        if (inspector.get() == &window) {
            const auto& panelOf = documentHooks().inspectorPlaylistPanel;
            if (!panelOf) return nullptr;
            for (const auto& document : controller_->documents())
                if (auto panel = panelOf(*document)) return std::dynamic_pointer_cast<TableView>(panel->keyResponder());
            return nullptr;
        }
    }
    auto document = documentOf(window);
    if (!document) return nullptr;
    for (const auto& playerWindow : document->playerWindows())
        if (playerWindow->window().get() == &window)
            if (auto panel = playerWindow->playlistPanel()) return std::dynamic_pointer_cast<TableView>(panel->keyResponder());
    return nullptr;
}

void DocumentShell::keepControlsShown(const Window& window) {
    auto document = documentOf(window);
    if (!document) return;
    for (const auto& playerWindow : document->playerWindows())
        if (playerWindow->window().get() == &window) playerWindow->cancelHideUI();
}

void DocumentShell::modifierFlagsChanged() {
    for (const auto& document : controller_->documents())
        for (const auto& window : document->playerWindows()) {
            auto player = std::dynamic_pointer_cast<PlayerWindowImpl>(window);
            auto bridge = player ? std::dynamic_pointer_cast<PlayerViewBridge>(player->playerView()) : nullptr;
            if (bridge) bridge->playerView()->modifierFlagsChanged();
        }
}

namespace {

// What a drop onto a playing film adds to it: subtitle files, and archives (of subtitles, as the film takes them).
bool isHandedOverSubtitle(const URL& url, bool* archive) {
    *archive = false;
    if (!url.isFileURL()) return false;
    // The archives are of the subtitle kind in the table of media types: they are told apart first.
    std::string ext = url.pathExtension();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* known : {"zip", "rar", "7z", "gz"})
        if (ext == known) return *archive = true;
    auto type = mediaType(url);
    return type && *type == MediaType::subtitle;
}

// The document whose film subtitles handed over join: the current one, else the one film that is open.
DocumentPtr filmDocument(const DocumentController& controller) {
    auto hasFilm = [](const DocumentPtr& d) { return d && d->hasMedia() && d->playlist() && d->playlist()->currentItem(); };
    if (auto current = controller.currentDocument(); hasFilm(current)) return current;
    DocumentPtr found;
    for (const auto& document : controller.documents())
        if (hasFilm(document)) {
            if (found) return nullptr;  // several films: none is chosen for the user
            found = document;
        }
    return found;
}

}  // namespace

// Subtitle files (or archives of them) handed over alone join the film that plays, as a drop onto its window does;
// without a film, subtitle files open nothing and an alert says why (an archive alone opens as any file does).
bool DocumentShell::addHandedOverSubtitles(const std::vector<URL>& urls) {
    if (urls.empty()) return false;
    bool archivesOnly = true;
    for (const auto& url : urls) {
        bool archive = false;
        if (!isHandedOverSubtitle(url, &archive)) return false;
        archivesOnly = archivesOnly && archive;
    }
    auto document = filmDocument(*controller_);
    if (!document) {
        if (archivesOnly) return false;
        const std::string name = urls.front().lastPathComponent();
        if (auto alert = documentHooks().showAlert)
            alert("A subtitle file needs a film.",
                  "Open the film first, then open \"" + name + "\" again or drop it onto the film's window.",
                  nullptr);
        // A launch that brought only the subtitles leaves a player window to open the film in, never a process
        // without one.
        if (controller_->documents().empty())
            if (auto untitled = controller_->openUntitledDocument()) {
                untitled->makeWindowControllers();
                untitled->showWindows();
            }
        return true;
    }
    for (const auto& url : urls) std::fprintf(stderr, "tavren: adding the subtitles \"%s\" to the film\n", url.path().c_str());
    document->addExternalURLsToCurrentItem(urls, document->playlist()->currentItem());
    document->updateUI(UISource::externalURLs);
    return true;
}

void DocumentShell::openURLs(const std::vector<std::string>& requests) {
    std::vector<URL> urls;
    for (const auto& request : requests) {
        if (request.starts_with("/")) {
            urls.push_back(URL::fileURL(request));
        } else if (auto url = URL::make(request)) {
            urls.push_back(*url);
        } else {
            std::fprintf(stderr, "tavren: \"%s\" is neither a file nor a URL\n", request.c_str());
        }
    }
    if (addHandedOverSubtitles(urls)) return;
    // The terminal says what is being opened, too.
    for (const auto& url : urls)
        std::fprintf(stderr, "tavren: opening \"%s\"\n",
                     url.isFileURL() ? url.path().c_str() : url.absoluteString().c_str());
    if (!urls.empty()) controller_->openMediaURLs(urls);
}

void DocumentShell::addToPlaylist(const std::vector<std::string>& requests) {
    auto document = controller_->currentDocument();
    if (!document) return openURLs(requests);
    std::vector<URL> urls;
    for (const auto& request : requests)
        if (auto url = URL::make(request)) urls.push_back(*url);
    if (urls.empty()) return;
    const bool wasEmpty = document->playlist()->items().empty();
    document->showStatusMessage(localized("State > Adding files to playlist…"), "", false, {}, false);
    std::weak_ptr<Document> weak = document;
    document->addPlaylistURLs(urls, Document::addOptionsFromSettings(), -1, [weak, wasEmpty] {
        auto d = weak.lock();
        if (!d || !wasEmpty || d->playlist()->items().empty()) return;
        d->playlist()->setCurrentItem(d->playlist()->items().front());
        d->openMedia(static_cast<platform::Object*>(nullptr));
    });
}

void DocumentShell::savePlayStatesForQuit() {
    controller_->applicationWillTerminate();
    // What could not be written during the run is tried once more (the shell tells what still fails).
    MediaStates::writeUnwrittenStates();
    if (platform::storeIsFailing("bookmarks")) MediaBookmarks::writeMediaBookmarks();
    // The players stop their engines before the process ends: nothing of theirs runs while it tears down.
    for (const auto& document : controller_->documents())
        if (document->hasMedia()) document->player()->close();
}

bool DocumentShell::isAnyDocumentPlaying() const {
    for (const auto& document : controller_->documents())
        if (document->isPlaying()) return true;
    return false;
}

bool DocumentShell::isAnyAirPlaySessionLive() const { return isAnyDocumentAirPlayLive(); }

std::vector<ShellDocuments::OpenPlaylist> DocumentShell::openPlaylists() const {
    std::vector<OpenPlaylist> open;
    for (const auto& document : controller_->documents())
        if (!document->hasUntitledPlaylist())
            open.push_back({document->playlistURL().absoluteString(), document->playlist()->name()});
    return open;
}

std::shared_ptr<std::mutex> DocumentShell::playlistSaveLock(const std::string& url) const {
    for (const auto& document : controller_->documents()) {
        // The lock lives in the document; the handle keeps the document alive while the file work holds it.
        if (document->playlistURL().absoluteString() == url)
            return std::shared_ptr<std::mutex>(document, &document->playlistSaveLock());
    }
    return nullptr;
}

void DocumentShell::playlistWasRenamed(const std::string& url, const std::string& name) {
    for (const auto& document : controller_->documents()) {
        if (document->playlistURL().absoluteString() != url) continue;
        document->playlist()->setName(name);
        return;
    }
}

std::vector<std::string> DocumentShell::documentPlaylistURLs() const {
    std::vector<std::string> urls;
    for (const auto& document : controller_->documents()) urls.push_back(document->playlistURL().absoluteString());
    return urls;
}

void DocumentShell::openSavedPlaylist(const std::string& address) {
    auto url = URL::make(address);
    if (!url) return;
    // The document showing this playlist comes forward (and starts its current item when nothing is loaded).
    for (const auto& document : controller_->documents()) {
        if (document->playlistURL() != *url) continue;
        document->showWindows();
        if (!document->hasMedia()) document->perform("openMedia:", nullptr);
        return;
    }
    // Otherwise the document that receives new media opens it, its window brought to the front as the key window.
    if (auto document = controller_->documentForOpening()) {
        if (auto current = document->currentWindow())
            if (auto window = current->window()) window->makeKeyAndOrderFront(nullptr);
        document->openPlaylist(*url);
    }
}

std::optional<ShellDocuments::DockState> DocumentShell::dockState() const {
    auto document = controller_->currentDocument();
    if (!document) return std::nullopt;
    DockState state;
    state.playing = document->isPlaying();
    auto current = document->currentWindow();
    auto window = current ? current->window() : nullptr;
    state.fullScreen = window && window->isFullScreen();
    state.muted = document->player() && document->player()->isMuted();
    const auto& playlist = document->playlist();
    state.shuffled = playlist->isShuffled();
    state.repeatMode = static_cast<int>(playlist->repeatMode());
    const auto currentItem = playlist->currentItem();
    for (const auto& item : playlist->arrangedItems()) {
        if (item == currentItem) state.currentItem = state.itemTitles.size();
        state.itemTitles.push_back(item->resources.empty() ? std::string() : item->url().lastPathComponent());
    }
    return state;
}

void DocumentShell::validateDockMenu(Menu& menu) {
    auto document = controller_->currentDocument();
    auto current = document ? document->currentWindow() : nullptr;
    if (auto window = current ? current->window() : nullptr) validateItems(*window, menu);
}

void DocumentShell::clearRecentDocuments() {
    controller_->clearRecentDocuments();
    controller_->removeInetURLsDirectory();
}

void DocumentShell::removeAirPlaySessionsFolder() {
    try {
        HLSOutputDirectory::removeSessionsDirectory();
    } catch (const std::exception&) {
    }
}

void DocumentShell::migrateMediaStatesIfNeeded() { MediaStates::migrateMediaStatesIfNeeded(); }

namespace {

// The media's cover: the picture of its first enabled attached-picture track, else of the first attached-picture
// track that has one.
std::shared_ptr<const platform::Image> nowPlayingCover(const Document& document) {
    std::shared_ptr<const platform::Image> fallback;
    auto media = document.player()->media();
    auto resources = media ? media->resources() : nullptr;
    if (!resources) return nullptr;
    for (const auto& resource : *resources) {
        for (const auto& track : resource.tracks) {
            auto impl = track ? track->impl() : nullptr;
            if (!impl || !impl->isAttachedPicture()) continue;
            auto picture = impl->attachedPicture();
            if (track->isEnabled() && picture) return picture;
            if (!fallback && picture) fallback = picture;
        }
    }
    return fallback;
}

}  // namespace

// The cover as a PNG in the support folder's "Temp" (removed at quit), written once per item.
std::string DocumentShell::coverFile(const Document& document, const std::string& itemID) const {
    const auto folder = applicationSupportURL("Temp").path();
    const auto file = std::filesystem::path(folder) / ("NowPlaying-" + itemID + ".png");
    std::error_code error;
    if (std::filesystem::exists(file, error)) return file.string();
    auto cover = nowPlayingCover(document);
    if (!cover) return {};
    std::filesystem::create_directories(folder, error);
    // Written under a temporary name and renamed, so the desktop never reads half a picture.
    const auto partial = file.string() + ".part";
    if (!cover->writePNG(partial)) return {};
    std::filesystem::rename(partial, file, error);
    return error ? std::string() : file.string();
}

std::vector<std::shared_ptr<Window>> DocumentShell::documentWindows() const {
    std::vector<std::shared_ptr<Window>> windows;
    for (const auto& document : controller_->documents())
        if (auto current = document->currentWindow(); current && current->window()) windows.push_back(current->window());
    return windows;
}

bool DocumentShell::isReadyToPlay(const Window& playerWindow) const {
    auto document = documentOf(playerWindow);
    return document && document->mediaState() == Document::MediaState::readyToPlay;
}

namespace {

// An item's address as the desktop may be told it: a network address loses the user name and password and the query
// and fragment (where tokens travel); a file's stays whole.
std::string publishedAddress(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos || url.compare(0, scheme, "file") == 0) return url;
    const size_t start = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string authority = url.substr(start, end - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string rest = url.substr(end);
    rest.erase(std::min(rest.find_first_of("?#"), rest.size()));
    return url.substr(0, start) + authority + rest;
}

}  // namespace

std::optional<ShellDocuments::NowPlaying> DocumentShell::nowPlaying(const Window& playerWindow) const {
    auto document = documentOf(playerWindow);
    if (!document || !document->hasMedia()) return std::nullopt;
    NowPlaying info;
    info.playing = document->isPlaying();
    // The media's own title and tags, else the window's title.
    if (auto media = document->player()->media()) {
        info.title = media->title();
        info.artist = media->artist();
        info.album = media->album();
    }
    if (info.title.empty()) info.title = document->displayName();
    const double duration = document->mediaDuration();
    info.duration = std::isfinite(duration) ? duration : 0;
    const double position = document->routedCurrentTime();
    info.position = std::isfinite(position) ? position : 0;
    info.seekable = info.duration > 0;
    // The item's identity (stable while it stays open), the player's speed and volume; next and previous are
    // offered whenever a media is open (the playlist decides what they do).
    if (const auto& item = document->playlist()->currentItem()) {
        info.itemID = md5Hex(item->url().absoluteString());
        info.url = publishedAddress(item->url().absoluteString());
    }
    const auto& player = document->player();
    const double speed = player->playSpeed();
    info.rate = std::isfinite(speed) && speed > 0 ? speed : 1;
    // The AirPlay receiver plays at the normal speed.
    if (auto airPlay = documentHooks().airPlayCurrentTime; airPlay && airPlay(*document)) info.rate = 1;
    const double volume = player->volume();
    info.volume = std::isfinite(volume) ? volume : 1;
    info.hasNext = info.hasPrevious = true;
    if (!info.itemID.empty()) info.coverPath = coverFile(*document, info.itemID);
    info.repeatMode = static_cast<int>(document->playlist()->repeatMode());
    info.shuffled = document->playlist()->isShuffled();
    return info;
}

void DocumentShell::skip(const Window& playerWindow, double seconds) {
    // One step as the keys take it (its status message, key frames unless a repeat range or the settings ask for
    // exact seeking, the AirPlay session's time when one plays), the next one from the time then reached.
    auto document = documentOf(playerWindow);
    if (!document || document->mediaState() != Document::MediaState::readyToPlay) return;
    document->seekBy(document->seekPrecisionRule(), seconds);
    document->resetSeekingTimeByDirection();
}

void DocumentShell::seekTo(const Window& playerWindow, double seconds) {
    if (auto document = documentOf(playerWindow)) document->seekClamped(seconds, SeekPrecision::second);
}

void DocumentShell::setVolume(const Window& playerWindow, double volume) {
    Document::setVolume(static_cast<float>(volume), documentOf(playerWindow).get());
}

void DocumentShell::setPlaying(const Window& playerWindow, bool playing) {
    auto document = documentOf(playerWindow);
    if (!document || !document->hasMedia()) return;
    // The playback router: a live AirPlay session takes the command, else the local player.
    if (auto routed = documentHooks().airPlaySetPlaying; routed && routed(*document, playing)) return;
    if (playing) document->player()->play();
    else document->player()->pause();
}

void DocumentShell::performDocumentAction(const Window& playerWindow, const std::string& action) {
    if (auto document = documentOf(playerWindow)) document->perform(action, nullptr);
}

}  // namespace tavren
