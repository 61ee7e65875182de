#pragma once
// Subtitle texts shaped to make a careless parser spend time in proportion to the square of their size: rules,
// tags and fields that are left open line after line, runs of one-character styles, thousands of classes. Each
// shape is made at a given count of repetitions, read by the loader it aims at, and summed up as a short text that
// tells what came of it (tracks, cues, styles), so that a reading that goes wrong shows as well as one that is slow.
// Shared by the loader tests (at one size, with a result and a processor-time bound) and bench/subtitles (at 1x, 4x
// and 16x, printing how the cost grows).
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/EmbeddedSubtitles.h"
#include "application/subtitles/model/Libass.h"
#include "platform/foundation/StringEncoding.h"
#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "application/subtitles/loaders/TextLoaders.h"
#include "application/foundation/SubtitleText.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tavren::hostile {

struct Shape {
    const char* name;
    // The count the loader tests use: large enough that a square cost shows (seconds), small enough to stay quick.
    size_t testCount;
    std::function<std::u16string(size_t count)> make;
    // Reads the text the way the player does; a summary of what came of it.
    std::function<std::string(const std::u16string& text)> read;
    std::function<std::string(size_t count)> expected;
    // Whether the loader tests also compare the cost at the test count with the cost at a quarter of it. (Shapes
    // whose working set crosses the processor's cache sizes between the two grow unevenly there; the bench
    // compares every shape over 16 times the input.)
    bool comparesGrowth = false;
};

