// The document's subtitle commands with a fake speaker on the fake back end (virtual clock): validation and the
// speech state, speech on and off, the volume and speed texts and clamps, sync, the preferences' live output changes
// by language and by default, and detaching outlets from tracks.
#include <cmath>

#include "application/document/tests/DocumentTestSupport.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/Localization.h"
#include "application/media/SubtitleSpeaker.h"
#include "application/media/Track.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Menu.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;
using platform::PlistValue;
using platform::URL;

namespace {

using tavren::Document;
using defaults::Key;

// A speaker that records what it is told.
class FakeSpeaker : public SubtitleSpeaker {
public:
    explicit FakeSpeaker(Mode mode) : mode_(mode) {}
    Mode mode() const override { return mode_; }
    std::string voice() const override { return voice_; }
    void setVoice(const std::string& v) override { voice_ = v; }
    float rate() const override { return rate_; }
    void setRate(float r) override { rate_ = r; }
    float volume() const override { return volume_; }
    void setVolume(float v) override { volume_ = v; }
    void stop() override { ++stops; }
    // Losing its track stops the speaker the same way a direct stop does, so `stops` counts both
    // routes together. A test that expects 1 therefore also shows that the two did not both
    // happen.
    void playerDidRemoveTrack(Player&, const std::shared_ptr<Track>&) override { stop(); }

