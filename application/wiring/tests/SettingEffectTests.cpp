// End to end through the product's wiring: a real document plays a file in the product's player window while the
// user changes a setting on its preferences page (the page's own control, as a click or a chosen item sends it).
// Each test sees the player act on the change: the AirPlay button and its picker, the default video filter preset
// on the next film's picture, playing on entering and pausing on leaving full screen, the menu bar in full screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "application/airplay/session/AirPlaySession.h"
#include "application/airplay/session/LoopbackReceiverRoute.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/PlayerWindow.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Settings.h"
#include "application/media/EQPresets.h"
#include "application/player/Player.h"
#include "application/preferences/AirPlayPage.h"
#include "application/preferences/Pages.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PlayerView.h"
#include "application/wiring/DocumentAirPlay.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/avfoundation/RoutePicker.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

using namespace platform;

class SettingEffect : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        static int argc = 1;
        static char name[] = "app_wiring_setting_tests";
        static char* argv[] = {name, nullptr};
        QtHost::start(argc, argv, QtHostOptions{true});
        DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*store());
        for (const auto& [key, value] : store()->persistentDomain()) store()->removeObject(key);
        installProductWiring();
        store()->set(defaults::storedName(defaults::Key::animationType), int64_t(0));
        presenter = std::make_shared<ScriptedMenuPresenter>();
        Menu::setPresenter(presenter);
    }
    void TearDown() override {
        if (document) document->close();
        document.reset();
        DispatchQueue::drainMain();
        Menu::setPresenter(nullptr);
        for (const auto& [key, value] : store()->persistentDomain()) store()->removeObject(key);
        testaudio::CaptureFixture::TearDown();
    }
    static std::shared_ptr<UserDefaults> store() { return UserDefaults::standard(); }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 30) {
        return testsupport::runEventsUntil(predicate, seconds, testaudio::oneBufferStep(*clock), std::chrono::milliseconds(2));
    }
    // A document playing the film in the product's window.
    void openPlaying(const char* fixture = "av-640x360-10s.mp4") {
        auto file = testsupport::fixture(fixture);
        ASSERT_TRUE(std::filesystem::exists(file)) << "missing fixture " << file;
        document = Document::make();
        DocumentController::shared()->addDocument(document);
        document->makeWindowControllers();
        document->playlist()->append({MediaItem::make(URL::fileURL(file))}, nullptr);
        document->perform("openMedia:", nullptr);
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
        ASSERT_TRUE(runUntil([&] { return document->player()->isPlaying(); }));
    }
    std::shared_ptr<PlayerWindowImpl> window() {
        for (const auto& w : document->playerWindows())
            if (auto impl = std::dynamic_pointer_cast<PlayerWindowImpl>(w)) return impl;
        return nullptr;
    }
    std::shared_ptr<PlayerView> playerView() {
        auto w = window();
        return w && w->playerView() ? std::dynamic_pointer_cast<PlayerView>(w->playerView()->view()) : nullptr;
    }
    // The AirPlay button of the tool bar: shown, and holding a route picker.
    bool airPlayButtonShown() {
        auto host = playerView()->airPlayRoutePickerHostView.lock();
        return host && !host->isHidden() && host->superview() && !host->superview()->isHidden();
    }
    std::shared_ptr<RoutePickerView> picker() {
        auto host = playerView()->airPlayRoutePickerHostView.lock();
        if (!host || host->subviews().empty()) return nullptr;
        return std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    }
    // Clicks the page's check box for the setting.
    static void click(PreferencePageView& page, const char* storedName) {
        auto box = std::dynamic_pointer_cast<Control>(page.controlWithIdentifier(storedName));
        ASSERT_TRUE(box) << storedName;
        box->performClick(nullptr);
    }

    // Enters or leaves full screen; the transition is over once its did step has run.
    void toggleFullScreen() {
        auto& w = *window()->platformWindow();
        auto controller = std::dynamic_pointer_cast<PlayerWindowControllerImpl>(w.delegate());
        ASSERT_TRUE(controller);
        const char* last = w.isFullScreen() ? "didExit" : "didEnter";
        w.toggleFullScreenDirectly(nullptr);
        ASSERT_TRUE(runUntil([&] { return controller->transitionLog().back() == last; }, 5)) << last;
    }

    std::shared_ptr<ScriptedMenuPresenter> presenter;
    std::shared_ptr<Document> document;
};

