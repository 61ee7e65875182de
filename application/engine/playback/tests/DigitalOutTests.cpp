// Pass-through on the capture device: a device with a digital stream whose I/O cycles run on a virtual clock, the
// device's digital side (stream, format choice, hog, changes, system volume), the pass-through unit and the arbiter.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <thread>
#include <utility>

#include "application/engine/playback/AudioOutControlCenter.h"
#include "application/engine/playback/FFAudioDigitalOutUnit.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "platform/foundation/NotificationCenter.h"

using namespace tavren;
using namespace testaudio;
using platform::AudioBurstPayload;
using platform::AudioDeviceDescription;
using platform::AudioStreamDescription;
using platform::makeIEC61937Format;
using platform::makeInteger16StereoFormat;

namespace {

AudioStreamDescription digitalStream(std::vector<double> rates, bool pcmForm = true,
                                     std::vector<AudioBurstPayload> payloads = {AudioBurstPayload::ac3,
                                                                                AudioBurstPayload::dts}) {
    AudioStreamDescription stream;
    stream.streamID = 0x201;
    for (double rate : rates) stream.availablePhysicalFormats.push_back(makeIEC61937Format(rate));
    if (pcmForm) stream.availablePhysicalFormats.push_back(makeInteger16StereoFormat(48000, true));
    stream.burstPayloads = payloads;
    return stream;
}

class DigitalOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        AudioDeviceDescription analog{1, "Analog", "Tavren", 2, kRate, {}};
        AudioDeviceDescription receiver{2, "Receiver", "Tavren", 2, kRate, {digitalStream({32000, 44100, 48000})}};
        hardware = std::make_shared<platform::ClockedAudioHardware>(std::vector<AudioDeviceDescription>{analog, receiver},
                                                                    2, true, 512);
        platform::AudioHardware::setShared(hardware);
        AudioOutControlCenter::resetShared();
        AudioDeviceManager::resetSharedManager();
        manager = AudioDeviceManager::sharedManager();
        syncer = std::make_shared<FFAVSyncer>();
    }
    void TearDown() override {
        AudioOutControlCenter::resetShared();
        AudioDeviceManager::resetSharedManager();
        platform::AudioHardware::setShared(nullptr);
    }

    AudioDevicePtr receiver() { return manager->audioDeviceForIdentifier("Receiver"); }

    // A pass-through unit on the receiver, playing, its first cycle run (which learns the device's cycle size).
    std::shared_ptr<FFAudioDigitalOutUnit> playingUnit(uint32_t cycle) {
        hardware->setDigitalCycleBytes(cycle);
        auto unit = std::make_shared<FFAudioDigitalOutUnit>(holder.stream, receiver());
        unit->setAVSyncer(syncer);
        unit->setMode(FFMovieState::playing);
        cycles(1);
        return unit;
    }

    void cycles(int n) {
        const uint64_t period = static_cast<uint64_t>(1e9 * (hardware->digitalCycleBytes() / 4) / kRate);
        for (int i = 0; i < n; ++i) clock->advance(period);
    }

    std::vector<uint8_t> played() {
        auto captures = hardware->digitalCaptures();
        return captures.empty() ? std::vector<uint8_t>{} : captures.back().bytes;
    }

    // Bursts whose bytes count up from `seed`.
    static std::vector<std::vector<uint8_t>> bursts(int count, int size, int seed = 1) {
        std::vector<std::vector<uint8_t>> result;
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> burst(static_cast<size_t>(size));
            for (int k = 0; k < size; ++k) burst[static_cast<size_t>(k)] = static_cast<uint8_t>((seed + i) * 7 + k * 3);
            result.push_back(std::move(burst));
        }
        return result;
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::ScopedClock scopedClock{clock};
    std::shared_ptr<platform::ClockedAudioHardware> hardware;
    std::shared_ptr<AudioDeviceManager> manager;
    std::shared_ptr<FFAVSyncer> syncer;
    StreamHolder holder{48000, 2};
};

// Skips the silent cycles before the first played byte.
std::vector<uint8_t> fromFirstSound(const std::vector<uint8_t>& bytes) {
    auto first = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
    return {first, bytes.end()};
}

}  // namespace

