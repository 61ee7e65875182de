#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavren;

namespace {

TEST(Localization, TablesAndMissingKeys) {
    EXPECT_EQ(localized("State > Muted"), "Muted");
    EXPECT_EQ(localized("No > Such Key At All"), "No > Such Key At All");
    EXPECT_EQ(localized("4yg-7s-B1O.title", "MainMenu"), "Normal Size");
    EXPECT_EQ(std::string(localizationKey(0)), "URL > Text Encoding");
    EXPECT_EQ(std::string(localizationKey(71)), "State > None");
    EXPECT_EQ(std::string(localizationKey(122)), "Import > Failed");
    EXPECT_EQ(std::string(localizationKey(123)), "");
    // every shared key with a category has an English text of its own
    for (std::string key : localizationKeys())
        if (key.find(" > ") != std::string::npos) {
            EXPECT_NE(localized(key), key) << key;
        }
}

TEST(Localization, FormatterChecksEveryConversion) {
    EXPECT_EQ(formatText("%ld items", {int64_t(3)}), "3 items");
    EXPECT_EQ(formatText("%.1f sec.", {0.25}), "0.2 sec.");
    EXPECT_EQ(formatText("%@ and %d", {std::string("x"), int64_t(2)}), "x and 2");
    EXPECT_EQ(formatText("%2$@ %1$@", {std::string("a"), std::string("b")}), "b a");
    EXPECT_EQ(formatText("100%%", {}), "100%");
    // a table text asking for more or other arguments than given reads nothing it was not given
    EXPECT_EQ(formatText("%d %d %s %n", {int64_t(1)}), "1 %d %s %n");
    EXPECT_EQ(formatText("%d", {std::string("text")}), "text");
    EXPECT_EQ(formatText("%@", {int64_t(5)}), "5");
    EXPECT_EQ(formatText("%.300f", {1.0}).size(), 102u);  // precision capped
    EXPECT_EQ(formatText("trailing %", {int64_t(1)}), "trailing %");
}

TEST(LocalizedTitles, CountsDelaysSpeedAndLetterBox) {
    EXPECT_EQ(itemCountText(0, true), "No item");
    EXPECT_EQ(itemCountText(1, true), "1 item");
    EXPECT_EQ(itemCountText(7, true), "7 items");
    EXPECT_EQ(itemCountText(0, false), "None");
    EXPECT_EQ(itemCountText(1, false), "1");
    EXPECT_EQ(itemCountText(12, false), "12");
    EXPECT_EQ(playlistCountText(3, 10, true), "3 / 10 filtered");
    EXPECT_EQ(playlistCountText(3, 10, false), "10 items");

    EXPECT_EQ(delayText(0.1), "0.1 sec.");
    EXPECT_EQ(delayText(0.15), "0.15 sec.");
    EXPECT_EQ(delayText(-0.25), "-0.25 sec.");
    EXPECT_EQ(delayText(2), "2.0 sec.");
    EXPECT_EQ(delayText(-1.5), "-1.5 sec.");
    // reals no integer can hold are formatted, never converted
    EXPECT_EQ(delayText(std::numeric_limits<double>::quiet_NaN()), "nan sec.");
    EXPECT_EQ(delayText(1e300).substr(0, 4), "1000");
    EXPECT_EQ(delayText(std::numeric_limits<double>::infinity()), "inf sec.");

    EXPECT_EQ(speechSpeedText(180.9f), "180 words/min.");
    EXPECT_EQ(speechSpeedText(-3.7f), "-3 words/min.");
    EXPECT_EQ(speechSpeedText(std::numeric_limits<float>::quiet_NaN()), "0 words/min.");
    EXPECT_EQ(speechSpeedText(1e30f), "9223372036854775807 words/min.");

    EXPECT_EQ(letterBoxTitle(0), "Default");
    EXPECT_EQ(letterBoxTitle(1), "Lower 1 Line");
    EXPECT_EQ(letterBoxTitle(-1), "Upper 1 Line");
    EXPECT_EQ(letterBoxTitle(4), "Lower 4 Lines");
    EXPECT_EQ(letterBoxTitle(-3), "Upper 3 Lines");
    EXPECT_EQ(letterBoxTitle(std::numeric_limits<int64_t>::min()), "Upper 9223372036854775807 Lines");
}

TEST(LocalizedTitles, EnumerationKeys) {
    EXPECT_EQ(titleKey(MouseEventAction::play_pause), "MouseEventAction.playPause");
    EXPECT_EQ(title(MouseEventAction::play_pause), "Play / Pause");
    EXPECT_EQ(titleKey(VideoDecodeMode::hardware_retry), "VideoDecodeMode.hardwareRetry");
    EXPECT_EQ(title(VideoDecodeMode::software, true), "Software(FFMpeg)");
    EXPECT_EQ(title(VideoDecodeMode::hardware, true), "Hardware(system)");
    EXPECT_EQ(title(VideoDecodeMode::hardware, false), "Hardware");
    EXPECT_EQ(titleKey(PlaylistEndedAction::closeWindow), "PlaylistEndedAction.closeWindow");
    EXPECT_EQ(titleKey(SubtitleOSDLocation::Vertical::lowerLetterBox),
              "PlayerLayer.SubtitleOSD.Location.Vertical.lowerLetterBox");
    EXPECT_EQ(titleKey(SubtitleOSDLocation::Horizontal::screenLeft), "PlayerLayer.SubtitleOSD.Location.Horizontal.screenLeft");
    EXPECT_EQ(titleKey(RendererMode::displayLink), "RendererMode.displayLink");
    EXPECT_EQ(titleKey(OmbrelError(OmbrelError::playerInUse)), "OmbrelError.playerInUse");
    EXPECT_EQ(titleKey(AspectRatio::r_235_1), "AspectRatio.r_235_1");
    EXPECT_EQ(titleKey(FillingType::stretch), "FillingType.stretch");
    EXPECT_EQ(titleKey(MediaEndedAction::openNext), "MediaEndedAction.openNext");
    EXPECT_EQ(repeatModeTitle(1), "Repeat All");
    EXPECT_EQ(defaultSizeTitle(DefaultWindowSize::current), "Keep Current Size");
    EXPECT_EQ(defaultSizeTitle(DefaultWindowSize::half), "Half Size");
    EXPECT_EQ(defaultSizeTitle(DefaultWindowSize::fitScreen), "Fit to Screen");
    EXPECT_EQ(encodingTitle(platform::StringEncoding::invalid), "Automatic");
    EXPECT_EQ(encodingTitle(platform::StringEncoding::dosKorean), "Korean (Windows, DOS)");
    // every case of every enumeration has an English text
    for (auto v : allCases<PlaylistEndedAction>()) EXPECT_NE(title(v), titleKey(v));
    for (auto v : allCases<MediaEndedAction>()) EXPECT_NE(title(v), titleKey(v));
    for (auto v : allCases<MouseEventAction>()) EXPECT_NE(title(v), titleKey(v));
    for (auto v : allCases<AspectRatio>()) EXPECT_NE(title(v), titleKey(v));
    for (auto v : allCases<FillingType>()) EXPECT_NE(title(v), titleKey(v));
    for (auto v : allCases<SubtitleOSDLocation::Horizontal>()) EXPECT_NE(title(v), titleKey(v));
    for (auto v : allCases<SubtitleOSDLocation::Vertical>()) EXPECT_NE(title(v), titleKey(v));
    for (auto v : allCases<VideoDecodeMode>()) EXPECT_NE(title(v), titleKey(v));
    for (auto v : allCases<RendererMode>()) EXPECT_NE(title(v), titleKey(v));
    for (int code = 0; code < 6; ++code) EXPECT_NE(title(*OmbrelError::fromCode(code)), titleKey(*OmbrelError::fromCode(code)));
}

}  // namespace
