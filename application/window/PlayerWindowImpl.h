#pragma once
// The player window: the window of one player document. PlayerPlatformWindow is the on-screen window (its frame,
// level, full screen, event routing and validation); PlayerWindowImpl is the document's view of it and carries the
// window's state and actions: the binding to the document, the size rules that follow the video, sizing, zoom and
// magnify, aspect ratio, fill and rotation, topmost mode, screenshots. The window controller owns both.
// Its definitions live one responsibility a file: PlayerWindowImpl.cpp (making it, state, document binding) and
// PlayerWindowImpl<Sizing, FullScreen, Filters, Decoding, Subtitles, ControlBar, Screenshots, Input, Commands>.cpp.
//
// Main thread only. Settings and player changes that arrive on another thread hop to the main queue, holding the
// window weakly.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/document/PlayerWindow.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/menus/PlayerWindowAccess.h"
#include "application/foundation/AppEnums.h"
#include "application/foundation/DelayedActionPerformer.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Styles.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/media/VideoEQ.h"
#include "application/window/MouseActionController.h"
#include "application/window/PicturePresenter.h"
#include "application/window/RangeRepeatPopover.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/WindowGeometry.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"

namespace tavren {

class PlayerWindowImpl;
class PlayerWindowControllerImpl;

class PlayerPlatformWindow final : public platform::Window,
                                   public PlayerViewWindowState,
                                   public WindowStyles,
                                   public PopUpMenuVisibility {
public:
    PlayerPlatformWindow(platform::Rect contentRect, uint64_t styleMask);
    std::string className() const override { return "PlayerWindow"; }
    std::shared_ptr<PlayerWindowImpl> owner() const { return owner_.lock(); }

    platform::Rect constrainFrameRect(platform::Rect frame,
                                      const std::shared_ptr<platform::Screen>& screen) const override;
    void sendEvent(const platform::Event& event) override;
    bool validateUserInterfaceItem(const platform::UserInterfaceItem& item) override;
    void toggleFullScreen(Object* sender = nullptr) override;
    // Scrolls go to the window's mouse actions, never up the responder chain.
    void scrollWheel(const platform::Event& event) override;
    // A pinch resizes or zooms the picture, a two-finger double tap toggles its magnified size, a two-finger turn
    // turns it a quarter (each as its setting allows).
    void magnify(const platform::Event& event) override;
    void smartMagnify(const platform::Event& event) override;
    void rotate(const platform::Event& event) override;
    // Shown: its pictures start reaching the screen; closed: they stop.
    void orderFront(Object* sender = nullptr) override;
    void close() override;
    // The title and the represented address also reach the player view's own title bar, and the title the
    // inspector's window while this is the main player window; Option with miniaturize miniaturizes every window of
    // the application.
    void setTitle(const std::string& title) override;
    void setRepresentedURL(const std::string& url) override;
    void miniaturize(Object* sender = nullptr) override;
    void setLevel(int level) override;
    // The window's own full-screen switch, without the player's checks.
    void toggleFullScreenDirectly(Object* sender) { Window::toggleFullScreen(sender); }
    // Whether this is the application's main player window (the one the inspector follows).
    bool isMainPlayerWindow() const;

    // PlayerViewWindowState
    std::shared_ptr<PlayerWindow> playerWindow() const override;
    bool isPopupMenuVisible() const override;
    bool isRepeatRangePopoverShown() const override;
    // PopUpMenuVisibility: a pop-up menu of the window (the playlist options, the filters, the document icon's path)
    // is open; the controls stay while it is.
    void setPopupMenuVisible(bool visible) override;
    // This window's video panel shows its size again, and the inspector's too while this is the main player window.
    void updateVideoPanels() override;

    // WindowStyles: the styles of the window's own theme (the panels and menus of its player view read them).
    std::shared_ptr<MenuStyle> menuStyle() const override { return std::make_shared<MenuStyle>(theme_); }
    std::shared_ptr<PanelStyle> panelStyle() const override { return std::make_shared<PanelStyle>(theme_); }
    Theme theme() const { return theme_; }

private:
    friend class PlayerWindowImpl;
    Theme theme_ = Theme::dark;  // set by the owner's updateTheme
    std::weak_ptr<PlayerWindowImpl> owner_;
    // The last left mouse-down landed on a control, which takes its own click (its mouse-up is not a mouse action).
    bool mouseDownOnControl_ = false;
};

class PlayerWindowImpl final : public PlayerWindow, public MouseActionTarget, public PlayerWindowAccess {
public:
    // The window levels the player uses.
    static constexpr int kNormalLevel = platform::WindowLevel::normal;
    static constexpr int kFloatingLevel = platform::WindowLevel::floating;
    static constexpr int kDesktopLevel = platform::WindowLevel::desktop;

