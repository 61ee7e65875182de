// Devices and pass-through on a real sound server: a private PulseAudio daemon with two null sinks, "analog" and
// "digital" (IEC 61937 encodings and an iec958 profile), started here and stopped by its PID.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "application/engine/playback/FFAudioDigitalOutUnit.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;

namespace {

const std::vector<std::string> kSinks = {
    "sink_name=analog sink_properties=device.description=Analog",
    "sink_name=digital format=s16le rate=48000 channels=2 formats=ac3-iec61937;dts-iec61937;pcm "
    "sink_properties='device.description=Digital device.profile.name=iec958-stereo'",
};

class PulseDevices : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server = platform::PulseAudioServer::start(testsupport::makeTempDir("pulse").string(), &error, kSinks);
        ASSERT_TRUE(server) << error;
        hardware = platform::AudioHardware::makePulseAudio(server->address());
        ASSERT_TRUE(hardware);
        platform::AudioHardware::setShared(hardware);
        AudioOutControlCenter::resetShared();
        AudioDeviceManager::resetSharedManager();
        manager = AudioDeviceManager::sharedManager();
    }
    void TearDown() override {
        AudioOutControlCenter::resetShared();
        AudioDeviceManager::resetSharedManager();
        platform::AudioHardware::setShared(nullptr);
        manager.reset();
        hardware.reset();
        server.reset();  // stops the daemon by its PID
    }

    std::string pactl(const std::string& arguments) {
        auto out = server->pactl(arguments);
        EXPECT_TRUE(out) << "pactl " << arguments;
        return out.value_or("");
    }
    bool waitMain(const std::function<bool()>& predicate) {
        return platform::DispatchQueue::runMainUntil(predicate, 10);
    }

    std::unique_ptr<platform::PulseAudioServer> server;
    std::shared_ptr<platform::AudioHardware> hardware;
    std::shared_ptr<AudioDeviceManager> manager;
};

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(PulseDevices, SinksAreListedAndFollowedWithTheirDefaultAndVolume) {
    auto analog = manager->audioDeviceForIdentifier("Analog");
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(analog);
    ASSERT_TRUE(digital);
    EXPECT_EQ(manager->devices().size(), 2u);
    EXPECT_FALSE(analog->supportsDAO());
    EXPECT_TRUE(digital->supportsDAO());
    EXPECT_TRUE(analog->supportsSystemVolume());

    // The default moves with the server's, and observers hear of it.
    pactl("set-default-sink analog");
    EXPECT_TRUE(waitMain([&] { return manager->systemDefaultDevice() == analog; }));
    std::atomic<int> told{0};
    auto token = manager->addDefaultDeviceObserver([&] { ++told; });
    pactl("set-default-sink digital");
    EXPECT_TRUE(waitMain([&] { return manager->systemDefaultDevice() == digital; }));
    EXPECT_GE(told.load(), 1);

    // A third sink appears; made the default and unloaded, it leaves and the server's new default is taken.
    auto module = pactl("load-module module-null-sink sink_name=third sink_properties=device.description=Third");
    EXPECT_TRUE(waitMain([&] { return manager->devices().size() == 3; }));
    auto third = manager->audioDeviceForIdentifier("Third");
    ASSERT_TRUE(third);
    pactl("set-default-sink third");
    EXPECT_TRUE(waitMain([&] { return manager->systemDefaultDevice() == third; }));
    const int before = told.load();
    pactl("unload-module " + module.substr(0, module.find_first_of("\r\n")));
    EXPECT_TRUE(waitMain([&] { return manager->devices().size() == 2; }));
    EXPECT_TRUE(waitMain([&] {
        auto now = manager->systemDefaultDevice();
        return now && now != third;
    }));
    EXPECT_GT(told.load(), before);
    manager->removeDefaultDeviceObserver(token);

    // System volume and mute, read back from the server.
    analog->setSystemVolume(0.5f);
    EXPECT_NE(pactl("get-sink-volume analog").find(" 50% "), std::string::npos);
    EXPECT_NE(pactl("get-sink-mute analog").find("no"), std::string::npos);
    analog->setSystemVolume(1.5f);  // out of range: nothing
    EXPECT_NE(pactl("get-sink-volume analog").find(" 50% "), std::string::npos);
    analog->setSystemVolume(0.0005f);
    EXPECT_NE(pactl("get-sink-mute analog").find("yes"), std::string::npos);
    EXPECT_TRUE(analog->isSystemMuted());
    EXPECT_NE(pactl("get-sink-volume analog").find(" 0% "), std::string::npos);
}

