/*
 * Answers the window's questions about its content view, either from the full player view or from
 * a plain black view with only the player layer. The factory at the end tries the full one first,
 * and callers hold the result as the common adaptor type. The picture's rectangle has a shared
 * answer, worked out from the layers, which the full view uses only when its own rectangle is
 * empty.
 */
#include "application/window/PlayerViewAdaptor.h"

#include "application/window/view/PlayerOSDs.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/quartzcore/Layer.h"

using namespace platform;

namespace tavren {

std::optional<Rect> PlayerViewAdaptor::videoRectInWindow() const {
    auto layer = playerLayer();
    auto v = view();
    if (!layer || !v) return std::nullopt;
    auto videoLayer = layer->video()->videoLayer();
    if (!videoLayer || videoLayer->isHidden()) return std::nullopt;
    // The player layer's root fills the view, so its coordinates are the view's.
    Rect inRoot = videoLayer->frame();
    Rect root = layer->layer()->frame();
    // The video frame is relative to the root layer, so the root's origin is added: (0, 60) in a
    // root at (10, 0) becomes (10, 60).
    inRoot = inRoot.offsetBy(root.origin.x, root.origin.y);
    return v->convertRectToView(inRoot, nullptr);
}

std::shared_ptr<BasicPlayerView> BasicPlayerView::make(Rect frame) {
    auto view = std::make_shared<BasicPlayerView>(frame);
    // Must come first, as the player layer is attached to the backing layer this asks for.
    view->setWantsLayer(true);
    if (auto backing = view->layer()) {
        backing->addSublayer(view->playerLayer_->layer());
        view->playerLayer_->setBackgroundLayer(nullptr);
    }
    view->layoutPlayerLayer();
    return view;
}

BasicPlayerView::BasicPlayerView(Rect frame) : View(frame) {
    setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
}

std::shared_ptr<View> BasicPlayerView::view() const {
    return std::const_pointer_cast<View>(sharedAs<View>());
}

void BasicPlayerView::setFrame(Rect frame) {
    // The base goes first because the layout reads the new bounds.
    View::setFrame(frame);
    layoutPlayerLayer();
}

void BasicPlayerView::layoutPlayerLayer() {
    Rect b = bounds();
    playerLayer_->layer()->setFrame({0, 0, b.width(), b.height()});
    playerLayer_->layout();
}

void BasicPlayerView::draw(GraphicsContext& context, Rect dirtyRect) {
    // isOpaque promises full coverage, so the whole dirty area is painted.
    context.setFillColor(Color::black());
    context.fillRect(dirtyRect);
}

bool PlayerViewBridge::isUIHidden() const {
    // A view that has been released counts as hidden, and so does one that is fully transparent.
    auto hidden = [](const auto& weak) {
        auto v = weak.lock();
        return !v || v->isHiddenOrHasHiddenAncestor() || v->alphaValue() == 0;
    };
    return hidden(view_->upperView) && hidden(view_->lowerView) && hidden(view_->panel);
}

void PlayerViewBridge::refreshFullScreenTimeOSD() {
    if (const auto& osd = view_->fullScreenTimeOSD()) osd->updateContents();
}

void PlayerViewBridge::hideSeekToolTip() {
    auto slider = view_->seekSlider.lock();
    if (slider && slider->toolTipView()) slider->toolTipView()->setHidden(true);
}

void PlayerViewBridge::setTitleBarHidden(bool hidden) {
    if (auto bar = view_->titleBar.lock()) bar->setHidden(hidden);
}

std::optional<Rect> PlayerViewBridge::videoRectInWindow() const {
    Rect r = view_->videoRect();
    if (r.isEmpty()) return PlayerViewAdaptor::videoRectInWindow();
    return view_->convertRectToView(r, nullptr);
}

std::shared_ptr<PlayerViewAdaptor> makePlayerViewAdaptor(Rect frame) {
    if (auto view = PlayerView::load(frame)) return std::make_shared<PlayerViewBridge>(view);
    return BasicPlayerView::make(frame);
}

}  // namespace tavren
