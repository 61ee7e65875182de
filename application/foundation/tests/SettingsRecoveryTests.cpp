#include <gtest/gtest.h>

#include "application/foundation/SettingsRecovery.h"

using namespace tavren;
using Recovery = platform::UserDefaults::Recovery;

TEST(SettingsRecoveryNotice, SaysWhatWasRestoredOrResetAndWhereTheDamagedFileIs) {
    EXPECT_FALSE(settingsRecoveryNotice(Recovery{}));

    Recovery restored;
    restored.outcome = Recovery::Outcome::restored;
    restored.problem = "binary property list: bad trailer";
    restored.movedAside = "/home/u/.config/Tavren/com.tavren.Tavren.plist.corrupt-20260101-101010";
    restored.restoredFrom = "/home/u/.config/Tavren/com.tavren.Tavren.plist.last-good";
    auto notice = settingsRecoveryNotice(restored);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->message, "Your settings were restored from their last good copy.");
    EXPECT_EQ(notice->informative,
              "The settings file could not be read (binary property list: bad trailer), so the settings as they were "
              "last read or saved were restored. The damaged file was kept as "
              "\u201c/home/u/.config/Tavren/com.tavren.Tavren.plist.corrupt-20260101-101010\u201d.");

    Recovery reset;
    reset.outcome = Recovery::Outcome::reset;
    reset.problem = "not a dictionary";
    notice = settingsRecoveryNotice(reset);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->message, "Your settings were reset to their defaults.");
    EXPECT_EQ(notice->informative,
              "The settings file could not be read (not a dictionary) and no good copy of it was left. The damaged "
              "file could not be moved aside, so changes will not be saved this session.");

    Recovery partial;
    partial.outcome = Recovery::Outcome::partial;
    partial.problem = "text holds a NUL character";
    partial.leftOut = {"Tavren_subtitleFont"};
    partial.movedAside = "/home/u/.config/Tavren/com.tavren.Tavren.plist.corrupt-20260101-101010";
    notice = settingsRecoveryNotice(partial);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->message, "One of your settings could not be read and was reset.");
    EXPECT_EQ(notice->informative,
              "The settings file held text that cannot be kept (text holds a NUL character) in "
              "\u201cTavren_subtitleFont\u201d. Every other setting was kept. The damaged file was kept as "
              "\u201c/home/u/.config/Tavren/com.tavren.Tavren.plist.corrupt-20260101-101010\u201d.");
}