    int stops = 0;

private:
    Mode mode_;
    std::string voice_;
    // Rate and volume start at 0, so a later reading such as 1.0 or 95 can come only from a value
    // the document handed over.
    float rate_ = 0;
    float volume_ = 0;
};

// A subtitle track whose codec and language the test picks. The codec separates text subtitles
// (subrip, webvtt), which can be spoken, from bitmap ones (pgs, vobsub), which cannot. A nullopt
// language stands for a track without a language tag.
class SubtitleTrack : public FakeTrack {
public:
    SubtitleTrack(std::string codec, std::optional<std::string> language, bool enabled = true)
        : FakeTrack(MediaType::subtitle, Codec(std::move(codec)), enabled), language_(std::move(language)) {}
    std::optional<std::string> languageCode() const override { return language_; }

private:
    std::optional<std::string> language_;
};

class SubtitleCommands : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        folder = testsupport::makeTempDir("subtitle-commands");
        set(Key::showsStatusMessage, PlistValue(true));
        set(Key::subtitleDelayUnit, PlistValue(0.1));
        set(Key::subtitleSpeechVolume, PlistValue(400.0));  // the registered default: on the wrong scale
        set(Key::subtitleSpeechSpeedUnit, PlistValue(5.0));
        // Each speaker is also kept in `made`, so a test can still read its stops, rate and volume
        // after the document has let go of it. The lambda captures the fixture, which is why
        // TearDown has to take the factory away again.
        SubtitleSpeaker::setFactory([this](SubtitleSpeaker::Mode mode) {
            auto speaker = std::make_shared<FakeSpeaker>(mode);
            made.push_back(speaker);
            return speaker;
        });
        // The hook reads the member at every call, so a test can flip `airPlay` between two
        // validations without installing the hooks again.
        hooks.isAirPlayActive = [this](const Document&) { return airPlay; };
        // Each request is stored as one string, menu name, colon, mask, so the subtitle menu with
        // mask 1 becomes "subtitle:1" and can simply be counted.
        hooks.menuNeedsUpdate = [this](const std::string& menu, uint64_t mask) {
            menuUpdates.push_back(menu + ":" + std::to_string(mask));
        };
        setDocumentHooks(hooks);
    }
    void TearDown() override {
        // The document is closed and released first, while the speakers, windows and back ends it
        // may still call are alive.
        if (document) document->close();
        document.reset();
        // The factory lambda holds a pointer to this fixture; left installed, it would dangle in
        // the next test that makes a speaker.
        SubtitleSpeaker::setFactory(nullptr);
        set(Key::subtitleSpeechVolume, PlistValue(400.0));
        set(Key::subtitleDelayUnit, PlistValue(0.1));
        // The settings go back to their registered defaults for the tests that follow in this process.
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::showsStatusMessage));
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::subtitleDelayUnit));
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::subtitleSpeechVolume));
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::subtitleSpeechSpeedUnit));
        // SetUp does not write this key. It is removed as well because tests change the speed
        // through the document, and a stored speed would leak into later tests.
        platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::subtitleSpeechSpeed));
        DocumentTest::TearDown();
        // With an error code the removal reports failure without throwing, so a leftover file
        // cannot make TearDown fail.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // A document whose open media has these tracks (ids 0, 1, 2... in order), ready to play, with one window whose
    // player layer shows no subtitle yet.
    void open(std::vector<std::shared_ptr<TrackImpl>> tracks) {
        // The fake back end gets its tracks before the player opens the media below, so that the
        // opened media has them.
        backEnds.tracks = std::move(tracks);
        document = Document::make();
        DocumentController::shared()->addDocument(document);
        document->makeWindowControllers();
        // The cast gives null for any other kind of window, and osd() and the overlay tests use
        // the result unchecked. This relies on the base fixture supplying fake windows.
        window = std::dynamic_pointer_cast<FakePlayerWindow>(document->currentWindow());
        auto item = MediaItem::make(URL::fileURL(folder / "movie.mkv"));
        // The item goes into the playlist before the media opens because the tests later read the
        // saved track settings from the playlist's current item.
        document->playlist()->append({item}, item);
        document->player()->open(openFakeMedia(folder, "movie.mkv"), Player::Options{});
        // The states are passed through in order. Stopping at loaded would leave the sync commands
        // disabled, as the validation test shows.
        document->setMediaState(Document::MediaState::loaded);
        document->setMediaState(Document::MediaState::readyToPlay);
    }
    // Finds the player's own Track by id across all resources. Tests need it because open() takes
    // the implementations, while the document's methods take the Track. Gives null for an unknown
    // id, and needs an open media, since the media pointer is used unchecked.
    std::shared_ptr<Track> track(int64_t id) const {
        for (const auto& r : *document->player()->media()->resources())
            for (const auto& t : r.tracks)
                if (t->id() == id) return t;
        return nullptr;
    }
    // The answer has three values: true or false when the subtitle validator decides about the
    // action, and nullopt when it leaves the action to others.
    std::optional<bool> validate(const char* action) const {
        platform::MenuItem item("", action, "");
        return document->validateSubtitleMenuItem(item);
    }
    // Sends an action in one of three forms: from a menu item (a missing tag becomes 0), from a
    // button carrying the tag, or with no sender at all. The form matters: for sync a menu item
    // means every enabled track, while a button means the track its tag names. For the speech
    // switch, tag -1 means all tracks.
    void send(const char* action, std::optional<long> tag, bool menu = false) {
        if (menu) {
            auto item = std::make_shared<platform::MenuItem>("", action, "");
            item->setTag(tag.value_or(0));
            document->perform(action, item.get());
        } else if (tag) {
            auto button = std::make_shared<platform::Button>();
            button->setTag(*tag);
            document->perform(action, button.get());
        } else {
            document->perform(action, nullptr);
        }
    }
    // Fetched from the window at each call; it needs open() to have run, as `window` is null
    // before that.
    std::shared_ptr<MessageOSD> osd() const { return window->messageOSD(); }

    FakeBackEnds backEnds;
    std::filesystem::path folder;
    std::shared_ptr<Document> document;
    std::shared_ptr<FakePlayerWindow> window;
    DocumentHooks hooks;
    bool airPlay = false;
    std::vector<std::shared_ptr<FakeSpeaker>> made;
    std::vector<std::string> menuUpdates;
};

// --- Validation and speech state ----------------------------------------------------------------------------------

