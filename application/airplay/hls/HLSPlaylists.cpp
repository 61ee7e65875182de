/*
 * Builds the text of the HLS playlists, writes the segment lists to disk and works out what the
 * master playlist tells a player about each variant. Segment descriptors pass through
 * mediaPlaylistText or subtitlePlaylistText into writeFileAtomically, while the master text is
 * only returned. HLSVariantInfoBuilder reads the tracks' FFmpeg streams and the settings, and
 * build gathers the results into an HLSVariantInfo. variantAttributes then turns that into one
 * attribute list, leaving out optional values that are unknown or out of range. The free functions
 * share no state.
 */
#include "application/airplay/hls/HLSPlaylists.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

#include "application/airplay/session/AirPlayHTTPServer.h"
#include "application/engine/input/FFTrack.h"
#include "application/engine/input/StreamDescription.h"
#include "application/values/LanguageCode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
}

namespace tavren {

namespace fs = std::filesystem;

// std::to_chars ignores the locale, so the decimal mark is a point, as playlists need: 2.5 with 3
// decimals gives "2.500". The buffer holds even the largest double, which has 309 digits before
// the point. Infinity and NaN would come out as words, which is why the start offset and the frame
// rate are checked before they get here.
std::string hlsFixed(double value, int decimals) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

namespace {
// Pads to at least six digits and cuts nothing: 42 gives "000042", 1234567 stays whole. The names
// built with it must equal those of HLSFileCatalog::segmentName, under which the output directory
// looks for and evicts segments.
std::string padded(int64_t index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%06lld", static_cast<long long>(index));
    return buffer;
}

// Control characters and line breaks become a space; backslashes and double quotes are escaped.
std::string cleaned(const std::string& text) {
    // Works on UTF-8 bytes: a C1 control is C2 followed by 80 to 9F, and the two separators are E2
    // 80 A8 and E2 80 A9. Each whole sequence becomes one space, so the index also skips its
    // remaining bytes. A sequence cut off at the end of the text is copied as it is.
    std::string spaced;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            spaced += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
            spaced += ' ';  // C1 controls, NEL among them
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            spaced += ' ';  // line and paragraph separators
            i += 2;
        } else {
            spaced += char(c);
        }
    }
    std::string out;
    for (char c : spaced) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

// The order is the track's own title, the language's name in that language, its English name, then
// the fallback.
std::string renditionName(const std::string& title, const std::optional<std::string>& language,
                          const std::string& fallback) {
    if (!title.empty()) return title;
    // A code from the media's metadata may be any three bytes: only three ASCII letters are looked up.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (language && *language != "und" && language->size() == 3 &&
        std::all_of(language->begin(), language->end(), letter)) {
        if (auto info = LanguageCode(*language).info()) return info->nativeName.value_or(info->englishName);
    }
    return fallback;
}

// "und" is the ISO 639 code for an undetermined language, so the attribute is left out as if there
// were no code.
std::optional<std::string> languageAttribute(const std::optional<std::string>& language) {
    if (!language || *language == "und") return std::nullopt;
    return "LANGUAGE=\"" + cleaned(*language) + "\"";
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// HLS requires that no segment, its length rounded to the nearest second, exceed the target
// duration; rounding the longest one up satisfies that. A longest segment of 6.006 s gives 7. Very
// short segments still give 1, and an empty list gives 2.
int64_t targetDuration(const std::vector<HLSSegmentDescriptor>& descriptors) {
    if (descriptors.empty()) return 2;
    double longest = 0;
    for (const auto& d : descriptors) longest = std::max(longest, d.duration());
    return std::max<int64_t>(1, int64_t(std::ceil(longest)));
}
}  // namespace

// The group id must stay equal to the AUDIO attribute in variantAttributes, or the variants point
// to a group that does not exist.
std::string audioRenditionLine(const std::string& title, const std::optional<std::string>& languageCode) {
    std::vector<std::string> a{"TYPE=AUDIO", "GROUP-ID=\"audio\"",
                               "NAME=\"" + cleaned(renditionName(title, languageCode, "Audio")) + "\"",
                               "DEFAULT=YES", "AUTOSELECT=YES", "URI=\"audio.m3u8\""};
    if (auto l = languageAttribute(languageCode)) a.push_back(*l);
    return "#EXT-X-MEDIA:" + joined(a, ",");
}

