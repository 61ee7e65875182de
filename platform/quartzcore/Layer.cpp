#include "platform/quartzcore/Layer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/graphics/ImageContext.h"

namespace platform {

namespace {

struct TransactionFrame {
    bool disableActions = false;
    double animationDuration = 0.25;
};

std::vector<TransactionFrame>& transactionStack() {
    thread_local std::vector<TransactionFrame> stack;
    return stack;
}

bool isAnimatableKey(const std::string& key) {
    static const char* const keys[] = {"bounds",      "position",        "anchorPoint", "transform",   "hidden",
                                       "opacity",     "backgroundColor", "borderWidth", "borderColor", "cornerRadius", "contents",
                                       "filters",     "sublayers",       "onOrderIn",   "onOrderOut"};
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

}  // namespace

// ---- Transaction ------------------------------------------------------------------------------------------------

void Transaction::begin() {
    auto& stack = transactionStack();
    TransactionFrame frame;
    if (!stack.empty()) frame = stack.back();  // nested transactions inherit their settings
    stack.push_back(frame);
}

void Transaction::commit() {
    auto& stack = transactionStack();
    if (!stack.empty()) stack.pop_back();
}

bool Transaction::disableActions() {
    auto& stack = transactionStack();
    return !stack.empty() && stack.back().disableActions;
}

void Transaction::setDisableActions(bool disable) {
    auto& stack = transactionStack();
    if (stack.empty()) return;  // outside a transaction there is nothing to set it on
    stack.back().disableActions = disable;
}

double Transaction::animationDuration() {
    auto& stack = transactionStack();
    return stack.empty() ? 0.25 : stack.back().animationDuration;
}

void Transaction::setAnimationDuration(double seconds) {
    auto& stack = transactionStack();
    if (!stack.empty()) stack.back().animationDuration = seconds;
}

int Transaction::depth() { return int(transactionStack().size()); }

// ---- Layer ------------------------------------------------------------------------------------------------------

Layer::Layer() = default;
Layer::~Layer() = default;

Rect Layer::bounds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bounds_;
}

void Layer::setBounds(const Rect& bounds) {
    Size oldSize;
    bool redisplay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bounds_ == bounds) return;
    }
    willChangeValueForKey("bounds");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        oldSize = bounds_.size;
        bounds_ = bounds;
        needsLayout_ = true;
        redisplay = needsDisplayOnBoundsChange_ && oldSize != bounds.size;
        if (redisplay) needsDisplay_ = true;
    }
    didChangeValueForKey("bounds");
    didChangeAnimatableKey("bounds");
    if (oldSize != bounds.size) resizeSublayersWithOldSize(oldSize);
}

Point Layer::position() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return position_;
}

void Layer::setPosition(Point position) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (position_ == position) return;
    }
    willChangeValueForKey("position");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        position_ = position;
    }
    didChangeValueForKey("position");
    didChangeAnimatableKey("position");
}

Point Layer::anchorPoint() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return anchorPoint_;
}

void Layer::setAnchorPoint(Point anchor) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (anchorPoint_ == anchor) return;
        anchorPoint_ = anchor;
    }
    didChangeAnimatableKey("anchorPoint");
}

AffineTransform Layer::transformToSuperlayer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Point a{bounds_.x() + anchorPoint_.x * bounds_.width(), bounds_.y() + anchorPoint_.y * bounds_.height()};
    return AffineTransform::translation(-a.x, -a.y)
        .concatenating(transform_)
        .concatenating(AffineTransform::translation(position_.x, position_.y));
}

Rect Layer::frame() const { return transformToSuperlayer().apply(bounds()); }

