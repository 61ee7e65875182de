// Showing and hiding the player view's controls, the auto bars, the cursor, and the control panels.
#include <cmath>

#include "application/document/Document.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/panels/themed/ThemeSupport.h"
#include "application/window/view/PlayerView.h"
#include "application/window/view/PlayerViewInternal.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Cursor.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Window.h"

namespace tavren {

using namespace platform;
using namespace viewdetail;
using defaults::Key;

namespace {

// Read from the defaults on each call, so a changed preference applies from the next showing or
// hiding.
AnimationType animationType() { return defaults::enumValue<AnimationType>(*store(), Key::animationType); }

bool isDesktopLevel(const Window& w) { return w.level() == desktopWindowLevel(); }

}  // namespace

// Judged by what the layer paints, not by the document. The mouse handlers ask hasMedia() about
// the document instead, and the two need not agree at every moment.
bool PlayerView::mediaShows() const { return !playerLayer_->drawsBackground(); }

// A view that no longer exists counts as hidden. The auto bars and alpha values are not
// considered, so a faded view that is not marked hidden still counts as shown.
bool PlayerView::isUIHidden() const {
    auto upper = upperView.lock();
    auto lower = lowerView.lock();
    auto host = panel.lock();
    return (!upper || upper->isHidden()) && (!lower || lower->isHidden()) && (!host || host->isHidden());
}

void PlayerView::hideSeekToolTip() {
    if (auto s = seekSlider.lock()) s->toolTipView()->setHidden(true);
}

// Created on first use and then kept, so scheduling, cancelling and the pending test in
// mouseExited all act on the same timer.
DelayedActionPerformer& PlayerView::hideUIPerformer() {
    if (!hideUIPerformer_) hideUIPerformer_ = std::make_unique<DelayedActionPerformer>();
    return *hideUIPerformer_;
}

// Without a delay the preference's interval applies. The block holds the view weakly, so a waiting
// timer does not keep it alive, and hideUI tests its conditions when the timer fires, not now.
void PlayerView::scheduleHideUI(std::optional<double> delay) {
    double seconds = delay.value_or(real(Key::autohideUIInterval));
    std::weak_ptr<PlayerView> weak = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
    hideUIPerformer().perform(DispatchQueue::main(), seconds, [weak] {
        if (auto self = weak.lock()) self->hideUI();
    });
}

void PlayerView::cancelHideUI() { hideUIPerformer().setStartingDate(std::nullopt); }

// ---- Showing -------------------------------------------------------------------------------------------------------

void PlayerView::showUI(std::function<void()> completion) {
    auto w = window();
    // A refused call is dropped, not queued, but its completion still runs, so callers can chain
    // on it. Any running animation refuses it, including a hiding: a mouse move in the middle of
    // one does not reverse it.
    if (preventsShowUI_ || animationStates_ != 0 || !w || !playerWindow() || isDesktopLevel(*w)) {
        if (completion) completion();
        return;
    }
    AnimationType type = animationType();
    double duration = real(Key::animationDuration);
    std::weak_ptr<PlayerView> weak = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(duration);
            // Set before any view changes and cleared in the completion. While it stands, both
            // showUI and canHideUI refuse, so the two animations cannot overlap.
            animationStates_ |= showing;
            auto upper = upperView.lock();
            auto lower = lowerView.lock();
            auto host = panel.lock();
            // Hidden, or still leaving (the hiding that began it has stopped following the seek bar already).
            if (lower && (lower->isHidden() || lower->isLeaving()))
                if (auto d = document())
                    if (auto slider = seekSlider.lock()) d->addAutoUI(selfUI(), UIObject(UIObjectKind::seekSlider, slider));
            bool showsPanel = false;
            // An attached panel comes back only if the pointer is over the place it would occupy.
            // The test uses the shown frame because a hidden panel's current frame may lie
            // elsewhere.
            if (host && host->view && host->isHidden()) {
                auto mouse = mouseLocation();
                showsPanel = mouse && mouseInRect(*mouse, host->shownFrame());
            }
            switch (type) {
                case AnimationType::none:
                    if (upper) upper->show();
                    if (lower) lower->show();
                    if (showsPanel) host->show();
                    for (auto& bar : autoBars) bar->setHidden(false);
                    break;
                case AnimationType::fade:
                    if (upper) upper->fadeIn(duration);
                    if (lower) lower->fadeIn(duration);
                    if (showsPanel) host->fadeIn(duration);
                    for (auto& bar : autoBars) fadeInView(bar, duration);
                    break;
                case AnimationType::slide:
                    if (upper) upper->slideIn(duration);
                    if (lower) lower->slideIn(duration);
                    if (showsPanel) host->slideIn(duration);
                    // While the edge views slide, the bars and the seek bar also fade; hideUI
                    // mirrors this on the way out.
                    for (auto* v : {&upperBar, &lowerBar}) fadeInView(v->lock(), duration);
                    fadeInView(seekBar.lock(), duration);
                    for (auto& bar : autoBars) fadeInView(bar, duration);
                    break;
            }
            if (showsPanel) setPlaylistBarBackgroundsHidden(true);
            // Passed explicitly because the upper view may still be at the start of its animation,
            // where its alpha would make it look absent.
            keepMessageClearOfUpperView(true);
        },
        [weak, completion] {
            // The flag is cleared before the caller's completion runs, so that completion may
            // itself call hideUI without being refused for this animation. The completion runs
            // even if the view is gone.
            if (auto self = weak.lock()) self->animationStates_ &= ~static_cast<unsigned>(showing);
            if (completion) completion();
        });
}