TEST_F(DigitalOutTest, ADeviceWithADigitalStreamSupportsPassThroughAndChoosesItsFormat) {
    auto device = receiver();
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->supportsDAO());
    EXPECT_FALSE(device->isDAO());
    EXPECT_EQ(device->digitalStreamID(), 0x201u);
    EXPECT_EQ(device->description(), "[2:513] Receiver DAO");
    EXPECT_FALSE(manager->audioDeviceForIdentifier("Analog")->supportsDAO());
    EXPECT_EQ(manager->audioDeviceForIdentifier("Analog")->description(), "[1:0] Analog ");

    struct Case {
        std::vector<double> rates;
        double deviceRate;  // the stream's first rate
        float asked;
        double chosen;
    } cases[] = {
        {{32000, 44100, 48000}, 48000, 48000, 48000},
        {{44100, 32000}, 44100, 48000, 44100},
        {{32000, 96000}, 0, 48000, 96000},
        {{32000, 44100}, 48000, 32000, 32000},
    };
    for (const auto& c : cases) {
        AudioDeviceDescription d{7, "Case", "Tavren", 2, c.deviceRate, {digitalStream(c.rates, false)}};
        hardware->setDevices({d});
        AudioDevice made(d);
        platform::AudioStreamBasicDescription format;
        ASSERT_TRUE(made.findDigitalStreamFormat(&format, c.asked));
        EXPECT_EQ(format.mSampleRate, c.chosen) << "asked " << c.asked;
        EXPECT_EQ(format.mFormatID, platform::kAudioFormat60958AC3);
    }

    // 16-bit stereo non-mixable PCM only: a digital link for any maker but Apple.
    struct Maker {
        const char* manufacturer;
        bool dao;
    } makers[] = {{"Tavren", true}, {"", true}, {"Apple Inc.", false}};
    for (const auto& m : makers) {
        AudioDeviceDescription d{8, "PCM", m.manufacturer, 2, 48000, {digitalStream({}, true, {})}};
        hardware->setDevices({d});
        AudioDevice made(d);
        EXPECT_EQ(made.supportsDAO(), m.dao) << m.manufacturer;
    }
}

TEST_F(DigitalOutTest, PassThroughHogsTheDeviceAndGivesItBackWithItsFirstFormat) {
    auto device = receiver();
    const auto original = device->digitalStreamFormatOriginal();
    auto unit = playingUnit(6144);
    EXPECT_TRUE(unit->isRunning());
    EXPECT_TRUE(device->isDAO());
    EXPECT_NE(hardware->hogModeOwner(2), -1);
    EXPECT_EQ(device->digitalStreamFormatCurrent().mFormatID, platform::kAudioFormat60958AC3);
    EXPECT_EQ(device->digitalStreamFormatCurrent().mSampleRate, 48000);
    ASSERT_EQ(hardware->digitalCaptures().size(), 1u);
    EXPECT_EQ(hardware->digitalCaptures()[0].payload, std::nullopt);  // a hand-made stream has no codec

    // A second unit on the same device finds it taken and stays silent; the first keeps it.
    auto second = std::make_shared<FFAudioDigitalOutUnit>(holder.stream, device);
    EXPECT_FALSE(second->isRunning());
    EXPECT_TRUE(unit->isRunning());
    second.reset();
    EXPECT_TRUE(device->isDAO());

    unit.reset();
    EXPECT_FALSE(device->isDAO());
    EXPECT_EQ(hardware->hogModeOwner(2), -1);
    EXPECT_EQ(device->digitalStreamFormatCurrent(), original);

    // A refused stream gives the device back at once.
    hardware->setDigitalOpenFails(true);
    auto refused = std::make_shared<FFAudioDigitalOutUnit>(holder.stream, device);
    EXPECT_FALSE(refused->isRunning());
    EXPECT_EQ(hardware->hogModeOwner(2), -1);
}

