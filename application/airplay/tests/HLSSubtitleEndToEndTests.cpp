// End to end for the subtitle rendition, served on 127.0.0.1 and read by real clients: a SubRip track of a Matroska
// file and a bitmap track drawn at test time reach hls.js (in Debian's headless Chromium) as WebVTT cues carrying
// their text, every segment file is read by ffprobe, and an AirPlay session made through the product's stream
// factory serves the WebVTT rendition of a media whose subtitle track is on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "application/airplay/hls/AirPlayHLSStreamImpl.h"
#include "application/airplay/hls/HLSSubtitleWebVTT.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/airplay/session/LoopbackReceiverRoute.h"
#include "application/airplay/tests/FakeMedia.h"
#include "application/airplay/tests/LogTap.h"
#include "application/airplay/tests/SubtitleBitmaps.h"
#include "application/engine/input/FFMedia.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;
using testing::LogTap;

// Runs a shell command and returns whether it exited with status 0, together with all it printed.
// The appended 2>&1 merges the error stream into that text, so a failing tool's own message can be
// streamed into the test's failure report. When the pipe can't be opened the result is false with
// empty text.
std::pair<bool, std::string> subtitleRun(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {false, ""};
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose waits for the command to end and gives its wait status, which is 0 only for a normal
    // exit with code 0. An exit code of 1 and a death by signal both count as failure.
    int status = ::pclose(pipe);
    return {status == 0, out};
}

// A missing fixture is a non-fatal failure here: the path is still returned and the test goes on,
// so later failures may follow from this one.
fs::path subtitleMedia(const std::string& name) {
    fs::path p = testsupport::fixture("airplay/" + name);
    EXPECT_TRUE(fs::exists(p)) << "missing fixture " << p;
    return p;
}

class SubtitleStreamDelegate : public AirPlayHLSStreamDelegate {
public:
    // Failures are collected instead of failing at once; the tests check at their end that the
    // list stayed empty.
    void hlsStreamDidFail(const std::shared_ptr<AirPlayHLSStream>&, const AirPlayError& e) override { errors.push_back(e); }
    std::vector<AirPlayError> errors;
};

// Replaces the last 11 characters, the length of "master.m3u8", by another file name, so
// ".../master.m3u8" with "subtitle.m3u8" gives ".../subtitle.m3u8". The URL has to end in exactly
// that name, with no query after it.
std::string siblingURL(const std::string& master, const std::string& name) {
    return master.substr(0, master.size() - std::string("master.m3u8").size()) + name;
}

// Every segment the subtitle playlist lists is fetched from the server and read by ffprobe as WebVTT.
void expectEverySegmentReadByFFprobe(const std::string& master, size_t expectedCount) {
    // With -f curl exits non-zero on an HTTP error status, so an error page is not taken for a
    // playlist; -s keeps the progress meter out of the captured text.
    auto [fetched, playlist] = subtitleRun("curl -sf '" + siblingURL(master, "subtitle.m3u8") + "'");
    // A fatal assertion in a helper returns from the helper only; the calling test continues after
    // it.
    ASSERT_TRUE(fetched) << playlist;
    std::regex name("subtitle-[0-9]{6}\\.vtt");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(playlist.begin(), playlist.end(), name); it != std::sregex_iterator(); ++it)
        names.push_back(it->str());
    // Names are counted as often as they are listed, so a segment listed twice fails here as much
    // as one left out.
    EXPECT_EQ(names.size(), expectedCount) << playlist;
    for (const auto& n : names) {
        // The csv options reduce the output to the bare codec name. It is searched and not
        // compared because a line end follows the name.
        auto [ok, out] = subtitleRun("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + siblingURL(master, n) + "'");
        EXPECT_TRUE(ok) << n << ": " << out;
        EXPECT_NE(out.find("webvtt"), std::string::npos) << n << ": " << out;
    }
}

struct HlsJsCue {
    double start = 0, end = 0;
    std::string text;  // white space runs made single blanks
};

// ok tells whether the node driver exited with 0, report holds its JSON or, without one, all its
// output, and cues keeps the order of the report.
struct HlsJsSubtitles {
    bool ok = false;
    std::string report;
    std::vector<HlsJsCue> cues;
};

