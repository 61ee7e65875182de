#include "application/engine/input/FFMedia.h"

#include "application/media/model/OmbrelError.h"

namespace tavren {

bool FFMedia::usesCache(const platform::URL& url) {
    const std::string scheme = url.scheme();
    return !scheme.empty() && scheme.rfind("file", 0) != 0;
}

std::shared_ptr<FFMedia> FFMedia::make(const platform::URL& url, const MediaOptions& options) {
    auto asset = FFMovieAsset::make(url, &options, usesCache(url));
    if (!asset) throw OmbrelError(OmbrelError::mediaInitFailed);
    return std::shared_ptr<FFMedia>(new FFMedia(std::move(asset)));
}

std::vector<std::shared_ptr<TrackImpl>> FFMedia::tracks() const {
    auto tracks = asset_->tracks();
    return {tracks.begin(), tracks.end()};
}

std::optional<std::vector<std::shared_ptr<TrackImpl>>> FFMedia::tracksOfURL(const platform::URL& url) {
    auto added = asset_->addExternalFile(url);
    if (!added) return std::nullopt;
    return std::vector<std::shared_ptr<TrackImpl>>(added->begin(), added->end());
}

}  // namespace tavren
