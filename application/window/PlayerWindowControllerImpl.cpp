/*
 * Builds a player window's controller and carries the window through its full-screen transitions.
 * setUp makes the window, becomes its delegate and watches two settings; after that, work arrives
 * as delegate calls, setting changes and setDocument. The entering callbacks store level, frame
 * and layout type in windowedStates_, and the leaving or failing ones read them back, so the
 * recording has to happen before the window is changed. The custom animations and the
 * did-callbacks overlap in what they do, which is why the steps they share can be repeated. Touch
 * bar controls are bound to one document at a time through boundDocument_, and must be unbound
 * from it before another takes its place.
 */
#include "application/window/PlayerWindowControllerImpl.h"

#include "application/engine/video/PlayerLayer.h"

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/foundation/GeometryExtensions.h"
#include "application/foundation/Settings.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/window/view/PlayerViewParts.h"
#include "application/window/view/PlayerViewTitleBar.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/Screen.h"
#include "platform/graphics/ImageContext.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

using namespace platform;

namespace tavren {
using defaults::Key;

namespace {

std::shared_ptr<UserDefaults> controllerStore() { return UserDefaults::standard(); }
// Read from the store at each call, with nothing cached, so a changed setting counts from the next
// call on.
bool controllerFlag(Key key) { return controllerStore()->boolValue(defaults::storedName(key)); }

// The scheme of addresses inside saved network servers.
constexpr const char* kServerScheme = "tavren-internal";

// An address as the title shows it: the user stays, the password goes.
std::string withoutPassword(const URL& url) {
    if (!url.password()) return url.displayString();
    std::string text = url.displayString();
    if (auto scheme = text.find("://"); scheme != std::string::npos) {
        size_t authority = scheme + 3;
        // With a three-letter scheme the authority starts at 6. For ann:pw@host the '@' is then at
        // 12, the user part is "ann:pw", and the result reads ann@host. The password is cut from
        // the display text itself, so the rest of that text stays exactly as displayString gave
        // it.
        size_t at = text.find('@', authority);
        size_t slash = text.find('/', authority);
        // An '@' after the first slash belongs to the path, not to the user part, and must not be
        // cut at.
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
            std::string user = text.substr(authority, at - authority);
            if (auto colon = user.find(':'); colon != std::string::npos) user = user.substr(0, colon);
            // The tail starts at the '@' itself, so the separator between user and host is kept.
            text = text.substr(0, authority) + user + text.substr(at);
        }
    }
    return text;
}

}  // namespace

PlayerWindowControllerImpl::PlayerWindowControllerImpl() = default;

std::shared_ptr<PlayerWindowControllerImpl> PlayerWindowControllerImpl::make() {
    // Creation takes two steps because setUp calls shared_from_this, which works only once a
    // shared_ptr owns the object; inside the constructor it would throw.
    auto controller = std::make_shared<PlayerWindowControllerImpl>();
    controller->setUp();
    return controller;
}

void PlayerWindowControllerImpl::setUp() {
    window_ = PlayerWindowImpl::make();
    setWindow(window_->platformWindow());
    window_->platformWindow()->setDelegate(std::static_pointer_cast<PlayerWindowControllerImpl>(shared_from_this()));
    // The black windows follow their setting, on the main thread whatever thread changed it.
    std::weak_ptr<PlayerWindowControllerImpl> weak = std::static_pointer_cast<PlayerWindowControllerImpl>(weak_from_this().lock());
    // The stored name is kept because the destructor has to remove the observer under the same
    // path it was added with.
    blacksOutPath_ = defaults::storedName(Key::blacksOutOtherScreens);
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [weak](const KVNotification&) {
            // The block holds the controller weakly: it may still be queued on the main thread
            // when the controller is destroyed, and then does nothing.
            auto follow = [weak] {
                if (auto self = weak.lock()) self->updateBlackOutWindows();
            };
            // A change made on the main thread is followed within the notification. One from
            // another thread is queued, and since updateBlackOutWindows reads the setting when it
            // runs, a quick on and off ends in the latest value.
            if (DispatchQueue::isMainThread()) follow();
            else DispatchQueue::main()->async(follow);
        },
        std::static_pointer_cast<Observable>(controllerStore()), blacksOutPath_);
    // The touch bar's controls exist while "Tavren_supportsTouchBar" is on.
    touchBarPath_ = defaults::storedName(Key::supportsTouchBar);
    // Same scheme as above for the touch bar. Switching the setting on before a document is bound
    // does nothing here, as makeTouchBar returns early; setDocument calls it again when a document
    // arrives.
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [weak](const KVNotification&) {
            auto follow = [weak] {
                auto self = weak.lock();
                if (!self) return;
                // The setting is read again inside the block, so a queued run follows the value of
                // that moment and not the one that triggered it.
                if (controllerFlag(Key::supportsTouchBar)) self->makeTouchBar();
                else self->dropTouchBarBindings();
            };
            if (DispatchQueue::isMainThread()) follow();
            else DispatchQueue::main()->async(follow);
        },
        std::static_pointer_cast<Observable>(controllerStore()), touchBarPath_);
}

