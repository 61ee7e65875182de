// The second playback engine over GStreamer: opening (header fields, time-out, cancellation, errors), the item's
// tracks from caps and tags, seeks with tolerances and their completions, rate, volume and pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/avfoundation/AVPlayer.h"
#include "platform/testsupport/LoopbackHTTPServer.h"
#include "platform/testsupport/TestSupport.h"

using namespace platform;

namespace {

// The existence check keeps a missing fixture apart from an engine failure: tests that expect an
// AVError catch only that type, so this runtime_error goes past them and fails the test with the
// path in its message.
std::string fixtureURI(const std::string& name) {
    const auto path = testsupport::fixture("av/" + name);
    if (!std::filesystem::exists(path)) throw std::runtime_error("missing fixture " + path.string());
    return "file://" + path.string();
}

// The fakesink element discards the sound, so the tests run on machines without an audio device.
// The time-out is in seconds; 20 leaves room for slow machines, and the tests about waiting pass
// their own.
AVPlayer::OpenOptions nullOptions(double timeout = 20) {
    AVPlayer::OpenOptions options;
    options.timeout = timeout;
    options.audioSink = "fakesink";
    return options;
}

// A loopback HTTP server: serves files by path (or never answers), and keeps every request's head.
class LoopbackServer {
public:
    // The callback may run on a server thread as soon as server_ is built. Members are initialised
    // in order of declaration, so answer_, mutex_ and files_ exist by then.
    explicit LoopbackServer(bool answer)
        : answer_(answer), server_([this](const auto& request, auto& connection) { reply(request, connection); }) {}
    // May be called while the server runs, hence the lock. The path is matched against the whole
    // request target, so it needs its leading slash; serving a path again replaces its earlier
    // body and type.
    void serve(const std::string& path, std::string body, std::string type) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[path] = {std::move(body), std::move(type)};
    }
    std::string url(const std::string& path) const { return server_.origin(path); }
    // Each request's head as it came, up to and including the blank line that ends it.
    std::vector<std::string> requests() const {
        std::vector<std::string> heads = server_.heads();
        // With the ending restored, the last field of a head is also followed by a line break, so
        // a search for "\r\nName: value\r\n" finds it wherever it stands.
        for (auto& head : heads) head += "\r\n\r\n";
        return heads;
    }

private:
    void reply(const testsupport::LoopbackHTTPServer::Request& request,
               testsupport::LoopbackHTTPServer::Connection& connection) {
        // Nothing is written to the client here, so the opening ends only by a time-out, an error
        // or a cancellation on the player's side.
        if (!answer_) return connection.hold();
        std::pair<std::string, std::string> file;
        bool found = false;
        {
            // The file is copied under the lock and sent after it is released, so a client that
            // reads slowly does not hold up serve() or other replies.
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto it = files_.find(request.target); it != files_.end()) {
                file = it->second;
                found = true;
            }
        }
        // A range asked for is ignored: a known path gets its whole body with status 200. The
        // explicit zero length on a 404 tells the client that no body follows.
        connection.send(found ? "HTTP/1.1 200 OK\r\nContent-Type: " + file.second + "\r\nContent-Length: " +
                                    std::to_string(file.first.size()) + "\r\nConnection: close\r\n\r\n" + file.first
                              : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: "
                                            "close\r\n\r\n"));
    }

    const bool answer_;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> files_;
    testsupport::LoopbackHTTPServer server_;  // last: its threads go before the files they read
};

// Waits (generously) for a flag set by a callback.
template <typename Predicate>
bool waitFor(Predicate predicate, double seconds = 20) {
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, since the condition may have come true during the final sleep, after the
    // loop's last check.
    return predicate();
}

}  // namespace

