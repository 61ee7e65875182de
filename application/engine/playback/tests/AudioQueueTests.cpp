#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "application/engine/playback/FFAudioQueue.h"

using namespace tavren;

namespace {

struct Planes {
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint8_t*> pointers;
    Planes(int channels, size_t bytes) : data(static_cast<size_t>(channels), std::vector<uint8_t>(bytes)) {
        for (auto& d : data) pointers.push_back(d.data());
    }
};

TEST(AudioQueue, SizesAndTimesOfAStereoQueue) {
    FFAudioQueue queue(19'968'000);
    EXPECT_FALSE(queue.isInitialized());
    queue.setWithFrameSize(4, 48000, 2);
    ASSERT_TRUE(queue.isInitialized());
    EXPECT_EQ(queue.freeSize(), 19'967'998);  // one byte of each 9,984,000-byte ring stays empty
    EXPECT_TRUE(queue.isEmpty());

    Planes in(2, 1920);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < 1920; ++i) in.data[static_cast<size_t>(c)][i] = static_cast<uint8_t>(i * (c + 1));
    ASSERT_TRUE(queue.putWithData(in.pointers.data(), 3840, 10.0));
    EXPECT_DOUBLE_EQ(queue.lastTime(), 10.01);
    EXPECT_DOUBLE_EQ(queue.firstTime(), 10.0);
    EXPECT_EQ(queue.dataSize(), 3840);

    Planes out(2, 960);
    EXPECT_DOUBLE_EQ(queue.getWithData(out.pointers.data(), 1920), 10.005);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < 960; ++i) ASSERT_EQ(out.data[static_cast<size_t>(c)][i], in.data[static_cast<size_t>(c)][i]);
    Planes big(2, 4000);
    EXPECT_EQ(queue.getWithData(big.pointers.data(), 8000), -INFINITY);  // more than queued: nothing read
    EXPECT_EQ(queue.dataSize(), 1920);

    // 0.0049 s at 48 kHz stereo is 1,881.6 bytes: 1,880 whole frames' worth are dropped.
    queue.clear();
    EXPECT_DOUBLE_EQ(queue.firstTime(), queue.lastTime());
    ASSERT_TRUE(queue.putWithData(in.pointers.data(), 3840, 20.0));
    queue.removeDataWithDuring(0.0049);
    EXPECT_EQ(queue.dataSize(), 3840 - 1880);

    // Reconfiguring with a sample rate of 0 keeps the rings but reports the queue uninitialised.
    queue.setWithFrameSize(4, 0, 2);
    EXPECT_FALSE(queue.isInitialized());
    EXPECT_FALSE(queue.putWithData(in.pointers.data(), 3840, 0));
}

// A unit whose stream reads a rate of 0 asks again at every frame: the queue keeps one configuration for it.
TEST(AudioQueue, ReconfiguringTheSameWayMakesNoNewConfiguration) {
    FFAudioQueue queue(2 * 1000);
    queue.setWithFrameSize(4, 0, 2);
    EXPECT_FALSE(queue.isInitialized());
    const size_t made = queue.configurationCount();
    for (int frame = 0; frame < 1000; ++frame) queue.setWithFrameSize(4, 0, 2);
    EXPECT_EQ(queue.configurationCount(), made);
    EXPECT_FALSE(queue.isInitialized());

    // A real rate makes a usable configuration once; asking again empties it without new rings.
    queue.setWithFrameSize(4, 1000, 2);
    ASSERT_TRUE(queue.isInitialized());
    const size_t usable = queue.configurationCount();
    EXPECT_EQ(usable, made + 1);
    Planes chunk(2, 400);
    ASSERT_TRUE(queue.putWithData(chunk.pointers.data(), 800, 3.0));
    queue.setWithFrameSize(4, 1000, 2);
    EXPECT_EQ(queue.configurationCount(), usable);
    EXPECT_TRUE(queue.isInitialized());
    EXPECT_EQ(queue.dataSize(), 0);
    // A different layout makes a new one.
    queue.setWithFrameSize(4, 1000, 1);
    EXPECT_EQ(queue.configurationCount(), usable + 1);
}

TEST(AudioQueue, WritesWrapAroundTheRingsAndRefuseWhatDoesNotFit) {
    FFAudioQueue queue(2 * 1000);  // rings of 1000 bytes
    queue.setWithFrameSize(4, 1000, 2);
    Planes chunk(2, 400);
    Planes out(2, 400);
    uint8_t expected = 0;
    for (int round = 0; round < 10; ++round) {  // 400-byte steps through a 1000-byte ring
        for (auto& d : chunk.data)
            for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(expected + i);
        ASSERT_TRUE(queue.putWithData(chunk.pointers.data(), 800, round));
        ASSERT_NE(queue.getWithData(out.pointers.data(), 800), -INFINITY);
        for (size_t i = 0; i < 400; ++i) ASSERT_EQ(out.data[0][i], static_cast<uint8_t>(expected + i)) << round;
        expected += 400;
    }
    Planes huge(2, 1000);
    EXPECT_FALSE(queue.putWithData(huge.pointers.data(), 2000, 0));  // all or nothing
    EXPECT_TRUE(queue.isEmpty());
}