// Both observers are registered under the bare address of this object, so they have to go before
// that address can be reused. dropTouchBarBindings cannot be called from here: it needs
// shared_from_this, which throws once the last owner is gone.
PlayerWindowControllerImpl::~PlayerWindowControllerImpl() {
    // The registry holds its controls weakly: they simply go with the controller.
    ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), controllerStore().get(),
                                               blacksOutPath_);
    ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), controllerStore().get(),
                                               touchBarPath_);
    // Closed at once, without the fade of removeBlackOutWindows.
    for (auto& w : blackOutWindows_) w->close();
}

// ---- Title ---------------------------------------------------------------------------------------------------------

std::string PlayerWindowControllerImpl::windowTitleForDocumentDisplayName(const std::string&) { return windowTitle(); }

// The first source that yields a name wins: the media, the window's represented URL, the product
// name, the playlist. A media without a title counts as no media here, even when it has resources.
std::string PlayerWindowControllerImpl::windowTitle() const {
    auto document = std::dynamic_pointer_cast<Document>(this->document());
    auto media = document && document->player() ? document->player()->media() : nullptr;
    if (media && !media->title().empty()) {
        auto resources = media->resources();
        if (resources && !resources->empty()) {
            const URL& url = resources->front().url;
            bool local = url.isFileURL() || url.scheme() == kServerScheme;
            // For a local file a.mkv titled "Holiday" the title is "a.mkv", or "Holiday" when the
            // setting asks for media titles. A path ending in BDMV uses the media title in either
            // case, because that folder is called the same on every Blu-ray disc.
            if (local && url.lastPathComponent() != "BDMV" && !controllerFlag(Key::showsMediaTitleInTitleBar))
                return url.lastPathComponent();
        }
        return media->title();
    }
    // Reached without a media or with an untitled one. Local addresses shrink to their last path
    // component, while network ones are shown whole, less the password.
    if (auto w = windowIfLoaded(); w && !w->representedURL().empty()) {
        if (auto url = URL::make(w->representedURL())) {
            if (url->isFileURL() || url->scheme() == kServerScheme) return url->lastPathComponent();
            return withoutPassword(*url);
        }
        return w->representedURL();
    }
    // With exactly one document open and nothing to name it by, the product's name stands in,
    // ahead of the playlist's. With two or more, the playlist's name is used, or an empty title
    // when there is no playlist.
    if (auto shared = DocumentController::shared(); shared && shared->documents().size() == 1) return "Tavren";
    if (document && document->playlist()) return document->playlist()->name();
    return "";
}

// ---- Full screen ---------------------------------------------------------------------------------------------------

void PlayerWindowControllerImpl::invalidateWindowedFrame(VideoLayoutType layout) {
    // Only the flag is cleared; the frame itself stays, because validateWindowedFrame uses it as
    // the base for placing the new one. The layout type given here is what restoreWindowedLayout
    // will apply on the way back.
    windowedStates_.layoutType = layout;
    windowedStates_.isValidFrame = false;
}

void PlayerWindowControllerImpl::windowWillEnterFullScreen(Window& window) {
    transitionLog_.push_back("willEnter");
    // Level and frame are recorded before setLevel below; the other way round, a topmost window
    // would come back at the normal level.
    windowedStates_.level = window.level();
    windowedStates_.frame = window.frame();
    windowedStates_.isValidFrame = true;
    window.setLevel(PlayerWindowImpl::kNormalLevel);
    if (auto layer = window_->playerLayer()) {
        windowedStates_.layoutType = layer->video()->layoutType();
        // The layer is prepared for the whole screen's size, which is where the transition ends,
        // not for the window's present size.
        if (auto screen = window.screen()) layer->prepareForResize(screen->frame.size);
    }
}