inline std::u16string repeated(std::u16string_view piece, size_t count) {
    std::u16string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

inline std::u16string number(size_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// A number in letters ("a", "b", ... "ba"...): class names of SAMI stop at digits.
inline std::u16string letters(size_t n) {
    std::u16string out;
    do {
        out.insert(out.begin(), char16_t(u'a' + n % 26));
        n /= 26;
    } while (n > 0);
    return out;
}

// Hundredths of a second as an ASS time, "h:mm:ss.cc".
inline std::u16string assTime(size_t hundredths) {
    auto two = [](size_t v) { return (v < 10 ? u"0" : u"") + number(v); };
    return number(hundredths / 360000) + u":" + two(hundredths / 6000 % 60) + u":" + two(hundredths / 100 % 60) + u"." +
           two(hundredths % 100);
}

inline std::string cueSummary(const std::vector<std::shared_ptr<SubtitleTrack>>& tracks) {
    size_t cues = 0;
    for (const auto& track : tracks) cues += track->subtitleCount();
    return "tracks=" + std::to_string(tracks.size()) + " cues=" + std::to_string(cues);
}

// How many runs of the text carry a true value of the key.
inline size_t runsOf(const platform::AttributedString& text, std::string_view key) {
    size_t runs = 0;
    text.enumerateAttribute(key, text.fullRange(), [&](const platform::AttributeValue* v, platform::TextRange, bool&) {
        if (v && v->asBool().value_or(false)) ++runs;
    });
    return runs;
}

// An ASS stream of a container written as text: its header (the codec private data), a "[Packets]" line, then one
// packet a line. Set up as the engine does it and fed its packets a second apart; the cues kept and the events
// libass holds.
// A container holding one subtitle stream of this codec, with this header as its codec private data.
struct SubtitleStream {
    SubtitleStream(AVCodecID codec, std::string_view header) : context(avformat_alloc_context()) {
        stream = avformat_new_stream(context, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        stream->codecpar->codec_id = codec;
        stream->time_base = {1, 1000};
        stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(stream->codecpar->extradata, header.data(), header.size());
        stream->codecpar->extradata_size = int(header.size());
    }
    ~SubtitleStream() { avformat_free_context(context); }
    SubtitleStream(const SubtitleStream&) = delete;
    SubtitleStream& operator=(const SubtitleStream&) = delete;
    AVFormatContext* context;
    AVStream* stream;
};

// The loader and track of one subtitle stream of this codec and header, set up as the engine does it.
inline EmbeddedSubtitleLoaders embeddedStream(std::string_view header, AVCodecID codec = AV_CODEC_ID_ASS) {
    SubtitleStream container(codec, header);
    SubtitleLoader::Options options;
    return embeddedSubtitleLoaders(&options, container.context);
}

inline std::string readASSStream(const std::u16string& text) {
    const std::string all = platform::toUtf8(text);
    const size_t mark = all.find("[Packets]\n");
    auto loaders = embeddedStream(std::string_view(all).substr(0, mark));
    if (loaders.tracks.size() != 1 || loaders.loaders.size() != 1) return "no stream";
    auto& loader = *loaders.loaders.begin()->second;
    size_t at = mark == std::string::npos ? all.size() : mark + 10, second = 0;
    while (at < all.size()) {
        const size_t end = std::min(all.find('\n', at), all.size());
        loader.decodePacket(std::string_view(all).substr(at, end - at), double(second++), 1.0);
        at = end + 1;
    }
    auto processor = std::dynamic_pointer_cast<libass::Processor>(loaders.tracks[0]->processor());
    return "cues=" + std::to_string(loaders.tracks[0]->subtitleCount()) +
           " events=" + (processor ? std::to_string(processor->events().size()) : std::string("none"));
}

inline const platform::AttributedString& firstCueText(const SubtitleTrack& track) {
    return dynamic_cast<const SubtitleString&>(*track.subtitles()->front().contents.front()).attributedString;
}

inline const std::vector<Shape>& shapes() {
    static const std::vector<Shape> list = {
        {"WebVTT: STYLE rules left open, one a line", 12000,
         [](size_t n) {
             return u"WEBVTT\n\nSTYLE\n" + repeated(u"::cue(x){a;\n", n) + u"\n00:00:01.000 --> 00:00:02.000\nend\n";
         },
         [](const std::u16string& text) {
             SubtitleLoader_WebVTT loader;
             auto tracks = loader.load(text, nullptr);
             return cueSummary(tracks) + " styles=" + std::to_string(loader.styles.size());
         },
         [](size_t) { return std::string("tracks=1 cues=1 styles=0"); }},

        {"WebVTT: STYLE block of lines of blanks", 20000,
         [](size_t n) {
             return u"WEBVTT\n\nSTYLE\n" + repeated(u"    \n", n) +
                    u"::cue(c.x) { color: red; }\n\n00:00:01.000 --> 00:00:02.000\n<c.x>end</c.x>\n";
         },
         [](const std::u16string& text) {
             SubtitleLoader_WebVTT loader;
             auto tracks = loader.load(text, nullptr);
             std::string red = !tracks.empty() && firstCueText(*tracks[0]).attribute(SubtitleAttributeKey::textColor, 0)
                                   ? " red"
                                   : "";
             return cueSummary(tracks) + " styles=" + std::to_string(loader.styles.size()) + red;
         },
         [](size_t) { return std::string("tracks=1 cues=1 styles=1 red"); }},

        {"TTXT: closing tags left open, one a line", 25000,
         [](size_t n) {
             return u"<TextStream>\n<TextSample sampleTime=\"00:00:01.000\" text=\"only\"/>\n" + repeated(u"</TextSample\n", n);
         },
         [](const std::u16string& text) { return cueSummary(SubtitleLoader_TTXT().load(text, nullptr)); },
         [](size_t) { return std::string("tracks=1 cues=1"); }},

        {"TTXT: one-character styles of one sample", 12000,
         [](size_t n) {
             std::u16string out = u"<TextStream>\n<TextSample sampleTime=\"00:00:01.000\" text=\"" + repeated(u"ab", n) + u"\">\n";
             for (size_t i = 0; i < n; ++i)
                 out += u"<Style styles=\"Bold \" fromChar=\"" + number(2 * i) + u"\" toChar=\"" + number(2 * i) + u"\"/>\n";
             return out;
         },
         [](const std::u16string& text) {
             auto tracks = SubtitleLoader_TTXT().load(text, nullptr);
             if (tracks.empty() || tracks[0]->subtitles()->empty()) return cueSummary(tracks);
             return cueSummary(tracks) + " bold runs=" + std::to_string(runsOf(firstCueText(*tracks[0]), SubtitleAttributeKey::bold));
         },
         [](size_t n) { return "tracks=1 cues=1 bold runs=" + std::to_string(n); }},

        {"TTXT: styles of a sample named among many", 40000,
         [](size_t n) {
             std::u16string out = u"<TextStream>\n";
             // The first style of the header is every sample's own; the one named is the last.
             for (size_t i = 0; i + 1 < n; ++i) out += u"<Style styles=\"s" + number(i) + u"\"/>\n";
             out += u"<Style styles=\"s" + number(n - 1) + u"\" color=\"ff 00 00 ff\"/>\n";
             out += u"<TextSample sampleTime=\"00:00:01.000\" text=\"named\">\n";
             out += repeated(u"<Style styles=\"s" + number(n - 1) + u"\" fromChar=\"0\" toChar=\"1\"/>\n", n);
             return out;
         },
         [](const std::u16string& text) {
             auto tracks = SubtitleLoader_TTXT().load(text, nullptr);
             if (tracks.empty() || tracks[0]->subtitles()->empty()) return cueSummary(tracks);
             const auto& cue = firstCueText(*tracks[0]);
             bool red = cue.attribute(SubtitleAttributeKey::textColor, 1) && !cue.attribute(SubtitleAttributeKey::textColor, 2);
             return cueSummary(tracks) + (red ? " red 0-2" : "");
         },
         [](size_t) { return std::string("tracks=1 cues=1 red 0-2"); }},

        {"SAMI: style rules, each a class", 20000,
         [](size_t n) {
             std::u16string out = u"<SAMI><HEAD><STYLE><!--\n";
             for (size_t i = 0; i < n; ++i) out += u"." + letters(i) + u" { Name: N" + number(i) + u"; lang: en-US; }\n";
             return out + u"--></STYLE></HEAD><BODY><SYNC Start=1000><P Class=a>first\n</BODY></SAMI>\n";
         },
         [](const std::u16string& text) { return cueSummary(SubtitleLoader_SAMI().load(text, nullptr)); },
         [](size_t) { return "tracks=" + std::to_string(SubtitleLoader_SAMI::maximumTrackCount) + " cues=1"; }},

        {"SAMI: classes of one SYNC", 20000,
         [](size_t n) {
             std::u16string out = u"<SAMI><BODY><SYNC Start=1000>";
             for (size_t i = 0; i < n; ++i) out += u"<P Class=c" + number(i) + u">t";
             return out + u"\n</BODY></SAMI>\n";
         },
         [](const std::u16string& text) { return cueSummary(SubtitleLoader_SAMI().load(text, nullptr)); },
         [](size_t) {
             size_t m = SubtitleLoader_SAMI::maximumTrackCount;
             return "tracks=" + std::to_string(m) + " cues=" + std::to_string(m);
         }},

        {"ASS: empty Dialogue lines under a long Format", 256000,
         [](size_t n) {
             return u"[Script Info]\n[V4+ Styles]\n[Events]\nFormat: " + repeated(u",", n) + u"Start, End, Style, Text\n" +
                    repeated(u"Dialogue:\n", n) + u"Dialogue: " + repeated(u",", n) + u"0:00:01.00,0:00:02.00,,end\n";
         },
         [](const std::u16string& text) {
             SubtitleLoader_ASS loader;
             auto tracks = loader.load(text, nullptr);
             SubtitleLoader_ASS::backgroundLoads().wait();
             return cueSummary(tracks);
         },
         [](size_t) { return std::string("tracks=1 cues=1"); },
         true},

        {"ASS: short Style lines under a long Format", 12000,
         [](size_t n) {
             std::u16string out = u"[Script Info]\n[V4+ Styles]\nFormat: Name, " + repeated(u"x, ", n) + u"Bold\n";
             for (size_t i = 0; i < n; ++i) out += u"Style: s" + number(i) + u"\n";
             return out;
         },
         [](const std::u16string& text) {
             SubtitleLoader_ASS loader;
             loader.parseScriptHeader(text);
             // A Bold field the line never reaches reads an empty value: not "0", so bold.
             size_t bold = 0;
             for (const auto& [name, attributes] : loader.allStyles)
                 if (auto it = attributes.find(SubtitleAttributeKey::bold); it != attributes.end() && it->second.asBool() == true) ++bold;
             return "styles=" + std::to_string(loader.allStyles.size()) + " bold=" + std::to_string(bold);
         },
         [](size_t n) { return "styles=" + std::to_string(n) + " bold=" + std::to_string(n); },
         true},

        {"ASS: events in reverse time order", 40000,
         [](size_t n) {
             std::u16string out = u"[Script Info]\n[V4+ Styles]\n[Events]\nFormat: Start, End, Style, Text\n";
             for (size_t i = n; i-- > 0;) out += u"Dialogue: " + assTime(100 + i) + u",9:00:00.00,,e\n";
             return out;
         },
         [](const std::u16string& text) {
             SubtitleLoader_ASS loader;
             auto tracks = loader.load(text, nullptr);
             SubtitleLoader_ASS::backgroundLoads().wait();
             return cueSummary(tracks);
         },
         [](size_t n) { return "tracks=1 cues=" + std::to_string(n); },
         true},

        {"ASS: events of one start, of different lengths", 40000,
         [](size_t n) {
             std::u16string out = u"[Script Info]\n[V4+ Styles]\n[Events]\nFormat: Start, End, Style, Text\n";
             for (size_t i = 0; i < n; ++i) out += u"Dialogue: 0:00:01.00," + assTime(200 + i) + u",,e\n";
             return out;
         },
         [](const std::u16string& text) {
             SubtitleLoader_ASS loader;
             auto tracks = loader.load(text, nullptr);
             SubtitleLoader_ASS::backgroundLoads().wait();
             return cueSummary(tracks);
         },
         [](size_t n) { return "tracks=1 cues=" + std::to_string(n); },
         true},

        {"ASS stream: short packets under a long Format", 80000,
         [](size_t n) {
             std::u16string out = u"[Script Info]\nScriptType: v4.00+\n[V4+ Styles]\nFormat: Name, Fontname\n"
                                  u"Style: Default,Arial\n[Events]\nFormat: Layer, Start, End, " +
                                  repeated(u"x, ", n) + u"Style, Name, MarginL, MarginR, MarginV, Effect, Text\n[Packets]\n";
             for (size_t i = 0; i < n; ++i) out += number(i) + u",0,Default,,0,0,0,,e\n";
             return out;
         },
         readASSStream,
         // The packets end before their text field: libass drops them.
         [](size_t n) { return "cues=" + std::to_string(n) + " events=0"; },
         true},

        {"ASS stream: a header of empty Dialogue lines under a long Format", 128000,
         [](size_t n) {
             return u"[Script Info]\n[V4+ Styles]\n[Events]\nFormat: " + repeated(u",", n) +
                    u"Start, End, Style, Text\n" + repeated(u"Dialogue:\n", n) + u"[Packets]\n0,0,Default,,0,0,0,,e\n";
         },
         readASSStream,
         [](size_t) { return std::string("cues=1 events=0"); },
         true},

        {"Cue markup: empty ruby annotations", 64000,
         [](size_t n) { return u"<ruby>" + repeated(u"a<rt></rt>", n) + u"</ruby>"; },
         [](const std::u16string& text) {
             platform::AttributedString cue(text);
             parseHTMLTags(cue);
             bool plain = cue.string().find_first_not_of(u'a') == std::u16string::npos;
             return "length=" + std::to_string(cue.length()) + (plain ? " plain" : "");
         },
         [](size_t n) { return "length=" + std::to_string(n) + " plain"; }},
    };
    return list;
}

}  // namespace tavren::hostile
