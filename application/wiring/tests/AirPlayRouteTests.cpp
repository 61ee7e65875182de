// End to end through the product's wiring: a real document in the product's player window plays a file; the user
// clicks the AirPlay button of the player view's tool bar and picks "Loopback Receiver" in its menu. The document's
// session starts on the loopback receiver (the placard follows its phases, the local player stops, the document's
// time follows the route), and picking "This Computer" hands the time and the play state back to the local player.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "application/airplay/session/AirPlaySession.h"
#include "application/airplay/session/LoopbackReceiverRoute.h"
#include "application/airplay/tests/LogTap.h"
#include "application/document/Document.h"
#include "application/document/PlayerWindow.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/foundation/Settings.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/media/player/Media.h"
#include "application/media/player/Player.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PictureInPicture.h"
#include "application/window/view/PlayerOSDs.h"
#include "application/window/view/PlayerView.h"
#include "application/wiring/DocumentAirPlay.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/avfoundation/RoutePicker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

using namespace platform;

class AirPlayRouteEndToEnd : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        static int argc = 1;
        static char name[] = "app_wiring_airplay_tests";
        static char* argv[] = {name, nullptr};
        QtHost::start(argc, argv, QtHostOptions{false});
        DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*UserDefaults::standard());
        installProductWiring();
        UserDefaults::standard()->set(defaults::storedName(defaults::Key::animationType), int64_t(0));
        presenter = std::make_shared<ScriptedMenuPresenter>();
        Menu::setPresenter(presenter);
    }
    void TearDown() override {
        if (document) document->close();
        document.reset();
        DispatchQueue::drainMain();
        Menu::setPresenter(nullptr);
        testaudio::CaptureFixture::TearDown();
    }
    // The local player's clock moves one audio buffer a step; the loopback receiver plays on the wall clock.
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testsupport::runEventsUntil(predicate, seconds, testaudio::oneBufferStep(*clock), std::chrono::milliseconds(2));
    }
    std::shared_ptr<PlayerView> playerView() {
        for (const auto& window : document->playerWindows())
            if (auto impl = std::dynamic_pointer_cast<PlayerWindowImpl>(window); impl && impl->playerView())
                return std::dynamic_pointer_cast<PlayerView>(impl->playerView()->view());
        return nullptr;
    }
    int phase() { return documentHooks().airPlayPhase(*document); }
    // A document in the product's player window with the fixture `name` opened, once it is ready to play.
    void openFixture(const std::string& name) {
        const auto file = testsupport::fixture(name);
        ASSERT_TRUE(std::filesystem::exists(file)) << "missing fixture " << file;
        document = Document::make();
        document->makeWindowControllers();
        document->playlist()->append({MediaItem::make(URL::fileURL(file))}, nullptr);
        document->perform("openMedia:", nullptr);
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    }

    std::shared_ptr<ScriptedMenuPresenter> presenter;
    std::shared_ptr<Document> document;
};

