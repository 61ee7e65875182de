// The youtube-dl controller: its release tarball from a loopback server, unpacked only when its SHA-256 is the pinned
// one and only when every member stays inside its folder; the verified tool runs on a page (never "-U"); its JSON
// mapping (order, filter, additional audio, no fragmented formats, no live flag).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "application/foundation/SupportFolders.h"
#include "application/remote/YouTubeDLController.h"
#include "platform/crypto/Digest.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/tests/servers/TestServers.h"

namespace tavren {
namespace {

using farshore::testservers::ScriptedHTTPServer;
using platform::URL;

// A gzip tarball made with tar from a folder laid out by `lay`; the members named as given.
std::string tarball(const std::function<void(const std::filesystem::path&)>& lay, const std::string& members) {
    // The archive is written beside the temporary folder, not in it, so it can never end up among
    // the files being packed.
    const auto folder = testsupport::makeTempDir("tarball");
    lay(folder);
    const auto out = folder.parent_path() / (folder.filename().string() + ".tar.gz");
    // A shell runs this line, and `members` is spliced in unquoted so that one string can carry
    // several names and options such as --transform. The two paths sit in single quotes and so
    // must not contain one. The check is EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(testsupport::runCommand("cd '" + folder.string() + "' && tar -czf '" + out.string() + "' " + members +
                                      " 2>/dev/null"),
              0);
    return testsupport::readFile(out);
}

std::string toolScript(const std::filesystem::path& records) {
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (records / "argv").string() +
           "'\necho '{\"title\":\"T\",\"is_live\":true,\"formats\":[{\"url\":\"http://127.0.0.1:9/v.mp4\",\"width\":640,"
           "\"height\":360,\"vcodec\":\"avc1\",\"acodec\":\"mp4a\",\"format\":\"18\"}]}'\n";
}

// Gathers the outcomes of one resolve call. The lock allows the handler to be called on a
// different thread from the one waiting in last(). The handler keeps a plain pointer to this
// object, so the object must outlive every call to it.
struct Outcomes {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<RemoteURLResolver::Outcome> list;
    RemoteURLResolver::OutcomeHandler handler() {
        return [this](const RemoteURLResolver::Outcome& o) {
            std::lock_guard lock(mutex);
            list.push_back(o);
            done.notify_all();
        };
    }
    // Blocks until the newest outcome is completed or failed, so earlier kinds do not end the
    // wait. After 60 seconds it gives up and returns whatever came last, or nullopt if nothing
    // came; callers have to check the result.
    std::optional<RemoteURLResolver::Outcome> last() {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so an outcome delivered before this call is not
        // missed.
        done.wait_for(lock, std::chrono::seconds(60), [&] {
            return !list.empty() && (list.back().kind == RemoteURLResolver::Outcome::Kind::completed ||
                                     list.back().kind == RemoteURLResolver::Outcome::Kind::failed);
        });
        if (list.empty()) return std::nullopt;
        return list.back();
    }
};

class YouTubeDL : public ::testing::Test {
protected:
    void SetUp() override {
        records = testsupport::makeTempDir("records");
        // The tool folder is on disk and outlives the fixture, so a tool left by an earlier run
        // would otherwise make the "not installed" checks fail.
        std::filesystem::remove_all(YouTubeDLController::toolFolder());
        server = std::make_unique<ScriptedHTTPServer>([this](const ScriptedHTTPServer::Request& r) {
            std::lock_guard lock(mutex);
            ScriptedHTTPServer::Response response;
            // Only this exact path gets the bytes, and settings() must build the same one; with
            // any other path the download would meet a 404.
            if (r.target == "/youtube-dl/youtube-dl-2020.09.20.tar.gz") response.body = served;
            else response.status = 404;
            return response;
        });
    }
    YouTubeDLInstallSettings settings(const std::string& digest) const {
        return {"http://127.0.0.1:" + std::to_string(server->port()) + "/youtube-dl/youtube-dl-2020.09.20.tar.gz", digest};
    }
    // Takes the same lock as the server's handler, so the body can be swapped between downloads
    // while the server is running.
    void serve(const std::string& bytes) {
        std::lock_guard lock(mutex);
        served = bytes;
    }
    static std::string digest(const std::string& bytes) {
        return platform::hexString(platform::SHA256::hash(std::string_view(bytes)));
    }
    std::filesystem::path records;
    std::mutex mutex;
    std::string served;
    // Declared after `mutex` and `served`, which its handler uses: members are destroyed in
    // reverse order, so the server goes while both still exist.
    std::unique_ptr<ScriptedHTTPServer> server;
    const URL page = *URL::make("http://127.0.0.1:9/watch?v=1");
};

