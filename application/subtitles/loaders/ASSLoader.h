#pragma once
// Advanced SubStation Alpha and SubStation Alpha scripts, from files and from ASS/SSA streams of containers, as
// text: one subtitle per event, with the style's bold, italic, underline, strike-out, colours, outline and shadow and
// the override tags of the event text as subtitle attributes (events that draw, clip or move give none). These serve
// the built-in renderer, speech and the subtitle list; drawing the script itself is the libass processor's work,
// which sets the track's processor.
//
// A file returns its track as soon as the first event is read; the rest of the events are added from a background
// pass (global queue), which the track accepts while it is being read elsewhere. The track is marked loading until
// the pass ends (SubtitleTrack::waitUntilLoaded).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/foundation/Atomics.h"
#include "application/subtitles/loaders/SubtitleLoader.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

class SubtitleLoader_ASS : public SubtitleLoader {
public:
    enum class UpdateMask : uint32_t { flushEvents = 1 };

    Codec formatName() const override { return Codec("ass"); }
    void apply(const Options& options) override;
    void initWithStream(const AVStream* stream, const Options* options, double startTime) override;
    void decodeHeader(std::string_view data) override;
    std::vector<Subtitle> decodePacket(std::string_view data, double start, double duration) override;
    void reset() override;
    static bool canLoad(std::u16string_view text);
    std::vector<std::shared_ptr<SubtitleTrack>> load(std::u16string_view text, const Options* options) override;
    using SubtitleLoader::load;

    // The largest PlayResX or PlayResY taken; a larger one, zero or a negative one counts as not given.
    static constexpr int64_t maximumPlayRes = 16384;

    // Reads PlayResX/PlayResY into encodedSize and the styles into allStyles.
    void parseScriptHeader(std::u16string_view text);
    // The content of one event text with a style's attributes; none for drawings, clips, moves and empty text.
    static std::optional<SubtitleLoader::ParsedText> makeEventString(std::u16string_view text, const Attributes* style);
    // The group every background pass of a file load runs in (tests and tools wait on it).
    static DispatchGroup& backgroundLoads();
    // The script as libass is given it (UTF-8 in, UTF-8 out): every Style and Dialogue line rewritten to the fields
    // libass reads, in their order, under a Format line naming only those (each name once, the last of its kind, as
    // libass keeps the last value it reads; Text last). Comment lines and events without text are dropped (they
    // show nothing); every other line stays. libass
    // reads each line field by field along the Format line, so a Format line of many fields over many short lines
    // would cost their product; this text costs it at most a few dozen fields a line. Linear in the script's size.
    static std::string scriptForRenderer(std::string_view script);

    // The fields of an [Events] Format line kept for libass: their positions among the line's fields, ascending, and
    // whether the last is the event text (which takes the rest of its line).
    struct RendererFields {
        std::vector<size_t> positions;
        bool endsWithText = false;
    };
    // As above, keeping the first `leadingEventFields` fields of an [Events] Format line whatever their names, and
    // giving the kept fields of the last such line to `events` (when given).
    static std::string scriptForRenderer(std::string_view script, size_t leadingEventFields, RendererFields* events);
    // A packet of an ASS stream ("ReadOrder,Layer," and then the values of the header's Format line from its fourth
    // field on, as libass reads them) with only the values of the kept fields, for a header cut down with three
    // leading fields kept; none for an event without text (libass is spared it). Linear in the packet's size.
    static std::optional<std::string> chunkForRenderer(std::string_view packet, const RendererFields& events);
    // The script lines of an SSA packet, Dialogue lines cut down to the kept fields (Comment lines and events without
    // text dropped), every other line as it is.
    static std::string eventLinesForRenderer(std::string_view data, const RendererFields& events);

    int codecID;  // AV_CODEC_ID_ASS after construction; the stream's codec on the embedded road
    std::optional<std::map<std::string, std::string>> fonts;
    std::vector<std::u16string> styleKeys;
    std::map<std::u16string, Attributes> allStyles;
    AtomicMask<UpdateMask> updateMask;
    // The event fields the stream's header kept for libass (none before the header, or when it has no events Format).
    std::optional<RendererFields> rendererEvents;

    SubtitleLoader_ASS();
};

}  // namespace tavren
