// The tone-map methods' stored strings and the colour maps between FFmpeg's values and CoreVideo's attachments.
#include <gtest/gtest.h>

#include "application/engine/video/VideoColorMetadata.h"
#include "platform/corevideo/CVPixelBuffer.h"

using namespace tavren;
using namespace platform;

// Each method is checked both ways, so a string written by rawValue must parse back to the method
// it came from. Changing a spelling here would leave strings stored earlier without a match.
TEST(ToneMapValues, MethodRawStrings) {
    const std::pair<ToneMapMethod, const char*> cases[] = {
        {ToneMapMethod::off, "off"}, {ToneMapMethod::videoToolbox, "videoToolbox"}, {ToneMapMethod::coreImage, "coreImage"}};
    for (const auto& [method, raw] : cases) {
        EXPECT_STREQ(rawValue(method), raw);
        EXPECT_EQ(makeToneMapMethod(raw), method);
    }
    // Parsing is exact and case-sensitive: "Off" and "coreimage" differ from accepted strings only
    // in case, yet give an empty result, as do the empty string and a number. No unknown string
    // falls back to a default method.
    for (const char* other : {"", "Off", "coreimage", "hable", "1"}) EXPECT_FALSE(makeToneMapMethod(other)) << other;
}

TEST(ToneMapValues, ColourMaps) {
    using M = VideoColorMetadata;
    // Keys are FFmpeg's colour primaries numbers. 10 and 11 share one CoreVideo string, so the map
    // can't be turned round to recover the number. 2, FFmpeg's "unspecified", gives nullopt rather
    // than a guess, here and in the two tables below.
    const std::pair<int, std::optional<std::string>> primaries[] = {
        {1, kCVImageBufferColorPrimaries_ITU_R_709_2}, {5, kCVImageBufferColorPrimaries_EBU_3213},
        {6, kCVImageBufferColorPrimaries_SMPTE_C},     {9, kCVImageBufferColorPrimaries_ITU_R_2020},
        {10, kCVImageBufferColorPrimaries_DCI_P3},     {11, kCVImageBufferColorPrimaries_DCI_P3},
        {12, kCVImageBufferColorPrimaries_P3_D65},     {2, std::nullopt},
        {22, std::nullopt}};
    for (const auto& [value, expected] : primaries) EXPECT_EQ(M::cvPrimariesValue(value), expected) << value;
    // 4 and 5 are different gammas in FFmpeg but both become UseGamma, so the string alone doesn't
    // say which exponent applies. 14 and 15, the 10-bit and 12-bit BT.2020 curves, also merge. 8,
    // linear light, has no string.
    const std::pair<int, std::optional<std::string>> transfers[] = {
        {1, kCVImageBufferTransferFunction_ITU_R_709_2},   {4, kCVImageBufferTransferFunction_UseGamma},
        {5, kCVImageBufferTransferFunction_UseGamma},      {7, kCVImageBufferTransferFunction_SMPTE_240M_1995},
        {8, std::nullopt},                                 {13, kCVImageBufferTransferFunction_sRGB},
        {14, kCVImageBufferTransferFunction_ITU_R_2020},   {15, kCVImageBufferTransferFunction_ITU_R_2020},
        {16, kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ}, {17, kCVImageBufferTransferFunction_SMPTE_ST_428_1},
        {18, kCVImageBufferTransferFunction_ITU_R_2100_HLG},   {2, std::nullopt}};
    for (const auto& [value, expected] : transfers) EXPECT_EQ(M::cvTransferValue(value), expected) << value;
    // 0 is FFmpeg's RGB, which has no YCbCr matrix to name, hence nullopt.
    const std::pair<int, std::optional<std::string>> matrices[] = {
        {1, kCVImageBufferYCbCrMatrix_ITU_R_709_2},     {5, kCVImageBufferYCbCrMatrix_ITU_R_601_4},
        {6, kCVImageBufferYCbCrMatrix_ITU_R_601_4},     {7, kCVImageBufferYCbCrMatrix_SMPTE_240M_1995},
        {9, kCVImageBufferYCbCrMatrix_ITU_R_2020},      {10, kCVImageBufferYCbCrMatrix_ITU_R_2020},
        {0, std::nullopt},                              {2, std::nullopt}};
    for (const auto& [value, expected] : matrices) EXPECT_EQ(M::cvMatrixValue(value), expected) << value;
}

TEST(ToneMapValues, BT709AttachmentsCarryTheirColourSpace) {
    const auto& bt709 = VideoColorMetadata::bt709();
    // 1 is the number that the primaries table above maps to the BT.709 string; for the range, 1
    // is FFmpeg's limited range.
    EXPECT_EQ(bt709.avPrimaries, 1);
    EXPECT_EQ(bt709.avRange, 1);
    const auto attachments = VideoColorMetadata::pixelBufferAttachments(bt709.cvPrimaries, bt709.cvTransfer, bt709.cvMatrix);
    EXPECT_EQ(attachments.string(kCVImageBufferColorPrimariesKey), kCVImageBufferColorPrimaries_ITU_R_709_2);
    EXPECT_EQ(attachments.string(kCVImageBufferTransferFunctionKey), kCVImageBufferTransferFunction_ITU_R_709_2);
    EXPECT_EQ(attachments.string(kCVImageBufferYCbCrMatrixKey), kCVImageBufferYCbCrMatrix_ITU_R_709_2);
    // No colour space is passed in: it has to come from the three values given.
    EXPECT_TRUE(attachments.contains(kCVImageBufferCGColorSpaceKey));
    // Only the values present.
    const auto partial = VideoColorMetadata::pixelBufferAttachments(std::nullopt, std::nullopt, bt709.cvMatrix);
    // A missing value leaves its key out altogether, and doesn't stop the matrix from being
    // attached.
    EXPECT_FALSE(partial.contains(kCVImageBufferColorPrimariesKey));
    EXPECT_FALSE(partial.contains(kCVImageBufferTransferFunctionKey));
    EXPECT_TRUE(partial.contains(kCVImageBufferYCbCrMatrixKey));
}
