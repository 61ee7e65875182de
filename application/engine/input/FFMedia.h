#pragma once
// The FFmpeg back end's MediaImpl: a thin shell around one FFMovieAsset.
#include <memory>

#include "application/engine/input/FFMovieAsset.h"
#include "application/media/MediaImpl.h"
#include "application/values/BackEndError.h"

namespace tavren {

class FFMedia : public MediaImpl {
public:
    static constexpr bool isFFmpegBasedType = true;
    // Network URLs (any scheme but file) open through the disk cache. Throws BackEndError when FFmpeg cannot open
    // the URL, or when a local file has no packet to play.
    static std::shared_ptr<FFMedia> make(const platform::URL& url, const MediaOptions& options);
    // The kind of failure an FFmpeg error code of an open stands for (of a URL read over the network or not).
    static BackEndError::Kind errorKind(int code, bool overNetwork = false);
    // Whether a URL is opened through the disk cache.
    static bool usesCache(const platform::URL& url);

    const std::shared_ptr<FFMovieAsset>& asset() const { return asset_; }

    bool isFFmpegBased() const override { return true; }
    const platform::URL& url() const override { return asset_->url(); }
    int64_t fileSize() const override { return asset_->fileSize(); }
    int64_t bitRate() const override { return asset_->bitRate(); }
    std::string title() const override { return asset_->title(); }
    std::string artist() const override { return asset_->artist(); }
    std::string album() const override { return asset_->album(); }
    std::string containerFormat() const override { return asset_->formatType(); }
    std::vector<std::shared_ptr<TrackImpl>> tracks() const override;
    std::vector<Chapter> chapters() const override { return asset_->chapters(); }
    double duration() const override { return asset_->duration(); }
    std::optional<float> preferredRate() const override { return asset_->preferredRate(); }
    bool isAudioFile() const override { return asset_->isAudioFile(); }
    std::optional<std::vector<std::shared_ptr<TrackImpl>>> tracksOfURL(const platform::URL& url) override;
    void close(const platform::URL&) override {}

private:
    explicit FFMedia(std::shared_ptr<FFMovieAsset> asset) : asset_(std::move(asset)) {}
    std::shared_ptr<FFMovieAsset> asset_;
};

}  // namespace tavren