TEST(AVURLAssetTests, HeaderFieldsAreCheckedTokensWithoutLineBreaks) {
    struct Case {
        std::map<std::string, std::string> fields;
        bool valid;
    };
    // A name must be a non-empty token, so spaces, colons and line breaks are refused in it; a
    // value may hold spaces and tabs but no CR, LF or NUL. The explicit length 3 keeps the NUL
    // inside the string: built from the literal alone it would be just "a", which is valid.
    const Case cases[] = {
        {{{"Referer", "https://example.invalid/page"}, {"User-Agent", "Mozilla/5.0 (X11)"}}, true},
        {{{"X-Token_1.~", "a b\tc"}}, true},
        {{{"Referer", "a\r\nX-Injected: 1"}}, false},
        {{{"Referer", "a\nb"}}, false},
        {{{"Referer", std::string("a\0b", 3)}}, false},
        {{{"Bad Name", "v"}}, false},
        {{{"Bad:Name", "v"}}, false},
        {{{"", "v"}}, false},
        {{{"X\r\nY", "v"}}, false},
    };
    for (const auto& c : cases) {
        // The check and the constructor are tested on the same cases, so the two cannot drift
        // apart.
        EXPECT_EQ(isValidHTTPHeaderFields(c.fields), c.valid);
        if (c.valid)
            EXPECT_NO_THROW(AVURLAsset("http://127.0.0.1/", c.fields));
        else
            EXPECT_THROW(AVURLAsset("http://127.0.0.1/", c.fields), std::invalid_argument);
    }
}

TEST(AVURLAssetTests, OnlyFilesAndWebAddresses) {
    // The upper-case address shows that the scheme is compared without regard to case. Refusal
    // comes from the constructor, before a player is involved.
    for (const char* uri : {"file:///tmp/a.mp4", "http://127.0.0.1/a", "HTTPS://127.0.0.1/a"})
        EXPECT_NO_THROW(AVURLAsset{uri}) << uri;
    // The first four name other kinds of source, such as descriptors and devices; a bare path and
    // an empty string have no scheme at all.
    for (const char* uri : {"fd://0", "appsrc://", "v4l2:///dev/video0", "pulse://", "/tmp/a.mp4", ""})
        EXPECT_THROW(AVURLAsset{uri}, std::invalid_argument) << uri;
}

TEST(AVPlayerOpenTests, TracksInOrderWithLanguagesAndNoSubtitles) {
    auto player = AVPlayer::open(AVURLAsset(fixtureURI("multi.mkv")), nullOptions());
    const auto tracks = player->tracks();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].kind, AVPlayerItemTrack::Kind::video);
    EXPECT_EQ(tracks[0].encodedSize, (Size{320, 240}));
    EXPECT_EQ(tracks[1].kind, AVPlayerItemTrack::Kind::audio);
    EXPECT_EQ(tracks[2].kind, AVPlayerItemTrack::Kind::audio);
    ASSERT_TRUE(tracks[1].languageCode);
    ASSERT_TRUE(tracks[2].languageCode);
    // Only the first two letters are compared, so both a two-letter code and a longer one such as
    // "eng" pass.
    EXPECT_EQ(tracks[1].languageCode->substr(0, 2), "en");
    EXPECT_EQ(tracks[2].languageCode->substr(0, 2), "fr");
    EXPECT_EQ(tracks[1].preferredVolume, 1.0f);
    EXPECT_NEAR(player->duration(), 4.0, 0.1);
    EXPECT_TRUE(player->isTrackEnabled(tracks[1]));
    EXPECT_FALSE(player->isTrackEnabled(tracks[2]));
    // Audio tracks exclude each other: enabling the second switches the first off without a call
    // for it.
    player->setTrackEnabled(tracks[2], true);
    EXPECT_TRUE(player->isTrackEnabled(tracks[2]));
    EXPECT_FALSE(player->isTrackEnabled(tracks[1]));
    player->setTrackEnabled(tracks[2], false);
    EXPECT_FALSE(player->isTrackEnabled(tracks[2]));
}

