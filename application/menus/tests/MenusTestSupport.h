/*
 * Gives menu tests a common fixture that replaces the process-wide pieces a menu reads, then puts
 * them back. SetUp must install the window factory, the shared document controller and the hooks
 * before it makes the document and loads the menu. From there a test opens a media, makes a window
 * the main one with setMainWindow, and opens a menu to have it refreshed. Work posted to the main
 * queue runs only when drainMain is called, so tests drain before they check its results.
 */
#pragma once
// A main menu built by its interface builder over a document whose player plays a fake media, with a fake player
// window as the main player window (through the document hooks), the test thread as the main thread and a virtual
// clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/tests/DocumentTestSupport.h"
#include "application/foundation/Settings.h"
#include "application/player/Player.h"
#include "application/player/tests/TestDoubles.h"
#include "application/menus/MainMenu.h"
#include "application/shell/Application.h"
#include "application/shell/ShortcutTables.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren::testing {

class MenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::setMainThread();
        // User defaults and shortcut presets are process-wide, so they are registered for the
        // first test only and kept for the later ones.
        static bool registered = false;
        if (!registered) {
            defaults::registerAppDefaults(*platform::UserDefaults::standard());
            installBuiltInShortcutPresets();
            registered = true;
        }
        setPlayerWindowControllerFactory([] { return FakeWindowController::make(); });
        DocumentController::setShared(std::make_shared<DocumentController>());
        DocumentHooks hooks;
        // Reads the member at each call, so a later setMainWindow takes effect without new hooks.
        // It captures the fixture, which is why TearDown must replace the hooks.
        hooks.mainPlayerWindow = [this]() -> std::shared_ptr<PlayerWindow> { return mainWindow; };
        setDocumentHooks(hooks);
        // The process id and test name keep the folders of parallel runs apart.
        folder = std::filesystem::temp_directory_path() / ("menus-" + std::to_string(::getpid()) + "-" +
                                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        document = Document::make();
        window = std::make_shared<FakePlayerWindow>();
        window->setDocument(document);
        menu = MainMenu::load(nullptr);
        ASSERT_TRUE(menu);
    }
    void TearDown() override {
        // Queued work may still use the document and windows, so it runs before they go. The
        // second drain runs what closing and releasing queued, while the factory, hooks and shared
        // controller are still in place.
        platform::DispatchQueue::drainMain();
        if (document && document->player()) document->player()->close();
        menu.reset();
        mainWindow.reset();
        window.reset();
        document.reset();
        platform::DispatchQueue::drainMain();
        setPlayerWindowControllerFactory(nullptr);
        setDocumentHooks({});
        DocumentController::setShared(nullptr);
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    // The application's notifications around a change of the main player window.
    void setMainWindow(std::shared_ptr<PlayerWindow> next) {
        // Observers of the first notification still find the old window through the hook, and
        // those of the second find the new one. Passing null leaves no main window.
        auto& center = platform::NotificationCenter::defaultCenter();
        center.post(Application::willChangeMainPlayerWindowNotification);
        mainWindow = std::move(next);
        center.post(Application::didChangeMainPlayerWindowNotification);
    }
    // Opens a fake media with these tracks in the document's player.
    std::shared_ptr<Media> openMedia(std::vector<std::shared_ptr<TrackImpl>> tracks, const std::string& name = "movie.mkv") {
        backEnds.tracks = std::move(tracks);
        auto media = openFakeMedia(folder, name);
        document->player()->open(media, {});
        platform::DispatchQueue::drainMain();
        return media;
    }
    static std::vector<std::string> titles(const platform::Menu& m) {
        std::vector<std::string> result;
        for (auto& item : m.items()) result.push_back(item->isSeparatorItem() ? "-" : item->title());
        return result;
    }
    void open(platform::Menu& m) { m.willOpen(); }
    void close(platform::Menu& m) { m.didClose(); }
    void set(const std::string& name, const platform::PlistValue& value) {
        platform::UserDefaults::standard()->set(name, value);
    }

    std::filesystem::path folder;
    FakeBackEnds backEnds;
    // Must be declared before the scoped clock, which takes it as its initial value; members are
    // initialised in declaration order.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scopedClock{clock};
    std::shared_ptr<Document> document;
    std::shared_ptr<FakePlayerWindow> window;
    std::shared_ptr<PlayerWindow> mainWindow;
    std::shared_ptr<MainMenu> menu;
};

}  // namespace tavren::testing