// Once the transition has settled, the video panels show the size the picture ended up at (and which size
// segment matches it), for this window and the inspector.
void PlayerWindowControllerImpl::scheduleVideoPanelsUpdate() {
    std::weak_ptr<PlayerWindowControllerImpl> weak =
        std::static_pointer_cast<PlayerWindowControllerImpl>(shared_from_this());
    // The wait is a quarter of a second. The controller is held weakly meanwhile, so a window
    // closed within that time is not kept alive by the pending block.
    DispatchQueue::main()->asyncAfter(0.25, [weak] {
        auto self = weak.lock();
        if (!self || !self->window_) return;
        if (auto window = self->window_->platformWindow()) window->updateVideoPanels();
    });
}

void PlayerWindowControllerImpl::windowDidEnterFullScreen(Window&) {
    transitionLog_.push_back("didEnter");
    if (auto layer = window_->playerLayer()) {
        layer->setDrawsOSDsInLiveResize(true);
        layer->updateOSDs();
        layer->letterBox()->setLiveResize(std::nullopt);
        layer->layout();
    }
    window_->playerView()->setTitleBarHidden(true);
    // The custom animation may already have set these heights. Setting them again covers the
    // transition that runs without it, and does not add up, since the extras are counted from the
    // fixed base heights.
    adjustControlAreaHeights(32, 20);
    auto document = std::dynamic_pointer_cast<Document>(this->document());
    if (document && document->player() && document->player()->media()) {
        // The play time and the clock over the picture, as the time settings ask.
        if (controllerFlag(Key::showsSystemTimeOSD) || controllerFlag(Key::showsPlayerTimeOSD))
            if (auto view = concretePlayerView()) view->showFullScreenTimeOSD();
        window_->playerView()->hideUI(nullptr);
    }
    scheduleVideoPanelsUpdate();
    if (document) document->updateUI(UISource::windowState);
    // Does nothing when the custom animation has already put the black windows up.
    if (controllerFlag(Key::blacksOutOtherScreens)) blackOutOtherScreens();
    // Comes after hideUI and updateUI, so the hiding delays it schedules start from the settled
    // full-screen state.
    if (document) playOnEnteringFullScreen(*document);
}

namespace {
// Play or pause through the live AirPlay session when there is one, else on the local player.
void routePlaying(Document& document, bool playing) {
    const auto& hooks = documentHooks();
    // The hook answers true when it has handled the request, and the local player is then left
    // alone. An unset hook or a false answer falls through to the local player.
    if (hooks.airPlaySetPlaying && hooks.airPlaySetPlaying(document, playing)) return;
    if (!document.player()) return;
    if (playing) document.player()->play();
    else document.player()->pause();
}
}  // namespace

void PlayerWindowControllerImpl::playOnEnteringFullScreen(Document& document) {
    // Silently, whatever the state; the message and the controls then hide after their intervals.
    if (!document.player() || !document.player()->media() || !controllerFlag(Key::playsWhenEnterFullScreen)) return;
    routePlaying(document, true);
    const double messageDelay = controllerStore()->doubleValue(defaults::storedName(Key::autohideMessageInterval));
    const double controlsDelay = controllerStore()->doubleValue(defaults::storedName(Key::autohideUIInterval));
    // Covers every window of the document, not just the one that entered full screen.
    for (const auto& window : document.playerWindows()) {
        if (!window) continue;
        if (auto osd = window->messageOSD()) {
            // The message display is held weakly, as its window may be gone when the delay ends.
            std::weak_ptr<MessageOSD> weak = osd;
            osd->hidePerformer.perform(DispatchQueue::main(), messageDelay, [weak] {
                if (auto o = weak.lock()) o->clear();
            });
        }
        window->scheduleHideUI(controlsDelay);
    }
}

// The counterpart of playOnEnteringFullScreen, under its own setting. It does not look at whether
// the film was playing and keeps no note of it, so nothing here resumes the film later.
void PlayerWindowControllerImpl::pauseOnLeavingFullScreen(Document& document) {
    if (!document.player() || !document.player()->media() || !controllerFlag(Key::pausesWhenExitFullScreen)) return;
    routePlaying(document, false);
}

void PlayerWindowControllerImpl::restoreWindowedLayout() {
    // A negative level means no entry was recorded, so the normal level is used and also stored. A
    // recorded level, say 3, is applied as it is.
    if (windowedStates_.level < 0) windowedStates_.level = PlayerWindowImpl::kNormalLevel;
    if (auto w = windowIfLoaded()) w->setLevel(windowedStates_.level);
    if (auto layer = window_->playerLayer()) {
        layer->video()->setLayoutType(windowedStates_.layoutType);
        layer->layout();
    }
}