    // Its desktop-background notifications are those of PlayerWindowAccess.

    // A window of 640 × 360 content at the given origin, with its content view, woken up (settings followed).
    static std::shared_ptr<PlayerWindowImpl> make(platform::Rect contentRect = {0, 0, 640, 360});
    PlayerWindowImpl();  // use make()
    ~PlayerWindowImpl() override;

    // PlayerWindow
    std::shared_ptr<platform::Window> window() const override { return window_; }
    void startObservingPlayer() override;
    void stopObservingPlayer() override;
    std::shared_ptr<MessageOSD> messageOSD() const override;
    std::shared_ptr<PlayerOutlet> playerOutlet() const override { return playerLayer(); }
    // The player layer's track overlays, which the document restyles while the subtitle outputs are edited.
    std::vector<std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleOutputOverlay>>> subtitleOverlays()
        const override;
    std::shared_ptr<Track> videoTrack() const override;
    bool canFillScreen() const override;
    std::pair<bool, bool> fillScreenState() const override;
    // The playlist panel of the window's player view, and showing it.
    std::shared_ptr<PlaylistPanel> playlistPanel() const override;
    void showPlaylistPanel() override;
    void setDrawsBackground(bool on) override;
    void resetAfterMediaClosed(bool idleLook, bool defaultVideoEQ) override;
    void adjustForLoadedMedia() override;
    void adjustForLoadedMediaFromTopLeft() override;
    void keepAspectRatio(const std::shared_ptr<Track>& track, double ratio) override;
    // The HDR and Dolby Vision flags of the main video track of FFmpeg media (both false otherwise).
    std::pair<bool, bool> dynamicRange() const override;
    // In full screen or at the desktop level, the frame the window returns to is computed anew (aspect fit).
    void invalidateWindowedState() override;
    // The player view's title bar redraws its close, miniaturize and zoom buttons in their plain form.
    void refreshTitleBarButtons(bool followsPointer = false) override;
    // The player layer's subtitle part is shown again (after "Hide Subtitles").
    void showSubtitleLayer() override;

    const std::shared_ptr<PlayerPlatformWindow>& platformWindow() const { return window_; }
    const std::shared_ptr<PlayerViewAdaptor>& playerView() const { return playerView_; }
    std::shared_ptr<PlayerLayer> playerLayer() const { return playerView_ ? playerView_->playerLayer() : nullptr; }
    std::shared_ptr<PlayerWindowControllerImpl> controller() const;
    // What brings the pictures to the screen, with its probe.
    const std::shared_ptr<PicturePresenter>& picturePresenter() const { return presenter_; }

    // The controller of the window's click and scroll actions (made on first use).
    const std::shared_ptr<MouseActionController>& mouseActionController();

