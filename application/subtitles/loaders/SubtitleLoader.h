#pragma once
// The base of every subtitle format loader. One class serves two roads:
// - files: the reader asks each loader class whether it recognises a whole file (canLoad), makes an instance and
//   has it parse the file into tracks (load);
// - embedded streams: for each subtitle stream of an opened container a loader is made for the stream's codec, set
//   up once with initWithStream and fed the stream's packets one by one (readPacket); after every seek it is told
//   reset. Its subtitles go into the one track it owns (embeddedTrack).
//
// A loader is used from one thread at a time (the demux thread, or the reader's caller); reset may come from the
// seek path. Loaders report nothing and throw nothing: input they cannot use gives no subtitles.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/values/LanguageCode.h"
#include "application/values/MediaValues.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/URL.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;
struct AVStream;

namespace tavren {

class SubtitleLoader {
public:
    // What a caller hands to a loader; every field is optional.
    struct Options {
        std::optional<StringEncoding> stringEncoding;
        std::optional<Size> naturalSize;
        std::optional<Size> encodedSize;
        // Font name → font file bytes (ASS scripts).
        std::optional<std::map<std::string, std::string>> fonts;
        // The companion data file of an index file (VobSub).
        std::optional<platform::URL> counterpartURL;
        // Frames per second (MicroDVD frame numbers).
        std::optional<float> fps;
    };

    // The text of a cue with its attributes, and its position in encoded coordinates.
    struct ParsedText {
        AttributedString text;
        std::optional<Point> position;
    };

    SubtitleLoader() = default;
    virtual ~SubtitleLoader() = default;
    SubtitleLoader(const SubtitleLoader&) = delete;
    SubtitleLoader& operator=(const SubtitleLoader&) = delete;

    std::optional<LanguageCode> languageCode;
    std::optional<StringEncoding> stringEncoding;
    Size naturalSize;
    Size encodedSize;
    std::shared_ptr<SubtitleTrack> embeddedTrack;
    std::optional<AVRational> timeBase;
    std::optional<double> startTime;

    // The format's short name as a codec with no tag; the codec of every track the loader makes.
    virtual Codec formatName() const { return Codec(""); }
    // Takes over the options' encoding and sizes (absent ones clear them).
    virtual void apply(const Options& options);
    // A new track with the loader's codec, language, encoding and sizes.
    std::shared_ptr<SubtitleTrack> makeTrack() const;
    // One cue of text into attributed text; none when it gives nothing.
    virtual std::optional<ParsedText> parseText(std::u16string_view text) { return std::nullopt; }

    // The embedded road. `startTime` (seconds) is subtracted from every packet time.
    virtual void initWithStream(const AVStream* stream, const Options* options, double startTime);
    // The stream's codec private data, decoded as text (UTF-8, else a detected encoding) for parseHeader.
    virtual void decodeHeader(std::string_view data);
    virtual void parseHeader(std::u16string_view text) {}
    // One packet of the stream. The packet is borrowed for the call: nothing keeps it or its bytes afterwards, so
    // the caller's frame stays its only owner and releases it.
    virtual std::vector<Subtitle> readPacket(const AVPacket& packet);
    // The default for text codecs: the bytes as text, parseText, one subtitle added to the embedded track.
    virtual std::vector<Subtitle> decodePacket(std::string_view data, double start, double duration);
    // After a seek: forget any subtitle in progress (never the ones already added).
    virtual void reset() {}

    // The file road. The class operations canLoad are static members of each loader class.
    virtual std::vector<std::shared_ptr<SubtitleTrack>> load(std::string_view data, const Options* options) { return {}; }
    virtual std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) { return {}; }

    // Packet times to seconds at a precision of hundredths, as every format sees them: start less the start time,
    // and duration. None for a packet without a time, or a loader not set up for a stream.
    std::optional<std::pair<double, double>> packetTimes(const AVPacket& packet) const;
    // Bytes as text: UTF-8, else the encoding detection finds (no hints); none when neither gives text.
    static std::optional<std::u16string> decodeText(std::string_view data);
    // Adds one subtitle of parsed text to the embedded track; the subtitle added, or none.
    std::vector<Subtitle> addEmbedded(ParsedText parsed, double start, double duration);
    // Sets a track's list from a bulk load and finishes it (sorted, open durations settled, empty ones dropped).
    static void finishTrack(const std::shared_ptr<SubtitleTrack>& track, std::vector<Subtitle> subtitles);
};

// A loader class as the reader lists it: its name, its two recognisers and its maker.
struct SubtitleLoaderClass {
    const char* name;
    std::function<bool(std::string_view data)> canLoadData;
    std::function<bool(std::u16string_view text)> canLoadText;
    std::function<std::shared_ptr<SubtitleLoader>()> make;

    template <class Loader>
    static SubtitleLoaderClass of(const char* name) {
        SubtitleLoaderClass c{name, [](std::string_view) { return false; }, [](std::u16string_view) { return false; },
                              [] { return std::make_shared<Loader>(); }};
        if constexpr (requires(std::string_view d) { Loader::canLoad(d); })
            c.canLoadData = [](std::string_view d) { return Loader::canLoad(d); };
        if constexpr (requires(std::u16string_view t) { Loader::canLoad(t); })
            c.canLoadText = [](std::u16string_view t) { return Loader::canLoad(t); };
        return c;
    }
};

// Whether a regular expression matches within the first `limit` UTF-16 units of a text.
bool matchesNearStart(std::u16string_view text, std::u16string_view pattern, size_t limit = 64);

}  // namespace tavren