TEST_F(AirPlayRouteEndToEnd, PickingTheLoopbackReceiverInThePlayerViewPlaysThereAndThisComputerTakesItBack) {
    testing::LogTap log;
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto player = document->player();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 0.3; }));
    EXPECT_TRUE(documentHooks().canUseAirPlay(*document));
    EXPECT_FALSE(documentHooks().isAirPlayActive(*document));
    EXPECT_EQ(phase(), 4);

    // The tool bar's AirPlay button holds the document's route picker.
    auto view = playerView();
    ASSERT_TRUE(view);
    auto host = std::dynamic_pointer_cast<Control>(view->airPlayRoutePickerHostView.lock());
    ASSERT_TRUE(host);
    ASSERT_EQ(host->subviews().size(), 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    auto controller = documentAirPlayController(*document, false);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->routePicker(), picker);
    EXPECT_FALSE(view->hasAirPlayPlacard());

    // The user clicks it and picks the loopback receiver.
    presenter->chooseTitle(loopbackReceiverDeviceName);
    picker->performClick();
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].itemTitles, (std::vector<std::string>{"This Computer", loopbackReceiverDeviceName}));
    ASSERT_TRUE(controller->session());
    EXPECT_TRUE(documentHooks().isAirPlayActive(*document));
    // Preparing and connecting show the loading indicator without the placard; active shows the placard.
    bool sawPlacardBeforeActive = false;
    ASSERT_TRUE(runUntil([&] {
        if (phase() < 2 && view->hasAirPlayPlacard()) sawPlacardBeforeActive = true;
        return phase() == 2 && view->hasAirPlayPlacard();
    }));
    EXPECT_FALSE(sawPlacardBeforeActive);
    ASSERT_TRUE(controller->route());
    EXPECT_TRUE(controller->route()->isExternalPlaybackActive());
    EXPECT_EQ(controller->session()->activePlan()->mode, AirPlayMode::direct);

    // The local player is stopped while the route plays; the document's time follows the route.
    ASSERT_TRUE(runUntil([&] { return document->playTime().seconds > 2.0; }));
    double local = player->currentTime();
    runUntil([] { return false; }, 0.5);
    EXPECT_NEAR(player->currentTime(), local, 0.05);
    EXPECT_TRUE(document->isPlaying());
    EXPECT_GT(controller->currentTime(), 2.0);

    // The picker's change of destination is in the diagnostics log, without the device's identity.
    EXPECT_FALSE(log.linesStartingWith("route destination change event=AVOutputContextDestinationChangeInitiatedNotification "
                                       "reason=userSelected initiator=<device> deviceId=<device>")
                     .empty());
    EXPECT_FALSE(log.linesStartingWith("route destination change ignored changeState status=finished").empty());
    EXPECT_FALSE(log.linesStartingWith("routePicker willBeginPresentingRoutes").empty());

    // The document's own commands reach the route while it plays: pause, seek, play.
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return controller->route()->isPaused() && !document->isPlaying(); }));
    EXPECT_FALSE(player->isPlaying() && player->currentTime() > local + 0.1);
    document->seekClamped(6.0, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return controller->route()->currentTime().seconds >= 6.0; }));
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return !controller->route()->isPaused() && document->isPlaying(); }));
    ASSERT_TRUE(runUntil([&] { return controller->currentTime() > 6.3; }));
    EXPECT_EQ(phase(), 2);

    // Back to this computer: the session ends and the local player goes on from the route's time.
    double routeTime = controller->currentTime();
    presenter->chooseTitle("This Computer");
    picker->performClick();
    EXPECT_FALSE(controller->session());
    ASSERT_TRUE(runUntil([&] { return phase() == 4 && !view->hasAirPlayPlacard(); }));
    EXPECT_FALSE(documentHooks().isAirPlayActive(*document));
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() >= routeTime - 0.1; }));
    EXPECT_FALSE(log.linesStartingWith("cleanupSession").empty());
    EXPECT_NE(log.linesStartingWith("cleanupSession")[0].find("reason=route(externalPlaybackInactive)"),
              std::string::npos);
}

