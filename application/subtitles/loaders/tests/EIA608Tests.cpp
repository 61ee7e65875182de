// Closed captions: pop-on captions from caption samples in both forms ("cdat" atoms and cc_data triplets), the
// character set, line breaks, repeated control pairs, ends and seeks, and a QuickTime caption track made by ffmpeg.
#include "application/subtitles/loaders/EIA608Loader.h"
#include "application/subtitles/loaders/EmbeddedSubtitles.h"
#include "application/media/Track.h"
#include "LoaderTestSupport.h"

#include "application/engine/input/FFFormatContext.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tavren;
using namespace tavren::testing;

namespace {

// Builds a sample in atom form: a four-byte big-endian size, the four-letter name, then the
// caption bytes. The size counts its own eight header bytes, so "Hi" + EOC, four bytes, gives 00
// 00 00 0C. The second atom is added only when there are field-2 bytes.
std::string cdat(const std::string& pairs, const std::string& field2 = {}) {
    auto atom = [](const char* name, const std::string& body) {
        const uint32_t size = uint32_t(body.size() + 8);
        return std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)} + name + body;
    };
    return atom("cdat", pairs) + (field2.empty() ? std::string() : atom("cdt2", field2));
}

// Builds the same bytes as cc_data triplets, a marker byte before every two caption bytes: 0xFC
// for field 1, 0xFD for field 2. An odd last byte is dropped, so callers that need it must pad
// first.
std::string triplets(const std::string& pairs, const std::string& field2 = {}) {
    std::string out;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) out += std::string{char(0xFC), pairs[i], pairs[i + 1]};
    for (size_t i = 0; i + 1 < field2.size(); i += 2) out += std::string{char(0xFD), field2[i], field2[i + 1]};
    return out;
}

const std::string EOC("\x94\x2F", 2), EDM("\x94\x2C", 2), CR("\x94\x2D", 2), PAC("\x94\x52", 2), PAC2("\x94\xD0", 2),
    RCL("\x94\x20", 2);

// Equality compares the doubles exactly. That works for hand-written times such as 10 and 12.5,
// which binary floating point holds without rounding; times read from a media file need a
// tolerance instead.
struct Cap {
    double start, duration;
    std::string text;
    friend bool operator==(const Cap&, const Cap&) = default;
};
// Lets GoogleTest print a readable caption when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Cap& c) { return o << c.start << "+" << c.duration << " '" << c.text << "'"; }

// Copies the track's present state, so a list taken earlier does not change when later packets
// alter the track.
std::vector<Cap> captions(const SubtitleTrack& track) {
    std::vector<Cap> out;
    for (const auto& s : *track.subtitles()) out.push_back({s.start(), s.duration(), u8(s.plainText())});
    return out;
}

}  // namespace

