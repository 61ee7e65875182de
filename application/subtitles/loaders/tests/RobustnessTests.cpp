// Malformed input through every text loader: truncated files, broken times, unclosed tags, huge numbers and long
// runs of markup characters give subtitles or nothing, never a crash or a hang. (Built and run again under the
// AddressSanitizer.)
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/SubtitleReader.h"
#include "LoaderTestSupport.h"

#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <random>

using namespace tavren;
using namespace tavren::testing;

namespace {

// Every text loader's load on the text, and every loader's parseText on it as one cue.
size_t loadEverywhere(std::u16string_view text) {
    size_t subtitles = 0;
    SubtitleLoader::Options options;
    for (const auto& loaderClass : SubtitleReader::textLoaders()) {
        loaderClass.canLoadText(text);
        auto loader = loaderClass.make();
        for (const auto& track : loader->load(text, &options)) subtitles += track->subtitleCount();
        loader->parseText(text);
    }
    SubtitleLoader_ASS::backgroundLoads().wait();
    return subtitles;
}

}  // namespace

TEST(LoaderRobustness, MalformedInputTable) {
    const char* cases[] = {
        "",
        "\n\n\n",
        "1\n00:00:01,000 --> ",
        "1\n00:00:01,000 --> 00:00:0",
        "00:00:05,000 --> 00:00:01,000\nbackwards\n",
        "99999999999999999999:99999999999999999999:99999999999999999999,99999999999999999999 --> 1:1:1,1\nhuge\n",
        "-9223372036854775808:00:00,000 --> 9223372036854775807:00:00,000\nedges\n",
        "00:00:01,000 --> 00:00:02,000\n<b><i><u><font color=\n",
        "00:00:01,000 --> 00:00:02,000\n<ruby><rt><rt></rt></rt></ruby><rp><rp></rp>\n",
        "00:00:01,000 --> 00:00:02,000\n{y:{y:{y:\n",
        "00:00:01,000 --> 00:00:02,000\n{\\pos(99999999999999999999,-99999999999999999999)}\n",
        "WEBVTT\n\nSTYLE\n::cue(\n::cue(x) { color: \n00:00:01.000 --> 00:00:02.000\n<c.x>open",
        "WEBVTT\n00:00:01.000 --> 00:00:02.000",
        "<SAMI><STYLE><!-- .A { Name: x; lang: ; } .B { lang:zz-ZZ-ZZ; } .C { ",
        "<SYNC Start=99999999999999999999 End=-5><P Class=\"\">x<SYNC Start=-1000><P Class=>y",
        "<SYNC Start=1><P Class=A",
        "{1}{1}0\n{99999999999999999999}{-99999999999999999999}x\n{1}{",
        "{1}{1}nan\n{10}{20}x",
        "[999999999999999999999][1]x\n[1][",
        "9223372036854775807:9223372036854775807:9223372036854775807:x\n-1:-1:-1:y",
        "<TextStream>\n<TextSample sampleTime=\"00:00:01.000\" text=\"x\n<Style styles=\"Bold \" fromChar=\"-99999999999999999999\" "
        "toChar=\"99999999999999999999\"/>\n<Highlight fromChar=\"x\"\n<TextSample sampleTime=\"99999:99:99.999\"",
        "[Script Info]\nPlayResX: -5\nPlayResY: 99999999999999999999\n[V4+ Styles]\nStyle: before format\n"
        "Format: Name, PrimaryColour, Shadow\nStyle: A,&H,99999999999999999999\n[Events]\nFormat: Start, End, Style, Text\n"
        "Dialogue: 0:00:01.00,0:00:02.00,A,{\\c&HZZZZZZ&}{\\b\n"
        "Dialogue: 9:99:99.99,-9:99:99.99,,x\nDialogue: ,,,\n",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        loadEverywhere(u16(c));
    }
}

TEST(LoaderRobustness, LongRunsOfMarkupCharacters) {
    for (char16_t c : std::u16string(u"<>{}&;:|/\\\"=[]")) {
        SCOPED_TRACE(int(c));
        std::u16string run(60000, c);
        loadEverywhere(u"00:00:01,000 --> 00:00:02,000\n" + run);
        loadEverywhere(u"WEBVTT\n\nSTYLE\n::cue(" + run);
        loadEverywhere(u"<SAMI><STYLE>" + run + u"<SYNC Start=1><P Class=A>" + run);
        loadEverywhere(u"<TextStream>\n<TextSample sampleTime=\"00:00:01.000\" text=\"" + run);
    }
    // Many lines that each open an element or a rule without closing it.
    std::u16string lines;
    for (int i = 0; i < 20000; ++i) lines += u"<Style styles=\"x\n<TextSample b\n::cue(c) { color: red\n<SYNC Start=1\n";
    loadEverywhere(u"WEBVTT\n\nSTYLE\n" + lines);
    loadEverywhere(u"<TextStream>\n" + lines);
    loadEverywhere(u"<SAMI>\n" + lines);
}

// Mutations of the sample files: bytes changed, dropped and repeated at random (a fixed seed, so every run is the
// same), then read as any file is read.
TEST(LoaderRobustness, MutatedSampleFiles) {
    std::mt19937 random(20240517);
    for (const char* name : {"sample.srt", "sample.vtt", "sample.smi", "sample.sub", "mpl2.txt", "tmplayer.txt",
                             "sample.ttxt", "sample.ass"}) {
        SCOPED_TRACE(name);
        std::string original = *platform::FileManager::defaultManager().readFile(dataFile(name));
        for (int round = 0; round < 60; ++round) {
            std::string bytes = original;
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
            SubtitleLoader::Options options;
            auto text = SubtitleLoader::decodeText(bytes);
            if (text) SubtitleReader::loadFromText(*text, options);
            loadEverywhere(platform::toUtf16(bytes));
        }
    }
}
