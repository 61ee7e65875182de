// Pass-through and loudness in the product: players opened through the product's wiring, on a private PulseAudio daemon
// with an "analog" and a "digital" null sink (the latter taking IEC 61937 encodings), started here and stopped by its
// PID.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "application/engine/input/FFTrack.h"
#include "application/engine/playback/AudioOutControlCenter.h"
#include "application/engine/playback/FFAudioDigitalOutUnit.h"
#include "application/engine/qtplayer/QTPlayer.h"
#include "application/engine/video/FFPlayer.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Settings.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/shell/Application.h"
#include "application/wiring/ProductWiring.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using platform::DispatchQueue;

namespace {

class ProductPassThrough : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::setMainThread();
        std::string error;
        server = platform::PulseAudioServer::start(
            testsupport::makeTempDir("pulse").string(), &error,
            {"sink_name=analog sink_properties=device.description=Analog",
             "sink_name=digital format=s16le rate=48000 channels=2 formats=ac3-iec61937;dts-iec61937;pcm "
             "sink_properties='device.description=Digital device.profile.name=iec958-stereo'"});
        ASSERT_TRUE(server) << error;
        hardware = platform::AudioHardware::makePulseAudio(server->address());
        ASSERT_TRUE(hardware);
        platform::AudioHardware::setShared(hardware);
        AudioOutControlCenter::resetShared();
        AudioDeviceManager::resetSharedManager();
        installProductWiring();
        ASSERT_TRUE(server->pactl("set-default-sink analog"));
        manager = AudioDeviceManager::sharedManager();
        ASSERT_TRUE(runUntil([&] {
            auto d = manager->systemDefaultDevice();
            return d && d->name() == "Analog";
        }));
    }
    void TearDown() override {
        for (auto& player : players) player->close();
        players.clear();
        DispatchQueue::drainMain();
        AudioOutControlCenter::resetShared();
        AudioDeviceManager::resetSharedManager();
        platform::AudioHardware::setShared(nullptr);
        manager.reset();
        hardware.reset();
        server.reset();
    }

    bool runUntil(const std::function<bool()>& predicate, double seconds = 15) {
        return DispatchQueue::runMainUntil(predicate, seconds);
    }
    bool sinkInputsSay(const std::string& text) {
        auto out = server->pactl("list sink-inputs");
        return out && out->find(text) != std::string::npos;
    }
    std::shared_ptr<Player> open(const std::string& fixture, bool passThrough, AudioDevicePtr device,
                                 std::optional<ImplType> backEnd = std::nullopt) {
        auto path = testsupport::fixture(fixture);
        EXPECT_TRUE(std::filesystem::exists(path)) << "fixture missing: " << path;
        Media::OpenOptions openOptions;
        openOptions.implType = backEnd;
        auto media = Media::make(platform::URL::fileURL(path), openOptions, nullptr);
        EXPECT_TRUE(media);
        if (!media) return nullptr;
        auto player = Player::make();
        Player::Options options;
        options.digitalAudioOut = passThrough;
        player->open(media, options);
        if (device) player->setAudioDevice(device);
        players.push_back(player);
        return player;
    }
    // Whether the player's back end sends encoded sound now.
    static bool passesThrough(const std::shared_ptr<Player>& player) {
        if (auto qt = std::dynamic_pointer_cast<QTPlayer>(player->impl())) return qt->analogAudio()->usingDAO();
        auto audio = audioOf(player);
        return audio && audio->usingDAO();
    }
    static std::shared_ptr<FFMovieAudio> audioOf(const std::shared_ptr<Player>& player) {
        auto ff = std::dynamic_pointer_cast<FFPlayer>(player->impl());
        return ff ? ff->player()->audio : nullptr;
    }

    std::unique_ptr<platform::PulseAudioServer> server;
    std::shared_ptr<platform::AudioHardware> hardware;
    std::shared_ptr<AudioDeviceManager> manager;
    std::vector<std::shared_ptr<Player>> players;
};

