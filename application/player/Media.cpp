#include "application/player/Media.h"

#include "application/player/MediaInternal.h"

using namespace platform;

namespace tavren {

Media::Status Media::Status::initializing(std::optional<ImplType> type, std::optional<ImplType> fallbackFrom) {
    Status status = make(Kind::initializing);
    status.implType = type;
    status.fallbackFrom = fallbackFrom;
    return status;
}

Media::Status Media::Status::forURL(Kind kind, const URL& url) {
    Status status = make(kind);
    status.url = url;
    return status;
}

Media::Status Media::Status::unarchived(const URL& url, std::vector<URL> urls) {
    Status status = forURL(Kind::unarchivedURL, url);
    status.urls = std::move(urls);
    return status;
}

Media::Status Media::Status::failed(const URL& url, std::exception_ptr error) {
    Status status = forURL(Kind::failedURL, url);
    status.error = std::move(error);
    return status;
}

Media::~Media() {
    // The back end's fragments entry goes with the media, then its temporary files.
    if (impl_) {
        if (auto host = impl_->url().host(); host && !host->empty()) RemoteFileDictionary::shared().remove(*host);
    }
    removeTempDirectory();
}

Media::Resources Media::resources() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return resources_;
}

std::shared_ptr<MediaImpl> Media::impl() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return impl_;
}

std::string Media::title() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return title_;
}

std::string Media::artist() const {
    auto backEnd = impl();
    return backEnd ? backEnd->artist() : std::string();
}

std::string Media::album() const {
    auto backEnd = impl();
    return backEnd ? backEnd->album() : std::string();
}

std::optional<std::map<std::string, std::string>> Media::embeddedFonts() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return embeddedFonts_;
}

std::optional<std::map<int, std::shared_ptr<SubtitleLoader>>> Media::embeddedSubtitleLoaders() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return embeddedSubtitleLoaders_;
}

void Media::setEmbeddedSubtitleLoaders(std::optional<std::map<int, std::shared_ptr<SubtitleLoader>>> loaders) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    embeddedSubtitleLoaders_ = std::move(loaders);
}

std::optional<RemoteWebMedia> Media::remoteInfo() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return remoteInfo_;
}

std::optional<RemoteWebMediaFormat> Media::remoteFormat() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return remoteFormat_;
}

std::optional<URL> Media::tempDirectoryURL() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return tempDirectoryURL_;
}

std::vector<std::shared_ptr<Track>> Media::tracksForURL(const URL& url) const {
    auto list = resources();
    for (const auto& resource : *list)
        if (resource.url == url) return resource.tracks;
    return {};
}

std::optional<std::any> Media::option(const URL& url, const std::string& key) const {
    auto list = resources();
    for (const auto& resource : *list) {
        if (resource.url != url) continue;
        auto it = resource.options.find(key);
        if (it == resource.options.end()) return std::nullopt;
        return it->second;
    }
    return std::nullopt;
}

std::optional<URL> Media::counterpartURL(const URL& url) const { return option<URL>(url, counterpartURLKey); }

std::optional<StringEncoding> Media::stringEncoding(const URL& url) const {
    return option<StringEncoding>(url, stringEncodingKey);
}

std::any Media::valueForKey(const std::string& key) const {
    if (key == tracksKey || key == externalURLsKey) return {};
    return Observable::valueForKey(key);
}

std::vector<std::shared_ptr<Track>> Media::makeTracks(const std::vector<std::shared_ptr<TrackImpl>>& impls,
                                                      int64_t resourceID, size_t firstPosition) {
    auto self = sharedAs<Media>();
    std::vector<std::shared_ptr<Track>> tracks;
    tracks.reserve(impls.size());
    size_t position = firstPosition;
    for (const auto& impl : impls) {
        if (!impl) continue;
        auto track = Track::make(impl);
        track->setId(resourceID * 1000 + int64_t(position++));
        track->setMedia(self);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

void Media::appendTracks(size_t index, const std::vector<std::shared_ptr<TrackImpl>>& impls) {
    modifyResources([&](ResourceList& list) {
        if (index >= list.size()) return;
        auto& resource = list[index];
        auto tracks = makeTracks(impls, resource.id, resource.tracks.size());
        resource.tracks.insert(resource.tracks.end(), tracks.begin(), tracks.end());
    });
}

void Media::retire(const std::vector<std::shared_ptr<Track>>& tracks) {
    for (const auto& track : tracks) {
        // Switched off while it still has its media, so the will/did-disable notices go out.
        track->setEnabled(false);
        track->setMedia(nullptr);
        track->setId(std::nullopt);
    }
}

}  // namespace tavren
