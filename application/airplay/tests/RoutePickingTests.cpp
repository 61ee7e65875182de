// The controller's route picker and the output context's destination events, on the scriptable route: a pick starts
// one session; the device's change of status decides, by the session's phase and external playback, whether the
// session ends (cancelled, failed) or goes on.
#include <gtest/gtest.h>

#include <algorithm>

#include "application/airplay/session/AirPlaySession.h"
#include "application/airplay/tests/FakeMedia.h"
#include "application/airplay/tests/LogTap.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Control.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/avfoundation/RoutePicker.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {
namespace {

using namespace platform;
using testing::FakeRoute;
using testing::FakeSource;
using testing::LogTap;
using testing::runMainUntil;
using testing::track;

class PickingHost : public AirPlayHost {
public:
    void airPlayActiveStateDidChange() override { ++activeChanges; }
    void airPlayCurrentTimeDidChange(Time) override {}
    void airPlayPlayingDidChange(bool) override {}
    void playerDidPlayToEndTime() override {}
    int activeChanges = 0;
};

// A controller over a direct-play MP4, its picker in a host control, one scripted device whose route is `route`.
struct PickingFixture {
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<FakeRoute> route = std::make_shared<FakeRoute>();
    std::shared_ptr<PickingHost> host = std::make_shared<PickingHost>();
    std::shared_ptr<Control> button = std::make_shared<Control>(Rect{0, 0, 24, 20});
    std::shared_ptr<ScriptedMenuPresenter> presenter = std::make_shared<ScriptedMenuPresenter>();
    std::vector<AirPlaySessionEndContext> ends;
    std::vector<int> activeChangesAtEnd;  // how many active-state calls the host had heard at each end
    std::shared_ptr<AirPlayController> controller;
    std::shared_ptr<OutputContextDestinationChange> change;  // the last change the picker announced
    NotificationToken token;
    int routesMade = 0;

