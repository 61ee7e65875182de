// Pixel-transfer sessions: their properties, their refusals and scaling with colour conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "platform/videotoolbox/VTPixelTransferSession.h"

using namespace platform;

namespace {

// Each row is filled over its full stride, padding included. Planes after the first get one value
// throughout, so the same call makes neutral chroma (128) for separate Cb and Cr planes and for an
// interleaved one.
CVPixelBufferRef filled(int width, int height, OSType format, uint8_t luma, uint8_t chroma) {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBuffer::create(width, height, format, nullptr, &buffer), kCVReturnSuccess);
    for (size_t p = 0; p < buffer->planeCount(); ++p)
        for (int y = 0; y < buffer->heightOfPlane(p); ++y)
            std::memset(buffer->baseAddressOfPlane(p) + y * buffer->bytesPerRowOfPlane(p), p == 0 ? luma : chroma,
                        buffer->bytesPerRowOfPlane(p));
    return buffer;
}

}  // namespace

// Values are matched by kind without conversion: the integer 1 is refused for a boolean key and
// 2.0 for a string key. A key that is unknown gets a different status from a known key with a bad
// value.
TEST(PixelTransfer, PropertiesTakeTheirKindOfValue) {
    VTPixelTransferSessionRef session;
    ASSERT_EQ(VTPixelTransferSessionCreate(&session), 0);
    const std::tuple<std::string, CFValue, OSStatus> cases[] = {
        {kVTPixelTransferPropertyKey_ScalingMode, CFValue(kVTScalingMode_Normal), 0},
        {kVTPixelTransferPropertyKey_ScalingMode, CFValue("Stretchy"), kVTParameterErr},
        {kVTPixelTransferPropertyKey_RealTime, CFValue(true), 0},
        {kVTPixelTransferPropertyKey_RealTime, CFValue(1), kVTParameterErr},
        {kVTPixelTransferPropertyKey_DestinationColorPrimaries, CFValue(kCVImageBufferColorPrimaries_ITU_R_709_2), 0},
        {kVTPixelTransferPropertyKey_DestinationYCbCrMatrix, CFValue(2.0), kVTParameterErr},
        {"Sharpness", CFValue(1.0), kVTPropertyNotSupportedErr}};
    for (const auto& [key, value, expected] : cases)
        EXPECT_EQ(VTSessionSetProperty(session, key, value), expected) << key;
    VTPixelTransferSessionInvalidate(session);
    // The key and value were accepted above, so the status here can come from the invalidated
    // session alone.
    EXPECT_EQ(VTSessionSetProperty(session, kVTPixelTransferPropertyKey_RealTime, true), kVTInvalidSessionErr);
}

TEST(PixelTransfer, ScalesConvertsAndRefusesWhatItCannotConvert) {
    VTPixelTransferSessionRef session;
    ASSERT_EQ(VTPixelTransferSessionCreate(&session), 0);
    auto source = filled(64, 48, kCVPixelFormatType_420YpCbCr8Planar, 180, 128);
    auto destination = filled(16, 12, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 0, 0);
    ASSERT_EQ(VTPixelTransferSessionTransferImage(session, *source, *destination), 0);
    // Samples a point away from the edges. Flat input stays flat under any scaling, so the
    // tolerance of 1 covers rounding.
    EXPECT_NEAR(destination->baseAddressOfPlane(0)[5 * destination->bytesPerRowOfPlane(0) + 7], 180, 1);
    // The chroma plane of a 16x12 picture holds 6 rows of 8 Cb/Cr pairs, so byte 4 of row 3 is the
    // Cb of the third pair.
    EXPECT_NEAR(destination->baseAddressOfPlane(1)[3 * destination->bytesPerRowOfPlane(1) + 4], 128, 1);

    // The buffer itself can be created in this format; the refusal comes from the session, with a
    // source it has just converted successfully.
    auto unknown = filled(16, 12, kCVPixelFormatType_64RGBAHalf, 0, 0);
    EXPECT_EQ(VTPixelTransferSessionTransferImage(session, *source, *unknown), kVTPixelTransferNotSupportedErr);
    VTPixelTransferSessionInvalidate(session);
    EXPECT_EQ(VTPixelTransferSessionTransferImage(session, *source, *destination), kVTInvalidSessionErr);
}

