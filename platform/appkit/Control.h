#pragma once
// Controls and cells. A control is a view that sends an action to a target (or along the responder chain when it
// has none); a cell holds the value and does the drawing, so subclasses can change one part (the slider's knob, a
// button's title) without the other. The control's value can be bound to a key of an observable object.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/appkit/Drawing.h"
#include "platform/appkit/View.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/TextAttributes.h"

namespace platform {

class Control;
class KeyValueObservation;

enum class LineBreakMode { byWordWrapping = 0, byCharWrapping = 1, byClipping = 2, byTruncatingHead = 3, byTruncatingTail = 4, byTruncatingMiddle = 5 };
enum class ControlSize { regular = 0, small = 1, mini = 2, large = 3 };

// A one-line text cut with an ellipsis (at its head, in its middle or at its end, as the mode says) so that it fits
// a width; unchanged when it fits or when the mode cuts nothing (wrapping, clipping). Where it is cut in the middle,
// the head keeps one unit more than the tail; a pair of UTF-16 units is never split.
AttributedString truncatedLine(const AttributedString& text, double width, LineBreakMode mode);

class Cell : public ActionObject {
public:
    Cell() = default;
    explicit Cell(std::string text) : value_(std::move(text)) {}
    std::string className() const override { return "Cell"; }

    // The control that shows the cell (null for a free-standing cell).
    std::shared_ptr<View> controlView() const { return controlView_.lock(); }
    void setControlView(const std::shared_ptr<View>& view) { controlView_ = view; }

    // Values: a text or a number, each readable as the other.
    std::string stringValue() const;
    virtual void setStringValue(const std::string& value);
    double doubleValue() const;
    virtual void setDoubleValue(double value);
    int intValue() const { return static_cast<int>(std::clamp(doubleValue(), -2147483648.0, 2147483647.0)); }
    long integerValue() const;
    void setIntegerValue(long value) { setDoubleValue(static_cast<double>(value)); }
    bool holdsNumber() const { return std::holds_alternative<double>(value_); }
    // An attributed value replaces the plain text when set.
    const std::optional<AttributedString>& attributedStringValue() const { return attributedValue_; }
    void setAttributedStringValue(std::optional<AttributedString> value);

    const std::string& title() const { return title_; }
    virtual void setTitle(const std::string& title);
    int state() const { return state_; }
    virtual void setState(int state);
    bool allowsMixedState() const { return allowsMixedState_; }
    void setAllowsMixedState(bool on) { allowsMixedState_ = on; }
    // The state a click moves to: on → off, off → mixed (when allowed) or on, mixed → on.
    int nextState() const;
    void setNextState() { setState(nextState()); }

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool on);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool on);
    bool isBordered() const { return bordered_; }
    void setBordered(bool on) { bordered_ = on; updateView(); }
    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool on) { bezeled_ = on; updateView(); }
    bool isEditable() const { return editable_; }
    void setEditable(bool on) { editable_ = on; if (on) selectable_ = true; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool on) { selectable_ = on; if (!on) editable_ = false; }
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool on) { continuous_ = on; }
    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment alignment) { alignment_ = alignment; updateView(); }
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode) { lineBreakMode_ = mode; updateView(); }
    // The font (the system font at the control size's size when none was set).
    Font font() const;
    void setFont(std::optional<Font> font) { font_ = std::move(font); updateView(); }
    bool hasFont() const { return font_.has_value(); }
    ControlSize controlSize() const { return controlSize_; }
    void setControlSize(ControlSize size) { controlSize_ = size; updateView(); }
    const Image& image() const { return image_; }
    virtual void setImage(const Image& image) { image_ = image; updateView(); }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    const std::shared_ptr<Object>& representedObject() const { return representedObject_; }
    void setRepresentedObject(std::shared_ptr<Object> object) { representedObject_ = std::move(object); }
    // Target and action of a cell that sends one (an action cell).
    const Selector& action() const { return action_; }
    void setAction(Selector action) { action_ = std::move(action); }
    std::shared_ptr<ActionObject> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<ActionObject>& target) { target_ = target; }

    // Drawing: the frame is in the control view's coordinates. drawWithFrame draws the border or bezel, then the
    // interior.
    virtual void drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView);
    virtual void drawInteriorWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView);
    // The attributes the text is drawn with (font, colour by enabled state, paragraph alignment).
    virtual Attributes textAttributes() const;
    virtual Size cellSize() const;

    // Marks the control view for display.
    void updateView();

protected:
    std::variant<std::string, double> value_ = std::string();
    std::optional<AttributedString> attributedValue_;
    std::string title_;

private:
    std::weak_ptr<View> controlView_;
    int state_ = 0;
    bool allowsMixedState_ = false;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool bordered_ = false;
    bool bezeled_ = false;
    bool editable_ = false;
    bool selectable_ = false;
    bool continuous_ = false;
    TextAlignment alignment_ = TextAlignment::natural;
    LineBreakMode lineBreakMode_ = LineBreakMode::byClipping;
    std::optional<Font> font_;
    ControlSize controlSize_ = ControlSize::regular;
    Image image_;
    long tag_ = 0;
    std::shared_ptr<Object> representedObject_;
    Selector action_;
    std::weak_ptr<ActionObject> target_;
};

using CellPtr = std::shared_ptr<Cell>;

// Turns values on their way between a binding and a control.
class ValueTransformer : public ActionObject {
public:
    std::string className() const override { return "ValueTransformer"; }
    virtual bool allowsReverseTransformation() const { return false; }
    virtual std::any transformedValue(const std::any& value) const { return value; }
    virtual std::any reverseTransformedValue(const std::any& value) const { return value; }

