#include <gtest/gtest.h>

#include <cmath>

#include "platform/coremedia/CMFormatDescription.h"
#include "platform/coremedia/ParameterSets.h"
#include "platform/videotoolbox/VideoToolbox.h"

using namespace platform;

namespace {
CFData hex(const std::string& text) {
    CFData out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}
// Parameter sets of the generated fixtures (x264 and x265 output).
const CFData kSPS320x240 = hex("6764000dacd94141fb011000000300100000030320f1429960");
const CFData kPPS320x240 = hex("68ef8fcb");
const CFData kSPSAnamorphic = hex("6742c01eda02d049bff0010000f1000003000100000300320f162ea0");
const CFData kSPSHigh10 = hex("676e000da6cb40a0fd80880000030008000003019078a155");
const CFData kVPS = hex("40010c01ffff02200000030090000003000003003c959409");
const CFData kSPSHEVC = hex("42010102200000030090000003000003003ca00a080f136595952930bc05a84880482000000300200000030321");
const CFData kPPSHEVC = hex("4401c073c189");
}  // namespace

TEST(CMTime, MakeConvertCompareAndAdd) {
    EXPECT_FALSE(CMTimeMake(1, 0).isValid());
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(3, 2)), 1.5);
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeInvalid)));
    EXPECT_TRUE(std::isinf(CMTimeGetSeconds(kCMTimePositiveInfinity)));

    const CMTime t = CMTimeMakeWithSeconds(12.34, 600);
    EXPECT_EQ(t.value, 7404);
    EXPECT_EQ(t.timescale, 600);
    EXPECT_FALSE(CMTimeMakeWithSeconds(NAN, 600).isValid());
    EXPECT_TRUE(CMTimeMakeWithSeconds(INFINITY, 600).isPositiveInfinity());
    EXPECT_TRUE(CMTimeMakeWithSeconds(1e300, 600).isPositiveInfinity());

    EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 3), CMTimeMake(2, 6)), 0);
    EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 3), CMTimeMake(1, 2)), -1);
    EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, kCMTimeNegativeInfinity), -1);
    EXPECT_EQ(CMTimeCompare(kCMTimePositiveInfinity, CMTimeMake(INT64_MAX, 1)), 1);
    EXPECT_EQ(CMTimeCompare(CMTimeMake(INT64_MAX, 1), CMTimeMake(INT64_MAX - 1, 1)), 1);  // no overflow

    const CMTime sum = CMTimeAdd(CMTimeMake(1, 3), CMTimeMake(1, 2));
    EXPECT_EQ(sum.value, 5);
    EXPECT_EQ(sum.timescale, 6);
    EXPECT_FALSE(CMTimeAdd(kCMTimePositiveInfinity, kCMTimeNegativeInfinity).isValid());
    EXPECT_TRUE(CMTimeAdd(CMTimeMake(INT64_MAX, 1), CMTimeMake(1, 1)).isPositiveInfinity());
    EXPECT_EQ(CMTimeSubtract(CMTimeMake(1, 2), CMTimeMake(1, 3)), CMTimeMake(1, 6));

    const CMTime converted = CMTimeConvertScale(CMTimeMake(1001, 30000), 90000);
    EXPECT_EQ(converted.value, 3003);
    EXPECT_EQ(CMTimeConvertScale(CMTimeMake(-1, 3), 2).value, -1);  // −0.667 rounds away from zero
}

TEST(ParameterSets, ReadPictureSizeProfileAndUsability) {
    auto sps = parseH264SPS(kSPS320x240.data(), kSPS320x240.size());
    ASSERT_TRUE(sps);
    EXPECT_EQ(sps->width, 320);
    EXPECT_EQ(sps->height, 240);
    EXPECT_EQ(sps->profileIdc, 100);

    auto anamorphic = parseH264SPS(kSPSAnamorphic.data(), kSPSAnamorphic.size());
    ASSERT_TRUE(anamorphic);
    EXPECT_EQ(anamorphic->width, 720);
    EXPECT_EQ(anamorphic->height, 576);
    EXPECT_EQ(anamorphic->vui.sarWidth, 16);
    EXPECT_EQ(anamorphic->vui.sarHeight, 15);

    auto high10 = parseH264SPS(kSPSHigh10.data(), kSPSHigh10.size());
    ASSERT_TRUE(high10);
    EXPECT_EQ(high10->profileIdc, 110);
    EXPECT_EQ(high10->bitDepthLuma, 10);

    auto hevc = parseHEVCSPS(kSPSHEVC.data(), kSPSHEVC.size());
    ASSERT_TRUE(hevc);
    EXPECT_EQ(hevc->width, 320);
    EXPECT_EQ(hevc->height, 240);
    EXPECT_EQ(hevc->generalProfileIdc, 2);  // Main 10
    EXPECT_EQ(hevc->bitDepthLuma, 10);

    // Cut-off or mistyped units are refused.
    EXPECT_FALSE(parseH264SPS(kSPS320x240.data(), 5));
    EXPECT_FALSE(parseH264SPS(kPPS320x240.data(), kPPS320x240.size()));
    EXPECT_FALSE(parseHEVCSPS(kSPSHEVC.data(), 10));
    EXPECT_FALSE(parseHEVCSPS(kVPS.data(), kVPS.size()));
    const CFData zeros(40, 0);
    EXPECT_FALSE(parseH264SPS(zeros.data(), zeros.size()));
}

