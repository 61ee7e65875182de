#pragma once
// The video tab's rows: the shown size, the size presets, zoom, aspect ratio, rotation and flips, the equaliser
// switch and one row per video filter with up to three of its inputs.
#include <array>
#include <memory>

#include "application/panels/rows/AudioRows.h"
#include "application/panels/rows/CustomCellView.h"
#include "application/foundation/VideoFilters.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Slider.h"
#include "platform/coreimage/CIFilter.h"

namespace tavren {


// Sends a window action of the cell's player window (nothing without one).
bool sendWindowAction(const CustomCellView& cell, const std::string& action, platform::Object* sender);

// The shown size's text: its attributed value as it is (the boxed "1 : 1" a badge), no panel colours over it.
class CurrentSizeTextFieldCell : public platform::TextFieldCell {
public:
    using platform::TextFieldCell::TextFieldCell;
    std::string className() const override { return "CurrentSizeTextFieldCell"; }
    void drawWithFrame(platform::GraphicsContext& context, platform::Rect cellFrame, platform::View& controlView) override;
};

class CurrentSizeCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    ~CurrentSizeCellView() override;
    std::string className() const override { return "CurrentSizeCellView"; }
    // Follows the pixel-matching and user-size settings from now on (each change refreshes the size cells).
    void awakeFromNib() override;
    // The text in the panel's normal style (dimmed for "N/A"), then two spaces and the subtext in its boxed style,
    // both with digits of one width.
    void setSizeText(const std::string& text, const std::string& subtext);
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>& window) override;
    // Schedules the size cells' refresh 0.25 s later.
    void sizeFactorDidChange();

private:
    std::weak_ptr<platform::Observable> observedLayer_;
};

class SizeCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    ~SizeCellView() override;
    std::string className() const override { return "SizeCellView"; }
    std::weak_ptr<platform::SegmentedControl> fullScreenButton, segmentedControl;
    // The window action of each size segment.
    static const std::array<const char*, 5>& segmentActions();
    void awakeFromNib() override;
    void setSize(platform::Object* sender);
    // Segment 3 reads the user size setting (1920 when unset).
    void userVideoSizeDidChange();
    void updateFullScreenButton();
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>& window) override;

private:
    std::vector<platform::NotificationToken> tokens_;
};

class ZoomCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    std::string className() const override { return "ZoomCellView"; }
    std::weak_ptr<platform::Button> increaseSizeButton, decreaseSizeButton, moveLeftButton, moveRightButton,
        moveUpButton, moveDownButton, quitButton;
    std::vector<std::shared_ptr<platform::View>> hoverViews() const override { return {quitButton.lock()}; }
    ~ZoomCellView() override { stopObserving(nullptr); }
    void modifierFlagsChanged() override;
    void updateButtons();
    void updateControls() override { updateButtons(); }
    // The buttons follow the picture's zoom ratio and layout.
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>& window) override;

private:
    std::weak_ptr<platform::Observable> observedLayer_;
};

class AspectRatioCellView : public DocumentUICellView {
public:
    using DocumentUICellView::DocumentUICellView;
    ~AspectRatioCellView() override { stopObserving(nullptr); }
    std::string className() const override { return "AspectRatioCellView"; }
    std::weak_ptr<platform::Button> fillScreenButton;
    std::weak_ptr<platform::PopUpButton> popUpButton;
    void awakeFromNib() override;
    // The document keeps the fill-screen button current; the pop-up follows the player layer's aspect ratio.
    void startObserving(const std::shared_ptr<PlayerWindow>& window) override;
    void stopObserving(const std::shared_ptr<PlayerWindow>& window) override;
    // Titles the ratios of the window's video track, marks the current ratio's item and selects it (none when no
    // item is marked).
    void updatePopUpButton();

private:
    std::weak_ptr<platform::Observable> observedLayer_;
};

class TransformCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    std::string className() const override { return "TransformCellView"; }
    std::weak_ptr<platform::Button> revertButton;
    std::vector<std::shared_ptr<platform::View>> hoverViews() const override { return {revertButton.lock()}; }
    // The rotate control: segment 0 rotateLeft:, else rotateRight:; the flip control: flipHorizontal: or
    // flipVertical:. Answers the action sent (none for a sender that is no segmented control).
    static std::optional<std::string> segmentAction(platform::Object* sender, bool rotate);
    void awakeFromNib() override;
};

class VideoEQCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    std::string className() const override { return "VideoEQCellView"; }
    std::weak_ptr<platform::Button> checkButton;
    std::weak_ptr<ImageButton> actionButton;
    void configure(long row, const std::shared_ptr<PanelView>& panel) override;
    void updateControls() override;
    void awakeFromNib() override;
    void actionButtonClicked(platform::Object* sender);
    // The filter menu stays left of the window's right edge.
    std::optional<platform::Rect> confinementRectForMenu(platform::Menu&, platform::Screen* screen) override;
};

class FilterCellView : public CustomCellView {
public:
    using CustomCellView::CustomCellView;
    std::string className() const override { return "FilterCellView"; }
    std::weak_ptr<platform::Button> checkButton, removeButton, revertButton;
    std::array<std::weak_ptr<platform::TextField>, 3> inputLabels, inputTextFields;
    std::array<std::weak_ptr<platform::Slider>, 3> inputSliders;
    std::vector<CIFilterInput> inputs;
    std::shared_ptr<platform::CIFilter> filter;

    void awakeFromNib() override;
    void updateForFilter();
    void updateControls() override;
    std::vector<std::shared_ptr<platform::View>> hoverViews() const override;
    bool usesVideoEQ() const;
    bool isFilterEnabled() const;
    void setFilterEnabled(bool on);
    // The input labels in the text colour, or the disabled one while the filter is off.
    void updateLabelColors(bool enabled);
    double inputValue(size_t n) const;
    // Rounds to hundredths (refusing values that are not finite, keeping others in the input's range) and applies it.
    void setInputValue(size_t n, double value);
    void setNilInputValue(size_t n);
    // The keys the row's controls are bound to: "usesVideoEQ", "isFilterEnabled", and for input n (0 to 2)
    // "input<n>Value", "input<n>ValueMin" and "input<n>ValueMax".
    std::any valueForKey(const std::string& key) const override;
    void setValueForKey(const std::any& value, const std::string& key) override;
    void setNilValueForKey(const std::string& key) override;
};

}  // namespace tavren