// Keeps the message below whichever is taller, the title bar or the visible upper view, plus 4
// points. With a title bar of 22 and an upper view of 60 the margin is 64, or 26 once the upper
// view is hidden. Without an argument, visibility is read from the hidden flag and the alpha.
void PlayerView::keepMessageClearOfUpperView(std::optional<bool> upperShows) {
    auto title = titleBar.lock();
    double clearance = title ? title->frame().height() : kTitleBarHeight;
    if (auto upper = upperView.lock(); upper && upperShows.value_or(!upper->isHidden() && upper->alphaValue() > 0))
        clearance = std::max(clearance, upper->frame().height());
    auto overlay = messageOSD_->overlay();
    // Called on every showing and hiding, so an unchanged margin returns early and spares a
    // render.
    if (overlay->marginMin.height == clearance + 4) return;
    overlay->marginMin = {0, clearance + 4};
    overlay->setNeedsRender(true);
}

// ---- Hiding --------------------------------------------------------------------------------------------------------

bool PlayerView::canHideUI() const {
    // The tests run from state to pointer position, and the first objection wins. Hiding is
    // refused during an animation, under a sheet, with a menu or the range popover open, while
    // editing or dragging, and when the pointer rests on a control.
    if (animationStates_ != 0) return false;
    auto w = window();
    if (!w || !playerWindow()) return false;
    if (w->attachedSheet()) return false;
    if (auto state = std::dynamic_pointer_cast<PlayerViewWindowState>(w)) {
        if (state->isPopupMenuVisible()) return false;
        if (state->isRepeatRangePopoverShown()) return false;
    }
    if (const Event* event = Application::hasShared() ? Application::shared()->currentEvent() : nullptr) {
        // A left mouse up passes over the editing and dragging tests, so the click that ends a
        // drag can still hide the controls. With no current event both tests are skipped as well.
        if (event->type != EventType::leftMouseUp) {
            bool editing = std::dynamic_pointer_cast<TextField>(w->firstResponder()) != nullptr;
            bool dragging = event->type == EventType::leftMouseDragged || event->type == EventType::rightMouseDragged ||
                            event->type == EventType::otherMouseDragged;
            if (editing || dragging) return false;
        }
    }
    auto mouse = mouseLocation();
    // With no pointer position there is no control to protect, so hiding is allowed.
    if (!mouse) return true;
    Point p = *mouse;
    if (auto host = panel.lock(); host && !host->isHidden() && mouseInRect(p, host->frame())) return false;
    if (auto lower = lowerView.lock()) {
        Point q = lower->convertPointFromView(p, this);
        if (auto bar = seekBar.lock()) {
            Rect f = bar->frame();
            // Protects the seek bar and everything beneath it down to the lower edge. A bar at x
            // 20, y 30, 600 wide and 16 high gives a column from y 0 to 46.
            Rect column{f.minX(), 0, f.width(), f.maxY()};
            if (lower->mouseInRect(q, column)) return false;
        }
    }
    if (auto lb = lowerBar.lock()) {
        // The frames below are in the lower bar's coordinates, so the pointer is converted into
        // them first. The upper bar and the title bar get their own conversions for the same
        // reason.
        Point q = lb->convertPointFromView(p, this);
        auto group = playButtonView.lock();
        auto playback = playbackBar.lock();
        auto tools = avsToolBar.lock();
        auto volume = volumeBar.lock();
        if (group && lb->mouseInRect(q, group->frame())) return false;
        if (playback && lb->mouseInRect(q, playback->frame())) return false;
        // The union also covers the gap between the two bars, so crossing from one to the other
        // does not let the controls hide. The upper bar's pair is treated alike.
        if (tools && volume && lb->mouseInRect(q, tools->frame().united(volume->frame()))) return false;
    }
    if (auto ub = upperBar.lock()) {
        Point q = ub->convertPointFromView(p, this);
        auto pb = panelBar.lock();
        auto mb = playlistModeBar.lock();
        if (pb && mb && ub->mouseInRect(q, pb->frame().united(mb->frame()))) return false;
    }
    if (auto upper = upperView.lock())
        if (auto title = titleBar.lock()) {
            Point q = upper->convertPointFromView(p, this);
            if (upper->mouseInRect(q, title->frame())) return false;
        }
    return true;
}

