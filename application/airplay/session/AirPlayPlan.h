#pragma once
// What an AirPlay playback is decided and built from: the user's AirPlay settings, a frozen snapshot of the local
// playback, the mode (direct play or an HLS presentation that copies or transcodes each stream) and the plan that
// joins them; and the planner that chooses a plan and its fallbacks.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "application/airplay/session/AirPlayError.h"
#include "application/engine/video/VideoColorMetadata.h"  // ToneMapMethod: the transcoder's transformer takes it
#include "application/media/Track.h"
#include "application/values/Time.h"
#include "platform/foundation/URL.h"

namespace platform {
class UserDefaults;
}

namespace tavren {

class FFMovieAsset;

enum class HLSVideoCodec { h264, hevc };
enum class AirPlayTranscodeResolution { p720, p1080, p2160 };
enum class AirPlayMode { direct, remuxAV, transcodeAudio, transcodeVideo, transcodeAV };
enum class HLSTrackAction { remux, transcode };

std::string_view airPlayModeName(AirPlayMode mode);
std::string_view hlsTrackActionName(HLSTrackAction action);
std::optional<HLSTrackAction> videoAction(AirPlayMode mode);
std::optional<HLSTrackAction> audioAction(AirPlayMode mode);

std::optional<AirPlayTranscodeResolution> airPlayTranscodeResolution(std::string_view rawValue);
// The output size for a source size: fitted into the box (long x short side), never enlarged.
platform::Size fittedSize(AirPlayTranscodeResolution resolution, platform::Size source);

struct AirPlaySettings {
    std::set<std::string> remuxVideoCodecs{"h264", "hevc"};
    std::set<std::string> remuxAudioCodecs{"aac", "ac3", "eac3"};
    HLSVideoCodec transcodeVideoCodec = HLSVideoCodec::h264;
    AirPlayTranscodeResolution transcodeResolution = AirPlayTranscodeResolution::p1080;
    int64_t videoBitrate = 0;  // 0 or less: automatic
    int64_t audioBitrate = 192000;
    double hlsCacheDuration = 60;
    ToneMapMethod tonemapMethod = ToneMapMethod::coreImage;

    int64_t resolvedVideoBitrate(double width, double height) const;

    // The user defaults behind the settings ("Tavren_" + key) and their registered values.
    static constexpr const char* remuxVideoCodecsKey = "Tavren_airPlayRemuxVideoCodecs";
    static constexpr const char* remuxAudioCodecsKey = "Tavren_airPlayRemuxAudioCodecs";
    static constexpr const char* transcodeVideoCodecKey = "Tavren_airPlayTranscodeVideoCodec";
    static constexpr const char* transcodeResolutionKey = "Tavren_airPlayTranscodeResolution";
    static constexpr const char* transcodeVideoBitrateKey = "Tavren_airPlayTranscodeVideoBitrate";
    static constexpr const char* transcodeAudioBitrateKey = "Tavren_airPlayTranscodeAudioBitrate";
    static void registerDefaults(platform::UserDefaults& defaults);
    static AirPlaySettings fromDefaults(const platform::UserDefaults& defaults);
};

struct AirPlaySourceSnapshot {
    platform::URL url;
    Time startTime = Time::invalid();
    bool isPlaying = false;
    std::shared_ptr<Track> videoTrack;
    std::shared_ptr<Track> audioTrack;
    std::shared_ptr<Track> subtitleTrack;
    // The opened FFmpeg asset (the HLS generation builds from it); its demuxer names and the number of inputs opened
    // beside the main file are copied here for the planner.
    std::shared_ptr<FFMovieAsset> asset;
    std::string formatType;
    size_t additionalInputCount = 0;
    std::optional<platform::URL> remotePlaybackURL;
    bool isRemoteWebMedia = false;
};

struct AirPlayPlaybackPlan {
    AirPlaySourceSnapshot snapshot;
    AirPlayMode mode = AirPlayMode::direct;
    AirPlaySettings settings;
};

// The narrow view of the local player the AirPlay side reads and drives.
class AirPlaySourcePlayback {
public:
    virtual ~AirPlaySourcePlayback() = default;
    virtual bool isPlaying() const = 0;
    virtual Time currentTime() const = 0;  // NaN without a back end
    // Stops the local output without changing the player's playing state.
    virtual void pause() = 0;
    virtual std::optional<AirPlaySourceSnapshot> makeAirPlaySourceSnapshot(bool isPlaying, Time startTime) = 0;
    // The media's duration, bounding the route item; nothing without a media.
    virtual std::optional<Time> mediaDuration() const = 0;
};

struct AirPlayRestartReason {
    enum class Kind { reload, directPlayFallback, remuxFailureFallback };
    Kind kind = Kind::reload;
    std::string text;                  // reload: what asked for it
    std::optional<AirPlayError> error; // fallbacks: the failure
    std::string printed() const;       // reload("…"), directPlayFallback(<error>)…
};

class AirPlayPlaybackPlanner {
public:
    AirPlayPlaybackPlanner(AirPlaySettings settings, std::shared_ptr<AirPlaySourcePlayback> sourcePlayer);

    std::optional<AirPlayPlaybackPlan> makePlan() const;
    std::optional<AirPlayPlaybackPlan> plan(const AirPlaySourceSnapshot& snapshot) const;
    std::optional<AirPlayPlaybackPlan> replan(const AirPlayRestartReason& reason, bool isPlaying,
                                              const std::optional<AirPlayPlaybackPlan>& activePlan, Time startTime) const;

    bool canPlayDirectly(const AirPlaySourceSnapshot& snapshot) const;
    bool canUse(AirPlayMode mode, const AirPlaySourceSnapshot& snapshot) const;
    std::optional<AirPlayMode> transcodeMode(const AirPlaySourceSnapshot& snapshot) const;
    static bool isDirectPlayContainer(const AirPlaySourceSnapshot& snapshot);
    const AirPlaySettings& settings() const { return settings_; }

private:
    AirPlayPlaybackPlan make(const AirPlaySourceSnapshot& snapshot, AirPlayMode mode) const;
    AirPlaySettings settings_;
    std::shared_ptr<AirPlaySourcePlayback> sourcePlayer_;
};

}  // namespace tavren