// A device whose connection fails while the session prepares ends it as routeConnectionFailed, without an alert,
// and the picker is replaced by a fresh one in the same button.
TEST_F(AirPlayRouteEndToEnd, AFailedConnectionEndsTheSessionAndLeavesAFreshPickerInTheButton) {
    testing::LogTap log;
    // A device that never connects: its route (the loopback receiver's player) never becomes external playback.
    struct UnconnectedRoute : AirPlayRoute {
        std::shared_ptr<AirPlayRoute> inner = makeLoopbackReceiverRoute();
        void setDelegate(std::weak_ptr<AirPlayRouteDelegate> d) override { inner->setDelegate(std::move(d)); }
        void replaceCurrentItem(std::shared_ptr<AirPlayRouteItem> item, bool play) override {
            inner->replaceCurrentItem(std::move(item), play);
        }
        std::shared_ptr<AirPlayRouteItem> currentItem() const override { return inner->currentItem(); }
        void play() override { inner->play(); }
        void pause() override { inner->pause(); }
        bool isPaused() const override { return inner->isPaused(); }
        bool isExternalPlaybackActive() const override { return false; }
        Time currentTime() const override { return inner->currentTime(); }
        void seek(Time t, std::function<void(std::optional<Time>)> c) override { inner->seek(t, std::move(c)); }
        void stop() override { inner->stop(); }
    };
    setAirPlayRouteMaker([](const std::string&) -> std::shared_ptr<AirPlayRoute> {
        return std::make_shared<UnconnectedRoute>();
    });
    setOutputDeviceProvider([] {
        OutputDevice device;
        device.deviceID = loopbackReceiverDeviceID;
        device.name = "Unreachable Receiver";
        device.connect = [] { return std::pair<int, std::optional<std::string>>{OutputContextDestinationChange::failed, std::nullopt}; };
        return std::vector<OutputDevice>{device};
    });
    int alerts = 0;
    auto hooks = documentHooks();
    hooks.showAlert = [&](const std::string&, const std::string&) { ++alerts; };
    setDocumentHooks(hooks);
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto view = playerView();
    ASSERT_TRUE(view);
    auto host = view->airPlayRoutePickerHostView.lock();
    ASSERT_TRUE(host && host->subviews().size() == 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    Rect frame = picker->frame();
    auto controller = documentAirPlayController(*document, false);
    presenter->chooseTitle("Unreachable Receiver");
    picker->performClick();
    ASSERT_TRUE(controller->session());
    ASSERT_TRUE(runUntil([&] { return !controller->session(); }));
    auto cleanup = log.linesStartingWith("cleanupSession");
    ASSERT_FALSE(cleanup.empty());
    EXPECT_NE(cleanup[0].find("reason=\"failed(AirPlay connection failed: status=failed phase="), std::string::npos)
        << cleanup[0];
    EXPECT_EQ(alerts, 0);
    ASSERT_EQ(host->subviews().size(), 1u);
    EXPECT_NE(host->subviews()[0], picker);
    EXPECT_EQ(host->subviews()[0], controller->routePicker());
    EXPECT_EQ(host->subviews()[0]->frame(), frame);
    EXPECT_EQ(phase(), 4);
    installLoopbackReceiverDevice();
    setDocumentHooks(documentHooks());
}

// Closing the media while it plays on the loopback receiver ends the session as the host's and leaves a fresh picker.
TEST_F(AirPlayRouteEndToEnd, ClosingTheMediaEndsTheSessionAndTheReceiverLetsGo) {
    testing::LogTap log;
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto view = playerView();
    ASSERT_TRUE(view);
    auto host = view->airPlayRoutePickerHostView.lock();
    ASSERT_TRUE(host && host->subviews().size() == 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    auto controller = documentAirPlayController(*document, false);
    presenter->chooseTitle(loopbackReceiverDeviceName);
    picker->performClick();
    ASSERT_TRUE(runUntil([&] { return phase() == 2; }));
    auto route = controller->route();
    ASSERT_TRUE(route);
    // The receiver plays on past where the local player stopped: the time kept for the film is the receiver's.
    ASSERT_TRUE(runUntil([&] { return document->playTime().seconds > 2.5; }));
    const double local = document->player()->currentTime();
    ASSERT_LT(local, 2.0);
    auto item = document->playlist()->currentItem();
    ASSERT_TRUE(item);
    const double routeTime = document->playTime().seconds;
    document->closeMedia();
    auto kept = item->option<Time>(MediaItem::CodingKey::playTime);
    ASSERT_TRUE(kept) << "no play time kept";
    EXPECT_NEAR(kept->seconds, routeTime, 0.5) << "the local player stood at " << local;
    EXPECT_FALSE(controller->session());
    EXPECT_FALSE(route->currentItem());
    EXPECT_FALSE(route->isExternalPlaybackActive());
    auto cleanup = log.linesStartingWith("cleanupSession");
    ASSERT_EQ(cleanup.size(), 1u);
    EXPECT_NE(cleanup[0].find("reason=host(closeMedia)"), std::string::npos) << cleanup[0];
    ASSERT_EQ(host->subviews().size(), 1u);
    EXPECT_NE(host->subviews()[0], picker);
    EXPECT_EQ(host->subviews()[0], controller->routePicker());
    ASSERT_TRUE(runUntil([&] { return !view->hasAirPlayPlacard(); }));
}

// Switching a subtitle or audio track off from its menu item while the film plays on the loopback receiver: the
// session starts again from the local player as it now is, so the receiver gets the film without that track; a video
// track's change leaves the session alone.
TEST_F(AirPlayRouteEndToEnd, SwitchingATrackOffWhileTheReceiverPlaysStartsTheSessionAgainWithoutIt) {
    testing::LogTap log;
    ASSERT_NO_FATAL_FAILURE(openFixture("media/multi.mkv"));
    auto media = document->player()->media();
    ASSERT_TRUE(media);
    const auto tracksOf = [&](MediaType type) {
        std::vector<std::shared_ptr<Track>> found;
        for (auto& track : media->tracksForURL(media->resources()->front().url))
            if (track->impl()->mediaType() == type) found.push_back(track);
        return found;
    };
    const auto toggle = [&](const std::shared_ptr<Track>& track) {
        auto item = MenuItem::make("", "toggleTrack:", "");
        item->setTag(long(*track->id()));
        document->perform("toggleTrack:", item.get());
    };
    auto subtitles = tracksOf(MediaType::subtitle);
    ASSERT_FALSE(subtitles.empty());
    auto subtitle = subtitles[0];
    if (!subtitle->isEnabled()) toggle(subtitle);
    ASSERT_TRUE(runUntil([&] { return subtitle->isEnabled(); }));
    std::shared_ptr<Track> audio;
    for (auto& track : tracksOf(MediaType::audio))
        if (track->isEnabled()) audio = track;
    ASSERT_TRUE(audio);

    auto view = playerView();
    ASSERT_TRUE(view);
    auto host = view->airPlayRoutePickerHostView.lock();
    ASSERT_TRUE(host && host->subviews().size() == 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    auto controller = documentAirPlayController(*document, false);
    ASSERT_TRUE(controller);
    presenter->chooseTitle(loopbackReceiverDeviceName);
    picker->performClick();
    ASSERT_TRUE(runUntil([&] { return phase() == 2 && controller->session() && controller->session()->activePlan(); }));
    EXPECT_EQ(controller->session()->activePlan()->snapshot.subtitleTrack, subtitle);
    EXPECT_EQ(controller->session()->activePlan()->snapshot.audioTrack, audio);
    auto session = controller->session();

    struct Step {
        std::shared_ptr<Track> track;
        std::string reason;
    };
    for (const auto& step : {Step{subtitle, "deselect subtitle track"}, Step{audio, "deselect audio track"}}) {
        SCOPED_TRACE(step.reason);
        const auto before = log.linesStartingWith("restart route item").size();
        toggle(step.track);
        ASSERT_FALSE(step.track->isEnabled());
        const auto restarts = log.linesStartingWith("restart route item");
        ASSERT_EQ(restarts.size(), before + 1);
        EXPECT_NE(restarts.back().find("reason=\"reload(\\\"" + step.reason + "\\\")\""), std::string::npos)
            << restarts.back();
        // The same session plays the new plan, which no longer carries the track.
        ASSERT_TRUE(runUntil([&] {
            auto plan = session->activePlan();
            return phase() == 2 && plan && plan->snapshot.subtitleTrack != step.track &&
                   plan->snapshot.audioTrack != step.track;
        })) << "the receiver still plays the track switched off";
        EXPECT_EQ(controller->session(), session);
    }
    EXPECT_FALSE(session->activePlan()->snapshot.subtitleTrack);

    // The picture's track is not the receiver's business: switching it off restarts nothing.
    auto videos = tracksOf(MediaType::video);
    ASSERT_FALSE(videos.empty());
    const auto before = log.linesStartingWith("restart route item").size();
    if (videos[0]->isEnabled()) toggle(videos[0]);
    EXPECT_EQ(log.linesStartingWith("restart route item").size(), before);
}

TEST_F(AirPlayRouteEndToEnd, StartingAirPlayInPictureInPictureEndsPictureInPicture) {
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto view = playerView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(PlayerView::isPIPAvailable());
    view->enterPIP();
    ASSERT_TRUE(runUntil([&] { return view->pip() && view->hasPIPPlacard(); }));

    auto host = view->airPlayRoutePickerHostView.lock();
    ASSERT_TRUE(host && host->subviews().size() == 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    presenter->chooseTitle(loopbackReceiverDeviceName);
    picker->performClick();
    ASSERT_TRUE(runUntil([&] { return phase() == 2; }));
    // The picture went back from its floating window; the view shows the AirPlay placard instead.
    ASSERT_TRUE(runUntil([&] { return !view->pip() && !view->pipContent() && !view->hasPIPPlacard(); }));
    EXPECT_TRUE(view->hasAirPlayPlacard());
}

// While the film plays on the receiver: the full-screen time shows the receiver's time (the local player stands
// still), picture in picture is refused, and Float on Top stays enabled and ticked as the window stands.
TEST_F(AirPlayRouteEndToEnd, WhileTheReceiverPlaysTheTimeOverlayFollowsItAndFloatOnTopStaysEnabled) {
    auto store = UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::showsPlayerTimeOSD), PlistValue(true));
    store->set(defaults::storedName(defaults::Key::showsSystemTimeOSD), PlistValue(false));
    store->set(defaults::storedName(defaults::Key::showsRemainedTime), PlistValue(false));
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto view = playerView();
    ASSERT_TRUE(view);
    std::shared_ptr<PlayerWindowImpl> window;
    for (const auto& w : document->playerWindows())
        if (auto impl = std::dynamic_pointer_cast<PlayerWindowImpl>(w)) window = impl;
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->canEnterPIP());
    auto host = view->airPlayRoutePickerHostView.lock();
    ASSERT_TRUE(host && host->subviews().size() == 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    presenter->chooseTitle(loopbackReceiverDeviceName);
    picker->performClick();
    ASSERT_TRUE(runUntil([&] { return phase() == 2; }));
    ASSERT_TRUE(runUntil([&] { return documentHooks().airPlayLiveTime(*document).value_or(0) > 2.2; }));
    const double local = document->player()->currentTime();
    view->showFullScreenTimeOSD();
    auto osd = view->fullScreenTimeOSD();
    ASSERT_TRUE(osd);
    osd->updateContents();
    ASSERT_TRUE(osd->attributedString());
    const std::string shown = osd->attributedString()->utf8();
    const double remote = *documentHooks().airPlayLiveTime(*document);
    EXPECT_EQ(shown, Time(std::floor(remote)).string(document->playTimeStringOptions()))
        << "local " << local << ", receiver " << remote;
    EXPECT_GT(remote - local, 1.0);
    view->removeFullScreenTimeOSD();
    // The floating window's pause and play buttons go to the receiver's session; the local player stays stopped.
    auto session = documentAirPlayController(*document, false)->session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(runUntil([&] { return session->isPlaying(); }));
    PIPController floating;
    view->pipActionPause(floating);
    EXPECT_TRUE(runUntil([&] { return !session->isPlaying(); })) << "the pause did not reach the receiver";
    view->pipActionPlay(floating);
    EXPECT_TRUE(runUntil([&] { return session->isPlaying(); })) << "the play did not reach the receiver";
    EXPECT_FALSE(document->player()->isPlaying());
    // Picture in picture is refused; Float on Top is not, and says how the window stands.
    EXPECT_FALSE(window->canEnterPIP());
    MenuItem topmost("Float on Top", "toggleTopmost:", "");
    EXPECT_TRUE(window->platformWindow()->validateUserInterfaceItem(topmost));
    EXPECT_EQ(topmost.state(), 0);
    window->setTopmost(true);
    EXPECT_TRUE(window->platformWindow()->validateUserInterfaceItem(topmost));
    EXPECT_EQ(topmost.state(), 1);
    window->setTopmost(false);
    for (auto key : {defaults::Key::showsPlayerTimeOSD, defaults::Key::showsSystemTimeOSD, defaults::Key::showsRemainedTime})
        store->removeObject(defaults::storedName(key));
}

}  // namespace
}  // namespace tavren
