// The open road and the transport: openMedia: through the real Media and Player (FFmpeg back end, capture audio
// device, virtual clock) to readyToPlay, playing to the end and starting again under repeat one; a file that is no
// media ends in none with its error shown; a document closed during its open runs nothing more; the playlist-ended
// countdown and its cancellation; closing a document abandons an open that waits on a silent peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <fstream>
#include <chrono>
#include <thread>

#include "application/document/tests/OpenRoadFixture.h"
#include "application/document/tests/LoopbackServers.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/input/FFFormatContext.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Localization.h"
#include "application/media/Track.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TextField.h"
#include "platform/foundation/StringEncoding.h"
#include "application/media/EQPresets.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;
using platform::PlistValue;
using platform::URL;

namespace {

using tavren::Document;
using defaults::Key;

TEST_F(OpenRoad, AFixtureOpensPlaysToItsEndAndStartsAgainUnderRepeatOne) {
    auto path = fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(path));
    makeDocument({path});
    document->playlist()->setRepeatMode(Playlist::RepeatMode::one);
    auto ui = std::make_shared<RecordingUI>(document->currentWindow());
    auto title = std::make_shared<platform::TextField>();
    document->addAutoUI(ui, UIObject(UIObjectKind::mediaTitleLabel, title));
    ui->calls.clear();

    EXPECT_TRUE(document->perform("openMedia:", nullptr));
    EXPECT_EQ(document->mediaState(), Document::MediaState::opening);
    auto osd = document->currentWindow()->messageOSD();
    EXPECT_EQ(osd->message, "h264_aac.mp4");
    // openMedia: while an open runs is ignored.
    document->perform("openMedia:", nullptr);
    EXPECT_EQ(document->openRequestCount(), 1);

    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_EQ(document->playlist()->currentItem(), document->playlist()->items().front());
    EXPECT_FALSE(document->openProgress().empty());
    EXPECT_NE(document->openProgress().front().find("FFmpeg"), std::string::npos);
    EXPECT_TRUE(osd->submessages.empty());
    EXPECT_EQ(document->fileURL(), URL::fileURL(path).absoluteString());
    // The title label heard loaded (gate B) and then nothing for readyToPlay (outside gate B).
    EXPECT_EQ(ui->count("did:19:mediaState"), 1u);
    EXPECT_NEAR(document->mediaDuration(), 2.0, 0.1);

    // Autoplay is on by default: it plays to the end, then starts again from the beginning.
    ASSERT_TRUE(runUntil([&] { return document->didPlayToEndTime(); }));
    ASSERT_TRUE(runUntil([&] {
        return document->player()->isPlaying() && document->player()->currentTime() > 0.2 &&
               document->player()->currentTime() < 1.5;
    }));
    EXPECT_EQ(document->mediaState(), Document::MediaState::readyToPlay);

    // togglePlay: pauses with the time as its info.
    document->perform("togglePlay:", nullptr);
    EXPECT_EQ(osd->message, localized("Playback > Pause", "MainMenu"));
    EXPECT_NE(osd->info.find(" / 00:02 ("), std::string::npos) << osd->info;
    ASSERT_TRUE(runUntil([&] { return !document->player()->isPlaying(); }));
}

// The open's job works from a snapshot taken on the main thread, so the main thread may edit the playlist and its
// items while the media is built (run under ThreadSanitizer, this shows no shared state).
// Close Media: whoever sees the state become none sees the windows already reset (the document no longer names the
// file), and the display-sleep assertion is brought up to date at once, not seconds later.
TEST_F(OpenRoad, CloseMediaResetsTheWindowsBeforeTheStateBecomesNoneThenLetsTheDisplaySleep) {
    auto path = fixture("media/h264_aac.mp4");
    makeDocument({path});
    std::vector<std::string> seen;
    DocumentHooks hooks;
    hooks.updateSleepAssertions = [&] {
        seen.push_back(std::string("sleep:") + (document->mediaState() == Document::MediaState::none ? "none" : "other"));
    };
    setDocumentHooks(hooks);
    auto ui = std::make_shared<RecordingUI>(document->currentWindow());
    auto title = std::make_shared<platform::TextField>();
    document->addAutoUI(ui, UIObject(UIObjectKind::mediaTitleLabel, title));
    ui->afterUpdate = [&](const UIObject&, UISource source) {
        if (source == UISource::mediaState && document->mediaState() == Document::MediaState::none)
            seen.push_back(document->fileURL().empty() ? "none:reset" : "none:still " + document->fileURL());
    };
    ASSERT_TRUE(document->perform("openMedia:", nullptr));
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    ASSERT_FALSE(document->fileURL().empty());
    seen.clear();
    ASSERT_TRUE(document->perform("closeMedia:", nullptr));
    EXPECT_EQ(document->mediaState(), Document::MediaState::none);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "none:reset");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "sleep:none"), 1) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), "sleep:none") << ::testing::PrintToString(seen);
    setDocumentHooks({});
}

// A film that plays to its end and closes (the last film of the playlist, or the end's action "close") is closed as
// the user's Close Media closes it: the window shows its empty look and controls, its messages are cleared and the
// equalisers return to the default.
TEST_F(OpenRoad, AFilmThatEndsAndClosesLeavesTheWindowAsCloseMediaLeavesIt) {
    auto path = fixture("media/h264_aac.mp4");
    struct Case {
        const char* name;
        int64_t endedAction;  // Tavren_mediaEndedAction
        bool byTheUser;
    };
    for (const auto& c : {Case{"Close Media", 2, true}, Case{"the playlist ended", 2, false},
                          Case{"the film ended with the close action", 1, false}}) {
        SCOPED_TRACE(c.name);
        set(Key::mediaEndedAction, PlistValue(c.endedAction));
        makeDocument({path});
        auto window = std::dynamic_pointer_cast<LayerWindow>(document->currentWindow());
        ASSERT_TRUE(window);
        ASSERT_TRUE(document->perform("openMedia:", nullptr));
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
        // A message on the picture: the equaliser just chosen.
        document->applyAudioEQ(AudioEQ::builtInPresets().at(1), true, 10);
        ASSERT_FALSE(window->messageOSD()->message.empty());
        window->resets.clear();
        if (c.byTheUser) {
            ASSERT_TRUE(document->perform("closeMedia:", nullptr));
        }
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::none; }));
        EXPECT_EQ(window->resets, (std::vector<std::pair<bool, bool>>{{true, true}}));
        EXPECT_TRUE(window->messageOSD()->message.empty()) << window->messageOSD()->message;
        EXPECT_TRUE(document->fileURL().empty());
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
}

