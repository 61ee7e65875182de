// Against a real PulseAudio daemon with a null sink, started for this test in a private folder and stopped after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/coreaudio/PulseAudioServer.h"
#include "platform/testsupport/TestSupport.h"

using namespace platform;

namespace {

struct Sine : AudioRenderSource {
    double phase = 0;
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> lastHostTime{0};
    void renderOutput(const AudioTimeStamp& ts, uint32_t n, float* out) override {
        for (uint32_t i = 0; i < n; ++i) {
            float v = 0.5f * static_cast<float>(std::sin(phase));
            phase += 2 * M_PI * 440 / 48000;
            out[2 * i] = out[2 * i + 1] = v;
        }
        frames += n;
        lastHostTime = ts.mHostTime;
    }
};

TEST(PulseAudio, DevicesStreamsAndChangesOnAPrivateServer) {
    std::string error;
    auto server = PulseAudioServer::start(testsupport::makeTempDir("pulse").string(), &error);
    ASSERT_TRUE(server) << error;
    auto hardware = AudioHardware::makePulseAudio(server->address());
    ASSERT_TRUE(hardware);
    EXPECT_EQ(hardware->backendName(), "pulseaudio");
    auto devices = hardware->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(hardware->defaultOutputDevice(), devices[0].deviceID);
    EXPECT_NE(devices[0].deviceID, 0u);
    EXPECT_EQ(devices[0].name, "Null Output");
    EXPECT_EQ(devices[0].channelCount, 2u);

    // Play a 440 Hz tone and record the sink's monitor meanwhile.
    auto recording = server->recordMonitor(&error);
    ASSERT_TRUE(recording) << error;
    ASSERT_TRUE(recording->waitUntilFlowing(10));
    Sine sine;
    auto stream = hardware->openOutputStream(0, {48000, 2}, &sine);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(stream->isRunning());
    stream->stop();
    EXPECT_FALSE(stream->isRunning());
    auto samples = recording->stop();
    EXPECT_GT(sine.frames.load(), 24000u);
    // The stamp of a buffer is when it will be heard: now plus what the server still holds.
    EXPECT_GT(sine.lastHostTime.load(), 0u);

    // The tone is in the recording, at its pitch.
    size_t loudFrom = 0;
    while (loudFrom < samples.size() && std::abs(samples[loudFrom]) < 0.1f) ++loudFrom;
    ASSERT_LT(loudFrom + 9600, samples.size()) << "the sink's monitor heard nothing";
    // The median of 0.05 s windows: a loaded machine may drop a buffer on the real path.
    std::vector<double> pitches;
    for (size_t from = loudFrom; from + 2400 <= loudFrom + 9600; from += 2400) {
        double first = -1, last = -1;
        int crossings = 0;
        for (size_t i = from + 1; i < from + 2400; ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0) {
                double at = static_cast<double>(i - 1) + (-samples[i - 1]) / (samples[i] - samples[i - 1]);
                if (first < 0) first = at;
                else ++crossings;
                last = at;
            }
        }
        pitches.push_back(crossings * 48000 / (last - first));
    }
    std::sort(pitches.begin(), pitches.end());
    EXPECT_NEAR(pitches[pitches.size() / 2], 440, 3);

    // A second sink appears: the listeners hear of it and the list follows.
    std::mutex mutex;
    std::condition_variable cv;
    bool changed = false;
    uint64_t token = hardware->addListener([&](AudioHardwareEvent event) {
        if (event != AudioHardwareEvent::devicesChanged) return;
        std::lock_guard<std::mutex> lock(mutex);
        changed = true;
        cv.notify_all();
    });
    ASSERT_EQ(testsupport::runCommand("pactl --server=" + server->address() +
                                      " load-module module-null-sink sink_name=second "
                                      "sink_properties=device.description=Second channels=6 >/dev/null"),
              0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return changed; }));
    }
    hardware->removeListener(token);
    devices = hardware->devices();
    ASSERT_EQ(devices.size(), 2u);
    auto second = std::find_if(devices.begin(), devices.end(), [](auto& d) { return d.name == "Second"; });
    ASSERT_NE(second, devices.end());
    EXPECT_EQ(second->channelCount, 6u);
    auto named = hardware->openOutputStream(second->deviceID, {44100, 6}, &sine);
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->start());
    named.reset();
    stream.reset();
    hardware.reset();
}

TEST(PulseAudio, NoServerMeansNoHardware) {
    auto folder = testsupport::makeTempDir("nopulse");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(AudioHardware::makePulseAudio("unix:" + (folder / "missing").string(), 1.0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // no wait without end
}

}  // namespace

namespace {
// Whether a process has ended: gone, or a zombie nobody has reaped yet.
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t pid;
    while (list >> pid) children.push_back(pid);
    return children;
}
}  // namespace

// A test killed at its timeout (or crashed) takes its daemon and recorders with it: a recorder left running would
// write its file until the disk is full, and keeps the daemon from ending when idle.
TEST(PulseAudio, TheDaemonAndItsRecorderEndWithTheProgramThatStartedThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* home = std::getenv("TAVREN_TEST_HOME");
    ASSERT_TRUE(home && *home);
    const std::string pidsFile = std::string(home) + "/pulse-children";
    EXPECT_EXIT(
        {
            std::string error;
            auto server = PulseAudioServer::start(testsupport::makeTempDir("pulse").string(), &error);
            auto recording = server ? server->recordMonitor(&error) : nullptr;
            if (!recording || !recording->waitUntilFlowing(10)) _exit(1);
            std::ofstream out(pidsFile);
            for (pid_t pid : childrenOf(getpid())) out << pid << "\n";
            out.close();
            raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    std::ifstream in(pidsFile);
    std::vector<pid_t> pids;
    pid_t pid;
    while (in >> pid) pids.push_back(pid);
    ASSERT_EQ(pids.size(), 2u) << "the daemon and its recorder";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (pid_t child : pids) {
        while (!hasEnded(child) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(hasEnded(child)) << "process " << child << " outlived the program that started it";
        if (!hasEnded(child)) kill(child, SIGKILL);
    }
}
