// How the document's state reaches its controls: the time texts and their hours field, the gates on the themed
// buttons, the button images, the media tool bar, the sleep assertions, the status messages and the repeat range.
#include <thread>

#include "application/document/tests/DocumentTestSupport.h"
#include "platform/testsupport/TestSupport.h"
#include "application/panels/themed/ImageButton.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Button.h"
#include "application/foundation/Localization.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TextField.h"
#include "platform/foundation/FileManager.h"

using namespace tavren;
using namespace tavren::testing;
using platform::PlistValue;

namespace {

using tavren::Document;
using defaults::Key;

// Shared ground for the tests that need a document with a fake media. The tests drive it in order:
// attach controls or set hooks where these must precede the document's changes, call open(), then
// step the media state on themselves. A test that needs controls attached in the none state makes
// the document first; the others let open() make it.
class WithMedia : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        // In the test program's private home: parallel test processes never share it.
        folder = testsupport::makeTempDir("document");
    }
    // The player is closed while the document and the base fixture are still up, and the folder
    // goes last, once nothing here has its media open. The error_code form of remove_all keeps a
    // failed deletion from throwing out of the teardown. The null check covers a test that stopped
    // before it made a document.
    void TearDown() override {
        if (document) document->player()->close();
        DocumentTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // Opens a media of that duration on the fake back end and walks the media state to loaded.
    void open(double duration) {
        // An existing document is kept, so controls attached before the call see the change from
        // none to loaded. A test that needs a fresh document has to reset the pointer first.
        document = document ? document : Document::make();
        auto media = openFakeMedia(folder);
        // The duration is written before the player opens the media, so whatever reads it during
        // the opening or at the change to loaded finds the test's value.
        backEnds.lastMedia->duration_ = duration;
        document->player()->open(media, Player::Options{});
        // The state is set by hand and stops at loaded. Seeking, stepping and the enabled controls
        // need readyToPlay, which a test must set itself.
        document->setMediaState(Document::MediaState::loaded);
    }

    // Declared before the document, so it is destroyed after it: members go in reverse order, and
    // the fixture drops its document while the fakes still exist.
    FakeBackEnds backEnds;
    std::filesystem::path folder;
    std::shared_ptr<Document> document;
};

// One row of the time text table: the inputs, then the two texts expected from them.
struct TimeCase {
    double duration;
    bool remaining;
    double at;  // play time set after loading (NaN: none)
    std::string playText;
    std::string durationText;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TimeCase. It prints the inputs, because a failed comparison already shows the texts.
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.duration << "s " << (c.remaining ? "remaining" : "duration") << " at " << c.at;
}

class TimeTexts : public WithMedia, public ::testing::WithParamInterface<TimeCase> {};

// The hours field depends on the duration, not on the play time: 3599 s gives "00:00", while 3600
// s gives "00:00:00" at the same position. In remaining mode, 30.4 s into 90 s reads "00:30" and
// "-01:00", so the two texts still add up to the whole duration.
TEST_P(TimeTexts, FollowTheDurationAndTheRemainingTimeSetting) {
    const TimeCase& c = GetParam();
    set(Key::showsRemainedTime, PlistValue(c.remaining));
    // The setting is written before this call, which also makes the document, so the document
    // starts with the right mode and no change has to reach it later.
    open(c.duration);
    // NaN compares unequal to everything, itself included, so isnan is the way to recognise a row
    // without a play time.
    if (!std::isnan(c.at)) document->setPlayTime(Time(c.at));
    EXPECT_EQ(document->playTimeString(), c.playText);
    EXPECT_EQ(document->durationString(), c.durationText);
    set(Key::showsRemainedTime, PlistValue(true));
}

// The rows sit on both sides of one hour, where the format changes, and at the exact end of a
// media, where the remaining time is zero.
INSTANTIATE_TEST_SUITE_P(
    Document, TimeTexts,
    ::testing::Values(TimeCase{3599, true, NAN, "00:00", "-59:59"}, TimeCase{3599, false, NAN, "00:00", "59:59"},
                      TimeCase{3600, true, NAN, "00:00:00", "-01:00:00"},
                      TimeCase{3600, false, NAN, "00:00:00", "01:00:00"},
                      // At the very end the remaining time still shows a minus sign.
                      TimeCase{3599, true, 3599, "59:59", "-00:00"}, TimeCase{90, true, 90, "01:30", "-00:00"},
                      TimeCase{90, true, 30.4, "00:30", "-01:00"}),
    [](const ::testing::TestParamInfo<TimeCase>& info) {
        // Test names have to be unique and may hold just letters, digits and underscores. The
        // index makes them unique, as in "Case0Remaining", and the texts with colons and signs
        // stay out.
        return "Case" + std::to_string(info.index) + (info.param.remaining ? "Remaining" : "Duration");
    });

// Seconds are rounded, not cut: 12.4 gives 00:12 and 12.6 gives 00:13, so two updates are counted.
// 20.2 and 20.4 both round to 20, so the pair adds one update and the count ends at three.
TEST_F(WithMedia, ThePlayTimeIsFormattedOnlyWhenItsWholeSecondChanges) {
    open(60);
    auto ui = std::make_shared<RecordingUI>();
    auto label = std::make_shared<platform::TextField>();
    document->addAutoUI(ui, UIObject(UIObjectKind::playTimeLabel, label));
    document->setPlayTime(Time(12.4));
    document->setPlayTime(Time(12.6));
    EXPECT_EQ(ui->count("did:17:playTimeString"), 2u);
    EXPECT_EQ(label->stringValue(), "00:13");
    document->setPlayTime(Time(20.2));
    document->setPlayTime(Time(20.4));
    EXPECT_EQ(ui->count("did:17:playTimeString"), 3u);
}

// Adding a control brings it up to date at once: the slider has its maximum of 125 before any
// further state change. From then on the state changes alone move the controls.
TEST_F(WithMedia, TheLabelsAndSliderFollowTheMediaState) {
    open(125);
    auto ui = std::make_shared<RecordingUI>();
    auto slider = std::make_shared<platform::Slider>();
    auto title = std::make_shared<platform::TextField>();
    document->addAutoUI(ui, UIObject(UIObjectKind::seekSlider, slider));
    document->addAutoUI(ui, UIObject(UIObjectKind::mediaTitleLabel, title));
    EXPECT_DOUBLE_EQ(slider->maxValue(), 125);
    EXPECT_FALSE(slider->isEnabled());  // loaded: not yet ready
    document->setMediaState(Document::MediaState::readyToPlay);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(title->stringValue(), "fake title");
    // The player is closed before the state goes to none, so the update made by that change finds
    // no media and falls back to a zero maximum and empty time texts.
    document->player()->close();
    document->setMediaState(Document::MediaState::none);
    EXPECT_DOUBLE_EQ(slider->maxValue(), 0);
    EXPECT_FALSE(slider->isEnabled());
    // With no media the title is a placeholder in parentheses. Checking the first character leaves
    // its wording free.
    EXPECT_EQ(title->stringValue().front(), '(');
    EXPECT_TRUE(document->playTimeString().empty());
    EXPECT_TRUE(document->durationString().empty());
}

