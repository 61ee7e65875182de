// End to end through the product's wiring: a real document plays a fixture in the product's player window, and what
// changes beside the document (the window's picture, picture in picture, a subtitle speaker, the stored equaliser and
// filter presets, the remaining-time setting) reaches the controls registered with it: the player view's own controls
// and a recorder registered as a DocumentUI of that window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "application/document/Document.h"
#include "application/document/PlayerWindow.h"
#include "application/document/tests/LoopbackServers.h"
#include "application/engine/input/FFFormatContext.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/media/EQPresets.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/player/RemoteWebMedia.h"
#include "application/panels/themed/ImageButton.h"
#include "application/playlist/Playlist.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PlayerView.h"
#include "application/window/view/SeekSlider.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

using namespace platform;

// A DocumentUI of a player window that records every update its controls get.
class RecordingUI : public DocumentUI {
public:
    explicit RecordingUI(std::shared_ptr<PlayerWindow> window) : window_(window) {}
    std::shared_ptr<PlayerWindow> playerWindow() const override { return window_.lock(); }
    void willUpdateUI(const UIObject& object, UISource source) override { updates.emplace_back(object.kind, source); }
    size_t count(UIObjectKind kind, UISource source) const {
        return size_t(std::count(updates.begin(), updates.end(), std::make_pair(kind, source)));
    }
    std::vector<std::pair<UIObjectKind, UISource>> updates;

private:
    std::weak_ptr<PlayerWindow> window_;
};

class ControlSources : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        static int argc = 1;
        static char name[] = "app_wiring_control_tests";
        static char* argv[] = {name, nullptr};
        QtHost::start(argc, argv, QtHostOptions{false});
        DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*UserDefaults::standard());
        installProductWiring();
        UserDefaults::standard()->set(defaults::storedName(defaults::Key::animationType), int64_t(0));
    }
    void TearDown() override {
        registration.reset();
        if (document) document->close();
        document.reset();
        DispatchQueue::drainMain();
        testaudio::CaptureFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 30) {
        return testsupport::runEventsUntil(predicate, seconds, testaudio::oneBufferStep(*clock), std::chrono::milliseconds(2));
    }
    void openFixture(const std::string& name) {
        const auto file = testsupport::fixture(name);
        ASSERT_TRUE(std::filesystem::exists(file)) << "missing fixture " << file;
        document = Document::make();
        document->makeWindowControllers();
        document->playlist()->append({MediaItem::make(URL::fileURL(file))}, nullptr);
        document->perform("openMedia:", nullptr);
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
        window = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
        ASSERT_TRUE(window);
        view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
        ASSERT_TRUE(view);
        recorder = std::make_shared<RecordingUI>(window);
    }
    // Registers controls of the recorder with the document.
    void attach(const std::vector<UIObject>& objects) { registration = document->attachAutoUIs(recorder, objects); }

    std::shared_ptr<Document> document;
    std::shared_ptr<PlayerWindowImpl> window;
    std::shared_ptr<PlayerView> view;
    std::shared_ptr<RecordingUI> recorder;
    AutoUIRegistrationPtr registration;
};

