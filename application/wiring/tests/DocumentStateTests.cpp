// End to end through the product's wiring: a real document opens a real file in the product's player window, and
// what the user set reaches the film. The subtitle outputs' style, place and speech reach the track chosen at open;
// volume and mute reach the subtitle speakers; switching speech off leaves no record that brings the track back; a
// film left at its very end starts again from the beginning; the bookmarks of every film survive a store that holds
// a deleted film's record and entries that do not decode, over two launches. A file dropped to join the playlist
// adds only itself; the play time kept while AirPlay plays is the receiver's; windows restored without their film
// name their playlist. A file that cannot be deleted is told on the film's window while it is on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "application/airplay/session/AirPlaySession.h"
#include "application/airplay/session/LoopbackReceiverRoute.h"
#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/document/MediaStates.h"
#include "application/document/PlayerWindow.h"
#include "application/document/tests/support/MediaStatesTestAccess.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SupportFolders.h"
#include "application/media/SubtitleSpeaker.h"
#include "application/media/Track.h"
#include "application/menus/MenuTitles.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/media/TrackImpl.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/playlist/MediaItem.h"
#include "application/tools/report/IssueAttachment.h"
#include "application/playlist/Playlist.h"
#include "application/values/MediaValues.h"
#include "application/wiring/DocumentAirPlay.h"
#include "application/wiring/DocumentShell.h"
#include "application/wiring/ProductWiring.h"
#include "platform/avfoundation/RoutePicker.h"
#include "application/window/PlayerViewAdaptor.h"
#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PlayerView.h"
#include "application/window/view/PlayerViewTitleBar.h"
#include "application/window/view/PlayerOSDs.h"
#include "application/window/PlayerWindowControllerImpl.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

using namespace platform;
namespace fs = std::filesystem;

class DocumentState : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        static int argc = 1;
        static char name[] = "app_wiring_document_tests";
        static char* argv[] = {name, nullptr};
        QtHost::start(argc, argv, QtHostOptions{true});
        DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*store());
        for (const auto& [key, value] : store()->persistentDomain()) store()->removeObject(key);
        installProductWiring();
        store()->set(defaults::storedName(defaults::Key::animationType), int64_t(0));
    }
    void TearDown() override {
        if (document) document->close();
        document.reset();
        // Documents a case left open (an empty window after an alert, a waiting document) go with it, so the next
        // case's open finds only its own.
        for (const auto& d : std::vector<tavren::DocumentPtr>(DocumentController::shared()->documents())) d->close();
        DispatchQueue::drainMain();
        for (const auto& [key, value] : store()->persistentDomain()) store()->removeObject(key);
        testaudio::CaptureFixture::TearDown();
    }
    static std::shared_ptr<UserDefaults> store() { return UserDefaults::standard(); }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 30) {
        return testsupport::runEventsUntil(predicate, seconds, testaudio::oneBufferStep(*clock),
                                           std::chrono::milliseconds(2));
    }
    // A copy of the 12-second film in a folder of its own, with an English subtitle file beside it.
    fs::path filmWithSubtitles() {
        const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
        EXPECT_TRUE(fs::exists(movie)) << "missing fixture (scripts/make-fixtures.sh): " << movie;
        const auto folder = testsupport::makeTempDir("document-state");
        fs::copy_file(movie, folder / "clip.mp4");
        testsupport::writeFile(folder / "clip.srt",
                               "1\n00:00:00,000 --> 00:00:11,000\nA line to show and to read\n");
        return folder / "clip.mp4";
    }
    // A document with the file open in the product's window, ready (and paused, when it plays).
    void open(const fs::path& file, std::function<void(MediaItem&)> prepare = nullptr) {
        ASSERT_TRUE(fs::exists(file)) << "missing fixture " << file;
        document = Document::make();
        DocumentController::shared()->addDocument(document);
        document->makeWindowControllers();
        auto item = MediaItem::make(URL::fileURL(file));
        if (prepare) prepare(*item);
        document->playlist()->append({item}, nullptr);
        document->perform("openMedia:", nullptr);
        ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    }
    std::shared_ptr<Track> subtitleTrack() {
        for (const auto& resource : *document->player()->media()->resources())
            for (const auto& track : resource.tracks)
                if (track && track->impl()->mediaType() == MediaType::subtitle) return track;
        return nullptr;
    }
    std::shared_ptr<PlayerLayer> layer() {
        return std::dynamic_pointer_cast<PlayerLayer>(document->playerWindows().front()->playerOutlet());
    }
    // The records of the current item's tracks.
    std::vector<MediaItem::TrackInfo> records() {
        return document->playlist()->currentItem()
            ->option<std::vector<MediaItem::TrackInfo>>(MediaItem::CodingKey::selectedTracks)
            .value_or(std::vector<MediaItem::TrackInfo>{});
    }
    static bool hasRecord(const std::vector<MediaItem::TrackInfo>& list, const Track& track) {
        return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.id == *track.id(); });
    }
    // The film with English and Korean subtitles, the English ones (a text track) chosen at open by the language.
    fs::path filmWithEnglishSubtitles() {
        store()->set(defaults::storedName(defaults::Key::subtitleLanguage), "eng");
        store()->set(defaults::storedName(defaults::Key::dontUseSubtitleIfSameLanguageAudioSelected), false);
        store()->set(defaults::storedName(defaults::Key::autoPlay), false);
        return testsupport::fixture("media/multi.mkv");
    }
    void useSubtitleOutputs(bool display, bool speech) {
        auto outputs = defaults::defaultSubtitleOutputs(*store());
        outputs.display.isEnabled = display;
        outputs.speech.isEnabled = speech;
        defaults::setDefaultSubtitleOutputs(*store(), outputs);
    }

    std::shared_ptr<PlayerView> playerView() {
        for (const auto& window : document->playerWindows())
            if (auto impl = std::dynamic_pointer_cast<PlayerWindowImpl>(window); impl && impl->playerView())
                return std::dynamic_pointer_cast<PlayerView>(impl->playerView()->view());
        return nullptr;
    }

    std::shared_ptr<Document> document;
};

// A file of the playlist that cannot go to the Trash is told in an alert that hangs as a sheet from the film's window
// while it is on screen, and runs on its own (application-modal) while the window is hidden.
TEST_F(DocumentState, AFileThatCannotBeDeletedIsToldOnTheFilmsWindowWhileItIsOnScreen) {
    struct AlertRecorder : ScriptedPanelPresenter {
        std::vector<std::string> messages;
        std::vector<std::shared_ptr<Window>> parents;
        long runAlert(Alert& alert, const std::shared_ptr<Window>& sheetParent) override {
            messages.push_back(alert.messageText);
            parents.push_back(sheetParent);
            return ScriptedPanelPresenter::runAlert(alert, sheetParent);
        }
    };
    auto recorder = std::make_shared<AlertRecorder>();
    PanelPresenter::set(recorder);
    const auto film = filmWithSubtitles();
    ASSERT_NO_FATAL_FAILURE(open(film));
    auto current = document->currentWindow();
    ASSERT_TRUE(current && current->window());
    auto window = current->window();
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(window->isVisible());
    // Two items whose files are gone behind the player's back.
    auto first = MediaItem::make(URL::fileURL(film.parent_path() / "gone-1.mp4"));
    auto second = MediaItem::make(URL::fileURL(film.parent_path() / "gone-2.mp4"));
    document->playlist()->append({first, second}, nullptr);
    document->deleteItemFiles({first}, false);
    const bool shownOnTheWindow = runUntil([&] { return recorder->messages.size() == 1; }, 10);
    window->orderOut(nullptr);
    document->deleteItemFiles({second}, false);
    const bool shownAlone = runUntil([&] { return recorder->messages.size() == 2; }, 10);
    PanelPresenter::set(nullptr);
    ASSERT_TRUE(shownOnTheWindow && shownAlone);
    EXPECT_NE(recorder->messages[0].find("gone-1.mp4"), std::string::npos) << recorder->messages[0];
    EXPECT_TRUE(recorder->parents[0] == window) << "the alert is not a sheet on the film's window";
    EXPECT_TRUE(recorder->parents[1] == nullptr) << "a hidden window got the alert as a sheet";
    EXPECT_FALSE(window->isVisible()) << "the hidden window was brought up";
    EXPECT_EQ(document->playlist()->items().size(), 3u) << "the items whose files stayed left the playlist";
}

// The default outputs say red text at the top of the screen: the subtitle track chosen at open is drawn so.
TEST_F(DocumentState, TheDefaultSubtitleStyleAndPlaceReachTheTrackChosenAtOpen) {
    auto outputs = defaults::defaultSubtitleOutputs(*store());
    outputs.display.style.textColor = Color::rgb(1, 0, 0, 1);
    outputs.display.location.vertical = SubtitleOSDLocation::Vertical::screenTop;
    outputs.display.location.horizontal = SubtitleOSDLocation::Horizontal::videoLeft;
    defaults::setDefaultSubtitleOutputs(*store(), outputs);
    open(filmWithEnglishSubtitles());
    auto track = subtitleTrack();
    ASSERT_TRUE(track && track->isEnabled()) << "the subtitle beside the film is chosen at open";
    auto overlay = std::dynamic_pointer_cast<SubtitleOverlay>(layer()->subtitle()->trackOSD(track));
    ASSERT_TRUE(overlay) << "the chosen subtitle is shown in the window";
    ASSERT_TRUE(overlay->subtitleStyle());
    EXPECT_EQ(overlay->subtitleStyle()->textColor, Color::rgb(1, 0, 0, 1));
    EXPECT_EQ(overlay->location(), outputs.display.location);
}

