#include "platform/appkit/Controls.h"

#include <cmath>

#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"

namespace platform {

// ---- Stepper

void StepperCell::drawWithFrame(GraphicsContext& context, Rect frame, View&) {
    context.saveGState();
    Rect r = frame.insetBy(1, 1);
    context.setStrokeColor(currentAppearanceIsDark() ? Color::white(1, 0.3) : Color::white(0, 0.3));
    context.strokePath(Path::roundedRect(r, 3, 3));
    context.strokeLine({r.minX(), r.midY()}, {r.maxX(), r.midY()});
    context.setFillColor(isEnabled() ? SystemColor::labelColor() : SystemColor::tertiaryLabelColor());
    double cx = r.midX(), a = std::min(3.0, r.width() / 4);
    Path up, down;
    up.moveTo({cx - a, r.midY() + r.height() / 4 - a / 2});
    up.lineTo({cx + a, r.midY() + r.height() / 4 - a / 2});
    up.lineTo({cx, r.midY() + r.height() / 4 + a / 2});
    up.close();
    down.moveTo({cx - a, r.midY() - r.height() / 4 + a / 2});
    down.lineTo({cx + a, r.midY() - r.height() / 4 + a / 2});
    down.lineTo({cx, r.midY() - r.height() / 4 - a / 2});
    down.close();
    context.fillPath(up);
    context.fillPath(down);
    context.restoreGState();
}

Stepper::Stepper(Rect frame, std::shared_ptr<StepperCell> cell)
    : Control(frame, cell ? std::move(cell) : std::make_shared<StepperCell>()) {}

void Stepper::step(bool up) {
    auto c = stepperCell();
    double v = c->doubleValue() + (up ? c->increment : -c->increment);
    if (v > c->maxValue) v = c->valueWraps ? c->minValue : c->maxValue;
    if (v < c->minValue) v = c->valueWraps ? c->maxValue : c->minValue;
    setDoubleValue(v);
}

void Stepper::mouseDown(const Event& event) {
    if (!isEnabled()) return;
    Point p = convertPointFromView(event.locationInWindow, nullptr);
    bool up = isFlipped() ? p.y < bounds().midY() : p.y >= bounds().midY();
    cell()->setHighlighted(true);
    step(up);
    userChangedValue();
}

void Stepper::mouseUp(const Event&) { cell()->setHighlighted(false); }

// ---- SegmentedControl

SegmentedControl::SegmentedControl(Rect frame) : Control(frame) {}

void SegmentedControl::setSegmentCount(long count) {
    segments_.resize(static_cast<size_t>(std::max(0L, count)));
    if (selected_ >= count) selected_ = -1;
    setNeedsDisplay(true);
}

SegmentedControl::Segment& SegmentedControl::segment(long index) { return segments_.at(static_cast<size_t>(index)); }
const SegmentedControl::Segment& SegmentedControl::segment(long index) const {
    return segments_.at(static_cast<size_t>(index));
}

void SegmentedControl::setLabel(const std::string& label, long s) {
    if (s >= 0 && s < segmentCount()) segment(s).label = label;
    setNeedsDisplay(true);
}
void SegmentedControl::setImage(const Image& image, long s) {
    if (s >= 0 && s < segmentCount()) segment(s).image = image;
    setNeedsDisplay(true);
}
void SegmentedControl::setEnabled(bool on, long s) {
    if (s >= 0 && s < segmentCount()) segment(s).enabled = on;
    setNeedsDisplay(true);
}
void SegmentedControl::setTag(long tag, long s) {
    if (s >= 0 && s < segmentCount()) segment(s).tag = tag;
}

void SegmentedControl::setSelectedSegment(long index) {
    if (index < -1 || index >= segmentCount()) return;
    if (mode_ != TrackingMode::selectAny)
        for (auto& s : segments_) s.selected = false;
    if (index >= 0) segments_[static_cast<size_t>(index)].selected = true;
    selected_ = index;
    setNeedsDisplay(true);
}

bool SegmentedControl::isSelected(long s) const { return s >= 0 && s < segmentCount() && segment(s).selected; }

void SegmentedControl::setSelected(bool on, long s) {
    if (s < 0 || s >= segmentCount()) return;
    if (on) setSelectedSegment(s);
    else {
        segment(s).selected = false;
        if (selected_ == s) selected_ = -1;
        setNeedsDisplay(true);
    }
}

bool SegmentedControl::selectSegmentWithTag(long tag) {
    for (long i = 0; i < segmentCount(); ++i)
        if (segment(i).tag == tag) {
            setSelectedSegment(i);
            return true;
        }
    return false;
}

long SegmentedControl::tagForSegment(long s) const { return s >= 0 && s < segmentCount() ? segment(s).tag : 0; }

Rect SegmentedControl::rectForSegment(long s) const {
    if (s < 0 || s >= segmentCount()) return {};
    Rect b = bounds();
    double fixed = 0;
    long flexible = 0;
    for (auto& seg : segments_) {
        if (seg.width > 0) fixed += seg.width;
        else ++flexible;
    }
    double share = flexible ? std::max(0.0, b.width() - fixed) / double(flexible) : 0;
    double x = b.minX();
    for (long i = 0; i < s; ++i) x += segments_[static_cast<size_t>(i)].width > 0 ? segments_[static_cast<size_t>(i)].width : share;
    double w = segment(s).width > 0 ? segment(s).width : share;
    return {x, b.minY(), w, b.height()};
}

long SegmentedControl::segmentAtPoint(Point p) const {
    for (long i = 0; i < segmentCount(); ++i)
        if (rectForSegment(i).contains(p)) return i;
    return -1;
}

void SegmentedControl::draw(GraphicsContext& context, Rect) {
    bool dark = currentAppearanceIsDark();
    for (long i = 0; i < segmentCount(); ++i) {
        const auto& seg = segment(i);
        Rect r = rectForSegment(i).insetBy(0.5, 1);
        context.saveGState();
        if (seg.selected || i == pressed_) {
            context.setFillColor(seg.selected ? SystemColor::controlAccentColor() : Color::white(dark ? 1 : 0, 0.15));
            context.fillPath(Path::roundedRect(r, 4, 4));
        }
        context.setStrokeColor(dark ? Color::white(1, 0.2) : Color::white(0, 0.2));
        context.strokePath(Path::roundedRect(r, 4, 4));
        bool enabled = seg.enabled && isEnabled();
        if (seg.image.isValid()) {
            Size s = seg.image.size();
            Rect ir(r.midX() - s.width / 2, r.midY() - s.height / 2, s.width, s.height);
            std::optional<Color> tint;
            if (seg.image.isTemplate())
                tint = seg.selected ? Color::whiteColor() : (enabled ? SystemColor::labelColor() : SystemColor::tertiaryLabelColor());
            context.drawImage(seg.image, ir, 1, tint);
        } else if (!seg.label.empty()) {
            Attributes a = cell()->textAttributes();
            if (!enabled) a[TextAttribute::foregroundColor] = SystemColor::disabledControlTextColor();
            else if (seg.selected) a[TextAttribute::foregroundColor] = Color::whiteColor();
            drawTextInRect(context, AttributedString::fromUtf8(seg.label, a), r, TextAlignment::center);
        }
        context.restoreGState();
    }
}

void SegmentedControl::mouseDown(const Event& event) {
    if (!isEnabled()) return;
    long s = segmentAtPoint(convertPointFromView(event.locationInWindow, nullptr));
    if (s < 0 || !segment(s).enabled) return;
    pressed_ = s;
    setNeedsDisplay(true);
}

void SegmentedControl::mouseUp(const Event& event) {
    long s = pressed_;
    pressed_ = -1;
    setNeedsDisplay(true);
    if (s < 0) return;
    if (segmentAtPoint(convertPointFromView(event.locationInWindow, nullptr)) != s) return;
    switch (mode_) {
    case TrackingMode::selectOne: setSelectedSegment(s); break;
    case TrackingMode::selectAny:
        if (isSelected(s)) setSelected(false, s);
        else setSelectedSegment(s);
        selected_ = s;
        break;
    case TrackingMode::momentary: selected_ = s; break;
    }
    if (auto m = segment(s).menu) {
        Menu::popUpContextMenu(m, event, std::static_pointer_cast<View>(shared_from_this()));
        return;
    }
    userChangedValue();
}

// ---- PopUpButton

PopUpButton::PopUpButton(Rect frame, bool pullsDown) : Button(frame), menu_(Menu::make()), pullsDown_(pullsDown) {
    setBordered(true);
}

void PopUpButton::setMenu(std::shared_ptr<Menu> menu) {
    menu_ = menu ? std::move(menu) : Menu::make();
    selected_ = menu_->numberOfItems() > 0 ? 0 : -1;
    synchronizeTitleAndSelectedItem();
}

void PopUpButton::addItem(const std::string& title) {
    // A title already in the menu is replaced, as the platform does.
    long existing = menu_->indexOfItemWithTitle(title);
    if (existing >= 0) removeItemAt(existing);
    menu_->addItem(title, "", "");
    if (selected_ < 0) selected_ = 0;
    synchronizeTitleAndSelectedItem();
}

void PopUpButton::addItems(const std::vector<std::string>& titles) {
    for (auto& t : titles) addItem(t);
}

void PopUpButton::insertItem(const std::string& title, long index) {
    long existing = menu_->indexOfItemWithTitle(title);
    if (existing >= 0) removeItemAt(existing);
    menu_->insertItem(MenuItem::make(title), index);
    if (selected_ < 0) selected_ = 0;
    else if (index <= selected_) ++selected_;
    synchronizeTitleAndSelectedItem();
}

void PopUpButton::removeAllItems() {
    menu_->removeAllItems();
    selected_ = -1;
    synchronizeTitleAndSelectedItem();
}

void PopUpButton::removeItemAt(long index) {
    if (index < 0 || index >= numberOfItems()) return;
    menu_->removeItemAt(index);
    if (selected_ == index) selected_ = numberOfItems() > 0 ? 0 : -1;
    else if (selected_ > index) --selected_;
    synchronizeTitleAndSelectedItem();
}

std::vector<std::string> PopUpButton::itemTitles() const {
    std::vector<std::string> titles;
    for (auto& item : menu_->items()) titles.push_back(item->title());
    return titles;
}

std::string PopUpButton::titleOfSelectedItem() const {
    auto item = selectedItem();
    return item ? item->title() : "";
}

void PopUpButton::selectItem(const MenuItemPtr& item) {
    selected_ = item ? menu_->indexOfItem(*item) : -1;
    synchronizeTitleAndSelectedItem();
}

void PopUpButton::selectItemAt(long index) {
    selected_ = (index >= 0 && index < numberOfItems()) ? index : -1;
    synchronizeTitleAndSelectedItem();
}

bool PopUpButton::selectItemWithTag(long tag) {
    long index = menu_->indexOfItemWithTag(tag);
    if (index < 0) return false;
    selectItemAt(index);
    return true;
}

void PopUpButton::selectItemWithTitle(const std::string& title) { selectItemAt(menu_->indexOfItemWithTitle(title)); }

long PopUpButton::selectedTag() const {
    auto item = selectedItem();
    return item ? item->tag() : -1;
}

void PopUpButton::synchronizeTitleAndSelectedItem() {
    if (pullsDown_) {
        auto first = menu_->itemAt(0);
        cell()->setTitle(first ? first->title() : "");
    } else {
        auto item = selectedItem();
        cell()->setTitle(item ? item->title() : "");
        for (auto& i : menu_->items()) i->setState(i == item ? ControlState::on : ControlState::off);
    }
    setNeedsDisplay(true);
}

void PopUpButton::performClick(Object*) {
    if (!isEnabled()) return;
    auto keep = shared_from_this();
    appkit_detail::post(willPopUpNotification, shared_from_this());
    auto presenter = Menu::presenter();
    menu_->willOpen();
    // Items without an action of their own stand for the button's action and are enabled with it.
    if (menu_->autoenablesItems()) {
        bool buttonEnabled = action().empty() || Application::shared()->targetForAction(action(), target(), this) != nullptr;
        for (auto& item : menu_->items())
            if (!item->isSeparatorItem() && item->action().empty() && !item->submenu()) item->setEnabled(buttonEnabled);
    }
    MenuItemPtr chosen = presenter ? presenter->popUp(*menu_, pullsDown_ ? nullptr : selectedItem(), {0, 0},
                                                      std::static_pointer_cast<View>(shared_from_this()))
                                   : nullptr;
    menu_->didClose();
    if (!chosen || chosen->isSeparatorItem()) return;
    if (menu_->autoenablesItems() && !chosen->action().empty()) chosen->setEnabled(Menu::validate(*chosen));
    if (!chosen->isEnabled()) return;
    if (!pullsDown_ && chosen->menu() == menu_) {
        selectItem(chosen);
    } else if (!pullsDown_ && chosen->representedObject()) {
        // The menu was rebuilt while it was open: the item of the new menu that stands for the same object becomes the
        // selection, so the button's action reads what the user picked (not whatever now holds the item's place).
        for (auto& item : menu_->items())
            if (item->representedObject() == chosen->representedObject()) {
                selectItem(item);
                break;
            }
    }
    if (!chosen->action().empty()) {
        Application::shared()->sendAction(chosen->action(), chosen->target(), chosen.get());
        userChangedValue(false);
    } else {
        userChangedValue(true);
    }
}

void PopUpButton::mouseDown(const Event&) { performClick(nullptr); }

void PopUpButton::draw(GraphicsContext& context, Rect dirtyRect) {
    Button::draw(context, dirtyRect);
    // The double arrow at the right end.
    Rect b = bounds();
    context.saveGState();
    context.setFillColor(isEnabled() ? SystemColor::labelColor() : SystemColor::tertiaryLabelColor());
    double x = b.maxX() - 12, y = b.midY();
    Path p;
    p.moveTo({x - 3, y + 1.5});
    p.lineTo({x + 3, y + 1.5});
    p.lineTo({x, y + 5});
    p.close();
    if (!pullsDown_) {
        p.moveTo({x - 3, y - 1.5});
        p.lineTo({x + 3, y - 1.5});
        p.lineTo({x, y - 5});
        p.close();
    }
    context.fillPath(p);
    context.restoreGState();
}

void PopUpButton::applyBoundValue(const std::string& binding, const std::any& value) {
    if (binding == "selectedIndex" || binding == "value") {
        if (auto d = anyAsDouble(value)) selectItemAt(static_cast<long>(*d));
    } else if (binding == "selectedTag") {
        if (auto d = anyAsDouble(value)) selectItemWithTag(static_cast<long>(*d));
    } else {
        Button::applyBoundValue(binding, value);
    }
}

// ---- ProgressIndicator

void ProgressIndicator::setDoubleValue(double v) {
    if (std::isnan(v)) return;
    value_ = std::clamp(v, min_, std::max(min_, max_));
    setNeedsDisplay(true);
}

void ProgressIndicator::startAnimation(Object*) {
    if (animating_) return;
    animating_ = true;
    setNeedsDisplay(true);
    scheduleTick();
}

void ProgressIndicator::scheduleTick() {
    std::weak_ptr<ProgressIndicator> weak = std::static_pointer_cast<ProgressIndicator>(weak_from_this().lock());
    DispatchQueue::main()->asyncAfter(1.0 / 12, [weak] {
        auto self = weak.lock();
        if (!self || !self->animating_) return;
        ++self->phase_;
        self->setNeedsDisplay(true);
        self->scheduleTick();
    });
}

void ProgressIndicator::stopAnimation(Object*) {
    animating_ = false;
    setNeedsDisplay(true);
}

void ProgressIndicator::draw(GraphicsContext& context, Rect) {
    if (!animating_ && !displayedWhenStopped_ && (indeterminate_ || style_ == Style::spinning)) return;
    Rect b = bounds();
    context.saveGState();
    if (style_ == Style::spinning) {
        double d = std::min(b.width(), b.height());
        Point c{b.midX(), b.midY()};
        for (int i = 0; i < 12; ++i) {
            double angle = (double(i) - double(phase_ % 12)) * M_PI / 6;
            double alpha = 0.15 + 0.85 * double((i + 12 - int(phase_ % 12)) % 12) / 12;
            context.setStrokeColor(SystemColor::labelColor().withAlpha(alpha));
            context.setLineWidth(std::max(1.0, d / 10));
            context.strokeLine({c.x + std::cos(angle) * d * 0.25, c.y + std::sin(angle) * d * 0.25},
                               {c.x + std::cos(angle) * d * 0.45, c.y + std::sin(angle) * d * 0.45});
        }
    } else {
        Rect track(b.minX(), b.midY() - 3, b.width(), 6);
        context.setFillColor(SystemColor::separatorColor());
        context.fillPath(Path::roundedRect(track, 3, 3));
        context.setFillColor(SystemColor::controlAccentColor());
        if (indeterminate_) {
            double w = track.width() / 4;
            double x = track.minX() + std::fmod(double(phase_) * 6, track.width() + w) - w;
            context.clipToRect(track);
            context.fillPath(Path::roundedRect({x, track.minY(), w, track.height()}, 3, 3));
        } else if (max_ > min_) {
            double f = (value_ - min_) / (max_ - min_);
            context.fillPath(Path::roundedRect({track.minX(), track.minY(), track.width() * f, track.height()}, 3, 3));
        }
    }
    context.restoreGState();
}

// ---- ImageView

Rect ImageView::imageRect() const {
    const Image& img = image();
    if (!img.isValid()) return {};
    Rect b = bounds();
    Size s = img.size();
    if (s.width <= 0 || s.height <= 0) return {};
    double kx = b.width() / s.width, ky = b.height() / s.height;
    Size d = s;
    switch (scaling_) {
    case Scaling::axesIndependently: return b;
    case Scaling::none: break;
    case Scaling::proportionallyDown: {
        double k = std::min({1.0, kx, ky});
        d = {s.width * k, s.height * k};
        break;
    }
    case Scaling::proportionallyUpOrDown: {
        double k = std::min(kx, ky);
        d = {s.width * k, s.height * k};
        break;
    }
    }
    return {b.midX() - d.width / 2, b.midY() - d.height / 2, d.width, d.height};
}

void ImageView::draw(GraphicsContext& context, Rect) {
    const Image& img = image();
    if (!img.isValid()) return;
    std::optional<Color> tint;
    if (img.isTemplate()) tint = contentTintColor.value_or(isEnabled() ? SystemColor::labelColor() : SystemColor::tertiaryLabelColor());
    else if (contentTintColor) tint = contentTintColor;
    context.drawImage(img, imageRect(), 1, tint);
}

// ---- Box

void Box::draw(GraphicsContext& context, Rect) {
    if (isTransparent) return;
    Rect b = bounds();
    context.saveGState();
    if (type_ == Type::separator) {
        context.setFillColor(borderColor.value_or(SystemColor::separatorColor()));
        if (b.width() >= b.height()) context.fillRect({b.minX(), std::floor(b.midY()), b.width(), 1});
        else context.fillRect({std::floor(b.midX()), b.minY(), 1, b.height()});
    } else {
        Path p = cornerRadius > 0 ? Path::roundedRect(b.insetBy(borderWidth / 2, borderWidth / 2), cornerRadius, cornerRadius)
                                  : Path::rect(b.insetBy(borderWidth / 2, borderWidth / 2));
        if (fillColor) {
            context.setFillColor(*fillColor);
            context.fillPath(p);
        }
        if (borderWidth > 0 && (borderColor || type_ == Type::primary)) {
            context.setStrokeColor(borderColor.value_or(SystemColor::separatorColor()));
            context.setLineWidth(borderWidth);
            context.strokePath(p);
        }
    }
    context.restoreGState();
}

// ---- VisualEffectView

Color VisualEffectView::fillColor() const {
    bool dark = currentAppearanceIsDark();
    if (auto a = effectiveAppearance(); a && !currentGraphicsContext()) dark = a->isDark();
    // Header and title-bar materials are a little lighter than the window behind them.
    return dark ? Color::white(0.16, 0.92) : Color::white(0.94, 0.92);
}

void VisualEffectView::draw(GraphicsContext& context, Rect) {
    context.saveGState();
    context.setFillColor(fillColor());
    if (cornerRadius_ > 0) context.fillPath(Path::roundedRect(bounds(), cornerRadius_, cornerRadius_));
    else context.fillRect(bounds());
    context.restoreGState();
}

}  // namespace platform
