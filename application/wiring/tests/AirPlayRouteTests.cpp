// End to end through the product's wiring: a real document in the product's player window plays a file; the user
// clicks the AirPlay button of the player view's tool bar and picks "Loopback Receiver" in its menu. The document's
// session starts on the loopback receiver (the placard follows its phases, the local player stops, the document's
// time follows the route), and picking "This Computer" hands the time and the play state back to the local player.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "application/airplay/hls/HLSOutputDirectory.h"
#include "application/airplay/session/AirPlaySession.h"
#include "application/airplay/session/LoopbackReceiverRoute.h"
#include "application/airplay/tests/FakeMedia.h"
#include "application/airplay/tests/LogTap.h"
#include "application/airplay/tests/support/AirPlayDiagnosticsTestAccess.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/menus/MainMenu.h"
#include "application/playlist/MediaItem.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/shell/NowPlaying.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductApplication.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "application/document/PlayerWindow.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/foundation/Settings.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/playlist/Playlist.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PictureInPicture.h"
#include "application/window/view/PlayerOSDs.h"
#include "application/window/view/PlayerView.h"
#include "application/wiring/DocumentAirPlay.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/avfoundation/RoutePicker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/RecordingContext.h"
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

    // Picks the loopback receiver in the player view's AirPlay button and waits until the session is active and the
    // receiver has played a little (the document's time then follows the receiver).
    std::shared_ptr<AirPlayController> playOnTheReceiver() {
        auto view = playerView();
        if (!view) return nullptr;
        auto host = view->airPlayRoutePickerHostView.lock();
        if (!host || host->subviews().size() != 1u) return nullptr;
        auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
        auto controller = documentAirPlayController(*document, false);
        if (!picker || !controller) return nullptr;
        presenter->chooseTitle(loopbackReceiverDeviceName);
        picker->performClick();
        if (!runUntil([&] { return phase() == 2 && controller->route() && controller->session()->activePlan(); }))
            return nullptr;
        return controller;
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
    struct UnconnectedRoute : testing::ForwardingRoute {
        UnconnectedRoute() : ForwardingRoute(makeLoopbackReceiverRoute()) {}
        bool isExternalPlaybackActive() const override { return false; }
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
    const auto productHooks = documentHooks();
    auto hooks = productHooks;
    hooks.showAlert = [&](const std::string&, const std::string&, const std::shared_ptr<Window>&) { ++alerts; };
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
    // The product's alerts come back (the counting one refers to this test's own variable).
    setDocumentHooks(productHooks);
}

// A session that fails for another reason than the connection tells the user in an "AirPlay" alert that hangs as a
// sheet from the document's window; a window that is not on screen is brought up before the sheet shows.
TEST_F(AirPlayRouteEndToEnd, AFailedSessionShowsItsAlertAsASheetOnTheDocumentsWindowBroughtUpFirst) {
    struct SheetRecorder : ScriptedPanelPresenter {
        std::vector<std::string> texts;
        std::vector<std::shared_ptr<Window>> parents;
        std::vector<bool> parentVisible;
        long runAlert(Alert& alert, const std::shared_ptr<Window>& sheetParent) override {
            texts.push_back(alert.messageText + "|" + alert.informativeText);
            parents.push_back(sheetParent);
            parentVisible.push_back(sheetParent && sheetParent->isVisible());
            return ScriptedPanelPresenter::runAlert(alert, sheetParent);
        }
    };
    auto recorder = std::make_shared<SheetRecorder>();
    PanelPresenter::set(recorder);
    // The film needs a generated stream on the receiver, and none can be made.
    const auto factory = airPlayHLSStreamFactory();
    setAirPlayHLSStreamFactory(nullptr);
    ASSERT_NO_FATAL_FAILURE(openFixture("media/multi.mkv"));
    auto current = document->currentWindow();
    ASSERT_TRUE(current && current->window());
    auto window = current->window();
    window->orderOut(nullptr);
    ASSERT_FALSE(window->isVisible());
    auto view = playerView();
    ASSERT_TRUE(view);
    auto host = view->airPlayRoutePickerHostView.lock();
    ASSERT_TRUE(host && host->subviews().size() == 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    auto controller = documentAirPlayController(*document, false);
    presenter->chooseTitle(loopbackReceiverDeviceName);
    picker->performClick();
    const bool ended = runUntil([&] { return !controller->session() && !recorder->texts.empty(); }, 20);
    setAirPlayHLSStreamFactory(factory);
    PanelPresenter::set(nullptr);
    ASSERT_TRUE(ended);
    ASSERT_EQ(recorder->texts.size(), 1u);
    EXPECT_EQ(recorder->texts[0].substr(0, 8), "AirPlay|") << recorder->texts[0];
    EXPECT_GT(recorder->texts[0].size(), 8u) << "the alert names the failure";
    EXPECT_TRUE(recorder->parents[0] == window) << "the alert is not a sheet on the document's window";
    EXPECT_TRUE(recorder->parentVisible[0]) << "the window was not brought up before the sheet";
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(recorder->shown().size(), 1u);
    EXPECT_EQ(recorder->shown()[0].buttons, std::vector<std::string>{"OK"});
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
    // The reason comes first, then the session's stop: its phase, its cleanup and the route letting go of its item.
    // (The route was cleared once before too, when the session put its item in.)
    const auto lines = log.lines();
    const auto lastAt = [&](const std::string& start) -> std::ptrdiff_t {
        for (auto i = static_cast<std::ptrdiff_t>(lines.size()) - 1; i >= 0; --i)
            if (lines[static_cast<size_t>(i)].starts_with(start)) return i;
        return -1;
    };
    const auto cleanupAt = lastAt("cleanupSession");
    for (const std::string later : {"state phase changed active -> stopping", "session cleanup",
                                    "route player command command=pause from=clearCurrentItem()",
                                    "route player command command=replaceCurrentItem from=clearCurrentItem()"}) {
        const auto at = lastAt(later);
        ASSERT_GE(at, 0) << "no line " << later;
        EXPECT_LT(cleanupAt, at) << later << " came before cleanupSession";
    }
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

// While the film plays on the loopback receiver the document's time is the receiver's, and every way of moving the
// play position moves the receiver: to the beginning and the end, a seek the repeat range does not hold, and a held
// seek, which pauses the receiver (not the stopped local player) and lets it play on at the release.
TEST_F(AirPlayRouteEndToEnd, WhileTheReceiverPlaysSeeksGoThereAndTheRangeDoesNotHoldThem) {
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto player = document->player();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 0.3; }));
    auto controller = playOnTheReceiver();
    ASSERT_TRUE(controller) << "the session did not become active";
    auto route = controller->route();
    const double local = player->currentTime();
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds > local + 1.0; }));
    // The time the seeks start from is the receiver's.
    EXPECT_NEAR(document->routedCurrentTime(), route->currentTime().seconds, 0.3);
    EXPECT_GT(document->routedCurrentTime(), player->currentTime() + 0.7);
    // The local player moving on its own (a stray play and pause) changes neither the film's time nor its playing
    // state: the receiver's are shown.
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > local + 0.3; }));
    player->pause();
    ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }));
    runUntil([] { return false; }, 0.3);
    EXPECT_TRUE(document->isPlaying()) << "the paused local player is taken for the receiver";
    EXPECT_NEAR(document->playTime().seconds, route->currentTime().seconds, 0.6)
        << "the local player's time " << player->currentTime() << " is shown";

    // A range set while the receiver plays: it holds neither a navigation seek nor Seek to Beginning.
    document->setRepeatRange(TimeRange(Time(1.0), Time(2.0)), false);
    document->seekClamped(7.0, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds >= 6.9; }, 20))
        << "the receiver stands at " << route->currentTime().seconds;
    document->perform("seekToBeginning:", nullptr);
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds < 0.9; }, 20))
        << "the receiver stands at " << route->currentTime().seconds;
    document->setRepeatRange(std::nullopt, false);

    // A held seek: the receiver waits while the key is down and plays on from the target at the release; the local
    // player stays stopped throughout.
    ASSERT_TRUE(runUntil([&] { return document->isPlaying() && !route->isPaused(); }));
    const double before = document->routedCurrentTime();
    document->seek(Document::SeekPhase::begin, 5);
    ASSERT_TRUE(runUntil([&] { return route->isPaused(); }, 10)) << "the receiver played on during the held seek";
    EXPECT_NEAR(document->seekingTimeByDirection(), before + 5, 0.5);
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds >= before + 4.5; }, 20));
    EXPECT_FALSE(player->isPlaying());
    document->seek(Document::SeekPhase::endWithoutSeek, 0);
    ASSERT_TRUE(runUntil([&] { return !route->isPaused(); }, 10)) << "the receiver did not play on after the release";
    EXPECT_FALSE(player->isPlaying()) << "the local player started beside the receiver";
    EXPECT_TRUE(document->isPlaying());

    // Seek to End: the receiver goes to the film's end.
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return route->isPaused() && !document->isPlaying(); }));
    document->perform("seekToEnd:", nullptr);
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds >= 9.5; }, 20))
        << "the receiver stands at " << route->currentTime().seconds;
    EXPECT_LT(player->currentTime(), 9.0);

    // Repeating the one film: at its end the receiver starts it again, and the local player stays where it waits.
    document->playlist()->setRepeatMode(Playlist::RepeatMode::one);
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds < 2.0 && !route->isPaused(); }, 20))
        << "the receiver stands at " << route->currentTime().seconds;
    EXPECT_EQ(phase(), 2);
    EXPECT_FALSE(player->isPlaying()) << "the local player started beside the receiver";
}

