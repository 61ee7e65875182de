// Held keys, reopening and the next item through the real parts (FFmpeg back end, capture audio device, virtual
// clock): a seek key held down pauses, seeks from the accumulated target on every repeat and resumes on release; its
// loop also ends when the application or the window loses the keyboard or the document closes; a held step key
// steps paused and a repeat range turns a step into a jump to its start; "reopenMedia:" opens the item again with
// the other back end and records it; a web page's format changes on a loopback server, and a format that cannot be
// reached leaves the document empty with the error; the next item of the playlist opens with the options of the one
// before it.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "application/document/tests/LoopbackServers.h"
#include "application/document/tests/OpenRoadFixture.h"
#include "application/foundation/Localization.h"
#include "application/media/MediaImpl.h"
#include "application/player/MediaBackEnds.h"
#include "application/player/RemoteWebMedia.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"

using namespace tavren;
using namespace tavren::testing;
using platform::Application;
using platform::DispatchQueue;
using platform::Event;
using platform::EventType;
using platform::PlistValue;
using platform::URL;

namespace {

using tavren::Document;
using defaults::Key;

const std::string kRightArrow = "\xEF\x9C\x83";  // U+F703

// A main menu holding the playback keys: the right arrow seeks forward, "." steps forward.
std::shared_ptr<platform::Menu> playbackKeysMenu() {
    auto menu = platform::Menu::make("Main");
    auto seek = platform::MenuItem::make("Seek Forward", "seekForward:", kRightArrow);
    seek->setKeyEquivalentModifierMask(0);
    seek->setTag(0);
    menu->addItem(seek);
    auto step = platform::MenuItem::make("Step Forward", "stepForward:", ".");
    step->setKeyEquivalentModifierMask(0);
    menu->addItem(step);
    return menu;
}

class HeldKeys : public OpenRoad {
protected:
    void SetUp() override {
        OpenRoad::SetUp();
        app = Application::shared();
        app->setMainMenu(playbackKeysMenu());
        app->activate();
    }
    void TearDown() override {
        app->setMainMenu(nullptr);
        set(Key::seekInterval0, PlistValue(int64_t(5)));
        OpenRoad::TearDown();
    }
    // Opens the 12 s fixture and waits until it plays, its window the key window.
    void openPlaying() {
        makeDocument({fixture("playback/gop2s_12s.mp4")});
        window = document->currentWindow()->window();
        window->makeKeyAndOrderFront(nullptr);
        document->perform("openMedia:", nullptr);
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
        ASSERT_TRUE(runUntil([&] { return document->player()->isPlaying() && document->player()->currentTime() > 0.3; }));
    }
    Event key(EventType type, uint16_t code, const std::string& chars, bool repeat) const {
        return Event::key(type, code, chars, chars, 0, window, repeat);
    }
    // Queues work for the key loop's nested run of the event loop.
    void later(std::function<void()> block) { DispatchQueue::main()->async(std::move(block)); }

public:
    std::shared_ptr<Application> app;
    std::shared_ptr<platform::Window> window;
};

// The release meets the engine in either order: while the seeks of the press and the repeats are still queued, or,
// with a busy main thread, after the engine has finished every one of them. Playback goes on from the last target
// either way. The intervals keep that target well inside the 12 s fixture, so the last check sees time played after
// the release and neither a seek still pending nor the end of the media.
TEST_F(HeldKeys, AHeldSeekKeyPausesSeeksFromTheTargetOnEveryRepeatAndResumesOnRelease) {
    struct Case {
        const char* name;
        bool releaseAfterTheSeeksFinish;
    };
    const std::vector<Case> cases = {
        {"release with the seeks queued", false},
        {"release after the seeks finished", true},
    };
    set(Key::seekInterval0, PlistValue(int64_t(2)));
    for (const auto& c : cases) {
        openPlaying();
        const double start = document->player()->currentTime();
        std::atomic<int> finishedSeeks{0};
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            Player::didSeekNotification, nullptr, [&finishedSeeks](const platform::Notification&) { ++finishedSeeks; });
        std::vector<double> targets;
        std::vector<bool> playing, inLoop;
        auto note = [&] {
            targets.push_back(document->seekingTimeByDirection());
            playing.push_back(document->player()->isPlaying());
            inLoop.push_back(document->isInHeldKeyLoop());
        };
        for (int i = 0; i < 2; ++i) {
            later([&] {
                app->sendEvent(key(EventType::keyDown, 124, kRightArrow, true));
                note();
            });
        }
        bool allSeeksFinishedFirst = false;
        later([&] {
            if (c.releaseAfterTheSeeksFinish) {
                // The press and both repeats each complete one seek on the engine's own queue.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (finishedSeeks.load() < 3 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                allSeeksFinishedFirst = finishedSeeks.load() >= 3;
            }
            app->sendEvent(key(EventType::keyUp, 124, kRightArrow, false));
        });
        // The first press runs the whole loop: it returns after the release.
        app->sendEvent(key(EventType::keyDown, 124, kRightArrow, false));

        if (c.releaseAfterTheSeeksFinish) { EXPECT_TRUE(allSeeksFinishedFirst) << c.name; }
        ASSERT_EQ(targets.size(), 2u) << c.name;
        // 2 s with the press, 2 s more from that target; the film plays on until the press pauses it, a moment later
        // than `start` was read (80 ms on a loaded machine), and each repeat seeks on from the last target.
        EXPECT_GE(targets[0], start + 4 - 0.05) << c.name;
        EXPECT_LT(targets[0], start + 4 + 0.5) << c.name;
        EXPECT_NEAR(targets[1], targets[0] + 2, 0.05) << c.name;
        EXPECT_EQ(playing, (std::vector<bool>{false, false})) << c.name;
        EXPECT_EQ(inLoop, (std::vector<bool>{true, true})) << c.name;
        EXPECT_FALSE(document->isInHeldKeyLoop()) << c.name;
        EXPECT_TRUE(std::isnan(document->seekingTimeByDirection())) << c.name;
        EXPECT_FALSE(document->needsResumePlayAfterContinuousSeeking()) << c.name;
        EXPECT_TRUE(document->player()->isPlaying()) << c.name;  // resumed on release
        auto osd = document->currentWindow()->messageOSD();
        EXPECT_EQ(osd->message, localizedFormat("Playback > Forward %ld sec.", {int64_t(2)}, "MainMenu")) << c.name;
        // Played on from the last target (a keyframe at or after it) to more than a second past it.
        EXPECT_TRUE(runUntil([&] { return document->player()->currentTime() > start + 9; })) << c.name;
        EXPECT_TRUE(document->hasMedia()) << c.name;
        EXPECT_TRUE(document->player()->isPlaying()) << c.name;
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
}

// A held key whose release never reaches the player: the loop ends on the lost keyboard or the closed document.
TEST_F(HeldKeys, TheLoopEndsWhenTheKeyboardGoesElsewhereOrTheDocumentCloses) {
    struct Case {
        const char* name;
        std::function<void(HeldKeys&)> interrupt;
    };
    auto other = std::make_shared<platform::Window>(platform::Rect(0, 0, 200, 100), platform::WindowStyleMask::titled);
    const std::vector<Case> cases = {
        {"application deactivated", [](HeldKeys& t) { t.app->deactivate(); }},
        {"another window became key", [other](HeldKeys&) { other->makeKeyAndOrderFront(nullptr); }},
        {"document closed", [](HeldKeys& t) { t.document->close(); }},
    };
    for (const auto& c : cases) {
        app->activate();
        openPlaying();
        bool ranInLoop = false;
        later([&] {
            app->sendEvent(key(EventType::keyDown, 124, kRightArrow, true));
            ranInLoop = document->isInHeldKeyLoop() && !document->player()->isPlaying();
            c.interrupt(*this);
        });
        app->sendEvent(key(EventType::keyDown, 124, kRightArrow, false));
        EXPECT_TRUE(ranInLoop) << c.name;
        EXPECT_FALSE(document->isInHeldKeyLoop()) << c.name;
        if (document->isClosed()) {
            EXPECT_FALSE(document->hasMedia()) << c.name;
        } else {
            // Playback resumes as after a release.
            EXPECT_FALSE(document->needsResumePlayAfterContinuousSeeking()) << c.name;
            EXPECT_TRUE(document->player()->isPlaying()) << c.name;
            EXPECT_TRUE(std::isnan(document->seekingTimeByDirection())) << c.name;
        }
        if (!document->isClosed()) document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
    other->close();
}

TEST_F(HeldKeys, AHeldStepKeyStepsPausedAndARangeTurnsAStepIntoAJumpToItsStart) {
    openPlaying();
    int repeats = 0;
    std::vector<std::string> messages;
    for (int i = 0; i < 2; ++i) {
        later([&] {
            app->sendEvent(key(EventType::keyDown, 47, ".", true));
            ++repeats;
            messages.push_back(document->currentWindow()->messageOSD()->message);
        });
    }
    later([&] { app->sendEvent(key(EventType::keyUp, 47, ".", false)); });
    app->sendEvent(key(EventType::keyDown, 47, ".", false));
    EXPECT_EQ(repeats, 2);
    EXPECT_EQ(messages, std::vector<std::string>(2, localized("deb-Xv-93g.title", "MainMenu")));
    EXPECT_FALSE(document->isInHeldKeyLoop());
    ASSERT_TRUE(runUntil([&] { return !document->player()->isPlaying(); }));
    clock->advanceSeconds(1);
    DispatchQueue::drainMain();
    EXPECT_FALSE(document->player()->isPlaying());  // a release leaves playback paused

    // Outside a range of 8 to 10 s, a step goes to the range's start instead.
    document->setRepeatRange(TimeRange(Time(8), Time(2)), false);
    document->perform("stepForward:", nullptr);
    ASSERT_TRUE(runUntil([&] { return std::fabs(document->player()->currentTime() - 8.0) < 0.1; }));
    EXPECT_FALSE(document->player()->isPlaying());
}

// A resolver that answers every address with one page.
class PageResolver : public RemoteURLResolver {
public:
    explicit PageResolver(RemoteWebMedia page) : page_(std::move(page)) {}
    bool resolve(const URL&, OutcomeHandler handler) override {
        auto page = page_;
        DispatchQueue::global()->async([handler, page] { handler({Outcome::Kind::completed, page, nullptr}); });
        return true;
    }

private:
    RemoteWebMedia page_;
};

class Reopening : public OpenRoad {
protected:
    void TearDown() override {
        OpenRoad::TearDown();
        RemoteURLResolver::setShared(nullptr);
        // The settings these tests change go back to their defaults.
        set(Key::restoresLastPlayTime, PlistValue(true));
        set(Key::autoPlay, PlistValue(true));
        set(Key::keepsMovieSettingsInPlaylist, PlistValue(true));
    }
};

TEST_F(Reopening, ReopeningOpensTheOtherBackEndRecordsItAndResumesWhereItWas) {
    // Both back ends, FFmpeg and GStreamer, for this test.
    MediaBackEnds::reset();
    set(Key::restoresLastPlayTime, PlistValue(true));
    // It plays on its own, whatever a test before it in this program left of the autoplay setting.
    set(Key::autoPlay, PlistValue(true));
    makeDocument({fixture("playback/gop2s_12s.mp4")});
    auto item = document->playlist()->items().front();
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    ASSERT_TRUE(document->player()->media()->impl()->isFFmpegBased());
    EXPECT_FALSE(item->implType());
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() > 1.0; }));
    document->player()->pause();
    ASSERT_TRUE(runUntil([&] { return !document->player()->isPlaying(); }));
    const double at = document->player()->currentTime();
    document->setNeedsSavePlaylist(false);

    auto reopen = platform::MenuItem::make("Reopen", "reopenMedia:");
    EXPECT_TRUE(document->validateMediaMenuItem(*reopen).value_or(false));
    EXPECT_TRUE(document->perform("reopenMedia:", reopen.get()));
    EXPECT_EQ(document->mediaState(), Document::MediaState::opening);
    EXPECT_FALSE(document->validateMediaMenuItem(*reopen).value_or(true));
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    // The other back end opened it and is recorded in the item; the play goes on where it was.
    ASSERT_TRUE(document->hasMedia());
    EXPECT_FALSE(document->player()->media()->impl()->isFFmpegBased());
    EXPECT_EQ(item->implType(), ImplType::qt);
    EXPECT_TRUE(document->needsSavePlaylist());
    EXPECT_NE(std::find(document->openProgress().begin(), document->openProgress().end(),
                        localizedFormat("State > Opening with %@…", {std::string("QuickTime")})),
              document->openProgress().end());
    ASSERT_TRUE(runUntil([&] { return std::fabs(document->player()->currentTime() - at) < 0.6; }))
        << document->player()->currentTime() << " vs " << at;

    // Reopening again goes back to FFmpeg.
    document->perform("reopenMedia:", reopen.get());
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    ASSERT_TRUE(document->hasMedia());
    EXPECT_TRUE(document->player()->media()->impl()->isFFmpegBased());
    EXPECT_EQ(item->implType(), ImplType::ff);
    document->close();
    document.reset();
    DispatchQueue::drainMain();
    MediaBackEnds::setOpener(ImplType::qt, nullptr);
}