// Compares identity, not equality: the window must be the very object this controller made.
bool PlayerWindowControllerImpl::isOurWindow(const Window& window) const {
    return window_ && window_->platformWindow().get() == &window;
}

void PlayerWindowControllerImpl::validateWindowedFrame(Window& window) {
    if (windowedStates_.isValidFrame) return;
    Rect base = windowedStates_.frame;
    // A frame of zero width and height means none was ever kept, so the visible frame of the
    // window's screen, or else of the main screen, becomes the base. After invalidateWindowedFrame
    // a kept frame is still there and is used instead.
    if (base.width() == 0 && base.height() == 0) {
        auto screen = window.screen();
        if (!screen) screen = Screen::main();
        if (screen) base = screen->visibleFrame;
    }
    windowedStates_.frame = window_->defaultWindowedFrame(base);
    windowedStates_.isValidFrame = true;
}

void PlayerWindowControllerImpl::windowWillExitFullScreen(Window& window) {
    transitionLog_.push_back("willExit");
    if (auto document = std::dynamic_pointer_cast<Document>(this->document())) pauseOnLeavingFullScreen(*document);
    restoreWindowedLayout();
    // Must come before prepareForResize, which takes its size from the frame made valid here.
    validateWindowedFrame(window);
    if (auto layer = window_->playerLayer()) layer->prepareForResize(windowedStates_.frame.size);
    window_->playerView()->setTitleBarHidden(false);
    auto view = concretePlayerView();
    if (!view) return;
    // Without a film the upper area shows at once (nothing hides it again).
    auto document = std::dynamic_pointer_cast<Document>(this->document());
    if (!document || !document->player() || !document->player()->media())
        if (auto upper = view->upperView.lock()) upper->show();
    view->removeFullScreenTimeOSD();
}

// Null when the window is not made yet or its player view is not a bridge to a concrete one, so
// callers have to check the result.
std::shared_ptr<PlayerView> PlayerWindowControllerImpl::concretePlayerView() const {
    auto bridge = window_ ? std::dynamic_pointer_cast<PlayerViewBridge>(window_->playerView()) : nullptr;
    return bridge ? bridge->playerView() : nullptr;
}

// Constants are set to base plus extra, not increased by it: calling twice with 32 gives the same
// height as once, and 0 returns to the base from any state. Constraints that no longer exist are
// skipped.
void PlayerWindowControllerImpl::adjustControlAreaHeights(double upperExtra, double lowerExtra, bool animated) {
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window_->playerView());
    auto view = bridge ? bridge->playerView() : nullptr;
    if (!view) return;
    auto place = [animated](const std::shared_ptr<LayoutConstraint>& c, double constant) {
        if (!c) return;
        // The animator takes its duration from the animation group in progress, so the animated
        // form belongs inside one, as in the follow-ups of animateFullScreenFrame.
        if (animated) c->animator().setConstant(constant);
        else c->setConstant(constant);
    };
    place(view->upperViewHeightConstraint.lock(), PlayerView::kUpperViewHeight + upperExtra);
    place(view->lowerViewHeightConstraint.lock(), PlayerView::kLowerViewHeight + lowerExtra);
    // The panel hangs below the upper area.
    if (auto panel = view->panel.lock()) panel->upperViewHeight = PlayerView::kUpperViewHeight + upperExtra;
    view->setNeedsLayout(true);
}

void PlayerWindowControllerImpl::windowDidExitFullScreen(Window& window) {
    transitionLog_.push_back("didExit");
    // The areas return to their base heights before the frame is set, so the windowed layout is
    // not made with the full-screen extras.
    adjustControlAreaHeights(0, 0);
    // The window returns to the frame kept aside (computed anew when the picture's shape changed meanwhile).
    if (windowedStates_.isValidFrame && windowedStates_.frame.width() > 0) window.setFrame(windowedStates_.frame);
    if (auto layer = window_->playerLayer()) {
        layer->setDrawsOSDsInLiveResize(true);
        layer->updateOSDs();
        layer->letterBox()->setLiveResize(std::nullopt);
        layer->layout();
    }
    auto document = std::dynamic_pointer_cast<Document>(this->document());
    if (document && document->player() && document->player()->media()) {
        // With a film the controls hide; without one, the branch below brings back the background
        // and the plain window buttons, as there is no picture to show.
        window_->playerView()->hideUI(nullptr);
    } else {
        if (auto layer = window_->playerLayer()) {
            layer->setDrawsBackground(true);
            layer->updateBackgroundVisibility();
        }
        // The window's own buttons come back in their plain form.
        if (auto view = concretePlayerView())
            if (auto bar = view->titleBar.lock())
                for (auto kind : {PlayerViewTitleBar::close, PlayerViewTitleBar::miniaturize, PlayerViewTitleBar::zoom})
                    bar->updateButton(kind, false);
    }
    scheduleVideoPanelsUpdate();
    if (document) document->updateUI(UISource::windowState);
    // A film paused when the application went to the background in full screen stays paused now.
    if (auto view = concretePlayerView()) view->setNeedsResumePlayWhenActivated(false);
    // Finds nothing to do when the exit animation has already taken the black windows down; needed
    // for the transition that runs without it.
    removeBlackOutWindows();
}

