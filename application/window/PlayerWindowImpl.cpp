#include "application/window/PlayerWindowImpl.h"

#include "application/panels/themed/ThemeSupport.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/VideoFilters.h"
#include "application/media/EQPresets.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/media/player/Media.h"
#include "application/media/player/Player.h"
#include "application/engine/input/FFMedia.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/video/FFPlayer.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/menus/MainMenu.h"
#include "application/menus/SharedMenuItems.h"
#include "application/menus/TrackItems.h"
#include "application/menus/URLMenuItems.h"
#include "application/media/MediaImpl.h"
#include "application/shell/Application.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageContext.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

using namespace platform;

namespace tavren {
using defaults::Key;

namespace wg = windowgeometry;

namespace {

std::shared_ptr<UserDefaults> windowStore() { return UserDefaults::standard(); }
bool windowFlag(Key key) { return windowStore()->boolValue(defaults::storedName(key)); }
double windowNumber(Key key) { return windowStore()->doubleValue(defaults::storedName(key)); }
int64_t windowInteger(Key key) { return windowStore()->integer(defaults::storedName(key)); }

// A player window's style: titled, closable, miniaturizable, resizable, its content under a transparent title bar.
constexpr uint64_t kPlayerWindowStyle = WindowStyleMask::titled | WindowStyleMask::closable |
                                        WindowStyleMask::miniaturizable | WindowStyleMask::resizable;

bool isModifierMatch(const Event* event, uint64_t mask) {
    if (!event) return false;
    return (event->modifierFlags & ModifierFlags::deviceIndependentFlagsMask &
            (ModifierFlags::shift | ModifierFlags::control | ModifierFlags::option | ModifierFlags::command)) == mask;
}

}  // namespace

// ---- PlayerPlatformWindow ------------------------------------------------------------------------------------------

PlayerPlatformWindow::PlayerPlatformWindow(Rect contentRect, uint64_t styleMask) : Window(contentRect, styleMask) {}

std::shared_ptr<PlayerWindow> PlayerPlatformWindow::playerWindow() const { return owner_.lock(); }

bool PlayerPlatformWindow::isPopupMenuVisible() const {
    auto owner = owner_.lock();
    return owner && owner->isPopupMenuVisible();
}

Rect PlayerPlatformWindow::constrainFrameRect(Rect frame, const std::shared_ptr<Screen>& screen) const {
    if (level() == PlayerWindowImpl::kDesktopLevel) {
        if (auto own = this->screen()) return own->frame;
    }
    return Window::constrainFrameRect(frame, screen);
}

void PlayerPlatformWindow::sendEvent(const Event& event) {
    auto owner = owner_.lock();
    if (owner && event.type == EventType::keyDown) {
        if (event.keyCode == KeyCode::escape) {
            owner->handleEscape();
            return;
        }
        if (event.keyCode == KeyCode::space) {
            // The menu item bound to Space takes the key, whatever it answers.
            auto app = tavren::Application::shared();
            auto menu = app ? app->mainMenu() : nullptr;
            if (menu && app->spaceKeyMenuItem()) {
                menu->performKeyEquivalent(event);
                return;
            }
        }
    }
    if (owner && event.type == EventType::leftMouseDown) {
        mouseDownOnControl_ = false;
        if (auto frame = frameView())
            for (auto v = frame->hitTest(event.locationInWindow); v; v = v->superview())
                if (std::dynamic_pointer_cast<Control>(v)) mouseDownOnControl_ = true;
    }
    if (owner && (event.type == EventType::leftMouseUp || event.type == EventType::rightMouseUp ||
                  event.type == EventType::otherMouseUp)) {
        const bool onControl = event.type == EventType::leftMouseUp && mouseDownOnControl_;
        if (!onControl) owner->mouseActionController()->mouseUp(event);
    }
    if (event.type == EventType::flagsChanged) {
        if (auto app = Application::shared()) app->modifierFlagsChanged();
        return;
    }
    Window::sendEvent(event);
}

bool PlayerPlatformWindow::validateUserInterfaceItem(const UserInterfaceItem& item) {
    auto owner = owner_.lock();
    if (!owner) return Window::validateUserInterfaceItem(item);
    const std::string& action = item.action();
    if (action == "toggleFullScreen:") return owner->canToggleFullScreen();
    if (action == "togglePIP:") return owner->canEnterPIP();
    if (action == "toggleDesktopBackground:") return false;
    if (action == "saveScreenshot:" || action == "copy:") {
        auto d = owner->document();
        return d && d->mediaState() == Document::MediaState::readyToPlay;
    }
    if (auto answer = owner->validateVideoItem(item)) return *answer;
    if (auto answer = owner->validateSubtitleDisplayItem(item)) return *answer;
    for (auto [selector, tab] : {std::pair{"toggleMediaPanel:", ControlPanelTab::media},
                                 std::pair{"toggleVideoPanel:", ControlPanelTab::video},
                                 std::pair{"toggleAudioPanel:", ControlPanelTab::audio},
                                 std::pair{"toggleSubtitlePanel:", ControlPanelTab::subtitle},
                                 std::pair{"togglePlaylistPanel:", ControlPanelTab::playlist}}) {
        if (action != selector) continue;
        auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(owner->playerView());
        auto view = bridge ? bridge->playerView() : nullptr;
        if (auto menuItem = dynamic_cast<const MenuItem*>(&item))
            const_cast<MenuItem*>(menuItem)->setState(view && view->shownPanelKind() == tab ? 1 : 0);
        return true;
    }
    return Window::validateUserInterfaceItem(item);
}

void PlayerPlatformWindow::updateVideoPanels() {
    auto owner = owner_.lock();
    auto bridge = owner ? std::dynamic_pointer_cast<PlayerViewBridge>(owner->playerView()) : nullptr;
    if (!bridge) return;
    const auto& panels = bridge->playerView()->panels();
    auto it = panels.find(ControlPanelTab::video);
    if (it != panels.end() && it->second.view) it->second.view->updateSizeCells();
}

std::shared_ptr<PlaylistPanel> PlayerWindowImpl::playlistPanel() const {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    if (!bridge) return nullptr;
    const auto& panels = bridge->playerView()->panels();
    auto it = panels.find(ControlPanelTab::playlist);
    return it == panels.end() ? nullptr : std::dynamic_pointer_cast<PlaylistPanel>(it->second.view);
}

void PlayerWindowImpl::showPlaylistPanel() {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    if (bridge && !bridge->playerView()->isPanelShown(ControlPanelTab::playlist))
        bridge->playerView()->showPanel(ControlPanelTab::playlist);
}

void PlayerPlatformWindow::scrollWheel(const Event& event) {
    if (auto owner = owner_.lock()) owner->mouseActionController()->scrollWheel(event);
}

void PlayerPlatformWindow::magnify(const Event& event) {
    if (auto window = owner()) window->magnify(event.magnification);
}

void PlayerPlatformWindow::smartMagnify(const Event&) {
    if (auto window = owner()) window->smartMagnify();
}

void PlayerPlatformWindow::orderFront(Object* sender) {
    Window::orderFront(sender);
    if (auto owner = owner_.lock()) owner->presenter_->start();
}

void PlayerPlatformWindow::close() {
    if (auto owner = owner_.lock()) owner->presenter_->stop();
    Window::close();
}

void PlayerPlatformWindow::toggleFullScreen(Object* sender) {
    auto owner = owner_.lock();
    if (owner && !owner->canToggleFullScreen()) return;
    if (owner && owner->playerView()) owner->playerView()->hideSeekToolTip();
    Window::toggleFullScreen(sender);
}

// ---- PlayerWindowImpl: creation ------------------------------------------------------------------------------------

PlayerWindowImpl::PlayerWindowImpl() : videoEQ_(VideoEQ::defaultValue()) {}

std::shared_ptr<PlayerWindowImpl> PlayerWindowImpl::make(Rect contentRect) {
    auto window = std::make_shared<PlayerWindowImpl>();
    window->setUp(contentRect);
    window->wakeUp();
    return window;
}

void PlayerWindowImpl::setUp(Rect contentRect) {
    resizeCenter_ = defaults::enumValue<ResizeCenter>(*windowStore(), Key::resizeCenter);
    window_ = Window::create<PlayerPlatformWindow>(contentRect, kPlayerWindowStyle);
    window_->owner_ = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
    playerView_ = makePlayerViewAdaptor({0, 0, contentRect.width(), contentRect.height()});
    if (auto view = playerView_->view()) window_->setContentView(view);
    registerActions();
    presenter_ = PicturePresenter::make(std::static_pointer_cast<PlayerWindowImpl>(shared_from_this()));
}

void PlayerWindowImpl::wakeUp() {
    window_->setStyleMask(window_->styleMask() | WindowStyleMask::fullSizeContentView);
    window_->setMovableByWindowBackground(true);
    window_->setCollectionBehavior(2180);
    window_->setAcceptsMouseMovedEvents(true);
    auto& center = ObservationCenter::shared();
    auto defaults = std::static_pointer_cast<Observable>(windowStore());
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    auto follow = [&](Key key, std::function<void(PlayerWindowImpl&)> handler, bool initial) {
        std::string path = defaults::storedName(key);
        center.addObserver(
            ObserverRef(static_cast<const void*>(this)),
            [weak, handler](const KVNotification&) {
                // Settings change on any thread; the window reacts on the main thread.
                if (auto self = weak.lock()) self->onMain(handler);
            },
            defaults, path, initial ? KVOptions::initial : KVOptions::none);
        observedSettings_.push_back(path);
    };
    follow(Key::topmostMode, [](PlayerWindowImpl& w) { w.ud_topmostModeDidChange(); }, true);
    follow(Key::keepsWindowAspectRatio, [](PlayerWindowImpl& w) { w.ud_keepsWindowAspectRatioDidChange(); }, true);
    follow(Key::deinterlacer, [](PlayerWindowImpl& w) { w.deinterlacerDidChange(); }, true);
    follow(Key::theme, [](PlayerWindowImpl& w) { w.updateTheme(); }, false);
    follow(Key::transparentTitleBar, [](PlayerWindowImpl& w) {
        if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(w.playerView())) bridge->playerView()->updateTheme();
    }, false);
    systemThemeToken_ = NotificationCenter::distributedCenter().addObserver(
        "AppleInterfaceThemeChangedNotification", nullptr, [weak](const Notification&) {
            if (auto self = weak.lock()) self->onMain([](PlayerWindowImpl& w) { w.updateTheme(); });
        });
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->updateTheme();
    });
    follow(Key::letterBoxLineCount, [](PlayerWindowImpl& w) {
        if (auto layer = w.playerLayer()) layer->setLetterBoxLineCount(windowInteger(Key::letterBoxLineCount));
    }, false);
    updateSizeLimits();
}

PlayerWindowImpl::~PlayerWindowImpl() {
    if (presenter_) presenter_->stop();
    if (systemThemeToken_) NotificationCenter::distributedCenter().removeObserver(systemThemeToken_);
    auto& center = ObservationCenter::shared();
    auto defaults = windowStore();
    for (const auto& path : observedSettings_)
        center.removeObserver(ObserverRef(static_cast<const void*>(this)), defaults.get(), path);
    if (observingPlayer_) {
        if (auto player = observedPlayer_.lock())
            center.removeObserver(ObserverRef(static_cast<const void*>(this)), player.get(), "media");
        if (auto layer = observedPlayerLayer_.lock()) {
            for (const char* path : {"video.aspectRatio", "video.transform", "video.zoomRatio", "video.zoomCenter"})
                center.removeObserver(ObserverRef(static_cast<const void*>(this)), layer.get(), path);
        }
    }
}