// The walk is none, loaded, readyToPlay, closing, none. The buttons react to readyToPlay and to
// none, and the two states between leave them as they were, which is why the hook count ends at
// two and not four.
TEST_F(WithMedia, GatedThemedButtonsIgnoreTheStatesBetween) {
    // The document is made before open() so that the buttons are attached in the none state and
    // then live through the change to loaded.
    document = Document::make();
    auto ui = std::make_shared<RecordingUI>();
    auto seek = std::make_shared<ImageButton>();
    auto range = std::make_shared<ImageButton>();
    auto speed = std::make_shared<ImageButton>();
    document->addAutoUI(ui, UIObject(UIObjectKind::seekBackwardButton, seek));
    document->addAutoUI(ui, UIObject(UIObjectKind::rangeRepeatButton, range));
    document->addAutoUI(ui, UIObject(UIObjectKind::playSpeedButton, speed));
    EXPECT_FALSE(seek->isEnabled());
    open(60);
    // loaded is outside gate A: nothing changed, hooks included.
    EXPECT_EQ(ui->count("will:10:mediaState"), 0u);
    document->setMediaState(Document::MediaState::readyToPlay);
    EXPECT_TRUE(seek->isEnabled());
    EXPECT_TRUE(range->isEnabled());
    EXPECT_TRUE(speed->isEnabled());
    EXPECT_FALSE(range->isTinted);
    document->setRepeatRange(TimeRange(Time(5), Time(10)), false);
    // The update is asked for directly, so the tint check doesn't depend on when a new range
    // reaches the buttons by itself.
    document->updateUI(UISource::repeatRange);
    EXPECT_TRUE(range->isTinted);
    // Closing lies outside the gate too: the button keeps its enabled look until the state reaches
    // none.
    document->setMediaState(Document::MediaState::closing);
    EXPECT_TRUE(seek->isEnabled());
    document->player()->close();
    document->setMediaState(Document::MediaState::none);
    EXPECT_FALSE(seek->isEnabled());
    EXPECT_FALSE(range->isEnabled());
    // The test never clears the repeat range itself, so the tint has to go with the media.
    EXPECT_FALSE(range->isTinted);
    EXPECT_EQ(ui->count("will:10:mediaState"), 2u);
}

TEST_F(WithMedia, ButtonImagesFollowTheirState) {
    document = Document::make();
    auto ui = std::make_shared<RecordingUI>(std::make_shared<FakePlayerWindow>());
    auto play = std::make_shared<ImageButton>();
    auto repeat = std::make_shared<ImageButton>();
    auto mute = std::make_shared<ImageButton>();
    document->addAutoUI(ui, UIObject(UIObjectKind::playButton, play));
    document->addAutoUI(ui, UIObject(UIObjectKind::repeatModeButton, repeat));
    document->addAutoUI(ui, UIObject(UIObjectKind::muteButton, mute));
    EXPECT_EQ(play->imageName, "play_Template");
    document->setIsPlaying(true);
    EXPECT_EQ(play->imageName, "pause_Template");
    // Off and "all" share one image, and the tint tells them apart: off shows the repeatModeAll
    // picture untinted. A check of the image name alone would miss a wrong mode.
    document->playlist()->setRepeatMode(Playlist::RepeatMode::off);
    EXPECT_EQ(repeat->imageName, "repeatModeAll_Template");
    EXPECT_FALSE(repeat->isTinted);
    document->playlist()->setRepeatMode(Playlist::RepeatMode::one);
    EXPECT_EQ(repeat->imageName, "repeatModeOne_Template");
    EXPECT_TRUE(repeat->isTinted);
    // The mute state is flipped from whatever it was, and the expected image is derived from the
    // player, so the test doesn't depend on the starting value. The change reaches the button
    // through the main queue, hence the drain before the check.
    document->player()->setMuted(!document->player()->isMuted());
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(mute->imageName, document->player()->isMuted() ? "muteOn_Template" : "muteOff_Template");
    document->player()->setMuted(false);
}

// For the fill screen button the pair is (on, narrow or wide): the first value picks On or Off and
// the tint, the second picks Wide when true. So {true, false} gives NarrowOn with a tint.
TEST(ButtonImages, DefaultTable) {
    EXPECT_EQ(defaultButtonImage(UIObjectKind::fillScreenButton, std::pair<bool, bool>{true, false}),
              (ButtonImage{"fillScreenNarrowOn_Template", true}));
    EXPECT_EQ(defaultButtonImage(UIObjectKind::fillScreenButton, std::pair<bool, bool>{false, true}),
              (ButtonImage{"fillScreenWideOff_Template", false}));
    // A value of the wrong type isn't an error: the int falls back to the same untinted image as
    // {false, true}, and the string given to the shuffle button below counts as off.
    EXPECT_EQ(defaultButtonImage(UIObjectKind::fillScreenButton, 3), (ButtonImage{"fillScreenWideOff_Template", false}));
    EXPECT_EQ(defaultButtonImage(UIObjectKind::shuffleButton, std::string("yes")), (ButtonImage{"shuffle_Template", false}));
    EXPECT_EQ(defaultButtonImage(UIObjectKind::dvButton, true), (ButtonImage{"dolbyVision_Template", true}));
    // A kind without a picture in the table gets "empty" and no tint, even for a true value.
    EXPECT_EQ(defaultButtonImage(UIObjectKind::gotoButton, true), (ButtonImage{"empty", false}));
}