TEST_F(SubtitleCommands, ValidationAndSpeechStateLeaveBitmapSubtitlesOut) {
    // Ids follow the order here: 0 and 2 are text, 1 and 3 are bitmaps. Hence two of the four
    // tracks count as speakable, and a missing language does not exclude track 2.
    open({std::make_shared<SubtitleTrack>("subrip", "eng"), std::make_shared<SubtitleTrack>("pgs", "eng"),
          std::make_shared<SubtitleTrack>("webvtt", std::nullopt), std::make_shared<SubtitleTrack>("vobsub", "kor")});
    EXPECT_EQ(document->speakableSubtitleTracks().size(), 2u);
    // The state works like a menu check mark over the speakable tracks: 0 when none speaks, -1
    // when some do, 1 when all do. Here it goes from 0 of 2 to 1 of 2 (-1) to 2 of 2 (1).
    EXPECT_EQ(document->subtitleSpeechState(), 0);
    for (const char* a : {"toggleSubtitleSpeech:", "pullSubtitleSync:", "pushSubtitleSync:", "revertSubtitleSync:"})
        EXPECT_EQ(validate(a), true) << a;
    // These commands act on a speaker, so they stay disabled until one is attached, unlike the
    // switch that creates one.
    const char* level[] = {"increaseSubtitleSpeechVolume:", "decreaseSubtitleSpeechVolume:", "changeSubtitleSpeechSpeed:",
                           "increaseSubtitleSpeechSpeed:", "decreaseSubtitleSpeechSpeed:"};
    for (const char* a : level) EXPECT_EQ(validate(a), false) << a;  // no speaker yet
    // nullopt, not false: the validator has no opinion on these two actions, even though the first
    // concerns speech.
    EXPECT_EQ(validate("setSubtitleSpeechVoice:"), std::nullopt);
    EXPECT_EQ(validate("toggleShuffle:"), std::nullopt);

    document->attachSubtitleSpeaker(track(0));
    for (const char* a : level) EXPECT_EQ(validate(a), true) << a;
    EXPECT_EQ(document->subtitleSpeechState(), -1);
    document->attachSubtitleSpeaker(track(2));
    EXPECT_EQ(document->subtitleSpeechState(), 1);
    document->attachSubtitleSpeaker(track(1));  // a bitmap track speaking is not counted
    EXPECT_EQ(document->subtitleSpeechState(), 1);

    // Going back to loaded shows that sync depends on the media being ready, not just on having
    // tracks.
    document->setMediaState(Document::MediaState::loaded);
    EXPECT_EQ(validate("pushSubtitleSync:"), false);
    document->setMediaState(Document::MediaState::readyToPlay);
    // AirPlay disables speech, sync and volume alike, although the speakers from above are still
    // attached and the media is ready.
    airPlay = true;
    for (const char* a : {"toggleSubtitleSpeech:", "pushSubtitleSync:", "increaseSubtitleSpeechVolume:"})
        EXPECT_EQ(validate(a), false) << a;
    airPlay = false;
    // Without a speaker maker (the product today) the switch is disabled; sync stays.
    SubtitleSpeaker::setFactory(nullptr);
    EXPECT_EQ(validate("toggleSubtitleSpeech:"), false);
    EXPECT_EQ(validate("pushSubtitleSync:"), true);
}

TEST_F(SubtitleCommands, OnlyBitmapSubtitlesStillEnableSyncButSpeakNothing) {
    open({std::make_shared<SubtitleTrack>("pgs", "eng"), std::make_shared<SubtitleTrack>("vobsub", "eng")});
    // Shifting the timing needs no text, so bitmap tracks are enough for sync.
    EXPECT_EQ(validate("pushSubtitleSync:"), true);
    // The switch reports On because nothing was speaking before, yet with no speakable track no
    // speaker is even made and the state stays 0.
    send("toggleSubtitleSpeech:", -1);
    EXPECT_EQ(osd()->info, localized("State > On"));
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(document->subtitleSpeechState(), 0);
}

// --- Speech ----------------------------------------------------------------------------------------------------------

TEST_F(SubtitleCommands, ASpeakerThatAttachedToNothingIsNotKept) {
    // The track is disabled, which is what keeps the speaker from attaching. The factory is still
    // called once, so `made` has one entry while the document's own list stays empty.
    open({std::make_shared<SubtitleTrack>("subrip", "eng", false)});
    document->attachSubtitleSpeaker(track(0));
    EXPECT_EQ(made.size(), 1u);
    EXPECT_TRUE(document->subtitleSpeakers().empty());
    EXPECT_EQ(validate("increaseSubtitleSpeechVolume:"), false);
}

