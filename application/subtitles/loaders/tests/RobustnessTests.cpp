// Malformed input through every text loader: truncated files, broken times, unclosed tags, huge numbers and long
// runs of markup characters give subtitles or nothing, never a crash or a hang. (Built and run again under the
// AddressSanitizer.)
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/SubtitleReader.h"
#include "LoaderTestSupport.h"

#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include "HostileShapes.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <set>

using namespace tavren;
using namespace tavren::testing;

namespace {

// Every text loader's load on the text, and every loader's parseText on it as one cue; the subtitles of every track
// made and how many parseText calls gave a cue, "loads/parsed".
std::string loadEverywhere(std::u16string_view text) {
    size_t subtitles = 0, parsed = 0;
    SubtitleLoader::Options options;
    for (const auto& loaderClass : SubtitleReader::textLoaders()) {
        loaderClass.canLoadText(text);
        auto loader = loaderClass.make();
        for (const auto& track : loader->load(text, &options)) subtitles += track->subtitleCount();
        SubtitleLoader_ASS::backgroundLoads().wait();
        if (auto cue = loader->parseText(text)) {
            EXPECT_FALSE(cue->text.empty()) << loaderClass.name << ": a parsed cue is never empty";
            ++parsed;
        }
    }
    SubtitleLoader_ASS::backgroundLoads().wait();
    return std::to_string(subtitles) + "/" + std::to_string(parsed);
}

// What the reader makes of a text: the codec of its tracks, the track count and every track's cue count; "refused"
// for no tracks.
std::string readerResult(std::u16string_view text) {
    SubtitleLoader::Options options;
    auto tracks = SubtitleReader::loadFromText(text, options);
    SubtitleLoader_ASS::backgroundLoads().wait();
    if (tracks.empty()) return "refused";
    std::string out = tracks.front()->codec().id;
    for (const auto& track : tracks) {
        out += " " + std::to_string(track->subtitleCount());
        for (const auto& subtitle : *track->subtitles()) {
            EXPECT_FALSE(subtitle.contents.empty());
            EXPECT_EQ(subtitle.track.lock(), track);
        }
    }
    return out;
}

// The sanitizer builds run the same code several times slower (the ThreadSanitizer up to 40 times on these
// allocation-heavy reads); the bound grows with them, and stays below the old costs grown the same way.
#if defined(__SANITIZE_THREAD__)
constexpr double sanitizerSlowdown = 40;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double sanitizerSlowdown = 6;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr double sanitizerSlowdown = 40;
#elif __has_feature(address_sanitizer)
constexpr double sanitizerSlowdown = 6;
#else
constexpr double sanitizerSlowdown = 1;
#endif
#else
constexpr double sanitizerSlowdown = 1;
#endif

double processorSeconds(const std::function<void()>& body) {
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    double start = now();
    body();
    return now() - start;
}

}  // namespace