void PlayerWindowImpl::onMain(std::function<void(PlayerWindowImpl&)> block) {
    if (DispatchQueue::isMainThread()) {
        block(*this);
        return;
    }
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    DispatchQueue::main()->async([weak, block = std::move(block)] {
        if (auto self = weak.lock()) block(*self);
    });
}

const std::shared_ptr<MouseActionController>& PlayerWindowImpl::mouseActionController() {
    if (!mouseActionController_) {
        std::weak_ptr<MouseActionTarget> target = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
        mouseActionController_ = std::make_shared<MouseActionController>(target);
    }
    return mouseActionController_;
}

bool PlayerWindowImpl::hasMedia() const {
    auto d = document();
    return d && d->player() && d->player()->media();
}

void PlayerWindowImpl::seekForEvent(Direction direction) {
    if (auto d = document())
        d->seekForEvent(direction == Direction::forward    ? SeekDirection::forward
                        : direction == Direction::backward ? SeekDirection::backward
                                                           : SeekDirection::none,
                        window_.get());
}

void PlayerWindowImpl::seekContinuously(GesturePhase phase, double delta) {
    auto d = document();
    if (!d) return;
    switch (phase) {
    case GesturePhase::began: d->seek(Document::SeekPhase::begin, delta); break;
    case GesturePhase::changed: d->seek(Document::SeekPhase::continueKeyFrame, delta); break;
    case GesturePhase::ended: d->seek(Document::SeekPhase::end, delta); break;
    }
}

void PlayerWindowImpl::togglePlay() {
    if (auto d = document()) d->togglePlay(window_.get());
}

void PlayerWindowImpl::perform(const std::string& action, std::optional<int> steps) {
    auto d = document();
    if (!d) return;
    for (int i = 0; i < std::max(1, steps.value_or(1)); ++i) d->perform(action, window_.get());
}

std::shared_ptr<PlayerWindowControllerImpl> PlayerWindowImpl::controller() const {
    return std::dynamic_pointer_cast<PlayerWindowControllerImpl>(window_->windowController());
}

std::shared_ptr<MessageOSD> PlayerWindowImpl::messageOSD() const {
    return playerView_ ? playerView_->messageOSD() : nullptr;
}

std::vector<std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleOutputOverlay>>>
PlayerWindowImpl::subtitleOverlays() const {
    std::vector<std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleOutputOverlay>>> overlays;
    auto layer = playerLayer();
    if (!layer) return overlays;
    for (const auto& [track, osd] : layer->subtitle()->trackOSDs())
        if (auto output = std::dynamic_pointer_cast<SubtitleOutputOverlay>(osd)) overlays.emplace_back(track, output);
    return overlays;
}

std::shared_ptr<Track> PlayerWindowImpl::videoTrack() const {
    auto layer = playerLayer();
    return layer ? layer->video()->track() : nullptr;
}

bool PlayerWindowImpl::canEnterPIP() const {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    auto view = bridge ? bridge->playerView() : nullptr;
    if (!view) return false;
    if (view->pip()) return true;  // in it: the command leaves it
    auto d = document();
    return d && d->mediaState() == Document::MediaState::readyToPlay && videoTrack() && PlayerView::isPIPAvailable();
}

void PlayerWindowImpl::togglePIP() {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    auto view = bridge ? bridge->playerView() : nullptr;
    if (!view || !canEnterPIP()) return;
    if (view->pip()) view->exitPIP();
    else view->enterPIP();
}

void PlayerWindowImpl::popUpMainMenu(const Event& event) {
    auto app = Application::shared();
    auto menu = app ? app->mainMenu() : nullptr;
    if (menu) Menu::popUpContextMenu(menu, event, window_->contentView());
}

void PlayerWindowImpl::resetAfterMediaClosed(bool idleLook, bool defaultVideoEQ) {
    if (idleLook) {
        if (!window_->isFullScreen()) setDrawsBackground(true);
        if (playerView_) playerView_->showUI();
    }
    if (defaultVideoEQ) applyVideoEQ(VideoEQ::defaultValue());
    if (auto layer = playerLayer()) {
        layer->setOsdType(PlayerLayer::OSDType::_2D);
        if (layer->layer()) layer->layer()->setNeedsLayout();
    }
    window_->setRepresentedURL("");
}

void PlayerWindowImpl::setDrawsBackground(bool on) {
    if (auto layer = playerLayer()) {
        layer->setDrawsBackground(on);
        layer->updateBackgroundVisibility();
    }
    // What the picture's place shows changed (the picture went, the background came, or the other way): the whole
    // view is drawn again, now and once the background's delayed change has settled, so no control repaints over a
    // stale picture.
    auto redisplay = [weak = std::weak_ptr<PlayerWindowImpl>(
                          std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock()))] {
        auto self = weak.lock();
        if (!self || !self->playerView()) return;
        if (auto view = self->playerView()->view()) view->setNeedsDisplay(true);
    };
    redisplay();
    DispatchQueue::main()->asyncAfter(0.25, redisplay);
}

bool PlayerWindowImpl::canFillScreen() const {
    if (isWindowed()) return false;
    Size d = displaySize();
    auto screen = window_->screen();
    if (!screen || d.height <= 0 || screen->frame.height() <= 0) return false;
    return std::abs(d.width / d.height - screen->frame.width() / screen->frame.height()) > 0.01;
}

std::pair<bool, bool> PlayerWindowImpl::fillScreenState() const {
    auto layer = playerLayer();
    const bool on = layer && layer->video()->layoutType() != VideoLayoutType::aspectFit;
    Size d = displaySize();
    auto screen = window_->screen();
    const bool wide = screen && d.height > 0 && screen->frame.height() > 0 &&
                      d.width / d.height > screen->frame.width() / screen->frame.height();
    return {on, wide};
}

// ---- Document binding ----------------------------------------------------------------------------------------------

void PlayerWindowImpl::startObservingPlayer() {
    auto d = document();
    if (!d) return;
    playerView_->setDocument(d);
    auto& center = ObservationCenter::shared();
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    ObserverRef me(static_cast<const void*>(this));
    auto player = std::static_pointer_cast<Observable>(d->player());
    center.addObserver(
        me,
        [weak](const KVNotification&) {
            if (auto self = weak.lock()) self->mediaDidChange();
        },
        player, "media", KVOptions::initial);
    observedPlayer_ = player;
    if (auto layer = playerLayer()) {
        auto observed = std::static_pointer_cast<Observable>(layer);
        auto geometry = [weak](const KVNotification&) {
            if (auto self = weak.lock())
                self->onMain([](PlayerWindowImpl& w) {
                    w.updateContentAspectRatio();
                    w.updateSizeLimits();
                });
        };
        center.addObserver(me, geometry, observed, "video.aspectRatio", KVOptions::initial);
        center.addObserver(me, geometry, observed, "video.transform", KVOptions::initial);
        // Zoom changes leave the window as it is.
        center.addObserver(me, [](const KVNotification&) {}, observed, "video.zoomRatio", KVOptions::initial);
        center.addObserver(me, [](const KVNotification&) {}, observed, "video.zoomCenter", KVOptions::initial);
        observedPlayerLayer_ = observed;
    }
    observingPlayer_ = true;
}

void PlayerWindowImpl::stopObservingPlayer() {
    auto d = document();
    if (!d) return;
    auto& center = ObservationCenter::shared();
    ObserverRef me(static_cast<const void*>(this));
    if (auto player = observedPlayer_.lock()) center.removeObserver(me, player.get(), "media");
    if (auto layer = observedPlayerLayer_.lock()) {
        for (const char* path : {"video.aspectRatio", "video.transform", "video.zoomRatio", "video.zoomCenter"})
            center.removeObserver(me, layer.get(), path);
    }
    observedPlayer_.reset();
    observedPlayerLayer_.reset();
    observingPlayer_ = false;
    playerView_->setDocument(nullptr);
}

void PlayerWindowImpl::mediaDidChange() {
    onMain([](PlayerWindowImpl& w) { w.applyMediaUpdate(true); });
}

void PlayerWindowImpl::applyMediaUpdate(bool) {
    updateContentAspectRatio();
    if (isWindowed()) {
        updateSizeLimits();
    } else {
        std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->updateSizeLimits();
        });
    }
}

void PlayerWindowImpl::ud_keepsWindowAspectRatioDidChange() {
    updateContentAspectRatio();
    updateSizeLimits();
}

// ---- Topmost and full screen ---------------------------------------------------------------------------------------

bool PlayerWindowImpl::isWindowed() const {
    return !window_->isFullScreen() && window_->level() != kDesktopLevel;
}

bool PlayerWindowImpl::isTopmost() const { return window_->level() == kFloatingLevel; }

void PlayerWindowImpl::setTopmost(bool on) { window_->setLevel(on ? kFloatingLevel : kNormalLevel); }

void PlayerWindowImpl::ud_topmostModeDidChange() {
    switch (windowInteger(Key::topmostMode)) {
    case 0: setTopmost(false); break;
    case 1: setTopmost(true); break;
    case 2: {
        auto d = document();
        setTopmost(d && d->isPlaying());
        break;
    }
    default: break;
    }
}

bool PlayerWindowImpl::canToggleFullScreen() const {
    if (window_->attachedSheet()) return false;
    auto d = document();
    if (d && d->mediaState() == Document::MediaState::readyToPlay)
        return !window_->isMiniaturized() && window_->level() != kDesktopLevel;
    return window_->isFullScreen();
}

bool PlayerWindowImpl::handleEscape() {
    if (playerView_->isPanelShown() && windowFlag(Key::usesEscapeKeyToCloseControlPanel)) {
        playerView_->closePanel();
        return true;
    }
    if (window_->isFullScreen()) {
        window_->toggleFullScreen(window_.get());
        return true;
    }
    if (window_->level() == kDesktopLevel) return true;
    auto d = document();
    if (d && d->player() && d->player()->media() && d->windowControllers().size() == 1) {
        d->perform("closeMedia:", window_.get());
        return true;
    }
    window_->performClose(window_.get());
    return true;
}

// ---- Title bar ---------------------------------------------------------------------------------------------------

namespace {
std::shared_ptr<PlayerViewTitleBar> platformWindowTitleBar(const PlayerPlatformWindow& window) {
    auto owner = window.owner();
    auto bridge = owner ? std::dynamic_pointer_cast<PlayerViewBridge>(owner->playerView()) : nullptr;
    return bridge && bridge->playerView() ? bridge->playerView()->titleBar.lock() : nullptr;
}
}  // namespace

void PlayerPlatformWindow::setTitle(const std::string& title) {
    Window::setTitle(title);
    auto update = [](PlayerPlatformWindow& w) {
        auto bar = platformWindowTitleBar(w);
        if (!bar) return false;
        if (auto label = bar->titleLabel.lock()) label->setStringValue(w.title());
        bar->layoutTitle();
        return true;
    };
    if (update(*this)) return;
    // Before the player view is connected: one main-queue turn later.
    std::weak_ptr<PlayerPlatformWindow> weak = sharedAs<PlayerPlatformWindow>();
    DispatchQueue::main()->async([weak, update] {
        if (auto self = weak.lock()) update(*self);
    });
}