TEST(AVPlayerOpenTests, AnamorphicAndRotatedSizes) {
    auto anamorphic = AVPlayer::open(AVURLAsset(fixtureURI("anamorphic.mp4")), nullOptions());
    ASSERT_EQ(anamorphic->tracks().size(), 1u);
    EXPECT_EQ(anamorphic->tracks()[0].encodedSize, (Size{320, 240}));
    // The pixels are twice as wide as high, so the stored 320×240 is shown as 320 × 2 = 640 by
    // 240. The encoded size stays as stored.
    EXPECT_EQ(anamorphic->tracks()[0].naturalSize, (Size{640, 240}));

    auto rotated = AVPlayer::open(AVURLAsset(fixtureURI("rotated.mp4")), nullOptions());
    ASSERT_EQ(rotated->tracks().size(), 1u);
    const auto t = rotated->tracks()[0].preferredTransform;
    // A quarter turn, made whole: no rounding residue left in a, d.
    EXPECT_EQ(t.a, 0);
    EXPECT_EQ(t.d, 0);
    EXPECT_EQ(std::abs(t.b), 1);
    EXPECT_EQ(std::abs(t.c), 1);
    // The signs must be opposite, (1, -1) or (-1, 1), which makes it a turn in either direction;
    // equal signs would be a mirroring.
    EXPECT_EQ(t.b, -t.c);
}

TEST(AVPlayerOpenTests, BrokenFileThrowsTheEnginesError) {
    try {
        AVPlayer::open(AVURLAsset(fixtureURI("broken.mp4")), nullOptions());
        // FAIL() records the failure and returns from the test, so the handler below sees nothing
        // but errors from opening.
        FAIL() << "opened a broken file";
    } catch (const AVError& error) {
        EXPECT_EQ(error.domain(), "gst-stream");
        EXPECT_FALSE(std::string(error.what()).empty());
    }
}

TEST(AVPlayerOpenTests, SubtitlesOnlyHasNoTracks) {
    // The engine either refuses the file or opens it without audio or video streams.
    try {
        auto player = AVPlayer::open(AVURLAsset(fixtureURI("subtitles-only.mkv")), nullOptions());
        EXPECT_TRUE(player->tracks().empty());
    } catch (const AVError& error) {
        // Either outcome has to be a decision: an opening that merely waits for streams until its
        // time runs out is not accepted.
        EXPECT_NE(error.domain(), "timeout");
    }
}

TEST(AVPlayerHTTPTests, HeaderFieldsArriveExactly) {
    LoopbackServer server(true);
    std::ifstream in(testsupport::fixture("av/seg0.ts"), std::ios::binary);
    ASSERT_TRUE(in) << "missing fixture av/seg0.ts";
    std::string body((std::istreambuf_iterator<char>(in)), {});
    server.serve("/clip.ts", body, "video/mp2t");
    auto player = AVPlayer::open(
        AVURLAsset(server.url("/clip.ts"), {{"Referer", "http://page.invalid/a"}, {"X-Tavren-Check", "42 ok"}}),
        nullOptions());
    // Opening one address may take several requests, and each of them has to carry the fields, not
    // just the first.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& head : requests) {
        // The line breaks on both sides make this a match of the whole line: a changed name, a cut
        // value or trailing text would fail.
        EXPECT_NE(head.find("\r\nReferer: http://page.invalid/a\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nX-Tavren-Check: 42 ok\r\n"), std::string::npos) << head;
    }
}

TEST(AVPlayerHTTPTests, LivePlaylistHasNoDuration) {
    LoopbackServer server(true);
    // The playlist names its segments relative to itself, so they are served from the root beside
    // it.
    for (const char* name : {"seg0.ts", "seg1.ts"}) {
        std::ifstream in(testsupport::fixture(std::string("av/") + name), std::ios::binary);
        ASSERT_TRUE(in) << "missing fixture " << name;
        server.serve(std::string("/") + name, std::string((std::istreambuf_iterator<char>(in)), {}), "video/mp2t");
    }
    // No end tag: a live playlist.
    server.serve("/live.m3u8",
                 "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                 "#EXTINF:2.0,\nseg0.ts\n#EXTINF:2.0,\nseg1.ts\n",
                 "application/vnd.apple.mpegurl");
    auto player = AVPlayer::open(AVURLAsset(server.url("/live.m3u8")), nullOptions());
    EXPECT_FALSE(player->tracks().empty());
    // The two listed segments add up to 4 s, but without an end more may follow, so the duration
    // is NaN and not 4.
    EXPECT_TRUE(std::isnan(player->duration()));
}