TEST_F(PulseDevices, PassThroughPlaysIEC61937AndStopsWhenTheSinkDropsTheEncodings) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    auto bursts = readFile(testsupport::fixture("media/ac3.spdif"));
    if (bursts.empty()) GTEST_FAIL() << "fixture missing: media/ac3.spdif";
    testaudio::StreamHolder holder(48000, 2);
    holder.stream->codecpar->codec_id = AV_CODEC_ID_AC3;
    auto syncer = std::make_shared<FFAVSyncer>();
    auto unit = std::make_shared<FFAudioDigitalOutUnit>(holder.stream, digital);
    ASSERT_TRUE(unit->isRunning());
    unit->setAVSyncer(syncer);
    for (size_t at = 0, i = 0; at + 6144 <= bursts.size(); at += 6144, ++i)
        unit->addAudioData(bursts.data() + at, double(i) * 0.032, 6144);
    unit->setMode(FFMovieState::playing);
    EXPECT_NE(pactl("list sink-inputs").find("ac3-iec61937"), std::string::npos);

    // The sink takes no other stream beside it.
    struct Silence : platform::AudioRenderSource {
        void renderOutput(const platform::AudioTimeStamp&, uint32_t n, float* out) override {
            std::fill(out, out + 2 * n, 0.0f);
        }
    } silence;
    EXPECT_FALSE(hardware->openOutputStream(digital->deviceID(), {48000, 2}, &silence));
    EXPECT_TRUE(hardware->openOutputStream(manager->audioDeviceForIdentifier("Analog")->deviceID(), {48000, 2}, &silence));

    // The sink stops taking IEC 61937: pass-through stops and the change is announced.
    std::atomic<int> notices{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        AudioDeviceDidChangeNotification, digital, [&](const platform::Notification&) { ++notices; });
    const std::string index = std::to_string(digital->deviceID() - 1);
    pactl("set-sink-formats " + index + " pcm");
    EXPECT_TRUE(waitMain([&] { return notices.load() == 1; }));
    EXPECT_FALSE(digital->isDAO());
    EXPECT_EQ(pactl("list sink-inputs").find("ac3-iec61937"), std::string::npos);
    EXPECT_EQ(hardware->hogModeOwner(digital->deviceID()), -1);
    EXPECT_TRUE(digital->supportsDAO());  // the iec958 PCM form remains
    // Now another stream is taken again.
    EXPECT_TRUE(hardware->openOutputStream(digital->deviceID(), {48000, 2}, &silence));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    unit.reset();
}

