// The version gate: the newest version by default, an injected one while a test sets it.
#include <gtest/gtest.h>

#include "platform/foundation/OperatingSystemVersion.h"
#include "platform/testsupport/OperatingSystemVersionTestAccess.h"

using namespace platform;

TEST(OperatingSystemVersion, AnswersTheNewestUnlessAVersionIsInjected) {
    EXPECT_EQ(operatingSystemVersion(), kNewestOperatingSystemVersion);
    EXPECT_TRUE(isOperatingSystemAtLeastVersion(kNewestOperatingSystemVersion));
    EXPECT_FALSE(isOperatingSystemAtLeastVersion({kNewestOperatingSystemVersion.majorVersion + 1, 0, 0}));

    OperatingSystemVersionTestAccess::setVersion(OperatingSystemVersion{12, 6, 1});
    const std::pair<OperatingSystemVersion, bool> cases[] = {
        {{12, 6, 1}, true}, {{12, 6, 0}, true}, {{12, 7, 0}, false}, {{13, 0, 0}, false}, {{11, 9, 9}, true}};
    for (const auto& [asked, expected] : cases)
        EXPECT_EQ(isOperatingSystemAtLeastVersion(asked), expected)
            << asked.majorVersion << "." << asked.minorVersion << "." << asked.patchVersion;
    OperatingSystemVersionTestAccess::setVersion(std::nullopt);
    EXPECT_EQ(operatingSystemVersion(), kNewestOperatingSystemVersion);
}
