#pragma once
// Playlist texts of a presentation: the media and subtitle playlists (complete VOD lists written when generation
// starts), the audio and subtitle rendition lines and the variant attributes of the master playlist, and what the
// variants announce (bandwidth, codec strings, resolution, range, frame rate). Numbers are written without regard to
// the process's locale.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/airplay/hls/HLSSegmentMap.h"
#include "application/airplay/session/AirPlayPlan.h"

namespace tavren {

class FFTrack;

enum class HLSVideoRendition { base, sdr };

struct HLSMediaTrackInfo {
    std::string title;
    std::optional<std::string> languageCode;
};

struct HLSVariantInfo {
    HLSVideoRendition rendition = HLSVideoRendition::base;
    int64_t bandwidth = 0;
    std::optional<std::pair<double, double>> resolution;
    std::vector<std::string> codecs;
    std::vector<std::string> supplementalCodecs;
    std::optional<std::string> videoRange;
    std::optional<double> frameRate;
};

// "%.<decimals>f" in the C locale.
std::string hlsFixed(double value, int decimals);

std::string audioRenditionLine(const std::string& title, const std::optional<std::string>& languageCode);
std::string subtitleRenditionLine(const std::string& title, const std::optional<std::string>& languageCode);
std::vector<std::string> variantAttributes(const HLSVariantInfo& info, bool hasAudio, bool hasSubtitles);
std::string mediaPlaylistText(const std::vector<HLSSegmentDescriptor>& descriptors, const std::string& name);
std::string subtitlePlaylistText(const std::vector<HLSSegmentDescriptor>& descriptors);
// The master playlist: fixed lines, the start offset when above 0, the renditions, then each variant.
std::string masterPlaylistText(double startOffset, const std::optional<HLSMediaTrackInfo>& audio,
                               const std::optional<HLSMediaTrackInfo>& subtitle,
                               const std::vector<HLSVariantInfo>& variants);

// Writes through a temporary file in the same folder and one rename. Throws std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& path, const std::string& text);
void writeMediaPlaylist(const std::vector<HLSSegmentDescriptor>& descriptors, const std::filesystem::path& folder,
                        const std::string& name);
void writeSubtitlePlaylist(const std::vector<HLSSegmentDescriptor>& descriptors, const std::filesystem::path& folder);

// The RFC 6381 string of transcoded video, the level chosen from the size and frame rate (30 when unknown).
std::string hlsVideoCodecString(HLSVideoCodec codec, std::optional<double> frameRate, double width, double height);

class HLSVariantInfoBuilder {
public:
    struct Input {
        std::shared_ptr<FFTrack> track;
        HLSTrackAction action = HLSTrackAction::remux;
    };
    HLSVariantInfoBuilder(Input video, std::optional<Input> audio, AirPlaySettings settings);
    HLSVariantInfo build(HLSVideoRendition rendition) const;

    std::pair<double, double> encodedSize() const;
    std::pair<double, double> videoResolution() const;
    std::optional<std::string> videoRange() const;
    std::optional<double> frameRate() const;
    std::optional<int64_t> trackBandwidth(const Input& input) const;
    std::string trackCodecString(const Input& input) const;
    std::vector<std::string> supplementalCodecs() const;

private:
    Input video_;
    std::optional<Input> audio_;
    AirPlaySettings settings_;
};

}  // namespace tavren
