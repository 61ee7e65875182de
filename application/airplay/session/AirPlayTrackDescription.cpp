// The fields of "session selected track": what the FFmpeg engine sees of a selected track.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/engine/input/FFCodec.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/input/StreamDescription.h"
#include "application/media/Track.h"
#include "application/media/TrackImpl.h"

namespace tavren {

namespace {
// FFmpeg's name lookups return null for a value they don't know. Building a std::string from null
// is undefined, so null becomes an entry without a value and the field still appears in the log.
std::optional<AirPlayLogValue> named(const char* name) {
    if (!name) return std::nullopt;
    return AirPlayLogValue(std::string(name));
}

// The stream's Dolby Vision configuration as one text: "v_1.0 p_8 l_6 c_1 rp_1 el_0 bl_1 cm_0 vt_true hdr_true".
std::optional<AirPlayLogValue> doviText(const AVStream* stream) {
    const AVDOVIDecoderConfigurationRecord* r = doviConfig(stream);
    if (!r) return std::nullopt;
    // Stays 0 when built against a libavutil before major version 59, so "cm_0" there says nothing
    // about the stream.
    int compression = 0;
#if LIBAVUTIL_VERSION_MAJOR >= 59
    compression = r->dv_md_compression;
#endif
    auto n = [](int v) { return std::to_string(v); };
    // Version 1.0, profile 8, level 6 starts the text as "v_1.0 p_8 l_6". The closing "hdr_"
    // depends on the profile alone, true for 8 and false for any other, and is separate from the
    // "hdr" field, which asks the track.
    return AirPlayLogValue(std::string(
        "v_" + n(r->dv_version_major) + "." + n(r->dv_version_minor) + " p_" + n(r->dv_profile) + " l_" + n(r->dv_level) +
        " c_" + n(r->dv_bl_signal_compatibility_id) + " rp_" + n(r->rpu_present_flag) + " el_" + n(r->el_present_flag) +
        " bl_" + n(r->bl_present_flag) + " cm_" + n(compression) +
        " vt_" + (isDolbyVisionConfigSupported(*r) ? "true" : "false") + " hdr_" + (r->dv_profile == 8 ? "true" : "false")));
}
}  // namespace

// Builds the list in a fixed order: identity and codec first, then what the stream's codec
// parameters add, then the fields of its media type. A track that is not an FFTrack, or has no
// stream, stops after the codec.
AirPlayLogFields airPlayTrackFields(const Track& track) {
    const auto& impl = track.impl();
    MediaType type = impl->mediaType();
    // Whatever is neither audio nor video is written as "subtitle".
    std::string typeName = type == MediaType::audio ? "audio" : type == MediaType::video ? "video" : "subtitle";
    auto ff = std::dynamic_pointer_cast<FFTrack>(impl);
    AirPlayLogFields fields;
    // Entered empty and then filled in place, so "id" comes first even for a track without one. By
    // contrast, "stream" is left out altogether when there is no stream.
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
    // Level and bit rate go in as the raw numbers FFmpeg holds, so a bit rate it doesn't know
    // shows as 0, not as an empty value.
    fields.push_back({"level", int64_t(par->level)});
    fields.push_back({"bitrate", int64_t(par->bit_rate)});
    if (type == MediaType::audio) {
        // par->format is a plain int that holds a sample format for audio and a pixel format for
        // video, so the cast has to follow the media type.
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
        // Without a Dolby Vision record the field is still listed, with no value.
        fields.push_back({"dovi", doviText(ff->stream())});
    }
    return fields;
}

}  // namespace tavren