TEST_F(DigitalOutTest, BurstsBecomeBlocksOfTheDeviceCycleAndPlayByteForByte) {
    struct Case {
        uint32_t cycle;
        int burst;
        int count;
        double burstDuration;
    } cases[] = {
        {2048, 6144, 6, 0.032},      // each AC-3 burst: three blocks at its time
        {2048, 2048, 12, 512 / kRate},  // DTS: one block each
        {6144, 2048, 12, 512 / kRate},  // three DTS bursts fill one block, at the first one's time
        {6144, 6144, 6, 0.032},
        {4096, 6144, 6, 0.032},      // between one and two blocks: split over the blocks, nothing written past one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cycle);
        hardware->clearCaptures();
        syncer = std::make_shared<FFAVSyncer>();
        auto unit = playingUnit(c.cycle);
        EXPECT_EQ(unit->blockSize(), c.cycle);
        auto input = bursts(c.count, c.burst);
        std::vector<uint8_t> expected;
        for (int i = 0; i < c.count; ++i) {
            unit->addAudioData(input[size_t(i)].data(), i * c.burstDuration, c.burst);
            expected.insert(expected.end(), input[size_t(i)].begin(), input[size_t(i)].end());
        }
        const int blocks = static_cast<int>(expected.size() / c.cycle);
        std::vector<double> times;
        for (int i = 0; i < blocks; ++i) {
            cycles(1);
            times.push_back(syncer->lastAudioTime());
        }
        cycles(2);
        auto out = fromFirstSound(played());
        ASSERT_GE(out.size(), expected.size());
        out.resize(expected.size());
        EXPECT_TRUE(out == expected);
        // The time of each block is that of the burst its first byte came from.
        for (int i = 0; i < blocks; ++i) {
            const int64_t firstByte = int64_t(i) * c.cycle;
            EXPECT_NEAR(times[size_t(i)], double(firstByte / c.burst) * c.burstDuration, 1e-9) << "block " << i;
        }
        unit->cleanup();
    }
}

TEST_F(DigitalOutTest, PauseAndABusyLockGiveSilenceAndKeepTheQueue) {
    auto unit = playingUnit(6144);
    auto input = bursts(40, 6144);
    for (int i = 0; i < 4; ++i) unit->addAudioData(input[size_t(i)].data(), i * 0.032, 6144);
    cycles(1);
    auto heard = played();
    EXPECT_TRUE(std::equal(input[0].begin(), input[0].end(), heard.end() - 6144));

    struct Silence {
        const char* what;
        std::function<void()> on, off;
    };
    std::unique_lock<std::mutex> held;
    Silence silences[] = {
        {"paused", [&] { unit->setMode(FFMovieState::paused); }, [&] { unit->setMode(FFMovieState::playing); }},
        {"lock busy", [&] { held = unit->holdDataLock(); }, [&] { held.unlock(); }},
    };
    int next = 1;
    for (auto& s : silences) {
        SCOPED_TRACE(s.what);
        s.on();
        EXPECT_FALSE(unit->isMuted());
        size_t before = played().size();
        cycles(2);
        auto now = played();
        EXPECT_TRUE(std::all_of(now.begin() + long(before), now.end(), [](uint8_t b) { return b == 0; }));
        s.off();
        // Playback goes on with the next queued block: the clock gate accepts it (within 0.2 s of the clock).
        cycles(1);
        now = played();
        EXPECT_TRUE(std::equal(input[size_t(next)].begin(), input[size_t(next)].end(), now.end() - 6144));
        ++next;
        unit->addAudioData(input[size_t(next + 2)].data(), (next + 2) * 0.032, 6144);
    }
}