void PlayerView::hideUI(std::function<void()> completion) {
    // As in showUI, a refusal still runs the completion; the caller is not told that nothing was
    // hidden.
    if (!canHideUI()) {
        if (completion) completion();
        return;
    }
    AnimationType type = animationType();
    double duration = real(Key::animationDuration);
    std::weak_ptr<PlayerView> weak = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
    // The edge views go with a media showing; their own hiding may complete after this group's.
    bool hidesEdges = mediaShows();
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(duration);
            animationStates_ |= hiding;
            bool shows = mediaShows();
            auto upper = upperView.lock();
            auto lower = lowerView.lock();
            auto host = panel.lock();
            auto bar0 = panelBar.lock();
            // With a panel attached, the panel bar is left out of the hiding below, so the button
            // belonging to the panel stays available.
            bool keepPanelBar = host && host->view;
            auto barsExcept = [&](auto&& act) {
                for (auto& bar : autoBars)
                    if (!(keepPanelBar && bar == bar0)) act(bar);
            };
            switch (type) {
                case AnimationType::none:
                    // Without a media showing the edge views stay and only the auto bars go; with
                    // one, the bars leave along with the edge views.
                    if (shows) {
                        if (upper) upper->hide();
                        if (lower) lower->hide();
                    } else {
                        barsExcept([](const std::shared_ptr<ThemeView>& b) { b->setHidden(true); });
                    }
                    if (host && !host->isHidden()) host->setHidden(true);
                    break;
                case AnimationType::fade:
                    if (shows) {
                        if (upper) upper->fadeOut(duration);
                        if (lower) lower->fadeOut(duration);
                    } else {
                        barsExcept([&](const std::shared_ptr<ThemeView>& b) { fadeOutView(b, duration); });
                    }
                    if (host) host->fadeOut(duration);
                    break;
                case AnimationType::slide:
                    if (shows) {
                        if (upper) upper->slideOut(duration);
                        if (lower) lower->slideOut(duration);
                        for (auto* v : {&upperBar, &lowerBar}) fadeOutView(v->lock(), duration);
                        fadeOutView(seekBar.lock(), duration);
                    } else {
                        barsExcept([&](const std::shared_ptr<ThemeView>& b) { fadeOutView(b, duration); });
                    }
                    if (host) host->slideOut(duration);
                    break;
            }
        },
        [weak, completion, hidesEdges] {
            auto self = weak.lock();
            if (self) {
                auto host = self->panel.lock();
                // The panel has gone with the rest, so the playlist bars get back the backgrounds
                // that were hidden while it was shown.
                if (host && host->view) self->setPlaylistBarBackgroundsHidden(false);
                // Sets the alpha of bars that are not hidden from the pointer's present position,
                // now that the animation has finished with them.
                self->updateAutoBars();
                auto lower = self->lowerView.lock();
                // Undoes the addAutoUI from showUI. The second condition covers a lower view whose
                // own animation is still running and which is therefore not marked hidden yet.
                if (lower && (lower->isHidden() || hidesEdges))
                    if (auto d = self->document())
                        if (auto slider = self->seekSlider.lock())
                            d->removeAutoUI(self->selfUI(), UIObject(UIObjectKind::seekSlider, slider));
                self->animationStates_ &= ~static_cast<unsigned>(hiding);
                // The upper view's own hiding may end after this group: with a media showing it goes.
                self->keepMessageClearOfUpperView(hidesEdges ? std::optional<bool>(false) : std::nullopt);
                self->hideCursorIfIdle();
            }
            if (completion) completion();
        });
    // The cursor goes as soon as the hiding starts. The call in the completion repeats the test,
    // in case the pointer moved during the animation.
    hideCursorIfIdle();
}

