// The shared device list through the audio layer's device listener: a moment with no device at all (a sound server
// restarting) keeps every device object, with the channel count, delay and pass-through codecs the user gave it.
#include <gtest/gtest.h>

#include "application/engine/playback/AudioDevice.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "platform/dispatch/Dispatch.h"

using namespace tavren;
using namespace testaudio;

namespace {

class DeviceList : public CaptureFixture {
protected:
    AudioDevicePtr deviceWithID(platform::AudioDeviceID id) const {
        for (const auto& device : manager->devices())
            if (device->deviceID() == id) return device;
        return nullptr;
    }
};

TEST_F(DeviceList, AMomentaryEmptyListKeepsEveryDeviceAndItsSettings) {
    platform::DispatchQueue::setMainThread();
    auto six = deviceWithID(2);
    ASSERT_TRUE(six);
    six->setChannelCount(4);
    six->setAudioDelay(0.25);
    six->setSupportedDAOCodecs({DigitalAudioCodec::ac3});
    const auto before = manager->devices();
    ASSERT_EQ(before.size(), 2u);

    // The list empties for a moment, then the same devices come back.
    const std::vector<platform::AudioDeviceDescription> devices{{1, "Capture Stereo", "Tavren", 2, kRate, {}},
                                                                {2, "Capture Six", "Tavren", 6, kRate, {}}};
    hardware->setDevices({});
    platform::DispatchQueue::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(manager->devices().size(), 2u) << "the devices went with the empty list";
    hardware->setDevices(devices);
    platform::DispatchQueue::runMainUntil([] { return false; }, 0.2);

    auto after = deviceWithID(2);
    ASSERT_TRUE(after);
    EXPECT_EQ(after, six) << "a new object stands for the device";
    EXPECT_EQ(after->channelCount(), 4);
    EXPECT_DOUBLE_EQ(after->audioDelay(), 0.25);
    EXPECT_EQ(after->supportedDAOCodecs(), std::vector<DigitalAudioCodec>{DigitalAudioCodec::ac3});
    EXPECT_EQ(manager->devices(), before);
}

}  // namespace
