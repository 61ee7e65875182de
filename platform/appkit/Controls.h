#pragma once
// The other controls the player uses: steppers, segmented controls, pop-up buttons, progress indicators, image
// views, boxes and a flat stand-in for the platform's translucent visual-effect views.
#include "platform/appkit/Button.h"
#include "platform/appkit/Menu.h"

namespace platform {

class StepperCell : public Cell {
public:
    StepperCell() { setDoubleValue(0); }
    std::string className() const override { return "StepperCell"; }
    double minValue = 0;
    double maxValue = 59;
    double increment = 1;
    bool valueWraps = true;
    bool autorepeat = true;
    void drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) override;
};

class Stepper : public Control {
public:
    explicit Stepper(Rect frame = {}, std::shared_ptr<StepperCell> cell = nullptr);
    std::string className() const override { return "Stepper"; }
    std::shared_ptr<StepperCell> stepperCell() const { return cellAs<StepperCell>(); }
    // One step up (or down), wrapping or stopping at the ends.
    void step(bool up);
    void mouseDown(const Event& event) override;
    void mouseUp(const Event& event) override;
};

class SegmentedControl : public Control {
public:
    enum class TrackingMode { selectOne = 0, selectAny = 1, momentary = 2 };
    struct Segment {
        std::string label;
        Image image;
        double width = 0;  // 0: shares the free width
        bool enabled = true;
        bool selected = false;
        long tag = 0;
        std::string toolTip;
        std::shared_ptr<Menu> menu;
    };

    explicit SegmentedControl(Rect frame = {});
    std::string className() const override { return "SegmentedControl"; }

    long segmentCount() const { return static_cast<long>(segments_.size()); }
    void setSegmentCount(long count);
    Segment& segment(long index);
    const Segment& segment(long index) const;
    void setLabel(const std::string& label, long segment);
    void setImage(const Image& image, long segment);
    using Control::setEnabled;  // the whole control's switch stays callable beside a segment's
    void setEnabled(bool on, long segment);
    void setTag(long tag, long segment);
    TrackingMode trackingMode() const { return mode_; }
    void setTrackingMode(TrackingMode mode) { mode_ = mode; }
    // The selected segment (the last one selected in select-any mode), or -1.
    long selectedSegment() const { return selected_; }
    void setSelectedSegment(long index);
    bool isSelected(long segment) const;
    void setSelected(bool on, long segment);
    bool selectSegmentWithTag(long tag);
    long tagForSegment(long segment) const;
    Rect rectForSegment(long segment) const;
    long segmentAtPoint(Point point) const;

    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void mouseDown(const Event& event) override;
    void mouseUp(const Event& event) override;

private:
    std::vector<Segment> segments_;
    TrackingMode mode_ = TrackingMode::selectOne;
    long selected_ = -1;
    long pressed_ = -1;
};

class PopUpButton : public Button {
public:
    explicit PopUpButton(Rect frame = {}, bool pullsDown = false);
    std::string className() const override { return "PopUpButton"; }

    const std::shared_ptr<Menu>& menu() const { return menu_; }
    void setMenu(std::shared_ptr<Menu> menu);
    bool pullsDown() const { return pullsDown_; }
    void setPullsDown(bool on) { pullsDown_ = on; synchronizeTitleAndSelectedItem(); }
    bool autoenablesItems() const { return menu_->autoenablesItems(); }
    void setAutoenablesItems(bool on) { menu_->setAutoenablesItems(on); }

    long numberOfItems() const { return menu_->numberOfItems(); }
    void addItem(const std::string& title);
    void addItems(const std::vector<std::string>& titles);
    void insertItem(const std::string& title, long index);
    void removeAllItems();
    void removeItemAt(long index);
    MenuItemPtr itemAt(long index) const { return menu_->itemAt(index); }
    MenuItemPtr itemWithTitle(const std::string& title) const { return menu_->itemWithTitle(title); }
    MenuItemPtr lastItem() const { return menu_->itemAt(numberOfItems() - 1); }
    std::vector<std::string> itemTitles() const;

    MenuItemPtr selectedItem() const { return menu_->itemAt(selected_); }
    long indexOfSelectedItem() const { return selected_; }
    std::string titleOfSelectedItem() const;
    void selectItem(const MenuItemPtr& item);
    void selectItemAt(long index);
    bool selectItemWithTag(long tag);
    void selectItemWithTitle(const std::string& title);
    long selectedTag() const;
    void synchronizeTitleAndSelectedItem();

    // Shows the menu; a chosen item becomes selected (unless the button pulls down) and its action (or the
    // button's, when the item has none) is sent.
    void performClick(Object* sender = nullptr) override;
    void mouseDown(const Event& event) override;
    void mouseUp(const Event& event) override {}
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void applyBoundValue(const std::string& binding, const std::any& value) override;
    std::any objectValueForBinding() const override { return static_cast<double>(selected_); }
    std::any boundValueToWrite(const std::string& binding) const override {
        return binding == "selectedTag" ? std::any(static_cast<double>(selectedTag())) : objectValueForBinding();
    }
    bool writesBinding(const std::string& binding) const override {
        return binding == "value" || binding == "selectedIndex" || binding == "selectedTag";
    }