// Turning this on hides the three views at once, without animation or a check by canHideUI.
// Turning it off shows nothing by itself; the next showUI does.
void PlayerView::setPreventsShowUI(bool on) {
    preventsShowUI_ = on;
    if (!on) return;
    if (auto v = upperView.lock()) v->setHidden(true);
    if (auto v = lowerView.lock()) v->setHidden(true);
    if (auto v = panel.lock()) v->setHidden(true);
}

// ---- Auto bars and the cursor --------------------------------------------------------------------------------------

double PlayerView::autoBarAlpha(double distance) { return std::max(0.0, (500 - distance) / 500 * 0.5); }

void PlayerView::updateAutoBars(std::optional<Point> pointInWindow) {
    auto w = window();
    if (!w || !playerWindow()) return;
    // An event supplies its own location; other callers leave it out and get the window's current
    // pointer position.
    Point p = convertPointFromView(pointInWindow.value_or(w->mouseLocationOutsideOfEventStream()), nullptr);
    auto host = panel.lock();
    bool hostVisible = host && !host->isHidden();
    auto state = std::dynamic_pointer_cast<PlayerViewWindowState>(w);
    bool popover = state && state->isRepeatRangePopoverShown();
    auto pb = panelBar.lock();
    auto playback = playbackBar.lock();
    for (auto& bar : autoBars) {
        if (bar->isHidden()) continue;
        Rect r = bar->convertRectToView(bar->bounds(), this);
        // The panel bar counts as under the pointer for as long as its panel is visible, which
        // keeps it fully opaque while the pointer is in the panel.
        bool inside = (bar == pb && hostVisible) || mouseInRect(p, r);
        if (inside) {
            // Tested first so that repeated mouse moves over a bar do not start the same animation
            // again.
            if (bar->alphaValue() != 1) bar->animator().setAlphaValue(1);
            continue;
        }
        // The range popover belongs with this bar, so the bar keeps its present alpha while the
        // popover is open.
        if (bar == playback && popover) continue;
        double d = std::hypot(std::abs(p.x - r.midX()), std::abs(p.y - r.midY()));
        double alpha = autoBarAlpha(d);
        // Leaving full opacity is a jump and is animated. After that the alpha changes a little
        // with each mouse move and is set directly, so it follows the pointer without lag.
        if (bar->alphaValue() == 1) bar->animator().setAlphaValue(alpha);
        else bar->setAlphaValue(alpha);
    }
}

void PlayerView::hideCursorIfIdle() {
    auto w = window();
    if (!w || !mediaShows()) return;
    if (!Application::hasShared()) return;
    auto app = Application::shared();
    if (!app->isActive()) return;
    // The window under the pointer must be this one; if another covers it there, the cursor stays
    // visible for that window.
    if (app->windowNumberAtPoint(Event::mouseLocation(), 0) != w->windowNumber()) return;
    auto key = app->keyWindow();
    // The inspector may hold the keyboard without keeping the cursor visible; any other key window
    // prevents the hiding.
    if (key != w && !isInspectorWindow(key.get())) return;
    Cursor::setHiddenUntilMouseMoves(true);
}

// ---- Mouse tracking ------------------------------------------------------------------------------------------------