// The group id "subs" is likewise what the SUBTITLES attribute in variantAttributes refers to.
std::string subtitleRenditionLine(const std::string& title, const std::optional<std::string>& languageCode) {
    std::vector<std::string> a{"TYPE=SUBTITLES", "GROUP-ID=\"subs\"",
                               "NAME=\"" + cleaned(renditionName(title, languageCode, "Subtitle")) + "\"",
                               "DEFAULT=YES", "AUTOSELECT=YES"};
    if (auto l = languageAttribute(languageCode)) a.push_back(*l);
    a.push_back("URI=\"subtitle.m3u8\"");
    return "#EXT-X-MEDIA:" + joined(a, ",");
}

// BANDWIDTH is mandatory in HLS, so it is written even when nothing is known, with at least 1.
// VIDEO-RANGE is an enumerated value and goes without quotes, unlike the codec lists.
std::vector<std::string> variantAttributes(const HLSVariantInfo& info, bool hasAudio, bool hasSubtitles) {
    std::vector<std::string> a{"BANDWIDTH=" + std::to_string(std::max<int64_t>(1, info.bandwidth))};
    if (!info.codecs.empty()) a.push_back("CODECS=\"" + cleaned(joined(info.codecs, ",")) + "\"");
    if (!info.supplementalCodecs.empty())
        a.push_back("SUPPLEMENTAL-CODECS=\"" + cleaned(joined(info.supplementalCodecs, ",")) + "\"");
    // The comparisons also fail for NaN, and the upper bound keeps the conversion to int64_t
    // defined. Fractions are cut off: a width of 1365.33 is written as 1365.
    if (info.resolution && info.resolution->first > 0 && info.resolution->second > 0 &&
        info.resolution->first < 1e9 && info.resolution->second < 1e9)
        a.push_back("RESOLUTION=" + std::to_string(int64_t(info.resolution->first)) + "x" +
                    std::to_string(int64_t(info.resolution->second)));
    if (info.frameRate && std::isfinite(*info.frameRate) && *info.frameRate > 0 && *info.frameRate < 1e6)
        a.push_back("FRAME-RATE=" + hlsFixed(*info.frameRate, 3));
    if (info.videoRange) a.push_back("VIDEO-RANGE=" + *info.videoRange);
    if (hasAudio) a.push_back("AUDIO=\"audio\"");
    if (hasSubtitles) a.push_back("SUBTITLES=\"subs\"");
    return a;
}

// `name` prefixes both the initialisation segment and the media segments: "video" gives
// "video-init.mp4" and "video-000003.m4s". VOD together with ENDLIST tells the player that the
// list is complete, so it does not reload it; `descriptors` must therefore hold the segments of
// the whole presentation, in playing order.
std::string mediaPlaylistText(const std::vector<HLSSegmentDescriptor>& descriptors, const std::string& name) {
    std::vector<std::string> lines{"#EXTM3U",
                                   "#EXT-X-VERSION:7",
                                   "#EXT-X-TARGETDURATION:" + std::to_string(targetDuration(descriptors)),
                                   "#EXT-X-PLAYLIST-TYPE:VOD",
                                   "#EXT-X-INDEPENDENT-SEGMENTS",
                                   "#EXT-X-MAP:URI=\"" + name + "-init.mp4\""};
    for (const auto& d : descriptors) {
        lines.push_back("#EXTINF:" + hlsFixed(d.duration(), 6) + ",");
        lines.push_back(name + "-" + padded(d.index) + ".m4s");
    }
    lines.push_back("#EXT-X-ENDLIST");
    return joined(lines, "\n");
}

// WebVTT segments need no initialisation segment, so there is no EXT-X-MAP line here.
std::string subtitlePlaylistText(const std::vector<HLSSegmentDescriptor>& descriptors) {
    std::vector<std::string> lines{"#EXTM3U", "#EXT-X-VERSION:6",
                                   "#EXT-X-TARGETDURATION:" + std::to_string(targetDuration(descriptors)),
                                   "#EXT-X-PLAYLIST-TYPE:VOD"};
    for (const auto& d : descriptors) {
        lines.push_back("#EXTINF:" + hlsFixed(d.duration(), 6) + ",");
        lines.push_back("subtitle-" + padded(d.index) + ".vtt");
    }
    lines.push_back("#EXT-X-ENDLIST");
    return joined(lines, "\n");
}

