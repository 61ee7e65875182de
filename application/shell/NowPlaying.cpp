#include "application/shell/NowPlaying.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/player/Player.h"
#include "application/shell/Application.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/system/DefaultApplications.h"

namespace tavren {

namespace {
int64_t microseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    const double us = seconds * 1e6;
    return us >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(us);
}
}  // namespace

NowPlaying::NowPlaying(std::weak_ptr<Application> application) : application_(std::move(application)) {}

NowPlaying::~NowPlaying() { end(); }

std::shared_ptr<ShellDocuments> NowPlaying::documents() const {
    auto app = application_.lock();
    return app ? app->documents() : nullptr;
}

std::shared_ptr<platform::Window> NowPlaying::window() const {
    // The document that counts as now playing, asked afresh each time: the main player window's when its media is
    // ready, else the first document's that is, else the main window's, else the first document's.
    auto app = application_.lock();
    if (!app) return nullptr;
    auto main = app->mainPlayerWindow();
    auto docs = app->documents();
    if (!docs) return main;
    if (main && docs->isReadyToPlay(*main)) return main;
    const auto windows = docs->documentWindows();
    for (const auto& w : windows)
        if (w && docs->isReadyToPlay(*w)) return w;
    if (main) return main;
    return windows.empty() ? nullptr : windows.front();
}

// The MIME types the player opens: those its desktop entry names, as installed, else as the program's resources
// hold it (a program run from its build).
std::vector<std::string> NowPlaying::openedMimeTypes() {
    if (auto installed = platform::DefaultApplications::desktopFilePath("com.tavren.Tavren.desktop"))
        return platform::DefaultApplications::mimeTypesOfDesktopFile(*installed);
    if (auto own = platform::Bundle::main().pathForResource("com.tavren.Tavren", "desktop"))
        return platform::DefaultApplications::mimeTypesOfDesktopFile(own->string());
    return {};
}

platform::NowPlayingInfo NowPlaying::infoOf(const std::optional<ShellDocuments::NowPlaying>& playing) {
    platform::NowPlayingInfo info;
    if (!playing) return info;
    info.status = playing->playing ? platform::NowPlayingInfo::Status::playing : platform::NowPlayingInfo::Status::paused;
    // Track ids are object paths: only letters, digits and '_' of the item's id are kept.
    std::string id;
    for (char c : playing->itemID)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') id.push_back(c);
    info.trackId = "/com/tavren/Tavren/Item/" + (id.empty() ? std::string("current") : id);
    info.title = playing->title;
    info.artist = playing->artist;
    info.album = playing->album;
    if (!playing->coverPath.empty()) info.artURL = "file://" + playing->coverPath;
    info.url = playing->url;
    info.lengthUs = microseconds(playing->duration);
    info.positionUs = microseconds(playing->position);
    info.rate = std::isfinite(playing->rate) ? playing->rate : 1.0;
    info.volume = std::isfinite(playing->volume) ? std::clamp(playing->volume, 0.0, 1.0) : 1.0;
    info.canGoNext = playing->hasNext;
    info.canGoPrevious = playing->hasPrevious;
    info.canSeek = playing->seekable;
    info.loop = playing->repeatMode == 2   ? platform::NowPlayingInfo::Loop::track
                : playing->repeatMode == 1 ? platform::NowPlayingInfo::Loop::playlist
                                           : platform::NowPlayingInfo::Loop::none;
    info.shuffle = playing->shuffled;
    return info;
}

bool NowPlaying::start() {
    if (controls_) return true;
    controls_ = platform::MediaControls::start(shared_from_this(), "Tavren", "com.tavren.Tavren", openedMimeTypes());
    if (!controls_) return false;
    std::weak_ptr<NowPlaying> weak = weak_from_this().lock();
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        Application::didChangeMainPlayerWindowNotification, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->update();
        });
    // Every finished seek of any player, posted on the queue its back end completed on: read on the main queue, so
    // the desktop hears of a seek while paused or shorter than a second too.
    seekObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        Player::didSeekNotification, nullptr, [weak](const platform::Notification&) {
            platform::DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock()) self->update(true);
            });
        });
    update();
    return true;
}

void NowPlaying::end() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    if (seekObserver_) platform::NotificationCenter::defaultCenter().removeObserver(seekObserver_);
    observer_ = {};
    seekObserver_ = {};
    controls_.reset();
}

