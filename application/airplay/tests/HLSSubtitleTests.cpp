// The subtitle rendition with a recording WebVTT writer: cues from a subtitle file's track, the master playlist's
// subtitle group, WebVTT segments on request, and a stopping generator that does not wait for recognitions.
extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "application/airplay/hls/AirPlayHLSStreamImpl.h"
#include "application/airplay/hls/HLSSubtitles.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/airplay/tests/FakeMedia.h"
#include "application/engine/input/FFMedia.h"
#include "application/subtitles/model/Subtitle.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;

// Builds a subtitle with one content part per text. The second argument is a duration and not an
// end: textSubtitle(5, 2, ...) covers 5 to 7 s.
Subtitle textSubtitle(double start, double duration, std::vector<std::u16string> texts) {
    std::vector<SubtitleContentPtr> contents;
    for (auto& t : texts) contents.push_back(std::make_shared<SubtitleString>(AttributedString(t)));
    return Subtitle(TimeRange(Time(start), Time(duration)), contents);
}

// Pins how subtitles become cues. The parts of one subtitle are joined by a line break and only
// the joined text is trimmed, so "Hello " and " world" keep their inner blanks. A text of nothing
// but white space still gives a cue, with empty text, while a subtitle without text content gives
// none. The end is start plus duration: 8 and 0.5 give 8.5.
TEST(HLSSubtitleCues, FromTextContents) {
    std::vector<Subtitle> subtitles{
        textSubtitle(1, 2, {u"Hello ", u" world"}),
        textSubtitle(4, 1, {u"  \n "}),
        Subtitle(TimeRange(Time(6), Time(1)), {}),  // no text content (as an image-only subtitle)
        textSubtitle(8, 0.5, {u"\tLast line\n"}),
    };
    auto cues = hlsSubtitleCues(subtitles);
    std::vector<HLSSubtitleCue> expected{{1, 3, "Hello \n world"}, {4, 5, ""}, {8, 8.5, "Last line"}};
    EXPECT_EQ(cues, expected);
}

// A track that holds its finished subtitles in memory and reports itself as not embedded, so that
// its cues are known without decoding packets of the media.
class SubtitleFileTrack : public testing::FakeTrackImpl {
public:
    explicit SubtitleFileTrack(std::vector<Subtitle> s)
        : FakeTrackImpl(MediaType::subtitle, "subrip"), subtitles_(std::make_shared<std::vector<Subtitle>>(std::move(s))) {}
    std::optional<std::string> title() const override { return std::string("English \"SDH\""); }
    std::optional<std::string> languageCode() const override { return std::string("eng"); }
    bool isEmbedded() const override { return false; }
    std::shared_ptr<const std::vector<Subtitle>> subtitles() const override { return subtitles_; }

private:
    std::shared_ptr<const std::vector<Subtitle>> subtitles_;
};

// Records each segment's cues and writes a placeholder file, so that the segment counts as made.
class RecordingWriter : public HLSSubtitleSegmentWriter {
public:
    // The lock covers the record only and is released before the file is written. The test takes
    // the same lock before it reads the list.
    void writeSegment(const std::vector<HLSSubtitleCue>& cues, const HLSSegmentDescriptor& d, const fs::path& folder) override {
        {
            std::lock_guard lock(mutex);
            written.push_back({d.index, cues});
        }
        // The name comes from the catalog, so it is the one a request asks for: index 3 is
        // subtitle-000003.vtt.
        writeFileAtomically(folder / HLSFileCatalog::segmentName(HLSFileKind::subtitle, d.index), "WEBVTT\n");
    }
    std::mutex mutex;
    // Segment index and the cues passed for it, in the order of the calls.
    std::vector<std::pair<int64_t, std::vector<HLSSubtitleCue>>> written;
};