// The window's picture turned, stretched and laid out anew, and picture in picture: the seek bar's tool tip draws its
// thumbnails as the picture is shown, the fill-screen button shows the layout and the button of picture in picture
// its state.
TEST_F(ControlSources, ThePicturesRatioRotationLayoutAndPictureInPictureReachTheWindowsControls) {
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto seek = view->seekSlider.lock();
    auto fill = view->fillScreenButton.lock();
    auto pip = view->pipButton.lock();
    ASSERT_TRUE(seek && fill && pip);
    auto video = window->playerLayer()->video();
    ASSERT_TRUE(video);
    auto fillView = std::make_shared<View>(Rect{0, 0, 10, 10});
    attach({UIObject(UIObjectKind::fillScreenButton, fillView)});

    video->setAspectRatio(2.0);
    EXPECT_DOUBLE_EQ(seek->toolTipView()->thumbnailAspectRatio, 2.0);
    EXPECT_GE(recorder->count(UIObjectKind::fillScreenButton, UISource::aspectRatio), 1u);
    video->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    EXPECT_NEAR(seek->toolTipView()->thumbnailTransform.a, 0.0, 1e-9);
    EXPECT_NEAR(std::fabs(seek->toolTipView()->thumbnailTransform.b), 1.0, 1e-9);
    EXPECT_GE(recorder->count(UIObjectKind::fillScreenButton, UISource::transform), 1u);
    const auto layouts = recorder->count(UIObjectKind::fillScreenButton, UISource::layoutType);
    video->setLayoutType(VideoLayoutType::aspectFill);
    EXPECT_GT(recorder->count(UIObjectKind::fillScreenButton, UISource::layoutType), layouts);
    ASSERT_TRUE(fill->imageName);
    EXPECT_NE(fill->imageName->find("On_Template"), std::string::npos) << *fill->imageName;

    // The decoder's word that Dolby Vision started or stopped: the button follows and the video menu is marked.
    std::vector<std::pair<std::string, uint64_t>> marked;
    const auto original = documentHooks();
    auto hooks = original;
    hooks.menuNeedsUpdate = [&, inner = original.menuNeedsUpdate](const std::string& menu, uint64_t mask) {
        marked.emplace_back(menu, mask);
        if (inner) inner(menu, mask);
    };
    setDocumentHooks(hooks);
    auto dvView = std::make_shared<View>(Rect{0, 0, 10, 10});
    auto dvRegistration = document->attachAutoUIs(recorder, {UIObject(UIObjectKind::dvButton, dvView)});
    NotificationCenter::defaultCenter().post(DolbyVisionModeDidUpdateNotification);
    DispatchQueue::drainMain();
    EXPECT_GE(recorder->count(UIObjectKind::dvButton, UISource::dv), 1u);
    EXPECT_NE(std::find(marked.begin(), marked.end(), std::make_pair(std::string("video"), uint64_t(0x800))),
              marked.end());
    setDocumentHooks(original);
    dvRegistration.reset();

    ASSERT_TRUE(PlayerView::isPIPAvailable());
    EXPECT_FALSE(pip->isTinted);
    view->enterPIP();
    ASSERT_TRUE(runUntil([&] { return view->pip() != nullptr; }));
    EXPECT_TRUE(runUntil([&] { return pip->isTinted; }, 10)) << "the button does not show picture in picture";
    view->exitPIP();
    EXPECT_TRUE(runUntil([&] { return !pip->isTinted; }, 10));
}

// The picture-in-picture button of the tool bar: the picture floats and the application hides, its player window
// minimised. Escape typed then reaches no window of the hidden application: the film stays open and playing (Escape
// on the player window closes its film). Brought back, the window takes Escape again.
TEST_F(ControlSources, EscapeTypedWhileTheApplicationHidesBehindPictureInPictureLeavesTheFilmOpen) {
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto app = Application::shared();
    auto platformWindow = window->platformWindow();
    platformWindow->makeKeyAndOrderFront(nullptr);
    ASSERT_EQ(app->keyWindow(), platformWindow);
    document->player()->play();
    auto pip = view->pipButton.lock();
    ASSERT_TRUE(pip);
    ASSERT_TRUE(runUntil([&] { return !pip->isHidden() && pip->isEnabled(); }, 10)) << "no picture-in-picture button";
    pip->performClick(nullptr);
    ASSERT_TRUE(runUntil([&] { return view->pip() != nullptr && app->isHidden() && platformWindow->isMiniaturized(); }, 10))
        << "the application did not hide behind the floating picture";
    const auto escape = [&](EventType type) {
        app->sendEvent(Event::key(type, KeyCode::escape, "\x1b", "\x1b", 0, platformWindow));
    };
    escape(EventType::keyDown);
    escape(EventType::keyUp);
    DispatchQueue::drainMain();
    EXPECT_TRUE(document->hasMedia()) << "Escape typed to the hidden application closed the film";
    EXPECT_EQ(document->mediaState(), Document::MediaState::readyToPlay);
    EXPECT_TRUE(document->player()->isPlaying());

    view->exitPIP();
    app->unhide(nullptr);
    ASSERT_TRUE(runUntil([&] { return !platformWindow->isMiniaturized() && !view->pip(); }, 10));
    platformWindow->makeKeyAndOrderFront(nullptr);
    escape(EventType::keyDown);
    DispatchQueue::drainMain();
    EXPECT_FALSE(document->hasMedia()) << "the window shown again does not take Escape";
}