struct Silence : platform::AudioRenderSource {
    void renderOutput(const platform::AudioTimeStamp&, uint32_t n, float* out) override {
        std::fill(out, out + 2 * n, 0.0f);
    }
};

}  // namespace

TEST_F(ProductPassThrough, AC3ReachesTheDigitalSinkUntilASecondPlayerNeedsAudio) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    auto analog = manager->audioDeviceForIdentifier("Analog");
    ASSERT_TRUE(digital && analog);
    digital->setSupportedDAOCodecs({DigitalAudioCodec::ac3, DigitalAudioCodec::dts});

    // One player with an AC-3 track on the digital sink: after the arbiter's debounce it plays pass-through.
    auto first = open("media/ac3.ac3", true, digital);
    ASSERT_TRUE(first);
    auto audio = audioOf(first);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(runUntil([&] { return audio->usingDAO() && sinkInputsSay("ac3-iec61937"); }));
    auto units = audio->audioOut->units();
    ASSERT_EQ(units.size(), 1u);
    auto unit = std::dynamic_pointer_cast<FFAudioDigitalOutUnit>(units[0]);
    ASSERT_TRUE(unit);
    EXPECT_TRUE(unit->isRunning());
    EXPECT_TRUE(digital->isDAO());
    Silence silence;
    EXPECT_FALSE(hardware->openOutputStream(digital->deviceID(), {48000, 2}, &silence));

    // A second player with sound: two audio outputs in the process, so the first goes back to decoded output and
    // lets the sink go.
    auto second = open("playback/sine_1k_3s.flac", false, nullptr);
    ASSERT_TRUE(second);
    ASSERT_TRUE(runUntil([&] { return !audio->usingDAO() && !sinkInputsSay("ac3-iec61937"); }));
    EXPECT_FALSE(digital->isDAO());
    EXPECT_EQ(hardware->hogModeOwner(digital->deviceID()), -1);
    EXPECT_TRUE(hardware->openOutputStream(digital->deviceID(), {48000, 2}, &silence));
    EXPECT_FALSE(std::dynamic_pointer_cast<FFAudioDigitalOutUnit>(audio->audioOut->units().at(0)));

    // The second player closes: pass-through comes back.
    second->close();
    ASSERT_TRUE(runUntil([&] { return audio->usingDAO() && sinkInputsSay("ac3-iec61937"); }));

    // The sink stops taking IEC 61937 (its iec958 profile stays): pass-through goes on in the 16-bit PCM form.
    ASSERT_TRUE(server->pactl("set-sink-formats " + std::to_string(digital->deviceID() - 1) + " pcm"));
    ASSERT_TRUE(runUntil([&] {
        return !sinkInputsSay("ac3-iec61937") && digital->isDAO() &&
               digital->digitalStreamFormatCurrent().mFormatID == platform::kAudioFormatLinearPCM;
    }));
    EXPECT_TRUE(audio->usingDAO());
    EXPECT_TRUE(sinkInputsSay("s16le 2ch 48000Hz"));
}

// The user picks the film's other AC-3 track while it plays through to the receiver: the new track goes through too
// (the Audio menu's track items disable the current track, then enable the chosen one).
TEST_F(ProductPassThrough, AnotherAC3TrackChosenWhilePassingThroughPassesThroughToo) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    digital->setSupportedDAOCodecs({DigitalAudioCodec::ac3, DigitalAudioCodec::dts});
    auto player = open("media/two_ac3.mka", true, digital);
    ASSERT_TRUE(player);
    auto audio = audioOf(player);
    ASSERT_TRUE(audio);
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& resource : *player->media()->resources())
        for (const auto& t : resource.tracks)
            if (t->impl()->mediaType() == MediaType::audio) tracks.push_back(t);
    ASSERT_EQ(tracks.size(), 2u);
    ASSERT_TRUE(tracks[0]->isEnabled());
    ASSERT_FALSE(tracks[1]->isEnabled());
    auto usesDigitalOut = [](const std::shared_ptr<Track>& t) {
        auto* ff = dynamic_cast<FFTrack*>(t->impl().get());
        return ff && ff->usesDigitalOut();
    };
    player->play();
    ASSERT_TRUE(runUntil([&] { return audio->usingDAO() && usesDigitalOut(tracks[0]) && sinkInputsSay("ac3-iec61937"); }));

    tracks[0]->setEnabled(false);
    tracks[1]->setEnabled(true);
    ASSERT_TRUE(runUntil([&] { return !usesDigitalOut(tracks[0]) && tracks[1]->isEnabled(); }, 5));
    EXPECT_TRUE(runUntil([&] { return usesDigitalOut(tracks[1]) && audio->usingDAO() && sinkInputsSay("ac3-iec61937"); }, 5))
        << "the chosen track is decoded (digital out " << usesDigitalOut(tracks[1]) << ", unit " << audio->usingDAO()
        << ")";
    EXPECT_TRUE(player->isDigitalAudioOut(tracks[1]));
}