void PlayerPlatformWindow::setRepresentedURL(const std::string& url) {
    Window::setRepresentedURL(url);
    if (auto bar = platformWindowTitleBar(*this)) bar->updateDocumentIcon(representedURL());
    auto owner = owner_.lock();
    auto controller = owner ? owner->controller() : nullptr;
    setTitle(controller ? controller->windowTitleForDocumentDisplayName("") : std::string());
}

void PlayerPlatformWindow::miniaturize(Object* sender) {
    auto application = platform::Application::shared();
    const Event* event = application ? application->currentEvent() : nullptr;
    if (event && (event->modifierFlags & ModifierFlags::option)) {
        for (const auto& w : application->windows())
            if (w && w->isVisible() && !w->isMiniaturized()) w->Window::miniaturize(sender);
        return;
    }
    Window::miniaturize(sender);
}

// ---- Messages and track states -------------------------------------------------------------------------------------

void PlayerWindowImpl::showMessage(const std::string& title, const std::string& info, bool digits) {
    auto osd = messageOSD();
    if (!osd) return;
    if (playerView_->setMessage(title, info, digits)) return;
    osd->hidePerformer.setStartingDate(std::nullopt);
    if (!windowFlag(Key::showsStatusMessage) || title.empty()) {
        osd->clear();
        return;
    }
    osd->message = title;
    osd->info = info;
    osd->isDigitInfo = digits;
    osd->submessages.clear();
    osd->urls.clear();
    osd->updateContents();
    std::weak_ptr<MessageOSD> weakOSD = osd;
    osd->hidePerformer.perform(DispatchQueue::main(), windowNumber(Key::autohideMessageInterval), [weakOSD] {
        if (auto o = weakOSD.lock()) o->clear();
    });
}

void PlayerWindowImpl::saveTrackState(bool delayed) {
    auto d = document();
    auto track = videoTrack();
    auto layer = playerLayer();
    if (!d || !track || !layer) return;
    auto item = d->playlist() ? d->playlist()->currentItem() : nullptr;
    auto id = track->id();
    if (delayed && (!item || !id)) return;
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    auto save = [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto doc = self->document();
        auto t = self->videoTrack();
        auto l = self->playerLayer();
        auto current = doc && doc->playlist() ? doc->playlist()->currentItem() : nullptr;
        if (!current || !t || !t->id() || !l) return;
        auto infos = current->option<std::vector<MediaItem::TrackInfo>>(MediaItem::CodingKey::selectedTracks)
                         .value_or(std::vector<MediaItem::TrackInfo>{});
        MediaItem::TrackInfo* info = nullptr;
        for (auto& i : infos)
            if (i.id == *t->id()) info = &i;
        if (!info) {
            infos.emplace_back(*t->id());
            info = &infos.back();
        }
        self->recordVideoState(*info, *t);
        current->setOption(MediaItem::CodingKey::selectedTracks, infos);
        ++self->trackStateSaveCount_;
    };
    if (delayed) trackStatePerformer_.perform(DispatchQueue::main(), 0.25, save);
    else save();
}

void PlayerWindowImpl::recordVideoState(MediaItem::TrackInfo& info, const Track&) const {
    auto layer = playerLayer();
    if (!layer) return;
    using TK = MediaItem::TrackInfo::CodingKey;
    const auto& video = *layer->video();
    info.setOption(TK::layoutType, video.layoutType());
    info.setOption(TK::zoomRatio, video.zoomRatio());
    info.setOption(TK::zoomCenter, video.zoomCenter());
    info.setOption(TK::aspectRatio, video.aspectRatio());
    info.setOption(TK::transform, video.transform());
    info.setOption(TK::videoEQ, videoEQ_);
}

void PlayerWindowImpl::applyVideoState(const Track&, const MediaItem::TrackInfo* saved, bool resetsMovieSettings) {
    auto layer = playerLayer();
    if (!layer) return;
    using TK = MediaItem::TrackInfo::CodingKey;
    auto video = layer->video();
    if (auto type = saved ? saved->option<VideoLayoutType>(TK::layoutType) : std::nullopt) {
        video->setLayoutType(*type);
    } else if (resetsMovieSettings) {
        VideoLayoutType type = VideoLayoutType::aspectFit;
        if (windowFlag(Key::autoFillScreen))
            type = windowInteger(Key::fillingType) == int64_t(FillingType::stretch) ? VideoLayoutType::resizeFill
                                                                              : VideoLayoutType::aspectFill;
        video->setLayoutType(type);
    }
    if (saved) {
        if (auto ratio = saved->option<double>(TK::aspectRatio); ratio && std::isfinite(*ratio) && *ratio > 0)
            video->setAspectRatio(*ratio);
        if (auto transform = saved->option<AffineTransform>(TK::transform)) video->setTransform(*transform);
        auto zoom = saved->option<double>(TK::zoomRatio);
        auto centre = saved->option<Point>(TK::zoomCenter);
        if (zoom && centre && std::isfinite(*zoom) && *zoom > 0) {
            video->setZoomRatio(*zoom);
            video->setZoomCenter(*centre);
        }
    }
    if (!resetsMovieSettings) return;  // the window keeps its equaliser
    auto eq = saved ? saved->option<VideoEQ>(TK::videoEQ) : std::nullopt;
    applyVideoEQ(eq ? *eq : VideoEQ::defaultValue());
}

// ---- Theme -------------------------------------------------------------------------------------------------------

void PlayerWindowImpl::updateTheme() {
    const int64_t setting = windowInteger(Key::theme);
    const Theme theme = setting == 0 ? Theme::dark : setting == 1 ? Theme::light : currentTheme(*windowStore());
    window_->setAppearance(Appearance::named(theme == Theme::dark ? Appearance::vibrantDark : Appearance::vibrantLight));
    if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_)) bridge->playerView()->updateTheme();
}

// ---- Subtitle display ----------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<Track>> PlayerWindowImpl::enabledSubtitleTracks() const {
    std::vector<std::shared_ptr<Track>> tracks;
    auto d = document();
    auto media = d ? d->player()->media() : nullptr;
    auto resources = media ? media->resources() : nullptr;
    if (!resources) return tracks;
    for (const auto& resource : *resources)
        for (const auto& track : resource.tracks)
            if (track && track->impl()->mediaType() == MediaType::subtitle && track->impl()->isEnabled())
                tracks.push_back(track);
    return tracks;
}

bool PlayerWindowImpl::isDisplayedHere(const std::shared_ptr<Track>& track) const {
    auto d = document();
    auto layer = playerLayer();
    return d && layer && d->player()->isDisplaying(track, layer.get());
}

void PlayerWindowImpl::subtitleDisplayDidChange() {
    auto hooks = documentHooks();
    if (hooks.menuNeedsUpdate) {
        hooks.menuNeedsUpdate("media", 1);
        hooks.menuNeedsUpdate("subtitle", 1);
    }
    if (auto d = document()) d->updateUI(UISource::tracks);
}

void PlayerWindowImpl::applySubtitleOutput(const std::shared_ptr<Track>& track,
                                           const std::optional<SubtitleDisplayOptions>& options) {
    auto d = document();
    auto layer = playerLayer();
    if (!track || !layer) return;
    // Only an enabled track of the open media is shown, once.
    if (d && track->impl()->isEnabled() && !isDisplayedHere(track)) {
        bool ofMedia = false;
        if (auto media = d->player()->media(); media && media->resources())
            for (const auto& resource : *media->resources())
                for (const auto& t : resource.tracks) ofMedia = ofMedia || t == track;
        if (ofMedia) d->player()->addOutlet(layer, track);
    }
    for (const auto& [t, osd] : layer->subtitle()->trackOSDs()) {
        if (t != track) continue;
        auto overlay = std::dynamic_pointer_cast<SubtitleOutputOverlay>(osd);
        if (!overlay) break;
        SubtitleDisplayOptions chosen;
        if (options) {
            chosen = *options;
        } else {
            std::optional<LanguageCode> language;
            if (auto code = track->impl()->languageCode()) language = LanguageCode::init(*code);
            chosen = defaults::subtitleOutputs(*windowStore(), language).display;
        }
        overlay->setSubtitleStyle(chosen.style);
        overlay->setLocation(chosen.location);
        break;
    }
    subtitleDisplayDidChange();
}

void PlayerWindowImpl::updateSubtitleOutlets(const std::shared_ptr<Track>& track) {
    auto d = document();
    auto layer = playerLayer();
    if (!d || !layer || !track) return;
    d->player()->removeOutlet(layer, track);
    bool stillShown = d->player()->isSpeaking(track);
    for (const auto& outlet : d->player()->outlets(track))
        if (std::dynamic_pointer_cast<PlayerLayer>(outlet)) stillShown = true;
    if (!stillShown && track->impl()->isEnabled()) d->setTrackEnabled(track);
    subtitleDisplayDidChange();
}

void PlayerWindowImpl::toggleSubtitleDisplay(long tag) {
    auto d = document();
    if (!d || !d->player()->media()) return;
    const std::string title = localized("Phx-TE-K7b.title", "MainMenu");
    if (tag < 0) {
        const auto all = enabledSubtitleTracks();
        std::vector<std::shared_ptr<Track>> shown;
        for (const auto& t : all)
            if (isDisplayedHere(t)) shown.push_back(t);
        showMessage(title, localized(shown.empty() ? "State > On" : "State > Off"));
        for (const auto& t : shown.empty() ? all : shown) {
            if (shown.empty()) applySubtitleOutput(t);
            else updateSubtitleOutlets(t);
            if (auto doc = document()) doc->updateTrackState(t, false);
        }
        return;
    }
    std::shared_ptr<Track> track;
    if (auto resources = d->player()->media()->resources())
        for (const auto& resource : *resources)
            for (const auto& t : resource.tracks)
                if (!track && t && t->id() && *t->id() == tag) track = t;
    if (!track) return;
    std::string name;
    if (auto code = track->impl()->languageCode())
        if (auto language = LanguageCode::init(*code))
            if (auto info = language->info()) name = info->nativeName.value_or(info->englishName);
    if (isDisplayedHere(track)) {
        showMessage(title, name + " " + localized("State > Off"));
        updateSubtitleOutlets(track);
    } else {
        showMessage(title, name + " " + localized("State > On"));
        applySubtitleOutput(track);
    }
    if (auto doc = document()) doc->updateTrackState(track, false);
}

void PlayerWindowImpl::toggleSubtitleHidden() {
    auto layer = playerLayer();
    if (!layer) return;
    const bool hidden = layer->subtitle()->isHidden();
    showMessage(localized(hidden ? "Subtitle > Show Subtitles" : "Subtitle > Hide Subtitles", "MainMenu"));
    layer->subtitle()->setIsHidden(!hidden);
}

void PlayerWindowImpl::setOSDType(PlayerLayer::OSDType type) {
    auto layer = playerLayer();
    if (!layer) return;
    layer->setOsdType(type);
    if (auto d = document()) {
        d->updateUI(UISource::tracks);
        d->updateCurrentItemOSDType();
    }
}