// Escape typed while a film opens from a server that never answers abandons that open: the window stays, showing
// its empty look, and the player goes on (only a second Escape, with no film, closes the window).
TEST_F(ControlSources, EscapeDuringANetworkOpenAbandonsTheOpenAndKeepsTheWindow) {
    const double connect = FFNetworkTimeouts::connect(), io = FFNetworkTimeouts::io();
    FFNetworkTimeouts::set(600, 600);  // only the Escape can end the open
    struct Restore {
        double connect, io;
        ~Restore() { FFNetworkTimeouts::set(connect, io); }
    } restore{connect, io};
    testing::SilentPeer peer;
    document = Document::make();
    document->makeWindowControllers();
    document->playlist()->append({MediaItem::make(URL::make(peer.url("/film.mp4")).value())}, nullptr);
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return peer.asked.load(); }, 20)) << "the open never reached the server";
    ASSERT_EQ(document->mediaState(), Document::MediaState::opening);
    auto app = Application::shared();
    window = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(window);
    auto platformWindow = window->platformWindow();
    platformWindow->makeKeyAndOrderFront(nullptr);
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::escape, "\x1b", "\x1b", 0, platformWindow));
    app->sendEvent(Event::key(EventType::keyUp, KeyCode::escape, "\x1b", "\x1b", 0, platformWindow));
    EXPECT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::none; }, 10))
        << "the open goes on after Escape";
    DispatchQueue::drainMain();
    EXPECT_FALSE(document->isClosed()) << "Escape closed the document";
    EXPECT_TRUE(platformWindow->isVisible()) << "Escape closed the window";
    EXPECT_EQ(document->windowControllers().size(), 1u);
    EXPECT_FALSE(document->hasMedia());
}

// A speaker attached to a subtitle track reaches the track controls; a user equaliser preset added in the
// preferences is in the equaliser pop-up at once; a filter preset renamed there is shown anew by the window that
// shows it, one removed gives the window no filter.
TEST_F(ControlSources, ASpeakerAndTheStoredPresetsReachTheirControls) {
    ASSERT_NO_FATAL_FAILURE(openFixture("media/multi.mkv"));
    auto popUp = std::make_shared<PopUpButton>(Rect{0, 0, 100, 20});
    auto tracks = std::make_shared<View>(Rect{0, 0, 10, 10});
    auto filters = std::make_shared<View>(Rect{0, 0, 10, 10});
    attach({UIObject(UIObjectKind::audioEQPopUpButton, popUp), UIObject(UIObjectKind::tracksTableView, tracks),
            UIObject(UIObjectKind::videoEQTableView, filters)});

    // Speech switched on for the subtitle track: the track controls follow the new speaker.
    std::shared_ptr<Track> subtitle;
    auto media = document->player()->media();
    for (auto& track : media->tracksForURL(media->resources()->front().url))
        if (track->impl()->mediaType() == MediaType::subtitle && !subtitle) subtitle = track;
    ASSERT_TRUE(subtitle);
    if (!subtitle->isEnabled()) {
        auto item = MenuItem::make("", "toggleTrack:", "");
        item->setTag(long(*subtitle->id()));
        document->perform("toggleTrack:", item.get());
    }
    ASSERT_TRUE(subtitle->isEnabled());
    DispatchQueue::drainMain();
    const auto before = recorder->count(UIObjectKind::tracksTableView, UISource::tracks);
    auto speech = MenuItem::make("", "toggleSubtitleSpeech:", "");
    speech->setTag(-1);
    document->perform("toggleSubtitleSpeech:", speech.get());
    ASSERT_FALSE(document->subtitleSpeakers().empty()) << "no speaker on this system";
    EXPECT_GT(recorder->count(UIObjectKind::tracksTableView, UISource::tracks), before);

    // A user equaliser preset, added where the preferences add it.
    const auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& item : popUp->menu()->items()) out.push_back(item->title());
        return out;
    };
    const std::string presetName = "Evening Voices";
    const auto offered = titles();
    ASSERT_FALSE(offered.empty()) << "the pop-up offers no equaliser";
    ASSERT_EQ(std::count(offered.begin(), offered.end(), presetName), 0);
    AudioEQPresetStore::shared().addPreset(presetName, std::vector<float>(10, 1.0f));
    EXPECT_TRUE(runUntil([&] {
        auto now = titles();
        return std::count(now.begin(), now.end(), presetName) == 1;
    }, 10)) << "the pop-up does not offer the new preset";

    // A filter preset on the window, then renamed and removed in the store.
    auto filter = CIFilter::make("CIColorControls");
    ASSERT_TRUE(filter);
    filter->setNumberValue("inputSaturation", 0.5);
    auto preset = VideoEQPresetStore::shared().addPreset("Warm", {filter});
    window->applyVideoEQ(preset);
    DispatchQueue::drainMain();
    const auto filterUpdates = recorder->count(UIObjectKind::videoEQTableView, UISource::videoEQ);
    auto renamed = preset;
    renamed.name = "Warmer";
    VideoEQPresetStore::shared().updatePreset(renamed);
    EXPECT_TRUE(runUntil([&] { return window->currentVideoEQ() && window->currentVideoEQ()->name == "Warmer"; }, 10))
        << "the window still shows " << (window->currentVideoEQ() ? window->currentVideoEQ()->name : "nothing");
    EXPECT_GT(recorder->count(UIObjectKind::videoEQTableView, UISource::videoEQ), filterUpdates);
    auto osd = window->messageOSD();
    EXPECT_EQ(osd->message, localized("State > Filter Preset"));
    EXPECT_EQ(osd->info, "Warmer");
    VideoEQPresetStore::shared().removePresets({renamed});
    EXPECT_TRUE(runUntil([&] { return osd->info == localized("State > Off"); }, 10)) << osd->info;
    EXPECT_EQ(window->currentVideoEQ()->id, VideoEQ::defaultValue().id);
}