// A close with no close options (the one before a reopen, a renderer change or a drop of other files): the window
// keeps its look, its messages and its equalisers, but the document's other windows close and the window no
// longer names the file.
TEST_F(OpenRoad, ACloseWithoutOptionsClosesTheOtherWindowsAndForgetsTheFileOnly) {
    auto path = fixture("media/h264_aac.mp4");
    makeDocument({path});
    auto window = std::dynamic_pointer_cast<LayerWindow>(document->currentWindow());
    ASSERT_TRUE(window);
    ASSERT_TRUE(document->perform("openMedia:", nullptr));
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    auto [controller, other] = document->addPlayerWindowController();
    ASSERT_TRUE(controller && other);
    ASSERT_EQ(document->windowControllers().size(), 2u);
    ASSERT_EQ(document->currentWindow(), window);
    document->applyAudioEQ(AudioEQ::builtInPresets().at(1), true, 10);
    const std::string message = window->messageOSD()->message;
    ASSERT_FALSE(message.empty());
    window->resets.clear();
    document->closeMedia();
    EXPECT_EQ(document->mediaState(), Document::MediaState::none);
    EXPECT_EQ(document->windowControllers().size(), 1u);
    EXPECT_EQ(window->resets, (std::vector<std::pair<bool, bool>>{{false, false}}));
    EXPECT_EQ(window->messageOSD()->message, message);
    EXPECT_TRUE(document->fileURL().empty());
}

TEST_F(OpenRoad, AnOpenRacingMainThreadPlaylistEdits) {
    auto path = fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(path));
    makeDocument({path});
    document->perform("openMedia:", nullptr);
    auto item = document->playlist()->items().front();
    int edits = 0;
    while (document->mediaState() != Document::MediaState::readyToPlay && edits < 20000) {
        auto extra = MediaItem::make(URL::fileURL("/nowhere/" + std::to_string(edits) + ".mp4"));
        document->playlist()->append({extra}, nullptr);
        item->setOption(MediaItem::CodingKey::loadsEmbeddedFonts, edits % 2 == 0);
        document->playlist()->removeItems({extra});
        DispatchQueue::drainMain();
        ++edits;
        if (edits % 50 == 0) {
            clock->advance(static_cast<uint64_t>(1e9 * 512 / testaudio::kRate));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_EQ(document->playlist()->items().size(), 1u);
    EXPECT_GT(edits, 0);
}

TEST_F(OpenRoad, AFileThatIsNoMediaEndsInNoneWithItsErrorShownAndTheItemKept) {
    // Random bytes, and a text file named as a film.
    const auto text = std::filesystem::temp_directory_path() / ("tavren-notes-" + std::to_string(::getpid()) + ".mkv");
    {
        std::ofstream out(text);
        for (int i = 0; i < 200; ++i) out << "These are notes, not a film. Line " << i << "\n";
    }
    for (const auto& path : {fixture("media/random.bin"), text}) {
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        makeDocument({path});
        document->perform("openMedia:", nullptr);
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::none; })) << path;
        EXPECT_FALSE(document->hasMedia());
        // A sentence from the strings tables, never a key of them.
        const std::string error = document->lastOpenError();
        EXPECT_FALSE(error.empty()) << path;
        EXPECT_EQ(error.find("OmbrelError."), std::string::npos) << error;
        EXPECT_NE(error.find(' '), std::string::npos) << error;
        auto osd = document->currentWindow()->messageOSD();
        EXPECT_EQ(osd->message, path.filename().string());
        ASSERT_EQ(osd->submessages.size(), 1u);
        EXPECT_EQ(osd->submessages.front(), error);
        EXPECT_EQ(document->playlist()->items().size(), 1u);
        EXPECT_EQ(document->playlist()->currentItem(), document->playlist()->items().front());
        EXPECT_TRUE(document->fileURL().empty());
        // The message stays: nothing hides it by itself.
        clock->advanceSeconds(30);
        DispatchQueue::drainMain();
        EXPECT_EQ(osd->message, path.filename().string());
    }
    std::filesystem::remove(text);
}