// When the session becomes active the controls that depend on where the film plays follow at once: the step and
// range-repeat buttons are disabled and the play-speed button shows the receiver's normal speed, disabled; the track
// menus are marked for refreshing. Back on this computer the buttons come back.
TEST_F(AirPlayRouteEndToEnd, TheControlsAndMenusFollowTheSessionAsItStartsAndEnds) {
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto view = playerView();
    ASSERT_TRUE(view);
    auto step = view->stepForwardButton.lock();
    auto range = view->rangeRepeatButton.lock();
    auto speed = view->playSpeedButton.lock();
    ASSERT_TRUE(step && range && speed);
    ASSERT_TRUE(runUntil([&] { return step->isEnabled() && range->isEnabled(); }));
    document->player()->setPlaySpeed(1.5f);
    ASSERT_TRUE(runUntil([&] { return !speed->isHidden(); }));
    EXPECT_TRUE(speed->isEnabled());

    std::vector<std::pair<std::string, uint64_t>> marked;
    int nowPlaying = 0;
    const auto original = documentHooks();
    auto hooks = original;
    hooks.menuNeedsUpdate = [&, inner = original.menuNeedsUpdate](const std::string& menu, uint64_t mask) {
        marked.emplace_back(menu, mask);
        if (inner) inner(menu, mask);
    };
    hooks.updateNowPlayingInfo = [&, inner = original.updateNowPlayingInfo] {
        ++nowPlaying;
        if (inner) inner();
    };
    setDocumentHooks(hooks);
    auto controller = playOnTheReceiver();
    ASSERT_TRUE(controller) << "the session did not become active";
    const auto has = [&](const std::string& menu, uint64_t mask) {
        return std::find(marked.begin(), marked.end(), std::make_pair(menu, mask)) != marked.end();
    };
    EXPECT_TRUE(runUntil([&] { return !step->isEnabled() && !range->isEnabled() && !speed->isEnabled(); }, 10))
        << "step " << step->isEnabled() << " range " << range->isEnabled() << " speed " << speed->isEnabled();
    EXPECT_TRUE(has("audio", 1));
    EXPECT_TRUE(has("subtitle", ~uint64_t(0)));
    EXPECT_GT(nowPlaying, 0);
    EXPECT_EQ(speed->title(), "1\u00d7") << "the receiver plays at the normal speed";

    auto picker = std::dynamic_pointer_cast<RoutePickerView>(view->airPlayRoutePickerHostView.lock()->subviews()[0]);
    ASSERT_TRUE(picker);
    presenter->chooseTitle("This Computer");
    picker->performClick();
    ASSERT_TRUE(runUntil([&] { return phase() == 4; }));
    EXPECT_TRUE(runUntil([&] { return step->isEnabled() && range->isEnabled() && speed->isEnabled(); }, 10));
    setDocumentHooks(original);
}

