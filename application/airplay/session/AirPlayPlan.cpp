/*
 * Decides how a movie is sent to an AirPlay receiver. A snapshot of the local playback goes
 * through the planner, which tries direct play, then an HLS presentation that copies both streams,
 * then the transcoding modes, and takes the first whose conditions hold. The result is a plan
 * carrying its own copies of the snapshot and the settings. When a started playback fails, replan
 * takes the active plan's snapshot and picks a mode that converts more. The settings come from
 * user defaults, so registerDefaults has to run before fromDefaults for unset keys to have values.
 */
#include "application/airplay/session/AirPlayPlan.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "application/media/TrackImpl.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through unchanged.
std::string lowerPlanText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Dereferences the track unchecked; callers test for null first.
std::string codecName(const std::shared_ptr<Track>& track) { return lowerPlanText(track->impl()->codec().id); }

using TagTable = std::map<std::string, std::set<std::string>>;
// Codec id to the sample-entry tags accepted for direct play. Tags are lowered before the lookup,
// so entries added here must be lower case.
const TagTable& videoTags() {
    static const TagTable t = {{"h264", {"avc1"}}, {"hevc", {"hvc1", "dvh1"}}};
    return t;
}
const TagTable& audioTags() {
    static const TagTable t = {{"aac", {"mp4a"}}, {"ac3", {"ac-3"}}, {"eac3", {"ec-3"}}};
    return t;
}

// A missing track or a codec without a row passes, because there is nothing to check. A codec with
// a row needs a listed tag: hevc tagged "hvc1" passes, while hevc tagged "hev1" or with no tag
// fails, and the planner moves on to remuxing.
bool hasDirectPlayCodecTag(const std::shared_ptr<Track>& track, const TagTable& table) {
    if (!track) return true;
    auto it = table.find(codecName(track));
    if (it == table.end()) return true;
    auto tag = track->impl()->codec().tag;
    return tag && it->second.count(lowerPlanText(*tag)) > 0;
}

// Direct mode counts as copying in neither helper, so callers deal with it before asking.
bool copiesVideo(AirPlayMode mode) { return mode == AirPlayMode::remuxAV || mode == AirPlayMode::transcodeAudio; }
bool copiesAudio(AirPlayMode mode) { return mode == AirPlayMode::remuxAV || mode == AirPlayMode::transcodeVideo; }

}  // namespace

std::string_view airPlayModeName(AirPlayMode mode) {
    switch (mode) {
    case AirPlayMode::direct: return "direct";
    case AirPlayMode::remuxAV: return "remuxAV";
    case AirPlayMode::transcodeAudio: return "transcodeAudio";
    case AirPlayMode::transcodeVideo: return "transcodeVideo";
    case AirPlayMode::transcodeAV: return "transcodeAV";
    }
    // Reached only by a value outside the enumerators; the switch has no default so that the
    // compiler can warn about a new mode.
    return "direct";
}

std::string_view hlsTrackActionName(HLSTrackAction action) {
    return action == HLSTrackAction::remux ? "remux" : "transcode";
}

// Empty for direct play, where no HLS presentation is made and so no track action applies.
std::optional<HLSTrackAction> videoAction(AirPlayMode mode) {
    if (mode == AirPlayMode::direct) return std::nullopt;
    return copiesVideo(mode) ? HLSTrackAction::remux : HLSTrackAction::transcode;
}

std::optional<HLSTrackAction> audioAction(AirPlayMode mode) {
    if (mode == AirPlayMode::direct) return std::nullopt;
    return copiesAudio(mode) ? HLSTrackAction::remux : HLSTrackAction::transcode;
}

std::optional<AirPlayTranscodeResolution> airPlayTranscodeResolution(std::string_view raw) {
    if (raw == "720") return AirPlayTranscodeResolution::p720;
    if (raw == "1080") return AirPlayTranscodeResolution::p1080;
    if (raw == "2160") return AirPlayTranscodeResolution::p2160;
    return std::nullopt;
}