TEST_F(SubtitleCommands, TheAllTracksSwitchTurnsOffWhatSpeaksAndLeavesTheRestSilent) {
    open({std::make_shared<SubtitleTrack>("subrip", "eng"), std::make_shared<SubtitleTrack>("subrip", "kor")});
    auto layer = PlayerLayer::make();
    document->player()->addOutlet(layer, track(0));  // track 0 is displayed too
    // Tag 1 switches track 1 alone, and the message puts the language's own name, from the code
    // "kor", before the state. One of two tracks now speaks, so the overall state is mixed.
    send("toggleSubtitleSpeech:", 1);
    EXPECT_TRUE(document->player()->isSpeaking(track(1)));
    EXPECT_EQ(osd()->info, "한국어 " + localized("State > On"));
    std::vector<std::string> shown;
    // One command can change the message several times. Recording each change keeps the first
    // text, which the later deselect message replaces.
    osd()->onChange = [&](const MessageOSD& o) { shown.push_back(o.message + "|" + o.info); };
    // From the mixed state the all-tracks switch goes to off; it does not fill in the silent track
    // 0.
    send("toggleSubtitleSpeech:", -1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), localized("zUf-XF-OPq.title", "MainMenu") + "|" + localized("State > Off"));
    // The track that is neither spoken nor shown any more is deselected, and says so.
    EXPECT_EQ(shown.back(), localized("State > Deselect track") + "|");
    // The callback refers to the local `shown`, so it is removed before later commands, or the
    // teardown, could call it after that vector is gone.
    osd()->onChange = nullptr;
    EXPECT_FALSE(document->player()->isSpeaking(track(0)));
    EXPECT_FALSE(document->player()->isSpeaking(track(1)));
    EXPECT_EQ(made[0]->stops, 1);  // stopped once, for its one track
    EXPECT_TRUE(document->subtitleSpeakers().empty());
    // Switched off and shown nowhere: the track is deselected; the displayed one stays.
    EXPECT_FALSE(track(1)->isEnabled());
    EXPECT_TRUE(track(0)->isEnabled());
    // Two switch commands have run so far, and the menu was asked to update twice.
    EXPECT_EQ(std::count(menuUpdates.begin(), menuUpdates.end(), "subtitle:1"), 2);

    // A tag that names no track does nothing and says nothing.
    osd()->clear();
    send("toggleSubtitleSpeech:", 77);
    EXPECT_TRUE(osd()->message.empty());
    // No tag at all does nothing either.
    send("toggleSubtitleSpeech:", std::nullopt);
    EXPECT_TRUE(osd()->message.empty());
    // The one-track switch records the track's state at once.
    send("toggleSubtitleSpeech:", 0);
    // The speech flag is saved per track in the playlist item. It is read here without advancing
    // the clock, unlike the sync delay, which is saved after a wait.
    auto infos = document->playlist()->currentItem()->option<std::vector<MediaItem::TrackInfo>>(
        MediaItem::CodingKey::selectedTracks);
    ASSERT_TRUE(infos);
    bool speaking = false;
    for (const auto& i : *infos)
        if (i.id == 0) speaking = i.option<bool>(MediaItem::TrackInfo::CodingKey::subtitleSpeech).value_or(false);
    EXPECT_TRUE(speaking);
}