Rect PlayerWindowControllerImpl::windowWillUseStandardFrame(Window& window, Rect defaultFrame) {
    if (!isOurWindow(window)) return defaultFrame;
    const Size display = window_->displaySize();
    // Without a known display size there is no shape to fit, so the proposed frame stands.
    if (display.width <= 0 || display.height <= 0) return defaultFrame;
    return window_->frameForContentSize(enclosingSize(defaultFrame.size, display), window.frame());
}

std::optional<std::vector<std::shared_ptr<Window>>> PlayerWindowControllerImpl::customFullScreenWindows(
    Window& window) {
    if (!isOurWindow(window)) return std::nullopt;
    // With resizing animated and the live transition off, the result is none. With both on, or
    // with resizing not animated, it is this window; in the latter case the custom animation sets
    // the frame in a single step.
    if (controllerFlag(Key::animatesWindowResize) && !controllerFlag(Key::liveFullScreenTransition)) return std::nullopt;
    return std::vector<std::shared_ptr<Window>>{window_->platformWindow()};
}

void PlayerWindowControllerImpl::windowStartCustomAnimationToEnterFullScreenWithDuration(Window& window,
                                                                                          double duration) {
    if (!isOurWindow(window)) return;
    transitionLog_.push_back("customEnter");
    // Has to be recorded before the animation starts to change the frame, since this is where the
    // window returns to on exit.
    windowedStates_.frame = window.frame();
    windowedStates_.isValidFrame = true;
    auto screen = window.screen();
    if (!screen) screen = Screen::main();
    if (!screen) return;
    std::weak_ptr<PlayerWindowControllerImpl> weak =
        std::static_pointer_cast<PlayerWindowControllerImpl>(shared_from_this());
    // The follow-up runs inside the animation group, so the control areas grow over the same
    // duration as the window.
    animateFullScreenFrame(screen->frame, duration, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->adjustControlAreaHeights(32, 20, true);
        if (controllerFlag(Key::blacksOutOtherScreens)) self->blackOutOtherScreens();
    });
}

void PlayerWindowControllerImpl::windowStartCustomAnimationToExitFullScreenWithDuration(Window& window,
                                                                                         double duration) {
    if (!isOurWindow(window)) return;
    transitionLog_.push_back("customExit");
    // Leaves a frame that is still valid as it is, and computes one only after
    // invalidateWindowedFrame or when none was kept.
    validateWindowedFrame(window);
    std::weak_ptr<PlayerWindowControllerImpl> weak =
        std::static_pointer_cast<PlayerWindowControllerImpl>(shared_from_this());
    animateFullScreenFrame(windowedStates_.frame, duration, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->adjustControlAreaHeights(0, 0, true);
        self->removeBlackOutWindows();
    });
}

void PlayerWindowControllerImpl::animateFullScreenFrame(Rect target, double duration,
                                                        const std::function<void()>& followUp) {
    auto window = window_->platformWindow();
    const bool animates = controllerFlag(Key::animatesWindowResize);
    // The block captures its surroundings by reference, so it relies on the group running it
    // before this method returns.
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(duration);
        if (animates) {
            window->animator().setFrame(target, true);
        } else {
            // Here the window's frame jumps to the target, but the follow-up still runs in a group
            // of the given duration, so the control heights it changes through animators do not
            // jump with it.
            window_->playerView()->hideSeekToolTip();
            window->setFrame(target, true, false);
        }
        if (followUp) followUp();
    });
}

void PlayerWindowControllerImpl::windowDidFailToEnterFullScreen(Window& window) {
    transitionLog_.push_back("failedEnter");
    // The entering animation may have put the black windows up before the failure, so they are
    // taken down here.
    removeBlackOutWindows();
    // The window stays windowed: back to the level, layout and frame it had (a topmost window stays topmost).
    restoreWindowedLayout();
    // A frame of zero width means nothing usable was recorded, and the window is then left where
    // it is.
    if (windowedStates_.isValidFrame && windowedStates_.frame.width() > 0) window.setFrame(windowedStates_.frame);
    if (auto document = std::dynamic_pointer_cast<Document>(this->document())) document->updateUI(UISource::windowState);
}

