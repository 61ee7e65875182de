#include <gtest/gtest.h>

#include <QCoreApplication>

#include "SystemTestSupport.h"
#include "platform/system/PowerAssertions.h"

using platform::PowerAssertions;

namespace {

TEST(PowerAssertions, TheDisplayIsKeptAwakeThroughTheScreenSaver) {
    static int argc = 1;
    static char name[] = "platform_system_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    auto* bus = systemtests::sharedSessionBus();
    ASSERT_TRUE(bus);

    // No screen saver on the bus: nothing is held, and a later try can succeed.
    EXPECT_EQ(PowerAssertions::createDisplayAssertion("Tavren Playing"), 0u);

    const auto folder = testsupport::makeTempDir("saver");
    const auto log = folder / "calls.log";
    testsupport::TestProcess saver;
    ASSERT_TRUE(saver.start({FAKE_SCREENSAVER, log.string()}, folder / "saver.log", {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}}));
    uint32_t cookie = 0;
    for (int i = 0; i < 500 && cookie == 0; ++i) {
        cookie = PowerAssertions::createDisplayAssertion("Tavren Playing");
        if (cookie == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(cookie, 41u);
    PowerAssertions::releaseDisplayAssertion(cookie);
    PowerAssertions::releaseDisplayAssertion(0);  // nothing held: no call
    EXPECT_EQ(testsupport::readFile(log), "inhibit 41 Tavren Tavren Playing\nuninhibit 41\n");
    saver.stop();
}

TEST(PowerAssertions, NoSystemBusOrLoginManagerLeavesNothingHeld) {
    static int argc = 1;
    static char name[] = "platform_system_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    // This machine's system bus may be absent or have no logind: either way the answer is 0, not a hang.
    const uint32_t id = PowerAssertions::createSystemAssertion("Tavren AirPlay Session");
    EXPECT_EQ(PowerAssertions::heldSystemAssertions(), id ? 1u : 0u);
    PowerAssertions::releaseSystemAssertion(id);
    EXPECT_EQ(PowerAssertions::heldSystemAssertions(), 0u);
}

}  // namespace
