// The verified installation of the extraction tool against a loopback web server: a fake tool (a script over 1 MiB
// that records its arguments), its digest list and a signature by a throwaway key made here with gpg.
#include <gtest/gtest.h>

#include <cstdlib>

#include <ctime>
#include <thread>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "application/remote/YTDLPController.h"
#include "application/remote/YTDLPInstaller.h"
#include "platform/crypto/Digest.h"
#include "application/remote/tests/SignedTools.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/tests/servers/TestServers.h"

using farshore::testservers::ScriptedHTTPServer;
using platform::URL;

namespace tavren {
namespace {

using namespace signedtools;

// A tool script over 1 MiB (or of exactly `size` bytes) that records its arguments and prints one format.
std::string fakeToolBytes(const std::filesystem::path& records, size_t size = 0) {
    // The script ends in an open "#", so the shell takes the padding after it as a comment. Each
    // argument goes on a line of its own in records/argv, which lets a test look for an option as
    // its text followed by a newline.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (records / "argv").string() +
                         "'\necho '{\"formats\":[{\"url\":\"http://127.0.0.1:9/v.mp4\",\"width\":640,\"height\":360}]}'\n#";
    const size_t total = size ? size : 1100000;
    // One byte is kept for the closing newline, so the result is exactly total bytes long. total
    // must be larger than the script text, or the unsigned subtraction would wrap.
    script += std::string(total - script.size() - 1, 'x') + "\n";
    return script;
}

// The signature covers the digest list and the list covers the tool, so a change to the tool and a
// change to the list break different checks.
struct Release {
    std::string tool, sums, signature;
};

// when is a signing time in seconds since 1970, as text; left empty, the release counts as signed
// now.
Release signedRelease(const std::string& tool, const std::string& when = {}) {
    Release r{tool, sumsFor(tool), ""};
    r.signature = signedBy(gpgKeys().home, r.sums, when);
    return r;
}

// Gathers a resolve's outcomes from whichever thread reports them. The handler keeps a pointer to
// this object, so the object must outlive the resolve.
struct Collected {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<RemoteURLResolver::Outcome> outcomes;
    // Takes no lock itself: wait calls it with the mutex held, and one thread cannot lock a
    // std::mutex twice.
    bool ended() const {
        for (const auto& o : outcomes)
            if (o.kind == RemoteURLResolver::Outcome::Kind::completed || o.kind == RemoteURLResolver::Outcome::Kind::failed)
                return true;
        return false;
    }
    // Returns false when no completed or failed outcome has come within 60 s, so a resolve that
    // never ends fails its test instead of hanging it.
    bool wait() {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(60), [&] { return ended(); });
    }
    RemoteURLResolver::OutcomeHandler handler() {
        return [this](const RemoteURLResolver::Outcome& o) {
            std::lock_guard lock(mutex);
            outcomes.push_back(o);
            done.notify_all();
        };
    }
    std::vector<RemoteURLResolver::Outcome::Kind> kinds() {
        std::lock_guard lock(mutex);
        std::vector<RemoteURLResolver::Outcome::Kind> out;
        for (const auto& o : outcomes) out.push_back(o.kind);
        return out;
    }
};

class ToolInstallation : public ::testing::Test {
protected:
    // Tests also call this themselves to start over: the records folder and the server with its
    // request list are new and the tool is gone, while files keeps what was served before. The
    // tool's path does not change between tests, so without the removal a tool installed by an
    // earlier test would be found.
    void SetUp() override {
        records = testsupport::makeTempDir("records");
        std::filesystem::remove_all(YTDLPController::toolFolder());
        server = std::make_unique<ScriptedHTTPServer>([this](const ScriptedHTTPServer::Request& r) {
            std::lock_guard lock(mutex);
            ScriptedHTTPServer::Response response;
            if (auto it = files.find(r.target); it != files.end()) response.body = it->second;
            else {
                response.status = 404;
                response.reason = "Not Found";
                response.body = "not here";
            }
            return response;
        });
    }
    void serve(const std::string& base, const Release& release) {
        std::lock_guard lock(mutex);
        files[base + YTDLPInstaller::releaseFileName] = release.tool;
        files[base + "SHA2-256SUMS"] = release.sums;
        files[base + "SHA2-256SUMS.sig"] = release.signature;
    }
    std::string address(const std::string& base) const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + base;
    }
    // A flag turned off leaves its field empty, which stands for no mirror or no signing key.
    YTDLPInstallSettings settings(bool mirror = true, bool key = true) const {
        return {address("/official/"), mirror ? address("/mirror/") : "", key ? gpgKeys().armored : ""};
    }
    std::vector<std::string> requested() const {
        std::vector<std::string> targets;
        for (const auto& r : server->requests()) targets.push_back(r.target);
        return targets;
    }
    static bool installedToolIsExecutable() {
        struct stat st {};
        return ::stat(YTDLPController::installedToolPath().c_str(), &st) == 0 && (st.st_mode & 0777) == 0755;
    }