TEST(HLSSubtitleStream, ASubtitleFileTrackIsPresentedAsWebVTTSegments) {
    fs::path file = testsupport::fixture("airplay/gop2.mp4");
    ASSERT_TRUE(fs::exists(file));
    auto m = FFMedia::make(platform::URL::fileURL(file), {});
    std::vector<std::shared_ptr<Track>> tracks;
    for (const auto& impl : m->tracks()) tracks.push_back(Track::make(impl));
    AirPlayPlaybackPlan plan;
    plan.snapshot = makeAirPlaySourceSnapshot(platform::URL::fileURL(file), tracks, m, true, Time(0));
    // The media file supplies the other tracks; its subtitle track is replaced by two cues, one
    // inside the first segment and one from 5 to 7 s, across the boundary at 6 s.
    plan.snapshot.subtitleTrack = Track::make(std::make_shared<SubtitleFileTrack>(
        std::vector<Subtitle>{textSubtitle(0.5, 1, {u"One"}), textSubtitle(5, 2, {u"Two"})}));
    plan.mode = AirPlayMode::remuxAV;
    auto writer = std::make_shared<RecordingWriter>();
    // The first service stays empty: the track's subtitles are already text, and the writer alone
    // is enough to get a rendition.
    auto stream = AirPlayHLSStreamImpl::make(plan, {}, defaultHLSTrackPacketizerFactory(), HLSSubtitleServices{{}, writer});
    stream->start();
    fs::path folder = stream->outputDirectory()->url();
    std::ifstream in(folder / "master.m3u8");
    std::string master((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(master.find("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English \\\"SDH\\\"\",DEFAULT=YES,"
                          "AUTOSELECT=YES,LANGUAGE=\"eng\",URI=\"subtitle.m3u8\""),
              std::string::npos) << master;
    // The variant has to name the group "subs" declared above, as this attribute is what ties the
    // rendition to the video. Its playlist follows on the next line.
    EXPECT_NE(master.find(",SUBTITLES=\"subs\"\nvideo.m3u8"), std::string::npos) << master;
    EXPECT_TRUE(fs::exists(folder / "subtitle.m3u8"));
    // The start made the first four (of four: 8 s in 2 s steps); each got every cue of the track.
    EXPECT_EQ(stream->waitUntilFileReady("subtitle-000003.vtt", AirPlayHTTPRequestSource::remote, 20),
              AirPlayHTTPFileReadiness::ready);
    // Index 4 would begin at 8 s, where the media ends, so the answer is missing and not a wait
    // for a file that can't come.
    EXPECT_EQ(stream->waitUntilFileReady("subtitle-000004.vtt", AirPlayHTTPRequestSource::remote, 20),
              AirPlayHTTPFileReadiness::missing);
    {
        std::lock_guard lock(writer->mutex);
        // Exactly four records also mean that no segment was written twice, although the last one
        // was requested after the start.
        ASSERT_EQ(writer->written.size(), 4u);
        std::vector<HLSSubtitleCue> cues{{0.5, 1.5, "One"}, {5, 7, "Two"}};
        // Each segment is handed the full list, also cues outside its own time; choosing the ones
        // that overlap is left to the writer.
        for (auto& [index, got] : writer->written) EXPECT_EQ(got, cues) << index;
    }
    auto g = stream->subtitleGenerator();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->kind(), "subtitle");
    EXPECT_TRUE(g->generationQueue()->label().starts_with("Tavren.HLSSubtitleStreamGenerator."));
    // The subtitle generator answers only for its own kind of file; a video segment is missing to
    // it.
    EXPECT_EQ(g->waitUntilFileReady("video-000000.m4s", 0, HLSFileKind::video, AirPlayHTTPRequestSource::local, 1),
              AirPlayHTTPFileReadiness::missing);
    stream->stop(true);

    // Without a writer the presentation has no subtitle rendition.
    auto plain = AirPlayHLSStreamImpl::make(plan, {});
    plain->start();
    EXPECT_FALSE(plain->subtitleGenerator());
    EXPECT_EQ(plain->waitUntilFileReady("subtitle-000000.vtt", AirPlayHTTPRequestSource::remote, 1),
              AirPlayHTTPFileReadiness::missing);
    plain->stop(true);
}

// A decoder that is stuck for good: its segment is never ready and a recognition is always
// pending. It counts resets, so the test can see a seek being passed on.
class HungDecoder : public HLSSubtitleDecoder {
public:
    AVStream* sourceStream() const override { return nullptr; }
    void prepare(const HLSSegmentDescriptor&) override {}
    void decode(const FFFrame&) override {}
    bool isSegmentReady(const HLSSegmentDescriptor&) const override { return false; }
    bool hasPendingRecognition() const override { return true; }  // a recognition that never ends
    std::vector<Subtitle> subtitles() const override { return {}; }
    void resetAfterSeek() override { ++resets; }
    int resets = 0;
};

// The end of the file normally waits for pending recognitions. The test calls it on a second
// thread, checks that it blocks, then raises the stop flag and expects it to return although the
// recognition is still pending.
TEST(HLSSubtitleSegmenter, AStoppingGeneratorDoesNotWaitForAHungRecognition) {
    auto decoder = std::make_shared<HungDecoder>();
    HLSSubtitleSegmenter segmenter(nullptr, decoder, std::make_shared<RecordingWriter>());
    std::atomic<bool> stopping{false};
    // The segmenter asks this function during its wait, from the waiter thread, which is why the
    // flag is atomic.
    segmenter.setShouldStop([&] { return stopping.load(); });
    segmenter.beginSegment({0, 0, 2, std::nullopt}, "/nonexistent", "/nonexistent");
    EXPECT_FALSE(segmenter.isSegmentComplete());
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        segmenter.endOfFileReached();
        returned = true;
    });
    // Gives the waiter time to enter the wait. A slow thread start can't fail the next check, as
    // returned is then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());  // still waiting for the recognition
    stopping = true;
    // Comes back only if the segmenter notices the flag and gives up its wait. After it the
    // segmenter is used by one thread again.
    waiter.join();
    EXPECT_TRUE(returned.load());
    // A seek has to reach the decoder, exactly once, so that it drops what it held from the old
    // position.
    segmenter.didSeek();
    EXPECT_EQ(decoder->resets, 1);
    // Without a decoder nothing is accepted and the segment is complete at once.
    HLSSubtitleSegmenter file(nullptr, nullptr, std::make_shared<RecordingWriter>());
    file.beginSegment({0, 0, 2, std::nullopt}, "/nonexistent", "/nonexistent");
    EXPECT_TRUE(file.isSegmentComplete());
    // A zeroed stream is enough here: with no decoder there is no source stream that the frame
    // could belong to.
    AVStream stream{};
    FFFrame frame(nullptr, &stream);
    EXPECT_FALSE(file.accepts(frame));
}

}  // namespace
}  // namespace tavren
