#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "application/foundation/ValueExtensions.h"
#include "application/values/LanguageCode.h"
#include "platform/foundation/NumericConversion.h"

using namespace tavren;

TEST(ValueExtensions, Rounding) {
    struct Case {
        double x, tenths, hundredths;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2.25, 2.3, 2.25}, {-2.25, -2.3, -2.25}, {0.125, 0.1, 0.13}, {-0.125, -0.1, -0.13},
        {0, 0, 0},         {1e300, 1e300, 1e300}, {inf, inf, inf},    {-inf, -inf, -inf},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(roundedToTenths(c.x), c.tenths) << c.x;
        EXPECT_DOUBLE_EQ(roundedToHundredths(c.x), c.hundredths) << c.x;
    }
    EXPECT_TRUE(std::isnan(roundedToTenths(std::nan(""))));
    // Just below the largest step count that fits.
    EXPECT_DOUBLE_EQ(roundedToTenths(9.0e17), 9.0e17);
}

// Steps summed in decimal land on the decimal they name; rounded, halves go away from zero.
TEST(ValueExtensions, DecimalSteps) {
    struct Case {
        float value;
        long steps;
        int digits;
        bool rounded;
        double expected;
    };
    for (const auto& c : std::vector<Case>{{0.25f, 1, 1, true, 0.4},      {0.45f, 1, 1, true, 0.6},
                                           {0.45f, -1, 1, true, 0.4},     {0.65f, -1, 1, true, 0.6},
                                           {0.33f, 1, 1, true, 0.4},      {0.5f, 1, 2, true, 0.51},
                                           {0.349f, 1, 2, true, 0.36},    {0.3449f, 1, 1, true, 0.4},
                                           {0.6f, 1, 1, false, 0.7},      {0.7f, 1, 1, false, 0.8},
                                           {1.0f, -1, 1, false, 0.9},     {0.25f, 1, 1, false, 0.35},
                                           {0.05f, -1, 1, true, -0.1},    {-0.25f, -1, 1, true, -0.4},
                                           {3.95f, 1, 1, true, 4.1},      {400.0f, -1, 1, false, 399.9},
                                           {1e-30f, 1, 1, false, 0.1},    {0.0f, 3, 2, false, 0.03}})
        EXPECT_EQ(decimalStep(c.value, c.steps, c.digits, c.rounded), static_cast<float>(c.expected))
            << c.value << " " << c.steps << " " << c.digits << " " << c.rounded;
    // Too large to hold the step, or not finite: the plain sum.
    EXPECT_EQ(decimalStep(3e30f, 1, 1, true), 3e30f);
    EXPECT_TRUE(std::isnan(decimalStep(std::nanf(""), 1, 1, true)));
    EXPECT_EQ(decimalStep(std::numeric_limits<float>::infinity(), -1, 1, true), std::numeric_limits<float>::infinity());
}

TEST(ValueExtensions, VolumeInfoText) {
    for (const auto& [volume, text] : std::vector<std::pair<float, std::string>>{
             {0.9f, "0.9"}, {1.0f, "1.0"}, {0.25f, "0.25"}, {0.95f, "0.95"}, {0.0f, "0.0"}, {400.0f, "400.0"}})
        EXPECT_EQ(volumeInfoText(volume), text) << volume;
    EXPECT_EQ(volumeInfoText(std::nanf("")), "");
}

TEST(ValueExtensions, SizeTextAndConversions) {
    EXPECT_EQ(sizeText(1920.7, 1080.2), "1920 \u00d7 1080");
    EXPECT_EQ(sizeText(-3.9, 0), "-3 \u00d7 0");
    EXPECT_EQ(sizeText(std::nan(""), 1e300), "0 \u00d7 9223372036854775807");
    EXPECT_EQ(platform::truncatedInteger(-1e300), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(platform::truncatedInteger<int32_t>(3e9), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(platform::truncatedInteger<uint8_t>(-4.0), 0);
    EXPECT_EQ(platform::roundedInteger(2.5), 3);
    EXPECT_EQ(platform::roundedInteger(-2.5), -3);
    EXPECT_TRUE(platform::fitsInteger(9223372036854774784.0));
    EXPECT_FALSE(platform::fitsInteger(9223372036854775808.0));
    EXPECT_TRUE(platform::fitsInteger(-9223372036854775808.0));
    EXPECT_FALSE(platform::fitsInteger<uint64_t>(-1.0));
    EXPECT_TRUE(platform::fitsInteger<uint64_t>(-0.5));
}

TEST(ValueExtensions, WritingDirection) {
    using namespace legacyencoding;
    EXPECT_EQ(writingDirection(4 /* UTF-8 */), tavren::WritingDirection::natural);
    EXPECT_EQ(writingDirection(windowsArabic), tavren::WritingDirection::rightToLeft);
    EXPECT_EQ(writingDirection(isoLatinHebrew), tavren::WritingDirection::rightToLeft);
    EXPECT_EQ(writingDirection(kCF | 0x0417), tavren::WritingDirection::rightToLeft);
    EXPECT_EQ(writingDirection(windowsCyrillic), tavren::WritingDirection::natural);
}