void Layer::setFrame(const Rect& frame) {
    const Rect f = frame.standardized();
    Rect b;
    Point anchor;
    AffineTransform t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        b = bounds_;
        anchor = anchorPoint_;
        t = transform_;
    }
    // The frame is the box around the transformed bounds: the bounds take the size whose transformed box has the
    // frame's size (a quarter turn swaps the sides, a mirror keeps them), and the position puts that box on the frame.
    Size size = f.size;
    const double a = std::abs(t.a), bb = std::abs(t.b), c = std::abs(t.c), d = std::abs(t.d);
    const double det = a * d - c * bb;
    if (std::abs(det) > 1e-9) {
        size = {(d * f.width() - c * f.height()) / det, (a * f.height() - bb * f.width()) / det};
        if (!(size.width >= 0) || !(size.height >= 0)) size = f.size;
    }
    const AffineTransform linear{t.a, t.b, t.c, t.d, 0, 0};
    const Rect box = linear.apply(Rect{-anchor.x * size.width, -anchor.y * size.height, size.width, size.height});
    setPosition({f.x() - box.x(), f.y() - box.y()});
    setBounds(Rect{b.origin, size});
}

AffineTransform Layer::affineTransform() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transform_;
}

void Layer::setAffineTransform(const AffineTransform& transform) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (transform_ == transform) return;
    }
    willChangeValueForKey("transform");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        transform_ = transform;
    }
    didChangeValueForKey("transform");
    didChangeAnimatableKey("transform");
}

bool Layer::isHidden() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hidden_;
}

void Layer::setHidden(bool hidden) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hidden_ == hidden) return;
    }
    willChangeValueForKey("hidden");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hidden_ = hidden;
    }
    didChangeValueForKey("hidden");
    didChangeAnimatableKey("hidden");
}

double Layer::opacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opacity_;
}

void Layer::setOpacity(double opacity) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opacity = std::clamp(opacity, 0.0, 1.0);
        if (opacity_ == opacity) return;
        opacity_ = opacity;
    }
    didChangeAnimatableKey("opacity");
}

bool Layer::masksToBounds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return masksToBounds_;
}

void Layer::setMasksToBounds(bool masks) {
    std::lock_guard<std::mutex> lock(mutex_);
    masksToBounds_ = masks;
}

std::optional<Color> Layer::backgroundColor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return backgroundColor_;
}

void Layer::setBackgroundColor(std::optional<Color> color) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (backgroundColor_ == color) return;
        backgroundColor_ = color;
    }
    didChangeAnimatableKey("backgroundColor");
}

double Layer::borderWidth() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return borderWidth_;
}

void Layer::setBorderWidth(double width) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (borderWidth_ == width) return;
        borderWidth_ = width;
    }
    didChangeAnimatableKey("borderWidth");
}

double Layer::cornerRadius() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cornerRadius_;
}

void Layer::setCornerRadius(double radius) {
    if (!std::isfinite(radius) || radius < 0) radius = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cornerRadius_ == radius) return;
        cornerRadius_ = radius;
    }
    didChangeAnimatableKey("cornerRadius");
}

Color Layer::borderColor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return borderColor_;
}

void Layer::setBorderColor(const Color& color) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (borderColor_ == color) return;
        borderColor_ = color;
    }
    didChangeAnimatableKey("borderColor");
}

std::shared_ptr<const LayerContents> Layer::contents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contents_;
}

void Layer::setContents(std::shared_ptr<const LayerContents> contents) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (contents_ == contents) return;
        contents_ = std::move(contents);
    }
    didChangeAnimatableKey("contents");
}

void Layer::setContentsImage(const Image& image) {
    setContents(image.isValid() ? std::make_shared<ImageContents>(image) : nullptr);
}

double Layer::contentsScale() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contentsScale_;
}

void Layer::setContentsScale(double scale) {
    std::lock_guard<std::mutex> lock(mutex_);
    contentsScale_ = scale > 0 ? scale : 1;
}

ContentsGravity Layer::contentsGravity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contentsGravity_;
}

void Layer::setContentsGravity(ContentsGravity gravity) {
    std::lock_guard<std::mutex> lock(mutex_);
    contentsGravity_ = gravity;
}

std::optional<std::vector<std::shared_ptr<CIFilter>>> Layer::filters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filters_;
}