    static inline const std::string willPopUpNotification = "NSPopUpButtonWillPopUpNotification";

private:
    std::shared_ptr<Menu> menu_;
    bool pullsDown_ = false;
    long selected_ = -1;
};

class ProgressIndicator : public View {
public:
    enum class Style { bar = 0, spinning = 1 };
    explicit ProgressIndicator(Rect frame = {}) : View(frame) {}
    std::string className() const override { return "ProgressIndicator"; }
    Style style() const { return style_; }
    void setStyle(Style style) { style_ = style; setNeedsDisplay(true); }
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool on) { indeterminate_ = on; setNeedsDisplay(true); }
    double minValue() const { return min_; }
    void setMinValue(double v) { min_ = v; setNeedsDisplay(true); }
    double maxValue() const { return max_; }
    void setMaxValue(double v) { max_ = v; setNeedsDisplay(true); }
    double doubleValue() const { return value_; }
    void setDoubleValue(double v);
    void incrementBy(double delta) { setDoubleValue(value_ + delta); }
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool on) { displayedWhenStopped_ = on; setNeedsDisplay(true); }
    bool isAnimating() const { return animating_; }
    void startAnimation(Object* sender = nullptr);
    void stopAnimation(Object* sender = nullptr);
    void draw(GraphicsContext& context, Rect dirtyRect) override;

private:
    void scheduleTick();
    Style style_ = Style::bar;
    bool indeterminate_ = true;
    double min_ = 0, max_ = 100, value_ = 0;
    bool displayedWhenStopped_ = true;
    bool animating_ = false;
    uint64_t phase_ = 0;
};

class ImageView : public Control {
public:
    enum class Scaling { proportionallyDown = 0, axesIndependently = 1, none = 2, proportionallyUpOrDown = 3 };
    explicit ImageView(Rect frame = {}) : Control(frame) {}
    std::string className() const override { return "ImageView"; }
    const Image& image() const { return cell()->image(); }
    void setImage(const Image& image) { cell()->setImage(image); setNeedsDisplay(true); }
    Scaling imageScaling() const { return scaling_; }
    void setImageScaling(Scaling s) { scaling_ = s; setNeedsDisplay(true); }
    // An optional tint for template images (the label colour when none).
    std::optional<Color> contentTintColor;
    Rect imageRect() const;
    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void mouseDown(const Event& event) override { View::mouseDown(event); }
    void mouseUp(const Event& event) override { View::mouseUp(event); }

private:
    Scaling scaling_ = Scaling::proportionallyDown;
};

class Box : public View {
public:
    enum class Type { primary = 0, separator = 2, custom = 4 };
    explicit Box(Rect frame = {}, Type type = Type::separator) : View(frame), type_(type) {}
    std::string className() const override { return "Box"; }
    Type boxType() const { return type_; }
    void setBoxType(Type t) { type_ = t; setNeedsDisplay(true); }
    std::optional<Color> fillColor;
    std::optional<Color> borderColor;
    double cornerRadius = 0;
    double borderWidth = 1;
    bool isTransparent = false;
    void draw(GraphicsContext& context, Rect dirtyRect) override;

private:
    Type type_;
};

// The translucent backdrop of bars and panels. Here it is a flat fill in the colour of its material and appearance,
// with rounded corners when asked.
class VisualEffectView : public View {
public:
    enum class BlendingMode { behindWindow = 0, withinWindow = 1 };
    enum class State { followsWindowActiveState = 0, active = 1, inactive = 2 };
    explicit VisualEffectView(Rect frame = {}) : View(frame) {}
    std::string className() const override { return "VisualEffectView"; }
    int material() const { return material_; }
    void setMaterial(int material) { material_ = material; setNeedsDisplay(true); }
    BlendingMode blendingMode() const { return blendingMode_; }
    void setBlendingMode(BlendingMode mode) { blendingMode_ = mode; setNeedsDisplay(true); }
    State state() const { return state_; }
    void setState(State state) { state_ = state; setNeedsDisplay(true); }
    bool isEmphasized() const { return emphasized_; }
    void setEmphasized(bool on) { emphasized_ = on; setNeedsDisplay(true); }
    // The corner radius of the backdrop (its layer's, on the platform).
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; setNeedsDisplay(true); }
    // The colour the backdrop is filled with now.
    Color fillColor() const;
    void draw(GraphicsContext& context, Rect dirtyRect) override;

private:
    int material_ = 0;
    BlendingMode blendingMode_ = BlendingMode::behindWindow;
    State state_ = State::followsWindowActiveState;
    bool emphasized_ = false;
    double cornerRadius_ = 0;
};

}  // namespace platform