TEST_F(YouTubeDL, OnlyThePinnedTarballIsUnpackedAndOnlyItsToolRuns) {
    // Packs the whole folder, README included, so the later check can tell that unpacking takes
    // out the tool alone.
    const std::string good = tarball(
        [&](const std::filesystem::path& folder) {
            std::filesystem::create_directories(folder / "youtube-dl");
            testsupport::writeFile(folder / "youtube-dl" / "youtube-dl", toolScript(records));
            testsupport::writeFile(folder / "youtube-dl" / "README", "other members stay packed");
        },
        "youtube-dl");
    // Where the climbing member is watched for. It is removed first, since a file left by an
    // earlier run would fail the check without any escape.
    const auto outside = applicationSupportURL("escaped").filePath();
    std::filesystem::remove(outside);
    // The transform renames the script inside the archive to youtube-dl/../../escaped: one level
    // down, two up, so it would land one level above the folder it is unpacked in. The pattern is
    // anchored at both ends, so the plain folder entry keeps its name.
    const std::string climbing = tarball(
        [&](const std::filesystem::path& folder) {
            std::filesystem::create_directories(folder / "youtube-dl");
            testsupport::writeFile(folder / "youtube-dl" / "youtube-dl", toolScript(records));
        },
        "--transform='s|^youtube-dl/youtube-dl$|youtube-dl/../../escaped|' youtube-dl/youtube-dl youtube-dl");
    struct Case {
        const char* name;
        std::string bytes, pinned;
        bool installs;
        const char* why;
    };
    // The climbing tarball is pinned to its own digest, so it passes the hash check and only the
    // path check can refuse it. The installing case must stay last: nothing clears the tool folder
    // between cases, and an installed tool would break the toolPath() check of a refused case
    // after it.
    const Case cases[] = {
        {"a wrong hash", good, std::string(64, '0'), false, "the tarball does not match its pinned SHA-256"},
        {"a path that climbs out", climbing, digest(climbing), false, "the tarball names a path outside its folder"},
        {"the pinned tarball", good, digest(good), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.bytes);
        YouTubeDLController controller;
        controller.setInstallSettings(settings(c.pinned));
        std::string why;
        EXPECT_EQ(controller.installFromTarball(why), c.installs) << why;
        // The reason is compared only on a refusal, so the empty text in the installing case is a
        // placeholder that is not tested.
        if (!c.installs) { EXPECT_EQ(why, c.why); }
        EXPECT_EQ(std::filesystem::exists(YouTubeDLController::toolPath()), c.installs);
        EXPECT_FALSE(std::filesystem::exists(outside));
        EXPECT_FALSE(std::filesystem::exists(YouTubeDLController::tarballPath()));  // never left behind
        EXPECT_FALSE(std::filesystem::exists(YouTubeDLController::toolFolder() / "README"));
    }

    // The verified tool runs on the page, by argument list, never asked to update itself.
    auto controller = std::make_shared<YouTubeDLController>();
    controller->setInstallSettings(settings(digest(good)));
    Outcomes outcomes;
    // If resolve() refused the page, last() could sit out its full timeout, so the test stops here
    // instead.
    ASSERT_TRUE(controller->resolve(page, outcomes.handler()));
    auto outcome = outcomes.last();
    ASSERT_TRUE(outcome && outcome->media);
    EXPECT_EQ(outcome->media->formats.front().resolvedURL->absoluteString(), "http://127.0.0.1:9/v.mp4");
    EXPECT_FALSE(outcome->media->isLive);
    const auto argv = testsupport::readFile(records / "argv");
    // The script ends each argument with a newline, so searching for "-U\n" does not trip over a
    // longer option that merely starts with -U.
    EXPECT_EQ(argv.find("-U\n"), std::string::npos);
    // The page must directly follow "--", which ends the options, so an address is not taken for
    // one.
    EXPECT_NE(argv.find("--\n" + page.absoluteString() + "\n"), std::string::npos);

    // A tool changed after it was unpacked never runs: the page plays as it is.
    testsupport::writeFile(YouTubeDLController::toolPath(), toolScript(records) + "#");
    // The script appends, so the record of the first run has to go before its absence can prove
    // anything.
    std::filesystem::remove(records / "argv");
    serve("");  // and no tarball to reinstall from
    Outcomes changed;
    ASSERT_TRUE(controller->resolve(page, changed.handler()));
    outcome = changed.last();
    ASSERT_TRUE(outcome && outcome->media);
    // The page's own address, rather than the script's v.mp4, shows that the outcome did not come
    // from the tool.
    EXPECT_EQ(outcome->media->formats.front().resolvedURL, page);
    EXPECT_FALSE(std::filesystem::exists(records / "argv"));
}

