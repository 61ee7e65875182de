#include <gtest/gtest.h>

#include <thread>

#include "platform/coreimage/CIFilter.h"

using namespace platform;

TEST(CIFilter, MakesKnownFiltersWithDefaults) {
    EXPECT_EQ(CIFilter::make("CINoSuchFilter"), nullptr);
    EXPECT_EQ(CIFilter::knownFilterNames().size(), 24u);
    auto controls = CIFilter::make("CIColorControls");
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->inputKeys(),
              (std::vector<std::string>{"inputImage", "inputSaturation", "inputBrightness", "inputContrast"}));
    EXPECT_EQ(controls->numberValue("inputSaturation"), 1.0);
    EXPECT_EQ(controls->numberValue("inputImage"), std::nullopt);
    auto contrast = controls->attributes("inputContrast");
    ASSERT_TRUE(contrast);
    EXPECT_EQ(contrast->sliderMin, 0.25);
    EXPECT_EQ(contrast->sliderMax, 4.0);
    EXPECT_EQ(contrast->displayName, "Contrast");
    EXPECT_TRUE(controls->isEnabled());
    auto pixellate = CIFilter::make("CIPixellate");
    EXPECT_EQ(pixellate->vectorValue("inputCenter"), (std::vector<double>{150, 150}));
}

TEST(CIFilter, CopyIsIndependent) {
    auto blur = CIFilter::make("CIGaussianBlur");
    blur->setNumberValue("inputRadius", 3);
    blur->setEnabled(false);
    auto copy = blur->copy();
    EXPECT_NE(copy, blur);
    EXPECT_EQ(copy->numberValue("inputRadius"), 3.0);
    EXPECT_FALSE(copy->isEnabled());
    copy->setNumberValue("inputRadius", 7);
    EXPECT_EQ(blur->numberValue("inputRadius"), 3.0);
    blur->setDefaults();
    EXPECT_EQ(blur->numberValue("inputRadius"), 10.0);
}

TEST(CIFilter, ValuesAreGuardedAgainstConcurrentEdits) {
    auto filter = CIFilter::make("CIMotionBlur");
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) filter->setNumberValue("inputRadius", i);
    });
    double sum = 0;
    for (int i = 0; i < 2000; ++i) sum += filter->numberValue("inputRadius").value_or(0);
    writer.join();
    EXPECT_GE(sum, 0);
    EXPECT_EQ(filter->numberValue("inputRadius"), 1999.0);
}