std::string masterPlaylistText(double startOffset, const std::optional<HLSMediaTrackInfo>& audio,
                               const std::optional<HLSMediaTrackInfo>& subtitle,
                               const std::vector<HLSVariantInfo>& variants) {
    std::vector<std::string> lines{"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-INDEPENDENT-SEGMENTS"};
    // An offset of zero or less is left out, so the player starts at its default position.
    if (startOffset > 0 && std::isfinite(startOffset))
        lines.push_back("#EXT-X-START:TIME-OFFSET=" + hlsFixed(startOffset, 6) + ",PRECISE=NO");
    if (audio) lines.push_back(audioRenditionLine(audio->title, audio->languageCode));
    if (subtitle) lines.push_back(subtitleRenditionLine(subtitle->title, subtitle->languageCode));
    for (const auto& v : variants) {
        // All variants refer to the same audio and subtitle groups; whether the group is named
        // depends only on whether its rendition line was written above.
        lines.push_back("#EXT-X-STREAM-INF:" + joined(variantAttributes(v, audio.has_value(), subtitle.has_value()), ","));
        lines.push_back(v.rendition == HLSVideoRendition::sdr ? "video-sdr.m3u8" : "video.m3u8");
    }
    return joined(lines, "\n");
}

// Writes the text beside the target and renames it over the target, so a reader finds either the
// old or the new playlist, not a half-written one. Throws filesystem_error on failure, after
// trying to remove the temporary file.
void writeFileAtomically(const fs::path& path, const std::string& text) {
    // The temporary file lies in the target's own folder because a rename does not work across
    // file systems. The token keeps two writers of the same playlist off each other's file.
    fs::path temporary = path.parent_path() / ("." + path.filename().string() + "." + AirPlayHTTPServer::makeToken() + ".tmp");
    {
        // The block closes the stream before the rename; Windows may refuse to rename a file that
        // is still open.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
        out.flush();
        // Catches a failed open too: the stream is then in a failed state and the write above did
        // nothing.
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("cannot replace", path, error);
    }
}

void writeMediaPlaylist(const std::vector<HLSSegmentDescriptor>& descriptors, const fs::path& folder,
                        const std::string& name) {
    writeFileAtomically(folder / (name + ".m3u8"), mediaPlaylistText(descriptors, name));
}

void writeSubtitlePlaylist(const std::vector<HLSSegmentDescriptor>& descriptors, const fs::path& folder) {
    writeFileAtomically(folder / "subtitle.m3u8", subtitlePlaylistText(descriptors));
}

// Picks the first row whose limits hold both the picture size and the rate, so the rows must stay
// sorted from small to large. Without a usable frame rate it reckons with 30 pictures a second.
std::string hlsVideoCodecString(HLSVideoCodec codec, std::optional<double> frameRate, double width, double height) {
    double fps = frameRate && std::isfinite(*frameRate) && *frameRate > 0 ? *frameRate : 30.0;
    if (codec == HLSVideoCodec::h264) {
        // H.264 limits count macroblocks of 16 × 16 pixels, with partly covered ones counted
        // whole. 1920 × 1080 is 120 × 68 = 8160; at 30 pictures a second that makes 244800, which
        // fits the row "28", while 60 makes 489600 and needs "2A".
        double macroblocks = std::ceil(width / 16.0) * std::ceil(height / 16.0);
        double rate = fps * macroblocks;
        struct Row { double frame, perSecond; const char* text; };
        static constexpr Row rows[] = {{3600, 108000, "1F"}, {8192, 245760, "28"}, {8704, 522240, "2A"},
                                       {36864, 983040, "33"}, {36864, 2073600, "34"}};
        for (const Row& r : rows)
            if (macroblocks <= r.frame && rate <= r.perSecond) return std::string("avc1.6400") + r.text;
        // A picture beyond the last row still gets the highest entry of the table.
        return "avc1.640034";
    }
    // HEVC limits count samples instead of blocks. 3840 × 2160 is 8294400 samples; at 30 pictures
    // a second that makes 248832000 and gives "150", at 60 it makes 497664000 and gives "153".
    double samples = std::ceil(width) * std::ceil(height);
    double rate = fps * samples;
    struct Row { double frame, perSecond; const char* text; };
    static constexpr Row rows[] = {{2228224, 66846720, "120"}, {2228224, 133693440, "123"},
                                   {8912896, 267386880, "150"}, {8912896, 534773760, "153"},
                                   {8912896, 1069547520, "156"}};
    for (const Row& r : rows)
        if (samples <= r.frame && rate <= r.perSecond) return std::string("hvc1.1.6.L") + r.text + ".B0";
    return "hvc1.1.6.L156.B0";
}

HLSVariantInfoBuilder::HLSVariantInfoBuilder(Input video, std::optional<Input> audio, AirPlaySettings settings)
    : video_(std::move(video)), audio_(std::move(audio)), settings_(std::move(settings)) {}