// Speech on in the outputs: the track chosen at open is read aloud.
TEST_F(DocumentState, TheSpeechPartOfTheOutputsSpeaksTheTrackChosenAtOpen) {
    useSubtitleOutputs(false, true);
    store()->set(defaults::storedName(defaults::Key::muted), true);
    open(filmWithEnglishSubtitles());
    auto track = subtitleTrack();
    ASSERT_TRUE(track && track->isEnabled());
    EXPECT_TRUE(document->player()->isMuted());
    EXPECT_TRUE(document->player()->isSpeaking(track)) << "the speech part of the outputs is applied at open";
    EXPECT_FALSE(document->player()->isDisplaying(track, layer().get())) << "the display part is off";
    ASSERT_EQ(document->subtitleSpeakers().size(), 1u);
    EXPECT_TRUE(document->subtitleSpeakers().front()->isMuted()) << "the film opened muted: so is its speech";
}

// Bitmap subtitles chosen at open are shown but never read aloud, whatever the outputs say.
TEST_F(DocumentState, BitmapSubtitlesChosenAtOpenAreNeverSpoken) {
    for (const char* name : {"bitmap/pgs.mkv", "bitmap/dvd.mkv"}) {
        SCOPED_TRACE(name);
        useSubtitleOutputs(true, true);
        filmWithEnglishSubtitles();
        open(testsupport::fixture(name));
        auto track = subtitleTrack();
        ASSERT_TRUE(track && track->isEnabled()) << "the first subtitle track is chosen";
        EXPECT_FALSE(document->player()->isSpeaking(track));
        EXPECT_TRUE(document->subtitleSpeakers().empty());
        EXPECT_TRUE(document->player()->isDisplaying(track, layer().get()));
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
}

// The volume and the mute reach the subtitle speakers, and a volume change unmutes them with the player.
TEST_F(DocumentState, VolumeAndMuteReachTheSubtitleSpeakers) {
    useSubtitleOutputs(true, false);
    open(filmWithEnglishSubtitles());
    auto track = subtitleTrack();
    ASSERT_TRUE(track && track->isEnabled());
    document->toggleSubtitleSpeech(*track->id());
    auto speakers = document->player()->subtitleSpeakers(track);
    ASSERT_EQ(speakers.size(), 1u);
    auto speaker = speakers.front();

    ASSERT_TRUE(document->perform("toggleMute:", nullptr));
    EXPECT_TRUE(document->player()->isMuted());
    EXPECT_TRUE(speaker->isMuted()) << "muted, the speech goes quiet with the film";
    ASSERT_TRUE(document->perform("toggleMute:", nullptr));
    EXPECT_FALSE(speaker->isMuted());

    ASSERT_TRUE(document->perform("toggleMute:", nullptr));
    Document::setVolume(0.4f, document.get());
    EXPECT_FLOAT_EQ(speaker->volume(), 0.4f);
    EXPECT_FALSE(speaker->isMuted()) << "a volume change unmutes the speech too";
    EXPECT_FALSE(document->player()->isMuted());

    // Speech follows the volume up to full.
    store()->set(defaults::storedName(defaults::Key::usesExtendedVolume), true);
    Document::setVolume(2.5f, document.get());
    EXPECT_FLOAT_EQ(speaker->volume(), 1.0f);

    // A speaker attached while the film is muted starts muted.
    ASSERT_TRUE(document->perform("toggleMute:", nullptr));
    document->toggleSubtitleSpeech(*track->id());
    ASSERT_FALSE(document->player()->isSpeaking(track));
    ASSERT_TRUE(track->isEnabled()) << "still shown in the window";
    document->toggleSubtitleSpeech(*track->id());
    speakers = document->player()->subtitleSpeakers(track);
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_TRUE(speakers.front()->isMuted());
}

// A track only spoken, its speech switched off: the track goes off and its record with it, so that restoring the
// item's tracks leaves it off.
TEST_F(DocumentState, SpeechSwitchedOffLeavesNoRecordThatBringsTheTrackBack) {
    useSubtitleOutputs(false, false);
    open(filmWithEnglishSubtitles());
    auto track = subtitleTrack();
    ASSERT_TRUE(track && track->isEnabled());
    ASSERT_FALSE(document->player()->isDisplaying(track, layer().get()));
    document->toggleSubtitleSpeech(*track->id());
    ASSERT_TRUE(document->player()->isSpeaking(track));
    ASSERT_TRUE(hasRecord(records(), *track));
    bool spoken = false;
    for (const auto& r : records())
        if (r.id == *track->id()) spoken = r.option<bool>(MediaItem::TrackInfo::CodingKey::subtitleSpeech).value_or(false);
    EXPECT_TRUE(spoken) << "the spoken track is recorded as spoken";

    document->toggleSubtitleSpeech(-1);
    EXPECT_FALSE(track->isEnabled()) << "neither shown nor spoken, the track goes off";
    EXPECT_FALSE(hasRecord(records(), *track));
    ASSERT_TRUE(document->restoreTrackStates({MediaType::subtitle}));
    EXPECT_FALSE(track->isEnabled());
}

// A subtitle sync change is recorded as the other track settings are: the delay and the windows that show the
// track, and no speech flag for a track that is not spoken.
TEST_F(DocumentState, ASubtitleSyncChangeRecordsOnlyWhatDiffersFromTheDefaults) {
    useSubtitleOutputs(true, false);
    open(filmWithEnglishSubtitles());
    auto track = subtitleTrack();
    ASSERT_TRUE(track && track->isEnabled());
    document->changeSubtitleSync(track, 0.5);
    using K = MediaItem::TrackInfo::CodingKey;
    auto recorded = [&]() -> std::optional<MediaItem::TrackInfo> {
        for (const auto& r : records())
            if (r.id == *track->id()) return r;
        return std::nullopt;
    };
    ASSERT_TRUE(runUntil([&] {
        auto r = recorded();
        return r && r->option<double>(K::subtitleDelay) == std::optional<double>(0.5);
    }, 5));
    EXPECT_FALSE(recorded()->option<bool>(K::subtitleSpeech)) << "only a spoken track carries the speech flag";
    auto windows = recorded()->option<IndexSet>(K::windowIndexes);
    ASSERT_TRUE(windows);
    EXPECT_TRUE(windows->contains(0));
}

// A spoken track switched off from the track menu takes its speaker with it: the speech-volume items go off, and a
// restore that speaks the track again holds one speaker.
TEST_F(DocumentState, ASpokenTrackSwitchedOffTakesItsSpeakerWithIt) {
    useSubtitleOutputs(true, false);
    open(filmWithEnglishSubtitles());
    auto track = subtitleTrack();
    ASSERT_TRUE(track && track->isEnabled());
    document->toggleSubtitleSpeech(*track->id());
    ASSERT_EQ(document->subtitleSpeakers().size(), 1u);
    auto volumeItem = std::make_shared<MenuItem>("Tavren", "increaseSubtitleSpeechVolume:", "");
    ASSERT_EQ(document->validateSubtitleMenuItem(*volumeItem), std::optional<bool>(true));

    auto item = std::make_shared<MenuItem>("Tavren", "toggleTrack:", "");
    item->setTag(static_cast<long>(*track->id()));
    ASSERT_TRUE(document->perform("toggleTrack:", item.get()));
    ASSERT_FALSE(track->isEnabled());
    EXPECT_TRUE(document->subtitleSpeakers().empty());
    EXPECT_EQ(document->validateSubtitleMenuItem(*volumeItem), std::optional<bool>(false));

    // Back on and spoken, then restored from a record that says so: one speaker, not two.
    ASSERT_TRUE(document->perform("toggleTrack:", item.get()));
    document->toggleSubtitleSpeech(*track->id());
    ASSERT_TRUE(document->player()->isSpeaking(track));
    ASSERT_TRUE(document->restoreTrackStates({MediaType::subtitle}));
    EXPECT_TRUE(document->player()->isSpeaking(track));
    EXPECT_EQ(document->subtitleSpeakers().size(), 1u);
}

// A restored record that says the track was spoken speaks it again.
TEST_F(DocumentState, ARestoredRecordOfASpokenTrackSpeaksItAgain) {
    useSubtitleOutputs(true, false);
    open(filmWithEnglishSubtitles());
    auto track = subtitleTrack();
    ASSERT_TRUE(track && track->isEnabled());
    ASSERT_FALSE(document->player()->isSpeaking(track));
    auto list = records();
    for (auto& r : list)
        if (r.id == *track->id()) r.setOption(MediaItem::TrackInfo::CodingKey::subtitleSpeech, true);
    document->playlist()->currentItem()->setOption(MediaItem::CodingKey::selectedTracks, list);
    ASSERT_TRUE(document->restoreTrackStates({MediaType::subtitle}));
    EXPECT_TRUE(track->isEnabled());
    EXPECT_TRUE(document->player()->isSpeaking(track));
    EXPECT_TRUE(document->player()->isDisplaying(track, layer().get()));
}

// The last play time is restored unless it lies within the film's last 2 seconds; a window restored at launch gets
// it back even with the setting off.
TEST_F(DocumentState, APlayTimeWithinTheLastTwoSecondsIsNotRestored) {
    struct Case {
        double saved;
        bool restoredWindow;
        bool restored;
    };
    for (const Case c : {Case{6.0, false, true}, Case{11.2, false, false}, Case{7.0, true, true},
                         Case{10.5, true, false}}) {
        SCOPED_TRACE(std::to_string(c.saved) + (c.restoredWindow ? " restored window" : " open"));
        store()->set(defaults::storedName(defaults::Key::autoPlay), false);
        store()->set(defaults::storedName(defaults::Key::restoresLastPlayTime), !c.restoredWindow);
        auto setTime = [&](MediaItem& item) { item.setOption(MediaItem::CodingKey::playTime, Time(c.saved)); };
        open(filmWithSubtitles(), c.restoredWindow ? nullptr : std::function<void(MediaItem&)>(setTime));
        if (c.restoredWindow) {
            document->closeMedia();
            setTime(*document->playlist()->currentItem());
            document->openCurrentItem(std::nullopt, Document::MediaOpenType::restore);
            ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
        }
        const double duration = document->mediaDuration();
        ASSERT_GT(duration, 11.5);
        auto near = [&] { return std::abs(document->player()->currentTime() - c.saved) < 0.5; };
        if (c.restored) {
            EXPECT_TRUE(runUntil(near, 10)) << "left at " << document->player()->currentTime();
        } else {
            EXPECT_FALSE(runUntil(near, 1));
            EXPECT_LT(document->player()->currentTime(), 1.0);
        }
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
}

// A subtitle file attached to the playing item from its row's menu is on the open media at once, chosen by its
// language; removed again, it leaves the item and the media. A VobSub index removed from an item takes its partner.
TEST_F(DocumentState, ExternalFilesOfThePlayingItemReachTheOpenMediaAtOnce) {
    const auto film = filmWithSubtitles();
    fs::remove(film.parent_path() / "clip.srt");
    const auto elsewhere = testsupport::makeTempDir("document-state-external");
    testsupport::writeFile(elsewhere / "later.srt", "1\n00:00:00,000 --> 00:00:11,000\nAdded while playing\n");
    const URL srt = URL::fileURL(elsewhere / "later.srt");
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    open(film);
    ASSERT_TRUE(document->player()->media()->tracksForURL(srt).empty());
    auto presenter = std::make_shared<ScriptedPanelPresenter>();
    PanelPresenter::set(presenter);
    presenter->answerPanel(1, {elsewhere / "later.srt"});
    auto add = std::make_shared<MenuItem>("Tavren", "addExternalURLsToItem:", "");
    add->setTag(0);
    ASSERT_TRUE(document->perform("addExternalURLsToItem:", add.get()));
    EXPECT_TRUE(runUntil([&] { return !document->player()->media()->tracksForURL(srt).empty(); }, 20))
        << "the file is loaded into the playing film";
    auto item = document->playlist()->currentItem();
    ASSERT_EQ(item->externalURLs().size(), 1u);
    EXPECT_EQ(item->externalURLs()[0], srt);

    auto remove = std::make_shared<MenuItem>("Tavren", "removeExternalURLFromItem:", "");
    remove->setTag(0);
    ASSERT_TRUE(document->perform("removeExternalURLFromItem:", remove.get()));
    EXPECT_TRUE(item->externalURLs().empty());
    EXPECT_TRUE(document->player()->media()->tracksForURL(srt).empty()) << "the file leaves the open media too";

    // An item not playing: only the item changes, and the index takes its sub file with it.
    auto other = MediaItem::make(URL::fileURL(film.parent_path() / "other.mp4"));
    other->addResource(URL::fileURL(elsewhere / "pair.idx"));
    other->addResource(URL::fileURL(elsewhere / "pair.sub"));
    other->addResource(srt);
    document->playlist()->append({other}, nullptr);
    ASSERT_EQ(document->playlist()->items().size(), 2u);
    remove->setTag(1);
    ASSERT_TRUE(document->perform("removeExternalURLFromItem:", remove.get()));
    ASSERT_EQ(other->externalURLs().size(), 1u) << "the VobSub pair left the item together";
    EXPECT_EQ(other->externalURLs()[0], srt);
    PanelPresenter::set(nullptr);
}

// A second picture of the film opens in a window of its own that stands for the file and lays its overlays out as
// the file's name says; closing that window switches the picture off, frees its layer and drops its record, while
// the first window plays on.
TEST_F(DocumentState, ClosingTheWindowOfASecondPictureSwitchesItOffAndFreesItsLayer) {
    const auto source = testsupport::fixture("media/two_videos.mkv");
    ASSERT_TRUE(fs::exists(source)) << "missing fixture (scripts/make-fixtures.sh): " << source;
    const auto film = testsupport::makeTempDir("document-state-two") / "Film.3D.TAB.mkv";
    fs::copy_file(source, film);
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    open(film);
    std::vector<std::shared_ptr<Track>> videos;
    for (const auto& resource : *document->player()->media()->resources())
        for (const auto& track : resource.tracks)
            if (track && track->impl()->mediaType() == MediaType::video) videos.push_back(track);
    ASSERT_EQ(videos.size(), 2u);
    ASSERT_TRUE(videos[0]->isEnabled());
    ASSERT_FALSE(videos[1]->isEnabled());
    auto first = document->playerWindows().front();

    auto item = std::make_shared<MenuItem>("Tavren", "toggleTrackAdditional:", "");
    item->setTag(static_cast<long>(*videos[1]->id()));
    ASSERT_TRUE(document->perform("toggleTrackAdditional:", item.get()));
    ASSERT_EQ(document->playerWindows().size(), 2u);
    auto second = document->playerWindows().back();
    auto secondLayer = std::dynamic_pointer_cast<PlayerLayer>(second->playerOutlet());
    ASSERT_TRUE(secondLayer);
    EXPECT_TRUE(document->player()->isDisplaying(videos[1], secondLayer.get()));
    EXPECT_EQ(second->window()->representedURL(), document->fileURL());
    EXPECT_FALSE(document->fileURL().empty());
    EXPECT_EQ(secondLayer->osdType(), OSDType::topAndBottom) << "the file's name says top and bottom";
    ASSERT_TRUE(hasRecord(records(), *videos[1]));

    second->window()->close();
    DispatchQueue::drainMain();
    EXPECT_FALSE(videos[1]->isEnabled()) << "the picture goes off with its window";
    for (const auto& track : videos) {
        auto outlets = document->player()->outlets(track);
        EXPECT_EQ(std::count(outlets.begin(), outlets.end(), std::shared_ptr<PlayerOutlet>(secondLayer)), 0)
            << "the closed window's layer is routed nothing";
    }
    EXPECT_FALSE(hasRecord(records(), *videos[1]));
    EXPECT_TRUE(videos[0]->isEnabled());
    EXPECT_TRUE(document->player()->isDisplaying(videos[0], first->playerOutlet().get()));
    EXPECT_EQ(document->playerWindows().size(), 1u);
}

// The next item of a playlist that keeps its movie settings takes the aspect ratio the last item was shown in; one
// that does not keep them shows the next film in its own ratio.
TEST_F(DocumentState, TheNextItemKeepsTheAspectRatioOfTheLastOne) {
    const auto source = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(source)) << source;
    for (const bool keeps : {true, false}) {
        SCOPED_TRACE(keeps ? "keeps the movie settings" : "resets the movie settings");
        const auto folder = testsupport::makeTempDir("document-state-next");
        fs::copy_file(source, folder / "a.mp4");
        fs::copy_file(source, folder / "b.mp4");
        store()->set(defaults::storedName(defaults::Key::autoPlay), false);
        store()->set(defaults::storedName(defaults::Key::keepsMovieSettingsInPlaylist), keeps);
        open(folder / "a.mp4");
        document->playlist()->append({MediaItem::make(URL::fileURL(folder / "b.mp4"))},
                                     document->playlist()->currentItem());
        std::shared_ptr<Track> video;
        for (const auto& resource : *document->player()->media()->resources())
            for (const auto& track : resource.tracks)
                if (track && track->impl()->mediaType() == MediaType::video) video = track;
        ASSERT_TRUE(video);
        const double natural = layer()->video()->aspectRatio();
        ASSERT_GT(std::abs(natural - 2.35), 0.1);
        layer()->video()->setAspectRatio(2.35);
        document->updateTrackState(video, false);
        auto first = document->playlist()->currentItem();
        ASSERT_TRUE(first);
        ASSERT_TRUE(document->perform("openNext:", nullptr));
        ASSERT_TRUE(runUntil([&] {
            return document->playlist()->currentItem() != first &&
                   document->mediaState() == Document::MediaState::readyToPlay;
        }));
        EXPECT_NEAR(layer()->video()->aspectRatio(), keeps ? 2.35 : natural, 1e-6);
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
}

// The filling type changed while a film fills its window: the window fills the new way at once; a fitted window
// keeps its layout. The media-title setting changed while a film plays retitles its window.
TEST_F(DocumentState, TheFillingTypeAndTheMediaTitleSettingsAreFollowedWhileAFilmPlays) {
    const auto film = testsupport::fixture("media/tagged.mkv");
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    open(film);
    auto video = layer()->video();
    ASSERT_TRUE(video);
    ASSERT_EQ(video->layoutType(), VideoLayoutType::aspectFit);
    store()->set(defaults::storedName(defaults::Key::fillingType), int64_t(1));
    DispatchQueue::drainMain();
    EXPECT_EQ(video->layoutType(), VideoLayoutType::aspectFit) << "a fitted window keeps its layout";
    video->setLayoutType(VideoLayoutType::resizeFill);
    store()->set(defaults::storedName(defaults::Key::fillingType), int64_t(0));
    EXPECT_TRUE(runUntil([&] { return video->layoutType() == VideoLayoutType::aspectFill; }, 5))
        << "cropped now, the filled window crops";
    store()->set(defaults::storedName(defaults::Key::fillingType), int64_t(1));
    EXPECT_TRUE(runUntil([&] { return video->layoutType() == VideoLayoutType::resizeFill; }, 5));

    auto window = document->playerWindows().front()->window();
    ASSERT_EQ(window->title(), "Loop Film");
    store()->set(defaults::storedName(defaults::Key::showsMediaTitleInTitleBar), false);
    EXPECT_TRUE(runUntil([&] { return window->title() == "tagged.mkv"; }, 5)) << window->title();
    store()->set(defaults::storedName(defaults::Key::showsMediaTitleInTitleBar), true);
    EXPECT_TRUE(runUntil([&] { return window->title() == "Loop Film"; }, 5)) << window->title();
}

// Two films with bookmarks, one deleted film's record, a film whose list holds an entry that does not decode, and a
// record that does not decode at all: across two launches every readable bookmark stays, what cannot be read is kept
// as it was, a copy of the store is kept, and only the deleted film's record goes.
TEST_F(DocumentState, EveryOtherFilmKeepsItsBookmarksAcrossTwoLaunches) {
    const auto film = filmWithSubtitles();
    const auto other = film.parent_path() / "other.mp4";
    fs::copy_file(film, other);
    const auto deleted = film.parent_path() / "deleted.mp4";
    auto mark = [](double seconds, const char* name) {
        return PlistValue(PlistDictionary{{"time", PlistValue(PlistDictionary{{"seconds", PlistValue(seconds)}})},
                                          {"name", PlistValue(name)}});
    };
    auto record = [](const fs::path& path, PlistArray marks) {
        return PlistValue(PlistDictionary{
            {"url", PlistValue(PlistDictionary{{"relative", PlistValue(URL::fileURL(path).absoluteString())}})},
            {"bookmarks", PlistValue(std::move(marks))}});
    };
    const PlistValue malformed(PlistDictionary{{"time", PlistValue("soon")}, {"name", PlistValue(int64_t(3))}});
    const PlistValue undecodable(PlistDictionary{{"bookmarks", PlistValue(PlistArray{mark(1, "lost url")})}});
    const auto path = supportFolderURLs().bookmarks.filePath();
    fs::create_directories(path.parent_path());
    PropertyListSerialization::writeFile(
        path, PlistValue(PlistArray{record(deleted, {mark(1, "gone")}),
                                    record(film, {mark(2, "opening"), malformed, mark(8, "ending")}),
                                    record(other, {mark(5, "middle")}), undecodable}));
    MediaStatesTestAccess::resetBookmarks();

    const std::vector<Chapter> filmMarks{{Time(2), "opening"}, {Time(8), "ending"}};
    const std::vector<Chapter> otherMarks{{Time(5), "middle"}};
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        open(film);
        EXPECT_EQ(document->bookmarks(), filmMarks);
        document->close();
        document.reset();
        DispatchQueue::drainMain();
        open(other);
        EXPECT_EQ(document->bookmarks(), otherMarks);
        MediaBookmarks::waitForPruning();
        document->close();
        document.reset();
        DispatchQueue::drainMain();

        // What the file holds now: the deleted film's record is gone, the rest as it was.
        auto stored = PropertyListSerialization::readFile(path);
        ASSERT_TRUE(stored.asArray());
        const auto& list = *stored.asArray();
        ASSERT_EQ(list.size(), 3u);
        const PlistArray* marks = list[0].find("bookmarks") ? list[0].find("bookmarks")->asArray() : nullptr;
        ASSERT_TRUE(marks);
        ASSERT_EQ(marks->size(), 3u) << "the entry that does not decode stays in its place";
        EXPECT_EQ((*marks)[1], malformed);
        EXPECT_EQ(list[2], undecodable);
        int copies = 0;
        for (const auto& entry : fs::directory_iterator(path.parent_path()))
            copies += entry.path().filename().string().rfind("Bookmarks.", 0) == 0;
        EXPECT_EQ(copies, 1) << "one copy of the store as it was is kept beside it";
        auto copy = path;
        copy += ".unreadable";
        ASSERT_TRUE(fs::exists(copy));
        EXPECT_EQ(PropertyListSerialization::readFile(copy).asArray()->size(), launch == 1 ? 4u : 3u);
        // The next launch reads the file again.
        MediaStatesTestAccess::resetBookmarks();
    }

    // Bookmarks the user replaces are written as they are now.
    MediaBookmarks::setMediaBookmarks({{Time(3), "new"}}, URL::fileURL(film));
    MediaStatesTestAccess::resetBookmarks();
    EXPECT_EQ(MediaBookmarks::mediaBookmarks(URL::fileURL(film)), (std::vector<Chapter>{{Time(3), "new"}}));
    EXPECT_EQ(MediaBookmarks::mediaBookmarks(URL::fileURL(other)), otherMarks);
}

// A file dropped with the copy modifier on the window of a playing episode joins the playlist alone: the search for
// the rest of its series is left to an open, as the playlist's own add command does it.
TEST_F(DocumentState, AFileDroppedToJoinThePlaylistAddsOnlyItselfNotItsSeries) {
    const auto season = testsupport::fixture("season");
    ASSERT_TRUE(fs::exists(season / "Show S01E02.mp4")) << "missing fixture (scripts/make-fixtures.sh): " << season;
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    store()->set(defaults::storedName(defaults::Key::findsSeries), true);
    store()->set(defaults::storedName(defaults::Key::findsInSubfolders), true);
    open(season / "Show S01E01.mp4");
    ASSERT_EQ(document->playlist()->items().size(), 1u);
    auto current = document->playlist()->currentItem();
    auto view = playerView();
    ASSERT_TRUE(view) << "the product's window has its player view";

    DraggingInfo info;
    info.pasteboard = Pasteboard::withUniqueName();
    info.pasteboard->writeObjects({PasteboardItem::withURL(URL::fileURL(season / "Show S01E02.mp4").absoluteString())});
    info.sourceOperationMask = DragOperations::copy;
    ASSERT_EQ(view->draggingEntered(info), DragOperations::copy);
    ASSERT_EQ(view->draggingAction(), PlayerView::DraggingAction::addToPlaylist);
    ASSERT_TRUE(view->performDragOperation(info));
    ASSERT_TRUE(runUntil([&] { return document->playlist()->items().size() > 1; }));
    DispatchQueue::drainMain();
    const auto items = document->playlist()->items();
    ASSERT_EQ(items.size(), 2u) << "only the dropped episode joins, not the rest of its season";
    EXPECT_EQ(items[1]->url().lastPathComponent(), "Show S01E02.mp4");
    EXPECT_EQ(document->playlist()->currentItem(), current) << "the playing item stays current";
}

// Subtitle files dropped on the window of a playing film join it, and of what is dropped with them only the archives
// the film can unpack come along: a compressed tar is no subtitle file and is left out, not read as one.
TEST_F(DocumentState, ADroppedSubtitleFileJoinsTheFilmAndAnArchiveItCannotUnpackStaysOut) {
    const auto film = filmWithSubtitles();
    open(film);
    auto item = document->playlist()->currentItem();
    ASSERT_TRUE(item);
    const auto extra = film.parent_path() / "extra.srt";
    testsupport::writeFile(extra, "1\n00:00:01,000 --> 00:00:05,000\nA dropped line\n");
    const auto packed = film.parent_path() / "packed.tgz";
    testsupport::writeFile(packed, "not a subtitle file");
    auto view = playerView();
    ASSERT_TRUE(view) << "the product's window has its player view";

    DraggingInfo info;
    info.pasteboard = Pasteboard::withUniqueName();
    info.pasteboard->writeObjects({PasteboardItem::withURL(URL::fileURL(extra).absoluteString()),
                                   PasteboardItem::withURL(URL::fileURL(packed).absoluteString())});
    info.sourceOperationMask = DragOperations::every;
    ASSERT_NE(view->draggingEntered(info), DragOperations::none);
    ASSERT_EQ(view->draggingAction(), PlayerView::DraggingAction::addToMediaItem);
    ASSERT_TRUE(view->performDragOperation(info));
    std::vector<std::string> attached;
    for (const auto& url : item->externalURLs()) attached.push_back(url.lastPathComponent());
    EXPECT_EQ(attached, std::vector<std::string>{"extra.srt"});
    auto media = document->player()->media();
    ASSERT_TRUE(runUntil([&] { return !media->tracksForURL(URL::fileURL(extra)).empty(); }));
    DispatchQueue::drainMain();
    EXPECT_TRUE(media->tracksForURL(URL::fileURL(packed)).empty());
    std::vector<std::string> resources;
    for (const auto& resource : *media->resources()) resources.push_back(resource.url.lastPathComponent());
    EXPECT_EQ(std::count(resources.begin(), resources.end(), "extra.srt"), 1);
    EXPECT_EQ(std::count(resources.begin(), resources.end(), "packed.tgz"), 0) << "the film never tried to read the tar";
}

// A subtitle file that gives no track, handed to the playing film, is told in an alert: what went wrong, then what
// the user may do about it, a blank line, and the file's path.
TEST_F(DocumentState, AFailedSubtitleFilesAlertCarriesItsSuggestionAndItsPath) {
    struct AlertRecorder : ScriptedPanelPresenter {
        std::vector<std::string> messages, informations;
        long runAlert(Alert& alert, const std::shared_ptr<Window>& sheetParent) override {
            messages.push_back(alert.messageText);
            informations.push_back(alert.informativeText);
            return ScriptedPanelPresenter::runAlert(alert, sheetParent);
        }
    };
    auto recorder = std::make_shared<AlertRecorder>();
    PanelPresenter::set(recorder);
    const auto film = filmWithSubtitles();
    ASSERT_NO_FATAL_FAILURE(open(film));
    const auto junk = film.parent_path() / "junk.srt";
    testsupport::writeFile(junk, "no cue here, only words\n");
    DocumentShell shell(DocumentController::shared());
    shell.openURLs({junk.string()});
    const bool told = runUntil([&] { return !recorder->messages.empty(); }, 10);
    PanelPresenter::set(nullptr);
    ASSERT_TRUE(told) << "no alert for the file";
    EXPECT_EQ(recorder->messages.front(),
              localizedFormat("Subtitle > “%@” holds no subtitles Tavren can read.", {"junk.srt"}));
    EXPECT_EQ(recorder->informations.front(),
              localized("Subtitle > Its text may be damaged, in an encoding it doesn't say, or of a format Tavren "
                        "doesn't know.") +
                  "\n\n" + junk.string());
    EXPECT_TRUE(document->hasMedia()) << "the film stays open";
}

// The track a message names is named as the track menus word it: its summary ("subrip, English"), in the report of
// an added subtitle file and in the subtitle sync message.
TEST_F(DocumentState, AddedFilesReportAndSyncMessageNameTheTrackByItsSummary) {
    const auto film = filmWithSubtitles();
    store()->set(defaults::storedName(defaults::Key::subtitleLanguage), "eng");
    ASSERT_NO_FATAL_FAILURE(open(film));
    const auto extra = film.parent_path() / "extra.en.srt";
    testsupport::writeFile(extra, "1\n00:00:00,000 --> 00:00:09,000\nAn added line\n");
    DocumentShell shell(DocumentController::shared());
    shell.openURLs({extra.string()});
    auto osd = document->playerWindows().front()->messageOSD();
    ASSERT_TRUE(osd);
    ASSERT_TRUE(runUntil([&] { return osd->report.find("extra.en.srt") != std::string::npos; }, 10)) << osd->report;
    auto tracks = document->player()->media()->tracksForURL(URL::fileURL(extra));
    ASSERT_EQ(tracks.size(), 1u);
    TrackSummaryOptions plain;
    plain.textOnly = true;
    plain.simplified = true;
    const std::string summary = trackSummary(*tracks.front(), plain, std::nullopt).utf8();
    EXPECT_EQ(summary, "subrip, English");
    // The file's title and the encoding it was read in, then the one track's line, chosen.
    const std::string line = "\n- " + summary + "  \u2714\uFE0E";
    EXPECT_EQ(osd->report.rfind("extra.en.srt  ", 0), 0u) << osd->report;
    ASSERT_GE(osd->report.size(), line.size());
    EXPECT_EQ(osd->report.substr(osd->report.size() - line.size()), line) << osd->report;
    EXPECT_EQ(std::count(osd->report.begin(), osd->report.end(), '\n'), 1) << osd->report;

    document->changeSubtitleSync(tracks.front(), 0.5);
    EXPECT_EQ(osd->submessages, std::vector<std::string>{summary + ": " + delayText(0.5)});
}

// The issue report's description of the open film holds what the back end knows of it (its container and
// duration, as ffprobe reads the file) and what was taken from inside it: the embedded fonts and subtitle loaders.
TEST_F(DocumentState, TheIssueReportsMediaDescriptionHoldsTheBackEndsFieldsAndTheEmbeddedParts) {
    ASSERT_NO_FATAL_FAILURE(open(filmWithEnglishSubtitles()));
    auto media = document->player()->media();
    ASSERT_TRUE(runUntil([&] { return media->embeddedFonts() && media->embeddedSubtitleLoaders(); }, 10));
    const std::string text = mediaDescription(*media);
    for (const char* field : {"  container: matroska,webm\n", "  duration: 2.021", "  chapters: ", "  embeddedFonts: 1\n",
                              "DejaVuSansMono", "  embeddedSubtitleLoaders: 2\n"})
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
    // The description is text: the embedded font is named with its size, its bytes stay out.
    EXPECT_TRUE(platform::isValidUtf8(text));
    EXPECT_LT(text.size(), 16384u);
    EXPECT_NE(text.find(" bytes\n"), std::string::npos) << text;
}

// The document alerts' messages while it lives (instead of alerts on screen); the hooks as they were afterwards.
struct RecordedAlerts {
    RecordedAlerts() : saved(documentHooks()) {
        auto hooks = saved;
        hooks.showAlert = [this](const std::string& message, const std::string&, const std::shared_ptr<platform::Window>&) {
            messages.push_back(message);
        };
        setDocumentHooks(hooks);
    }
    ~RecordedAlerts() { setDocumentHooks(saved); }
    RecordedAlerts(const RecordedAlerts&) = delete;
    RecordedAlerts& operator=(const RecordedAlerts&) = delete;
    DocumentHooks saved;
    std::vector<std::string> messages;
};

// An archive of subtitles handed to the running player while no film plays opens as any file does: the film of its
// name beside it opens with the archive's subtitles. (A subtitle file alone brings the alert that it needs a film.)
TEST_F(DocumentState, AnArchiveHandedOverWithoutAFilmOpensTheFilmOfItsName) {
    const auto movie = testsupport::fixture("playback/gop2s_12s.mp4");
    const auto archive = testsupport::fixture("archives/movie.zip");
    ASSERT_TRUE(fs::exists(movie) && fs::exists(archive)) << "missing fixtures (scripts/make-fixtures.sh)";
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    store()->set(defaults::storedName(defaults::Key::findsSubtitles), true);
    const auto folder = testsupport::makeTempDir("handed-over");
    fs::copy_file(movie, folder / "Movie.mp4");
    fs::copy_file(archive, folder / "Movie.zip");
    std::optional<RecordedAlerts> recorded(std::in_place);
    const auto& alerts = recorded->messages;

    DocumentShell shell(DocumentController::shared());
    shell.openURLs({(folder / "Movie.zip").string()});
    const bool opened = runUntil([&] {
        for (const auto& d : DocumentController::shared()->documents())
            if (d->mediaState() == Document::MediaState::readyToPlay) return (document = d), true;
        return false;
    });
    const auto shown = alerts;
    recorded.reset();
    EXPECT_TRUE(shown.empty()) << shown.front();
    ASSERT_TRUE(opened) << "no film opened for the archive";
    auto item = document->playlist()->currentItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->url().lastPathComponent(), "Movie.mp4");
    std::vector<std::string> attached;
    for (const auto& url : item->externalURLs()) attached.push_back(url.lastPathComponent());
    EXPECT_EQ(attached, std::vector<std::string>{"Movie.zip"});
}