// Checks which buttons show, their left-to-right order and the width the bar takes from them. The
// track, the hook and the window's flags are in place before the bar is attached, so its updates
// can draw on them.
TEST_F(WithMedia, TheMediaToolBarPlacesItsButtonsInOrder) {
    backEnds.tracks.push_back(std::make_shared<FakeTrack>(MediaType::subtitle, Codec("subrip")));
    DocumentHooks hooks;
    hooks.canUseAirPlay = [](const Document&) { return true; };
    setDocumentHooks(hooks);
    auto window = std::make_shared<FakePlayerWindow>();
    window->isHDR = true;
    window->pipAvailable = true;
    window->fillScreen = true;
    auto ui = std::make_shared<RecordingUI>(window);
    auto bar = std::make_shared<platform::View>();
    // The starting width of 100 is neither of the widths expected later, so both checks prove that
    // the bar really wrote the constraint.
    auto width = platform::LayoutConstraint::makeConstant(bar, platform::LayoutConstraint::Attribute::width, 100);
    bar->addConstraint(width);
    std::map<long, std::shared_ptr<platform::View>> buttons;
    // A view with a settable tag, since the bar's buttons are told apart by tag here and not by
    // type.
    class Tagged : public platform::View {
    public:
        explicit Tagged(long t) : t_(t) {}
        long tag() const override { return t_; }

    private:
        long t_;
    };
    for (long tag = 1; tag <= 7; ++tag) {
        auto b = std::make_shared<Tagged>(tag);
        // Each button has its own width, 11 to 17, so two buttons in swapped places would shift
        // the positions that follow and fail the checks.
        b->setFrame(platform::Rect(0, 0, 10 + tag, 20));
        bar->addSubview(b);
        buttons[tag] = b;
    }
    document = Document::make();
    document->addAutoUI(ui, UIObject(UIObjectKind::avsToolBar, bar));
    EXPECT_TRUE(bar->isHidden());
    // With no media the bar is hidden and shrinks to a fixed 24 rather than to zero.
    EXPECT_DOUBLE_EQ(width->constant(), 24);

    open(60);
    document->setMediaState(Document::MediaState::readyToPlay);
    document->removeAutoUI(ui, UIObject(UIObjectKind::avsToolBar, bar));
    document->addAutoUI(ui, UIObject(UIObjectKind::avsToolBar, bar));  // a forced update sets the width at once
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(buttons[1]->isHidden());  // no web format
    EXPECT_TRUE(buttons[6]->isHidden());  // HDR without Dolby Vision
    double x = 2;
    // The order is by this list, not by tag. With a gap of 2 before and after each button the left
    // edges are 2, 19, 34, 50 and 64, and the bar ends at 83: 2 + 15 + 2 = 19, then 19 + 13 + 2 =
    // 34, and so on. Hidden buttons take no space.
    for (long tag : {5, 3, 4, 2, 7}) {
        EXPECT_FALSE(buttons[tag]->isHidden()) << tag;
        EXPECT_DOUBLE_EQ(buttons[tag]->frame().origin.x, x) << tag;
        x += buttons[tag]->frame().size.width + 2;
    }
    EXPECT_DOUBLE_EQ(width->constant(), x);
}

// The update waits five seconds after the latest change, and a new change starts the wait again.
// The changes fall at 0, 1 and 2 s, so nothing has run at 6.9 s and one update has run at 7.1 s.
// The ten further seconds show that it doesn't repeat.
TEST_F(WithMedia, ThreePlayingChangesMakeOneSleepAssertionUpdate) {
    int updates = 0;
    DocumentHooks hooks;
    hooks.updateSleepAssertions = [&] { ++updates; };
    setDocumentHooks(hooks);
    document = Document::make();
    document->setIsPlaying(true);
    advance(1);
    document->setIsPlaying(false);
    advance(1);
    document->setIsPlaying(true);
    advance(4.9);
    EXPECT_EQ(updates, 0);
    advance(0.2);
    EXPECT_EQ(updates, 1);
    advance(10);
    EXPECT_EQ(updates, 1);
    // During a continuous seek the flag holds.
    document->setNeedsResumePlayAfterContinuousSeeking(true);
    // While a continuous seek is to resume playing, a false value is ignored, so the controls
    // don't flip to "paused" during the seek.
    document->setIsPlaying(false);
    EXPECT_TRUE(document->isPlaying());
}

// The second message comes 1 s after the first and must get its full time: it still shows 2.4 s
// later, when the first one's time would be over, and is gone after 2.6 s. A timer left over from
// the first message would clear it too early.
TEST_F(WithMedia, StatusMessagesShowInEveryWindowAndHideAfterTheInterval) {
    document = Document::make();
    document->makeWindowControllers();
    auto extra = FakeWindowController::make();
    document->addWindowController(extra);
    document->attachWindow(extra->playerWindow());
    auto windows = document->playerWindows();
    // A fatal check, because the lines below index both windows.
    ASSERT_EQ(windows.size(), 2u);
    auto first = windows[0]->messageOSD();
    auto second = windows[1]->messageOSD();

    document->showStatusMessage("State > Seek to", "00:10");
    EXPECT_EQ(first->message, "State > Seek to");
    EXPECT_EQ(second->info, "00:10");
    advance(1);
    document->showStatusMessage("State > Volume", "50", true);
    advance(2.4);
    EXPECT_EQ(first->message, "State > Volume");
    EXPECT_TRUE(first->isDigitInfo);
    advance(0.2);
    EXPECT_TRUE(first->message.empty());
    EXPECT_TRUE(second->message.empty());

    // A message that does not hide by itself stays until the next one.
    document->showStatusMessage("State > Initializing playlist…", "", false, {}, false);
    advance(30);
    EXPECT_EQ(first->message, "State > Initializing playlist…");
    // An empty text is how a lasting message is taken down: it clears the display at once, without
    // a wait.
    document->showStatusMessage("");
    EXPECT_TRUE(first->message.empty());

    set(Key::showsStatusMessage, PlistValue(false));
    // With the setting off the call leaves the display empty, although the document and its
    // windows are unchanged.
    document->showStatusMessage("State > Volume", "50", true);
    EXPECT_TRUE(second->message.empty());
    set(Key::showsStatusMessage, PlistValue(true));
}

// The extended range lets the volume go above 1. Turning the setting off brings 2.5 down to 1.0 in
// the player and in the stored value alike, without a drain of the main queue, since the setting
// is changed on the main thread here.
TEST_F(WithMedia, TheExtendedVolumeSettingLowersALoudVolume) {
    set(Key::usesExtendedVolume, PlistValue(true));
    document = Document::make();
    document->player()->setVolume(2.5f);
    set(Key::usesExtendedVolume, PlistValue(false));
    EXPECT_FLOAT_EQ(document->player()->volume(), 1.0f);
    EXPECT_DOUBLE_EQ(platform::UserDefaults::standard()->doubleValue(defaults::storedName(Key::volume)), 1.0);
}