void Layer::setFilters(std::optional<std::vector<std::shared_ptr<CIFilter>>> filters) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        filters_ = std::move(filters);
    }
    didChangeAnimatableKey("filters");
}

unsigned Layer::autoresizingMask() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return autoresizingMask_;
}

void Layer::setAutoresizingMask(unsigned mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    autoresizingMask_ = mask;
}

bool Layer::needsDisplayOnBoundsChange() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return needsDisplayOnBoundsChange_;
}

void Layer::setNeedsDisplayOnBoundsChange(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    needsDisplayOnBoundsChange_ = on;
}

std::string Layer::name() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

void Layer::setName(std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::move(name);
}

// ---- tree -------------------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<Layer>> Layer::sublayers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sublayers_;
}

std::shared_ptr<Layer> Layer::superlayer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return superlayer_.lock();
}

void Layer::detachFromSuperlayer() {
    std::shared_ptr<Layer> parent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parent = superlayer_.lock();
        superlayer_.reset();
    }
    if (!parent) return;
    std::lock_guard<std::mutex> lock(parent->mutex_);
    auto& list = parent->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const LayerPtr& l) { return l.get() == this; }),
               list.end());
    parent->needsLayout_ = true;
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    insertSublayer(layer, SIZE_MAX);
}

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, size_t index) {
    if (!layer || layer.get() == this) return;
    auto keep = layer;  // the old superlayer may hold the last reference
    keep->detachFromSuperlayer();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        index = std::min(index, sublayers_.size());
        sublayers_.insert(sublayers_.begin() + std::ptrdiff_t(index), keep);
        needsLayout_ = true;
    }
    {
        std::lock_guard<std::mutex> lock(keep->mutex_);
        keep->superlayer_ = std::static_pointer_cast<Layer>(shared_from_this());
    }
    keep->didChangeAnimatableKey("onOrderIn");
}

void Layer::removeFromSuperlayer() {
    auto self = weak_from_this().lock();  // stays alive until the end of the call
    if (superlayer()) didChangeAnimatableKey("onOrderOut");
    detachFromSuperlayer();
}

std::optional<size_t> Layer::indexInSuperlayer() const {
    auto parent = superlayer();
    if (!parent) return std::nullopt;
    auto list = parent->sublayers();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == this) return i;
    return std::nullopt;
}

std::shared_ptr<LayerDelegate> Layer::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void Layer::setDelegate(const std::shared_ptr<LayerDelegate>& delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = delegate;
}

// ---- autoresizing -----------------------------------------------------------------------------------------------

void Layer::resizeSublayersWithOldSize(Size oldSize) {
    const Size newSize = bounds().size;
    for (auto& sublayer : sublayers()) sublayer->resizeWithOldSuperlayerSize(oldSize, newSize);
}

void Layer::resizeWithOldSuperlayerSize(Size oldSize, Size newSize) {
    const unsigned mask = autoresizingMask();
    if (mask == 0) return;
    namespace M = LayerAutoresizingMask;
    Rect f = frame();
    // One axis: the growth is shared among the flexible parts in proportion to their size, as the platform does.
    auto axis = [](double delta, double oldTotal, bool minFlex, bool sizeFlex, bool maxFlex, double& origin,
                   double& length) {
        if (delta == 0) return;
        const double maxMargin = oldTotal - origin - length;
        double total = 0;
        if (minFlex) total += origin;
        if (sizeFlex) total += length;
        if (maxFlex) total += maxMargin;
        const int count = int(minFlex) + int(sizeFlex) + int(maxFlex);
        if (count == 0) return;
        if (total <= 0) {  // all flexible parts are empty: share equally
            const double share = delta / count;
            if (minFlex) origin += share;
            if (sizeFlex) length += share;
            return;
        }
        if (minFlex) origin += delta * (origin / total);
        if (sizeFlex) length += delta * (length / total);
    };
    double x = f.x(), y = f.y(), w = f.width(), h = f.height();
    axis(newSize.width - oldSize.width, oldSize.width, mask & M::minXMargin, mask & M::widthSizable,
         mask & M::maxXMargin, x, w);
    axis(newSize.height - oldSize.height, oldSize.height, mask & M::minYMargin, mask & M::heightSizable,
         mask & M::maxYMargin, y, h);
    setFrame(Rect{x, y, std::max(0.0, w), std::max(0.0, h)});
}