// A High profile SPS of 320x240 whose first scaling list starts with the given step; the others are left out.
CFData spsWithScalingStep(int64_t step) {
    std::string bits = "01100100" "00000000" "00001101";  // profile 100, no constraints, level 1.3
    auto ue = [&bits](uint64_t v) {
        std::string code;
        for (uint64_t n = v + 1; n; n >>= 1) code.insert(code.begin(), char('0' + (n & 1)));
        bits += std::string(code.size() - 1, '0') + code;
    };
    auto se = [&ue](int64_t v) { ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); };
    ue(0), ue(1), ue(0), ue(0);  // id, 4:2:0, 8 bits
    bits += "0" "1" "1";         // no bypass, a scaling matrix, the first list present
    se(step);
    int last = int((8 + step % 256 + 256) % 256);
    for (int j = 1; j < 16 && last != 0; ++j) se(0);
    bits += "0000000";                // the other seven lists absent
    ue(0), ue(0), ue(0), ue(1);       // frame numbers, picture order type 0, its bits, one reference
    bits += "0";                      // no gaps
    ue(19), ue(14);                   // 20x15 macroblocks
    bits += "1" "1" "0" "0" "1";      // frames only, direct 8x8, no cropping, no VUI, stop bit
    while (bits.size() % 8) bits += '0';
    CFData out{0x67};
    for (size_t i = 0; i < bits.size(); i += 8) out.push_back(uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2)));
    return out;
}

TEST(ParameterSets, ScalingListStepsOutsideTheirRangeAreRefused) {
    struct Case { int64_t step; bool read; };
    const Case cases[] = {{0, true}, {127, true}, {-128, true}, {128, false}, {-129, false},
                          {2147483647, false}, {-2147483647, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const CFData sps = spsWithScalingStep(c.step);
        auto info = parseH264SPS(sps.data(), sps.size());
        ASSERT_EQ(info.has_value(), c.read);
        if (info) {
            EXPECT_EQ(info->width, 320);
            EXPECT_EQ(info->height, 240);
            EXPECT_EQ(info->profileIdc, 100);
        }
    }
}

TEST(CMFormatDescription, FromH264ParameterSetsWritesAvcC) {
    CMFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets({kSPS320x240, kPPS320x240}, 4, &description), 0);
    EXPECT_EQ(description->mediaSubType(), kCMVideoCodecType_H264);
    EXPECT_EQ(description->dimensions(), (CMVideoDimensions{320, 240}));
    EXPECT_EQ(description->nalUnitHeaderLength(), 4);
    const CFData* avcC = description->extensionAtom("avcC");
    ASSERT_TRUE(avcC);
    // version, profile, compatibility, level, 0xFC|3, 0xE1, SPS length...
    ASSERT_GE(avcC->size(), 8u);
    EXPECT_EQ((*avcC)[0], 1);
    EXPECT_EQ((*avcC)[1], 0x64);
    EXPECT_EQ((*avcC)[3], 0x0D);
    EXPECT_EQ((*avcC)[4], 0xFF);
    EXPECT_EQ((*avcC)[5], 0xE1);
    EXPECT_EQ(((*avcC)[6] << 8) | (*avcC)[7], int(kSPS320x240.size()));
    // High profile: chroma format and bit depths follow the PPS list.
    EXPECT_EQ(avcC->size(), 6 + 2 + kSPS320x240.size() + 1 + 2 + kPPS320x240.size() + 4);
    auto sets = CMVideoFormatDescriptionGetParameterSets(*description);
    ASSERT_TRUE(sets);
    EXPECT_EQ(*sets, (std::vector<CFData>{kSPS320x240, kPPS320x240}));

    CMFormatDescriptionRef anamorphic;
    ASSERT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets({kSPSAnamorphic, kPPS320x240}, 2, &anamorphic), 0);
    const CFDictionary* par = anamorphic->extensions().dictionary(kCMFormatDescriptionExtension_PixelAspectRatio);
    ASSERT_TRUE(par);
    EXPECT_EQ(par->integer(kCVImageBufferPixelAspectRatioHorizontalSpacingKey), 16);
    EXPECT_EQ(anamorphic->extensionAtom("avcC")->at(4), 0xFD);  // length size 2

    CMFormatDescriptionRef bad;
    EXPECT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets({kSPS320x240}, 4, &bad),
              kCMFormatDescriptionError_InvalidParameter);
    EXPECT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets({kSPS320x240, kPPS320x240}, 3, &bad),
              kCMFormatDescriptionError_InvalidParameter);
    EXPECT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets({CFData(70000, 0x67), kPPS320x240}, 4, &bad),
              kCMFormatDescriptionError_InvalidParameter);
    EXPECT_EQ(bad, nullptr);
}

