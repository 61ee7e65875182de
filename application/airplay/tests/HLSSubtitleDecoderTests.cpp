// The subtitle decoder: which tracks get one and with which recognition languages; loaded subtitles taken once per
// decoder and kept in start order; bitmap subtitles read as their drawn words; readiness while a recognition is
// pending; a failed recognition (no language data) as one diagnostics event and no text, a blank picture as neither;
// and the packets of an embedded SubRip stream decoded once per file offset.
extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "application/airplay/hls/HLSSubtitleDecoderImpl.h"
#include "application/airplay/hls/HLSSubtitleWebVTT.h"
#include "application/airplay/session/AirPlayPlayerSource.h"
#include "application/airplay/tests/FakeMedia.h"
#include "application/airplay/tests/LogTap.h"
#include "application/airplay/tests/SubtitleBitmaps.h"
#include "application/engine/input/FFFrame.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/player/Media.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;
using testing::bitmapSubtitle;
using testing::loadedSubtitleTrack;
using testing::LogTap;
using testing::plainSubtitle;
using testing::readsAs;

HLSSegmentDescriptor decoderSegment(int64_t index, double start, double end) {
    HLSSegmentDescriptor d;
    d.index = index;
    d.startTime = start;
    d.endTime = end;
    return d;
}

bool waitUntilSettled(const HLSSubtitleDecoder& decoder) {
    for (int i = 0; i < 1200 && decoder.hasPendingRecognition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !decoder.hasPendingRecognition();
}

std::vector<std::pair<double, std::string>> startsAndTexts(const std::vector<Subtitle>& subtitles) {
    std::vector<std::pair<double, std::string>> out;
    for (const auto& s : subtitles) out.emplace_back(s.start(), platform::toUtf8(s.plainText()));
    return out;
}

// A gate that holds a thread until it is opened.
struct DecoderGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int waiting = 0;
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        opened.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

TEST(HLSSubtitleDecoder, OnlySubtitleTracksGetOneAndTheirLanguageChoosesTheRecognition) {
    EXPECT_FALSE(HLSSubtitleDecoderImpl::make(Track::make(std::make_shared<testing::FakeTrackImpl>(MediaType::subtitle, "subrip")),
                                              nullptr));
    EXPECT_FALSE(HLSSubtitleDecoderImpl::make(nullptr, nullptr));
    struct Case {
        std::optional<std::string> language;
        std::vector<std::string> supported;
        std::optional<std::string> chosen;  // none: automatic detection over an empty list
    };
    const std::vector<Case> cases{
        {"eng", {"de", "en"}, "en"}, {"en", {"en"}, "en"},  {"fre", {"en", "fr"}, "fr"}, {"deu", {"en"}, std::nullopt},
        {"und", {"en"}, std::nullopt}, {std::nullopt, {"en"}, std::nullopt}, {"zzz", {"en"}, std::nullopt},
        {"eng", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = HLSSubtitleDecoderImpl::recognizerSettings(c.language, c.supported);
        SCOPED_TRACE(c.language.value_or("none"));
        ASSERT_TRUE(s.automaticallyDetectsLanguage && s.recognitionLanguages);
        EXPECT_EQ(*s.automaticallyDetectsLanguage, !c.chosen);
        EXPECT_EQ(*s.recognitionLanguages, c.chosen ? std::vector<std::string>{*c.chosen} : std::vector<std::string>{});
        EXPECT_FALSE(s.minimumTextHeightFraction || s.recognitionLevel || s.usesLanguageCorrection || s.customWords);
    }
    // The product's decoder asks the installed data: English is there.
    auto decoder = HLSSubtitleDecoderImpl::make(loadedSubtitleTrack({}, "eng"), nullptr);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->recognitionSettings().recognitionLanguages, std::vector<std::string>{"en"});
    EXPECT_FALSE(decoder->sourceStream());
}

TEST(HLSSubtitleDecoder, BitmapSubtitlesOfALoadedTrackBecomeTheirWordsOnce) {
    LogTap log;
    auto track = loadedSubtitleTrack({
        plainSubtitle(0.5, 0.5, u"Plain text"),
        bitmapSubtitle(1, 2, {u"Hello world"}),                       // overlaps segments 0 and 1
        bitmapSubtitle(2.5, 1, {u"Where are you", u"going tonight"}),  // two lines
        bitmapSubtitle(4, 1, {}),                                      // blank
        bitmapSubtitle(6, 0, {u"Never taken"}),                        // zero duration
    });
    auto decoder = HLSSubtitleDecoderImpl::make(track, nullptr);
    ASSERT_TRUE(decoder);
    for (int i = 0; i < 4; ++i) decoder->prepare(decoderSegment(i, 2.0 * i, 2.0 * i + 2));
    decoder->prepare(decoderSegment(0, 0, 2));  // again: nothing new
    ASSERT_TRUE(waitUntilSettled(*decoder));
    auto got = startsAndTexts(decoder->subtitles());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (std::pair<double, std::string>{0.5, "Plain text"}));
    EXPECT_EQ(got[1].first, 1);
    EXPECT_TRUE(readsAs(got[1].second, "Hello world"));
    EXPECT_EQ(got[2].first, 2.5);
    EXPECT_TRUE(readsAs(got[2].second, "Where are you going tonight"));
    EXPECT_NE(got[2].second.find('\n'), std::string::npos) << got[2].second;  // one line each
    EXPECT_EQ(got[3], (std::pair<double, std::string>{4, ""}));  // the blank one: no text
    // The blank picture gives no cue in its segment and no event.
    EXPECT_EQ(HLSWebVTTSegmentWriter::webVTTText(hlsSubtitleCues(decoder->subtitles()), decoderSegment(2, 4, 6)),
              "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:0\n\n");
    EXPECT_TRUE(log.linesStartingWith("hls subtitle ocr failed").empty());
}