// The engine's queues start pass-through while the device's follow-up of a change of the sink waits on the main
// queue: the unit starts on the stream the sink has now (the PCM form once the encodings are gone), and the follow-up,
// when the main queue turns, still announces the change once.
TEST_F(PulseDevices, PassThroughStartsOnTheSinksPresentFormBeforeTheDeviceHasFollowedTheChange) {
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    std::atomic<int> notices{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        AudioDeviceDidChangeNotification, digital, [&](const platform::Notification&) { ++notices; });
    pactl("set-sink-formats " + std::to_string(digital->deviceID() - 1) + " pcm");
    // Waits on the sound server's side alone: the main queue does not turn, so the device has not followed yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto onlyPCM = [&] {
        platform::AudioDeviceDescription d;
        return hardware->device(digital->deviceID(), &d) && !d.outputStreams.empty() &&
               d.outputStreams[0].burstPayloads.empty();
    };
    while (!onlyPCM() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(onlyPCM());
    EXPECT_EQ(notices.load(), 0);

    testaudio::StreamHolder holder(48000, 2);
    holder.stream->codecpar->codec_id = AV_CODEC_ID_AC3;
    auto unit = std::make_shared<FFAudioDigitalOutUnit>(holder.stream, digital);
    EXPECT_TRUE(unit->isRunning());
    EXPECT_EQ(digital->digitalStreamFormatCurrent().mFormatID, platform::kAudioFormatLinearPCM);
    EXPECT_NE(pactl("list sink-inputs").find("Pass-through"), std::string::npos);

    EXPECT_TRUE(waitMain([&] { return notices.load() == 1; }));
    EXPECT_TRUE(unit->isRunning());  // the PCM form it plays on is still offered
    unit.reset();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// On the PCM form the sink's monitor returns what was played byte for byte (at 0 dB), so every burst of FFmpeg's
// IEC 61937 muxer must come back, in order, none missing between the first and the last found.
TEST_F(PulseDevices, ThePCMFormCarriesEveryBurstUnchanged) {
    struct Case {
        const char* file;
        AVCodecID codec;
        size_t burst;
        double duration;
    } cases[] = {{"media/ac3.spdif", AV_CODEC_ID_AC3, 6144, 1536 / 48000.0},
                 {"media/dts.spdif", AV_CODEC_ID_DTS, 2048, 512 / 48000.0}};
    auto digital = manager->audioDeviceForIdentifier("Digital");
    ASSERT_TRUE(digital);
    pactl("set-sink-formats " + std::to_string(digital->deviceID() - 1) + " pcm");
    ASSERT_TRUE(waitMain([&] {
        platform::AudioDeviceDescription d;
        return hardware->device(digital->deviceID(), &d) && !d.outputStreams.empty() &&
               d.outputStreams[0].burstPayloads.empty();
    }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto bursts = readFile(testsupport::fixture(c.file));
        if (bursts.empty()) GTEST_FAIL() << "fixture missing: " << c.file;
        std::string error;
        auto recording = server->recordRaw("digital.monitor", "s16le", 48000, 2, &error);
        ASSERT_TRUE(recording) << error;
        ASSERT_TRUE(recording->waitUntilFlowing(10));
        testaudio::StreamHolder holder(48000, 2);
        holder.stream->codecpar->codec_id = c.codec;
        auto syncer = std::make_shared<FFAVSyncer>();
        auto unit = std::make_shared<FFAudioDigitalOutUnit>(holder.stream, digital);
        ASSERT_TRUE(unit->isRunning());
        EXPECT_EQ(digital->digitalStreamFormatCurrent().mFormatID, platform::kAudioFormatLinearPCM);
        unit->setAVSyncer(syncer);
        const size_t count = bursts.size() / c.burst;
        for (size_t i = 0; i < count; ++i) unit->addAudioData(bursts.data() + i * c.burst, double(i) * c.duration, int32_t(c.burst));
        unit->setMode(FFMovieState::playing);
        const double seconds = double(count) * c.duration;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.8));
        unit.reset();
        auto recorded = recording->stopRaw();
        // Find each burst in order.
        std::vector<bool> found(count, false);
        size_t from = 0;
        for (size_t i = 0; i < count; ++i) {
            auto begin = bursts.begin() + long(i * c.burst);
            auto at = std::search(recorded.begin() + long(from), recorded.end(), begin, begin + long(c.burst));
            if (at == recorded.end()) continue;
            found[i] = true;
            from = size_t(at - recorded.begin()) + c.burst;
        }
        auto first = std::find(found.begin(), found.end(), true);
        auto last = std::find(found.rbegin(), found.rend(), true);
        ASSERT_NE(first, found.end()) << "no burst came back";
        const size_t firstIndex = size_t(first - found.begin()), lastIndex = count - 1 - size_t(last - found.rbegin());
        for (size_t i = firstIndex; i <= lastIndex; ++i) EXPECT_TRUE(found[i]) << "burst " << i << " missing";
        EXPECT_GT(lastIndex - firstIndex + 1, count * 3 / 4) << "too few bursts came back";
    }
}
