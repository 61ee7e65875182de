// The subtitle speaker on fake synthesizers: the text of the current subtitles, repeats, the three modes, mode
// switches, seeks and track removal; and autosync's pending text written and read on two threads.
#include "application/speech/SubtitleSpeaker.h"
#include "platform/speech/fake/FakeSpeechSynthesizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "application/media/PlayerRenderer.h"
#include "application/media/Track.h"
#include "application/player/Player.h"
#include "application/subtitles/model/SubtitleTrack.h"

using namespace tavren;
using platform::FakeSpeechSynthesizer;
using platform::SpeechSynthesizer;

namespace {

// Every synthesizer the speaker makes is a fake kept here.
struct Fakes {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeSpeechSynthesizer>> made;
    Fakes() {
        // The factory captures this object, so a test declares Fakes before making a speaker and
        // keeps it until the end; the destructor takes the factory away again.
        SpeechSynthesizer::setFactory([this] {
            auto fake = std::make_shared<FakeSpeechSynthesizer>();
            std::lock_guard lock(mutex);
            made.push_back(fake);
            // The speaker gets the same object that is kept in made, so a test can end its speech
            // and read what it was told to speak.
            return std::static_pointer_cast<SpeechSynthesizer>(fake);
        });
    }
    ~Fakes() { SpeechSynthesizer::setFactory(nullptr); }
    // Indexes follow the order of making. Queued and autosync make their one synthesizer together
    // with the speaker, so at(0) works before any speech; concurrent makes one for each text
    // spoken.
    std::shared_ptr<FakeSpeechSynthesizer> at(size_t i) {
        std::lock_guard lock(mutex);
        return made.at(i);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return made.size();
    }
};

// Records suspends and resumes and checks that both carry autosync's reason. One flag stands for
// the state, so a single resume ends the hold however many suspends came before. The members are
// atomic because the thread test calls them from two threads.
class SuspendingRenderer : public PlayerRenderer {
public:
    std::atomic<int> suspends{0}, resumes{0};
    std::atomic<bool> suspended{false};
    std::shared_ptr<PlayerRendererDelegate> delegate() const override { return nullptr; }
    void setDelegate(const std::shared_ptr<PlayerRendererDelegate>&) override {}
    bool isSuspended() const override { return suspended; }
    void invalidate() override {}
    void setTimingSource(const std::shared_ptr<RendererTimingSource>&) override {}
    void addVideoLayer(const std::shared_ptr<PlayerLayer>&, const std::shared_ptr<Track>&) override {}
    void removeVideoLayer(const std::shared_ptr<PlayerLayer>&, const std::shared_ptr<Track>&) override {}
    void outputMediaDataWillChange(const std::optional<std::string>&) override {}
    void setRate(bool, float) override {}
    void willSeek() override {}
    void didSeek() override {}
    void suspend(const std::string& reason) override {
        EXPECT_EQ(reason, "subtitleSpeechAutosync");
        ++suspends;
        suspended = true;
    }
    void resume(const std::optional<std::string>& reason) override {
        EXPECT_EQ(reason, std::optional<std::string>("subtitleSpeechAutosync"));
        ++resumes;
        suspended = false;
    }
};

// Each outer entry is one subtitle and each inner string one of its contents; "<image>" makes a
// small bitmap instead of text. Start times are 0, 1, 2 and so on, though these tests pick
// subtitles by index.
std::shared_ptr<Track> trackOf(std::vector<std::vector<std::string>> subtitles) {
    auto impl = SubtitleTrack::make();
    std::vector<Subtitle> list;
    double t = 0;
    for (const auto& texts : subtitles) {
        std::vector<SubtitleContentPtr> contents;
        for (const auto& text : texts) {
            if (text == "<image>")
                contents.push_back(std::make_shared<SubtitleImage>(platform::Image::bitmap(2, 2)));
            else
                contents.push_back(std::make_shared<SubtitleString>(AttributedString::fromUtf8(text)));
        }
        list.emplace_back(TimeRange(Time(t), Time(1)), std::move(contents));
        t += 1;
    }
    impl->setSubtitles(std::move(list));
    return Track::make(impl);
}

}  // namespace

TEST(SpeechSubtitleSpeaker, JoinsTheCurrentSubtitlesIntoOneText) {
    // The second subtitle has a line break and an image, so one track covers both the ", " that
    // replaces a break and the content that must leave no trace.
    auto track = trackOf({{"Hello"}, {"Good\nbye", "<image>"}, {"unused"}});
    EXPECT_EQ(SpeechSubtitleSpeaker::textOf(track, {0, 1}), "Hello, Good, bye");
    // 7 is past the end and -1 below the start: both are skipped without leaving a stray
    // separator.
    EXPECT_EQ(SpeechSubtitleSpeaker::textOf(track, {1, 7, -1}), "Good, bye");
    EXPECT_EQ(SpeechSubtitleSpeaker::textOf(track, {}), "");
}

