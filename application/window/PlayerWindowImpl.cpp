#include "application/window/PlayerWindowImpl.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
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
#include "application/shell/Application.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Pasteboard.h"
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
    return Window::validateUserInterfaceItem(item);
}

void PlayerPlatformWindow::scrollWheel(const Event& event) {
    if (auto owner = owner_.lock()) owner->mouseActionController()->scrollWheel(event);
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
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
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
    updateSizeLimits();
}

PlayerWindowImpl::~PlayerWindowImpl() {
    if (presenter_) presenter_->stop();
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
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
    DispatchQueue::main()->async([weak, block = std::move(block)] {
        if (auto self = weak.lock()) block(*self);
    });
}

const std::shared_ptr<MouseActionController>& PlayerWindowImpl::mouseActionController() {
    if (!mouseActionController_) {
        std::weak_ptr<MouseActionTarget> target = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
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

std::shared_ptr<Track> PlayerWindowImpl::videoTrack() const {
    auto layer = playerLayer();
    return layer ? layer->video()->track() : nullptr;
}

void PlayerWindowImpl::setDrawsBackground(bool on) {
    if (auto layer = playerLayer()) {
        layer->setDrawsBackground(on);
        layer->updateBackgroundVisibility();
    }
}

bool PlayerWindowImpl::canFillScreen() const {
    if (isWindowed()) return false;
    Size d = displaySize();
    auto screen = window_->screen();
    if (!screen || d.height <= 0 || screen->frame.height() <= 0) return false;
    return std::abs(d.width / d.height - screen->frame.width() / screen->frame.height()) > 0.01;
}

// ---- Document binding ----------------------------------------------------------------------------------------------

void PlayerWindowImpl::startObservingPlayer() {
    auto d = document();
    if (!d) return;
    playerView_->setDocument(d);
    auto& center = ObservationCenter::shared();
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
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
        std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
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
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
    auto save = [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto doc = self->document();
        auto t = self->videoTrack();
        auto l = self->playerLayer();
        auto current = doc && doc->playlist() ? doc->playlist()->currentItem() : nullptr;
        if (!current || !t || !t->id() || !l) return;
        using TK = MediaItem::TrackInfo::CodingKey;
        auto infos = current->option<std::vector<MediaItem::TrackInfo>>(MediaItem::CodingKey::selectedTracks)
                         .value_or(std::vector<MediaItem::TrackInfo>{});
        MediaItem::TrackInfo* info = nullptr;
        for (auto& i : infos)
            if (i.id == *t->id()) info = &i;
        if (!info) {
            infos.emplace_back(*t->id());
            info = &infos.back();
        }
        const auto& video = *l->video();
        info->setOption(TK::layoutType, video.layoutType());
        info->setOption(TK::zoomRatio, video.zoomRatio());
        info->setOption(TK::zoomCenter, video.zoomCenter());
        info->setOption(TK::aspectRatio, video.aspectRatio());
        info->setOption(TK::transform, video.transform());
        current->setOption(MediaItem::CodingKey::selectedTracks, infos);
        ++self->trackStateSaveCount_;
    };
    if (delayed) trackStatePerformer_.perform(DispatchQueue::main(), 0.25, save);
    else save();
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
        layer->letterBox()->setLiveResize(PlayerLayer::LetterBox::LiveResize{});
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
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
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
            std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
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
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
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
        item->setState(static_cast<long>(current) == c.tag ? 1 : 0);
    }
    isPopupMenuVisible_ = true;
    menu->popUpMenuPositioningItem(nullptr, {0, from->bounds().height()}, from);
    isPopupMenuVisible_ = false;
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
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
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
        writeFileAtomically(*path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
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
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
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
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
    auto add = [&](const char* selector, std::function<void(PlayerWindowImpl&, Object*)> body) {
        window_->addAction(selector, [weak, body](Object* sender) {
            if (auto self = weak.lock()) body(*self, sender);
        });
    };
    add("toggleTopmost:", [](PlayerWindowImpl& w, Object*) {
        w.setTopmost(!w.isTopmost());
        w.showMessage(localized("QQr-Rv-oZq.title", "MainMenu"), localized(w.isTopmost() ? "State > On" : "State > Off"));
    });
    add("togglePIP:", [](PlayerWindowImpl&, Object*) {});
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
    add("dvButtonClicked:", [](PlayerWindowImpl& w, Object* sender) { w.hdrButtonClicked(sender); });
    add("saveScreenshot:", [](PlayerWindowImpl& w, Object*) { w.saveScreenshot(); });
    add("copy:", [](PlayerWindowImpl& w, Object*) { w.copyScreenshot(); });
}

}  // namespace tavren
