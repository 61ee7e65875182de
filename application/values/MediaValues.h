#pragma once
// The small value types every layer of the player shares: the kind of a track or file, the back-end kind, a codec's
// identity, chapters and thumbnails, the FFmpeg engine's run state, and the enumerations behind the video settings.
// Raw values are stored in settings, playlists and per-media states: they must not change.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/values/RawEnum.h"
#include "application/values/Time.h"

namespace platform {
class Image;
}

namespace tavren {

// What a track or a file holds.
enum class MediaType : int64_t { audio = 0, video = 1, subtitle = 2 };
template <>
struct EnumCases<MediaType> {
    static constexpr MediaType all[] = {MediaType::audio, MediaType::video, MediaType::subtitle};
};

// Lower-case file extension (no dot) → media type; 77 entries. Archive extensions count as subtitle files.
// Lookups are exact: callers lower-case the extension first.
const std::map<std::string, MediaType, std::less<>>& mediaTypesByExtension();
std::optional<MediaType> mediaTypeForExtension(std::string_view lowerCaseExtension);

// The FFmpeg engine's run state; six values, 0 to 5.
enum class FFMovieState : int64_t { initial = 0, playing = 1, paused = 2, seeking = 3, stepping = 4, reserved = 5 };
template <>
struct EnumCases<FFMovieState> {
    static constexpr FFMovieState all[] = {FFMovieState::initial,  FFMovieState::playing,  FFMovieState::paused,
                                           FFMovieState::seeking,  FFMovieState::stepping, FFMovieState::reserved};
};

// Which back end plays a media; stored as the texts "qt" and "ff".
enum class ImplType { qt, ff };
const char* rawValue(ImplType type);
std::optional<ImplType> makeImplType(std::string_view raw);  // exact, case-sensitive
// An ImplType stored on its own: its text; any other text fails to decode.
struct ImplTypeValue {
    ImplType value;
    platform::PlistValue encodeValue() const { return platform::PlistValue(rawValue(value)); }
    static ImplTypeValue decodeValue(const platform::SingleValueDecoder& d);
};

// A track's codec: the back end's short codec name and an optional codec tag (a four-character code text).
struct Codec {
    std::string id;
    std::optional<std::string> tag;

    Codec() = default;
    explicit Codec(std::string id_, std::optional<std::string> tag_ = std::nullopt)
        : id(std::move(id_)), tag(std::move(tag_)) {}

    // "h264(avc1)", or the id alone without a tag.
    std::string description() const;
    size_t hash() const;
    friend bool operator==(const Codec& a, const Codec& b) { return a.id == b.id && a.tag == b.tag; }
    friend bool operator!=(const Codec& a, const Codec& b) { return !(a == b); }

    // Stored as {"id": text, "tag": text}; "tag" only when present.
    void encode(platform::KeyedEncodingContainer& c) const {
        c.encode("id", id);
        c.encodeIfPresent("tag", tag);
    }
    static Codec decode(const platform::KeyedDecodingContainer& c) {
        return Codec(c.decode<std::string>("id"), c.decodeIfPresent<std::string>("tag"));
    }

    // Lower-case codec name → the name shown to the user (34 rows).
    static const std::map<std::string, std::string, std::less<>>& displayNames();
};

// One chapter: ordered by time alone; equal when time and name are equal (a NaN time equals nothing).
struct Chapter {
    Time time;
    std::string name;

    friend bool operator==(const Chapter& a, const Chapter& b) { return a.time == b.time && a.name == b.name; }
    friend bool operator!=(const Chapter& a, const Chapter& b) { return !(a == b); }
    friend bool operator<(const Chapter& a, const Chapter& b) { return a.time < b.time; }
    friend bool operator<=(const Chapter& a, const Chapter& b) { return a.time <= b.time; }
    friend bool operator>(const Chapter& a, const Chapter& b) { return a.time > b.time; }
    friend bool operator>=(const Chapter& a, const Chapter& b) { return a.time >= b.time; }

    // Stored as {"time": Time, "name": text}.
    void encode(platform::KeyedEncodingContainer& c) const {
        c.encode("time", time);
        c.encode("name", name);
    }
    static Chapter decode(const platform::KeyedDecodingContainer& c) {
        return {c.decode<Time>("time"), c.decode<std::string>("name")};
    }
};

// One preview picture of a video track. No equality, no stored form.
struct Thumbnail {
    Time time;
    std::shared_ptr<const platform::Image> image;
};

// Deep-colour choice of the video output.
enum class DeepColorMode : int64_t { never = -1, off = 0, on = 1, automatic = 2 };
template <>
struct EnumCases<DeepColorMode> {
    static constexpr DeepColorMode all[] = {DeepColorMode::never, DeepColorMode::off, DeepColorMode::on,
                                            DeepColorMode::automatic};
};

// HDR tone mapping of the video output: pass HDR through, or map it to BT.709.
enum class HDRToneMapping : int64_t { bypass = 0, bt709 = 1 };
template <>
struct EnumCases<HDRToneMapping> {
    static constexpr HDRToneMapping all[] = {HDRToneMapping::bypass, HDRToneMapping::bt709};
};

// How the FFmpeg back end decodes video.
enum class VideoDecodeMode : int64_t { software = 0, hardware = 1, hardware_retry = 2 };
template <>
struct EnumCases<VideoDecodeMode> {
    static constexpr VideoDecodeMode all[] = {VideoDecodeMode::software, VideoDecodeMode::hardware,
                                              VideoDecodeMode::hardware_retry};
};

// Preferred picture height when a remote source offers several formats. Declaration order is not raw-value order.
enum class VideoQuality : int64_t {
    res360p = 360,
    res720p = 720,
    res1080p = 1080,
    res1440p = 1440,
    res2160p = 2160,
    res4320p = 4320,
    automatic = 0,
    lowest = -99999,
    highest = 99999,
};
template <>
struct EnumCases<VideoQuality> {
    static constexpr VideoQuality all[] = {VideoQuality::res360p,  VideoQuality::res720p,   VideoQuality::res1080p,
                                           VideoQuality::res1440p, VideoQuality::res2160p,  VideoQuality::res4320p,
                                           VideoQuality::automatic, VideoQuality::lowest,   VideoQuality::highest};
};

// The deinterlacing filter (one choice).
enum class Deinterlacer : int64_t { yadif = 1 };
template <>
struct EnumCases<Deinterlacer> {
    static constexpr Deinterlacer all[] = {Deinterlacer::yadif};
};

// Which decoder handles Motion-JPEG video.
enum class MJPEGDecodeType : int64_t { libjpegturbo = 0, ffmpeg = 1, qt = 2 };
template <>
struct EnumCases<MJPEGDecodeType> {
    static constexpr MJPEGDecodeType all[] = {MJPEGDecodeType::libjpegturbo, MJPEGDecodeType::ffmpeg,
                                              MJPEGDecodeType::qt};
};

// Posted (no object, no user info) on the main queue whenever the video decoder has decided anew whether the
// playing video is decoded as Dolby Vision.
inline constexpr const char* DolbyVisionModeDidUpdateNotification = "DolbyVisionModeDidUpdate";
// Name under which the number-is-zero value transformer is registered.
inline constexpr const char* NumberIsZeroTransformerName = "NumberIsZero";

}  // namespace tavren

template <>
struct std::hash<tavren::Codec> {
    size_t operator()(const tavren::Codec& c) const noexcept { return c.hash(); }
};