void NowPlaying::update(bool seeked) {
    if (!controls_) return;
    std::optional<ShellDocuments::NowPlaying> now;
    auto docs = documents();
    auto w = window();
    if (docs && w) now = docs->nowPlaying(*w);
    auto info = infoOf(now);
    // Next and previous are offered whenever there is a document to send them to, with a media open or not.
    if (docs && w) info.canGoNext = info.canGoPrevious = true;
    const bool sameItem = last_ && now && last_->itemID == now->itemID;
    controls_->update(info);
    // A finished seek, or a jump of the position (more than a second beyond what playing would have moved), is a seek.
    if (sameItem && (seeked || std::fabs(now->position - last_->position) > 1.0 + std::fabs(now->rate) * 1.0))
        controls_->seeked(info.positionUs);
    last_ = now;
}

void NowPlaying::logCommandFromAirPlay() const {
    // A command relayed from an AirPlay device is kept in the AirPlay diagnostics (its event as the bus told it).
    const auto* event = currentCommandEvent();
    if (!event) return;
    const std::string description = event->description();
    if (description.find("AirPlay") == std::string::npos) return;
    airPlayLog("RemoteCommand", AirPlayLogFields{{"event", AirPlayLogValue(description)}}, std::nullopt, false);
}

void NowPlaying::play() {
    auto docs = documents();
    auto w = window();
    if (docs && w) {
        logCommandFromAirPlay();
        docs->setPlaying(*w, true);
    }
    update();
}

void NowPlaying::pause() {
    auto docs = documents();
    auto w = window();
    if (docs && w) {
        logCommandFromAirPlay();
        docs->setPlaying(*w, false);
    }
    update();
}

void NowPlaying::togglePlayPause() {
    auto docs = documents();
    auto w = window();
    if (docs && w) {
        logCommandFromAirPlay();
        docs->performDocumentAction(*w, "togglePlay:");
    }
    update();
}

void NowPlaying::next() {
    auto docs = documents();
    auto w = window();
    if (!docs || !w) return;
    logCommandFromAirPlay();
    docs->performDocumentAction(*w, "openNext:");
}

void NowPlaying::previous() {
    auto docs = documents();
    auto w = window();
    if (!docs || !w) return;
    logCommandFromAirPlay();
    docs->performDocumentAction(*w, "openPrevious:");
}

void NowPlaying::seek(int64_t offsetUs) {
    auto docs = documents();
    auto w = window();
    if (!docs || !w) return;
    logCommandFromAirPlay();
    docs->skip(*w, static_cast<double>(offsetUs) / 1e6);
    update();
}

void NowPlaying::setPosition(int64_t positionUs) {
    auto docs = documents();
    auto w = window();
    if (!docs || !w) return;
    logCommandFromAirPlay();
    docs->seekTo(*w, static_cast<double>(positionUs) / 1e6);
    update();
}

void NowPlaying::setVolume(double volume) {
    auto docs = documents();
    auto w = window();
    if (!docs || !w) return;
    docs->setVolume(*w, volume);
    update();
}

void NowPlaying::setLoop(platform::NowPlayingInfo::Loop loop) {
    auto docs = documents();
    auto w = window();
    if (!docs || !w) return;
    using Loop = platform::NowPlayingInfo::Loop;
    docs->performDocumentAction(*w, loop == Loop::track      ? "setRepeatOne:"
                                    : loop == Loop::playlist ? "setRepeatAll:"
                                                             : "setRepeatOff:");
    update();
}

void NowPlaying::setShuffle(bool on) {
    auto docs = documents();
    auto w = window();
    if (!docs || !w) return;
    auto now = docs->nowPlaying(*w);
    if (now && now->shuffled != on) docs->performDocumentAction(*w, "toggleShuffle:");
    update();
}

void NowPlaying::openURI(const std::string& uri) {
    // The same road as any other open request (the application's own schemes, files, web addresses).
    auto app = application_.lock();
    if (!app) return;
    if (auto delegate = app->delegate()) delegate->openURLs(*app, {uri});
}

void NowPlaying::raise() {
    auto app = application_.lock();
    if (!app) return;
    app->activate();
    // The main player window, else the one now playing: shown again (minimised or not) and brought forward.
    auto w = app->mainPlayerWindow();
    if (!w) w = window();
    if (w) w->makeKeyAndOrderFront();
}

void NowPlaying::quit() {
    if (auto app = application_.lock()) app->terminate();
}

}  // namespace tavren