TEST_F(Reopening, AWebPageChangesItsFormatAndAFormatThatCannotBeReachedLeavesNoMedia) {
    const auto file = fixture("media/h264_aac.mp4");
    LoopbackFileServer server(file);
    auto make = [&](const char* desc, const std::string& url) {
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
    RemoteURLResolver::setShared(std::make_shared<PageResolver>(page));

    document = Document::make();
    document->makeWindowControllers();
    auto item = MediaItem::make(*URL::make(server.url("watch")));
    document->playlist()->append({item}, nullptr);
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    auto media = document->player()->media();
    ASSERT_TRUE(media && media->remoteFormat());
    const std::string first = *media->remoteFormat()->desc;

    auto formatItem = [](long tag) {
        auto i = platform::MenuItem::make("", "changeRemoteFormat:");
        i->setTag(tag);
        return i;
    };
    const long current = first == "360p" ? 0 : first == "720p" ? 1 : 2;
    const long next = current == 1 ? 0 : 1;
    EXPECT_EQ(document->validateRemoteFormatItem(*formatItem(current)), false);
    EXPECT_EQ(document->validateRemoteFormatItem(*formatItem(next)), true);
    EXPECT_EQ(document->validateRemoteFormatItem(*formatItem(7)), false);
    EXPECT_EQ(document->validateRemoteFormatItem(*formatItem(-1)), false);
    // While AirPlay sends the media elsewhere, no format change starts.
    DocumentHooks airPlay;
    airPlay.isAirPlayActive = [](const Document&) { return true; };
    setDocumentHooks(airPlay);
    EXPECT_EQ(document->validateRemoteFormatItem(*formatItem(next)), false);
    setDocumentHooks({});
    // A tag out of the list does nothing.
    document->perform("changeRemoteFormat:", formatItem(7).get());
    EXPECT_EQ(document->mediaState(), Document::MediaState::readyToPlay);

    document->perform("changeRemoteFormat:", formatItem(next).get());
    EXPECT_EQ(document->mediaState(), Document::MediaState::opening);
    const std::string quality = next == 0 ? "360p" : "720p";
    auto osd = document->currentWindow()->messageOSD();
    EXPECT_EQ(osd->message, localizedFormat("State > Changing video quality to %@…", {quality}));
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_EQ(document->player()->media(), media);  // the same media, another format
    EXPECT_EQ(media->remoteFormat()->desc, quality);
    const auto paths = server.paths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), next == 0 ? "/low.mp4" : "/high.mp4"), paths.end());
    EXPECT_EQ(document->openRequestCount(), 1);  // no new open of the item

    // The third format's server does not answer: no media, the error below the status line.
    document->perform("changeRemoteFormat:", formatItem(2).get());
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::none; }));
    EXPECT_FALSE(document->hasMedia());
    EXPECT_EQ(osd->message, localizedFormat("State > Changing video quality to %@…", {std::string("1440p")}));
    ASSERT_EQ(osd->submessages.size(), 1u);
    EXPECT_EQ(osd->submessages.front(), document->lastOpenError());
    EXPECT_TRUE(document->bookmarks().empty());
    // Nothing more happens: the overlay keeps the error.
    clock->advanceSeconds(10);
    DispatchQueue::drainMain();
    EXPECT_EQ(osd->submessages.size(), 1u);
}