// The user switches pass-through on and off for the playing track (the Audio menu's "Digital Audio Out"): the sink
// takes the encoded form at once, and the decoded one again when it goes off, with no other audio event between.
TEST_F(ProductPassThrough, ThePassThroughSwitchChangesTheSinksFormatAtOnce) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    digital->setSupportedDAOCodecs({DigitalAudioCodec::ac3, DigitalAudioCodec::dts});
    auto player = open("media/ac3.ac3", false, digital);
    ASSERT_TRUE(player);
    auto audio = audioOf(player);
    ASSERT_TRUE(audio);
    std::shared_ptr<Track> track;
    for (const auto& resource : *player->media()->resources())
        for (const auto& t : resource.tracks)
            if (t->impl()->mediaType() == MediaType::audio && t->isEnabled()) track = t;
    ASSERT_TRUE(track);
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.2 && sinkInputsSay("Sink Input #"); }));
    runUntil([] { return false; }, 1.0);  // the arbiter's round after the open is over
    EXPECT_FALSE(audio->usingDAO());
    EXPECT_FALSE(sinkInputsSay("ac3-iec61937"));

    player->setDigitalAudioOut(true, track);
    ASSERT_TRUE(runUntil([&] { return audio->usingDAO() && sinkInputsSay("ac3-iec61937"); }, 5))
        << "pass-through did not start";
    EXPECT_TRUE(player->isDigitalAudioOut(track));

    player->setDigitalAudioOut(false, track);
    ASSERT_TRUE(runUntil([&] { return !audio->usingDAO() && !sinkInputsSay("ac3-iec61937"); }, 5))
        << "pass-through did not stop";
    EXPECT_FALSE(player->isDigitalAudioOut(track));
}

// The audio page ticks AC-3 among the digital device's pass-through codecs while an AC-3 film plays on it with
// "Digital Audio Out" on: the application's settings hook gives the device its codecs, and the film goes over to
// pass-through at once (and back to decoded sound when the codec is taken away again), with no other audio event.
TEST_F(ProductPassThrough, ThePassThroughCodecsStoredForTheDeviceReachThePlayingFilmAtOnce) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    auto app = tavren::Application::make();
    app->AudioDeviceManager_initObservingUserDefaults();  // as the delegate does after launch
    auto store = platform::UserDefaults::standard();
    auto storeCodecs = [&](std::vector<Codec> codecs) {
        defaults::AudioDeviceInfo entry;
        entry.identifier = digital->identifier();
        entry.channelCount = digital->channelCount();
        entry.passthroughCodecs = std::move(codecs);
        defaults::setAudioDeviceInfo(*store, {entry});
    };
    storeCodecs({});
    auto player = open("media/ac3.ac3", true, digital);
    ASSERT_TRUE(player);
    auto audio = audioOf(player);
    ASSERT_TRUE(audio);
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.2 && sinkInputsSay("Sink Input #"); }));
    runUntil([] { return false; }, 1.0);  // the arbiter's round after the open is over
    EXPECT_FALSE(audio->usingDAO());

    storeCodecs({Codec("ac3")});
    EXPECT_TRUE(runUntil([&] { return audio->usingDAO() && sinkInputsSay("ac3-iec61937"); }, 5))
        << "pass-through did not start";
    storeCodecs({});
    EXPECT_TRUE(runUntil([&] { return !audio->usingDAO() && !sinkInputsSay("ac3-iec61937"); }, 5))
        << "pass-through did not stop";

    ObservationCenter::shared().removeObserver(static_cast<const platform::Object*>(app.get()), store.get(),
                                               "Tavren_audioDeviceInfo");
    store->removeObject("Tavren_audioDeviceInfo");
}