int PlayerWindowImpl::subtitleDisplayState() const {
    const auto all = enabledSubtitleTracks();
    size_t shown = 0;
    for (const auto& t : all)
        if (isDisplayedHere(t)) ++shown;
    if (all.empty() || shown == 0) return 0;
    return shown == all.size() ? 1 : -1;
}

std::optional<bool> PlayerWindowImpl::validateSubtitleDisplayItem(const UserInterfaceItem& item) const {
    const std::string& a = item.action();
    if (a != "toggleSubtitleDisplay:" && a != "changeOSDType:" && a != "toggleSubtitleHidden:") return std::nullopt;
    auto d = document();
    const bool ready = d && d->mediaState() == Document::MediaState::readyToPlay && d->player()->media();
    const auto all = ready ? enabledSubtitleTracks() : std::vector<std::shared_ptr<Track>>{};
    const bool anyShown = std::any_of(all.begin(), all.end(), [&](const auto& t) { return isDisplayedHere(t); });
    if (a == "toggleSubtitleDisplay:") return ready && !all.empty();
    if (a == "changeOSDType:") return ready && anyShown;
    auto layer = playerLayer();
    const bool hidden = ready && layer && layer->subtitle()->isHidden();
    if (auto menuItem = dynamic_cast<const MenuItem*>(&item))
        const_cast<MenuItem*>(menuItem)->setTitle(
            localized(hidden ? "Subtitle > Show Subtitles" : "Subtitle > Hide Subtitles", "MainMenu"));
    return ready && anyShown;
}

// ---- Video filters -------------------------------------------------------------------------------------------------

namespace {
// The default equaliser is made afresh each time, and its filters are never edited (an edit works on a copy), so
// its identifier and name tell it.
bool windowEQIsDefault(const VideoEQ& eq) {
    const VideoEQ d = VideoEQ::defaultValue();
    return eq.id == d.id && eq.name == d.name;
}
int windowEQIndexOf(const VideoEQ& eq, const std::string& name) {
    for (size_t i = 0; i < eq.filters.size(); ++i)
        if (eq.filters[i] && eq.filters[i]->name() == name) return int(i);
    return -1;
}
}  // namespace

void PlayerWindowImpl::applyVideoEQ(const VideoEQ& eq, std::optional<std::string> message,
                                    std::optional<std::string> info) {
    if (!videoTrack()) return;
    if (eq.id == videoEQ_.id && eq.id > 0 && eq.name == videoEQ_.name) return;
    const bool hasMessage = message && !message->empty();
    if (hasMessage) showMessage(*message, info.value_or(""));
    if (eq.id >= 1) lastAppliedVideoEQId_ = eq.id;
    else if (windowEQIsDefault(eq)) lastAppliedVideoEQId_.reset();
    videoEQ_ = eq;
    if (auto d = document()) d->updateUI(UISource::videoEQ);
    updateLayerVideoEQ();
    if (message && document()) saveTrackState(false);
}

void PlayerWindowImpl::updateLayerVideoEQ() {
    auto layer = playerLayer();
    if (!layer) return;
    const bool anyEnabled = std::any_of(videoEQ_.filters.begin(), videoEQ_.filters.end(),
                                        [](const auto& f) { return f && f->isEnabled(); });
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    auto view = bridge ? bridge->playerView() : nullptr;
    if (anyEnabled) {
        if (view && !view->layerUsesCoreImageFilters) view->layerUsesCoreImageFilters = true;
        layer->video()->setVideoEQ(videoEQ_);
    } else {
        layer->video()->setVideoEQ(std::nullopt);
        if (view && view->layerUsesCoreImageFilters) view->layerUsesCoreImageFilters = false;
    }
    if (presenter_) presenter_->refresh();
}

void PlayerWindowImpl::setUsesVideoEQ(bool on) {
    usesVideoEQ_ = on;
    if (auto d = document()) d->updateUI(UISource::usesVideoEQ);
    std::vector<std::string> names;
    for (const auto& f : videoEQ_.filters)
        if (f) names.push_back(f->name());
    for (const auto& name : names) applyVideoFilter(name, std::any(on), "enabled");
}

void PlayerWindowImpl::applyVideoFilter(const std::string& filterName, const std::any& value, const std::string& key) {
    auto track = videoTrack();
    if (!track) return;
    if (videoEQ_.id > 0 || windowEQIsDefault(videoEQ_)) applyVideoEQ(VideoEQ::copied(videoEQ_));
    const int i = windowEQIndexOf(videoEQ_, filterName);
    if (i < 0) return;
    const auto& filter = videoEQ_.filters[size_t(i)];
    if (key == "enabled") {
        const bool* flag = std::any_cast<bool>(&value);
        filter->setEnabled(flag && *flag);
        showMessage(videoFilterDisplayName(filterName), localized(flag && *flag ? "State > On" : "State > Off"));
        updateLayerVideoEQ();
    } else {
        if (const double* number = std::any_cast<double>(&value)) filter->setNumberValue(key, *number);
        else if (const float* single = std::any_cast<float>(&value)) filter->setNumberValue(key, *single);
        else if (const auto* vector = std::any_cast<std::vector<double>>(&value)) filter->setVectorValue(key, *vector);
        // The layer holds the same filter objects: the running picture changes on its next drawing.
        if (auto layer = playerLayer(); layer && layer->video()->videoLayer() && presenter_) presenter_->refresh();
    }
    changedFilterName_ = filterName;
    if (auto d = document()) d->updateUI(UISource::changedFilterName);
    auto d = document();
    if (d && d->playlist() && d->playlist()->currentItem() && track->id()) saveTrackState(true);
}

std::any PlayerWindowImpl::videoEQValue(const std::string& filterName, const std::string& key) const {
    const int i = windowEQIndexOf(videoEQ_, filterName);
    if (i < 0) return {};
    const auto& filter = videoEQ_.filters[size_t(i)];
    if (key == "enabled") return filter->isEnabled();
    if (auto number = filter->numberValue(key)) return *number;
    if (auto attributes = filter->attributes(key); attributes && attributes->kind == CIFilterAttributes::Kind::position)
        return filter->vectorValue(key);
    return {};
}

void PlayerWindowImpl::addFilter(const std::string& filterName, bool enabled) {
    if (windowEQIndexOf(videoEQ_, filterName) >= 0) return;
    auto filter = CIFilter::make(filterName);
    if (!filter) return;
    filter->setEnabled(enabled);
    VideoEQ copy = VideoEQ::copied(videoEQ_);
    copy.filters.push_back(filter);
    applyVideoEQ(copy, localized("State > Add Filter"), videoFilterDisplayName(filterName));
}

void PlayerWindowImpl::removeFilter(const std::string& filterName) {
    const int i = windowEQIndexOf(videoEQ_, filterName);
    if (i < 0) return;
    VideoEQ copy = VideoEQ::copied(videoEQ_);
    copy.filters.erase(copy.filters.begin() + i);
    applyVideoEQ(copy, localized("State > Remove Filter"), videoFilterDisplayName(filterName));
}

void PlayerWindowImpl::revertFilter(const std::string& filterName) {
    const int i = windowEQIndexOf(videoEQ_, filterName);
    if (i < 0) return;
    VideoEQ copy = VideoEQ::copied(videoEQ_);
    copy.filters[size_t(i)]->setDefaults();
    applyVideoEQ(copy, localized("State > Revert Filter"), videoFilterDisplayName(filterName));
}

void PlayerWindowImpl::removeAllFilters() {
    if (videoEQ_.filters.empty()) return;
    VideoEQ copy = VideoEQ::copied(videoEQ_);
    copy.filters.clear();
    applyVideoEQ(copy, localized("Menu > Remove All"));
}

void PlayerWindowImpl::toggleVideoEQPreset(int64_t presetId) {
    for (const auto& preset : VideoEQPresetStore::shared().presets()) {
        if (preset.id != presetId) continue;
        if (preset.id == videoEQ_.id)
            applyVideoEQ(VideoEQ::defaultValue(), localized("State > Filter Preset"), localized("State > Off"));
        else
            applyVideoEQ(preset, localized("State > Filter Preset"), preset.name);
        return;
    }
}

void PlayerWindowImpl::toggleFilter(int64_t tag) {
    auto name = videoFilterName(tag);
    if (!name) return;
    if (windowEQIndexOf(videoEQ_, *name) >= 0) removeFilter(*name);
    else addFilter(*name, true);
}

void PlayerWindowImpl::updateVideoEQPreset(int64_t presetId) {
    auto& store = VideoEQPresetStore::shared();
    for (const auto& preset : store.presets()) {
        if (preset.id != presetId) continue;
        VideoEQ updated{preset.id, preset.name, videoEQ_.filters};
        store.updatePreset(updated);
        applyVideoEQ(updated, localized("State > Filter Preset"), preset.name);
        return;
    }
}

void PlayerWindowImpl::addVideoEQPreset() {
    auto hooks = documentHooks();
    if (!document() || !hooks.showAddNameSheet) return;
    std::vector<std::string> names;
    for (const auto& preset : VideoEQPresetStore::shared().presets()) names.push_back(preset.name);
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    hooks.showAddNameSheet(ControlPanelTab::video, shared_from_this(), names, [weak](std::optional<std::string> name) {
        auto self = weak.lock();
        if (!self || !name || name->empty()) return;
        std::vector<std::shared_ptr<CIFilter>> copies;
        for (const auto& f : self->videoEQ_.filters)
            if (f) copies.push_back(f->copy());
        auto preset = VideoEQPresetStore::shared().addPreset(*name, copies);
        self->applyVideoEQ(preset, localized("State > Filter Preset"), preset.name);
    });
}

// ---- Sizing --------------------------------------------------------------------------------------------------------

Rect PlayerWindowImpl::visibleFrame() const {
    auto screen = window_->screen();
    if (!screen) screen = Screen::main();
    if (!screen) return {0, 0, std::numeric_limits<double>::max() / 4, std::numeric_limits<double>::max() / 4};
    return screen->visibleFrame;
}

Rect PlayerWindowImpl::frameForContentSize(Size content, Rect current) const {
    return wg::frameForContentSize(content, current, visibleFrame(), window_->minSize(), resizeCenter_);
}

Size PlayerWindowImpl::displaySize() const {
    auto layer = playerLayer();
    return layer ? layer->video()->displaySize() : Size{0, 0};
}

Size PlayerWindowImpl::shownSize() const {
    auto layer = playerLayer();
    if (!layer) return {0, 0};
    auto v = layer->video()->videoLayer();
    return v ? v->frame().size : Size{0, 0};
}

double PlayerWindowImpl::relativeSize() const {
    Size d = displaySize();
    return d.width > 0 ? shownSize().width / d.width : 0;
}

void PlayerWindowImpl::updateSizeLimits() {
    auto d = document();
    bool hasMedia = d && d->player() && d->player()->media();
    bool hasVideo = videoTrack() != nullptr;
    // The minimum is computed against the window's own minimum of 360 × 100.
    window_->setMinSize({wg::kMinContentWidth, wg::kMinContentHeight});
    auto limits = wg::sizeLimits(hasMedia, hasVideo, displaySize(), window_->frame(), visibleFrame(), resizeCenter_);
    window_->setMinSize(limits.minSize);
    window_->setMaxSize(limits.maxSize);
}