// A subtitle file handed over while no player window is open (a launch with the file alone) brings the alert, and a
// player window stays to open the film in.
TEST_F(DocumentState, ASubtitleFileAloneLeavesAPlayerWindowAfterItsAlert) {
    for (const auto& d : std::vector<tavren::DocumentPtr>(DocumentController::shared()->documents())) d->close();
    const auto folder = testsupport::makeTempDir("subtitle-alone");
    testsupport::writeFile(folder / "sub.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    std::vector<std::string> alerts;
    {
        RecordedAlerts recorded;
        DocumentShell shell(DocumentController::shared());
        shell.openURLs({(folder / "sub.srt").string()});
        alerts = recorded.messages;
    }
    EXPECT_EQ(alerts, std::vector<std::string>{"A subtitle file needs a film."});
    const auto open = DocumentController::shared()->documents();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_FALSE(open.front()->hasMedia());
    ASSERT_FALSE(open.front()->playerWindows().empty());
    EXPECT_TRUE(open.front()->playerWindows().front()->window()->isVisible());
}

// While the film plays on an AirPlay receiver the local player waits where the session began: the play time kept
// when the window's state is saved is the receiver's.
TEST_F(DocumentState, ThePlayTimeKeptWhileAirPlayPlaysIsTheReceiversTime) {
    const auto file = testsupport::fixture("av-640x360-10s.mp4");
    store()->set(defaults::storedName(defaults::Key::restoresLastPlayTime), true);
    open(file);
    auto player = document->player();
    if (!player->isPlaying()) ASSERT_TRUE(document->perform("togglePlay:", nullptr));
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 0.3; }));
    auto presenter = std::make_shared<ScriptedMenuPresenter>();
    Menu::setPresenter(presenter);
    auto view = playerView();
    ASSERT_TRUE(view);
    auto host = std::dynamic_pointer_cast<Control>(view->airPlayRoutePickerHostView.lock());
    ASSERT_TRUE(host && host->subviews().size() == 1u);
    auto picker = std::dynamic_pointer_cast<RoutePickerView>(host->subviews()[0]);
    ASSERT_TRUE(picker);
    presenter->chooseTitle(loopbackReceiverDeviceName);
    picker->performClick();
    ASSERT_TRUE(documentHooks().isAirPlayActive(*document));
    ASSERT_TRUE(runUntil([&] { return documentHooks().airPlayPhase(*document) == 2; }, 60));
    ASSERT_TRUE(runUntil([&] { return document->playTime().seconds > 2.5; }, 60));
    const double local = player->currentTime();
    ASSERT_LT(local, 2.0) << "the local player waits while the receiver plays";

    document->encodeRestorableState();
    auto kept = document->playlist()->currentItem()->option<Time>(MediaItem::CodingKey::playTime);
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->seconds, 2.0) << "the receiver's time is kept, not the waiting local player's " << local;
    Menu::setPresenter(nullptr);
}

