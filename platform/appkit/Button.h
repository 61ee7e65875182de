#pragma once
// Buttons: a title and/or an image over an optional bezel, with an alternate image and title, a state (on, off,
// mixed), and a key equivalent.
#include "platform/appkit/Control.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TrackingArea.h"

namespace platform {

enum class ButtonType { momentaryLight = 0, pushOnPushOff = 1, toggle = 2, switchButton = 3, radio = 4, momentaryChange = 5, onOff = 6, momentaryPushIn = 7 };
enum class BezelStyle { rounded = 1, regularSquare = 2, disclosure = 5, shadowlessSquare = 6, circular = 7, texturedSquare = 8, helpButton = 9, smallSquare = 10, texturedRounded = 11, roundRect = 12, recessed = 13, roundedDisclosure = 14, inline_ = 15 };
enum class ImagePosition { noImage = 0, imageOnly = 1, imageLeft = 2, imageRight = 3, imageBelow = 4, imageAbove = 5, imageOverlaps = 6, imageLeading = 7, imageTrailing = 8 };

class ButtonCell : public Cell {
public:
    ButtonCell() = default;
    explicit ButtonCell(std::string title) { title_ = std::move(title); }
    std::string className() const override { return "ButtonCell"; }

    ButtonType buttonType() const { return buttonType_; }
    void setButtonType(ButtonType type) { buttonType_ = type; }
    BezelStyle bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(BezelStyle style) { bezelStyle_ = style; updateView(); }
    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition p) { imagePosition_ = p; updateView(); }
    const std::string& alternateTitle() const { return alternateTitle_; }
    void setAlternateTitle(std::string t) { alternateTitle_ = std::move(t); updateView(); }
    const Image& alternateImage() const { return alternateImage_; }
    void setAlternateImage(const Image& image) { alternateImage_ = image; updateView(); }
    const std::optional<AttributedString>& attributedTitle() const { return attributedTitle_; }
    void setAttributedTitle(std::optional<AttributedString> t) { attributedTitle_ = std::move(t); updateView(); }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    uint64_t keyEquivalentModifierMask() const { return keyMask_; }
    void setKeyEquivalentModifierMask(uint64_t mask) { keyMask_ = mask; }
    // A button whose border shows only while the pointer is over it (its control view tells the cell of the
    // pointer's comings and goings).
    bool showsBorderOnlyWhileMouseInside() const { return borderOnlyInside_; }
    void setShowsBorderOnlyWhileMouseInside(bool on) { borderOnlyInside_ = on; updateView(); }
    bool isMouseInside() const { return mouseInside_; }
    void setMouseInside(bool on) { mouseInside_ = on; updateView(); }

    // What the cell shows now: the alternate image or title while a momentary-change button is pressed and while a
    // toggle button is on.
    bool showsAlternate() const;
    const Image& displayedImage() const;
    std::string displayedTitle() const;

    void drawWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) override;
    void drawInteriorWithFrame(GraphicsContext& context, Rect cellFrame, View& controlView) override;
    virtual void drawBezelWithFrame(GraphicsContext& context, Rect frame, View& controlView);
    // Check boxes and radio buttons: the mark at the leading edge, then the title.
    virtual void drawCheckWithFrame(GraphicsContext& context, Rect frame, View& controlView);
    virtual void drawImage(GraphicsContext& context, const Image& image, Rect frame, View& controlView);
    // Draws the title; returns the rectangle used.
    virtual Rect drawTitle(GraphicsContext& context, const AttributedString& title, Rect frame, View& controlView);
    // The title with the cell's text attributes (centred).
    AttributedString titleForDrawing() const;
    Size cellSize() const override;

private:
    ButtonType buttonType_ = ButtonType::momentaryPushIn;
    BezelStyle bezelStyle_ = BezelStyle::rounded;
    ImagePosition imagePosition_ = ImagePosition::imageLeft;
    std::string alternateTitle_;
    Image alternateImage_;
    std::optional<AttributedString> attributedTitle_;
    std::string keyEquivalent_;
    uint64_t keyMask_ = 0;
    bool borderOnlyInside_ = false;
    bool mouseInside_ = false;
};

class Button : public Control {
public:
    Button() : Button(Rect{}) {}
    explicit Button(Rect frame, std::shared_ptr<ButtonCell> cell = nullptr);
    static std::shared_ptr<Button> make(const std::string& title, const Selector& action, Rect frame = {0, 0, 80, 24});
    std::string className() const override { return "Button"; }

    std::shared_ptr<ButtonCell> buttonCell() const { return cellAs<ButtonCell>(); }
    const std::string& title() const { return cell()->title(); }
    virtual void setTitle(const std::string& title);
    const std::string& alternateTitle() const { return buttonCell()->alternateTitle(); }
    void setAlternateTitle(std::string t) { buttonCell()->setAlternateTitle(std::move(t)); }
    const Image& image() const { return cell()->image(); }
    virtual void setImage(const Image& image);
    const Image& alternateImage() const { return buttonCell()->alternateImage(); }
    virtual void setAlternateImage(const Image& image);
    int state() const { return cell()->state(); }
    virtual void setState(int state);
    bool allowsMixedState() const { return cell()->allowsMixedState(); }
    void setAllowsMixedState(bool on) { cell()->setAllowsMixedState(on); }
    void setButtonType(ButtonType type) { buttonCell()->setButtonType(type); }
    ButtonType buttonType() const { return buttonCell()->buttonType(); }
    void setBezelStyle(BezelStyle style) { buttonCell()->setBezelStyle(style); }
    bool isBordered() const { return cell()->isBordered(); }
    void setBordered(bool on) { cell()->setBordered(on); }
    void setImagePosition(ImagePosition p) { buttonCell()->setImagePosition(p); }
    const std::string& keyEquivalent() const { return buttonCell()->keyEquivalent(); }
    void setKeyEquivalent(std::string key) { buttonCell()->setKeyEquivalent(std::move(key)); }
    void setKeyEquivalentModifierMask(uint64_t mask) { buttonCell()->setKeyEquivalentModifierMask(mask); }
    void setAttributedTitle(std::optional<AttributedString> t) { buttonCell()->setAttributedTitle(std::move(t)); }

    // A key-down whose characters are the key equivalent (and whose flags its mask) clicks the button.
    bool performKeyEquivalent(const Event& event) override;
    void sizeToFit() override;

    // A button's value binding is its state (a number: 1 on, 0 off, -1 mixed).
    void applyBoundValue(const std::string& binding, const std::any& value) override;
    std::any objectValueForBinding() const override { return static_cast<double>(cell()->state()); }

    // The pointer over a button that shows its border only then.
    void updateTrackingAreas() override;
    void mouseEntered(const Event& event) override;
    void mouseExited(const Event& event) override;

private:
    TrackingAreaPtr borderArea_;
};

using ButtonPtr = std::shared_ptr<Button>;

}  // namespace platform