void PlayerWindowImpl::updateContentAspectRatio() {
    if (videoTrack() && windowFlag(Key::keepsWindowAspectRatio)) {
        Size d = displaySize();
        window_->setContentAspectRatio({d.width > 0 ? d.width : 1, d.height > 0 ? d.height : 1});
    } else {
        window_->setContentAspectRatio({0, 0});
    }
}

void PlayerWindowImpl::setFrameAnimated(Rect frame, bool display, bool animate) {
    playerView_->hideSeekToolTip();
    auto layer = playerLayer();
    if (animate && layer) layer->prepareForResize(frame.size);
    window_->setFrame(frame, display, animate);
    if (layer) layer->layout();
    if (animate && layer) {
        layer->setDrawsOSDsInLiveResize(true);
        layer->updateOSDs();
        // The resize is over: the letter box measures the new size again instead of interpolating.
        layer->letterBox()->setLiveResize(std::nullopt);
        layer->layer()->setNeedsLayout();
    }
}

double PlayerWindowImpl::pixelMatchedRatio(double ratio) const {
    return wg::pixelMatchedRatio(ratio, window_->backingScaleFactor(), windowFlag(Key::usesPixelMatching));
}

void PlayerWindowImpl::setLayout(VideoLayoutType type) {
    auto layer = playerLayer();
    if (!layer) return;
    layer->video()->setLayoutType(type);
    layer->layout();
}

void PlayerWindowImpl::sizeToRatio(double ratio) {
    if (!(ratio > 0)) return;
    double r = pixelMatchedRatio(ratio);
    auto layer = playerLayer();
    if (!isWindowed()) {
        zoomInWindow(r);
    } else if (layer) {
        Size d = displaySize();
        Size target = r > 0 ? Size{d.width * r, d.height * r} : Size{0, 0};
        Rect frame = frameForContentSize(target, window_->frame());
        if (layer->video()->layoutType() == VideoLayoutType::zoom) setLayout(VideoLayoutType::aspectFit);
        setFrameAnimated(frame, true, windowFlag(Key::animatesWindowResize));
        setLayout(VideoLayoutType::aspectFit);
        scheduleSizeSubmessage();
    }
    if (videoTrack()) saveTrackState(false);
}

void PlayerWindowImpl::sizeToUserVideoSize() {
    Size d = displaySize();
    double longer = std::max(d.width, d.height);
    if (longer <= 0) return;
    sizeToRatio(windowNumber(Key::userVideoSize) / longer);
}

void PlayerWindowImpl::sizeToFitScreen() {
    if (isWindowed()) {
        Size target = wg::fitSize(displaySize(), visibleFrame().size);
        setFrameAnimated(frameForContentSize(target, window_->frame()), true, windowFlag(Key::animatesWindowResize));
    }
    setLayout(VideoLayoutType::aspectFit);
    scheduleSizeSubmessage();
    if (videoTrack()) saveTrackState(false);
}

void PlayerWindowImpl::zoomInWindow(double ratio) {
    auto layer = playerLayer();
    if (!layer || !videoTrack()) return;
    if (layer->video()->layoutType() != VideoLayoutType::zoom) setLayout(VideoLayoutType::zoom);
    layer->video()->setZoomRatio(ratio);
    layer->layout();
    scheduleSizeSubmessage();
}

double PlayerWindowImpl::steppedRatio(double step) const { return wg::steppedRatio(relativeSize(), step); }

void PlayerWindowImpl::resizeOrZoom(double ratio) {
    if (!videoTrack()) return;
    if (!isWindowed()) {
        zoomInWindow(ratio);
    } else {
        Size d = displaySize();
        Size target = ratio > 0 ? Size{d.width * ratio, d.height * ratio} : Size{0, 0};
        Size fit = wg::fitSize(d, visibleFrame().size);
        if (!(fit.width < target.width) && !(fit.height < target.height)) {
            Rect frame = frameForContentSize(target, window_->frame());
            playerView_->hideSeekToolTip();
            window_->setFrame(frame, true, false);
            setLayout(VideoLayoutType::aspectFit);
            scheduleSizeSubmessage();
        } else {
            zoomInWindow(ratio);
        }
    }
    saveTrackState(true);
}

void PlayerWindowImpl::scheduleSizeSubmessage() {
    auto layer = playerLayer();
    double delay = layer && layer->video()->layoutType() == VideoLayoutType::zoom ? 0.25 : 0;
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    additionalSubmessagePerformer_.perform(DispatchQueue::main(), delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto osd = self->messageOSD();
        if (!osd) return;
        if (self->playerView_->addSubmessage(self->videoSizeInfo().text)) return;
        osd->submessages.push_back(self->videoSizeInfo().text);
        osd->updateContents();
    });
}

wg::VideoSizeInfo PlayerWindowImpl::videoSizeInfo() const {
    auto d = document();
    bool hasMedia = d && d->player() && d->player()->media();
    auto screen = window_->screen();
    Rect area = screen ? (isWindowed() ? screen->visibleFrame : screen->frame) : visibleFrame();
    return wg::videoSizeInfo(displaySize(), shownSize(), area, window_->backingScaleFactor(),
                             windowFlag(Key::usesPixelMatching), windowNumber(Key::userVideoSize), hasMedia,
                             localized("State > N/A"));
}

Rect PlayerWindowImpl::defaultWindowedFrame(Rect current) const {
    if (!videoTrack()) return frameForContentSize({640, 360}, current);
    Size d = displaySize();
    auto size = defaults::enumValue<DefaultWindowSize>(*windowStore(), Key::defaultSizeWindowed);
    if (size == DefaultWindowSize::fitScreen)
        return frameForContentSize(wg::fitSize(d, visibleFrame().size), current);
    double ratio = 1;
    switch (size) {
    case DefaultWindowSize::half: ratio = 0.5; break;
    case DefaultWindowSize::twice: ratio = 2; break;
    case DefaultWindowSize::userSize: {
        double longer = std::max(d.width, d.height);
        ratio = longer > 0 ? windowNumber(Key::userVideoSize) / longer : 0;
        break;
    }
    default: ratio = 1; break;
    }
    ratio = pixelMatchedRatio(ratio);
    Size content = ratio > 0 ? Size{d.width * ratio, d.height * ratio} : Size{0, 0};
    return frameForContentSize(content, current);
}

void PlayerWindowImpl::adjustForLoadedMedia() {
    if (!videoTrack()) {
        if (isWindowed()) {
            double w = window_->minSize().width;
            setFrameAnimated(frameForContentSize({w, w}, window_->frame()), true, windowFlag(Key::animatesWindowResize));
        }
        return;
    }
    auto applyDefault = [](PlayerWindowImpl& w, Key key) {
        switch (defaults::enumValue<DefaultWindowSize>(*windowStore(), key)) {
        case DefaultWindowSize::current: break;
        case DefaultWindowSize::half: w.sizeToRatio(0.5); break;
        case DefaultWindowSize::normal: w.sizeToRatio(1); break;
        case DefaultWindowSize::twice: w.sizeToRatio(2); break;
        case DefaultWindowSize::userSize: w.sizeToUserVideoSize(); break;
        case DefaultWindowSize::fitScreen: w.sizeToFitScreen(); break;
        }
    };
    if (isWindowed()) {
        applyDefault(*this, Key::defaultSizeWindowed);
        if (windowFlag(Key::autoFullScreen)) {
            window_->toggleFullScreenDirectly(window_.get());
            std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
            DispatchQueue::main()->asyncAfter(1.0, [weak, applyDefault] {
                if (auto self = weak.lock()) applyDefault(*self, Key::defaultSizeFullSized);
            });
        }
    } else {
        applyDefault(*this, Key::defaultSizeFullSized);
    }
}

std::optional<bool> PlayerWindowImpl::validateVideoItem(const UserInterfaceItem& item) const {
    const std::string& a = item.action();
    auto d = document();
    if (d) {
        auto hooks = documentHooks();
        if (hooks.isAirPlayActive && hooks.isAirPlayActive(*d)) return false;
    }
    auto layer = playerLayer();
    const bool hasVideo = videoTrack() != nullptr;
    static const char* const needVideo[] = {
        "sizeToHalfSize:", "sizeToActualSize:", "sizeToDoubleSize:", "sizeToUserSize:", "fitToScreen:",
        "changeAspectRatio:", "rotateLeft:", "rotateRight:", "flipHorizontal:", "flipVertical:", "revertTransform:",
        "toggleVideoEQPreset:", "toggleFilter:", "removeAllFilters:"};
    for (const char* s : needVideo)
        if (a == s) return hasVideo;
    const double zoomRatio = layer ? layer->video()->zoomRatio() : 1;
    const auto layout = layer ? layer->video()->layoutType() : VideoLayoutType::aspectFit;
    if (a == "increaseSize:" || a == "zoomIn:") return hasVideo && zoomRatio < wg::kMaxRelativeSize;
    auto zoomOutAllowed = [&] { return hasVideo && (zoomRatio > wg::kMinRelativeSize || layout != VideoLayoutType::resizeFill); };
    if (a == "decreaseSize:") {
        if (!hasVideo) return false;
        if (!isWindowed()) return zoomOutAllowed();
        Size dsz = displaySize();
        Rect current = window_->frame();
        Rect quarter = frameForContentSize({dsz.width * 0.25, dsz.height * 0.25}, current);
        return quarter.width() < current.width() && quarter.height() < current.height();
    }
    if (a == "zoomOut:") return zoomOutAllowed();
    if (a == "moveZoomLeft:" || a == "moveZoomRight:" || a == "moveZoomUp:" || a == "moveZoomDown:" ||
        a == "quitZoom:")
        return layer && layout == VideoLayoutType::zoom && layer->video()->isZoomedBeyondBounds();
    if (a == "toggleFillScreen:") return hasVideo && !isWindowed();
    if (a == "updateVideoEQ:") return hasVideo && lastAppliedVideoEQId_ && videoEQ_.id != *lastAppliedVideoEQId_;
    if (a == "addVideoEQPreset:") return hasVideo && !videoEQ_.filters.empty();
    if (a == "hdrToneMappingAction:") return canToneMapHDR();
    return std::nullopt;
}

// ---- Zoom, aspect, rotation ----------------------------------------------------------------------------------------

void PlayerWindowImpl::zoomStep(double step) {
    if (!videoTrack()) return;
    double r = steppedRatio(step);
    char info[32];
    std::snprintf(info, sizeof info, "%.d%%", static_cast<int>(std::trunc(100 * r)));
    showMessage(localized("State > Video Size"), info, true);
    zoomInWindow(r);
    saveTrackState(true);
}

void PlayerWindowImpl::quitZoom() {
    if (!videoTrack()) return;
    showMessage(localized("2W7-2w-6SZ.title", "MainMenu"));
    setLayout(VideoLayoutType::aspectFit);
    saveTrackState(false);
}

void PlayerWindowImpl::moveZoom(double dx, double dy) {
    auto layer = playerLayer();
    if (!layer) return;
    Size d = displaySize();
    Point c = layer->video()->zoomCenter();
    layer->video()->setZoomCenter({c.x + dx * d.width / 20, c.y + dy * d.height / 20});
    layer->layout();
    saveTrackState(true);
}

