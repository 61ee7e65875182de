// The player window's core: making it, its state, the document binding, title, messages, track states and theme.
#include "application/window/PlayerWindowImpl.h"

#include <cmath>

#include "application/window/PlayerWindowImplInternal.h"
#include "application/panels/themed/ThemeSupport.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/window/view/SeekSlider.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

namespace {

// A player window's style: titled, closable, miniaturizable, resizable, its content under a transparent title bar.
constexpr uint64_t kPlayerWindowStyle = WindowStyleMask::titled | WindowStyleMask::closable |
                                        WindowStyleMask::miniaturizable | WindowStyleMask::resizable;

}  // namespace

// ---- PlayerPlatformWindow ------------------------------------------------------------------------------------------

PlayerPlatformWindow::PlayerPlatformWindow(Rect contentRect, uint64_t styleMask) : Window(contentRect, styleMask) {}

// The link back to the owner is weak, because the PlayerWindowImpl keeps this window in window_.
// The result is null until setUp assigns owner_ and again once the owner is gone, so callers check
// it.
std::shared_ptr<PlayerWindow> PlayerPlatformWindow::playerWindow() const { return owner_.lock(); }

void PlayerPlatformWindow::setPopupMenuVisible(bool visible) {
    if (auto owner = owner_.lock()) owner->setPopupMenuVisible(visible);
}

// Without an owner the answer is false.
bool PlayerPlatformWindow::isPopupMenuVisible() const {
    auto owner = owner_.lock();
    return owner && owner->isPopupMenuVisible();
}

// At the desktop level the proposed frame and the passed screen are both ignored: the window takes
// the full frame of the screen it is on. If it is on no screen, the ordinary rule of Window
// applies.
Rect PlayerPlatformWindow::constrainFrameRect(Rect frame, const std::shared_ptr<Screen>& screen) const {
    if (level() == PlayerWindowImpl::kDesktopLevel) {
        if (auto own = this->screen()) return own->frame;
    }
    return Window::constrainFrameRect(frame, screen);
}

namespace {
// The application's inspector window, once it is loaded (shown or hidden).
std::shared_ptr<Window> loadedInspector() {
    // The hook may be unset, which counts as no inspector. Callers have to handle null.
    auto hook = documentHooks().inspectorWindow;
    return hook ? hook() : nullptr;
}
}  // namespace

// Compares identity, not content. The cast brings the owner to the PlayerWindow type that the hook
// returns, so both sides are pointers of one type. A missing owner gives false even when the hook
// also returns null.
bool PlayerPlatformWindow::isMainPlayerWindow() const {
    auto owner = owner_.lock();
    auto main = documentHooks().mainPlayerWindow;
    return owner && main && main().get() == static_cast<PlayerWindow*>(owner.get());
}

void PlayerPlatformWindow::updateVideoPanels() {
    auto owner = owner_.lock();
    // The cast gives null when the player view is not a PlayerViewBridge; there are then no panels
    // to refresh.
    auto bridge = owner ? std::dynamic_pointer_cast<PlayerViewBridge>(owner->playerView()) : nullptr;
    if (!bridge) return;
    const auto& panels = bridge->playerView()->panels();
    // The video panel may have no entry, or an entry without a view, so both are tested before its
    // size cells are updated.
    auto it = panels.find(ControlPanelTab::video);
    if (it != panels.end() && it->second.view) it->second.view->updateSizeCells();
    // The inspector shows the main window's panels: its video panel follows this window's size too.
    if (isMainPlayerWindow())
        if (auto inspector = std::dynamic_pointer_cast<InspectorWindowKind>(loadedInspector()))
            inspector->updateVideoPanel();
}

// Only looks the panel up and creates nothing. Null means that there is no bridge, no playlist
// entry, or a view of another type there.
std::shared_ptr<PlaylistPanel> PlayerWindowImpl::playlistPanel() const {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    if (!bridge) return nullptr;
    const auto& panels = bridge->playerView()->panels();
    auto it = panels.find(ControlPanelTab::playlist);
    return it == panels.end() ? nullptr : std::dynamic_pointer_cast<PlaylistPanel>(it->second.view);
}

// A panel that is already shown is left as it is.
void PlayerWindowImpl::showPlaylistPanel() {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    if (bridge && !bridge->playerView()->isPanelShown(ControlPanelTab::playlist))
        bridge->playerView()->showPanel(ControlPanelTab::playlist);
}

