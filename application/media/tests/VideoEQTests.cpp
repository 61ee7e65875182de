#include <gtest/gtest.h>

#include "application/media/VideoEQ.h"

using namespace tavren;
using platform::CIFilter;

TEST(VideoEQValue, EqualityByFilterIdentity) {
    auto a = CIFilter::make("CIGaussianBlur"), b = CIFilter::make("CISepiaTone");
    const VideoEQ one{5, "Warm", {a, b}};
    EXPECT_EQ(one, (VideoEQ{5, "Warm", {a, b}}));
    EXPECT_NE(one, (VideoEQ{5, "Warm", {b, a}}));
    EXPECT_NE(one, (VideoEQ{5, "Warm", {a->copy(), b}}));
    EXPECT_NE(one, (VideoEQ{6, "Warm", {a, b}}));
}

TEST(VideoEQValue, WorkingCopyAndDefault) {
    auto a = CIFilter::make("CIGaussianBlur"), b = CIFilter::make("CISepiaTone");
    a->setNumberValue("inputRadius", 4);
    const VideoEQ warm{5, "Warm", {a, b}};
    const VideoEQ copy = VideoEQ::copied(warm);
    EXPECT_EQ(copy.id, 0);
    EXPECT_TRUE(copy.name.empty());
    ASSERT_EQ(copy.filters.size(), 2u);
    EXPECT_NE(copy.filters[0], a);
    EXPECT_EQ(copy.filters[0]->numberValue("inputRadius"), 4.0);
    EXPECT_EQ(copy.filters[1]->name(), "CISepiaTone");
    const VideoEQ working{0, "", {a}};
    EXPECT_EQ(VideoEQ::copied(working), working);
    EXPECT_TRUE(VideoEQ::copied(VideoEQ{3, "Empty", {}}).filters.empty());

    const VideoEQ def = VideoEQ::defaultValue();
    EXPECT_EQ(def.id, -1);
    EXPECT_EQ(def.name, "default");
    ASSERT_EQ(def.filters.size(), 1u);
    EXPECT_EQ(def.filters[0]->name(), "CIColorControls");
    EXPECT_FALSE(def.filters[0]->isEnabled());
}
