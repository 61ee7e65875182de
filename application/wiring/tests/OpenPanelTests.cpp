// File ▸ Open… in the product with its real file panel (the Qt host, off screen): where the panel starts, and whether
// the names it lists can be read in full.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/player/Player.h"
#include "application/menus/MainMenu.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductApplication.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using platform::DispatchQueue;
using platform::QtHost;

namespace {

std::pair<std::shared_ptr<platform::Menu>, long> openPanelMenuItem(const std::shared_ptr<platform::Menu>& menu,
                                                                   const std::string& action) {
    if (!menu) return {nullptr, -1};
    for (long i = 0; i < menu->numberOfItems(); ++i) {
        auto item = menu->itemAt(i);
        if (item->action() == action) return {menu, i};
        if (auto found = openPanelMenuItem(item->submenu(), action); found.first) return found;
    }
    return {nullptr, -1};
}

class ProductOpenPanel : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        static int argc = 1;
        static char name[] = "app_wiring_panel_tests";
        static char* argv[] = {name, nullptr};
        QtHost::start(argc, argv, platform::QtHostOptions{true});
        DispatchQueue::setMainThread();
        DispatchQueue::drainMain();
        installProductWiring();
        auto product = makeProductApplication();
        controller = DocumentController::shared();
        documents = product.documents;
        app = product.application;
        delegate = product.delegate;
        app->finishLaunching();
        MainMenu::load(app);
    }
    void TearDown() override {
        auto open = controller->documents();
        for (auto& document : open) document->close();
        DispatchQueue::drainMain();
        testaudio::CaptureFixture::TearDown();
    }

    // Chooses File ▸ Open… in the menu bar and reads the panel once it lists its folder's entries (with every
    // column as wide as its contents ask, or after ten seconds as it is then); then cancels it.
    std::optional<QtHost::ShownFilePanel> fileOpenAsShown() {
        auto [menu, index] = openPanelMenuItem(app->mainMenu(), "openDocument:");
        EXPECT_TRUE(menu) << "no Open… item in the menu bar";
        if (!menu) return std::nullopt;
        EXPECT_TRUE(platform::Menu::validate(*menu->itemAt(index)));
        std::optional<QtHost::ShownFilePanel> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Runs on the main queue, which the panel's own event loop turns while it is up.
        std::function<void()> look = [&] {
            auto shown = QtHost::shownFilePanel();
            bool fitted = shown && shown->listRead && !shown->columnWidths.empty();
            for (size_t c = 0; fitted && c < shown->columnWidths.size(); ++c)
                fitted = shown->columnWidths[c] >= shown->columnContentWidths[c];
            if (shown && (fitted || std::chrono::steady_clock::now() > deadline)) {
                seen = shown;
                QtHost::cancelShownFilePanel();
                return;
            }
            if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(5)) return;  // no panel came up
            // Again at the next turn of the panel's loop (a pause here would hold up the folder's reading).
            DispatchQueue::main()->async(look);
        };
        DispatchQueue::main()->async(look);
        menu->performActionForItemAt(index);  // returns once the panel is cancelled
        DispatchQueue::drainMain();
        EXPECT_TRUE(seen) << "no file panel came up";
        return seen;
    }
    static void expectEveryColumnFitted(const QtHost::ShownFilePanel& shown) {
        ASSERT_FALSE(shown.columnWidths.empty()) << "the panel shows no list with columns";
        for (size_t c = 0; c < shown.columnWidths.size(); ++c)
            EXPECT_GE(shown.columnWidths[c], shown.columnContentWidths[c]) << "column " << c << " cuts its contents off";
    }
    std::shared_ptr<tavren::Document> onlyDocument() const {
        return controller->documents().size() == 1 ? controller->documents().front() : nullptr;
    }

    std::shared_ptr<DocumentController> controller;
    std::shared_ptr<DocumentShell> documents;
    std::shared_ptr<tavren::Application> app;
    std::shared_ptr<AppDelegate> delegate;
};

// With no film opened yet the panel starts in the films folder the desktop names (XDG_VIDEOS_DIR), not in the shell's
// current folder; once a film has opened, in that film's folder. Each time every column shows its contents whole.
TEST_F(ProductOpenPanel, FileOpenStartsInTheFilmsFolderThenInTheLastFilmsFolderWithEveryColumnFitted) {
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(home && config);
    const std::filesystem::path films = std::filesystem::path(home) / "Our Films";
    std::filesystem::create_directories(films);
    std::ofstream(films / "An evening film whose name runs well past the width a list gives its names at first.mkv")
        << "x";
    std::filesystem::create_directories(config);
    std::ofstream(std::filesystem::path(config) / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Our Films\"\n";
    // The shell's current folder is another one.
    const auto shellFolder = std::filesystem::path(home) / "shell";
    std::filesystem::create_directories(shellFolder);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(shellFolder);

    auto first = fileOpenAsShown();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::filesystem::weakly_canonical(first->folder), std::filesystem::weakly_canonical(films));
    expectEveryColumnFitted(*first);

    // A film from the fixtures' folder opens and plays; the panel then starts there.
    const auto media = testsupport::fixture("playback/sine_1k_3s.flac");
    ASSERT_TRUE(std::filesystem::exists(media)) << media;
    delegate->openURLs(*app, {media.string()});
    ASSERT_TRUE(testaudio::runClockUntil(*clock, [&] {
        auto document = onlyDocument();
        return document && document->hasMedia() && document->player()->currentTime() >= 0.1;
    }, 60));
    auto second = fileOpenAsShown();
    std::filesystem::current_path(previous);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::filesystem::weakly_canonical(second->folder), std::filesystem::weakly_canonical(media.parent_path()));
    expectEveryColumnFitted(*second);
}

}  // namespace
