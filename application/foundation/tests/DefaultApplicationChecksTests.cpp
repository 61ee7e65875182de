#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "application/foundation/DefaultApplicationChecks.h"
#include "application/foundation/Settings.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/DefaultApplications.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

TEST(DefaultApplicationChecks, TheDeclaredTypesComeFromTheApplicationInformation) {
    const auto extensions = documentTypeExtensions();
    EXPECT_EQ(extensions.size(), 31u);
    ASSERT_FALSE(extensions.empty());
    EXPECT_EQ(extensions.front(), "mkv");
    EXPECT_NE(std::find(extensions.begin(), extensions.end(), "srt"), extensions.end());
    EXPECT_EQ(extensions.back(), "pls");
}

TEST(DefaultApplicationChecks, TheLaunchCheckRenewsOnlyTypesThePlayerAlreadyOpens) {
    auto store = platform::UserDefaults::standard();
    defaults::registerAppDefaults(*store);
    const std::string list = platform::DefaultApplications::userListPath();
    const std::string before = "[Default Applications]\nvideo/x-matroska=com.tavren.Tavren.desktop;other.desktop;\n"
                               "video/mp4=other.desktop;\n";
    testsupport::writeFile(list, before);

    store->set("Tavren_needsUpdateDefaultApps", platform::PlistValue(false));
    updateDefaultApplicationsIfNeeded();
    EXPECT_EQ(testsupport::readFile(list), before);  // nothing read or written

    store->removeObject("Tavren_needsUpdateDefaultApps");  // the registered default: on
    updateDefaultApplicationsIfNeeded();
    EXPECT_FALSE(store->boolValue("Tavren_needsUpdateDefaultApps"));
    EXPECT_EQ(platform::DefaultApplications::defaultApplication("video/x-matroska"), "com.tavren.Tavren.desktop");
    EXPECT_EQ(platform::DefaultApplications::defaultApplication("video/mp4"), "other.desktop");

    makeDefaultApplication("mp4");
    EXPECT_EQ(platform::DefaultApplications::defaultApplication("video/mp4"), "com.tavren.Tavren.desktop");
}

// At launch the renewal runs off the main thread: the call returns before the files change, the files are renewed as
// by the synchronous check, and the setting goes off on the main queue, where the completion runs.
TEST(DefaultApplicationChecks, TheLaunchRenewalRunsInTheBackgroundAndEndsOnTheMainQueue) {
    auto store = platform::UserDefaults::standard();
    defaults::registerAppDefaults(*store);
    const std::string list = platform::DefaultApplications::userListPath();
    testsupport::writeFile(list, "[Default Applications]\nvideo/x-matroska=com.tavren.Tavren.desktop;other.desktop;\n"
                                 "video/mp4=other.desktop;\n");
    store->removeObject("Tavren_needsUpdateDefaultApps");
    ASSERT_TRUE(store->boolValue("Tavren_needsUpdateDefaultApps"));

    std::atomic<bool> done{false};
    std::thread::id doneThread;
    updateDefaultApplicationsInBackgroundIfNeeded([&] {
        doneThread = std::this_thread::get_id();
        done = true;
    });
    EXPECT_TRUE(store->boolValue("Tavren_needsUpdateDefaultApps"));  // turned off on the main queue only
    for (int i = 0; i < 3000 && !done; ++i) {
        platform::DispatchQueue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(doneThread, std::this_thread::get_id());
    EXPECT_FALSE(store->boolValue("Tavren_needsUpdateDefaultApps"));
    EXPECT_EQ(platform::DefaultApplications::defaultApplication("video/x-matroska"), "com.tavren.Tavren.desktop");
    EXPECT_EQ(platform::DefaultApplications::defaultApplication("video/mp4"), "other.desktop");

    // With the setting off nothing is read or written, and the completion runs at once.
    const std::string after = testsupport::readFile(list);
    bool ranAtOnce = false;
    updateDefaultApplicationsInBackgroundIfNeeded([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);
    EXPECT_EQ(testsupport::readFile(list), after);
}

}  // namespace
}  // namespace tavren