// A setting changed on a worker (the migration changes one there): the document hears of it on the main thread.
TEST_F(WithMedia, ASettingChangedOnAWorkerReachesTheDocumentOnTheMainThread) {
    document = Document::make();
    auto ui = std::make_shared<RecordingUI>();
    auto label = std::make_shared<platform::TextField>();
    document->addAutoUI(ui, UIObject(UIObjectKind::durationLabel, label));
    open(100);
    // The old value is read rather than assumed, and the expected text is derived from it: 100 s
    // reads "01:40" as a duration and "-01:40" as remaining time.
    bool before = document->showsRemainedTime();
    std::thread worker([&] { set(Key::showsRemainedTime, PlistValue(!before)); });
    // After the join the new value is surely written, so the next check shows a reaction that is
    // still queued and not a worker that hasn't run yet.
    worker.join();
    EXPECT_EQ(document->showsRemainedTime(), before);  // not yet: the reaction waits for the main queue
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(document->showsRemainedTime(), !before);
    EXPECT_EQ(label->stringValue(), before ? "01:40" : "-01:40");
    set(Key::showsRemainedTime, PlistValue(true));
    // Runs whatever the restored setting has queued, so that no reaction is left waiting for a
    // later test.
    platform::DispatchQueue::drainMain();
}

// One step on a repeat range model. keepsStart matters to apply and delta to the three moves. The
// expected ends are listed apart from the expected range, because an end that was never set stays
// empty even when the range has to assume one.
struct RangeCase {
    const char* name;
    std::optional<double> start, end;
    enum Op { apply, moveBegin, moveEnd, move } op;
    bool keepsStart;
    double delta;
    std::optional<TimeRange> expected;
    std::optional<double> expectedStart, expectedEnd;
};

TEST(RepeatRange, Table) {
    const double D = 100;
    using R = TimeRange;
    // The second argument is a length, not an end: r(30, 70) is the range from 30 to 100.
    auto r = [](double s, double l) { return std::optional<TimeRange>(R(Time(s), Time(l))); };
    // A missing start counts as 0 and a missing end as 100. If the end lies before the start, the
    // start falls to 0 or, when it is kept, the end goes to 100. Moving one end leaves at least
    // 0.1 of range: 99.95 + 0.1 would be 100.05, so the start stops at 99.9. Moving both keeps the
    // length instead, so there the end may pass the media: 95 to 99.95 becomes 95.1 to 100.05.
    std::vector<RangeCase> cases = {
        {"end before start drops the start", 30.0, 20.0, RangeCase::apply, false, 0, r(0, 20), 0.0, 20.0},
        {"end before start keeps it", 30.0, 20.0, RangeCase::apply, true, 0, r(30, 70), 30.0, 100.0},
        {"only an end", std::nullopt, 40.0, RangeCase::apply, false, 0, r(0, 40), std::nullopt, 40.0},
        {"no ends", std::nullopt, std::nullopt, RangeCase::apply, false, 0, std::nullopt, std::nullopt, std::nullopt},
        {"only a start", 10.0, std::nullopt, RangeCase::apply, false, 0, r(10, 90), 10.0, std::nullopt},
        {"begin below zero", 0.05, 50.0, RangeCase::moveBegin, false, -0.1, r(0, 50), 0.0, 50.0},
        {"begin past the end", 99.95, std::nullopt, RangeCase::moveBegin, false, 0.1, r(99.9, 0.1), 99.9, std::nullopt},
        {"end below 0.1", std::nullopt, 0.15, RangeCase::moveEnd, false, -0.1, r(0, 0.1), std::nullopt, 0.1},
        {"end past the media", 10.0, 99.95, RangeCase::moveEnd, false, 0.1, r(10, 90), 10.0, 100.0},
        {"moving only an end", std::nullopt, 40.0, RangeCase::move, false, 0.1, r(0, 40.1), std::nullopt, 40.1},
        {"moving keeps the length past the end", 95.0, 99.95, RangeCase::move, false, 0.1, r(95.1, 4.95), 95.1,
         100.05},
    };
    for (const auto& c : cases) {
        RepeatRangeModel m;
        if (c.start) m.start = Time(*c.start);
        if (c.end) m.end = Time(*c.end);
        // The moves work on a range that already exists, so it is built from the given ends first.
        // For apply the building is itself the step under test.
        if (c.op != RangeCase::apply) m.applyEnds(false, D);
        switch (c.op) {
            case RangeCase::apply: m.applyEnds(c.keepsStart, D); break;
            case RangeCase::moveBegin: m.moveBegin(c.delta, D); break;
            case RangeCase::moveEnd: m.moveEnd(c.delta, D); break;
            case RangeCase::move: m.move(c.delta, D); break;
        }
        // Presence is compared with a fatal check before any value is read, because reading an
        // empty optional is undefined. A mismatch therefore ends the test and the remaining rows
        // don't run.
        ASSERT_EQ(m.range.has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            // Steps of 0.1 have no exact binary form, so the sums are compared within a tiny
            // tolerance.
            EXPECT_NEAR(m.range->start.seconds, c.expected->start.seconds, 1e-9) << c.name;
            EXPECT_NEAR(m.range->duration.seconds, c.expected->duration.seconds, 1e-9) << c.name;
        }
        ASSERT_EQ(m.start.has_value(), c.expectedStart.has_value()) << c.name;
        if (c.expectedStart) { EXPECT_NEAR(m.start->seconds, *c.expectedStart, 1e-9) << c.name; }
        ASSERT_EQ(m.end.has_value(), c.expectedEnd.has_value()) << c.name;
        if (c.expectedEnd) { EXPECT_NEAR(m.end->seconds, *c.expectedEnd, 1e-9) << c.name; }
    }
}

// The flag sticks: a new range passed with false keeps it, and clearing the range is what resets
// it. The end is derived from start and length, 3 + 2 = 5.
TEST_F(WithMedia, TheSubtitleFlagOfTheRepeatRange) {
    open(60);
    document->setRepeatRange(TimeRange(Time(1), Time(2)), true);
    EXPECT_TRUE(document->isSubtitleRepeatRange());
    document->setRepeatRange(TimeRange(Time(3), Time(2)), false);
    EXPECT_TRUE(document->isSubtitleRepeatRange());
    EXPECT_EQ(document->repeatRangeEnd(), Time(5));
    document->setRepeatRange(std::nullopt, false);
    EXPECT_FALSE(document->isSubtitleRepeatRange());
    EXPECT_FALSE(document->repeatRangeStart());
    // Nudging without a range does nothing.
    document->moveRepeatRange(1);
    EXPECT_FALSE(document->repeatRange());
}

}  // namespace

