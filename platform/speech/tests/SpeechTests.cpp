// The espeak-ng synthesizer heard on the capture device, against espeak-ng's own program; stopping, volume, voices
// that overlap; and the fake the application's tests use.
#include "platform/speech/SpeechSynthesizer.h"
#include "platform/speech/fake/FakeSpeechSynthesizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/coreaudio/AudioHardware.h"

using namespace platform;

namespace {

// Collects the delegate's reports in the order they come. The mutex and the condition variable let
// a test wait for a report that is delivered on another thread.
struct Recorder : SpeechSynthesizerDelegate {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<bool> reports;
    void synthesizerDidFinishSpeaking(SpeechSynthesizer&, bool finished) override {
        {
            std::lock_guard lock(mutex);
            reports.push_back(finished);
        }
        cv.notify_all();
    }
    // Counts every report since construction, not just new ones, and checks before it waits, so a
    // report that came earlier is enough. False means the time ran out.
    bool waitFor(size_t count, double seconds = 30) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return reports.size() >= count; });
    }
};

// One mono device at 22050 Hz, the rate the library test expects of espeakSampleRate(), so
// captured samples can be set against the reference one by one.
std::shared_ptr<ClockedAudioHardware> captureDevice() {
    AudioDeviceDescription device;
    device.deviceID = 1;
    device.name = "capture";
    device.channelCount = 1;
    device.sampleRate = 22050;
    return std::make_shared<ClockedAudioHardware>(std::vector<AudioDeviceDescription>{device}, 1, true, 512);
}

// espeak-ng's program speaking the text into a WAV file: its 16-bit samples.
std::vector<float> referenceSpeech(const std::string& text, int rate) {
    // The process id keeps test processes that run at the same time from sharing the file.
    const auto wav = std::filesystem::temp_directory_path() / ("tavren-speech-" + std::to_string(::getpid()) + ".wav");
    const std::string command = "espeak-ng -v en -s " + std::to_string(rate) + " -w '" + wav.string() + "' '" + text + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(wav);
    std::vector<float> samples;
    // The samples begin eight bytes after the start of the "data" tag: four bytes of tag and four
    // of chunk length.
    const size_t data = bytes.find("data");
    if (data == std::string::npos) return samples;
    // Two little-endian bytes make one signed sample: 0x00 0x40 is 16384, which becomes 0.5. An
    // odd byte at the end is dropped.
    for (size_t i = data + 8; i + 1 < bytes.size(); i += 2)
        samples.push_back(float(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)) / 32768.0f);
    return samples;
}

// Index of the first sample louder than 0.001. Pure silence gives the size, so correlation then
// has nothing to compare and returns 0.
size_t firstSound(const std::vector<float>& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > 1e-3) return i;
    return s.size();
}

// Compares from the two offsets up to the end of the shorter remainder. Dividing by the root of
// both energies takes loudness out of the result: {1, 2} against {2, 4} gives 10 / sqrt(5 * 20) =
// 1.
double correlation(const std::vector<float>& a, size_t fromA, const std::vector<float>& b, size_t fromB) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; fromA + i < a.size() && fromB + i < b.size(); ++i) {
        ab += double(a[fromA + i]) * b[fromB + i];
        aa += double(a[fromA + i]) * a[fromA + i];
        bb += double(b[fromB + i]) * b[fromB + i];
    }
    // Silence or an empty overlap has no energy; returning 0 avoids a division by zero and fails a
    // test that asks for likeness.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

double peak(const std::vector<float>& s) {
    double p = 0;
    for (float v : s) p = std::max(p, double(std::fabs(v)));
    return p;
}

}  // namespace

TEST(SpeechSynthesizer, SpeaksLikeESpeakNGsOwnProgram) {
    auto hardware = captureDevice();
    auto synthesizer = makeESpeakSynthesizer(hardware);
    auto recorder = std::make_shared<Recorder>();
    synthesizer->setDelegate(recorder);
    synthesizer->setRate(175);
    ASSERT_TRUE(synthesizer->startSpeaking("Hello, Good, bye"));
    EXPECT_TRUE(synthesizer->isSpeaking());
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_TRUE(recorder->reports[0]);
    EXPECT_FALSE(synthesizer->isSpeaking());
    auto captures = hardware->captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].format.sampleRate, espeakSampleRate());
    const auto& heard = captures[0].samples;
    const auto reference = referenceSpeech("Hello, Good, bye", 175);
    // A missing program or an empty WAV file must end the test here, before the comparison.
    ASSERT_GT(reference.size(), 10000u);
    // Both sides start at their first audible sample, since a different length of leading silence
    // would shift the waves against each other and spoil the match.
    const double ncc = correlation(heard, firstSound(heard), reference, firstSound(reference));
    std::printf("normalised cross-correlation with espeak-ng -w: %.3f\n", ncc);
    EXPECT_GE(ncc, 0.9);
}

