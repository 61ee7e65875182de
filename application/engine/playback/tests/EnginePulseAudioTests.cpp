// The engine through the real sound path: a private PulseAudio daemon with a null sink, started and stopped here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/playback/tests/FFVideoSink.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;

// Plays a three-second tone in real time through a PulseAudio server started for the test, and
// checks both what the player reports and what the sink's monitor recorded. The recorder runs
// before the player exists and stops only after it has closed, so the samples cover the whole
// playback. The process-wide audio objects are pointed at this server first and put back at the
// end.
TEST(EnginePulseAudio, AFilePlaysThroughASoundServerToItsEnd) {
    auto path = testsupport::fixture("playback/sine_1k_3s.flac");
    if (!std::filesystem::exists(path)) GTEST_FAIL() << "fixture missing";
    std::string error;
    auto server = platform::PulseAudioServer::start(testsupport::makeTempDir("pulse").string(), &error);
    ASSERT_TRUE(server) << error;
    auto recording = server->recordMonitor(&error);
    ASSERT_TRUE(recording) << error;
    ASSERT_TRUE(recording->waitUntilFlowing(10));

    auto hardware = platform::AudioHardware::makePulseAudio(server->address());
    ASSERT_TRUE(hardware);
    platform::AudioHardware::setShared(hardware);
    AudioOutControlCenter::resetShared();
    AudioDeviceManager::resetSharedManager();
    ASSERT_TRUE(AudioDeviceManager::sharedManager()->systemDefaultDevice());
    EXPECT_EQ(AudioDeviceManager::sharedManager()->systemDefaultDevice()->name(), "Null Output");

    // Declared outside the player's block because the end handler holds it by reference and must
    // not outlive it.
    std::atomic<int> ends{0};
    {
        auto player = FFMoviePlayer::make(FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false),
                                           std::make_shared<FFVideoSink>());
        ASSERT_TRUE(player);
        player->playback->setPlayToEndHandler([&] { ++ends; });
        ASSERT_TRUE(player->prepare());
        auto started = std::chrono::steady_clock::now();
        player->setRate(1);
        // The 60 s limit turns an end that never comes into a failed count below instead of a
        // hang.
        while (ends.load() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(ends.load(), 1);
        EXPECT_GT(seconds, 2.5);  // played at its own pace, not faster
        EXPECT_NEAR(player->currentTime(), 3.0, 0.05);
        player->close();
    }
    auto samples = recording->stop();
    // The monitor mixes both channels of the 0.5 sine into one.
    size_t from = testaudio::firstSound(samples, 0.1f);
    // The pitch windows and the peak below read one full second from here.
    ASSERT_LT(from + 48000, samples.size()) << "the sink's monitor heard too little";
    size_t loud = 0;
    // A 0.5 sine exceeds 0.1 in about 87% of its samples, so 3 s of tone counts as roughly 2.6 s,
    // leaving room above the 2.0 bound for dropped buffers.
    for (size_t i = from; i < samples.size(); ++i) loud += std::abs(samples[i]) > 0.1f;
    EXPECT_GT(loud / 48000.0, 2.0);
    // A loaded machine may drop a buffer here and there on the real path: the pitch is the median of 0.1 s windows.
    std::vector<double> pitches;
    // Ten windows of 100 tone periods each; up to four spoiled ones cannot decide the median.
    for (size_t at = from; at + 4800 <= from + 48000; at += 4800)
        pitches.push_back(testaudio::frequency(samples, at, at + 4800));
    std::sort(pitches.begin(), pitches.end());
    EXPECT_NEAR(pitches[pitches.size() / 2], 1000, 10);
    EXPECT_NEAR(testaudio::peak(samples, from, from + 48000), 0.5, 0.05);

    // Done while the server, a local, is still running.
    AudioOutControlCenter::resetShared();
    AudioDeviceManager::resetSharedManager();
    platform::AudioHardware::setShared(nullptr);
}
