#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "SystemTestSupport.h"
#include "platform/system/Workspace.h"

using platform::Workspace;

namespace {

// The file manager on the bus is asked to show the file itself, by its URI (a name with a space and a '#' stays one
// item, escaped); paths that are not absolute are refused before anything is asked.
TEST(Workspace, TheFileManagerShowsTheFileByItsURI) {
    static int argc = 1;
    static char name[] = "platform_system_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    auto* bus = systemtests::sharedSessionBus();
    ASSERT_TRUE(bus);

    const auto folder = testsupport::makeTempDir("reveal");
    const auto log = folder / "calls.log";
    testsupport::TestProcess manager;
    ASSERT_TRUE(manager.start({FAKE_FILEMANAGER, log.string()}, folder / "manager.log",
                              {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}}));
    const auto file = folder / "Season 1 #2.mkv";
    testsupport::writeFile(file, "x");
    // Asked only once the manager holds its name, so the folder fallback never runs here.
    bool ready = false;
    for (int i = 0; i < 250 && !ready; ++i) {
        auto reply = QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.FileManager1"));
        ready = reply.isValid() && reply.value();
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ready) << testsupport::readFile(folder / "manager.log");
    ASSERT_TRUE(Workspace::selectFile(file.string()));
    const std::string lines = testsupport::readFile(log);
    const std::string expected = "show file://" + folder.string() + "/Season%201%20%232.mkv startup=\n";
    EXPECT_NE(lines.find(expected), std::string::npos) << lines;

    EXPECT_FALSE(Workspace::selectFile(""));
    EXPECT_FALSE(Workspace::selectFile("relative/movie.mkv"));
    manager.stop();
}

}  // namespace

namespace {

// Web pages and new e-mails open through the desktop's default handler, started directly with the address as its
// one argument; any other scheme, or an address with blanks, starts nothing.
TEST(Workspace, OnlyWebPagesAndMailAddressesReachTheDefaultHandler) {
    const auto folder = testsupport::makeTempDir("open-url");
    const auto log = folder / "opened.log";
    const auto handler = folder / "xdg-open";
    testsupport::writeFile(handler, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + log.string() + "'\n");
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (folder.string() + ":" + savedPath).c_str(), 1);

    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/tavren", true},
        {"HTTP://example.org/a?b=c d", false},  // a blank
        {"mailto:someone@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"", false},
        {"https:", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Workspace::openURL(c.url), c.opens) << c.url;
    std::string lines;
    for (int i = 0; i < 250; ++i) {
        lines = testsupport::readFile(log);
        if (std::count(lines.begin(), lines.end(), '\n') >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_NE(lines.find("1|https://example.org/tavren\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("1|mailto:someone@example.org\n"), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

}  // namespace