platform::Size fittedSize(AirPlayTranscodeResolution resolution, platform::Size source) {
    double boxLong = 1920, boxShort = 1080;
    if (resolution == AirPlayTranscodeResolution::p720) boxLong = 1280, boxShort = 720;
    if (resolution == AirPlayTranscodeResolution::p2160) boxLong = 3840, boxShort = 2160;
    // Written as a negated comparison so that NaN is caught along with zero and negative sizes. An
    // unknown size gets the whole landscape box, and the divisions below never see zero.
    if (!(source.width > 0) || !(source.height > 0)) return {boxLong, boxShort};
    double longer = std::max(source.width, source.height), shorter = std::min(source.width, source.height);
    if (longer <= boxLong && shorter <= boxShort) return source;
    // Comparing long with long and short with short makes the box fit portrait video too. For
    // 3840x1600 in the 1080 box the factors are 1080/1600 = 0.675 and 1920/3840 = 0.5; the smaller
    // wins and gives 1920x800.
    double f = std::min(boxShort / shorter, boxLong / longer);
    return {source.width * f, source.height * f};
}

int64_t AirPlaySettings::resolvedVideoBitrate(double width, double height) const {
    // A positive setting overrides the table, whatever the size or codec.
    if (videoBitrate > 0) return videoBitrate;
    double s = std::min(width, height);
    // The shorter side picks the bucket, so rotation does not matter: 1920x800 has s = 800, bucket
    // 1, which is 8000000 for h264 and 5000000 for hevc. NaN is tested apart because std::min may
    // drop it: a width of 640 with a NaN height would otherwise land in the lowest bucket.
    int bucket = (std::isnan(width) || std::isnan(height)) ? 2 : s <= 720 ? 0 : s <= 1080 ? 1 : 2;
    static constexpr int64_t h264[] = {4000000, 8000000, 24000000};
    static constexpr int64_t hevc[] = {3000000, 5000000, 16000000};
    return transcodeVideoCodec == HLSVideoCodec::hevc ? hevc[bucket] : h264[bucket];
}

void AirPlaySettings::registerDefaults(platform::UserDefaults& defaults) {
    using platform::PlistArray;
    using platform::PlistValue;
    defaults.registerDefaults({
        {remuxVideoCodecsKey, PlistValue(PlistArray{PlistValue(std::string("h264")), PlistValue(std::string("hevc"))})},
        {remuxAudioCodecsKey, PlistValue(PlistArray{PlistValue(std::string("aac")), PlistValue(std::string("ac3")),
                                                    PlistValue(std::string("eac3"))})},
        {transcodeVideoCodecKey, PlistValue(std::string("h264"))},
        {transcodeResolutionKey, PlistValue(std::string("1080"))},
        {transcodeVideoBitrateKey, PlistValue(int64_t(0))},
        {transcodeAudioBitrateKey, PlistValue(int64_t(192000))},
    });
}

AirPlaySettings AirPlaySettings::fromDefaults(const platform::UserDefaults& defaults) {
    AirPlaySettings s;
    // A missing list becomes an empty set, not the struct's initial codecs. With both sets empty
    // no codec may be copied, and a movie with sound can only use transcodeAV.
    auto set = [&](const char* key) {
        auto list = defaults.stringArray(key);
        return list ? std::set<std::string>(list->begin(), list->end()) : std::set<std::string>();
    };
    s.remuxVideoCodecs = set(remuxVideoCodecsKey);
    s.remuxAudioCodecs = set(remuxAudioCodecsKey);
    // Any value other than exactly "hevc" selects h264.
    s.transcodeVideoCodec =
        defaults.string(transcodeVideoCodecKey).value_or("") == "hevc" ? HLSVideoCodec::hevc : HLSVideoCodec::h264;
    s.transcodeResolution = airPlayTranscodeResolution(defaults.string(transcodeResolutionKey).value_or(""))
                                .value_or(AirPlayTranscodeResolution::p1080);
    s.videoBitrate = defaults.integer(transcodeVideoBitrateKey);
    s.audioBitrate = defaults.integer(transcodeAudioBitrateKey);
    s.hlsCacheDuration = 60;
    s.tonemapMethod = ToneMapMethod::coreImage;
    return s;
}