TEST(AVPlayerHTTPTests, ServerThatNeverAnswersFailsAfterTheTimeOut) {
    LoopbackServer server(false);
    try {
        AVPlayer::open(AVURLAsset(server.url("/clip.ts")), nullOptions(1.5));
        FAIL() << "opened a silent server";
    } catch (const AVError& error) {
        // Two limits can end the wait, the player's own 1.5 s or an error from the network source,
        // and whichever comes first is accepted.
        EXPECT_TRUE(error.domain() == "timeout" || error.domain() == "gst-resource") << error.domain();
    }
}

TEST(AVPlayerHTTPTests, CancellationEndsTheWaitAtOnce) {
    LoopbackServer server(false);
    auto options = nullOptions(600);
    options.cancellation = std::make_shared<AVCancellation>();
    // The lambda uses server and options by reference. The future is declared after both and its
    // destructor waits for the task, so they outlive it even when an assertion leaves the test
    // early.
    auto opening = std::async(std::launch::async, [&] {
        try {
            AVPlayer::open(AVURLAsset(server.url("/clip.ts")), options);
            return std::string("opened");
        } catch (const AVError& error) {
            return error.domain();
        }
    });
    // Gives the other thread time to get into open(), so that the cancellation meets a wait
    // already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    options.cancellation->cancel();
    // Far below the 600 s time-out.
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(opening.get(), "cancelled");
}