TEST_F(SettingEffect, UntickingUseAirPlayTakesTheAirPlayButtonAndItsPickerAwayAndTickingBringsThemBack) {
    openPlaying();
    ASSERT_TRUE(runUntil([&] { return airPlayButtonShown() && picker(); }));
    EXPECT_TRUE(documentHooks().canUseAirPlay(*document));
    // The tool bar's other buttons, by their tags: a film without subtitles, HDR or Dolby Vision shows none of
    // theirs; what it shows stays as it is when AirPlay goes.
    auto tools = playerView()->avsToolBar.lock();
    ASSERT_TRUE(tools);
    auto shownTags = [&] {
        std::vector<long> tags;
        for (long tag = 1; tag <= 6; ++tag) {
            auto button = tools->viewWithTag(tag);
            EXPECT_TRUE(button) << "no button tagged " << tag;
            if (button && !button->isHidden()) tags.push_back(tag);
        }
        return tags;
    };
    const auto others = shownTags();
    for (long tag : {3L, 5L, 6L}) EXPECT_EQ(std::count(others.begin(), others.end(), tag), 0) << tag;

    auto page = AirPlayPageView::make(*store());
    click(*page, "Tavren_usesAirPlay");
    EXPECT_FALSE(store()->boolValue("Tavren_usesAirPlay"));
    ASSERT_TRUE(runUntil([&] { return !airPlayButtonShown() && !picker(); }, 5));
    EXPECT_FALSE(documentHooks().canUseAirPlay(*document));
    EXPECT_FALSE(documentHooks().airPlayRoutePicker(*document));
    EXPECT_EQ(shownTags(), others);

    click(*page, "Tavren_usesAirPlay");
    EXPECT_TRUE(store()->boolValue("Tavren_usesAirPlay"));
    ASSERT_TRUE(runUntil([&] { return airPlayButtonShown() && picker(); }, 5));
    EXPECT_TRUE(documentHooks().canUseAirPlay(*document));
}

// A session that plays on the receiver when AirPlay is turned off goes on with its button, so the user can bring
// the picture back; once it has ended nothing offers AirPlay.
TEST_F(SettingEffect, ALiveSessionKeepsItsButtonWhenAirPlayIsTurnedOffAndNothingIsOfferedAfterItEnds) {
    openPlaying();
    ASSERT_TRUE(runUntil([&] { return picker() != nullptr; }));
    presenter->chooseTitle(loopbackReceiverDeviceName);
    picker()->performClick();
    ASSERT_TRUE(runUntil([&] { return documentHooks().airPlayPhase(*document) == 2; }));

    auto page = AirPlayPageView::make(*store());
    click(*page, "Tavren_usesAirPlay");
    runUntil([] { return false; }, 0.3);
    EXPECT_TRUE(documentHooks().isAirPlayActive(*document));
    EXPECT_TRUE(airPlayButtonShown());
    ASSERT_TRUE(picker());

    presenter->chooseTitle("This Computer");
    picker()->performClick();
    ASSERT_TRUE(runUntil([&] { return documentHooks().airPlayPhase(*document) == 4; }));
    ASSERT_TRUE(runUntil([&] { return !picker(); }, 5));
    document->updateUI(UISource::mediaState);
    EXPECT_FALSE(airPlayButtonShown());
    EXPECT_FALSE(documentHooks().canUseAirPlay(*document));
}

TEST_F(SettingEffect, TheDefaultVideoFilterPresetChosenOnTheMediaOpenPageIsOnTheNextFilmsPicture) {
    auto invert = CIFilter::make("CIColorInvert");
    ASSERT_TRUE(invert);
    auto preset = VideoEQPresetStore::shared().addPreset("Negative", {invert});
    DispatchQueue::drainMain();

    // Nothing chosen: the film plays with the default equaliser, no filter on the picture.
    openPlaying();
    ASSERT_TRUE(window());
    EXPECT_EQ(window()->videoEQ().id, -1);
    EXPECT_FALSE(window()->playerLayer()->video()->videoEQ());
    document->close();
    document.reset();
    DispatchQueue::drainMain();

    auto page = makeMediaOpenPage(*store());
    auto popUp = std::dynamic_pointer_cast<PopUpButton>(page->controlWithIdentifier("Tavren_defaultVideoEQPresetId"));
    ASSERT_TRUE(popUp);
    auto item = popUp->itemWithTitle("Negative");
    ASSERT_TRUE(item);
    popUp->selectItem(item);
    popUp->sendAction();
    ASSERT_EQ(store()->integer("Tavren_defaultVideoEQPresetId"), preset.id);

    openPlaying();
    EXPECT_EQ(window()->videoEQ().id, preset.id);
    auto shown = window()->playerLayer()->video()->videoEQ();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->filters.size(), 1u);
    EXPECT_EQ(shown->filters[0]->name(), "CIColorInvert");
    auto layerFilters = window()->playerLayer()->video()->videoLayer()->filters();
    ASSERT_TRUE(layerFilters && layerFilters->size() == 1u);
    EXPECT_EQ((*layerFilters)[0]->name(), "CIColorInvert");

    // An identifier no preset has: the film keeps the default equaliser.
    store()->set("Tavren_defaultVideoEQPresetId", int64_t(preset.id + 1000));
    document->close();
    document.reset();
    DispatchQueue::drainMain();
    openPlaying();
    EXPECT_EQ(window()->videoEQ().id, -1);
    EXPECT_FALSE(window()->playerLayer()->video()->videoEQ());
    VideoEQPresetStore::shared().removePresets({preset});
}

