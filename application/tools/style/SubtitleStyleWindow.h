#pragma once
// The subtitle style window: edits one SubtitleStyle at a time on a live preview. Every change of a control is written
// into the edited style at once, handed to the caller's handler (the only way the style is stored) and announced as
// "SubtitleStyleDidChangeNotification" (user info "name" and "style"), so that open player windows restyle their
// overlays while the user edits. There is no OK, Cancel or undo. Main thread only.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/foundation/SubtitleStyle.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/ColorPanels.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace tavren {

class ImageButton;
class PlayerLayer;
class UserOSD;
class Application;

class SubtitleStylePreviewView : public platform::View {
public:
    explicit SubtitleStylePreviewView(platform::Rect frame = {});
    std::string className() const override { return "SubtitleStylePreviewView"; }

    std::weak_ptr<ImageButton> actionButton;
    const std::shared_ptr<PlayerLayer>& previewLayer() const { return previewLayer_; }
    const std::shared_ptr<UserOSD>& previewOSD() const { return previewOSD_; }

    void awakeFromNib() override;
    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveAppearance() override;
    // The background takes the window background of the view's appearance; the action button the theme of the
    // window's appearance (the application's theme when the window sets none). Run when the view enters its window,
    // when its appearance changes and at each edit.
    void updateLayer();
    // The sample text for the style's name: the status message, the full-screen time, or the language's name.
    void updateSampleText(const std::string& name);
    // The text shown for a name, as the preview writes it (tests).
    static platform::AttributedString sampleText(const std::string& name, const SubtitleStyle& style);

protected:
    void frameSizeDidChange(platform::Size oldSize) override;

private:
    std::shared_ptr<PlayerLayer> previewLayer_;
    std::shared_ptr<UserOSD> previewOSD_;
};

class SubtitleStyleWindowController : public platform::WindowController, public platform::WindowDelegate {
public:
    static std::shared_ptr<SubtitleStyleWindowController> make();
    std::string className() const override { return "SubtitleStyleWindowController"; }

    std::string name;
    SubtitleStyle subtitleStyle;
    std::function<void(const SubtitleStyle&)> subtitleStyleHandler;

    std::weak_ptr<SubtitleStylePreviewView> previewView;
    std::weak_ptr<platform::Button> fontButton;
    std::weak_ptr<platform::ColorWell> textColorWell;
    std::weak_ptr<platform::ColorWell> textColor2Well;
    std::weak_ptr<platform::SegmentedControl> alignmentSegmentedControl;
    std::weak_ptr<platform::Button> closeButton;
    std::weak_ptr<platform::TextField> outlineWidthTextField;
    std::weak_ptr<platform::TextField> shadowRadiusTextField;
    std::weak_ptr<platform::TextField> shadowDepthTextField;
    std::weak_ptr<platform::TextField> shadowOffsetTextField;
    std::weak_ptr<platform::TextField> boxMarginTextField;
    std::weak_ptr<platform::TextField> boxCornerTextField;

    void loadWindow() override;
    void windowDidLoad() override;

    // Shows the style for editing under the name; neither calls the handler nor posts anything.
    void edit(const std::string& name, const SubtitleStyle& style, std::function<void(const SubtitleStyle&)> handler);

    // The bound properties ("fontButtonTitle", "textColor", "textColor2", "alignment", "lineSpacing", "outlineColor",
    // "outlineWidth", "shadowColor", "shadowRadius", "shadowDepth", "shadowOffset", "shadowAngle", "boxStyle",
    // "boxColor", "boxMargin", "boxCorner"): colours as platform::Color, numbers as double.
    std::any valueForKey(const std::string& key) const override;
    void setValueForKey(const std::any& value, const std::string& key) override;

    void applyFont(const platform::Font& font);
    void applyStyle(const SubtitleStyle& style);

    // The menus the font button and the preview's action button pop up (built afresh each time).
    std::shared_ptr<platform::Menu> makeFontMenu();
    std::shared_ptr<platform::Menu> makeCopyMenu();
    // "Name  (size)" of a font.
    static std::string fontTitle(const platform::Font& font);

    // WindowDelegate
    void windowWillClose(platform::Window&) override;
    void windowDidChangeBackingProperties(platform::Window&) override;

    static void registerInterfaceBuilder();

private:
    SubtitleStyleWindowController() = default;
    void installActions();
    void commitChange();
    void refreshBindings();
    void updateValueLabel(const std::string& key);
    void selectFont(platform::Object* sender);
    void actionButtonClicked(platform::Object* sender);
    void copySubtitleStyleFrom(platform::Object* sender);
};

// The product's way in: "showSubtitleStyleWindow:" of the application edits the default subtitle style in a window
// of its own; every change is written into the settings' default subtitle outputs and restyles the open players.
void installSubtitleStyleWindow(platform::ActionObject& application);
// The window that action shows (made on first use).
std::shared_ptr<SubtitleStyleWindowController> sharedSubtitleStyleWindowController();

}  // namespace tavren