// Muted, every cycle still takes its block and reports it to the clock, so the clock goes on (an audio file muted
// from the start plays); the receiver gets zeros, and the sound comes back in step with the clock.
TEST_F(DigitalOutTest, MutedCyclesSendSilenceAndKeepTheClockGoing) {
    auto unit = playingUnit(6144);
    auto input = bursts(8, 6144);
    for (int i = 0; i < 6; ++i) unit->addAudioData(input[size_t(i)].data(), i * 0.032, 6144);
    unit->setVolume(0);
    EXPECT_TRUE(unit->isMuted());
    cycles(3);
    auto heard = played();
    ASSERT_GE(heard.size(), size_t(3 * 6144));
    EXPECT_TRUE(std::all_of(heard.end() - 3 * 6144, heard.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(syncer->hasAudioReport()) << "muted blocks are reported to the clock";
    EXPECT_NE(syncer->hostTime0.load(), 0.0) << "the clock is anchored";
    EXPECT_NEAR(unit->currentTime(), 2 * 0.032, 1e-9) << "the muted cycles took their blocks";

    unit->setVolume(1);
    cycles(1);
    heard = played();
    EXPECT_TRUE(std::equal(input[3].begin(), input[3].end(), heard.end() - 6144)) << "the block of the clock's time";
    unit->cleanup();
}

TEST_F(DigitalOutTest, LateBlocksAreDroppedInOneCycleAndRateIsOnlyStored) {
    auto unit = playingUnit(6144);
    auto input = bursts(60, 6144);
    unit->addAudioData(input[0].data(), 0, 6144);
    cycles(1);  // anchors the clock at 0
    ASSERT_TRUE(syncer->hasAudioReport());
    // The clock runs on 0.5 s while nothing is queued; then old and current blocks arrive.
    cycles(static_cast<int>(0.5 / 0.032));
    const double now = syncer->hostTimeWithRawValue(clock->now());
    for (int i = 1; i < 40; ++i) unit->addAudioData(input[size_t(i)].data(), i * 0.032, 6144);
    cycles(1);
    const double played = syncer->lastAudioTime();
    EXPECT_GE(played, now - 0.032);
    EXPECT_LT(played, now + 0.1);
    EXPECT_EQ(unit->currentTime(), played);  // the block playing now
    const int index = static_cast<int>(std::lround(played / 0.032));
    auto heard = this->played();
    EXPECT_TRUE(std::equal(input[size_t(index)].begin(), input[size_t(index)].end(), heard.end() - 6144));

    unit->setRate(2.0f);
    EXPECT_EQ(unit->rate(), 2.0f);
    cycles(1);
    heard = this->played();
    EXPECT_TRUE(std::equal(input[size_t(index + 1)].begin(), input[size_t(index + 1)].end(), heard.end() - 6144));
}

// The queue answers the engine's buffer questions, so a file with nothing else to pace its reading never overwrites
// what has not been played.
TEST_F(DigitalOutTest, HalfAQueueIsFullAndAPlayedOutQueueIsEmpty) {
    auto unit = playingUnit(6144);
    EXPECT_TRUE(unit->isBufferEmpty());
    EXPECT_FALSE(unit->isBufferFull());
    auto burst = bursts(1, 6144);
    const int half = static_cast<int>(FFAudioRawDataQueue::kCapacity / 6144 / 2);
    for (int i = 0; i < half - 1; ++i) unit->addAudioData(burst[0].data(), i * 0.032, 6144);
    EXPECT_FALSE(unit->isBufferEmpty());
    EXPECT_FALSE(unit->isBufferFull());
    unit->addAudioData(burst[0].data(), half * 0.032, 6144);
    EXPECT_TRUE(unit->isBufferFull());
    cycles(1);
    EXPECT_FALSE(unit->isBufferFull());
    unit->clearAudioBuffer();
    EXPECT_TRUE(unit->isBufferEmpty());
}

TEST_F(DigitalOutTest, LosingTheDigitalStreamStopsPassThroughAndAnnouncesTheChange) {
    auto device = receiver();
    auto unit = playingUnit(6144);
    ASSERT_TRUE(device->isDAO());
    int notices = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        AudioDeviceDidChangeNotification, device, [&](const platform::Notification&) { ++notices; });
    // The same streams again: nothing happens.
    hardware->announceDeviceChange(2);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(device->isDAO());
    // The receiver drops its digital formats.
    hardware->setDevices({{1, "Analog", "Tavren", 2, kRate, {}}, {2, "Receiver", "Tavren", 2, kRate, {}}});
    hardware->announceDeviceChange(2);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(device->isDAO());
    EXPECT_FALSE(device->supportsDAO());
    EXPECT_EQ(hardware->hogModeOwner(2), -1);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DigitalOutTest, SystemVolumeAndMute) {
    auto device = receiver();
    ASSERT_TRUE(device->supportsSystemVolume());
    struct Case {
        float set;
        float volume;
        bool muted;
    } cases[] = {{0.5f, 0.5f, false}, {0.0005f, 0.0005f, true}, {1.5f, 0.0005f, true}, {-1, 0.0005f, true},
                 {1.0f, 1.0f, false}};
    for (const auto& c : cases) {
        device->setSystemVolume(c.set);
        EXPECT_FLOAT_EQ(device->systemVolume(), c.volume) << c.set;
        EXPECT_EQ(device->isSystemMuted(), c.muted) << c.set;
    }
    device->setSystemMuted(true);
    EXPECT_TRUE(device->isSystemMuted());
}

// ---- arbitration on devices with and without a digital stream -----------------------------------------------------

namespace {

struct FakeUser : AudioDeviceUser {
    AudioDevicePtr device;
    int units = 1;
    std::atomic<bool> using_{false};
    std::optional<DigitalAudioCodec> codec;
    std::mutex mutex;
    std::vector<std::string> told;
    AudioDevicePtr selectedDevice() const override { return device; }
    int audioUnitCount() const override { return units; }
    bool usingDAO() const override { return using_.load(); }
    std::optional<DigitalAudioCodec> digitalCodec() const override { return codec; }
    void note(const char* what) {
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(what);
    }
    std::function<void()> onDeviceUpdate;  // runs while the user hears a device update
    void audioDeviceDidUpdate() override {
        note("device");
        if (auto then = std::exchange(onDeviceUpdate, nullptr)) then();
    }
    void digitalAudioOutDidBecomeAvailable() override {
        note("available");
        using_ = true;
    }
    void digitalAudioOutDidBecomeUnavailable() override {
        note("unavailable");
        using_ = false;
    }
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> lock(mutex);
        return told;
    }
};

}  // namespace