// Size in stored pixels, before any correction for pixel shape. It is 0 × 0 when the track does
// not know its size and is remuxed; variantAttributes then leaves RESOLUTION out.
std::pair<double, double> HLSVariantInfoBuilder::encodedSize() const {
    platform::Size size{};
    if (video_.track)
        if (auto s = video_.track->encodedSizeAttribute()) size = *s;
    if (video_.action == HLSTrackAction::transcode) size = fittedSize(settings_.transcodeResolution, size);
    return {size.width, size.height};
}

// Turns the stored size into the displayed one by applying the sample aspect ratio.
std::pair<double, double> HLSVariantInfoBuilder::videoResolution() const {
    auto [w, h] = encodedSize();
    const AVStream* stream = video_.track ? video_.track->stream() : nullptr;
    if (!stream || !stream->codecpar) return {w, h};
    AVRational s = stream->sample_aspect_ratio;
    AVRational c = stream->codecpar->sample_aspect_ratio;
    bool codecNeutral = c.num == c.den || c.den < 1 || c.num == 0;
    // The container's ratio is used only when the codec's says nothing, meaning it is unset,
    // invalid or 1:1; otherwise the codec's own ratio wins.
    AVRational chosen = s.num != 0 && s.den > 0 && codecNeutral ? s : c;
    if (chosen.num != 0 && chosen.den > 0 && chosen.num != chosen.den) {
        double r = double(chosen.num) / double(chosen.den);
        if (r > 0 && std::isfinite(r) && r != 1) {
            // One side is stretched and the other kept, so no side shrinks: 720 × 576 with 16:15
            // becomes 768 × 576, and 720 × 480 with 8:9 becomes 720 × 540.
            if (r < 1) h /= r;
            else w *= r;
        }
    }
    return {w, h};
}

// Answers only for a remuxed picture, whose source signalling still holds. No value means that
// VIDEO-RANGE is left out.
std::optional<std::string> HLSVariantInfoBuilder::videoRange() const {
    if (video_.action != HLSTrackAction::remux || !video_.track || !video_.track->stream()) return std::nullopt;
    const AVStream* stream = video_.track->stream();
    // The Dolby Vision record is asked before the stream's transfer function. Profile 5 counts as
    // PQ even if its compatibility id is neither 1 nor 4.
    if (const AVDOVIDecoderConfigurationRecord* dovi = doviConfig(stream)) {
        if (dovi->dv_bl_signal_compatibility_id == 1) return "PQ";
        if (dovi->dv_bl_signal_compatibility_id == 4) return "HLG";
        if (dovi->dv_profile == 5) return "PQ";
    }
    if (stream->codecpar->color_trc == AVCOL_TRC_ARIB_STD_B67) return "HLG";
    if (stream->codecpar->color_trc == AVCOL_TRC_SMPTE2084) return "PQ";
    return std::nullopt;
}

std::optional<double> HLSVariantInfoBuilder::frameRate() const {
    if (!video_.track) return std::nullopt;
    auto fps = video_.track->fpsAttribute();
    if (fps && *fps > 0 && std::isfinite(*fps)) return double(*fps);
    return std::nullopt;
}

// Bits per second for one track. A transcoded video adds a quarter to its target rate, so 8000000
// is announced as 10000000. A remuxed track reports the stream's rate if it has one; with no
// value, build puts in a default.
std::optional<int64_t> HLSVariantInfoBuilder::trackBandwidth(const Input& input) const {
    if (input.action == HLSTrackAction::transcode) {
        if (input.track && input.track->mediaType() == MediaType::video) {
            auto [w, h] = encodedSize();
            return int64_t(double(settings_.resolvedVideoBitrate(w, h)) * 1.25);
        }
        return settings_.audioBitrate;
    }
    if (input.track && input.track->stream() && input.track->stream()->codecpar->bit_rate >= 1)
        return input.track->stream()->codecpar->bit_rate;
    return std::nullopt;
}

namespace {
// The cast matters: std::tolower is undefined for the negative values a plain char may hold.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string twoDigits(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}
}  // namespace

