#include <gtest/gtest.h>

#include <cmath>

#include "application/engine/input/FFCodec.h"
#include "application/engine/input/StreamDescription.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
}

using namespace tavren;

namespace {
struct StreamFixture {
    AVFormatContext* context = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(context, nullptr);
    StreamFixture(int width, int height) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_H264;
        stream->codecpar->width = width;
        stream->codecpar->height = height;
    }
    ~StreamFixture() { avformat_free_context(context); }
    // A matrix whose rotation reads back as `degrees` (counter-clockwise; the setter takes clockwise angles).
    void setRotation(double degrees) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
        av_display_rotation_set(matrix, -degrees);
    }
    AVDOVIDecoderConfigurationRecord* addDolbyVision(int profile, int compatibility) {
        auto* record = reinterpret_cast<AVDOVIDecoderConfigurationRecord*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord)));
        *record = {};
        record->dv_version_major = 1;
        record->dv_profile = uint8_t(profile);
        record->dv_level = 6;
        record->rpu_present_flag = 1;
        record->bl_present_flag = 1;
        record->dv_bl_signal_compatibility_id = uint8_t(compatibility);
        return record;
    }
};
}  // namespace

TEST(StreamDescription, CodecNamesAndTags) {
    StreamFixture f(16, 16);
    f.stream->codecpar->codec_tag = MKTAG('a', 'v', 'c', '1');
    auto names = codecNames(f.stream->codecpar);
    EXPECT_EQ(names.first, "h264");
    EXPECT_EQ(names.second, "avc1");
    f.stream->codecpar->codec_tag = 0;
    EXPECT_FALSE(codecNames(f.stream->codecpar).second);
    EXPECT_FALSE(codecTagText(1));                       // renders as "[1][0][0][0]"
    EXPECT_EQ(codecTagText(MKTAG('m', 'p', '4', 'a')), "mp4a");
    EXPECT_EQ(codecTagText(MKTAG('a', 1, 'b', 'c')), "a[1]bc");  // one unprintable byte is kept
}

TEST(StreamDescription, NaturalSizeFollowsTheSampleAspectRatio) {
    struct Case {
        AVRational parameters, stream;
        double width, height;
    };
    const Case cases[] = {
        {{16, 15}, {0, 1}, 768, 576},
        {{8, 9}, {0, 1}, 720, 648},
        {{1, 1}, {4, 3}, 960, 576},   // square in the parameters: the stream's ratio applies
        {{0, 1}, {0, 1}, 720, 576},
        {{3, 0}, {0, 1}, 720, 576},   // a zero denominator is ignored
        {{1, 1}, {1, 1}, 720, 576},
    };
    for (const auto& c : cases) {
        StreamFixture f(720, 576);
        f.stream->codecpar->sample_aspect_ratio = c.parameters;
        f.stream->sample_aspect_ratio = c.stream;
        auto size = naturalSize(f.stream);
        EXPECT_EQ(size.width, c.width) << c.parameters.num << ":" << c.parameters.den;
        EXPECT_EQ(size.height, c.height) << c.parameters.num << ":" << c.parameters.den;
    }
}

TEST(StreamDescription, RotationFromTheDisplayMatrix) {
    {
        StreamFixture f(16, 16);
        EXPECT_TRUE(preferredTransform(f.stream).isIdentity());
    }
    {
        StreamFixture f(16, 16);
        f.setRotation(-90);
        EXPECT_EQ(displayRotationDegrees(f.stream), -90);
        auto t = preferredTransform(f.stream);
        EXPECT_NEAR(t.a, 0, 1e-12);
        EXPECT_NEAR(t.b, -1, 1e-12);
    }
    {
        StreamFixture f(16, 16);
        f.setRotation(0.4);
        EXPECT_TRUE(preferredTransform(f.stream).isIdentity());
    }
    {
        StreamFixture f(16, 16);
        f.setRotation(179.6);
        EXPECT_EQ(displayRotationDegrees(f.stream), 180);
    }
}

TEST(StreamDescription, HDRTransfers) {
    EXPECT_TRUE(isHDRStream(AVCOL_TRC_SMPTE2084, std::nullopt));
    EXPECT_TRUE(isHDRStream(AVCOL_TRC_ARIB_STD_B67, std::nullopt));
    EXPECT_TRUE(isHDRStream(AVCOL_TRC_BT2020_10, std::nullopt));
    EXPECT_TRUE(isHDRStream(AVCOL_TRC_BT2020_12, std::nullopt));
    EXPECT_FALSE(isHDRStream(AVCOL_TRC_BT709, std::string("dvh1")));
    EXPECT_FALSE(isHDRStream(AVCOL_TRC_UNSPECIFIED, std::string("hvc1")));
    EXPECT_TRUE(isHDRStream(AVCOL_TRC_UNSPECIFIED, std::string("dvh1")));
    EXPECT_TRUE(isHDRStream(AVCOL_TRC_UNSPECIFIED, std::string("dvhe")));
}

TEST(StreamDescription, DolbyVisionRecordAndBox) {
    StreamFixture f(16, 16);
    EXPECT_EQ(doviConfig(f.stream), nullptr);
    auto* record = f.addDolbyVision(8, 1);
    f.stream->codecpar->color_trc = AVCOL_TRC_SMPTE2084;
    ASSERT_EQ(doviConfig(f.stream), record);
    f.stream->codecpar->color_trc = AVCOL_TRC_BT709;
    EXPECT_EQ(doviConfig(f.stream), nullptr);  // a BT.709 stream's record is ignored

    auto box = doviConfigurationBox(doviRecordBytes(*record), 0);
    const uint8_t expected[] = {0x01, 0x00, 0x10, 0x35, 0x10};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(box[i], expected[i]) << i;
    for (size_t i = 5; i < 24; ++i) EXPECT_EQ(box[i], 0) << i;
    EXPECT_EQ(doviConfigurationBox(doviRecordBytes(*record), 2)[4], 0x18);
}

TEST(DolbyVision, SupportedConfigurations) {
    EXPECT_TRUE(isDolbyVisionConfigSupported(5, 0, false));
    for (int id : {0, 1, 2, 3}) EXPECT_TRUE(isDolbyVisionConfigSupported(8, id, false));
    EXPECT_FALSE(isDolbyVisionConfigSupported(8, 4, false));
    EXPECT_TRUE(isDolbyVisionConfigSupported(8, 4, true));
    EXPECT_FALSE(isDolbyVisionConfigSupported(7, 0, true));
}