void PlayerWindowControllerImpl::windowDidFailToExitFullScreen(Window&) {
    transitionLog_.push_back("failedExit");
    removeBlackOutWindows();
}

void PlayerWindowControllerImpl::windowWillClose(Window& window) {
    // A window closed while still in full screen gives up its black windows here, without relying
    // on windowDidExitFullScreen.
    if (window.isFullScreen()) removeBlackOutWindows();
}

Rect PlayerWindowControllerImpl::windowWillPositionSheet(Window& window, Window& sheet, Rect proposed) {
    // A name sheet hangs from the bottom of the control it names, moved right by half the panel's left edge.
    auto bridge = window_ && &window == window_->platformWindow().get()
                      ? std::dynamic_pointer_cast<PlayerViewBridge>(window_->playerView())
                      : nullptr;
    auto view = bridge ? bridge->playerView() : nullptr;
    auto panel = view ? view->panel.lock() : nullptr;
    const auto nameSheetAnchor = documentHooks().nameSheetAnchor;
    auto position = nameSheetAnchor ? nameSheetAnchor(sheet) : nullptr;
    // Needs both the panel and an anchor from the hook; lacking either, the sheet is placed like
    // any other, below the title bar.
    if (panel && position) {
        const Rect anchor = position->convertRectToView(position->bounds(), nullptr);
        const Rect panelInWindow = panel->convertRectToView(panel->bounds(), nullptr);
        // The null view in the conversions above means window coordinates, which the proposed
        // rectangle uses too. A panel whose left edge is at 100 moves the sheet right by 50.
        proposed.origin.x += panelInWindow.minX() / 2;
        proposed.origin.y = anchor.minY();
        return proposed;
    }
    // Any other sheet starts below the window's own title bar (the content runs under it): the title bar view's
    // height where the player view has one.
    auto bar = view ? view->titleBar.lock() : nullptr;
    // Counted from the window's bottom: a window 500 high without a title bar view gives 500 - 22
    // = 478. The horizontal position stays as proposed.
    proposed.origin.y = window.frame().height() - (bar ? bar->frame().height() : kTitleBarHeight);
    return proposed;
}

// ---- Black-out windows ---------------------------------------------------------------------------------------------

void PlayerWindowControllerImpl::blackOutOtherScreens() {
    // Makes repeated calls harmless: the entering animation, windowDidEnterFullScreen and the
    // setting's observer can each ask for the windows.
    if (!blackOutWindows_.empty()) return;
    auto own = window_->platformWindow()->screen();
    for (const auto& screen : Screen::screens()) {
        // Frame and display ID must both match for a screen to count as the window's own and stay
        // uncovered.
        if (own && screen->frame == own->frame && screen->displayID == own->displayID) continue;
        auto black = Window::make(screen->frame, WindowStyleMask::borderless);
        black->setOpaque(false);
        black->setHasShadow(false);
        black->setBackgroundColor(platform::Color::black());
        black->setLevel(kBlackOutLevel);
        // Starts fully transparent, so the window can be ordered in below without a flash and then
        // fade to black.
        black->setAlphaValue(0);
        black->setIgnoresMouseEvents(true);
        if (auto content = black->contentView()) content->setWantsLayer(true);
        // Brings the window up without making it key, and even when the application is not the
        // active one, so the player window keeps the keyboard.
        black->orderFrontRegardless();
        blackOutWindows_.push_back(black);
    }
    if (blackOutWindows_.empty()) return;
    auto fading = blackOutWindows_;
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(kBlackOutFadeDuration);
        for (auto& w : fading) w->animator().setAlphaValue(1);
    });
}

void PlayerWindowControllerImpl::removeBlackOutWindows() {
    if (blackOutWindows_.empty()) return;
    // Taken at once (a new full screen makes new ones); the fade keeps them alive until they are ordered out.
    auto taken = std::move(blackOutWindows_);
    // A moved-from vector is valid but its contents are unspecified. Clearing it makes sure that
    // the empty check in blackOutOtherScreens lets new windows be made during the fade.
    blackOutWindows_.clear();
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(kBlackOutFadeDuration);
            for (auto& w : taken) w->animator().setAlphaValue(0);
        },
        [taken] {
            // Runs when the fade has ended. The copy of the list held by this block is what keeps
            // the windows alive until then.
            for (auto& w : taken) w->orderOut(nullptr);
        });
}