// The presenter starts once the window has been ordered front. presenter_ is used without a test
// and setUp assigns it last, so the window must not be ordered front before setUp has finished.
void PlayerPlatformWindow::orderFront(Object* sender) {
    Window::orderFront(sender);
    if (auto owner = owner_.lock()) owner->presenter_->start();
}

// Counterpart of orderFront: the presenter stops before the window closes. The owner's destructor
// calls stop() too, so a window that was closed first gets it twice.
void PlayerPlatformWindow::close() {
    if (auto owner = owner_.lock()) owner->presenter_->stop();
    Window::close();
}

// ---- PlayerWindowImpl: creation ------------------------------------------------------------------------------------

PlayerWindowImpl::PlayerWindowImpl() : videoEQ_(VideoEQ::defaultValue()) {}

// Creation takes two steps after the constructor because setUp and wakeUp need shared_from_this()
// and weak_from_this(), which work only once a shared_ptr owns the object. Create player windows
// through here, not with make_shared alone.
std::shared_ptr<PlayerWindowImpl> PlayerWindowImpl::make(Rect contentRect) {
    auto window = std::make_shared<PlayerWindowImpl>();
    window->setUp(contentRect);
    window->wakeUp();
    return window;
}

// The order matters: window_ must exist before its owner_ link and content view can be set, and
// the presenter comes last, when it can be handed a window that already has its player view.
void PlayerWindowImpl::setUp(Rect contentRect) {
    // Read once here; wakeUp does not follow this key, so a later change of the setting does not
    // reach resizeCenter_ through it.
    resizeCenter_ = defaults::enumValue<ResizeCenter>(*windowStore(), Key::resizeCenter);
    window_ = Window::create<PlayerPlatformWindow>(contentRect, kPlayerWindowStyle);
    window_->owner_ = std::static_pointer_cast<PlayerWindowImpl>(shared_from_this());
    // contentRect places the window, while the view sits inside it: its origin is 0, 0 and only
    // the size is taken over.
    playerView_ = makePlayerViewAdaptor({0, 0, contentRect.width(), contentRect.height()});
    if (auto view = playerView_->view()) window_->setContentView(view);
    registerActions();
    presenter_ = PicturePresenter::make(std::static_pointer_cast<PlayerWindowImpl>(shared_from_this()));
}