std::shared_ptr<Track> trackIn(const tavren::Document& document, MediaType type, const std::string& language) {
    for (const auto& resource : *document.player()->media()->resources())
        for (const auto& track : resource.tracks)
            if (track->impl()->mediaType() == type && track->impl()->languageCode() == language) return track;
    return nullptr;
}

// A window restored at launch: the item's records choose the tracks, a last play time within the film's last 2
// seconds is not restored, and nothing plays even with autoplay on. Its chapters then lead the way.
TEST_F(Reopening, ARestoredOpenTakesTheSavedTracksAndTimeAndWaitsAndItsChaptersLeadTheWay) {
    auto store = platform::UserDefaults::standard();
    const auto audiovisual = store->object(defaults::storedName(Key::audiovisualLanguage)).value_or(PlistValue(""));
    const auto subtitle = store->object(defaults::storedName(Key::subtitleLanguage)).value_or(PlistValue(""));
    set(Key::audiovisualLanguage, PlistValue("kor"));
    set(Key::subtitleLanguage, PlistValue("kor"));
    set(Key::autoPlay, PlistValue(true));
    set(Key::restoresLastPlayTime, PlistValue(false));
    makeDocument({fixture("media/multi.mkv")});
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    // The language choice of a plain open: Korean sound.
    auto kor = trackIn(*document, MediaType::audio, "kor");
    auto eng = trackIn(*document, MediaType::audio, "eng");
    ASSERT_TRUE(kor && eng);
    EXPECT_TRUE(kor->isEnabled());
    const int64_t engId = *eng->id();
    int64_t videoId = -1;
    for (const auto& resource : *document->player()->media()->resources())
        for (const auto& track : resource.tracks)
            if (track->impl()->mediaType() == MediaType::video) videoId = *track->id();
    document->closeMedia();

    auto item = document->playlist()->currentItem();
    item->setOption(MediaItem::CodingKey::selectedTracks,
                    std::vector<MediaItem::TrackInfo>{MediaItem::TrackInfo(videoId), MediaItem::TrackInfo(engId)});
    item->setOption(MediaItem::CodingKey::playTime, Time(0.6));
    document->openCurrentItem(std::nullopt, Document::MediaOpenType::restore);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_TRUE(trackIn(*document, MediaType::audio, "eng")->isEnabled());
    EXPECT_FALSE(trackIn(*document, MediaType::audio, "kor")->isEnabled());
    EXPECT_FALSE(trackIn(*document, MediaType::subtitle, "kor") &&
                 trackIn(*document, MediaType::subtitle, "kor")->isEnabled());  // no record, no language choice
    // This film lasts 2 seconds: a saved time within its last 2 seconds is not restored (the time itself comes back
    // on a longer film, app_wiring_document_tests).
    DispatchQueue::drainMain();
    EXPECT_LT(document->player()->currentTime(), 0.1);
    clock->advanceSeconds(1);
    DispatchQueue::drainMain();
    EXPECT_FALSE(document->player()->isPlaying());

    // Chapters at 0 s and 1 s: forward goes to the second, backward from there to the first; at the last chapter
    // the forward item is disabled.
    auto item0 = platform::MenuItem::make("", "seekToForwardChapter:");
    auto back = platform::MenuItem::make("", "seekToBackwardChapter:");
    ASSERT_EQ(document->chapters().size(), 2u);
    EXPECT_EQ(document->validatePlaybackMenuItem(*item0), true);
    document->perform("seekToForwardChapter:", item0.get());
    ASSERT_TRUE(runUntil([&] { return std::fabs(document->player()->currentTime() - 1.0) < 0.05; }));
    EXPECT_EQ(document->validatePlaybackMenuItem(*item0), false);
    EXPECT_EQ(document->validatePlaybackMenuItem(*back), true);
    document->perform("seekToBackwardChapter:", back.get());
    ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() < 0.05; }));
    set(Key::audiovisualLanguage, audiovisual);
    set(Key::subtitleLanguage, subtitle);
}