// Windows brought back with Control, Option and Command held open no film: their titles name the playlist that came
// back with them.
TEST_F(DocumentState, WindowsRestoredWithoutTheirFilmTakeTheTitleOfTheirPlaylist) {
    store()->set(defaults::kQuitAlwaysKeepsWindows, PlistValue(true));
    auto first = Document::make();
    DocumentController::shared()->addDocument(first);
    first->playlist()->append({MediaItem::make(URL::fileURL(filmWithSubtitles()))}, nullptr);
    first->playlist()->setName("Evening films");
    first->setNeedsSavePlaylist(true);
    const auto state = first->encodeRestorableState();
    ASSERT_TRUE(fs::exists(first->playlistURL().filePath()));

    document = Document::make();
    DocumentController::shared()->addDocument(document);
    document->makeWindowControllers();
    document->restoreState(state, true);
    DispatchQueue::drainMain();
    EXPECT_FALSE(document->hasMedia());
    EXPECT_EQ(document->playlist()->name(), "Evening films");
    auto window = document->currentWindow() ? document->currentWindow()->window() : nullptr;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "Evening films") << "the title is brought up to date at once";
    first->close();
}

// The seams between the document and the product's window, through the real window.

PlayerWindowImpl& productWindow(const std::shared_ptr<Document>& document) {
    auto window = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().front());
    EXPECT_TRUE(window);
    return *window;
}