// Only the fallback kinds print the error, with "nil" when none was given; a reload prints its
// text.
std::string AirPlayRestartReason::printed() const {
    switch (kind) {
    case Kind::reload: return "reload(\"" + text + "\")";
    case Kind::directPlayFallback:
        return "directPlayFallback(" + (error ? error->printed() : std::string("nil")) + ")";
    case Kind::remuxFailureFallback:
        return "remuxFailureFallback(" + (error ? error->printed() : std::string("nil")) + ")";
    }
    return "";
}

AirPlayPlaybackPlanner::AirPlayPlaybackPlanner(AirPlaySettings settings,
                                               std::shared_ptr<AirPlaySourcePlayback> sourcePlayer)
    : settings_(std::move(settings)), sourcePlayer_(std::move(sourcePlayer)) {}

AirPlayPlaybackPlan AirPlayPlaybackPlanner::make(const AirPlaySourceSnapshot& snapshot, AirPlayMode mode) const {
    return AirPlayPlaybackPlan{snapshot, mode, settings_};
}

// Plans a first start from the local player's current position. The snapshot is marked as playing
// whether or not the local player is.
std::optional<AirPlayPlaybackPlan> AirPlayPlaybackPlanner::makePlan() const {
    if (!sourcePlayer_) return std::nullopt;
    Time startTime = sourcePlayer_->currentTime();
    auto snapshot = sourcePlayer_->makeAirPlaySourceSnapshot(true, startTime);
    if (!snapshot) return std::nullopt;
    return plan(*snapshot);
}

// The order is the policy: each step converts more than the one before, so the first match keeps
// the most of the original streams.
std::optional<AirPlayPlaybackPlan> AirPlayPlaybackPlanner::plan(const AirPlaySourceSnapshot& snapshot) const {
    if (canPlayDirectly(snapshot)) return make(snapshot, AirPlayMode::direct);
    if (canUse(AirPlayMode::remuxAV, snapshot)) return make(snapshot, AirPlayMode::remuxAV);
    if (auto mode = transcodeMode(snapshot)) return make(snapshot, *mode);
    return std::nullopt;
}

