#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "application/foundation/SettingsKey.h"

using namespace tavren::defaults;

TEST(SettingsKeys, DistinctKeysAndExactLookup) {
    const auto keys = allKeys();
    ASSERT_EQ(keys.size(), 150u);
    std::set<std::string> raws;
    std::unordered_set<Key> hashed(keys.begin(), keys.end());
    EXPECT_EQ(hashed.size(), 150u);
    for (Key key : keys) {
        EXPECT_TRUE(raws.insert(rawValue(key)).second) << rawValue(key);
        EXPECT_EQ(makeKey(rawValue(key)), key);
        EXPECT_EQ(keyOfStoredName(storedName(key)), key);
    }
    EXPECT_EQ(keys.front(), Key::preferencesPage);
    EXPECT_EQ(keys.back(), Key::needsUpdateDefaultApps);
    EXPECT_EQ(rawValue(Key::videoDecodeMode), "videoDecodeType");
    EXPECT_EQ(storedName(Key::videoDecodeMode), "Tavren_videoDecodeType");
    EXPECT_EQ(storedName(Key::seekInterval0), "Tavren_seekInterval0");

    EXPECT_EQ(makeKey("videoDecodeType"), Key::videoDecodeMode);
    for (const char* text : {"videoDecodeMode", "Theme", "theme ", " theme", "", "v1URL", "Tavren_theme", "THEME"})
        EXPECT_EQ(makeKey(text), std::nullopt) << text;
    EXPECT_EQ(makeKey("theme"), Key::theme);
    EXPECT_EQ(keyOfStoredName("Tavren_"), std::nullopt);
    EXPECT_EQ(keyOfStoredName("theme"), std::nullopt);
    EXPECT_EQ(keyOfStoredName("Tavren_videoDecodeMode"), std::nullopt);
}

TEST(SettingsKeys, Kinds) {
    EXPECT_EQ(valueKind(Key::volume), ValueKind::real32);
    EXPECT_EQ(valueKind(Key::animationDuration), ValueKind::real64);
    EXPECT_EQ(valueKind(Key::statusMessageStyle), ValueKind::data);
    EXPECT_EQ(valueKind(Key::audioDeviceInfo), ValueKind::dataArray);
    EXPECT_EQ(valueKind(Key::userShortcuts), ValueKind::textDictionary);
    EXPECT_EQ(valueKind(Key::languageSubtitleOutputs), ValueKind::dataDictionary);
}
