// The ASS loader's libass processor on both roads: a script file's whole text, and an ASS or SSA stream's header
// with its packets fed one at a time, emptied after a seek.
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/EmbeddedSubtitles.h"
#include "application/subtitles/model/Libass.h"
#include "HostileShapes.h"
#include "LoaderTestSupport.h"

#include "application/engine/input/FFFormatContext.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>
#include <fstream>
#include <tuple>

using namespace tavren;
using namespace tavren::testing;

namespace {

std::shared_ptr<libass::Processor> processorOf(const SubtitleTrack& track) {
    return std::dynamic_pointer_cast<libass::Processor>(track.processor());
}

const char* const kHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 480\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,32,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,2,0,2,10,10,20,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

const char* const kSSAHeader =
    "[Script Info]\nScriptType: v4.00\n\n"
    "[V4 Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, "
    "Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\n"
    "Style: Default,DejaVu Sans,28,16777215,255,0,0,0,0,1,2,0,2,10,10,10,0,0\n\n"
    "[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

using Stream = hostile::SubtitleStream;

}  // namespace

TEST(LibassLoader, AScriptFileCarriesAProcessorWithTheWholeScript) {
    SubtitleLoader_ASS loader;
    std::ifstream in(dataFile("sample.ass"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    auto tracks = loader.load(u16(bytes), nullptr);
    SubtitleLoader_ASS::backgroundLoads().wait();
    ASSERT_EQ(tracks.size(), 1u);
    auto processor = processorOf(*tracks[0]);
    ASSERT_TRUE(processor);
    // libass holds every event of the file, drawings and moves too, which the text rendition leaves out.
    EXPECT_GE(processor->events().size(), tracks[0]->subtitleCount());
    EXPECT_GT(processor->events().size(), 0u);
}

// What libass is handed of a script file: Style and Dialogue lines cut down to the fields libass reads, under a
// Format line naming those only; what libass makes of the script stays the same.
TEST(LibassLoader, TheScriptForLibassKeepsOnlyTheFieldsLibassReads) {
    struct Case {
        const char* name;
        std::string script, expected;
    };
    const Case cases[] = {
        {"standard fields stay as they are",
         "[Script Info]\nPlayResX: 640\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
         "Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hello, world\n",
         "[Script Info]\nPlayResX: 640\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
         "Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hello, world\n"},
        {"unknown and empty fields dropped, Text takes the rest",
         "[Events]\r\nFormat: ,, Start, x, End, Text, After\r\nDialogue: a,b,0:00:01.00,c,0:00:02.00,one, two\r\n",
         "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,one, two\n"},
        {"a line used up early reads empty fields; events without text are dropped",
         "[Events]\nFormat: ,,,,Start,Layer,End,Text\nDialogue:\nDialogue: ,,\nDialogue: ,,,,1,2\n"
         "Dialogue: ,,,,0:00:01.00,1,0:00:02.00,x\n",
         "[Events]\nFormat: Start, Layer, End, Text\nDialogue: 0:00:01.00,1,0:00:02.00,x\n"},
        {"a repeated name keeps its last place, names compared without case",
         "[Events]\nFormat: start, Start, End, TEXT\nDialogue: 1,0:00:03.00,0:00:04.00,t\n",
         "[Events]\nFormat: Start, End, TEXT\nDialogue: 0:00:03.00,0:00:04.00,t\n"},
        {"style lines cut down too; comments dropped; other sections kept",
         "\xEF\xBB\xBF[V4+ Styles]\nFormat: Name, x, y, Bold\nStyle: s,1,2,-1\n[Fonts]\nFormat: a\n[Events]\n"
         "Comment: 0,0:00:01.00,0:00:02.00,,,0,0,0,,c\nDialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,d\n",
         "[V4+ Styles]\nFormat: Name, Bold\nStyle: s,-1\n[Fonts]\nFormat: a\n[Events]\n"
         "Dialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,d\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubtitleLoader_ASS::scriptForRenderer(c.script), c.expected);
    }

    // The hostile shape: many empty Dialogue lines under a Format line of as many fields. libass gets the one event.
    const size_t n = 2000;
    std::string script = "[Script Info]\n[V4+ Styles]\n[Events]\nFormat: " + std::string(n, ',') + "Start, End, Style, Text\n";
    for (size_t i = 0; i < n; ++i) script += "Dialogue:\n";
    script += "Dialogue: " + std::string(n, ',') + "0:00:01.00,0:00:02.00,,end\n";
    std::string rebuilt = SubtitleLoader_ASS::scriptForRenderer(script);
    EXPECT_LT(rebuilt.size(), 30 * n);
    auto processor = libass::Processor::makeForScript(rebuilt);
    ASSERT_TRUE(processor);
    std::vector<libass::Processor::EventInfo> shown;
    for (const auto& e : processor->events())
        if (e.duration > 0) shown.push_back(e);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(processor->events().size(), 1u);
    EXPECT_EQ(shown[0].start, 1000);
    EXPECT_EQ(shown[0].text, "end");
}

TEST(LibassLoader, AStreamFeedsLibassAndEmptiesItAfterASeek) {
    Stream s(AV_CODEC_ID_ASS, kHeader);
    SubtitleLoader_ASS loader;
    loader.initWithStream(s.stream, nullptr, 0);
    ASSERT_TRUE(loader.embeddedTrack);
    auto processor = processorOf(*loader.embeddedTrack);
    ASSERT_TRUE(processor);
    EXPECT_EQ(processor->playResolution(), std::make_pair(640, 480));

    struct Case {
        double start, duration;
        std::string text;
        int64_t wantStart, wantDuration;
    };
    const std::vector<Case> cases = {
        {1.5, 2.25, "0,0,Default,,0,0,0,,First, with a comma", 1500, 2250},
        {4, 1, "1,0,Default,,0,0,0,,{\\move(0,0,10,10)}moving", 4000, 1000},  // no text subtitle, but libass draws it
    };
    for (const auto& c : cases) loader.decodePacket(c.text, c.start, c.duration);
    auto events = processor->events();
    ASSERT_EQ(events.size(), 2u);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(events[i].start, cases[i].wantStart);
        EXPECT_EQ(events[i].duration, cases[i].wantDuration);
    }
    EXPECT_EQ(events[0].text, "First, with a comma");
    EXPECT_EQ(loader.embeddedTrack->subtitleCount(), 1u);

    // The same packet again is one event in libass (it keeps read orders apart).
    loader.decodePacket(cases[0].text, 1.5, 2.25);
    EXPECT_EQ(processor->events().size(), 2u);

    // A seek: the next packet first empties libass's list; the track's subtitles stay.
    loader.reset();
    EXPECT_EQ(processor->events().size(), 2u);
    loader.decodePacket("2,0,Default,,0,0,0,,After the seek", 10, 1);
    ASSERT_EQ(processor->events().size(), 1u);
    EXPECT_EQ(processor->events()[0].text, "After the seek");
    EXPECT_EQ(loader.embeddedTrack->subtitleCount(), 2u);

    // Times that are no numbers give libass nothing (and no subtitle).
    for (double bad : {double(NAN), double(INFINITY), 1e300}) loader.decodePacket("3,0,Default,,0,0,0,,bad", bad, 1);
    EXPECT_EQ(processor->events().size(), 1u);
}

TEST(LibassLoader, SSAStreamsGiveLibassWholeDialogueLines) {
    Stream s(AV_CODEC_ID_SSA, kSSAHeader);
    SubtitleLoader_ASS loader;
    loader.initWithStream(s.stream, nullptr, 0);
    auto processor = processorOf(*loader.embeddedTrack);
    ASSERT_TRUE(processor);
    auto added = loader.decodePacket("Dialogue: Marked=0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Old style line", 1, 1.5);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].plainText(), u"Old style line");
    auto events = processor->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].start, 1000);
    EXPECT_EQ(events[0].duration, 1500);
    EXPECT_EQ(events[0].text, "Old style line");
}