TEST(LoaderRobustness, MalformedInputTable) {
    struct Case {
        const char* text;
        const char* reader;      // what the reader makes of it
        const char* everywhere;  // loadEverywhere
    };
    const Case cases[] = {
        {"", "refused", "0/0"},
        {"\n\n\n", "refused", "0/5"},
        {"1\n00:00:01,000 --> ", "refused", "0/6"},
        {"1\n00:00:01,000 --> 00:00:0", "refused", "0/6"},
        {"00:00:05,000 --> 00:00:01,000\nbackwards\n", "subrip 1", "1/6"},
        {"99999999999999999999:99999999999999999999:99999999999999999999,99999999999999999999 --> 1:1:1,1\nhuge\n", "subrip 1", "1/6"},
        {"-9223372036854775808:00:00,000 --> 9223372036854775807:00:00,000\nedges\n", "subrip 1", "1/6"},
        {"00:00:01,000 --> 00:00:02,000\n<b><i><u><font color=\n", "subrip 1", "1/6"},
        {"00:00:01,000 --> 00:00:02,000\n<ruby><rt><rt></rt></rt></ruby><rp><rp></rp>\n", "refused", "0/6"},
        {"00:00:01,000 --> 00:00:02,000\n{y:{y:{y:\n", "refused", "0/6"},
        {"00:00:01,000 --> 00:00:02,000\n{\\pos(99999999999999999999,-99999999999999999999)}\n", "refused", "0/6"},
        {"WEBVTT\n\nSTYLE\n::cue(\n::cue(x) { color: \n00:00:01.000 --> 00:00:02.000\n<c.x>open", "subrip 1", "1/6"},
        {"WEBVTT\n00:00:01.000 --> 00:00:02.000", "refused", "0/6"},
        {"<SAMI><STYLE><!-- .A { Name: x; lang: ; } .B { lang:zz-ZZ-ZZ; } .C { ", "refused", "0/6"},
        {"<SYNC Start=99999999999999999999 End=-5><P Class=\"\">x<SYNC Start=-1000><P Class=>y", "sami 2", "2/6"},
        {"<SYNC Start=1><P Class=A", "refused", "0/6"},
        {"{1}{1}0\n{99999999999999999999}{-99999999999999999999}x\n{1}{", "microdvd 2", "2/1"},
        {"{1}{1}nan\n{10}{20}x", "microdvd 2", "2/1"},
        {"[999999999999999999999][1]x\n[1][", "mpl2 1", "1/6"},
        {"9223372036854775807:9223372036854775807:9223372036854775807:x\n-1:-1:-1:y", "tmplayer 1", "1/6"},
        {"<TextStream>\n<TextSample sampleTime=\"00:00:01.000\" text=\"x\n<Style styles=\"Bold \" fromChar=\"-99999999999999999999\" "
         "toChar=\"99999999999999999999\"/>\n<Highlight fromChar=\"x\"\n<TextSample sampleTime=\"99999:99:99.999\"", "refused", "0/6"},
        {"[Script Info]\nPlayResX: -5\nPlayResY: 99999999999999999999\n[V4+ Styles]\nStyle: before format\n"
         "Format: Name, PrimaryColour, Shadow\nStyle: A,&H,99999999999999999999\n[Events]\nFormat: Start, End, Style, Text\n"
         "Dialogue: 0:00:01.00,0:00:02.00,A,{\\c&HZZZZZZ&}{\\b\n"
         "Dialogue: 9:99:99.99,-9:99:99.99,,x\nDialogue: ,,,\n", "ass 1", "1/6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readerResult(u16(c.text)), c.reader);
        EXPECT_EQ(loadEverywhere(u16(c.text)), c.everywhere);
    }
}

TEST(LoaderRobustness, LongRunsOfMarkupCharacters) {
    // Per character: the four files below through every loader (loadEverywhere of each).
    struct Case {
        char16_t c;
        const char* results;
    };
    const Case cases[] = {
        {u'<', "1/6 0/6 0/6 0/6"}, {u'>', "1/6 0/6 1/6 0/6"}, {u'{', "0/6 0/6 0/4 0/6"}, {u'}', "1/6 0/6 0/6 0/6"}, {u'&', "1/6 0/6 0/6 0/6"}, {u';', "1/6 0/6 0/6 0/6"}, {u':', "1/6 0/6 0/6 0/6"},
        {u'|', "1/6 0/6 0/6 0/6"}, {u'/', "1/6 0/6 0/6 0/6"}, {u'\\', "1/6 0/6 0/6 0/6"}, {u'"', "1/6 0/6 0/6 0/6"}, {u'=', "1/6 0/6 0/6 0/6"}, {u'[', "1/6 0/6 0/6 0/6"}, {u']', "1/6 0/6 0/6 0/6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.c));
        std::u16string run(60000, c.c);
        std::string results = loadEverywhere(u"00:00:01,000 --> 00:00:02,000\n" + run) + " " +
                              loadEverywhere(u"WEBVTT\n\nSTYLE\n::cue(" + run) + " " +
                              loadEverywhere(u"<SAMI><STYLE>" + run + u"<SYNC Start=1><P Class=A>" + run) + " " +
                              loadEverywhere(u"<TextStream>\n<TextSample sampleTime=\"00:00:01.000\" text=\"" + run);
        EXPECT_EQ(results, c.results);
    }
    // Many lines that each open an element or a rule without closing it.
    std::u16string lines;
    for (int i = 0; i < 20000; ++i) lines += u"<Style styles=\"x\n<TextSample b\n::cue(c) { color: red\n<SYNC Start=1\n";
    EXPECT_EQ(readerResult(u"WEBVTT\n\nSTYLE\n" + lines), "refused");
    EXPECT_EQ(readerResult(u"<TextStream>\n" + lines), "refused");
    EXPECT_EQ(readerResult(u"<SAMI>\n" + lines), "refused");
}

// Mutations of the sample files: bytes changed, dropped and repeated at random (a fixed seed, so every run is the
// same), then read as any file is read. Every result keeps the track invariants (readerResult checks them), and the
// cues of all rounds of a file add up to the same total on every run.
TEST(LoaderRobustness, MutatedSampleFiles) {
    struct Case {
        const char* name;
        size_t cues;  // all rounds together
    };
    const Case cases[] = {{"sample.srt", 108}, {"sample.vtt", 63}, {"sample.smi", 91}, {"sample.sub", 144},
                          {"mpl2.txt", 51},    {"tmplayer.txt", 100}, {"sample.ttxt", 52}, {"sample.ass", 58}};
    std::mt19937 random(20240517);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto original = platform::FileManager::defaultManager().readFile(dataFile(c.name));
        ASSERT_TRUE(original) << "missing sample " << c.name;
        size_t cues = 0;
        for (int round = 0; round < 60; ++round) {
            std::string bytes = *original;
            int edits = 1 + int(random() % 8);
            for (int e = 0; e < edits && !bytes.empty(); ++e) {
                size_t at = random() % bytes.size();
                switch (random() % 4) {
                case 0: bytes[at] = char(random() % 256); break;
                case 1: bytes.erase(at, 1 + random() % 16); break;
                case 2: bytes.insert(at, bytes.substr(at, 1 + random() % 32)); break;
                case 3: bytes.resize(at); break;
                }
            }
            auto text = SubtitleLoader::decodeText(bytes);
            if (!text) continue;
            std::string result = readerResult(*text);
            if (result == "refused") continue;
            size_t at = result.find(' ');
            while (at != std::string::npos) {
                cues += std::stoul(result.substr(at + 1));
                at = result.find(' ', at + 1);
            }
        }
        EXPECT_EQ(cues, c.cues);
    }
}

// Each hostile shape at a size where a parser that rescans what it has read spends seconds (the old loaders took
// 1.6 to 58 s of processor time on these): it gives the result it should, within a processor-time bound well above
// what a reading in one pass costs (at most a fifth of a second here), scaled for the sanitizer builds. And its cost
// grows with the size as one pass does: read at a quarter of that size too, the full size may cost at most 8 times
// as much (one pass costs about 4 times; a cost in the square of the size, 16). Each size is read more than once and
// the cheapest reading counts; readings too short to time (under 20 ms at the full size) are not compared. This is
// done for the ASS shapes, which are read with their libass script, so that what libass is handed counts too.
TEST(LoaderRobustness, HostileShapesAreReadInOnePass) {
    for (const auto& shape : hostile::shapes()) {
        SCOPED_TRACE(shape.name);
        auto cheapest = [&](size_t count, int runs) {
            std::u16string text = shape.make(count);
            double best = 1e9;
            for (int run = 0; run < runs; ++run) {
                std::string result;
                best = std::min(best, processorSeconds([&] { result = shape.read(text); }));
                EXPECT_EQ(result, shape.expected(count));
            }
            return best;
        };
        const double full = cheapest(shape.testCount, shape.comparesGrowth ? 4 : 1);
        EXPECT_LT(full, 1.5 * sanitizerSlowdown) << "processor seconds";
        if (!shape.comparesGrowth) {
            std::printf("%-48s %8zu x %8.3f s\n", shape.name, shape.testCount, full);
            continue;
        }
        const double quarter = cheapest(shape.testCount / 4, 4);
        if (full >= 0.02) { EXPECT_LT(full, 8 * quarter) << "growth per 4x of input"; }
        std::printf("%-48s %8zu x %8.3f s, a quarter %8.3f s (x%.1f)\n", shape.name, shape.testCount, full, quarter,
                    full / quarter);
    }
}

// The hand-written samples are also the seeds of the fuzz targets: each gives what it was written for, and every
// file of the folder is listed here (a sample added without its result, or one missing, fails).
TEST(LoaderRobustness, SeedSamplesGiveTheirResults) {
    const std::map<std::string, std::string> expected = {
        {"cyrillic.srt", "subrip 2"}, {"korean.smi", "sami 2 2"}, {"mpl2.txt", "mpl2 3"},     {"sample.ass", "ass 3"},
        {"sample.smi", "sami 2 3"},   {"sample.srt", "subrip 4"}, {"sample.sub", "microdvd 5"},   {"sample.ttml", "refused"},
        {"sample.ttxt", "ttxt 2"},  {"sample.vtt", "webvtt 3"}, {"stream.vtt", "webvtt 2"},   {"tmplayer.txt", "tmplayer 3"},
    };
    std::set<std::string> seen;
    for (const auto& entry : std::filesystem::directory_iterator(dataFile(""))) {
        std::string name = entry.path().filename().string();
        seen.insert(name);
        SCOPED_TRACE(name);
        auto it = expected.find(name);
        ASSERT_NE(it, expected.end()) << "a sample without its expected result";
        auto bytes = platform::FileManager::defaultManager().readFile(entry.path());
        ASSERT_TRUE(bytes);
        auto text = SubtitleLoader::decodeText(*bytes);
        ASSERT_TRUE(text);
        EXPECT_EQ(readerResult(*text), it->second);
    }
    for (const auto& [name, result] : expected) EXPECT_TRUE(seen.count(name)) << "sample missing: " << name;
}
