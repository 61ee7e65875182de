/*
 * Shows and hides the views pinned to the player view's edges, places a panel beside the button
 * that opened it, and reveals the play button's extras under the mouse. Edge views move through
 * one constraint whose sign depends on the edge, so callers work with plain inward distances. A
 * view on its way out is still unhidden, so a leaving flag and a transition counter let a later
 * show or hide overrule the end of that animation. Panels build on this: attaching picks the side
 * and activates constraints before sizes are computed from them, and detaching restores the
 * defaults.
 */
#include "application/window/view/PlayerViewParts.h"

#include <cmath>

#include "application/document/Document.h"
#include "application/document/PlayerWindow.h"
#include "application/window/view/PlayerView.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Settings.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/ImageContext.h"

namespace tavren {

using namespace platform;
using defaults::Key;
using Attr = LayoutConstraint::Attribute;

// ---- Fades ---------------------------------------------------------------------------------------------------------

void fadeInView(const std::shared_ptr<View>& view, double duration) {
    if (view) tavren::fadeIn(*view, duration);
}

void fadeOutView(const std::shared_ptr<View>& view, double duration) {
    if (view) tavren::fadeOut(*view, duration);
}

// ---- PlayerViewEdgeView --------------------------------------------------------------------------------------------

double PlayerViewEdgeView::edgeConstant() const {
    // With edgeSign -1 a constant of -40 reads as 40, and setEdgeConstant(40) writes -40 back. An
    // expired constraint reads as 0.
    auto c = edgeConstraint.lock();
    return c ? edgeSign * c->constant() : 0;
}

void PlayerViewEdgeView::setEdgeConstant(double value) {
    if (auto c = edgeConstraint.lock()) c->setConstant(edgeSign * value);
}

void PlayerViewEdgeView::draw(GraphicsContext& context, Rect) {
    if (!darkensPicture || !darkensPicture()) return;
    const Rect b = bounds();
    const bool top = edgeSign < 0;  // pinned to the top edge
    // Finds the pinned edge in either coordinate system: a top view uses maxY when unflipped and
    // minY when flipped, a bottom view the reverse. The gradient is darkest there and clear at the
    // opposite side.
    const double edge = top == !isFlipped() ? b.maxY() : b.minY(), inner = edge == b.maxY() ? b.minY() : b.maxY();
    Gradient g{{Color::rgb(0, 0, 0, 0.6), Color::rgb(0, 0, 0, 0.35), Color::rgb(0, 0, 0, 0)}, {0, 0.55, 1}};
    context.saveGState();
    context.drawLinearGradient(g, {b.midX(), edge}, {b.midX(), inner}, b);
    context.restoreGState();
}

void PlayerViewEdgeView::setHidden(bool hidden) {
    // A new number makes the completion of a leave still under way out of date, so that it cannot
    // hide a view that has just been shown.
    ++transitions_;
    leaving_ = false;
    ThemeView::setHidden(hidden);
}

// Runs an exit animation and hides the view at its end. If fadeOut takes number 5 and show() then
// raises it to 6, the completion finds 6 instead of 5 and does nothing. The animation block runs
// before this returns, which lets it and its callers capture by reference, while the completion
// runs later and holds the view weakly.
void PlayerViewEdgeView::leave(double duration, const std::function<void(View&)>& animate) {
    if (isHidden()) return;
    leaving_ = true;
    const unsigned mine = ++transitions_;
    auto weak = weakAs<PlayerViewEdgeView>();
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(duration);
            animate(*this);
        },
        [weak, mine] {
            auto v = weak.lock();
            if (!v || v->transitions_ != mine) return;  // shown or hidden again since: that stands
            v->leaving_ = false;
            v->ThemeView::setHidden(true);
        });
}

void PlayerViewEdgeView::show() {
    // A view on its way out is not hidden yet but still has to be brought back, hence the second
    // test.
    if (!isHidden() && !leaving_) return;
    setEdgeConstant(shownEdgeConstant());
    setHidden(false);
    // An earlier fadeOut leaves the alpha at 0, and the view would stay invisible although
    // unhidden.
    setAlphaValue(1);
}

void PlayerViewEdgeView::hide() {
    if (isHidden()) return;
    setHidden(true);
}

void PlayerViewEdgeView::fadeIn(double duration) {
    // The view may last have left by sliding, so its edge is put in place before it fades in.
    setEdgeConstant(shownEdgeConstant());
    if (!leaving_) {
        tavren::fadeIn(*this, duration);
        return;
    }
    // Back from a leave under way: from the alpha it has reached.
    setHidden(false);
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(duration);
        animator().setAlphaValue(1);
    });
}

void PlayerViewEdgeView::fadeOut(double duration) {
    leave(duration, [](View& v) { v.animator().setAlphaValue(0); });
}

// The constraint is not reset first, so the slide starts where the edge stands: at the hidden
// position after a finished slideOut, or part of the way when one is interrupted.
void PlayerViewEdgeView::slideIn(double duration) {
    if (!isHidden() && !leaving_) return;
    setHidden(false);
    setAlphaValue(1);
    auto constraint = edgeConstraint.lock();
    double target = edgeSign * shownEdgeConstant();
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(duration);
        if (constraint) constraint->animator().setConstant(target);
    });
}

