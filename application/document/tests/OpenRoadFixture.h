#pragma once
// The fixture of the tests that open real files through the document: the real Media and Player on the FFmpeg back
// end, the capture audio device and the virtual clock, and player windows whose player layer takes the tracks the
// document routes to them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "application/document/tests/DocumentTestSupport.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/video/PlayerLayer.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren::testing {

// A player window whose player layer takes the tracks the document routes to it.
class LayerWindow : public FakePlayerWindow {
public:
    std::shared_ptr<PlayerOutlet> playerOutlet() const override { return layer; }
    void resetAfterMediaClosed(bool idleLook, bool defaultVideoEQ) override { resets.push_back({idleLook, defaultVideoEQ}); }
    std::shared_ptr<PlayerLayer> layer = PlayerLayer::make();
    // What the window was asked to show after each close: (the empty look, the default video equaliser).
    std::vector<std::pair<bool, bool>> resets;
};

class LayerWindowController : public PlayerWindowController {
public:
    static std::shared_ptr<LayerWindowController> make() {
        auto c = std::make_shared<LayerWindowController>();
        c->setWindow(c->window_->window());
        return c;
    }
    std::shared_ptr<PlayerWindow> playerWindow() const override { return window_; }
    std::shared_ptr<LayerWindow> window_ = std::make_shared<LayerWindow>();
};

class OpenRoad : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        platform::DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*platform::UserDefaults::standard());
        setPlayerWindowControllerFactory([] { return LayerWindowController::make(); });
        setDocumentHooks({});
        DocumentController::setShared(std::make_shared<DocumentController>());
    }
    void TearDown() override {
        if (document) document->close();
        document.reset();
        platform::DispatchQueue::drainMain();
        setPlayerWindowControllerFactory(nullptr);
        DocumentController::setShared(nullptr);
        set(defaults::Key::mediaEndedAction, platform::PlistValue(int64_t(2)));
        set(defaults::Key::playlistEndedAction, platform::PlistValue(int64_t(0)));
        testaudio::CaptureFixture::TearDown();
    }
    void set(defaults::Key key, const platform::PlistValue& value) {
        platform::UserDefaults::standard()->set(defaults::storedName(key), value);
        platform::DispatchQueue::drainMain();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testaudio::runClockUntil(*clock, predicate, seconds, std::chrono::microseconds(300));
    }
    void makeDocument(const std::vector<std::filesystem::path>& files) {
        document = tavren::Document::make();
        document->makeWindowControllers();
        std::vector<MediaItemPtr> items;
        for (const auto& f : files) items.push_back(MediaItem::make(platform::URL::fileURL(f)));
        document->playlist()->append(items, nullptr);
    }
    std::filesystem::path fixture(const std::string& name) {
        auto path = testsupport::fixture(name);
        EXPECT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
        return path;
    }
public:
    std::vector<tavren::Document::MediaState> states;
    std::shared_ptr<tavren::Document> document;
};

}  // namespace tavren::testing
