// One fuzz target per text subtitle loader (chosen when built): the input, as text, through the loader's file
// road and, as one cue, through its packet road. The markup target runs the cue-text parsers on their own.
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/SubtitleMarkup.h"
#include "application/subtitles/loaders/TextLoaders.h"
#include "platform/foundation/StringEncoding.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace tavren;

namespace {

template <class Loader>
void run(std::u16string_view text, std::string_view bytes) {
    SubtitleLoader::Options options;
    options.fps = 25;
    {
        Loader loader;
        Loader::canLoad(text);
        for (const auto& track : loader.load(text, &options)) {
            auto list = track->subtitles();
            (void)list;
        }
    }
    {
        Loader loader;
        loader.initWithStream(nullptr, nullptr, 0);
        loader.decodePacket(bytes, 1, 2);
        loader.reset();
        loader.parseText(text);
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