// Damaged media (made by the fixture script from good files) either fails to open with its sentence shown, or plays
// what can be read and ends as a file ends: it never leaves the document playing while the clock stands still.
TEST_F(OpenRoad, DamagedMediaEndsOrFailsAndNeverPlaysOnWithAStoppedClock) {
    struct Case {
        const char* fixture;
        bool opens;
    };
    const Case cases[] = {
        {"playback/cut_64k.mkv", true},           // a download that stopped after 64 KiB
        {"playback/cut_in_cluster.mkv", true},    // stopped inside a cluster
        {"playback/cut_in_cues.mkv", true},       // every cluster whole, the index at the end cut
        {"playback/cut_before_key.mkv", false},   // inside the first block: no whole picture, nothing to show
        {"playback/no_frame.mkv", false},         // inside the first cluster: its header and no frame
        {"playback/no_samples.mp4", false},       // its sample tables with no entry
        {"playback/zeroed_tables.mp4", true},     // 4 KiB zeroed from the sample tables' start
        {"playback/zeroed_stco.mp4", true},       // the video's chunk offsets zeroed
        {"playback/zeroed_stsz.mp4", true},       // its sample sizes zeroed
        {"playback/zeroed_stts.mp4", true},       // its sample durations zeroed
        {"playback/zeroed_stss.mp4", true},       // its key-frame list zeroed
        {"playback/cut_in_index.mp4", true},      // the index after the pictures cut halfway (half is enough)
        {"media/cut_300k.mp4", false},            // cut after 300 kB, before the index
    };
    // At its end the document pauses rather than closing (the default opens the next item, and with none closes):
    // a damaged file that plays to its end at once must not look, a moment later, like one that failed to open.
    set(defaults::Key::mediaEndedAction, platform::PlistValue(int64_t(0)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto path = fixture(c.fixture);
        ASSERT_TRUE(std::filesystem::exists(path));
        if (document) document->close();
        platform::DispatchQueue::drainMain();
        makeDocument({path});
        document->perform("openMedia:", nullptr);
        using State = tavren::Document::MediaState;
        ASSERT_TRUE(runUntil(
            [&] { return document->mediaState() == State::none || document->mediaState() == State::readyToPlay; }, 30));
        if (!c.opens) {
            EXPECT_EQ(document->mediaState(), State::none);
            EXPECT_EQ(document->lastOpenError().find("OmbrelError."), std::string::npos) << document->lastOpenError();
            EXPECT_NE(document->lastOpenError().find(' '), std::string::npos) << document->lastOpenError();
            continue;
        }
        ASSERT_EQ(document->mediaState(), State::readyToPlay) << document->lastOpenError();
        // Played to its end (the document pauses there), or stopped with an error: either way not playing on.
        EXPECT_TRUE(runUntil([&] { return document->didPlayToEndTime() || !document->hasMedia(); }, 30))
            << "still playing at " << document->player()->currentTime() << " s";
    }
}

TEST_F(OpenRoad, ADocumentClosedDuringItsOpenRunsNothingMore) {
    auto path = fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(path));
    makeDocument({path});
    auto player = document->player();
    document->perform("openMedia:", nullptr);
    document->close();
    // The background job finishes and its player is closed again; no state moves past opening.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(runUntil([&] { return !player->media() && document->openRequestCount() == 1; }, 5));
    for (int i = 0; i < 200; ++i) {
        DispatchQueue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(player->media());
    EXPECT_NE(document->mediaState(), Document::MediaState::readyToPlay);
    EXPECT_NE(document->mediaState(), Document::MediaState::loaded);
}

TEST_F(OpenRoad, ClosingADocumentAbandonsAnOpenThatWaitsOnASilentPeer) {
    auto good = fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(good));
    // Only the close can end the stuck open: the network time-outs are far away.
    const double connect = FFNetworkTimeouts::connect(), io = FFNetworkTimeouts::io();
    FFNetworkTimeouts::set(600, 600);
    SilentPeer peer;
    document = Document::make();
    document->makeWindowControllers();
    document->playlist()->append({MediaItem::make(URL::make(peer.url("/a.mp4")).value())}, nullptr);
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(peer.waitFor(peer.asked));

    // Meanwhile a second document opens a good file.
    auto second = Document::make();
    second->makeWindowControllers();
    second->playlist()->append({MediaItem::make(URL::fileURL(good))}, nullptr);
    second->perform("openMedia:", nullptr);
    EXPECT_TRUE(runUntil([&] { return second->mediaState() == Document::MediaState::readyToPlay; }));
    EXPECT_FALSE(peer.dropped.load());  // the first open still waits

    // Closing returns at once and the open ends: the connection is dropped long before any time-out.
    document->close();
    EXPECT_TRUE(document->isClosed());
    EXPECT_TRUE(peer.waitFor(peer.dropped));
    EXPECT_EQ(document->mediaState(), Document::MediaState::opening);  // nothing of the abandoned open ran
    second->close();
    DispatchQueue::drainMain();
    FFNetworkTimeouts::set(connect, io);
}

TEST_F(OpenRoad, ThePlaylistEndedCountdownClosesTheWindowAfterThreeSecondsUnlessANewOpenCancelsIt) {
    auto path = fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(path));
    set(Key::playlistEndedAction, PlistValue(int64_t(4)));  // close the window
    set(Key::autoPlay, PlistValue(false));
    makeDocument({path});
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    set(Key::autoPlay, PlistValue(true));

    document->mediaDidEnd();  // the last item ended, repeat off, action openNext
    EXPECT_FALSE(document->hasMedia());
    EXPECT_FALSE(document->playlist()->currentItem());
    EXPECT_TRUE(document->isPlaylistEndedCountdownRunning());
    clock->advanceSeconds(1);
    DispatchQueue::drainMain();
    ASSERT_EQ(document->countdownLines().size(), 2u);
    // A new open within the three seconds cancels the action.
    document->perform("openMedia:", nullptr);
    EXPECT_FALSE(document->isPlaylistEndedCountdownRunning());
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    clock->advanceSeconds(5);
    DispatchQueue::drainMain();
    EXPECT_FALSE(document->isClosed());
    EXPECT_EQ(document->countdownLines().size(), 2u);

    // Left alone, the countdown shows 3, 2, 1 and closes the document.
    document->player()->pause();
    document->mediaDidEnd();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(document->isClosed());
        clock->advanceSeconds(1);
        DispatchQueue::drainMain();
    }
    EXPECT_TRUE(document->isClosed());
    std::vector<std::string> last(document->countdownLines().end() - 3, document->countdownLines().end());
    EXPECT_EQ(last, (std::vector<std::string>{localizedFormat("State > Window will close after %d sec.", {int64_t(3)}),
                                              localizedFormat("State > Window will close after %d sec.", {int64_t(2)}),
                                              localizedFormat("State > Window will close after %d sec.", {int64_t(1)})}));
}

}  // namespace