// Runs one table through both sample forms, so a caption must come out the same whichever way its
// bytes were wrapped.
TEST(EIA608Loader, PopOnCaptionsInBothSampleForms) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::string>> pairs;  // time, field-1 bytes
        std::vector<Cap> want;
    };
    // Some rows hide a detail. "Two" is never ended, so its 60 seconds is the duration a caption
    // has while still open, whereas "One" gets 60 from 70 - 10. In the parity row 0xC1 is 'A'
    // (0x41) with the high bit set. In the line feed row the single "A" puts the next control code
    // at an odd offset, so its two bytes fall into different triplets and must still be joined.
    const Case cases[] = {
        {"shown then erased", {{10, RCL + PAC + "Hi" + EOC}, {12.5, EDM}}, {{10, 2.5, "Hi"}}},
        {"shown until the next end of caption", {{10, PAC + "One" + EOC}, {70, PAC + "Two" + EOC}},
         {{10, 60, "One"}, {70, 60, "Two"}}},
        {"a repeated control pair acts once", {{10, PAC + "Hi" + EOC + EOC}, {11, EDM}}, {{10, 1, "Hi"}}},
        {"parity bits and the character table", {{1, std::string("\xC1\x2A\x5C\x7D\x7F", 5) + EOC}, {2, EDM}},
         {{1, 1, "Aáé" "Ñ" "\u2588"}}},
        {"two preamble codes make one line feed, a carriage return always one",
         {{1, "A" + PAC + PAC2 + "B" + CR + "C" + EOC}, {2, EDM}}, {{1, 1, "A\nB\nC"}}},
        {"an end of caption over nothing shows nothing", {{1, PAC + "  " + EOC}, {2, EDM}}, {}},
        {"a control byte at the end pairs with nothing", {{1, "Hi" + std::string("\x94", 1)}, {2, EOC}, {3, EDM}},
         {{2, 1, "Hi"}}},
        {"mid-row codes are passed over", {{1, "a" + std::string("\x91\xAE", 2) + "b" + EOC}, {2, EDM}}, {{1, 1, "ab"}}},
    };
    for (bool asTriplets : {false, true})
        for (const auto& c : cases) {
            // A new loader for each case, since text without an end of caption stays buffered and
            // would leak into the next one.
            SubtitleLoader_EIA608 loader;
            loader.embeddedTrack = SubtitleTrack::make();
            for (const auto& [t, bytes] : c.pairs) {
                std::string pairs = bytes;
                // Without the padding triplets() would drop the last byte. "Hi" plus a lone 0x94
                // becomes the pairs "Hi" and 0x94 0x00, so the control byte does reach the loader.
                if (pairs.size() % 2) pairs += '\0';
                // The packet duration is 0 throughout: a caption's length comes from the control
                // codes and the times of the packets that carry them.
                loader.decodePacket(asTriplets ? triplets(pairs) : cdat(pairs), t, 0);
            }
            EXPECT_EQ(captions(*loader.embeddedTrack), c.want) << c.name << (asTriplets ? " (triplets)" : " (cdat)");
        }
}

TEST(EIA608Loader, FieldTwoAndOtherSamplesGiveNothing) {
    SubtitleLoader_EIA608 loader;
    loader.embeddedTrack = SubtitleTrack::make();
    // Field 2 ends the field-1 bytes in both forms.
    loader.decodePacket(cdat(PAC + "Yes" + EOC, "No" + EOC), 1, 0);
    // The field-1 erase at 2 s gives "Yes" its one second. Had the field-2 bytes been read as
    // well, a "No" would show up in the list below.
    loader.decodePacket(triplets(EDM, PAC + "No" + EOC), 2, 0);
    EXPECT_EQ(captions(*loader.embeddedTrack), (std::vector<Cap>{{1, 1, "Yes"}}));
    // Field 1 ends where its atom's size says: a caption that spells "cdt2" is read whole.
    loader.decodePacket(cdat(PAC + "a cdt2 b" + EOC, "No" + EOC), 3, 0);
    // Ends the caption shown at 3 s, which gives it the duration of 1 expected below.
    loader.decodePacket(cdat(EDM), 4, 0);
    EXPECT_EQ(captions(*loader.embeddedTrack), (std::vector<Cap>{{1, 1, "Yes"}, {3, 1, "a cdt2 b"}}));
    // The explicit length of 10 is needed because the literal starts with zero bytes, which would
    // otherwise end the string at once. It is a well-formed field-2 atom standing alone: eight
    // header bytes plus "ab". The other two samples are shorter than an atom header.
    for (const std::string& other : {std::string("\x00\x00\x00\x0A" "cdt2" "ab", 10), std::string("short"), std::string()})
        EXPECT_TRUE(loader.decodePacket(other, 5, 0).empty());
}