// Choosing a subtitle track and changing a subtitle track's sync while the receiver plays: the session plays again
// from a new plan, so the receiver shows the chosen track at its new timing.
TEST_F(AirPlayRouteEndToEnd, ChoosingATrackAndChangingTheSyncStartTheSessionAgain) {
    testing::LogTap log;
    ASSERT_NO_FATAL_FAILURE(openFixture("media/multi.mkv"));
    auto media = document->player()->media();
    ASSERT_TRUE(media);
    std::vector<std::shared_ptr<Track>> subtitles;
    for (auto& track : media->tracksForURL(media->resources()->front().url))
        if (track->impl()->mediaType() == MediaType::subtitle) subtitles.push_back(track);
    ASSERT_GE(subtitles.size(), 2u);
    const auto toggle = [&](const std::shared_ptr<Track>& track) {
        auto item = MenuItem::make("", "toggleTrackExclusive:", "");
        item->setTag(long(*track->id()));
        document->perform("toggleTrackExclusive:", item.get());
    };
    if (!subtitles[0]->isEnabled()) toggle(subtitles[0]);
    ASSERT_TRUE(runUntil([&] { return subtitles[0]->isEnabled() && !subtitles[1]->isEnabled(); }));
    auto controller = playOnTheReceiver();
    ASSERT_TRUE(controller) << "the session did not become active";
    auto session = controller->session();

    struct Step {
        std::string reason;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"select subtitle track", [&] { toggle(subtitles[1]); }},
        {"set subtitle delay", [&] { document->changeSubtitleSync(subtitles[1], 0.5); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.reason);
        ASSERT_TRUE(runUntil([&] { return phase() == 2 && session->activePlan(); }));
        const auto before = log.linesStartingWith("restart route item").size();
        step.change();
        const auto restarts = log.linesStartingWith("restart route item");
        ASSERT_EQ(restarts.size(), before + 1) << "the session did not start again";
        EXPECT_NE(restarts.back().find("reason=\"reload(\\\"" + step.reason + "\\\")\""), std::string::npos)
            << restarts.back();
        ASSERT_TRUE(runUntil([&] {
            auto plan = session->activePlan();
            return phase() == 2 && plan && plan->snapshot.subtitleTrack == subtitles[1];
        })) << "the receiver does not play the chosen track";
        EXPECT_EQ(controller->session(), session);
    }
    EXPECT_TRUE(subtitles[1]->isEnabled());
    EXPECT_FALSE(subtitles[0]->isEnabled());
}

