#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "platform/security/Keychain.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// One private bus and keyring per test program, started on first use.
testsupport::SecretServiceSession* secrets() {
    static testsupport::SecretServiceSession* session = [] {
        auto* s = new testsupport::SecretServiceSession();
        if (!s->start(testsupport::makeTempDir("secrets"))) {
            ADD_FAILURE() << "no Secret Service for the test: " << s->error();
        }
        return s;
    }();
    return session;
}

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::haveProgram("gnome-keyring-daemon"))
            << "gnome-keyring-daemon is not installed (scripts/packages/farshore.txt)";
        ASSERT_TRUE(secrets()->error().empty()) << secrets()->error();
    }
};

}  // namespace

TEST_F(KeychainTest, StoresReplacesAndRemovesTheTextOfAnAccount) {
    Keychain keychain("com.tavren.Tavren");
    EXPECT_TRUE(Keychain::isAvailable());
    KeychainStatus status;
    EXPECT_EQ(keychain.password("A", &status), std::nullopt);
    EXPECT_EQ(status, KeychainStatus::notFound);

    EXPECT_EQ(keychain.setPassword("first p\xC3\xA4ss", "A"), KeychainStatus::success);
    EXPECT_EQ(keychain.password("A", &status), "first p\xC3\xA4ss");
    EXPECT_EQ(status, KeychainStatus::success);
    EXPECT_EQ(keychain.setPassword("second", "A"), KeychainStatus::success);
    EXPECT_EQ(keychain.password("A"), "second");

    // An empty text is a password like any other.
    EXPECT_EQ(keychain.setPassword("", "B"), KeychainStatus::success);
    EXPECT_EQ(keychain.password("B"), "");

    // Accounts and services are separate items.
    Keychain other("com.tavren.Other");
    EXPECT_EQ(other.password("A"), std::nullopt);
    EXPECT_EQ(other.setPassword("other", "A"), KeychainStatus::success);
    EXPECT_EQ(keychain.password("A"), "second");

    EXPECT_EQ(keychain.removePassword("A"), KeychainStatus::success);
    EXPECT_EQ(keychain.password("A"), std::nullopt);
    EXPECT_EQ(other.password("A"), "other");
    // Removing what is not there is no error.
    EXPECT_EQ(keychain.removePassword("never-stored"), KeychainStatus::success);
}

TEST_F(KeychainTest, FindsItemsWrittenByAnyProgramUnderTheSameServiceAndAccount) {
    // Another writer with its own schema name but the same two attributes.
    static const SecretSchema foreign = {"org.example.SomeOtherSchema",
                                         SECRET_SCHEMA_NONE,
                                         {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "x", "from-elsewhere", nullptr, &error,
                                           "service", "com.tavren.Tavren", "account", "C", nullptr));
    Keychain keychain("com.tavren.Tavren");
    EXPECT_EQ(keychain.password("C"), "from-elsewhere");
    EXPECT_EQ(keychain.removePassword("C"), KeychainStatus::success);
    EXPECT_EQ(keychain.password("C"), std::nullopt);
}

// Runs in a child process of its own so that no bus connection of another test is reused.
TEST(KeychainWithoutService, SavesNothingAnywhereAndSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fs::path bogus = testsupport::homeDir() / "no-bus-here";
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bogus.string()).c_str(), 1);
            Keychain keychain("com.tavren.Tavren");
            bool ok = !Keychain::isAvailable();
            ok = ok && keychain.setPassword("do-not-keep-me", "D") == KeychainStatus::unavailable;
            KeychainStatus status;
            ok = ok && !keychain.password("D", &status) && status == KeychainStatus::unavailable;
            ok = ok && keychain.removePassword("D") == KeychainStatus::unavailable;
            // No clear-text copy anywhere under the program's folders.
            for (const auto& entry : fs::recursive_directory_iterator(testsupport::homeDir()))
                if (entry.is_regular_file() &&
                    testsupport::readFile(entry.path()).find("do-not-keep-me") != std::string::npos)
                    ok = false;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
