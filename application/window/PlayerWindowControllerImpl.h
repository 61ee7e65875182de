#pragma once
#include <functional>
// The window controller of a player window: owns the window, is its delegate, composes its title, and does the
// player's share of the full-screen transitions (the windowed level, layout and frame kept aside and restored, the
// black windows over the other screens). Made by the factory the composition root installs
// (installPlayerWindowControllerFactory), one per document window.
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/document/PlayerWindow.h"
#include "application/values/LayerTypes.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/TouchBarSeekBar.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Window.h"

namespace tavren {

class PlayerLayer;

class PlayerWindowControllerImpl final : public PlayerWindowController, public platform::WindowDelegate {
public:
    struct WindowedStates {
        platform::Rect frame{0, 0, 0, 0};
        int level = -1;  // negative: none recorded
        VideoLayoutType layoutType = VideoLayoutType::aspectFit;
        bool isValidFrame = false;
    };

    static std::shared_ptr<PlayerWindowControllerImpl> make();
    PlayerWindowControllerImpl();  // use make()
    ~PlayerWindowControllerImpl() override;

    std::shared_ptr<PlayerWindow> playerWindow() const override { return window_; }
    const std::shared_ptr<PlayerWindowImpl>& playerWindowImpl() const { return window_; }
    std::string windowTitleForDocumentDisplayName(const std::string& displayName) override;
    // The title for the document's current media (a network address never shows its password).
    std::string windowTitle() const;

    WindowedStates& windowedStates() { return windowedStates_; }
    // The window's shape changed while full-sized: a fresh windowed frame is computed on the way back.
    void invalidateWindowedFrame(VideoLayoutType layout);
    const std::vector<std::shared_ptr<platform::Window>>& blackOutScreenWindows() const { return blackOutWindows_; }
    void blackOutOtherScreens();
    // The control areas grow by the extra heights in full screen (32 above, 20 below) and return with 0; animated
    // through the constraints' animators (inside the current animation group) or set at once.
    void adjustControlAreaHeights(double upperExtra, double lowerExtra, bool animated = false);
    // The window's player view itself (none before it is made).
    std::shared_ptr<PlayerView> concretePlayerView() const;
    // The windows whose full-screen transitions the controller animates itself: none (the window switches at once)
    // when window resizes animate and the live transition is off, else the window alone.
    std::optional<std::vector<std::shared_ptr<platform::Window>>> customFullScreenWindows(platform::Window& window);
    // Moves the window's frame to the target in one animation group of the duration (or at once when window resizes
    // do not animate, the seek slider's tool tip hidden first) and runs the follow-up inside the same group.
    void animateFullScreenFrame(platform::Rect target, double duration, const std::function<void()>& followUp);
    void removeBlackOutWindows();
    void updateBlackOutWindows();

    // WindowDelegate
    void windowWillClose(platform::Window&) override;
    void windowWillEnterFullScreen(platform::Window&) override;
    void windowDidEnterFullScreen(platform::Window&) override;
    void windowWillExitFullScreen(platform::Window&) override;
    void windowDidExitFullScreen(platform::Window&) override;
    void windowDidFailToEnterFullScreen(platform::Window&) override;
    void windowDidFailToExitFullScreen(platform::Window&) override;
    std::optional<std::vector<std::shared_ptr<platform::Window>>> customWindowsToEnterFullScreenForWindow(
        platform::Window& window) override {
        return customFullScreenWindows(window);
    }
    std::optional<std::vector<std::shared_ptr<platform::Window>>> customWindowsToExitFullScreenForWindow(
        platform::Window& window) override {
        return customFullScreenWindows(window);
    }
    void windowStartCustomAnimationToEnterFullScreenWithDuration(platform::Window& window, double duration) override;
    void windowStartCustomAnimationToExitFullScreenWithDuration(platform::Window& window, double duration) override;
    platform::Rect windowWillPositionSheet(platform::Window&, platform::Window& sheet, platform::Rect proposed) override;
    // Zooming fits the video's shape into the default frame.
    platform::Rect windowWillUseStandardFrame(platform::Window& window, platform::Rect defaultFrame) override;