namespace {

using tavren::Document;
using defaults::Key;

TEST_F(WithMedia, PlaySpeedStepsRoundAndStayWithinBounds) {
    open(60);
    auto speed = [&] { return document->player()->playSpeed(); };
    // Ten steps of 0.1 from 1.0 have to land on 2.0. Rounding after each step keeps the error of
    // repeated additions from building up.
    for (int i = 0; i < 10; ++i) document->perform("increasePlaySpeed:", nullptr);
    EXPECT_FLOAT_EQ(speed(), 2.0f);
    // The bounds are 0.1 and 8. From 7.95 a step would give 8.05 and stops at 8; from 0.15 a step
    // down would give 0.05 and stops at 0.1.
    document->applyPlaySpeed(7.95f);
    document->perform("increasePlaySpeed:", nullptr);
    EXPECT_FLOAT_EQ(speed(), 8.0f);
    document->applyPlaySpeed(0.15f);
    document->perform("decreasePlaySpeed:", nullptr);
    EXPECT_FLOAT_EQ(speed(), 0.1f);
    auto item = platform::MenuItem::make("0.25", "changePlaySpeed:");
    // A menu item carries the speed in hundredths in its tag, so 25 means 0.25. A slider sent with
    // the same command gives its value directly.
    item->setTag(25);
    document->perform("changePlaySpeed:", item.get());
    EXPECT_FLOAT_EQ(speed(), 0.25f);
    auto slider = std::make_shared<platform::Slider>();
    // The maximum is raised first so that the slider can hold 12, a value above the speed limit;
    // the command then has to limit it to 8 itself.
    slider->setMaxValue(20);
    slider->setDoubleValue(12);
    document->perform("changePlaySpeed:", slider.get());
    EXPECT_FLOAT_EQ(speed(), 8.0f);
    // NaN is ignored and leaves the speed as it was. It needs a check of its own, since
    // comparisons with NaN are false and a plain clamp may let it through.
    document->applyPlaySpeed(NAN);
    EXPECT_FLOAT_EQ(speed(), 8.0f);
    document->perform("revertPlaySpeed:", nullptr);
    EXPECT_FLOAT_EQ(speed(), 1.0f);
    // Reverting goes to the media's preferred rate, which is not always 1: after this change the
    // same command gives 1.25.
    backEnds.lastMedia->preferredRate_ = 1.25f;
    document->perform("revertPlaySpeed:", nullptr);
    EXPECT_FLOAT_EQ(speed(), 1.25f);
    EXPECT_EQ(playSpeedTitle(1.0f), "1\u00d7");
    EXPECT_EQ(playSpeedTitle(1.5f), "1.5\u00d7");
}

TEST_F(WithMedia, VolumeCommandsClampStoreAndUnmute) {
    open(60);
    document->makeWindowControllers();
    auto osd = document->currentWindow()->messageOSD();
    // Reads the stored setting itself and not the player, so that the two can be checked apart.
    auto stored = [] { return platform::UserDefaults::standard()->doubleValue(defaults::storedName(Key::volume)); };
    Document::setVolume(3, document.get());
    EXPECT_DOUBLE_EQ(stored(), 1.0);
    EXPECT_EQ(osd->info, "1.0");
    set(Key::usesExtendedVolume, PlistValue(true));
    // The extended setting raises the player's limit, so 3 is kept, but the subtitle speech still
    // stops at 1.
    Document::setVolume(3, document.get());
    EXPECT_FLOAT_EQ(document->player()->volume(), 3.0f);
    EXPECT_FLOAT_EQ(document->subtitleSpeechVolume(), 1.0f);
    Document::setVolume(-1, document.get());
    EXPECT_DOUBLE_EQ(stored(), 0.0);
    Document::setVolume(0.25f, document.get());
    EXPECT_EQ(osd->info, "0.25");
    set(Key::usesExtendedVolume, PlistValue(false));
    // Coarse steps by tenths, fine steps (a menu item with a tag) by hundredths.
    Document::setVolume(0.5f, document.get());
    document->perform("increaseVolume:", nullptr);
    EXPECT_FLOAT_EQ(document->player()->volume(), 0.6f);
    auto fine = platform::MenuItem::make("Up", "increaseVolume:");
    fine->setTag(1);
    // From 0.6 the tagged item adds a hundredth and gives 0.61. The same command without a sender
    // added a tenth.
    document->perform("increaseVolume:", fine.get());
    EXPECT_FLOAT_EQ(document->player()->volume(), 0.61f);
    document->perform("toggleMute:", nullptr);
    EXPECT_TRUE(document->player()->isMuted());
    EXPECT_EQ(osd->message, localized("Audio > Mute", "MainMenu"));
    // A coarse step also rounds to tenths: 0.61 goes to 0.5 and not to 0.51, which the player's
    // volume further down confirms.
    document->perform("decreaseVolume:", nullptr);
    EXPECT_FALSE(document->player()->isMuted());  // a volume change unmutes
    EXPECT_FALSE(platform::UserDefaults::standard()->boolValue(defaults::storedName(Key::muted)));
    // Without a document only the setting changes.
    Document::setVolume(0.3f, nullptr);
    // The volume is a float and is stored as a double, so 0.3 comes back slightly off and needs a
    // tolerance.
    EXPECT_NEAR(stored(), 0.3, 1e-6);
    EXPECT_FLOAT_EQ(document->player()->volume(), 0.5f);
    // The starting volume of an opened media: the setting, clamped; with keepsVolume off and no audio track the same.
    set(Key::volume, PlistValue(2.5));
    set(Key::keepsVolume, PlistValue(false));
    // A media with a video track alone is prepared before reopening. The extended range is off by
    // now, so the stored 2.5 has to come back as 1.0.
    backEnds.tracks = {std::make_shared<FakeTrack>(MediaType::video)};
    document->player()->close();
    open(60);
    document->restoreVolume();
    EXPECT_FLOAT_EQ(document->player()->volume(), 1.0f);
    set(Key::keepsVolume, PlistValue(true));
    set(Key::volume, PlistValue(1.0));
}

}  // namespace