// Source primaries and matrix are both BT.709, which leaves the transfer function as the
// difference the conversion has to deal with.
TEST(PixelTransfer, ADestinationColourConvertsTheSource) {
    VTPixelTransferSessionRef session;
    ASSERT_EQ(VTPixelTransferSessionCreate(&session), 0);
    auto source = filled(32, 32, kCVPixelFormatType_420YpCbCr8Planar, 120, 128);
    source->setAttachment(kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_709_2,
                          kCVAttachmentMode_ShouldPropagate);
    source->setAttachment(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ,
                          kCVAttachmentMode_ShouldPropagate);
    source->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2,
                          kCVAttachmentMode_ShouldPropagate);
    auto plain = filled(32, 32, kCVPixelFormatType_420YpCbCr8Planar, 0, 0);
    ASSERT_EQ(VTPixelTransferSessionTransferImage(session, *source, *plain), 0);
    EXPECT_NEAR(plain->baseAddressOfPlane(0)[0], 120, 1);  // no colour asked: the values stay
    // The session has already served a transfer of the same sizes and formats, so this also checks
    // that a property set later takes effect on the next one.
    ASSERT_EQ(VTSessionSetProperty(session, kVTPixelTransferPropertyKey_DestinationTransferFunction,
                                   kCVImageBufferTransferFunction_ITU_R_709_2),
              0);
    auto mapped = filled(32, 32, kCVPixelFormatType_420YpCbCr8Planar, 0, 0);
    ASSERT_EQ(VTPixelTransferSessionTransferImage(session, *source, *mapped), 0);
    // A PQ level of 120 (about 75 cd/m²) goes through the hable curve to about a quarter of SDR white in linear
    // light, a BT.709 level near 125-135; neutral stays neutral.
    const int luma = mapped->baseAddressOfPlane(0)[0];
    // The destination started at 0, so a level in this range has to have been written by the
    // transfer.
    EXPECT_GT(luma, 115);
    EXPECT_LT(luma, 145);
    EXPECT_NEAR(mapped->baseAddressOfPlane(1)[0], 128, 2);
}

// In 4:2:0 an odd side needs a chroma sample for its last, unpaired luma sample: 63 columns take
// 32. The source here is tagged with a transfer function and nothing else, so the conversion also
// has to cope with absent primaries and matrix.
TEST(PixelTransfer, HDRToSDRTakesOddSizes) {
    VTPixelTransferSessionRef session;
    ASSERT_EQ(VTPixelTransferSessionCreate(&session), 0);
    ASSERT_EQ(VTSessionSetProperty(session, kVTPixelTransferPropertyKey_DestinationTransferFunction,
                                   kCVImageBufferTransferFunction_ITU_R_709_2),
              0);
    // Covers odd to odd reduction, enlargement from a single pixel, and equal even sizes where no
    // scaling is needed.
    const std::pair<std::pair<int, int>, std::pair<int, int>> sizes[] = {
        {{63, 47}, {31, 23}}, {{1, 1}, {3, 5}}, {{64, 48}, {64, 48}}};
    for (const auto& [from, to] : sizes) {
        auto source = filled(from.first, from.second, kCVPixelFormatType_420YpCbCr8Planar, 120, 128);
        source->setAttachment(kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ,
                              kCVAttachmentMode_ShouldPropagate);
        auto destination = filled(to.first, to.second, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 0, 0);
        ASSERT_EQ(VTPixelTransferSessionTransferImage(session, *source, *destination), 0) << to.first;
        // 130 within 15 is the band from 115 to 145, the same one the unscaled conversion above is
        // held to for the same level.
        EXPECT_NEAR(destination->baseAddressOfPlane(0)[0], 130, 15) << to.first;
    }
}