    std::filesystem::path records;
    std::mutex mutex;
    std::map<std::string, std::string> files;
    std::unique_ptr<ScriptedHTTPServer> server;
    const URL page = *URL::make("http://127.0.0.1:9/watch?v=1");
};

TEST_F(ToolInstallation, TheFirstRunInstallsTheVerifiedToolAndThenRunsIt) {
    const auto release = signedRelease(fakeToolBytes(records));
    serve("/official/", release);
    auto controller = std::make_shared<YTDLPController>();
    controller->setInstallSettings(settings());
    Collected collected;
    ASSERT_TRUE(controller->resolve(page, collected.handler()));
    ASSERT_TRUE(collected.wait());
    using K = RemoteURLResolver::Outcome::Kind;
    EXPECT_EQ(collected.kinds(), (std::vector<K>{K::willUpdateBinary, K::didUpdateBinary, K::completed}));
    EXPECT_EQ(collected.outcomes.back().media->formats.front().resolvedURL->absoluteString(), "http://127.0.0.1:9/v.mp4");
    EXPECT_EQ(testsupport::readFile(YTDLPController::installedToolPath()), release.tool);
    EXPECT_TRUE(installedToolIsExecutable());
    EXPECT_TRUE(std::filesystem::exists(YTDLPController::checkFilePath()));
    EXPECT_EQ(testsupport::readFile(YTDLPController::checkFilePath()), "");
    const auto argv = testsupport::readFile(records / "argv");
    EXPECT_EQ(argv.find("-U\n"), std::string::npos);
    EXPECT_NE(argv.find("--ignore-config\n"), std::string::npos);
    // A mirror is configured too, yet it is not asked when the official release passes its checks.
    for (const auto& target : requested()) EXPECT_TRUE(target.starts_with("/official/")) << target;
}

// official is a function because the script has the path of the records folder in it, and each
// round makes that folder anew. mirrorValid also decides whether a mirror is configured at all.
// mirrorRequests is 3 when the mirror is used, one for each file of a release.
struct RefusedCase {
    const char* name;
    std::function<Release(const std::filesystem::path& records)> official;
    bool mirrorValid;
    bool installs;
    size_t mirrorRequests;
};