TEST(EIA608Loader, SeeksNeitherDuplicateNorKeepOpenCaptions) {
    SubtitleLoader_EIA608 loader;
    loader.embeddedTrack = SubtitleTrack::make();
    loader.decodePacket(cdat(PAC + "Hi" + EOC), 10, 0);
    loader.decodePacket(cdat(EDM), 12, 0);
    // Read again after seeking back: the caption at 10 s is there already.
    loader.reset();
    // The same start, text and end arrive a second time, and the list must still hold a single
    // "Hi".
    loader.decodePacket(cdat(PAC + "Hi" + EOC), 10, 0);
    loader.decodePacket(cdat(EDM), 12, 0);
    EXPECT_EQ(captions(*loader.embeddedTrack), (std::vector<Cap>{{10, 2, "Hi"}}));
    // A seek while a caption is shown removes it: its end never came.
    loader.decodePacket(cdat(PAC + "Open" + EOC), 20, 0);
    // The caption enters the track as soon as it is shown, before its end is known; this is the
    // entry the reset has to take back.
    ASSERT_EQ(loader.embeddedTrack->subtitleCount(), 2u);
    // Only the open caption goes. "Hi" got its end at 12 s, so it survives the seek.
    loader.reset();
    EXPECT_EQ(captions(*loader.embeddedTrack), (std::vector<Cap>{{10, 2, "Hi"}}));
}

// The fault: the erased caption's new duration must reach those who follow the track, not change behind them.
TEST(EIA608Loader, AnErasedCaptionsEndReachesTheTracker) {
    SubtitleLoader_EIA608 loader;
    loader.embeddedTrack = SubtitleTrack::make();
    // The observer sits on the Track wrapped around the loader's subtitle track, so a change made
    // in the loader has to travel through both to be counted.
    auto track = Track::make(loader.embeddedTrack);
    int changes = 0;
    auto observation = track->observe("subtitles", platform::KVOptions::none,
                                      [&](platform::Observable&, const std::string&, const platform::KVChange&) { ++changes; });
    loader.decodePacket(cdat(PAC + "Hi" + EOC), 10, 0);
    // Showing the caption may notify too, so the count is taken here and only notices caused by
    // the erase can satisfy the check.
    const int afterShow = changes;
    loader.decodePacket(cdat(EDM), 12, 0);
    // Asks for more notices, not for an exact number, so the test does not depend on how many one
    // change sends.
    EXPECT_GT(changes, afterShow);
    EXPECT_DOUBLE_EQ(loader.embeddedTrack->subtitles()->front().duration(), 2.0);
}

// Covers the whole road from a real container: the streams are set up from the format context, and
// the packets are read and handed to the loader of their stream.
TEST(EIA608Loader, AQuickTimeCaptionTrackMadeByFFmpeg) {
    const auto path = fixture("../captions/captions.mov");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto context = FFFormatContext::make(platform::URL::fileURL(path), nullptr);
    ASSERT_TRUE(context);
    auto embedded = embeddedSubtitleLoaders(nullptr, context->avFormatContext());
    // Must stop the test on failure, since tracks[0] is used right after.
    ASSERT_EQ(embedded.tracks.size(), 1u);
    EXPECT_EQ(embedded.tracks[0]->codec().id, "eia608");
    while (true) {
        FFReadStatus status = FFReadStatus::none;
        auto frame = context->readFrame(status);
        if (!frame) {
            // No frame with status none is not the end, so reading goes on; any other status ends
            // the loop, and the checks below judge what was gathered.
            if (status == FFReadStatus::none) continue;
            break;
        }
        auto index = frame->streamIndex();
        if (!index) continue;
        // Loaders are keyed by stream index, so packets of streams without a subtitle loader are
        // passed over.
        if (auto it = embedded.loaders.find(*index); it != embedded.loaders.end()) it->second->readPacket(*frame->packet());
    }
    auto got = captions(*embedded.tracks[0]);
    // Both entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "Hello");
    // Times come from the file's own timestamps, hence a tolerance of 20 ms instead of the exact
    // comparison used above.
    EXPECT_NEAR(got[0].start, 1.0, 0.02);
    EXPECT_NEAR(got[0].duration, 2.5, 0.02);
    EXPECT_EQ(got[1].text, "World\nA!");
    EXPECT_NEAR(got[1].start, 5.0, 0.02);
    EXPECT_NEAR(got[1].duration, 3.0, 0.02);
}