TEST_F(Reopening, TheNextItemOpensWithThePlayerOptionsOfTheOneBefore) {
    for (bool keeps : {true, false}) {
        set(Key::keepsMovieSettingsInPlaylist, PlistValue(keeps));
        makeDocument({fixture("media/h264_aac.mp4"), fixture("playback/gop2s_12s.mp4")});
        document->perform("openMedia:", nullptr);
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
        document->perform("increasePlaySpeed:", nullptr);
        document->perform("increasePlaySpeed:", nullptr);
        ASSERT_FLOAT_EQ(document->player()->playSpeed(), 1.2f);
        document->perform("openNext:", nullptr);
        ASSERT_TRUE(runUntil([&] {
            return document->mediaState() == Document::MediaState::readyToPlay &&
                   document->playlist()->currentItem() == document->playlist()->items()[1];
        }));
        ASSERT_TRUE(document->playlistPlayerOptions());
        EXPECT_EQ(document->playlistPlayerOptions()->playSpeed, std::optional<float>(1.2f)) << keeps;
        EXPECT_FLOAT_EQ(document->player()->playSpeed(), keeps ? 1.2f : 1.0f) << keeps;
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
    set(Key::keepsMovieSettingsInPlaylist, PlistValue(true));
}

}  // namespace

namespace {

// The seek message names where playback landed: a quick seek lands on the key frame after its target (the fixture
// has one every 2 s), and the time beside "Forward 5 sec." is that frame's, as the picture and the seek bar show.
TEST_F(HeldKeys, TheSeekMessageNamesTheTimePlaybackLandsOn) {
    set(Key::seekInterval0, PlistValue(int64_t(5)));
    set(Key::autohideMessageInterval, PlistValue(60.0));
    openPlaying();
    document->perform("togglePlay:", nullptr);
    ASSERT_TRUE(runUntil([&] { return !document->player()->isPlaying(); }));
    // Just past a key frame, so that 5 s on falls between two.
    document->seekClamped(0.6, SeekPrecision::msec);
    ASSERT_TRUE(runUntil([&] { return std::fabs(document->player()->currentTime() - 0.6) < 0.1; }));
    DispatchQueue::drainMain();
    document->perform("seekForward:", nullptr);
    auto osd = document->currentWindow()->messageOSD();
    const std::string forward = localizedFormat("Playback > Forward %ld sec.", {int64_t(5)}, "MainMenu");
    const std::string target = document->timeInfoText(5.6);
    EXPECT_TRUE(runUntil([&] { return osd->message == forward && !osd->info.empty() && osd->info != target; }, 10))
        << "the message still names the target: " << osd->info;
    const double landed = document->player()->currentTime();
    EXPECT_FALSE(document->player()->isPlaying());
    EXPECT_GT(std::fabs(landed - 5.6), 0.2) << "landed on the target itself: the case shows nothing";
    EXPECT_EQ(osd->info, document->timeInfoText(landed));
    set(Key::autohideMessageInterval, PlistValue(2.5));
}

}  // namespace