// The document's per-file line and the report of the external files an add loaded are drawn on the overlay.
TEST_F(DocumentState, PerFileLinesAndTheExternalFilesReportShowOnTheOverlay) {
    const auto film = filmWithSubtitles();
    fs::remove(film.parent_path() / "clip.srt");
    const auto elsewhere = testsupport::makeTempDir("document-state-report");
    testsupport::writeFile(elsewhere / "handed.srt", "1\n00:00:00,000 --> 00:00:11,000\nHanded over\n");
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    open(film);
    auto osd = std::dynamic_pointer_cast<PlayerMessageOSD>(productWindow(document).messageOSD());
    ASSERT_TRUE(osd);
    document->showStatusMessage("Opening");
    document->showURLMessage(URL::fileURL(film), std::nullopt, "(a line of its own)");
    EXPECT_NE(osd->shownText().find("clip.mp4 (a line of its own)"), std::string::npos) << osd->shownText();
    document->showURLMessage(URL::fileURL(film), std::nullopt, "(changed)");
    EXPECT_NE(osd->shownText().find("clip.mp4 (changed)"), std::string::npos) << osd->shownText();
    EXPECT_EQ(osd->shownText().find("(a line of its own)"), std::string::npos) << "the line was not replaced";

    auto presenter = std::make_shared<ScriptedPanelPresenter>();
    PanelPresenter::set(presenter);
    presenter->answerPanel(1, {elsewhere / "handed.srt"});
    auto add = std::make_shared<MenuItem>("Tavren", "addExternalURLsToItem:", "");
    add->setTag(0);
    ASSERT_TRUE(document->perform("addExternalURLsToItem:", add.get()));
    EXPECT_TRUE(runUntil([&] { return osd->shownText().find("handed.srt") != std::string::npos; }, 20))
        << "no report of the handed-over file: " << osd->shownText();
    PanelPresenter::set(nullptr);
}

