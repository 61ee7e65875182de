#include "application/subtitles/loaders/EmbeddedSubtitles.h"

#include "application/foundation/MediaContainer.h"
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/EIA608Loader.h"
#include "application/subtitles/loaders/PGSLoader.h"
#include "application/subtitles/loaders/VobSubLoader.h"
#include "application/subtitles/loaders/TextLoaders.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tavren {

std::shared_ptr<SubtitleLoader> makeSubtitleLoader(const AVStream* stream) {
    if (!stream || !stream->codecpar) return nullptr;
    auto kind = subtitleLoaderKind(int(stream->codecpar->codec_id));
    if (!kind) return nullptr;
    switch (*kind) {
    case SubtitleLoaderKind::subRip: return std::make_shared<SubtitleLoader_SubRip>();
    case SubtitleLoaderKind::ass: return std::make_shared<SubtitleLoader_ASS>();
    case SubtitleLoaderKind::ttxt: return std::make_shared<SubtitleLoader_TTXT>();
    case SubtitleLoaderKind::microDVD: return std::make_shared<SubtitleLoader_MicroDVD>();
    case SubtitleLoaderKind::sami: return std::make_shared<SubtitleLoader_SAMI>();
    case SubtitleLoaderKind::webVTT: return std::make_shared<SubtitleLoader_WebVTT>();
    case SubtitleLoaderKind::mpl2: return std::make_shared<SubtitleLoader_MPL2>();
    case SubtitleLoaderKind::pgs: return std::make_shared<SubtitleLoader_PGS>();
    case SubtitleLoaderKind::vobSub: return std::make_shared<SubtitleLoader_VobSub>();
    case SubtitleLoaderKind::eia608: return std::make_shared<SubtitleLoader_EIA608>();
    }
    return nullptr;
}

EmbeddedSubtitleLoaders embeddedSubtitleLoaders(const SubtitleLoader::Options* options, const AVFormatContext* context) {
    EmbeddedSubtitleLoaders result;
    if (!context) return result;
    double start = double(containerStartSeconds(context));
    for (const auto& stream : embeddedSubtitleStreams(context)) {
        auto loader = makeSubtitleLoader(stream.stream);
        if (!loader) continue;
        loader->initWithStream(stream.stream, options, start);
        result.tracks.push_back(loader->embeddedTrack);
        result.loaders.emplace(stream.index, std::move(loader));
    }
    return result;
}

}  // namespace tavren
