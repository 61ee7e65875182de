#pragma once
// The content view of every player window: the player's picture (the player layer's root under the view's own layer)
// under the window's own title bar, the upper and lower edge views with their bars and controls, the seek slider, the
// control-panel host, the status-message and full-screen time overlays, the loading indicator, drop-to-open and
// picture in picture. It is a DocumentUI: bound to a document (held weakly), it registers its 25 controls with the
// document, which keeps them up to date.
//
// It is made with all its subviews by the interface builder registered as "PlayerView" (registerPlayerViewInterface),
// which connects every outlet before awakeFromNib. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/document/DocumentUI.h"
#include "application/document/PlayerWindow.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/AppEnums.h"
#include "application/foundation/DelayedActionPerformer.h"
#include "application/panels/themed/ImageButton.h"
#include "application/panels/themed/TextButton.h"
#include "application/panels/themed/ThemeLabel.h"
#include "application/panels/themed/ThemeView.h"
#include "application/window/view/PictureInPicture.h"
#include "application/window/view/PlayerOSDs.h"
#include "application/window/view/PlayerViewParts.h"
#include "application/window/view/PlayerViewTitleBar.h"
#include "application/window/view/SeekSlider.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/View.h"

namespace tavren {

class Document;

// What the player view asks of its platform window: the document's PlayerWindow that the window belongs to
// (OwnedByPlayerWindow), and a few states of it. The player window's platform window implements it; a window without
// it is no player window.
class PlayerViewWindowState : public OwnedByPlayerWindow {
public:
    // A pop-up menu of the window is open.
    virtual bool isPopupMenuVisible() const { return false; }
    // The repeat-range popover of the window is shown.
    virtual bool isRepeatRangePopoverShown() const { return false; }
    // The view's frame changed: the video panels refresh their size cells.
    virtual void updateVideoPanels() {}
    // The window's menu and panel styles, handed to the panels on theme changes, come from its WindowStyles
    // (menuStyle() and panelStyle() of application/foundation/Styles.h).
};

class PlayerView : public platform::View, public DocumentUI, public PIPDelegate {
public:
    PlayerView() : PlayerView(platform::Rect{}) {}
    explicit PlayerView(platform::Rect frame);
    ~PlayerView() override;
    std::string className() const override { return "PlayerView"; }

    // Builder name; registers the builder (once) and returns its name.
    static constexpr const char* interfaceName = "PlayerView";
    static void registerInterface();
    // Loads a player view with all its subviews through the registered builder.
    static std::shared_ptr<PlayerView> load(platform::Rect frame);
    // Makes the view and its subviews through a loader and connects every outlet (a window's own builder can make
    // its player view this way); the view is returned, not yet made top level.
    static std::shared_ptr<PlayerView> build(platform::InterfaceLoader& loader, platform::Rect frame);
    // The outlets build connects on the view (the title bar's own two come in addition).
    static const std::vector<std::string>& outletNames();
    static constexpr double kTitleBarHeight = 22;
    static constexpr double kUpperViewHeight = 62;
    static constexpr double kLowerViewHeight = 64;
    static constexpr double kSeekBarHeight = 20;

    // Notifications posted with the view as object.
    static inline const std::string didStartPIPNotification = "didStartPIPNotification";
    static inline const std::string didStopPIPNotification = "didStopPIPNotification";

    enum AnimationStates : unsigned { showing = 1, hiding = 2 };
    enum class DraggingAction : int { none = 0, initPlaylist = 1, addToPlaylist = 2, addToMediaItem = 3 };

    // --- Binding -------------------------------------------------------------------------------------------------
    std::shared_ptr<Document> document() const { return document_.lock(); }
    // Detaches from the document shown (also when the new one is the same) and attaches to the new one.
    void setDocument(const std::shared_ptr<Document>& document);
    // DocumentUI: the window when it is a player window.
    std::shared_ptr<PlayerWindow> playerWindow() const override;
    // The 25 controls the view registers with its document, in order.
    std::vector<UIObject> uiObjects() const;

    // --- Parts ---------------------------------------------------------------------------------------------------
    const std::shared_ptr<PlayerLayer>& playerLayer() const { return playerLayer_; }
    const std::shared_ptr<PlayerMessageOSD>& messageOSD() const { return messageOSD_; }
    const std::shared_ptr<FullScreenTimeOSD>& fullScreenTimeOSD() const { return fullScreenTimeOSD_; }
    const std::shared_ptr<platform::ProgressIndicator>& loadingIndicator();
    void showLoadingIndicator();
    void hideLoadingIndicator();