// A range made of a subtitle moves with subtitle navigation while the receiver plays (its menu items are disabled
// then, but a session may start between the command and its seek): the receiver goes to the next subtitle (the local
// player stays where it waits) and the range becomes that subtitle's.
TEST_F(AirPlayRouteEndToEnd, ASubtitleRangeMovedToTheNextSubtitleMovesTheReceiver) {
    ASSERT_NO_FATAL_FAILURE(openFixture("airplay/srt_track.mkv"));
    auto media = document->player()->media();
    std::shared_ptr<Track> subtitle;
    for (auto& track : media->tracksForURL(media->resources()->front().url))
        if (track->impl()->mediaType() == MediaType::subtitle) subtitle = track;
    ASSERT_TRUE(subtitle);
    if (!subtitle->isEnabled()) {
        auto item = MenuItem::make("", "toggleTrack:", "");
        item->setTag(long(*subtitle->id()));
        document->perform("toggleTrack:", item.get());
    }
    ASSERT_TRUE(subtitle->isEnabled());
    // Into the first cue (0.521 s to 2.521 s) here first.
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() > 0.7; }));
    auto controller = playOnTheReceiver();
    ASSERT_TRUE(controller) << "the session did not become active";
    auto route = controller->route();
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return route->isPaused() && !document->isPlaying(); }));
    const double waiting = document->player()->currentTime();
    ASSERT_LT(waiting, 2.5);
    ASSERT_LT(route->currentTime().seconds, 2.9);
    // The first cue (0.521 s to 2.521 s) as a subtitle range, then the next subtitle (3.021 s to 4.521 s).
    document->setRepeatRange(TimeRange(Time(0.521), Time(2.0)), true);
    ASSERT_TRUE(document->isSubtitleRepeatRange());
    document->seekToAdjacentSubtitle(true);
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds >= 3.0; }, 20))
        << "the receiver stands at " << route->currentTime().seconds << "; "
        << document->playerWindows().front()->messageOSD()->message << " / "
        << ::testing::PrintToString(document->playerWindows().front()->messageOSD()->submessages) << " local " << waiting;
    EXPECT_LT(route->currentTime().seconds, 3.3);
    ASSERT_TRUE(runUntil([&] { return document->repeatRange().has_value(); }, 10));
    EXPECT_NEAR(document->repeatRange()->start.seconds, 3.021, 0.05);
    EXPECT_TRUE(document->isSubtitleRepeatRange());
    EXPECT_NEAR(document->player()->currentTime(), waiting, 0.1) << "the local player moved instead";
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

// Back on this computer after a session, the local player takes over at the receiver's last time, as it stood:
// the receiver played the whole film, past the repeat range. A time past the range's end is the range's boundary
// reached, so the range then holds the film from its start, as it would have at the end of a loop. (Clamped into the
// range, the film would stop at the range's end instead.)
TEST_F(AirPlayRouteEndToEnd, BackOnThisComputerPastTheRangeTheRangeTakesTheFilmBackToItsStart) {
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto player = document->player();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 0.3; }));
    auto controller = playOnTheReceiver();
    ASSERT_TRUE(controller) << "the session did not become active";
    auto route = controller->route();
    document->setRepeatRange(TimeRange(Time(1.0), Time(2.0)), false);
    document->seekClamped(7.0, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds >= 6.9; }, 20));
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return route->isPaused() && !document->isPlaying(); }));

    auto view = playerView();
    ASSERT_TRUE(view);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(view->airPlayRoutePickerHostView.lock()->subviews()[0]);
    ASSERT_TRUE(picker);
    presenter->chooseTitle("This Computer");
    picker->performClick();
    ASSERT_TRUE(runUntil([&] { return phase() == 4; }));
    EXPECT_TRUE(runUntil([&] {
        return std::abs(player->currentTime() - 1.0) < 0.2 && std::abs(document->playTime().seconds - 1.0) < 0.2;
    }, 10)) << "the local player stands at " << player->currentTime() << ", the film's time is "
            << document->playTime().seconds << ", the range starts at 1 s";
    runUntil([] { return false; }, 0.3);
    EXPECT_NEAR(player->currentTime(), 1.0, 0.2);
    EXPECT_FALSE(player->isPlaying()) << "the film was paused on the receiver";
    EXPECT_FALSE(document->isPlaying());
    EXPECT_TRUE(document->repeatRange().has_value()) << "the range stays for the local player";
}