// The format type can be a comma-separated list of demuxer names, and one match is enough.
// "mov,mp4,m4a" matches at its first piece; "matroska,webm" matches at none.
bool AirPlayPlaybackPlanner::isDirectPlayContainer(const AirPlaySourceSnapshot& snapshot) {
    static const std::set<std::string, std::less<>> containers = {"mov", "mp4", "m4a", "3gp", "3g2", "mj2"};
    std::string names = lowerPlanText(snapshot.formatType);
    size_t start = 0;
    // start may equal the size after a trailing comma; substr then returns an empty piece, which
    // is skipped, and the loop ends.
    while (start <= names.size()) {
        size_t comma = names.find(',', start);
        std::string piece = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty() && containers.count(piece)) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

bool AirPlayPlaybackPlanner::canPlayDirectly(const AirPlaySourceSnapshot& snapshot) const {
    // For web media only the playback URL counts; container, codecs and subtitles are not
    // examined.
    if (snapshot.isRemoteWebMedia) return snapshot.remotePlaybackURL.has_value();
    if (!isDirectPlayContainer(snapshot)) return false;
    if (!snapshot.videoTrack || !settings_.remuxVideoCodecs.count(codecName(snapshot.videoTrack)) ||
        !hasDirectPlayCodecTag(snapshot.videoTrack, videoTags()))
        return false;
    // A movie without sound passes; one with sound needs both an allowed codec and an accepted
    // tag.
    if (snapshot.audioTrack && (!settings_.remuxAudioCodecs.count(codecName(snapshot.audioTrack)) ||
                                !hasDirectPlayCodecTag(snapshot.audioTrack, audioTags())))
        return false;
    if (snapshot.subtitleTrack) return false;
    return snapshot.additionalInputCount == 0;
}

// Only a copied stream has to be in the remux lists, so transcodeAV accepts any codec. All HLS
// modes need a video track and refuse web media, which leaves direct play as the only mode for a
// web page.
bool AirPlayPlaybackPlanner::canUse(AirPlayMode mode, const AirPlaySourceSnapshot& snapshot) const {
    if (mode == AirPlayMode::direct || snapshot.isRemoteWebMedia || !snapshot.videoTrack) return false;
    if (copiesVideo(mode) && !settings_.remuxVideoCodecs.count(codecName(snapshot.videoTrack))) return false;
    if (copiesAudio(mode) && snapshot.audioTrack && !settings_.remuxAudioCodecs.count(codecName(snapshot.audioTrack)))
        return false;
    return true;
}

// With the default lists, h264 with dts gives transcodeAudio, vp9 with aac or without sound gives
// transcodeVideo, and vp9 with opus gives transcodeAV.
std::optional<AirPlayMode> AirPlayPlaybackPlanner::transcodeMode(const AirPlaySourceSnapshot& snapshot) const {
    for (AirPlayMode mode : {AirPlayMode::transcodeAudio, AirPlayMode::transcodeVideo, AirPlayMode::transcodeAV})
        if (canUse(mode, snapshot)) return mode;
    return std::nullopt;
}

std::optional<AirPlayPlaybackPlan> AirPlayPlaybackPlanner::replan(const AirPlayRestartReason& reason, bool isPlaying,
                                                                  const std::optional<AirPlayPlaybackPlan>& activePlan,
                                                                  Time startTime) const {
    using Kind = AirPlayRestartReason::Kind;
    // A reload takes a fresh snapshot, so changed tracks or media count, and every mode including
    // direct is open again.
    if (reason.kind == Kind::reload) {
        if (!sourcePlayer_) return std::nullopt;
        auto snapshot = sourcePlayer_->makeAirPlaySourceSnapshot(isPlaying, startTime);
        if (!snapshot) return std::nullopt;
        return plan(*snapshot);
    }
    if (!activePlan || activePlan->snapshot.isRemoteWebMedia) return std::nullopt;
    // Fallbacks reuse the failed plan's snapshot with the current position and playing state, so
    // playback goes on where it stopped.
    AirPlaySourceSnapshot snapshot = activePlan->snapshot;
    snapshot.startTime = startTime;
    snapshot.isPlaying = isPlaying;
    snapshot.remotePlaybackURL.reset();
    snapshot.isRemoteWebMedia = false;
    // Same order as in plan, but without direct play, which has just failed.
    if (reason.kind == Kind::directPlayFallback) {
        if (canUse(AirPlayMode::remuxAV, snapshot)) return make(snapshot, AirPlayMode::remuxAV);
        if (auto mode = transcodeMode(snapshot)) return make(snapshot, *mode);
        return std::nullopt;
    }
    // Only a mode that copies at least one stream has something left to convert. A failure in
    // transcodeAV gives no plan, which ends the chain of fallbacks instead of repeating it.
    AirPlayMode active = activePlan->mode;
    if (active != AirPlayMode::remuxAV && active != AirPlayMode::transcodeAudio && active != AirPlayMode::transcodeVideo)
        return std::nullopt;
    if (canUse(AirPlayMode::transcodeAV, snapshot)) return make(snapshot, AirPlayMode::transcodeAV);
    return std::nullopt;
}

}  // namespace tavren
