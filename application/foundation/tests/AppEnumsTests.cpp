#include <gtest/gtest.h>

#include "application/foundation/AppEnums.h"
#include "application/foundation/SubtitleOSDLocation.h"

using namespace tavren;

TEST(AppEnums, RawValueTables) {
    EXPECT_FALSE(makeEnum<PlaylistEndedAction>(2));
    EXPECT_FALSE(makeEnum<PlaylistEndedAction>(3));
    EXPECT_EQ(makeEnum<PlaylistEndedAction>(4), PlaylistEndedAction::closeWindow);
    EXPECT_EQ(rawValue(PlaylistEndedAction::closeWindow), 4);
    for (int64_t raw : {4, 5, 11, 49}) EXPECT_FALSE(makeEnum<MouseEventAction>(raw)) << raw;
    EXPECT_EQ(makeEnum<MouseEventAction>(50), MouseEventAction::changeVolume);
    EXPECT_EQ(makeEnum<MouseEventAction>(20), MouseEventAction::play_pause);
    EXPECT_FALSE(makeEnum<ResizeCenter>(10));
    EXPECT_EQ(makeEnum<ResizeCenter>(9), ResizeCenter::bottomRight);
    EXPECT_FALSE(makeEnum<AspectRatio>(2));
    EXPECT_FALSE(makeEnum<AspectRatio>(150));
    EXPECT_EQ(makeEnum<AspectRatio>(143), AspectRatio::r_143_1);
    EXPECT_FALSE(makeEnum<DefaultWindowSize>(32766));
    EXPECT_EQ(makeEnum<DefaultWindowSize>(65535), DefaultWindowSize::fitScreen);
    EXPECT_EQ(makeEnum<MediaEndedAction>(2), MediaEndedAction::openNext);
    EXPECT_EQ(makeEnum<AnimationType>(2), AnimationType::slide);
    EXPECT_FALSE(makeEnum<Theme>(2));
    EXPECT_FALSE(makeEnum<FillingType>(-1));
    EXPECT_EQ(makeEnum<ImageFormat>(1), ImageFormat::jpeg);
    EXPECT_FALSE(makeEnum<RendererMode>(3));
}

TEST(AppEnums, ControlPanelTabTexts) {
    EXPECT_FALSE(makeControlPanelTab("Media"));
    EXPECT_FALSE(makeControlPanelTab(""));
    EXPECT_EQ(makeControlPanelTab("subtitle"), ControlPanelTab::subtitle);
    EXPECT_STREQ(rawValue(ControlPanelTab::playlist), "playlist");
}

TEST(AppEnums, ResolvedRendererMode) {
    struct Case {
        RendererMode mode;
        bool ffmpeg, audio;
        int level;
        RendererMode expected;
    };
    const Case cases[] = {
        {RendererMode::synchronizer, true, false, 13, RendererMode::displayLink},
        {RendererMode::synchronizer, false, false, 14, RendererMode::synchronizer},
        {RendererMode::automatic, true, true, 15, RendererMode::displayLink},
        {RendererMode::automatic, false, false, 15, RendererMode::displayLink},
        {RendererMode::automatic, true, false, 15, RendererMode::synchronizer},
        {RendererMode::automatic, true, false, 14, RendererMode::displayLink},
        {RendererMode::displayLink, true, false, 15, RendererMode::displayLink},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolvedRendererMode(c.mode, [&] { return c.ffmpeg; }, [&] { return c.audio; }, c.level),
                  c.expected);
    // An AVFoundation-backed media is never asked whether it is an audio file.
    bool askedAudio = false;
    resolvedRendererMode(RendererMode::automatic, [] { return false; }, [&] { return askedAudio = true; });
    EXPECT_FALSE(askedAudio);
}

TEST(AppEnums, SubtitleLocationRawValues) {
    using H = SubtitleOSDLocation::Horizontal;
    using V = SubtitleOSDLocation::Vertical;
    EXPECT_FALSE(makeEnum<H>(-2));
    EXPECT_FALSE(makeEnum<H>(2));
    EXPECT_FALSE(makeEnum<V>(4));
    EXPECT_EQ(makeEnum<V>(-2), V::upperLetterBox);
    const SubtitleOSDLocation location;
    EXPECT_EQ(location.horizontal, H::videoCenter);
    EXPECT_EQ(location.vertical, V::lowerLetterBox);
}