// With "do nothing" at a film's end, a film that ends on the receiver stops there: the receiver is paused and the
// film shows as paused, so the play button plays it again.
TEST_F(AirPlayRouteEndToEnd, AFilmThatEndsOnTheReceiverWithNothingToDoStopsThere) {
    struct Restore {
        ~Restore() { UserDefaults::standard()->set(defaults::storedName(defaults::Key::mediaEndedAction), int64_t(2)); }
    } restore;
    UserDefaults::standard()->set(defaults::storedName(defaults::Key::mediaEndedAction), int64_t(0));
    DispatchQueue::drainMain();
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto player = document->player();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 0.3; }));
    auto controller = playOnTheReceiver();
    ASSERT_TRUE(controller) << "the session did not become active";
    auto route = controller->route();
    document->seekClamped(8.5, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds >= 8.4; }, 20));
    ASSERT_TRUE(runUntil([&] { return document->didPlayToEndTime(); }, 20)) << "the receiver never reached the end";
    EXPECT_TRUE(runUntil([&] { return route->isPaused() && !document->isPlaying(); }, 10))
        << "receiver paused " << route->isPaused() << ", film playing " << document->isPlaying();
    EXPECT_FALSE(player->isPlaying()) << "the local player started beside the receiver";
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// The same, behind the product's application object, its delegate and its main menu.
class AirPlayRouteProduct : public AirPlayRouteEndToEnd {
protected:
    void SetUp() override {
        AirPlayRouteEndToEnd::SetUp();
        product = makeProductApplication();
        MainMenu::load(product.application);
        product.application->finishLaunching();
    }
    void TearDown() override {
        if (document) DocumentController::shared()->removeDocument(document.get());
        if (product.delegate) product.delegate->nowPlaying()->end();
        AirPlayRouteEndToEnd::TearDown();
    }
    // The fixture plays on the loopback receiver, past where the local player stopped.
    void playOnTheReceiver() {
        ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
        DocumentController::shared()->addDocument(document);
        auto view = playerView();
        ASSERT_TRUE(view);
        auto host = view->airPlayRoutePickerHostView.lock();
        ASSERT_TRUE(host && host->subviews().size() == 1u);
        auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
        ASSERT_TRUE(picker);
        controller = documentAirPlayController(*document, false);
        ASSERT_TRUE(controller);
        presenter->chooseTitle(loopbackReceiverDeviceName);
        picker->performClick();
        ASSERT_TRUE(runUntil([&] { return phase() == 2 && controller->route(); }));
        ASSERT_TRUE(runUntil([&] { return controller->currentTime() > 3.0; }));
        ASSERT_LT(document->player()->currentTime(), 2.5);
        ASSERT_FALSE(controller->route()->isPaused());
    }
    std::shared_ptr<PlayerWindowImpl> playerWindow() {
        for (const auto& window : document->playerWindows())
            if (auto impl = std::dynamic_pointer_cast<PlayerWindowImpl>(window)) return impl;
        return nullptr;
    }

    ProductApplication product;
    std::shared_ptr<AirPlayController> controller;
};