// The remaining-time setting reaches the full-screen time at once (not at its next tick), and a window without a film
// is retitled as its playlist's name button shows the new name.
TEST_F(ControlSources, TheFullScreenTimeAndAnEmptyWindowsTitleFollowAtOnce) {
    auto store = UserDefaults::standard();
    store->set(defaults::storedName(defaults::Key::showsPlayerTimeOSD), PlistValue(true));
    store->set(defaults::storedName(defaults::Key::showsRemainedTime), PlistValue(false));
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    document->togglePlay(nullptr);
    ASSERT_TRUE(runUntil([&] { return !document->isPlaying(); }));
    view->showFullScreenTimeOSD();
    auto osd = view->fullScreenTimeOSD();
    ASSERT_TRUE(osd && osd->attributedString());
    const std::string elapsed = osd->attributedString()->utf8();
    EXPECT_EQ(elapsed.find('-'), std::string::npos) << elapsed;
    store->set(defaults::storedName(defaults::Key::showsRemainedTime), PlistValue(true));
    ASSERT_TRUE(osd->attributedString());
    EXPECT_NE(osd->attributedString()->utf8(), elapsed) << "the full-screen time waits for its next tick";
    store->removeObject(defaults::storedName(defaults::Key::showsPlayerTimeOSD));
    store->removeObject(defaults::storedName(defaults::Key::showsRemainedTime));

    // A second document, in its window, without a film: its playlist's name is its title.
    auto empty = Document::make();
    empty->makeWindowControllers();
    auto emptyWindow = empty->playerWindows().front();
    auto platformWindow = emptyWindow->window();
    ASSERT_TRUE(platformWindow && platformWindow->contentView());
    auto nameButton = std::make_shared<Button>(Rect{0, 0, 80, 20});
    platformWindow->contentView()->addSubview(nameButton);
    auto ui = std::make_shared<RecordingUI>(emptyWindow);
    auto kept = empty->attachAutoUIs(ui, {UIObject(UIObjectKind::playlistNameButton, nameButton)});
    empty->playlist()->setName("Road Trip");
    EXPECT_EQ(nameButton->title(), "Road Trip");
    EXPECT_EQ(platformWindow->title(), "Road Trip");
    kept.reset();
    empty->close();
}

// The play-speed button shows while the speed differs from the normal one, and stays where the pointer rests on it
// when the speed goes back to normal (the user may be about to click it again).
TEST_F(ControlSources, ThePlaySpeedButtonStaysUnderThePointer) {
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    auto speed = view->playSpeedButton.lock();
    ASSERT_TRUE(speed);
    auto platformWindow = window->window();
    document->player()->setPlaySpeed(1.5f);
    ASSERT_TRUE(runUntil([&] { return !speed->isHidden(); }));
    platformWindow->layoutIfNeeded();
    const auto frame = speed->bounds();
    const auto onIt = speed->convertPointToView({frame.midX(), frame.midY()}, nullptr);
    platformWindow->sendEvent(Event::mouse(EventType::mouseMoved, onIt, 0, 0, platformWindow));
    ASSERT_EQ(platformWindow->mouseLocationOutsideOfEventStream(), onIt);
    document->player()->setPlaySpeed(1.0f);
    DispatchQueue::drainMain();
    EXPECT_FALSE(speed->isHidden()) << "the button went away under the pointer";
    // Away from it, the next change hides it at the normal speed.
    platformWindow->sendEvent(Event::mouse(EventType::mouseMoved, {onIt.x, onIt.y + 200}, 0, 0, platformWindow));
    document->player()->setPlaySpeed(1.25f);
    document->player()->setPlaySpeed(1.0f);
    DispatchQueue::drainMain();
    EXPECT_TRUE(speed->isHidden());
}