TEST(SpeechSubtitleSpeaker, DropsRepeatsUntilTheSubtitlesEnd) {
    Fakes fakes;
    auto speaker = SpeechSubtitleSpeaker::make(SpeechSubtitleSpeaker::Mode::queued);
    auto track = trackOf({{"Hello"}, {"HELLO"}});
    auto player = Player::make();
    speaker->playerSubtitlesDidChange(*player, {0}, true, track, 0);
    // Ends the first speech so that the queue is empty; otherwise a later text would only wait and
    // not show in spoken().
    fakes.at(0)->finish();
    speaker->playerSubtitlesDidChange(*player, {1}, true, track, 1);  // the same text in capitals
    speaker->playerSubtitlesDidChange(*player, {0}, false, track, 1);  // not a change: nothing
    EXPECT_EQ(fakes.at(0)->spoken(), (std::vector<std::string>{"Hello"}));
    // No subtitles showing: nothing is spoken, but the remembered text becomes empty, which lets
    // the next "Hello" through.
    speaker->playerSubtitlesDidChange(*player, {}, true, track, 2);
    speaker->playerSubtitlesDidChange(*player, {0}, true, track, 3);
    EXPECT_EQ(fakes.at(0)->spoken(), (std::vector<std::string>{"Hello", "Hello"}));
}

