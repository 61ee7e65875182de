/*
 * The fixture swaps process-wide hooks for test versions: the player window controller factory,
 * the document hooks and the shared DocumentController. With the factory in place, a window
 * controller request yields a FakeWindowController around a FakePlayerWindow, and what the
 * document asks of that window ends up in public fields which the test reads, or fills beforehand
 * to steer the answers. Time moves when the test calls `advance`, which also runs the main queue's
 * work. Setup and teardown are a pair: a derived fixture that overrides either one has to call it
 * here as well.
 */
#pragma once
// Fakes for the document's tests: a player window with its overlay, its controller, a DocumentUI that records the
// hooks around every change, and a fixture that registers the settings' defaults, makes the test thread the main
// thread and installs a virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/MediaStates.h"
#include "application/foundation/Settings.h"
#include "application/player/tests/TestDoubles.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren::testing {

// A playlist panel that keeps its selection and search text.
class FakePlaylistPanel : public PlaylistPanel {
public:
    platform::IndexSet selectedRows() const override { return selection; }
    void selectRow(size_t row) override {
        // Starts from an empty set, so the new row replaces the old selection; a test that needs
        // several rows selected fills `selection` itself.
        selection = platform::IndexSet();
        selection.insert(static_cast<long>(row));
    }
    std::string searchText() const override { return text; }
    void setSearchText(const std::string& t) override { text = t; }
    void showCurrentItem() override { ++currentItemShown; }
    void beginSearchEditMode() override { ++searchEdits; }

    platform::IndexSet selection;
    std::string text;
    int currentItemShown = 0;
    int searchEdits = 0;
};

// A subtitle overlay that records what the output changes set.
class FakeOverlay : public SubtitleOutputOverlay {
public:
    void setSubtitleStyle(const SubtitleStyle& s) override { style = s; }
    void setLocation(const SubtitleOSDLocation& l) override { location = l; }
    void setMargin(platform::Size m) override { margin = m; }
    // The flag is ignored: a call with false counts as a render too.
    void setNeedsRender(bool) override { ++renders; }
    // These stay empty until the matching setter runs, which tells "not set" apart from "set to a
    // default value".
    std::optional<SubtitleStyle> style;
    std::optional<SubtitleOSDLocation> location;
    std::optional<platform::Size> margin;
    int renders = 0;
};

// The platform window and the MessageOSD are real objects, so a test can make the window key or
// read the message shown; the rest is plain fields.
class FakePlayerWindow : public PlayerWindow {
public:
    FakePlayerWindow()
        : window_(std::make_shared<platform::Window>(platform::Rect(0, 0, 640, 360), platform::WindowStyleMask::titled)),
          osd_(std::make_shared<MessageOSD>()) {}
    std::shared_ptr<platform::Window> window() const override { return window_; }
    std::shared_ptr<MessageOSD> messageOSD() const override { return osd_; }
    bool isPIPAvailable() const override { return pipAvailable; }
    bool canFillScreen() const override { return fillScreen; }
    // The order of the pair matters: HDR first, Dolby Vision second.
    std::pair<bool, bool> dynamicRange() const override { return {isHDR, isDolbyVision}; }
    void setDrawsBackground(bool on) override { drawsBackground = on; }
    std::shared_ptr<PlayerOutlet> playerOutlet() const override { return layer; }
    std::shared_ptr<PlaylistPanel> playlistPanel() const override { return panel; }
    void showPlaylistPanel() override { ++panelShown; }
    // No timer starts here. The field holds the last requested delay: after scheduleHideUI(3) it
    // is 3, and after cancelHideUI it is empty, just as if nothing had been scheduled.
    void scheduleHideUI(double seconds) override { hideUIAfter = seconds; }
    void cancelHideUI() override { hideUIAfter.reset(); }
    void invalidateWindowedState() override { ++windowedStateInvalidations; }
    std::vector<std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleOutputOverlay>>> subtitleOverlays()
        const override {
        return overlays;
    }
    void setMessageStyle(const SubtitleStyle& s) override { messageStyle = s; }
    void refreshFullScreenTimeOSD() override { ++timeOSDRefreshes; }
    std::shared_ptr<Track> videoTrack() const override { return shownVideoTrack; }
    std::shared_ptr<Track> shownVideoTrack;  // the video track the window shows, when a test sets one
    int timeOSDRefreshes = 0;

    // Tests that route tracks to the window give it a layer.
    std::shared_ptr<PlayerOutlet> layer;
    // Kept under its fake type so that tests reach the counters, while playlistPanel() hands out
    // the same object as a PlaylistPanel.
    std::shared_ptr<FakePlaylistPanel> panel = std::make_shared<FakePlaylistPanel>();
    int panelShown = 0;
    std::optional<double> hideUIAfter;
    int windowedStateInvalidations = 0;
    std::vector<std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleOutputOverlay>>> overlays;
    std::optional<SubtitleStyle> messageStyle;

    bool pipAvailable = false;
    bool fillScreen = false;
    bool isHDR = false;
    bool isDolbyVision = false;
    std::optional<bool> drawsBackground;

private:
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<MessageOSD> osd_;
};

class FakeWindowController : public PlayerWindowController {
public:
    FakeWindowController() : playerWindow_(std::make_shared<FakePlayerWindow>()) {}
    // Create the controller here and not with make_shared alone: the constructor does not pass the
    // player window's platform window to setWindow.
    static std::shared_ptr<FakeWindowController> make() {
        auto c = std::make_shared<FakeWindowController>();
        c->setWindow(c->playerWindow_->window());
        return c;
    }
    std::shared_ptr<PlayerWindow> playerWindow() const override { return playerWindow_; }
    std::shared_ptr<FakePlayerWindow> fake() const { return playerWindow_; }

private:
    std::shared_ptr<FakePlayerWindow> playerWindow_;
};

// Records will/did pairs as "will:<kind>:<source>" and "did:<kind>:<source>".
class RecordingUI : public DocumentUI {
public:
    explicit RecordingUI(std::shared_ptr<PlayerWindow> window = nullptr) : window_(std::move(window)) {}
    std::shared_ptr<PlayerWindow> playerWindow() const override { return window_; }
    // The kind is the object's numeric tag in decimal, so a tag of 3 gives an entry starting with
    // "will:3:".
    void willUpdateUI(const UIObject& o, UISource s) override {
        calls.push_back("will:" + std::to_string(o.tag()) + ":" + uiSourceName(s));
    }
    void didUpdateUI(const UIObject& o, UISource s) override {
        calls.push_back("did:" + std::to_string(o.tag()) + ":" + uiSourceName(s));
        // Runs after the entry is stored, so the callback finds its own "did" in `calls`, and
        // updates it triggers are recorded behind it.
        if (afterUpdate) afterUpdate(o, s);
    }
    // Matches whole entries, not prefixes.
    size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    std::vector<std::string> calls;
    std::function<void(const UIObject&, UISource)> afterUpdate;

private:
    std::shared_ptr<PlayerWindow> window_;
};

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::setMainThread();
        // Static, so the defaults are registered once per process and not again for every test.
        static bool registered = false;
        if (!registered) {
            defaults::registerAppDefaults(*platform::UserDefaults::standard());
            registered = true;
        }
        setPlayerWindowControllerFactory([] { return FakeWindowController::make(); });
        setDocumentHooks({});
        DocumentController::setShared(std::make_shared<DocumentController>());
    }
    void TearDown() override {
        // Must come first: blocks still queued run while the factory, hooks and shared controller
        // are in place.
        platform::DispatchQueue::drainMain();
        setPlayerWindowControllerFactory(nullptr);
        setDocumentHooks({});
        DocumentController::setShared(nullptr);
    }
    // Writes to the standard defaults, which teardown does not restore; a test that changes a
    // setting has to put it back or later tests in the process see it.
    void set(defaults::Key key, const platform::PlistValue& value) {
        platform::UserDefaults::standard()->set(defaults::storedName(key), value);
    }
    void advance(double seconds) {
        // The clock moves before the drain, so main queue work that falls due within the interval
        // has run when this returns.
        clock->advanceSeconds(seconds);
        platform::DispatchQueue::drainMain();
    }

    // Declared before `scopedClock`, which is built from it. As members, both exist before SetUp
    // and outlive TearDown, so its drain still runs on virtual time.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scopedClock{clock};
};

}  // namespace tavren::testing
