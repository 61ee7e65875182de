/*
 * Checks which file types the player declares and how it claims them in the user's list of default
 * applications. The launch check is guarded by a stored flag and leaves other applications' types
 * alone, while an explicit request takes a type over.
 */
#include <gtest/gtest.h>

#include "application/foundation/Settings.h"
#include "application/shell/DefaultApplicationChecks.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/DefaultApplications.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

TEST(DefaultApplicationChecks, TheDeclaredTypesComeFromTheApplicationInformation) {
    const auto extensions = documentTypeExtensions();
    EXPECT_EQ(extensions.size(), 31u);
    ASSERT_FALSE(extensions.empty());
    // The first and last entries are pinned, so the declared order counts as well as the number.
    EXPECT_EQ(extensions.front(), "mkv");
    EXPECT_NE(std::find(extensions.begin(), extensions.end(), "srt"), extensions.end());
    EXPECT_EQ(extensions.back(), "pls");
}

TEST(DefaultApplicationChecks, TheLaunchCheckRenewsOnlyTypesThePlayerAlreadyOpens) {
    auto store = platform::UserDefaults::standard();
    defaults::registerAppDefaults(*store);
    const std::string list = platform::DefaultApplications::userListPath();
    // The player comes first for Matroska and is absent for MP4, which gives one type to renew and
    // one to leave alone.
    const std::string before = "[Default Applications]\nvideo/x-matroska=com.tavren.Tavren.desktop;other.desktop;\n"
                               "video/mp4=other.desktop;\n";
    testsupport::writeFile(list, before);

    store->set("Tavren_needsUpdateDefaultApps", platform::PlistValue(false));
    updateDefaultApplicationsIfNeeded();
    EXPECT_EQ(testsupport::readFile(list), before);  // nothing read or written

    store->removeObject("Tavren_needsUpdateDefaultApps");  // the registered default: on
    updateDefaultApplicationsIfNeeded();
    // The check switches its own flag off, so it does not run again on the next launch.
    EXPECT_FALSE(store->boolValue("Tavren_needsUpdateDefaultApps"));
    EXPECT_EQ(platform::DefaultApplications::defaultApplication("video/x-matroska"), "com.tavren.Tavren.desktop");
    EXPECT_EQ(platform::DefaultApplications::defaultApplication("video/mp4"), "other.desktop");

    // An explicit request replaces the other application that the launch check had spared.
    makeDefaultApplication("mp4");
    EXPECT_EQ(platform::DefaultApplications::defaultApplication("video/mp4"), "com.tavren.Tavren.desktop");
}

}  // namespace
}  // namespace tavren