TEST_F(ToolInstallation, TamperedUnsignedForeignOrSmallToolsAreNeverInstalledAndTheMirrorIsTriedOnce) {
    // The first case flips one bit of the tool after signing, so its length stays the same and
    // only its digest is wrong. The 1 MiB case has a matching digest and signature and is refused
    // for its size alone: 1048576 bytes is too small, while the mirror's 1048577 in the first case
    // is enough.
    const std::vector<RefusedCase> cases = {
        {"tampered tool", [](const auto& rec) { auto r = signedRelease(fakeToolBytes(rec)); r.tool[40] ^= 1; return r; },
         true, true, 3},
        {"bad signature", [](const auto& rec) { auto r = signedRelease(fakeToolBytes(rec)); r.signature = "garbage"; return r; },
         false, false, 0},
        {"foreign signature",
         [](const auto& rec) {
             // The signature is genuine and fits the list, but it comes from a key other than the
             // one in the settings.
             auto r = signedRelease(fakeToolBytes(rec));
             r.signature = signedBy(gpgKeys().foreignHome, r.sums);
             return r;
         },
         false, false, 0},
        {"sums without its line",
         [](const auto& rec) {
             // The signature is good, but the list names another file, so there is no digest to
             // hold the downloaded tool against.
             Release r{fakeToolBytes(rec), sumsFor(fakeToolBytes(rec), "yt-dlp_macos"), ""};
             r.signature = signedBy(gpgKeys().home, r.sums);
             return r;
         },
         false, false, 0},
        {"exactly 1 MiB", [](const auto& rec) { return signedRelease(fakeToolBytes(rec, 1048576)); }, false, false, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        serve("/official/", c.official(records));
        if (c.mirrorValid) serve("/mirror/", signedRelease(fakeToolBytes(records, 1048577)));
        std::string why;
        const bool installed = YTDLPInstaller::installVerified(settings(c.mirrorValid), YTDLPController::installedToolPath(), why);
        EXPECT_EQ(installed, c.installs) << c.name << ": " << why;
        EXPECT_EQ(std::filesystem::exists(YTDLPController::installedToolPath()), c.installs) << c.name;
        if (c.installs) EXPECT_TRUE(installedToolIsExecutable()) << c.name;
        else EXPECT_FALSE(why.empty()) << c.name;
        size_t mirror = 0;
        for (const auto& target : requested()) mirror += target.starts_with("/mirror/");
        EXPECT_EQ(mirror, c.mirrorRequests) << c.name;
        EXPECT_FALSE(std::filesystem::exists(YTDLPController::installedToolPath().string() + ".download")) << c.name;
    }

    // A failed installation reaches the resolver's caller with the reason; nothing is left executable.
    SetUp();
    // cases[1] is the bad signature, and with no mirror to fall back on the reason has to mention
    // the signature. The index must follow if the order of the table changes.
    serve("/official/", cases[1].official(records));
    auto controller = std::make_shared<YTDLPController>();
    controller->setInstallSettings(settings(false));
    Collected collected;
    ASSERT_TRUE(controller->resolve(page, collected.handler()));
    ASSERT_TRUE(collected.wait());
    ASSERT_EQ(collected.outcomes.back().kind, RemoteURLResolver::Outcome::Kind::failed);
    try {
        std::rethrow_exception(collected.outcomes.back().error);
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("signature"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(YTDLPController::installedToolPath()));
    EXPECT_FALSE(std::filesystem::exists(records / "argv"));  // nothing ran

    // Without a signing key (and no yt-dlp of the system's on the path) nothing is fetched and the page plays as it
    // is.
    SetUp();
    controller->setInstallSettings(settings(true, false));
    // Copied into a string before PATH changes, because the text getenv points to may not survive
    // setenv. PATH then holds only the records folder, where there is no yt-dlp to find, and it is
    // put back for whatever runs later.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", records.c_str(), 1);
    EXPECT_FALSE(controller->resolve(page, collected.handler()));
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_TRUE(requested().empty());
}

TEST_F(ToolInstallation, UpdatesFollowTheCheckFilesAgeAndTheToolsRequestThroughTheSameCheckedDownload) {
    using namespace std::chrono_literals;
    const auto check = YTDLPController::checkFilePath();
    std::filesystem::create_directories(check.parent_path());
    // One fixed time for these comparisons makes the ages exact: 47 h is not yet due, 48 h is, and
    // a time 1 h ahead, an age of -1 h, is not.
    const auto now = std::filesystem::file_time_type::clock::now();
    EXPECT_TRUE(YTDLPInstaller::needsUpdateCheck(check, now));  // no check file
    YTDLPInstaller::touchCheckFile(check);
    std::filesystem::last_write_time(check, now - 47h);
    EXPECT_FALSE(YTDLPInstaller::needsUpdateCheck(check, now));
    std::filesystem::last_write_time(check, now - 48h);
    EXPECT_TRUE(YTDLPInstaller::needsUpdateCheck(check, now));
    std::filesystem::last_write_time(check, now + 1h);
    EXPECT_FALSE(YTDLPInstaller::needsUpdateCheck(check, now));

    // An installed tool whose check is 48 h old is replaced by the verified release before it runs.
    const auto old = fakeToolBytes(records, 1048600);
    testsupport::writeFile(YTDLPController::installedToolPath(), old);
    ::chmod(YTDLPController::installedToolPath().c_str(), 0755);
    std::filesystem::last_write_time(check, std::filesystem::file_time_type::clock::now() - 48h);
    const auto release = signedRelease(fakeToolBytes(records));
    serve("/official/", release);
    auto controller = std::make_shared<YTDLPController>();
    controller->setInstallSettings(settings(false));
    Collected first;
    ASSERT_TRUE(controller->resolve(page, first.handler()));
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(testsupport::readFile(YTDLPController::installedToolPath()), release.tool);
    EXPECT_FALSE(YTDLPInstaller::needsUpdateCheck(check));
    const size_t afterUpdate = requested().size();
    EXPECT_EQ(afterUpdate, 3u);

    // A fresh check: no download. A (verified) tool that asks for "yt-dlp -U" within 600 s of the update gets none
    // either.
    {
        // This tool prints no formats and asks for an update on stderr. It notes its arguments in
        // a file of its own, so its runs can be told from those of the ordinary tool.
        serve("/official/", signedRelease("#!/bin/sh\necho 'ERROR: please update with yt-dlp -U' >&2\nprintf '%s\\n' \"$@\" >> '" +
                                          (records / "asking").string() + "'\n#" + std::string(1100000, 'x') + "\n"));
        std::string why;
        // Installed directly and not through the controller, so the controller's own update, made
        // in the first resolve moments ago, is the one that holds back another within 600 s.
        ASSERT_TRUE(YTDLPInstaller::installVerified(settings(false), YTDLPController::installedToolPath(), why)) << why;
        serve("/official/", signedRelease(fakeToolBytes(records)));  // the release the next update finds
    }
    const size_t afterAsking = requested().size();
    Collected second;
    ASSERT_TRUE(controller->resolve(page, second.handler()));
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(requested().size(), afterAsking);
    const auto asked = testsupport::readFile(records / "asking");
    EXPECT_EQ(asked.find("-U\n"), std::string::npos);
    // Each argument is one line, so a second run would have appended eight more and made 16.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 8);  // one run of eight arguments

    // A controller that has not updated in this run answers the request with the verified download, then runs again.
    auto fresh = std::make_shared<YTDLPController>();
    fresh->setInstallSettings(settings(false));
    Collected third;
    // The check file is still fresh, so the asking tool runs first, and its message, not the age
    // of the file, brings the update about. Its failed run is not reported by itself: the caller
    // sees only the update and the completed second run.
    ASSERT_TRUE(fresh->resolve(page, third.handler()));
    ASSERT_TRUE(third.wait());
    using K = RemoteURLResolver::Outcome::Kind;
    EXPECT_EQ(third.kinds(), (std::vector<K>{K::willUpdateBinary, K::didUpdateBinary, K::completed}));
    EXPECT_EQ(requested().size(), afterAsking + 3);
    // The script text depends only on the records path and the size, so this later release has the
    // same bytes as the one at the start of the test.
    EXPECT_EQ(testsupport::readFile(YTDLPController::installedToolPath()), release.tool);
    EXPECT_EQ(third.outcomes.back().media->formats.front().resolvedURL->absoluteString(), "http://127.0.0.1:9/v.mp4");
}

// The installed tool is verified again before every run: one changed after its installation never runs (the page
// plays as it is). A download signed before the verified tool installed (an older release) is never installed.
TEST_F(ToolInstallation, AChangedToolNeverRunsAndAnOlderReleaseIsRefused) {
    const auto release = signedRelease(fakeToolBytes(records));
    serve("/official/", release);
    std::string why;
    ASSERT_TRUE(YTDLPInstaller::installVerified(settings(false), YTDLPController::installedToolPath(), why)) << why;
    YTDLPInstaller::touchCheckFile(YTDLPController::checkFilePath());
    EXPECT_TRUE(YTDLPInstaller::verifyInstalled(settings(false), YTDLPController::installedToolPath(), why)) << why;

    // Changed in place: the run is refused and the page comes back as it is.
    const auto changed = release.tool + "#";
    // The extra "#" is a comment to the shell, so the changed script could still run and write
    // argv; the absence of that file below therefore shows that it was not started.
    testsupport::writeFile(YTDLPController::installedToolPath(), changed);
    EXPECT_FALSE(YTDLPInstaller::verifyInstalled(settings(false), YTDLPController::installedToolPath(), why));
    {
        std::lock_guard lock(mutex);
        files.clear();  // no release to update to: the changed tool is what there is
    }
    auto controller = std::make_shared<YTDLPController>();
    controller->setInstallSettings(settings(false));
    Collected run;
    ASSERT_TRUE(controller->resolve(page, run.handler()));
    ASSERT_TRUE(run.wait());
    EXPECT_FALSE(std::filesystem::exists(records / "argv")) << "the changed tool ran";
    // A refused tool is no error to the caller, who gets the page's own address as the format to
    // play.
    ASSERT_EQ(run.outcomes.back().kind, RemoteURLResolver::Outcome::Kind::completed);
    ASSERT_TRUE(run.outcomes.back().media);
    EXPECT_EQ(run.outcomes.back().media->formats.front().resolvedURL, page);

    // A newer verified release (signed a day from now) installs; one signed before it (now) does not.
    const auto newer = signedRelease(fakeToolBytes(records, 1048700), std::to_string(std::time(nullptr) + 86400));
    serve("/official/", newer);
    ASSERT_TRUE(YTDLPInstaller::installVerified(settings(false), YTDLPController::installedToolPath(), why)) << why;
    // The signing time decides which release is older: this one is signed now, the installed one
    // 86400 s (a day) ahead, and so this one is refused although its digest and signature match.
    // The sizes 1048700 and 1048800 keep the two tools apart in the last comparison.
    serve("/official/", signedRelease(fakeToolBytes(records, 1048800)));
    EXPECT_FALSE(YTDLPInstaller::installVerified(settings(false), YTDLPController::installedToolPath(), why));
    EXPECT_EQ(why, "the download is older than the verified tool installed");
    EXPECT_EQ(testsupport::readFile(YTDLPController::installedToolPath()), newer.tool);
}

// Every way out of the tool's preparation tells the handler: a resolve always ends, also when the tool is gone by the
// time its turn comes (here: removed while the extraction before it runs).
TEST_F(ToolInstallation, EveryResolveEnds) {
    const auto tool = records / "slow-tool";
    // Marks its start and then stays busy for a second, which is the time the test has to queue
    // the second resolve and remove the file.
    testsupport::writeFile(tool, "#!/bin/sh\ntouch '" + (records / "started").string() + "'\nsleep 1\necho '{}'\n");
    ::chmod(tool.c_str(), 0755);
    auto controller = std::make_shared<YTDLPController>(tool);
    Collected first, second;
    ASSERT_TRUE(controller->resolve(page, first.handler()));
    // Waits up to 5 s (500 times 10 ms) for the first run to start, because a tool removed before
    // that would be missing for the first resolve as well.
    for (int i = 0; i < 500 && !std::filesystem::exists(records / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(controller->resolve(page, second.handler()));
    std::filesystem::remove(tool);
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait()) << "the second resolve never ended";
    EXPECT_EQ(second.kinds().back(), RemoteURLResolver::Outcome::Kind::failed);
}

}  // namespace
}  // namespace tavren
