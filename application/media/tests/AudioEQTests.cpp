#include <gtest/gtest.h>

#include "application/media/AudioEQ.h"

using namespace tavren;

TEST(AudioEQValues, BuiltInsAndEquality) {
    const auto& presets = AudioEQ::builtInPresets();
    ASSERT_EQ(presets.size(), 23u);
    for (size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].id, static_cast<int64_t>(i + 1));
        EXPECT_EQ(presets[i].values.size(), AudioEQ::bandCount);
    }
    EXPECT_EQ(presets[6].name, "Eletronic");
    EXPECT_EQ(presets[13].name, "Perfect :)");
    EXPECT_EQ(presets[13].values[8], 11.0f);
    EXPECT_EQ(presets[0].values[0], 4.7f);
    EXPECT_EQ(presets[16].name, "R&B");
    for (int64_t id : {1, 23}) EXPECT_TRUE(AudioEQ::isBuiltInPreset(id));
    for (int64_t id : {0, 24, 100}) EXPECT_FALSE(AudioEQ::isBuiltInPreset(id));

    AudioEQ a{100, "Mine", std::vector<float>(10, 1.0f)}, b = a;
    EXPECT_EQ(a, b);
    b.values.back() = 2.0f;
    EXPECT_NE(a, b);
    b.values.assign(9, 1.0f);
    EXPECT_NE(a, b);
}