namespace {

using tavren::Document;

// A step of the seek table. lastTarget, when given, stands for a held key whose earlier step aimed
// there, while position is where the player has got to since.
struct SeekCase {
    const char* name;
    std::optional<TimeRange> range;
    double position;                  // the play position before the step
    std::optional<double> lastTarget;  // an accumulated target left by the previous step
    double seconds;
    double expected;
};

// A step starts from the last target if there is one, so quick steps add up even when the player
// lags behind. If the player has already passed the new target, it isn't sent back: at 120 with a
// target of 110, five more seconds give 115, so it stays at 120. The result is then kept within
// the media, or within the repeat range from 60 to 90.
TEST_F(WithMedia, SeekTargetsAccumulateAndStayInsideTheMediaAndTheRepeatRange) {
    open(200);
    document->setMediaState(Document::MediaState::readyToPlay);
    auto r = TimeRange(Time(60), Time(30));
    std::vector<SeekCase> cases = {
        {"from the position", std::nullopt, 100, std::nullopt, 5, 105},
        {"from the last target", std::nullopt, 101, 105.0, 5, 110},
        {"past the target already", std::nullopt, 120, 110.0, 5, 120},
        {"backward past the target", std::nullopt, 20, 30.0, -5, 20},
        {"below zero", std::nullopt, 2, std::nullopt, -5, 0},
        {"past the end", std::nullopt, 198, std::nullopt, 5, 200},
        {"past the range end", r, 70, std::nullopt, 30, 90},
        {"before the range start", r, 70, std::nullopt, -30, 60},
        {"inside the range", r, 70, std::nullopt, 5, 75},
    };
    for (const auto& c : cases) {
        document->setRepeatRange(c.range, false);
        backEnds.lastPlayerImpl->time = c.position;
        if (c.lastTarget) {
            // The target can't be set from outside, so a real step produces it: starting at 105 -
            // 5 = 100, a step of 5 leaves 105. The position is then moved to the row's value, and
            // the second step has to start from 105 and not from 101.
            backEnds.lastPlayerImpl->time = *c.lastTarget - c.seconds;
            document->seek(Document::SeekPhase::continueKeyFrame, c.seconds);  // leaves *lastTarget accumulated
            ASSERT_DOUBLE_EQ(document->seekingTimeByDirection(), *c.lastTarget) << c.name;
            backEnds.lastPlayerImpl->time = c.position;
            document->seek(Document::SeekPhase::continueKeyFrame, c.seconds);
        } else {
            document->seek(Document::SeekPhase::single, c.seconds);
        }
        EXPECT_DOUBLE_EQ(backEnds.lastPlayerImpl->time.load(), c.expected) << c.name;
        // Without this the accumulated target would carry over into the next row and change its
        // starting point.
        document->seek(Document::SeekPhase::single, 0);  // forget the target
    }
    // A single seek forgets its target; the precision is fine within a repeat range.
    document->setRepeatRange(r, false);
    EXPECT_EQ(document->seekPrecisionRule(), SeekPrecision::msec);
    document->setRepeatRange(std::nullopt, false);
    EXPECT_EQ(document->seekPrecisionRule(), SeekPrecision::keyframe);
    EXPECT_TRUE(std::isnan(document->seekingTimeByDirection()));
}

TEST_F(WithMedia, AContinuousSeekPausesAndResumesAndHoldsThePlayingFlag) {
    open(200);
    document->setMediaState(Document::MediaState::readyToPlay);
    document->player()->play();
    // The player's start reaches the document's own playing flag through the main queue. The drain
    // makes sure that the flag is set before the seek begins.
    platform::DispatchQueue::drainMain();
    ASSERT_TRUE(document->player()->isPlaying());
    document->seek(Document::SeekPhase::beginKeyFrame, 5);
    EXPECT_FALSE(document->player()->isPlaying());
    EXPECT_TRUE(document->needsResumePlayAfterContinuousSeeking());
    // Delivers the pause made by the seek. This is the moment when the document's flag would drop
    // if it weren't held.
    platform::DispatchQueue::drainMain();
    EXPECT_TRUE(document->isPlaying());  // the flag holds during the seek
    document->seek(Document::SeekPhase::continueKeyFrame, 5);
    // The end phase moves nothing: it resumes playing, lets go of the flag and forgets the
    // accumulated target.
    document->seek(Document::SeekPhase::endWithoutSeek, 0);
    EXPECT_TRUE(document->player()->isPlaying());
    EXPECT_FALSE(document->needsResumePlayAfterContinuousSeeking());
    EXPECT_TRUE(std::isnan(document->seekingTimeByDirection()));
    // Stepping pauses and steps; outside readyToPlay it does nothing.
    auto before = backEnds.lastPlayerImpl->calls.size();
    document->perform("stepForward:", nullptr);
    EXPECT_FALSE(document->player()->isPlaying());
    EXPECT_EQ(backEnds.lastPlayerImpl->calls.back(), "stepForward");
    // Back in loaded, neither a step nor a seek may reach the back end, so its list of calls must
    // keep its length.
    document->setMediaState(Document::MediaState::loaded);
    auto count = backEnds.lastPlayerImpl->calls.size();
    document->perform("stepBackward:", nullptr);
    document->perform("seekForward:", nullptr);
    EXPECT_EQ(backEnds.lastPlayerImpl->calls.size(), count);
    EXPECT_GT(count, before);
}

}  // namespace

namespace {

using tavren::Document;

TEST_F(WithMedia, PlaybackItemsFollowTheMediaStateTheSpeedAndTheRange) {
    // Validation goes by the action, so the title can be empty. The result has three values: true,
    // false, or none when this method doesn't decide about the action, as with "seekTo:".
    auto valid = [&](const char* action) {
        auto item = platform::MenuItem::make("", action);
        return document->validatePlaybackMenuItem(*item);
    };
    document = Document::make();
    EXPECT_EQ(valid("togglePlay:"), true);
    EXPECT_EQ(valid("seekForward:"), false);
    EXPECT_EQ(valid("seekTo:"), std::nullopt);
    open(60);
    // Toggling play is allowed with no media and once ready, but not in loaded, between the two.
    EXPECT_EQ(valid("togglePlay:"), false);  // loaded
    document->setMediaState(Document::MediaState::readyToPlay);
    EXPECT_EQ(valid("togglePlay:"), true);
    EXPECT_EQ(valid("stepForward:"), true);
    EXPECT_EQ(valid("resetRepeatRange:"), false);
    EXPECT_EQ(valid("setRepeatRangeBegin:"), true);
    document->setRepeatRange(TimeRange(Time(1), Time(2)), false);
    EXPECT_EQ(valid("moveRepeatRangeForward:"), true);
    // At either speed bound the step that would lead further out is off, while the one leading
    // back stays on.
    document->applyPlaySpeed(8);
    EXPECT_EQ(valid("increasePlaySpeed:"), false);
    EXPECT_EQ(valid("decreasePlaySpeed:"), true);
    document->applyPlaySpeed(0.1f);
    EXPECT_EQ(valid("decreasePlaySpeed:"), false);
    DocumentHooks hooks;
    hooks.isAirPlayActive = [](const Document&) { return true; };
    // With AirPlay active, stepping frames and nudging the range are off although media and range
    // are unchanged. Seeking stays available.
    setDocumentHooks(hooks);
    EXPECT_EQ(valid("stepForward:"), false);
    EXPECT_EQ(valid("seekForward:"), true);
    EXPECT_EQ(valid("moveRepeatRangeForward:"), false);
}

}  // namespace