    PickingFixture() {
        AirPlaySourceSnapshot s;
        s.url = URL::fileURL("/media/clip.mp4");
        s.formatType = "mov,mp4,m4a,3gp,3g2,mj2";
        s.videoTrack = track(MediaType::video, "h264", "avc1");
        s.audioTrack = track(MediaType::audio, "aac", "mp4a");
        source->snapshot = s;
        AirPlaySettings::registerDefaults(*UserDefaults::standard());
        setOutputDeviceProvider([] {
            OutputDevice device{"receiver-1", "Receiver", [] {
                return std::pair<int, std::optional<std::string>>{OutputContextDestinationChange::inProgress, std::nullopt};
            }};
            return std::vector<OutputDevice>{device};
        });
        setAirPlayRouteMaker([this](const std::string& id) -> std::shared_ptr<AirPlayRoute> {
            ++routesMade;
            return id == "receiver-1" ? route : nullptr;
        });
        Menu::setPresenter(presenter);
        controller = AirPlayController::make(source, host, [this](const AirPlaySessionEndContext& c) {
            ends.push_back(c);
            activeChangesAtEnd.push_back(host->activeChanges);
        });
        auto picker = controller->routePicker();
        picker->setFrame(button->bounds());
        button->addSubview(picker);
        token = NotificationCenter::defaultCenter().addObserver(
            OutputContextDestinationChangeInitiatedNotification, nullptr, [this](const Notification& n) {
                auto object = n.info<std::shared_ptr<Object>>(OutputContextDestinationChangeKey);
                if (object) change = std::dynamic_pointer_cast<OutputContextDestinationChange>(*object);
            });
    }
    ~PickingFixture() {
        NotificationCenter::defaultCenter().removeObserver(token);
        Menu::setPresenter(nullptr);
        setOutputDeviceProvider({});
        setAirPlayRouteMaker({});
    }
    void pick(const std::string& title) {
        presenter->chooseTitle(title);
        controller->routePicker()->performClick();
    }
    // The device reports a new status for the change in progress.
    void deviceReports(int status, std::optional<std::string> reason = std::nullopt) {
        ASSERT_TRUE(change);
        change->setStatus(status, std::move(reason));
        NotificationCenter::defaultCenter().post(OutputContextOutputDeviceDidChangeNotification,
                                                 controller->routePicker()->outputContext());
    }
};

TEST(AirPlayRoutePicking, TheDevicesChangeOfStatusEndsOrKeepsTheSessionByPhase) {
    struct Case {
        const char* name;
        int status;
        bool active;  // the route plays externally before the device reports
        const char* endReason;  // nothing: the session goes on
        const char* logLine;
        bool pickerReplaced;
    };
    const Case cases[] = {
        {"finished while connecting", OutputContextDestinationChange::finished, false, nullptr,
         "route destination change ignored changeState status=finished", false},
        {"unknown status", 7, false, nullptr, "route destination change ignored changeState rawValue=7", false},
        {"cancelled while connecting", OutputContextDestinationChange::cancelled, false, "route(destinationChangeCancelled)",
         "cleanupSession", false},
        {"failed while connecting", OutputContextDestinationChange::failed, false,
         "failed(AirPlay connection failed: status=failed phase=connecting externalActive=false)",
         "cleanupSession", true},
        {"cancelled while active", OutputContextDestinationChange::cancelled, true, nullptr,
         "route destination change ignored status=cancelled phase=active externalActive=true", false},
        // The device's reason is written as it gave it: these lines are not sanitized.
        {"finished with a reason", OutputContextDestinationChange::finished, false, nullptr,
         "route destination change ignored changeState status=finished "
         "cancellationReason=\"declined by Receiver at 192.168.7.20\"", false},
        {"cancelled while active with a reason", OutputContextDestinationChange::cancelled, true, nullptr,
         "route destination change ignored status=cancelled cancellationReason=\"declined by Receiver at "
         "192.168.7.20\" phase=active externalActive=true", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogTap log;
        PickingFixture f;
        auto firstPicker = f.controller->routePicker();
        f.pick("Receiver");
        ASSERT_EQ(f.presenter->shown().size(), 1u);
        EXPECT_EQ(f.presenter->shown()[0].itemTitles, (std::vector<std::string>{"This Computer", "Receiver"}));
        ASSERT_TRUE(f.controller->session());
        EXPECT_EQ(f.routesMade, 1);
        ASSERT_TRUE(runMainUntil([&] { return !f.route->items.empty(); })) << ::testing::PrintToString(log.lines());
        // A second pick while the session runs makes no second session.
        auto session = f.controller->session();
        f.pick("Receiver");
        EXPECT_EQ(f.controller->session(), session);
        EXPECT_EQ(f.routesMade, 1);
        DispatchQueue::drainMain();  // the device's answer to that second pick
        if (c.active) {
            f.route->becomeReady();
            f.route->activateExternal();
            ASSERT_TRUE(runMainUntil([&] { return session->phase() == AirPlaySessionPhase::active; }));
        } else {
            EXPECT_EQ(session->phase(), AirPlaySessionPhase::connecting);
        }
        f.deviceReports(c.status, std::string(c.name).ends_with("with a reason")
                                      ? std::optional<std::string>("declined by Receiver at 192.168.7.20")
                                      : std::nullopt);
        ASSERT_TRUE(runMainUntil([&] { return !log.linesStartingWith(c.logLine).empty(); }))
            << ::testing::PrintToString(log.lines());
        DispatchQueue::drainMain();
        if (c.endReason) {
            EXPECT_FALSE(f.controller->session());
            ASSERT_EQ(f.ends.size(), 1u);
            EXPECT_EQ(f.ends[0].reason.text(), c.endReason);
        } else {
            EXPECT_EQ(f.controller->session(), session);
            EXPECT_TRUE(f.ends.empty());
        }
        // After a failed end the button holds a fresh picker, in the same place.
        ASSERT_EQ(f.button->subviews().size(), 1u);
        EXPECT_EQ(f.button->subviews()[0], f.controller->routePicker());
        EXPECT_EQ(f.controller->routePicker() != firstPicker, c.pickerReplaced);
        EXPECT_EQ(f.controller->routePicker()->frame(), f.button->bounds());
        // Notifications of another output context are not ours.
        auto other = OutputContext::make();
        size_t before = log.lines().size();
        other->selectDevice(std::nullopt);
        DispatchQueue::drainMain();
        for (size_t i = before; i < log.lines().size(); ++i)
            EXPECT_FALSE(log.lines()[i].starts_with("route destination change")) << log.lines()[i];
        f.controller->cleanupSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
    }
}

// A device no route can be made for is ignored; the line carries the change's fields and the route's state, as every
// ignored change does, and no field of its own.
TEST(AirPlayRoutePicking, ADeviceWithoutARouteIsIgnoredWithTheFieldsOfAnIgnoredChange) {
    LogTap log;
    PickingFixture f;
    setOutputDeviceProvider([] {
        auto inProgress = [] {
            return std::pair<int, std::optional<std::string>>{OutputContextDestinationChange::inProgress, std::nullopt};
        };
        return std::vector<OutputDevice>{{"receiver-1", "Receiver", inProgress}, {"receiver-9", "Elsewhere", inProgress}};
    });
    f.pick("Elsewhere");
    ASSERT_TRUE(runMainUntil([&] { return !log.linesStartingWith("route destination change ignored").empty(); }))
        << ::testing::PrintToString(log.lines());
    const auto ignored = log.linesStartingWith("route destination change ignored");
    EXPECT_EQ(ignored[0], "route destination change ignored status=inProgress externalActive=false");
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("receiver-9"), std::string::npos) << line;
    EXPECT_FALSE(f.controller->session());
    EXPECT_EQ(f.routesMade, 1);
}

// A pick whose film the route cannot play ends its session at once: the host hears of the new session first and of
// its end last, with no change of the active state after it.
TEST(AirPlayRoutePicking, ASessionThatCannotStartEndsWithTheHostsEndLast) {
    LogTap log;
    PickingFixture f;
    f.source->snapshot->formatType = "mov";
    f.source->snapshot->videoTrack.reset();  // audio only: no plan
    f.pick("Receiver");
    ASSERT_TRUE(runMainUntil([&] { return !f.ends.empty(); }));
    DispatchQueue::drainMain();
    ASSERT_EQ(f.ends.size(), 1u);
    EXPECT_EQ(f.ends[0].reason.text(), "failed(Unsupported AirPlay media: Session.start.noPlaybackPlan)");
    EXPECT_FALSE(f.controller->session());
    EXPECT_TRUE(f.route->items.empty());
    ASSERT_EQ(f.activeChangesAtEnd.size(), 1u);
    EXPECT_GT(f.activeChangesAtEnd[0], 0) << "the host never heard of the session before its end";
    EXPECT_EQ(f.host->activeChanges, f.activeChangesAtEnd[0]) << "the active state changed after the session's end";
}

// "This Computer" ends the session as the route's external playback ending; the controller's time is the local
// player's again, and a cleanup without a session logs nothing.
TEST(AirPlayRoutePicking, ThisComputerEndsTheSessionAndTheTimeIsTheLocalPlayersAgain) {
    LogTap log;
    PickingFixture f;
    f.source->time = Time(7);
    f.pick("Receiver");
    ASSERT_TRUE(runMainUntil([&] { return !f.route->items.empty(); }));
    f.route->becomeReady();
    f.route->activateExternal();
    auto session = f.controller->session();
    ASSERT_TRUE(runMainUntil([&] { return session->phase() == AirPlaySessionPhase::active; }));
    // A start of 7 s is not sought (only a direct plan starting past 10 s is): the route plays from where it is.
    ASSERT_TRUE(runMainUntil([&] {
        auto calls = f.route->calls();
        return std::find(calls.begin(), calls.end(), "play") != calls.end();
    }));
    {
        auto calls = f.route->calls();
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "seek 7"), calls.end());
    }
    f.route->setTime(Time(21));
    EXPECT_DOUBLE_EQ(f.controller->currentTime(), 21);
    f.pick("This Computer");
    EXPECT_FALSE(f.controller->session());
    ASSERT_EQ(f.ends.size(), 1u);
    EXPECT_EQ(f.ends[0].reason.text(), "route(externalPlaybackInactive)");
    EXPECT_EQ(f.ends[0].playbackTime, Time(21));
    EXPECT_DOUBLE_EQ(f.controller->currentTime(), 7);
    size_t cleanups = log.linesStartingWith("cleanupSession").size();
    f.controller->cleanupSession({AirPlaySessionEndReason::Kind::host, "cleanup", {}});
    EXPECT_EQ(log.linesStartingWith("cleanupSession").size(), cleanups);
    EXPECT_EQ(f.ends.size(), 1u);
    EXPECT_FALSE(log.linesStartingWith("routePicker willBeginPresentingRoutes").empty());
    EXPECT_FALSE(log.linesStartingWith("routePicker didEndPresentingRoutes").empty());
}

}  // namespace
}  // namespace tavren

