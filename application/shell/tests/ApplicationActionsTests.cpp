#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "application/foundation/Localization.h"
#include "application/foundation/PreferencesImporter.h"
#include "application/shell/AboutWindowController.h"
#include "application/shell/Application.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {
namespace {

using Strings = std::vector<std::string>;

class ApplicationActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::drainMain();
        documents = std::make_shared<shelltests::FakeDocuments>();
        app = Application::make(documents);
        documents->take();
        presenter = std::make_shared<platform::ScriptedPanelPresenter>();
        platform::PanelPresenter::set(presenter);
    }
    void TearDown() override { platform::PanelPresenter::set(nullptr); }
    bool send(const std::string& action, long tag = 0) {
        auto item = platform::MenuItem::make("", action, "");
        item->setTag(tag);
        return app->sendAction(action, nullptr, item.get());
    }
    std::shared_ptr<shelltests::FakeDocuments> documents;
    std::shared_ptr<Application> app;
    std::shared_ptr<platform::ScriptedPanelPresenter> presenter;
};

TEST_F(ApplicationActionsTest, ASavedPlaylistOpensByItsTagAndAStaleTagDoesNothing) {
    app->setPlaylists({{"A", platform::URL::fileURL("/p/a.plist")}, {"B", platform::URL::fileURL("/p/b.plist")}});
    EXPECT_TRUE(send("openPlaylist:", 1));
    EXPECT_EQ(documents->take(), Strings{"open saved file:///p/b.plist"});
    EXPECT_TRUE(send("openPlaylist:", 2));
    EXPECT_TRUE(send("openPlaylist:", -1));
    EXPECT_EQ(documents->take(), Strings{});
}

TEST_F(ApplicationActionsTest, TheSettingsImportAsksFirstAndReportsItsResult) {
    presenter->answerAlert(0);  // Cancel
    send("importPreferences:");
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].text, localized("Import > Message"));

    presenter->answerAlert(1);  // Import, with nothing to import
    send("importPreferences:");
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(presenter->shown().size(), 3u);
    EXPECT_EQ(presenter->shown()[2].text, localized("Import > Failed"));

    platform::PropertyListSerialization::writeFile(
        PreferencesImporter::sourceFile(),
        platform::PlistValue(platform::PlistDictionary{{"Tavren_volume", platform::PlistValue(0.125)}}));
    presenter->answerAlert(1);
    send("importPreferences:");
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(presenter->shown().size(), 5u);
    EXPECT_EQ(presenter->shown()[4].text, localized("Import > Success"));
    EXPECT_DOUBLE_EQ(platform::UserDefaults::standard()->doubleValue("Tavren_volume"), 0.125);
}

TEST_F(ApplicationActionsTest, UpdatesAreThePackageManagersAndWebItemsNeedAnAddress) {
    // Run from its build, the program says how a copy built from the sources is updated.
    send("checkForUpdates:");
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].text, Application::updatesExplanation("/work/build/application/shell/tavren").first);
    EXPECT_EQ(presenter->shown()[0].text.find("package manager"), std::string::npos) << presenter->shown()[0].text;
    // Only a copy the system's packages installed is the package manager's to update.
    for (const auto& [path, packaged] : std::vector<std::pair<std::string, bool>>{{"/usr/bin/tavren", true},
                                                                                 {"/usr/lib/tavren/tavren", true},
                                                                                 {"/usr/local/bin/tavren", false},
                                                                                 {"/opt/tavren/bin/tavren", false},
                                                                                 {"", false}}) {
        const auto [message, details] = Application::updatesExplanation(path);
        EXPECT_EQ(message.find("package manager") != std::string::npos, packaged) << path << ": " << message;
        EXPECT_EQ(details.find("make install") != std::string::npos, !packaged) << path << ": " << details;
    }
    auto item = [](const std::string& action) { return platform::MenuItem::make("", action, ""); };
    EXPECT_EQ(Application::webSiteAddress(), "");
    // Without an address the web items are hidden, not shown disabled.
    for (const char* action : {"visitWebSite:", "viewFAQ:"}) {
        auto web = item(action);
        EXPECT_FALSE(app->validateUserInterfaceItem(*web)) << action;
        EXPECT_TRUE(web->isHidden()) << action;
    }
    EXPECT_FALSE(app->validateUserInterfaceItem(*item("installChromeExtension:")));
    EXPECT_TRUE(app->validateUserInterfaceItem(*item("checkForUpdates:")));
}

// The pages the web items open: the Korean page for a user whose first language is Korean, the site itself for any
// other (or no) language, each with its FAQ page; nothing without an address.
TEST(ApplicationWebPages, TheSitesPageFollowsTheFirstPreferredLanguage) {
    struct Case {
        std::string address;
        std::vector<std::string> languages;
        std::string site, faq;
    };
    const std::vector<Case> cases = {
        {"https://tavren.example", {"ko-KR", "en-US"}, "https://tavren.example/kr", "https://tavren.example/kr/faqs.html"},
        {"https://tavren.example/", {"ko"}, "https://tavren.example/kr", "https://tavren.example/kr/faqs.html"},
        {"https://tavren.example", {"en-US", "ko-KR"}, "https://tavren.example", "https://tavren.example/faqs.html"},
        {"https://tavren.example", {}, "https://tavren.example", "https://tavren.example/faqs.html"},
        {"https://tavren.example", {"xx-QQ"}, "https://tavren.example", "https://tavren.example/faqs.html"},
        {"", {"ko-KR"}, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Application::webSitePage(c.address, c.languages, false), c.site) << c.address;
        EXPECT_EQ(Application::webSitePage(c.address, c.languages, true), c.faq) << c.address;
    }
}

TEST_F(ApplicationActionsTest, TheApplicationMenusOwnItemsReachTheApplication) {
    // About: its window, made once and shown again by every later command, with the bundle's name and the version
    // line made of the short version and the build.
    EXPECT_TRUE(send("showAboutPanel:"));
    auto about = app->aboutWindowController();
    ASSERT_TRUE(about);
    auto window = about->windowIfLoaded();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(about->nameTextField.lock()->stringValue(), "Tavren");
    EXPECT_EQ(about->versionTextField.lock()->stringValue(), "0.1 (1)");
    EXPECT_EQ(Application::aboutVersionText(), "0.1 (1)");
    window->orderOut(nullptr);
    EXPECT_TRUE(send("showAboutPanel:"));
    EXPECT_EQ(app->aboutWindowController(), about);
    EXPECT_EQ(about->windowIfLoaded(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(presenter->shown().empty());
    window->close();
    // The preferences window is not there yet: its item stays disabled.
    EXPECT_FALSE(app->validateUserInterfaceItem(*platform::MenuItem::make("", "showPreferencesWindow:", "")));
    EXPECT_TRUE(send("hide:"));
    // Quit ends the run (the delegate, when there is one, saves on the way out).
    EXPECT_FALSE(app->isTerminated());
    EXPECT_TRUE(send("terminate:"));
    EXPECT_TRUE(app->isTerminated());
}

}  // namespace
}  // namespace tavren