void PlayerWindowImpl::magnify(double magnification) {
    if (!windowFlag(Key::supportsMagnifyGesture)) return;
    auto layer = playerLayer();
    if (layer && layer->drawsOSDsInLiveResize()) layer->setDrawsOSDsInLiveResize(false);
    resizeOrZoom(steppedRatio(magnification));
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    magnifyPerformer_.perform(DispatchQueue::main(), 0.25, [weak] {
        auto self = weak.lock();
        auto l = self ? self->playerLayer() : nullptr;
        if (!l) return;
        l->setDrawsOSDsInLiveResize(true);
        l->updateOSDs();
    });
}

void PlayerWindowImpl::smartMagnify() {
    if (!windowFlag(Key::supportsSmartMagnifyGesture)) return;
    double m = windowNumber(Key::smartMagnifyRatio);
    auto layer = playerLayer();
    if (!layer) return;
    if (isWindowed() && layer->video()->layoutType() == VideoLayoutType::aspectFit)
        sizeToRatio(relativeSize() == 1 ? m : 1);
    else
        sizeToRatio(layer->video()->zoomRatio() == 1 ? m : 1);
}

void PlayerWindowImpl::changeAspectRatio(long tag) {
    auto ratio = makeEnum<AspectRatio>(tag);
    if (!ratio) return;
    showMessage(localized("MZn-dD-B6s.title", "MainMenu"), localized("AspectRatio." + std::to_string(tag)));
    updateLayoutType(videoTrack(), ratio, std::nullopt);
}

void PlayerWindowImpl::updateLayoutType(const std::shared_ptr<Track>& track, std::optional<AspectRatio> ratio,
                                        std::optional<double> customRatio) {
    auto layer = playerLayer();
    if (!layer) return;
    const double R = relativeSize();
    double value = 1;
    if (ratio && (*ratio == AspectRatio::dar || *ratio == AspectRatio::sar)) {
        Size s = track && track->impl() ? (*ratio == AspectRatio::dar ? track->impl()->naturalSize()
                                                                       : track->impl()->encodedSize())
                                         : Size{0, 0};
        value = s.height != 0 ? s.width / s.height : 1;
    } else if (ratio) {
        value = static_cast<double>(static_cast<int64_t>(*ratio)) / 100;
    } else if (customRatio) {
        value = *customRatio;
    }
    layer->video()->setAspectRatio(value);
    if (isWindowed()) {
        auto previous = layer->video()->layoutType();
        setLayout(VideoLayoutType::resizeFill);
        Size d = displaySize();
        Size target = R > 0 ? Size{d.width * R, d.height * R} : Size{0, 0};
        setFrameAnimated(frameForContentSize(target, window_->frame()), true, windowFlag(Key::animatesWindowResize));
        setLayout(previous);
    } else if (auto c = controller()) {
        c->invalidateWindowedFrame(VideoLayoutType::aspectFit);
    }
    saveTrackState(false);
}

void PlayerWindowImpl::toggleFillScreen(bool alternate) {
    auto layer = playerLayer();
    if (!layer) return;
    VideoLayoutType preferred =
        windowInteger(Key::fillingType) == 1 ? VideoLayoutType::resizeFill : VideoLayoutType::aspectFill;
    VideoLayoutType other =
        preferred == VideoLayoutType::resizeFill ? VideoLayoutType::aspectFill : VideoLayoutType::resizeFill;
    VideoLayoutType target = alternate ? other : preferred;
    std::string info;
    VideoLayoutType next;
    if (layer->video()->layoutType() == target) {
        info = localized("State > Off");
        next = VideoLayoutType::aspectFit;
    } else {
        info = "(" + localized(target == VideoLayoutType::aspectFill ? "FillingType.crop" : "FillingType.stretch") + ")";
        next = target;
    }
    showMessage(localized("DId-jR-I3o.title", "MainMenu"), info);
    setLayout(next);
    if (!isWindowed())
        if (auto c = controller()) c->windowedStates().layoutType = next;
    saveTrackState(false);
}

void PlayerWindowImpl::rotate(bool left) {
    auto layer = playerLayer();
    if (!layer) return;
    showMessage(localized(left ? "Uve-QB-IKO.title" : "qIy-fr-bAv.title", "MainMenu"));
    layer->video()->setTransform(wg::rotatedQuarter(layer->video()->transform(), left));
    layer->layout();
    if (isWindowed()) rotateFrame();
    else if (auto c = controller()) c->invalidateWindowedFrame(VideoLayoutType::aspectFit);
    saveTrackState(true);
}

void PlayerWindowImpl::flip(bool horizontal) {
    auto layer = playerLayer();
    if (!layer) return;
    showMessage(localized(horizontal ? "dmk-i5-h2v.title" : "Fvm-Nb-4Tg.title", "MainMenu"));
    layer->video()->setTransform(wg::flipped(layer->video()->transform(), horizontal));
    layer->layout();
    saveTrackState(true);
}

void PlayerWindowImpl::revertTransform() {
    auto layer = playerLayer();
    if (!layer) return;
    showMessage(localized("3Hb-Tz-dJ5.title", "MainMenu"));
    bool wasQuarter = wg::isQuarterTurned(layer->video()->transform());
    auto track = videoTrack();
    AffineTransform t = track && track->impl() ? track->impl()->preferredTransform() : AffineTransform::identity();
    layer->video()->setTransform(t);
    layer->layout();
    if (isWindowed() && wasQuarter != wg::isQuarterTurned(t)) rotateFrame();
    saveTrackState(false);
}

void PlayerWindowImpl::rotateFrame() {
    // The content turns a quarter: width and height swap about the frame's centre.
    Rect f = window_->frame();
    Size swapped{f.height(), f.width()};
    setFrameAnimated(frameForContentSize(swapped, f), true, windowFlag(Key::animatesWindowResize));
}

// ---- Decoding ------------------------------------------------------------------------------------------------------

void PlayerWindowImpl::changeVideoDecodeMode(long tag) {
    if (tag < 0 || tag > 2) return;
    auto track = videoTrack();
    if (!track || !track->impl() || track->impl()->isAttachedPicture()) return;
    static const char* const titles[] = {"VideoDecodeMode.software", "VideoDecodeMode.hardware",
                                         "VideoDecodeMode.hardwareRetry"};
    showMessage(localized("Menu > Video Decode"), localized(titles[tag]));
    auto d = document();
    if (d && d->player()) d->player()->setVideoDecodeMode(static_cast<VideoDecodeMode>(tag), track);
    auto hooks = documentHooks();
    if (hooks.menuNeedsUpdate) {
        hooks.menuNeedsUpdate("media", 1);
        hooks.menuNeedsUpdate("video", 1);
    }
    if (d) d->updateUI(UISource::tracks);
}

void PlayerWindowImpl::changeHDRToneMapping(long tag) {
    auto d = document();
    auto ff = d && d->player() ? std::dynamic_pointer_cast<FFPlayer>(d->player()->impl()) : nullptr;
    auto engine = ff ? ff->player() : nullptr;
    if (engine && engine->video) {
        auto video = engine->video;
        if (tag == 0 || tag == 1) {
            video->setHdrToneMapping(static_cast<HDRToneMapping>(tag));
        } else {
            video->setHdrBrightnessRequested(static_cast<double>(-tag));
            engine->performWhilePaused([video] { video->applyColorSettings(false); });
        }
    }
    auto hooks = documentHooks();
    if (hooks.menuNeedsUpdate) hooks.menuNeedsUpdate("video", 2048);
    if (d) {
        d->updateUI(UISource::hdr);
        d->updateUI(UISource::dv);
    }
}

void PlayerWindowImpl::deinterlacerDidChange() {
    auto deinterlacer = defaults::enumValue<Deinterlacer>(*windowStore(), Key::deinterlacer);
    auto track = videoTrack();
    if (!track || !track->impl() || !track->impl()->isInterlaced()) return;
    auto d = document();
    if (d && d->player() && d->player()->impl()) d->player()->impl()->setVideoOutOption(deinterlacer, *track->impl());
}

bool PlayerWindowImpl::canToneMapHDR() const {
    auto d = document();
    auto media = d && d->player() ? d->player()->media() : nullptr;
    auto ff = media ? std::dynamic_pointer_cast<FFMedia>(media->impl()) : nullptr;
    auto main = ff && ff->asset() ? ff->asset()->mainVideoTrack() : nullptr;
    if (!main || !main->isHDR()) return false;
    return !main->isDolbyVision() || main->isHDRCompatableDolbyVision();
}

std::shared_ptr<View> PlayerWindowImpl::hdrMenuAnchor(Object* sender) const {
    // The menu pops up from the view that sent the action; a menu item or a key has no place on screen, so the
    // window's own HDR button stands in for it.
    if (auto view = dynamic_cast<View*>(sender)) {
        if (auto shared = view->sharedAs<View>()) return shared;
    }
    if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_))
        if (auto button = bridge->playerView()->hdrButton.lock()) return button;
    return playerView_->view();
}

void PlayerWindowImpl::hdrButtonClicked(Object* sender) {
    auto from = hdrMenuAnchor(sender);
    if (!from) return;
    auto d = document();
    auto media = d && d->player() ? d->player()->media() : nullptr;
    auto ff = media ? std::dynamic_pointer_cast<FFMedia>(media->impl()) : nullptr;
    auto main = ff && ff->asset() ? ff->asset()->mainVideoTrack() : nullptr;
    if (!main || !main->isHDR()) return;
    const bool allowed = !main->isDolbyVision() || main->isHDRCompatableDolbyVision();
    auto menu = Menu::make();
    menu->setAutoenablesItems(false);
    auto header = menu->addItem(localized("Video > HDR Tone Mapping"), "", "");
    header->setTag(-1);
    header->setEnabled(false);
    auto engine = [&]() -> std::shared_ptr<FFMoviePlayer> {
        auto ffp = std::dynamic_pointer_cast<FFPlayer>(d->player()->impl());
        return ffp ? ffp->player() : nullptr;
    }();
    const HDRToneMapping current = engine && engine->video ? engine->video->hdrToneMapping() : HDRToneMapping::bypass;
    struct Choice {
        const char* key;
        long tag;
    };
    for (Choice c : {Choice{"HDRToneMapping.bypass", 0}, Choice{"HDRToneMapping.bt709", 1}}) {
        auto item = menu->addItem(localized(c.key), "hdrToneMappingAction:", "");
        item->setTag(c.tag);
        item->setEnabled(allowed);
        item->setState(allowed && static_cast<long>(current) == c.tag ? 1 : 0);
    }
    // While tone mapping runs, its two brightness levels (the player's, 200 nits when it has none).
    if (allowed && current != HDRToneMapping::bypass) {
        menu->addItem(MenuItem::separator());
        const double level = d->player()->hdrBrightnessLevel().value_or(200);
        for (Choice c : {Choice{"Brightness Lv.1", -200}, Choice{"Brightness Lv.2", -500}}) {
            auto item = menu->addItem(localized(c.key), "hdrToneMappingAction:", "");
            item->setTag(c.tag);
            item->setState(double(-c.tag) == level ? 1 : 0);
        }
    }
    // Confined above the window's bottom only when it comes from the window's own HDR button.
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    const bool own = bridge && bridge->playerView()->hdrButton.lock() == from;
    popUpButtonMenu(menu, from, own, 23);
}

// ---- Control-bar menus ---------------------------------------------------------------------------------------------

