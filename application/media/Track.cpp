#include "application/media/Track.h"

#include <stdexcept>

#include "platform/dispatch/Dispatch.h"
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
    const char* will = enabled ? willEnableNotification : willDisableNotification;
    const char* did = enabled ? didEnableNotification : didDisableNotification;
    if (!platform::DispatchQueue::isMainThread()) {
        // Off the main thread (a media's re-read or retire on the opening thread): the observers (menus, panels,
        // windows) are the main thread's, so both notices go to the main queue, in order, after the write. Nothing
        // here waits for the main thread, which may itself be waiting for this one.
        const bool announced = mediaAlive();
        impl_->setEnabled(enabled);
        // (Held weakly: a track let go by then has nobody left to tell, and a block still queued at exit keeps no
        // track, and so no back end, alive.)
        if (announced)
            platform::DispatchQueue::main()->async([weak = std::weak_ptr<Track>(self), will, did] {
                auto track = weak.lock();
                if (!track) return;
                post(will, track);
                post(did, track);
            });
        return;
    }
    if (mediaAlive()) post(will, self);
    impl_->setEnabled(enabled);
    if (mediaAlive()) post(did, self);
}

std::any Track::valueForKey(const std::string& key) const {
    if (key == "subtitles") return impl_->subtitles();
    return Observable::valueForKey(key);
}

}  // namespace tavren