// A zoom step of the window reaches the playlist's file within a second and a half (the save waits a second).
TEST_F(DocumentState, AZoomChangeReachesThePlaylistsFile) {
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    open(filmWithSubtitles());
    // A playlist saved under a name (an untitled one is not written).
    const fs::path file = testsupport::makeTempDir("document-state-named") / "named.plist";
    document->playlist()->setName("Named");
    document->setPlaylistURL(URL::fileURL(file));
    document->setNeedsSavePlaylist(true);
    ASSERT_TRUE(runUntil([&] { return !document->needsSavePlaylist() && fs::exists(file); }, 10));
    const std::string before = testsupport::readFile(file);
    auto& window = productWindow(document);
    window.window()->perform("zoomIn:", nullptr);
    EXPECT_TRUE(runUntil([&] { return testsupport::readFile(file) != before; }, 1.8))
        << "the zoom did not reach the playlist's file";
    ASSERT_FALSE(records().empty());
    bool zoomed = false;
    for (const auto& record : records())
        if (record.option<double>(MediaItem::TrackInfo::CodingKey::zoomRatio)) zoomed = true;
    EXPECT_TRUE(zoomed);
}

// After "Hide Subtitles", choosing a subtitle track shows the subtitles again.
TEST_F(DocumentState, ASubtitleChosenAfterHideSubtitlesShows) {
    open(filmWithEnglishSubtitles());
    auto& window = productWindow(document);
    window.window()->perform("toggleSubtitleHidden:", nullptr);
    ASSERT_TRUE(layer()->subtitle()->isHidden());
    std::shared_ptr<Track> other;
    for (const auto& resource : *document->player()->media()->resources())
        for (const auto& track : resource.tracks)
            if (track && track->impl()->mediaType() == MediaType::subtitle && !track->isEnabled() && track->id())
                other = track;
    ASSERT_TRUE(other) << "the film has a second subtitle track";
    auto item = std::make_shared<MenuItem>("Tavren", "toggleTrack:", "");
    item->setTag(long(*other->id()));
    ASSERT_TRUE(document->perform("toggleTrack:", item.get()));
    EXPECT_TRUE(other->isEnabled());
    EXPECT_FALSE(layer()->subtitle()->isHidden()) << "the chosen subtitles stay hidden";
}

