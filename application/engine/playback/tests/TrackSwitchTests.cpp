// Tracks enabled or disabled while the engine plays: the change reaches the decoders and the sound outputs through
// the tracks themselves (nobody tells the engine by hand).
#include <gtest/gtest.h>

#include "application/engine/playback/tests/EngineTestSupport.h"

using namespace tavren;
using namespace testaudio;
using namespace testengine;

namespace {

class TrackSwitch : public EngineFixture {
protected:
    std::vector<std::shared_ptr<FFTrack>> audioTracks() {
        std::vector<std::shared_ptr<FFTrack>> out;
        for (auto& t : player->asset->tracks())
            if (t->mediaType() == MediaType::audio) out.push_back(t);
        return out;
    }
    // Whether the engine plays again, with a decoder for `on` (if any) and none for `off`.
    bool switched(const std::shared_ptr<FFTrack>& on, const std::shared_ptr<FFTrack>& off) {
        auto user = [&](const std::shared_ptr<FFTrack>& t) -> std::shared_ptr<FFMovieTrackUser> {
            if (t->mediaType() == MediaType::audio) return player->audio;
            return player->video;
        };
        if (on && !user(on)->decoder(on->stream())) return false;
        if (off && user(off)->decoder(off->stream())) return false;
        return player->context->state() == FFMovieState::playing && player->context->commandCount.load() == 1 &&
               player->context->seekCommandCount.load() == 0;
    }
    // The interleaved samples of channel 0 of one capture.
    std::vector<float> channel0(const platform::ClockedAudioHardware::Capture& capture) {
        std::vector<float> out;
        const uint32_t n = capture.format.channels;
        for (size_t i = 0; n && i < capture.samples.size(); i += n) out.push_back(capture.samples[i]);
        return out;
    }
};

TEST_F(TrackSwitch, SwitchingTheAudioTrackWhilePlayingChangesTheToneAndStopsTheOldOne) {
    ASSERT_TRUE(std::filesystem::exists(testsupport::fixture("playback/two_tones_srt.mkv")));
    ASSERT_TRUE(open("two_tones_srt.mkv"));
    auto tracks = audioTracks();
    ASSERT_EQ(tracks.size(), 2u);
    auto english = tracks[0], french = tracks[1];
    ASSERT_TRUE(english->isEnabled());
    ASSERT_FALSE(french->isEnabled());

    player->setRate(1);
    settlePlaying();
    // Well into the media (a loaded machine may start it later than the clock's first second).
    runUntil([&] { return player->currentTime() > 0.8; }, 4.0);
    ASSERT_FALSE(hardware->captures().empty());
    const size_t englishCapture = hardware->captures().size() - 1;
    ASSERT_GT(hardware->captures()[englishCapture].samples.size(), 2u * 24000);
    EXPECT_NEAR(frequency(channel0(hardware->captures()[englishCapture]), 4800), 440, 3);

    // The user picks the French track: it is enabled, the English one disabled.
    const double switchedAt = player->currentTime();
    french->setEnabled(true);
    english->setEnabled(false);
    // The switch is done once the engine plays again with the French decoder alone, from where it was (the re-seek
    // may step back to the picture before), not from the start.
    ASSERT_GT(switchedAt, 0.6);
    ASSERT_TRUE(runUntil([&] { return switched(french, english); }, 0, 10));
    EXPECT_GE(player->currentTime(), switchedAt - 0.5);
    runUntil([] { return false; }, 1.0);

    EXPECT_EQ(player->audio->decoder(english->stream()), nullptr);
    EXPECT_EQ(player->audio->audioOut->audioOutUnitWithStream(english->stream()), nullptr);
    ASSERT_NE(player->audio->audioOut->audioOutUnitWithStream(french->stream()), nullptr);
    ASSERT_EQ(player->audio->audioOut->units().size(), 1u);

    // The new tone plays; the old stream has stopped for good.
    auto captures = hardware->captures();
    ASSERT_GT(captures.size(), englishCapture + 1);
    auto now = channel0(captures.back());
    ASSERT_GT(now.size(), 24000u);
    EXPECT_GT(peak(now, now.size() - 24000), 0.3);
    EXPECT_NEAR(frequency(now, now.size() - 24000), 1500, 5);
    const size_t englishFrames = captures[englishCapture].samples.size();
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(hardware->captures()[englishCapture].samples.size(), englishFrames);
    EXPECT_GT(player->currentTime(), switchedAt);  // the media went on from where it was switched
}

TEST_F(TrackSwitch, ANewlyEnabledTrackGetsADecoderAndADisabledOneLosesIt) {
    ASSERT_TRUE(open("two_tones_srt.mkv"));
    auto tracks = audioTracks();
    ASSERT_EQ(tracks.size(), 2u);
    // Before the first play the change runs at once.
    tracks[1]->setEnabled(true);
    EXPECT_NE(player->audio->decoder(tracks[1]->stream()), nullptr);
    EXPECT_EQ(player->audio->audioOut->units().size(), 2u);
    tracks[1]->setEnabled(false);
    EXPECT_EQ(player->audio->decoder(tracks[1]->stream()), nullptr);
    EXPECT_EQ(player->audio->audioOut->units().size(), 1u);

    // Disabling the video keeps the sound playing.
    std::shared_ptr<FFTrack> video;
    for (auto& t : player->asset->tracks())
        if (t->mediaType() == MediaType::video) video = t;
    ASSERT_TRUE(video);
    player->setRate(1);
    settlePlaying();
    runUntil([] { return false; }, 0.5);
    video->setEnabled(false);
    ASSERT_TRUE(runUntil([&] { return switched(nullptr, video); }, 0, 10));
    auto heard = [&] {
        size_t frames = 0;
        for (auto& capture : hardware->captures())
            if (capture.format.channels) frames += capture.samples.size() / capture.format.channels;
        return frames;
    };
    const double before = player->currentTime();
    const size_t framesBefore = heard();
    runUntil([] { return false; }, 1.0);
    EXPECT_GT(player->currentTime(), before + 0.5);
    EXPECT_GT(heard(), framesBefore + 24000);
}

// A track that outlives its asset keeps the stream it describes.
TEST_F(TrackSwitch, ATrackKeepsItsStreamAliveAfterItsAssetGoes) {
    auto asset = FFMovieAsset::make(platform::URL::fileURL(testsupport::fixture("playback/two_tones_srt.mkv")),
                                    nullptr, false);
    ASSERT_TRUE(asset);
    std::weak_ptr<FFFormatContextProtocol> context = asset->formatContext();
    auto track = asset->tracks().at(1);
    asset.reset();
    EXPECT_FALSE(context.expired());
    ASSERT_NE(track->stream(), nullptr);
    EXPECT_EQ(track->stream()->codecpar->sample_rate, 48000);
    track.reset();
    EXPECT_TRUE(context.expired());
}

}  // namespace