    // DocumentUI: the images of the touch-bar buttons.
    ButtonImage buttonImage(const UIObject& object, const std::any& value) const override;
    void setDocument(const std::shared_ptr<platform::Document>& document) override;

    // The touch bar. There is no such device on this platform: its items are built and bound to the document like
    // any control, and drawn as images (touchBarImages) for whoever wants to show them.
    void makeTouchBar();
    void dropTouchBarBindings();
    bool hasTouchBar() const { return touchBarPlayButton_ != nullptr; }
    const std::shared_ptr<platform::Button>& touchBarPlayButton() const { return touchBarPlayButton_; }
    const std::shared_ptr<platform::Button>& touchBarShuffleButton() const { return touchBarShuffleButton_; }
    const std::shared_ptr<platform::Button>& touchBarRepeatModeButton() const { return touchBarRepeatModeButton_; }
    const std::shared_ptr<platform::Button>& touchBarPreviousButton() const { return touchBarPreviousButton_; }
    const std::shared_ptr<platform::Button>& touchBarNextButton() const { return touchBarNextButton_; }
    const std::shared_ptr<TouchBarSeekBar>& touchBarSeekBar() const { return touchBarSeekBar_; }
    // The items a press sends an action from, by name, in the bar's order (play, previous, next, shuffle, repeat
    // mode, the seek bar's slider); empty while no document is bound. A press sends the item's action with no
    // target, so the key window's responder chain answers it.
    std::vector<std::pair<std::string, std::shared_ptr<platform::Control>>> touchBarItems() const;
    double lastTouchBarTimeUpdateTime() const { return lastTouchBarTimeUpdateTime_; }
    // Each item as a picture: "play", "previous", "next", "shuffle", "repeatMode", "seekBar".
    std::map<std::string, platform::Image> touchBarImages(double scale = 2) const;

    // The height of the window's own title bar, under which sheets start.
    static constexpr double kTitleBarHeight = 22;  // the player view's title bar
    // The level of a black window over another screen (the screen-saver level).
    static constexpr int kBlackOutLevel = 1000;

    // The fade of the black windows in and out.
    static constexpr double kBlackOutFadeDuration = 1.0;

    // Events of the full-screen transitions, in order, for tests and diagnostics ("willEnter", "customEnter",
    // "didEnter", "willExit", "customExit", "didExit", "failedEnter", "failedExit").
    const std::vector<std::string>& transitionLog() const { return transitionLog_; }

private:
    void setUp();
    void restoreWindowedLayout();
    // A fresh windowed frame when the kept one is no longer valid: the default size for the current video placed
    // against the kept frame, or against the screen's visible frame when none was kept.
    void validateWindowedFrame(platform::Window& window);
    bool isOurWindow(const platform::Window& window) const;
    // The full-screen page's choices: playing once the window is in full screen, pausing as it starts to leave.
    void playOnEnteringFullScreen(Document& document);
    void scheduleVideoPanelsUpdate();
    void pauseOnLeavingFullScreen(Document& document);
    std::shared_ptr<PlayerWindowImpl> window_;
    WindowedStates windowedStates_;
    std::vector<std::shared_ptr<platform::Window>> blackOutWindows_;
    std::vector<std::string> transitionLog_;
    std::string blacksOutPath_;
    std::string touchBarPath_;
    std::shared_ptr<platform::Button> touchBarPlayButton_, touchBarShuffleButton_, touchBarRepeatModeButton_,
        touchBarPreviousButton_, touchBarNextButton_;
    std::shared_ptr<TouchBarSeekBar> touchBarSeekBar_;
    double lastTouchBarTimeUpdateTime_ = 0;
    std::weak_ptr<Document> boundDocument_;
};

// Installs the product's player window controllers as the documents' window-controller factory; each new window's
// player layer is handed to equipLayer (the composition root gives it the subtitle overlays).
void installPlayerWindowControllerFactory(std::function<void(PlayerLayer&)> equipLayer = nullptr);

}  // namespace tavren