// Turns the inside of a JSON string into text that can be compared with a plain literal. The first
// pass resolves the escapes, with \n, \t and \r becoming blanks; the second collapses runs of
// white space and drops it at both ends. The report text Hello\n  world thus comes out as "Hello
// world".
std::string jsonUnescaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes outside an escape are copied as they are, which keeps UTF-8 sequences whole. A
        // backslash at the very end has nothing to escape and is copied too.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n' || c == 't' || c == 'r') out += ' ';
        else if (c == 'u' && i + 4 < s.size()) {
            // i stands on the u and the condition above made sure that four characters follow.
            // After the jump i is on the last digit, and the loop's own increment moves past it.
            unsigned v = unsigned(std::stoul(s.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (v < 0x80) out += char(v);
            else if (v < 0x800) out += char(0xC0 | (v >> 6)), out += char(0x80 | (v & 0x3F));
            else out += char(0xE0 | (v >> 12)), out += char(0x80 | ((v >> 6) & 0x3F)), out += char(0x80 | (v & 0x3F));
        } else out += c;
    }
    std::string collapsed;
    for (char c : out) {
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        // A blank is skipped while nothing has been kept or the last kept character is a blank, so
        // at most one is left at the end for the loop below. Only ASCII white space counts: a
        // no-break space would survive and show up in a comparison.
        if (space && (collapsed.empty() || collapsed.back() == ' ')) continue;
        collapsed += space ? ' ' : c;
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return collapsed;
}

// Passes the driver its own folder and the master URL, then reads the cues out of the JSON it
// prints. The three installation checks are non-fatal, so the command runs in either case and its
// message lands in the report.
HlsJsSubtitles playWithHlsJs(const std::string& master) {
    HlsJsSubtitles result;
    fs::path driver = testsupport::fixture("hlsjs/subtitles.mjs");
    EXPECT_TRUE(fs::exists(driver)) << "missing fixture " << driver;
    EXPECT_TRUE(fs::exists(driver.parent_path() / "node_modules" / "hls.js")) << "hls.js is not installed";
    EXPECT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium is not installed";
    auto [ok, output] = subtitleRun("node '" + driver.string() + "' '" + driver.parent_path().string() + "' '" + master + "'");
    // The last occurrence is taken, so whatever was printed before the report is cut off. Without
    // a report the whole output is kept to explain the failure.
    size_t at = output.rfind("{\"ok\"");
    result.ok = ok;
    result.report = at == std::string::npos ? output : output.substr(at);
    // Expects the keys in the order start, end, text with no blanks between them. In the text
    // group a backslash and the character after it match as a pair, so an escaped quote inside a
    // cue does not end it.
    std::regex cue("\\{\"start\":(-?[0-9.eE+-]+),\"end\":(-?[0-9.eE+-]+),\"text\":\"((?:[^\"\\\\]|\\\\.)*)\"\\}");
    for (auto it = std::sregex_iterator(result.report.begin(), result.report.end(), cue); it != std::sregex_iterator(); ++it)
        result.cues.push_back({std::stod((*it)[1]), std::stod((*it)[2]), jsonUnescaped((*it)[3])});
    return result;
}

// Merges neighbours with equal text, since a cue that spans two segments can arrive once from
// each. A text that returns after another one is kept: A, A, B, A gives A, B, A.
std::vector<std::string> distinctTexts(const std::vector<HlsJsCue>& cues) {
    std::vector<std::string> texts;
    for (const auto& c : cues)
        if (texts.empty() || texts.back() != c.text) texts.push_back(c.text);
    return texts;
}

// A remuxing stream of a fixture with its subtitle track on (not started), and the media it reads, which has to live
// as long as the stream; no stream when the track is missing.
struct RemuxedWithSubtitles {
    std::shared_ptr<Media> media;
    std::shared_ptr<AirPlayHLSStreamImpl> stream;
};
RemuxedWithSubtitles remuxedWithSubtitles(const std::string& fixture, std::shared_ptr<SubtitleStreamDelegate> delegate) {
    RemuxedWithSubtitles remuxed;
    remuxed.media = testing::mediaWithSubtitlesOn(subtitleMedia(fixture));
    auto snapshot = makeAirPlaySourceSnapshot(remuxed.media, true, Time(0));
    EXPECT_TRUE(snapshot && snapshot->subtitleTrack) << fixture;
    // The check above only records the failure; this return keeps the missing snapshot from being
    // dereferenced below and leaves stream null, which callers have to assert.
    if (!snapshot || !snapshot->subtitleTrack) return remuxed;
    AirPlayPlaybackPlan plan;
    plan.snapshot = *snapshot;
    plan.mode = AirPlayMode::remuxAV;
    remuxed.stream = AirPlayHLSStreamImpl::make(plan, std::move(delegate), defaultHLSTrackPacketizerFactory(),
                                                defaultHLSSubtitleServices());
    return remuxed;
}

TEST(HLSSubtitleEndToEnd, ASubRipTrackReachesHlsJsAsWebVTTCuesWithItsText) {
    auto delegate = std::make_shared<SubtitleStreamDelegate>();
    auto [media, stream] = remuxedWithSubtitles("srt_track.mkv", delegate);
    ASSERT_TRUE(stream);
    std::string master = stream->start().absoluteString();
    ASSERT_TRUE(master.starts_with("http://127.0.0.1:")) << master;
    expectEverySegmentReadByFFprobe(master, 6);  // 12 s in 2 s steps
    // Segment numbers start at 0, so this is the second file, for the seconds from 2 to 4.
    auto [fetched, third] = subtitleRun("curl -sf '" + siblingURL(master, "subtitle-000001.vtt") + "'");
    // In WebVTT text & starts a character reference and < a tag, so both have to be escaped in the
    // file. The hls.js check below expects the plain characters again, which covers the way back.
    EXPECT_NE(third.find("00:00:03.020 --> 00:00:04.000\nTom &amp; Jerry say I &lt;3 you\n"), std::string::npos) << third;

    auto played = playWithHlsJs(master);
    EXPECT_TRUE(played.ok) << played.report;
    // The closing bracket is part of the match, so a second subtitle track would fail it.
    EXPECT_NE(played.report.find("\"subtitleTracks\":[{\"name\":\"English\",\"lang\":\"eng\"}]"), std::string::npos)
        << played.report;
    EXPECT_NE(played.report.find("\"errors\":[]"), std::string::npos) << played.report;
    EXPECT_EQ(distinctTexts(played.cues), (std::vector<std::string>{"Hello from the first cue", "Tom & Jerry say I <3 you",
                                                                    "The third cue spans two segments", "Last words"}))
        << played.report;
    // front() and back() below need at least one cue.
    ASSERT_FALSE(played.cues.empty());
    EXPECT_NEAR(played.cues.front().start, 0.52, 0.05) << played.report;
    EXPECT_NEAR(played.cues.back().end, 11.52, 0.05) << played.report;
    EXPECT_TRUE(delegate->errors.empty());
    stream->stop(true);
}

// A cue that is only a no-break space shows nothing on the receiver, and no cue carries white space of any kind at
// its two ends (an ideographic space before, a no-break space after).
TEST(HLSSubtitleEndToEnd, BlankCuesAreLeftOutAndCueTextsLoseEveryKindOfWhiteSpaceAtTheirEnds) {
    auto delegate = std::make_shared<SubtitleStreamDelegate>();
    auto [media, stream] = remuxedWithSubtitles("srt_blank_cues.mkv", delegate);
    ASSERT_TRUE(stream);
    std::string master = stream->start().absoluteString();
    auto [fetchedFirst, first] = subtitleRun("curl -sf '" + siblingURL(master, "subtitle-000000.vtt") + "'");
    ASSERT_TRUE(fetchedFirst) << first;
    EXPECT_TRUE(first.starts_with("WEBVTT")) << first;
    // A timing line is what makes a cue, so its absence shows that the blank subtitle was dropped
    // and not written with empty text. The file itself still has to be valid, hence the header
    // check.
    EXPECT_EQ(first.find("-->"), std::string::npos) << first;
    EXPECT_EQ(first.find("\xC2\xA0"), std::string::npos) << first;
    auto [fetchedSecond, second] = subtitleRun("curl -sf '" + siblingURL(master, "subtitle-000001.vtt") + "'");
    ASSERT_TRUE(fetchedSecond) << second;
    EXPECT_NE(second.find(" --> "), std::string::npos) << second;
    // The line breaks on both sides pin the whole line: a blank of any kind left at either end
    // would break the match.
    EXPECT_NE(second.find("\nWide words\n"), std::string::npos) << second;
    // These bytes are the ideographic space U+3000 in UTF-8; C2 A0 in the next check is the
    // no-break space U+00A0.
    EXPECT_EQ(second.find("\xE3\x80\x80"), std::string::npos) << second;
    EXPECT_EQ(second.find("\xC2\xA0"), std::string::npos) << second;
    EXPECT_TRUE(delegate->errors.empty());
    stream->stop(true);
}

TEST(HLSSubtitleEndToEnd, ABitmapTrackReachesHlsJsAsItsDrawnWords) {
    LogTap log;
    fs::path file = subtitleMedia("gop2.mp4");
    auto m = FFMedia::make(platform::URL::fileURL(file), {});
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& impl : m->tracks()) tracks.push_back(Track::make(impl));
    AirPlayPlaybackPlan plan;
    plan.snapshot = makeAirPlaySourceSnapshot(platform::URL::fileURL(file), tracks, m, true, Time(0));
    // Replaces the track of the snapshot by bitmaps drawn in memory, given by start, duration and
    // lines. The second one lasts from 3 to 5 s and so crosses the segment boundary at 4 s.
    plan.snapshot.subtitleTrack = testing::loadedSubtitleTrack({
        testing::bitmapSubtitle(0.5, 1.5, {u"Hello world"}),
        testing::bitmapSubtitle(3, 2, {u"Good morning", u"my friend"}),
        testing::bitmapSubtitle(6, 1, {}),  // blank: no cue
    });
    plan.mode = AirPlayMode::remuxAV;
    auto stream = AirPlayHLSStreamImpl::make(plan, {}, defaultHLSTrackPacketizerFactory(), defaultHLSSubtitleServices());
    std::string master = stream->start().absoluteString();
    // The blank bitmap at 6 s leaves the last of the four segments without a cue, and ffprobe
    // still has to recognize it as WebVTT.
    expectEverySegmentReadByFFprobe(master, 4);
    auto played = playWithHlsJs(master);
    EXPECT_TRUE(played.ok) << played.report;
    auto texts = distinctTexts(played.cues);
    ASSERT_EQ(texts.size(), 2u) << played.report;
    // The words come from text recognition, so they go through readsAs and not through an exact
    // comparison.
    EXPECT_TRUE(testing::readsAs(texts[0], "Hello world")) << played.report;
    EXPECT_TRUE(testing::readsAs(texts[1], "Good morning my friend")) << played.report;
    EXPECT_NEAR(played.cues.front().start, 0.5, 0.05) << played.report;
    EXPECT_TRUE(log.linesStartingWith("hls subtitle ocr failed").empty());
    stream->stop(true);
}