// One thread writes, one reads, one clears now and then: every read returns whole, ordered frames of one write.
TEST(AudioQueue, ProducerAndRenderThreadNeverSeeTornState) {
    FFAudioQueue queue(2 * 48000 * 4);
    queue.setWithFrameSize(4, 48000, 2);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<bool> bad{false};
    std::thread reader([&] {
        std::vector<float> left(256), right(256);
        uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
        while (!done) {
            double first = queue.firstTime();
            double next = queue.getWithData(planes, 256 * 4 * 2);
            if (next == -INFINITY) continue;
            ++reads;
            // Every sample carries its own index; the two channels agree and run on by one.
            for (int i = 0; i < 256; ++i) {
                if (left[i] != right[i] || (i > 0 && left[i] != left[i - 1] + 1)) bad = true;
            }
            if (!(next >= first)) bad = true;
        }
    });
    std::vector<float> samples(256);
    uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(samples.data()), reinterpret_cast<uint8_t*>(samples.data())};
    float index = 0;
    for (int write = 0; write < 20000; ++write) {
        for (auto& s : samples) s = index++;
        while (!queue.putWithData(planes, 256 * 4 * 2, index / 48000.0)) std::this_thread::yield();
        if (write % 997 == 0) queue.clear();
    }
    while (reads.load() < 100) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_FALSE(bad.load());
}

// A film's sound streams through the queue as the product's stereo unit has it (19,968,000 bytes): about a second
// queued ahead of the reader, a minute played, so the rings are written round more than once. What the reader read
// comes back intact, the queue's sizes are those of its full capacity, and the memory it holds follows what is
// queued: not the whole rings once written round.
TEST(AudioQueue, ItsMemoryFollowsWhatIsQueuedNotWhatPassedThrough) {
    FFAudioQueue queue(19'968'000);
    queue.setWithFrameSize(4, 48000, 2);
    constexpr size_t chunk = 4096;  // bytes of one channel: 1024 samples
    Planes in(2, chunk), out(2, chunk);
    uint32_t written = 0, read = 0;  // sample counters, the samples' values
    auto fill = [&] {
        for (size_t i = 0; i < chunk / 4; ++i, ++written)
            for (int c = 0; c < 2; ++c) std::memcpy(&in.data[size_t(c)][i * 4], &written, 4);
    };
    int64_t peak = 0;
    const uint32_t total = 60 * 48000, ahead = 48000;
    while (read < total) {
        while (written < read + ahead) {
            fill();
            ASSERT_TRUE(queue.putWithData(in.pointers.data(), 2 * chunk, written / 48000.0));
        }
        ASSERT_GT(queue.getWithData(out.pointers.data(), 2 * chunk), -INFINITY);
        for (size_t i = 0; i < chunk / 4; ++i, ++read)
            for (int c = 0; c < 2; ++c) {
                uint32_t value;
                std::memcpy(&value, &out.data[size_t(c)][i * 4], 4);
                ASSERT_EQ(value, read) << "channel " << c;
            }
        if (read % 48000 < chunk / 4) peak = std::max(peak, queue.residentBytes());
    }
    EXPECT_EQ(queue.freeSize() + queue.dataSize(), 19'967'998);
    // 384,000 bytes queued (a second of stereo); the rings written round would hold 19.97 MB.
    EXPECT_GE(peak, 384'000);
    EXPECT_LT(peak, 2'000'000) << "the rings hold " << peak << " bytes after a minute of sound";
}

TEST(AudioRawDataQueue, BurstsAcrossBlocksWrapAndNewDataWins) {
    FFAudioRawDataQueue queue;
    EXPECT_EQ(queue.bufferCount(), 1024);
    ASSERT_TRUE(queue.setBlockSize(2048));
    EXPECT_EQ(queue.bufferCount(), 3072);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(queue.setBlockSize(0));
    EXPECT_FALSE(queue.setBlockSize(FFAudioRawDataQueue::kCapacity));

    // A burst three and a half blocks long fills three blocks and leaves half of the fourth written.
    std::vector<uint8_t> burst(2048 * 3 + 1024);
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i / 2048 + 1);
    EXPECT_EQ(queue.put(burst.data(), static_cast<int64_t>(burst.size()), 5.0), 1024);
    std::vector<uint8_t> block(2048);
    double time = 0;
    for (uint8_t b = 1; b <= 3; ++b) {
        ASSERT_TRUE(queue.get(block.data(), &time));
        EXPECT_EQ(block.front(), b);
        EXPECT_EQ(block.back(), b);
        EXPECT_EQ(time, b == 1 ? 5.0 : 5.0);
    }
    EXPECT_FALSE(queue.get(block.data()));

    // Fill the ring far past its end: the writes wrap and the oldest blocks give way.
    ASSERT_TRUE(queue.setBlockSize(6144));
    std::vector<uint8_t> big(6144 * 1500);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i / 6144);
    queue.put(big.data(), static_cast<int64_t>(big.size()), 1.0);
    EXPECT_TRUE(queue.isFull());
    std::vector<uint8_t> out(6144);
    ASSERT_TRUE(queue.get(out.data()));
    EXPECT_EQ(out[0], static_cast<uint8_t>(1500 - 1023));  // the newest 1023 blocks are kept
}

}  // namespace
