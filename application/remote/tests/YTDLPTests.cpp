/*
 * Checks three layers: the tool's JSON turned into formats, child processes run with limits, and
 * the resolver that joins the two. The first group hands JSON text straight to
 * remoteWebMediaFromToolJSON, and the second drives runToolProcess with small /bin/sh scripts. The
 * resolver tests put a shell script in the tool's place through writeFakeTool, let YTDLPController
 * run it, read back the arguments and environment it wrote with recordedRuns, and collect the
 * asynchronous outcomes in a Waited. Those tests share the file at installedToolPath(): the first
 * expects nothing there when it starts, and the later fake-tool tests write their own before use.
 * The last test runs Debian's yt-dlp against a loopback stream.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "application/remote/ToolProcess.h"
#include "application/remote/YTDLPController.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"

using platform::URL;

namespace tavren {
namespace {

using Type = RemoteWebMediaFormat::Type;

// --- The tool's description mapped into formats ------------------------------------------------------------------

std::vector<std::string> addressesOf(const RemoteWebMedia& media) {
    // A format without an address becomes an empty string instead of being skipped, so positions
    // in this list match positions in media.formats.
    std::vector<std::string> out;
    for (const auto& f : media.formats) out.push_back(f.resolvedURL ? f.resolvedURL->absoluteString() : "");
    return out;
}

// Six of the fourteen entries survive. Dropped are those with neither picture nor sound, the rtmp
// and file addresses, the gif, the fragmented one, the address that is a number, and low.mp4 with
// its preference of -10000. The silent 1080-v.mp4 also goes, because 1080-va.mp4 has the same
// size, rate and codec and brings its own sound.
TEST(YTDLPResults, FormatsAreFilteredSortedThinnedAndGetTheirAudio) {
    const std::string json = R"({
      "title": "Page", "is_live": false,
      "formats": [
        {"url": "http://127.0.0.1/a2.m4a", "vcodec": "none", "acodec": "mp4a.40.2", "quality": 2, "ext": "m4a"},
        {"url": "http://127.0.0.1/a3.webm", "vcodec": "none", "acodec": "opus", "quality": 3, "ext": "webm"},
        {"url": "http://127.0.0.1/a4.m4a", "vcodec": "none", "acodec": "mp4a", "quality": 4, "ext": "m4a"},
        {"url": "http://127.0.0.1/1080-va.mp4", "vcodec": "avc1.640028", "acodec": "mp4a", "width": 1920, "height": 1080, "fps": 30, "ext": "mp4", "format_note": "1080p"},
        {"url": "http://127.0.0.1/1080-v.mp4", "vcodec": "avc1.640028", "acodec": "none", "width": 1920, "height": 1080, "fps": 30, "ext": "mp4"},
        {"url": "http://127.0.0.1/2160-v.webm", "vcodec": "av01.0.12M.08", "acodec": "none", "width": 3840, "height": 2160, "fps": 30, "ext": "webm"},
        {"url": "http://127.0.0.1/none.mp4", "vcodec": "none", "acodec": "none"},
        {"url": "rtmp://127.0.0.1/live", "vcodec": "h264", "width": 640, "height": 360},
        {"url": "file:///etc/passwd", "vcodec": "h264", "width": 640, "height": 360},
        {"url": "http://127.0.0.1/low.mp4", "preference": -10000, "width": 10, "height": 10},
        {"url": "http://127.0.0.1/keep.mp4", "preference": -9999, "vcodec": "VP9", "width": 320, "height": 240, "format": "240p"},
        {"url": "http://127.0.0.1/anim.gif", "ext": "gif", "width": 100, "height": 100},
        {"url": "http://127.0.0.1/frag.mp4", "protocol": "http_dash_segments", "fragment_base_url": "http://127.0.0.1/f/", "fragments": [{"path": "a"}]},
        {"url": 5}
      ],
      "subtitles": {"en": [{"url": "http://127.0.0.1/en.vtt", "ext": "vtt"}, {"url": "file:///x.vtt", "ext": "vtt"}, {"ext": "srt"}],
                    "fr": [{"url": "http://127.0.0.1/fr.srt", "ext": "srt"}]}
    })";
    auto media = remoteWebMediaFromToolJSON(json, *URL::make("http://127.0.0.1/page"));
    ASSERT_TRUE(media);
    EXPECT_EQ(media->title, "Page");
    EXPECT_EQ(media->webURL->absoluteString(), "http://127.0.0.1/page");
    // Video comes first, from the largest picture down (2160, 1080, 240), then the audio formats
    // by falling quality (4, 3, 2), although the JSON lists the audio first and in rising order.
    EXPECT_EQ(addressesOf(*media),
              (std::vector<std::string>{"http://127.0.0.1/2160-v.webm", "http://127.0.0.1/1080-va.mp4",
                                        "http://127.0.0.1/keep.mp4", "http://127.0.0.1/a4.m4a",
                                        "http://127.0.0.1/a3.webm", "http://127.0.0.1/a2.m4a"}));
    const auto& f = media->formats;
    EXPECT_EQ(f[0].type, Type::videoNoAudio);
    EXPECT_EQ(f[0].codec, "av1");
    // Only a video without sound is given a separate audio address. The one expected here is
    // a3.webm, not a4.m4a, which has the higher quality and sorts ahead of it in the list.
    EXPECT_EQ(f[0].additionalAudioURL->absoluteString(), "http://127.0.0.1/a3.webm");  // quality 3
    EXPECT_EQ(f[1].type, Type::video);
    EXPECT_EQ(f[1].codec, "h264");
    EXPECT_EQ(f[1].desc, "1080p");
    EXPECT_FALSE(f[1].additionalAudioURL);
    // The tool's preference arrives as point. At -9999 this entry is just inside the limit that
    // low.mp4, at -10000, falls outside.
    EXPECT_EQ(f[2].point, -9999);
    EXPECT_EQ(f[2].codec, "vp9");
    // This entry has no "format_note", so its description comes from "format"; the 1080p entry
    // above has the note and uses it.
    EXPECT_EQ(f[2].desc, "240p");
    EXPECT_EQ(f[4].type, Type::audio);
    EXPECT_EQ(f[4].codec, "opus");
    ASSERT_TRUE(media->subtitles);
    // Four subtitle entries go in and two come out: the file address and the entry with no address
    // are left out, which leaves one for "en" and one for "fr".
    ASSERT_EQ(media->subtitles->size(), 2u);
    EXPECT_EQ((*media->subtitles)[0].lang, "en");
    EXPECT_EQ((*media->subtitles)[1].url.absoluteString(), "http://127.0.0.1/fr.srt");
}

// One tool output and what must come of it. The hls value is compared only when formats is not
// empty, because a case without a record has nothing to hold a manifest address.
struct ResultCase {
    const char* name;
    std::string json;
    std::vector<std::string> formats;  // empty: no record
    std::optional<std::string> hls;
};

TEST(YTDLPResults, PagesWithoutFormatsBrokenResultsAndManifests) {
    // A top-level "url" is enough for one format when there is no "formats" list. In the third
    // case the audio entry stands first and has a manifest too, yet the video entry's manifest is
    // expected. In the last case "formats" is an object and there is no top-level "url", so
    // nothing comes back, just as for text that is not JSON.
    const std::vector<ResultCase> cases = {
        {"url only", R"({"url":"http://127.0.0.1/v.mp4"})", {"http://127.0.0.1/v.mp4"}, std::nullopt},
        {"url with manifest", R"({"url":"http://127.0.0.1/v.m3u8","protocol":"m3u8_native","manifest_url":"http://127.0.0.1/m.m3u8"})",
         {"http://127.0.0.1/v.m3u8"}, "http://127.0.0.1/m.m3u8"},
        {"manifest of the first video format",
         R"({"formats":[{"url":"http://127.0.0.1/a","vcodec":"none","acodec":"aac","protocol":"m3u8","manifest_url":"http://127.0.0.1/audio.m3u8"},
                        {"url":"http://127.0.0.1/v","width":640,"height":360,"protocol":"m3u8_native","manifest_url":"http://127.0.0.1/video.m3u8"}]})",
         {"http://127.0.0.1/v", "http://127.0.0.1/a"}, "http://127.0.0.1/video.m3u8"},
        {"file url only", R"({"url":"file:///etc/passwd"})", {}, std::nullopt},
        {"every format dropped", R"({"formats":[{"url":"rtmp://127.0.0.1/x"},{"vcodec":"none","acodec":"none","url":"http://127.0.0.1/n"}]})", {},
         std::nullopt},
        {"not json", "ERROR: Unsupported URL", {}, std::nullopt},
        {"array", "[1,2]", {}, std::nullopt},
        {"empty", "", {}, std::nullopt},
        {"formats not a list", R"({"formats":{"url":"http://127.0.0.1/x"}})", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto media = remoteWebMediaFromToolJSON(c.json, *URL::make("http://127.0.0.1/page"));
        if (c.formats.empty()) {
            EXPECT_FALSE(media) << c.name;
            continue;
        }
        ASSERT_TRUE(media) << c.name;
        EXPECT_EQ(addressesOf(*media), c.formats) << c.name;
        EXPECT_EQ(media->hlsURL ? std::optional(media->hlsURL->absoluteString()) : std::nullopt, c.hls) << c.name;
    }
}

// A codec name is put in lower case and cut at the first dot or dash, then known names are mapped:
// "AV01.0.08M" becomes "av01" and then "av1", while "VP09-x" becomes "vp09" and stays so. An empty
// name stays empty, and a missing one stays missing.
TEST(YTDLPResults, CodecsAndTheOrderOfEqualFormats) {
    EXPECT_EQ(normalizedToolCodec("avc1.4d401f"), "h264");
    EXPECT_EQ(normalizedToolCodec("AV01.0.08M"), "av1");
    EXPECT_EQ(normalizedToolCodec("mp4a.40.2"), "mp4a");
    EXPECT_EQ(normalizedToolCodec("VP09-x"), "vp09");
    EXPECT_EQ(normalizedToolCodec(""), "");
    EXPECT_FALSE(normalizedToolCodec(std::nullopt));
    // Formats that no rule tells apart keep the tool's order, and the order is irreflexive.
    RemoteWebMediaFormat a, b;
    // The two differ only in their address, which must not count in the comparison. Neither may
    // precede the other, nor itself, because standard sorting algorithms have undefined behaviour
    // with a comparison that breaks this.
    a.resolvedURL = URL::make("http://127.0.0.1/a");
    b.resolvedURL = URL::make("http://127.0.0.1/b");
    EXPECT_FALSE(toolFormatPrecedes(a, b));
    EXPECT_FALSE(toolFormatPrecedes(b, a));
    EXPECT_FALSE(toolFormatPrecedes(a, a));
    // With everything else equal the container decides, and mp4 goes before webm.
    a.ext = "webm";
    b.ext = "mp4";
    EXPECT_TRUE(toolFormatPrecedes(b, a));
    EXPECT_FALSE(toolFormatPrecedes(a, b));
}

TEST(YTDLPResults, TheCodecPreferenceMatchesByPrefixAndPutsH264FirstAndIsLiveTakesTrueOrOne) {
    // Formats alike but for their codec: the preference list decides, each codec by the first entry it begins with.
    const std::string json = R"({"formats": [
        {"url": "http://127.0.0.1/vp9.webm", "vcodec": "vp9", "width": 1280, "height": 720, "ext": "mp4"},
        {"url": "http://127.0.0.1/av1.mp4", "vcodec": "av01.0.05M.08", "width": 1280, "height": 720, "ext": "mp4"},
        {"url": "http://127.0.0.1/h264.mp4", "vcodec": "avc1.64001f", "width": 1280, "height": 720, "ext": "mp4"},
        {"url": "http://127.0.0.1/other.mp4", "vcodec": "theora", "width": 1280, "height": 720, "ext": "mp4"}]})";
    auto media = remoteWebMediaFromToolJSON(json, *URL::make("http://127.0.0.1/page"));
    ASSERT_TRUE(media);
    // The positions in the preference list below explain this order: h264 is at 1, av1 at 2 and
    // vp9 at 4, counted from 0, and theora matches no entry and goes last. The JSON lists them as
    // vp9, av1, h264, theora, so keeping the tool's order would fail here.
    EXPECT_EQ(addressesOf(*media), (std::vector<std::string>{"http://127.0.0.1/h264.mp4", "http://127.0.0.1/av1.mp4",
                                                             "http://127.0.0.1/vp9.webm", "http://127.0.0.1/other.mp4"}));
    EXPECT_EQ(toolCodecPreference(),
              (std::vector<std::string>{"avc1", "h264", "av1", "av01", "vp9", "m4a", "aac", "mp3", "opus"}));
    // Both start with equal fields, so the codec alone decides. "aac-lc" matches "aac" at position
    // 6 and opus stands at 8, so a goes first.
    RemoteWebMediaFormat a, b;
    a.codec = "aac-lc";  // begins with "aac"
    b.codec = "opus";
    EXPECT_TRUE(toolFormatPrecedes(a, b));
    b.codec = "flac";  // begins with none: after every listed one
    EXPECT_TRUE(toolFormatPrecedes(a, b));

    // Only the JSON values true and the number 1 mean live. The string "1" and null count as not
    // live, and they do not spoil the rest of the record.
    const std::vector<std::pair<std::string, bool>> live = {
        {R"("is_live": true)", true}, {R"("is_live": 1)", true}, {R"("is_live": false)", false},
        {R"("is_live": 0)", false},   {R"("is_live": "1")", false}, {R"("is_live": null)", false}};
    for (const auto& [field, expected] : live) {
        auto page = remoteWebMediaFromToolJSON("{" + field + R"(, "url": "http://127.0.0.1/v.mp4"})",
                                               *URL::make("http://127.0.0.1/page"));
        ASSERT_TRUE(page) << field;
        EXPECT_EQ(page->isLive, std::optional<bool>(expected)) << field;
    }
    auto absent = remoteWebMediaFromToolJSON(R"({"url": "http://127.0.0.1/v.mp4"})", *URL::make("http://127.0.0.1/page"));
    ASSERT_TRUE(absent);
    // A missing field gives a definite false, not an empty optional, so callers see the same value
    // as for "is_live": false.
    EXPECT_EQ(absent->isLive, std::optional<bool>(false));
}

// --- Child processes ---------------------------------------------------------------------------------------------

TEST(ToolProcess, RunsWithArgvAndTheExactEnvironmentDrainsLargeOutputAndStopsAtTheTimeOut) {
    const auto folder = testsupport::makeTempDir("tool");
    ToolProcessRequest request;
    request.program = "/bin/sh";
    // With sh -c the words after the script become $0 and $1, so "a b; echo injected" and "$(id)"
    // must be printed back letter for letter; a second shell in between would run them. The script
    // also writes 3,000,000 bytes to the error stream, far more than a pipe normally holds, so a
    // runner that did not drain that stream while the child runs would block for good.
    request.arguments = {"-c", "pwd; printf '%s|' \"$0\" \"$1\"; env | sort; head -c 3000000 /dev/zero | tr '\\0' x >&2",
                         "a b; echo injected", "$(id)"};
    request.environment = {"LANG=C.UTF-8", "ONLY=this"};
    request.workingFolder = folder;
    auto result = runToolProcess(request);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timedOut);
    // The path is made canonical because pwd in the child can print the resolved folder when the
    // temporary path goes through a symbolic link.
    EXPECT_NE(result.standardOutput.find(std::filesystem::canonical(folder).string()), std::string::npos);
    EXPECT_NE(result.standardOutput.find("a b; echo injected|$(id)|"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("ONLY=this"), std::string::npos);
    // HOME is normally set in the test's own environment, so its absence shows that the child gets
    // the given list instead of an inherited environment with additions.
    EXPECT_EQ(result.standardOutput.find("HOME="), std::string::npos);
    EXPECT_EQ(result.standardError.size(), 3000000u);

    request.arguments = {"-c", "sleep 30"};
    request.timeoutSeconds = 0.5;
    result = runToolProcess(request);
    EXPECT_TRUE(result.timedOut);

    // A program that cannot be started is reported through the status, 127 as a shell does for a
    // command not found, so callers need no separate error path for it.
    request.program = folder / "missing";
    EXPECT_EQ(runToolProcess(request).status, 127);
}

// A tool that closes its output and error and then runs on is killed at its limit, not waited for without end.
TEST(ToolProcess, AChildThatClosesItsStreamsAndHangsIsKilledAtTheTimeOut) {
    ToolProcessRequest request;
    request.program = "/bin/sh";
    // Closing both streams gives the reader end of file at once while the child lives on for 60
    // seconds. A runner that took end of file for the child's end, and then waited without a
    // limit, would sit through the whole sleep.
    request.arguments = {"-c", "echo started; exec >&- 2>&-; sleep 60"};
    request.timeoutSeconds = 0.5;
    const auto started = std::chrono::steady_clock::now();
    const auto result = runToolProcess(request);
    EXPECT_TRUE(result.timedOut);
    // A child ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137. What
    // it wrote before closing its streams is still delivered.
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_EQ(result.standardOutput, "started\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // far below the sleep
}

// At quit every tool still at work is ended with its process group, its own children too.
TEST(ToolProcess, EndingTheRunningToolsKillsAChildThatClosedItsStreamsAndItsGroup) {
    const auto grandchild = testsupport::makeTempDir("tools") / "grandchild.pid";
    ToolProcessRequest request;
    request.program = "/bin/sh";
    // The background sleep starts before exec closes the shell's streams, so it still holds its
    // own copies of them. Killing the shell alone would leave that sleep running with the streams
    // open, which is why the whole group has to go.
    request.arguments = {"-c", "sleep 60 & echo $! > '" + grandchild.string() + "'; exec >&- 2>&-; sleep 60"};
    // The limit is longer than both sleeps, so an early end can only come from
    // endRunningToolProcesses and not from the time-out.
    request.timeoutSeconds = 120;
    ToolProcessResult result;
    // runToolProcess blocks until the child ends, so it needs a thread of its own. The result is
    // written by that thread and may be read only after the join.
    std::thread runner([&] { result = runToolProcess(request); });
    // The shell creates the file before echo fills it, so existence alone is not enough: reading
    // it while empty would make std::stoi throw. The count of 1 shows that the tool is registered
    // and can be found when the ending is asked for.
    ASSERT_TRUE(testsupport::runUntil([&] {
        return runningToolProcessCount() == 1 && std::filesystem::exists(grandchild) &&
               std::filesystem::file_size(grandchild) > 0;
    }, 20));
    const pid_t sleeper = std::stoi(testsupport::readFile(grandchild));
    const auto asked = std::chrono::steady_clock::now();
    endRunningToolProcesses();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));  // far below the sleeps
    EXPECT_EQ(result.status, 128 + SIGKILL);
    // Being ended at quit is not a time-out, though the status is the same 137; this flag is what
    // tells the two apart.
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(runningToolProcessCount(), 0u);
    // The group's other member is gone too (or a zombie of init's, never a running sleep).
    EXPECT_TRUE(testsupport::runUntil([&] {
        // The sleep is the shell's child and not the test's, so the test cannot wait for it and
        // polls /proc instead. A process that is gone gives an empty line, and in a line such as
        // "1234 (sleep) Z ..." the state letter follows the closing bracket.
        std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
        std::string text;
        std::getline(stat, text);
        return text.empty() || text.find(") Z") != std::string::npos;
    }, 10));
}

// --- The resolver over a fake tool -------------------------------------------------------------------------------

// Writes a tool over 1 MiB that records its arguments and environment and prints a description of the page it was
// given (the template's @PAGE@ replaced), after saying once that the requested format is not available when asked.
std::filesystem::path writeFakeTool(const std::filesystem::path& path, const std::filesystem::path& records,
                                    const std::string& resultTemplate, bool refusesFirstFormat) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_directories(records);
    testsupport::writeFile(records / "result.json", resultTemplate);
    // Each run writes files named after its shell's process id, so runs at the same time do not
    // overwrite each other. The empty loop over the arguments leaves the final one, the page
    // address, in $last.
    std::string script = "#!/bin/sh\nrec='" + records.string() + "'\n" +
                         "n=$$\nprintf '%s\\n' \"$@\" > \"$rec/argv.$n\"\nenv > \"$rec/env.$n\"\n"
                         "for last; do :; done\n";
    // The arguments are joined with a space at both ends, so -f0 matches as a whole word wherever
    // it stands. The run is recorded before this refusal, so a refused attempt leaves its argv
    // file too.
    if (refusesFirstFormat)
        script += "case \" $* \" in *' -f0 '*) ;; *) echo 'ERROR: requested format not available' >&2; exit 1;; esac\n";
    // sed uses | as its delimiter because addresses are full of slashes. A page address given to
    // this script must not contain | or &, which sed would not take literally in the replacement.
    script += "sleep 0.2\nsed \"s|@PAGE@|$last|g\" \"$rec/result.json\"\nexit 0\n";
    // The padding is one comment line after exit, so it is never run. It lifts the file past the
    // 1,048,576 bytes that isValidTool wants exceeded.
    script += "#" + std::string(1100000, 'x') + "\n";
    testsupport::writeFile(path, script);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Returns the lines of each matching file, one list per run. Directory iteration promises no
// order, so the paths are sorted first to give the same result each time.
std::vector<std::vector<std::string>> recordedRuns(const std::filesystem::path& records, const std::string& prefix) {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(records))
        if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        runs.push_back(lines);
    }
    return runs;
}

// Collects outcomes that arrive on another thread. The handler keeps a bare pointer to this
// object, so it has to outlive each resolve it was given to; waiting for the outcome before the
// end of the test sees to that.
struct Waited {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<RemoteURLResolver::Outcome> outcomes;
    // The condition is tested before sleeping, so an outcome that came earlier is not missed.
    // After 60 seconds without enough outcomes this returns false and the test fails instead of
    // hanging.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(60), [&] { return outcomes.size() >= count; });
    }
    // notify_all runs with the mutex held, so the waiting thread cannot go on, and perhaps destroy
    // this object, before the call has returned.
    RemoteURLResolver::OutcomeHandler handler() {
        return [this](const RemoteURLResolver::Outcome& outcome) {
            std::lock_guard lock(mutex);
            outcomes.push_back(outcome);
            done.notify_all();
        };
    }
};

TEST(YTDLPResolver, RunsTheInstalledToolWithArgvOnlyAndRetriesWithTheFirstFormat) {
    const auto records = testsupport::makeTempDir("records");
    auto controller = std::make_shared<YTDLPController>();
    // If the address were decoded and put on a shell line, ";touch x" would be a command of its
    // own. The file it would make is looked for in the tool folder at the end.
    const auto page = *URL::make("http://127.0.0.1:9/watch?v=1;touch%20x");
    // Nothing installed (and no yt-dlp on the path): nothing runs, the page plays as it is; ftp and file addresses
    // are never the tool's.
    Waited none;
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv has changed the variable. PATH then names the still empty records folder, where
    // no yt-dlp can be found.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", records.c_str(), 1);
    EXPECT_FALSE(controller->resolve(page, none.handler()));
    ::setenv("PATH", savedPath.c_str(), 1);
    writeFakeTool(YTDLPController::installedToolPath(), records,
                  R"({"title":"@PAGE@","formats":[{"url":"http://127.0.0.1:9/v.mp4","width":640,"height":360}]})", true);
    // An installed tool runs only as verified (the installer's tests); here the test names the program to run.
    controller = std::make_shared<YTDLPController>(YTDLPController::installedToolPath());
    EXPECT_FALSE(controller->resolve(*URL::make("ftp://127.0.0.1/v.mp4"), none.handler()));
    EXPECT_FALSE(controller->resolve(URL::fileURL("/tmp/v.mp4"), none.handler()));

    Waited waited;
    ASSERT_TRUE(controller->resolve(page, waited.handler()));
    ASSERT_TRUE(waited.waitFor(1));
    const auto& outcome = waited.outcomes.front();
    ASSERT_EQ(outcome.kind, RemoteURLResolver::Outcome::Kind::completed);
    ASSERT_TRUE(outcome.media);
    EXPECT_EQ(outcome.media->title, page.absoluteString());
    EXPECT_EQ(outcome.media->formats.front().resolvedURL->absoluteString(), "http://127.0.0.1:9/v.mp4");

    const auto runs = recordedRuns(records, "argv.");
    ASSERT_EQ(runs.size(), 2u);  // refused, then forced to the first format
    const std::string folder = YTDLPController::toolFolder().string();
    // The "--" ends the options, so an address can never be read as one. The second run differs
    // only by "-f0", which the fake tool demands before it prints a description.
    EXPECT_EQ(runs[0], (std::vector<std::string>{"--ignore-config", "--no-playlist", "--dump-single-json", "--cache-dir",
                                                 folder, "--all-subs", "--", page.absoluteString()}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{"--ignore-config", "--no-playlist", "--dump-single-json", "--cache-dir",
                                                 folder, "-f0", "--all-subs", "--", page.absoluteString()}));
    for (const auto& run : runs) EXPECT_EQ(std::count(run.begin(), run.end(), "-U"), 0);
    // The shell that runs the script adds PWD, SHLVL and _ by itself, so these are removed before
    // comparing. What is left must be exactly the two variables the resolver sets, with nothing
    // from the test's own environment.
    for (auto env : recordedRuns(records, "env.")) {
        std::erase_if(env, [](const std::string& line) { return line.starts_with("PWD=") || line.starts_with("SHLVL=") || line.starts_with("_="); });
        std::sort(env.begin(), env.end());
        EXPECT_EQ(env, (std::vector<std::string>{"LANG=C.UTF-8", "PATH=/usr/bin:/bin"}));
    }
    EXPECT_FALSE(std::filesystem::exists(YTDLPController::toolFolder() / "x"));
}

TEST(YTDLPResolver, AToolOfOneMiBIsNoToolAndConcurrentResolvesKeepTheirOwnPages) {
    const auto records = testsupport::makeTempDir("records");
    const auto tool = YTDLPController::installedToolPath();
    std::filesystem::create_directories(tool.parent_path());
    // The limit is exclusive: exactly 1024 * 1024 = 1,048,576 bytes is refused, and one byte more
    // is accepted.
    testsupport::writeFile(tool, std::string(1048576, '#'));
    EXPECT_FALSE(YTDLPController::isValidTool(tool));
    testsupport::writeFile(tool, std::string(1048577, '#'));
    EXPECT_TRUE(YTDLPController::isValidTool(tool));

    writeFakeTool(tool, records, R"({"title":"@PAGE@","formats":[{"url":"@PAGE@/media.mp4","width":640,"height":360}]})",
                  false);
    auto controller = std::make_shared<YTDLPController>(tool);  // named: installed tools run only as verified
    Waited first, second;
    const auto pageA = *URL::make("http://127.0.0.1:9/a");
    const auto pageB = *URL::make("http://127.0.0.1:9/b");
    // Both resolves go through one controller at the same time, so any page or result kept in the
    // controller itself could reach the wrong handler. The fake tool repeats its page in the title
    // and the media address, which would show such a mix-up.
    std::thread other([&] { ASSERT_TRUE(controller->resolve(pageB, second.handler())); });
    ASSERT_TRUE(controller->resolve(pageA, first.handler()));
    other.join();
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(first.outcomes.size(), 1u);
    EXPECT_EQ(second.outcomes.size(), 1u);
    EXPECT_EQ(first.outcomes[0].media->title, pageA.absoluteString());
    EXPECT_EQ(second.outcomes[0].media->formats[0].resolvedURL->absoluteString(), "http://127.0.0.1:9/b/media.mp4");

    // A tool that never answers is stopped, and the page plays as it is.
    testsupport::writeFile(tool, "#!/bin/sh\nsleep 60\n#" + std::string(1100000, 'x') + "\n");
    // Half a second against a sleep of 60. The outcome still carries media, whose single format is
    // the page's own address, so a slow tool does not leave the caller without something to play.
    controller->setTimeout(0.5);
    Waited slow;
    ASSERT_TRUE(controller->resolve(pageA, slow.handler()));
    ASSERT_TRUE(slow.waitFor(1));
    ASSERT_TRUE(slow.outcomes[0].media);
    EXPECT_EQ(slow.outcomes[0].media->formats.size(), 1u);
    EXPECT_EQ(slow.outcomes[0].media->formats[0].resolvedURL, pageA);
}

// Pages of the lecture-video site run without "--all-subs" and lose their "hls…" formats; pages of the portal's video
// service lose their "m3u8…" formats; a host that only ends with the same letters is neither. Through the resolver
// and a tool that describes whatever page it is given (nothing is fetched).
TEST(YTDLPResolver, TheLectureSiteAndThePortalVideoServiceAreReadByTheirOwnRules) {
    const auto records = testsupport::makeTempDir("site-records");
    const auto tool = YTDLPController::installedToolPath();
    // The first entry carries both marks: its "format" begins with "hls" and its "protocol" with
    // "m3u8". So one description serves for both sites' rules, and the plain http entry must
    // survive each of them.
    const std::string description = R"({"title":"t","formats":[
        {"url":"@PAGE@/hls.m3u8","format":"hls-600k","protocol":"m3u8_native","width":640,"height":360},
        {"url":"@PAGE@/http.mp4","format":"http-600k","protocol":"https","width":640,"height":360,"fps":30}]})";
    // The formats are written as endings to add to the page address. "TED.com." shows that
    // capitals and a final dot in the host make no difference, while "notted.com" and
    // "youku.com.example" catch a match on bare letters at either end of the name.
    const struct {
        const char* page;
        bool allSubs;
        std::vector<std::string> formats;
    } cases[] = {
        {"https://www.ted.com/talks/a", false, {"/http.mp4"}},
        {"https://TED.com./talks/b", false, {"/http.mp4"}},
        {"https://v.youku.com/v_show/c", true, {"/http.mp4"}},
        {"https://notted.com/talks/d", true, {"/hls.m3u8", "/http.mp4"}},
        {"https://youku.com.example/e", true, {"/hls.m3u8", "/http.mp4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // Old records are cleared so that the count of one run below belongs to this case alone;
        // writeFakeTool makes the folder again.
        std::filesystem::remove_all(records);
        writeFakeTool(tool, records, description, false);
        auto controller = std::make_shared<YTDLPController>(tool);
        const auto page = *URL::make(c.page);
        Waited waited;
        ASSERT_TRUE(controller->resolve(page, waited.handler()));
        ASSERT_TRUE(waited.waitFor(1));
        const auto& media = waited.outcomes.front().media;
        ASSERT_TRUE(media);
        std::vector<std::string> formats;
        // The tool was given this same string as the page, so cutting off its length leaves just
        // the ending that the table lists.
        for (const auto& address : addressesOf(*media)) formats.push_back(address.substr(page.absoluteString().size()));
        EXPECT_EQ(formats, c.formats);
        const auto runs = recordedRuns(records, "argv.");
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), "--all-subs"), c.allSubs ? 1 : 0);
        EXPECT_EQ(runs[0].back(), page.absoluteString());
    }
}

}  // namespace
}  // namespace tavren

#include "server-framework/tests/servers/TestServers.h"

namespace tavren {
namespace {

// The real tool (Debian's yt-dlp, given to the resolver in place of the installed one) on a loopback HLS stream made
// by ffmpeg: its description maps into a playable format on the same server, with no update asked of it.
TEST(YTDLPResolver, DebiansToolResolvesALoopbackHLSStream) {
    const std::filesystem::path debianTool = "/usr/bin/yt-dlp";
    ASSERT_TRUE(std::filesystem::exists(debianTool)) << "yt-dlp is installed by scripts/setup-debian.sh";
    const auto folder = testsupport::makeTempDir("hls");
    // Two seconds at 25 frames make 50 frames. A key frame every 25 lets the stream be cut after
    // each second, which gives two segments, and a list size of 0 keeps every segment in the
    // playlist.
    ASSERT_EQ(testsupport::runCommand("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 "
                                      "-c:v libx264 -pix_fmt yuv420p -g 25 -f hls -hls_time 1 -hls_list_size 0 '" +
                                      (folder / "index.m3u8").string() + "'"),
              0);
    farshore::testservers::ScriptedHTTPServer server([&](const farshore::testservers::ScriptedHTTPServer::Request& r) {
        farshore::testservers::ScriptedHTTPServer::Response response;
        // Only the part after the last slash is used, so files come from this one folder. An empty
        // name has to be refused as well, because folder / "" is the folder itself and exists.
        const std::string name = r.target.substr(r.target.find_last_of('/') + 1);
        const auto file = folder / name;
        if (name.empty() || name.find("..") != std::string::npos || !std::filesystem::exists(file)) {
            response.status = 404;
            response.reason = "Not Found";
            return response;
        }
        response.headers.push_back({"Content-Type", name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t"});
        // A HEAD request gets the status and type but no body, as HTTP requires.
        if (r.method != "HEAD") response.body = testsupport::readFile(file);
        return response;
    });
    const auto page = *URL::make("http://127.0.0.1:" + std::to_string(server.port()) + "/index.m3u8");
    auto controller = std::make_shared<YTDLPController>(debianTool);
    Waited waited;
    ASSERT_TRUE(controller->resolve(page, waited.handler()));
    ASSERT_TRUE(waited.waitFor(1));
    const auto& media = waited.outcomes.front().media;
    ASSERT_TRUE(media);
    ASSERT_FALSE(media->formats.empty());
    const auto& format = media->formats.front();
    ASSERT_TRUE(format.resolvedURL);
    // Host and port must be those of the loopback server, which shows that the address in the
    // description leads back to the stream that was served. The page address is kept beside it in
    // webURL.
    EXPECT_EQ(format.resolvedURL->host(), "127.0.0.1");
    EXPECT_EQ(format.resolvedURL->port(), server.port());
    EXPECT_EQ(media->webURL, page);
    for (const auto& request : server.requests()) EXPECT_EQ(request.target.find("-U"), std::string::npos);
}

}  // namespace
}  // namespace tavren