// Headphones plugged in, a receiver switched on: a device that appears while the player runs takes the settings
// stored for it (channel count, delay, pass-through codecs) as soon as it is listed.
TEST_F(ProductPassThrough, ADeviceThatAppearsLaterTakesItsStoredSettings) {
    auto app = tavren::Application::make();
    auto store = platform::UserDefaults::standard();
    defaults::AudioDeviceInfo entry;
    entry.identifier = "Late";
    entry.channelCount = 6;
    entry.delay = 0.3f;
    entry.passthroughCodecs = {Codec("ac3")};
    defaults::setAudioDeviceInfo(*store, {entry});
    app->AudioDeviceManager_initObservingUserDefaults();  // as the delegate does after launch
    ASSERT_FALSE(manager->audioDeviceForIdentifier("Late"));

    ASSERT_TRUE(server->pactl("load-module module-null-sink sink_name=late sink_properties=device.description=Late"));
    AudioDevicePtr late;
    ASSERT_TRUE(runUntil([&] { return bool(late = manager->audioDeviceForIdentifier("Late")); }));
    EXPECT_EQ(late->channelCount(), 6);
    EXPECT_NEAR(late->audioDelay(), 0.3, 1e-6);
    EXPECT_EQ(late->supportedDAOCodecs(), std::vector<DigitalAudioCodec>{DigitalAudioCodec::ac3});

    ObservationCenter::shared().removeObserver(static_cast<const platform::Object*>(app.get()), store.get(),
                                               "Tavren_audioDeviceInfo");
    store->removeObject("Tavren_audioDeviceInfo");
}

// A film that plays on the system's default device (none chosen) follows it when the user makes another device the
// default while it plays, on either back end.
TEST_F(ProductPassThrough, AFilmOnTheDefaultDeviceFollowsTheDefaultWhenItChanges) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second back end" : "FFmpeg");
        ASSERT_TRUE(server->pactl("set-default-sink analog"));
        ASSERT_TRUE(runUntil([&] {
            auto d = manager->systemDefaultDevice();
            return d && d->name() == "Analog";
        }));
        auto player = open("playback/sine_1k_3s.flac", false, nullptr,
                           second ? std::optional<ImplType>(ImplType::qt) : std::nullopt);
        ASSERT_TRUE(player);
        player->play();
        auto sinkOfStream = [&]() -> std::string {
            auto out = server->pactl("list sink-inputs");
            if (!out) return "";
            auto at = out->find("Sink: ");
            if (at == std::string::npos) return "";
            return out->substr(at + 6, out->find('\n', at) - at - 6);
        };
        ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.2 && !sinkOfStream().empty(); }));
        const std::string before = sinkOfStream();
        ASSERT_TRUE(server->pactl("set-default-sink digital"));
        EXPECT_TRUE(runUntil([&] { return !sinkOfStream().empty() && sinkOfStream() != before; }, 5))
            << "the sound stayed on sink " << before;
        player->close();
        players.clear();
        DispatchQueue::drainMain();
    }
}