    // MouseActionTarget
    double frameWidth() const override { return window_->frame().width(); }
    bool hasDocument() const override { return document() != nullptr; }
    bool hasMedia() const override;
    bool hasPlayerView() const override { return playerView_ != nullptr; }
    bool isFullScreen() const override { return window_->isFullScreen(); }
    // PlayerWindow: the document asks before it leaves full screen for a closed film.
    bool isInFullScreen() const override { return window_->isFullScreen(); }
    bool isAnimatingUI() const override { return playerView_->isAnimatingUI(); }
    // The click landed on the shown AirPlay button, which takes its own clicks (its route picker).
    bool isClickInRoutePicker(const platform::Event& event) const override;
    void hideUI(std::function<void()> completion) override { playerView_->hideUI(std::move(completion)); }
    // PlayerWindow: the document's timed hiding of the controls, on the player view's performer.
    void scheduleHideUI(double seconds) override {
        if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_)) bridge->playerView()->scheduleHideUI(seconds);
    }
    void cancelHideUI() override {
        if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_)) bridge->playerView()->cancelHideUI();
    }
    void showUI() override {
        if (auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_)) bridge->playerView()->showUI();
    }
    void setLoadingIndicatorShown(bool shown) override {
        auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
        if (!bridge) return;
        if (shown) bridge->playerView()->showLoadingIndicator();
        else bridge->playerView()->hideLoadingIndicator();
    }
    void toggleFullScreen() override { window_->toggleFullScreen(window_.get()); }
    void popUpMainMenu(const platform::Event& event) override;
    void seekForEvent(Direction direction) override;
    void seekContinuously(GesturePhase phase, double delta) override;
    void togglePlay() override;
    void perform(const std::string& action, std::optional<int> steps = std::nullopt) override;

    // PlayerWindowAccess (PlayerWindowImplAccess.cpp: each answers from the members below)
    VideoSizeDescription videoSizeDescription() const override;
    std::shared_ptr<PlayerLayer> mediaLayer() const override;
    bool canEnterPictureInPicture() const override;
    const VideoEQ& shownVideoEQ() const override;
    bool videoFiltersOn() const override;
    void setVideoFiltersOn(bool on) override;
    std::any videoFilterInput(const std::string& filterName, const std::string& key) const override;
    void setVideoFilterInput(const std::string& filterName, const std::any& value, const std::string& key) override;
    std::string lastChangedFilterName() const override;
    int subtitleShowState() const override;
    void setSubtitleOSDType(PlayerLayer::OSDType type) override;
    void setPopUpMenuOpen(bool open) override;

    // --- State ------------------------------------------------------------------------------------------------------
    ResizeCenter resizeCenter() const { return resizeCenter_; }
    void setResizeCenter(ResizeCenter center) { resizeCenter_ = center; }
    // Whether the player view plays in its floating picture-in-picture window.
    bool isPIP() const override {
        auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(playerView_);
        return bridge ? bridge->playerView()->pip() != nullptr : isPIP_;
    }
    bool isPIPAvailable() const override;
    // Leaves picture in picture (whether or not it is on): the placard goes, the controller dismisses the content.
    void exitPIP() override;
    const VideoEQ& videoEQ() const { return videoEQ_; }
    std::optional<VideoEQ> currentVideoEQ() const override { return videoEQ_; }
    void refreshFullScreenTimeOSD() override {
        if (playerView_) playerView_->refreshFullScreenTimeOSD();
    }
    void setMessageStyle(const SubtitleStyle& style) override {
        if (playerView_) playerView_->setMessageStyle(style);
    }
    void setFullScreenTimeStyle(const SubtitleStyle& style) override {
        if (playerView_) playerView_->setFullScreenTimeStyle(style);
    }
    bool usesVideoEQ() const { return usesVideoEQ_; }
    const std::string& changedFilterName() const { return changedFilterName_; }
    // The saved presentation of a video track: layout, aspect ratio, transform, zoom and equaliser.
    void recordVideoState(MediaItem::TrackInfo& info, const Track& track) const override;
    void applyVideoState(const Track& track, const MediaItem::TrackInfo* saved, bool resetsMovieSettings) override;
    std::optional<int64_t> lastAppliedVideoEQId() const override { return lastAppliedVideoEQId_; }
    float rotationAngle() const { return rotationAngle_; }
    bool isPopupMenuVisible() const { return isPopupMenuVisible_; }
    void setPopupMenuVisible(bool on) { isPopupMenuVisible_ = on; }
    DelayedActionPerformer& magnifyPerformer() { return magnifyPerformer_; }
    DelayedActionPerformer& additionalSubmessagePerformer() { return additionalSubmessagePerformer_; }
    // How many times a track's state was saved through the window (diagnostics and tests).
    int trackStateSaveCount() const { return trackStateSaveCount_; }

    // Windowed: neither in full screen nor at the desktop level.
    bool isWindowed() const;
    bool isTopmost() const;
    void setTopmost(bool on);
    // The title bar's topmost button tinted while the window stands at the floating level.
    void updateTopmostButton();
    bool canToggleFullScreen() const;
    // Picture in picture: the player's own floating window, offered with a picture playing where there is a screen
    // to float on; "togglePIP:" enters it or, in it, leaves it.
    bool canEnterPIP() const;
    void togglePIP();

    // --- Sizing -----------------------------------------------------------------------------------------------------
    platform::Rect visibleFrame() const;
    platform::Rect frameForContentSize(platform::Size content, platform::Rect current) const;
    void updateSizeLimits();
    void updateContentAspectRatio();
    // The seek tool tip's thumbnails take the video's display ratio, turn and flip.
    void updateThumbnailGeometry();
    void setFrameAnimated(platform::Rect frame, bool display, bool animate);
    platform::Rect defaultWindowedFrame(platform::Rect current) const;
    double pixelMatchedRatio(double ratio) const;
    void sizeToRatio(double ratio);
    void sizeToUserVideoSize();
    void sizeToFitScreen();
    void zoomInWindow(double ratio);
    double relativeSize() const;
    double steppedRatio(double step) const;
    void resizeOrZoom(double ratio);
    void scheduleSizeSubmessage();
    windowgeometry::VideoSizeInfo videoSizeInfo() const;
    platform::Size displaySize() const;
    platform::Size shownSize() const;
    // Enabled, disabled or not a picture action.
    std::optional<bool> validateVideoItem(const platform::UserInterfaceItem& item) const;

    // --- Zoom, aspect, rotation ---------------------------------------------------------------------------------------
    void zoomStep(double step);
    void quitZoom();
    void moveZoom(double dx, double dy);
    void magnify(double magnification);
    void smartMagnify();
    // One step of a two-finger turn (degrees, counter-clockwise positive; the phase of the gesture): the turn adds up
    // from its start; past 45 degrees the picture turns a quarter that way, and again every 90 degrees further.
    void rotateGesture(double degrees, unsigned phase);
    void changeAspectRatio(long tag);
    void updateLayoutType(const std::shared_ptr<Track>& track, std::optional<AspectRatio> ratio,
                          std::optional<double> customRatio);
    void toggleFillScreen(bool alternate);
    void rotate(bool left);
    void flip(bool horizontal);
    void revertTransform();
    void rotateFrame();

    // --- Decoding ---------------------------------------------------------------------------------------------------
    // The decode mode of the shown track (tag 0 software, 1 hardware, 2 hardware with retry).
    void changeVideoDecodeMode(long tag);
    // Tone mapping (tag 0 bypass, 1 BT.709) or the HDR brightness (any other tag t asks for −t nits).
    void changeHDRToneMapping(long tag);
    void deinterlacerDidChange();
    // The main video track of FFmpeg media is HDR (and, when Dolby Vision, HDR-compatible).
    bool canToneMapHDR() const;
    // Pops up the HDR menu from the sender when it is a view, else from the window's own HDR button.
    void hdrButtonClicked(Object* sender);
    // The control bar's menus: each pops up from the button that sent it (nothing for any other sender) with a
    // disabled header and the current choices; the window confines them above its bottom edge.
    void playSpeedButtonClicked(Object* sender);
    void gotoButtonClicked(Object* sender);
    void remoteFormatButtonClicked(Object* sender);
    void chooseSubtitleButtonClicked(Object* sender);
    // The area a menu of this window may use on a screen: the screen's frame, its bottom raised to the window's.
    std::optional<platform::Rect> menuConfinement(const platform::Rect& screenFrame) const;
    // The last menu a control-bar button built (tests read it after the pop-up returns).
    const std::shared_ptr<platform::Menu>& lastButtonMenu() const { return lastButtonMenu_; }
    // Opens the repeat-range popover from the window's range-repeat button, or closes the one it shows (after
    // clearing the range when Option is held).
    void rangeRepeatButtonClicked(Object* sender);
    std::shared_ptr<RangeRepeatViewController> rangeRepeatUI() const { return rangeRepeatUI_.lock(); }
    // Where the HDR menu pops up for a sender: the sender when it is a view, else the window's HDR button.
    std::shared_ptr<platform::View> hdrMenuAnchor(Object* sender) const;

    // --- Theme ------------------------------------------------------------------------------------------------------
    // "Tavren_theme": 0 dark, 1 light, else the system's; the window's appearance and its player view follow.
    void updateTheme();

    // --- Subtitle display -------------------------------------------------------------------------------------------
    // Tag below 0: every enabled subtitle track (all off when any is shown here, else all on); 0 or more: the track of
    // that identifier.
    void toggleSubtitleDisplay(long tag);
    // Shows the track in this window with the options given, else its language's saved ones.
    void applySubtitleOutput(const std::shared_ptr<Track>& track,
                             const std::optional<SubtitleDisplayOptions>& options = std::nullopt);
    // Stops showing the track here; a track no window shows and no speaker speaks is switched off.
    void updateSubtitleOutlets(const std::shared_ptr<Track>& track);
    void toggleSubtitleHidden();
    void setOSDType(PlayerLayer::OSDType type);
    // 1 when every enabled subtitle track is shown here, 0 when none is (or there is none), -1 otherwise.
    int subtitleDisplayState() const;
    std::optional<bool> validateSubtitleDisplayItem(const platform::UserInterfaceItem& item) const;

    // --- Video filters ----------------------------------------------------------------------------------------------
    // Makes `eq` the window's equaliser and shows it on the picture; with a message, says so and saves the track's
    // state. Re-applying the current stored preset does nothing.
    void applyVideoEQ(const VideoEQ& eq, std::optional<std::string> message = std::nullopt,
                      std::optional<std::string> info = std::nullopt) override;
    // Sets one input of the named filter ("enabled" switches it); the running picture follows at once. A preset or
    // the default equaliser first becomes a working copy, so stored filters never change.
    void applyVideoFilter(const std::string& filterName, const std::any& value, const std::string& key);
    // The value of one input of the named filter ("enabled" gives a bool), or none.
    std::any videoEQValue(const std::string& filterName, const std::string& key) const;
    // Gives the player layer the equaliser while a filter is enabled, none otherwise, and redraws the picture.
    void updateLayerVideoEQ();
    // The master switch: sends "enabled" with its value to every filter.
    void setUsesVideoEQ(bool on);
    void addFilter(const std::string& filterName, bool enabled);
    void removeFilter(const std::string& filterName);
    void revertFilter(const std::string& filterName);
    void removeAllFilters();
    void toggleVideoEQPreset(int64_t presetId);
    void toggleFilter(int64_t tag);
    void updateVideoEQPreset(int64_t presetId);
    void addVideoEQPreset();

    // --- Screenshots ------------------------------------------------------------------------------------------------
    // The folder shots go to: "Tavren_screenshotDirectoryURL", else the Downloads folder; nothing when neither exists.
    static std::optional<std::filesystem::path> screenshotFolder();
    // Renders the window as it is shown (controls and user overlays hidden) and encodes it; the completion gets the
    // file's bytes on the main queue 0.1 s later. False when no capture starts.
    bool captureScreenshot(ImageFormat format, std::function<void(std::vector<uint8_t>)> completion);
    void saveScreenshot();
    void copyScreenshot();
    // Writes one shot: the file name from the media's address and the play time, made safe; the written path.
    std::optional<std::filesystem::path> writeScreenshot(const std::vector<uint8_t>& data,
                                                         const std::filesystem::path& folder, const std::string& mediaURL,
                                                         ImageFormat format) const;
    // The window's contents as they are shown, at the screen's scale (our own drawing, not the window server's).
    platform::Image renderWindow() const;

    // --- Messages ---------------------------------------------------------------------------------------------------
    // The window's own status message (the document's messages go to every window).
    void showMessage(const std::string& title, const std::string& info = {}, bool digits = false);

    // Saves the video track's state now, or coalesced 0.25 s later.
    void saveTrackState(bool delayed);

