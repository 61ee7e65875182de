/*
 * Carries values between a cell, the control that shows it and the objects the control is bound
 * to. A cell holds a text or a number, converts on reading and asks its view to redraw. A mouse
 * release inside the control becomes a click, which moves the cell's state, writes bindings back
 * and then sends the action. Observed changes travel the other way, through an optional
 * transformer into applyBoundValue. Linking a cell to its control needs a shared_ptr that owns the
 * control, so it happens on later calls, not in the constructor.
 */
#include "platform/appkit/Control.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/appkit/AppKitInternal.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Observable.h"
#include "platform/graphics/TextLayout.h"
#include "platform/foundation/NumberText.h"

namespace platform {

AttributedString truncatedLine(const AttributedString& text, double width, LineBreakMode mode) {
    if (mode != LineBreakMode::byTruncatingHead && mode != LineBreakMode::byTruncatingTail &&
        mode != LineBreakMode::byTruncatingMiddle)
        return text;
    // Pictures in the line count at their own widths and are kept or cut whole.
    const bool pictures = hasAttachments(text);
    auto widthOf = [pictures](const AttributedString& s) {
        return pictures ? lineWidthWithAttachments(s) : measureText(s).width;
    };
    if (text.empty() || widthOf(text) <= width) return text;
    const std::u16string& chars = text.string();
    const size_t n = chars.size();
    // True when the unit is the second half of a surrogate pair, so that a cut just before it
    // would split a character.
    auto low = [&](size_t at) { return at < n && chars[at] >= 0xDC00 && chars[at] <= 0xDFFF; };
    auto attempt = [&](size_t keep) {
        // Keep `keep` units around the ellipsis.
        size_t head = mode == LineBreakMode::byTruncatingHead   ? 0
                      : mode == LineBreakMode::byTruncatingTail ? keep
                                                                : (keep + 1) / 2;
        size_t tail = keep - head;
        // A cut inside a pair moves so that neither half stays: the head gives up its last unit,
        // the tail its first. The result can therefore keep slightly fewer than `keep` units.
        if (head > 0 && low(head)) --head;
        size_t tailStart = n - tail;
        if (low(tailStart)) ++tailStart;
        AttributedString s = text;
        // With 10 units and keep 5 in the middle mode, head is 3, tail 2 and tailStart 8, so units
        // 3 to 7 become the ellipsis.
        if (tailStart > head) s.replaceCharacters({head, tailStart - head}, u"\u2026");
        return s;
    };
    // The longest cut that fits, by halving (the width grows with what is kept).
    size_t lo = 0, hi = n - 1;
    while (lo < hi) {
        // Rounded up so that mid is above lo. With lo 3 and hi 4, rounding down would try 3 again
        // and never end when it fits.
        size_t mid = (lo + hi + 1) / 2;
        if (widthOf(attempt(mid)) <= width) lo = mid;
        else hi = mid - 1;
    }
    return attempt(lo);
}

// ---- Value conversions

std::optional<double> anyAsDouble(const std::any& v) {
    if (!v.has_value()) return std::nullopt;
    // any_cast matches the exact stored type and converts nothing, so each number type needs its
    // own try; one that is not listed, such as short, gives none.
    if (auto p = std::any_cast<double>(&v)) return *p;
    if (auto p = std::any_cast<float>(&v)) return *p;
    if (auto p = std::any_cast<int>(&v)) return *p;
    if (auto p = std::any_cast<long>(&v)) return static_cast<double>(*p);
    if (auto p = std::any_cast<long long>(&v)) return static_cast<double>(*p);
    if (auto p = std::any_cast<int64_t>(&v)) return static_cast<double>(*p);
    if (auto p = std::any_cast<unsigned>(&v)) return *p;
    if (auto p = std::any_cast<uint64_t>(&v)) return static_cast<double>(*p);
    if (auto p = std::any_cast<bool>(&v)) return *p ? 1 : 0;
    if (auto p = std::any_cast<std::string>(&v)) {
        char* end = nullptr;
        double d = platform::cStrtod(p->c_str(), &end);
        // An end pointer still at the start means no number was read, which is reported as none
        // and not as 0. Text after a number is not checked.
        if (end == p->c_str()) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

std::optional<std::string> anyAsString(const std::any& v) {
    if (!v.has_value()) return std::nullopt;
    if (auto p = std::any_cast<std::string>(&v)) return *p;
    if (auto p = std::any_cast<const char*>(&v)) return std::string(*p);
    if (auto d = anyAsDouble(v)) {
        // A scratch cell does the formatting, so a number reads here as it does in a control: 3.0
        // gives "3". A bool arrives as 1 or 0.
        Cell c;
        c.setDoubleValue(*d);
        return c.stringValue();
    }
    return std::nullopt;
}

std::optional<bool> anyAsBool(const std::any& v) {
    if (auto p = std::any_cast<bool>(&v)) return *p;
    // Text counts by the number it holds, so "0" is false and "2" true; text without a number
    // gives none and leaves the default to the caller.
    if (auto d = anyAsDouble(v)) return *d != 0;
    return std::nullopt;
}

// ---- Cell

namespace {
std::string formatNumber(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    // Whole numbers under 1e15 need at most 15 digits and a sign, so the buffer is ample. 42.0
    // gives "42", 0.1 + 0.2 gives "0.3", and 1e15 takes the second form and gives "1e+15".
    char buffer[64];
    // Whole numbers print without a fraction; others with up to 15 significant digits.
    if (std::fabs(d) < 1e15 && d == std::trunc(d)) platform::cSnprintf(buffer, sizeof buffer, "%.0f", d);
    else platform::cSnprintf(buffer, sizeof buffer, "%.15g", d);
    return buffer;
}
}  // namespace

std::string Cell::stringValue() const {
    if (attributedValue_) return attributedValue_->utf8();
    if (auto p = std::get_if<std::string>(&value_)) return *p;
    return formatNumber(std::get<double>(value_));
}

void Cell::setStringValue(const std::string& value) {
    value_ = value;
    // Reading and drawing both prefer the attributed value, so leaving it would keep the old text
    // on show.
    attributedValue_.reset();
    updateView();
}

double Cell::doubleValue() const {
    if (auto p = std::get_if<double>(&value_)) return *p;
    std::string text = attributedValue_ ? attributedValue_->utf8() : std::get<std::string>(value_);
    char* end = nullptr;
    double d = platform::cStrtod(text.c_str(), &end);
    return end == text.c_str() ? 0 : d;
}

void Cell::setDoubleValue(double value) {
    value_ = value;
    attributedValue_.reset();
    updateView();
}

long Cell::integerValue() const {
    double d = doubleValue();
    // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is
    // answered first.
    if (std::isnan(d)) return 0;
    return static_cast<long>(std::clamp(d, -9.2e18, 9.2e18));
}

void Cell::setAttributedStringValue(std::optional<AttributedString> value) {
    attributedValue_ = std::move(value);
    // The plain value follows the attributed one, so clearing the latter keeps its text instead of
    // bringing back older content. The cell also stops counting as holding a number.
    if (attributedValue_) value_ = attributedValue_->utf8();
    updateView();
}

void Cell::setTitle(const std::string& title) {
    title_ = title;
    updateView();
}

void Cell::setState(int state) {
    // A negative state falls back to on, not off, where mixed is not allowed: -5 gives -1 with
    // mixed states and 1 without.
    if (state < 0) state = allowsMixedState_ ? -1 : 1;
    else if (state > 1) state = 1;
    state_ = state;
    updateView();
}

int Cell::nextState() const {
    if (state_ == 1) return 0;
    if (state_ == 0) return allowsMixedState_ ? -1 : 1;
    return 1;
}

void Cell::setEnabled(bool on) {
    enabled_ = on;
    updateView();
}

void Cell::setHighlighted(bool on) {
    // mouseDragged sets this on each move, so an unchanged value must not cost a redraw.
    if (highlighted_ == on) return;
    highlighted_ = on;
    updateView();
}

Font Cell::font() const {
    if (font_) return *font_;
    // The large size has no font size of its own and shares 13 with regular.
    double size = controlSize_ == ControlSize::small ? 11 : controlSize_ == ControlSize::mini ? 9 : 13;
    return Font::systemFont(size);
}

void Cell::updateView() {
    if (auto v = controlView()) v->setNeedsDisplay(true);
}

Attributes Cell::textAttributes() const {
    Attributes a;
    a[TextAttribute::font] = font();
    a[TextAttribute::foregroundColor] =
        enabled_ ? SystemColor::controlTextColor() : SystemColor::disabledControlTextColor();
    ParagraphStyle p;
    p.alignment = alignment_;
    a[TextAttribute::paragraphStyle] = p;
    return a;
}

void Cell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) {
    if (bezeled_ || bordered_) {
        context.saveGState();
        context.setStrokeColor(SystemColor::separatorColor().withAlpha(0.35));
        // A stroke straddles its path, so the half-unit inset keeps a one-unit line inside the
        // frame: a path at 0.5 covers 0 to 1.
        context.strokeRect(cellFrame.insetBy(0.5, 0.5));
        context.restoreGState();
    }
    drawInteriorWithFrame(context, cellFrame, controlView);
}

void Cell::drawInteriorWithFrame(GraphicsContext& context, Rect cellFrame, View&) {
    if (image_.isValid()) {
        Size s = image_.size();
        Rect r(cellFrame.midX() - s.width / 2, cellFrame.midY() - s.height / 2, s.width, s.height);
        std::optional<Color> tint;
        // Only template images are coloured by the enabled state; others are drawn without a tint.
        if (image_.isTemplate()) tint = enabled_ ? SystemColor::labelColor() : SystemColor::tertiaryLabelColor();
        context.drawImage(image_, r, 1, tint);
        return;
    }
    // An attributed text keeps its own attributes, so the disabled colour from textAttributes
    // reaches plain text only.
    AttributedString text = attributedValue_ ? *attributedValue_ : AttributedString::fromUtf8(stringValue(), textAttributes());
    drawTextInRect(context, text, cellFrame.insetBy(2, 0), alignment_);
}

Size Cell::cellSize() const {
    if (image_.isValid()) return image_.size();
    AttributedString text = attributedValue_ ? *attributedValue_ : AttributedString::fromUtf8(stringValue(), textAttributes());
    Size s = sizeOfText(text);
    // The 4 matches the inset of 2 on each side when drawing: a text 50 wide asks for 54 and gets
    // 50 back.
    return {s.width + 4, s.height};
}

// ---- Value transformers

namespace {
std::mutex transformerMutex;
// Made on first call, so registering from another file's static initialiser does not depend on
// initialisation order. Callers must hold transformerMutex for as long as they use the reference.
std::map<std::string, std::shared_ptr<ValueTransformer>>& transformers() {
    static std::map<std::string, std::shared_ptr<ValueTransformer>> t;
    return t;
}
}  // namespace

void ValueTransformer::setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const std::string& name) {
    std::lock_guard<std::mutex> lock(transformerMutex);
    if (transformer) transformers()[name] = std::move(transformer);
    else transformers().erase(name);
}

std::shared_ptr<ValueTransformer> ValueTransformer::named(const std::string& name) {
    std::lock_guard<std::mutex> lock(transformerMutex);
    auto it = transformers().find(name);
    // The pointer is copied under the lock, so the caller's transformer lives on if the name is
    // later removed or replaced.
    return it == transformers().end() ? nullptr : it->second;
}

// ---- Control

struct Control::Binding {
    std::string name;
    // Weak, so a binding does not keep the observed object alive.
    std::weak_ptr<Observable> object;
    std::string keyPath;
    BindingOptions options;
    std::shared_ptr<ValueTransformer> transformer;
    std::unique_ptr<KeyValueObservation> observation;
    bool writing = false;
};

Control::Control() : Control(Rect{}) {}

Control::Control(Rect frame, std::shared_ptr<Cell> cell) : View(frame), cell_(cell ? std::move(cell) : std::make_shared<Cell>()) {}

Control::~Control() = default;

const std::shared_ptr<Cell>& Control::cell() const {
    if (!cell_->controlView()) {
        // Inside a constructor no shared_ptr owns the control yet, so the cell is returned
        // unlinked and a later call links it.
        if (auto self = std::const_pointer_cast<Object>(weak_from_this().lock()))
            cell_->setControlView(std::static_pointer_cast<View>(self));
    }
    return cell_;
}

void Control::setCell(std::shared_ptr<Cell> cell) {
    // The rest of the class uses cell_ without testing it, so null must never be stored; the
    // constructor makes a plain cell for the same reason.
    if (!cell) return;
    cell_ = std::move(cell);
    if (weak_from_this().lock()) cell_->setControlView(std::static_pointer_cast<View>(shared_from_this()));
    setNeedsDisplay(true);
}

bool Control::sendAction(std::string_view action, const std::shared_ptr<ActionObject>& target) {
    if (action.empty()) return false;
    // An action may release the last reference to its sender, so the control is held until the
    // call returns.
    auto keep = shared_from_this();
    return Application::shared()->sendAction(action, target, this);
}

void Control::performClick(Object*) {
    if (!isEnabled()) return;
    clicked();
}

void Control::clicked() {
    // The state moves first, so that bindings and action receivers read the new one.
    cell_->setNextState();
    userChangedValue();
}

void Control::setStringValue(const std::string& value) {
    cell_->setStringValue(value);
    // The cell's own redraw request goes nowhere until the cell is linked to a view, so the
    // control asks as well.
    setNeedsDisplay(true);
}

void Control::setDoubleValue(double value) {
    cell_->setDoubleValue(value);
    setNeedsDisplay(true);
}

void Control::setAttributedStringValue(std::optional<AttributedString> value) {
    cell_->setAttributedStringValue(std::move(value));
    setNeedsDisplay(true);
}

void Control::setEnabled(bool on) {
    cell_->setEnabled(on);
    setNeedsDisplay(true);
}

void Control::sizeToFit() {
    Size s = cell_->cellSize();
    setFrameSize({std::ceil(s.width), std::ceil(s.height)});
}

void Control::draw(GraphicsContext& context, Rect) {
    if (!cell_->controlView()) cell_->setControlView(std::static_pointer_cast<View>(shared_from_this()));
    cell_->drawWithFrame(context, bounds(), *this);
}

bool Control::trackingContains(Point point) const { return mouseInRect(point, bounds()); }

void Control::mouseDown(const Event& event) {
    if (!isEnabled()) return;
    if (!cell_->controlView()) cell_->setControlView(std::static_pointer_cast<View>(shared_from_this()));
    tracking_ = true;
    cell_->setHighlighted(true);
}

void Control::mouseDragged(const Event& event) {
    // A press on a disabled control starts no tracking, so the drags and the release that follow
    // it are ignored.
    if (!tracking_) return;
    Point p = convertPointFromView(event.locationInWindow, nullptr);
    cell_->setHighlighted(trackingContains(p));
}

void Control::mouseUp(const Event& event) {
    if (!tracking_) return;
    tracking_ = false;
    Point p = convertPointFromView(event.locationInWindow, nullptr);
    bool inside = trackingContains(p);
    cell_->setHighlighted(false);
    // Enabled is tested again because it may have been turned off since the press. Tracking and
    // highlight are already cleared, so code run by the click sees the control at rest.
    if (inside && isEnabled()) clicked();
}

void Control::userChangedValue(bool sendTheAction) {
    auto keep = shared_from_this();
    for (auto& b : bindings_) {
        if (!writesBinding(b->name)) continue;
        auto object = b->object.lock();
        auto writable = std::dynamic_pointer_cast<ActionObject>(object);
        if (!writable) continue;
        std::any value = boundValueToWrite(b->name);
        if (b->transformer) {
            // A transformer that cannot be reversed makes its binding one-way: the object still
            // updates the control.
            if (!b->transformer->allowsReverseTransformation()) continue;
            value = b->transformer->reverseTransformedValue(value);
        }
        // Only the last key of the path is written, on the object the path leads to.
        auto dot = b->keyPath.rfind('.');
        std::shared_ptr<ActionObject> owner = writable;
        std::string key = b->keyPath;
        if (dot != std::string::npos) {
            // For the path "item.size", "item" is followed to its object and "size" is set there.
            // A path without a dot sets the key on the bound object itself.
            owner = kvObject<ActionObject>(object->valueForKeyPath(b->keyPath.substr(0, dot)));
            key = b->keyPath.substr(dot + 1);
        }
        if (!owner) continue;
        // Setting the key can notify this binding's own observer; the flag makes it return early,
        // so the value just written is not applied to the control again.
        b->writing = true;
        owner->setValueForKey(value, key);
        b->writing = false;
    }
    // Sent after the write-back, so a receiver that reads the bound object finds the new value.
    if (sendTheAction) sendAction();
}

std::any Control::objectValueForBinding() const {
    if (cell_->holdsNumber()) return cell_->doubleValue();
    return cell_->stringValue();
}

void Control::applyBoundValue(const std::string& binding, const std::any& value) {
    if (binding == "value") {
        if (!value.has_value()) {
            setStringValue("");
            return;
        }
        // Text is tried before numbers, so "007" stays as typed and does not become 7. A value
        // that is neither leaves the control as it was.
        if (auto s = std::any_cast<std::string>(&value)) setStringValue(*s);
        else if (auto d = anyAsDouble(value)) setDoubleValue(*d);
    } else if (binding == "enabled") {
        // A value with no truth in it counts as false, so a missing one disables the control,
        // while for "hidden" below it shows it.
        setEnabled(anyAsBool(value).value_or(false));
    } else if (binding == "hidden") {
        setHidden(anyAsBool(value).value_or(false));
    } else if (binding == "title") {
        cell_->setTitle(anyAsString(value).value_or(""));
    } else if (binding == "toolTip") {
        setToolTip(anyAsString(value).value_or(""));
    }
}

void Control::bind(const std::string& binding, const std::shared_ptr<Observable>& object, const std::string& keyPath,
                   BindingOptions options) {
    // A name has one binding at a time, and binding to a null object amounts to unbinding.
    unbind(binding);
    if (!object) return;
    auto b = std::make_shared<Binding>();
    b->name = binding;
    b->object = object;
    b->keyPath = keyPath;
    b->options = options;
    b->transformer = options.valueTransformer;
    // A transformer given directly wins over a name. The name is looked up once, here, so
    // registering it later does not reach this binding.
    if (!b->transformer && !options.valueTransformerName.empty())
        b->transformer = ValueTransformer::named(options.valueTransformerName);
    std::weak_ptr<Control> weakSelf = std::static_pointer_cast<Control>(weak_from_this().lock());
    // The binding owns the observation that holds the callback, so a strong reference in the
    // callback would form a cycle and keep the binding alive after unbind.
    std::weak_ptr<Binding> weakBinding = b;
    // Listed before observing, because the initial option delivers a first value at once and code
    // run by it should find the control bound.
    bindings_.push_back(b);
    b->observation = object->observe(
        keyPath, KVOptions::initial | KVOptions::newValue,
        [weakSelf, weakBinding](Observable& observed, const std::string& path, const KVChange&) {
            auto self = weakSelf.lock();
            auto bind = weakBinding.lock();
            if (!self || !bind || bind->writing) return;
            std::any value = observed.valueForKeyPath(path);
            if (bind->transformer) value = bind->transformer->transformedValue(value);
            // Tested after the transformer, so one that turns a missing value into something wins
            // over the placeholder.
            if (!value.has_value() && bind->options.nullPlaceholder && bind->name == "value") {
                self->applyBoundValue(bind->name, *bind->options.nullPlaceholder);
                return;
            }
            self->applyBoundValue(bind->name, value);
        });
}

void Control::unbind(const std::string& binding) {
    std::erase_if(bindings_, [&](const std::shared_ptr<Binding>& b) { return b->name == binding; });
}

bool Control::isBound(const std::string& binding) const {
    for (auto& b : bindings_)
        if (b->name == binding) return true;
    return false;
}

std::any Control::valueForKey(const std::string& key) const {
    if (key == "stringValue") return stringValue();
    // "value" reads as a number even where the cell holds text, so text without a number gives 0.
    if (key == "doubleValue" || key == "value") return doubleValue();
    if (key == "integerValue") return integerValue();
    if (key == "enabled") return isEnabled();
    if (key == "hidden") return isHidden();
    if (key == "state") return cell_->state();
    if (key == "tag") return tag();
    return View::valueForKey(key);
}

}  // namespace platform