void PlayerWindowControllerImpl::updateBlackOutWindows() {
    auto w = windowIfLoaded();
    // Safe to call in any state: both branches return at once when the black windows are already
    // as wanted.
    if (controllerFlag(Key::blacksOutOtherScreens) && w && w->isFullScreen()) blackOutOtherScreens();
    else removeBlackOutWindows();
}

// ---- Touch bar -----------------------------------------------------------------------------------------------------

ButtonImage PlayerWindowControllerImpl::buttonImage(const UIObject& object, const std::any& value) const {
    // The pointer form of any_cast gives null for a value of another type instead of throwing, so
    // an empty or unexpected value counts as off.
    const bool* flagValue = std::any_cast<bool>(&value);
    switch (object.kind) {
    case UIObjectKind::shuffleButton: return {"touchBarShuffle_Template", flagValue && *flagValue};
    case UIObjectKind::repeatModeButton: {
        const auto* mode = std::any_cast<Playlist::RepeatMode>(&value);
        // Repeating one item has its own picture, shown as on. Repeating all and not repeating
        // share the other picture and differ only in the on state.
        if (mode && *mode == Playlist::RepeatMode::one) return {"touchBarRepeatModeOne_Template", true};
        return {"touchBarRepeatModeAll_Template", mode && *mode == Playlist::RepeatMode::all};
    }
    case UIObjectKind::playButton:
        // The picture shows what a press would do: pause while playing, play otherwise.
        return {flagValue && *flagValue ? "NSTouchBarPauseTemplate" : "NSTouchBarPlayTemplate", false};
    default: return {"empty", false};
    }
}

void PlayerWindowControllerImpl::setDocument(const std::shared_ptr<platform::Document>& document) {
    // Setting the same document again keeps the existing controls and their bindings.
    if (document.get() == this->document().get()) {
        PlayerWindowController::setDocument(document);
        return;
    }
    // Must run before boundDocument_ changes, because it unbinds the controls from the document
    // stored there. Later, the old document would keep its entries for them.
    dropTouchBarBindings();
    PlayerWindowController::setDocument(document);
    // A document of another type leaves this empty, and no touch bar is made.
    boundDocument_ = std::dynamic_pointer_cast<Document>(document);
    if (boundDocument_.lock()) makeTouchBar();
}

void PlayerWindowControllerImpl::makeTouchBar() {
    auto document = boundDocument_.lock();
    // The hasTouchBar check keeps a second call from replacing controls that are already bound,
    // which would leave the first set registered with the document.
    if (!document || hasTouchBar() || !controllerFlag(Key::supportsTouchBar)) return;
    auto self = std::static_pointer_cast<PlayerWindowControllerImpl>(shared_from_this());
    auto button = [](const char* action) { return Button::make("", action, {0, 0, 72, 30}); };
    touchBarPlayButton_ = button("togglePlay:");
    touchBarSeekBar_ = TouchBarSeekBar::make({0, 0, 600, 30});
    touchBarShuffleButton_ = button("toggleShuffle:");
    touchBarRepeatModeButton_ = button("rotateRepeatMode:");
    touchBarPreviousButton_ = button("openPrevious:");
    touchBarNextButton_ = button("openNext:");
    // The document's registry holds these controls weakly, so the members assigned above are what
    // keeps them alive. Every entry added here has its matching removal in dropTouchBarBindings; a
    // new control needs both.
    document->addAutoUIs(self, {UIObject(UIObjectKind::playButton, touchBarPlayButton_),
                                UIObject(UIObjectKind::seekSlider, touchBarSeekBar_->seekSlider()),
                                UIObject(UIObjectKind::playTimeLabel, touchBarSeekBar_->playTimeLabel()),
                                UIObject(UIObjectKind::durationLabel, touchBarSeekBar_->durationLabel()),
                                UIObject(UIObjectKind::shuffleButton, touchBarShuffleButton_),
                                UIObject(UIObjectKind::repeatModeButton, touchBarRepeatModeButton_),
                                UIObject(UIObjectKind::previousButton, touchBarPreviousButton_),
                                UIObject(UIObjectKind::nextButton, touchBarNextButton_)});
}