TEST(SpeechSynthesizer, StoppingReportsNotFinishedAndSilencesIt) {
    auto hardware = captureDevice();
    auto synthesizer = makeESpeakSynthesizer(hardware);
    auto recorder = std::make_shared<Recorder>();
    synthesizer->setDelegate(recorder);
    ASSERT_TRUE(synthesizer->startSpeaking("This is a long sentence that will not be finished, because it is stopped."));
    // Lets the text get under way, so that the stop falls in the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    synthesizer->stopSpeaking();
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_FALSE(recorder->reports[0]);
    EXPECT_FALSE(synthesizer->isSpeaking());
    // Marks how far the capture had come once the stop was reported; only what follows has to be
    // silent.
    const size_t before = hardware->captures()[0].samples.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto after = hardware->captures()[0].samples;
    // peak gives 0 for an empty vector too, so this holds whether the stopped stream delivers
    // zeros or no samples at all.
    EXPECT_EQ(peak(std::vector<float>(after.begin() + long(before), after.end())), 0.0);
    // Nothing more is reported for the stopped text.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->reports.size(), 1u);
}

TEST(SpeechSynthesizer, TwoVoicesOverlapAndVolumeScalesThem) {
    auto hardware = captureDevice();
    auto loud = makeESpeakSynthesizer(hardware), quiet = makeESpeakSynthesizer(hardware);
    auto r1 = std::make_shared<Recorder>(), r2 = std::make_shared<Recorder>();
    loud->setDelegate(r1);
    quiet->setDelegate(r2);
    quiet->setVolume(0.25f);
    ASSERT_TRUE(loud->startSpeaking("one two three"));
    ASSERT_TRUE(quiet->startSpeaking("one two three"));
    EXPECT_TRUE(loud->isSpeaking() && quiet->isSpeaking());  // at once, each on its own stream
    ASSERT_TRUE(r1->waitFor(1) && r2->waitFor(1));
    auto captures = hardware->captures();
    ASSERT_EQ(captures.size(), 2u);
    const double a = peak(captures[0].samples), b = peak(captures[1].samples);
    EXPECT_GT(a, 0.05);
    // The ratio is tested because the peak itself depends on the voice: if loud peaks at 0.4,
    // quiet must peak between 0.088 and 0.112.
    EXPECT_NEAR(b / a, 0.25, 0.03);
}

TEST(SpeechSynthesizer, OffersVoicesAndTheFactoryDecides) {
    auto voices = SpeechSynthesizer::availableVoices();
    EXPECT_FALSE(voices.empty());
    SpeechSynthesizer::setFactory([] { return std::make_shared<FakeSpeechSynthesizer>(); });
    auto made = SpeechSynthesizer::make();
    EXPECT_TRUE(std::dynamic_pointer_cast<FakeSpeechSynthesizer>(made));
    // The factory is set through a static call and outlives this test, so it is cleared to keep
    // the fake away from tests that run later in the process.
    SpeechSynthesizer::setFactory(nullptr);
    EXPECT_FALSE(SpeechSynthesizer::hasFactory());
}

TEST(FakeSpeechSynthesizer, RecordsTextsAndReportsEnds) {
    auto fake = std::make_shared<FakeSpeechSynthesizer>();
    auto recorder = std::make_shared<Recorder>();
    fake->setDelegate(recorder);
    fake->startSpeaking("a");
    fake->startSpeaking("b");  // stops "a" first
    fake->finish();
    fake->finish();            // nothing speaking: nothing reported
    EXPECT_EQ(fake->spoken(), (std::vector<std::string>{"a", "b"}));
    // The false belongs to "a", cut off by "b", and the true to "b". The fake reports before its
    // calls return, so no waitFor is needed.
    EXPECT_EQ(recorder->reports, (std::vector<bool>{false, true}));
}
