#pragma once
// The product put together for the panels' tests: the composition root installed, the application object with its
// delegate, and documents opened the way a user's open request opens them, each in a real player window whose
// player view hosts the panels its builders made.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <functional>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/playlist/PlaylistPanelView.h"
#include "application/playlist/Playlist.h"
#include "application/wiring/ProductApplication.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PlayerView.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Slider.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/QtSupport.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren::paneltests {

namespace fs = std::filesystem;

class ProductPanels : public testaudio::CaptureFixture {
protected:
    static void SetUpTestSuite() { platform::qtsupport::ensureGui(); }
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        platform::DispatchQueue::setMainThread();
        platform::DispatchQueue::drainMain();
        // Each test has its own clock: an animation left running by the one before would wait for its old time.
        platform::AnimationContext::reset();
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        installProductWiring();
        controller = DocumentController::shared();
        documents = std::make_shared<DocumentShell>(controller);
        app = tavren::Application::make(documents);
        delegate = std::make_shared<AppDelegate>(app);
        app->setDelegate(delegate);
        app->finishLaunching();
        folder = testsupport::makeTempDir("panels");
    }
    void TearDown() override {
        auto open = controller->documents();
        for (auto& document : open) document->close();
        platform::DispatchQueue::drainMain();
        testaudio::CaptureFixture::TearDown();
    }
    // The application as the program makes it, in place of the one set up above: the inspector's and the report's
    // commands, the document controller in the responder chain.
    void useProductApplication() {
        auto product = makeProductApplication();
        documents = product.documents;
        app = product.application;
        delegate = product.delegate;
        app->finishLaunching();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 30) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }
    // A copy of a fixture in the test's folder under another name.
    fs::path copyFixture(const std::string& fixture, const std::string& name, const std::string& subfolder = {}) {
        const auto source = testsupport::fixture(fixture);
        EXPECT_TRUE(fs::exists(source)) << "missing fixture (scripts/make-fixtures.sh): " << source;
        fs::create_directories(folder / subfolder);
        const auto target = folder / subfolder / name;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        return target;
    }
    // Opens the files as a user's open request does; the document once it is ready to play (paused).
    std::shared_ptr<tavren::Document> open(const std::vector<fs::path>& paths) {
        std::vector<std::string> requests;
        for (const auto& p : paths) requests.push_back(p.string());
        const size_t before = controller->documents().size();
        delegate->openURLs(*app, requests);
        std::shared_ptr<tavren::Document> document;
        const bool ready = runUntil([&] {
            auto all = controller->documents();
            if (all.size() != before + 1 || !all.back()->hasMedia() || all.back()->playerWindows().empty()) return false;
            document = all.back();
            return document->mediaState() == tavren::Document::MediaState::readyToPlay;
        }, 60);
        EXPECT_TRUE(ready);
        if (!ready) return nullptr;
        document->player()->pause();
        document->playerWindows().front()->window()->makeKeyAndOrderFront();
        platform::DispatchQueue::drainMain();
        return document;
    }
    // The multi-track film with an English subtitle file beside it.
    std::shared_ptr<tavren::Document> openMovieWithSubtitleFile() {
        const auto movie = copyFixture("media/multi.mkv", "movie.mkv");
        std::ofstream(folder / "movie.en.srt") << "1\n00:00:00,100 --> 00:00:00,900\nBeside\n\n";
        return open({movie});
    }
    static std::shared_ptr<PlayerWindowImpl> windowOf(const tavren::Document& document) {
        return std::dynamic_pointer_cast<PlayerWindowImpl>(document.playerWindows().front());
    }
    static std::shared_ptr<PlayerView> viewOf(const tavren::Document& document) {
        auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(windowOf(document)->playerView());
        return bridge ? bridge->playerView() : nullptr;
    }
    template <typename P>
    static std::shared_ptr<P> panelOf(const tavren::Document& document, ControlPanelTab tab) {
        auto view = viewOf(document);
        return view ? std::dynamic_pointer_cast<P>(view->panels().at(tab).view) : nullptr;
    }
    static std::vector<std::shared_ptr<Track>> tracksOf(const tavren::Document& document, MediaType type) {
        std::vector<std::shared_ptr<Track>> result;
        auto media = document.player()->media();
        for (const auto& r : *media->resources())
            for (const auto& t : r.tracks)
                if (t->impl()->mediaType() == type) result.push_back(t);
        return result;
    }

    // Types a text into a field as a user does (click into it, replace all, Return): the field's bindings write it.
    // A field that reads as text until clicked gets the click (through its window, where its table decides).
    static void typeInto(platform::TextField& field, const std::string& text) {
        if (auto w = field.window(); w && !field.isEditable()) {
            const auto b = field.bounds();
            const auto at = field.convertPointToView({b.midX(), b.midY()}, nullptr);
            auto hit = w->frameView()->hitTest(at);
            ASSERT_EQ(hit.get(), &field) << "a click there reaches " << (hit ? hit->className() : "nothing");
            w->sendEvent(platform::Event::mouse(platform::EventType::leftMouseDown, at, 0, 1, w));
            w->sendEvent(platform::Event::mouse(platform::EventType::leftMouseUp, at, 0, 1, w));
        } else {
            field.selectText(nullptr);
        }
        ASSERT_TRUE(field.isEditing()) << "the field does not edit";
        field.setEditedText(text);
        field.endEditing(platform::TextMovement::returnKey);
    }

    // The point of a slider's bar (in the slider) whose value is nearest the value.
    static platform::Point barPointFor(platform::Slider& slider, double value) {
        auto cell = slider.sliderCell();
        const platform::Rect b = slider.bounds();
        platform::Point best = {b.midX(), b.midY()};
        double bestError = std::numeric_limits<double>::infinity();
        for (int i = 0; i <= 400; ++i) {
            const double t = i / 400.0;
            platform::Point p = slider.isVertical() ? platform::Point{b.midX(), b.minY() + t * b.height()}
                                                    : platform::Point{b.minX() + t * b.width(), b.midY()};
            double error = std::fabs(cell->valueForPoint(p) - value);
            if (error < bestError) bestError = error, best = p;
        }
        return best;
    }
    // Drags a slider's knob as a user does (press on the knob, drag to the bar's point nearest the value, release):
    // the slider's bindings write the values it passes.
    static void dragSlider(platform::Slider& slider, double value) {
        auto cell = slider.sliderCell();
        const platform::Point best = barPointFor(slider, value);
        const platform::Rect knob = cell->knobRectFlipped(slider.isFlipped());
        auto window = slider.window();
        auto at = [&](platform::EventType type, platform::Point p) {
            return platform::Event::mouse(type, slider.convertPointToView(p, nullptr), 0, 1, window);
        };
        slider.mouseDown(at(platform::EventType::leftMouseDown, {knob.midX(), knob.midY()}));
        slider.mouseDragged(at(platform::EventType::leftMouseDragged, best));
        slider.mouseUp(at(platform::EventType::leftMouseUp, best));
    }

    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<AppDelegate> delegate;
    fs::path folder;
};

}  // namespace tavren::paneltests