void PlayerViewEdgeView::slideOut(double duration) {
    auto constraint = edgeConstraint.lock();
    const double target = edgeSign * hiddenEdgeConstant();
    leave(duration, [&](View&) {
        if (constraint) constraint->animator().setConstant(target);
    });
}

// ---- PlayerViewPanel -----------------------------------------------------------------------------------------------

void PlayerViewPanel::setInset(const LayoutConstraintPtr& c, double value) {
    if (!c) return;
    bool mirrored = c->firstAttribute() == Attr::top || c->firstAttribute() == Attr::right;
    c->setConstant(mirrored ? -value : value);
}

double PlayerViewPanel::availableHeight() const {
    auto s = superview();
    // Without a superview there is no limit, and the huge value lets setSize keep the panel's own
    // height.
    if (!s) return 1e9;
    // Reads the insets of the pair in use, the fixed top with the flexible bottom or the reverse.
    // In a 600 high superview with insets of 60 and 42 this leaves 498.
    bool top = fixedTopConstraint && fixedTopConstraint->isActive();
    double above = top ? inset(fixedTopConstraint) : inset(flexibleTopConstraint);
    double below = top ? inset(flexibleBottomConstraint) : inset(fixedBottomConstraint);
    return std::max(0.0, s->bounds().height() - above - below);
}

double PlayerViewPanel::inset(const LayoutConstraintPtr& c) {
    if (!c) return 0;
    bool mirrored = c->firstAttribute() == Attr::top || c->firstAttribute() == Attr::right;
    return mirrored ? -c->constant() : c->constant();
}

void PlayerViewPanel::show() {
    PlayerViewEdgeView::show();
    // The content is told even when the base call returned early because the panel was already
    // visible, so didShow has to cope with repeated calls.
    if (view) view->didShow();
}

void PlayerViewPanel::slideIn(double duration) {
    PlayerViewEdgeView::slideIn(duration);
    if (view) view->didShow();
}

void PlayerViewPanel::fadeIn(double duration) {
    PlayerViewEdgeView::fadeIn(duration);
    if (view) view->didShow();
}

void PlayerViewPanel::awakeFromNib() {
    ThemeView::awakeFromNib();
    setWantsLayer(true);
    resetConstraints();
}

// The state without a button: right edge, both vertical ends flexible. A constraint is switched
// off before its opposite goes on, so that the two do not compete, and the edge used for sliding
// follows the active side.
void PlayerViewPanel::resetConstraints() {
    if (leftConstraint) leftConstraint->setActive(false);
    if (rightConstraint) rightConstraint->setActive(true);
    if (fixedTopConstraint) fixedTopConstraint->setActive(false);
    if (flexibleTopConstraint) flexibleTopConstraint->setActive(true);
    if (fixedBottomConstraint) fixedBottomConstraint->setActive(false);
    if (flexibleBottomConstraint) flexibleBottomConstraint->setActive(true);
    if (rightConstraint) {
        edgeConstraint = rightConstraint;
        edgeSign = -1;
    }
}

void PlayerViewPanel::setSize(const PanelView& panelView) {
    // The content is 320 wide. The extra corner radius goes beyond the player view's edge, where
    // attach pushes it with a negative inset, so the rounded corners on that side are out of
    // sight.
    if (widthConstraint) widthConstraint->setConstant(cornerRadius() + 320);
    // The flexible end gives way: a panel taller than the room between its attachments is cut to that room.
    if (heightConstraint)
        heightConstraint->setConstant(std::min(panelView.height() + barHeight, availableHeight()));
}