// A stream's header and packets reach libass cut down to the fields it reads, and libass makes of them the events it
// makes of the whole header and packets: the same times and texts, whatever fields the header's Format line names
// and in whatever order (an event without text, which shows nothing, may be left out).
TEST(LibassLoader, AStreamCutDownForLibassGivesTheEventsOfTheWholeStream) {
    struct Case {
        const char* name;
        AVCodecID codec;
        const char* format;
        const char* packet;
    } cases[] = {
        {"the usual fields", AV_CODEC_ID_ASS, "Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
         "3,0,Default,Bob,0,0,0,,Hello, world"},
        {"a field libass does not know", AV_CODEC_ID_ASS,
         "Layer, Start, End, Style, Foo, Name, MarginL, MarginR, MarginV, Effect, Text", "1,0,Default,x,Bob,0,0,0,,Hi"},
        {"unknown fields first", AV_CODEC_ID_ASS, "A, B, C, D, Style, Text", "2,0,d,Default,Text, with comma"},
        {"text before other fields", AV_CODEC_ID_ASS, "Layer, Start, End, Style, Text, Name", "4,0,Default,t,n"},
        {"a repeated name", AV_CODEC_ID_ASS, "Layer, Start, End, Style, Style, Text", "5,0,a,Default,twice"},
        {"many unknown fields", AV_CODEC_ID_ASS, "Layer, Start, End, x, x, x, x, x, x, x, x, Text",
         "6,0,1,2,3,4,5,6,7,8,far"},
        {"no text field", AV_CODEC_ID_ASS, "Layer, Start, End, Style", "7,0,Default"},
        {"an SSA line with an unknown field", AV_CODEC_ID_SSA, "Marked, Start, End, Style, Foo, Name, Text",
         "Dialogue: Marked=0,0:00:01.00,0:00:03.00,Default,x,Bob,Old, style"},
        {"an SSA comment", AV_CODEC_ID_SSA, "Marked, Start, End, Style, Text",
         "Comment: Marked=0,0:00:01.00,0:00:03.00,Default,no"},
    };
    auto shown = [](const libass::Processor& processor) {
        std::vector<std::tuple<int64_t, int64_t, std::string>> list;
        for (const auto& e : processor.events())
            if (!e.text.empty()) list.emplace_back(e.start, e.duration, e.text);
        return list;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string header = std::string("[Script Info]\nScriptType: v4.00+\n[V4+ Styles]\nFormat: Name, Bold\n"
                                               "Style: Default,1\n[Events]\nFormat: ") + c.format + "\n";
        auto whole = libass::Processor::makeForStream(header);
        ASSERT_TRUE(whole);
        if (c.codec == AV_CODEC_ID_ASS)
            whole->processChunk(c.packet, 1000, 2000);
        else
            whole->processData(c.packet);

        Stream s(c.codec, header);
        SubtitleLoader_ASS loader;
        loader.initWithStream(s.stream, nullptr, 0);
        auto cut = processorOf(*loader.embeddedTrack);
        ASSERT_TRUE(cut);
        loader.decodePacket(c.packet, 1, 2);
        EXPECT_EQ(shown(*cut), shown(*whole));
    }
}