TEST_F(SubtitleCommands, VolumeAndSpeedTextsAndClamps) {
    open({std::make_shared<SubtitleTrack>("subrip", "eng")});
    // The stored 400 is read as 1: a speaker never gets more.
    EXPECT_EQ(document->subtitleSpeechVolume(), 1.0f);
    document->attachSubtitleSpeaker(track(0));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->volume(), 1.0f);

    struct VolumeCase {
        float start;
        const char* action;
        float expected;
        std::string info;
    };
    // Each step is 0.1 and the result is kept within 0 to 1, so 1.0 up stays 1.0 and 0.0 down
    // stays 0.0. The row 0.85 to 0.95 shows that a volume is not snapped to tenths, and its text
    // must come out without floating-point noise.
    const VolumeCase volumes[] = {
        {1.0f, "increaseSubtitleSpeechVolume:", 1.0f, "1.0"},
        {1.0f, "decreaseSubtitleSpeechVolume:", 0.9f, "0.9"},
        {0.85f, "increaseSubtitleSpeechVolume:", 0.95f, "0.95"},
        {0.0f, "decreaseSubtitleSpeechVolume:", 0.0f, "0.0"},
    };
    // The same speaker serves all rows, so each one sets its own start volume instead of building
    // on the row before.
    for (const auto& v : volumes) {
        document->setSubtitleSpeechVolume(v.start);
        send(v.action, std::nullopt);
        EXPECT_NEAR(document->subtitleSpeechVolume(), v.expected, 1e-6) << v.action << v.start;
        EXPECT_NEAR(made[0]->volume(), v.expected, 1e-6);
        EXPECT_EQ(osd()->info, v.info);
        // A pending hide means the volume message will go away by itself; the speed message below
        // has none.
        EXPECT_TRUE(osd()->hidePerformer.isPending());
    }
    // Comparisons with NaN are false, so a limit check written with them can let it through. The
    // expected result is the lowest volume, 0.
    document->changeSubtitleSpeechVolume(std::nanf(""));
    EXPECT_EQ(document->subtitleSpeechVolume(), 0.0f);

    struct SpeedCase {
        float given;
        float expected;
    };
    // Speeds are rounded to whole numbers and kept within 90 to 400: 402.6 is cut to 400, 89.5
    // gives 90, and 180.5 gives 181, which rounding half to even would make 180. NaN falls to the
    // lower limit, so the loop ends with the speed at 90.
    for (const auto& s : {SpeedCase{402.6f, 400}, SpeedCase{89.5f, 90}, SpeedCase{180.5f, 181},
                          SpeedCase{std::nanf(""), 90}}) {
        document->changeSubtitleSpeechSpeed(s.given);
        EXPECT_EQ(made[0]->rate(), s.expected) << s.given;
        EXPECT_EQ(document->subtitleSpeechSpeed(), s.expected);
        EXPECT_EQ(osd()->info, speechSpeedText(s.expected));
        EXPECT_FALSE(osd()->hidePerformer.isPending());  // the speed message stays
    }
    // The loop left 90 and SetUp stored a unit of 5, hence 95.
    send("increaseSubtitleSpeechSpeed:", std::nullopt);
    EXPECT_EQ(made[0]->rate(), 95.0f);
    // Here the sender's tag is the new speed itself, not a step or a track id.
    send("changeSubtitleSpeechSpeed:", 290);
    EXPECT_EQ(made[0]->rate(), 290.0f);
    send("changeSubtitleSpeechSpeed:", std::nullopt);  // no tag: nothing
    EXPECT_EQ(made[0]->rate(), 290.0f);
}

// --- Sync ------------------------------------------------------------------------------------------------------------