void PlayerWindowImpl::wakeUp() {
    // Added to the present mask with OR, so the titled, closable, miniaturizable and resizable
    // flags from setUp stay.
    window_->setStyleMask(window_->styleMask() | WindowStyleMask::fullSizeContentView);
    window_->setMovableByWindowBackground(true);
    // The window draws its own title bar; its frame keeps the rounded corners of a titled window.
    window_->setFrameCornerRadius(isRoundedCorner_ ? kPlayerWindowCornerRadius : 0);
    window_->setCollectionBehavior(2180);
    window_->setAcceptsMouseMovedEvents(true);
    auto& center = ObservationCenter::shared();
    auto defaults = std::static_pointer_cast<Observable>(windowStore());
    // The handlers below capture this weak reference. A strong one would let the observation
    // centre keep the window alive, and the destructor that removes the observers would not run.
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    // Registers one setting under this object's address and routes its changes through onMain.
    // With initial set, the handler also runs for the value the setting has now, so the window
    // starts out in step with it.
    auto follow = [&](Key key, std::function<void(PlayerWindowImpl&)> handler, bool initial) {
        std::string path = defaults::storedName(key);
        center.addObserver(
            ObserverRef(static_cast<const void*>(this)),
            [weak, handler](const KVNotification&) {
                // Settings change on any thread; the window reacts on the main thread.
                if (auto self = weak.lock()) self->onMain(handler);
            },
            defaults, path, initial ? KVOptions::initial : KVOptions::none);
        // The destructor goes through this list to remove the observers, so settings should be
        // followed through this helper and not registered directly.
        observedSettings_.push_back(path);
    };
    follow(Key::topmostMode, [](PlayerWindowImpl& w) { w.ud_topmostModeDidChange(); }, true);
    follow(Key::keepsWindowAspectRatio, [](PlayerWindowImpl& w) { w.ud_keepsWindowAspectRatioDidChange(); }, true);
    follow(Key::deinterlacer, [](PlayerWindowImpl& w) { w.deinterlacerDidChange(); }, true);
    // Followed without an initial call, since the first updateTheme() is queued separately below.
    follow(Key::theme, [](PlayerWindowImpl& w) { w.updateTheme(); }, false);
    follow(Key::transparentTitleBar, [](PlayerWindowImpl& w) {
        if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(w.playerView())) bridge->playerView()->updateTheme();
    }, false);
    // A change of the system's look goes through the same updateTheme(). With the theme setting at
    // 0 or 1 it arrives at the same theme as before; other values ask currentTheme() again.
    systemThemeToken_ = NotificationCenter::distributedCenter().addObserver(
        "AppleInterfaceThemeChangedNotification", nullptr, [weak](const Notification&) {
            if (auto self = weak.lock()) self->onMain([](PlayerWindowImpl& w) { w.updateTheme(); });
        });
    // The first theme is applied in a later turn of the main queue, not during wakeUp. If the
    // window has been dropped by then, nothing happens.
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->updateTheme();
    });
    // The player view announces when its picture goes into picture in picture and when it comes back.
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    // Passing the view as the sender limits both notifications to this window's own picture.
    // Without a bridge the tokens stay empty, which is why the destructor tests each one.
    if (auto view = bridge ? bridge->playerView() : nullptr) {
        auto pipChanged = [weak](const Notification&) {
            if (auto self = weak.lock()) self->onMain([](PlayerWindowImpl& w) { w.pipModeDidChange(); });
        };
        auto& centre = NotificationCenter::defaultCenter();
        pipStartToken_ = centre.addObserver(PlayerView::didStartPIPNotification, view, pipChanged);
        pipStopToken_ = centre.addObserver(PlayerView::didStopPIPNotification, view, pipChanged);
    }
    // The layer is looked up when the change arrives, so a change that comes while there is no
    // layer does nothing here.
    follow(Key::letterBoxLineCount, [](PlayerWindowImpl& w) {
        if (auto layer = w.playerLayer()) layer->setLetterBoxLineCount(windowInteger(Key::letterBoxLineCount));
    }, false);
    updateSizeLimits();
}

// Observers are registered under this object's raw address, so each has to be removed before that
// address can belong to another object. The presenter is stopped first, while the members are
// still intact.
PlayerWindowImpl::~PlayerWindowImpl() {
    if (presenter_) presenter_->stop();
    if (systemThemeToken_) NotificationCenter::distributedCenter().removeObserver(systemThemeToken_);
    if (pipStartToken_) NotificationCenter::defaultCenter().removeObserver(pipStartToken_);
    if (pipStopToken_) NotificationCenter::defaultCenter().removeObserver(pipStopToken_);
    auto& center = ObservationCenter::shared();
    auto defaults = windowStore();
    for (const auto& path : observedSettings_)
        center.removeObserver(ObserverRef(static_cast<const void*>(this)), defaults.get(), path);
    // Covers a window destroyed while still bound to a player. After a completed
    // stopObservingPlayer the flag is false and this is skipped.
    if (observingPlayer_) {
        if (auto player = observedPlayer_.lock())
            center.removeObserver(ObserverRef(static_cast<const void*>(this)), player.get(), "media");
        if (auto layer = observedPlayerLayer_.lock()) {
            // These four paths must match the ones registered in startObservingPlayer;
            // stopObservingPlayer holds the same list. Change all three places together.
            for (const char* path : {"video.aspectRatio", "video.transform", "video.zoomRatio", "video.zoomCenter"})
                center.removeObserver(ObserverRef(static_cast<const void*>(this)), layer.get(), path);
        }
    }
}

// On the main thread the block has finished when this returns. From another thread it is only
// queued, and it is dropped if the window goes away first, so such a caller must not rely on its
// effect.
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

// Asked from the window each time and not stored. Null when the window has no controller or one of
// another type.
std::shared_ptr<PlayerWindowControllerImpl> PlayerWindowImpl::controller() const {
    return std::dynamic_pointer_cast<PlayerWindowControllerImpl>(window_->windowController());
}

std::shared_ptr<MessageOSD> PlayerWindowImpl::messageOSD() const {
    return playerView_ ? playerView_->messageOSD() : nullptr;
}