// The codec string depends on what is sent, not on the source: a transcoded track is described
// from the settings, a remuxed one from its stream. For a remuxed stream without readable details
// the result falls back to a bare tag or codec id.
std::string HLSVariantInfoBuilder::trackCodecString(const Input& input) const {
    if (!input.track) return "";
    bool isVideo = input.track->mediaType() == MediaType::video;
    if (input.action == HLSTrackAction::transcode) {
        if (isVideo) {
            auto [w, h] = encodedSize();
            return hlsVideoCodecString(settings_.transcodeVideoCodec, frameRate(), w, h);
        }
        return "mp4a.40.2";
    }
    Codec codec = input.track->codec();
    std::string id = lower(codec.id);
    const AVStream* stream = input.track->stream();
    const AVCodecParameters* par = stream ? stream->codecpar : nullptr;
    std::string tag = codec.tag ? lower(*codec.tag) : "";
    if (id == "h264") {
        // Only extradata in avcC form, whose first byte is version 1, carries profile, constraint
        // flags and level in bytes 1 to 3; Annex B data starts with a zero byte and fails the
        // test. Bytes 64 00 28 give "avc1.640028".
        if (par && par->codec_id == AV_CODEC_ID_H264 && par->extradata && par->extradata_size > 3 &&
            par->extradata[0] == 1) {
            char b[32];
            std::snprintf(b, sizeof b, "avc1.%02x%02x%02x", par->extradata[1], par->extradata[2], par->extradata[3]);
            return b;
        }
        return codec.tag.value_or("avc1");
    }
    if (id == "hevc") {
        // With such a tag the Dolby Vision codec is the main one. Profile 5 at level 6 gives
        // "dvh1.05.06".
        if (tag == "dvh1" || tag == "dvhe") {
            if (const AVDOVIDecoderConfigurationRecord* dovi = stream ? doviConfig(stream) : nullptr)
                return "dvh1." + twoDigits(dovi->dv_profile) + "." + twoDigits(dovi->dv_level);
            return "dvh1";
        }
        // The full string is built only for Main (1) and Main 10 (2), and only when the tier can
        // be read from an hvcC record. Profile 2 at level 153 with the tier bit clear gives
        // "hvc1.2.4.L153"; in other cases the short "hvc1" is used.
        if (par && (par->profile == 1 || par->profile == 2) && par->level > 0 && par->extradata &&
            par->extradata_size > 1) {
            std::optional<bool> tier;
            // hvcC: byte 1 is profile space (2 bits), tier flag (1 bit), profile idc (5 bits).
            if (par->extradata_size >= 23 && par->extradata[0] == 1) tier = (par->extradata[1] & 0x20) != 0;
            if (tier) {
                bool main10 = par->profile == 2;
                return std::string("hvc1.") + (main10 ? "2" : "1") + "." + (main10 ? "4" : "6") + "." +
                       (*tier ? "H" : "L") + std::to_string(par->level);
            }
        }
        return "hvc1";
    }
    if (id == "aac") return "mp4a.40.2";
    if (id == "ac3") return "ac-3";
    if (id == "eac3") return "ec-3";
    return codec.tag.value_or(codec.id);
}

// Names Dolby Vision as an addition to an ordinary base codec. A track tagged dvh1 or dvhe gives
// nothing, since trackCodecString already names it as the main codec, and so does a transcoded
// one.
std::vector<std::string> HLSVariantInfoBuilder::supplementalCodecs() const {
    if (video_.action == HLSTrackAction::transcode || !video_.track) return {};
    Codec codec = video_.track->codec();
    std::string tag = codec.tag ? lower(*codec.tag) : "";
    if (tag == "dvh1" || tag == "dvhe") return {};
    const AVDOVIDecoderConfigurationRecord* dovi = video_.track->stream() ? doviConfig(video_.track->stream()) : nullptr;
    if (!dovi) return {};
    std::string s = "dvh1." + twoDigits(dovi->dv_profile) + "." + twoDigits(dovi->dv_level);
    // The suffix tells which ordinary signal the base layer is compatible with. Profile 8, level 6
    // and id 1 give "dvh1.08.06/db1p"; other ids leave the string without a suffix.
    switch (dovi->dv_bl_signal_compatibility_id) {
    case 1: s += "/db1p"; break;
    case 4: s += "/db4h"; break;
    case 2: s += "/db2g"; break;
    default: break;
    }
    return {s};
}

// `rendition` is only recorded, for masterPlaylistText to choose the playlist name; the other
// values come from the builder's own inputs.
HLSVariantInfo HLSVariantInfoBuilder::build(HLSVideoRendition rendition) const {
    HLSVariantInfo info;
    info.rendition = rendition;
    // A track of unknown rate counts with a default, so video and audio both unknown announce
    // 8384000. The sum is raised to at least 1000000 below.
    int64_t bandwidth = trackBandwidth(video_).value_or(8'000'000);
    info.codecs.push_back(trackCodecString(video_));
    if (audio_) {
        bandwidth += trackBandwidth(*audio_).value_or(384'000);
        info.codecs.push_back(trackCodecString(*audio_));
    }
    info.bandwidth = std::max<int64_t>(bandwidth, 1'000'000);
    info.resolution = videoResolution();
    info.supplementalCodecs = supplementalCodecs();
    info.videoRange = videoRange();
    info.frameRate = frameRate();
    return info;
}

}  // namespace tavren