namespace {

using tavren::Document;
using defaults::Key;

// Action 0 stops and keeps the media, action 1 closes it. In both cases the play time of 30 s
// stored on the item must be gone, or the next opening would resume in the middle.
TEST_F(WithMedia, TheEndOfAMediaFollowsTheMediaEndedAction) {
    set(Key::restoresLastPlayTime, PlistValue(true));
    for (int64_t action : {0, 1}) {
        set(Key::mediaEndedAction, PlistValue(action));
        // The new setting and anything left from the previous round are dealt with before the
        // document is dropped, and open() then makes a fresh one.
        platform::DispatchQueue::drainMain();
        document.reset();
        open(60);
        // The item takes the address of the media just opened, so the playlist's current item and
        // the player's media belong together when the end is handled.
        auto item = MediaItem::make(document->player()->media()->resources()->front().url);
        item->setOption(MediaItem::CodingKey::playTime, Time(30));
        document->playlist()->append({item}, item);
        document->setMediaState(Document::MediaState::readyToPlay);
        document->player()->play();
        // The end is reported by hand, since the fake doesn't have to play through 60 s.
        document->mediaDidEnd();
        EXPECT_TRUE(document->didPlayToEndTime());
        EXPECT_FALSE(item->option<Time>(MediaItem::CodingKey::playTime)) << "an ended media starts from the beginning";
        if (action == 0) {
            EXPECT_TRUE(document->hasMedia());
            EXPECT_FALSE(document->player()->isPlaying());
        } else {
            EXPECT_FALSE(document->hasMedia());
            EXPECT_EQ(document->mediaState(), Document::MediaState::none);
        }
    }
    set(Key::mediaEndedAction, PlistValue(int64_t(2)));
    EXPECT_EQ(document->timeInfoText(NAN), "");
}

TEST_F(WithMedia, TimeInfoText) {
    open(5400);
    // The percentage is cut, not rounded: 90 of 5400 is 1.67 % and shows as 1 %. The position has
    // an hours field because the duration has one.
    EXPECT_EQ(document->timeInfoText(90), "00:01:30 / 01:30:00 (1%)");
    // The duration is read at the time of the call, so the change shows without reopening. Zero
    // gives an empty text, as there is nothing to divide by.
    backEnds.lastMedia->duration_ = 0;
    EXPECT_EQ(document->timeInfoText(90), "");
}

}  // namespace

namespace {

using tavren::Document;

TEST_F(WithMedia, LoadOptionsForceTheOtherBackEndForPlaylistsOfSegments) {
    document = Document::make();
    EXPECT_FALSE(document->mediaLoadOptions().implType);
    // The extension is written in mixed case on purpose: the check for a segment playlist must
    // ignore case. Such an address gets the qt back end even though the item asks for ff, while
    // the local file keeps its choice.
    auto stream = MediaItem::make(*platform::URL::make("http://host/live/Index.M3U8"));
    stream->setImplType(ImplType::ff);
    auto file = MediaItem::make(platform::URL::fileURL("/m/a.mkv"));
    file->setImplType(ImplType::ff);
    file->setOption(MediaItem::CodingKey::loadsEmbeddedFonts, false);
    document->playlist()->append({stream, file}, stream);
    EXPECT_EQ(document->mediaLoadOptions().implType, ImplType::qt);
    document->playlist()->setCurrentItem(file);
    auto options = document->mediaLoadOptions();
    EXPECT_EQ(options.implType, ImplType::ff);
    EXPECT_FALSE(options.loadsEmbeddedFonts);
}

// The setting counts in units of 2^20 bytes: 300 becomes 314,572,800. A negative value falls back
// to the default of 2^31 bytes. The options are built anew for each call, so a change applies
// without a drain or a new document.
TEST_F(WithMedia, LoadOptionsCarryTheCacheSizeSettingAsItIsNow) {
    document = Document::make();
    auto item = MediaItem::make(*platform::URL::make("http://host/film.mkv"));
    document->playlist()->append({item}, item);
    EXPECT_EQ(document->mediaLoadOptions().networkCacheSizeLimit, int64_t(2) << 30);
    set(Key::networkCacheSizeLimit, PlistValue(int64_t(300)));
    EXPECT_EQ(document->mediaLoadOptions().networkCacheSizeLimit, int64_t(300) << 20);
    set(Key::networkCacheSizeLimit, PlistValue(int64_t(-1)));
    EXPECT_EQ(document->mediaLoadOptions().networkCacheSizeLimit, int64_t(2) << 30);
    // Removing the key, rather than writing a number, lets later tests see the default again.
    platform::UserDefaults::standard()->removeObject(defaults::storedName(Key::networkCacheSizeLimit));
}

// Both cases end without an open request but differ in the message: an empty playlist clears what
// was shown, while a filter that hides every item says so.
TEST_F(WithMedia, OpeningAnEmptyOrFilteredPlaylistOpensNothing) {
    document = Document::make();
    document->makeWindowControllers();
    auto osd = document->currentWindow()->messageOSD();
    osd->message = "left over";
    document->openMedia(nullptr);
    EXPECT_EQ(document->mediaState(), Document::MediaState::none);
    EXPECT_TRUE(osd->message.empty());
    document->playlist()->append({MediaItem::make(platform::URL::fileURL("/m/a.mkv"))}, nullptr);
    document->playlist()->setFilter(MediaItemFilter("nothing matches this"));
    // Makes sure that the filter really hides the one item; otherwise the call below would test
    // something else.
    ASSERT_TRUE(document->playlist()->arrangedItems().empty());
    document->openMedia(nullptr);
    EXPECT_EQ(osd->message, localized("State > No filtered item"));
    EXPECT_EQ(document->openRequestCount(), 0);
}

}  // namespace