// Pairs each track with its overlay, leaving out displays that are not a SubtitleOutputOverlay.
// The list is empty without a player layer, and its shared pointers keep the tracks and overlays
// alive while the caller holds it.
std::vector<std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleOutputOverlay>>>
PlayerWindowImpl::subtitleOverlays() const {
    std::vector<std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleOutputOverlay>>> overlays;
    auto layer = playerLayer();
    if (!layer) return overlays;
    for (const auto& [track, osd] : layer->subtitle()->trackOSDs())
        if (auto output = std::dynamic_pointer_cast<SubtitleOutputOverlay>(osd)) overlays.emplace_back(track, output);
    return overlays;
}

// Null without a layer as well as without a current track; callers need not tell the two apart.
std::shared_ptr<Track> PlayerWindowImpl::videoTrack() const {
    auto layer = playerLayer();
    return layer ? layer->video()->track() : nullptr;
}

// The two flags are independent: one brings back the idle look, the other the default equaliser.
// The 2D display type and the cleared document URL apply whatever the flags say.
void PlayerWindowImpl::resetAfterMediaClosed(bool idleLook, bool defaultVideoEQ) {
    if (idleLook) {
        // In full screen the background and the title bar buttons are left alone, but the controls
        // are still shown.
        if (!window_->isFullScreen()) {
            setDrawsBackground(true);
            refreshTitleBarButtons(false);
        }
        if (playerView_) playerView_->showUI();
    }
    if (defaultVideoEQ) applyVideoEQ(VideoEQ::defaultValue());
    if (auto layer = playerLayer()) {
        layer->setOsdType(PlayerLayer::OSDType::_2D);
        if (layer->layer()) layer->layer()->setNeedsLayout();
    }
    // This also resets the title, since PlayerPlatformWindow::setRepresentedURL ends by setting
    // the title anew from the controller.
    window_->setRepresentedURL("");
}

// The redraw is requested even when there is no layer whose background could change.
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
        // The second call comes a quarter of a second later, when the window or its player view
        // may be gone, so both are looked up again.
        auto self = weak.lock();
        if (!self || !self->playerView()) return;
        if (auto view = self->playerView()->view()) view->setNeedsDisplay(true);
    };
    redisplay();
    DispatchQueue::main()->asyncAfter(0.25, redisplay);
}

// ---- Document binding ----------------------------------------------------------------------------------------------

void PlayerWindowImpl::startObservingPlayer() {
    auto d = document();
    if (!d) return;
    // The view gets the document before the observers are added: the initial option makes them
    // report at once, and those first reports already update the view.
    playerView_->setDocument(d);
    auto& center = ObservationCenter::shared();
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    ObserverRef me(static_cast<const void*>(this));
    auto player = std::static_pointer_cast<Observable>(d->player());
    // No onMain here, because mediaDidChange moves to the main thread itself.
    center.addObserver(
        me,
        [weak](const KVNotification&) {
            if (auto self = weak.lock()) self->mediaDidChange();
        },
        player, "media", KVOptions::initial);
    // Remembered weakly, so that the observers are later removed from the very objects they were
    // added to, whatever the document holds by then.
    observedPlayer_ = player;
    if (auto layer = playerLayer()) {
        auto observed = std::static_pointer_cast<Observable>(layer);
        // Does the same geometry work as applyMediaUpdate, but sets the size limits at once in
        // every window mode and leaves the time overlay alone.
        auto geometry = [weak](const KVNotification&) {
            if (auto self = weak.lock())
                self->onMain([](PlayerWindowImpl& w) {
                    w.updateContentAspectRatio();
                    w.updateSizeLimits();
                    w.updateThumbnailGeometry();
                });
        };
        center.addObserver(me, geometry, observed, "video.aspectRatio", KVOptions::initial);
        center.addObserver(me, geometry, observed, "video.transform", KVOptions::initial);
        // Zoom changes leave the window as it is.
        center.addObserver(me, [](const KVNotification&) {}, observed, "video.zoomRatio", KVOptions::initial);
        center.addObserver(me, [](const KVNotification&) {}, observed, "video.zoomCenter", KVOptions::initial);
        observedPlayerLayer_ = observed;
    }
    // Tells the destructor that there are player observers to remove.
    observingPlayer_ = true;
}

// Must run while the document is still set. Without one it returns early, and the observers stay
// until the destructor removes them through the weak references.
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
    // The view lets go of the document last, after the observers that could still update it are
    // gone.
    playerView_->setDocument(nullptr);
}