TEST(HLSSubtitleEndToEnd, AnAirPlaySessionOfAMediaWithASubtitleTrackServesItsWebVTTRendition) {
    LogTap log;
    auto media = testing::mediaWithSubtitlesOn(subtitleMedia("srt_track.mkv"));
    auto source = std::make_shared<testing::FakeSource>();
    source->snapshot = makeAirPlaySourceSnapshot(media, true, Time(0));
    ASSERT_TRUE(source->snapshot && source->snapshot->subtitleTrack);
    source->time = Time(0);
    source->duration = Time(12);
    struct Host : AirPlayHost {
        void airPlayActiveStateDidChange() override {}
        void airPlayCurrentTimeDidChange(Time) override {}
        void airPlayPlayingDidChange(bool) override {}
        void playerDidPlayToEndTime() override { ++ends; }
        int ends = 0;
    };
    auto host = std::make_shared<Host>();
    auto controller = std::make_shared<AirPlayController>(source, host, [](const AirPlaySessionEndContext&) {});
    // The factory is shared state that the session's stream is made through, so it has to be set
    // before the route is selected. The last line of the test clears it, so that later tests don't
    // inherit it.
    setAirPlayHLSStreamFactory(makeAirPlayHLSStreamFactory());  // as the product installs it
    auto route = makeLoopbackReceiverRoute();
    controller->routeSelected(route, AirPlaySettings{});
    auto session = controller->session();
    ASSERT_TRUE(session);
    // Runs the main queue while waiting, so that work posted there can go on and bring the
    // condition about.
    auto until = [](const std::function<bool()>& p) { return platform::DispatchQueue::runMainUntil(p, 60); };
    ASSERT_TRUE(until([&] { return session->phase() == AirPlaySessionPhase::active; }));
    // The presentation made its first WebVTT segments beside the media ones.
    ASSERT_TRUE(until([&] { return !log.linesStartingWith("hls subtitle-000000.vtt done").empty(); }))
        << ::testing::PrintToString(log.lines());
    auto prepared = log.linesStartingWith("session prepare plan mode=");
    ASSERT_FALSE(prepared.empty());
    // The test gives a snapshot but no mode, so remuxAV in this line is the session's own choice.
    EXPECT_TRUE(prepared[0].starts_with("session prepare plan mode=remuxAV")) << prepared[0];
    // The route's item plays the presentation's subtitle rendition.
    ASSERT_TRUE(until([&] { return !log.linesStartingWith("hls subtitle option selected option=").empty(); }))
        << ::testing::PrintToString(log.lines());
    auto item = route->currentItem();
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->selectedLegibleOption());
    EXPECT_FALSE(item->selectedLegibleOption()->empty());
    // The option named in the log has to be the one the item itself reports as selected.
    EXPECT_NE(log.linesStartingWith("hls subtitle option selected option=")[0].find(*item->selectedLegibleOption()),
              std::string::npos);
    EXPECT_TRUE(log.linesStartingWith("hls subtitle selection skipped").empty());
    controller->endSession({AirPlaySessionEndReason::Kind::host, "closeMedia", {}});
    setAirPlayHLSStreamFactory({});
}

}  // namespace
}  // namespace tavren