namespace {
// Keeps a player window's menus above its bottom edge.
class PlayerWindowMenuConfiner final : public MenuDelegate {
public:
    explicit PlayerWindowMenuConfiner(std::weak_ptr<PlayerWindowImpl> window) : window_(std::move(window)) {}
    std::optional<Rect> confinementRectForMenu(Menu&, Screen* screen) override {
        auto window = window_.lock();
        if (!screen || !window) return Rect{};
        return window->menuConfinement(screen->frame);
    }

private:
    std::weak_ptr<PlayerWindowImpl> window_;
};

// The sender as a button of a window, or nothing.
std::shared_ptr<View> windowMenuButton(Object* sender) {
    auto button = dynamic_cast<Button*>(sender);
    return button ? button->sharedAs<View>() : nullptr;
}

std::shared_ptr<Menu> windowButtonMenu(const std::string& title, long tag = 0) {
    auto menu = Menu::make();
    menu->setAutoenablesItems(false);
    auto header = menu->addItem(title, "", "");
    header->setTag(tag);
    header->setEnabled(false);
    return menu;
}

const TextStyleTable& windowMenuTextStyles() { return MainMenu::menuTextStyles(); }
}  // namespace

std::optional<Rect> PlayerWindowImpl::menuConfinement(const Rect& screenFrame) const {
    const Rect w = window_->frame();
    if (screenFrame.minY() < w.minY())
        return Rect{screenFrame.minX(), w.minY(), screenFrame.width(), screenFrame.maxY() - w.minY()};
    return screenFrame;
}

void PlayerWindowImpl::popUpButtonMenu(const std::shared_ptr<Menu>& menu, const std::shared_ptr<View>& button,
                                       bool ownButton, double shift) {
    lastButtonMenu_ = menu;
    if (ownButton) {
        if (!menuConfiner_)
            menuConfiner_ = std::make_shared<PlayerWindowMenuConfiner>(
                std::static_pointer_cast<PlayerWindowImpl>(shared_from_this()));
        menu->setDelegate(menuConfiner_);
    }
    Rect frame = button->bounds();
    frame.origin.x -= shift;
    isPopupMenuVisible_ = true;
    tavren::popUp(*menu, button, true, frame);
    isPopupMenuVisible_ = false;
}

void PlayerWindowImpl::playSpeedButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    auto d = document();
    if (!button || !d) return;
    auto menu = windowButtonMenu(localized("PAy-Nu-Gb7.title", "MainMenu"));
    for (auto& item : makePlaySpeedMenuItems(d->player()->playSpeed())) menu->addItem(item);
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    const bool own = bridge && bridge->playerView()->playSpeedButton.lock() == button;
    popUpButtonMenu(menu, button, own, 4);
}

void PlayerWindowImpl::gotoButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    auto d = document();
    if (!button || !d) return;
    auto media = d->player()->media();
    auto impl = media ? media->impl() : nullptr;
    const double duration = impl ? impl->duration() : 0;
    const auto& styles = windowMenuTextStyles();
    auto menu = windowButtonMenu(localized("BcL-zM-Y08.title", "MainMenu"));
    auto addMarks = [&](const std::vector<Chapter>& marks, const char* action) {
        auto items = makeChapterMenuItems(marks, duration, styles, action);
        if (items.empty()) {
            auto none = menu->addItem("(" + localized("State > None") + ")", "", "");
            none->setEnabled(false);
        }
        for (auto& item : items) menu->addItem(item);
    };
    addMarks(impl ? impl->chapters() : std::vector<Chapter>{}, "seekToChapter:");
    menu->addItem(MenuItem::separator());
    menu->addItem(localized("Q4U-9c-1OQ.title", "MainMenu"), "", "")->setEnabled(false);
    addMarks(d->bookmarks(), "seekToBookmark:");
    menu->addItem(MenuItem::separator());
    menu->addItem(localized("Playback > Add Bookmark…", "MainMenu"), "addBookmark:", "");
    menu->addItem(localized("Playback > Edit Bookmarks…", "MainMenu"), "editBookmarks:", "");
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    const bool own = bridge && bridge->playerView()->gotoButton.lock() == button;
    popUpButtonMenu(menu, button, own, 23);
}

void PlayerWindowImpl::remoteFormatButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    auto d = document();
    auto media = d ? d->player()->media() : nullptr;
    if (!button || !media) return;
    auto info = media->remoteInfo();
    auto current = media->remoteFormat();
    if (!info || !current) return;
    // Formats with a picture size carry video; audio-only formats have none.
    std::vector<size_t> shown;
    std::optional<size_t> currentIndex;
    for (size_t i = 0; i < info->formats.size(); ++i) {
        const auto& f = info->formats[i];
        if (f.size) shown.push_back(i);
        if (!currentIndex && f.resolvedURL && current->resolvedURL && *f.resolvedURL == *current->resolvedURL)
            currentIndex = i;
    }
    auto menu = windowButtonMenu(localized("Media > Quality"));
    for (auto& item : makeRemoteFormatMenuItems(info->formats, shown, currentIndex, "changeRemoteFormat:"))
        menu->addItem(item);
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    const bool own = bridge && bridge->playerView()->remoteFormatButton.lock() == button;
    popUpButtonMenu(menu, button, own, 23);
}

void PlayerWindowImpl::chooseSubtitleButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    auto d = document();
    auto media = d ? d->player()->media() : nullptr;
    if (!button || !media) return;
    bool hasSubtitle = false;
    if (auto resources = media->resources())
        for (const auto& resource : *resources)
            for (const auto& track : resource.tracks)
                if (track && track->impl()->mediaType() == MediaType::subtitle) hasSubtitle = true;
    if (!hasSubtitle) return;
    auto menu = windowButtonMenu(localized("bpH-J9-sWo.title", "MainMenu"));
    makeSubtitleChooserMenu(*menu, MediaType::subtitle, false, media, media, windowMenuTextStyles());
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    const bool own = bridge && bridge->playerView()->chooseSubtitleButton.lock() == button;
    popUpButtonMenu(menu, button, own, 23);
}

// ---- Repeat-range popover -----------------------------------------------------------------------------------------

namespace {
// Half a second after the popover closes, the controls may hide.
class PlayerWindowPopoverCloser final : public PopoverDelegate {
public:
    explicit PlayerWindowPopoverCloser(std::weak_ptr<PlayerWindowImpl> window) : window_(std::move(window)) {}
    void popoverDidClose(Popover&) override {
        auto window = window_.lock();
        auto bridge = window ? std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView()) : nullptr;
        if (bridge) bridge->playerView()->scheduleHideUI(0.5);
    }

private:
    std::weak_ptr<PlayerWindowImpl> window_;
};
}  // namespace

bool PlayerPlatformWindow::isRepeatRangePopoverShown() const {
    auto owner = owner_.lock();
    auto ui = owner ? owner->rangeRepeatUI() : nullptr;
    auto popover = ui ? ui->popover() : nullptr;
    return popover && popover->isShown();
}

void PlayerWindowImpl::rangeRepeatButtonClicked(Object* sender) {
    auto button = windowMenuButton(sender);
    if (!button) return;
    // The inspector's button has a place of its own in the inspector.
    auto buttonWindow = button->window();
    auto* inspector = dynamic_cast<InspectorWindowKind*>(buttonWindow.get());
    auto placed = inspector ? std::dynamic_pointer_cast<RangeRepeatViewController>(inspector->rangeRepeatUI())
                            : rangeRepeatUI_.lock();
    if (auto ui = placed) {
        if (auto shown = ui->popover(); shown && shown->isShown()) {
            auto application = platform::Application::shared();
            const Event* event = application ? application->currentEvent() : nullptr;
            if (event && (event->modifierFlags & ModifierFlags::option))
                if (auto d = document()) d->perform("resetRepeatRange:", window_.get());
            shown->performClose(window_.get());
            return;
        }
    }
    auto popover = std::make_shared<Popover>();
    auto controller = RangeRepeatViewController::make();
    controller->setDocument(document());
    controller->setPopover(popover);
    controller->updatePopoverBehavior();
    popover->setContentViewController(controller);
    popover->setAnimates(true);
    if (!popoverCloser_)
        popoverCloser_ = std::make_shared<PlayerWindowPopoverCloser>(
            std::static_pointer_cast<PlayerWindowImpl>(shared_from_this()));
    popover->setDelegate(popoverCloser_);
    if (inspector) inspector->setRangeRepeatUI(controller);
    else rangeRepeatUI_ = controller;
    rangeRepeatPopover_ = popover;
    controller->updatePopoverBehavior();
    popover->show(button->bounds().insetBy(0, 2), button, RectEdge::maxY);
    controller->viewWillAppear();
}

// ---- Screenshots ---------------------------------------------------------------------------------------------------

Image PlayerWindowImpl::renderWindow() const {
    const double scale = window_->backingScaleFactor();
    const Size size = window_->frame().size;
    const int w = std::max(1, static_cast<int>(std::ceil(size.width * scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(size.height * scale)));
    ImageContext context(w, h, false, scale);
    context.fillAll(Color::black());
    window_->drawViews(context);
    return context.makeImage();
}

std::optional<std::filesystem::path> PlayerWindowImpl::screenshotFolder() {
    std::error_code error;
    if (auto url = defaults::bookmarkedURL(*windowStore(), Key::screenshotDirectoryURL); url && url->isFileURL()) {
        std::filesystem::path p = url->path();
        if (std::filesystem::is_directory(p, error)) return p;
    }
    auto downloads = FileManager::defaultManager().directory(SearchPathDirectory::downloads);
    if (!downloads.empty() && std::filesystem::is_directory(downloads, error)) return downloads;
    return std::nullopt;
}

bool PlayerWindowImpl::captureScreenshot(ImageFormat format, std::function<void(std::vector<uint8_t>)> completion) {
    auto d = document();
    if (!d || !d->player() || !d->player()->media()) return false;
    if (capturing_ || playerView_->preventsShowUI()) return false;
    capturing_ = true;
    auto layer = playerLayer();
    if (layer) layer->user()->container()->setHidden(true);
    playerView_->setPreventsShowUI(true);
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    auto step = std::make_shared<std::function<void()>>();
    *step = [weak, format, completion, step] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->playerView_->isUIHidden()) {
            self->playerView_->hideUI(nullptr);
            DispatchQueue::main()->asyncAfter(0.1, *step);
            return;
        }
        Image image = self->renderWindow();
        std::optional<std::vector<uint8_t>> data;
        if (image.isValid())
            data = format == ImageFormat::jpeg ? image.encoded("JPEG", 80) : image.encoded("PNG");
        self->playerView_->setPreventsShowUI(false);
        if (auto l = self->playerLayer()) l->user()->container()->setHidden(false);
        self->capturing_ = false;
        if (data && completion) completion(std::move(*data));
        *step = nullptr;  // breaks the cycle
    };
    DispatchQueue::main()->asyncAfter(0.1, *step);
    return true;
}