namespace {

std::vector<std::shared_ptr<Track>> tracksOf(const tavren::Document& document, MediaType type) {
    std::vector<std::shared_ptr<Track>> out;
    auto media = document.player()->media();
    for (const auto& resource : *media->resources())
        for (const auto& track : resource.tracks)
            if (track->impl()->mediaType() == type) out.push_back(track);
    return out;
}

std::vector<int64_t> recordedIds(const tavren::Document& document) {
    std::vector<int64_t> ids;
    auto records = document.playlist()->currentItem()->option<std::vector<MediaItem::TrackInfo>>(
        MediaItem::CodingKey::selectedTracks);
    if (records)
        for (const auto& r : *records) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

class MenuTag : public platform::MenuItem {
public:
    explicit MenuTag(long tag) { setTag(tag); }
};

}  // namespace

// The open road chooses tracks by the preferred languages and records each enabled track in the item; the user's
// track commands then switch tracks exclusively, additionally, to the next one, and off, each kept in the records,
// and the records bring the choice back.
TEST_F(OpenRoad, TracksFollowTheLanguagesTheCommandsAndTheirRecords) {
    auto path = fixture("media/multi.mkv");
    ASSERT_TRUE(std::filesystem::exists(path));
    set(Key::audiovisualLanguage, PlistValue("kor"));
    set(Key::subtitleLanguage, PlistValue("kor"));
    set(Key::dontUseSubtitleIfSameLanguageAudioSelected, PlistValue(false));
    set(Key::autoPlay, PlistValue(false));
    makeDocument({path});
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::readyToPlay; }));

    auto audio = tracksOf(*document, MediaType::audio);
    auto subtitles = tracksOf(*document, MediaType::subtitle);
    auto video = tracksOf(*document, MediaType::video);
    ASSERT_EQ(audio.size(), 2u);
    ASSERT_EQ(subtitles.size(), 2u);
    ASSERT_EQ(video.size(), 1u);
    auto eng = audio[0], kor = audio[1], srt = subtitles[0], ass = subtitles[1];
    ASSERT_EQ(kor->impl()->languageCode(), std::optional<std::string>("kor"));
    ASSERT_EQ(ass->impl()->languageCode(), std::optional<std::string>("kor"));
    EXPECT_FALSE(eng->isEnabled());
    EXPECT_TRUE(kor->isEnabled());
    EXPECT_FALSE(srt->isEnabled());
    EXPECT_TRUE(ass->isEnabled());
    auto window = std::dynamic_pointer_cast<LayerWindow>(document->currentWindow());
    ASSERT_TRUE(window);
    EXPECT_TRUE(document->player()->isDisplaying(ass, window->layer.get()));
    EXPECT_TRUE(document->player()->isDisplaying(video[0], window->layer.get()));
    // Every enabled track has its record.
    std::vector<int64_t> expected{*video[0]->id(), *kor->id(), *ass->id()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordedIds(*document), expected);

    auto osd = document->currentWindow()->messageOSD();
    // Exclusive selection of the English sound: the Korean one goes off (the movie keeps its picture).
    MenuTag engTag(*eng->id());
    EXPECT_TRUE(document->perform("toggleTrackExclusive:", &engTag));
    EXPECT_TRUE(eng->isEnabled());
    EXPECT_FALSE(kor->isEnabled());
    EXPECT_EQ(osd->message, localized("State > Select track"));
    // The next subtitle track after the Korean one wraps to the first.
    MenuTag subtitleType(static_cast<long>(MediaType::subtitle));
    EXPECT_TRUE(document->perform("selectNextTrack:", &subtitleType));
    EXPECT_TRUE(srt->isEnabled());
    EXPECT_FALSE(ass->isEnabled());
    EXPECT_TRUE(document->player()->isDisplaying(srt, window->layer.get()));
    EXPECT_FALSE(document->player()->isDisplaying(ass, window->layer.get()));
    // Additional selection keeps the other subtitle and says so.
    MenuTag assTag(*ass->id());
    EXPECT_TRUE(document->perform("toggleTrackAdditional:", &assTag));
    EXPECT_TRUE(srt->isEnabled());
    EXPECT_TRUE(ass->isEnabled());
    EXPECT_EQ(osd->message, localized("State > Select track") + " (+)");
    expected = {*video[0]->id(), *eng->id(), *srt->id(), *ass->id()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordedIds(*document), expected);
    // Toggling an enabled track switches it off and drops its record.
    MenuTag srtTag(*srt->id());
    EXPECT_TRUE(document->perform("toggleTrack:", &srtTag));
    EXPECT_FALSE(srt->isEnabled());
    EXPECT_FALSE(document->player()->isDisplaying(srt, window->layer.get()));
    EXPECT_EQ(osd->message, localized("State > Deselect track"));
    expected = {*video[0]->id(), *eng->id(), *ass->id()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recordedIds(*document), expected);
    // A tag naming no track, and a type outside 0...2, change nothing.
    MenuTag nothing(9999), badType(7);
    document->perform("toggleTrack:", &nothing);
    document->perform("selectNextTrack:", &badType);
    EXPECT_TRUE(eng->isEnabled());
    EXPECT_TRUE(ass->isEnabled());

    // The records bring the choice back after the user changed it.
    document->selectTrack(kor, true);
    document->selectTrack(srt, true);
    EXPECT_FALSE(eng->isEnabled());
    auto item = document->playlist()->currentItem();
    std::vector<MediaItem::TrackInfo> saved;
    for (auto id : {*video[0]->id(), *eng->id(), *ass->id()}) saved.emplace_back(id);
    item->setOption(MediaItem::CodingKey::selectedTracks, saved);
    EXPECT_TRUE(document->restoreTrackStates({MediaType::audio, MediaType::subtitle}));
    EXPECT_TRUE(eng->isEnabled());
    EXPECT_FALSE(kor->isEnabled());
    EXPECT_TRUE(ass->isEnabled());
    EXPECT_FALSE(srt->isEnabled());
    EXPECT_TRUE(document->player()->isDisplaying(ass, window->layer.get()));
    // Records that name no track switch every track of those types off, and still count as restored.
    item->setOption(MediaItem::CodingKey::selectedTracks, std::vector<MediaItem::TrackInfo>{MediaItem::TrackInfo(4242)});
    EXPECT_TRUE(document->restoreTrackStates({MediaType::subtitle}));
    EXPECT_FALSE(ass->isEnabled());
    EXPECT_FALSE(srt->isEnabled());
    EXPECT_TRUE(eng->isEnabled());
    item->setOption(MediaItem::CodingKey::selectedTracks, std::any());
    EXPECT_FALSE(document->restoreTrackStates({MediaType::subtitle}));
}