TEST(YouTubeDLMapping, FormatsAreOrderedFilteredAndGetTheirAudio) {
    const URL page = *URL::make("https://video.example/watch?v=1");
    // The entries are out of order on purpose, and several must vanish: the segmented one, the
    // file: address and the one with preference -10000.
    const std::string json = R"({"title":"T","is_live":true,"formats":[
        {"url":"https://c.example/720v","width":1280,"height":720,"vcodec":"avc1","acodec":"none","ext":"mp4","format":"720"},
        {"url":"https://c.example/a","vcodec":"none","acodec":"none","ext":"m4a","format":"audio"},
        {"url":"https://c.example/2160v","width":3840,"height":2160,"vcodec":"vp9","acodec":"none","ext":"webm"},
        {"url":"https://c.example/1080","width":1920,"height":1080,"vcodec":"avc1","acodec":"mp4a","ext":"mp4"},
        {"url":"https://c.example/1440v","width":2560,"height":1440,"vcodec":"vp9","acodec":"none","ext":"webm"},
        {"url":"https://c.example/seg","protocol":"http_dash_segments","vcodec":"avc1","acodec":"none"},
        {"url":"file:///etc/passwd","vcodec":"avc1","acodec":"mp4a"},
        {"url":"https://c.example/low","preference":-10000,"vcodec":"avc1","acodec":"mp4a"}]})";
    auto media = remoteWebMediaFromYouTubeDLJSON(json, page);
    ASSERT_TRUE(media);
    EXPECT_FALSE(media->isLive);
    EXPECT_FALSE(media->hlsURL);
    // Parallel lists: the same index means the same format, and an empty string in `audio` means
    // no additional audio.
    std::vector<std::string> order, audio;
    for (const auto& f : media->formats) {
        order.push_back(f.resolvedURL->absoluteString());
        audio.push_back(f.additionalAudioURL ? f.additionalAudioURL->absoluteString() : "");
    }
    // Eight entries become four, tallest first with the audio-only one at the end. The video-only
    // 720 is gone although the video-only 1440 and 2160 stay; the 1080 entry carries its own
    // sound.
    EXPECT_EQ(order, (std::vector<std::string>{"https://c.example/2160v", "https://c.example/1440v",
                                               "https://c.example/1080", "https://c.example/a"}));
    // The two video-only formats are given the separate audio address; 1080 already has mp4a sound
    // and the audio entry needs none.
    EXPECT_EQ(audio, (std::vector<std::string>{"https://c.example/a", "https://c.example/a", "", ""}));
    EXPECT_EQ(media->formats.back().type, RemoteWebMediaFormat::Type::audio);  // "none" and "none" stays, as audio
    // A top-level array gives no media at all, and neither does a list whose only address is rtmp:
    // the result is empty rather than media without formats.
    EXPECT_FALSE(remoteWebMediaFromYouTubeDLJSON("[]", page));
    EXPECT_FALSE(remoteWebMediaFromYouTubeDLJSON(R"({"formats":[{"url":"rtmp://x/y"}]})", page));
}

// The older tool keeps the lecture-video site's rules (no "--all-subs", no "hls…" format) but not the portal's.
TEST(YouTubeDLMapping, TheLectureSiteLosesItsHLSFormatsAndAsksForNoSubtitles) {
    // Both pages are given this same JSON, so any difference in the result comes from the page
    // address alone. Neither entry names a codec, and that by itself does not get an entry
    // dropped.
    const std::string json = R"({"formats":[
        {"url":"https://c.example/hls","format":"hls-600k","protocol":"m3u8","width":640,"height":360,"ext":"mp4"},
        {"url":"https://c.example/http","format":"http-600k","width":640,"height":360,"ext":"mp4"}]})";
    const struct {
        const char* page;
        std::vector<std::string> formats;
        bool allSubs;
    } cases[] = {
        {"https://www.ted.com/talks/a", {"https://c.example/http"}, false},
        {"https://v.youku.com/v_show/b", {"https://c.example/hls", "https://c.example/http"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const URL page = *URL::make(c.page);
        auto media = remoteWebMediaFromYouTubeDLJSON(json, page);
        ASSERT_TRUE(media);
        std::vector<std::string> formats;
        for (const auto& f : media->formats) formats.push_back(f.resolvedURL->absoluteString());
        EXPECT_EQ(formats, c.formats);
        const auto arguments = YouTubeDLController::argumentsFor(page, false);
        // Counting, rather than searching, also catches the option being added twice.
        EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--all-subs"), c.allSubs ? 1 : 0);
    }
}

}  // namespace
}  // namespace tavren