    static void setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const std::string& name);
    static std::shared_ptr<ValueTransformer> named(const std::string& name);
};

struct BindingOptions {
    std::string valueTransformerName;
    std::shared_ptr<ValueTransformer> valueTransformer;
    bool continuouslyUpdatesValue = false;
    std::optional<std::string> nullPlaceholder;
};

class Control : public View, public UserInterfaceItem {
public:
    Control();
    explicit Control(Rect frame, std::shared_ptr<Cell> cell = nullptr);
    ~Control() override;
    std::string className() const override { return "Control"; }

    // The cell (linked to this control as its control view on first use).
    const std::shared_ptr<Cell>& cell() const;
    void setCell(std::shared_ptr<Cell> cell);
    template <typename C>
    std::shared_ptr<C> cellAs() const {
        return std::dynamic_pointer_cast<C>(cell());
    }

    // Action
    const Selector& action() const override { return cell_->action(); }
    void setAction(Selector action) { cell_->setAction(std::move(action)); }
    std::shared_ptr<ActionObject> target() const { return cell_->target(); }
    void setTarget(const std::shared_ptr<ActionObject>& target) { cell_->setTarget(target); }
    long tag() const override { return cell_->tag(); }
    void setTag(long tag) { cell_->setTag(tag); }
    // Sends the action to the target (or the chain); false when nobody performed it.
    virtual bool sendAction(std::string_view action, const std::shared_ptr<ActionObject>& target);
    bool sendAction() { return sendAction(action(), target()); }
    // A click as the user makes it (highlight, state change, action).
    virtual void performClick(Object* sender = nullptr);

    // Values (through the cell)
    std::string stringValue() const { return cell_->stringValue(); }
    virtual void setStringValue(const std::string& value);
    double doubleValue() const { return cell_->doubleValue(); }
    virtual void setDoubleValue(double value);
    int intValue() const { return cell_->intValue(); }
    long integerValue() const { return cell_->integerValue(); }
    void setIntegerValue(long value) { setDoubleValue(static_cast<double>(value)); }
    void setIntValue(int value) { setDoubleValue(value); }
    const std::optional<AttributedString>& attributedStringValue() const { return cell_->attributedStringValue(); }
    void setAttributedStringValue(std::optional<AttributedString> value);

    virtual bool isEnabled() const { return cell_->isEnabled(); }
    virtual void setEnabled(bool on);
    bool isHighlighted() const { return cell_->isHighlighted(); }
    void setHighlighted(bool on) { cell_->setHighlighted(on); }
    bool isContinuous() const { return cell_->isContinuous(); }
    void setContinuous(bool on) { cell_->setContinuous(on); }
    Font font() const { return cell_->font(); }
    void setFont(std::optional<Font> font) { cell_->setFont(std::move(font)); }
    TextAlignment alignment() const { return cell_->alignment(); }
    void setAlignment(TextAlignment a) { cell_->setAlignment(a); }
    ControlSize controlSize() const { return cell_->controlSize(); }
    void setControlSize(ControlSize size) { cell_->setControlSize(size); }
    virtual void sizeToFit();

    // Drawing goes to the cell.
    void draw(GraphicsContext& context, Rect dirtyRect) override;

    // Mouse tracking: highlight while the pointer is inside, click on release inside.
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    bool isTracking() const { return tracking_; }

    // Bindings: "value", "enabled", "hidden", "title", "minValue", "maxValue", "toolTip". The control shows the
    // key's value (at once, and whenever it changes); the value binding writes the control's new value back to the
    // object when the user changes it.
    void bind(const std::string& binding, const std::shared_ptr<Observable>& object, const std::string& keyPath,
              BindingOptions options = {});
    void unbind(const std::string& binding);
    bool isBound(const std::string& binding) const;
    // Applies a bound value to the control (subclasses that know more bindings extend it).
    virtual void applyBoundValue(const std::string& binding, const std::any& value);
    // The value the control gives its value binding.
    virtual std::any objectValueForBinding() const;
    // The value the control gives a binding it writes back ("value"; a pop-up's "selectedTag" and "selectedIndex").
    virtual std::any boundValueToWrite(const std::string& binding) const { return objectValueForBinding(); }
    // Whether the control writes a binding back when the user changes it.
    virtual bool writesBinding(const std::string& binding) const { return binding == "value"; }

    // Key-value access: "stringValue", "doubleValue", "integerValue", "enabled", "hidden", "state", "tag".
    std::any valueForKey(const std::string& key) const override;

    static inline const std::string textDidBeginEditingNotification = "NSControlTextDidBeginEditingNotification";
    static inline const std::string textDidChangeNotification = "NSControlTextDidChangeNotification";
    static inline const std::string textDidEndEditingNotification = "NSControlTextDidEndEditingNotification";

protected:
    // A finished user change: writes the value binding back, then sends the action.
    void userChangedValue(bool sendTheAction = true);
    // Called by a release inside the control after tracking; the default moves the state and sends the action.
    virtual void clicked();
    // Whether the point (in the control's coordinates) counts as inside for tracking.
    virtual bool trackingContains(Point point) const;

private:
    struct Binding;
    std::shared_ptr<Cell> cell_;
    bool tracking_ = false;
    std::vector<std::shared_ptr<Binding>> bindings_;
};

using ControlPtr = std::shared_ptr<Control>;

// Values the bindings and key-value access pass around: numbers as double, texts as std::string, truth as bool.
std::optional<double> anyAsDouble(const std::any& value);
std::optional<std::string> anyAsString(const std::any& value);
std::optional<bool> anyAsBool(const std::any& value);

}  // namespace platform