// Needs a panel view, while the button may be null and then counts as one without an image.
// Attaching over another panel replaces its view and clears the tint of its button.
void PlayerViewPanel::attach(const std::shared_ptr<ImageButton>& newButton, const std::shared_ptr<PanelView>& newView) {
    if (!newView) return;
    bool hasImage = newButton && newButton->imageName.has_value();
    // Side: a button with an image opens its panel at the right edge, one without at the left edge.
    auto& off = hasImage ? leftConstraint : rightConstraint;
    auto& on = hasImage ? rightConstraint : leftConstraint;
    if (off) off->setActive(false);
    if (on) {
        setInset(on, -cornerRadius());
        on->setActive(true);
        edgeConstraint = on;
        edgeSign = on->firstAttribute() == Attr::right ? -1 : 1;
    }
    if (hasImage) {
        if (flexibleTopConstraint) flexibleTopConstraint->setActive(false);
        // Under the upper control area, level with the panel bar's bottom.
        setInset(fixedTopConstraint, upperViewHeight - panelBarHeight);
        if (fixedTopConstraint) fixedTopConstraint->setActive(true);
        if (fixedBottomConstraint) fixedBottomConstraint->setActive(false);
        setInset(flexibleBottomConstraint, bottomInset());
        if (flexibleBottomConstraint) flexibleBottomConstraint->setActive(true);
    } else {
        if (fixedTopConstraint) fixedTopConstraint->setActive(false);
        setInset(flexibleTopConstraint, topInset());
        if (flexibleTopConstraint) flexibleTopConstraint->setActive(true);
        if (flexibleBottomConstraint) flexibleBottomConstraint->setActive(false);
        setInset(fixedBottomConstraint, seekBarHeight + 2);
        if (fixedBottomConstraint) fixedBottomConstraint->setActive(true);
    }
    // Comes after the constraints are switched, because availableHeight looks at which of them is
    // active.
    setSize(*newView);
    double w = widthConstraint ? widthConstraint->constant() : frame().width();
    double h = heightConstraint ? heightConstraint->constant() : frame().height();
    // The frame is set by hand, since the content rectangle below is computed from the bounds
    // before the superview has laid out again.
    setFrame({frame().origin.x, frame().origin.y, w, h});
    Rect b = bounds();
    // At the right edge the content starts at x 0 and the hidden strip lies behind it; at the left
    // edge it starts after that strip. The bar takes barHeight off the height, from the low-y side
    // for a button without an image.
    Rect content{b.minX() + (hasImage ? 0 : cornerRadius()), b.minY() + (hasImage ? 0 : barHeight), 320,
                 std::max(0.0, b.height() - barHeight)};
    if (view && view != newView) view->removeFromSuperview();
    newView->setFrame(content);
    newView->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    // Attaching the same view again only moves it, without adding it a second time.
    if (newView->superview().get() != this) addSubview(newView);
    if (button && button != newButton) {
        button->isTinted = false;
        button->updateImages();
    }
    if (newButton) {
        newButton->isTinted = true;
        newButton->updateImages();
    }
    button = newButton;
    view = newView;
    // The superview lays the panel out again with its new constraints.
    if (auto s = superview()) s->layout();
}

// Puts the constraints back to their defaults and lets go of the view and the button, so the next
// attach starts fresh.
void PlayerViewPanel::detach() {
    resetConstraints();
    if (view) view->removeFromSuperview();
    view.reset();
    if (button) {
        button->isTinted = false;
        button->updateImages();
    }
    button.reset();
}

// Where the panel lies at the right edge once shown, whatever its slide has reached: in a 1000
// wide superview a 330 wide panel with radius 10 gets x 680, so 320 of it is visible.
Rect PlayerViewPanel::shownFrame() const {
    auto s = superview();
    if (!s) return frame();
    Rect f = frame();
    return {s->bounds().width() - f.width() + cornerRadius(), f.minY(), f.width(), f.height()};
}

// ---- PlayButtonView ------------------------------------------------------------------------------------------------

void PlayButtonView::awakeFromNib() {
    ThemeView::awakeFromNib();
    // Both extras start hidden and appear when the mouse enters.
    if (auto b = playSpeedButton.lock()) b->setHidden(true);
    if (auto l = frameRateLabel.lock()) l->setHidden(true);
}

void PlayButtonView::applyTheme(Theme t, bool transparentBackground) {
    ThemeView::applyTheme(t, transparentBackground);
    auto effect = backdrop();
    auto play = playButton.lock();
    if (!effect || !play) return;
    // An oval blurred backdrop exactly behind the play button.
    Rect f = play->frame();
    // One point larger on every side, with half the height as radius: a 40 by 40 button gets a 42
    // by 42 circle of radius 21.
    effect->setFrame({f.minX() - 1, f.minY() - 1, f.width() + 2, f.height() + 2});
    effect->setCornerRadius((f.height() + 2) / 2);
}

void PlayButtonView::updateTrackingAreas() {
    // The old area goes first, or its outdated rectangle would go on reporting the mouse.
    if (trackingArea) removeTrackingArea(trackingArea);
    trackingArea = TrackingArea::make(bounds(),
                                      TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeAlways,
                                      std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(trackingArea);
}

namespace {
// The view's player window, else the application's main player window.
std::shared_ptr<PlayerWindow> groupWindow(const View& view) {
    if (auto pw = playerWindowOf(view.window())) return pw;
    if (auto hook = documentHooks().mainPlayerWindow) return hook();
    return nullptr;
}
}  // namespace

void PlayButtonView::mouseEntered(const Event&) {
    auto pw = groupWindow(*this);
    auto document = pw ? pw->document() : nullptr;
    // Without loaded media there is no speed or frame rate to show, so the extras stay as they
    // are.
    if (!document || !document->player() || !document->player()->media()) return;
    if (auto b = playSpeedButton.lock()) b->setHidden(false);
    if (UserDefaults::standard()->boolValue(defaults::storedName(Key::showsFrameRate)))
        if (auto l = frameRateLabel.lock()) l->setHidden(false);
}

void PlayButtonView::mouseExited(const Event&) {
    auto pw = groupWindow(*this);
    auto document = pw ? pw->document() : nullptr;
    // The speed button goes away only at normal speed: at 1.5 it stays as a reminder, while the
    // frame rate is hidden in either case.
    if (document && document->player() && document->player()->playSpeed() == 1.0f)
        if (auto b = playSpeedButton.lock()) b->setHidden(true);
    if (auto l = frameRateLabel.lock()) l->setHidden(true);
}

}  // namespace tavren