TEST_F(SubtitleCommands, TwoTracksArePushedTogetherAndSavedOnceAfterTheLastPush) {
    open({std::make_shared<SubtitleTrack>("subrip", "eng"), std::make_shared<SubtitleTrack>("subrip", "kor"),
          std::make_shared<SubtitleTrack>("subrip", "fre", false)});
    auto layer = PlayerLayer::make();
    document->player()->addOutlet(layer, track(0));
    document->player()->addOutlet(layer, track(1));
    // Starting track 1 at 1.5 and leaving track 0 at 0 shows that a push adds to each track's own
    // delay: 0.1 and 1.6 after one step of 0.1.
    document->player()->setSubtitleDelay(track(1), 1.5);

    send("pushSubtitleSync:", 1, true);  // a menu item addresses every enabled track whatever its tag
    EXPECT_NEAR(document->subtitleDelay(track(0)), 0.1, 1e-9);
    EXPECT_NEAR(document->subtitleDelay(track(1)), 1.6, 1e-9);
    EXPECT_EQ(osd()->message, localized("State > Subtitle Sync"));
    // One line for each track addressed. The disabled third track gets none, so index 1 belongs to
    // track 1.
    ASSERT_EQ(osd()->submessages.size(), 2u);
    EXPECT_NE(osd()->submessages[1].find(delayText(1.6)), std::string::npos) << osd()->submessages[1];

    // Reads the delay saved for track 1 in the playlist item, not the live one in the player.
    // Empty means that nothing has been saved yet.
    auto saved = [&] {
        auto infos = document->playlist()->currentItem()->option<std::vector<MediaItem::TrackInfo>>(
            MediaItem::CodingKey::selectedTracks);
        std::optional<double> delay;
        if (infos)
            for (const auto& i : *infos)
                if (i.id == 1) delay = i.option<double>(MediaItem::TrackInfo::CodingKey::subtitleDelay);
        return delay;
    };
    // On the virtual clock the pushes fall at 0, 0.1 and 0.2 s. Each restarts the wait, so nothing
    // is saved at 0.3 s, and the save is there at 0.5 s, 0.3 s after the last push.
    advance(0.1);
    send("pushSubtitleSync:", 1, true);
    advance(0.1);
    send("pushSubtitleSync:", 1, true);
    advance(0.1);
    EXPECT_FALSE(saved().has_value());  // 0.3 s after the first push: still waiting for the last one
    advance(0.2);
    ASSERT_TRUE(saved().has_value());
    // The start of 1.5 plus three pushes of 0.1; the single save holds the final value, not one
    // from in between.
    EXPECT_NEAR(*saved(), 1.8, 1e-9);

    // A button addresses its track; revert sets exactly 0.
    send("revertSubtitleSync:", 1);
    // Compared exactly, because revert assigns 0 instead of subtracting steps, which could leave a
    // rounding remainder. Track 0 keeps its three pushes, 0.3.
    EXPECT_EQ(document->subtitleDelay(track(1)), 0.0);
    EXPECT_NEAR(document->subtitleDelay(track(0)), 0.3, 1e-9);
    // A button whose tag names no track does nothing and says nothing.
    osd()->clear();
    send("pullSubtitleSync:", 42);
    EXPECT_TRUE(osd()->message.empty());
    // A track shown nowhere starts from 0.
    send("pullSubtitleSync:", 2);
    // Track 2 is disabled and has no outlet, yet a button that names it still reaches it: one
    // line, from 0 down to -0.1.
    ASSERT_EQ(osd()->submessages.size(), 1u);
    EXPECT_NE(osd()->submessages[0].find(delayText(-0.1)), std::string::npos) << osd()->submessages[0];
}

TEST_F(SubtitleCommands, ANonFiniteStepOrDelayChangesNothing) {
    open({std::make_shared<SubtitleTrack>("subrip", "eng")});
    auto layer = PlayerLayer::make();
    document->player()->addOutlet(layer, track(0));
    // 0.5 is exact in binary, so the checks below can demand an unchanged value without a
    // tolerance.
    document->player()->setSubtitleDelay(track(0), 0.5);
    for (double step : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        set(Key::subtitleDelayUnit, PlistValue(step));
        osd()->clear();
        // Both routes are tried with the bad unit, a menu item for all enabled tracks and a button
        // for one, and neither may show a message.
        send("pushSubtitleSync:", 0, true);
        send("pullSubtitleSync:", 0);
        EXPECT_EQ(document->subtitleDelay(track(0)), 0.5) << step;
        EXPECT_TRUE(osd()->message.empty()) << step;
        // This call takes the value directly instead of reading the stored unit, so it needs a
        // guard of its own.
        document->changeSubtitleSync(track(0), step);
        EXPECT_EQ(document->subtitleDelay(track(0)), 0.5) << step;
    }
}

TEST_F(SubtitleCommands, WithNoEnabledSubtitleTrackAMenuCommandSaysNothing) {
    open({std::make_shared<SubtitleTrack>("subrip", "eng", false)});
    // Tag 0 does name a track, but a menu item looks for enabled ones and finds none.
    send("pushSubtitleSync:", 0, true);
    EXPECT_TRUE(osd()->message.empty());
}

// --- Output changes --------------------------------------------------------------------------------------------------