// The language choice as a table over one opened media: the preferred code, a code of another length, a language the
// media lacks with and without the subtitle fallback.
TEST_F(OpenRoad, TheSubtitleChoiceByLanguage) {
    auto path = fixture("media/multi.mkv");
    ASSERT_TRUE(std::filesystem::exists(path));
    set(Key::autoPlay, PlistValue(false));
    makeDocument({path});
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::readyToPlay; }));
    auto subtitles = tracksOf(*document, MediaType::subtitle);
    ASSERT_EQ(subtitles.size(), 2u);
    const URL main = document->player()->media()->resources()->front().url;

    struct Case {
        const char* preferred;
        bool fallback;
        int chosen;  // index of the chosen subtitle track, -1 for none
        bool srtOnBefore;
    };
    const Case cases[] = {
        {"kor", true, 1, false}, {"eng", true, 0, false}, {"ko", true, -1, true},
        {"fra", true, 0, false},  // nothing enabled: the first track
        {"fra", true, 1, false},  // the ASS track on before: the first enabled track
        {"fra", false, -1, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.preferred) + (c.fallback ? " with" : " without") + " fallback, case " +
                     std::to_string(i));
        // Case 4 starts with the ASS track on: the fallback takes the first enabled track, not the first one.
        for (auto& t : subtitles) t->setEnabled(false);
        if (i == 4) subtitles[1]->setEnabled(true);
        if (c.srtOnBefore) subtitles[0]->setEnabled(true);
        set(Key::subtitleLanguage, PlistValue(c.preferred));
        set(Key::selectsFirstSubtitleIfSpecifiedLanguageNotFound, PlistValue(c.fallback));
        auto chosen = document->selectTracksByLanguage(MediaType::subtitle, {main}, true, std::nullopt);
        if (c.chosen < 0) {
            EXPECT_TRUE(chosen.empty());
        } else {
            ASSERT_EQ(chosen.size(), 1u);
            EXPECT_EQ(chosen[0], subtitles[size_t(c.chosen)]);
        }
        for (int k = 0; k < 2; ++k) EXPECT_EQ(subtitles[size_t(k)]->isEnabled(), k == c.chosen) << k;
    }
    set(Key::selectsFirstSubtitleIfSpecifiedLanguageNotFound, PlistValue(true));
}

// The media menu's track items: disabled before the media is ready; a track that is off can be chosen, one that is on
// can be switched off only when the movie keeps a picture or a sound; next and previous need a second track.
TEST_F(OpenRoad, TrackItemsAreValidatedByWhatTheMovieKeeps) {
    auto path = fixture("media/multi.mkv");
    ASSERT_TRUE(std::filesystem::exists(path));
    set(Key::autoPlay, PlistValue(false));
    makeDocument({path});
    auto itemFor = [](const char* action, long tag) {
        auto item = std::make_shared<platform::MenuItem>();
        item->setAction(action);
        item->setTag(tag);
        return item;
    };
    EXPECT_EQ(document->validateMediaMenuItem(*itemFor("selectNextTrack:", 1)), std::optional<bool>(false));
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::readyToPlay; }));
    auto audio = tracksOf(*document, MediaType::audio);
    auto video = tracksOf(*document, MediaType::video);
    ASSERT_EQ(audio.size(), 2u);
    ASSERT_EQ(video.size(), 1u);
    auto on = audio[0]->isEnabled() ? audio[0] : audio[1];
    auto off = on == audio[0] ? audio[1] : audio[0];
    struct Case {
        const char* action;
        long tag;
        std::optional<bool> enabled;
    };
    const Case cases[] = {
        {"toggleTrack:", *off->id(), true},           // off: can be chosen
        {"toggleTrack:", *on->id(), true},            // on, and the picture stays
        {"toggleTrack:", *video[0]->id(), false},     // the only picture
        {"toggleTrackExclusive:", 9999, false},       // no such track
        {"selectNextTrack:", 0, true},                // two sounds
        {"selectPreviousTrack:", 1, false},           // one picture, on
        {"selectNextTrack:", 3, false},               // no such type
        {"showInFinder:", -1, true},
        {"seekToEnd:", 0, std::nullopt},              // not a media menu item
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + std::to_string(c.tag));
        EXPECT_EQ(document->validateMediaMenuItem(*itemFor(c.action, c.tag)), c.enabled);
    }
    // With the picture off, the sound that is on is all the movie has left.
    document->closeTrackWindows(video[0]);
    document->closeTrackWindows(off);
    EXPECT_EQ(document->validateMediaMenuItem(*itemFor("toggleTrack:", *on->id())), std::optional<bool>(false));
}

