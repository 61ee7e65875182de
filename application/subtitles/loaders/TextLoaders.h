#pragma once
// The text subtitle formats: each loader recognises its format on decoded text (canLoad) and parses a whole file
// into tracks (load); the ones that also read streams inside containers turn one packet's text into one cue
// (parseText). Malformed input is skipped line by line; nothing is reported and nothing throws.
#include <map>
#include <string>
#include <vector>

#include "application/subtitles/loaders/SubtitleLoader.h"

namespace tavren {

// SubRip: blocks of an index line, a time line ("start --> end") and text lines with HTML-like, brace and ASS
// override markup. Lenient: a time line starts a new cue whatever stands around it.
class SubtitleLoader_SubRip : public SubtitleLoader {
public:
    Codec formatName() const override { return Codec("subrip"); }
    std::optional<ParsedText> parseText(std::u16string_view text) override;
    static bool canLoad(std::u16string_view text);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) override;
    using SubtitleLoader::load;
};

// WebVTT: a "WEBVTT" header, then blocks separated by blank lines: cues, STYLE and NOTE blocks (REGION blocks and
// cue settings are ignored). Only text colours of STYLE rules are applied; every other tag is removed.
class SubtitleLoader_WebVTT : public SubtitleLoader {
public:
    enum class Section { none, style, comment, content };
    using Rule = std::map<std::string, Color>;  // property → value; only "color" is kept

    Codec formatName() const override { return Codec("webvtt"); }
    std::optional<ParsedText> parseText(std::u16string_view text) override;
    static bool canLoad(std::u16string_view text);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) override;
    using SubtitleLoader::load;

    // The rules of the STYLE blocks read by the last load, by selector.
    std::map<std::u16string, Rule> styles;
};
// The cue-text parser of WebVTT: colour classes from the styles, every tag removed, &lt; &gt; &nbsp; decoded.
void parseWebVTTTags(AttributedString& text, const std::map<std::u16string, SubtitleLoader_WebVTT::Rule>& styles);
// "rgb(r, g, b)", else a CSS colour.
Color colorFromWebVTTColor(std::u16string_view text);

// SAMI: an HTML-like document with one class per language in its STYLE block and SYNC tags holding one P per
// class; one track per class, at most maximumTrackCount of them.
class SubtitleLoader_SAMI : public SubtitleLoader {
public:
    static constexpr size_t maximumTrackCount = 64;

    Codec formatName() const override { return Codec("sami"); }
    std::optional<ParsedText> parseText(std::u16string_view text) override;
    static bool canLoad(std::u16string_view text);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) override;
    using SubtitleLoader::load;
    // A paragraph's text without its line breaks, through the markup parsers; none for nothing or one space.
    static std::optional<AttributedString> makeString(std::u16string_view text);
};

// MicroDVD: "{start frame}{end frame}text" lines. Frames become seconds through the frame rate of the options; when
// the options carry none, the rate a "{1}{1}23.976" line names is used, else 23.976.
class SubtitleLoader_MicroDVD : public SubtitleLoader {
public:
    static constexpr double fallbackFrameRate = 23.976;

    Codec formatName() const override { return Codec("microdvd"); }
    void apply(const Options& options) override;
    std::optional<ParsedText> parseText(std::u16string_view text) override;
    static bool canLoad(std::u16string_view text);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) override;
    using SubtitleLoader::load;

    // Frames per second; 0 until options give one.
    double fps = 0;
};

// MPL2: "[start][end]text" lines in deciseconds.
class SubtitleLoader_MPL2 : public SubtitleLoader {
public:
    Codec formatName() const override { return Codec("mpl2"); }
    std::optional<ParsedText> parseText(std::u16string_view text) override;
    static bool canLoad(std::u16string_view text);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) override;
    using SubtitleLoader::load;
};

// TMPlayer: "h:m:s:text" lines; each lasts until the next one starts.
class SubtitleLoader_TMPlayer : public SubtitleLoader {
public:
    Codec formatName() const override { return Codec("tmplayer"); }
    std::optional<ParsedText> parseText(std::u16string_view text) override;
    static bool canLoad(std::u16string_view text);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) override;
    using SubtitleLoader::load;
};

// TTML is listed among the text loaders but recognises no file.
class SubtitleLoader_TTML : public SubtitleLoader {
public:
    Codec formatName() const override { return Codec("ttml"); }
    std::optional<ParsedText> parseText(std::u16string_view) override { return std::nullopt; }
    static bool canLoad(std::u16string_view) { return false; }
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) override;
    using SubtitleLoader::load;
};

// 3GPP timed text: the XML text form of a timed-text stream (one element per line) from files, and the samples of
// mov_text streams (a 16-bit length and UTF-8 text) inside containers.
class SubtitleLoader_TTXT : public SubtitleLoader {
public:
    Codec formatName() const override { return Codec("ttxt"); }
    static bool canLoad(std::u16string_view text);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) override;
    using SubtitleLoader::load;
    std::vector<Subtitle> readPacket(const AVPacket& packet) override;
    // One sample's bytes: the length field and the text; the subtitle added to the embedded track, if any.
    std::vector<Subtitle> decodeSample(std::string_view data, double start, double duration);

    // Packets whose text was not UTF-8; from ten on, the stream is ignored.
    int invalidPacketCount = 0;
};

}  // namespace tavren
