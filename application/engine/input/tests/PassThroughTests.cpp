#include <gtest/gtest.h>

#include <cstring>

#include "MediaFixtures.h"
#include "application/engine/input/FFAudioDecoder.h"
#include "application/engine/input/FFMovieAsset.h"
#include "platform/testsupport/TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;

namespace {

class BurstCollector : public FFAudioCodecDelegate {
public:
    void codecDidFail(FFCodec&) override {}
    void didDecodeAudioFrame(FFCodec&, const FFFramePtr&, AVFrame*) override {}
    void didOutputDigitalAudio(FFCodec&, const FFFramePtr&, const uint8_t* bytes, int32_t size) override {
        bursts.append(reinterpret_cast<const char*>(bytes), size_t(size));
        ++count;
    }
    std::string bursts;
    int count = 0;
};

// All bursts of a fixture's packets, in the given byte order.
std::string burstsOf(const std::string& file, bool bigEndian, int* count = nullptr) {
    auto asset = FFMovieAsset::make(fileURL(mediatest::fixture(file).string()), nullptr, false);
    if (!asset) return {};
    auto codec = std::make_shared<FFAudioDigitalOutCodec>(asset->mainAudioTrack()->stream(), bigEndian);
    auto collector = std::make_shared<BurstCollector>();
    codec->delegate = collector;
    mediatest::readAll(*asset->formatContext(), [&](const FFFramePtr& f) { codec->decode(f, false); });
    if (count) *count = collector->count;
    return collector->bursts;
}

struct StreamHolder {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    explicit StreamHolder(AVCodecID id) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->codec_id = id;
    }
    ~StreamHolder() { avformat_free_context(context); }
};

}  // namespace

// The bursts match FFmpeg's own IEC 61937 muxer byte for byte, in both byte orders.
TEST(PassThrough, BurstsMatchTheReferenceMuxer) {
    struct Case {
        const char* stream;
        const char* reference;
        bool bigEndian;
        size_t burst;
    };
    const Case cases[] = {{"ac3.ac3", "ac3.spdif", false, 6144},
                          {"ac3.ac3", "ac3_be.spdif", true, 6144},
                          {"dts.dts", "dts.spdif", false, 2048},
                          {"dts.dts", "dts_be.spdif", true, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        if (!mediatest::haveFixture(c.stream) || !mediatest::haveFixture(c.reference)) GTEST_FAIL();
        int count = 0;
        const std::string ours = burstsOf(c.stream, c.bigEndian, &count);
        const std::string reference = testsupport::readFile(mediatest::fixture(c.reference));
        ASSERT_GT(count, 10);
        EXPECT_EQ(ours.size(), size_t(count) * c.burst);
        ASSERT_EQ(ours.size(), reference.size());
        for (size_t offset = 0; offset < ours.size(); offset += c.burst)
            ASSERT_EQ(std::memcmp(ours.data() + offset, reference.data() + offset, c.burst), 0)
                << "burst " << offset / c.burst;
    }
}

TEST(PassThrough, AC3BurstLayout) {
    StreamHolder holder(AV_CODEC_ID_AC3);
    std::vector<uint8_t> frame(1792);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + 3);
    frame[5] = 0xF2;  // bitstream mode 2

    FFAudioDigitalOutCodec little(holder.stream, false);
    ASSERT_EQ(little.makeBurst(frame.data(), frame.size()), 6144u);
    const uint8_t littleHeader[] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x02, 0x00, 0x38};
    EXPECT_EQ(std::memcmp(little.buffer().data(), littleHeader, 8), 0);
    for (size_t i = 0; i < frame.size(); i += 2) {
        EXPECT_EQ(little.buffer()[8 + i], frame[i + 1]);
        EXPECT_EQ(little.buffer()[9 + i], frame[i]);
    }
    for (size_t i = 8 + frame.size(); i < 6144; ++i) ASSERT_EQ(little.buffer()[i], 0) << i;

    FFAudioDigitalOutCodec big(holder.stream, true);
    ASSERT_EQ(big.makeBurst(frame.data(), frame.size()), 6144u);
    const uint8_t bigHeader[] = {0xF8, 0x72, 0x4E, 0x1F, 0x02, 0x01, 0x38, 0x00};
    EXPECT_EQ(std::memcmp(big.buffer().data(), bigHeader, 8), 0);
    EXPECT_EQ(std::memcmp(big.buffer().data() + 8, frame.data(), frame.size()), 0);

    // Too long: 6136 bytes are carried, length code 49088.
    std::vector<uint8_t> huge(7000, 0xAB);
    ASSERT_EQ(little.makeBurst(huge.data(), huge.size()), 6144u);
    EXPECT_EQ(little.buffer()[6] | (little.buffer()[7] << 8), 49088);
    EXPECT_EQ(little.buffer()[6143], 0xAB);

    // A packet too short to hold the bitstream mode is not a frame: no burst.
    const uint8_t tiny[] = {0x0B, 0x77, 0x00};
    EXPECT_EQ(little.makeBurst(tiny, sizeof tiny), 0u);
}

TEST(PassThrough, DTSBurstLayout) {
    StreamHolder holder(AV_CODEC_ID_DTS);
    FFAudioDigitalOutCodec codec(holder.stream, false);
    std::vector<uint8_t> first(2040, 0x55);
    codec.makeBurst(first.data(), first.size());  // leaves bytes behind in the buffer

    std::vector<uint8_t> frame(2013);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i);
    frame[0] = 0x7F;  // big-endian sync word order: swapped for a little-endian device
    ASSERT_EQ(codec.makeBurst(frame.data(), frame.size()), 2048u);
    const auto& b = codec.buffer();
    EXPECT_EQ(b[4], 0x0B);
    EXPECT_EQ(b[6] | (b[7] << 8), 16104);
    for (size_t i = 0; i + 1 < frame.size(); i += 2) {
        ASSERT_EQ(b[8 + i], frame[i + 1]);
        ASSERT_EQ(b[9 + i], frame[i]);
    }
    EXPECT_EQ(b[8 + 2012], 0);            // the odd last byte is paired with a zero byte
    EXPECT_EQ(b[8 + 2013], frame[2012]);
    for (size_t i = 8 + 2014; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;  // no stale bytes of the earlier burst

    frame[0] = 0xFE;  // little-endian word order: copied for a little-endian device
    codec.makeBurst(frame.data(), frame.size());
    EXPECT_EQ(std::memcmp(codec.buffer().data() + 8, frame.data(), frame.size()), 0);

    FFAudioDigitalOutCodec big(holder.stream, true);
    big.makeBurst(frame.data(), frame.size());  // 0xFE on a big-endian device: swapped
    EXPECT_EQ(big.buffer()[8], frame[1]);
    const uint8_t bigHeader[] = {0xF8, 0x72, 0x4E, 0x1F, 0x00, 0x0B};
    EXPECT_EQ(std::memcmp(big.buffer().data(), bigHeader, 6), 0);
}

TEST(PassThrough, ByteOrderComesFromTheDefaultDevice) {
    StreamHolder holder(AV_CODEC_ID_AC3);
    EXPECT_FALSE(FFAudioDigitalOutCodec(holder.stream).isBigEndian());
    FFAudioDigitalOutCodec::setDefaultDeviceByteOrder([] { return true; });
    EXPECT_TRUE(FFAudioDigitalOutCodec(holder.stream).isBigEndian());
    FFAudioDigitalOutCodec::setDefaultDeviceByteOrder(nullptr);
    EXPECT_TRUE(FFAudioDigitalOutCodec(holder.stream).isAC3());
}