TEST_F(SubtitleCommands, OutputChangesReachTheirLanguageOrTheDefaults) {
    SubtitleOutputs korean;
    korean.display.location.vertical = SubtitleOSDLocation::Vertical::screenTop;
    // Gives Korean outputs of its own before the media opens. That is what later keeps changes to
    // the default style away from track 1.
    defaults::setLanguageSubtitleOutputs(*platform::UserDefaults::standard(),
                                         {{LanguageCode("kor"), korean}});
    // Track 0 has a language without outputs of its own, track 1 one with them, and track 2 no
    // language. Tracks 0 and 2 therefore follow the defaults.
    open({std::make_shared<SubtitleTrack>("subrip", "eng"), std::make_shared<SubtitleTrack>("subrip", "kor"),
          std::make_shared<SubtitleTrack>("subrip", std::nullopt)});
    auto second = FakeWindowController::make();
    document->addWindowController(second);
    document->attachWindow(second->playerWindow());
    std::vector<std::shared_ptr<FakeOverlay>> first, other;
    // Every track gets one overlay in each window; the index in `first` and `other` equals the
    // track id.
    for (int64_t id : {0, 1, 2}) {
        first.push_back(std::make_shared<FakeOverlay>());
        other.push_back(std::make_shared<FakeOverlay>());
        window->overlays.emplace_back(track(id), first.back());
        second->fake()->overlays.emplace_back(track(id), other.back());
    }
    // Posts a change the way the preferences do: the value under its own key, the language or
    // style under "name". A null object addresses all windows. The value travels as std::any, so
    // its exact type matters.
    auto post = [](const char* name, const std::string& target, const char* key, std::any value,
                   platform::ObjectPtr object = nullptr) {
        platform::NotificationCenter::defaultCenter().post(name, object,
                                                           {{key, std::move(value)}, {"name", target}});
        // Runs the work queued on the main queue, so the checks after each post see its effect.
        DispatchQueue::drainMain();
    };
    SubtitleOSDLocation top;
    top.vertical = SubtitleOSDLocation::Vertical::screenTop;
    post(SubtitleDisplayLocationDidChangeNotification, "kor", "location", top);
    EXPECT_FALSE(first[0]->location || first[2]->location);
    // With no object given, the change reaches the Korean overlay in both windows.
    EXPECT_TRUE(first[1]->location && other[1]->location);

    SubtitleOSDLocation bottom;
    post(SubtitleDisplayLocationDidChangeNotification, localized("Preview > Default Style"), "location", bottom);
    EXPECT_TRUE(first[0]->location && first[2]->location);
    // A moved overlay draws again at once (a paused film brings no new picture to do it).
    EXPECT_EQ(first[0]->renders, 1);
    EXPECT_EQ(first[1]->renders, 1);  // moved to the top by its own language before
    EXPECT_EQ(*first[1]->location, top);  // a language with outputs of its own is left alone
    // Two letters count as the defaults; a mistyped value is ignored.
    first[0]->location.reset();
    post(SubtitleDisplayLocationDidChangeNotification, "en", "location", bottom);
    EXPECT_TRUE(first[0]->location.has_value());
    // Cleared so that a location found afterwards can only come from the next post, which carries
    // a string where a location belongs.
    first[0]->location.reset();
    post(SubtitleDisplayLocationDidChangeNotification, "eng", "location", std::string("top"));
    EXPECT_FALSE(first[0]->location.has_value());

    // A style change for one window restyles only that window's overlays.
    SubtitleStyle style;
    style.fontSize = 99;
    post(SubtitleStyleDidChangeNotification, "eng", "style", style, second->window());
    EXPECT_TRUE(other[0]->style.has_value());
    EXPECT_FALSE(first[0]->style.has_value());
    // Earlier posts have already drawn this overlay, so the count restarts to show that the margin
    // change alone draws it once.
    first[0]->renders = 0;
    post(subtitleMarginDidChangeNotification, "eng", "margin", platform::Size{10, 20});
    EXPECT_EQ(first[0]->margin->width, 10);
    EXPECT_EQ(first[0]->renders, 1);
    // The status-message style reaches every window, with or without media.
    post(SubtitleStyleDidChangeNotification, localized("Preview > Status Message"), "style", style);
    EXPECT_TRUE(window->messageStyle && second->fake()->messageStyle);

    // Speakers: a speed for a language nothing speaks leaves the document's speed; a matching speaker gets it.
    const float speed = document->subtitleSpeechSpeed();
    post(SubtitleSpeechSpeedDidChangeNotification, "eng", "speed", 250.0f);
    // No speaker exists yet, so the notification has nobody to reach and the document's speed must
    // not move.
    EXPECT_EQ(document->subtitleSpeechSpeed(), speed);
    document->attachSubtitleSpeaker(track(0));
    post(SubtitleSpeechSpeedDidChangeNotification, "eng", "speed", 250.0f);
    EXPECT_EQ(made.back()->rate(), 250.0f);
    EXPECT_EQ(document->subtitleSpeechSpeed(), 250.0f);
    // English has no outputs of its own, so the default style's voice reaches its speaker too.
    post(SubtitleSpeechVoiceDidChangeNotification, localized("Preview > Default Style"), "voice", std::string("en-gb"));
    EXPECT_EQ(made.back()->voice(), "en-gb");
    // These outputs live in the shared user defaults and TearDown does not remove them, so the
    // test clears them itself.
    defaults::setLanguageSubtitleOutputs(*platform::UserDefaults::standard(), {});
}