// An HDR10 film: the media tool bar places the HDR button (not the Dolby Vision one) and the control tints it.
TEST_F(DocumentState, TheHDRButtonIsPlacedAndTintedForAnHDR10Film) {
    // Tinted only while the HDR is tone-mapped to BT.709; placed and pressable either way.
    for (const auto mapping : {HDRToneMapping::bypass, HDRToneMapping::bt709}) {
        SCOPED_TRACE(mapping == HDRToneMapping::bt709 ? "tone-mapped to BT.709" : "system default");
        store()->set(defaults::storedName(defaults::Key::autoPlay), false);
        store()->set(defaults::storedName(defaults::Key::hdrToneMapping), int64_t(mapping));
        open(testsupport::fixture("video/hdr10.mp4"));
        auto view = playerView();
        ASSERT_TRUE(view);
        EXPECT_EQ(productWindow(document).dynamicRange(), (std::pair<bool, bool>{true, false}));
        document->updateUI(UISource::forceUpdate);
        auto bar = view->avsToolBar.lock();
        ASSERT_TRUE(bar);
        auto hdr = bar->viewWithTag(5), dv = bar->viewWithTag(6);
        ASSERT_TRUE(hdr && dv);
        EXPECT_TRUE(runUntil([&] { return !hdr->isHidden() && !bar->isHidden(); }, 5)) << "the HDR button is not placed";
        EXPECT_TRUE(dv->isHidden());
        auto button = view->hdrButton.lock();
        ASSERT_TRUE(button);
        EXPECT_EQ(button->isTinted, mapping == HDRToneMapping::bt709);
        EXPECT_TRUE(button->isEnabled());
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
}

// The next item of a playlist while the window stands at the desktop level: the frame it returns to is made anew
// for the new film (aspect fit), not the old film's.
TEST_F(DocumentState, TheNextItemFromAFullSizedWindowForgetsTheOldFilmsFrame) {
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    const auto film = filmWithSubtitles();
    open(film);
    document->playlist()->append({MediaItem::make(URL::fileURL(testsupport::fixture("media/anamorphic.mp4")))},
                                 nullptr);
    auto& window = productWindow(document);
    auto controller = window.controller();
    ASSERT_TRUE(controller);
    controller->windowedStates().isValidFrame = true;
    controller->windowedStates().layoutType = VideoLayoutType::resizeFill;
    window.platformWindow()->setLevel(PlayerWindowImpl::kDesktopLevel);
    ASSERT_TRUE(document->perform("openNext:", nullptr));
    EXPECT_FALSE(controller->windowedStates().isValidFrame);
    EXPECT_EQ(controller->windowedStates().layoutType, VideoLayoutType::aspectFit);
    window.platformWindow()->setLevel(PlayerWindowImpl::kNormalLevel);
}

// A saved playlist opened into the waiting empty document brings that document's window forward as key.
TEST_F(DocumentState, ASavedPlaylistOpenedIntoAWaitingDocumentComesForward) {
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    open(filmWithSubtitles());
    auto saved = testsupport::makeTempDir("document-state-saved") / "saved.plist";
    {
        Playlist playlist;
        playlist.setName("Saved");
        playlist.append({MediaItem::make(URL::fileURL(testsupport::fixture("media/anamorphic.mp4")))}, nullptr);
        const auto bytes = playlist.encoded();
        testsupport::writeFile(saved, std::string(bytes.begin(), bytes.end()));
    }
    auto waiting = Document::make();
    DocumentController::shared()->addDocument(waiting);
    waiting->makeWindowControllers();
    waiting->showWindows();
    auto first = document->playerWindows().front()->window();
    first->makeKeyAndOrderFront(nullptr);
    auto app = platform::Application::shared();
    ASSERT_EQ(app->keyWindow(), first);
    DocumentShell shell(DocumentController::shared());
    shell.openSavedPlaylist(URL::fileURL(saved).absoluteString());
    auto second = waiting->playerWindows().front()->window();
    EXPECT_EQ(app->keyWindow(), second) << "the playlist's window stayed behind";
    ASSERT_FALSE(app->orderedWindows().empty());
    EXPECT_EQ(app->orderedWindows().front(), second);
    EXPECT_EQ(waiting->playlistURL(), URL::fileURL(saved));
    waiting->close();
}

// A menu shown as a pop-up from the window (the playlist options, the filters, the document icon) keeps the
// controls on screen while it is open, and they may hide again once it closes.
TEST_F(DocumentState, TheControlsStayWhileAPopUpMenuOfTheWindowIsOpen) {
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    open(filmWithSubtitles());
    auto view = playerView();
    ASSERT_TRUE(view);
    struct Presenter : MenuPresenter {
        std::shared_ptr<PlayerView> view;
        std::optional<bool> couldHide;
        MenuItemPtr popUp(Menu&, const MenuItemPtr&, Point, const std::shared_ptr<View>&) override {
            couldHide = view->canHideUI();
            return nullptr;
        }
    };
    auto presenter = std::make_shared<Presenter>();
    presenter->view = view;
    auto previous = Menu::presenter();
    Menu::setPresenter(presenter);
    auto menu = Menu::make("");
    menu->addItem("One", "noSuchAction:", "");
    tavren::popUp(*menu, view, false, view->bounds());
    Menu::setPresenter(previous);
    ASSERT_TRUE(presenter->couldHide);
    EXPECT_FALSE(*presenter->couldHide) << "the controls may hide under an open pop-up menu";
    EXPECT_TRUE(view->canHideUI());
}

// A click on the shown AirPlay button is the button's own: a right click there does not open the main menu, which
// a right click elsewhere in the window does.
TEST_F(DocumentState, ARightClickOnTheAirPlayButtonIsNotTheWindowsClick) {
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    open(filmWithSubtitles());
    auto view = playerView();
    ASSERT_TRUE(view);
    auto& window = productWindow(document);
    auto host = std::make_shared<Control>(Rect{10, 10, 30, 20});
    view->addSubview(host);
    view->airPlayRoutePickerHostView = host;
    host->setHidden(false);
    const Rect inWindow = host->convertRectToView(host->bounds(), nullptr);
    auto click = [&](Point p) {
        return Event::mouse(EventType::rightMouseUp, p, 0, 1, window.window());
    };
    const Point onButton{inWindow.midX(), inWindow.midY()};
    EXPECT_TRUE(window.isClickInRoutePicker(click(onButton)));
    EXPECT_FALSE(window.isClickInRoutePicker(click({inWindow.maxX() + 40, inWindow.midY()})));
    host->setHidden(true);
    EXPECT_FALSE(window.isClickInRoutePicker(click(onButton))) << "a hidden button takes no clicks";
    host->removeFromSuperview();
}

// A further picture of the film opens in a new window cascaded 22 points right of and below the last one, sized
// from its top-left corner (which stays there), and made the key window in front.
TEST_F(DocumentState, AFurtherPictureWindowIsPlacedFromItsTopLeftCornerAndMadeKey) {
    const auto source = testsupport::fixture("media/two_videos.mkv");
    ASSERT_TRUE(fs::exists(source)) << "missing fixture (scripts/make-fixtures.sh): " << source;
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    store()->set(defaults::storedName(defaults::Key::animatesWindowResize), false);
    store()->set(defaults::storedName(defaults::Key::resizeCenter), int64_t(5));  // middle: the further one ignores it
    open(source);
    std::shared_ptr<Track> further;
    for (const auto& resource : *document->player()->media()->resources())
        for (const auto& track : resource.tracks)
            if (track && track->impl()->mediaType() == MediaType::video && !track->isEnabled()) further = track;
    ASSERT_TRUE(further);
    auto first = document->playerWindows().front()->window();
    first->makeKeyAndOrderFront(nullptr);
    const Rect last = first->frame();
    auto item = std::make_shared<MenuItem>("Tavren", "toggleTrackAdditional:", "");
    item->setTag(static_cast<long>(*further->id()));
    ASSERT_TRUE(document->perform("toggleTrackAdditional:", item.get()));
    ASSERT_EQ(document->playerWindows().size(), 2u);
    auto second = std::dynamic_pointer_cast<PlayerWindowImpl>(document->playerWindows().back());
    ASSERT_TRUE(second);
    const Rect frame = second->window()->frame();
    EXPECT_EQ(frame.minX(), last.minX() + 22);
    EXPECT_EQ(frame.maxY(), last.maxY() - 22) << "the top edge moved while the window took its size";
    EXPECT_EQ(platform::Application::shared()->keyWindow(), second->window()) << "the new window is not key";
    EXPECT_EQ(second->resizeCenter(), ResizeCenter::middleCenter) << "the setting's centre comes back";
}

// The next film of a series opens in its own shape: the last film shown at its own ratio, fitted, left nothing in
// its record that the next one would take over.
TEST_F(DocumentState, TheNextFilmOfASeriesOpensInItsOwnShape) {
    const auto wide = testsupport::fixture("av-640x360-10s.mp4");
    const auto narrow = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(fs::exists(wide) && fs::exists(narrow)) << wide << " " << narrow;
    for (const bool keeps : {true, false}) {
        SCOPED_TRACE(keeps ? "keeps the movie settings" : "resets the movie settings");
        const auto folder = testsupport::makeTempDir("document-state-series");
        fs::copy_file(wide, folder / "Show E01.mp4");
        fs::copy_file(narrow, folder / "Show E02.mp4");
        store()->set(defaults::storedName(defaults::Key::autoPlay), false);
        store()->set(defaults::storedName(defaults::Key::keepsMovieSettingsInPlaylist), keeps);
        open(folder / "Show E01.mp4");
        document->playlist()->append({MediaItem::make(URL::fileURL(folder / "Show E02.mp4"))},
                                     document->playlist()->currentItem());
        auto first = document->playlist()->currentItem();
        using TK = MediaItem::TrackInfo::CodingKey;
        for (const auto& record : records())
            for (const auto key : {TK::layoutType, TK::aspectRatio, TK::zoomRatio, TK::zoomCenter, TK::transform})
                EXPECT_FALSE(record.options.count(key)) << "track " << record.id << " key " << int(key);
        ASSERT_TRUE(document->perform("openNext:", nullptr));
        ASSERT_TRUE(runUntil([&] {
            return document->playlist()->currentItem() != first &&
                   document->mediaState() == Document::MediaState::readyToPlay;
        }));
        EXPECT_NEAR(layer()->video()->aspectRatio(), 160.0 / 120.0, 1e-3);
        const auto frame = productWindow(document).platformWindow()->frame();
        ASSERT_GT(frame.size.height, 0);
        EXPECT_NEAR(frame.size.width / frame.size.height, 160.0 / 120.0, 0.02)
            << frame.size.width << "x" << frame.size.height;
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
    // What the user changed is kept, and only that: a fill keeps its layout, a zoom its ratio and centre, a chosen
    // ratio the ratio.
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    open(wide);
    struct Case {
        const char* name;
        std::function<void(PlayerLayer::Video&)> change;
        std::vector<MediaItem::TrackInfo::CodingKey> kept;
    };
    using TK = MediaItem::TrackInfo::CodingKey;
    const std::vector<Case> cases{
        {"fitted", [](PlayerLayer::Video& v) { v.setLayoutType(VideoLayoutType::aspectFit); }, {}},
        {"filled", [](PlayerLayer::Video& v) { v.setLayoutType(VideoLayoutType::aspectFill); }, {TK::layoutType}},
        {"zoomed",
         [](PlayerLayer::Video& v) {
             v.setLayoutType(VideoLayoutType::zoom);
             v.setZoomRatio(2);
         },
         {TK::layoutType, TK::zoomRatio, TK::zoomCenter}},
        {"own ratio",
         [](PlayerLayer::Video& v) {
             v.setLayoutType(VideoLayoutType::aspectFit);
             v.setAspectRatio(2.35);
         },
         {TK::aspectRatio}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*layer()->video());
        std::shared_ptr<Track> video;
        for (const auto& resource : *document->player()->media()->resources())
            for (const auto& track : resource.tracks)
                if (track && track->impl()->mediaType() == MediaType::video) video = track;
        ASSERT_TRUE(video);
        document->updateTrackState(video, false);
        bool found = false;
        for (const auto& record : records()) {
            if (record.id != *video->id()) continue;
            found = true;
            for (const auto key : {TK::layoutType, TK::aspectRatio, TK::zoomRatio, TK::zoomCenter})
                EXPECT_EQ(record.options.count(key) == 1,
                          std::find(c.kept.begin(), c.kept.end(), key) != c.kept.end())
                    << "key " << int(key);
        }
        EXPECT_TRUE(found);
    }
}

// The title bar's buttons are drawn anew when a film closes to the empty look and when an open finds nothing to
// open: a zoom button left in its alternate form returns to its plain one.
TEST_F(DocumentState, TheTitleBarButtonsAreRedrawnAtCloseAndAtAnEmptyOpen) {
    store()->set(defaults::storedName(defaults::Key::autoPlay), false);
    auto stale = [&] {
        auto view = playerView();
        auto bar = view ? view->titleBar.lock() : nullptr;
        if (!bar || !bar->closeButton || !bar->zoomButton) return std::shared_ptr<PlayerViewTitleBar>();
        bar->updateButton(PlayerViewTitleBar::zoom, true);
        return bar;
    };
    // (The rollover look follows the pointer once the controls show again, so only the forms are compared.)
    auto expectRedrawn = [](const PlayerViewTitleBar& bar) {
        EXPECT_FALSE(bar.isAlternate);
    };
    {
        SCOPED_TRACE("closing the film");
        open(filmWithSubtitles());
        auto bar = stale();
        ASSERT_TRUE(bar);
        ASSERT_TRUE(bar->isAlternate);
        ASSERT_TRUE(document->perform("closeMedia:", nullptr));
        ASSERT_TRUE(runUntil([&] { return !document->hasMedia(); }, 10));
        expectRedrawn(*bar);
    }
    {
        SCOPED_TRACE("opening an empty playlist");
        document->playlist()->removeAllItems();
        DispatchQueue::drainMain();
        auto bar = stale();
        ASSERT_TRUE(bar);
        ASSERT_TRUE(bar->isAlternate);
        document->perform("openMedia:", nullptr);
        DispatchQueue::drainMain();
        expectRedrawn(*bar);
    }
}

// Another audio track chosen from the media panel's box or from the Audio menu's item keeps the film where it was:
// paused or playing, the clock stays at the place the user left, it never goes back to the key frame before it.
TEST_F(DocumentState, AnotherAudioTrackKeepsThePlaceInTheFilm) {
    struct Case {
        const char* action;
        bool playing;
    };
    const Case cases[] = {{"toggleTrackExclusive:", false}, {"toggleTrack:", false}, {"toggleTrackExclusive:", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.playing ? " while playing" : " while paused"));
        store()->set(defaults::storedName(defaults::Key::autoPlay), true);
        // Its key frames lie two seconds apart: 0.52 s, 2.52 s, 4.52 s.
        ASSERT_NO_FATAL_FAILURE(open(testsupport::fixture("playback/two_tones_srt.mkv")));
        auto player = document->player();
        std::vector<std::shared_ptr<Track>> audios;
        for (const auto& resource : *player->media()->resources())
            for (const auto& track : resource.tracks)
                if (track && track->impl()->mediaType() == MediaType::audio) audios.push_back(track);
        ASSERT_EQ(audios.size(), 2u);
        ASSERT_TRUE(audios[0]->isEnabled());
        ASSERT_FALSE(audios[1]->isEnabled());
        if (!player->isPlaying()) ASSERT_TRUE(document->perform("togglePlay:", nullptr));
        ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 4.0; }));
        if (!c.playing) {
            ASSERT_TRUE(document->perform("togglePlay:", nullptr));
            ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }));
        }
        const double place = player->currentTime();

        auto item = std::make_shared<MenuItem>("Tavren", c.action, "");
        item->setTag(static_cast<long>(*audios[1]->id()));
        ASSERT_TRUE(document->perform(c.action, item.get()));
        ASSERT_TRUE(audios[1]->isEnabled());
        ASSERT_FALSE(audios[0]->isEnabled());
        // The engine pauses, swaps the sound's decoder and seeks back: the earliest time the clock reads meanwhile.
        double earliest = place;
        auto watch = [&] {
            earliest = std::min(earliest, player->currentTime());
            return c.playing && player->isPlaying() && player->currentTime() > place + 0.5;
        };
        if (c.playing) {
            ASSERT_TRUE(runUntil(watch)) << "at " << player->currentTime() << ", switched at " << place;
        } else {
            runUntil(watch, 1.5);
            EXPECT_FALSE(player->isPlaying());
            EXPECT_NEAR(player->currentTime(), place, 0.1);
            EXPECT_NEAR(document->playTime().seconds, place, 0.1);
        }
        EXPECT_GT(earliest, place - 0.1) << "the film went back to " << earliest << " from " << place;
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
}


