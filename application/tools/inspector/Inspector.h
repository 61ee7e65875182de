#pragma once
// The inspector: one floating panel for the whole application that shows, for the main player window, the control
// panels a player window shows over its video (one at a time) under a strip of panel buttons and transport controls.
// It follows the main player window from window to window (the application's will- and did-change notifications);
// with none it shows an empty state. Its controls are registered with the main window's document, which keeps them
// in step; actions it does not answer travel the responder chain to the main player window and its document.
// Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/document/DocumentUI.h"
#include "application/foundation/AppEnums.h"
#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/TextButton.h"
#include "application/panels/themed/ThemeLabel.h"
#include "application/panels/themed/ThemeSupport.h"
#include "application/window/view/PlayerViewParts.h"
#include "application/window/view/SeekSlider.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TrackingArea.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

class InspectorWindowController;
class PlayerWindow;
class RangeRepeatViewController;

// The panel window: sizes itself around the shown panel and hands full screen, Space and scrolling to the main
// player window.
class InspectorWindow : public platform::Window, public InspectorWindowKind {
public:
    using platform::Window::Window;
    std::string className() const override { return "InspectorWindow"; }

    // The frame at which the panel container gets the height: the top edge stays, the bottom moves, and stays 10
    // points above the bottom of the screen's visible area.
    platform::Rect frameForPanelHeight(double height) const;
    // Minimum and maximum size for the shown panel (vertical resizing only; none without a panel), then the frame.
    void applyPanelFrame(bool animated, platform::Rect frame);

    void sendEvent(const platform::Event& event) override;
    void scrollWheel(const platform::Event& event) override;
    void toggleFullScreen(platform::Object* sender = nullptr) override;
    bool validateUserInterfaceItem(const platform::UserInterfaceItem& item) override;
    bool canBecomeMainWindow() const override { return false; }
    // The repeat-range popover opened for the inspector's button: kept by the controller view.
    std::shared_ptr<platform::ViewController> rangeRepeatUI() const override;
    void setRangeRepeatUI(const std::shared_ptr<platform::ViewController>& controller) override;
    std::shared_ptr<PanelView> shownPanel() const override;
    void updateVideoPanel() override;

    std::shared_ptr<InspectorWindowController> inspectorController() const;
};

// The top of the inspector: the panel bar, the previous/next bar and the playback bar, faded by the pointer.
class InspectorControllerView : public platform::View {
public:
    using platform::View::View;
    std::string className() const override { return "InspectorControllerView"; }
    std::weak_ptr<platform::View> panelBar, prevnextBar, playbackBar;
    std::weak_ptr<RangeRepeatViewController> rangeRepeatUI;
    // Over the view's bounds, rebuilt with them: the pointer's moves and exit fade the bars.
    platform::TrackingAreaPtr trackingArea;

