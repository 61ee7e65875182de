/*
 * Connects the local player to the AirPlay planner. mediaSupportsAirPlay is the gate: the snapshot
 * of a media is built only after it agrees, and the later steps rely on what it has checked. The
 * snapshot then takes its URL from the first resource, its tracks from all resources and its
 * container details from the FFmpeg asset, with the web fields added last. PlayerSource wraps a
 * player and forwards to these functions, looking up the player's current media and back end on
 * each call.
 */
#include "application/airplay/session/AirPlayPlayerSource.h"

#include "application/engine/input/FFMedia.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/media/PlayerImpl.h"
#include "application/media/TrackImpl.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/player/RemoteWebMedia.h"

namespace tavren {
namespace {

// What a receiver plays of a web page: its HLS rendition, else its only format.
std::optional<platform::URL> webPlaybackURL(const RemoteWebMedia& page) {
    if (page.hlsURL) return page.hlsURL;
    // Several formats without an HLS URL give nothing, as no rule here chooses among them; such a
    // page is not offered for AirPlay.
    if (page.formats.size() == 1) return page.formats.front().resolvedURL;
    return std::nullopt;
}

// Keeps resource order, which matters because the snapshot takes the first enabled track of each
// kind. A media without resources gives an empty list.
std::vector<std::shared_ptr<Track>> allTracks(const Media& media) {
    std::vector<std::shared_ptr<Track>> tracks;
    if (auto resources = media.resources())
        for (const auto& resource : *resources) tracks.insert(tracks.end(), resource.tracks.begin(), resource.tracks.end());
    return tracks;
}

class PlayerSource : public AirPlaySourcePlayback {
public:
    // The player must not be null; the methods dereference it unchecked. The back end may be
    // missing, and each method that uses it handles that.
    explicit PlayerSource(std::shared_ptr<Player> player) : player_(std::move(player)) {}
    bool isPlaying() const override { return player_->isPlaying(); }
    Time currentTime() const override {
        return player_->impl() ? Time(player_->impl()->currentTime()) : Time::invalid();
    }
    void pause() override {
        if (auto impl = player_->impl()) impl->setRate(0);
    }
    std::optional<AirPlaySourceSnapshot> makeAirPlaySourceSnapshot(bool isPlaying, Time startTime) override {
        // The namespace qualifier is needed: the member of the same name hides the free functions.
        return tavren::makeAirPlaySourceSnapshot(player_->media(), isPlaying, startTime);
    }
    std::optional<Time> mediaDuration() const override {
        if (auto impl = player_->mediaImpl()) return Time(impl->duration());
        return std::nullopt;
    }

private:
    std::shared_ptr<Player> player_;
};

}  // namespace

bool mediaSupportsAirPlay(const std::shared_ptr<Media>& media) {
    if (!media) return false;
    auto ff = std::dynamic_pointer_cast<FFMedia>(media->impl());
    if (!ff) return false;
    auto resources = media->resources();
    // makeAirPlaySourceSnapshot calls front() on the resources without a test of its own and
    // depends on this one.
    if (!resources || resources->empty()) return false;
    if (resources->front().url.scheme() == "tavren-internal") return false;
    // A web page is decided here by its URL alone, so its tracks are never looked at.
    if (auto page = media->remoteInfo()) return webPlaybackURL(*page).has_value();
    for (const auto& track : allTracks(*media)) {
        const auto& impl = track->impl();
        if (impl->mediaType() == MediaType::video && impl->isEnabled() && !impl->isAttachedPicture()) return true;
    }
    return false;
}

AirPlaySourceSnapshot makeAirPlaySourceSnapshot(const platform::URL& url,
                                                const std::vector<std::shared_ptr<Track>>& tracks,
                                                const std::shared_ptr<FFMedia>& media, bool isPlaying, Time startTime) {
    AirPlaySourceSnapshot s;
    s.url = url;
    s.isPlaying = isPlaying;
    s.startTime = startTime;
    // Disabled tracks are skipped and the first of each kind stays: with two enabled audio tracks,
    // the earlier one is sent. A kind with no enabled track stays null, which the planner reads as
    // absent.
    for (const auto& track : tracks) {
        const auto& impl = track->impl();
        if (!impl->isEnabled()) continue;
        if (impl->mediaType() == MediaType::video && !s.videoTrack) s.videoTrack = track;
        if (impl->mediaType() == MediaType::audio && !s.audioTrack) s.audioTrack = track;
        if (impl->mediaType() == MediaType::subtitle && !s.subtitleTrack) s.subtitleTrack = track;
    }
    // Without a media or an asset the format type stays empty, so the planner finds no direct play
    // container and turns to the HLS modes.
    if (media) {
        s.asset = media->asset();
        if (s.asset) {
            s.formatType = s.asset->formatType();
            s.additionalInputCount = s.asset->additionalFormatContexts().size();
        }
    }
    return s;
}

std::optional<AirPlaySourceSnapshot> makeAirPlaySourceSnapshot(const std::shared_ptr<Media>& media, bool isPlaying,
                                                               Time startTime) {
    // This check has to come first: it establishes that the media, its FFmpeg back end and a first
    // resource exist, all of which are used below.
    if (!mediaSupportsAirPlay(media)) return std::nullopt;
    auto ff = std::dynamic_pointer_cast<FFMedia>(media->impl());
    auto snapshot = makeAirPlaySourceSnapshot(media->resources()->front().url, allTracks(*media), ff, isPlaying,
                                              startTime);
    // The flag makes the planner judge the page by remotePlaybackURL and rules out the HLS modes.
    if (auto page = media->remoteInfo()) {
        snapshot.remotePlaybackURL = webPlaybackURL(*page);
        snapshot.isRemoteWebMedia = true;
    }
    return snapshot;
}

// The returned source shares ownership of the player and keeps it alive.
std::shared_ptr<AirPlaySourcePlayback> makePlayerAirPlaySource(std::shared_ptr<Player> player) {
    return std::make_shared<PlayerSource>(std::move(player));
}

}  // namespace tavren