// ---- layout and display -----------------------------------------------------------------------------------------

void Layer::setNeedsLayout() {
    std::lock_guard<std::mutex> lock(mutex_);
    needsLayout_ = true;
}

bool Layer::needsLayout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return needsLayout_;
}

void Layer::layoutIfNeeded() {
    bool needed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        needed = needsLayout_;
        needsLayout_ = false;
    }
    if (needed) {
        if (auto d = delegate()) d->layoutSublayersOfLayer(*this);
        layoutSublayers();
    }
    for (auto& sublayer : sublayers()) sublayer->layoutIfNeeded();
}

void Layer::setNeedsDisplay() {
    std::lock_guard<std::mutex> lock(mutex_);
    needsDisplay_ = true;
}

bool Layer::needsDisplay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return needsDisplay_;
}

void Layer::displayIfNeeded() {
    bool needed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        needed = needsDisplay_;
    }
    if (needed) display();
}

void Layer::display() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        needsDisplay_ = false;
    }
    auto d = delegate();
    if (d && d->displayLayer(*this)) return;
    const Rect b = bounds();
    const double scale = contentsScale();
    const int pw = int(std::ceil(b.width() * scale)), ph = int(std::ceil(b.height() * scale));
    if (pw <= 0 || ph <= 0 || pw > 16384 || ph > 16384) {
        setContents(nullptr);
        return;
    }
    ImageContext context(pw, ph, false, scale);
    context.translate(-b.x(), -b.y());
    if (d) d->drawLayer(*this, context);
    drawInContext(context);
    setContentsImage(context.makeImage());
}

void Layer::displayAndLayoutTree() {
    displayIfNeeded();
    layoutIfNeeded();
    for (auto& sublayer : sublayers()) {
        sublayer->displayIfNeeded();
        sublayer->displayAndLayoutTree();
    }
}

// ---- actions ----------------------------------------------------------------------------------------------------

std::optional<LayerAction> Layer::actionForKey(const std::string& key) const {
    if (auto d = delegate())
        if (auto action = d->actionForLayer(*this, key)) return action;
    if (isAnimatableKey(key)) return LayerAction::defaultAnimation;
    return std::nullopt;
}

void Layer::didChangeAnimatableKey(const std::string& key) {
    if (Transaction::disableActions()) return;
    if (!superlayer()) return;  // a layer outside a tree does not animate
    auto action = actionForKey(key);
    if (!action || *action == LayerAction::nullAction) return;
    LayerAnimation animation{key, Clock::current()->now(), Transaction::animationDuration()};
    std::lock_guard<std::mutex> lock(mutex_);
    animations_.erase(std::remove_if(animations_.begin(), animations_.end(),
                                     [&](const LayerAnimation& a) { return a.key == key; }),
                      animations_.end());
    animations_.push_back(animation);
}

std::vector<std::string> Layer::animationKeys() const {
    const uint64_t now = Clock::current()->now();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& a : animations_)
        if (double(now - std::min(now, a.beginHostTime)) < a.duration * 1e9) keys.push_back(a.key);
    return keys;
}

std::vector<LayerAnimation> Layer::animations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return animations_;
}

void Layer::removeAllAnimations() {
    std::lock_guard<std::mutex> lock(mutex_);
    animations_.clear();
}

std::any Layer::valueForKey(const std::string& key) const {
    if (key == "bounds") return bounds();
    if (key == "position") return position();
    if (key == "frame") return frame();
    if (key == "hidden") return isHidden();
    if (key == "transform") return affineTransform();
    return Observable::valueForKey(key);
}

}  // namespace platform