TEST(LibassLoader, AStreamWithoutAProcessorGivesNoSubtitles) {
    SubtitleLoader_ASS loader;
    loader.embeddedTrack = SubtitleTrack::make();
    EXPECT_TRUE(loader.decodePacket("0,0,Default,,0,0,0,,text", 1, 1).empty());
}

TEST(LibassLoader, TheMatroskaFixtureReadTwiceHoldsEachEventOnce) {
    auto context = FFFormatContext::make(platform::URL::fileURL(fixture("embedded.mkv")), nullptr);
    ASSERT_TRUE(context);
    auto embedded = embeddedSubtitleLoaders(nullptr, context->avFormatContext());
    std::shared_ptr<libass::Processor> processor;
    for (auto& track : embedded.tracks)
        if (auto p = processorOf(*track)) processor = p;
    ASSERT_TRUE(processor);
    std::vector<size_t> counts;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass > 0) {
            av_seek_frame(context->avFormatContext(), -1, 0, AVSEEK_FLAG_BACKWARD);
            for (auto& [index, loader] : embedded.loaders) loader->reset();
        }
        while (true) {
            FFReadStatus status = FFReadStatus::none;
            auto frame = context->readFrame(status);
            if (!frame) {
                if (status == FFReadStatus::none) continue;
                break;
            }
            auto index = frame->streamIndex();
            if (!index) continue;
            if (auto it = embedded.loaders.find(*index); it != embedded.loaders.end()) it->second->readPacket(*frame->packet());
        }
        counts.push_back(processor->events().size());
    }
    // Every event of the stream (a drawing too, which the text rendition leaves out), once after each pass.
    EXPECT_EQ(counts, (std::vector<size_t>{5, 5}));
}
