#include "platform/appkit/Popover.h"

#include <algorithm>
#include <vector>

#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace platform {

namespace {
class PopoverWindow final : public Window {
public:
    using Window::Window;
    std::string className() const override { return "PopoverWindow"; }
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return false; }
};

std::vector<std::weak_ptr<Popover>>& shownPopovers() {
    static std::vector<std::weak_ptr<Popover>> list;
    return list;
}

constexpr double kArrow = 10;  // the gap the arrow takes between the popover and its rectangle
}  // namespace

void Popover::setContentSize(Size size) {
    contentSize_ = size;
    if (window_ && shown_) {
        Rect f = window_->frame();
        window_->setFrame({f.origin.x, f.maxY() - size.height, size.width, size.height});
    }
}

void Popover::show(Rect positioningRect, const std::shared_ptr<View>& positioningView, RectEdge preferredEdge) {
    if (!positioningView || !positioningView->window()) return;
    auto keep = shared_from_this();
    auto content = contentViewController_ ? contentViewController_->view() : nullptr;
    if (!content) return;
    positioningView_ = positioningView;
    positioningRect_ = positioningRect;
    preferredEdge_ = preferredEdge;
    Size size = contentSize_;
    if (size.width <= 0 || size.height <= 0) size = content->frame().size;
    contentSize_ = size;

    auto owner = positioningView->window();
    Rect anchor = owner->convertRectToScreen(positioningView->convertRectToView(positioningRect, nullptr));
    Rect frame;
    switch (preferredEdge) {
    case RectEdge::maxY: frame = {anchor.midX() - size.width / 2, anchor.maxY() + kArrow, size.width, size.height}; break;
    case RectEdge::minY: frame = {anchor.midX() - size.width / 2, anchor.minY() - kArrow - size.height, size.width, size.height}; break;
    case RectEdge::maxX: frame = {anchor.maxX() + kArrow, anchor.midY() - size.height / 2, size.width, size.height}; break;
    case RectEdge::minX: frame = {anchor.minX() - kArrow - size.width, anchor.midY() - size.height / 2, size.width, size.height}; break;
    }
    // Flip to the other side when the preferred one leaves the screen.
    if (auto screen = Screen::forRect(anchor)) {
        Rect v = screen->visibleFrame;
        if (preferredEdge == RectEdge::maxY && frame.maxY() > v.maxY()) frame.origin.y = anchor.minY() - kArrow - size.height;
        if (preferredEdge == RectEdge::minY && frame.minY() < v.minY()) frame.origin.y = anchor.maxY() + kArrow;
        frame.origin.x = std::clamp(frame.origin.x, v.minX(), std::max(v.minX(), v.maxX() - size.width));
    }

    if (auto d = delegate()) d->popoverWillShow(*this);
    appkit_detail::post(willShowNotification, shared_from_this());
    if (!window_) window_ = Window::create<PopoverWindow>(frame, WindowStyleMask::borderless);
    else window_->setFrame(frame);
    window_->setLevel(WindowLevel::popUpMenu);
    window_->setContentView(content);
    // Actions the popover's views do not take travel on into the owner window.
    window_->setNextResponder(positioningView);
    window_->makeKeyAndOrderFront();
    shown_ = true;
    auto& list = shownPopovers();
    std::erase_if(list, [](const std::weak_ptr<Popover>& p) { return p.expired(); });
    list.push_back(std::static_pointer_cast<Popover>(shared_from_this()));
    if (contentViewController_) contentViewController_->viewDidAppear();
    if (auto d = delegate()) d->popoverDidShow(*this);
    appkit_detail::post(didShowNotification, shared_from_this());
}

void Popover::close() {
    if (!shown_) return;
    auto keep = shared_from_this();
    if (auto d = delegate()) d->popoverWillClose(*this);
    appkit_detail::post(willCloseNotification, shared_from_this());
    shown_ = false;
    if (window_) window_->orderOut(nullptr);
    if (auto owner = positioningView(); owner && owner->window() && owner->window()->isVisible())
        owner->window()->makeKeyWindow();
    std::erase_if(shownPopovers(), [this](const std::weak_ptr<Popover>& p) { return p.expired() || p.lock().get() == this; });
    if (contentViewController_) contentViewController_->viewDidDisappear();
    if (auto d = delegate()) d->popoverDidClose(*this);
    appkit_detail::post(didCloseNotification, shared_from_this());
}

void Popover::performClose(Object*) {
    if (auto d = delegate(); d && !d->popoverShouldClose(*this)) return;
    close();
}

void Popover::closeTransientPopovers(const Window* clickedWindow) {
    auto list = shownPopovers();
    for (auto& weak : list) {
        auto p = weak.lock();
        if (!p || !p->isShown() || p->behavior() == Behavior::applicationDefined) continue;
        if (p->window().get() == clickedWindow) continue;
        p->performClose(nullptr);
    }
}

}  // namespace platform