TEST(SpeechSubtitleSpeaker, QueuedSpeaksEveryTextInOrderUntilStopped) {
    Fakes fakes;
    auto speaker = SpeechSubtitleSpeaker::make(SpeechSubtitleSpeaker::Mode::queued);
    auto track = trackOf({{"one"}, {"two"}, {"three"}, {"four"}});
    // Only "one" reaches the synthesizer here; the other three wait in the queue.
    for (int i = 0; i < 4; ++i) speaker->speak(track, {i});
    auto synth = fakes.at(0);
    EXPECT_EQ(synth->spoken(), (std::vector<std::string>{"one"}));
    // Each finish plays the part of the synthesizer's end report and starts exactly one more text.
    synth->finish();
    synth->finish();
    EXPECT_EQ(synth->spoken(), (std::vector<std::string>{"one", "two", "three"}));
    // "three" is being spoken at this point and "four" is the only one waiting; the finish below
    // must find nothing to start.
    speaker->stop();  // "four" waits no longer
    synth->finish();
    EXPECT_EQ(synth->spoken(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(SpeechSubtitleSpeaker, AutosyncHoldsTheVideoForTheNewestText) {
    Fakes fakes;
    auto speaker = SpeechSubtitleSpeaker::make(SpeechSubtitleSpeaker::Mode::autosync);
    auto renderer = std::make_shared<SuspendingRenderer>();
    speaker->setRendererProvider([renderer](const std::shared_ptr<Player>&) { return renderer; });
    auto player = Player::make();  // the speaker holds its player weakly: the test keeps it
    // Needed even though a provider is set: without a live player autosync does not ask the
    // provider.
    speaker->impl()->setPlayer(player);
    auto track = trackOf({{"first"}, {"second"}, {"third"}, {"fourth"}});
    // The synthesizer is idle, so "first" is spoken at once and the video is not held; "second"
    // finds it busy and causes the suspend counted below.
    speaker->speak(track, {0});
    speaker->speak(track, {1});
    EXPECT_EQ(renderer->suspends, 1);
    speaker->speak(track, {2});  // replaces "second", which is never spoken
    auto synth = fakes.at(0);
    // The end of "first" starts "third" and resumes the video once, although two texts had asked
    // for a hold.
    synth->finish();
    EXPECT_EQ(synth->spoken(), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(renderer->resumes, 1);
    EXPECT_FALSE(renderer->suspended);
    // Stopping during a hold lets the video go on.
    speaker->speak(track, {3});
    // "third" is still being spoken, so "fourth" holds the video again.
    EXPECT_TRUE(renderer->suspended);
    speaker->stop();
    EXPECT_FALSE(renderer->suspended);
}

TEST(SpeechSubtitleSpeaker, ConcurrentVoicesOverlapAndFollowTheVolume) {
    Fakes fakes;
    auto speaker = SpeechSubtitleSpeaker::make(SpeechSubtitleSpeaker::Mode::concurrent);
    auto track = trackOf({{"a"}, {"b"}});
    speaker->speak(track, {0});
    speaker->speak(track, {1});
    // Must be an assertion that ends the test, as at(1) below would throw if the second
    // synthesizer were missing.
    ASSERT_EQ(fakes.count(), 2u);
    EXPECT_TRUE(fakes.at(0)->isSpeaking() && fakes.at(1)->isSpeaking());
    // Set on the implementation directly, to show that the change reaches voices already speaking
    // and not just later ones.
    speaker->impl()->setVolume(0.3f);
    EXPECT_FLOAT_EQ(fakes.at(0)->volume(), 0.3f);
    EXPECT_FLOAT_EQ(fakes.at(1)->volume(), 0.3f);
    // The finished synthesizer leaves the list, so the stop that follows is about the second one
    // alone.
    fakes.at(0)->finish();
    speaker->stop();
    EXPECT_FALSE(fakes.at(1)->isSpeaking());
}

TEST(SpeechSubtitleSpeaker, SwitchingModesCarriesTheSettingsOver) {
    Fakes fakes;
    // Starts in concurrent, the mode that keeps the settings itself, so the switch has to copy
    // them into a synthesizer made for the new mode.
    auto speaker = SpeechSubtitleSpeaker::make(SpeechSubtitleSpeaker::Mode::concurrent);
    auto player = Player::make();
    speaker->impl()->setPlayer(player);
    speaker->impl()->setVoice("en-gb");
    speaker->impl()->setRate(220);
    speaker->setVolume(0.6f);
    speaker->speak(trackOf({{"running"}}), {0});
    // Kept to check below that the switch stops the speech of the mode being left.
    auto running = fakes.at(0);
    speaker->setMode(SpeechSubtitleSpeaker::Mode::queued);
    EXPECT_EQ(speaker->mode(), SpeechSubtitleSpeaker::Mode::queued);
    EXPECT_FALSE(running->isSpeaking());
    auto impl = speaker->impl();
    EXPECT_EQ(impl->voice(), std::optional<std::string>("en-gb"));
    EXPECT_FLOAT_EQ(impl->rate(), 220);
    // Comes from the speaker's own stored volume; voice and rate are read from the implementation
    // being left.
    EXPECT_FLOAT_EQ(impl->volume(), 0.6f);
    EXPECT_EQ(impl->player(), player);
    EXPECT_EQ(speaker->string(), "running");  // not spoken again
    speaker->setMuted(true);
    // The new synthesizer must start at 0 although the speaker still remembers 0.6, or switching
    // modes would end the mute.
    speaker->setMode(SpeechSubtitleSpeaker::Mode::autosync);
    EXPECT_FLOAT_EQ(speaker->impl()->volume(), 0.0f);
    speaker->setMode(SpeechSubtitleSpeaker::Mode::autosync);  // the same mode: nothing
    EXPECT_FLOAT_EQ(speaker->impl()->volume(), 0.0f);
}

TEST(SpeechSubtitleSpeaker, SeeksStopAndKeepThePlayerRemovalReleasesIt) {
    Fakes fakes;
    for (auto mode : {SpeechSubtitleSpeaker::Mode::queued, SpeechSubtitleSpeaker::Mode::autosync, SpeechSubtitleSpeaker::Mode::concurrent}) {
        auto speaker = SpeechSubtitleSpeaker::make(mode);
        auto player = Player::make();
        speaker->impl()->setPlayer(player);
        auto track = trackOf({{"same"}});
        // Fakes pile up over the three rounds, so the count is taken before speaking to tell this
        // round's new synthesizers from older ones.
        const size_t first = fakes.count();
        speaker->speak(track, {0});
        speaker->playerWillSeek(*player);
        for (size_t i = first; i < fakes.count(); ++i) EXPECT_FALSE(fakes.at(i)->isSpeaking());
        // A seek stops the speech but keeps the player; the removal of the track further down must
        // let it go.
        EXPECT_EQ(speaker->impl()->player(), player);
        // The seek cleared the remembered text, so this is not dropped as a repeat and string()
        // holds it again.
        speaker->speak(track, {0});  // the same text after a seek is spoken again
        EXPECT_EQ(speaker->string(), "same");
        speaker->playerDidRemoveTrack(*player, track);
        EXPECT_FALSE(speaker->impl()->player());
        EXPECT_EQ(speaker->string(), "");
    }
}

// The fault: autosync's pending text is written by speak and read by the end-of-speech report on another thread.
TEST(SpeechSubtitleSpeaker, AutosyncPendingTextAcrossThreads) {
    Fakes fakes;
    auto speaker = SpeechSubtitleSpeaker::make(SpeechSubtitleSpeaker::Mode::autosync);
    auto renderer = std::make_shared<SuspendingRenderer>();
    speaker->setRendererProvider([renderer](const std::shared_ptr<Player>&) { return renderer; });
    auto player = Player::make();  // the speaker holds its player weakly: the test keeps it
    speaker->impl()->setPlayer(player);
    std::vector<std::vector<std::string>> texts;
    // All 200 texts differ, so none is dropped as a repeat and each call reaches the
    // implementation.
    for (int i = 0; i < 200; ++i) texts.push_back({"text " + std::to_string(i)});
    auto track = trackOf(texts);
    auto synth = fakes.at(0);
    std::atomic<bool> done{false};
    // Sends end reports without pause while the main thread speaks, so writing and taking the
    // pending text overlap in many different orders.
    std::thread ends([&] {
        while (!done) synth->finish();
    });
    for (int i = 0; i < 200; ++i) speaker->speak(track, {i});
    // Must be set before the join, as the loop in the other thread ends only on this flag.
    done = true;
    ends.join();
    // How many texts are spoken depends on how the threads interleave, so only the first is
    // certain: "text 0" meets an idle synthesizer and starts at once.
    EXPECT_GE(synth->spoken().size(), 1u);
    EXPECT_EQ(synth->spoken().front(), "text 0");
}
