#include "platform/appkit/View.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"

namespace platform {

namespace {
std::function<std::shared_ptr<Layer>()>& layerFactory() {
    static std::function<std::shared_ptr<Layer>()> factory;
    return factory;
}
}  // namespace

std::function<void(GraphicsContext&, Layer&, Rect)>& viewLayerCompositor() {
    static std::function<void(GraphicsContext&, Layer&, Rect)> compositor;
    return compositor;
}

View::View() = default;

View::View(Rect frame) : frame_(frame), bounds_(0, 0, frame.size.width, frame.size.height) {}

View::~View() {
    if (keepsDrawing_) --appkit_detail::keepingViewCount;
}

namespace appkit_detail {
std::atomic<uint64_t> keepingViewCount{0};
std::function<bool(const Layer&)>& layerDrawsNothing() {
    static std::function<bool(const Layer&)> probe;
    return probe;
}
}  // namespace appkit_detail

void View::setLayerDrawsNothing(std::function<bool(const Layer&)> probe) {
    appkit_detail::layerDrawsNothing() = std::move(probe);
}

void View::setLayerFactory(std::function<std::shared_ptr<Layer>()> factory) { layerFactory() = std::move(factory); }

bool View::drawsLayers() { return bool(viewLayerCompositor()); }

void View::setLayerCompositor(std::function<void(GraphicsContext&, Layer&, Rect)> compositor) {
    viewLayerCompositor() = std::move(compositor);
}

// ---- Tree

void View::addSubview(const std::shared_ptr<View>& view) { addSubview(view, Ordering::above, nullptr); }

void View::addSubview(const std::shared_ptr<View>& view, Ordering ordering, const std::shared_ptr<View>& relativeTo) {
    if (!view || view.get() == this) return;
    size_t index = subviews_.size();
    if (ordering == Ordering::below) index = 0;
    if (relativeTo) {
        auto it = std::find(subviews_.begin(), subviews_.end(), relativeTo);
        if (it != subviews_.end()) {
            index = static_cast<size_t>(it - subviews_.begin());
            if (ordering != Ordering::below) ++index;
        }
    }
    if (view->superview().get() == this) {
        // Reordering: take it out first (the index shifts when it stood before the insertion point).
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        size_t old = static_cast<size_t>(it - subviews_.begin());
        subviews_.erase(it);
        if (old < index) --index;
        subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
        setNeedsDisplay(true);
        return;
    }
    attachSubview(view, index);
}

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) {
    if (!view || view.get() == this) return;
    if (view->superview()) view->removeFromSuperview();
    attachSubview(view, std::min(index, subviews_.size()));
}

void View::attachSubview(const std::shared_ptr<View>& view, size_t index) {
    auto keep = view;
    if (view->superview()) view->removeFromSuperview();
    auto self = std::static_pointer_cast<View>(shared_from_this());
    auto newWindow = window();
    view->viewWillMoveToSuperview(self);
    bool windowChanges = view->window() != newWindow;
    if (windowChanges) view->notifyWindowWillChange(newWindow);
    subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
    view->superview_ = self;
    view->setNextResponder(self);
    if (windowChanges) view->setWindowRecursive(newWindow);
    view->viewDidMoveToSuperview();
    if (windowChanges) view->notifyWindowDidChange();
    didAddSubview(view);
    view->setNeedsDisplay(true);
    if (newWindow) newWindow->invalidateTrackingAreas();
}

void View::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    auto self = std::static_pointer_cast<View>(shared_from_this());
    parent->willRemoveSubview(self);
    auto oldWindow = window();
    // A first responder inside the removed tree gives its status back to the window.
    if (oldWindow) {
        auto first = std::dynamic_pointer_cast<View>(oldWindow->firstResponder());
        if (first && (first == self || first->isDescendantOf(*this))) oldWindow->makeFirstResponder(nullptr);
    }
    viewWillMoveToSuperview(nullptr);
    if (oldWindow) notifyWindowWillChange(nullptr);
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    parent->keptDrawingChanged(frame_);
    superview_.reset();
    setNextResponder(nullptr);
    if (oldWindow) setWindowRecursive(nullptr);
    viewDidMoveToSuperview();
    if (oldWindow) {
        notifyWindowDidChange();
        oldWindow->invalidateTrackingAreas();
        oldWindow->viewNeedsDisplay(*parent, parent->convertRectFromView(frame_, parent.get()));
    }
}