// Through the player, the pass-through path of each back end (the decoder's pass-through codec, or the second back
// end's undecoded frames, through the same packer) and the unit, on the sink's PCM form (which its monitor returns
// byte for byte): every burst FFmpeg's IEC 61937 muxer makes of the same file comes back, in order, none missing
// between the first and the last found; closing lets the device go.
TEST_F(ProductPassThrough, EveryBurstOfThePlayedFileReachesTheSinkUnchanged) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    digital->setSupportedDAOCodecs({DigitalAudioCodec::ac3, DigitalAudioCodec::dts});
    ASSERT_TRUE(server->pactl("set-sink-formats " + std::to_string(digital->deviceID() - 1) + " pcm"));
    ASSERT_TRUE(runUntil([&] {
        platform::AudioDeviceDescription d;
        return hardware->device(digital->deviceID(), &d) && !d.outputStreams.empty() &&
               d.outputStreams[0].burstPayloads.empty();
    }));
    struct Case {
        const char* file;
        const char* reference;
        size_t burst;
    } cases[] = {{"media/ac3.ac3", "media/ac3.spdif", 6144}, {"media/dts.dts", "media/dts.spdif", 2048}};
    for (const ImplType backEnd : {ImplType::ff, ImplType::qt})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (backEnd == ImplType::ff ? " (FFmpeg back end)" : " (second back end)"));
            std::ifstream in(testsupport::fixture(c.reference), std::ios::binary);
            std::vector<uint8_t> reference{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            ASSERT_FALSE(reference.empty()) << "fixture missing: " << c.reference;
            std::string error;
            auto recording = server->recordRaw("digital.monitor", "s16le", 48000, 2, &error);
            ASSERT_TRUE(recording) << error;
            ASSERT_TRUE(recording->waitUntilFlowing(10));
            auto player = open(c.file, true, digital, backEnd);
            ASSERT_TRUE(player);
            std::weak_ptr<PlayerImpl> impl = player->impl();
            ASSERT_EQ(bool(std::dynamic_pointer_cast<QTPlayer>(player->impl())), backEnd == ImplType::qt);
            ASSERT_TRUE(runUntil([&] { return passesThrough(player) && digital->isDAO(); }));
            EXPECT_EQ(digital->digitalStreamFormatCurrent().mFormatID, platform::kAudioFormatLinearPCM);
            const double duration = player->media()->impl()->duration();
            ASSERT_GT(duration, 0.5);
            player->play();
            ASSERT_TRUE(runUntil([&] { return player->currentTime() >= duration - 0.05; }, 20));
            runUntil([] { return false; }, 0.5);  // what the sink still holds
            player->close();
            players.clear();
            auto recorded = recording->stopRaw();
            ASSERT_TRUE(runUntil([&] { return impl.expired() && !digital->isDAO(); })) << "closing lets the device go";

            const size_t count = reference.size() / c.burst;
            std::vector<bool> found(count, false);
            size_t from = 0;
            for (size_t i = 0; i < count; ++i) {
                auto begin = reference.begin() + long(i * c.burst);
                auto at = std::search(recorded.begin() + long(from), recorded.end(), begin, begin + long(c.burst));
                if (at == recorded.end()) continue;
                found[i] = true;
                from = size_t(at - recorded.begin()) + c.burst;
            }
            auto first = std::find(found.begin(), found.end(), true);
            ASSERT_NE(first, found.end()) << "no burst came back";
            const size_t firstIndex = size_t(first - found.begin());
            const size_t lastIndex =
                count - 1 - size_t(std::find(found.rbegin(), found.rend(), true) - found.rbegin());
            for (size_t i = firstIndex; i <= lastIndex; ++i) EXPECT_TRUE(found[i]) << "burst " << i << " missing";
            EXPECT_GT(lastIndex - firstIndex + 1, count * 3 / 4) << "too few bursts came back";
        }
}

