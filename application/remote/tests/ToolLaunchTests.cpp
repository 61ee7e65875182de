// The extraction tool at the product's launch: putting the product together starts the tool check on a background
// queue, which installs the verified tool from the loopback release server while the main thread does nothing; with no
// signing key set nothing is downloaded at all. Each test puts the product together once, so each runs in its own
// process (as CTest runs them).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "application/remote/YTDLPController.h"
#include "application/remote/YTDLPInstaller.h"
#include "application/remote/tests/SignedTools.h"
#include "application/wiring/ProductWiring.h"
#include "platform/crypto/Digest.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/tests/servers/TestServers.h"

using farshore::testservers::ScriptedHTTPServer;

namespace tavren {
namespace {

struct LaunchRelease {
    std::string armoredKey, tool, sums, signature;
};

// A throwaway signing key, a tool script over 1 MiB that records any run, its digest list and the list's signature.
LaunchRelease makeLaunchRelease(const std::filesystem::path& records) {
    LaunchRelease r;
    const auto home = testsupport::makeTempDir("gpg");
    ::chmod(home.c_str(), 0700);
    const std::string gpg = "GNUPGHOME='" + home.string() + "' gpg --batch --quiet ";
    EXPECT_EQ(testsupport::runCommand(gpg + "--passphrase '' --quick-gen-key 'Tavren Test <test@127.0.0.1>' ed25519 sign "
                                            "never 2>/dev/null"),
              0);
    EXPECT_EQ(testsupport::runCommand(gpg + "--armor --export", &r.armoredKey), 0);
    r.tool = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (records / "argv").string() + "'\n#";
    r.tool += std::string(1100000 - r.tool.size() - 1, 'x') + "\n";
    r.sums = platform::hexString(platform::SHA256::hash(std::string_view(r.tool))) + "  " +
             YTDLPInstaller::releaseFileName + "\n";
    const auto folder = testsupport::makeTempDir("sign");
    testsupport::writeFile(folder / "SUMS", r.sums);
    EXPECT_EQ(testsupport::runCommand(gpg + "--yes --detach-sign -o '" + (folder / "SUMS.sig").string() + "' '" +
                                      (folder / "SUMS").string() + "' 2>/dev/null"),
              0);
    r.signature = testsupport::readFile(folder / "SUMS.sig");
    signedtools::stopAgent(home);
    return r;
}

class ToolAtLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        static bool puttingTogetherRan = false;
        ASSERT_FALSE(puttingTogetherRan) << "each test of this program needs a process of its own (ctest runs them so)";
        puttingTogetherRan = true;
        platform::DispatchQueue::setMainThread();
        records = testsupport::makeTempDir("records");
        release = makeLaunchRelease(records);
        std::filesystem::remove_all(YTDLPController::toolFolder());
        server = std::make_unique<ScriptedHTTPServer>([this](const ScriptedHTTPServer::Request& request) {
            ScriptedHTTPServer::Response response;
            const std::map<std::string, std::string> files = {{"/official/yt-dlp_linux", release.tool},
                                                              {"/official/SHA2-256SUMS", release.sums},
                                                              {"/official/SHA2-256SUMS.sig", release.signature}};
            if (auto it = files.find(request.target); it != files.end()) {
                response.body = it->second;
            } else {
                response.status = 404;
                response.reason = "Not Found";
            }
            return response;
        });
        auto defaults = platform::UserDefaults::standard();
        defaults->set(YTDLPInstallSettings::downloadKey,
                      platform::PlistValue("http://127.0.0.1:" + std::to_string(server->port()) + "/official/"));
    }
    // Waits without ever running the main queue: whatever happens meanwhile happens off the main thread.
    static bool waitOffMain(const std::function<bool()>& done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    static bool toolIsInstalledAndExecutable() {
        struct stat st {};
        return ::stat(YTDLPController::installedToolPath().c_str(), &st) == 0 && (st.st_mode & 0777) == 0755 &&
               std::filesystem::exists(YTDLPController::checkFilePath());
    }

    std::filesystem::path records;
    LaunchRelease release;
    std::unique_ptr<ScriptedHTTPServer> server;
};

TEST_F(ToolAtLaunch, PuttingTheProductTogetherInstallsTheVerifiedToolInTheBackground) {
    platform::UserDefaults::standard()->set(YTDLPInstallSettings::signingKeyKey, platform::PlistValue(release.armoredKey));
    installProductWiring();
    ASSERT_TRUE(waitOffMain(toolIsInstalledAndExecutable, 60));
    EXPECT_EQ(testsupport::readFile(YTDLPController::installedToolPath()), release.tool);
    std::vector<std::string> targets;
    for (const auto& request : server->requests()) targets.push_back(request.target);
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/official/SHA2-256SUMS", "/official/SHA2-256SUMS.sig",
                                                 "/official/yt-dlp_linux"}));
    // Installing never runs the tool, so it never asks it to update itself.
    EXPECT_FALSE(std::filesystem::exists(records / "argv"));
}

TEST_F(ToolAtLaunch, WithoutASigningKeyNothingIsDownloaded) {
    platform::UserDefaults::standard()->set(YTDLPInstallSettings::signingKeyKey, platform::PlistValue(std::string()));
    installProductWiring();
    // The check has run once the tool folder exists; give a download every chance to start, then look.
    ASSERT_TRUE(waitOffMain([] { return std::filesystem::is_directory(YTDLPController::toolFolder()); }, 30));
    waitOffMain([] { return false; }, 1.0);
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(std::filesystem::exists(YTDLPController::installedToolPath()));
}

}  // namespace
}  // namespace tavren