// May be called from any thread.
void PlayerWindowImpl::mediaDidChange() {
    onMain([](PlayerWindowImpl& w) { w.applyMediaUpdate(true); });
}

// Brings the window in line with the current media. It touches views directly, so it belongs on
// the main thread; mediaDidChange gets it there through onMain.
void PlayerWindowImpl::applyMediaUpdate(bool includeTimeOverlay) {
    updateContentAspectRatio();
    // A windowed player gets its new limits immediately; in other modes they follow in a later
    // turn of the main queue, by which time the window may be gone, hence the weak reference.
    if (isWindowed()) {
        updateSizeLimits();
    } else {
        std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->updateSizeLimits();
        });
    }
    updateThumbnailGeometry();
    // A film opened in full screen gets the time over its picture.
    if (includeTimeOverlay)
        if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_)) bridge->playerView()->updateFullScreenTimeOSD();
}

// Gives the seek slider the picture's shape for its thumbnails. The ratio and the transform go
// separately: a 1920 by 1080 film turned a quarter still passes 1.778, and the turn is in the
// transform.
void PlayerWindowImpl::updateThumbnailGeometry() {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
    auto slider = bridge && bridge->playerView() ? bridge->playerView()->seekSlider.lock() : nullptr;
    auto layer = playerLayer();
    if (!slider || !layer) return;
    const auto& video = *layer->video();
    // The display ratio before any turn: the ratio the user chose, else the track's natural one.
    double ratio = video.aspectRatio();
    // A ratio of 0 means that none was chosen. It stays 0 if there is no track or the natural
    // height is 0, so the slider has to accept 0 as unknown.
    if (ratio == 0)
        if (auto track = video.track(); track && track->impl()) {
            const Size natural = track->impl()->naturalSize();
            ratio = natural.height > 0 ? natural.width / natural.height : 0;
        }
    slider->setThumbnailGeometry(ratio, video.transform());
}

// Also runs during creation, because wakeUp follows this key with an initial call.
void PlayerWindowImpl::ud_keepsWindowAspectRatioDidChange() {
    updateContentAspectRatio();
    updateSizeLimits();
}

// ---- Title bar ---------------------------------------------------------------------------------------------------

namespace {
// Null until the player view is connected and its title bar exists; setTitle relies on this to
// know when to try again.
std::shared_ptr<PlayerViewTitleBar> platformWindowTitleBar(const PlayerPlatformWindow& window) {
    auto owner = window.owner();
    auto bridge = owner ? std::dynamic_pointer_cast<PlayerViewBridge>(owner->playerView()) : nullptr;
    return bridge && bridge->playerView() ? bridge->playerView()->titleBar.lock() : nullptr;
}
}  // namespace

// The label takes its text from title(), not from the argument. If "A" and then "B" are set before
// the title bar exists, both queued updates therefore write "B", and no old title comes back.
void PlayerPlatformWindow::setTitle(const std::string& title) {
    Window::setTitle(title);
    // The inspector carries the main window's title, hidden or not, so that it opens with the title of now.
    if (isMainPlayerWindow())
        if (auto inspector = loadedInspector()) inspector->setTitle(this->title());
    auto update = [](PlayerPlatformWindow& w) {
        auto bar = platformWindowTitleBar(w);
        if (!bar) return false;
        if (auto label = bar->titleLabel.lock()) label->setStringValue(w.title());
        bar->layoutTitle();
        return true;
    };
    // False means that there was no title bar yet.
    if (update(*this)) return;
    // Before the player view is connected: one main-queue turn later.
    std::weak_ptr<PlayerPlatformWindow> weak = sharedAs<PlayerPlatformWindow>();
    // Tried once more only: the result is ignored, and a title bar that is still missing gets no
    // further attempt from this call.
    DispatchQueue::main()->async([weak, update] {
        if (auto self = weak.lock()) update(*self);
    });
}

// Every change of the URL also replaces the title. The controller builds it from an empty display
// name; without a controller the title becomes empty.
void PlayerPlatformWindow::setRepresentedURL(const std::string& url) {
    Window::setRepresentedURL(url);
    if (auto bar = platformWindowTitleBar(*this)) bar->updateDocumentIcon(representedURL());
    auto owner = owner_.lock();
    auto controller = owner ? owner->controller() : nullptr;
    setTitle(controller ? controller->windowTitleForDocumentDisplayName("") : std::string());
}