namespace tavren {
namespace {

// The picker is drawn bright while the control that holds it is active (the active application's key window), and
// dimmed otherwise.
TEST(AirPlayRoutePicking, ThePickerIsDrawnActiveOnlyInTheKeyWindowOfTheActiveApplication) {
    auto app = std::make_shared<Application>();
    Application::setShared(app);
    app->activate();
    {
        PickingFixture f;
        auto window = Window::make({0, 0, 400, 300}, WindowStyleMask::titled);
        window->contentView()->addSubview(f.button);
        window->makeKeyAndOrderFront();
        f.controller->updateRoutePickerAppearance();
        EXPECT_TRUE(f.controller->routePicker()->drawsActive());
        EXPECT_EQ(f.controller->routePicker()->alphaValue(), 1.0);
        app->deactivate();
        f.controller->updateRoutePickerAppearance();
        EXPECT_FALSE(f.controller->routePicker()->drawsActive());
        EXPECT_EQ(f.controller->routePicker()->alphaValue(), 0.5);
        app->activate();
        f.controller->resetRoutePicker();  // a fresh picker in the same control takes the control's state
        EXPECT_TRUE(f.controller->routePicker()->drawsActive());
        f.button->removeFromSuperview();
        f.controller->updateRoutePickerAppearance();
        EXPECT_FALSE(f.controller->routePicker()->drawsActive());  // no longer in a window
        window->close();
    }
    Application::setShared(nullptr);
}

}  // namespace
}  // namespace tavren