void View::replaceSubview(const std::shared_ptr<View>& oldView, const std::shared_ptr<View>& newView) {
    auto it = std::find(subviews_.begin(), subviews_.end(), oldView);
    if (it == subviews_.end() || !newView) return;
    size_t index = static_cast<size_t>(it - subviews_.begin());
    oldView->removeFromSuperview();
    insertSubview(newView, index);
}

void View::setSubviews(const std::vector<std::shared_ptr<View>>& views) {
    auto old = subviews_;
    for (auto& v : old)
        if (std::find(views.begin(), views.end(), v) == views.end()) v->removeFromSuperview();
    for (size_t i = 0; i < views.size(); ++i) {
        if (views[i]->superview().get() == this) {
            auto it = std::find(subviews_.begin(), subviews_.end(), views[i]);
            subviews_.erase(it);
            subviews_.insert(subviews_.begin() + static_cast<long>(std::min(i, subviews_.size())), views[i]);
        } else {
            insertSubview(views[i], i);
        }
    }
    setNeedsDisplay(true);
}

bool View::isDescendantOf(const View& view) const {
    for (const View* v = this; v; v = v->superview_.lock().get())
        if (v == &view) return true;
    return false;
}

std::shared_ptr<View> View::ancestorSharedWith(const View& view) const {
    for (auto v = std::const_pointer_cast<View>(std::static_pointer_cast<const View>(shared_from_this())); v;
         v = v->superview())
        if (view.isDescendantOf(*v)) return v;
    return nullptr;
}

