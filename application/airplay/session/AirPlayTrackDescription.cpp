// The fields of "session selected track": what the FFmpeg engine sees of a selected track.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/engine/input/FFTrack.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"

namespace tavren {

namespace {
std::optional<AirPlayLogValue> named(const char* name) {
    if (!name) return std::nullopt;
    return AirPlayLogValue(std::string(name));
}
}  // namespace

AirPlayLogFields airPlayTrackFields(const Track& track) {
    const auto& impl = track.impl();
    MediaType type = impl->mediaType();
    std::string typeName = type == MediaType::audio ? "audio" : type == MediaType::video ? "video" : "subtitle";
    auto ff = std::dynamic_pointer_cast<FFTrack>(impl);
    AirPlayLogFields fields;
    fields.emplace_back("id", std::nullopt);
    if (auto id = track.id()) fields.back().second.emplace(std::in_place_type<int64_t>, *id);
    if (ff && ff->stream()) fields.push_back({"stream", int64_t(ff->stream()->index)});
    fields.push_back({"type", typeName});
    fields.push_back({"codec", impl->codec().description()});
    if (!ff || !ff->stream()) {
        if (type == MediaType::subtitle) fields.push_back({"embedded", impl->isEmbedded()});
        return fields;
    }
    const AVCodecParameters* par = ff->stream()->codecpar;
    fields.push_back({"profile", named(avcodec_profile_name(par->codec_id, par->profile))});
    fields.push_back({"level", int64_t(par->level)});
    fields.push_back({"bitrate", int64_t(par->bit_rate)});
    if (type == MediaType::audio) {
        fields.push_back({"format", named(av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format)))});
        fields.push_back({"sampleRate", impl->audioSampleRate()});
        fields.push_back({"channels", int64_t(impl->audioChannels())});
    } else if (type == MediaType::video) {
        auto size = impl->encodedSize();
        fields.push_back({"format", named(av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format)))});
        fields.push_back({"size", AirPlayLogDebugText{airPlayLogSizeText(size.width, size.height)}});
        fields.push_back({"fps", impl->fps()});
        fields.push_back({"colorRange", named(av_color_range_name(par->color_range))});
        fields.push_back({"colorPrimaries", named(av_color_primaries_name(par->color_primaries))});
        fields.push_back({"colorTransfer", named(av_color_transfer_name(par->color_trc))});
        fields.push_back({"colorSpace", named(av_color_space_name(par->color_space))});
        fields.push_back({"hdr", ff->isHDR()});
        fields.push_back({"dolbyVision", ff->isDolbyVision()});
    }
    return fields;
}

}  // namespace tavren