namespace {

using tavren::Document;

// The current bookmark is the last one at or before the position. Backward goes to the one before
// it and not to its own start: at 450 the current one is at 300 and the jump leads to 0. With no
// neighbour on that side the command does nothing, and its menu item is off.
TEST_F(WithMedia, BookmarkNavigationByTheCurrentTime) {
    open(900);
    document->setMediaState(Document::MediaState::readyToPlay);
    document->setBookmarks({{Time(0), "start"}, {Time(300), "middle"}, {Time(600), "late"}});
    auto valid = [&](const char* action) {
        auto item = platform::MenuItem::make("", action);
        return document->validatePlaybackMenuItem(*item);
    };
    struct Case {
        double at;
        std::optional<size_t> index;
        double back, forward;  // where each command lands (the same time: nothing happens)
    };
    for (const Case& c : {Case{150, 0, 150, 300}, Case{300, 1, 0, 600}, Case{450, 1, 0, 600}, Case{700, 2, 300, 700}}) {
        backEnds.lastPlayerImpl->time = c.at;
        EXPECT_EQ(document->indexAtCurrentTime(document->bookmarks()), c.index) << c.at;
        EXPECT_EQ(valid("seekToBackwardBookmark:"), c.back != c.at) << c.at;
        EXPECT_EQ(valid("seekToForwardBookmark:"), c.forward != c.at) << c.at;
        document->perform("seekToBackwardBookmark:", nullptr);
        EXPECT_DOUBLE_EQ(backEnds.lastPlayerImpl->time.load(), c.back) << c.at;
        // The backward command has moved the player, so the position is put back before forward is
        // tried.
        backEnds.lastPlayerImpl->time = c.at;
        document->perform("seekToForwardBookmark:", nullptr);
        EXPECT_DOUBLE_EQ(backEnds.lastPlayerImpl->time.load(), c.forward) << c.at;
    }
    // Before the first mark nothing is current; a repeat range keeps the jump inside it.
    document->setBookmarks({{Time(100), "a"}, {Time(500), "b"}});
    backEnds.lastPlayerImpl->time = 50;
    EXPECT_FALSE(document->indexAtCurrentTime(document->bookmarks()));
    // The range runs from 120 to 320. From 150 the next bookmark is at 500, so the jump stops at
    // the range's end, 320.
    document->setRepeatRange(TimeRange(Time(120), Time(200)), false);
    backEnds.lastPlayerImpl->time = 150;
    document->perform("seekToForwardBookmark:", nullptr);
    EXPECT_DOUBLE_EQ(backEnds.lastPlayerImpl->time.load(), 320);
    // Stored bookmarks come back for the media's address.
    MediaBookmarks::setMediaBookmarks({{Time(42), "x"}}, document->player()->media()->resources()->front().url);
    // The loaded bookmarks reach the document through the main queue, so they are checked after
    // the drain.
    document->reloadBookmarks();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(document->bookmarks(), (std::vector<Chapter>{{Time(42), "x"}}));
    MediaBookmarks::setMediaBookmarks({}, document->player()->media()->resources()->front().url);
}

}  // namespace

namespace {

using tavren::Document;

struct IntervalCase {
    const char* name;
    bool click;          // a click on a seek button (else a menu item performed without an event)
    uint64_t modifiers;  // held during the click
    long tag;            // the menu item's tag
    double expected;     // the seconds moved
};

// One command gets its interval in two ways: 5, 30 or 300 seconds from a menu item's tag 0, 1 or
// 2, or from the modifiers held during a click. Shift counts only together with Option. The media
// is long enough that 100 + 300 isn't cut at its end.
TEST_F(WithMedia, TheSeekIntervalComesFromTheTagOrFromTheModifiersOfAClick) {
    open(1000);
    document->makeWindowControllers();
    document->setMediaState(Document::MediaState::readyToPlay);
    // The window's seek button, as the player view has it.
    auto window = platform::Window::make(platform::Rect(0, 0, 640, 360));
    // The frame covers x from 20 to 60 and y from 20 to 40, so the point clicked below, (40, 30),
    // is its centre.
    auto button = platform::Button::make("Forward", "seekForward:", {20, 20, 40, 20});
    button->setTarget(document);
    window->contentView()->addSubview(button);
    window->makeKeyAndOrderFront(nullptr);
    const uint64_t option = 0x80000, shift = 0x20000;
    const std::vector<IntervalCase> cases = {
        {"click", true, 0, 0, 5},
        {"click with Option", true, option, 0, 30},
        {"click with Option and Shift", true, option | shift, 0, 300},
        {"click with Shift alone", true, shift, 0, 5},
        {"menu item 0", false, 0, 0, 5},
        {"menu item 1", false, 0, 1, 30},
        {"menu item 2", false, 0, 2, 300},
    };
    auto app = platform::Application::shared();
    for (const auto& c : cases) {
        backEnds.lastPlayerImpl->time = 100;
        if (c.click) {
            const platform::Point inside{40, 30};
            // Press and release go through the application as a pair, with the same modifiers.
            // Together they must move the position once by the expected interval and leave no
            // target behind.
            app->sendEvent(platform::Event::mouse(platform::EventType::leftMouseDown, inside, c.modifiers, 1, window));
            app->sendEvent(platform::Event::mouse(platform::EventType::leftMouseUp, inside, c.modifiers, 1, window));
        } else {
            auto item = platform::MenuItem::make("Seek Forward", "seekForward:");
            item->setTag(c.tag);
            document->perform("seekForward:", item.get());
        }
        EXPECT_DOUBLE_EQ(backEnds.lastPlayerImpl->time.load(), 100 + c.expected) << c.name;
        EXPECT_TRUE(std::isnan(document->seekingTimeByDirection())) << c.name;
    }
    // With the player time overlay on, a seek and a step rebuild every window's full-screen time overlay.
    auto fake = std::dynamic_pointer_cast<FakePlayerWindow>(document->currentWindow());
    ASSERT_TRUE(fake);
    // Still zero after the seeks above: with the setting off they don't refresh the overlay. The
    // seek and the step that follow add one refresh each.
    EXPECT_EQ(fake->timeOSDRefreshes, 0);
    set(defaults::Key::showsPlayerTimeOSD, PlistValue(true));
    document->perform("seekForward:", nullptr);
    document->perform("stepForward:", nullptr);
    EXPECT_EQ(fake->timeOSDRefreshes, 2);
    set(defaults::Key::showsPlayerTimeOSD, PlistValue(false));
    document->perform("seekForward:", nullptr);
    EXPECT_EQ(fake->timeOSDRefreshes, 2);
}

}  // namespace