TEST(HLSSubtitleDecoder, ASegmentWaitsOnlyForTheRecognitionsThatOverlapIt) {
    DecoderGate gate;
    fs::path noData = testsupport::makeTempDir("no-tessdata");
    // Recognitions without language data fail; the failure report holds the recognition until the gate opens.
    auto holding = [&](platform::ImageRecognizerSettings settings) {
        settings.dataFolder = noData;
        return std::make_shared<platform::ImageRecognizer>(settings, [&](const std::string&) { gate.pass(); });
    };
    auto track = loadedSubtitleTrack({
        plainSubtitle(2, 1, u"A"),
        bitmapSubtitle(2, 2, {u"B"}),
        plainSubtitle(2, 3, u"C"),
        bitmapSubtitle(6, 1, {u"D"}),
    });
    auto decoder = HLSSubtitleDecoderImpl::make(track, nullptr, holding);
    decoder->prepare(decoderSegment(1, 2, 4));
    EXPECT_TRUE(decoder->hasPendingRecognition());
    EXPECT_FALSE(decoder->isSegmentReady(decoderSegment(1, 2, 4)));
    EXPECT_FALSE(decoder->isSegmentReady(decoderSegment(1, 3.5, 3.75)));
    EXPECT_TRUE(decoder->isSegmentReady(decoderSegment(2, 4, 6)));  // touches only at its start
    EXPECT_TRUE(decoder->isSegmentReady(decoderSegment(0, 0, 2)));  // touches only at its end
    EXPECT_TRUE(decoder->isSegmentReady(decoderSegment(9, 3, 3)));  // empty
    // Text does not wait behind the recognition.
    EXPECT_EQ(startsAndTexts(decoder->subtitles()),
              (std::vector<std::pair<double, std::string>>{{2, "A"}, {2, "C"}}));
    gate.release();
    ASSERT_TRUE(waitUntilSettled(*decoder));
    EXPECT_TRUE(decoder->isSegmentReady(decoderSegment(1, 2, 4)));
    // Equal starts keep the order in which they were finished; the failed recognition left empty text.
    EXPECT_EQ(startsAndTexts(decoder->subtitles()),
              (std::vector<std::pair<double, std::string>>{{2, "A"}, {2, "C"}, {2, ""}}));
    EXPECT_EQ(gate.waiting, 1);
}

TEST(HLSSubtitleDecoder, AFailedRecognitionIsOneEventAndNoText) {
    LogTap log;
    fs::path noData = testsupport::makeTempDir("no-tessdata");
    auto withoutData = [&](platform::ImageRecognizerSettings settings) {
        settings.dataFolder = noData;
        return makeHLSImageRecognizer(settings);
    };
    auto decoder = HLSSubtitleDecoderImpl::make(loadedSubtitleTrack({bitmapSubtitle(1, 2, {u"Hello world"})}), nullptr,
                                                withoutData);
    decoder->prepare(decoderSegment(0, 0, 2));
    ASSERT_TRUE(waitUntilSettled(*decoder));
    EXPECT_EQ(startsAndTexts(decoder->subtitles()), (std::vector<std::pair<double, std::string>>{{1, ""}}));
    EXPECT_TRUE(hlsSubtitleCues(decoder->subtitles())[0].text.empty());
    ASSERT_TRUE(log.waitFor("hls subtitle ocr failed", 1));
    auto events = log.linesStartingWith("hls subtitle ocr failed");
    ASSERT_EQ(events.size(), 1u);
    // The recognizer's words as they are, with the folder it looked in.
    EXPECT_EQ(events[0], "hls subtitle ocr failed error=\"no language data for \\\"eng\\\" in " + noData.string() + "\"");
}

TEST(HLSSubtitleDecoder, PaddedImagesHaveABlackMarginOfTheirHeight) {
    auto padded = HLSSubtitleDecoderImpl::paddedImage(platform::Image::bitmap(40, 10));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->pixelsWide(), 60);
    EXPECT_EQ(padded->pixelsHigh(), 30);
    EXPECT_EQ(padded->pixel(0, 0).alpha, 1);
    EXPECT_EQ(padded->pixel(0, 0).red, 0);
    // A picture at scale 2: the margin is its height in points (5), its pixels are drawn unscaled.
    auto sharp = HLSSubtitleDecoderImpl::paddedImage(platform::Image::bitmap(40, 10, 2));
    ASSERT_TRUE(sharp);
    EXPECT_EQ(sharp->pixelsWide(), 50);
    EXPECT_EQ(sharp->pixelsHigh(), 20);
    EXPECT_FALSE(HLSSubtitleDecoderImpl::paddedImage(platform::Image()));
}