// A screenshot taken while the receiver plays is named after the receiver's time, not the stopped local player's.
TEST_F(AirPlayRouteProduct, AScreenshotDuringAirPlayIsNamedAfterTheReceiversTime) {
    const auto downloads = testsupport::homeDir() / "Downloads";
    std::filesystem::create_directories(downloads);
    ASSERT_NO_FATAL_FAILURE(playOnTheReceiver());
    auto window = playerWindow();
    ASSERT_TRUE(window);
    const double local = document->player()->currentTime();
    const double routeTime = controller->currentTime();
    window->platformWindow()->perform("saveScreenshot:", nullptr);
    std::filesystem::path shot;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& entry : std::filesystem::directory_iterator(downloads))
            if (entry.path().extension() == ".png") shot = entry.path();
        return !shot.empty();
    }, 30));
    // "<name> - 00.00.03.250.png": the hours, minutes, seconds and fraction of the time shown.
    const std::string name = shot.stem().string();
    const auto at = name.rfind(" - ");
    ASSERT_NE(at, std::string::npos) << name;
    std::vector<double> parts;
    std::string part;
    for (char c : name.substr(at + 3) + ".") {
        if (c == '.') {
            parts.push_back(part.empty() ? 0 : std::stod(part));
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    ASSERT_GE(parts.size(), 3u) << name;
    const double seconds = parts.size() >= 4 ? parts[0] * 3600 + parts[1] * 60 + parts[2] : parts[0] * 60 + parts[1];
    EXPECT_NEAR(seconds, routeTime, 1.5) << name << " (the local player stands at " << local << ")";
    EXPECT_GT(seconds, local + 0.5) << name;
}

// Quit with the film on the receiver: the receiver's player is paused (not only the local one) and the time kept
// for the film is the receiver's.
TEST_F(AirPlayRouteProduct, QuitPausesTheReceiverAndKeepsItsTime) {
    ASSERT_NO_FATAL_FAILURE(playOnTheReceiver());
    auto item = document->playlist()->currentItem();
    ASSERT_TRUE(item);
    const double local = document->player()->currentTime();
    auto route = controller->route();
    product.application->terminate();
    ASSERT_TRUE(product.application->isTerminated());
    const double routeTime = route->currentTime().seconds;
    EXPECT_TRUE(route->isPaused()) << "the receiver plays on after quit";
    auto kept = item->option<Time>(MediaItem::CodingKey::playTime);
    ASSERT_TRUE(kept) << "no play time kept";
    EXPECT_NEAR(kept->seconds, routeTime, 0.5) << "the local player stood at " << local;
}

// The AirPlay button is drawn bright only while its player window is the key window of the active application: it
// follows the window losing and taking the key state, and the application going to the background and back.
TEST_F(AirPlayRouteProduct, TheAirPlayButtonFollowsTheKeyWindowAndTheActiveApplication) {
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    DocumentController::shared()->addDocument(document);
    auto window = playerWindow();
    ASSERT_TRUE(window);
    product.application->activate();
    window->platformWindow()->makeKeyAndOrderFront();
    ASSERT_EQ(product.application->keyWindow(), window->platformWindow());
    auto view = playerView();
    ASSERT_TRUE(view);
    auto host = view->airPlayRoutePickerHostView.lock();
    ASSERT_TRUE(host && host->subviews().size() == 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    ASSERT_TRUE(runUntil([&] { return picker->drawsActive(); }, 5)) << "dim in the key window";
    // The icon as the button draws it: white with a black shadow of half a point; pressed, a quarter darker.
    const auto drawnIcon = [&]() -> std::optional<RecordingContext::Op> {
        RecordingContext context(picker->bounds().size);
        picker->draw(context, picker->bounds());
        auto images = context.opsOf(RecordingContext::OpKind::drawImage);
        if (images.empty()) return std::nullopt;
        return images.back();
    };
    const Shadow shadow{{0, 0}, 0.5, Color::black()};
    auto icon = drawnIcon();
    ASSERT_TRUE(icon) << "the button draws no icon";
    EXPECT_EQ(icon->tint, std::optional(Color::white(1)));
    EXPECT_EQ(icon->state.shadow, std::optional(shadow));
    picker->setHighlighted(true);
    icon = drawnIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->tint, std::optional(Color::white(0.75)));
    picker->setHighlighted(false);
    auto other = Window::make({0, 0, 200, 150}, WindowStyleMask::titled);
    other->makeKeyAndOrderFront();
    ASSERT_EQ(product.application->keyWindow(), other);
    EXPECT_TRUE(runUntil([&] { return !picker->drawsActive(); }, 5)) << "bright in a window that is not key";
    EXPECT_EQ(picker->alphaValue(), 0.5);
    icon = drawnIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->tint, std::optional(Color::white(1)));
    EXPECT_EQ(icon->state.shadow, std::nullopt) << "a shadow under the dimmed button";
    window->platformWindow()->makeKeyAndOrderFront();
    EXPECT_TRUE(runUntil([&] { return picker->drawsActive(); }, 5)) << "dim in the key window again";
    EXPECT_EQ(picker->alphaValue(), 1.0);
    product.application->deactivate();
    EXPECT_TRUE(runUntil([&] { return !picker->drawsActive(); }, 5)) << "bright in an application in the background";
    product.application->activate();
    EXPECT_TRUE(runUntil([&] { return picker->drawsActive(); }, 5)) << "dim once the application is active again";
    other->close();
}

// Keys of the main menu whose items are disabled during AirPlay still fire them: L shows the playlist panel.
TEST_F(AirPlayRouteProduct, AKeyOfAnItemDisabledDuringAirPlayStillFiresIt) {
    ASSERT_NO_FATAL_FAILURE(playOnTheReceiver());
    auto window = playerWindow();
    ASSERT_TRUE(window);
    window->platformWindow()->makeKeyAndOrderFront();
    ASSERT_EQ(product.application->keyWindow(), window->platformWindow());
    auto view = playerView();
    ASSERT_TRUE(view);
    ASSERT_NE(view->shownPanelKind(), ControlPanelTab::playlist);
    // The item is disabled now.
    auto item = itemWithKeyEquivalent("l", 0, *product.application->mainMenu());
    ASSERT_TRUE(item);
    ASSERT_EQ(item->action(), "togglePlaylistPanel:");
    EXPECT_FALSE(Menu::validate(*item));
    product.application->sendEvent(
        Event::key(EventType::keyDown, KeyCode::ansiL, "l", "l", 0, window->platformWindow()));
    product.application->sendEvent(Event::key(EventType::keyUp, KeyCode::ansiL, "l", "l", 0, window->platformWindow()));
    EXPECT_EQ(view->shownPanelKind(), ControlPanelTab::playlist);
}