// With Option held, the application's visible windows that are not yet miniaturized all go, not
// just player windows.
void PlayerPlatformWindow::miniaturize(Object* sender) {
    auto application = platform::Application::shared();
    const Event* event = application ? application->currentEvent() : nullptr;
    if (event && (event->modifierFlags & ModifierFlags::option)) {
        // The call names Window::miniaturize to bypass this override. A virtual call would come
        // back here with the same Option event still current and start the loop again, without
        // end.
        for (const auto& w : application->windows())
            if (w && w->isVisible() && !w->isMiniaturized()) w->Window::miniaturize(sender);
        return;
    }
    Window::miniaturize(sender);
}

// ---- Messages and track states -------------------------------------------------------------------------------------

void PlayerWindowImpl::showMessage(const std::string& title, const std::string& info, bool digits) {
    // messageOSD() is null when there is no player view, so this test also covers the use of
    // playerView_ just below.
    auto osd = messageOSD();
    if (!osd) return;
    // True means that the player view has taken the message itself, and the overlay is left
    // untouched.
    if (playerView_->setMessage(title, info, digits)) return;
    osd->hidePerformer.setStartingDate(std::nullopt);
    // An empty title clears the message on display, as does any message while status messages are
    // switched off.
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
    // The timer refers weakly to the overlay and not to the window, so it keeps neither alive.
    osd->hidePerformer.perform(DispatchQueue::main(), windowNumber(Key::autohideMessageInterval), [weakOSD] {
        if (auto o = weakOSD.lock()) o->clear();
    });
}

// Stores how the current video track is shown in the playlist item's record. A delayed save looks
// everything up again when it runs, so it records the item, track and picture state of that
// moment, not those of the call.
void PlayerWindowImpl::saveTrackState(bool delayed) {
    auto d = document();
    auto track = videoTrack();
    auto layer = playerLayer();
    if (!d || !track || !layer) return;
    auto item = d->playlist() ? d->playlist()->currentItem() : nullptr;
    auto id = track->id();
    // Avoids scheduling a save that has nothing to write to. An immediate save meets the same
    // conditions inside the block.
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
        // This is a copy of the item's list, so changes count only once setOption has written it
        // back below.
        auto infos = current->option<std::vector<MediaItem::TrackInfo>>(MediaItem::CodingKey::selectedTracks)
                         .value_or(std::vector<MediaItem::TrackInfo>{});
        MediaItem::TrackInfo* info = nullptr;
        for (auto& i : infos)
            if (i.id == *t->id()) info = &i;
        // The pointer is taken after emplace_back, which may move the elements. If an id occurs
        // twice in the list, the loop above has settled on the last one.
        if (!info) {
            infos.emplace_back(*t->id());
            info = &infos.back();
        }
        self->recordVideoState(*info, *t);
        current->setOption(MediaItem::CodingKey::selectedTracks, infos);
        // As every change of a track's record: the playlist is saved with it (a named playlist's file follows).
        doc->setNeedsSavePlaylist(true);
        ++self->trackStateSaveCount_;
    };
    if (delayed) trackStatePerformer_.perform(DispatchQueue::main(), 0.25, save);
    else save();
}

