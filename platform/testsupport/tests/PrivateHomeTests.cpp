#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/testsupport/TestSupport.h"

namespace fs = std::filesystem;

namespace {
bool isInside(const fs::path& path, const fs::path& folder) {
    const auto relative = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
    return !relative.empty() && *relative.begin() != "..";
}
}  // namespace

// Every program's settings, caches and data go to a folder of its own, never the user's.
TEST(PrivateHome, TheProgramsFoldersAreItsOwn) {
    const fs::path home = testsupport::homeDir();
    ASSERT_FALSE(home.empty());
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_EQ(std::getenv("HOME"), home.string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_TRUE(isInside(value, home)) << name << " = " << value;
        EXPECT_TRUE(fs::is_directory(value)) << name;
    }
}

// A death test's child is the program started again; it ends in _exit (or abort, or a signal), never removing the
// home it made. So its home is made inside its parent's, which the parent removes: nothing is left in the
// temporary folder, however the child ends.
TEST(PrivateHome, ADeathTestsChildLeavesNothingBehindInTheTemporaryFolder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path temporary = testsupport::makeTempDir("tmpdir");
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", temporary.c_str(), 1);
    EXPECT_EXIT(
        {
            // Here the test runs again in the child, whose home is its own, inside the one its parent names.
            const char* home = std::getenv("HOME");
            const char* parentHome = std::getenv("TAVREN_TEST_HOME");
            const bool own = home && parentHome && std::string(home) != parentHome && isInside(home, parentHome) &&
                             testsupport::homeDir() == home && fs::is_directory(home);
            _exit(own ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (previous) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(temporary)) << fs::begin(fs::directory_iterator(temporary))->path();
}

// What the program's static objects write as it ends (the settings store saves its file then) goes with its home:
// nothing of a finished program is left in the temporary folder.
TEST(PrivateHome, WhatTheProgramWritesAsItEndsGoesWithItsHome) {
    if (std::getenv("TAVREN_PRIVATE_HOME_PROBE")) {
        // The program started below: a static object that writes into the settings folder when it is destroyed.
        struct WritesAtExit {
            ~WritesAtExit() {
                testsupport::writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Tavren" / "saved-at-exit", "1");
            }
        };
        static WritesAtExit probe;
        SUCCEED();
        return;
    }
    const fs::path temporary = testsupport::makeTempDir("tmpdir-exit");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::string output;
    const std::string command = "TMPDIR='" + temporary.string() + "' TAVREN_PRIVATE_HOME_PROBE=1 '" + self.string() +
                                "' --gtest_filter=PrivateHome.WhatTheProgramWritesAsItEndsGoesWithItsHome 2>&1";
    ASSERT_EQ(testsupport::runCommand(command, &output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_TRUE(fs::is_empty(temporary)) << fs::begin(fs::directory_iterator(temporary))->path();
}