// A resolver that answers every address with one page.
class OnePageResolver : public RemoteURLResolver {
public:
    explicit OnePageResolver(RemoteWebMedia page) : page_(std::move(page)) {}
    bool resolve(const URL&, OutcomeHandler handler) override {
        auto page = page_;
        DispatchQueue::global()->async([handler, page] { handler({Outcome::Kind::completed, page, nullptr}); });
        return true;
    }

private:
    RemoteWebMedia page_;
};

// A web video whose other quality cannot be reached: the window goes back to its empty look as after a failed open.
// The controls the pointer had left come back, the window no longer stands for the page, the film's address is gone
// and a second window of the film closes.
TEST_F(ControlSources, AQualityThatCannotBeReachedGivesTheWindowItsEmptyLookAndItsControlsBack) {
    const auto file = testsupport::fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(file)) << "missing fixture " << file;
    testing::LoopbackFileServer server(file);
    auto make = [](const char* desc, const std::string& url) {
        RemoteWebMediaFormat f;
        f.desc = desc;
        f.ext = "mp4";
        f.resolvedURL = URL::make(url);
        return f;
    };
    RemoteWebMedia page;
    page.title = "A page";
    page.formats = {make("360p", server.url("low.mp4")), make("720p", server.url("high.mp4")),
                    make("1440p", "http://127.0.0.1:9/gone.mp4")};
    const auto productResolver = RemoteURLResolver::shared();
    RemoteURLResolver::setShared(std::make_shared<OnePageResolver>(page));
    struct Restore {
        std::shared_ptr<RemoteURLResolver> resolver;
        ~Restore() { RemoteURLResolver::setShared(resolver); }
    } restore{productResolver};

    document = Document::make();
    document->makeWindowControllers();
    document->playlist()->append({MediaItem::make(*URL::make(server.url("watch")))}, nullptr);
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    window = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(window);
    view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    ASSERT_TRUE(view);
    auto platformWindow = window->window();
    ASSERT_TRUE(platformWindow);
    EXPECT_FALSE(platformWindow->representedURL().empty());
    // A second window of the film.
    document->addPlayerWindowController();
    ASSERT_EQ(document->windowControllers().size(), 2u);

    view->hideUI();
    ASSERT_TRUE(runUntil([&] { return view->isUIHidden(); }));
    auto quality = MenuItem::make("1440p", "changeRemoteFormat:");
    quality->setTag(2);
    document->perform("changeRemoteFormat:", quality.get());
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::none; }));
    EXPECT_FALSE(document->hasMedia());
    EXPECT_TRUE(runUntil([&] { return !view->isUIHidden(); }, 5)) << "the controls stay hidden";
    EXPECT_EQ(platformWindow->representedURL(), "") << "the window still stands for the page";
    EXPECT_EQ(document->fileURL(), "");
    EXPECT_EQ(document->windowControllers().size(), 1u) << "the second window stays open";
    EXPECT_EQ(document->currentWindow(), window);
    EXPECT_EQ(window->playerLayer()->osdType(), PlayerLayer::OSDType::_2D);
    ASSERT_EQ(window->messageOSD()->submessages.size(), 1u) << "the error is shown below the status line";
    EXPECT_EQ(window->messageOSD()->submessages.front(), document->lastOpenError());
}