TEST(AVPlayerPlaybackTests, SeeksCompleteAndANewerSeekInterruptsAnOlder) {
    auto player = AVPlayer::open(AVURLAsset(fixtureURI("multi.mkv")), nullOptions());
    const double inf = std::numeric_limits<double>::infinity();

    std::promise<bool> first, second;
    player->seek(1.0, 0, 0, [&](bool finished) { first.set_value(finished); });
    // Issued without waiting for the first, so it overtakes that seek, whose completion then gets
    // false. Infinite tolerances leave the engine free to land near 2.0, where the zero tolerances
    // of the first ask for the exact place.
    player->seek(2.0, inf, inf, [&](bool finished) { second.set_value(finished); });
    // A completion may already have run by now; the promise keeps its value until the future is
    // taken.
    auto f1 = first.get_future(), f2 = second.get_future();
    ASSERT_EQ(f1.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(f1.get());
    ASSERT_EQ(f2.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(f2.get());
    ASSERT_TRUE(player->lastSeekRequest());
    EXPECT_FALSE(player->lastSeekRequest()->accurate);
    // The wide margin fits a seek that may stop at a nearby key frame, up to about a second away.
    EXPECT_NEAR(player->currentTime(), 2.0, 1.01);

    std::promise<bool> exact;
    // At 25 frames a second, 2.52 is the start of frame 63 (63 × 0.04), so an accurate seek has a
    // picture at that very time.
    player->seek(2.52, 0, 0, [&](bool finished) { exact.set_value(finished); });
    auto f3 = exact.get_future();
    ASSERT_EQ(f3.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(f3.get());
    EXPECT_TRUE(player->lastSeekRequest()->accurate);
    ASSERT_TRUE(waitFor([&] { return player->hasNewPixelBuffer(); }));
    auto picture = player->copyPixelBuffer();
    ASSERT_TRUE(picture);
    EXPECT_NEAR(picture->second, 2.52, 0.041);
    EXPECT_EQ(picture->first->width(), 320);
    EXPECT_EQ(picture->first->height(), 240);
    EXPECT_FALSE(player->copyPixelBuffer()) << "the same picture is handed out once";

    // Starts as true so that the check fails if the completion is not called. It is read without
    // waiting: for a time that is no number, the completion has to run inside seek() itself.
    bool undefined = true;
    player->seek(std::nan(""), 0, 0, [&](bool finished) { undefined = finished; });
    EXPECT_FALSE(undefined);
}

TEST(AVPlayerPlaybackTests, RateChangesAreReportedOnceAndTheEndArrives) {
    auto player = AVPlayer::open(AVURLAsset(fixtureURI("anamorphic.mp4")), nullOptions());
    // Atomic because callbacks may come from the player's own threads while the test reads the
    // counts.
    std::atomic<int> rateChanges{0}, ends{0};
    player->setCallbacks({[&] { ++rateChanges; }, nullptr, [&] { ++ends; }, nullptr});
    player->setVolume(0.5f);
    EXPECT_FLOAT_EQ(player->volume(), 0.5f);
    player->setMuted(true);
    EXPECT_TRUE(player->isMuted());
    player->setRate(2.0f);
    player->setRate(2.0f);
    // Setting the rate it already has is not a change, so two calls give one report, made before
    // setRate() returns.
    EXPECT_EQ(rateChanges.load(), 1);
    EXPECT_EQ(player->rate(), 2.0f);
    ASSERT_TRUE(waitFor([&] { return ends.load() == 1; }, 30));
    EXPECT_EQ(player->rate(), 0.0f);
    // Reaching the end sets the rate back to 0, which counts as the second change, after the one
    // from 0 to 2.
    EXPECT_EQ(rateChanges.load(), 2);
    // Leaves time for a repeated end notice to show up; without the pause, the next check could
    // pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ends.load(), 1);
    player->stop();
    player->setRate(1.0f);
    EXPECT_EQ(rateChanges.load(), 2) << "no callbacks once stopped";
}

TEST(AVPlayerPlaybackTests, StepsAndRanges) {
    auto player = AVPlayer::open(AVURLAsset(fixtureURI("multi.mkv")), nullOptions());
    std::atomic<int> seekableNotices{0};
    // The comparison adds 1 for the one key of interest and 0 for others, so unrelated notices do
    // not count.
    player->setCallbacks({nullptr, [&](const std::string& key) { seekableNotices += key == "seekableRanges"; },
                          nullptr, nullptr});
    const auto seekable = player->seekableTimeRanges();
    ASSERT_EQ(seekable.size(), 1u);
    EXPECT_NEAR(seekable[0].start, 0, 1e-9);
    EXPECT_NEAR(seekable[0].duration, 4.0, 0.1);
    const auto loaded = player->loadedTimeRanges();
    ASSERT_FALSE(loaded.empty());
    // Only the end of the last range is checked, since the loaded part may come in several pieces.
    EXPECT_NEAR(loaded.back().start + loaded.back().duration, 4.0, 0.1);

    std::promise<bool> done;
    player->seek(1.0, 0, 0, [&](bool finished) { done.set_value(finished); });
    ASSERT_TRUE(done.get_future().get());
    // The notice comes from the bus thread, which may run after the seek's completion.
    EXPECT_TRUE(waitFor([&] { return seekableNotices.load() >= 1; }));
    ASSERT_TRUE(waitFor([&] { return player->hasNewPixelBuffer(); }));
    // Taking the picture also clears the "new" state, so the next wait can only be met by the
    // picture the step brings.
    EXPECT_NEAR(player->copyPixelBuffer()->second, 1.0, 1e-3);

    // One frame on (25 fps), then one frame back.
    player->step(1);
    ASSERT_TRUE(waitFor([&] { return player->hasNewPixelBuffer(); }));
    // The tolerance of 1 ms is far below the 40 ms between frames, so a step of no frames or of
    // two would fail.
    EXPECT_NEAR(player->copyPixelBuffer()->second, 1.04, 1e-3);
    player->step(-1);
    ASSERT_TRUE(waitFor([&] { return player->hasNewPixelBuffer(); }));
    // Back from 1.04 to 1.0: the step counts from the picture last stepped to, not from the place
    // of the seek, which would give 0.96.
    EXPECT_NEAR(player->copyPixelBuffer()->second, 1.0, 1e-3);
}