// External subtitle files: two added files (English and Korean text) load in the background, the Korean track is
// chosen and the report lists both; a file read in the wrong encoding is read again as CP1251 and keeps that
// encoding in the item; removing an .idx takes its .sub along; the item's files load again with the next open.
TEST_F(OpenRoad, ExternalSubtitleFilesAreAddedChosenReloadedAndRemoved) {
    auto path = fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(path));
    set(Key::subtitleLanguage, PlistValue("kor"));
    set(Key::autoPlay, PlistValue(false));
    const auto folder = testsupport::makeTempDir("external");
    const auto english = folder / "talk.en.srt", korean = folder / "talk.ko.srt", russian = folder / "talk.ru.srt";
    testsupport::writeFile(english,
                           "1\n00:00:00,100 --> 00:00:01,500\nThe weather is lovely today and we walk to the river.\n\n"
                           "2\n00:00:01,600 --> 00:00:01,900\nShe said that the train would leave before noon.\n");
    testsupport::writeFile(korean,
                           "1\n00:00:00,100 --> 00:00:01,500\n오늘은 날씨가 정말 좋아서 우리는 강으로 걸어갑니다.\n\n"
                           "2\n00:00:01,600 --> 00:00:01,900\n그녀는 기차가 정오 전에 떠날 것이라고 말했습니다.\n");
    // "Привет, мир" in Windows-1251.
    testsupport::writeFile(russian, "1\n00:00:00,100 --> 00:00:01,500\n\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0\n");
    makeDocument({path});
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::readyToPlay; }));
    auto item = document->playlist()->currentItem();
    auto osd = document->currentWindow()->messageOSD();
    auto media = document->player()->media();

    document->addExternalURLsToCurrentItem({URL::fileURL(english), URL::fileURL(korean)}, item);
    ASSERT_TRUE(runUntil([&] { return !osd->report.empty(); }));
    auto englishTracks = media->tracksForURL(URL::fileURL(english));
    auto koreanTracks = media->tracksForURL(URL::fileURL(korean));
    ASSERT_EQ(englishTracks.size(), 1u);
    ASSERT_EQ(koreanTracks.size(), 1u);
    EXPECT_EQ(koreanTracks[0]->impl()->languageCode(), std::optional<std::string>("kor"));
    EXPECT_TRUE(koreanTracks[0]->isEnabled());
    EXPECT_FALSE(englishTracks[0]->isEnabled());
    EXPECT_NE(osd->report.find("talk.en.srt"), std::string::npos) << osd->report;
    EXPECT_NE(osd->report.find("talk.ko.srt"), std::string::npos) << osd->report;
    const std::string check = "  \u2714\uFE0E";
    ASSERT_NE(osd->report.find(check), std::string::npos);
    EXPECT_EQ(osd->report.find(check), osd->report.rfind(check));  // one chosen track
    EXPECT_GT(osd->report.find(check), osd->report.find("talk.ko.srt"));
    EXPECT_EQ(item->externalURLs().size(), 2u);
    // The report goes after the message interval.
    clock->advanceSeconds(3.0);
    DispatchQueue::drainMain();
    EXPECT_TRUE(osd->report.empty());

    // Read again as CP1251 from the menu of the third file.
    document->addExternalURLsToCurrentItem({URL::fileURL(russian)}, item);
    ASSERT_TRUE(runUntil([&] { return media->tracksForURL(URL::fileURL(russian)).size() == 1; }));
    auto files = document->externalURLs();
    auto at = std::find(files.begin(), files.end(), URL::fileURL(russian));
    ASSERT_NE(at, files.end());
    auto submenu = platform::Menu::make(std::to_string(at - files.begin()));
    auto encodingItem = std::make_shared<platform::MenuItem>();
    encodingItem->setTitle("Cyrillic (Windows)");
    encodingItem->setTag(static_cast<long>(platform::StringEncoding::windowsCP1251));
    submenu->addItem(encodingItem);
    osd->report.clear();
    EXPECT_TRUE(document->perform("reopenSubtitleURL:", encodingItem.get()));
    EXPECT_EQ(item->stringEncoding(URL::fileURL(russian)), platform::StringEncoding::windowsCP1251);
    EXPECT_TRUE(document->needsSavePlaylist());
    auto reread = [&] {
        auto tracks = media->tracksForURL(URL::fileURL(russian));
        if (tracks.size() != 1) return false;
        auto subtitles = tracks[0]->impl()->subtitles();
        return subtitles && !subtitles->empty() && (*subtitles)[0].plainText() == u"Привет, мир";
    };
    ASSERT_TRUE(runUntil([&] { return reread() && !osd->report.empty(); }));
    // A submenu title that is not an index changes nothing.
    submenu->setTitle("two");
    item->setStringEncoding(platform::StringEncoding::utf8, URL::fileURL(russian));
    document->perform("reopenSubtitleURL:", encodingItem.get());
    EXPECT_EQ(item->stringEncoding(URL::fileURL(russian)), platform::StringEncoding::utf8);
    item->setStringEncoding(platform::StringEncoding::windowsCP1251, URL::fileURL(russian));

    // A VobSub pair leaves the item together; the English file leaves the item and the media from its menu item.
    item->addResource(URL::fileURL(folder / "disc.idx"));
    item->addResource(URL::fileURL(folder / "disc.sub"));
    document->removeExternalURL(URL::fileURL(folder / "disc.idx"), item);
    for (const auto& u : item->externalURLs()) EXPECT_EQ(u.pathExtension(), "srt") << u.absoluteString();
    files = document->externalURLs();
    at = std::find(files.begin(), files.end(), URL::fileURL(english));
    ASSERT_NE(at, files.end());
    auto removeItem = std::make_shared<platform::MenuItem>();
    removeItem->setTag(at - files.begin());
    EXPECT_TRUE(document->perform("removeExternalURL:", removeItem.get()));
    EXPECT_TRUE(media->tracksForURL(URL::fileURL(english)).empty());
    const auto left = item->externalURLs();
    EXPECT_EQ(std::count(left.begin(), left.end(), URL::fileURL(english)), 0);
    EXPECT_EQ(left.size(), 2u);

    // The next open of the item loads its files again, the Korean one chosen by language.
    document->closeMedia();
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::none; }));
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::readyToPlay; }));
    media = document->player()->media();
    koreanTracks = media->tracksForURL(URL::fileURL(korean));
    ASSERT_EQ(koreanTracks.size(), 1u);
    EXPECT_TRUE(koreanTracks[0]->isEnabled());
    EXPECT_TRUE(reread());  // with the encoding the item keeps
}