// An empty std::any is passed for each value that is at its default, so an earlier choice does not
// linger in the record. The equaliser is the exception and is written even when it is the default.
void PlayerWindowImpl::recordVideoState(MediaItem::TrackInfo& info, const Track& track) const {
    auto layer = playerLayer();
    if (!layer) return;
    using TK = MediaItem::TrackInfo::CodingKey;
    const auto& video = *layer->video();
    // Only what differs from how a film is shown by default is kept, so the next film of a playlist that keeps the
    // movie settings is not drawn in this film's shape or layout.
    const VideoLayoutType type = video.layoutType();
    // Zoom ratio and centre count only in the zoom layout; in another layout both are recorded as
    // empty, even if the video still holds values.
    const bool zoomed = type == VideoLayoutType::zoom;
    info.setOption(TK::layoutType, type != VideoLayoutType::aspectFit ? std::any(type) : std::any());
    info.setOption(TK::zoomRatio, zoomed ? std::any(video.zoomRatio()) : std::any());
    info.setOption(TK::zoomCenter, zoomed ? std::any(video.zoomCenter()) : std::any());
    // Stands in when the track's size is unknown. Any chosen ratio other than 1 then counts as the
    // user's own.
    double natural = 1;
    if (track.impl()) {
        const Size size = track.impl()->naturalSize();
        if (size.height > 0) natural = size.width / size.height;
    }
    const double ratio = video.aspectRatio();
    // The tolerance is relative. For 1920 by 1080 the natural ratio is 1.7777…: a ratio of
    // 1.777778 is within a millionth of it and is not recorded, while 1.85 is. A ratio of 0,
    // meaning none chosen, is left out too.
    const bool ownRatio = ratio > 0 && std::isfinite(ratio) && std::abs(ratio - natural) > 1e-6 * natural;
    info.setOption(TK::aspectRatio, ownRatio ? std::any(ratio) : std::any());
    info.setOption(TK::transform, video.transform().isIdentity() ? std::any() : std::any(video.transform()));
    info.setOption(TK::videoEQ, videoEQ_);
}

// Counterpart of recordVideoState; saved may be null. What the record lacks falls back to the
// defaults for layout and equaliser if resetsMovieSettings is set. Ratio, transform and zoom are
// changed only by a record that has them.
void PlayerWindowImpl::applyVideoState(const Track&, const MediaItem::TrackInfo* saved, bool resetsMovieSettings) {
    auto layer = playerLayer();
    if (!layer) return;
    using TK = MediaItem::TrackInfo::CodingKey;
    auto video = layer->video();
    // A saved layout wins over the settings. recordVideoState leaves aspectFit out, so a record
    // made in that layout takes the same path as no record at all.
    if (auto type = saved ? saved->option<VideoLayoutType>(TK::layoutType) : std::nullopt) {
        video->setLayoutType(*type);
    } else if (resetsMovieSettings) {
        // Without automatic filling the picture is fitted. With it, the stretch type gives
        // resizeFill and every other type gives aspectFill.
        VideoLayoutType type = VideoLayoutType::aspectFit;
        if (windowFlag(Key::autoFillScreen))
            type = windowInteger(Key::fillingType) == int64_t(FillingType::stretch) ? VideoLayoutType::resizeFill
                                                                              : VideoLayoutType::aspectFill;
        video->setLayoutType(type);
    }
    if (saved) {
        // Recorded numbers are checked before use: a ratio that is zero, negative or not finite
        // leaves the video's present ratio in place.
        if (auto ratio = saved->option<double>(TK::aspectRatio); ratio && std::isfinite(*ratio) && *ratio > 0)
            video->setAspectRatio(*ratio);
        if (auto transform = saved->option<AffineTransform>(TK::transform)) video->setTransform(*transform);
        auto zoom = saved->option<double>(TK::zoomRatio);
        auto centre = saved->option<Point>(TK::zoomCenter);
        // Ratio and centre belong together, as they are recorded together; if one is missing,
        // neither is applied.
        if (zoom && centre && std::isfinite(*zoom) && *zoom > 0) {
            video->setZoomRatio(*zoom);
            video->setZoomCenter(*centre);
        }
    }
    if (!resetsMovieSettings) return;  // the window keeps its equaliser
    // A film without a recorded equaliser gets the default one, so the previous film's picture
    // settings do not carry over.
    auto eq = saved ? saved->option<VideoEQ>(TK::videoEQ) : std::nullopt;
    applyVideoEQ(eq ? *eq : VideoEQ::defaultValue());
}

// ---- Theme -------------------------------------------------------------------------------------------------------

void PlayerWindowImpl::updateTheme() {
    // 0 forces dark and 1 forces light; any other value leaves the choice to currentTheme().
    const int64_t setting = windowInteger(Key::theme);
    const Theme theme = setting == 0 ? Theme::dark : setting == 1 ? Theme::light : currentTheme(*windowStore());
    // Reduced to two values, with anything but dark becoming light. theme_ and the appearance are
    // set before the player view updates, so it finds the new theme in place.
    window_->theme_ = theme == Theme::dark ? Theme::dark : Theme::light;
    window_->setAppearance(Appearance::named(theme == Theme::dark ? Appearance::vibrantDark : Appearance::vibrantLight));
    if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_)) bridge->playerView()->updateTheme();
}

}  // namespace tavren
