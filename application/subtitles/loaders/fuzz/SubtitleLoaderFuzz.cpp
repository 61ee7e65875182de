// One fuzz target per text subtitle loader (chosen when built): the input, as text, through the loader's file
// road and, as one cue, through its packet road. The markup target runs the cue-text parsers on their own. Every
// result is checked against what must hold for any input (require), so the seed replays assert more than survival.
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "application/subtitles/loaders/TextLoaders.h"
#include "platform/foundation/StringEncoding.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <cstdint>
#include <string_view>

using namespace tavren;

namespace {

// What every result must keep, whatever the input; a broken one stops the run (libFuzzer keeps the input, the seed
// replay fails).
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

[[maybe_unused]] void checkTrack(const std::shared_ptr<SubtitleTrack>& track) {
    require(bool(track), "a track");
    auto list = track->subtitles();
    require(bool(list), "a subtitle list");
    double previous = -std::numeric_limits<double>::infinity();
    for (const auto& subtitle : *list) {
        require(!subtitle.contents.empty(), "every subtitle has contents");
        require(std::isfinite(subtitle.start()), "every start is a number");
        require(subtitle.start() >= previous, "subtitles in start order");
        previous = subtitle.start();
        require(subtitle.track.lock() == track, "every subtitle points at its track");
        for (const auto& content : subtitle.contents)
            if (auto* text = dynamic_cast<const SubtitleString*>(content.get()))
                require(!text->attributedString.empty(), "no empty text");
    }
}

[[maybe_unused]] void checkParsed(const std::optional<SubtitleLoader::ParsedText>& parsed) {
    if (parsed) require(!parsed->text.empty(), "a parsed cue is never empty");
}

template <class Loader>
void run(std::u16string_view text, std::string_view bytes) {
    SubtitleLoader::Options options;
    options.fps = 25;
    {
        Loader loader;
        Loader::canLoad(text);
        auto tracks = loader.load(text, &options);
        if constexpr (std::is_same_v<Loader, SubtitleLoader_ASS>) {
            SubtitleLoader_ASS::backgroundLoads().wait();
            Size size = loader.encodedSize;
            double most = double(SubtitleLoader_ASS::maximumPlayRes) * 4 / 3 + 1;
            require(size.width >= 0 && size.height >= 0 && size.width <= most && size.height <= most, "a sane canvas");
        }
        if constexpr (std::is_same_v<Loader, SubtitleLoader_SAMI>)
            require(tracks.size() <= SubtitleLoader_SAMI::maximumTrackCount, "a bounded track count");
        for (const auto& track : tracks) checkTrack(track);
    }
    {
        Loader loader;
        loader.initWithStream(nullptr, nullptr, 0);
        if constexpr (std::is_same_v<Loader, SubtitleLoader_ASS>) {
            // A stream's header gives the track its libass processor, which every packet then feeds.
            loader.decodeHeader("[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
                                "Style: Default,Arial,20\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
                                "MarginR, MarginV, Effect, Text\n");
            require(loader.embeddedTrack && loader.embeddedTrack->processor(), "a processor from the header");
        }
        for (const auto& subtitle : loader.decodePacket(bytes, 1, 2)) require(!subtitle.contents.empty(), "packet contents");
        loader.reset();
        if constexpr (std::is_same_v<Loader, SubtitleLoader_ASS>) loader.decodePacket(bytes, 3, 1);  // after the flush
        checkParsed(loader.parseText(text));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::u16string text = platform::toUtf16(bytes);
#if defined(TAVREN_FUZZ_LOADER_srt)
    run<SubtitleLoader_SubRip>(text, bytes);
#elif defined(TAVREN_FUZZ_LOADER_vtt)
    run<SubtitleLoader_WebVTT>(text, bytes);
#elif defined(TAVREN_FUZZ_LOADER_smi)
    run<SubtitleLoader_SAMI>(text, bytes);
#elif defined(TAVREN_FUZZ_LOADER_sub)
    run<SubtitleLoader_MicroDVD>(text, bytes);
#elif defined(TAVREN_FUZZ_LOADER_mpl2)
    run<SubtitleLoader_MPL2>(text, bytes);
#elif defined(TAVREN_FUZZ_LOADER_tmp)
    run<SubtitleLoader_TMPlayer>(text, bytes);
#elif defined(TAVREN_FUZZ_LOADER_ttxt)
    run<SubtitleLoader_TTXT>(text, bytes);
    SubtitleLoader_TTXT samples;
    samples.initWithStream(nullptr, nullptr, 0);
    samples.decodeSample(bytes, 0, 1);
#elif defined(TAVREN_FUZZ_LOADER_ass)
    run<SubtitleLoader_ASS>(text, bytes);
    SubtitleLoader_ASS::backgroundLoads().wait();
#elif defined(TAVREN_FUZZ_LOADER_markup)
    AttributedString string(text);
    std::optional<Point> position;
    parseSubtitleMarkup(string, position);
    // Markup only ever takes characters away or puts shorter ones in their place.
    require(string.length() <= text.size(), "markup never lengthens a cue");
    AttributedString overrides(text);
    Attributes style{{SubtitleAttributeKey::italic, true}};
    parseOverrideTags(overrides, &style, position);
    colorFromASS(text);
    colorFromBraceColor(text);
#else
#error "choose a loader: TAVREN_FUZZ_LOADER_<name>"
#endif
    return 0;
}