// A film that plays through to a receiver while muted sends it silence (the stream stays, the bursts stop), from the
// start when it was muted before pass-through began, and at once when the user mutes it later; the bursts come back
// when the sound is turned on again.
TEST_F(ProductPassThrough, MutingAFilmThatPassesThroughSilencesTheReceiverUntilUnmuted) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    digital->setSupportedDAOCodecs({DigitalAudioCodec::ac3, DigitalAudioCodec::dts});
    // The PCM form of the bursts, so the monitor records them as they are sent.
    ASSERT_TRUE(server->pactl("set-sink-formats " + std::to_string(digital->deviceID() - 1) + " pcm"));
    ASSERT_TRUE(runUntil([&] {
        platform::AudioDeviceDescription d;
        return hardware->device(digital->deviceID(), &d) && !d.outputStreams.empty() &&
               d.outputStreams[0].burstPayloads.empty();
    }));
    const uint8_t sync[] = {0x72, 0xF8, 0x1F, 0x4E};  // the IEC 61937 preamble of every burst
    auto bursts = [&](const std::vector<uint8_t>& recorded) {
        size_t count = 0;
        for (size_t i = 0; i + 4 <= recorded.size(); ++i) count += std::memcmp(recorded.data() + i, sync, 4) == 0;
        return count;
    };
    auto record = [&](double seconds) {
        std::string error;
        auto recording = server->recordRaw("digital.monitor", "s16le", 48000, 2, &error);
        EXPECT_TRUE(recording) << error;
        if (!recording) return std::vector<uint8_t>();
        EXPECT_TRUE(recording->waitUntilFlowing(10));
        runUntil([] { return false; }, seconds);
        return recording->stopRaw();
    };
    for (const ImplType backEnd : {ImplType::ff, ImplType::qt}) {
        SCOPED_TRACE(backEnd == ImplType::ff ? "FFmpeg back end" : "second back end");
        auto player = open("media/two_ac3.mka", true, digital, backEnd);
        ASSERT_TRUE(player);
        player->setMuted(true);
        ASSERT_TRUE(runUntil([&] { return passesThrough(player) && digital->isDAO(); }));
        player->play();
        ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.2; }));
        auto recorded = record(0.4);
        EXPECT_GT(recorded.size(), 48000u) << "the stream stops while muted";
        EXPECT_EQ(bursts(recorded), 0u) << "bursts reach the receiver of a film muted from the start";

        player->setMuted(false);
        EXPECT_GT(bursts(record(0.4)), 5u) << "no bursts after unmuting";

        player->setMuted(true);
        runUntil([] { return false; }, 0.3);  // what the sink already holds plays out
        recorded = record(0.4);
        EXPECT_GT(recorded.size(), 48000u) << "the stream stops while muted";
        EXPECT_EQ(bursts(recorded), 0u) << "bursts reach the receiver after the user muted";
        EXPECT_TRUE(passesThrough(player));
        player->close();
        players.clear();
        ASSERT_TRUE(runUntil([&] { return !digital->isDAO(); }));
    }
}

// The second back end decodes when pass-through cannot be used.
TEST_F(ProductPassThrough, TheSecondBackEndDecodesWhenPassThroughCannotBeUsed) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    // Pass-through off, on but towards a device that takes no encoded sound, or for an encoding the packer does not
    // carry: decoded sound, the device free.
    struct Fallback {
        const char* name;
        const char* file;
        bool passThrough;
        std::vector<DigitalAudioCodec> codecs;
    } fallbacks[] = {
        {"pass-through off", "media/ac3.ac3", false, {DigitalAudioCodec::ac3, DigitalAudioCodec::dts}},
        {"device without encodings", "media/ac3.ac3", true, {}},
        {"E-AC-3", "media/eac3.eac3", true, {DigitalAudioCodec::ac3, DigitalAudioCodec::eac3, DigitalAudioCodec::dts}},
    };
    for (const auto& f : fallbacks) {
        SCOPED_TRACE(f.name);
        digital->setSupportedDAOCodecs(f.codecs);
        auto player = open(f.file, f.passThrough, digital, ImplType::qt);
        ASSERT_TRUE(player);
        auto qt = std::dynamic_pointer_cast<QTPlayer>(player->impl());
        ASSERT_TRUE(qt);
        player->play();
        ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.3; }));
        AudioOutControlCenter::shared()->waitUntilIdle();
        runUntil([] { return false; }, 0.5);
        EXPECT_FALSE(qt->analogAudio()->usingDAO());
        EXPECT_FALSE(digital->isDAO());
        EXPECT_TRUE(sinkInputsSay("float32le") || sinkInputsSay("s16le")) << "decoded sound plays";
        EXPECT_FALSE(sinkInputsSay("iec61937"));
        qt.reset();
        player->close();
        players.clear();
    }
}