TEST(CMFormatDescription, FromHEVCParameterSetsWritesHvcCAndKeepsExtensions) {
    CFDictionary extensions{{kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms,
                             CFDictionary{{"dvcC", CFData(24, 0)}}},
                            {kCMFormatDescriptionExtension_TransferFunction,
                             kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ}};
    CMFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreateFromHEVCParameterSets({kVPS, kSPSHEVC, kPPSHEVC}, 4, &extensions,
                                                                  &description),
              0);
    EXPECT_EQ(description->dimensions(), (CMVideoDimensions{320, 240}));
    const CFData* hvcC = description->extensionAtom("hvcC");
    ASSERT_TRUE(hvcC);
    ASSERT_GE(hvcC->size(), 23u);
    EXPECT_EQ((*hvcC)[0], 1);
    EXPECT_EQ((*hvcC)[1] & 0x1F, 2);           // Main 10
    EXPECT_EQ((*hvcC)[16] & 3, 1);             // 4:2:0
    EXPECT_EQ((*hvcC)[17] & 7, 2);             // 10-bit luma
    EXPECT_EQ((*hvcC)[21] & 3, 3);             // 4-byte lengths
    EXPECT_EQ((*hvcC)[22], 3);                 // three arrays
    EXPECT_EQ((*hvcC)[23], 0x80 | 32);         // VPS array first, complete
    EXPECT_TRUE(description->extensionAtom("dvcC"));
    EXPECT_EQ(description->extensions().string(kCMFormatDescriptionExtension_TransferFunction),
              kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ);
    auto sets = CMVideoFormatDescriptionGetParameterSets(*description);
    ASSERT_TRUE(sets);
    EXPECT_EQ(*sets, (std::vector<CFData>{kVPS, kSPSHEVC, kPPSHEVC}));

    CMFormatDescriptionRef bad;
    EXPECT_NE(CMVideoFormatDescriptionCreateFromHEVCParameterSets({kSPSHEVC, kPPSHEVC}, 4, nullptr, &bad), 0);
    EXPECT_NE(CMVideoFormatDescriptionCreateFromHEVCParameterSets({kVPS, kSPSHEVC, kPPSHEVC, kSPS320x240}, 4, nullptr,
                                                                  &bad),
              0);
}

TEST(CMSampleBuffer, BlockBuffersAndTimingAndAttachments) {
    auto holder = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4});
    auto borrowed = CMBlockBuffer::makeReferencing(holder->data(), holder->size(), holder);
    std::weak_ptr<std::vector<uint8_t>> watch = holder;
    holder.reset();
    EXPECT_FALSE(watch.expired());  // the block buffer keeps the bytes alive
    EXPECT_EQ(borrowed->dataPointer()[3], 4);
    EXPECT_FALSE(borrowed->ownsBytes());
    auto copied = CMBlockBuffer::makeCopy(borrowed->dataPointer(), borrowed->dataLength());
    EXPECT_TRUE(copied->ownsBytes());
    EXPECT_NE(copied->dataPointer(), borrowed->dataPointer());

    CMSampleBufferRef sample;
    CMSampleTimingInfo timing{CMTimeMake(1, 25), CMTimeMake(2, 25), CMTimeMake(1, 25)};
    ASSERT_EQ(CMSampleBuffer::create(copied, nullptr, 1, {timing}, {4}, &sample), 0);
    EXPECT_EQ(sample->presentationTimeStamp(), CMTimeMake(2, 25));
    EXPECT_EQ(sample->totalSampleSize(), 4u);
    sample->setSampleAttachment(0, kCMSampleAttachmentKey_NotSync, true);
    sample->setSampleAttachment(3, kCMSampleAttachmentKey_NotSync, true);  // out of range: ignored
    EXPECT_EQ(*sample->sampleAttachment(0, kCMSampleAttachmentKey_NotSync)->get<bool>(), true);
    EXPECT_FALSE(sample->sampleAttachment(3, kCMSampleAttachmentKey_NotSync));
    sample->invalidate();
    EXPECT_FALSE(sample->isValid());
    EXPECT_NE(CMSampleBuffer::create(nullptr, nullptr, 1, {}, {}, &sample), 0);
}

TEST(VideoToolbox, NoHardwareDecoderIsPresent) {
    EXPECT_FALSE(VTIsHardwareDecodeSupported(kCMVideoCodecType_H264));
    EXPECT_FALSE(VTIsHardwareDecodeSupported(kCMVideoCodecType_HEVC));
}