TEST_F(DigitalOutTest, TheArbiterDecidesOnRealDevices) {
    // The arbiter's debounce runs on the real clock.
    platform::ScopedClock realClock{platform::Clock::system()};
    auto center = AudioOutControlCenter::shared();
    auto device = receiver();
    device->setSupportedDAOCodecs({DigitalAudioCodec::dts});
    auto user = std::make_shared<FakeUser>();
    user->codec = DigitalAudioCodec::dts;
    center->addUser(user);
    // Three postings in a row: one handling, after the last.
    for (int i = 0; i < 3; ++i) center->postEvent(AudioOutControlCenter::Event::userUpdated);
    center->waitUntilIdle();
    EXPECT_EQ(user->heard(), std::vector<std::string>{"available"});
    center->postEvent(AudioOutControlCenter::Event::userUpdated);
    center->waitUntilIdle();
    EXPECT_EQ(user->heard().size(), 1u);  // already using: nothing more

    // The user moves to a device without a digital stream, with a device update: off first, then the device.
    user->device = manager->audioDeviceForIdentifier("Analog");
    user->device->setSupportedDAOCodecs({DigitalAudioCodec::dts});
    center->postEvent(AudioOutControlCenter::Event::deviceUpdated);
    center->waitUntilIdle();
    EXPECT_EQ(user->heard(), (std::vector<std::string>{"available", "unavailable", "device"}));

    // Back on the receiver, a second player arrives: never possible with two audio outputs.
    user->device = nullptr;
    auto other = std::make_shared<FakeUser>();
    center->addUser(other);
    center->postEvent(AudioOutControlCenter::Event::userUpdated);
    center->waitUntilIdle();
    EXPECT_EQ(user->heard().size(), 3u);
    EXPECT_TRUE(other->heard().empty());
    center->removeUser(other.get());
    center->waitUntilIdle();
    EXPECT_EQ(user->heard().back(), "available");
    center->removeUser(user.get());
    center->waitUntilIdle();
}

// A device update posted while the users hear the one before (the default device changes twice in a row) reaches
// them too: the handling takes what is pending when it starts, never what arrives meanwhile.
TEST_F(DigitalOutTest, ADeviceUpdatePostedWhileTheUsersHearTheLastOneReachesThemToo) {
    platform::ScopedClock realClock{platform::Clock::system()};
    auto center = AudioOutControlCenter::shared();
    auto user = std::make_shared<FakeUser>();
    user->device = manager->audioDeviceForIdentifier("Analog");
    center->addUser(user);
    center->waitUntilIdle();
    user->onDeviceUpdate = [&] { center->postEvent(AudioOutControlCenter::Event::deviceUpdated); };
    center->postEvent(AudioOutControlCenter::Event::deviceUpdated);
    center->waitUntilIdle();  // the first handling, which posts the second update
    center->waitUntilIdle();  // the handling that posting scheduled
    EXPECT_EQ(user->heard(), (std::vector<std::string>{"device", "device"}));
    center->removeUser(user.get());
    center->waitUntilIdle();
}

// On the real clock the I/O block runs on the stream's own thread: a unit let go meanwhile stops the stream from the
// releasing thread, and once that returns no cycle runs any more.
TEST_F(DigitalOutTest, AUnitLetGoWhileCyclesRunStopsThemBeforeItIsGone) {
    platform::ScopedClock realClock{platform::Clock::system()};
    hardware->setDigitalCycleBytes(256);  // a cycle every 1.3 ms
    for (int round = 0; round < 20; ++round) {
        auto unit = std::make_shared<FFAudioDigitalOutUnit>(holder.stream, receiver());
        unit->setAVSyncer(syncer);
        unit->setMode(FFMovieState::playing);
        auto input = bursts(4, 6144);
        for (int i = 0; i < 4; ++i) unit->addAudioData(input[size_t(i)].data(), i * 0.032, 6144);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        unit.reset();
        EXPECT_FALSE(receiver()->isDAO());
        const size_t cycles = hardware->digitalCaptures().back().cycleHostTimes.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(hardware->digitalCaptures().back().cycleHostTimes.size(), cycles);
    }
}