// The desktop's media controls while the receiver plays: their seek steps from the receiver's time (not from where
// the local player stopped), and the rate they read is the receiver's normal speed.
TEST_F(AirPlayRouteProduct, TheDesktopsSeekStepsFromTheReceiversTimeAndItsRateIsOne) {
    UserDefaults::standard()->set(defaults::storedName(defaults::Key::usesKeyFrameSeeking), false);
    ASSERT_NO_FATAL_FAILURE(playOnTheReceiver());
    auto window = playerWindow();
    ASSERT_TRUE(window);
    const double local = document->player()->currentTime();
    ASSERT_TRUE(runUntil([&] { return controller->currentTime() > local + 1.5; }));
    // The local player keeps a faster speed of its own; the receiver plays at 1.
    document->player()->setPlaySpeed(1.5f);
    const auto info = product.documents->nowPlaying(*window->platformWindow());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->rate, 1.0);
    const double from = controller->currentTime();
    product.delegate->nowPlaying()->seek(3'000'000);  // the desktop's Seek, 3 s on
    ASSERT_TRUE(runUntil([&] { return std::fabs(controller->route()->currentTime().seconds - (from + 3)) < 1.0; }, 20))
        << "the receiver stands at " << controller->route()->currentTime().seconds << ", the step began at " << from
        << ", the local player at " << local;
    UserDefaults::standard()->removeObject(defaults::storedName(defaults::Key::usesKeyFrameSeeking));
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
    ASSERT_TRUE(runUntil([&] { return documentHooks().airPlayCurrentTime(*document).value_or(0) > 2.2; }));
    const double local = document->player()->currentTime();
    view->showFullScreenTimeOSD();
    auto osd = view->fullScreenTimeOSD();
    ASSERT_TRUE(osd);
    osd->updateContents();
    ASSERT_TRUE(osd->attributedString());
    const std::string shown = osd->attributedString()->utf8();
    const double remote = *documentHooks().airPlayCurrentTime(*document);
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

namespace tavren {
namespace {

// The SDR segments written into the product's presentation folders at or past `fromIndex`.
std::vector<std::string> sdrSegmentsFrom(int fromIndex) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& session : std::filesystem::directory_iterator(HLSOutputDirectory::sessionsDirectory(), error))
        for (const auto& file : std::filesystem::directory_iterator(session.path(), error)) {
            const std::string name = file.path().filename().string();
            if (name.starts_with("video-sdr-") && name.ends_with(".m4s") &&
                std::atoi(name.c_str() + std::strlen("video-sdr-")) >= fromIndex)
                found.push_back(name);
        }
    return found;
}

// A remuxed HDR10 film on the loopback receiver: the product serves it on every interface at the address it
// advertises, the receiver reaches it from an address of its own, so its requests count as remote; once it plays the
// base rendition, only that rendition is encoded for its requests (no SDR segments past the start), however far it
// seeks.
TEST_F(AirPlayRouteEndToEnd, TheReceiversRequestsAreRemoteAndARemuxedHDRFilmEncodesOnlyTheRenditionItPlays) {
    testing::LogTap log;
    ASSERT_NO_FATAL_FAILURE(openFixture("airplay/hdr10_24s.mkv"));
    auto controller = playOnTheReceiver();
    ASSERT_TRUE(controller) << "the session did not become active";
    ASSERT_EQ(controller->session()->activePlan()->mode, AirPlayMode::remuxAV);
    auto route = controller->route();
    EXPECT_FALSE(log.linesStartingWith("session prepare plan mode=remuxAV").empty());
    // The presentation is an HDR one: two variants, base and SDR.
    EXPECT_FALSE(log.linesStartingWith("http request file=video-sdr.m3u8").empty())
        << ::testing::PrintToString(log.linesStartingWith("http request"));
    document->seekClamped(18.0, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds >= 19.5; }, 40))
        << "the receiver stands at " << route->currentTime().seconds;
    // Every request reached the server from the receiver's own address: none is this computer's.
    auto requests = log.linesStartingWith("http request");
    ASSERT_FALSE(requests.empty());
    for (const auto& line : requests) EXPECT_EQ(line.find("source=local"), std::string::npos) << line;
    // The receiver played the base rendition well past the start window (segments 0 to 7)...
    int furthest = -1;
    for (const auto& line : log.linesStartingWith("http request file=video-0"))
        furthest = std::max(furthest, std::atoi(line.c_str() + std::strlen("http request file=video-")));
    EXPECT_GE(furthest, 9) << ::testing::PrintToString(requests);
    EXPECT_TRUE(log.linesStartingWith("http request file=video-sdr-00001").empty()) << ::testing::PrintToString(requests);
    // ...and only that rendition was encoded for its windows there.
    EXPECT_EQ(sdrSegmentsFrom(10), std::vector<std::string>{});
}

// The user's pause while the session still prepares goes through the document's playback router to the session,
// which only logs it: neither the document nor the session stops playing, and the receiver starts playing.
TEST_F(AirPlayRouteEndToEnd, APauseWhileTheSessionPreparesIsIgnoredAndTheReceiverPlays) {
    testing::LogTap log;
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto player = document->player();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 0.3; }));
    auto view = playerView();
    ASSERT_TRUE(view);
    auto host = view->airPlayRoutePickerHostView.lock();
    ASSERT_TRUE(host && host->subviews().size() == 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    auto controller = documentAirPlayController(*document, false);
    presenter->chooseTitle(loopbackReceiverDeviceName);
    picker->performClick();
    auto session = controller->session();
    ASSERT_TRUE(session);
    ASSERT_EQ(phase(), 0) << "the session no longer prepares";
    ASSERT_TRUE(document->isPlaying());
    document->togglePlay(nullptr);  // the user's pause (Space, the play button, the menu)
    EXPECT_TRUE(document->isPlaying());
    EXPECT_TRUE(session->isPlaying());
    EXPECT_EQ(log.linesStartingWith("pause ignored phase=preparing").size(), 1u)
        << ::testing::PrintToString(log.lines());
    // The session goes on as it was: the receiver plays and the document with it.
    ASSERT_TRUE(runUntil([&] { return phase() == 2 && controller->route(); }));
    auto route = controller->route();
    ASSERT_TRUE(runUntil([&] { return route->currentTime().seconds > 1.5; }, 20))
        << "the receiver stands at " << route->currentTime().seconds;
    EXPECT_FALSE(route->isPaused());
    EXPECT_TRUE(document->isPlaying());
    EXPECT_TRUE(session->isPlaying());
    // Once the session is active, the same pause pauses the receiver.
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return route->isPaused() && !document->isPlaying(); }, 10));
    EXPECT_FALSE(session->isPlaying());
    EXPECT_FALSE(player->isPlaying()) << "the local player started beside the receiver";
}