void PlayerView::updateTrackingAreas() {
    // The old area is removed first, or two would overlap and deliver each movement twice. The new
    // one takes the current bounds and is active even when the window is not key.
    if (trackingArea_) removeTrackingArea(trackingArea_);
    trackingArea_ = TrackingArea::make(bounds(),
                                       TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::mouseMoved |
                                           TrackingAreaOptions::activeAlways,
                                       std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(trackingArea_);
}

void PlayerView::mouseMoved(const Event& event) {
    // The bars follow the pointer even when showUI refuses. The hiding is scheduled last and only
    // with media, so without it the controls stay once shown.
    updateAutoBars(event.locationInWindow);
    showUI();
    if (auto pw = playerWindow(); pw && hasMedia(pw->document())) scheduleHideUI();
}

void PlayerView::mouseUp(const Event& event) {
    auto pw = playerWindow();
    if (!pw) return;
    bool media = hasMedia(pw->document());
    // A single click hides at once, and a count of 0 merely schedules it. A double click does
    // neither, leaving the controls as its first click left them.
    if (event.clickCount == 1 && media) hideUI();
    else if (event.clickCount == 0 && media) scheduleHideUI();
}

void PlayerView::mouseExited(const Event& event) {
    if (event.type != EventType::mouseExited) return;
    auto w = window();
    if (w) {
        // An exit can arrive while the pointer is still inside the view, so the current position
        // decides whether it really left.
        Point p = convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr);
        if (mouseInRect(p, bounds())) return;
    }
    auto pw = playerWindow();
    if (!pw) return;
    // A hiding that was already waiting is brought forward when the preference asks for it. It
    // still passes through canHideUI and may be refused.
    if (hideUIPerformer().isPending() && flag(Key::hidesUIWhenMouseExited) && hasMedia(pw->document())) {
        hideUI();
        return;
    }
    auto host = panel.lock();
    bool hostVisible = host && !host->isHidden();
    auto state = std::dynamic_pointer_cast<PlayerViewWindowState>(w);
    bool popover = state && state->isRepeatRangePopoverShown();
    auto pb = panelBar.lock();
    auto playback = playbackBar.lock();
    for (auto& bar : autoBars) {
        if (bar->isHidden()) continue;
        if (bar == pb && hostVisible) continue;
        if (bar == playback && popover) continue;
        // The bars are made transparent, not hidden. updateAutoBars skips hidden bars, so this is
        // what lets the next mouse move bring them back.
        AnimationContext::runAnimationGroup([&](AnimationContext&) { bar->animator().setAlphaValue(0); });
    }
}

// ---- Sheets and the animation type ---------------------------------------------------------------------------------

void PlayerView::windowWillBeginSheet() {
    if (auto upper = upperView.lock()) upper->show();
    if (auto title = titleBar.lock()) title->windowWillBeginSheet();
}

void PlayerView::windowDidEndSheet() {
    if (auto title = titleBar.lock()) title->windowDidEndSheet();
    if (!mediaShows()) return;
    std::weak_ptr<PlayerView> weak = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
    // Runs on a later turn of the main queue and not inside this callback, because canHideUI
    // refuses as long as the window still reports an attached sheet.
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->hideUI();
    });
}

// Moves hidden views to where the new animation has to start: off the edge for sliding, in place
// for the others. With a hidden constant of 60 and a sign of -1 the constraint becomes -60.
// Visible views are left alone.
void PlayerView::animationTypeDidChange() {
    bool slide = animationType() == AnimationType::slide;
    auto apply = [slide](const std::shared_ptr<PlayerViewEdgeView>& v) {
        if (!v || !v->isHidden()) return;
        if (auto c = v->edgeConstraint.lock())
            c->setConstant(v->edgeSign * (slide ? v->hiddenEdgeConstant() : v->shownEdgeConstant()));
    };
    apply(upperView.lock());
    apply(lowerView.lock());
    apply(panel.lock());
}

// ---- Control panels ------------------------------------------------------------------------------------------------

