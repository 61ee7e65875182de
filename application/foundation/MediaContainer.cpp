#include "application/foundation/MediaContainer.h"

#include "platform/foundation/StringEncoding.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cctype>

namespace tavren {

std::optional<SubtitleLoaderKind> subtitleLoaderKind(int codecID) {
    switch (AVCodecID(codecID)) {
    case AV_CODEC_ID_DVD_SUBTITLE: return SubtitleLoaderKind::vobSub;
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_SRT:
    case AV_CODEC_ID_SUBRIP: return SubtitleLoaderKind::subRip;
    case AV_CODEC_ID_SSA:
    case AV_CODEC_ID_ASS: return SubtitleLoaderKind::ass;
    case AV_CODEC_ID_MOV_TEXT: return SubtitleLoaderKind::ttxt;
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE: return SubtitleLoaderKind::pgs;
    case AV_CODEC_ID_MICRODVD: return SubtitleLoaderKind::microDVD;
    case AV_CODEC_ID_EIA_608: return SubtitleLoaderKind::eia608;
    case AV_CODEC_ID_SAMI: return SubtitleLoaderKind::sami;
    case AV_CODEC_ID_WEBVTT: return SubtitleLoaderKind::webVTT;
    case AV_CODEC_ID_MPL2: return SubtitleLoaderKind::mpl2;
    default: return std::nullopt;
    }
}

namespace {

// The file name of a font attachment stream, or nothing.
std::optional<std::string> fontFileName(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    if (!par || par->codec_type != AVMEDIA_TYPE_ATTACHMENT || !par->extradata || par->extradata_size <= 0)
        return std::nullopt;
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "filename", nullptr, 0);
    if (!entry || !entry->value) return std::nullopt;
    std::string name = entry->value;
    if (!platform::isValidUtf8(name)) return std::nullopt;
    auto dot = name.rfind('.');
    auto slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != "ttf" && extension != "otf" && extension != "ttc") return std::nullopt;
    return name;
}

}  // namespace

bool hasFontAttachments(const AVFormatContext* context) {
    if (!context) return false;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (fontFileName(context->streams[i])) return true;
    return false;
}

std::optional<std::map<std::string, std::string>> fontAttachments(const AVFormatContext* context) {
    if (!context) return std::nullopt;
    std::map<std::string, std::string> fonts;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (auto name = fontFileName(stream)) {
            const AVCodecParameters* par = stream->codecpar;
            fonts.insert_or_assign(*name, std::string(reinterpret_cast<const char*>(par->extradata), size_t(par->extradata_size)));
        }
    }
    if (fonts.empty()) return std::nullopt;
    return fonts;
}

std::vector<EmbeddedSubtitleStream> embeddedSubtitleStreams(const AVFormatContext* context) {
    std::vector<EmbeddedSubtitleStream> out;
    if (!context) return out;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        if (!stream->codecpar || stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        if (auto kind = subtitleLoaderKind(int(stream->codecpar->codec_id))) out.push_back({int(i), stream, *kind});
    }
    return out;
}

int64_t containerStartSeconds(const AVFormatContext* context) {
    if (!context || context->start_time == AV_NOPTS_VALUE || context->start_time <= 0) return 0;
    return context->start_time / 1000000;
}

}  // namespace tavren