TEST(HLSSubtitleDecoder, EmbeddedPacketsAreDecodedOncePerFileOffset) {
    fs::path file = testsupport::fixture("airplay/srt_track.mkv");
    ASSERT_TRUE(fs::exists(file)) << "missing fixture " << file;
    auto media = testing::mediaWithSubtitlesOn(file);
    auto snapshot = makeAirPlaySourceSnapshot(media, true, Time(0));
    ASSERT_TRUE(snapshot && snapshot->subtitleTrack);
    auto asset = FFMovieAsset::make(platform::URL::fileURL(file), nullptr, false);
    ASSERT_TRUE(asset);
    auto decoder = HLSSubtitleDecoderImpl::make(snapshot->subtitleTrack, asset);
    ASSERT_TRUE(decoder);
    AVStream* stream = decoder->sourceStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->index, 2);
    decoder->prepare(decoderSegment(0, 0, 12));  // packets only: nothing is taken from the track
    EXPECT_TRUE(decoder->subtitles().empty());
    std::vector<std::shared_ptr<FFFrame>> frames;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(asset->avFormatContext(), packet) >= 0) {
        if (packet->stream_index == stream->index) frames.push_back(FFFrame::make(packet, stream));
        av_packet_unref(packet);
    }
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& f : frames) {
        ASSERT_TRUE(f->fileOffset() && *f->fileOffset() >= 0);
        decoder->decode(*f);
    }
    decoder->decode(*frames[1]);  // handed in twice
    EXPECT_FALSE(decoder->hasPendingRecognition());
    auto got = startsAndTexts(decoder->subtitles());
    ASSERT_EQ(got.size(), 4u);
    // As the cues will carry them: line ends made plain, markup characters as references.
    std::vector<std::optional<std::string>> cueTexts;
    for (const auto& [start, text] : got) cueTexts.push_back(HLSWebVTTSegmentWriter::cueText(text));
    EXPECT_EQ(cueTexts, (std::vector<std::optional<std::string>>{"Hello from the first cue", "Tom &amp; Jerry say I &lt;3 you",
                                                                 "The third cue\nspans two segments", "Last words"}));
    EXPECT_NEAR(got[0].first, 0.52, 0.011);  // the muxer put the cues 21 ms later
    // A packet without a file offset is decoded every time.
    frames[3]->packet()->pos = -1;
    decoder->decode(*frames[3]);
    decoder->decode(*frames[3]);
    EXPECT_EQ(decoder->subtitles().size(), 6u);
    // The player's own track got nothing from the decoder's reading.
    EXPECT_EQ(snapshot->subtitleTrack->impl()->subtitles()->size(), 0u);
    av_packet_free(&packet);
}

TEST(HLSSubtitleDecoder, EmbeddedBitmapPacketsBecomeTextSubtitles) {
    // A PGS stream inside Matroska (a filled box with a line, no words): every picture goes through recognition and
    // comes back as one text content, with nothing left pending.
    fs::path file = testsupport::fixture("bitmap/pgs.mkv");
    ASSERT_TRUE(fs::exists(file)) << "missing fixture " << file;
    auto media = testing::mediaWithSubtitlesOn(file);
    auto snapshot = makeAirPlaySourceSnapshot(media, true, Time(0));
    ASSERT_TRUE(snapshot && snapshot->subtitleTrack);
    auto asset = FFMovieAsset::make(platform::URL::fileURL(file), nullptr, false);
    ASSERT_TRUE(asset);
    auto decoder = HLSSubtitleDecoderImpl::make(snapshot->subtitleTrack, asset);
    ASSERT_TRUE(decoder && decoder->sourceStream());
    AVStream* stream = decoder->sourceStream();
    AVPacket* packet = av_packet_alloc();
    int packets = 0;
    while (av_read_frame(asset->avFormatContext(), packet) >= 0) {
        if (packet->stream_index == stream->index) {
            auto frame = FFFrame::make(packet, stream);
            decoder->decode(*frame);
            decoder->decode(*frame);  // the same offset again: nothing more
            ++packets;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    ASSERT_GT(packets, 0);
    ASSERT_TRUE(waitUntilSettled(*decoder));
    auto subtitles = decoder->subtitles();
    ASSERT_FALSE(subtitles.empty());
    EXPECT_LE(subtitles.size(), size_t(packets));
    for (const auto& s : subtitles) {
        ASSERT_EQ(s.contents.size(), 1u);
        EXPECT_TRUE(dynamic_cast<const SubtitleString*>(s.contents[0].get()));
    }
    for (size_t i = 1; i < subtitles.size(); ++i) EXPECT_LE(subtitles[i - 1].start(), subtitles[i].start());
}

}  // namespace
}  // namespace tavren
