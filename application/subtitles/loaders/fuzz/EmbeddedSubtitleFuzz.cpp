// The set-up of a container's subtitle streams from what the container says: a stream of a codec the first byte
// chooses, whose codec private data (an ASS header, a VobSub palette, a WebVTT header...) and one packet come from
// the rest of the input, set up as the engine does it, fed the packet, then reset as after a seek.
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/EmbeddedSubtitles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace tavren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const AVCodecID codecs[] = {AV_CODEC_ID_ASS,      AV_CODEC_ID_SSA,          AV_CODEC_ID_SUBRIP,
                                       AV_CODEC_ID_WEBVTT,   AV_CODEC_ID_MOV_TEXT,     AV_CODEC_ID_TEXT,
                                       AV_CODEC_ID_HDMV_PGS_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, AV_CODEC_ID_EIA_608,
                                       AV_CODEC_ID_MICRODVD, AV_CODEC_ID_SAMI,         AV_CODEC_ID_TTML};
    if (size < 2) return 0;
    const AVCodecID codec = codecs[data[0] % (sizeof codecs / sizeof *codecs)];
    const size_t split = std::min<size_t>(2 + data[1] * 4, size);
    AVFormatContext* context = avformat_alloc_context();
    if (!context) return 0;
    AVStream* stream = avformat_new_stream(context, nullptr);
    if (stream) {
        stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        stream->codecpar->codec_id = codec;
        stream->time_base = {1, 1000};
        const size_t extra = split - 2;
        if (extra > 0) {
            stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
            if (stream->codecpar->extradata) {
                std::memcpy(stream->codecpar->extradata, data + 2, extra);
                stream->codecpar->extradata_size = int(extra);
            }
        }
        if (data[1] & 1) av_dict_set(&stream->metadata, "language", "eng", 0);
        SubtitleLoader::Options options;
        auto loaders = embeddedSubtitleLoaders(&options, context);
        if (loaders.tracks.size() > 1) std::abort();
        const std::string_view packet(reinterpret_cast<const char*>(data + split), size - split);
        for (auto& [index, loader] : loaders.loaders) {
            loader->decodePacket(packet, 1.0, 2.0);
            loader->reset();
            loader->decodePacket(packet, 3.0, 1.0);
        }
        SubtitleLoader_ASS::backgroundLoads().wait();
    }
    avformat_free_context(context);
    return 0;
}
