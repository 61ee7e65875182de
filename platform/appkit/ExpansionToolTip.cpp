#include "platform/appkit/ExpansionToolTip.h"

#include <cmath>

#include "platform/appkit/Drawing.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Window.h"
#include "platform/graphics/ImageContext.h"

namespace platform {

void ExpansionToolTip::draw(GraphicsContext& context) const {
    auto f = field.lock();
    if (!f) return;
    auto cell = f->textFieldCell();
    if (!cell) return;
    context.saveGState();
    {
        // The tip stands for the field: system colours resolve against the field's appearance, not the desktop's.
        CurrentGraphicsContext current(context, f->effectiveAppearance());
        cell->drawWithExpansionFrame(context, {0, 0, frameInWindow.width(), frameInWindow.height()}, *f);
    }
    context.restoreGState();
}

Image ExpansionToolTip::render(double scale) const {
    if (field.expired()) return Image();
    int w = std::max(1, int(std::ceil(frameInWindow.width() * scale)));
    int h = std::max(1, int(std::ceil(frameInWindow.height() * scale)));
    ImageContext context(w, h, false, scale);
    draw(context);
    return context.makeImage();
}

namespace expansionToolTips {

namespace {
// Main thread only, like every view.
struct State {
    std::shared_ptr<ExpansionToolTipPresenter> presenter;
    std::optional<ExpansionToolTip> shown;
};
State& state() {
    static State s;
    return s;
}

bool sameTip(const ExpansionToolTip& a, const ExpansionToolTip& b) {
    return !a.field.owner_before(b.field) && !b.field.owner_before(a.field) && a.frameInWindow == b.frameInWindow &&
           a.screenFrame == b.screenFrame;
}
}  // namespace

void setPresenter(std::shared_ptr<ExpansionToolTipPresenter> presenter) {
    if (state().presenter && state().shown) state().presenter->hide();
    state().shown.reset();
    state().presenter = std::move(presenter);
}

std::optional<ExpansionToolTip> tipAt(Window& window, Point locationInWindow) {
    const auto& root = window.frameView();
    if (!root) return std::nullopt;
    // The deepest view under the pointer, or the text field that holds it.
    for (auto view = root->hitTest(locationInWindow); view; view = view->superview()) {
        auto field = std::dynamic_pointer_cast<TextField>(view);
        if (!field) continue;
        if (field->isEditing() || field->isHiddenOrHasHiddenAncestor()) return std::nullopt;
        auto cell = field->textFieldCell();
        if (!cell) return std::nullopt;
        auto frame = cell->expansionFrameWithFrame(field->bounds(), *field);
        if (!frame) return std::nullopt;
        ExpansionToolTip tip;
        tip.window = std::static_pointer_cast<Window>(window.shared_from_this());
        tip.field = field;
        tip.frameInWindow = field->convertRectToView(*frame, nullptr);
        Point origin = window.convertPointToScreen(tip.frameInWindow.origin);
        tip.screenFrame = {origin.x, origin.y, tip.frameInWindow.width(), tip.frameInWindow.height()};
        return tip;
    }
    return std::nullopt;
}

void pointerMoved(Window& window, Point locationInWindow) {
    auto tip = tipAt(window, locationInWindow);
    auto& s = state();
    if (!tip) {
        hide(window);
        return;
    }
    if (s.shown && sameTip(*s.shown, *tip)) return;
    s.shown = tip;
    if (s.presenter) s.presenter->show(*tip);
}

void hide(const Window& window) {
    auto& s = state();
    if (!s.shown) return;
    auto owner = s.shown->window.lock();
    if (owner && owner.get() != &window) return;
    s.shown.reset();
    if (s.presenter) s.presenter->hide();
}

std::optional<ExpansionToolTip> current() {
    auto& s = state();
    if (s.shown && s.shown->field.expired()) s.shown.reset();
    return s.shown;
}

}  // namespace expansionToolTips

}  // namespace platform