// A second player with sound takes pass-through away from the second back end mid-play: it goes back to decoded
// sound and lets the device go; once the other player closes, the bursts come back.
TEST_F(ProductPassThrough, TheSecondBackEndGivesUpPassThroughWhileAnotherPlayerNeedsAudio) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    digital->setSupportedDAOCodecs({DigitalAudioCodec::ac3, DigitalAudioCodec::dts});
    auto first = open("av/ac3-10s.ac3", true, digital, ImplType::qt);
    ASSERT_TRUE(first);
    auto qt = std::dynamic_pointer_cast<QTPlayer>(first->impl());
    ASSERT_TRUE(qt);
    first->play();
    ASSERT_TRUE(runUntil([&] { return qt->analogAudio()->usingDAO() && sinkInputsSay("ac3-iec61937"); }))
        << "using " << qt->analogAudio()->usingDAO()
        << ", sink inputs: " << server->pactl("list sink-inputs").value_or("");
    EXPECT_TRUE(first->isPlaying());

    auto second = open("playback/sine_1k_3s.flac", false, nullptr);
    ASSERT_TRUE(second);
    ASSERT_TRUE(runUntil([&] { return !qt->analogAudio()->usingDAO() && !sinkInputsSay("ac3-iec61937"); }));
    EXPECT_FALSE(digital->isDAO());
    EXPECT_TRUE(first->isPlaying()) << "the switch keeps it playing; at " << qt->currentTime() << ", rate "
                                    << qt->rate();

    second->close();
    ASSERT_TRUE(runUntil([&] { return qt->analogAudio()->usingDAO() && sinkInputsSay("ac3-iec61937"); }));
    qt.reset();
}

// The same volume sounds as loud on both back ends: a mono and a stereo tone recorded at the analog sink's monitor, at
// full and at half volume (the volume is a gain curve, not a plain factor), within half a decibel of each other.
TEST_F(ProductPassThrough, TheSameVolumeIsAsLoudOnBothBackEnds) {
    auto analog = manager->audioDeviceForIdentifier("Analog");
    ASSERT_TRUE(analog);
    // The RMS of one second of the sink's stereo output, from 0.3 s after the sound starts.
    auto loudness = [&](const std::string& fixture, ImplType backEnd, float volume) -> double {
        std::string error;
        auto recording = server->recordRaw("analog.monitor", "float32le", 48000, 2, &error);
        EXPECT_TRUE(recording) << error;
        if (!recording || !recording->waitUntilFlowing(10)) return 0;
        auto player = open(fixture, false, analog, backEnd);
        if (!player) return 0;
        EXPECT_EQ(bool(std::dynamic_pointer_cast<QTPlayer>(player->impl())), backEnd == ImplType::qt);
        player->setVolume(volume);
        player->play();
        EXPECT_TRUE(runUntil([&] { return player->currentTime() >= 2.0; }, 20));
        const std::vector<uint8_t> raw = recording->stopRaw();
        player->close();
        players.clear();
        std::vector<float> samples(raw.size() / sizeof(float));
        std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
        size_t onset = 0;
        while (onset < samples.size() && std::fabs(samples[onset]) < 1e-4f) ++onset;
        const size_t from = onset + 2 * 48000 * 3 / 10, count = 2 * 48000;
        EXPECT_GE(samples.size(), from + count) << "too little sound recorded";
        if (samples.size() < from + count) return 0;
        double sum = 0;
        for (size_t i = from; i < from + count; ++i) sum += double(samples[i]) * samples[i];
        return std::sqrt(sum / double(count));
    };
    for (const char* fixture : {"airplay/audio_only.m4a", "playback/sine_1k_3s.flac"})
        for (const float volume : {1.0f, 0.5f}) {
            SCOPED_TRACE(std::string(fixture) + " at volume " + std::to_string(volume));
            const double ff = loudness(fixture, ImplType::ff, volume);
            const double qt = loudness(fixture, ImplType::qt, volume);
            ASSERT_GT(ff, 1e-3);
            ASSERT_GT(qt, 1e-3);
            EXPECT_NEAR(20 * std::log10(qt / ff), 0.0, 0.5) << "FFmpeg back end RMS " << ff << ", second back end " << qt;
        }
}