std::shared_ptr<View> View::viewWithTag(long tag) {
    if (this->tag() == tag) return std::static_pointer_cast<View>(shared_from_this());
    for (auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

std::shared_ptr<View> View::viewWithIdentifier(const std::string& identifier) {
    if (identifier_ == identifier) return std::static_pointer_cast<View>(shared_from_this());
    for (auto& sub : subviews_)
        if (auto found = sub->viewWithIdentifier(identifier)) return found;
    return nullptr;
}

void View::notifyWindowWillChange(const std::shared_ptr<Window>& window) {
    viewWillMoveToWindow(window);
    auto copy = subviews_;
    for (auto& sub : copy) sub->notifyWindowWillChange(window);
}

void View::setWindowRecursive(const std::shared_ptr<Window>& window) {
    window_ = window;
    for (auto& sub : subviews_) sub->setWindowRecursive(window);
}

void View::notifyWindowDidChange() {
    viewDidMoveToWindow();
    trackingNeedsUpdate_ = true;
    if (window()) viewDidChangeEffectiveAppearance();
    auto copy = subviews_;
    for (auto& sub : copy) sub->notifyWindowDidChange();
}

void View::activeStateDidChange() {
    auto copy = subviews_;
    for (auto& sub : copy) sub->activeStateDidChange();
}

// ---- Geometry

void View::setFrame(Rect frame) {
    Rect old = frame_;
    if (old == frame) return;
    if (auto w = window()) {
        if (auto parent = superview()) w->viewNeedsDisplay(*parent, old);
    }
    if (auto parent = superview()) parent->keptDrawingChanged(old);
    frame_ = frame;
    if (old.size != frame.size) {
        double sx = old.size.width != 0 ? bounds_.size.width / old.size.width : 1;
        double sy = old.size.height != 0 ? bounds_.size.height / old.size.height : 1;
        bounds_.size = {frame.size.width * sx, frame.size.height * sy};
        if (autoresizesSubviews_) resizeSubviewsWithOldSize(old.size);
        frameSizeDidChange(old.size);
        // Constraints that refer to this view's size or edges follow it.
        applyConstraints();
        for (auto& sub : subviews_) sub->applyConstraints();
    }
    markTrackingDirty();
    setNeedsDisplay(true);
}

void View::setFrameOrigin(Point origin) { setFrame({origin, frame_.size}); }

void View::setFrameSize(Size size) { setFrame({frame_.origin, size}); }

void View::setBounds(Rect bounds) {
    if (bounds == bounds_) return;
    bounds_ = bounds;
    markTrackingDirty();
    setNeedsDisplay(true);
}

void View::setBoundsOrigin(Point origin) { setBounds({origin, bounds_.size}); }

void View::setBoundsSize(Size size) { setBounds({bounds_.origin, size}); }

Point View::toSuperview(Point p) const {
    auto parent = superview();
    bool parentFlipped = parent ? parent->isFlipped() : false;
    double sx = bounds_.size.width != 0 ? frame_.size.width / bounds_.size.width : 1;
    double sy = bounds_.size.height != 0 ? frame_.size.height / bounds_.size.height : 1;
    double x = frame_.origin.x + (p.x - bounds_.origin.x) * sx;
    double dy = (p.y - bounds_.origin.y) * sy;
    double y = (isFlipped() != parentFlipped) ? frame_.origin.y + frame_.size.height - dy : frame_.origin.y + dy;
    return {x, y};
}

Point View::fromSuperview(Point p) const {
    auto parent = superview();
    bool parentFlipped = parent ? parent->isFlipped() : false;
    double sx = frame_.size.width != 0 ? bounds_.size.width / frame_.size.width : 1;
    double sy = frame_.size.height != 0 ? bounds_.size.height / frame_.size.height : 1;
    double x = bounds_.origin.x + (p.x - frame_.origin.x) * sx;
    double dy = (isFlipped() != parentFlipped) ? frame_.origin.y + frame_.size.height - p.y : p.y - frame_.origin.y;
    return {x, bounds_.origin.y + dy * sy};
}

Point View::convertPointToView(Point point, const View* view) const {
    Point p = point;
    for (const View* v = this; v; v = v->superview_.lock().get()) {
        if (v == view) return p;
        p = v->toSuperview(p);
    }
    // p is now in the root's superview coordinates: the window base.
    if (!view) return p;
    return view->convertPointFromView(p, nullptr);
}

Point View::convertPointFromView(Point point, const View* view) const {
    Point base = view ? view->convertPointToView(point, nullptr) : point;
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->superview_.lock().get()) chain.push_back(v);
    Point p = base;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
    return p;
}

Rect View::convertRectToView(Rect rect, const View* view) const {
    Rect r = rect.standardized();
    Point a = convertPointToView({r.minX(), r.minY()}, view);
    Point b = convertPointToView({r.maxX(), r.maxY()}, view);
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

Rect View::convertRectFromView(Rect rect, const View* view) const {
    Rect r = rect.standardized();
    Point a = convertPointFromView({r.minX(), r.minY()}, view);
    Point b = convertPointFromView({r.maxX(), r.maxY()}, view);
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

Rect View::visibleRect() const {
    Rect inBase = convertRectToView(bounds_, nullptr);
    for (auto v = superview(); v; v = v->superview()) {
        inBase = inBase.intersection(v->convertRectToView(v->bounds(), nullptr));
        if (inBase.isEmpty()) return {};
    }
    return convertRectFromView(inBase, nullptr).intersection(bounds_);
}

std::shared_ptr<View> View::hitTest(Point pointInSuperview) {
    if (hidden_) return nullptr;
    auto parent = superview();
    bool inside = parent ? parent->mouseInRect(pointInSuperview, frame_) : frame_.contains(pointInSuperview);
    if (!inside) return nullptr;
    Point local = fromSuperview(pointInSuperview);
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (auto hit = (*it)->hitTest(local)) return hit;
    return std::static_pointer_cast<View>(shared_from_this());
}

bool View::mouseInRect(Point p, Rect rect) const {
    Rect r = rect.standardized();
    if (isFlipped()) return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
    return p.x >= r.minX() && p.x < r.maxX() && p.y > r.minY() && p.y <= r.maxY();
}

std::optional<Point> View::mouseLocation() const {
    auto w = window();
    if (!w) return std::nullopt;
    return convertPointFromView(w->mouseLocationOutsideOfEventStream(), nullptr);
}

// ---- Autoresizing

void View::resizeSubviewsWithOldSize(Size oldSize) {
    auto copy = subviews_;
    for (auto& sub : copy) sub->resizeWithOldSuperviewSize(oldSize);
}

namespace {
// Shares a change among the flexible parts (margin, size, margin) in proportion to their sizes.
void distribute(double delta, bool flexA, bool flexSize, bool flexB, double a, double size, double b, double& outA,
                double& outSize) {
    outA = a;
    outSize = size;
    int count = int(flexA) + int(flexSize) + int(flexB);
    if (count == 0 || delta == 0) return;
    double total = (flexA ? std::max(a, 0.0) : 0) + (flexSize ? std::max(size, 0.0) : 0) + (flexB ? std::max(b, 0.0) : 0);
    auto share = [&](bool flex, double part) {
        if (!flex) return 0.0;
        return total > 0 ? delta * std::max(part, 0.0) / total : delta / count;
    };
    outA = a + share(flexA, a);
    outSize = std::max(0.0, size + share(flexSize, size));
}
}  // namespace

void View::resizeWithOldSuperviewSize(Size oldSize) {
    auto parent = superview();
    if (!parent || autoresizingMask_ == AutoresizingMask::none) return;
    Size now = parent->bounds().size;
    using namespace AutoresizingMask;
    Rect f = frame_;
    double x, w, y, h;
    distribute(now.width - oldSize.width, autoresizingMask_ & minXMargin, autoresizingMask_ & widthSizable,
               autoresizingMask_ & maxXMargin, f.origin.x, f.size.width, oldSize.width - f.origin.x - f.size.width, x, w);
    distribute(now.height - oldSize.height, autoresizingMask_ & minYMargin, autoresizingMask_ & heightSizable,
               autoresizingMask_ & maxYMargin, f.origin.y, f.size.height, oldSize.height - f.origin.y - f.size.height, y,
               h);
    setFrame({x, y, w, h});
}

// ---- Constraints

void View::addConstraint(const LayoutConstraintPtr& constraint) {
    if (!constraint) return;
    constraints_.push_back(constraint);
    applyConstraints();
}

void View::removeConstraint(const LayoutConstraintPtr& constraint) {
    constraints_.erase(std::remove(constraints_.begin(), constraints_.end(), constraint), constraints_.end());
}

LayoutConstraintPtr View::constraintWithIdentifier(const std::string& identifier) const {
    for (auto& c : constraints_)
        if (c->identifier() == identifier) return c;
    return nullptr;
}

void View::setNeedsLayout(bool on) { needsLayout_ = on; }

void View::layout() { applyConstraints(); }

void View::layoutSubtreeIfNeeded() {
    if (needsLayout_) {
        needsLayout_ = false;
        layout();
    }
    auto copy = subviews_;
    for (auto& sub : copy) sub->layoutSubtreeIfNeeded();
}

namespace {
using Attr = LayoutConstraint::Attribute;

// The value of an attribute of a view, in the coordinates of `frame`'s superview (the constrained view's).
double attributeValue(const View& item, Attr attribute, const View& constrained) {
    auto parent = constrained.superview();
    Rect r;
    bool flipped = parent && parent->isFlipped();
    if (parent && &item == parent.get()) r = parent->bounds();
    else if (parent && item.superview() == parent) r = item.frame();
    else if (parent) r = parent->convertRectFromView(item.frame(), item.superview().get());
    else r = item.frame();
    switch (attribute) {
    case Attr::left: case Attr::leading: return r.minX();
    case Attr::right: case Attr::trailing: return r.maxX();
    case Attr::top: return flipped ? r.minY() : r.maxY();
    case Attr::bottom: return flipped ? r.maxY() : r.minY();
    case Attr::width: return r.width();
    case Attr::height: return r.height();
    case Attr::centerX: return r.midX();
    case Attr::centerY: return r.midY();
    default: return 0;
    }
}

struct Wanted {
    std::optional<double> minX, maxX, midX, width, minY, maxY, midY, height;
};
}  // namespace

void View::applyConstraints() {
    std::vector<std::pair<View*, Wanted>> wanted;
    auto entry = [&](View* v) -> Wanted& {
        for (auto& e : wanted)
            if (e.first == v) return e.second;
        wanted.push_back({v, Wanted{}});
        return wanted.back().second;
    };
    for (auto& c : constraints_) {
        if (!c->isActive()) continue;
        auto first = c->firstItem();
        if (!first) continue;
        auto second = c->secondItem();
        double value = c->constant();
        if (second && c->secondAttribute() != Attr::notAnAttribute)
            value = attributeValue(*second, c->secondAttribute(), *first) * c->multiplier() + c->constant();
        auto parent = first->superview();
        bool flipped = parent && parent->isFlipped();
        Wanted& w = entry(first.get());
        switch (c->firstAttribute()) {
        case Attr::left: case Attr::leading: w.minX = value; break;
        case Attr::right: case Attr::trailing: w.maxX = value; break;
        case Attr::centerX: w.midX = value; break;
        case Attr::width: w.width = std::max(0.0, value); break;
        case Attr::top: (flipped ? w.minY : w.maxY) = value; break;
        case Attr::bottom: (flipped ? w.maxY : w.minY) = value; break;
        case Attr::centerY: w.midY = value; break;
        case Attr::height: w.height = std::max(0.0, value); break;
        default: break;
        }
    }
    auto solve = [](double origin, double size, const std::optional<double>& lo, const std::optional<double>& hi,
                    const std::optional<double>& mid, const std::optional<double>& len, double& outOrigin,
                    double& outSize) {
        outOrigin = origin;
        outSize = len ? *len : size;
        if (lo && hi && !len) {
            outOrigin = *lo;
            outSize = std::max(0.0, *hi - *lo);
        } else if (lo) {
            outOrigin = *lo;
        } else if (hi) {
            outOrigin = *hi - outSize;
        } else if (mid) {
            outOrigin = *mid - outSize / 2;
        }
    };
    for (auto& [view, w] : wanted) {
        Rect f = view->frame();
        double x, width, y, height;
        solve(f.origin.x, f.size.width, w.minX, w.maxX, w.midX, w.width, x, width);
        solve(f.origin.y, f.size.height, w.minY, w.maxY, w.midY, w.height, y, height);
        view->setFrame({x, y, width, height});
    }
}

// ---- Visibility

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    if (auto w = window()) {
        if (hidden) {
            auto first = std::dynamic_pointer_cast<View>(w->firstResponder());
            if (first && (first.get() == this || first->isDescendantOf(*this))) w->makeFirstResponder(nullptr);
        }
        if (auto parent = superview()) w->viewNeedsDisplay(*parent, frame_);
    }
    if (auto parent = superview()) parent->keptDrawingChanged(frame_);
    markTrackingDirty();
    if (hidden) viewDidHide();
    else viewDidUnhide();
    if (!hidden) setNeedsDisplay(true);
}

bool View::isHiddenOrHasHiddenAncestor() const {
    for (const View* v = this; v; v = v->superview_.lock().get())
        if (v->hidden_) return true;
    return false;
}

void View::setAlphaValue(double alpha) {
    if (std::isnan(alpha)) alpha = 0;
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (alpha_ == alpha) return;
    alpha_ = alpha;
    setNeedsDisplay(true);
}

// ---- Display

void View::setNeedsDisplay(bool on) {
    if (!on) {
        dirty_ = {};
        return;
    }
    setNeedsDisplayInRect(bounds_);
}

void View::setNeedsDisplayInRect(Rect rect) {
    dirty_ = dirty_.united(rect.intersection(bounds_).isEmpty() ? rect : rect.intersection(bounds_));
    keptDrawingChanged(rect);
    // A view drawn again as a whole draws its subviews again too.
    if (appkit_detail::keepingViewCount > 0 && !rect.intersection(bounds_).isEmpty() &&
        rect.intersection(bounds_) == bounds_)
        discardKeptDrawingDownward();
    if (auto w = window()) w->viewNeedsDisplay(*this, rect);
}

void View::setKeepsDrawing(bool on) {
    if (keepsDrawing_ == on) return;
    keepsDrawing_ = on;
    if (on) ++appkit_detail::keepingViewCount;
    else --appkit_detail::keepingViewCount;
    kept_.reset();
    setNeedsDisplay(true);
}

bool View::hasKeptDrawing() const { return kept_ && kept_->valid; }

void View::keptDrawingChanged(Rect rect) {
    if (appkit_detail::keepingViewCount == 0) return;
    for (View* v = this; v; v = v->superview_.lock().get())
        if (v->kept_ && v->kept_->valid) {
            const Rect inView = v == this ? rect : v->convertRectFromView(rect, this);
            v->kept_->changed = v->kept_->changed.united(inView.intersection(v->bounds_));
        }
}

void View::discardKeptDrawingDownward() {
    for (auto& sub : subviews_) {
        if (sub->kept_) sub->kept_->valid = false;
        sub->discardKeptDrawingDownward();
    }
}

void View::setWantsLayer(bool on) {
    wantsLayer_ = on;
    if (on && !layer_) layer_ = makeBackingLayer();
    setNeedsDisplay(true);
}

void View::setLayer(std::shared_ptr<Layer> layer) {
    layer_ = std::move(layer);
    setNeedsDisplay(true);
}

std::shared_ptr<Layer> View::makeBackingLayer() { return layerFactory() ? layerFactory()() : nullptr; }

// ---- Tracking areas

void View::addTrackingArea(const TrackingAreaPtr& area) {
    if (!area) return;
    area->view_ = std::static_pointer_cast<View>(shared_from_this());
    trackingAreas_.push_back(area);
    if (auto w = window()) w->invalidateTrackingAreas();
}

void View::removeTrackingArea(const TrackingAreaPtr& area) {
    trackingAreas_.erase(std::remove(trackingAreas_.begin(), trackingAreas_.end(), area), trackingAreas_.end());
    if (auto w = window()) w->invalidateTrackingAreas();
}

void View::markTrackingDirty() {
    trackingNeedsUpdate_ = true;
    for (auto& sub : subviews_) sub->markTrackingDirty();
    if (auto w = window()) w->invalidateTrackingAreas();
}

void View::updateTrackingAreasRecursive() {
    if (hidden_) return;
    if (trackingNeedsUpdate_) {
        trackingNeedsUpdate_ = false;
        updateTrackingAreas();
    }
    auto copy = subviews_;
    for (auto& sub : copy) sub->updateTrackingAreasRecursive();
}

// ---- Appearance

void View::setAppearance(AppearancePtr appearance) {
    appearance_ = std::move(appearance);
    appearanceDidChangeRecursive();
}

AppearancePtr View::effectiveAppearance() const {
    for (const View* v = this; v; v = v->superview_.lock().get())
        if (v->appearance_) return v->appearance_;
    if (auto w = window()) return w->effectiveAppearance();
    return Application::shared()->effectiveAppearance();
}

void View::appearanceDidChangeRecursive() {
    viewDidChangeEffectiveAppearance();
    setNeedsDisplay(true);
    auto copy = subviews_;
    for (auto& sub : copy)
        if (!sub->appearance_) sub->appearanceDidChangeRecursive();
}

// ---- Events

void View::rightMouseDown(const Event& event) {
    if (auto m = menuForEvent(event)) {
        Menu::popUpContextMenu(m, event, std::static_pointer_cast<View>(shared_from_this()));
        return;
    }
    Responder::rightMouseDown(event);
}

bool View::validateProposedFirstResponder(Responder& responder, const Event* event) {
    if (auto parent = superview()) return parent->validateProposedFirstResponder(responder, event);
    return true;
}

bool View::performKeyEquivalent(const Event& event) {
    auto copy = subviews_;
    for (auto& sub : copy)
        if (!sub->isHidden() && sub->performKeyEquivalent(event)) return true;
    return false;
}

void View::registerForDraggedTypes(const std::vector<PasteboardType>& types) {
    for (auto& t : types)
        if (std::find(draggedTypes_.begin(), draggedTypes_.end(), t) == draggedTypes_.end()) draggedTypes_.push_back(t);
}

std::shared_ptr<DraggingSession> View::beginDraggingSession(const std::vector<DraggingItem>& items, const Event& event,
                                                            DraggingSource* source) {
    static long sequence = 0;
    auto session = std::make_shared<DraggingSession>();
    session->pasteboard = Pasteboard::drag();
    session->pasteboard->clearContents();
    std::vector<PasteboardItemPtr> writers;
    for (auto& item : items)
        if (item.item) writers.push_back(item.item);
    session->pasteboard->writeObjects(writers);
    session->items = items;
    session->sourceView = std::static_pointer_cast<View>(shared_from_this());
    session->source = source;
    session->sequenceNumber = ++sequence;
    auto w = window();
    if (!w) return session;
    w->dragSession_ = session;
    if (source) source->draggingSessionWillBegin(*session, w->convertPointToScreen(event.locationInWindow));
    return session;
}

}  // namespace platform