void PlayerWindowControllerImpl::dropTouchBarBindings() {
    lastTouchBarTimeUpdateTime_ = 0;
    auto document = boundDocument_.lock();
    auto self = std::static_pointer_cast<PlayerWindowControllerImpl>(shared_from_this());
    auto unbind = [&](UIObjectKind kind, const std::shared_ptr<View>& control) {
        // If the document is already gone there is nothing to unbind from, and the controls are
        // simply released.
        if (document && control) document->removeAutoUI(self, UIObject(kind, control));
    };
    // Throughout, a control is unbound first and reset after, since the removal needs the control
    // to identify its entry.
    unbind(UIObjectKind::playButton, touchBarPlayButton_);
    touchBarPlayButton_.reset();
    if (touchBarSeekBar_) {
        // The seek bar was registered as three separate controls, so each part is removed by
        // itself before the bar goes.
        unbind(UIObjectKind::seekSlider, touchBarSeekBar_->seekSlider());
        unbind(UIObjectKind::playTimeLabel, touchBarSeekBar_->playTimeLabel());
        unbind(UIObjectKind::durationLabel, touchBarSeekBar_->durationLabel());
        touchBarSeekBar_.reset();
    }
    unbind(UIObjectKind::shuffleButton, touchBarShuffleButton_);
    touchBarShuffleButton_.reset();
    unbind(UIObjectKind::repeatModeButton, touchBarRepeatModeButton_);
    touchBarRepeatModeButton_.reset();
    unbind(UIObjectKind::previousButton, touchBarPreviousButton_);
    touchBarPreviousButton_.reset();
    unbind(UIObjectKind::nextButton, touchBarNextButton_);
    touchBarNextButton_.reset();
}

std::vector<std::pair<std::string, std::shared_ptr<Control>>> PlayerWindowControllerImpl::touchBarItems() const {
    std::vector<std::pair<std::string, std::shared_ptr<Control>>> items;
    // The play button stands for the whole set, which makeTouchBar and dropTouchBarBindings create
    // and release together.
    if (!hasTouchBar()) return items;
    items = {{"play", touchBarPlayButton_},          {"previous", touchBarPreviousButton_},
             {"next", touchBarNextButton_},          {"shuffle", touchBarShuffleButton_},
             {"repeatMode", touchBarRepeatModeButton_}};
    if (touchBarSeekBar_) items.emplace_back("seekBar", touchBarSeekBar_->seekSlider());
    return items;
}

std::map<std::string, Image> PlayerWindowControllerImpl::touchBarImages(double scale) const {
    std::map<std::string, Image> images;
    auto draw = [scale](View& view) {
        Rect b = view.bounds();
        // Pixel size is points times scale, rounded up: a 72 by 30 button at scale 2 gives 144 by
        // 60. The lower limit of 1 keeps an empty view from asking for an image without pixels.
        const int w = std::max(1, int(std::ceil(b.width() * scale))), h = std::max(1, int(std::ceil(b.height() * scale)));
        ImageContext context(w, h, false, scale);
        // Filled first, so parts the control does not paint come out black.
        context.fillAll(Color::black());
        view.displayRectIgnoringOpacity(b, context);
        return context.makeImage();
    };
    // A control that does not exist gets no entry, so the map is empty while there is no touch
    // bar.
    if (touchBarPlayButton_) images["play"] = draw(*touchBarPlayButton_);
    if (touchBarPreviousButton_) images["previous"] = draw(*touchBarPreviousButton_);
    if (touchBarNextButton_) images["next"] = draw(*touchBarNextButton_);
    if (touchBarShuffleButton_) images["shuffle"] = draw(*touchBarShuffleButton_);
    if (touchBarRepeatModeButton_) images["repeatMode"] = draw(*touchBarRepeatModeButton_);
    if (touchBarSeekBar_) images["seekBar"] = touchBarSeekBar_->renderImage(scale);
    return images;
}

void installPlayerWindowControllerFactory(std::function<void(PlayerLayer&)> equipLayer) {
    // The callback is copied into the factory, which outlives this call and runs it for each
    // controller made.
    setPlayerWindowControllerFactory([equipLayer]() -> std::shared_ptr<PlayerWindowController> {
        auto controller = PlayerWindowControllerImpl::make();
        // The window's player layer gets what the product draws over the picture (the subtitle overlays).
        auto window = controller ? controller->playerWindow() : nullptr;
        // The controller is returned even when the outlet is not a PlayerLayer or no callback was
        // given; the layer then just goes without the additions.
        if (auto layer = window ? std::dynamic_pointer_cast<PlayerLayer>(window->playerOutlet()) : nullptr)
            if (equipLayer) equipLayer(*layer);
        return controller;
    });
}

}  // namespace tavren