// The subtitle that began before the place a film opens at is shown at once: at a kept play time, playing or paused,
// at a reopen with the other back end, and after a seek back that stays within it.
TEST_F(DocumentState, TheSubtitleAlreadyRunningWhereTheFilmOpensIsShown) {
    const std::u16string line = u"A line that began before";
    enum class Again { no, restore, otherBackEnd, otherRenderer };
    struct Case {
        const char* name;
        bool autoPlay;
        Again again;
    };
    for (const Case c : {Case{"kept time, playing", true, Again::no}, Case{"kept time, paused", false, Again::no},
                         Case{"window restored, playing", true, Again::restore},
                         Case{"window restored, paused", false, Again::restore},
                         Case{"other back end, paused", false, Again::otherBackEnd},
                         Case{"other renderer, paused", false, Again::otherRenderer},
                         Case{"other renderer, playing", true, Again::otherRenderer}}) {
        SCOPED_TRACE(c.name);
        store()->set(defaults::storedName(defaults::Key::autoPlay), c.autoPlay);
        store()->set(defaults::storedName(defaults::Key::subtitleLanguage), "eng");
        store()->set(defaults::storedName(defaults::Key::dontUseSubtitleIfSameLanguageAudioSelected), false);
        const auto film = filmWithSubtitles();
        const auto srt = film.parent_path() / "clip.en.srt";
        fs::remove(film.parent_path() / "clip.srt");
        testsupport::writeFile(srt, "1\n00:00:01,000 --> 00:00:11,000\nA line that began before\n");
        open(film, [&](MediaItem& item) {
            item.addResource(URL::fileURL(srt));
            item.setOption(MediaItem::CodingKey::playTime, Time(6));
        });
        ASSERT_TRUE(runUntil([&] { return std::abs(document->player()->currentTime() - 6) < 0.5; }, 10))
            << "left at " << document->player()->currentTime();
        if (c.again != Again::no) {
            if (c.again == Again::restore) {
                document->closeMedia();
                document->playlist()->currentItem()->setOption(MediaItem::CodingKey::playTime, Time(6));
                document->openCurrentItem(std::nullopt, Document::MediaOpenType::restore);
            } else if (c.again == Again::otherBackEnd) {
                document->perform("reopenMedia:", nullptr);
            } else {
                const auto inUse = document->player()->rendererMode();
                document->setCustomRendererMode(inUse == RendererMode::displayLink ? RendererMode::synchronizer
                                                                                   : RendererMode::displayLink);
                document->closeMedia();
                document->openCurrentItem(Document::MediaOpenType::reopen);
            }
            ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
            ASSERT_TRUE(runUntil([&] { return std::abs(document->player()->currentTime() - 6) < 0.7; }, 10))
                << "reopened at " << document->player()->currentTime();
        }
        auto track = subtitleTrack();
        ASSERT_TRUE(track && track->isEnabled())
            << "the subtitle beside the film is chosen at open";
        // The text the window's overlay of the track is told to draw.
        auto shown = [&] {
            auto overlay = std::dynamic_pointer_cast<SubtitleOverlay>(layer()->subtitle()->trackOSD(track));
            auto list = track->impl()->subtitles();
            std::u16string text;
            if (overlay) overlay->waitForRenderQueue();
            // Only what is drawn counts: a line told to the overlay but never drawn is not on screen.
            if (overlay && list &&
                overlay->fixedShots().shotLayers().size() + overlay->unfixedShots().shotLayers().size() == 1)
                for (int index : overlay->indexes())
                    if (index >= 0 && size_t(index) < list->size()) text += (*list)[size_t(index)].plainText();
            return text;
        };
        EXPECT_TRUE(runUntil([&] { return shown() == line; }, 5)) << toUtf8(shown());
        document->seekBy(SeekPrecision::msec, -2);
        ASSERT_TRUE(runUntil([&] { return document->player()->currentTime() < 5; }, 10));
        EXPECT_TRUE(runUntil([&] { return shown() == line; }, 5)) << "after the seek back: " << toUtf8(shown());
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
}

}  // namespace
}  // namespace tavren