// A film whose name says it is a side-by-side or top-and-bottom 3D film: its overlays are laid out for that from the
// open on; a film whose name says nothing is shown flat, whatever the film before it was.
TEST_F(ControlSources, AFilmNamedAsStereoLaysItsOverlaysOutForItsHalves) {
    const auto fixture = testsupport::fixture("av-640x360-10s.mp4");
    ASSERT_TRUE(std::filesystem::exists(fixture)) << "missing fixture " << fixture;
    const auto folder = std::filesystem::path(::testing::TempDir()) / "stereo-names";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        OSDType type;
    };
    const Case cases[] = {{"Voyage.3D.SBS.mp4", OSDType::sideBySide},
                          {"Voyage (3D) TAB.mp4", OSDType::topAndBottom},
                          {"Voyage.half-tab.mp4", OSDType::topAndBottom},
                          {"Voyage.mp4", OSDType::_2D}};
    document = Document::make();
    document->makeWindowControllers();
    window = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(window);
    for (const auto& c : cases) {
        const auto file = folder / c.name;
        std::filesystem::copy_file(fixture, file, std::filesystem::copy_options::overwrite_existing);
        document->closeMedia();
        document->playlist()->removeAllItems();
        document->playlist()->append({MediaItem::make(URL::fileURL(file))}, nullptr);
        document->perform("openMedia:", nullptr);
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; })) << c.name;
        EXPECT_EQ(window->playerLayer()->osdType(), c.type) << c.name;
    }
}

// Play asked for while the playlist's filter hides every item: nothing opens, the window says so and shows its
// empty look with its controls, so the user can reach the playlist and its filter.
TEST_F(ControlSources, PlayWithEveryItemFilteredOutShowsTheEmptyWindowAndItsControls) {
    ASSERT_NO_FATAL_FAILURE(openFixture("av-640x360-10s.mp4"));
    document->closeMedia();
    ASSERT_EQ(document->mediaState(), Document::MediaState::none);
    view->hideUI();
    ASSERT_TRUE(runUntil([&] { return view->isUIHidden(); }));
    document->playlist()->setFilter(MediaItemFilter::forSearchText("no such film"));
    ASSERT_TRUE(document->playlist()->arrangedItems().empty());
    ASSERT_FALSE(document->playlist()->items().empty());
    document->perform("openMedia:", nullptr);
    EXPECT_EQ(document->mediaState(), Document::MediaState::none);
    EXPECT_EQ(window->messageOSD()->message, localized("State > No filtered item"));
    EXPECT_TRUE(window->playerLayer()->drawsBackground());
    EXPECT_TRUE(runUntil([&] { return !view->isUIHidden(); }, 5)) << "the controls stay hidden";
}

// A resolver that answers with one page once it is let go.
class HeldPageResolver : public RemoteURLResolver {
public:
    explicit HeldPageResolver(RemoteWebMedia page) : page_(std::move(page)) {}
    bool resolve(const URL&, OutcomeHandler handler) override {
        auto page = page_;
        auto released = released_;
        DispatchQueue::global()->async([handler, page, released] {
            for (int i = 0; i < 3000 && !released->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            handler({Outcome::Kind::completed, page, nullptr});
        });
        return true;
    }
    void release() { released_->store(true); }

private:
    RemoteWebMedia page_;
    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

// While the film behind a web address is looked for, the window's loading indicator spins; it goes away when the
// film is ready.
TEST_F(ControlSources, TheLoadingIndicatorSpinsWhileAWebAddressIsLookedFor) {
    const auto file = testsupport::fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(file)) << "missing fixture " << file;
    testing::LoopbackFileServer server(file);
    RemoteWebMediaFormat format;
    format.desc = "360p";
    format.ext = "mp4";
    format.resolvedURL = URL::make(server.url("low.mp4"));
    RemoteWebMedia page;
    page.title = "A page";
    page.formats = {format};
    auto resolver = std::make_shared<HeldPageResolver>(page);
    const auto productResolver = RemoteURLResolver::shared();
    RemoteURLResolver::setShared(resolver);
    struct Restore {
        std::shared_ptr<RemoteURLResolver> resolver;
        ~Restore() { RemoteURLResolver::setShared(resolver); }
    } restore{productResolver};

    document = Document::make();
    document->makeWindowControllers();
    window = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    ASSERT_TRUE(window);
    view = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView())->playerView();
    ASSERT_TRUE(view);
    const auto indicatorShown = [&] { return !view->loadingIndicator()->isHidden(); };
    document->playlist()->append({MediaItem::make(*URL::make(server.url("watch")))}, nullptr);
    EXPECT_FALSE(indicatorShown());
    document->perform("openMedia:", nullptr);
    EXPECT_TRUE(runUntil(indicatorShown, 10)) << "no loading indicator while the page is looked for";
    resolver->release();
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_FALSE(indicatorShown()) << "the film plays and the indicator still spins";
}

}  // namespace
}  // namespace tavren