std::shared_ptr<PanelView> PlayerView::loadPanelView(ControlPanelTab tab, const std::string& interfaceName) {
    std::shared_ptr<PanelView> view;
    // The panel's own interface when it is registered; otherwise an empty panel of the base height.
    if (InterfaceBuilder::isRegistered(interfaceName)) {
        try {
            auto result = InterfaceBuilder::load(interfaceName, nullptr);
            // The first match wins, whether the object is itself a panel or a controller whose
            // view is one. If none matches, or loading throws, the view stays null and the empty
            // panel below takes its place.
            for (auto& object : result.topLevelObjects) {
                if ((view = std::dynamic_pointer_cast<PanelView>(object))) break;
                if (auto controller = std::dynamic_pointer_cast<ViewController>(object))
                    if ((view = std::dynamic_pointer_cast<PanelView>(controller->view()))) break;
            }
        } catch (const InterfaceBuilderError&) {
            view.reset();
        }
    }
    if (!view) view = std::make_shared<PanelView>(Rect{0, 0, 320, 320});
    // The media tab clears the type, while the playlist tab leaves whatever the panel already has.
    switch (tab) {
        case ControlPanelTab::media: view->setMediaType(std::nullopt); break;
        case ControlPanelTab::video: view->setMediaType(MediaType::video); break;
        case ControlPanelTab::audio: view->setMediaType(MediaType::audio); break;
        case ControlPanelTab::subtitle: view->setMediaType(MediaType::subtitle); break;
        case ControlPanelTab::playlist: break;
    }
    return view;
}

void PlayerView::makePanel(ControlPanelTab tab, const std::shared_ptr<ImageButton>& button,
                           const std::string& interfaceName) {
    auto view = loadPanelView(tab, interfaceName);
    // Replaces an earlier entry for the same tab. The panel is only stored here; showPanel
    // attaches it to the host.
    panels_[tab] = PanelEntry{button, view};
}

// Tells which panel is attached, even if the host is hidden at the moment; isPanelShown also
// requires it to be visible. A view not in the table gives no tab.
std::optional<ControlPanelTab> PlayerView::shownPanelKind() const {
    auto host = panel.lock();
    if (!host || !host->view) return std::nullopt;
    for (const auto& [tab, entry] : panels_)
        if (entry.view == host->view) return tab;
    return std::nullopt;
}

bool PlayerView::isPanelShown(ControlPanelTab tab) const {
    auto host = panel.lock();
    if (!host || host->isHidden()) return false;
    auto it = panels_.find(tab);
    if (it == panels_.end() || !host->view) return false;
    return host->view == it->second.view;
}

void PlayerView::showPanel(ControlPanelTab tab) {
    auto it = panels_.find(tab);
    if (it == panels_.end()) return;
    auto host = panel.lock();
    if (!host) return;
    // Asking for the panel already on screen changes nothing. One that is attached but hidden goes
    // on and is shown again.
    if (host->view == it->second.view && !host->isHidden()) return;
    host->attach(it->second.button, it->second.view);
    if (auto pb = panelBar.lock()) pb->setAlphaValue(1);
    host->show();
    setPlaylistBarBackgroundsHidden(true);
    // The panel is already visible at this point, so it appears even if showUI refuses. The
    // pending hiding is cancelled last, so an earlier timer does not take the new panel away.
    showUI();
    cancelHideUI();
}

void PlayerView::closePanel() {
    auto host = panel.lock();
    if (!host || !host->view || host->isHidden()) return;
    if (auto pb = panelBar.lock()) {
        bool over = false;
        if (auto w = window()) {
            Point p = pb->convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr);
            // With the pointer still on the panel bar the bar keeps its alpha, so it does not
            // vanish from under the click that closed the panel.
            over = pb->mouseInRect(p, pb->bounds());
        }
        if (!over) pb->setAlphaValue(0);
    }
    // The order matters: canHideUI refuses while the pointer is over a visible panel, so the host
    // is hidden and the panel detached before hideUI is tried.
    host->setHidden(true);
    setPlaylistBarBackgroundsHidden(false);
    host->detach();
    hideUI();
}

void PlayerView::setPlaylistBarBackgroundsHidden(bool hidden) {
    // A bar's background is recognised as its first subview, and only if that is a visual effect
    // view; a bar built otherwise is left unchanged. The buttons are updated in either case.
    for (auto* bar : {&prevnextBar, &playlistModeBar})
        if (auto v = bar->lock())
            if (!v->subviews().empty())
                if (auto effect = std::dynamic_pointer_cast<VisualEffectView>(v->subviews().front()))
                    effect->setHidden(hidden);
    updatePlaylistBarButtons();
}

}  // namespace tavren
