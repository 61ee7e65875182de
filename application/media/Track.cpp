#include "application/media/Track.h"

#include <stdexcept>

#include "platform/foundation/NotificationCenter.h"

namespace tavren {

namespace {
void post(const char* name, const std::shared_ptr<Track>& track) {
    platform::NotificationCenter::defaultCenter().post(name, track);
}
}  // namespace

std::shared_ptr<Track> Track::make(std::shared_ptr<TrackImpl> impl) {
    if (!impl) throw std::invalid_argument("Track needs an implementation");
    std::shared_ptr<Track> track(new Track(std::move(impl)));
    track->impl_->trackDidWrap(track);
    return track;
}

std::optional<int64_t> Track::id() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return id_;
}

void Track::setId(std::optional<int64_t> id) {
    std::lock_guard<std::mutex> guard(mutex_);
    id_ = id;
}

std::shared_ptr<Media> Track::media() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::static_pointer_cast<Media>(media_.lock());
}

void Track::setMedia(const std::shared_ptr<Media>& media) {
    std::lock_guard<std::mutex> guard(mutex_);
    media_ = std::static_pointer_cast<void>(media);
}

void Track::setMediaLifetime(std::weak_ptr<void> media) {
    std::lock_guard<std::mutex> guard(mutex_);
    media_ = std::move(media);
}

bool Track::mediaAlive() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return !media_.expired();
}

void Track::setEnabled(bool enabled) {
    if (impl_->isEnabled() == enabled) return;
    auto self = sharedAs<Track>();
    if (mediaAlive()) post(enabled ? willEnableNotification : willDisableNotification, self);
    impl_->setEnabled(enabled);
    if (mediaAlive()) post(enabled ? didEnableNotification : didDisableNotification, self);
}

std::any Track::valueForKey(const std::string& key) const {
    if (key == "subtitles") return impl_->subtitles();
    return Observable::valueForKey(key);
}

}  // namespace tavren