std::optional<std::filesystem::path> PlayerWindowImpl::writeScreenshot(const std::vector<uint8_t>& data,
                                                                       const std::filesystem::path& folder,
                                                                       const std::string& mediaURL,
                                                                       ImageFormat format) const {
    auto url = URL::make(mediaURL);
    std::string base;
    if (url && (url->isFileURL() || url->scheme() == "tavren-internal")) {
        base = url->lastPathComponent();
    } else {
        base = wg::screenshotBaseName(url ? url->displayString() : mediaURL, false);
    }
    auto d = document();
    double seconds = std::nan("");
    if (d && d->player() && d->player()->impl()) seconds = d->player()->currentTime();
    Time::StringOptions options = d ? d->playTimeStringOptions() : Time::StringOptions{};
    options.rawValue |= 16;
    std::string time = Time(seconds).string(options);
    for (char& c : time)
        if (c == ':') c = '.';
    auto path = wg::screenshotPath(folder, base, time, format == ImageFormat::jpeg ? "jpg" : "png");
    if (!path) return std::nullopt;
    try {
        // A picture the user keeps and shares: created as other programs create theirs (the user's umask).
        writeFileAtomically(*path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), true);
    } catch (const std::exception&) {
        return std::nullopt;  // a failed write is not reported
    }
    return path;
}

void PlayerWindowImpl::saveScreenshot() {
    auto d = document();
    if (!d || !d->player() || !d->player()->media()) return;
    auto resources = d->player()->media()->resources();
    if (!resources || resources->empty()) return;
    std::string mediaURL = resources->front().url.absoluteString();
    auto folder = screenshotFolder();
    if (!folder) {
        auto hooks = documentHooks();
        if (hooks.showAlert) hooks.showAlert(localized("Alert > Screenshot folder is not specified."), "");
        return;
    }
    ImageFormat format = windowInteger(Key::screenshotImageFormat) == 1 ? ImageFormat::jpeg : ImageFormat::png;
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    captureScreenshot(format, [weak, folder = *folder, mediaURL, format](std::vector<uint8_t> data) {
        if (auto self = weak.lock()) self->writeScreenshot(data, folder, mediaURL, format);
    });
}

void PlayerWindowImpl::copyScreenshot() {
    captureScreenshot(ImageFormat::png, [](std::vector<uint8_t> data) {
        auto board = Pasteboard::general();
        board->clearContents();
        board->setData(std::move(data), PasteboardTypes::png);
    });
}

// ---- Actions -------------------------------------------------------------------------------------------------------

void PlayerWindowImpl::registerActions() {
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    auto add = [&](const char* selector, std::function<void(PlayerWindowImpl&, Object*)> body) {
        window_->addAction(selector, [weak, body](Object* sender) {
            if (auto self = weak.lock()) body(*self, sender);
        });
    };
    add("toggleTopmost:", [](PlayerWindowImpl& w, Object*) {
        w.setTopmost(!w.isTopmost());
        w.showMessage(localized("QQr-Rv-oZq.title", "MainMenu"), localized(w.isTopmost() ? "State > On" : "State > Off"));
    });
    add("togglePIP:", [](PlayerWindowImpl& w, Object*) { w.togglePIP(); });
    add("toggleDesktopBackground:", [](PlayerWindowImpl&, Object*) {});
    auto sized = [&](const char* selector, const char* key, std::function<void(PlayerWindowImpl&)> then) {
        add(selector, [key, then](PlayerWindowImpl& w, Object*) {
            w.showMessage(localized(key, "MainMenu"));
            then(w);
        });
    };
    sized("sizeToHalfSize:", "yg4-IU-neA.title", [](PlayerWindowImpl& w) { w.sizeToRatio(0.5); });
    sized("sizeToActualSize:", "4yg-7s-B1O.title", [](PlayerWindowImpl& w) { w.sizeToRatio(1); });
    sized("sizeToDoubleSize:", "ctp-tB-bNT.title", [](PlayerWindowImpl& w) { w.sizeToRatio(2); });
    sized("fitToScreen:", "m56-HS-kgn.title", [](PlayerWindowImpl& w) { w.sizeToFitScreen(); });
    add("sizeToUserSize:", [](PlayerWindowImpl& w, Object*) {
        w.showMessage(localized("UY5-Y6-a1c.title", "MainMenu"), std::to_string(windowInteger(Key::userVideoSize)), true);
        w.sizeToUserVideoSize();
    });
    auto stepped = [](PlayerWindowImpl& w, double step) {
        double r = w.steppedRatio(step);
        char info[32];
        std::snprintf(info, sizeof info, "%.d%%", static_cast<int>(std::trunc(100 * r)));
        w.showMessage(localized("State > Video Size"), info, true);
        w.resizeOrZoom(r);
    };
    add("increaseSize:", [stepped](PlayerWindowImpl& w, Object*) { stepped(w, 0.05); });
    add("decreaseSize:", [stepped](PlayerWindowImpl& w, Object*) { stepped(w, -0.05); });
    add("zoomIn:", [](PlayerWindowImpl& w, Object*) { w.zoomStep(0.05); });
    add("zoomOut:", [](PlayerWindowImpl& w, Object*) { w.zoomStep(-0.05); });
    add("quitZoom:", [](PlayerWindowImpl& w, Object*) { w.quitZoom(); });
    add("moveZoomLeft:", [](PlayerWindowImpl& w, Object*) { w.moveZoom(-1, 0); });
    add("moveZoomRight:", [](PlayerWindowImpl& w, Object*) { w.moveZoom(1, 0); });
    add("moveZoomUp:", [](PlayerWindowImpl& w, Object*) { w.moveZoom(0, 1); });
    add("moveZoomDown:", [](PlayerWindowImpl& w, Object*) { w.moveZoom(0, -1); });
    add("rotateLeft:", [](PlayerWindowImpl& w, Object*) { w.rotate(true); });
    add("rotateRight:", [](PlayerWindowImpl& w, Object*) { w.rotate(false); });
    add("flipHorizontal:", [](PlayerWindowImpl& w, Object*) { w.flip(true); });
    add("flipVertical:", [](PlayerWindowImpl& w, Object*) { w.flip(false); });
    add("revertTransform:", [](PlayerWindowImpl& w, Object*) { w.revertTransform(); });
    add("changeAspectRatio:", [](PlayerWindowImpl& w, Object* sender) {
        if (auto item = dynamic_cast<const UserInterfaceItem*>(sender)) w.changeAspectRatio(item->tag());
    });
    add("toggleFillScreen:", [](PlayerWindowImpl& w, Object*) {
        auto app = Application::shared();
        const Event* event = app ? app->currentEvent() : nullptr;
        w.toggleFillScreen(isModifierMatch(event, ModifierFlags::option));
    });
    add("changeVideoDecodeMode:", [](PlayerWindowImpl& w, Object* sender) {
        if (auto item = dynamic_cast<const UserInterfaceItem*>(sender)) w.changeVideoDecodeMode(item->tag());
    });
    add("hdrToneMappingAction:", [](PlayerWindowImpl& w, Object* sender) {
        if (auto item = dynamic_cast<const UserInterfaceItem*>(sender)) w.changeHDRToneMapping(item->tag());
    });
    add("hdrButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.hdrButtonClicked(sender); });
    add("rangeRepeatButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.rangeRepeatButtonClicked(sender); });
    add("playSpeedButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.playSpeedButtonClicked(sender); });
    add("gotoButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.gotoButtonClicked(sender); });
    add("remoteFormatButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.remoteFormatButtonClicked(sender); });
    add("chooseSubtitleButtonClicked:",
        [](PlayerWindowImpl& w, Object* sender) { w.chooseSubtitleButtonClicked(sender); });
    add("dvButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.hdrButtonClicked(sender); });
    auto tagOf = [](Object* sender) -> std::optional<long> {
        if (auto item = dynamic_cast<const UserInterfaceItem*>(sender)) return item->tag();
        return std::nullopt;
    };
    add("toggleVideoEQPreset:", [tagOf](PlayerWindowImpl& w, Object* sender) {
        if (auto tag = tagOf(sender)) w.toggleVideoEQPreset(*tag);
    });
    add("toggleFilter:", [tagOf](PlayerWindowImpl& w, Object* sender) {
        if (auto tag = tagOf(sender)) w.toggleFilter(*tag);
    });
    // The panel's buttons carry the filter's tag.
    add("revertFilter:", [](PlayerWindowImpl& w, Object* sender) {
        auto button = dynamic_cast<Button*>(sender);
        if (auto name = button ? videoFilterName(button->tag()) : std::nullopt) w.revertFilter(*name);
    });
    add("removeFilter:", [](PlayerWindowImpl& w, Object* sender) {
        auto button = dynamic_cast<Button*>(sender);
        if (auto name = button ? videoFilterName(button->tag()) : std::nullopt) w.removeFilter(*name);
    });
    add("removeAllFilters:", [](PlayerWindowImpl& w, Object*) { w.removeAllFilters(); });
    add("toggleSubtitleDisplay:", [tagOf](PlayerWindowImpl& w, Object* sender) {
        if (auto tag = tagOf(sender)) w.toggleSubtitleDisplay(*tag);
    });
    add("toggleSubtitleHidden:", [](PlayerWindowImpl& w, Object*) { w.toggleSubtitleHidden(); });
    // The control panels: the panel of the kind closes when it is shown, else it is shown.
    for (auto [selector, tab] : {std::pair{"toggleMediaPanel:", ControlPanelTab::media},
                                 std::pair{"toggleVideoPanel:", ControlPanelTab::video},
                                 std::pair{"toggleAudioPanel:", ControlPanelTab::audio},
                                 std::pair{"toggleSubtitlePanel:", ControlPanelTab::subtitle},
                                 std::pair{"togglePlaylistPanel:", ControlPanelTab::playlist}}) {
        add(selector, [tab = tab](PlayerWindowImpl& w, Object*) {
            auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(w.playerView());
            auto view = bridge ? bridge->playerView() : nullptr;
            if (!view) return;
            if (view->isPanelShown(tab)) {
                view->closePanel();
                return;
            }
            view->showPanel(tab);
            // Opened by a key: the playlist's keys work at once.
            const Event* event = platform::Application::hasShared() ? platform::Application::shared()->currentEvent() : nullptr;
            if (tab == ControlPanelTab::playlist && event && event->type == EventType::keyDown)
                if (auto panel = w.playlistPanel())
                    if (auto table = panel->keyResponder()) w.window()->makeFirstResponder(table);
        });
    }
    add("changeLetterBoxLineCount:", [tagOf](PlayerWindowImpl& w, Object* sender) {
        auto tag = tagOf(sender);
        if (auto layer = w.playerLayer(); layer && tag) layer->setLetterBoxLineCount(*tag);
    });
    add("changeOSDType:", [tagOf](PlayerWindowImpl& w, Object* sender) {
        auto tag = tagOf(sender);
        if (tag && *tag >= 0 && *tag <= 2) w.setOSDType(static_cast<PlayerLayer::OSDType>(*tag));
    });
    add("updateVideoEQ:", [tagOf](PlayerWindowImpl& w, Object* sender) {
        if (auto tag = tagOf(sender)) w.updateVideoEQPreset(*tag);
    });
    add("addVideoEQPreset:", [](PlayerWindowImpl& w, Object*) { w.addVideoEQPreset(); });
    add("manageVideoEQPresets:", [](PlayerWindowImpl&, Object*) {
        if (auto show = documentHooks().showVideoEQPresetsManageWindow) show();
    });
    add("saveScreenshot:", [](PlayerWindowImpl& w, Object*) { w.saveScreenshot(); });
    add("copy:", [](PlayerWindowImpl& w, Object*) { w.copyScreenshot(); });
}

}  // namespace tavren