private:
    friend class PlayerPlatformWindow;
    void setUp(platform::Rect contentRect);
    void wakeUp();
    void registerActions();
    void mediaDidChange();
    void applyMediaUpdate(bool includeTimeOverlay);
    void onMain(std::function<void(PlayerWindowImpl&)> block);
    void ud_topmostModeDidChange();
    void ud_keepsWindowAspectRatioDidChange();
    std::vector<std::shared_ptr<Track>> enabledSubtitleTracks() const;
    bool isDisplayedHere(const std::shared_ptr<Track>& track) const;
    void subtitleDisplayDidChange();
    bool handleEscape();
    void setLayout(VideoLayoutType type);
    std::shared_ptr<Document> boundDocument() const { return document(); }

    std::shared_ptr<PlayerPlatformWindow> window_;
    std::shared_ptr<PlayerViewAdaptor> playerView_;
    std::shared_ptr<PicturePresenter> presenter_;
    std::shared_ptr<MouseActionController> mouseActionController_;
    bool isRoundedCorner_ = true;
    // The radius of the rounded corners of the window's frame, in points.
    static constexpr double kPlayerWindowCornerRadius = 6;
    ResizeCenter resizeCenter_ = ResizeCenter::automatic;
    bool isPIP_ = false;
    VideoEQ videoEQ_;
    bool usesVideoEQ_ = true;
    std::optional<int64_t> lastAppliedVideoEQId_;
    std::string changedFilterName_;
    DelayedActionPerformer magnifyPerformer_;
    float rotationAngle_ = 0;
    bool isPopupMenuVisible_ = false;
    DelayedActionPerformer additionalSubmessagePerformer_;
    DelayedActionPerformer trackStatePerformer_;
    int trackStateSaveCount_ = 0;
    bool observingPlayer_ = false;
    std::weak_ptr<Observable> observedPlayer_;
    std::weak_ptr<Observable> observedPlayerLayer_;
    std::vector<std::string> observedSettings_;
    bool capturing_ = false;
    std::shared_ptr<platform::Menu> lastButtonMenu_;
    platform::NotificationToken systemThemeToken_;
    platform::NotificationToken pipStartToken_, pipStopToken_;
    void pipModeDidChange();
    std::weak_ptr<RangeRepeatViewController> rangeRepeatUI_;
    std::shared_ptr<platform::Popover> rangeRepeatPopover_;
    std::shared_ptr<platform::PopoverDelegate> popoverCloser_;
    std::shared_ptr<platform::MenuDelegate> menuConfiner_;
    void popUpButtonMenu(const std::shared_ptr<platform::Menu>& menu, const std::shared_ptr<platform::View>& button,
                         bool ownButton, double shift);
};

}  // namespace tavren
