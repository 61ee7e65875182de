#pragma once
// The player window's own title bar, drawn inside the player view: the three window buttons (close, miniaturize,
// zoom or full screen), the title with the document icon, and the topmost button.
#include <map>
#include <memory>
#include <string>

#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/ThemeLabel.h"
#include "application/panels/themed/ThemeView.h"

namespace tavren {

// The window title: drawn active while the application is active and its window is key (or has a sheet, or the key
// window is a utility window); a mouse-up on it goes on to the title bar.
class PlayerWindowTitleLabel : public ThemeLabel {
public:
    using ThemeLabel::ThemeLabel;
    std::string className() const override { return "PlayerWindowTitleLabel"; }
    bool isActive() const;
    bool forwardsMouseUp() const override { return true; }
};

// A traffic-light button of the title bar: its images by state ("_N" normal, "_R" rollover, "_P" pressed, "_X"
// disabled) come from the title bar.
class PlayerWindowTrafficLightButton : public platform::Button {
public:
    explicit PlayerWindowTrafficLightButton(platform::Rect frame = {});
    std::string className() const override { return "PlayerWindowTrafficLightButton"; }
    bool rollover() const { return rollover_; }
    void setRollover(bool on);
    std::map<std::string, platform::Image> imageSet;
    // The state suffix of the image shown now.
    std::string currentStateSuffix() const;
    void updateImage(bool rollover);
    void setEnabled(bool on) override;
    void viewDidMoveToWindow() override;

private:
    bool rollover_ = false;
};

class PlayerViewTitleBar : public ThemeView {
public:
    using ThemeView::ThemeView;
    std::string className() const override { return "PlayerViewTitleBar"; }

    enum ButtonKind { close = 0, miniaturize = 1, zoom = 2 };
    static constexpr double buttonWidth = 16;
    static constexpr double buttonHeight = 18;

    std::weak_ptr<PlayerWindowTitleLabel> titleLabel;
    std::weak_ptr<ImageButton> topmostButton;
    std::shared_ptr<PlayerWindowTrafficLightButton> closeButton, miniaturizeButton, zoomButton;
    std::shared_ptr<platform::Button> documentIconButton;

    bool transparentBackground = false;
    bool isSheetMode = false;
    // The alternate (Option) form of the zoom button is shown.
    bool isAlternate = false;
    // The pointer is over the button group (the buttons show their symbols).
    bool isGroupHovered = false;

    void awakeFromNib() override;
    void applyTheme(Theme theme, bool transparentBackground) override;
    // Sets the image and the action of one window button.
    void updateButton(ButtonKind kind, bool alternate);
    void layoutTitle();
    void updateDocumentIcon(const std::string& url);
    void modifierFlagsChanged(uint64_t flags);
    void windowWillBeginSheet();
    void windowDidEndSheet();
    // The width the title label takes.
    double titleLabelWidth() const;
    // The image name a window button shows now.
    std::string buttonImageName(ButtonKind kind) const;
    // The selector a window button sends now.
    std::string buttonAction(ButtonKind kind) const;

    void mouseDown(const platform::Event& event) override;
    void mouseDragged(const platform::Event& event) override;
    void mouseUp(const platform::Event& event) override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;

private:
    platform::TrackingAreaPtr groupArea_;
    uint64_t modifierFlags_ = 0;
};

}  // namespace tavren
