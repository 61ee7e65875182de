#pragma once
// The player window's own title bar, drawn inside the player view: the three window buttons (close, miniaturize,
// zoom or full screen), the title with the document icon, and the topmost button.
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/ThemeLabel.h"
#include "application/panels/themed/ThemeView.h"
#include "platform/appkit/Menu.h"
#include "platform/foundation/NotificationCenter.h"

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

// A path of the document's folder chain, carried by an item of the title's path menu.
class PathComponentObject : public platform::Object {
public:
    explicit PathComponentObject(std::string p) : path(std::move(p)) {}
    const std::string path;
};

// The player window's own title bar: the traffic-light buttons (close, miniaturize, full screen or zoom), the title with
// the document icon (its right click shows the path menu), and the topmost button. It moves its window, which has no
// frame of its own outside full screen, and follows "AppleActionOnDoubleClick" of the global domain on double clicks.
class PlayerViewTitleBar : public ThemeView {
public:
    using ThemeView::ThemeView;
    ~PlayerViewTitleBar() override;
    std::string className() const override { return "PlayerViewTitleBar"; }

    enum ButtonKind { close = 0, miniaturize = 1, zoom = 2 };

    std::weak_ptr<PlayerWindowTitleLabel> titleLabel;
    std::weak_ptr<ImageButton> topmostButton;
    std::shared_ptr<PlayerWindowTrafficLightButton> closeButton, miniaturizeButton, zoomButton;
    std::shared_ptr<platform::Button> documentIconButton;

    bool transparentBackground = false;
    bool isSheetMode = false;
    // The zoom button shows its zoom form (Option held, or a sheet attached).
    bool isAlternate = false;
    // The pointer is over the button group (the buttons show their rollover images).
    bool isGroupHovered = false;
    // Shows the path menu (the pop-up presenter when unset; tests script it).
    std::function<void(platform::Menu&)> pathMenuPresenter;

    void awakeFromNib() override;
    void applyTheme(Theme theme, bool transparentBackground) override;
    void addButton(ButtonKind kind);
    // Sets the image set and the action of one window button.
    void updateButton(ButtonKind kind, bool alternate);
    void makeTrafficLightImage(int imageKind, PlayerWindowTrafficLightButton& button);
    static std::string tintPart();
    void setRollover(bool on);
    void layoutTitle();
    void updateDocumentIcon(const std::string& url);
    // The path menu of the document icon: the file, then each folder up to the root.
    std::shared_ptr<platform::Menu> pathMenu() const;
    const std::shared_ptr<platform::Menu>& shownPathMenu() const { return shownPathMenu_; }
    using ThemeView::modifierFlagsChanged;  // the responder's own form stays callable
    void modifierFlagsChanged(uint64_t flags);
    void windowWillBeginSheet();
    void windowDidEndSheet();
    void windowWillEnterFullScreen();
    void windowDidEnterFullScreen();
    void windowWillExitFullScreen();
    void windowDidExitFullScreen();
    void showsTopmostButtonDidChange();
    // The width the title label takes.
    double titleLabelWidth() const;
    // The base image name a window button shows now ("close", "zoom", "enterFullScreen"...).
    std::string buttonImageName(ButtonKind kind) const;
    // The selector a window button sends now.
    std::string buttonAction(ButtonKind kind) const;
    // What the last double click did ("Maximize", "Minimize", or another value that does nothing).
    const std::string& lastDoubleClickAction() const { return lastDoubleClickAction_; }
    platform::Rect groupRect() const;

    void setFrame(platform::Rect frame) override;
    void setHidden(bool hidden) override;
    void viewDidMoveToWindow() override;
    void activeStateDidChange() override;
    void mouseDown(const platform::Event& event) override;
    void mouseDragged(const platform::Event& event) override;
    void mouseUp(const platform::Event& event) override;
    void rightMouseDown(const platform::Event& event) override;
    void updateTrackingAreas() override;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;

private:
    bool pointerInGroup() const;
    platform::TrackingAreaPtr groupArea_;
    uint64_t modifierFlags_ = 0;
    int rightMouseDownCallCount_ = 0;
    std::string documentURL_;
    std::string lastDoubleClickAction_;
    std::shared_ptr<platform::Menu> shownPathMenu_;
    std::vector<platform::NotificationToken> notifications_;
};

}  // namespace tavren