    // Outlets (connected by the builder).
    std::weak_ptr<PlayerViewEdgeView> upperView;
    std::weak_ptr<PlayerViewTitleBar> titleBar;
    std::weak_ptr<platform::View> upperBar;
    std::weak_ptr<platform::View> lowerBar;
    std::weak_ptr<ThemeView> seekBar;
    std::weak_ptr<PlayerViewEdgeView> lowerView;
    std::weak_ptr<PlayerViewPanel> panel;
    std::weak_ptr<ThemeView> panelBar, prevnextBar, playlistModeBar;
    std::weak_ptr<PlayButtonView> playButtonView;
    std::weak_ptr<ThemeView> playbackBar, avsToolBar, volumeBar;
    std::weak_ptr<platform::Control> airPlayRoutePickerHostView;
    std::vector<std::shared_ptr<ThemeView>> autoBars;
    std::weak_ptr<platform::LayoutConstraint> upperViewHeightConstraint, lowerViewHeightConstraint;
    std::weak_ptr<ImageButton> mediaPanelButton, videoPanelButton, audioPanelButton, subtitlePanelButton,
        playlistPanelButton;
    std::weak_ptr<ImageButton> previousButton, nextButton, shuffleButton, repeatModeButton, playButton;
    std::weak_ptr<PlaySpeedButton> playSpeedButton;
    std::weak_ptr<FrameRateLabel> frameRateLabel;
    std::weak_ptr<ImageButton> seekBackwardButton, seekForwardButton, stepBackwardButton, stepForwardButton;
    std::weak_ptr<ImageButton> gotoButton, rangeRepeatButton;
    std::weak_ptr<TextButton> remoteFormatButton;
    std::weak_ptr<ImageButton> fillScreenButton, pipButton, hdrButton, dvButton, chooseSubtitleButton, muteButton;
    std::weak_ptr<platform::Slider> volumeSlider;
    std::weak_ptr<SeekSlider> seekSlider;
    std::weak_ptr<ThemeLabel> playTimeLabel, durationLabel;

    // --- Theme ---------------------------------------------------------------------------------------------------
    void updateTheme();
    void updateControlButtonThemes();
    void updatePlaylistBarButtons();
    // The theme of the window (dark, light, or the system's when the window sets none).
    Theme windowTheme() const;
    // Controls drawn over the video: the transparent title bar is on and a media is open in a player window.
    bool isOverVideo() const;

    // --- Showing and hiding the controls --------------------------------------------------------------------------
    void showUI(std::function<void()> completion = nullptr);
    void hideUI(std::function<void()> completion = nullptr);
    // The status message keeps below the title bar, and below the whole upper edge view (the bars under the title)
    // while that shows (by default: while it is not hidden).
    void keepMessageClearOfUpperView(std::optional<bool> upperShows = std::nullopt);
    bool canHideUI() const;
    void scheduleHideUI(std::optional<double> delay = std::nullopt);
    void cancelHideUI();
    DelayedActionPerformer& hideUIPerformer();
    unsigned animationStates() const { return animationStates_; }
    bool preventsShowUI() const { return preventsShowUI_; }
    void setPreventsShowUI(bool on);
    // The point in window coordinates, or the current pointer position.
    void updateAutoBars(std::optional<platform::Point> pointInWindow = std::nullopt);
    void hideCursorIfIdle();
    // The alpha of an auto bar whose centre lies at a distance (points) from the pointer outside it.
    static double autoBarAlpha(double distance);
    // Whether a media shows (the player layer draws no background).
    bool mediaShows() const;
    // The title bar, the bars and the panel are all hidden.
    bool isUIHidden() const;
    bool isAnimatingUI() const { return animationStates_ != 0; }
    // Hides the seek slider's tool tip (the window does before it toggles full screen).
    void hideSeekToolTip();

    // --- Panels --------------------------------------------------------------------------------------------------
    struct PanelEntry {
        std::shared_ptr<ImageButton> button;
        std::shared_ptr<PanelView> view;
    };
    const std::map<ControlPanelTab, PanelEntry>& panels() const { return panels_; }
    void makePanel(ControlPanelTab tab, const std::shared_ptr<ImageButton>& button, const std::string& interfaceName);
    // A control panel of the tab from its interface (an empty one when none is registered), told its media type.
    static std::shared_ptr<PanelView> loadPanelView(ControlPanelTab tab, const std::string& interfaceName);
    std::optional<ControlPanelTab> shownPanelKind() const;
    bool isPanelShown(ControlPanelTab tab) const;
    void showPanel(ControlPanelTab tab);
    void closePanel();
    void setPlaylistBarBackgroundsHidden(bool hidden);

    // --- Overlays ------------------------------------------------------------------------------------------------
    void showFullScreenTimeOSD();
    void updateFullScreenTimeOSD();
    // Removes the full-screen time overlay (the window controller on leaving full screen).
    void removeFullScreenTimeOSD();
    void updateAirPlayPlacard();
    // Places the document's route picker in the tool bar's AirPlay button, then updates the placard.
    void updateAirPlayRoutePicker();
    // The AirPlay session phase: 0 preparing, 1 connecting, 2 active, 3 stopping, 4 no session.
    void updateAirPlayPlacard(int phase);
    void removeAirPlayPlacard();
    bool hasAirPlayPlacard() const;