// --- Detaching outlets -----------------------------------------------------------------------------------------------

TEST_F(SubtitleCommands, ADetachKeepsTheTrackerWhileAnotherLayerShowsTheTrack) {
    auto cover = std::make_shared<FakeTrack>(MediaType::video);
    // Marks this video track as cover art, which the last part of the test treats differently from
    // a real video track.
    cover->attachedPicture_ = true;
    open({std::make_shared<SubtitleTrack>("subrip", "eng"), std::make_shared<FakeTrack>(MediaType::video), cover,
          std::make_shared<FakeTrack>(MediaType::audio, Codec("aac"))});
    auto one = PlayerLayer::make();
    auto two = PlayerLayer::make();
    auto player = document->player();
    // The delay set next belongs to the track, not to one layer, so it must outlive the first
    // detach and go with the second, reading 0 again.
    for (const auto& layer : {one, two}) player->addOutlet(layer, track(0));
    player->setSubtitleDelay(track(0), 1.25);

    document->detachOutlet(one, track(0));
    EXPECT_EQ(player->outlets(track(0)), std::vector<std::shared_ptr<PlayerOutlet>>{two});
    EXPECT_EQ(document->subtitleDelay(track(0)), 1.25);  // the tracker stays with the other layer
    document->detachOutlet(two, track(0));
    EXPECT_TRUE(player->outlets(track(0)).empty());
    EXPECT_EQ(document->subtitleDelay(track(0)), 0.0);  // gone with its last outlet

    // An outlet that is not attached is not told.
    auto recording = std::make_shared<RecordingOutlet>();
    document->detachOutlet(recording, track(0));
    EXPECT_TRUE(recording->recorded().empty());
    player->addOutlet(recording, track(3));
    document->detachOutletFromAllTracks(recording);
    // The whole list is compared, so the outlet must be told of its removal exactly once.
    EXPECT_EQ(recording->recorded(), std::vector<std::string>{"remove"});
    EXPECT_TRUE(player->outlets(track(3)).empty());

    // The renderer lets go of a layer of a real video track, never of cover art.
    player->addOutlet(one, track(1));
    player->addOutlet(one, track(2));
    // The same layer was added to two video tracks, but the renderer holds it once, for the real
    // one.
    ASSERT_EQ(backEnds.renderer->layers.size(), 1u);
    // Cover art is detached first, while track 1 still uses the same layer. Letting go of it here
    // would take the picture from the real video.
    document->detachOutlet(one, track(2));
    EXPECT_EQ(backEnds.renderer->layers.size(), 1u);
    document->detachOutlet(one, track(1));
    EXPECT_TRUE(backEnds.renderer->layers.empty());

    // A track of a media that is no longer open changes nothing.
    auto old = track(0);
    player->addOutlet(one, old);
    // `old` keeps the track object alive beyond the close, so the detach gets a valid track whose
    // media is gone, and it has to return quietly.
    document->player()->close();
    document->detachOutlet(one, old);
}

}  // namespace