// The audio commands on a playing document: audio sync with its clamps and texts and one record after a burst;
// the equaliser by menu tag (custom, off, built-in, user preset) with the update item; a change of the stored
// presets leaves a built-in equaliser alone and switches off a removed user preset; a device tag outside the list
// plays on "Auto".
TEST_F(OpenRoad, AudioSyncEqualiserAndDeviceCommands) {
    auto path = fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(path));
    set(Key::autoPlay, PlistValue(false));
    set(Key::audioDelayUnit, PlistValue(0.1));
    makeDocument({path});
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::readyToPlay; }));
    auto osd = document->currentWindow()->messageOSD();
    auto item = document->playlist()->currentItem();
    auto audio = tracksOf(*document, MediaType::audio);
    ASSERT_EQ(audio.size(), 1u);
    auto audioRecord = [&]() -> std::optional<MediaItem::TrackInfo> {
        auto records = item->option<std::vector<MediaItem::TrackInfo>>(MediaItem::CodingKey::selectedTracks);
        if (records)
            for (const auto& r : *records)
                if (r.id == *audio[0]->id()) return r;
        return std::nullopt;
    };

    // Sync: clamps, texts, and one record once the pushes stop.
    struct SyncCase {
        double from;
        const char* action;
        double expected;
        std::string info;
    };
    const SyncCase syncCases[] = {
        {-9.95, "pullAudioSync:", -10.0, "-10.0 sec."}, {10.0, "pushAudioSync:", 10.0, "10.0 sec."},
        {0.15, "pushAudioSync:", 0.25, "0.25 sec."},     {0.2, "pushAudioSync:", 0.3, "0.3 sec."},
        {3.0, "revertAudioSync:", 0.0, localized("Default")},
    };
    for (const auto& c : syncCases) {
        SCOPED_TRACE(std::string(c.action) + " from " + std::to_string(c.from));
        document->player()->setAudioDelay(c.from);
        EXPECT_TRUE(document->perform(c.action, nullptr));
        EXPECT_NEAR(document->player()->audioDelay(), c.expected, 1e-9);
        EXPECT_EQ(osd->message, localized("State > Audio Sync"));
        EXPECT_EQ(osd->info, c.info);
    }
    document->player()->setAudioDelay(0);
    for (int i = 0; i < 3; ++i) document->perform("pushAudioSync:", nullptr);
    EXPECT_FALSE(audioRecord() && audioRecord()->option<double>(MediaItem::TrackInfo::CodingKey::audioDelay));
    // The record is written a quarter second after the last push (the timer hands it to the main queue).
    clock->advanceSeconds(0.3);
    ASSERT_TRUE(runUntil([&] {
        return audioRecord() && audioRecord()->option<double>(MediaItem::TrackInfo::CodingKey::audioDelay);
    }));
    EXPECT_NEAR(audioRecord()->option<double>(MediaItem::TrackInfo::CodingKey::audioDelay).value_or(0), 0.3, 1e-9);

    // Equaliser by tag.
    auto tagged = [](long tag) {
        auto menuItem = std::make_shared<platform::MenuItem>();
        menuItem->setAction("changeAudioEQ:");
        menuItem->setTag(tag);
        return menuItem;
    };
    EXPECT_FALSE(document->currentAudioEQ());
    document->perform("changeAudioEQ:", tagged(0).get());  // custom from none: ten flat bands, no name
    ASSERT_TRUE(document->currentAudioEQ());
    EXPECT_EQ(document->currentAudioEQ()->id, 0);
    EXPECT_EQ(document->currentAudioEQ()->values, std::vector<float>(10, 0.0f));
    EXPECT_EQ(osd->info, localized("mkT-Jq-BKk.title", "MainMenu"));
    document->perform("changeAudioEQ:", tagged(-1).get());
    EXPECT_FALSE(document->currentAudioEQ());
    EXPECT_EQ(osd->info, localized("State > Off"));
    auto user = AudioEQPresetStore::shared().addPreset("Voices", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    DispatchQueue::drainMain();
    document->perform("changeAudioEQ:", tagged(user.id).get());
    EXPECT_EQ(document->lastAppliedAudioEQId(), std::optional<int64_t>(user.id));
    EXPECT_EQ(osd->info, "Voices");
    auto updateItem = tagged(user.id);
    updateItem->setAction("updateAudioEQPreset:");
    EXPECT_EQ(document->validateAudioMenuItem(*updateItem), std::optional<bool>(false));
    // A dragged band makes it custom: the update item is enabled, and updating stores the new values.
    AudioEQ edited{0, "", {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    document->applyAudioEQ(edited, false, 0);
    EXPECT_EQ(document->validateAudioMenuItem(*updateItem), std::optional<bool>(true));
    document->perform("updateAudioEQPreset:", updateItem.get());
    EXPECT_EQ(document->currentAudioEQ()->id, user.id);
    EXPECT_EQ(document->currentAudioEQ()->values, edited.values);
    DispatchQueue::drainMain();
    // Built-in preset 5: the last applied user preset is forgotten; a change of the stored presets switches it off.
    document->perform("changeAudioEQ:", tagged(5).get());
    EXPECT_EQ(document->currentAudioEQ()->id, 5);
    EXPECT_FALSE(document->lastAppliedAudioEQId());
    AudioEQPresetStore::shared().addPreset("Another", std::vector<float>(10, 1.0f));
    DispatchQueue::drainMain();
    EXPECT_FALSE(document->currentAudioEQ());
    EXPECT_EQ(osd->info, localized("State > Off"));
    // The user preset in use is removed: the equaliser goes off and says so.
    document->perform("changeAudioEQ:", tagged(user.id).get());
    AudioEQPresetStore::shared().removePresets({user});
    DispatchQueue::drainMain();
    EXPECT_FALSE(document->currentAudioEQ());
    EXPECT_EQ(osd->info, localized("State > Off"));
    // An id naming no preset switches it off too.
    document->perform("changeAudioEQ:", tagged(5).get());
    document->perform("changeAudioEQ:", tagged(77).get());
    EXPECT_FALSE(document->currentAudioEQ());

    // A device tag outside the list: "Auto".
    auto device = std::make_shared<platform::MenuItem>();
    device->setTag(999);
    document->perform("changeAudioDevice:", device.get());
    EXPECT_FALSE(document->player()->audioDevice());
    EXPECT_EQ(osd->info, localized("State > Auto"));
}

// Repeat-range commands and subtitle navigation on a paused media with an added subtitle file: set begin then an
// earlier end drops the start; the nudges are silent without a range; the range made from the subtitle shown now;
// the next subtitle carries a subtitle range along; no subtitle shown gives "None".
TEST_F(OpenRoad, RepeatRangeCommandsAndSubtitleNavigation) {
    auto path = fixture("media/h264_aac.mp4");
    ASSERT_TRUE(std::filesystem::exists(path));
    set(Key::autoPlay, PlistValue(false));
    set(Key::subtitleLanguage, PlistValue("eng"));
    const auto folder = testsupport::makeTempDir("navigation");
    const auto srt = folder / "lines.en.srt";
    testsupport::writeFile(srt,
                           "1\n00:00:00,100 --> 00:00:00,500\nThe first line of the evening is spoken here.\n\n"
                           "2\n00:00:00,800 --> 00:00:01,200\nThe second line follows after a short pause.\n\n"
                           "3\n00:00:01,500 --> 00:00:01,900\nAnd the third line closes the little scene.\n");
    makeDocument({path});
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == tavren::Document::MediaState::readyToPlay; }));
    auto osd = document->currentWindow()->messageOSD();
    const double duration = document->mediaDuration();
    ASSERT_GT(duration, 1.9);
    auto seekTo = [&](double t) {
        auto done = std::make_shared<std::atomic<bool>>(false);  // told on the player's queue
        document->player()->seek(t, SeekPrecision::msec, SeekDirection::none, [done](bool) { done->store(true); });
        ASSERT_TRUE(runUntil([&] { return done->load(); })) << "seek to " << t;
        ASSERT_TRUE(runUntil([&] { return std::fabs(document->routedCurrentTime() - t) < 0.05; }))
            << "seek to " << t << " reached " << document->routedCurrentTime();
        // The subtitle tracker hears the new time after the seek: wait until it stands where the cues say.
        auto tracks = document->enabledSubtitleTracks();
        if (tracks.empty()) return;
        const float expected = t < 0.1 ? -0.5f : t < 0.5 ? 0.f : t < 0.8 ? 0.5f : t < 1.2 ? 1.f : t < 1.5 ? 1.5f
                             : t < 1.9 ? 2.f : 2.5f;
        ASSERT_TRUE(runUntil([&] {
            auto position = document->player()->subtitlePosition(tracks[0]);
            return position && position->first == expected;
        })) << "the tracker did not reach " << expected << " after the seek to " << t;
    };

    // Begin at 1.0 without an end: to the media's end; then an end at 0.5 drops the start.
    seekTo(1.0);
    EXPECT_TRUE(document->perform("setRepeatRangeBegin:", nullptr));
    ASSERT_TRUE(document->repeatRange());
    EXPECT_NEAR(document->repeatRange()->start.seconds, 1.0, 0.05);
    EXPECT_NEAR(document->repeatRange()->start.seconds + document->repeatRange()->duration.seconds, duration, 0.05);
    seekTo(0.5);
    document->perform("setRepeatRangeEnd:", nullptr);
    ASSERT_TRUE(document->repeatRange());
    EXPECT_NEAR(document->repeatRange()->start.seconds, 0.0, 1e-9);
    EXPECT_NEAR(document->repeatRange()->duration.seconds, 0.5, 0.05);
    EXPECT_EQ(osd->message, localized("zoS-NF-rif.title", "MainMenu"));
    document->perform("resetRepeatRange:", nullptr);
    EXPECT_FALSE(document->repeatRange());
    osd->message = "untouched";
    document->perform("moveRepeatRangeForward:", nullptr);
    document->perform("resetRepeatRangeEnd:", nullptr);
    EXPECT_EQ(osd->message, "untouched");  // silent without a range

    // The subtitle shown now becomes the range; the next subtitle carries it along.
    document->addExternalURLsToCurrentItem({URL::fileURL(srt)}, document->playlist()->currentItem());
    ASSERT_TRUE(runUntil([&] { return document->enabledSubtitleTracks().size() == 1; }));
    seekTo(0.3);
    document->perform("setRepeatRangeWithSubtitle:", nullptr);
    ASSERT_TRUE(document->repeatRange());
    EXPECT_TRUE(document->isSubtitleRepeatRange());
    EXPECT_NEAR(document->repeatRange()->start.seconds, 0.1, 1e-6);
    EXPECT_NEAR(document->repeatRange()->duration.seconds, 0.4, 1e-6);
    document->perform("seekToForwardSubtitle:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->repeatRange() && document->repeatRange()->start.seconds > 0.5; }));
    EXPECT_TRUE(document->isSubtitleRepeatRange());
    EXPECT_NEAR(document->repeatRange()->start.seconds, 0.8, 1e-6);
    EXPECT_EQ(osd->submessages, std::vector<std::string>{localized("ykX-Zf-gfv.title", "MainMenu")});
    EXPECT_NEAR(document->routedCurrentTime(), 0.8, 0.05);

    // Between subtitles with no range: the previous one is the one just shown.
    document->perform("resetRepeatRange:", nullptr);
    seekTo(1.3);
    document->perform("seekToBackwardSubtitle:", nullptr);
    ASSERT_TRUE(runUntil([&] { return std::fabs(document->routedCurrentTime() - 0.8) < 0.05; }));
    // No subtitle shown: the range stays as it was and "None" is said.
    seekTo(1.35);
    osd->submessages.clear();
    document->perform("setRepeatRangeWithSubtitle:", nullptr);
    EXPECT_FALSE(document->repeatRange());
    EXPECT_EQ(osd->submessages, std::vector<std::string>{localized("State > None")});
    // Before the first subtitle nothing comes earlier (once the tracker has heard the new time).
    seekTo(0.05);
    osd->submessages.clear();
    document->perform("seekToBackwardSubtitle:", nullptr);
    EXPECT_EQ(osd->submessages, std::vector<std::string>{localized("State > None")});
}

namespace {

// A named pipe opens only when something writes into it: the window says at once that it waits for that, instead
// of staying blank.
TEST_F(OpenRoad, ANamedPipeWithoutAWriterSaysAtOnceThatItWaits) {
    const auto pipe = testsupport::makeTempDir("pipes") / "stream.ts";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    makeDocument({pipe});
    document->perform("openMedia:", nullptr);
    DispatchQueue::drainMain();
    auto osd = document->currentWindow()->messageOSD();
    EXPECT_EQ(osd->message, "stream.ts");
    EXPECT_NE(osd->info.find("Waiting for a program to write into this named pipe"), std::string::npos) << osd->info;
    // Closing abandons the open at once; a writer that comes and goes then lets the waiting read end.
    document->close();
    document.reset();
    DispatchQueue::drainMain();
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
}

}  // namespace