TEST_F(SettingEffect, EnteringFullScreenPlaysAndLeavingItPausesAsTheFullScreenPageSays) {
    openPlaying();
    auto page = makeFullScreenPage(*store());
    auto player = document->player();
    auto enter = [&] { toggleFullScreen(); };
    auto leave = [&] { toggleFullScreen(); };

    // The defaults: entering plays, leaving keeps playing.
    ASSERT_TRUE(store()->boolValue("Tavren_playsWhenEnterFullScreen"));
    ASSERT_FALSE(store()->boolValue("Tavren_pausesWhenExitFullScreen"));
    player->pause();
    ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }, 5));
    enter();
    EXPECT_TRUE(runUntil([&] { return player->isPlaying(); }, 5));
    leave();
    runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(player->isPlaying());

    // "Pause when leaving full screen" ticked: leaving pauses.
    click(*page, "Tavren_pausesWhenExitFullScreen");
    ASSERT_TRUE(store()->boolValue("Tavren_pausesWhenExitFullScreen"));
    enter();
    EXPECT_TRUE(player->isPlaying());
    leave();
    EXPECT_TRUE(runUntil([&] { return !player->isPlaying(); }, 5));

    // "Play when entering full screen" unticked: a paused film stays paused.
    click(*page, "Tavren_playsWhenEnterFullScreen");
    ASSERT_FALSE(store()->boolValue("Tavren_playsWhenEnterFullScreen"));
    enter();
    runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(player->isPlaying());
    leave();
}

// The main menu's bar in full screen, as the full-screen page's pop-up chooses: Show keeps it over the picture,
// Hide and the system default leave it to F10 or Alt.
TEST_F(SettingEffect, TheMenuBarInFullScreenFollowsTheFullScreenPagesChoice) {
    auto mainMenu = Menu::make("Main");
    mainMenu->addItem("Playback", "", "")->setSubmenu(Menu::make("Playback"));
    Application::shared()->setMainMenu(mainMenu);
    openPlaying();
    auto& w = *window()->platformWindow();
    const auto windowed = QtHost::shownMenuBarTitles(w);
    auto page = makeFullScreenPage(*store());
    auto popUp = std::dynamic_pointer_cast<PopUpButton>(page->controlWithIdentifier("Tavren_autoHidesMenuBarInFullScreen"));
    ASSERT_TRUE(popUp);
    auto choose = [&](long tag) {
        ASSERT_TRUE(popUp->selectItemWithTag(tag));
        popUp->sendAction();
        EXPECT_EQ(defaults::autoHidesMenuBarInFullScreen(*store()), tag);
    };
    const std::vector<std::string> none, bar{"Playback"};
    auto shows = [&](const std::vector<std::string>& titles) {
        return runUntil([&] { return QtHost::shownMenuBarTitles(w) == titles; }, 3);
    };

    // The default (Hide): no bar in full screen.
    toggleFullScreen();
    EXPECT_TRUE(shows(none));
    choose(2);
    EXPECT_TRUE(shows(bar));
    choose(1);
    EXPECT_TRUE(shows(none));
    choose(0);
    EXPECT_TRUE(shows(none));
    choose(2);
    EXPECT_TRUE(shows(bar));
    // Out of full screen the window has what it had before.
    toggleFullScreen();
    EXPECT_TRUE(shows(windowed));
    // Entering again with Show chosen brings the bar at once.
    toggleFullScreen();
    EXPECT_TRUE(shows(bar));
    toggleFullScreen();
    Application::shared()->setMainMenu(nullptr);
}

}  // namespace
}  // namespace tavren