    void updateTrackingAreas() override;
    void mouseMoved(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    // Alpha of the three bars for a point in window coordinates (or the current mouse location).
    void updateBarsAlpha(platform::Point pointInWindow, bool useCurrentMouseLocation);
    // The window was just shown: every bar shows in full until the pointer first moves over the view or leaves it,
    // so the inspector never opens as an empty strip while the pointer is elsewhere.
    void showBarsUntilThePointerComes();

private:
    bool followsPointer_ = true;
};

class InspectorWindowController : public platform::WindowController,
                                  public platform::WindowDelegate,
                                  public DocumentUI {
public:
    struct PanelEntry {
        std::shared_ptr<ImageButton> button;
        std::shared_ptr<PanelView> view;
    };

    static std::shared_ptr<InspectorWindowController> make();
    ~InspectorWindowController() override;
    std::string className() const override { return "InspectorWindowController"; }

    std::weak_ptr<ImageButton> mediaPanelButton, videoPanelButton, audioPanelButton, subtitlePanelButton,
        playlistPanelButton;
    std::weak_ptr<ImageButton> previousButton, nextButton, shuffleButton, repeatModeButton, playButton,
        seekBackwardButton, seekForwardButton, stepBackwardButton, stepForwardButton, gotoButton, rangeRepeatButton,
        fillScreenButton, hdrButton, dvButton, chooseSubtitleButton, pipButton, muteButton;
    std::weak_ptr<PlaySpeedButton> playSpeedButton;
    std::weak_ptr<FrameRateLabel> frameRateLabel;
    // The audio/video/subtitle tool bar: the fill-screen, subtitle, picture-in-picture, HDR and Dolby Vision buttons
    // (tags 2 to 6), placed side by side and sized by the document for the media.
    std::weak_ptr<platform::View> avsToolBar;
    std::weak_ptr<platform::Slider> volumeSlider;
    std::weak_ptr<SeekSlider> seekSlider;
    std::weak_ptr<ThemeLabel> playTimeLabel, durationLabel;
    std::weak_ptr<InspectorControllerView> controllerView;
    // The panels' area: it hangs from the bars (its top one point below them) and takes its height from its
    // constraint alone, so the window's growth or shrinking at the bottom never moves or stretches it.
    std::weak_ptr<platform::View> panelContainerView;
    std::weak_ptr<platform::LayoutConstraint> panelContainerViewHeightConstraint;
    double panelContainerHeight = 0;  // the constraint's constant
    std::map<ControlPanelTab, PanelEntry> panels;
    bool inInternalLiveResize = false;

    void loadWindow() override;
    void windowDidLoad() override;
    void showWindow(platform::Object* sender = nullptr) override;
    void close();

    // The shown panel: the one whose button is tinted.
    std::optional<ControlPanelTab> shownPanel() const;
    void showPanel(ControlPanelTab tab);
    void togglePanel(ControlPanelTab tab);
    void switchPanel(std::optional<ControlPanelTab> tab, bool animated);
    double panelHeight(ControlPanelTab tab) const;
    void setPanelContainerHeight(bool animated, double height, platform::Rect frame);
    void updatePanelContainerHeight();
    // The held modifier keys changed: the shown panel follows them.
    void modifierFlagsChanged() override;
    // A modifier key went down or up while the inspector is key: the application tells every player view and then
    // the inspector.
    void flagsChanged(const platform::Event& event) override;
    void modifierFlagsChanged(uint64_t flags);
    // The application became or stopped being active, or the window key: the themed controls redraw their look.
    void activeStateDidChange();

    void attachToPlayerWindow(const std::shared_ptr<PlayerWindow>& window);
    void detachFromPlayerWindow(const std::shared_ptr<PlayerWindow>& window);
    void mainPlayerWindowDidChange();
    void updateWindowTitle();
    void showNoDocumentState();
    // The transport controls registered with the main window's document.
    std::vector<UIObject> uiObjects() const;
    // The playlist panel while the inspector shows the document's window (the document's playlist commands).
    std::shared_ptr<PlaylistPanel> playlistPanelFor(const Document& document) const;

    // DocumentUI
    std::shared_ptr<PlayerWindow> playerWindow() const override;
    void didUpdateUI(const UIObject& object, UISource source) override;

    // WindowDelegate
    void windowDidResize(platform::Window&) override;
    void windowDidBecomeKey(platform::Window&) override;
    void windowDidResignKey(platform::Window&) override;
    platform::Rect windowWillPositionSheet(platform::Window& window, platform::Window& sheet,
                                           platform::Rect proposed) override;

    static void registerInterfaceBuilder();

private:
    InspectorWindowController() = default;
    void loadPanel(ControlPanelTab tab, const std::shared_ptr<ImageButton>& button, const std::string& interfaceName);
    std::shared_ptr<Document> mainDocument() const;
    std::vector<platform::NotificationToken> observations_;
    std::weak_ptr<PlayerWindow> attached_;
};

// The application's inspector: made by the first "toggleInspectorWindow:" and kept for the run.
std::shared_ptr<InspectorWindowController> applicationInspector();
// Gives the application "toggleInspectorWindow:" (Show/Hide Inspector) and the document hooks the inspector fills.
void installInspector(platform::ActionObject& application);
// The title of the toggle item for the inspector's visibility.
std::string inspectorToggleTitle();
// The control of a panel a name sheet for the tab's kind hangs from: the playlist's name button, the equaliser's
// preset pop-up, the video filter preset's field; none when the panel has no such control.
std::shared_ptr<platform::View> nameSheetPositionView(ControlPanelTab kind, const std::shared_ptr<PanelView>& panel);
// While the inspector is key: asks for a name over it, under the control of the tab's panel, which is shown first
// (the sheet comes 0.5 s later when the panel had to be switched). False, doing nothing, when it is not key.
bool beginInspectorNameSheet(ControlPanelTab kind, const std::string& prompt, std::vector<std::string> names,
                             std::function<void(std::optional<std::string>)> completion);

}  // namespace tavren