// A film paused on the loopback receiver stays paused when choosing another sound track starts the session again:
// the new item comes up on the receiver and is paused there, where the film was.
TEST_F(AirPlayRouteEndToEnd, APausedSessionStaysPausedWhenAnotherAudioTrackStartsItAgain) {
    testing::LogTap log;
    ASSERT_NO_FATAL_FAILURE(openFixture("media/multi.mkv"));
    auto media = document->player()->media();
    ASSERT_TRUE(media);
    std::vector<std::shared_ptr<Track>> audios;
    for (auto& track : media->tracksForURL(media->resources()->front().url))
        if (track->impl()->mediaType() == MediaType::audio) audios.push_back(track);
    ASSERT_GE(audios.size(), 2u);
    auto controller = playOnTheReceiver();
    ASSERT_TRUE(controller) << "the session did not become active";
    auto session = controller->session();
    ASSERT_TRUE(runUntil([&] { return !controller->route()->isPaused() && controller->currentTime() > 0.3; }));
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return controller->route()->isPaused() && !document->isPlaying(); }));

    auto other = audios[0]->isEnabled() ? audios[1] : audios[0];
    const auto before = log.linesStartingWith("restart route item").size();
    auto item = MenuItem::make("", "toggleTrackExclusive:", "");
    item->setTag(long(*other->id()));
    document->perform("toggleTrackExclusive:", item.get());
    ASSERT_EQ(log.linesStartingWith("restart route item").size(), before + 1) << "the session did not start again";
    // Active again with the new track: the start of the route's playback follows the paused session.
    ASSERT_TRUE(runUntil([&] {
        auto plan = session->activePlan();
        return phase() == 2 && plan && plan->snapshot.audioTrack == other &&
               !log.linesStartingWith("route player command command=pause from=startRoutePlayback()").empty();
    })) << "the receiver did not become active again with the chosen track; phase " << phase() << "; "
        << (log.linesStartingWith("route player command").empty() ? std::string()
                                                                  : log.linesStartingWith("route player command").back());
    ASSERT_TRUE(runUntil([&] { return controller->route()->isPaused(); })) << "the receiver plays again by itself";
    EXPECT_FALSE(document->isPlaying());
    EXPECT_FALSE(session->isPlaying());
    EXPECT_EQ(controller->session(), session);
}

// The computer is named "Baseline" for this program, before its first log line: a word of a codec profile that a
// sanitized line would take for the computer's name.
const bool computerNamedBaseline = [] {
    AirPlayDiagnosticsTestAccess::setLocalHostNames({"Baseline"});
    return true;
}();

// The session's events reach the log as the diagnostics catalog gives them, not sanitized: names of the presentation's
// files, a codec profile that reads like the computer's name, the route's states, and every route command with its
// fields.
TEST_F(AirPlayRouteEndToEnd, TheSessionsEventsAreLoggedUnsanitizedWithTheirFields) {
    ASSERT_TRUE(computerNamedBaseline);
    testing::LogTap log;
    ASSERT_NO_FATAL_FAILURE(openFixture("media/multi.mkv"));
    auto controller = playOnTheReceiver();
    ASSERT_TRUE(controller) << "the session did not become active";
    ASSERT_TRUE(runUntil([&] { return !controller->route()->isPaused() && controller->currentTime() > 0.3; }));
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return controller->route()->isPaused() && !document->isPlaying(); }));
    const std::string expected[] = {
        "http request file=master.m3u8",
        "http response result=206 file=master.m3u8 prepare=",
        "session selected track id=0 stream=0 type=video codec=h264 profile=\"Constrained Baseline\" level=13",
        "external playback changed active=true phase=connecting mode=",
        "time control changed status=playing phase=active",
        "currentItem ready observer current=",
        "route player command command=play from=startRoutePlayback() timeControl=",
        "route player command command=pause from=setPlaying(_:) timeControl=playing current=",
    };
    const auto lines = log.lines();
    for (const auto& prefix : expected) {
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
        EXPECT_TRUE(found) << prefix;
    }
    for (const auto& line : lines)
        if (line.starts_with("http "))  // the presentation's files by name, every one
            EXPECT_EQ(line.find("<file>"), std::string::npos) << line;
}

}  // namespace
}  // namespace tavren
