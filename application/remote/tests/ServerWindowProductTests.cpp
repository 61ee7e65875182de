// The open-server window through the product put together: the menu's "Open Remote Server…" shows the window, a
// loopback WebDAV server behind a password is added through the form (its password in a private Secret Service),
// connected and browsed, and the chosen file opens in a document that plays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/foundation/Settings.h"
#include "application/remote/OpenServerViewController.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/shell/NowPlaying.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/QtSupport.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/NetworkFileManager.h"
#include "server-framework/tests/servers/TestServers.h"

using namespace tavren;
using platform::DispatchQueue;

namespace {

testsupport::SecretServiceSession* serverProductKeychain() {
    static testsupport::SecretServiceSession* session = [] {
        auto* s = new testsupport::SecretServiceSession();
        if (!s->start(testsupport::makeTempDir("secrets"))) ADD_FAILURE() << "no Secret Service: " << s->error();
        return s;
    }();
    return session;
}

void typeIntoServerForm(platform::TextField& field, const std::string& text) {
    field.selectText(nullptr);
    field.setEditedText(text);
    field.endEditing();
}

class ServerWindowProduct : public testaudio::CaptureFixture {
protected:
    static void SetUpTestSuite() {
        platform::qtsupport::ensureGui();
        ASSERT_TRUE(serverProductKeychain()->error().empty());
    }
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
        DispatchQueue::drainMain();
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        installProductWiring();
        controller = DocumentController::shared();
        documents = std::make_shared<DocumentShell>(controller);
        app = tavren::Application::make(documents);
        delegate = std::make_shared<AppDelegate>(app);
        app->setDelegate(delegate);
        app->setDocumentController(controller);
        app->finishLaunching();
        menus = std::make_shared<platform::ScriptedMenuPresenter>();
        platform::Menu::setPresenter(menus);
    }
    void TearDown() override {
        for (auto& document : controller->documents()) document->close();
        DispatchQueue::drainMain();
        if (auto window = OpenServerViewController::shownController())
            for (const auto& info : window->serverList()) {
                farshore::NetworkFileManager::shared().close(info);
                info.cleanup();
            }
        delegate->nowPlaying()->end();
        platform::Menu::setPresenter(nullptr);
        testaudio::CaptureFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testaudio::runClockUntil(*clock, predicate, seconds);
    }

    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<platform::ScriptedMenuPresenter> menus;
};

TEST_F(ServerWindowProduct, AFileChosenOnAnAddedWebDAVServerOpensAndPlays) {
    farshore::testservers::ServedFolder served;
    std::filesystem::create_directories(served.path() / "music");
    std::filesystem::copy_file(testsupport::fixture("playback/sine_1k_3s.flac"), served.path() / "music" / "tone.flac");
    testsupport::writeFile(served.path() / "music" / "tone.srt", "1\n00:00:00,500 --> 00:00:02,000\ntone\n");
    const std::string password = "s3cret-Tavren-pw";
    farshore::testservers::WebDAVServer server;
    if (!server.missing().empty()) GTEST_FAIL() << server.missing();
    ASSERT_TRUE(server.start(served.path(), "listener", password)) << server.error();

    // The command is enabled and shows the window.
    auto item = platform::MenuItem::make("Open Remote Server…", "openRemoteServer:");
    ASSERT_EQ(app->targetForAction("openRemoteServer:"), controller);
    EXPECT_TRUE(controller->validateUserInterfaceItem(*item));
    EXPECT_TRUE(app->sendAction("openRemoteServer:", nullptr, nullptr));
    auto window = OpenServerViewController::shownController();
    ASSERT_TRUE(window);
    auto ownWindow = window->viewIfLoaded()->window();
    ASSERT_TRUE(ownWindow && ownWindow->isVisible());
    EXPECT_EQ(ownWindow->title(), "Network Server");

    // "+" → WebDAV → the form, filled and added.
    menus->chooseTitle("WebDAV");
    window->addServerAction(window->openButton.lock().get());
    auto form = window->serverForm();
    ASSERT_TRUE(form);
    typeIntoServerForm(*form->hostField.lock(), "127.0.0.1");
    typeIntoServerForm(*form->port.lock(), std::to_string(server.port()));
    typeIntoServerForm(*form->username.lock(), "listener");
    typeIntoServerForm(*form->password.lock(), password);
    form->addButton.lock()->performClick(nullptr);
    ASSERT_EQ(window->serverList().size(), 1u);
    const auto info = window->serverList()[0];
    EXPECT_EQ(defaults::farshoreInfo(*platform::UserDefaults::standard()), window->serverList());
    // The password is in the keychain only: not in the stored settings.
    platform::UserDefaults::standard()->synchronize();
    const auto settings = testsupport::readFile(platform::UserDefaults::standardFilePath());
    EXPECT_EQ(settings.find(password), std::string::npos);

    // Connect (the table's double action), browse into the folder, pick the movie beside its subtitles, Open.
    auto table = window->serverListView.lock();
    table->selectRowIndexes(platform::IndexSet{0}, false);
    table->sendAction("connectAction:", table->target());
    ASSERT_TRUE(runUntil([&] { return window->browser && window->browser->browserView()->numberOfRows(0) == 1; }, 30));
    auto browser = window->browser->browserView();
    browser->selectRow(0, 0);
    ASSERT_TRUE(runUntil([&] { return browser->numberOfRows(1) == 2; }, 30));
    browser->selectRowIndexes(platform::IndexSet{0}, 1);
    browser->sendAction();
    ASSERT_TRUE(window->openButton.lock()->isEnabled());
    window->openButton.lock()->performClick(nullptr);
    EXPECT_FALSE(ownWindow->isVisible());

    ASSERT_TRUE(runUntil([&] {
        auto open = controller->documents();
        return open.size() == 1 && open[0]->hasMedia() && open[0]->player()->currentTime() >= 0.3;
    }));
    EXPECT_EQ(controller->documents()[0]->playlist()->currentItem()->url().absoluteString(),
              "tavren-internal://" + info.identifier + "/music/tone.flac");
    EXPECT_GT(testaudio::peak(hardware->capturedChannel(0)), 0.01);

    // The command shows the same window again, still connected.
    EXPECT_TRUE(app->sendAction("openRemoteServer:", nullptr, nullptr));
    EXPECT_EQ(OpenServerViewController::shownController(), window);
    EXPECT_TRUE(ownWindow->isVisible());
    EXPECT_TRUE(window->browser);
}

}  // namespace