    // --- Drag and drop -------------------------------------------------------------------------------------------
    DraggingAction draggingAction() const { return draggingAction_; }
    void setDraggingAction(DraggingAction action);
    // What a drag entering the view would do: the kinds it carries, whether a media is open, the source's mask.
    static DraggingAction draggingActionFor(uint64_t kinds, bool mediaOpen, platform::DragOperation mask);
    static platform::DragOperation operationFor(DraggingAction action);

    // --- Picture in picture ----------------------------------------------------------------------------------------
    static bool isPIPAvailable();
    const std::shared_ptr<PIPController>& pip() const { return pip_; }
    const std::shared_ptr<platform::ViewController>& pipContent() const { return pipContent_; }
    void enterPIP();
    // The window's dismissal: placards removed, the content dismissed from the controller, both fields cleared.
    void exitPIP();
    void removePIPPlacard();
    bool hasPIPPlacard() const;
    void tearDownPIP();

    // --- The video ---------------------------------------------------------------------------------------------------
    // Whether the view lets its layers use the video filters (the window switches it on while a filter is enabled).
    bool layerUsesCoreImageFilters = false;
    // The rectangle the picture fills, in the view's coordinates (empty without a video).
    platform::Rect videoRect() const;
    // The same in the window's base coordinates; nothing without a picture.
    std::optional<platform::Rect> videoRectInWindow() const;

    // --- Modifier keys and other events ------------------------------------------------------------------------------
    void modifierFlagsChanged() override;
    void modifierFlagsChanged(uint64_t flags);
    // Live resizes of the window: overlays are not drawn during one and all render once at its end.
    void viewWillStartLiveResize();
    void viewDidEndLiveResize();
    // Handlers of the settings and notifications the view follows (all on the main thread).
    void fadesInOutOSDsDidChange();
    void statusMessageStyleDidChange();
    void showsFullScreenTimeOSDDidChange();
    void animationTypeDidChange();
    void windowWillBeginSheet();
    void windowDidEndSheet();
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    // Whether becoming active again resumes the film the application's deactivation paused in full screen.
    bool needsResumePlayWhenActivated() const;
    void setNeedsResumePlayWhenActivated(bool on);
    void frameDidChange();

    // View overrides.
    void awakeFromNib() override;
    void viewDidMoveToWindow() override;
    void viewDidChangeBackingProperties() override;
    void activeStateDidChange() override;
    void updateTrackingAreas() override;
    void mouseMoved(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    void mouseUp(const platform::Event& event) override;
    void setFrame(platform::Rect frame) override;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
    // The controls, bars, panels and placards over the picture keep their drawing: a new picture composites them
    // as they were drawn, and they are drawn again only when they change.
    void didAddSubview(const std::shared_ptr<platform::View>& subview) override;
    void willRemoveSubview(const std::shared_ptr<platform::View>& subview) override;
    // Every pixel of the bounds is drawn: the layers' or the view's own black.
    bool isOpaque() const override { return true; }
    bool mouseDownCanMoveWindow() const override { return true; }
    platform::DragOperation draggingEntered(platform::DraggingInfo& info) override;
    platform::DragOperation draggingUpdated(platform::DraggingInfo& info) override;
    bool performDragOperation(platform::DraggingInfo& info) override;
    void concludeDragOperation(platform::DraggingInfo* info) override;
    void draggingExited(platform::DraggingInfo* info) override;

    // PIPDelegate
    bool pipShouldClose(PIPController&) override { return true; }
    void pipWillClose(PIPController& controller) override;
    void pipDidClose(PIPController& controller) override;
    void pipActionPlay(PIPController& controller) override;
    void pipActionPause(PIPController& controller) override;
    void pipActionStop(PIPController& controller) override;

    struct Impl;
    class TimingView;

private:
    void setUpLoadingIndicator();
    std::shared_ptr<DocumentUI> selfUI();
    void removeAirPlayRoutePicker();
    void addPIPPlacard(const std::shared_ptr<PIPController>& controller);

    std::weak_ptr<Document> document_;
    std::shared_ptr<PlayerLayer> playerLayer_;
    std::shared_ptr<PlayerMessageOSD> messageOSD_;
    std::shared_ptr<FullScreenTimeOSD> fullScreenTimeOSD_;
    std::shared_ptr<platform::ProgressIndicator> loadingIndicator_;
    std::unique_ptr<DelayedActionPerformer> hideUIPerformer_;
    std::map<ControlPanelTab, PanelEntry> panels_;
    unsigned animationStates_ = 0;
    bool preventsShowUI_ = false;
    platform::TrackingAreaPtr trackingArea_;
    DraggingAction draggingAction_ = DraggingAction::none;
    std::shared_ptr<PIPController> pip_;
    std::shared_ptr<platform::ViewController> pipContent_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavren
