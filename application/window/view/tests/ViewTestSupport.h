#pragma once
// The player view's test set-up: the settings' defaults, the test thread as the main thread, a virtual clock, the
// layer tree behind layer-backed views, and a player window (platform window plus the document's window) that holds
// a player view built by its interface builder.
#include <gtest/gtest.h>

#include <memory>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/foundation/Settings.h"
#include "application/window/view/PlayerView.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/quartzcore/Layer.h"
#include "platform/quartzcore/LayerCompositor.h"

namespace tavren::viewtests {

class TestPlatformWindow : public platform::Window, public PlayerViewWindowState {
public:
    using platform::Window::Window;
    std::shared_ptr<PlayerWindow> playerWindow() const override { return owner.lock(); }
    bool isPopupMenuVisible() const override { return popupMenuVisible; }
    bool isRepeatRangePopoverShown() const override { return repeatRangePopoverShown; }
    void updateVideoPanels() override { ++videoPanelUpdates; }

    std::weak_ptr<PlayerWindow> owner;
    bool popupMenuVisible = false;
    bool repeatRangePopoverShown = false;
    int videoPanelUpdates = 0;
};

class TestPlayerWindow : public PlayerWindow {
public:
    static std::shared_ptr<TestPlayerWindow> make(platform::Rect frame = {100, 100, 640, 360}) {
        auto pw = std::make_shared<TestPlayerWindow>();
        pw->platformWindow = platform::Window::create<TestPlatformWindow>(frame, platform::WindowStyleMask::titled |
                                                                                     platform::WindowStyleMask::resizable);
        pw->platformWindow->owner = pw;
        pw->view = PlayerView::load({0, 0, frame.width(), frame.height()});
        pw->platformWindow->setContentView(pw->view);
        return pw;
    }
    std::shared_ptr<platform::Window> window() const override { return platformWindow; }
    std::shared_ptr<MessageOSD> messageOSD() const override { return view->messageOSD(); }
    std::shared_ptr<PlayerOutlet> playerOutlet() const override { return view->playerLayer(); }
    void setDrawsBackground(bool on) override { view->playerLayer()->setDrawsBackground(on); }
    // What the window does when a document binds it: it keeps the document and hands it to its player view.
    void bind(const std::shared_ptr<Document>& document) {
        setDocument(document);
        view->setDocument(document);
    }

    std::shared_ptr<TestPlatformWindow> platformWindow;
    std::shared_ptr<PlayerView> view;
};

class PlayerViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::setMainThread();
        static bool once = false;
        if (!once) {
            defaults::registerAppDefaults(*platform::UserDefaults::standard());
            platform::View::setLayerFactory([] { return platform::Layer::make(); });
            platform::View::setLayerCompositor([](platform::GraphicsContext& c, platform::Layer& layer, platform::Rect) {
                platform::LayerCompositor::render(layer, c);
            });
            once = true;
        }
        setDocumentHooks({});
        platform::Application::shared()->activate();
    }
    void TearDown() override {
        platform::AnimationContext::reset();
        platform::DispatchQueue::drainMain();
    }
    void set(defaults::Key key, const platform::PlistValue& value) {
        platform::UserDefaults::standard()->set(defaults::storedName(key), value);
    }
    void advance(double seconds) {
        // In steps, so that animations tick and their completions run.
        for (double t = 0; t < seconds; t += 0.05) {
            clock->advanceSeconds(0.05);
            platform::DispatchQueue::drainMain();
        }
        platform::DispatchQueue::drainMain();
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scopedClock{clock};
};

}  // namespace tavren::viewtests
